// Registry paths as the engine reports them, read through the testbed proxy.
#include <gtest/gtest.h>

#include "DOZovaVer/Common/RegStringValue.h"
#include "base/UniqueResource.h"
#include "tests/registry/ProxyRecordTest.h"
#include "tests/registry/ScopedTestKey.h"
#include "tests/registry/WrapperLogCapture.h"

namespace {

// Drives GetRegStringValue with textual registry paths and checks three things for each row: the
// result, the caller's string and the first event the proxy recorded. The fixture plants two keys
// and one value directly under HKEY_CURRENT_USER. Their names are known only at run time, so the
// table holds {key}, {slash} and {rootvalue}, which Fill replaces through Expand. A row whose path
// has no usable root must leave the record empty, which proves that it was turned away before the
// registry was touched.
std::wstring Expand(std::wstring text, const std::wstring& token, const std::wstring& with) {
  // The search starts again from the front after each replacement, so the new text must not
  // contain the token, or the loop would not end.
  for (std::size_t at; (at = text.find(token)) != std::wstring::npos;) {
    text.replace(at, token.size(), with);
  }
  return text;
}

class GetRegStringValueTest : public ProxyRecordTest {
 protected:
  void SetUp() override {
    ProxyRecordTest::SetUp();
    // A fatal failure in the base only returns from the base's SetUp, so it has to be asked for
    // here before the keys are used.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(key_.created());
    ASSERT_TRUE(slashKey_.created());
    key_.SetString(L"V", L"path value");
    slashKey_.SetString(L"V", L"slash value");
    const std::wstring text = L"root value";
    // The size is in bytes and includes the terminating NUL: 10 characters plus 1, times 2, gives
    // 22.
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(HKEY_CURRENT_USER, rootValue_.c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))));
  }
  void TearDown() override {
    // The value lies in the user's root, outside both test keys, so it is removed by name. The
    // result is ignored because a SetUp that stopped early may not have written it.
    RegDeleteValueW(HKEY_CURRENT_USER, rootValue_.c_str());
    ProxyRecordTest::TearDown();
  }

  // Text without a placeholder comes back unchanged, so a table column can be passed through here
  // whether or not it uses one.
  std::wstring Fill(const std::wstring& text) const {
    return Expand(Expand(Expand(text, L"{key}", key_.subKey()), L"{slash}", slashKey_.subKey()),
                  L"{rootvalue}", rootValue_);
  }

  ScopedTestKey key_{HKEY_CURRENT_USER, L"Path"};
  // A key whose own name holds a slash, right below the current user's root.
  ScopedTestKey slashKey_{HKEY_CURRENT_USER, L"SysOp/Slash", L""};
  std::wstring rootValue_ = L"SysOpRootValue_" + UniqueSuffix();
};

