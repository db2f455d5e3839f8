#include "base/ThreadHolds.h"

#include <windows.h>

#include <atomic>
#include <cstddef>

#include "base/ExceptionList.h"

namespace holds {
namespace {

// The TLS slot that holds each thread's record: taken when the module loads, freed when it
// unloads. Before and after, there is no slot and nothing is recorded. Constant-initialised,
// so that a lock taken by another module-load initialiser finds "no slot", never slot 0.
std::atomic<DWORD> g_slot{TLS_OUT_OF_INDEXES};

struct SlotOwner {
  SlotOwner() { g_slot.store(::TlsAlloc()); }
  ~SlotOwner() {
    const DWORD slot = g_slot.exchange(TLS_OUT_OF_INDEXES);
    if (slot != TLS_OUT_OF_INDEXES) ::TlsFree(slot);
  }
};
SlotOwner g_slotOwner;

// TlsGetValue clears the last-error value; a lock taken between a failing call and the
// caller's GetLastError must not.
CallRecord* Current() {
  const DWORD slot = g_slot.load(std::memory_order_relaxed);
  if (slot == TLS_OUT_OF_INDEXES) return nullptr;
  const DWORD dwLastError = ::GetLastError();
  void* pRecord = ::TlsGetValue(slot);
  ::SetLastError(dwLastError);
  return static_cast<CallRecord*>(pRecord);
}

void SetCurrent(CallRecord* pRecord) {
  const DWORD slot = g_slot.load(std::memory_order_relaxed);
  if (slot == TLS_OUT_OF_INDEXES) return;
  const DWORD dwLastError = ::GetLastError();
  ::TlsSetValue(slot, pRecord);
  ::SetLastError(dwLastError);
}

}  // namespace

CallRecord::CallRecord() noexcept : m_pOuter(Current()) {
  static_assert(offsetof(CallRecord, m_registration) == 0,
                "the exception-list entry starts the record");
  SetCurrent(this);
  m_registration.pNext = seh::ExceptionListHead();
  m_registration.pHandler = reinterpret_cast<void*>(&CallRecord::OnException);
  seh::SetExceptionListHead(&m_registration);
  m_bOnThread = true;
}

CallRecord::~CallRecord() { LeaveThread(); }

const CallRecord* CallRecord::OnThisThread() noexcept { return Current(); }

void CallRecord::LeaveThread() noexcept {
  if (!m_bOnThread) return;
  m_bOnThread = false;
  // The entries above ours left the list with their frames, so ours is its head here.
  seh::SetExceptionListHead(m_registration.pNext);
  SetCurrent(m_pOuter);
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
    SetCurrent(record.m_pOuter);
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
    : m_pRecord(giveBack != nullptr ? Current() : nullptr) {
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
  // Holds drop newest first. One that drops out of turn (a hold above it was abandoned by a
  // guard further in) leaves its place empty until the holds above it are given back.
  while (record.m_count > 0 && record.m_entries[record.m_count - 1].giveBack == nullptr)
    --record.m_count;
}

}  // namespace holds
