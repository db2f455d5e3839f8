#include "testbed/vxipc/Control.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace vxipc {

Control& control() {
  static Control instance;
  return instance;
}

VXIpcTestSwitches CurrentSwitches() {
  std::lock_guard<std::mutex> guard(control().lock);
  return control().switches;
}

namespace {

// "-5", "0x80004005" and "2147500037" all name a 32-bit status.
std::int32_t ParseStatus(const std::string& text) {
  const long long value = std::strtoll(text.c_str(), nullptr, 0);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

void ApplyToken(const std::string& token, VXIpcTestSwitches* s) {
  const std::size_t eq = token.find('=');
  const std::string name = token.substr(0, eq);
  const std::string value = eq == std::string::npos ? std::string() : token.substr(eq + 1);
  if (name == "nullmanager") {
    s->nullManager = 1;
  } else if (name == "createpipe") {
    s->failCreatePipe = 1;
    s->createPipeResult = ParseStatus(value);
  } else if (name == "nopipe") {
    s->createPipeStoresNothing = 1;
  } else if (name == "send") {
    s->failSendRequest = 1;
    s->sendRequestResult = ParseStatus(value);
  } else if (name == "noresponse") {
    s->sendStoresNoResponse = 1;
  } else if (name == "getdata") {
    s->failGetData = 1;
    s->getDataResult = ParseStatus(value);
  } else if (name == "getdataok") {
    s->succeedGetData = 1;
    s->getDataSuccessResult = ParseStatus(value);
  } else if (name == "datasize") {
    s->claimDataSize = 1;
    s->claimedDataSize = static_cast<std::uint32_t>(ParseStatus(value));
  } else if (name == "waitms") {
    s->waitMs = static_cast<std::uint32_t>(ParseStatus(value));
  } else if (name.rfind("raise-", 0) == 0) {
    static const struct {
      const char* name;
      std::uint32_t VXIpcTestSwitches::*which;
    } kRaises[] = {
        {"raise-attach", &VXIpcTestSwitches::raiseAttach},
        {"raise-manager", &VXIpcTestSwitches::raiseManager},
        {"raise-createpipe", &VXIpcTestSwitches::raiseCreatePipe},
        {"raise-send", &VXIpcTestSwitches::raiseSend},
        {"raise-geterrorcode", &VXIpcTestSwitches::raiseGetErrorCode},
        {"raise-getdata", &VXIpcTestSwitches::raiseGetData},
        {"raise-release", &VXIpcTestSwitches::raiseRelease},
        {"raise-after-send", &VXIpcTestSwitches::raiseAfterSend},
        {"raise-after-geterrorcode", &VXIpcTestSwitches::raiseAfterGetErrorCode},
        {"raise-after-getdata", &VXIpcTestSwitches::raiseAfterGetData},
    };
    for (const auto& raise : kRaises) {
      if (name != raise.name) continue;
      s->*raise.which = 1;
      if (eq != std::string::npos) s->raiseCode = static_cast<std::uint32_t>(ParseStatus(value));
    }
  }
}

}  // namespace

void LoadSwitchesFromEnvironment() noexcept try {
  char buffer[1024];
  // An empty value reads as 0 characters too; only an unset variable says "not found".
  ::SetLastError(ERROR_SUCCESS);
  const DWORD length = ::GetEnvironmentVariableA("VXIPC_TEST_SWITCHES", buffer, sizeof buffer);
  if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return;
  if (length >= sizeof buffer) return;
  VXIpcTestSwitches switches{};
  std::string all(buffer, length);
  std::size_t start = 0;
  while (start <= all.size()) {
    const std::size_t end = all.find(';', start);
    const std::string token = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!token.empty()) ApplyToken(token, &switches);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::lock_guard<std::mutex> guard(control().lock);
  control().switches = switches;
} catch (...) {
  // Switches that cannot be parsed for want of memory stay as they were.
}

void RaiseIf(std::uint32_t VXIpcTestSwitches::*which) {
  const VXIpcTestSwitches s = CurrentSwitches();
  if (!(s.*which)) return;
  ::RaiseException(s.raiseCode ? s.raiseCode : EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
}

void RecordPipeOperation(std::uint32_t position, std::uint32_t count, const std::uintptr_t* args) {
  std::lock_guard<std::mutex> guard(control().lock);
  VXIpcTestRecord& r = control().record;
  ++r.pipeOperationCalls;
  r.lastOperationPosition = position;
  r.lastOperationArgCount = count;
  std::memset(r.lastOperationArgs, 0, sizeof r.lastOperationArgs);
  std::memcpy(r.lastOperationArgs, args, count * sizeof(std::uintptr_t));
}

}  // namespace vxipc

extern "C" {

__declspec(dllexport) void VXIpcTestConfigure(const VXIpcTestSwitches* switches) {
  std::lock_guard<std::mutex> guard(vxipc::control().lock);
  vxipc::control().switches = switches ? *switches : VXIpcTestSwitches{};
}

__declspec(dllexport) void VXIpcTestGetRecord(VXIpcTestRecord* out) {
  if (!out) return;
  std::lock_guard<std::mutex> guard(vxipc::control().lock);
  *out = vxipc::control().record;
}

// Clears what was asked; the live-object and reference counts stay, since they describe
// objects that still exist.
__declspec(dllexport) void VXIpcTestResetRecord() {
  std::lock_guard<std::mutex> guard(vxipc::control().lock);
  VXIpcTestRecord& r = vxipc::control().record;
  VXIpcTestRecord fresh{};
  fresh.managerRefs = r.managerRefs;
  fresh.pipesAlive = r.pipesAlive;
  fresh.responsesAlive = r.responsesAlive;
  r = fresh;
}

}  // extern "C"
