// What this thread holds that a stop by the last-resort guard must give back.
//
// The export guards resume past the frames a fault leaves without running their destructors
// (SehGuard.h). A lock entered in those frames would stay entered, and a one-time slot marked
// "being built" would stay so, for ever: every other thread would wait on it without end. So
// each scoped lock guard and each slot builder of this tree records itself here while it holds,
// and the export guard gives back what is still recorded when the call ends: a lock left once
// for each time it was entered, a slot set back to "not built" so that the next caller builds.
//
//   holds::CallRecord record;              // the export guard, for the length of one call
//   ...
//   holds::Held held(&LeaveSection, &cs);  // a lock guard, right after entering
//   held.Drop();                           // and just before leaving
//   ...
//   record.GiveBackAll();                  // after the body stopped, before anything else
//
// Nothing is allocated and nothing is asked of the system: the record lives in the guard's
// frame as an entry of the thread's exception list, and a Held finds it there, the first entry
// that carries the record's handler (a few entries from the list's head). So the record works
// in any process, however many thread slots other modules took. Outside an export call (no
// record on the thread) a Held records nothing. An exception that the guard lets pass, unwound
// by a frame further out (the engine's), leaves the guard's frame without its destructor too:
// the record gives back its holds and takes itself off the thread when such an unwind passes
// its entry.
#pragma once

#include <cstddef>
#include <cstdint>

namespace holds {

// Gives back one hold: leaves a lock once, or sets a slot back to "not built".
using GiveBack = void (*)(void* object);

// The holds of one guarded call on this thread. While it lives it is the thread's record; the
// one further out (a guarded call further out) is the thread's record again when it goes. It
// must live on the thread's stack (it is an exception-list entry) and go in the reverse order
// of its making, as a local variable does.
class CallRecord {
 public:
  // More holds at once than any call of this tree takes; further ones are not recorded.
  static constexpr std::size_t kCapacity = 8;

  CallRecord() noexcept;
  ~CallRecord();
  CallRecord(const CallRecord&) = delete;
  CallRecord& operator=(const CallRecord&) = delete;

  // Gives back, newest first, every hold still recorded and forgets them. After a body that
  // returned or threw, every hold has dropped itself already and nothing is done. Answers how
  // many were given back.
  std::size_t GiveBackAll() noexcept;

  std::size_t Count() const { return m_count; }

  // The record of the guarded call this thread is in; nullptr outside every one.
  static const CallRecord* OnThisThread() noexcept;

 private:
  friend class Held;
  // The exception-list entry, first: the system hands its address to the handler.
  struct Registration {
    void* pNext;
    void* pHandler;
  };
  struct Entry {
    GiveBack giveBack;  // nullptr: dropped
    void* object;
  };

  // The innermost record on this thread's exception list; nullptr when there is none.
  static CallRecord* Innermost() noexcept;
  // The system calls it for every exception that passes the record; it acts on unwinds only.
  static int __stdcall OnException(void* pException, void* pFrame, void* pContext,
                                   void* pDispatcher);
  void LeaveThread() noexcept;

  Registration m_registration;
  Entry m_entries[kCapacity];
  std::size_t m_count = 0;
  bool m_bOnThread = false;  // on the thread's exception list
};

// One hold, recorded in the thread's record from construction until Drop() or destruction.
// Construct it right after the lock is entered or the slot is marked, and drop it right before
// the lock is left or the slot is filled.
class Held {
 public:
  Held(GiveBack giveBack, void* object) noexcept;
  ~Held() { Drop(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  void Drop() noexcept;

 private:
  CallRecord* m_pRecord;  // nullptr: not recorded
  std::size_t m_index = 0;
};

}  // namespace holds
