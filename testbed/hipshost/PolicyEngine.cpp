#include "testbed/hipshost/PolicyEngine.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace hipshost {

const char* const kFunctionNames[14] = {
    "manager.FileInfo",       "manager.NotifyInfo", "manager.PolicyProperty",
    "file.SafeProperty",      "file.MD5",           "file.FilePath",
    "notify.OptType",         "notify.DataType",    "notify.RegPath",
    "notify.RegValue",        "notify.RegValueName", "notify.RegOPTPid",
    "property.CloudQueryStatus", "property.PopWnd"};

bool IsEngineFunction(const std::string& name) {
  for (const char* known : kFunctionNames)
    if (name == known) return true;
  return false;
}

namespace {
// Answers of the test engine for calls it cannot serve.
constexpr std::uint32_t kNotServed = 0x80004001;   // an id this engine does not know
constexpr std::uint32_t kWrongHandle = 0x80070006;  // a handle of another object
constexpr std::uint32_t kNullPointer = 0x80004003;  // a NULL buffer or out-value pointer

std::string U(std::uint32_t v) { return std::to_string(v); }

// The engines of the runs in progress; a run's calls find theirs by the handle they pass.
std::mutex g_liveMutex;
std::vector<PolicyEngine*> g_live;
}  // namespace

PolicyEngine* PolicyEngine::Owner(const void* handle) {
  std::lock_guard<std::mutex> lock(g_liveMutex);
  for (PolicyEngine* e : g_live) {
    if (handle == &e->managerTag_ || handle == &e->fileTag_ || handle == &e->notifyTag_ ||
        handle == &e->propertyTag_)
      return e;
  }
  // A handle of no engine: the call is charged to the run of the calling thread.
  for (PolicyEngine* e : g_live)
    if (e->engineThread_ == GetCurrentThreadId()) return e;
  return g_live.size() == 1 ? g_live.front() : nullptr;
}

PolicyEngine::PolicyEngine(const Event& event, std::size_t eventIndex, std::size_t run,
                           std::FILE* out)
    : event_(event),
      eventIndex_(eventIndex),
      run_(run),
      out_(out),
      processPath_(event.processPath),
      regPath_(event.regPath),
      valueName_(event.valueName),
      value_(event.varyByRun ? event.value + L"#" + std::to_wstring(run) : event.value),
      pid_(event.varyByRun ? event.pid + static_cast<std::uint32_t>(run) - 1 : event.pid),
      manager_{ManagerQuery, &managerTag_},
      file_{&fileTag_, FileFunc},
      notify_{&notifyTag_, NotifyFunc},
      property_{&propertyTag_, PropertyQuery, PropertySet} {
  std::lock_guard<std::mutex> lock(g_liveMutex);
  g_live.push_back(this);
}

PolicyEngine::~PolicyEngine() {
  std::lock_guard<std::mutex> lock(g_liveMutex);
  g_live.erase(std::find(g_live.begin(), g_live.end(), this));
}

const Fault* PolicyEngine::FaultOf(const std::string& fn) const {
  const auto it = event_.faults.find(fn);
  return it == event_.faults.end() ? nullptr : &it->second;
}

void PolicyEngine::Write(const std::string& fn, bool handleOk, const std::string& fields) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++seq_;
  std::fprintf(out_, "call event=%u run=%u seq=%u thread=%s fn=%s handle=%s %s\n",
               static_cast<unsigned>(eventIndex_), static_cast<unsigned>(run_),
               static_cast<unsigned>(seq_),
               GetCurrentThreadId() == engineThread_ ? "engine" : "other", fn.c_str(),
               handleOk ? "ok" : "wrong", fields.c_str());
  std::fflush(out_);
}

std::uint32_t PolicyEngine::Deliver(Answer answer) {
  if (answer.raise) RaiseException(answer.code, 0, 0, nullptr);
  return answer.result;
}

