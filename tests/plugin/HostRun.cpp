#include "tests/plugin/HostRun.h"

#include <cstdio>
#include <sstream>

#include "base/UniqueResource.h"

namespace host_run {

std::vector<Record> HostOutput::Of(const std::string& kind) const {
  std::vector<Record> found;
  for (const Record& r : records)
    if (r.kind == kind) found.push_back(r);
  return found;
}

namespace {
Record Parse(const std::string& line) {
  Record record;
  record.line = line;
  std::size_t i = line.find(' ');
  record.kind = line.substr(0, i);
  while (i != std::string::npos && i < line.size()) {
    const std::size_t start = i + 1;
    const std::size_t eq = line.find('=', start);
    if (eq == std::string::npos) break;
    const std::string key = line.substr(start, eq - start);
    std::size_t end;
    std::string value;
    if (eq + 1 < line.size() && line[eq + 1] == '"') {
      end = line.find('"', eq + 2);
      value = line.substr(eq + 2, end - eq - 2);
      if (end != std::string::npos) ++end;
    } else {
      end = line.find(' ', eq + 1);
      value = line.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
    }
    record.fields[key] = value;
    i = end;
  }
  return record;
}
}  // namespace

// Writes content into the file, replacing it.
static std::wstring WriteInto(const TempFolder& folder, const std::wstring& name, const std::string& content) {
  const std::wstring file = folder / name;
  if (FILE* f = _wfopen(file.c_str(), L"wb")) {
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  return file;
}

std::wstring BinFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring full(path, length);
  return full.substr(0, full.find_last_of(L'\\') + 1);
}

HostOutput RunHost(const std::wstring& dll, const std::string& scenarioToml,
                   const TempFolder& folder, const std::wstring& options) {
  HostOutput output;
  const std::wstring scenario = WriteInto(folder, L"scenario.toml", scenarioToml);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readRaw = nullptr, writeRaw = nullptr;
  if (!CreatePipe(&readRaw, &writeRaw, &inherit, 0)) return output;
  win::unique_handle readEnd(readRaw), writeEnd(writeRaw);
  SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);

  std::wstring command = L"\"" + BinFolder() + L"hipshost.exe\" " + options + L" \"" + dll + L"\" \"" + scenario + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd.get();
  startup.hStdError = writeEnd.get();
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process))
    return output;
  win::unique_handle processHandle(process.hProcess), threadHandle(process.hThread);
  writeEnd.reset();

  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(readEnd.get(), chunk, sizeof chunk, &got, nullptr) && got) output.text.append(chunk, got);
  WaitForSingleObject(processHandle.get(), 120000);
  GetExitCodeProcess(processHandle.get(), &output.exitCode);

  std::istringstream lines(output.text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) output.records.push_back(Parse(line));
  }
  return output;
}

}  // namespace host_run
