#include "base/ThreadHolds.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "base/ExceptionList.h"

namespace holds {

// The walk stops, as the system's dispatcher does, at the list's end (0xFFFFFFFF) and at an
// entry that is misaligned or outside the thread's stack; the system would not pass a broken
// entry either, and no record of ours lies beyond one. Only memory is read: no system call, so
// the last-error value of a failing call is kept for the caller.
CallRecord* CallRecord::Innermost() noexcept {
  void* pLow = nullptr;
  void* pHigh = nullptr;
  seh::ThreadStackBounds(&pLow, &pHigh);
  const auto low = reinterpret_cast<std::uintptr_t>(pLow);
  const auto high = reinterpret_cast<std::uintptr_t>(pHigh);
  const void* handler = reinterpret_cast<void*>(&CallRecord::OnException);
  auto* entry = static_cast<Registration*>(seh::ExceptionListHead());
  for (;;) {
    const auto at = reinterpret_cast<std::uintptr_t>(entry);
    if (at < low || at > high - sizeof(Registration) || at % alignof(Registration) != 0)
      return nullptr;
    if (entry->pHandler == handler) return reinterpret_cast<CallRecord*>(entry);
    entry = static_cast<Registration*>(entry->pNext);
  }
}

CallRecord::CallRecord() noexcept {
  static_assert(offsetof(CallRecord, m_registration) == 0,
                "the exception-list entry starts the record");
  m_registration.pNext = seh::ExceptionListHead();
  m_registration.pHandler = reinterpret_cast<void*>(&CallRecord::OnException);
  seh::SetExceptionListHead(&m_registration);
  m_bOnThread = true;
}

CallRecord::~CallRecord() { LeaveThread(); }

const CallRecord* CallRecord::OnThisThread() noexcept { return Innermost(); }

void CallRecord::LeaveThread() noexcept {
  if (!m_bOnThread) return;
  m_bOnThread = false;
  // The entries above ours left the list with their frames, so ours is its head here.
  seh::SetExceptionListHead(m_registration.pNext);
}

int __stdcall CallRecord::OnException(void* pException, void* pFrame, void*, void*) {
  const auto* pRecord = static_cast<const EXCEPTION_RECORD*>(pException);
  if (pRecord->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
    // A frame further out took an exception that no guard of ours took and is unwinding past
    // this call: its frames end without their destructors, exactly as after a stop. The system
    // takes the entry off the list itself once this returns.
    CallRecord& record = *static_cast<CallRecord*>(pFrame);
    record.GiveBackAll();
    record.m_bOnThread = false;
  }
  return ExceptionContinueSearch;
}

std::size_t CallRecord::GiveBackAll() noexcept {
  std::size_t given = 0;
  // The count goes down before each give-back, so a give-back that faults (under the caller's
  // guard) is not tried again, and the caller can call once more for the rest.
  while (m_count > 0) {
    const Entry entry = m_entries[--m_count];
    if (entry.giveBack == nullptr) continue;
    entry.giveBack(entry.object);
    ++given;
  }
  return given;
}

Held::Held(GiveBack giveBack, void* object) noexcept
    : m_pRecord(giveBack != nullptr ? CallRecord::Innermost() : nullptr) {
  if (m_pRecord == nullptr) return;
  if (m_pRecord->m_count == CallRecord::kCapacity) {
    m_pRecord = nullptr;
    return;
  }
  m_index = m_pRecord->m_count;
  m_pRecord->m_entries[m_index] = CallRecord::Entry{giveBack, object};
  m_pRecord->m_count = m_index + 1;
}

void Held::Drop() noexcept {
  if (m_pRecord == nullptr) return;
  CallRecord& record = *m_pRecord;
  m_pRecord = nullptr;
  if (m_index >= record.m_count) return;
  record.m_entries[m_index].giveBack = nullptr;
  // Holds drop newest first: each is scoped, and no guard between a record and its holds (the
  // view guards, the calls into other modules) runs code of this module that holds. Should one
  // drop out of turn, its place stays empty until the holds above it are given back.
  while (record.m_count > 0 && record.m_entries[record.m_count - 1].giveBack == nullptr)
    --record.m_count;
}

}  // namespace holds