PolicyEngine::Answer PolicyEngine::Serve(const std::string& fn, const void* data,
                                         std::uint32_t size, void* buffer, std::uint32_t offered,
                                         std::uint32_t* pValue, std::uint32_t* pNeeded,
                                         std::uint32_t& written) {
  written = 0;
  const Fault* fault = FaultOf(fn);
  if (fault && fault->raise) return {0, true, *fault->raise};
  if (fault && fault->result) return {*fault->result, false, 0};
  std::uint32_t& answered = tooSmallAnswered_[fn];
  if ((fault && answered < fault->bufferTooSmall) || size > offered) {
    if (fault && answered < fault->bufferTooSmall) ++answered;
    *pNeeded = fault && fault->needed ? *fault->needed : size;
    return {PolicyQueryResult_BufferTooSmall, false, 0};
  }
  std::memcpy(buffer, data, size);
  written = size;
  *pValue = size;
  *pNeeded = size;
  return {PolicyQueryResult_Success, false, 0};
}

PolicyEngine::Answer PolicyEngine::QueryByName(const char* object, std::string fn,
                                               const void* data, std::uint32_t size, bool handleOk,
                                               const std::string& ids, void* buffer,
                                               std::uint32_t offered, std::uint32_t* pValue,
                                               std::uint32_t* pNeeded) {
  const std::uint32_t inValue = pValue ? *pValue : 0;
  const std::uint32_t inNeeded = pNeeded ? *pNeeded : 0;
  Answer answer{0, false, 0};
  std::uint32_t written = 0;
  if (!handleOk) {
    answer.result = kWrongHandle;
  } else if (!pValue || !pNeeded || (!buffer && offered)) {
    answer.result = kNullPointer;
  } else if (!data) {
    fn = std::string(object) + ".unknown";
    answer.result = kNotServed;
  } else {
    answer = Serve(fn, data, size, buffer, offered, pValue, pNeeded, written);
  }
  Write(fn, handleOk,
        ids + " offered=" + U(offered) + " in_value=" + U(inValue) + " in_needed=" + U(inNeeded) +
            " result=" + (answer.raise ? "raised" : U(answer.result)) +
            " value=" + U(pValue ? *pValue : 0) + " needed=" + U(pNeeded ? *pNeeded : 0) +
            " written=" + U(written));
  return answer;
}

std::uint32_t POLICY_CALL PolicyEngine::ManagerQuery(void* handle, std::uint32_t objectId,
                                                     void** ppObject) {
  return Deliver(ManagerAnswer(handle, objectId, ppObject));
}

std::uint32_t POLICY_CALL PolicyEngine::FileFunc(void* handle, std::uint32_t processType,
                                                 std::uint32_t queryId, void* buffer,
                                                 std::uint32_t size, std::uint32_t* pValue,
                                                 std::uint32_t* pNeeded) {
  return Deliver(FileAnswer(handle, processType, queryId, buffer, size, pValue, pNeeded));
}

std::uint32_t POLICY_CALL PolicyEngine::NotifyFunc(void* handle, std::uint32_t queryId,
                                                   void* buffer, std::uint32_t size,
                                                   std::uint32_t* pValue, std::uint32_t* pNeeded) {
  return Deliver(NotifyAnswer(handle, queryId, buffer, size, pValue, pNeeded));
}

std::uint32_t POLICY_CALL PolicyEngine::PropertyQuery(void* handle, std::uint32_t queryId,
                                                      void* buffer, std::uint32_t size,
                                                      std::uint32_t* pValue,
                                                      std::uint32_t* pNeeded) {
  return Deliver(PropertyAnswer(handle, queryId, buffer, size, pValue, pNeeded));
}

std::uint32_t POLICY_CALL PolicyEngine::PropertySet(void* handle, std::uint32_t propertyId,
                                                    const void* value, std::uint32_t size) {
  return Deliver(PropertySetAnswer(handle, propertyId, value, size));
}