TEST_F(GetRegStringValueTest, PathCases) {
  struct Case {
    const char* name;
    std::wstring path;
    std::wstring valueName;
    DWORD bWow64Key;
    BOOL result;
    std::wstring text;     // after a result of 1
    const char* openRoot;  // nullptr: no registry access at all
    // Empty both for refused paths and for an open of the root itself, so openRoot is what tells
    // those two apart.
    std::wstring openSub;
    // The status as decimal text: "2" is ERROR_FILE_NOT_FOUND, while "0" beside a result of 0
    // means the key opened but gave no text.
    const char* openResult;
  };
  const std::vector<Case> cases = {
      {"full name", L"HKEY_CURRENT_USER\\{key}", L"V", 0, 1, L"path value", "80000001", L"{key}",
       "0"},
      {"full name in lower case", L"hkey_current_user\\{key}", L"V", 0, 1, L"path value",
       "80000001", L"{key}", "0"},
      {"short name in mixed case", L"Hkcu\\{key}", L"V", 0, 1, L"path value", "80000001",
       L"{key}", "0"},
      {"slashes only: split at the first, the rest kept", L"HKCU/{slash}", L"V", 0, 1,
       L"slash value", "80000001", L"{slash}", "0"},
      {"slashes only: no slash turned into a backslash",
       L"HKCU/Software/SysOpRegistryTest/absent", L"V", 0, 0, L"", "80000001",
       L"Software/SysOpRegistryTest/absent", "2"},
      {"both kinds: split at the backslash", L"HKCU/Software\\{key}", L"V", 0, 0, L"", nullptr,
       L"", ""},
      {"no separator", L"HKCU", L"V", 0, 0, L"", nullptr, L"", ""},
      {"empty path", L"", L"V", 0, 0, L"", nullptr, L"", ""},
      {"native form has an empty root", L"\\REGISTRY\\MACHINE\\Software", L"V", 0, 0, L"",
       nullptr, L"", ""},
      {"trailing separator reads the root itself", L"HKCU\\", L"{rootvalue}", 0, 1,
       L"root value", "80000001", L"", "0"},
      {"HKU is no root name", L"HKU\\Software", L"V", 0, 0, L"", nullptr, L"", ""},
      {"HKUS is the users root", L"HKUS\\.DEFAULT", L"SysOpAbsent", 0, 0, L"", "80000003",
       L".DEFAULT", "0"},
      {"users root in full", L"HKEY_USERS\\.DEFAULT", L"SysOpAbsent", 0, 0, L"", "80000003",
       L".DEFAULT", "0"},
      {"local machine", L"HKLM\\Software", L"SysOpAbsent", 0, 0, L"", "80000002", L"Software",
       "0"},
      {"classes root", L"HKEY_CLASSES_ROOT\\SysOpAbsent", L"V", 0, 0, L"", "80000000",
       L"SysOpAbsent", "2"},
      {"classes root short", L"hkcr\\SysOpAbsent", L"V", 0, 0, L"", "80000000", L"SysOpAbsent",
       "2"},
      {"current configuration short", L"HKCC\\SysOpAbsent", L"V", 0, 0, L"", "80000005",
       L"SysOpAbsent", "2"},
      {"current configuration in full", L"HKEY_CURRENT_CONFIG\\SysOpAbsent", L"V", 0, 0, L"",
       "80000005", L"SysOpAbsent", "2"},
      {"leading blank", L" HKCU\\{key}", L"V", 0, 0, L"", nullptr, L"", ""},
      {"trailing blank", L"HKCU \\{key}", L"V", 0, 0, L"", nullptr, L"", ""},
      {"no prefix match", L"HKCUX\\{key}", L"V", 0, 0, L"", nullptr, L"", ""},
      {"wow6432node and the view flag pass through",
       L"HKLM\\Software\\WOW6432Node\\SysOpAbsent", L"V", 1, 0, L"", "80000002",
       L"Software\\WOW6432Node\\SysOpAbsent", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, events[0] could still be the open of an earlier row.
    record_.Clear();
    std::wstring value = L"caller's text";
    EXPECT_EQ(c.result, GetRegStringValue(Fill(c.path), Fill(c.valueName), value, c.bWow64Key));
    EXPECT_EQ(c.result ? c.text : L"caller's text", value);
    const std::vector<SysOpEvent> events = record_.Events();
    if (!c.openRoot) {
      EXPECT_EQ(0u, events.size());
      continue;
    }
    // Only the open is checked, since what follows it depends on the row. The assertion also
    // guards the indexing below.
    ASSERT_LE(1u, events.size());
    EXPECT_EQ("OpenKey", events[0].op);
    EXPECT_EQ(c.openRoot, events[0].fields.at("key"));
    EXPECT_EQ(Narrow(Fill(c.openSub)), events[0].fields.at("sub"));
    // 00020019 is KEY_READ; a set flag adds KEY_WOW64_64KEY (0x100), which gives 00020119.
    EXPECT_EQ(c.bWow64Key ? "00020119" : "00020019", events[0].fields.at("sam"));
    EXPECT_EQ(c.openResult, events[0].result);
  }
}

}  // namespace
