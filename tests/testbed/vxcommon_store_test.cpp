// The testbed VXCommon.dll's settings store, read whole with the file functions, against the
// profile functions that read it before (Wine's GetPrivateProfileStringW): for every file of
// the table and every name asked, the same answer, and the values pinned.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/UniqueResource.h"
#include "testbed/vxcommon/CommonConfigStore.h"
#include "tests/support/temp_folder.h"

namespace {

using testbed::StoredSettings;

std::string Bytes(const std::wstring& text) {  // UTF-16 with its byte-order mark
  std::string bytes("\xFF\xFE", 2);
  bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
  return bytes;
}

bool WriteFile(const std::wstring& path, const std::string& bytes) {
  win::unique_hfile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file && ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                             &written, nullptr) &&
         written == bytes.size();
}

// What the profile functions answer: the text, or nothing for an absent key.
std::optional<std::wstring> ProfileText(const std::wstring& file, const wchar_t* section,
                                        const wchar_t* key) {
  constexpr wchar_t kAbsent[] = L"\x1\x2\x3";
  std::vector<wchar_t> buffer(8192);
  const DWORD cch = ::GetPrivateProfileStringW(section, key, kAbsent, buffer.data(),
                                               static_cast<DWORD>(buffer.size()), file.c_str());
  std::wstring text(buffer.data(), cch);
  if (text == kAbsent) return std::nullopt;
  return text;
}

struct Asked {
  const wchar_t* section;
  const wchar_t* key;
  std::optional<std::wstring> expected;
};

TEST(VXCommonStore, ReadsEachFileAsTheProfileFunctionsDo) {
  const std::optional<std::wstring> absent;
  struct Row {
    const char* name;
    std::string bytes;
    std::vector<Asked> asked;
  };
  const std::vector<Row> rows = {
      {"ANSI, CR LF",
       "[CommonConfig]\r\nIELockHomepage=1\r\nIEHomepage=http://a.example/\r\n[Testbed]\r\n"
       "FailReads=0\r\n",
       {{L"CommonConfig", L"IELockHomepage", L"1"},
        {L"CommonConfig", L"IEHomepage", L"http://a.example/"},
        {L"Testbed", L"FailReads", L"0"},
        {L"Testbed", L"IELockHomepage", absent},
        {L"CommonConfig", L"FailReads", absent}}},
      {"LF only, no last line end",
       "[Testbed]\nHoldInGetValue=0\n[CommonConfig]\nIELockHomepage=0x10",
       {{L"CommonConfig", L"IELockHomepage", L"0x10"}, {L"Testbed", L"HoldInGetValue", L"0"}}},
      {"sections and keys in any case",
       "[commonCONFIG]\r\nielockhomepage=5\r\n[TESTBED]\r\nraiseingetvalue=1\r\n",
       {{L"CommonConfig", L"IELockHomepage", L"5"}, {L"Testbed", L"RaiseInGetValue", L"1"}}},
      {"blanks around the line, the name and the value",
       "  [CommonConfig]  \r\n\t IELockHomepage \t=  7 \t\r\n   IEHomepage =  http://b/  \r\n",
       {{L"CommonConfig", L"IELockHomepage", L"7"},
        {L"CommonConfig", L"IEHomepage", L"http://b/"}}},
      {"a key given twice: the first",
       "[CommonConfig]\r\nIELockHomepage=1\r\nIELockHomepage=2\r\n",
       {{L"CommonConfig", L"IELockHomepage", L"1"}}},
      // The profile functions look only in the first section of a name.
      {"a section given twice",
       "[CommonConfig]\r\nIELockHomepage=1\r\n[Testbed]\r\nFailReads=1\r\n[CommonConfig]\r\n"
       "IEHomepage=http://c/\r\n",
       {{L"CommonConfig", L"IELockHomepage", L"1"},
        {L"CommonConfig", L"IEHomepage", absent}}},
      {"quotes around the value",
       "[CommonConfig]\r\nIEHomepage=\"http://d/\"\r\nIELockHomepage='1'\r\n",
       {{L"CommonConfig", L"IEHomepage", L"http://d/"},
        {L"CommonConfig", L"IELockHomepage", L"1"}}},
      // A line that begins with ';' is no comment to the profile functions: a key of its name.
      {"an empty value, a line with no '=', a line of ';', a key before any section",
       "IELockHomepage=9\r\n[CommonConfig]\r\nIEHomepage=\r\nIELockHomepage\r\n"
       ";FailReads=1\r\n",
       {{L"CommonConfig", L"IEHomepage", L""},
        {L"CommonConfig", L"IELockHomepage", absent},
        {L"CommonConfig", L"FailReads", absent},
        {L"CommonConfig", L";FailReads", L"1"}}},
      {"UTF-16 with its byte-order mark, a page outside the ANSI code page",
       Bytes(L"[CommonConfig]\r\nIELockHomepage=1\r\nIEHomepage=http://\x4E2D\x6587.example/\r\n"),
       {{L"CommonConfig", L"IELockHomepage", L"1"},
        {L"CommonConfig", L"IEHomepage", L"http://\x4E2D\x6587.example/"}}},
      {"an empty file", "", {{L"CommonConfig", L"IELockHomepage", absent}}},
  };
  test_support::temp_folder folder;
  int made = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A file of its own for each row: the profile functions keep the files they read and take
    // a rewrite within the same second and of the same size for the file they kept (seen under
    // Wine).
    const std::wstring file = folder / (L"config-" + std::to_wstring(++made) + L".ini");
    ASSERT_TRUE(WriteFile(file, row.bytes));
    const StoredSettings settings = StoredSettings::Read(file);
    for (const Asked& asked : row.asked) {
      SCOPED_TRACE(testing::Message() << "[" << testing::PrintToString(std::wstring(asked.section))
                                      << "] " << testing::PrintToString(std::wstring(asked.key)));
      EXPECT_EQ(settings.Text(asked.section, asked.key), asked.expected);
      EXPECT_EQ(ProfileText(file, asked.section, asked.key), asked.expected);
    }
  }
}

TEST(VXCommonStore, NoFileIsNoKeyAndNumbersAreWholeNumbers) {
  test_support::temp_folder folder;
  const std::wstring file = folder / L"VXCommonConfig.ini";
  EXPECT_EQ(StoredSettings::Read(file).Text(L"CommonConfig", L"IELockHomepage"), std::nullopt);
  EXPECT_EQ(StoredSettings::Read(L"").Text(L"CommonConfig", L"IELockHomepage"), std::nullopt);
  ASSERT_TRUE(WriteFile(file, "[Testbed]\r\nA=12\r\nB=0x1F\r\nC=12x\r\nD=\r\nE=-1\r\n"));
  const StoredSettings settings = StoredSettings::Read(file);
  EXPECT_EQ(settings.Number(L"Testbed", L"A"), 12u);
  EXPECT_EQ(settings.Number(L"Testbed", L"B"), 0x1Fu);
  EXPECT_EQ(settings.Number(L"Testbed", L"C"), std::nullopt);
  EXPECT_EQ(settings.Number(L"Testbed", L"D"), std::nullopt);
  EXPECT_EQ(settings.Number(L"Testbed", L"E"), 0xFFFFFFFFu);
  EXPECT_EQ(settings.Number(L"Testbed", L"F"), std::nullopt);
}

}  // namespace
