// Fuzz target for filling the user query's request: five texts of any length and content and
// the numeric facts come from the input. Each text is a heap block of exactly its own size (a
// NUL after it only when shorter than the copy limit), so reading past one is caught; the
// record is checked byte for byte against the layout the tray reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsRequest.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

struct input {
  const std::uint8_t* data;
  std::size_t size;
  std::uint32_t take(int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes && size > 0; ++i, ++data, --size) v = v | (std::uint32_t{*data} << (8 * i));
    return v;
  }
};

struct text {
  std::vector<tips_wchar_t> units;      // as the input gives them, NUL added when short
  std::unique_ptr<tips_wchar_t[]> heap;  // exactly units.size() characters
  bool null = false;
};

void take_text(input& in, text& t) {
  const std::uint32_t length = in.take(2) % 700;
  t.null = length == 699;
  for (std::uint32_t i = 0; i < length && in.size > 0; ++i)
    t.units.push_back(static_cast<tips_wchar_t>(in.take(2)));
  if (t.units.size() < kTipsTextMaxChars) t.units.push_back(0);
  t.heap = std::make_unique<tips_wchar_t[]>(t.units.size());
  for (std::size_t i = 0; i < t.units.size(); ++i) t.heap[i] = t.units[i];
}

void check_field(const std::uint8_t* record, std::size_t offset, const text& t) {
  std::size_t copied = 0;
  if (!t.null)
    while (copied < kTipsTextMaxChars && t.units[copied] != 0) ++copied;
  for (std::size_t i = 0; i < kTipsTextChars; ++i) {
    const std::uint16_t want = i < copied ? static_cast<std::uint16_t>(t.units[i]) : 0;
    check(record[offset + 2 * i] == (want & 0xFF));
    check(record[offset + 2 * i + 1] == (want >> 8));
  }
}

std::uint32_t read32(const std::uint8_t* record, std::size_t offset) {
  return record[offset] | (record[offset + 1] << 8) | (record[offset + 2] << 16) |
         (std::uint32_t{record[offset + 3]} << 24);
}

void check_zero(const std::uint8_t* record, std::size_t offset, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) check(record[offset + i] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input in{data, size};
  TipsRequestFacts facts;
  facts.dwProcSecLevel = in.take(4);
  facts.dwBusinessInfo = in.take(4);
  facts.opt = in.take(4);
  facts.dwPid = in.take(4);
  const bool md5 = in.take(1) % 8 != 0;
  auto md5_bytes = std::make_unique<std::uint8_t[]>(16);
  for (int i = 0; i < 16; ++i) md5_bytes[i] = static_cast<std::uint8_t>(in.take(1));
  if (md5) facts.procMd5 = md5_bytes.get();
  text texts[5];
  for (text& t : texts) take_text(in, t);
  const tips_wchar_t** slots[5] = {&facts.procPath, &facts.regPath, &facts.valueName,
                                   &facts.value, &facts.curValue};
  for (int i = 0; i < 5; ++i) *slots[i] = texts[i].null ? nullptr : texts[i].heap.get();

  // The record on the heap of its own, filled with garbage first: every byte must be written.
  auto record = std::make_unique<IETIPS_NOTIFY_DATA[]>(1);
  std::memset(record.get(), 0xA5, sizeof(IETIPS_NOTIFY_DATA));
  FillTipsRequest(facts, record[0]);

  const auto* bytes = reinterpret_cast<const std::uint8_t*>(record.get());
  check(read32(bytes, 0) == 2);
  check(read32(bytes, 4) == 0x107001);
  check_zero(bytes, 8, 522);     // company
  check_field(bytes, 530, texts[0]);
  check_zero(bytes, 1052, 522);  // signature
  for (int i = 0; i < 16; ++i) check(bytes[1574 + i] == (md5 ? md5_bytes[i] : 0));
  check_zero(bytes, 1590, 2);
  check(read32(bytes, 1592) == facts.dwProcSecLevel);
  check(read32(bytes, 1596) == facts.dwBusinessInfo);
  check(read32(bytes, 1600) == facts.opt);
  check(read32(bytes, 1604) == facts.dwPid);
  check(read32(bytes, 1608) == 0);
  check_field(bytes, 1612, texts[1]);
  check_field(bytes, 2134, texts[2]);
  check_field(bytes, 2656, texts[3]);
  check_field(bytes, 3178, texts[4]);
  check_zero(bytes, 3700, 1596);
  return 0;
}
