/*
 * Plays the policy engine towards a plug-in for one run of an event. A static object function gets
 * only a handle, so Serving finds the engine through g_live, takes its serveMutex_ and runs the
 * matching answer function. That function looks the id up in the query table, lets NextFault
 * choose between a fault and the real answer, and writes the call line. Deliver then returns the
 * result or raises, after the locks are released. An engine has to stay alive while calls on its
 * handles can arrive.
 */
#include "testbed/hipshost/PolicyEngine.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace hipshost {

namespace {
// Answers of the test engine for calls it cannot serve.
constexpr std::uint32_t kNotServed = 0x80004001;   // an id this engine does not know
constexpr std::uint32_t kWrongHandle = 0x80070006;  // a handle of another object
constexpr std::uint32_t kNullPointer = 0x80004003;  // a NULL buffer or out-value pointer

// The log shows results in decimal, so kNotServed appears as 2147500033, kWrongHandle as
// 2147942406 and kNullPointer as 2147500035.
std::string U(std::uint32_t v) { return std::to_string(v); }

// The engines of the runs in progress; a run's calls find theirs by the handle they pass.
std::mutex g_liveMutex;
std::vector<PolicyEngine*> g_live;

// Runs count from 1, so with varyByRun a pid of 500 stays 500 in run 1 and becomes 502 in run 3,
// and the value "x" becomes "x#1" and "x#3". Without it all runs get the event's own pid and
// value.
RunFacts FactsOfRun(const Event& event, std::size_t run) {
  RunFacts f;
  f.processPath = event.processPath;
  std::memcpy(f.md5, event.md5, sizeof f.md5);
  f.safeProperty = event.safeProperty;
  f.pid = event.varyByRun ? event.pid + static_cast<std::uint32_t>(run) - 1 : event.pid;
  f.dataType = event.dataType;
  f.optType = event.optType;
  f.regPath = event.regPath;
  f.valueName = event.valueName;
  f.value = event.varyByRun ? event.value + L"#" + std::to_wstring(run) : event.value;
  f.cloudStatus = event.cloudStatus;
  return f;
}
}  // namespace

// Handles are compared by address and never read through, so any pointer value can be looked up.
// The last resort is the only live engine; with several, and no match by handle or thread, the
// answer is NULL.
PolicyEngine* PolicyEngine::Owner(const void* handle) {
  std::lock_guard<std::mutex> lock(g_liveMutex);
  for (PolicyEngine* e : g_live)
    for (const HandleTag& tag : e->tags_)
      if (handle == &tag) return e;
  // A handle of no engine: the call is charged to the run of the calling thread.
  for (PolicyEngine* e : g_live)
    if (e->engineThread_ == GetCurrentThreadId()) return e;
  return g_live.size() == 1 ? g_live.front() : nullptr;
}

// event is kept by reference and has to outlive the engine. The object structs hold pointers into
// this engine's own tags_, so a copied or moved engine would hand out another engine's handles.
PolicyEngine::PolicyEngine(const Event& event, std::size_t eventIndex, std::size_t run,
                           std::FILE* out)
    : event_(event),
      eventIndex_(eventIndex),
      run_(run),
      out_(out),
      facts_(FactsOfRun(event, run)),
      manager_{ManagerQuery, &tags_[static_cast<int>(PolicyObject::manager)]},
      file_{&tags_[static_cast<int>(PolicyObject::file)], FileFunc},
      notify_{&tags_[static_cast<int>(PolicyObject::notify)], NotifyFunc},
      property_{&tags_[static_cast<int>(PolicyObject::property)], PropertyQuery, PropertySet} {
  std::lock_guard<std::mutex> lock(g_liveMutex);
  // Registered last, so Owner cannot find an engine whose tags or objects are still being built.
  g_live.push_back(this);
}

PolicyEngine::~PolicyEngine() {
  std::lock_guard<std::mutex> lock(g_liveMutex);
  g_live.erase(std::find(g_live.begin(), g_live.end(), this));
}

void* PolicyEngine::ObjectOf(PolicyObject object) {
  switch (object) {
    case PolicyObject::file: return &file_;
    case PolicyObject::notify: return &notify_;
    case PolicyObject::property: return &property_;
    case PolicyObject::manager: break;
  }
  return &manager_;
}

