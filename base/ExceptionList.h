// The head of this thread's exception list (fs:[0] on 32-bit x86), where frame-based handlers
// register their records, and the bounds of the thread's stack. Volatile, with memory clobbers, so that a record's fields reach memory
// before the system can see the record and no read of the head is reused across a change of it.
#pragma once

namespace seh {

inline void* ExceptionListHead() {
  void* pHead;
  __asm__ __volatile__("movl %%fs:0, %0" : "=r"(pHead) : : "memory");
  return pHead;
}

inline void SetExceptionListHead(void* pHead) {
  __asm__ __volatile__("movl %0, %%fs:0" : : "r"(pHead) : "memory");
}

// The bounds of this thread's stack (fs:4 its base, the highest address; fs:8 its limit, the
// lowest committed), where every entry of the exception list lies.
inline void ThreadStackBounds(void** ppLow, void** ppHigh) {
  __asm__ __volatile__("movl %%fs:8, %0" : "=r"(*ppLow) : : "memory");
  __asm__ __volatile__("movl %%fs:4, %0" : "=r"(*ppHigh) : : "memory");
}

}  // namespace seh
