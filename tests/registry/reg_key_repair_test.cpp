// The access-list repair on real keys whose lists deny reading, through the testbed proxy.
#include <gtest/gtest.h>

#include <algorithm>

#include "DOZovaVer/Common/RegKeyRepair.h"
#include "DOZovaVer/Common/RegStringValue.h"
#include "tests/registry/ProxyRecordTest.h"
#include "tests/registry/ScopedTestKey.h"
#include "tests/registry/WrapperLogCapture.h"

namespace {

constexpr wchar_t kWorld[] = L"S-1-1-0";
constexpr wchar_t kGuests[] = L"S-1-5-32-546";

// The rights a registry key's list grants, with generic rights mapped as the system maps them.
DWORD KeyRights(DWORD mask) {
  GENERIC_MAPPING mapping = {KEY_READ, KEY_WRITE, KEY_EXECUTE, KEY_ALL_ACCESS};
  MapGenericMask(&mask, &mapping);
  return mask;
}

std::vector<AceEntry> EntriesOf(const std::vector<AceEntry>& aces, const std::wstring& sid) {
  std::vector<AceEntry> out;
  std::copy_if(aces.begin(), aces.end(), std::back_inserter(out),
               [&](const AceEntry& a) { return a.sid == sid; });
  return out;
}

std::vector<AceEntry> EntriesExcept(const std::vector<AceEntry>& aces, const std::wstring& sid) {
  std::vector<AceEntry> out;
  std::copy_if(aces.begin(), aces.end(), std::back_inserter(out),
               [&](const AceEntry& a) { return a.sid != sid; });
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> OpsAndResults(const std::vector<SysOpEvent>& events) {
  std::vector<std::string> out;
  for (const SysOpEvent& e : events) out.push_back(e.op + " " + e.result);
  return out;
}

using RegKeyRepairTest = ProxyRecordTest;

TEST(BuildRegSecurityNameTest, ObjectNames) {
  struct Case {
    const char* name;
    HKEY root;
    std::wstring subKey;
    BOOL result;
    std::wstring objectName;
  };
  const std::wstring sub252(252, L'k');
  const std::vector<Case> cases = {
      {"classes root", HKEY_CLASSES_ROOT, L"Software\\X", 1, L"CLASSES_ROOT\\Software\\X"},
      {"current user", HKEY_CURRENT_USER, L"Software\\X", 1, L"CURRENT_USER\\Software\\X"},
      {"local machine", HKEY_LOCAL_MACHINE, L"Software\\X", 1, L"MACHINE\\Software\\X"},
      {"users", HKEY_USERS, L".DEFAULT\\X", 1, L"USERS\\.DEFAULT\\X"},
      {"path kept as given", HKEY_LOCAL_MACHINE, L"software/Wow6432Node\\x\\", 1,
       L"MACHINE\\software/Wow6432Node\\x\\"},
      {"empty sub-key ends in the backslash", HKEY_LOCAL_MACHINE, L"", 1, L"MACHINE\\"},
      {"260 characters", HKEY_LOCAL_MACHINE, sub252, 1, L"MACHINE\\" + sub252},
      {"261 characters are not cut short", HKEY_LOCAL_MACHINE, sub252 + L"k", 0, L""},
      {"current configuration", HKEY_CURRENT_CONFIG, L"Software\\X", 0, L""},
      {"performance data", HKEY_PERFORMANCE_DATA, L"Software\\X", 0, L""},
      {"an open key", reinterpret_cast<HKEY>(0x1234), L"Software\\X", 0, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring objectName = L"untouched";
    EXPECT_EQ(c.result, BuildRegSecurityName(c.root, c.subKey, &objectName));
    EXPECT_EQ(c.result ? c.objectName : L"untouched", objectName);
  }
}

// The one entry the repair asks SetEntriesInAclW to apply.
TEST(BuildWorldReadAccessTest, EntryAsTheRepairHandsIt) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD cbSid = sizeof sid;
  ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, sid, &cbSid));
  EXPLICIT_ACCESS_W access;
  memset(&access, 0xCD, sizeof access);
  BuildWorldReadAccess(sid, &access);
  EXPECT_EQ(0x80000000u, access.grfAccessPermissions);
  EXPECT_EQ(SET_ACCESS, access.grfAccessMode);
  EXPECT_EQ(2, access.grfAccessMode);
  EXPECT_EQ(0u, access.grfInheritance);
  EXPECT_EQ(nullptr, access.Trustee.pMultipleTrustee);
  EXPECT_EQ(NO_MULTIPLE_TRUSTEE, access.Trustee.MultipleTrusteeOperation);
  EXPECT_EQ(TRUSTEE_IS_SID, access.Trustee.TrusteeForm);
  EXPECT_EQ(0, access.Trustee.TrusteeForm);
  EXPECT_EQ(TRUSTEE_IS_GROUP, access.Trustee.TrusteeType);
  EXPECT_EQ(2, access.Trustee.TrusteeType);
  EXPECT_EQ(static_cast<void*>(sid), static_cast<void*>(access.Trustee.ptstrName));
}