// The address of the function the plug-in calls on the object, as the engine handed it out
// (the property object's query function; its set function is PropertySet).
std::string PolicyEngine::FunctionOf(PolicyObject object) const {
  const void* fn = nullptr;
  switch (object) {
    case PolicyObject::file: fn = reinterpret_cast<const void*>(file_.Func); break;
    case PolicyObject::notify: fn = reinterpret_cast<const void*>(notify_.Func); break;
    case PolicyObject::property: fn = reinterpret_cast<const void*>(property_.QueryFunc); break;
    case PolicyObject::manager: fn = reinterpret_cast<const void*>(manager_.QueryFunc); break;
  }
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X",
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(fn)));
  return text;
}

void PolicyEngine::Write(const std::string& fn, bool handleOk, const std::string& fields) {
  // The answer functions call this with serveMutex_ held, so the lock order is serveMutex_, then
  // mutex_; the reverse order elsewhere could deadlock. One lock covers both counter and output,
  // so seq rises in line order.
  std::lock_guard<std::mutex> lock(mutex_);
  ++seq_;
  std::fprintf(out_, "call event=%u run=%u seq=%u thread=%s fn=%s handle=%s %s\n",
               static_cast<unsigned>(eventIndex_), static_cast<unsigned>(run_),
               static_cast<unsigned>(seq_),
               GetCurrentThreadId() == engineThread_ ? "engine" : "other", fn.c_str(),
               handleOk ? "ok" : "wrong", fields.c_str());
  // Flushed at once, so the line is out even if the raise that follows ends the process.
  std::fflush(out_);
}

// The object functions.

std::uint32_t PolicyEngine::Deliver(Answer answer) {
  // The flags are 0, so a handler may continue execution; control then comes back here and
  // answer.result, 0 in a raising answer, is returned.
  if (answer.raise) RaiseException(answer.code, 0, 0, nullptr);
  return answer.result;
}

std::uint32_t POLICY_CALL PolicyEngine::ManagerQuery(void* handle, std::uint32_t objectId,
                                                     void** ppObject) {
  return Deliver(ObjectAnswer(handle, objectId, ppObject));
}

std::uint32_t POLICY_CALL PolicyEngine::FileFunc(void* handle, std::uint32_t processType,
                                                 std::uint32_t queryId, void* buffer,
                                                 std::uint32_t size, std::uint32_t* pValue,
                                                 std::uint32_t* pNeeded) {
  return Deliver(ValueAnswer(PolicyObject::file, handle, processType, queryId,
                             {buffer, size, pValue, pNeeded}));
}

std::uint32_t POLICY_CALL PolicyEngine::NotifyFunc(void* handle, std::uint32_t queryId,
                                                   void* buffer, std::uint32_t size,
                                                   std::uint32_t* pValue, std::uint32_t* pNeeded) {
  return Deliver(
      ValueAnswer(PolicyObject::notify, handle, 0, queryId, {buffer, size, pValue, pNeeded}));
}

std::uint32_t POLICY_CALL PolicyEngine::PropertyQuery(void* handle, std::uint32_t queryId,
                                                      void* buffer, std::uint32_t size,
                                                      std::uint32_t* pValue,
                                                      std::uint32_t* pNeeded) {
  return Deliver(
      ValueAnswer(PolicyObject::property, handle, 0, queryId, {buffer, size, pValue, pNeeded}));
}

std::uint32_t POLICY_CALL PolicyEngine::PropertySet(void* handle, std::uint32_t propertyId,
                                                    const void* value, std::uint32_t size) {
  return Deliver(SetAnswer(handle, propertyId, value, size));
}

// Serving, one function per kind of query.

template <typename Serve>
PolicyEngine::Answer PolicyEngine::Serving(void* handle, PolicyObject object, Serve serve) {
  PolicyEngine* owner = Owner(handle);
  // Without an engine there is no output to write to, so such a call leaves no line.
  if (!owner) return {kWrongHandle, false, 0};
  std::lock_guard<std::mutex> serving(owner->serveMutex_);
  // A handle can belong to the engine yet stand for the wrong object: the file object's handle
  // passed to NotifyFunc finds the owner but gives handleOk false, and serve still logs the call.
  return serve(*owner, handle == owner->TagOf(object));
}

