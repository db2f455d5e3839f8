#include "tests/support/hipshost_run.h"

#include <cstdio>
#include <sstream>

#include "base/UniqueResource.h"
#include "tests/support/child_process.h"
#include "tests/support/program_folder.h"

namespace host_run {

std::vector<Record> HostOutput::Of(const std::string& kind) const {
  std::vector<Record> found;
  for (const Record& r : records)
    if (r.kind == kind) found.push_back(r);
  return found;
}

std::string FieldOf(const std::string& line, const std::string& key) {
  const std::string marker = " " + key + "=";
  const std::size_t at = line.find(marker);
  if (at == std::string::npos) return "";
  const std::size_t start = at + marker.size();
  return line.substr(start, line.find(' ', start) - start);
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

HostOutput RunHost(const std::wstring& dll, const std::string& scenarioToml,
                   const TempFolder& folder, const std::wstring& options, DWORD waitMs) {
  return RunHostAt(test_support::program_folder() + L"hipshost.exe", dll, scenarioToml, folder,
                   options, waitMs);
}

HostOutput RunHostAt(const std::wstring& hostExe, const std::wstring& dll,
                     const std::string& scenarioToml, const TempFolder& folder,
                     const std::wstring& options, DWORD waitMs) {
  HostOutput output;
  const std::wstring scenario = WriteInto(folder, L"scenario.toml", scenarioToml);
  test_support::child_process host;
  if (!host.start(hostExe,
                  (options.empty() ? L"" : options + L" ") + L"\"" + dll + L"\" \"" + scenario + L"\"",
                  {test_support::child_output::collected}))
    return output;
  const long code = host.wait(waitMs);
  output.exitCode = code == -1 ? STILL_ACTIVE : static_cast<DWORD>(code);
  output.text = host.output();
  if (code == -1) {
    // A hung engine: what it printed says where it stopped, which its caller may never show.
    std::fprintf(stdout, "hipshost ran past %lu ms and was ended; its output:\n%s\n",
                 static_cast<unsigned long>(waitMs), output.text.c_str());
    std::fflush(stdout);
  }

  std::istringstream lines(output.text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) output.records.push_back(Parse(line));
  }
  return output;
}

}  // namespace host_run
