// The error log file: where it goes, the entry layout, the 32 MiB limit, and the front-end's
// use of it. %APPDATA% points at a temporary folder for each test.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "base/UniqueResource.h"
#include "core_log/error_log_file.h"
#include "core_log/log.h"
#include "tests/support/registry_value_guard.h"
#include "tests/support/temp_folder.h"

namespace core_log {
namespace {

using test_support::read_file;

constexpr wchar_t kFallbackPath[] = L"C:\\ErrLogFile.log";

std::string expected_prefix_start() {
  char text[32];
  std::snprintf(text, sizeof(text), "(%4lu) ", ::GetCurrentThreadId());
  return text;
}

// Checks one entry "(tttt) hh:mm:ss.mmm ||message\r\n" at the start of text; returns its length.
std::size_t expect_entry(const std::string& text, const std::string& message) {
  std::string start = expected_prefix_start();
  EXPECT_EQ(text.substr(0, start.size()), start);
  std::string time = text.substr(start.size(), 12);
  EXPECT_EQ(time.size(), 12u);
  for (std::size_t i = 0; i < time.size(); ++i) {
    if (i == 2 || i == 5) EXPECT_EQ(time[i], ':') << time;
    else if (i == 8) EXPECT_EQ(time[i], '.') << time;
    else EXPECT_TRUE(time[i] >= '0' && time[i] <= '9') << time;
  }
  std::string rest = " ||" + message + "\r\n";
  EXPECT_EQ(text.substr(start.size() + 12, rest.size()), rest);
  return start.size() + 12 + rest.size();
}

class ErrorLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    switches_.remove_value();
    wchar_t old[MAX_PATH] = {};
    had_appdata_ = ::GetEnvironmentVariableW(L"APPDATA", old, MAX_PATH) != 0;
    old_appdata_ = old;
    ::SetEnvironmentVariableW(L"APPDATA", appdata_.path().c_str());
    // Keep whatever the prefix's drive C already holds.
    saved_fallback_ = appdata_ / L"saved-fallback.log";
    had_fallback_ = ::MoveFileW(kFallbackPath, saved_fallback_.c_str()) != 0;
  }
  void TearDown() override {
    test_support::remove_tree(kFallbackPath);
    if (had_fallback_) ::MoveFileW(saved_fallback_.c_str(), kFallbackPath);
    ::SetEnvironmentVariableW(L"APPDATA", had_appdata_ ? old_appdata_.c_str() : nullptr);
  }

  std::wstring make_suite_folder() {
    ::CreateDirectoryW((appdata_ / L"Halvern").c_str(), nullptr);
    std::wstring folder = appdata_ / L"Halvern\\VexaMgr";
    EXPECT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    return folder + L"\\ErrLogFile.log";
  }

  // The switches clear: only ERROR_FILE_FLAG sends the front-end's messages to the file.
  test_support::registry_value_guard switches_{test_support::kLogSwitchesKey,
                                               test_support::kLogSwitchesValue};
  test_support::temp_folder appdata_;
  std::wstring old_appdata_;
  bool had_appdata_ = false;
  std::wstring saved_fallback_;
  bool had_fallback_ = false;
};

TEST_F(ErrorLogFileTest, GoesToTheSuiteFolderWhenItExists) {
  std::wstring path = make_suite_folder();
  error_log_file file;
  EXPECT_EQ(std::wstring(file.path()), path);
  file.append("first");
  file.append("second");
  file.close();
  std::string content = read_file(path);
  std::size_t first = expect_entry(content, "first");
  std::size_t second = expect_entry(content.substr(first), "second");
  EXPECT_EQ(content.size(), first + second);
  EXPECT_FALSE(test_support::path_exists(kFallbackPath));
}

TEST_F(ErrorLogFileTest, GoesToDriveCWithoutTheFolder) {
  error_log_file file;
  EXPECT_EQ(std::wstring(file.path()), kFallbackPath);
  file.append("to drive C");
  file.close();
  EXPECT_FALSE(test_support::path_exists(appdata_ / L"Halvern"));  // never created
  std::string content = read_file(kFallbackPath);
  EXPECT_EQ(expect_entry(content, "to drive C"), content.size());
}

TEST_F(ErrorLogFileTest, WithoutAppDataGoesToDriveC) {
  ::SetEnvironmentVariableW(L"APPDATA", nullptr);
  error_log_file file;
  EXPECT_EQ(std::wstring(file.path()), kFallbackPath);
}

