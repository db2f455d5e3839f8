/*
 * Holds the table that ties each query's name, used in the log and in an event's faults, to the
 * ids a plug-in passes, together with the lookups over it. A row answers with bytes from the run's
 * facts, hands back another object, or accepts a set. Answers are pointers into the RunFacts
 * passed in, so the facts must outlive the use of the bytes. Lookups return the first match, so
 * names and id combinations need to be unique.
 */
#include "testbed/hipshost/PolicyQueries.h"

namespace hipshost {

namespace {
// The size is in bytes and counts the final NUL: with Windows' 2-byte wchar_t, "abc" gives 8 and
// an empty text 2.
QueryBytes Text(const std::wstring& s) {
  return {s.c_str(), static_cast<std::uint32_t>((s.size() + 1) * sizeof(wchar_t))};
}
// Gives the address of the field itself. A field of another integer type would be converted to a
// temporary, and the pointer would dangle.
QueryBytes U32(const std::uint32_t& v) { return {&v, 4}; }

constexpr PolicyObject kNone = PolicyObject::manager;  // handsBack of queries that hand back none
// PolicyEngine acts on a fault only if its bit is in the row's mask. Object calls have no needed
// size to falsify, and sets have neither that nor an object to withhold.
constexpr unsigned kObjectFaults = kFaultResult | kFaultBufferTooSmall | kFaultNullObject | kFaultRaise;
constexpr unsigned kValueFaults = kFaultResult | kFaultBufferTooSmall | kFaultNeeded | kFaultRaise;
constexpr unsigned kSetFaults = kFaultResult | kFaultBufferTooSmall | kFaultRaise;
constexpr std::uint32_t kOpt = PolicyProcess_Type_OPT;
}  // namespace

// PolicyEngine calls answer only for value rows and reads handsBack and record only for object
// rows; elsewhere they are fillers. File rows match kOpt alone, so a file query with another
// process type finds no row.
const PolicyQuery kPolicyQueries[] = {
    // name, object, kind, process type, id, answer, hands back, record, faults
    {"manager.FileInfo", PolicyObject::manager, QueryKind::object, 0, PolicyObject_FileInfo,
     nullptr, PolicyObject::file, "FileQueryInfo", kObjectFaults},
    {"manager.NotifyInfo", PolicyObject::manager, QueryKind::object, 0, PolicyObject_NotifyInfo,
     nullptr, PolicyObject::notify, "NotifyObject", kObjectFaults},
    {"manager.PolicyProperty", PolicyObject::manager, QueryKind::object, 0,
     PolicyObject_PolicyProperty, nullptr, PolicyObject::property, "PropertyObject", kObjectFaults},

    {"file.SafeProperty", PolicyObject::file, QueryKind::value, kOpt, FilePolicyQuery_SafeProperty,
     [](const RunFacts& f) { return U32(f.safeProperty); }, kNone, nullptr, kValueFaults},
    {"file.MD5", PolicyObject::file, QueryKind::value, kOpt, FilePolicyQuery_MD5,
     [](const RunFacts& f) { return QueryBytes{f.md5, 16}; }, kNone, nullptr, kValueFaults},
    {"file.FilePath", PolicyObject::file, QueryKind::value, kOpt, FilePolicyQuery_FilePath,
     [](const RunFacts& f) { return Text(f.processPath); }, kNone, nullptr, kValueFaults},

    {"notify.OptType", PolicyObject::notify, QueryKind::value, 0, NotifyPolicyQuery_OptType,
     [](const RunFacts& f) { return U32(f.optType); }, kNone, nullptr, kValueFaults},
    {"notify.DataType", PolicyObject::notify, QueryKind::value, 0, NotifyPolicyQuery_DataType,
     [](const RunFacts& f) { return U32(f.dataType); }, kNone, nullptr, kValueFaults},
    {"notify.RegPath", PolicyObject::notify, QueryKind::value, 0, NotifyPolicyQuery_RegPath,
     [](const RunFacts& f) { return Text(f.regPath); }, kNone, nullptr, kValueFaults},
    {"notify.RegValue", PolicyObject::notify, QueryKind::value, 0, NotifyPolicyQuery_RegValue,
     [](const RunFacts& f) { return Text(f.value); }, kNone, nullptr, kValueFaults},
    {"notify.RegValueName", PolicyObject::notify, QueryKind::value, 0,
     NotifyPolicyQuery_RegValueName, [](const RunFacts& f) { return Text(f.valueName); }, kNone,
     nullptr, kValueFaults},
    {"notify.RegOPTPid", PolicyObject::notify, QueryKind::value, 0, NotifyPolicyQuery_RegOPTPid,
     [](const RunFacts& f) { return U32(f.pid); }, kNone, nullptr, kValueFaults},

    {"property.CloudQueryStatus", PolicyObject::property, QueryKind::value, 0,
     PolicyPropertyQuery_CloudQueryStatus, [](const RunFacts& f) { return U32(f.cloudStatus); },
     kNone, nullptr, kValueFaults},
    {"property.PopWnd", PolicyObject::property, QueryKind::set, 0, PolicyPropertyQuery_PopWnd,
     nullptr, kNone, nullptr, kSetFaults},
};
const std::size_t kPolicyQueryCount = sizeof(kPolicyQueries) / sizeof(kPolicyQueries[0]);

// The comparison is exact, case included.
const PolicyQuery* FindQuery(const std::string& name) {
  for (const PolicyQuery& q : kPolicyQueries)
    if (name == q.name) return &q;
  return nullptr;
}

// All four parts have to agree; a notify call, for example, passes process type 0, as its rows do.
// The engine treats NULL as an unknown id and answers kNotServed.
const PolicyQuery* FindQuery(PolicyObject object, QueryKind kind, std::uint32_t processType,
                             std::uint32_t id) {
  // PropertyQuery and PropertySet share the property object and its ids; the kind parts them.
  for (const PolicyQuery& q : kPolicyQueries)
    if (q.object == object && q.kind == kind && q.processType == processType && q.id == id)
      return &q;
  return nullptr;
}

const char* ObjectName(PolicyObject object) {
  switch (object) {
    case PolicyObject::manager: return "manager";
    case PolicyObject::file: return "file";
    case PolicyObject::notify: return "notify";
    case PolicyObject::property: return "property";
  }
  // Reached only for a value that matches no case above.
  return "unknown";
}

}  // namespace hipshost
