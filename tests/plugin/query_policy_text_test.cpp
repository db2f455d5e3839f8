// The text query against a fake engine object: how many calls, what each offers, and what the
// buffer holds afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/ByteBuffer.h"
#include "tests/plugin/FailingAllocator.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PolicyInterface.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/QueryPolicyText.h"

namespace {

// A result the fake answers by serving its text.
constexpr std::uint32_t kServe = 0xFFFFFFFF;

struct EngineCall {
  void* handle;
  std::uint32_t processType;
  std::uint32_t queryId;
  std::uint32_t offered;
  std::size_t bufferSize;  // the buffer's length when the engine is called
  std::uint32_t valueIn;
  std::uint32_t neededIn;
};

// Serves one text. A forced result is answered without the text: the whole offered area is
// filled with 'X' bytes, as an engine may leave it, and the needed size is claimed.
struct FakeTextEngine {
  std::u16string text;
  std::uint32_t neededBytes = 0;  // 0: the text's size in bytes
  std::vector<std::uint32_t> results;
  const CByteBuffer* buffer = nullptr;
  EngineCall calls[4] = {};
  std::size_t callCount = 0;

  std::uint32_t Needed() const {
    return neededBytes ? neededBytes : static_cast<std::uint32_t>(text.size() * 2);
  }

  std::uint32_t Serve(void* handle, std::uint32_t processType, std::uint32_t queryId, void* data,
                      std::uint32_t size, std::uint32_t* pValue, std::uint32_t* pNeeded) {
    const std::size_t index = callCount++;
    if (index < 4)
      calls[index] = {handle, processType, queryId, size, buffer->Size(), *pValue, *pNeeded};
    const std::uint32_t forced = index < results.size() ? results[index] : kServe;
    *pValue = 0x11111111;
    *pNeeded = Needed();
    if (forced != kServe) {
      std::memset(data, 'X', size);
      return forced;
    }
    const std::size_t bytes = text.size() * 2;
    if (bytes > size) {
      std::memcpy(data, text.data(), size);
      return PolicyQueryResult_BufferTooSmall;
    }
    std::memcpy(data, text.data(), bytes);
    return PolicyQueryResult_Success;
  }
};

std::uint32_t POLICY_CALL FileFunc(void* handle, std::uint32_t processType, std::uint32_t queryId,
                                   void* data, std::uint32_t size, std::uint32_t* pValue,
                                   std::uint32_t* pNeeded) {
  return static_cast<FakeTextEngine*>(handle)->Serve(handle, processType, queryId, data, size,
                                                     pValue, pNeeded);
}

std::uint32_t POLICY_CALL NotifyFunc(void* handle, std::uint32_t queryId, void* data,
                                     std::uint32_t size, std::uint32_t* pValue,
                                     std::uint32_t* pNeeded) {
  return static_cast<FakeTextEngine*>(handle)->Serve(handle, 0, queryId, data, size, pValue,
                                                     pNeeded);
}

std::u16string MakeText(std::size_t length) {
  std::u16string text;
  for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char16_t>(u'a' + i % 26));
  // One character outside the Latin range, so that both bytes of a character matter.
  if (length) text[length / 2] = u'\x4E2D';
  return text;
}

enum class Form { kFile, kNotify };

std::uint32_t RunQuery(Form form, FakeTextEngine& engine, CByteBuffer& buffer) {
  engine.buffer = &buffer;
  if (form == Form::kFile) {
    const FileQueryInfo info{&engine, FileFunc};
    return QueryPolicyText(&info, buffer);
  }
  const NotifyObject notify{&engine, NotifyFunc};
  return QueryPolicyText(&notify, NotifyPolicyQuery_RegValueName, buffer);
}