// Tries raise, then result, then too small, and takes only kinds that the query's mask allows.
// fault is set whenever the event has an entry for the query, even if the step is none, because
// callers still read needed or nullObject from it. The caller must hold serveMutex_.
PolicyEngine::FaultStep PolicyEngine::NextFault(const PolicyQuery& query, const Fault*& fault) {
  const auto it = event_.faults.find(query.name);
  fault = it == event_.faults.end() ? nullptr : &it->second;
  if (!fault) return FaultStep::none;
  if (fault->raise && (query.faults & kFaultRaise)) return FaultStep::raise;
  if (fault->result && (query.faults & kFaultResult)) return FaultStep::result;
  // A new name starts at 0. With bufferTooSmall 2, the first two calls count up and fail and the
  // third is served. A raise or result fault returns earlier and leaves the count alone.
  std::uint32_t& answered = tooSmallAnswered_[query.name];
  if ((query.faults & kFaultBufferTooSmall) && answered < fault->bufferTooSmall) {
    ++answered;
    return FaultStep::tooSmall;
  }
  return FaultStep::none;
}

PolicyEngine::Answer PolicyEngine::ObjectAnswer(void* handle, std::uint32_t objectId,
                                                void** ppObject) {
  return Serving(handle, PolicyObject::manager, [&](PolicyEngine& self, bool handleOk) -> Answer {
    const std::string ids = "object_id=" + U(objectId);
    if (!handleOk) {
      self.Write("manager.QueryFunc", false, ids + " result=" + U(kWrongHandle));
      return {kWrongHandle, false, 0};
    }
    const PolicyQuery* query = FindQuery(PolicyObject::manager, QueryKind::object, 0, objectId);
    const std::string fn = query ? query->name : "manager.unknown";
    std::uint32_t result = kNotServed;
    const char* given = "none";
    std::string function;  // " func=0x..." once an object is handed back
    const Fault* fault = nullptr;
    // A NULL out pointer is answered before NextFault, so such a call uses up none of the
    // too-small answers.
    if (!ppObject) {
      result = kNullPointer;
    } else if (query) {
      const FaultStep step = self.NextFault(*query, fault);
      if (step == FaultStep::raise) {
        self.Write(fn, true, ids + " result=raised object=none");
        return {0, true, *fault->raise};
      }
      if (step == FaultStep::tooSmall) {
        // As for every other function: the first N calls answer BufferTooSmall, with no object.
        result = PolicyQueryResult_BufferTooSmall;
      } else {
        result = step == FaultStep::result ? *fault->result : PolicyQueryResult_Success;
        // A null-object fault combines with a result fault: the caller gets the fault's code and a
        // NULL object. Alone it gives success with NULL. A result fault without it leaves
        // *ppObject as the caller passed it, logged as none.
        if (fault && fault->nullObject && (query->faults & kFaultNullObject)) {
          *ppObject = nullptr;
          given = "null";
        } else if (step != FaultStep::result) {
          *ppObject = self.ObjectOf(query->handsBack);
          given = query->record;
          function = " func=" + self.FunctionOf(query->handsBack);
        }
      }
    }
    self.Write(fn, true, ids + " result=" + U(result) + " object=" + given + function);
    return {result, false, 0};
  });
}