// The world group's entries (an allowing and a denying one) give way to one allowing
// GENERIC_READ entry; the user's and the guests' entries stay; the key is then read.
TEST_F(RegKeyRepairTest, DeniedKeyIsRepairedAndRead) {
  struct Case {
    const char* name;
    HKEY root;
    const char* rootValue;
  };
  const Case cases[] = {
      {"local machine", HKEY_LOCAL_MACHINE, "80000002"},
      {"current user", HKEY_CURRENT_USER, "80000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTestKey key(c.root, L"Denied");
    ASSERT_TRUE(key.created());
    key.SetString(L"Start Page", L"http://start.example/");
    // Nothing grants reading values: the user may read and change the list and delete the key.
    ASSERT_TRUE(key.SetDacl(L"D:P(D;;0x4;;;WD)(A;;0x70002;;;USER)(A;;0x2;;;WD)(A;;KA;;;BG)"));
    const std::vector<AceEntry> before = key.ReadDacl();
    ASSERT_EQ(4u, before.size()) << Describe(before);
    record_.Clear();

    std::wstring value = L"before";
    EXPECT_EQ(1, QueryRegStringValue(c.root, key.subKey(), L"Start Page", value, 0));
    EXPECT_EQ(L"http://start.example/", value);
    const std::vector<SysOpEvent> events = record_.Events();
    EXPECT_EQ((std::vector<std::string>{"OpenKey 5", "OpenKey 0", "QueryValue 0", "CloseKey 0"}),
              OpsAndResults(events));
    for (const SysOpEvent& e : events) {
      if (e.op == "OpenKey") {
        EXPECT_EQ(c.rootValue, e.fields.at("key"));
      }
    }

    const std::vector<AceEntry> after = key.ReadDacl();
    SCOPED_TRACE(Describe(after));
    EXPECT_EQ(EntriesExcept(before, kWorld), EntriesExcept(after, kWorld));
    std::vector<AceEntry> world = EntriesOf(after, kWorld);
    std::vector<AceEntry> worldAllows;
    std::copy_if(world.begin(), world.end(), std::back_inserter(worldAllows),
                 [](const AceEntry& a) { return a.type == ACCESS_ALLOWED_ACE_TYPE; });
    ASSERT_EQ(1u, worldAllows.size());
    EXPECT_EQ(0, worldAllows[0].flags);
    EXPECT_EQ(static_cast<DWORD>(KEY_READ), KeyRights(worldAllows[0].mask));
    if (RunningOnWine()) {
      // Wine's SetEntriesInAclW with SET_ACCESS keeps the trustee's denying entries (Windows
      // drops them): the entry the repair asked for is checked by BuildWorldReadAccessTest.
      // Wine also stores the generic right as it was asked for, unmapped.
      EXPECT_EQ(2u, world.size());
      EXPECT_EQ((AceEntry{ACCESS_DENIED_ACE_TYPE, 0, 0x4, kWorld}), world[0]);
      EXPECT_EQ(0x80000000u, worldAllows[0].mask);
    } else {
      EXPECT_EQ(1u, world.size());
    }
  }
}

// A denying entry for the world group that blocks reading: an open for KEY_READ answers 5
// before the repair and 0 after it. The proxy is asked twice with the same arguments, the key is
// read and closed, the world group's entries are replaced by one allowing GENERIC_READ without
// inheritance, and the administrators' and the system's entries stay.
TEST_F(RegKeyRepairTest, WorldDenyThatBlocksReadingIsRepaired) {
  constexpr wchar_t kAdministrators[] = L"S-1-5-32-544";
  constexpr wchar_t kSystem[] = L"S-1-5-18";
  struct Case {
    const char* name;
    HKEY root;
    const char* rootValue;
  };
  const Case cases[] = {
      {"local machine", HKEY_LOCAL_MACHINE, "80000002"},
      {"current user", HKEY_CURRENT_USER, "80000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTestKey key(c.root, L"WorldDenied");
    ASSERT_TRUE(key.created());
    key.SetString(L"Start Page", L"http://start.example/");
    ASSERT_TRUE(key.SetDacl(L"D:(D;;KR;;;WD)(A;;KA;;;BA)(A;;KA;;;SY)"));
    const std::vector<AceEntry> before = key.ReadDacl();
    ASSERT_EQ((std::vector<AceEntry>{{ACCESS_DENIED_ACE_TYPE, 0, KEY_READ, kWorld},
                                     {ACCESS_ALLOWED_ACE_TYPE, 0, KEY_ALL_ACCESS, kAdministrators},
                                     {ACCESS_ALLOWED_ACE_TYPE, 0, KEY_ALL_ACCESS, kSystem}}),
              before)
        << Describe(before);
    {
      HKEY plain = nullptr;
      ASSERT_EQ(ERROR_ACCESS_DENIED, RegOpenKeyExW(c.root, key.subKey().c_str(), 0, KEY_READ, &plain))
          << "the planted entry must block reading";
    }
    record_.Clear();

    std::wstring value = L"before";
    EXPECT_EQ(1, QueryRegStringValue(c.root, key.subKey(), L"Start Page", value, 0));
    EXPECT_EQ(L"http://start.example/", value);
    const std::vector<SysOpEvent> events = record_.Events();
    ASSERT_EQ((std::vector<std::string>{"OpenKey 5", "OpenKey 0", "QueryValue 0", "CloseKey 0"}),
              OpsAndResults(events));
    for (int i : {0, 1}) {
      EXPECT_EQ(c.rootValue, events[i].fields.at("key"));
      EXPECT_EQ(Narrow(key.subKey()), events[i].fields.at("sub"));
      EXPECT_EQ("00020019", events[i].fields.at("sam"));
    }

    const std::vector<AceEntry> after = key.ReadDacl();
    SCOPED_TRACE(Describe(after));
    EXPECT_EQ(EntriesExcept(before, kWorld), EntriesExcept(after, kWorld));
    const std::vector<AceEntry> world = EntriesOf(after, kWorld);
    ASSERT_FALSE(world.empty());
    EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, world[0].type);
    EXPECT_EQ(0, world[0].flags);
    EXPECT_EQ(static_cast<DWORD>(KEY_READ), KeyRights(world[0].mask));
    if (RunningOnWine()) {
      // Wine's SetEntriesInAclW with SET_ACCESS puts the new allowing entry first and keeps the
      // group's denying one after it (Windows drops it), and stores GENERIC_READ unmapped; the
      // entry the repair asked for is checked by BuildWorldReadAccessTest.
      ASSERT_EQ(2u, world.size());
      EXPECT_EQ(0x80000000u, world[0].mask);
      EXPECT_EQ((AceEntry{ACCESS_DENIED_ACE_TYPE, 0, KEY_READ, kWorld}), world[1]);
    } else {
      EXPECT_EQ(1u, world.size());
    }
    {
      HKEY plain = nullptr;
      EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(c.root, key.subKey().c_str(), 0, KEY_READ, &plain));
      win::unique_hkey owned(plain);
    }
  }
}

