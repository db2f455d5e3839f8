// The thread's exception list (32-bit x86: its head is fs:[0]), for tests that put a record of
// their own on it or check that code under test leaves it as it found it.
#pragma once

namespace test_support {

// A record as the system walks the list.
struct exception_frame {
  exception_frame* next;
  void* handler;
};

// Volatile, with memory clobbers: the compiler must neither cache the head nor move stores to
// the frames across these reads and writes.
inline exception_frame* exception_list_head() {
  exception_frame* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head) : : "memory");
  return head;
}

inline void set_exception_list_head(exception_frame* head) {
  asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

}  // namespace test_support