PolicyEngine::Answer PolicyEngine::ValueAnswer(PolicyObject object, void* handle,
                                               std::uint32_t processType, std::uint32_t queryId,
                                               const ValueCall& call) {
  return Serving(handle, object, [&](PolicyEngine& self, bool handleOk) -> Answer {
    const PolicyQuery* query = FindQuery(object, QueryKind::value, processType, queryId);
    // Both are read before serving, since ServeValue may overwrite them and the line shows them
    // before and after.
    const std::uint32_t inValue = call.pValue ? *call.pValue : 0;
    const std::uint32_t inNeeded = call.pNeeded ? *call.pNeeded : 0;
    std::string fn = query ? query->name : "";
    Answer answer{0, false, 0};
    std::uint32_t written = 0;
    // The first check that fails decides. A NULL buffer is accepted when offered is 0, so a
    // plug-in can ask for the size first: for the path C:\a.exe, 8 characters, it learns
    // needed=18.
    if (!handleOk) {
      answer.result = kWrongHandle;
    } else if (!call.pValue || !call.pNeeded || (!call.buffer && call.offered)) {
      answer.result = kNullPointer;
    } else if (!query) {
      fn = std::string(ObjectName(object)) + ".unknown";
      answer.result = kNotServed;
    } else {
      answer = self.ServeValue(*query, call, written);
    }
    const std::string ids =
        (object == PolicyObject::file ? "type=" + U(processType) + " " : std::string()) +
        "query=" + U(queryId);
    self.Write(fn, handleOk,
               ids + " offered=" + U(call.offered) + " in_value=" + U(inValue) +
                   " in_needed=" + U(inNeeded) +
                   " result=" + (answer.raise ? "raised" : U(answer.result)) +
                   " value=" + U(call.pValue ? *call.pValue : 0) +
                   " needed=" + U(call.pNeeded ? *call.pNeeded : 0) + " written=" + U(written));
    return answer;
  });
}

PolicyEngine::Answer PolicyEngine::ServeValue(const PolicyQuery& query, const ValueCall& call,
                                              std::uint32_t& written) {
  written = 0;
  const QueryBytes bytes = query.answer(facts_);
  const Fault* fault = nullptr;
  const FaultStep step = NextFault(query, fault);
  if (step == FaultStep::raise) return {0, true, *fault->raise};
  if (step == FaultStep::result) return {*fault->result, false, 0};
  // Exactly enough room is enough: the 16-byte MD5 fits into 16 offered bytes, while 8 leave
  // *pValue alone and report 16 as needed. A needed fault replaces that figure on a real shortage
  // too, not just on an injected one.
  if (step == FaultStep::tooSmall || bytes.size > call.offered) {
    const bool claimNeeded = fault && fault->needed && (query.faults & kFaultNeeded);
    *call.pNeeded = claimNeeded ? *fault->needed : bytes.size;
    return {PolicyQueryResult_BufferTooSmall, false, 0};
  }
  // The table's value rows answer with at least 2 bytes, so a NULL buffer with offered 0 has
  // already left through the branch above.
  std::memcpy(call.buffer, bytes.data, bytes.size);
  written = bytes.size;
  *call.pValue = bytes.size;
  *call.pNeeded = bytes.size;
  return {PolicyQueryResult_Success, false, 0};
}

PolicyEngine::Answer PolicyEngine::SetAnswer(void* handle, std::uint32_t propertyId,
                                             const void* value, std::uint32_t size) {
  return Serving(handle, PolicyObject::property, [&](PolicyEngine& self, bool handleOk) -> Answer {
    const PolicyQuery* query = FindQuery(PolicyObject::property, QueryKind::set, 0, propertyId);
    const std::string fn = query ? query->name : "property.unknown";
    std::string shown = "none";
    Answer answer{0, false, 0};
    if (!handleOk) {
      answer.result = kWrongHandle;
    } else if (!value) {
      answer.result = kNullPointer;
    } else if (!query) {
      answer.result = kNotServed;
    } else if (size != 4) {
      // Every size but 4 lands here, larger ones such as 8 included.
      answer.result = PolicyQueryResult_BufferTooSmall;
    } else {
      std::uint32_t v;
      std::memcpy(&v, value, 4);
      // Set before the fault is chosen, so the line shows the passed value even when the call
      // fails or raises.
      shown = U(v);
      const Fault* fault = nullptr;
      switch (self.NextFault(*query, fault)) {
        case FaultStep::raise: answer = {0, true, *fault->raise}; break;
        case FaultStep::result: answer.result = *fault->result; break;
        case FaultStep::tooSmall: answer.result = PolicyQueryResult_BufferTooSmall; break;
        case FaultStep::none:
          answer.result = PolicyQueryResult_Success;
          // Only a served call stores the value; a faulted one leaves PopWnd with what an earlier
          // call set.
          self.popWnd_ = v;
          break;
      }
    }
    self.Write(fn, handleOk,
               "property=" + U(propertyId) + " size=" + U(size) + " value=" + shown +
                   " result=" + (answer.raise ? "raised" : U(answer.result)));
    return answer;
  });
}

}  // namespace hipshost
