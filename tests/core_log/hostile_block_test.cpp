// A control block written by a hostile or broken process: whatever its header says, the
// library reads and writes only inside the view it mapped. The mapping is a whole number of
// pages, so a stray access past the view faults and the test program dies loudly.
#include "core_log/log_control_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/core_log/control_block_fixture.h"
#include "core_log/log.h"

namespace core_log {
namespace {

using testing::control_block_fixture;

constexpr std::uint32_t kNoWrite = 0xFFFFFFFFu;

TEST(HostileBlock, StaysInsideTheView) {
  // The record area's real room: two pages less the header.
  const std::uint32_t room = 2 * 4096 - static_cast<std::uint32_t>(control_block::record_area_offset);
  struct row {
    const char* name;
    std::uint32_t capacity;
    std::uint32_t offset;
    const char* filter;        // nullptr: 528 bytes of 'x' and no zero byte
    std::uint32_t written_at;  // kNoWrite: nothing written
    std::uint32_t written;
    std::uint32_t offset_after;
  };
  const row rows[] = {
      {"capacity beyond the view, record cut at the view's end", 0x7FFFFFF0u, room - 16, "*_*",
       room - 16, 16, 0},
      {"capacity beyond the view, offset past the view", 0xFFFFFFF0u, room + 4096, "*_*", 0, 64, 64},
      {"capacity just past the view", room + 16, room - 32, "*_*", room - 32, 32, 0},
      {"capacity 0", 0, 0, "*_*", kNoWrite, 0, 0},
      {"capacity 0, offset elsewhere", 0, 5000, "*_*", kNoWrite, 0, 5000},
      {"write offset at the capacity", 4096, 4096, "*_*", 0, 64, 64},
      {"write offset beyond the capacity", 4096, 0xFFFFFFF0u, "*_*", 0, 64, 64},
      {"capacity not a multiple of 16", 4100, 4080, "*_*", 4080, 16, 0},
      {"filter without a zero byte", 4096, 0, nullptr, kNoWrite, 0, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    control_block_fixture viewer(2);
    ASSERT_EQ(viewer.room(), room);
    viewer.set_capacity(r.capacity);
    viewer.set_write_offset(r.offset);
    if (r.filter) {
      viewer.set_filter(r.filter);
    } else {
      std::memset(viewer.base() + control_block::filter_offset, 'x', control_block::filter_size);
      // What a reader running past the field would find next: an entry that matches.
      std::memcpy(viewer.ring(), "_*;*_*", 7);
    }
    auto before = viewer.snapshot();
    log_control_block block;
    std::string line = "(1) 00:00:00.000 StartPageGuard_ROREVerIzaVavuro: " + std::string(13, 'h');
    ASSERT_EQ(line.size(), 63u);
    std::string buffer = line + std::string(16, '\0');
    block.write_record(module_start_page_guard, "ROREVerIzaVavuro", buffer.c_str(),
                       static_cast<std::uint32_t>(line.size()));
    EXPECT_EQ(viewer.write_offset(), r.offset_after);
    auto after = viewer.snapshot();
    std::size_t from = r.written_at == kNoWrite ? 0 : control_block::record_area_offset + r.written_at;
    std::size_t to = r.written_at == kNoWrite ? 0 : from + r.written;
    for (std::size_t i = 0; i < after.size(); ++i) {
      bool in_offset = i >= control_block::write_offset_offset && i < control_block::write_offset_offset + 4;
      if (!in_offset && (i < from || i >= to)) {
        ASSERT_EQ(after[i], before[i]) << "byte " << i;
      }
    }
    if (r.written_at != kNoWrite) {
      std::vector<unsigned char> plain = viewer.plain(r.written_at, r.written);
      std::string expected = (line + '\0').substr(0, r.written);
      EXPECT_EQ(std::string(plain.begin(), plain.end()), expected);
    }
  }
}

// The header may change while a record is written; the library works from one reading of each
// field, so a capacity or offset that changes mid-way never makes it write past what it
// reserved inside the view, and never writes less than a whole block. Another thread flips the header
// as fast as it can; any access past the view faults. Afterwards every 16-byte block of the
// ring is what a viewer reading it can take whole: untouched (zero bytes), or a block of one
// record, which for these lines of 'z' deciphers to k letters 'z' and 16 - k zero bytes.
TEST(HostileBlock, HeaderChangingUnderTheWriter) {
  control_block_fixture viewer;
  const std::uint32_t room = static_cast<std::uint32_t>(viewer.room());
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    const std::uint32_t values[] = {0, 16, 0xFFFFFFFFu, 4096, 0x7FFFFFFFu, room - 16};
    for (unsigned i = 0; !stop; ++i) {
      viewer.set_capacity(values[i % 6]);
      viewer.set_paused(i % 7 == 0);
      if (i % 3 == 0) viewer.set_write_offset(values[(i / 3) % 6]);
    }
  });
  log_control_block block;
  std::string buffer = std::string(200, 'z') + std::string(16, '\0');
  for (int i = 0; i < 3000; ++i)
    block.write_record(module_start_page_guard, "ROREVerIzaVavuro", buffer.c_str(),
                       static_cast<std::uint32_t>(1 + i % 200));
  stop = true;
  flipper.join();

  const unsigned char* ring = viewer.ring();
  int written_blocks = 0;
  for (std::uint32_t at = 0; at < room; at += 16) {
    SCOPED_TRACE(at);
    if (std::all_of(ring + at, ring + at + 16, [](unsigned char b) { return b == 0; })) continue;
    ++written_blocks;
    std::vector<unsigned char> plain = viewer.plain(at, 16);
    std::size_t letters = std::find(plain.begin(), plain.end(), '\0') - plain.begin();
    ASSERT_GE(letters, 1u);
    ASSERT_EQ(std::string(plain.begin(), plain.end()),
              std::string(letters, 'z') + std::string(16 - letters, '\0'));
  }
  EXPECT_GT(written_blocks, 0);
  // The filter and the header's other parts are as the viewer left them.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(viewer.base() + control_block::filter_offset)),
            "*_*");
}

}  // namespace
}  // namespace core_log
