#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IPCSend.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "base/OutsideCall.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsData.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PluginLog.h"
#include "ipc/VXIpcPipe.h"

static_assert(sizeof(IETIPS_NOTIFY_DATA) == kIpcRequestSize, "the request is one record");

namespace {

// What a send is taken for when the library reports success but hands back no response.
constexpr LONG kNoResponse = static_cast<LONG>(0x80004003);  // E_POINTER

LONG SendAndRead(const void* pRequest, std::string* pOutBuffer,
                 outside::ref<IPC::IIpcResponse>& pResponse, IPC::CVXIpcPipe& oIPCPipe) {
  if (!pOutBuffer) {
    PLUGIN_LOG_A("[IPCSend] pOutBuffer == NULL");
    return 1;
  }
  if (!oIPCPipe.Create()) {
    PLUGIN_LOG_A("[IPCSend] oIPCPipe Create return failed!!!");
    return 1;
  }

  // Each step of the library below that a fault stops is that step's failure on its own,
  // whatever status the fault left and whatever the step stored before it: the exception's
  // failure status (always negative) is the result.
  IPC::IIpcResponse* pStored = nullptr;
  LONG hResult = oIPCPipe.SendRequest(&IPC::RequestEndpoint, kIpcCommandUserQuery, pRequest,
                                      kIpcRequestSize, kIpcTimeoutMs, 0, &pStored);
  if (!oIPCPipe.LastCallReturned()) {
    // A send stopped by a fault handed over no response, whatever it had stored: the pointer
    // is dropped, neither used nor released. Releasing it could run code through a pointer
    // the library never finished handing out; dropping it costs at most one response of a
    // library that faulted.
    PLUGIN_LOG_A("[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x%x",
                 static_cast<unsigned int>(hResult));
    return hResult;
  }
  // A send that returned, failing or not, hands over what it stored; it is released below.
  pResponse.reset(pStored);
  // A success without a response would leave nothing to read: that send failed too.
  if (hResult >= 0 && !pResponse) hResult = kNoResponse;
  if (hResult < 0) {
    PLUGIN_LOG_A("[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x%x",
                 static_cast<unsigned int>(hResult));
    return hResult;
  }

  // The response is the library's object: a fault in its operations, or in reading the data it
  // points at, is the failure of that step.
  IPC::IIpcResponse* response = pResponse.get();
  LONG errorCode = 0;
  const seh::GuardResult coded =
      seh::CallOutside([&] { response->GetErrorCode(&errorCode); });
  if (!coded.returned) {
    // The code it may have stored before the fault is not read.
    PLUGIN_LOG_A("[IPCSend] pResponse GetErrorCode");
    return seh::FaultStatus(coded.code);
  }
  if (errorCode < 0) {
    PLUGIN_LOG_A("[IPCSend] pResponse GetErrorCode");
    return hResult;
  }

  void* data = nullptr;
  DWORD size = 0;
  const seh::GuardResult got =
      seh::CallOutside([&] { hResult = response->GetData(&data, &size); });
  if (!got.returned) {
    // A pointer and a size stored before the fault describe nothing that was handed over.
    PLUGIN_LOG_A("[IPCSend] pResponse GetData failed!!!");
    return seh::FaultStatus(got.code);
  }
  if (hResult < 0 || !data || size == 0) {
    PLUGIN_LOG_A("[IPCSend] pResponse GetData failed!!!");
    return hResult;
  }
  const std::size_t held = pOutBuffer->size();
  try {
    // held + size would wrap past the largest size_t and shrink the string instead.
    if (size > pOutBuffer->max_size() - held) throw std::length_error("IPCSend data");
    pOutBuffer->resize(held + size);
  } catch (const std::exception&) {
    // No memory for the data, or more data than a string can hold.
    PLUGIN_LOG_A("[IPCSend] pResponse GetData failed!!!");
    return static_cast<LONG>(0x8007000E);  // E_OUTOFMEMORY
  }
  char* target = &(*pOutBuffer)[held];
  const seh::GuardResult copied =
      seh::CallOutside([&] { std::memcpy(target, data, size); });
  if (!copied.returned) {
    // The library claimed more data than it holds: nothing of it is kept.
    pOutBuffer->resize(held);
    PLUGIN_LOG_A("[IPCSend] pResponse GetData failed!!!");
    return seh::FaultStatus(copied.code);
  }
  PLUGIN_LOG(L"[IPCSend] return successfully");
  return hResult;
}
}  // namespace

LONG IPCSend(const void* pRequest, std::string* pOutBuffer) {
  PLUGIN_LOG(L"[IPCSend] is call in");
  // Declared before the wrapper so that, on any way out, the pipe goes first.
  outside::ref<IPC::IIpcResponse> pResponse;
  IPC::CVXIpcPipe oIPCPipe;
  const LONG hResult = SendAndRead(pRequest, pOutBuffer, pResponse, oIPCPipe);
  PLUGIN_LOG(L"[IPCSend] is call out");
  oIPCPipe.ReleasePipe();
  pResponse.reset();
  return hResult;
}
