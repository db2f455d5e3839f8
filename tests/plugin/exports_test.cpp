// The built DLL as the engine meets it: loaded by path, its exports found by name and by
// ordinal, its version resource, and the exports called through the addresses it hands out.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PolicyInterface.h"
#include "base/UniqueResource.h"
#include "tests/support/log_capture.h"
#include "tests/support/registry_value_guard.h"
#include "testbed/hipshost/PluginExports.h"
#include "tests/support/program_folder.h"

namespace {

std::wstring DllPath() {
  return test_support::program_folder() + L"ROREVerIzaVavuro.dll";
}

class PluginDll : public ::testing::Test {
 protected:
  // Lines go to the ring (bit 0 of the switches clear), which the capture reads; both exist
  // before the DLL is loaded, so that its first log call sees them.
  PluginDll() { switches_.set_dword(0); }
  void SetUp() override {
    module_.reset(LoadLibraryW(DllPath().c_str()));
    ASSERT_TRUE(module_) << GetLastError();
  }
  void* ByName(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(module_.get(), name));
  }
  void* ByOrdinal(WORD ordinal) const {
    return reinterpret_cast<void*>(GetProcAddress(module_.get(), MAKEINTRESOURCEA(ordinal)));
  }
  // Declared in the order they must be made: the DLL last, so that it goes first.
  test_support::registry_value_guard switches_{test_support::kLogSwitchesKey,
                                               test_support::kLogSwitchesValue};
  test_support::log_capture capture_;
  win::unique_hmodule module_;
};

// The plug-in's lines: module StartPageGuard, source ROREVerIzaVavuro.
std::vector<std::string> PluginMessages(const std::vector<test_support::captured_line>& lines) {
  std::vector<std::string> messages;
  for (const auto& line : lines) {
    EXPECT_TRUE(line.parsed) << line.text;
    EXPECT_EQ(line.module, "StartPageGuard") << line.text;
    EXPECT_EQ(line.source, "ROREVerIzaVavuro") << line.text;
    EXPECT_EQ(line.thread_id, GetCurrentThreadId()) << line.text;
    messages.push_back(line.message);
  }
  return messages;
}

TEST_F(PluginDll, ExportsByNameAndOrdinalMatch) {
  for (const hipshost::PluginExport& e : hipshost::kPluginExports) {
    SCOPED_TRACE(e.name);
    ASSERT_NE(ByName(e.name), nullptr);
    EXPECT_EQ(ByName(e.name), ByOrdinal(e.ordinal));
  }
  EXPECT_EQ(ByOrdinal(5), nullptr);
  // The stdcall names carry no decoration.
  EXPECT_EQ(ByName("IEStartPageDefAction@8"), nullptr);
  EXPECT_EQ(ByName("_IEStartPageDefAction@8"), nullptr);
  EXPECT_EQ(ByName("UserPluginLoad@4"), nullptr);
}

TEST_F(PluginDll, VersionResourceNamesTheFile) {
  const std::wstring path = DllPath();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904b0\\OriginalFilename", &value,
                             &length));
  EXPECT_STREQ(static_cast<const wchar_t*>(value), L"ROREVerIzaVavuro.dll");
  VS_FIXEDFILEINFO* fixed = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
}

// A manager that counts the queries it is asked.
int g_managerQueries = 0;
std::uint32_t POLICY_CALL CountingQuery(void*, std::uint32_t, void** object) {
  ++g_managerQueries;
  *object = nullptr;
  return 1;
}

// The decision's export called without a manager, without a verdict record, or without both:
// it answers 1 at once, asks the manager nothing, leaves the verdict record as it was, and
// writes its call-in and call-out lines and nothing else.
TEST_F(PluginDll, DefActionWithNullArgumentsReturnsOneAndLeavesTheVerdict) {
  const auto action = reinterpret_cast<IEStartPageDefActionFunc>(ByOrdinal(1));
  ASSERT_NE(action, nullptr);
  constexpr DefActionResult kPattern{0xA5A5A5A5, 0x5A5A5A5A, 0xC3C3C3C3};
  struct Row {
    const char* name;
    bool manager;
    bool result;
  };
  const Row rows[] = {
      {"no arguments", false, false},
      {"no manager", false, true},
      {"no verdict record", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PolicyManager manager{CountingQuery, reinterpret_cast<void*>(0x1234)};
    DefActionResult result = kPattern;
    g_managerQueries = 0;
    EXPECT_EQ(action(row.manager ? &manager : nullptr, row.result ? &result : nullptr), 1);
    EXPECT_EQ(g_managerQueries, 0);
    EXPECT_EQ(std::memcmp(&result, &kPattern, sizeof result), 0);
    EXPECT_EQ(PluginMessages(capture_.take()),
              (std::vector<std::string>{"IEStartPageDefAction call in",
                                        "IEStartPageDefAction call out"}));
  }
}

TEST_F(PluginDll, UserPluginLoadOnlyLogsItsLine) {
  const auto load = reinterpret_cast<UserPluginLoadFunc>(ByOrdinal(2));
  ASSERT_NE(load, nullptr);
  for (const std::uint32_t value : {0u, 1u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(value);
    load(value);
    EXPECT_EQ(PluginMessages(capture_.take()), std::vector<std::string>{"UserPluginLoad is call!"});
  }
}

// The class's member functions take the object in ecx. The constructor answers its object in
// eax, as an engine built by another compiler reads it.
using Constructor = void*(__attribute__((thiscall)) *)(void* self);
using Assign = void*(__attribute__((thiscall)) *)(void* self, const void* other);

TEST_F(PluginDll, ConstructorAndAssignmentLeaveTheObject) {
  const auto construct = reinterpret_cast<Constructor>(ByOrdinal(3));
  const auto assign = reinterpret_cast<Assign>(ByOrdinal(4));
  ASSERT_NE(construct, nullptr);
  ASSERT_NE(assign, nullptr);
  // An empty class occupies one byte; nothing of it is written.
  unsigned char a = 0x5A, b = 0xA5;
  EXPECT_EQ(construct(&a), &a);
  EXPECT_EQ(construct(&b), &b);
  EXPECT_EQ(assign(&a, &b), &a);
  EXPECT_EQ(a, 0x5A);
  EXPECT_EQ(b, 0xA5);
}

}  // namespace
