#include "tests/support/child_process.h"

#include <chrono>
#include <cwchar>
#include <memory>

#include "tests/support/nt_path_start.h"

namespace test_support {
namespace {

// A pipe whose child end is inheritable and whose test end is not.
bool make_pipe(win::unique_handle& test_end, win::unique_handle& child_end, bool child_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!::CreatePipe(&read, &write, &inherit, 0)) return false;
  test_end.reset(child_reads ? write : read);
  child_end.reset(child_reads ? read : write);
  ::SetHandleInformation(test_end.get(), HANDLE_FLAG_INHERIT, 0);
  return true;
}

// The test's environment with the entries given in place of its own of the same name, as one
// block; empty when none are given (the child inherits the test's).
std::wstring environment_block(const std::vector<std::wstring>& entries) {
  if (entries.empty()) return {};
  std::wstring block;
  const auto overridden = [&](const std::wstring& entry) {
    const std::wstring name = entry.substr(0, entry.find(L'=') + 1);
    for (const std::wstring& given : entries)
      if (name.size() > 1 && _wcsnicmp(given.c_str(), name.c_str(), name.size()) == 0) return true;
    return false;
  };
  const std::unique_ptr<wchar_t, decltype(&::FreeEnvironmentStringsW)> own(
      ::GetEnvironmentStringsW(), &::FreeEnvironmentStringsW);
  for (const wchar_t* p = own.get(); p && *p; p += wcslen(p) + 1)
    if (!overridden(p)) block += std::wstring(p) + L'\0';
  for (const std::wstring& entry : entries) block += entry + L'\0';
  block += L'\0';
  return block;
}

// A job that ends its processes when its last handle closes.
win::unique_handle kill_on_close_job() {
  win::unique_handle job(::CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job && !::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                        sizeof limits))
    job.reset();
  return job;
}

}  // namespace

child_process::~child_process() {
  if (running()) kill();
  finish_collecting();
}

bool child_process::start(const std::wstring& program, const std::wstring& arguments,
                          const child_options& options) {
  finish_collecting();  // of an earlier child, which has ended
  {
    std::lock_guard<std::mutex> lock(mutex_);
    output_.clear();
    errors_.clear();
  }
  std::wstring command = L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  win::unique_handle child_out, child_err, child_input;
  win::unique_hfile child_file;
  const bool to_file = !options.output_file.empty();
  const bool collect_output = !to_file && options.output != child_output::inherited;
  const bool separate = collect_output && options.output == child_output::separate;
  if (to_file) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    child_file.reset(::CreateFileW(options.output_file.c_str(), FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!child_file) return false;
  }
  if (collect_output && !make_pipe(output_read_, child_out, false)) return false;
  if (separate && !make_pipe(errors_read_, child_err, false)) return false;
  if (options.input_pipe && !make_pipe(input_write_, child_input, true)) return false;
  const bool handles = to_file || collect_output || options.input_pipe;
  if (handles) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    if (to_file) {
      startup.hStdOutput = startup.hStdError = child_file.get();
    } else {
      startup.hStdOutput = collect_output ? child_out.get() : ::GetStdHandle(STD_OUTPUT_HANDLE);
      startup.hStdError = options.output == child_output::collected ? child_out.get()
                          : separate ? child_err.get()
                                     : ::GetStdHandle(STD_ERROR_HANDLE);
    }
    startup.hStdInput = options.input_pipe ? child_input.get() : ::GetStdHandle(STD_INPUT_HANDLE);
  }
  job_.reset();
  if (options.ends_with_test) {
    job_ = kill_on_close_job();
    if (!job_) return false;
  }
  std::wstring environment = environment_block(options.environment);
  // In a job, it runs only once it is in the job, so that nothing it starts escapes it.
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (job_ ? CREATE_SUSPENDED : 0);
  PROCESS_INFORMATION info{};
  wchar_t* const block = environment.empty() ? nullptr : &environment[0];
  const wchar_t* const folder = options.folder.empty() ? nullptr : options.folder.c_str();
  // A program path CreateProcessW refuses is started by its NT path.
  if (program.size() >= MAX_PATH
          ? !create_process_by_nt_path(program, command, handles, flags, block, folder, startup,
                                       info)
          : !::CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, handles, flags,
                              block, folder, &startup, &info))
    return false;
  process_.reset(info.hProcess);
  win::unique_handle thread(info.hThread);
  process_id_ = info.dwProcessId;
  if (job_) {
    if (!::AssignProcessToJobObject(job_.get(), process_.get())) {
      kill();
      return false;
    }
    ::ResumeThread(thread.get());
  }
  if (collect_output)
    collector_ = std::thread([this] { collect(output_read_.get(), output_); });
  if (separate) errors_collector_ = std::thread([this] { collect(errors_read_.get(), errors_); });
  return true;  // the child holds the only child ends now; ours close here
}

// Reads until the child has ended and its output is drained. End of file alone is not enough:
// a process the child starts (Wine's desktop, for the first window of a session) receives its
// standard handles and may keep the pipe open long after the child exits.
void child_process::collect(HANDLE pipe, std::string& into) {
  char buffer[4096];
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available == 0) {
      if (::WaitForSingleObject(process_.get(), 10) != WAIT_OBJECT_0) continue;
      if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) ||
          available == 0)
        break;
    }
    DWORD got = 0;
    const DWORD want = available < sizeof buffer ? available : sizeof buffer;
    if (!::ReadFile(pipe, buffer, want, &got, nullptr) || got == 0) break;
    std::lock_guard<std::mutex> lock(mutex_);
    into.append(buffer, got);
    grew_.notify_all();
  }
}

void child_process::finish_collecting() {
  if (collector_.joinable()) collector_.join();
  if (errors_collector_.joinable()) errors_collector_.join();
}

long child_process::wait(DWORD timeout_ms) {
  if (!process_) return -1;
  if (::WaitForSingleObject(process_.get(), timeout_ms) != WAIT_OBJECT_0) {
    ::TerminateProcess(process_.get(), 99);
    ::WaitForSingleObject(process_.get(), 5000);
    finish_collecting();
    return -1;
  }
  finish_collecting();
  DWORD code = 0;
  ::GetExitCodeProcess(process_.get(), &code);
  return static_cast<long>(code);
}

void child_process::kill() {
  if (!process_) return;
  ::TerminateProcess(process_.get(), 0xDEAD);
  ::WaitForSingleObject(process_.get(), 10000);
}

bool child_process::running() const {
  return process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

std::string child_process::output() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

std::string child_process::errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

std::string child_process::wait_for_output(const std::string& text, DWORD timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  grew_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                 [&] { return output_.find(text) != std::string::npos; });
  return output_;
}

bool child_process::write_input(const std::string& bytes) {
  DWORD written = 0;
  return input_write_ && ::WriteFile(input_write_.get(), bytes.data(),
                                     static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

test_child_run run_test_child(const std::wstring& gtest_filter,
                              std::vector<std::wstring> environment, DWORD timeout_ms) {
  wchar_t self[MAX_PATH] = {};
  const DWORD selfLength = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (selfLength == 0 || selfLength >= MAX_PATH) return {-1, "no path of the test program"};
  child_options options(child_output::collected);
  options.environment = std::move(environment);
  options.ends_with_test = true;
  child_process child;
  if (!child.start(std::wstring(self, selfLength),
                   L"--gtest_filter=" + gtest_filter + L" --gtest_color=no", options))
    return {-1, "not started"};
  const long code = child.wait(timeout_ms);
  return {code, child.output()};
}

}  // namespace test_support
