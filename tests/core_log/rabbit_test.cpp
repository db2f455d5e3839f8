// The cipher against RFC 4503's key-setup vectors (Appendix A.1), the ring's byte order, and
// the default ring key's keystream pinned.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core_log/portable/rabbit.h"
#include "core_log/portable/ring_cipher.h"

namespace core_log {
namespace {

struct rfc_vector {
  const char* name;
  rabbit_key key;
  rabbit_block s[3];
};

const rfc_vector kRfcVectors[] = {
    {"all-zero key",
     {},
     {{0xB1, 0x57, 0x54, 0xF0, 0x36, 0xA5, 0xD6, 0xEC, 0xF5, 0x6B, 0x45, 0x26, 0x1C, 0x4A, 0xF7, 0x02},
      {0x88, 0xE8, 0xD8, 0x15, 0xC5, 0x9C, 0x0C, 0x39, 0x7B, 0x69, 0x6C, 0x47, 0x89, 0xC6, 0x8A, 0xA7},
      {0xF4, 0x16, 0xA1, 0xC3, 0x70, 0x0C, 0xD4, 0x51, 0xDA, 0x68, 0xD1, 0x88, 0x16, 0x73, 0xD6, 0x96}}},
    {"key 9128...C3AC",
     {0x91, 0x28, 0x13, 0x29, 0x2E, 0x3D, 0x36, 0xFE, 0x3B, 0xFC, 0x62, 0xF1, 0xDC, 0x51, 0xC3, 0xAC},
     {{0x3D, 0x2D, 0xF3, 0xC8, 0x3E, 0xF6, 0x27, 0xA1, 0xE9, 0x7F, 0xC3, 0x84, 0x87, 0xE2, 0x51, 0x9C},
      {0xF5, 0x76, 0xCD, 0x61, 0xF4, 0x40, 0x5B, 0x88, 0x96, 0xBF, 0x53, 0xAA, 0x85, 0x54, 0xFC, 0x19},
      {0xE5, 0x54, 0x74, 0x73, 0xFB, 0xDB, 0x43, 0x50, 0x8A, 0xE5, 0x3B, 0x20, 0x20, 0x4D, 0x4C, 0x5E}}},
    {"key 8395...0043",
     {0x83, 0x95, 0x74, 0x15, 0x87, 0xE0, 0xC7, 0x33, 0xE9, 0xE9, 0xAB, 0x01, 0xC0, 0x9B, 0x00, 0x43},
     {{0x0C, 0xB1, 0x0D, 0xCD, 0xA0, 0x41, 0xCD, 0xAC, 0x32, 0xEB, 0x5C, 0xFD, 0x02, 0xD0, 0x60, 0x9B},
      {0x95, 0xFC, 0x9F, 0xCA, 0x0F, 0x17, 0x01, 0x5A, 0x7B, 0x70, 0x92, 0x11, 0x4C, 0xFF, 0x3E, 0xAD},
      {0x96, 0x49, 0xE5, 0xDE, 0x8B, 0xFC, 0x7F, 0x3F, 0x92, 0x41, 0x47, 0xAD, 0x3A, 0x94, 0x74, 0x28}}},
};

TEST(Rabbit, KeySetupVectors) {
  for (const rfc_vector& v : kRfcVectors) {
    SCOPED_TRACE(v.name);
    rabbit_generator generator(v.key);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(generator.next_block(), v.s[i]);
    }
  }
}

TEST(RingCipher, AllZeroKeyInRingOrder) {
  const rabbit_block expected = {0x1C, 0x4A, 0xF7, 0x02, 0xF5, 0x6B, 0x45, 0x26,
                                 0x36, 0xA5, 0xD6, 0xEC, 0xB1, 0x57, 0x54, 0xF0};
  EXPECT_EQ(ring_keystream(rabbit_key{}), expected);
}

// The ring's format keys the cipher afresh for every block and XORs S[0] with its groups in
// reverse order; the per-record path uses the keystream computed once. Both, over zero blocks,
// must give the published S[0] of each key in that order.
TEST(RingCipher, ZeroBlocksGiveThePublishedFirstBlockInRingOrder) {
  for (const rfc_vector& v : kRfcVectors) {
    SCOPED_TRACE(v.name);
    std::vector<std::uint8_t> expected;
    for (int group = 3; group >= 0; --group)
      expected.insert(expected.end(), v.s[0].begin() + 4 * group, v.s[0].begin() + 4 * group + 4);
    std::vector<std::uint8_t> zeros(48, 0), once(48), rekeyed(48);
    ASSERT_TRUE(encipher_ring_blocks(zeros.data(), once.data(), 48, ring_keystream(v.key)));
    ASSERT_TRUE(encipher_ring_blocks_rekeyed(zeros.data(), rekeyed.data(), 48, v.key));
    for (int block = 0; block < 3; ++block) {
      SCOPED_TRACE(block);
      EXPECT_EQ(std::vector<std::uint8_t>(once.begin() + 16 * block, once.begin() + 16 * block + 16),
                expected);
      EXPECT_EQ(std::vector<std::uint8_t>(rekeyed.begin() + 16 * block,
                                          rekeyed.begin() + 16 * block + 16),
                expected);
    }
  }
}

// The key the viewer is built with by default, pinned: a record of zero bytes under the key
// text "Vd3nKt8wZr5hXp2j" is these bytes, block after block.
TEST(RingCipher, DefaultKeyPinned) {
  const std::vector<std::uint8_t> expected = {0x25, 0x97, 0x38, 0x4f, 0x9d, 0x9d, 0xe9, 0x88,
                                              0x15, 0x0e, 0x32, 0xd5, 0x55, 0x97, 0xbe, 0x9d};
  const rabbit_key key = ring_key_from_text("Vd3nKt8wZr5hXp2j");
  const char zero_line[32] = {};
  std::uint8_t record[32] = {};
  ASSERT_TRUE(encipher_ring_record(zero_line, 32, record, 32, ring_keystream(key)));
  EXPECT_EQ(std::vector<std::uint8_t>(record, record + 16), expected);
  EXPECT_EQ(std::vector<std::uint8_t>(record + 16, record + 32), expected);
  std::uint8_t rekeyed[16] = {};
  const std::uint8_t zeros[16] = {};
  ASSERT_TRUE(encipher_ring_blocks_rekeyed(zeros, rekeyed, 16, key));
  EXPECT_EQ(std::vector<std::uint8_t>(rekeyed, rekeyed + 16), expected);
  if (std::string(CORE_LOG_RING_KEY) == "Vd3nKt8wZr5hXp2j") {
    EXPECT_EQ(std::vector<std::uint8_t>(shared_ring_keystream().begin(),
                                        shared_ring_keystream().end()),
              expected);
  }
}

TEST(RingCipher, EqualPlainBlocksGiveEqualCipherBlocks) {
  std::uint8_t plain[32];
  std::memcpy(plain, "0123456789abcdef0123456789abcdef", 32);
  std::uint8_t out[32];
  ASSERT_TRUE(encipher_ring_blocks(plain, out, 32, shared_ring_keystream()));
  EXPECT_EQ(0, std::memcmp(out, out + 16, 16));
  EXPECT_NE(0, std::memcmp(out, plain, 16));
  std::uint8_t back[32];
  ASSERT_TRUE(encipher_ring_blocks(out, back, 32, shared_ring_keystream()));
  EXPECT_EQ(0, std::memcmp(back, plain, 32));
}

TEST(RingCipher, LengthNotAMultipleOf16WritesNothing) {
  std::uint8_t plain[48] = {1, 2, 3};
  for (std::size_t length : {std::size_t{1}, std::size_t{15}, std::size_t{17}, std::size_t{47}}) {
    SCOPED_TRACE(length);
    std::uint8_t out[48] = {};
    EXPECT_FALSE(encipher_ring_blocks(plain, out, length, shared_ring_keystream()));
    EXPECT_FALSE(encipher_ring_blocks_rekeyed(plain, out, length, ring_key()));
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 48), std::vector<std::uint8_t>(48, 0));
  }
}

}  // namespace
}  // namespace core_log
