// What a scenario's event expects the engine to find in its verdict record after the call,
// field by field: a value, or "not written" (the field keeps the value the engine put there
// before the call). A field the event names no expectation for is not checked.
//
//   expect = { bUserReplied = 1, dwAction = 1, bLogEvent = "not written" }
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PolicyInterface.h"

namespace hipshost {

// The text that stands for a field the plug-in leaves as the engine filled it.
constexpr char kNotWritten[] = "not written";

struct FieldExpectation {
  bool checked = false;
  bool written = true;      // false: "not written"
  std::uint32_t value = 0;  // when written
};

struct VerdictExpectation {
  FieldExpectation bUserReplied;
  FieldExpectation dwAction;
  FieldExpectation bLogEvent;

  bool Any() const { return bUserReplied.checked || dwAction.checked || bLogEvent.checked; }
};

// One field that is not as expected: "field=dwAction want=0x00000001 got=\"not written\"".
struct FieldDifference {
  std::string text;
};

// The checked fields' names, comma-separated ("bUserReplied,dwAction").
std::string CheckedFields(const VerdictExpectation& expect);

// The differences between what the event expects and the record after the call; a field is
// "not written" when it still holds its value from before the call.
std::vector<FieldDifference> CompareVerdict(const VerdictExpectation& expect,
                                            const DefActionResult& before,
                                            const DefActionResult& after);

}  // namespace hipshost
