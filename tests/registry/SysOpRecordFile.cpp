#include "tests/registry/SysOpRecordFile.h"

#include <sstream>

#include "base/UniqueResource.h"

std::vector<SysOpEvent> ParseSysOpRecord(const std::string& text) {
  std::vector<SysOpEvent> events;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    SysOpEvent event;
    event.line = line;
    std::istringstream words(line);
    std::string word;
    words >> event.op;
    bool afterArrow = false;
    while (words >> word) {
      if (word == "->") {
        afterArrow = true;
        continue;
      }
      const std::size_t eq = word.find('=');
      if (afterArrow && event.result.empty() && eq == std::string::npos) {
        event.result = word;
      } else if (eq != std::string::npos) {
        event.fields[word.substr(0, eq)] = word.substr(eq + 1);
      }
    }
    events.push_back(event);
  }
  return events;
}

std::string ReadWholeFile(const std::wstring& path) {
  std::string text;
  win::unique_hfile file(CreateFileW(path.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     0, nullptr));
  if (!file) return text;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read) {
    text.append(buffer, read);
  }
  return text;
}

std::wstring TempFolder() {
  wchar_t path[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, path);
  return path;
}

std::wstring UniqueSuffix() {
  static LONG counter = 0;
  return std::to_wstring(GetCurrentProcessId()) + L"_" +
         std::to_wstring(InterlockedIncrement(&counter)) + L"_" +
         std::to_wstring(GetTickCount());
}

SysOpRecordFile::SysOpRecordFile()
    : path_(TempFolder() + L"sysop_record_" + UniqueSuffix() + L".txt") {
  SetEnvironmentVariableW(L"DURIDODA_TESTBED_RECORD", path_.c_str());
}

SysOpRecordFile::~SysOpRecordFile() {
  SetEnvironmentVariableW(L"DURIDODA_TESTBED_RECORD", nullptr);
  DeleteFileW(path_.c_str());
}

std::vector<SysOpEvent> SysOpRecordFile::Events() const {
  return ParseSysOpRecord(ReadWholeFile(path_));
}

std::vector<std::string> SysOpRecordFile::Calls() const {
  std::vector<std::string> calls;
  for (const SysOpEvent& event : Events()) {
    if (event.op != "attach" && event.op != "detach") calls.push_back(event.op);
  }
  return calls;
}

void SysOpRecordFile::Clear() const { DeleteFileW(path_.c_str()); }
