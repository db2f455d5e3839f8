// The test engine's policy objects for one event: serves the event's facts to the plug-in,
// answers with the event's faults, and writes one "call" line for every call the plug-in makes.
//
// Line layout (one line per call, fields in this order, all numbers decimal):
//   call event=E run=K seq=S thread=engine|other fn=NAME handle=ok|wrong <ids> <sizes> result=R <outs>
// where NAME is one of kFunctionNames, and
//   manager.*:       object_id=N result=R object=<record name>|null
//   file.*:          type=T query=Q offered=B in_value=V in_needed=N result=R value=V needed=N written=B
//   notify.*, property.CloudQueryStatus:  as file.* without type=
//   property.PopWnd: property=P size=B value=V|none result=R
// A function whose fault is raise = CODE writes its line with result=raised, then raises CODE.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PolicyInterface.h"
#include "testbed/hipshost/Scenario.h"

namespace hipshost {

// The engine functions a scenario can name in its faults.
extern const char* const kFunctionNames[14];
bool IsEngineFunction(const std::string& name);

class PolicyEngine {
 public:
  // run numbers the copies of one event that run at once, from 1.
  PolicyEngine(const Event& event, std::size_t eventIndex, std::size_t run, std::FILE* out);
  ~PolicyEngine();
  PolicyEngine(const PolicyEngine&) = delete;
  PolicyEngine& operator=(const PolicyEngine&) = delete;

  PolicyManager* Manager() { return &manager_; }
  // Calls from any other thread are marked thread=other.
  void SetEngineThread(DWORD threadId) { engineThread_ = threadId; }
  std::size_t CallCount() const { return seq_; }
  // The value the plug-in last set for PolicyPropertyQuery_PopWnd, if any.
  std::optional<std::uint32_t> PopWnd() const { return popWnd_; }

 private:
  // What the engine's handles point to: only their addresses matter.
  struct HandleTag {
    const char* kind;
  };
  // The live engine that owns handle, else the one of the calling thread; NULL when none.
  static PolicyEngine* Owner(const void* handle);

  // What an engine function does once its call line is written.
  struct Answer {
    std::uint32_t result;
    bool raise;
    std::uint32_t code;  // the exception code to raise
  };
  // The system's unwinding after a raise skips the C++ destructors of the frames it leaves, so
  // each engine function answers from a frame holding nothing to destroy: its locks are released
  // and its texts freed inside the *Answer function that has already returned.
  static std::uint32_t Deliver(Answer answer);
  static Answer ManagerAnswer(void* handle, std::uint32_t objectId, void** ppObject);
  static Answer FileAnswer(void* handle, std::uint32_t processType, std::uint32_t queryId,
                           void* buffer, std::uint32_t size, std::uint32_t* pValue,
                           std::uint32_t* pNeeded);
  static Answer NotifyAnswer(void* handle, std::uint32_t queryId, void* buffer, std::uint32_t size,
                             std::uint32_t* pValue, std::uint32_t* pNeeded);
  static Answer PropertyAnswer(void* handle, std::uint32_t queryId, void* buffer,
                               std::uint32_t size, std::uint32_t* pValue, std::uint32_t* pNeeded);
  static Answer PropertySetAnswer(void* handle, std::uint32_t propertyId, const void* value,
                                  std::uint32_t size);

  static std::uint32_t POLICY_CALL ManagerQuery(void* handle, std::uint32_t objectId, void** ppObject);
  static std::uint32_t POLICY_CALL FileFunc(void* handle, std::uint32_t processType,
                                            std::uint32_t queryId, void* buffer, std::uint32_t size,
                                            std::uint32_t* pValue, std::uint32_t* pNeeded);
  static std::uint32_t POLICY_CALL NotifyFunc(void* handle, std::uint32_t queryId, void* buffer,
                                              std::uint32_t size, std::uint32_t* pValue,
                                              std::uint32_t* pNeeded);
  static std::uint32_t POLICY_CALL PropertyQuery(void* handle, std::uint32_t queryId, void* buffer,
                                                 std::uint32_t size, std::uint32_t* pValue,
                                                 std::uint32_t* pNeeded);
  static std::uint32_t POLICY_CALL PropertySet(void* handle, std::uint32_t propertyId,
                                               const void* value, std::uint32_t size);

  Answer Serve(const std::string& fn, const void* data, std::uint32_t size, void* buffer,
                      std::uint32_t offered, std::uint32_t* pValue, std::uint32_t* pNeeded,
                      std::uint32_t& written);
  const Fault* FaultOf(const std::string& fn) const;
  Answer QueryByName(const char* object, std::string fn, const void* data, std::uint32_t size,
                            bool handleOk, const std::string& ids, void* buffer,
                            std::uint32_t offered, std::uint32_t* pValue, std::uint32_t* pNeeded);
  void Write(const std::string& fn, bool handleOk, const std::string& fields);

  const Event& event_;
  std::size_t eventIndex_;
  std::size_t run_;
  std::FILE* out_;
  DWORD engineThread_ = 0;
  std::mutex mutex_;       // the output
  std::mutex serveMutex_;  // the fault counters
  std::size_t seq_ = 0;
  std::map<std::string, std::uint32_t> tooSmallAnswered_;
  std::optional<std::uint32_t> popWnd_;
  std::wstring processPath_, regPath_, valueName_, value_;
  std::uint32_t pid_;

  HandleTag managerTag_{"manager"};
  HandleTag fileTag_{"file"};
  HandleTag notifyTag_{"notify"};
  HandleTag propertyTag_{"property"};
  PolicyManager manager_;
  FileQueryInfo file_;
  NotifyObject notify_;
  PropertyObject property_;
};

}  // namespace hipshost