// The path holds 259 units. One that does not fit whole goes to drive C as if the folder were
// absent: the file name cut to fit would name another file in the suite's folder.
TEST_F(ErrorLogFileTest, APathThatDoesNotFitWholeGoesToDriveC) {
  struct Row {
    const char* name;
    std::size_t appdata;  // the length of %APPDATA%
    bool in_folder;
  };
  // %APPDATA% + "\Halvern\VexaMgr\" (17) + "ErrLogFile.log" (14).
  const Row rows[] = {
      {"259 units: the suite's folder", 228, true},
      {"260 units: drive C", 229, false},
      {"a folder of 258 units, the longest expanded: drive C", 241, false},
      {"a folder of 259 units is not expanded: drive C", 242, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // %APPDATA% of exactly the row's length: names of up to 100 characters under a folder of
    // the row's own.
    test_support::temp_folder base;
    std::wstring appdata = base.path();
    ASSERT_LT(appdata.size() + 2, row.appdata);
    for (wchar_t letter = L'a'; appdata.size() < row.appdata; ++letter) {
      std::size_t name = row.appdata - appdata.size() - 1;
      if (name > 100) name = name - 100 < 2 ? name - 2 : 100;
      appdata += L'\\' + std::wstring(name, letter);
    }
    ASSERT_EQ(appdata.size(), row.appdata);
    const std::wstring folder = appdata + L"\\Halvern\\VexaMgr\\";
    ASSERT_TRUE(test_support::make_folders(folder.substr(0, folder.size() - 1)));
    ::SetEnvironmentVariableW(L"APPDATA", appdata.c_str());
    error_log_file file;
    EXPECT_EQ(std::wstring(file.path()),
              row.in_folder ? folder + L"ErrLogFile.log" : std::wstring(kFallbackPath));
  }
}

TEST_F(ErrorLogFileTest, EmptyMessageHoldsOnlyPrefixAndLineEnd) {
  std::wstring path = make_suite_folder();
  error_log_file file;
  file.append("");
  file.append(nullptr);  // absent message: nothing at all
  file.close();
  std::string content = read_file(path);
  EXPECT_EQ(expect_entry(content, ""), content.size());
  EXPECT_EQ(content.size(), expected_prefix_start().size() + 12 + 3 + 2);
}

TEST_F(ErrorLogFileTest, StopsGrowingPast32MiB) {
  std::wstring path = make_suite_folder();
  struct Row {
    const char* name;
    LONGLONG size;
    bool accepted;
  } rows[] = {
      {"empty file", 0, true},
      {"one below the limit", 33554431, true},
      {"exactly the limit still takes one entry", 33554432, true},
      {"one past the limit takes none", 33554433, false},
      {"far past the limit", 40000000, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      win::unique_hfile sized(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_TRUE(sized);
      LARGE_INTEGER at{};
      at.QuadPart = row.size;
      ASSERT_TRUE(::SetFilePointerEx(sized.get(), at, nullptr, FILE_BEGIN));
      ASSERT_TRUE(::SetEndOfFile(sized.get()));
    }
    error_log_file file;
    file.append("entry");
    file.close();
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
    LONGLONG size = (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    LONGLONG entry = static_cast<LONGLONG>(expected_prefix_start().size() + 12 + 3 + 5 + 2);
    EXPECT_EQ(size, row.size + (row.accepted ? entry : 0));
    ::DeleteFileW(path.c_str());  // no big file left behind
  }
}

// Each entry is one write of a buffer sized for the front-end's longest message, 1023
// characters of code page 936; a longer message handed to append directly is cut there.
TEST_F(ErrorLogFileTest, MessageIsTakenWholeUpToTheFrontEndsLongest) {
  std::wstring path = make_suite_folder();
  struct Row {
    const char* name;
    std::size_t length;
    std::size_t written;
  } rows[] = {
      {"1023 characters of two bytes each, whole", 2046, 2046},
      {"the longest, whole", 2047, 2047},
      {"one byte longer is cut", 2048, 2047},
      {"far longer is cut", 5000, 2047},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string message;
    for (std::size_t i = 0; i < row.length; ++i) message += static_cast<char>('a' + i % 26);
    error_log_file file;
    file.append(message.c_str());
    file.close();
    std::string content = read_file(path);
    EXPECT_EQ(expect_entry(content, message.substr(0, row.written)), content.size());
    ::DeleteFileW(path.c_str());
  }
}

// The writers' lock is let go however an entry ends: the same object's next entry is written.
TEST_F(ErrorLogFileTest, NextEntryOfTheSameObjectFindsTheLockFree) {
  std::wstring path = make_suite_folder();
  struct Row {
    const char* name;
    LONGLONG size;  // of the file before the first entry
  } rows[] = {
      {"after an entry written", 0},
      {"after an entry refused for the file's size", 33554433},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto resize = [&](LONGLONG size) {
      win::unique_hfile sized(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_TRUE(sized);
      LARGE_INTEGER at{};
      at.QuadPart = size;
      ASSERT_TRUE(::SetFilePointerEx(sized.get(), at, nullptr, FILE_BEGIN));
      ASSERT_TRUE(::SetEndOfFile(sized.get()));
    };
    resize(row.size);
    error_log_file file;
    file.append("first");
    resize(0);  // through another handle, while this object keeps its own open
    file.append("second");
    file.close();
    std::string content = read_file(path);
    EXPECT_EQ(expect_entry(content, "second"), content.size());
    ::DeleteFileW(path.c_str());
  }
}

TEST_F(ErrorLogFileTest, FlaggedWideMessageArrivesAsGbk) {
  std::wstring path = make_suite_folder();
  write_log_w("D:\\src\\decision.cpp", module_start_page_guard | ERROR_FILE_FLAG,
              L"%s=%d", L"\u4e2d\u6587", 5);
  write_log_a("D:\\src\\decision.cpp", module_start_page_guard | ERROR_FILE_FLAG, "%s", "narrow");
  std::string content = read_file(path);
  std::size_t first = expect_entry(content, "\xD6\xD0\xCE\xC4=5");
  EXPECT_EQ(expect_entry(content.substr(first), "narrow"), content.size() - first);
}

TEST_F(ErrorLogFileTest, WideEntryKeepsLastErrorWhenTheFileCannotBeOpened) {
  // A folder in the file's place: the open fails (access denied).
  ASSERT_TRUE(::CreateDirectoryW(kFallbackPath, nullptr));
  for (DWORD before : {DWORD{0}, DWORD{ERROR_FILE_NOT_FOUND}, DWORD{0xE0001234}}) {
    SCOPED_TRACE(before);
    ::SetLastError(before);
    write_log_w("D:\\src\\x.cpp", module_start_page_guard | ERROR_FILE_FLAG, L"lost %d", 1);
    EXPECT_EQ(::GetLastError(), before);
  }
}

}  // namespace
}  // namespace core_log