// The current configuration has no object name: the second open follows with no repair.
TEST_F(RegKeyRepairTest, CurrentConfigurationKeyIsOpenedAgainWithoutRepair) {
  ScopedTestKey key(HKEY_CURRENT_CONFIG, L"Denied", L"SysOpRegistryTest");
  ASSERT_TRUE(key.created());
  key.SetString(L"Start Page", L"http://start.example/");
  ASSERT_TRUE(key.SetDacl(L"D:P(A;;0x70002;;;USER)"));
  const std::vector<AceEntry> before = key.ReadDacl();
  record_.Clear();

  std::wstring value = L"before";
  EXPECT_EQ(0, GetRegStringValue(L"HKCC\\" + key.subKey(), L"Start Page", value, 0));
  EXPECT_EQ(L"before", value);
  const std::vector<SysOpEvent> events = record_.Events();
  EXPECT_EQ((std::vector<std::string>{"OpenKey 5", "OpenKey 5"}), OpsAndResults(events));
  for (const SysOpEvent& e : events) EXPECT_EQ("80000005", e.fields.at("key"));
  EXPECT_EQ(before, key.ReadDacl());
}

// A denial that the world group's entry cannot lift (the user's own denying entry) comes
// back from the second open as 5, and the value string is left alone.
TEST_F(RegKeyRepairTest, SecondDenialIsReturned) {
  ScopedTestKey key(HKEY_CURRENT_USER, L"StillDenied");
  ASSERT_TRUE(key.created());
  key.SetString(L"Start Page", L"http://start.example/");
  ASSERT_TRUE(key.SetDacl(L"D:P(D;;0x1;;;USER)(A;;0x70002;;;USER)(A;;0x2;;;WD)"));
  record_.Clear();

  HKEY opened = nullptr;
  EXPECT_EQ(ERROR_ACCESS_DENIED,
            OpenRegKeyWithRepair(HKEY_CURRENT_USER, key.subKey().c_str(), KEY_READ, &opened));
  EXPECT_EQ((std::vector<std::string>{"OpenKey 5", "OpenKey 5"}), OpsAndResults(record_.Events()));
  // The repair ran in between: the world group's entry is now the reading one.
  const std::vector<AceEntry> world = EntriesOf(key.ReadDacl(), kWorld);
  ASSERT_EQ(1u, world.size()) << Describe(key.ReadDacl());
  EXPECT_EQ(static_cast<DWORD>(KEY_READ), KeyRights(world[0].mask));

  record_.Clear();
  std::wstring value = L"before";
  EXPECT_EQ(0, QueryRegStringValue(HKEY_CURRENT_USER, key.subKey(), L"Start Page", value, 0));
  EXPECT_EQ(L"before", value);
  EXPECT_EQ((std::vector<std::string>{"OpenKey 5", "OpenKey 5"}), OpsAndResults(record_.Events()));
}

TEST(RepairRegKeyAccessTest, RepairsThatCannotBeMade) {
  struct Case {
    const char* name;
    HKEY root;
    std::wstring subKey;
  };
  const std::vector<Case> cases = {
      {"key that does not exist", HKEY_CURRENT_USER, L"Software\\SysOpRegistryTest\\Absent"},
      {"root without an object name", HKEY_CURRENT_CONFIG, L"System"},
      {"object name too long", HKEY_LOCAL_MACHINE, std::wstring(300, L'k')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(0, RepairRegKeyAccess(c.root, c.subKey));
  }
}

}  // namespace
