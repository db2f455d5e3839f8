#include "ipc/VXIpcPipe.h"

#include <atomic>

#include "ipc/LoadIpcLibrary.h"

namespace IPC {

const IpcEndpoint PipeCreateEndpoint = {1, 0, 80};
const IpcEndpoint RequestEndpoint = {2, 1, 80};

namespace {
constexpr wchar_t kPipeName[] = L"vexamgr";

// The library that handed out a manager, with the one module reference the process keeps on
// it; null until then. Set once and never freed: the library's objects may outlive any one
// request. No thread waits on it: until it is set, each request loads the library itself, so
// a stop in any request leaves nobody waiting, at most that request's own reference behind.
std::atomic<HMODULE> g_hKeptLibrary{nullptr};

// Takes over the reference of a load whose library handed out a manager.
void KeepForTheProcess(HMODULE library) {
  HMODULE kept = nullptr;
  if (g_hKeptLibrary.compare_exchange_strong(kept, library, std::memory_order_acq_rel)) return;
  // Another request kept one first. When it is this module, its reference keeps it loaded and
  // this one goes; another module of that name that handed out a manager too stays loaded.
  if (kept == library) win::unique_hmodule extra(library);
}
}  // namespace

bool CVXIpcPipe::Create() {
  // Each request after the first that got a manager uses the kept library: one reference for
  // the process, however many requests (a reference per request would reach the loader's
  // count's limit in a long-running engine).
  const HMODULE kept = g_hKeptLibrary.load(std::memory_order_acquire);
  win::unique_hmodule loaded(kept ? nullptr : LoadIpcLibrary());
  const HMODULE library = kept ? kept : loaded.get();
  if (!library) return false;

  auto getManager = reinterpret_cast<GetVXIpcManagerFn>(
      reinterpret_cast<void*>(outside::GetProcGuarded(library, "GetVXIpcManager")));
  if (!getManager) return false;  // drops the reference LoadIpcLibrary took

  IIpcManager* manager = nullptr;
  if (!seh::CallOutside([&] { manager = getManager(); }).returned || !manager) return false;
  // Once the library has handed out a manager it stays loaded for the life of the process.
  if (loaded) KeepForTheProcess(loaded.release());

  // The manager is held only for the creation of the pipe.
  if (!seh::CallOutside([manager] { manager->AddRef(); }).returned) return false;
  outside::ref<IIpcManager> heldManager;
  heldManager.reset(manager);
  LONG result = -1;
  IIpcPipe* created = nullptr;
  const bool returned = seh::CallOutside([&] {
                          result = heldManager->CreatePipe(kPipeName, &PipeCreateEndpoint,
                                                           &created);
                        }).returned;
  heldManager.reset();
  // A creation stopped by a fault hands over nothing, whatever it stored.
  if (!returned) return false;
  m_pIIpcPipe.reset(created);
  return result == 0;
}

// Forwards one operation to the held pipe under a fault guard. A call stopped by a fault
// answers the fault's failure status, negative whatever the code raised, and is noted as a call
// that did not return.
#define IPC_FORWARD(position_call)                                              \
  m_bLastCallReturned = true;                                                   \
  IIpcPipe* pipe = m_pIIpcPipe.get();                                           \
  if (!pipe) return kIpcNoPipe;                                                 \
  LONG status = 0;                                                              \
  const seh::GuardResult guard =                                                \
      seh::CallOutside([&] { status = pipe->position_call; });                  \
  m_bLastCallReturned = guard.returned;                                         \
  return guard.returned ? status : seh::FaultStatus(guard.code)

LONG CVXIpcPipe::Operation1(void* a1) { IPC_FORWARD(Reserved4(a1)); }
LONG CVXIpcPipe::Operation2(void* a1) { IPC_FORWARD(Reserved5(a1)); }
LONG CVXIpcPipe::Operation3(void* a1) { IPC_FORWARD(Reserved6(a1)); }
LONG CVXIpcPipe::Operation4(void* a1) { IPC_FORWARD(Reserved7(a1)); }
LONG CVXIpcPipe::Operation5(void* a1) { IPC_FORWARD(Reserved7(a1)); }
LONG CVXIpcPipe::Operation6(void* a1) { IPC_FORWARD(Reserved9(a1)); }
LONG CVXIpcPipe::Operation7(void* a1, void* a2, void* a3, void* a4, void* a5, void* a6,
                            void* a7) {
  IPC_FORWARD(Reserved10(a1, a2, a3, a4, a5, a6, a7));
}
LONG CVXIpcPipe::SendRequest(const IpcEndpoint* endpoint, DWORD commandId, const void* data,
                             DWORD size, DWORD timeoutMs, DWORD flags,
                             IIpcResponse** response) {
  IPC_FORWARD(SendRequest(endpoint, commandId, data, size, timeoutMs, flags, response));
}
LONG CVXIpcPipe::Operation9(void* a1, void* a2, void* a3, void* a4, void* a5, void* a6) {
  IPC_FORWARD(Reserved12(a1, a2, a3, a4, a5, a6));
}
LONG CVXIpcPipe::Operation10(void* a1, void* a2, void* a3, void* a4, void* a5, void* a6) {
  IPC_FORWARD(Reserved13(a1, a2, a3, a4, a5, a6));
}
LONG CVXIpcPipe::Operation11(void* a1, void* a2, void* a3, void* a4) {
  IPC_FORWARD(Reserved14(a1, a2, a3, a4));
}
LONG CVXIpcPipe::Operation12(void* a1) { IPC_FORWARD(Reserved15(a1)); }
LONG CVXIpcPipe::Operation13(void* a1, void* a2) { IPC_FORWARD(Reserved16(a1, a2)); }
LONG CVXIpcPipe::Operation14(void* a1) { IPC_FORWARD(Reserved17(a1)); }

#undef IPC_FORWARD

}  // namespace IPC