void ExpectEachCallAsked(Form form, const FakeTextEngine& engine) {
  for (std::size_t i = 0; i < engine.callCount && i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(engine.calls[i].handle, &engine);
    if (form == Form::kFile) {
      EXPECT_EQ(engine.calls[i].processType, PolicyProcess_Type_OPT);
      EXPECT_EQ(engine.calls[i].queryId, FilePolicyQuery_FilePath);
    } else {
      EXPECT_EQ(engine.calls[i].queryId, NotifyPolicyQuery_RegValueName);
    }
    // Never more than the buffer holds less its NUL character.
    EXPECT_LE(engine.calls[i].offered + std::size_t{2}, engine.calls[i].bufferSize);
  }
  if (engine.callCount > 0) {
    EXPECT_EQ(engine.calls[0].valueIn, 0u);
    EXPECT_EQ(engine.calls[0].neededIn, 0u);
  }
}

std::vector<std::uint32_t> Offers(const FakeTextEngine& engine) {
  std::vector<std::uint32_t> offers;
  for (std::size_t i = 0; i < engine.callCount && i < 4; ++i) offers.push_back(engine.calls[i].offered);
  return offers;
}

struct TextCase {
  const char* name;
  std::size_t textLength;  // characters
  std::uint32_t neededBytes;
  std::vector<std::uint32_t> results;
  std::uint32_t expectedResult;
  std::vector<std::uint32_t> expectedOffers;
  std::size_t expectedBufferSize;
};

const TextCase kTextCases[] = {
    {"short text, one call", 12, 0, {}, 0, {520}, 522},
    {"text filling all 520 bytes, one call", 260, 0, {}, 0, {520}, 522},
    {"one character over, two calls", 261, 0, {}, 0, {520, 522}, 524},
    {"long text whose needed size counts its NUL", 1000, 2002, {}, 0, {520, 2002}, 2004},
    {"odd needed size gets a whole NUL character", 300, 601, {}, 0, {520, 601}, 604},
    {"needed size below the first offer", 50, 100, {PolicyQueryResult_BufferTooSmall}, 0,
     {520, 100}, 102},
    {"second BufferTooSmall fails, no third call", 600, 0,
     {kServe, PolicyQueryResult_BufferTooSmall}, PolicyQueryResult_BufferTooSmall, {520, 1200},
     1202},
    {"first call fails", 12, 0, {7}, 7, {520}, 522},
    {"second call fails", 600, 0, {kServe, 0x80000001}, 0x80000001, {520, 1200}, 1202},
};

TEST(QueryPolicyText, CallsOffersAndTerminator) {
  for (const Form form : {Form::kFile, Form::kNotify}) {
    for (const TextCase& row : kTextCases) {
      SCOPED_TRACE(std::string(row.name) + (form == Form::kFile ? " (file form)" : " (notify form)"));
      FakeTextEngine engine;
      engine.text = MakeText(row.textLength);
      engine.neededBytes = row.neededBytes;
      engine.results = row.results;
      CByteBuffer buffer;

      EXPECT_EQ(RunQuery(form, engine, buffer), row.expectedResult);
      EXPECT_EQ(Offers(engine), row.expectedOffers);
      EXPECT_EQ(buffer.Size(), row.expectedBufferSize);
      ExpectEachCallAsked(form, engine);
      if (engine.callCount == 2) {
        EXPECT_EQ(engine.calls[1].neededIn, engine.Needed());
      }
      // The text always ends with a whole NUL character inside the buffer.
      ASSERT_GE(buffer.Size(), 2u);
      EXPECT_EQ(buffer.Size() % 2, 0u);
      EXPECT_EQ(buffer.Data()[buffer.Size() - 2], 0);
      EXPECT_EQ(buffer.Data()[buffer.Size() - 1], 0);
      if (row.expectedResult == PolicyQueryResult_Success) {
        EXPECT_EQ(buffer.Text(), engine.text);
      }
    }
  }
}

