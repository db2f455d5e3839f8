// The control block access over the real named mapping and event.
#include "core_log/log_control_block.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>

#include "tests/core_log/control_block_fixture.h"
#include "core_log/log.h"
#include "core_log/shared_write_offset.h"

namespace core_log {
namespace {

using testing::control_block_fixture;

// A line buffer as the front-end hands it over, but with junk after the line: the padding of
// the record must not come from there.
std::string line_buffer(const std::string& line) { return line + std::string(64, '#'); }

void write(log_control_block& block, const std::string& line,
           std::uint32_t module = module_start_page_guard, const char* source = "ROREVerIzaVavuro") {
  std::string buffer = line_buffer(line);
  block.write_record(module, source, buffer.c_str(), static_cast<std::uint32_t>(line.size()));
}

TEST(LogControlBlock, NoBlock) {
  log_control_block block;
  EXPECT_FALSE(block.open());
  EXPECT_FALSE(block.is_active());
  write(block, "nobody reads this");
}

TEST(LogControlBlock, ActiveUnlessPaused) {
  control_block_fixture viewer;
  log_control_block block;
  EXPECT_TRUE(block.is_active());
  viewer.set_paused(1);
  EXPECT_FALSE(block.is_active());
  write(block, "paused");
  EXPECT_EQ(viewer.write_offset(), 0u);
  viewer.set_paused(0);
  EXPECT_TRUE(block.is_active());
}

TEST(LogControlBlock, RecordsArePaddedToBlocksAndEnciphered) {
  struct row {
    const char* name;
    std::uint32_t length;
    std::uint32_t record;
  };
  const row rows[] = {{"45-byte line", 45, 48}, {"48-byte line", 48, 48}, {"1-byte line", 1, 16}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    control_block_fixture viewer;
    log_control_block block;
    std::string line(r.length, 'L');
    line[0] = '(';
    write(block, line);
    EXPECT_EQ(viewer.write_offset(), r.record);
    std::vector<unsigned char> plain = viewer.plain(0, r.record);
    EXPECT_EQ(std::string(plain.begin(), plain.begin() + r.length), line);
    EXPECT_EQ(std::string(plain.begin() + r.length, plain.end()),
              std::string(r.record - r.length, '\0'));
    // Nothing after the record was touched (the ring starts zeroed).
    EXPECT_EQ(viewer.ring()[r.record], 0);
    EXPECT_FALSE(viewer.take_wrap_signal());
  }
}

TEST(LogControlBlock, PlacementInTheRing) {
  struct row {
    const char* name;
    std::uint32_t offset;
    std::uint32_t line;
    std::uint32_t written_at;
    std::uint32_t written;
    std::uint32_t offset_after;
    bool wrap_signal;
  };
  // Capacity 4096 as in the viewer's usual set-up; the mapping itself is larger.
  const row rows[] = {
      {"fits", 4000, 32, 4000, 32, 4032, false},
      {"fits exactly and wraps", 4064, 32, 4064, 32, 0, true},
      {"cut to the room left", 4080, 32, 4080, 16, 0, true},
      {"larger than the ring", 100, 4097, 0, 0, 100, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    control_block_fixture viewer(3);
    viewer.set_capacity(4096);
    viewer.set_write_offset(r.offset);
    log_control_block block;
    std::string line;
    for (std::uint32_t i = 0; i < r.line; ++i) line += static_cast<char>('a' + i % 26);
    auto before = viewer.snapshot();
    write(block, line);
    EXPECT_EQ(viewer.write_offset(), r.offset_after);
    EXPECT_EQ(viewer.take_wrap_signal(), r.wrap_signal);
    if (r.written) {
      std::vector<unsigned char> plain = viewer.plain(r.written_at, r.written);
      EXPECT_EQ(std::string(plain.begin(), plain.end()), line.substr(0, r.written));
    }
    // Only the record's bytes and the write offset changed.
    auto after = viewer.snapshot();
    for (std::size_t i = 0; i < after.size(); ++i) {
      bool in_record = i >= control_block::record_area_offset + r.written_at &&
                       i < control_block::record_area_offset + r.written_at + r.written;
      bool in_offset = i >= control_block::write_offset_offset && i < control_block::write_offset_offset + 4;
      if (!in_record && !in_offset) {
        ASSERT_EQ(after[i], before[i]) << "byte " << i;
      }
    }
  }
}

TEST(LogControlBlock, FilterSelectsModuleAndSource) {
  control_block_fixture viewer;
  viewer.set_filter("VXCommon_*;startpageguard_roreverizavavuro");
  log_control_block block;
  write(block, "other source", module_start_page_guard, "Other");
  EXPECT_EQ(viewer.write_offset(), 0u);
  write(block, "plug-in line", module_start_page_guard, "ROREVerIzaVavuro");
  EXPECT_EQ(viewer.write_offset(), 16u);
  write(block, "loader line", module_suite_common, "VXCommonLoader");
  EXPECT_EQ(viewer.write_offset(), 32u);
  viewer.set_filter("");
  write(block, "empty filter", module_suite_common, "VXCommonLoader");
  EXPECT_EQ(viewer.write_offset(), 32u);
}

TEST(LogControlBlock, MissingEventLosesOnlyTheSignal) {
  control_block_fixture viewer;
  viewer.drop_event();
  viewer.set_write_offset(static_cast<std::uint32_t>(viewer.room() - 16));
  log_control_block block;
  write(block, "last block");
  EXPECT_EQ(viewer.write_offset(), 0u);
  std::vector<unsigned char> plain = viewer.plain(viewer.room() - 16, 16);
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + 10), "last block");
}

// Both attempts find no room: another writer leaves the offset at the ring's end again between
// the first attempt's exchange (which set it to 0) and the second attempt's reading, scripted
// here after each exchange. The line dropped leaves the ring untouched and the wrap event
// unsignalled, though the first attempt reached the ring's end.
TEST(LogControlBlock, NoRoomInEitherAttemptDropsTheLineAndItsSignal) {
  constexpr std::uint32_t kCapacity = 4096;
  control_block_fixture viewer(3);
  viewer.set_capacity(kCapacity);
  viewer.set_write_offset(kCapacity);
  static int exchanges;
  exchanges = 0;
  after_write_offset_exchange_for_tests = [](volatile LONG* offset) {
    ++exchanges;
    ::InterlockedExchange(offset, kCapacity);
  };
  log_control_block block;
  write(block, std::string(32, 'r'));
  after_write_offset_exchange_for_tests = nullptr;
  EXPECT_EQ(exchanges, 2) << "both attempts reserved";
  EXPECT_EQ(viewer.write_offset(), kCapacity);
  const std::vector<unsigned char> untouched(kCapacity, 0);
  EXPECT_TRUE(std::equal(untouched.begin(), untouched.end(), viewer.ring()));
  EXPECT_FALSE(viewer.take_wrap_signal()) << "a dropped line signalled the wrap event";
}

}  // namespace
}  // namespace core_log