PolicyEngine::Answer PolicyEngine::ManagerAnswer(void* handle, std::uint32_t objectId,
                                                 void** ppObject) {
  PolicyEngine* owner = Owner(handle);
  if (!owner) return {kWrongHandle, false, 0};
  PolicyEngine& self = *owner;
  std::lock_guard<std::mutex> serving(self.serveMutex_);
  if (handle != &self.managerTag_) {
    self.Write("manager.QueryFunc", false, "object_id=" + U(objectId) + " result=" + U(kWrongHandle));
    return {kWrongHandle, false, 0};
  }
  const char* names[] = {"manager.FileInfo", "manager.NotifyInfo", "manager.PolicyProperty"};
  const char* records[] = {"FileQueryInfo", "NotifyObject", "PropertyObject"};
  void* objects[] = {&self.file_, &self.notify_, &self.property_};
  std::string fn = objectId < 3 ? names[objectId] : "manager.unknown";
  std::uint32_t result = kNotServed;
  const char* given = "none";
  const Fault* fault = objectId < 3 ? self.FaultOf(fn) : nullptr;
  if (!ppObject) {
    result = kNullPointer;
  } else if (fault && fault->raise) {
    self.Write(fn, true, "object_id=" + U(objectId) + " result=raised object=none");
    return {0, true, *fault->raise};
  } else if (objectId < 3 && fault && !fault->result &&
             self.tooSmallAnswered_[fn] < fault->bufferTooSmall) {
    // As for every other function: the first N calls answer BufferTooSmall, with no object.
    ++self.tooSmallAnswered_[fn];
    result = PolicyQueryResult_BufferTooSmall;
  } else if (objectId < 3) {
    result = fault && fault->result ? *fault->result : PolicyQueryResult_Success;
    if (fault && fault->nullObject) {
      *ppObject = nullptr;
      given = "null";
    } else if (!fault || !fault->result) {
      *ppObject = objects[objectId];
      given = records[objectId];
    }
  }
  self.Write(fn, true, "object_id=" + U(objectId) + " result=" + U(result) + " object=" + given);
  return {result, false, 0};
}

PolicyEngine::Answer PolicyEngine::FileAnswer(void* handle, std::uint32_t processType,
                                              std::uint32_t queryId, void* buffer,
                                              std::uint32_t size, std::uint32_t* pValue,
                                              std::uint32_t* pNeeded) {
  PolicyEngine* owner = Owner(handle);
  if (!owner) return {kWrongHandle, false, 0};
  PolicyEngine& self = *owner;
  std::lock_guard<std::mutex> serving(self.serveMutex_);
  const void* const tag = handle;
  const bool handleOk = tag == &self.fileTag_;
  const void* data = nullptr;
  std::uint32_t bytes = 0;
  std::string fn;
  if (processType == PolicyProcess_Type_OPT) {
    switch (queryId) {
      case FilePolicyQuery_SafeProperty:
        fn = "file.SafeProperty", data = &self.event_.safeProperty, bytes = 4;
        break;
      case FilePolicyQuery_MD5:
        fn = "file.MD5", data = self.event_.md5, bytes = 16;
        break;
      case FilePolicyQuery_FilePath:
        fn = "file.FilePath", data = self.processPath_.c_str(),
        bytes = static_cast<std::uint32_t>((self.processPath_.size() + 1) * 2);
        break;
    }
  }
  return self.QueryByName("file", fn, data, bytes, handleOk,
                          "type=" + U(processType) + " query=" + U(queryId), buffer, size, pValue,
                          pNeeded);
}

