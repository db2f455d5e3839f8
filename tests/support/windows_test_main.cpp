// The main of every Windows test program: GoogleTest's, and before the process ends, every
// other thread of it is let run until it is really started.
//
// GoogleTest starts a thread of its own for each thread that first uses one of its per-thread
// values (a SCOPED_TRACE does), to watch for that thread's end. When the process ends while
// such a thread is still starting, Wine 8 stops it in the middle of its start and the stop
// faults inside Wine: the process dies by SIGSEGV (status 139) after every case has passed.
// Measured: 5 of 600 runs of logging_message_test and 8 of 600 of logging_line_text_test,
// whose last SCOPED_TRACE comes a few milliseconds before their end, side by side on a loaded
// machine. On Windows the wait below costs nothing.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <vector>

#include "base/UniqueResource.h"

namespace {

// Suspends each other thread of the process and asks for its context, which answers only once
// the thread has stopped where it runs (under Wine, once it has started and taken the
// suspension itself), then lets it go on.
void WaitUntilEveryThreadHasStarted() {
  std::vector<DWORD> threads;
  {
    const win::unique_handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE) return;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot.get(), &entry); more;
         more = ::Thread32Next(snapshot.get(), &entry)) {
      if (entry.th32OwnerProcessID == ::GetCurrentProcessId() &&
          entry.th32ThreadID != ::GetCurrentThreadId())
        threads.push_back(entry.th32ThreadID);
    }
  }
  for (const DWORD id : threads) {
    const win::unique_handle thread(
        ::OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, id));
    if (!thread || ::SuspendThread(thread.get()) == static_cast<DWORD>(-1)) continue;
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    ::GetThreadContext(thread.get(), &context);
    ::ResumeThread(thread.get());
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  WaitUntilEveryThreadHasStarted();
  return status;
}
