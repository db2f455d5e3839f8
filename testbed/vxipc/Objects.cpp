// The library's three objects, laid out as the suite's IPC library lays them out: a table of
// stdcall operations, each taking the object as its first argument, at the head of each
// object. Written as plain tables (not C++ classes) so that the layout the plug-in declares
// is checked against one built independently of it.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "testbed/vxipc/Control.h"
#include "testbed/vxipc/PipeExchange.h"
#include "base/UniqueResource.h"
#include "testbed/libraryrecord/LibraryRecord.h"
#include "testbed/vxipc/VXIpcTestControl.h"
#include "testbed/vxipc/VXIpcWire.h"

namespace vxipc {
namespace {

using Arg = std::uintptr_t;
struct Endpoint {
  std::uint32_t type, sessionId, id;
};

// ---- Response ----

struct Response;
struct ResponseTable {
  LONG(__stdcall* QueryInterface)(Response*, const GUID*, void**);
  ULONG(__stdcall* AddRef)(Response*);
  ULONG(__stdcall* Release)(Response*);
  LONG(__stdcall* Unused[6])(Response*, Arg);  // 4th to 9th
  LONG(__stdcall* GetErrorCode)(Response*, LONG*);
  LONG(__stdcall* GetData)(Response*, void**, DWORD*);
};

struct Response {
  const ResponseTable* table;
  LONG refs;
  LONG errorCode;
  std::vector<std::uint8_t> data;
};

LONG __stdcall ResponseQueryInterface(Response*, const GUID*, void** out) {
  library_record::NoteCall("Response.QueryInterface");
  if (out) *out = nullptr;
  return static_cast<LONG>(0x80004002);  // E_NOINTERFACE
}
ULONG __stdcall ResponseAddRef(Response* self) {
  library_record::NoteCall("Response.AddRef");
  return ::InterlockedIncrement(&self->refs);
}
ULONG __stdcall ResponseRelease(Response* self) {
  library_record::NoteCall("Response.Release");
  RaiseIf(&VXIpcTestSwitches::raiseRelease);
  const LONG left = ::InterlockedDecrement(&self->refs);
  {
    std::lock_guard<std::mutex> guard(control().lock);
    ++control().record.responseReleases;
    if (left == 0) {
      --control().record.responsesAlive;
      control().record.lastResponseFreedStamp = ++control().stamp;
    }
  }
  if (left == 0) delete self;
  return static_cast<ULONG>(left);
}
LONG __stdcall ResponseUnused(Response*, Arg) {
  library_record::NoteCall("Response.Unused");
  return kVXIpcNotImplemented;
}
LONG __stdcall ResponseGetErrorCode(Response* self, LONG* code) {
  library_record::NoteCall("Response.GetErrorCode");
  RaiseIf(&VXIpcTestSwitches::raiseGetErrorCode);
  if (!code) return kVXIpcInvalidArg;
  *code = self->errorCode;
  RaiseIf(&VXIpcTestSwitches::raiseAfterGetErrorCode);
  return 0;
}
LONG GetData(Response* self, void** data, DWORD* size) {
  if (!data || !size) return kVXIpcInvalidArg;
  const VXIpcTestSwitches s = CurrentSwitches();
  if (s.failGetData) return s.getDataResult;
  *data = self->data.empty() ? nullptr : self->data.data();
  *size = s.claimDataSize ? s.claimedDataSize : static_cast<DWORD>(self->data.size());
  return s.succeedGetData ? s.getDataSuccessResult : 0;
}
LONG __stdcall ResponseGetData(Response* self, void** data, DWORD* size) {
  library_record::NoteCall("Response.GetData");
  RaiseIf(&VXIpcTestSwitches::raiseGetData);
  const LONG status = GetData(self, data, size);
  RaiseIf(&VXIpcTestSwitches::raiseAfterGetData);
  return status;
}

const ResponseTable kResponseTable = {
    ResponseQueryInterface, ResponseAddRef, ResponseRelease,
    {ResponseUnused, ResponseUnused, ResponseUnused, ResponseUnused, ResponseUnused, ResponseUnused},
    ResponseGetErrorCode, ResponseGetData};

Response* MakeResponse(LONG errorCode, std::vector<std::uint8_t> data) {
  Response* r = new (std::nothrow) Response{&kResponseTable, 1, errorCode, std::move(data)};
  if (!r) return nullptr;
  std::lock_guard<std::mutex> guard(control().lock);
  ++control().record.responsesMade;
  ++control().record.responsesAlive;
  control().record.lastResponseMade = reinterpret_cast<std::uintptr_t>(r);
  return r;
}

// ---- Pipe ----

struct Pipe;
struct PipeTable {
  LONG(__stdcall* QueryInterface)(Pipe*, const GUID*, void**);
  ULONG(__stdcall* AddRef)(Pipe*);
  ULONG(__stdcall* Release)(Pipe*);
  LONG(__stdcall* Op4)(Pipe*, Arg);
  LONG(__stdcall* Op5)(Pipe*, Arg);
  LONG(__stdcall* Op6)(Pipe*, Arg);
  LONG(__stdcall* Op7)(Pipe*, Arg);
  LONG(__stdcall* Op8)(Pipe*, Arg);
  LONG(__stdcall* Op9)(Pipe*, Arg);
  LONG(__stdcall* Op10)(Pipe*, Arg, Arg, Arg, Arg, Arg, Arg, Arg);
  LONG(__stdcall* SendRequest)(Pipe*, const Endpoint*, DWORD, const void*, DWORD, DWORD, DWORD,
                               Response**);
  LONG(__stdcall* Op12)(Pipe*, Arg, Arg, Arg, Arg, Arg, Arg);
  LONG(__stdcall* Op13)(Pipe*, Arg, Arg, Arg, Arg, Arg, Arg);
  LONG(__stdcall* Op14)(Pipe*, Arg, Arg, Arg, Arg);
  LONG(__stdcall* Op15)(Pipe*, Arg);
  LONG(__stdcall* Op16)(Pipe*, Arg, Arg);
  LONG(__stdcall* Op17)(Pipe*, Arg);
};

struct Pipe {
  const PipeTable* table = nullptr;
  LONG refs = 1;
  std::mutex exchangeLock;  // one exchange at a time on the connection
  win::unique_hfile connection;
  bool broken = false;
};

LONG __stdcall PipeQueryInterface(Pipe*, const GUID*, void** out) {
  library_record::NoteCall("Pipe.QueryInterface");
  if (out) *out = nullptr;
  return static_cast<LONG>(0x80004002);
}
ULONG __stdcall PipeAddRef(Pipe* self) {
  library_record::NoteCall("Pipe.AddRef");
  return ::InterlockedIncrement(&self->refs);
}
ULONG __stdcall PipeRelease(Pipe* self) {
  library_record::NoteCall("Pipe.Release");
  RaiseIf(&VXIpcTestSwitches::raiseRelease);
  const LONG left = ::InterlockedDecrement(&self->refs);
  {
    std::lock_guard<std::mutex> guard(control().lock);
    ++control().record.pipeReleases;
    if (left == 0) {
      --control().record.pipesAlive;
      control().record.lastPipeFreedStamp = ++control().stamp;
    }
  }
  if (left == 0) delete self;
  return static_cast<ULONG>(left);
}

template <std::uint32_t Position, typename... Args>
LONG __stdcall PipeUnused(Pipe*, Args... args) {
  library_record::NoteCall("Pipe.Unused");
  const Arg all[] = {args...};
  RecordPipeOperation(Position, sizeof...(Args), all);
  return kVXIpcNotImplemented;
}

LONG SendRequest(Pipe* self, const Endpoint* endpoint, DWORD commandId, const void* data,
                 DWORD size, DWORD timeoutMs, DWORD flags, Response** response);

// The raises come from this frame, where no lock is held and nothing has a destructor.
LONG __stdcall PipeSendRequest(Pipe* self, const Endpoint* endpoint, DWORD commandId,
                               const void* data, DWORD size, DWORD timeoutMs, DWORD flags,
                               Response** response) {
  library_record::NoteCall("Pipe.SendRequest");
  const Arg all[] = {reinterpret_cast<Arg>(endpoint), commandId, reinterpret_cast<Arg>(data),
                     size, timeoutMs, flags, reinterpret_cast<Arg>(response)};
  RecordPipeOperation(11, 7, all);
  {
    std::lock_guard<std::mutex> guard(control().lock);
    VXIpcTestRecord& r = control().record;
    ++r.sendCalls;
    if (endpoint) {
      r.lastSendEndpoint[0] = endpoint->type;
      r.lastSendEndpoint[1] = endpoint->sessionId;
      r.lastSendEndpoint[2] = endpoint->id;
    }
    r.lastCommandId = commandId;
    r.lastSize = size;
    r.lastTimeoutMs = timeoutMs;
    r.lastFlags = flags;
  }
  RaiseIf(&VXIpcTestSwitches::raiseSend);
  const LONG status = SendRequest(self, endpoint, commandId, data, size, timeoutMs, flags, response);
  RaiseIf(&VXIpcTestSwitches::raiseAfterSend);
  return status;
}

// The exchange itself, after the call was recorded.
LONG SendRequest(Pipe* self, const Endpoint* endpoint, DWORD commandId, const void* data,
                 DWORD size, DWORD timeoutMs, DWORD flags, Response** response) {
  auto finish = [](LONG status) {
    std::lock_guard<std::mutex> guard(control().lock);
    control().record.lastSendResult = status;
    return status;
  };

  if (!endpoint || !response || (!data && size) || size > vxipc_wire::kMaxPayload)
    return finish(kVXIpcInvalidArg);
  const VXIpcTestSwitches s = CurrentSwitches();
  if (s.failSendRequest) return finish(s.sendRequestResult);

  std::lock_guard<std::mutex> exchange(self->exchangeLock);
  if (self->broken) return finish(kVXIpcBrokenPipe);
  vxipc_wire::RequestHeader header{vxipc_wire::kRequestMagic, endpoint->type,
                                   endpoint->sessionId, endpoint->id, commandId, timeoutMs,
                                   flags, size};
  vxipc_wire::AnswerHeader answer{};
  std::vector<std::uint8_t> payload;
  LONG status;
  try {
    // The wait may be cut short by the waitms switch; what was asked stays in the record and
    // in the request header.
    const DWORD waitMs = s.waitMs && s.waitMs < timeoutMs ? s.waitMs : timeoutMs;
    status = Exchange(self->connection.get(), header, data, waitMs, &answer, &payload);
  } catch (const std::bad_alloc&) {
    status = static_cast<LONG>(0x8007000E);
  }
  if (status != 0) {
    self->broken = true;
    return finish(status);
  }
  if (s.sendStoresNoResponse) return finish(0);
  Response* r = MakeResponse(answer.errorCode, std::move(payload));
  if (!r) return finish(static_cast<LONG>(0x8007000E));
  *response = r;
  return finish(0);
}

const PipeTable kPipeTable = {PipeQueryInterface,   PipeAddRef,           PipeRelease,
                              PipeUnused<4, Arg>,   PipeUnused<5, Arg>,   PipeUnused<6, Arg>,
                              PipeUnused<7, Arg>,   PipeUnused<8, Arg>,   PipeUnused<9, Arg>,
                              PipeUnused<10, Arg, Arg, Arg, Arg, Arg, Arg, Arg>,
                              PipeSendRequest,
                              PipeUnused<12, Arg, Arg, Arg, Arg, Arg, Arg>,
                              PipeUnused<13, Arg, Arg, Arg, Arg, Arg, Arg>,
                              PipeUnused<14, Arg, Arg, Arg, Arg>,
                              PipeUnused<15, Arg>,  PipeUnused<16, Arg, Arg>,
                              PipeUnused<17, Arg>};

// ---- Manager ----

struct Manager;
struct ManagerTable {
  LONG(__stdcall* QueryInterface)(Manager*, const GUID*, void**);
  ULONG(__stdcall* AddRef)(Manager*);
  ULONG(__stdcall* Release)(Manager*);
  LONG(__stdcall* CreatePipe)(Manager*, const wchar_t*, const Endpoint*, Pipe**);
};

struct Manager {
  const ManagerTable* table;
  LONG refs;  // the library's own reference is the first
};

LONG __stdcall ManagerQueryInterface(Manager*, const GUID*, void** out) {
  library_record::NoteCall("Manager.QueryInterface");
  if (out) *out = nullptr;
  return static_cast<LONG>(0x80004002);
}
ULONG __stdcall ManagerAddRef(Manager* self) {
  library_record::NoteCall("Manager.AddRef");
  const LONG refs = ::InterlockedIncrement(&self->refs);
  std::lock_guard<std::mutex> guard(control().lock);
  control().record.managerRefs = refs - 1;
  return static_cast<ULONG>(refs);
}
// The manager lives as long as the library: its last release frees nothing.
ULONG __stdcall ManagerRelease(Manager* self) {
  library_record::NoteCall("Manager.Release");
  const LONG refs = ::InterlockedDecrement(&self->refs);
  std::lock_guard<std::mutex> guard(control().lock);
  control().record.managerRefs = refs - 1;
  return static_cast<ULONG>(refs);
}

std::wstring PipePath(const wchar_t* name) {
  wchar_t buffer[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableW(L"VXIPC_PIPE_PATH", buffer, MAX_PATH);
  if (length > 0 && length < MAX_PATH) return std::wstring(buffer, length);
  return std::wstring(L"\\\\.\\pipe\\") + name;
}

LONG __stdcall ManagerCreatePipe(Manager* self, const wchar_t* name, const Endpoint* endpoint,
                                 Pipe** out) {
  library_record::NoteCall("Manager.CreatePipe");
  LoadSwitchesFromEnvironment();
  {
    std::lock_guard<std::mutex> guard(control().lock);
    VXIpcTestRecord& r = control().record;
    ++r.createPipeCalls;
    r.managerRefsDuringCreatePipe = self->refs - 1;
    std::memset(r.lastPipeName, 0, sizeof r.lastPipeName);
    if (name) ::lstrcpynW(r.lastPipeName, name, 64);
    if (endpoint) {
      r.lastCreateEndpoint[0] = endpoint->type;
      r.lastCreateEndpoint[1] = endpoint->sessionId;
      r.lastCreateEndpoint[2] = endpoint->id;
    }
  }
  RaiseIf(&VXIpcTestSwitches::raiseCreatePipe);
  if (!name || !endpoint || !out) return kVXIpcInvalidArg;
  const VXIpcTestSwitches s = CurrentSwitches();
  if (s.failCreatePipe) return s.createPipeResult;
  if (s.createPipeStoresNothing) return 0;

  try {
    win::unique_hfile connection;
    const LONG status = ConnectToTray(PipePath(name), &connection);
    if (status != 0) return status;
    Pipe* pipe = new Pipe;
    pipe->table = &kPipeTable;
    pipe->connection = std::move(connection);
    {
      std::lock_guard<std::mutex> guard(control().lock);
      ++control().record.pipesMade;
      ++control().record.pipesAlive;
    }
    *out = pipe;
    return 0;
  } catch (const std::bad_alloc&) {
    return static_cast<LONG>(0x8007000E);
  }
}

const ManagerTable kManagerTable = {ManagerQueryInterface, ManagerAddRef, ManagerRelease,
                                    ManagerCreatePipe};
Manager g_manager = {&kManagerTable, 1};

}  // namespace
}  // namespace vxipc

extern "C" {

__declspec(dllexport) void* GetVXIpcManager() {
  library_record::NoteCall("GetVXIpcManager");
  vxipc::LoadSwitchesFromEnvironment();
  vxipc::RaiseIf(&VXIpcTestSwitches::raiseManager);
  if (vxipc::CurrentSwitches().nullManager) return nullptr;
  return &vxipc::g_manager;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    library_record::NoteAttach(L"VXIpc");
    vxipc::LoadSwitchesFromEnvironment();
    vxipc::RaiseIf(&VXIpcTestSwitches::raiseAttach);
  }
  if (reason == DLL_PROCESS_DETACH) library_record::NoteDetach(reserved);
  return TRUE;
}

}  // extern "C"
