#include "tests/plugin/PeerProcess.h"

#include <sstream>
#include <vector>

#include "tests/plugin/HostRun.h"
#include "tests/support/temp_folder.h"

namespace peer_process {

Process::~Process() {
  if (Running()) Kill();
}

bool Process::Start(const std::wstring& program, const std::wstring& arguments,
                    const std::wstring& outputFile, bool inJob) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const win::unique_handle output(CreateFileW(outputFile.c_str(), FILE_APPEND_DATA,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (output.get() == INVALID_HANDLE_VALUE) return false;
  if (inJob) {
    job_.reset(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job_ || !SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits,
                                          sizeof limits))
      return false;
  }
  std::wstring command = L"\"" + host_run::BinFolder() + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output.get();
  startup.hStdError = output.get();
  startup.hStdInput = nullptr;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                      nullptr, &startup, &info))
    return false;
  process_.reset(info.hProcess);
  const win::unique_handle thread(info.hThread);
  id_ = info.dwProcessId;
  if (job_ && !AssignProcessToJobObject(job_.get(), process_.get())) {
    Kill();
    return false;
  }
  ResumeThread(thread.get());
  return true;
}

void Process::Kill() {
  if (!process_) return;
  TerminateProcess(process_.get(), 0xDEAD);
  WaitForSingleObject(process_.get(), 10000);
}

bool Process::Wait(DWORD ms) {
  return process_ && WaitForSingleObject(process_.get(), ms) == WAIT_OBJECT_0;
}

bool Process::Running() const {
  return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

DWORD Process::ExitCode() const {
  DWORD code = STILL_ACTIVE;
  if (process_) GetExitCodeProcess(process_.get(), &code);
  return code;
}

bool WaitFor(const std::function<bool()>& condition, DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  for (;;) {
    if (condition()) return true;
    if (GetTickCount64() >= end) return condition();
    Sleep(10);
  }
}

std::vector<std::string> ReadLines(const std::wstring& file) {
  std::vector<std::string> lines;
  std::istringstream in(test_support::read_file(file));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

LineReader::LineReader(const std::wstring& file) : file_(_wfopen(file.c_str(), L"rb")) {}

LineReader::~LineReader() {
  if (file_) std::fclose(file_);
}

bool LineReader::Next(std::string& line) {
  line.clear();
  if (!file_) return false;
  char chunk[4096];
  while (std::fgets(chunk, sizeof chunk, file_)) {
    line += chunk;
    if (!line.empty() && line.back() == '\n') break;
  }
  if (line.empty()) return false;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return true;
}

unsigned long long FileSize(const std::wstring& file) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string FieldOf(const std::string& line, const std::string& key) {
  const std::string marker = " " + key + "=";
  const std::size_t at = line.find(marker);
  if (at == std::string::npos) return "";
  const std::size_t start = at + marker.size();
  return line.substr(start, line.find(' ', start) - start);
}

}  // namespace peer_process
