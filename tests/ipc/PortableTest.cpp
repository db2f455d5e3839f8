// The request record's text copy rule and the IPC loader's folder rule.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsRequest.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsText.h"
#include "base/portable/ModulePathText.h"

namespace {

std::basic_string<tips_wchar_t> Text(std::size_t length, tips_wchar_t first = 'a') {
  std::basic_string<tips_wchar_t> text;
  for (std::size_t i = 0; i < length; ++i) text += static_cast<tips_wchar_t>(first + i % 26);
  return text;
}

TEST(CopyTipsText, CutsAfter259CharactersAndZeroesTheRest) {
  struct Row {
    const char* name;
    std::basic_string<tips_wchar_t> text;
    std::size_t copied;
  };
  const Row rows[] = {
      {"empty", Text(0), 0},
      {"one character", Text(1), 1},
      {"258 characters", Text(258), 258},
      {"259 characters arrive whole", Text(259), 259},
      {"260 characters are cut to 259", Text(260), 259},
      {"261 characters", Text(261), 259},
      {"1000 characters", Text(1000), 259},
      {"stops at an inner NUL", Text(5) + tips_wchar_t(0) + Text(5), 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tips_wchar_t field[kTipsTextChars];
    for (auto& c : field) c = 0x7777;  // whatever was there before
    CopyTipsText(field, row.text.c_str());
    for (std::size_t i = 0; i < row.copied; ++i) ASSERT_EQ(field[i], row.text[i]) << "at " << i;
    for (std::size_t i = row.copied; i < kTipsTextChars; ++i) ASSERT_EQ(field[i], 0) << "at " << i;
  }
}

TEST(CopyTipsText, NullTextLeavesTheFieldEmpty) {
  tips_wchar_t field[kTipsTextChars];
  for (auto& c : field) c = 0x7777;
  CopyTipsText(field, nullptr);
  for (std::size_t i = 0; i < kTipsTextChars; ++i) ASSERT_EQ(field[i], 0) << "at " << i;
}

TEST(CopyTipsText, LeavesTheNeighbouringFieldsAlone) {
  IETIPS_NOTIFY_DATA record{};
  record.tszCompanyInfo[kTipsTextChars - 1] = 0x1111;
  record.tszProcSign[0] = 0x2222;
  CopyTipsText(record.tszProcPath, Text(600).c_str());
  EXPECT_EQ(record.tszCompanyInfo[kTipsTextChars - 1], 0x1111);
  EXPECT_EQ(record.tszProcSign[0], 0x2222);
  EXPECT_EQ(record.tszProcPath[258], Text(600)[258]);
  EXPECT_EQ(record.tszProcPath[259], 0);
  EXPECT_EQ(record.tszProcPath[260], 0);
}

TEST(FolderOfPath, KeepsEverythingUpToTheLastBackslash) {
  struct Row {
    const char* name;
    std::wstring path;
    std::wstring folder;
  };
  const Row rows[] = {
      {"drive path", L"C:\\Program Files\\Engine\\host.exe", L"C:\\Program Files\\Engine\\"},
      {"root of a drive", L"C:\\host.exe", L"C:\\"},
      {"network path", L"\\\\server\\share\\host.exe", L"\\\\server\\share\\"},
      {"no backslash", L"host.exe", L""},
      {"only backslash first", L"\\host.exe", L""},
      {"empty", L"", L""},
      {"ends in a backslash", L"C:\\dir\\", L"C:\\dir\\"},
      {"forward slashes are not separators", L"C:/dir/host.exe", L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(module_path::FolderOfPath(row.path), row.folder);
  }
}

// The tray's answer as the IPC library hands it over, in a block of exactly its size (so that
// the sanitizers see any read past it): the reply is its first 12 bytes, whatever follows.
TEST(ReadTipsReply, TakesTheFirst12BytesOfAnAnswerOfAnySize) {
  struct Row {
    const char* name;
    bool given;        // false: no answer block at all
    std::size_t size;  // bytes of the answer
    bool read;
  };
  const Row rows[] = {
      {"no answer block", false, 0, false},
      {"an empty answer", true, 0, false},
      {"one byte", true, 1, false},
      {"11 bytes, one short", true, 11, false},
      {"exactly 12 bytes", true, 12, true},
      {"13 bytes", true, 13, true},
      {"the wire's largest answer, 1 MiB", true, 1u << 20, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<unsigned char[]> answer(new unsigned char[row.size ? row.size : 1]);
    for (std::size_t i = 0; i < row.size; ++i) answer[i] = static_cast<unsigned char>(0x11 + i);
    const IETIPS_REPLY_DATA before = {7, 8, 9};
    IETIPS_REPLY_DATA reply = before;
    EXPECT_EQ(ReadTipsReply(row.given ? answer.get() : nullptr, row.size, reply), row.read);
    IETIPS_REPLY_DATA expected = before;
    if (row.read) std::memcpy(&expected, answer.get(), sizeof expected);
    EXPECT_EQ(reply.bBlock, expected.bBlock);
    EXPECT_EQ(reply.bNeedLog, expected.bNeedLog);
    EXPECT_EQ(reply.eUserReply, expected.eUserReply);
    if (row.read) {
      EXPECT_EQ(reply.bBlock, 0x14131211u);
    }
  }
}

}  // namespace
