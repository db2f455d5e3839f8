// The test engine's policy objects for one event: serves the event's facts to the plug-in,
// answers with the event's faults, and writes one "call" line for every call the plug-in makes.
//
// Line layout (one line per call, fields in this order, all numbers decimal):
//   call event=E run=K seq=S thread=engine|other fn=NAME handle=ok|wrong <ids> <sizes> result=R <outs>
// where NAME is a query's name in kPolicyQueries (PolicyQueries.h), and
//   manager.*:       object_id=N result=R object=<record name>|null|none [func=0xF]
//                    func: the handed-back object's function (the property object's query
//                    function), 8 hexadecimal digits, written only when an object is handed back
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
#include "testbed/hipshost/PolicyQueries.h"

namespace hipshost {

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
  // A value query's buffer and out-values, as the plug-in passed them.
  struct ValueCall {
    void* buffer;
    std::uint32_t offered;
    std::uint32_t* pValue;
    std::uint32_t* pNeeded;
  };
  // Which of a query's faults answers this call in place of serving it.
  enum class FaultStep { none, raise, result, tooSmall };

  // The object functions the plug-in calls. The system's unwinding after a raise skips the C++
  // destructors of the frames it leaves, so each answers from a frame holding nothing to
  // destroy: its locks are released and its texts freed inside the *Answer function that has
  // already returned.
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
  static std::uint32_t Deliver(Answer answer);

  // Finds the engine of handle and holds its serving lock while serve(engine, handleOk) runs.
  template <typename Serve>
  static Answer Serving(void* handle, PolicyObject object, Serve serve);
  static Answer ObjectAnswer(void* handle, std::uint32_t objectId, void** ppObject);
  static Answer ValueAnswer(PolicyObject object, void* handle, std::uint32_t processType,
                            std::uint32_t queryId, const ValueCall& call);
  static Answer SetAnswer(void* handle, std::uint32_t propertyId, const void* value,
                          std::uint32_t size);

  Answer ServeValue(const PolicyQuery& query, const ValueCall& call, std::uint32_t& written);
  FaultStep NextFault(const PolicyQuery& query, const Fault*& fault);
  void Write(const std::string& fn, bool handleOk, const std::string& fields);
  const HandleTag* TagOf(PolicyObject object) const { return &tags_[static_cast<int>(object)]; }
  void* ObjectOf(PolicyObject object);
  std::string FunctionOf(PolicyObject object) const;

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
  RunFacts facts_;

  // Indexed by PolicyObject.
  HandleTag tags_[4] = {{"manager"}, {"file"}, {"notify"}, {"property"}};
  PolicyManager manager_;
  FileQueryInfo file_;
  NotifyObject notify_;
  PropertyObject property_;
};

}  // namespace hipshost
