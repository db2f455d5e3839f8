// Fetching a module path whole from calls that cut it to the buffer they are given, as each
// system call does: GetModuleFileNameW under Wine and Windows XP (the buffer filled, no
// terminator, its size answered), under later Windows (cut to one less and terminated, the
// size answered) and GetModuleFileNameExW (cut and terminated, answering the size under Wine,
// documented only as cutting elsewhere, so one less is modelled too).
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "base/portable/ModulePathText.h"

namespace {

enum class Cuts { unterminated, terminated_size, terminated_one_less };

struct FakeCall {
  std::wstring path;
  Cuts cuts;
  std::vector<std::size_t> offered;

  std::size_t operator()(wchar_t* buffer, std::size_t units) {
    offered.push_back(units);
    if (path.size() < units) {
      path.copy(buffer, path.size());
      buffer[path.size()] = L'\0';
      return path.size();
    }
    if (cuts == Cuts::unterminated) {
      path.copy(buffer, units);
      return units;
    }
    path.copy(buffer, units - 1);
    buffer[units - 1] = L'\0';
    return cuts == Cuts::terminated_size ? units : units - 1;
  }
};

std::wstring PathOfLength(std::size_t length) {
  std::wstring path = L"C:\\";
  for (std::size_t i = path.size(); i < length; ++i)
    path += i % 40 == 39 ? L'\\' : static_cast<wchar_t>(L'a' + i % 26);
  return path.substr(0, length);
}

TEST(FetchWholeText, GrowsTheBufferUntilThePathFitsWhole) {
  struct Row {
    const char* name;
    std::size_t length;
    std::vector<std::size_t> offered;  // the buffers, in units, of each call
    bool whole;                        // false: answered empty
  };
  const std::vector<std::size_t> all = {260, 520, 1040, 2080, 4160, 8320, 16640, 32768};
  const Row rows[] = {
      {"1 character", 1, {260}, true},
      {"258 characters: a unit to spare", 258, {260}, true},
      {"259 characters reach the last unit: asked again", 259, {260, 520}, true},
      {"260 characters fill the first buffer", 260, {260, 520}, true},
      {"261 characters", 261, {260, 520}, true},
      {"300 characters", 300, {260, 520}, true},
      {"518 characters", 518, {260, 520}, true},
      {"519 characters", 519, {260, 520, 1040}, true},
      {"5000 characters", 5000, {260, 520, 1040, 2080, 4160, 8320}, true},
      {"32766 characters, the longest taken", 32766, all, true},
      {"32767 characters reach the largest buffer's last unit", 32767, all, false},
      {"40000 characters do not fit the largest buffer", 40000, all, false},
  };
  for (Cuts cuts : {Cuts::unterminated, Cuts::terminated_size, Cuts::terminated_one_less}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(::testing::Message() << row.name << ", cut by kind " << static_cast<int>(cuts));
      FakeCall call{PathOfLength(row.length), cuts, {}};
      const std::wstring fetched = module_path::FetchWholeText(call);
      EXPECT_EQ(fetched, row.whole ? call.path : std::wstring());
      EXPECT_EQ(call.offered, row.offered);
    }
  }
}

TEST(FetchWholeText, AFailedCallAnswersEmptyAtOnce) {
  int calls = 0;
  const std::wstring fetched = module_path::FetchWholeText([&](wchar_t*, std::size_t) {
    ++calls;
    return std::size_t{0};
  });
  EXPECT_EQ(fetched, L"");
  EXPECT_EQ(calls, 1);
}

TEST(FetchWholeText, AnAnswerPastTheBufferCountsAsCut) {
  // A call that answers more units than it was given has not written the path whole.
  std::vector<std::size_t> offered;
  const std::wstring fetched = module_path::FetchWholeText([&](wchar_t*, std::size_t units) {
    offered.push_back(units);
    return units + 10;
  });
  EXPECT_EQ(fetched, L"");
  EXPECT_EQ(offered.back(), module_path::kMostUnits);
}

TEST(IsRootedPath, OnlyAPathThatNamesOnePlaceWhateverTheCurrentFolder) {
  struct Row {
    const char* name;
    const wchar_t* path;
    bool rooted;
  };
  const Row rows[] = {
      {"drive-rooted", L"C:\\host\\host.exe", true},
      {"a drive's root", L"C:\\", true},
      {"lower-case drive letter", L"d:\\x", true},
      {"UNC", L"\\\\server\\share\\host.exe", true},
      {"UNC share alone", L"\\\\server\\share", true},
      {"empty", L"", false},
      {"a file name alone", L"host.exe", false},
      {"relative to the current folder", L"sub\\host.exe", false},
      {"from the current drive's root", L"\\host.exe", false},
      {"relative to a drive's current folder", L"C:host.exe", false},
      {"a drive alone", L"C:", false},
      {"a drive letter that is not a letter", L"1:\\x", false},
      {"a device path (\\\\?\\)", L"\\\\?\\C:\\host\\host.exe", false},
      {"a device path (\\\\.\\)", L"\\\\.\\C:\\host\\host.exe", false},
      {"UNC without a share", L"\\\\server\\", false},
      {"UNC without a server", L"\\\\\\share\\x", false},
      {"UNC server alone", L"\\\\server", false},
      {"UNC with an empty share", L"\\\\server\\\\x", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(module_path::IsRootedPath(row.path), row.rooted);
  }
}

}  // namespace
