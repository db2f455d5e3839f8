#include "testbed/hipshost/VerdictExpectation.h"

#include <cstdio>

namespace hipshost {
namespace {

struct FieldOf {
  const char* name;
  const FieldExpectation VerdictExpectation::*expect;
  std::uint32_t DefActionResult::*field;
};
constexpr FieldOf kFields[] = {
    {"bUserReplied", &VerdictExpectation::bUserReplied, &DefActionResult::bUserReplied},
    {"dwAction", &VerdictExpectation::dwAction, &DefActionResult::dwAction},
    {"bLogEvent", &VerdictExpectation::bLogEvent, &DefActionResult::bLogEvent},
};

std::string Shown(bool written, std::uint32_t value) {
  if (!written) return std::string("\"") + kNotWritten + "\"";
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(value));
  return hex;
}

}  // namespace

std::string CheckedFields(const VerdictExpectation& expect) {
  std::string names;
  for (const FieldOf& f : kFields) {
    if (!(expect.*f.expect).checked) continue;
    if (!names.empty()) names += ',';
    names += f.name;
  }
  return names;
}

std::vector<FieldDifference> CompareVerdict(const VerdictExpectation& expect,
                                            const DefActionResult& before,
                                            const DefActionResult& after) {
  std::vector<FieldDifference> differences;
  for (const FieldOf& f : kFields) {
    const FieldExpectation& want = expect.*f.expect;
    if (!want.checked) continue;
    const std::uint32_t got = after.*f.field;
    const bool written = got != before.*f.field;
    if (written == want.written && (!written || got == want.value)) continue;
    differences.push_back({std::string("field=") + f.name + " want=" +
                           Shown(want.written, want.value) + " got=" + Shown(written, got)});
  }
  return differences;
}

}  // namespace hipshost