PolicyEngine::Answer PolicyEngine::NotifyAnswer(void* handle, std::uint32_t queryId, void* buffer,
                                                std::uint32_t size, std::uint32_t* pValue,
                                                std::uint32_t* pNeeded) {
  PolicyEngine* owner = Owner(handle);
  if (!owner) return {kWrongHandle, false, 0};
  PolicyEngine& self = *owner;
  std::lock_guard<std::mutex> serving(self.serveMutex_);
  const void* const tag = handle;
  const auto text = [](const std::wstring& s) {
    return static_cast<std::uint32_t>((s.size() + 1) * 2);
  };
  const void* data = nullptr;
  std::uint32_t bytes = 4;
  std::string fn;
  switch (queryId) {
    case NotifyPolicyQuery_OptType: fn = "notify.OptType", data = &self.event_.optType; break;
    case NotifyPolicyQuery_DataType: fn = "notify.DataType", data = &self.event_.dataType; break;
    case NotifyPolicyQuery_RegOPTPid: fn = "notify.RegOPTPid", data = &self.pid_; break;
    case NotifyPolicyQuery_RegPath:
      fn = "notify.RegPath", data = self.regPath_.c_str(), bytes = text(self.regPath_);
      break;
    case NotifyPolicyQuery_RegValue:
      fn = "notify.RegValue", data = self.value_.c_str(), bytes = text(self.value_);
      break;
    case NotifyPolicyQuery_RegValueName:
      fn = "notify.RegValueName", data = self.valueName_.c_str(), bytes = text(self.valueName_);
      break;
  }
  return self.QueryByName("notify", fn, data, bytes, tag == &self.notifyTag_,
                          "query=" + U(queryId), buffer, size, pValue, pNeeded);
}

PolicyEngine::Answer PolicyEngine::PropertyAnswer(void* handle, std::uint32_t queryId,
                                                  void* buffer, std::uint32_t size,
                                                  std::uint32_t* pValue, std::uint32_t* pNeeded) {
  PolicyEngine* owner = Owner(handle);
  if (!owner) return {kWrongHandle, false, 0};
  PolicyEngine& self = *owner;
  std::lock_guard<std::mutex> serving(self.serveMutex_);
  const void* const tag = handle;
  const bool known = queryId == PolicyPropertyQuery_CloudQueryStatus;
  return self.QueryByName("property", known ? "property.CloudQueryStatus" : "",
                          known ? &self.event_.cloudStatus : nullptr, 4,
                          tag == &self.propertyTag_, "query=" + U(queryId), buffer, size, pValue,
                          pNeeded);
}

PolicyEngine::Answer PolicyEngine::PropertySetAnswer(void* handle, std::uint32_t propertyId,
                                                     const void* value, std::uint32_t size) {
  PolicyEngine* owner = Owner(handle);
  if (!owner) return {kWrongHandle, false, 0};
  PolicyEngine& self = *owner;
  std::lock_guard<std::mutex> serving(self.serveMutex_);
  const void* const tag = handle;
  const bool handleOk = tag == &self.propertyTag_;
  const bool known = propertyId == PolicyPropertyQuery_PopWnd;
  const std::string fn = known ? "property.PopWnd" : "property.unknown";
  std::string shown = "none";
  std::uint32_t result = 0;
  bool raise = false;
  std::uint32_t code = 0;
  if (!handleOk) {
    result = kWrongHandle;
  } else if (!value) {
    result = kNullPointer;
  } else if (!known) {
    result = kNotServed;
  } else if (size != 4) {
    result = PolicyQueryResult_BufferTooSmall;
  } else {
    std::uint32_t v;
    std::memcpy(&v, value, 4);
    shown = U(v);
    const Fault* fault = self.FaultOf(fn);
    std::uint32_t& answered = self.tooSmallAnswered_[fn];
    if (fault && fault->raise) {
      raise = true;
      code = *fault->raise;
    } else if (fault && fault->result) {
      result = *fault->result;
    } else if (fault && answered < fault->bufferTooSmall) {
      ++answered;
      result = PolicyQueryResult_BufferTooSmall;
    } else {
      result = PolicyQueryResult_Success;
      self.popWnd_ = v;
    }
  }
  self.Write(fn, handleOk,
             "property=" + U(propertyId) + " size=" + U(size) + " value=" + shown +
                 " result=" + (raise ? "raised" : U(result)));
  return {result, raise, code};
}

}  // namespace hipshost
