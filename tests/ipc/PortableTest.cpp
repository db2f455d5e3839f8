// The request record's text copy rule and the IPC loader's folder rule.
#include <gtest/gtest.h>

#include <string>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsText.h"
#include "ipc/portable/ModuleFolder.h"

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
    EXPECT_EQ(IPC::FolderOfPath(row.path), row.folder);
  }
}

}  // namespace
