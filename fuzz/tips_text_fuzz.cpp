// Fuzz target for the request's text copy rule: arbitrary UTF-16 text, held on the heap in
// exactly its own size (a NUL after it only when it is shorter than the rule's limit, so that
// reading on past the limit is caught), copied into a field that is a heap block of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsText.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<tips_wchar_t> units;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    units.push_back(static_cast<tips_wchar_t>(data[i] | (data[i + 1] << 8)));
  if (units.size() < kTipsTextMaxChars) units.push_back(0);
  auto text = std::make_unique<tips_wchar_t[]>(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) text[i] = units[i];

  using field_t = tips_wchar_t[kTipsTextChars];
  auto field = std::make_unique<field_t[]>(1);
  for (auto& c : field[0]) c = 0x7777;  // whatever was there before
  CopyTipsText(field[0], text.get());

  std::size_t expected = 0;
  while (expected < kTipsTextMaxChars && units[expected] != 0) ++expected;
  for (std::size_t i = 0; i < expected; ++i) check(field[0][i] == units[i]);
  for (std::size_t i = expected; i < kTipsTextChars; ++i) check(field[0][i] == 0);
  return 0;
}
