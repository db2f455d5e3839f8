// IPC::CVXIpcPipe: holds one pipe of the suite's IPC library for the life of one request.
#pragma once

#include <windows.h>

#include "base/OutsideCall.h"
#include "ipc/IpcInterfaces.h"

namespace IPC {

class CVXIpcPipe final {
 public:
  CVXIpcPipe() = default;
  CVXIpcPipe(const CVXIpcPipe&) = delete;
  CVXIpcPipe& operator=(const CVXIpcPipe&) = delete;
  ~CVXIpcPipe() = default;  // releases the pipe if one is still held

  // Has the library's manager create the "vexamgr" pipe. Called once, on a wrapper without a
  // pipe. True when the manager answered exactly 0; the wrapper may still hold no pipe then,
  // if the manager stored none. A fault inside the library (its loading included) is a false
  // answer with no pipe held.
  bool Create();

  // Drops the held pipe, if any; the wrapper is left without one.
  void ReleasePipe() { m_pIIpcPipe.reset(); }
  bool HasPipe() const { return static_cast<bool>(m_pIIpcPipe); }

  // False when a fault stopped the last forwarded operation inside the library: what that
  // operation stored through its arguments was not handed over. True before any operation and
  // after one answered kIpcNoPipe.
  bool LastCallReturned() const { return m_bLastCallReturned; }

  // Each forwards, arguments unchanged, to the pipe operation at the place named, and answers
  // kIpcNoPipe without calling anything when no pipe is held. A fault inside the library's
  // operation is that call's failure: seh::FaultStatus of the exception code, which is negative
  // whatever the code, and LastCallReturned() then answers false.
  virtual LONG Operation1(void* a1);                  // 4th
  virtual LONG Operation2(void* a1);                  // 5th
  virtual LONG Operation3(void* a1);                  // 6th
  virtual LONG Operation4(void* a1);                  // 7th
  virtual LONG Operation5(void* a1);                  // 7th as well
  virtual LONG Operation6(void* a1);                  // 9th
  virtual LONG Operation7(void* a1, void* a2, void* a3, void* a4, void* a5, void* a6,
                          void* a7);                  // 10th
  virtual LONG SendRequest(const IpcEndpoint* endpoint, DWORD commandId, const void* data,
                           DWORD size, DWORD timeoutMs, DWORD flags,
                           IIpcResponse** response);  // 11th
  virtual LONG Operation9(void* a1, void* a2, void* a3, void* a4, void* a5, void* a6);   // 12th
  virtual LONG Operation10(void* a1, void* a2, void* a3, void* a4, void* a5, void* a6);  // 13th
  virtual LONG Operation11(void* a1, void* a2, void* a3, void* a4);  // 14th
  virtual LONG Operation12(void* a1);                // 15th
  virtual LONG Operation13(void* a1, void* a2);      // 16th
  virtual LONG Operation14(void* a1);                // 17th

 private:
  outside::ref<IIpcPipe> m_pIIpcPipe;
  bool m_bLastCallReturned = true;
};

}  // namespace IPC
