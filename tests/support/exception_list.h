// The thread's exception list (32-bit x86: its head is fs:[0]), for tests that put a record of
// their own on it or check that code under test leaves it as it found it.
#pragma once

#include "base/ExceptionList.h"

namespace test_support {

// A record as the system walks the list.
struct exception_frame {
  exception_frame* next;
  void* handler;
};

inline exception_frame* exception_list_head() {
  return static_cast<exception_frame*>(seh::ExceptionListHead());
}

inline void set_exception_list_head(exception_frame* head) { seh::SetExceptionListHead(head); }

}  // namespace test_support
