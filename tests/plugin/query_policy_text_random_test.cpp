// The text query against an engine that answers at random (seeded, so every run is the same):
// whatever the engine does within its contract, the query never offers more than its buffer
// holds, never makes a third call, and leaves a whole NUL character at the buffer's end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/ByteBuffer.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PolicyInterface.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/QueryPolicyText.h"

namespace {

struct RandomEngine {
  std::mt19937 random{20261222};
  const CByteBuffer* buffer = nullptr;
  int calls = 0;
  std::uint32_t firstResult = 0;
  std::uint32_t firstClaimed = 0;
  std::uint32_t claimed = 0;
  std::uint32_t lastResult = 0;
  std::uint32_t offers[3] = {};

  std::uint32_t Pick(std::initializer_list<std::uint32_t> choices) {
    return *(choices.begin() + random() % choices.size());
  }

  std::uint32_t Answer(void* data, std::uint32_t size, std::uint32_t* pValue, std::uint32_t* pNeeded) {
    if (calls < 3) offers[calls] = size;
    ++calls;
    // The engine's side of the contract: it writes at most the size offered.
    EXPECT_LE(size + std::size_t{2}, buffer->Size());
    const std::uint32_t written = size ? random() % (size + 1) : 0;
    for (std::uint32_t i = 0; i < written; ++i) static_cast<std::uint8_t*>(data)[i] = random() % 256;
    *pValue = random();
    *pNeeded = claimed = Pick({0u, 1u, 519u, 520u, 521u, 522u, 1023u, 4096u,
                               static_cast<std::uint32_t>(random() % 70000)});
    lastResult = Pick({PolicyQueryResult_Success, PolicyQueryResult_BufferTooSmall,
                       PolicyQueryResult_BufferTooSmall, 1u, 0x80000000u});
    if (calls == 1) firstResult = lastResult, firstClaimed = claimed;
    return lastResult;
  }
};

std::uint32_t POLICY_CALL Answer(void* handle, std::uint32_t, void* data, std::uint32_t size,
                                 std::uint32_t* pValue, std::uint32_t* pNeeded) {
  return static_cast<RandomEngine*>(handle)->Answer(data, size, pValue, pNeeded);
}

TEST(QueryPolicyTextRandom, ContractHoldsWhateverTheEngineAnswers) {
  RandomEngine engine;
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    engine.calls = 0;
    CByteBuffer buffer;
    engine.buffer = &buffer;
    const NotifyObject notify{&engine, Answer};
    const std::uint32_t result = QueryPolicyText(&notify, NotifyPolicyQuery_RegValue, buffer);

    ASSERT_GE(engine.calls, 1);
    ASSERT_LE(engine.calls, 2);
    EXPECT_EQ(engine.offers[0], 520u);
    EXPECT_EQ(result, engine.lastResult);
    if (engine.calls == 2) {
      EXPECT_EQ(engine.firstResult, PolicyQueryResult_BufferTooSmall);
      EXPECT_EQ(engine.offers[1], engine.firstClaimed);
    } else {
      EXPECT_NE(engine.firstResult, PolicyQueryResult_BufferTooSmall);
    }
    ASSERT_GE(buffer.Size(), 2u);
    EXPECT_EQ(buffer.Size() % 2, 0u);
    EXPECT_EQ(buffer.Data()[buffer.Size() - 1], 0);
    EXPECT_EQ(buffer.Data()[buffer.Size() - 2], 0);
    EXPECT_LT(buffer.Text().size() * 2, buffer.Size());
    if (HasFailure()) return;
  }
}

}  // namespace
