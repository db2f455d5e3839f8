// A lock interface, its critical-section implementation and a scoped guard over it.
#pragma once

#include <windows.h>

#include "base/LockWaits.h"
#include "base/ThreadHolds.h"

class ILockerMode {
 public:
  virtual void Lock() = 0;
  virtual void Unlock() = 0;

 protected:
  ~ILockerMode() = default;
};

// One critical section, its only member, initialised when made and deleted when destroyed.
// Its one use is g_SysOpLock, the name it has in the benchmark build's wait counters
// (base/LockWaits.h).
class FLockerCS : public ILockerMode {
 public:
  FLockerCS() { ::InitializeCriticalSection(&m_cs); }
  ~FLockerCS() { ::DeleteCriticalSection(&m_cs); }
  FLockerCS(const FLockerCS&) = delete;
  FLockerCS& operator=(const FLockerCS&) = delete;

  void Lock() override { lock_waits::Enter(&m_cs, lock_waits::sysop_lock); }
  void Unlock() override { ::LeaveCriticalSection(&m_cs); }

 private:
  CRITICAL_SECTION m_cs;
};

// Holds the lock from construction to the end of its scope; a NULL locker is no lock at all.
// While held, the lock is recorded for the thread (base/ThreadHolds.h), so that a stop by an
// export's last-resort guard inside the scope unlocks it.
class FLockerGuard {
 public:
  explicit FLockerGuard(ILockerMode* pLocker)
      : m_pLocker(Locked(pLocker)), m_held(pLocker ? &UnlockLocker : nullptr, pLocker) {}
  ~FLockerGuard() {
    m_held.Drop();
    if (m_pLocker) m_pLocker->Unlock();
  }
  FLockerGuard(const FLockerGuard&) = delete;
  FLockerGuard& operator=(const FLockerGuard&) = delete;

 private:
  static ILockerMode* Locked(ILockerMode* pLocker) {
    if (pLocker) pLocker->Lock();
    return pLocker;
  }
  static void UnlockLocker(void* pLocker) { static_cast<ILockerMode*>(pLocker)->Unlock(); }

  ILockerMode* m_pLocker;
  holds::Held m_held;
};
