// The lock helpers that guard the proxy's loading.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "DOZovaVer/Common/LockerMode.h"
#include "DOZovaVer/Common/SysOpFuncWrapper.h"
#include "base/UniqueResource.h"

namespace {

class RecordingLocker : public ILockerMode {
 public:
  void Lock() override { calls.push_back("Lock"); }
  void Unlock() override { calls.push_back("Unlock"); }
  std::vector<std::string> calls;
};

TEST(FLockerGuardTest, LocksForItsScope) {
  RecordingLocker locker;
  {
    FLockerGuard guard(&locker);
    EXPECT_EQ(std::vector<std::string>{"Lock"}, locker.calls);
  }
  EXPECT_EQ((std::vector<std::string>{"Lock", "Unlock"}), locker.calls);
}

TEST(FLockerGuardTest, UnlocksWhenAnExceptionLeavesTheScope) {
  RecordingLocker locker;
  try {
    FLockerGuard guard(&locker);
    throw std::runtime_error("leaving");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ((std::vector<std::string>{"Lock", "Unlock"}), locker.calls);
}

// While a guard over no locker lives, the process's lock that a guard in this tree takes
// (the proxy's) stays free: another thread takes and releases it within the wait.
TEST(FLockerGuardTest, NullLockerIsNoLock) {
  win::unique_handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(done);
  DWORD wait = WAIT_FAILED;
  {
    FLockerGuard guard(nullptr);
    std::thread other([event = done.get()] {
      FLockerGuard taken(&g_SysOpLock);
      ::SetEvent(event);
    });
    wait = ::WaitForSingleObject(done.get(), 5000);
    if (wait == WAIT_OBJECT_0) {
      other.join();
    } else {
      other.detach();  // stuck on a lock this thread holds; the failure below says so
    }
  }
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), wait);
}

// Increments that are not atomic stay exact only when the section excludes the others.
TEST(FLockerCSTest, ExcludesOtherThreads) {
  FLockerCS lock;
  volatile long counter = 0;
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        FLockerGuard guard(&lock);
        const long seen = counter;
        if ((i & 63) == 0) std::this_thread::yield();
        counter = seen + 1;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(kThreads * kRounds, counter);
}

}  // namespace