TEST(QueryPolicyText, BufferThatCannotGrowFailsTheQuery) {
  struct Row {
    const char* name;
    std::size_t refuseFrom;  // allocations of at least this many bytes fail
    std::size_t expectedCalls;
    std::size_t expectedBufferSize;
  };
  const Row rows[] = {
      {"first buffer not had: no call at all", 522, 0, 0},
      {"grown buffer not had: the first call only", 523, 1, 522},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeTextEngine engine;
    engine.text = MakeText(600);
    CByteBuffer buffer;
    std::uint32_t result;
    {
      test_alloc::ScopedAllocationFailure failing(row.refuseFrom);
      result = RunQuery(Form::kNotify, engine, buffer);
      EXPECT_EQ(failing.refused(), 1u);
    }
    EXPECT_EQ(result, PolicyQueryResult_BufferTooSmall);
    EXPECT_EQ(engine.callCount, row.expectedCalls);
    EXPECT_EQ(buffer.Size(), row.expectedBufferSize);
    ExpectEachCallAsked(Form::kNotify, engine);
  }
}

// Needed sizes that a 32-bit process cannot hold: the query fails after its first call, and
// never offers the engine more than its buffer.
TEST(QueryPolicyText, NeededSizeBeyondTheAddressSpace) {
  if (sizeof(std::size_t) != 4) GTEST_SKIP() << "the sizes are out of reach for a 32-bit process only";
  for (const std::uint32_t needed : {0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFDu, 0x7FFFFFFEu}) {
    SCOPED_TRACE(needed);
    FakeTextEngine engine;
    engine.text = MakeText(600);
    engine.neededBytes = needed;
    CByteBuffer buffer;
    EXPECT_EQ(RunQuery(Form::kFile, engine, buffer), PolicyQueryResult_BufferTooSmall);
    EXPECT_EQ(engine.callCount, 1u);
    EXPECT_EQ(buffer.Size(), 522u);
  }
}

// One buffer for several texts, as a caller asking fact after fact may hold it: what an earlier,
// longer text left in the buffer never shows behind the next one.
TEST(QueryPolicyText, BufferUsedBeforeHoldsOnlyTheNewText) {
  struct Row {
    const char* name;
    std::size_t textLength;  // characters of the second text
  };
  const Row rows[] = {
      {"second text fills all 520 bytes", 260},
      {"second text is short", 3},
      {"second text is empty", 0},
  };
  for (const Form form : {Form::kFile, Form::kNotify}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (form == Form::kFile ? " (file form)" : " (notify form)"));
      CByteBuffer buffer;
      FakeTextEngine earlier;
      earlier.text = std::u16string(700, u'\x4E2D');
      ASSERT_EQ(RunQuery(form, earlier, buffer), PolicyQueryResult_Success);
      ASSERT_EQ(buffer.Size(), 1402u);

      FakeTextEngine engine;
      engine.text = MakeText(row.textLength);
      EXPECT_EQ(RunQuery(form, engine, buffer), PolicyQueryResult_Success);
      EXPECT_EQ(engine.callCount, 1u);
      ASSERT_EQ(buffer.Size(), 522u);
      EXPECT_EQ(buffer.Text(), engine.text);
      // Everything past the text is zero, the last NUL character included.
      for (std::size_t i = row.textLength * 2; i < buffer.Size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(buffer.Data()[i], 0);
      }
    }
  }
}

TEST(ByteBuffer, GrowKeepsBytesAndZeroFillsNewOnes) {
  CByteBuffer buffer;
  ASSERT_TRUE(buffer.Resize(4));
  std::memcpy(buffer.Data(), "\x01\x02\x03\x04", 4);
  ASSERT_TRUE(buffer.Resize(8));
  const std::uint8_t expected[8] = {1, 2, 3, 4, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(buffer.Data(), expected, 8), 0);
  {
    test_alloc::ScopedAllocationFailure failing(9);
    EXPECT_FALSE(buffer.Resize(64));
  }
  EXPECT_EQ(buffer.Size(), 8u);
  EXPECT_EQ(std::memcmp(buffer.Data(), expected, 8), 0);
}

TEST(ByteBuffer, TextStopsAtTheBufferEnd) {
  CByteBuffer buffer;
  ASSERT_TRUE(buffer.Resize(6));
  std::memcpy(buffer.Data(), u"abc", 6);  // no NUL inside the buffer
  EXPECT_EQ(buffer.Text(), u"abc");
}

}  // namespace
