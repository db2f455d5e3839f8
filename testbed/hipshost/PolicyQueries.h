// The engine's queries, one table: each row names a query as scenarios and call lines spell it,
// the object function that serves it, where its answer comes from and which faults it honours.
// Everything else (the object functions, the scenario reader) looks queries up here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PolicyInterface.h"

namespace hipshost {

// The objects the engine hands to the plug-in; each has one serving function.
enum class PolicyObject { manager, file, notify, property };

enum class QueryKind {
  object,  // manager.QueryFunc: hands back one of the other objects
  value,   // copies a fact into the caller's buffer (FileFunc, NotifyFunc, PropertyQuery)
  set,     // takes a 32-bit value from the caller (PropertySet)
};

// The facts one run of an event serves (the event's, with the run's variations applied).
struct RunFacts {
  std::wstring processPath;
  std::uint8_t md5[16] = {};
  std::uint32_t safeProperty = 0;
  std::uint32_t pid = 0;
  std::uint32_t dataType = 0;
  std::uint32_t optType = 0;
  std::wstring regPath;
  std::wstring valueName;
  std::wstring value;
  std::uint32_t cloudStatus = 0;
};

// The bytes a value query copies.
struct QueryBytes {
  const void* data;
  std::uint32_t size;
};

// The faults of a scenario's [event.faults] a query acts on.
enum FaultBits : unsigned {
  kFaultResult = 1,          // result = R: answer R without serving
  kFaultBufferTooSmall = 2,  // buffer_too_small = N
  kFaultNeeded = 4,          // needed = B, the size claimed with BufferTooSmall
  kFaultNullObject = 8,      // null_object: hand back a NULL object
  kFaultRaise = 16,          // raise = CODE
};

struct PolicyQuery {
  const char* name;           // "notify.RegPath"
  PolicyObject object;        // whose function serves it
  QueryKind kind;
  std::uint32_t processType;  // file queries: the process type asked for; else 0
  std::uint32_t id;           // the object, query or property id
  QueryBytes (*answer)(const RunFacts&);  // value queries: the fact copied; else NULL
  PolicyObject handsBack;     // object queries: the object handed back
  const char* record;         // object queries: the record's name in call lines
  unsigned faults;            // FaultBits it honours
};

extern const PolicyQuery kPolicyQueries[];
extern const std::size_t kPolicyQueryCount;

// The query of that name; NULL when none.
const PolicyQuery* FindQuery(const std::string& name);
// The query of that kind an object function serves for those ids; NULL when it serves none.
const PolicyQuery* FindQuery(PolicyObject object, QueryKind kind, std::uint32_t processType,
                             std::uint32_t id);
// "manager", "file", "notify", "property": the prefix of the object's query names.
const char* ObjectName(PolicyObject object);

}  // namespace hipshost
