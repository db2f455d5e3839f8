// The proxy wrapper's life in a host process: loading, refusals, retries, readiness despite
// failed preparation, and teardown at exit. Each scenario runs sysop_probe.exe from its own
// temp folder, since the proxy library is looked for beside the host executable.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/registry/ProbeRun.h"
#include "tests/registry/ProxyTestSupport.h"
#include "tests/registry/ScopedTestKey.h"
#include "tests/registry/WrapperLogCapture.h"
#include "tests/support/program_folder.h"
#include "tests/support/temp_folder.h"

namespace {

std::vector<std::string> Lines(const std::vector<SysOpEvent>& events) {
  std::vector<std::string> out;
  for (const SysOpEvent& e : events) out.push_back(e.line);
  return out;
}

std::vector<std::string> Ops(const std::vector<SysOpEvent>& events) {
  std::vector<std::string> out;
  for (const SysOpEvent& e : events) out.push_back(e.op);
  return out;
}

std::vector<std::string> Repeat(const std::vector<std::string>& block, int times) {
  std::vector<std::string> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), block.begin(), block.end());
  return out;
}

std::wstring ProxyDll() { return test_support::program_folder() + L"DURidOdaDoruz.dll"; }
std::wstring NoExportDll() { return test_support::program_folder() + L"sysop_noexport\\DURidOdaDoruz.dll"; }

const std::string kCreated = WrapperLine("SysOpFuncWrapper KSCreateSysOperationFunc2 success!");
const std::string kNotCreated = WrapperLine("SysOpFuncWrapper KSCreateSysOperationFunc2 failed!");
const std::string kInitSucceeded = WrapperLine("hRet = m_pIKSysFuncImpl2->Init(NULL) success");
const std::string kInitFailed = WrapperLine("hRet = m_pIKSysFuncImpl2->Init(NULL) failed");
const std::string kDriverLoaded =
    WrapperLine("hRet = m_pIKSysFuncImpl2->LoadDriver(&dwErrorCode) success");
const std::string kDriverNotLoaded =
    WrapperLine("hRet = m_pIKSysFuncImpl2->LoadDriver(&dwErrorCode) failed");

const std::vector<std::string> kAllNotAvailable = {
    "open=1 query=1 close=1", "open=1 query=1 close=1", "open=1 query=1 close=1"};

class SysOpProxyTest : public ::testing::Test {
 protected:
  WrapperLogCapture log_;
};

TEST_F(SysOpProxyTest, LibraryAbsent) {
  ProbeResult run = RunProbe(L"", L"", L"ops 3");
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_EQ(kAllNotAvailable, run.output);
  EXPECT_EQ(0u, run.events.size());
  EXPECT_EQ(std::vector<std::string>{}, log_.Take());
}

// A library that cannot be loaded shows every attempt: one per forwarded call, no more.
TEST_F(SysOpProxyTest, LibraryNotLoadable) {
  ProbeResult run = RunProbe(ProxyDll(), L"attach", L"ops 3");
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_EQ(kAllNotAvailable, run.output);
  const auto attempts = std::count_if(run.events.begin(), run.events.end(),
                                      [](const SysOpEvent& e) { return e.op == "attach"; });
  EXPECT_EQ(9, attempts) << ::testing::PrintToString(Lines(run.events));
  for (const SysOpEvent& e : run.events) {
    if (e.op == "attach") {
      EXPECT_EQ("refused", e.result);
    }
  }
  EXPECT_EQ(std::vector<std::string>{}, log_.Take());
}

// A host path that names no one folder whatever the process's state: the loader's record of
// the host's path is rewritten to it before the first call. The proxy lies beside the host,
// in the current folder, which each text names, relative or as a device path: it is never loaded, and every call
// answers "not available" without a load attempt. Paths cut at MAX_PATH are CutModulePath's
// (tests/paths).
TEST_F(SysOpProxyTest, NoLoadBesideAHostPathThatNamesNoFolder) {
  struct Case {
    const char* name;
    std::wstring hostPath;
  };
  const Case cases[] = {
      {"a file name alone", L"sysop_probe.exe"},
      {"relative to the current folder", L".\\sysop_probe.exe"},
      {"relative to a drive's current folder", L"C:sysop_probe.exe"},
      // %R: the host's folder without its drive, from the root: "\\users\\...\\".
      {"from the current drive's root", L"%Rsysop_probe.exe"},
      // %F: the host's folder: "C:\\users\\...\\".
      {"a device path", L"\\\\?\\%Fsysop_probe.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeResult run = RunProbe(ProxyDll(), L"", L"hostpath \"" + c.hostPath + L"\" 3");
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(kAllNotAvailable, run.output);
    EXPECT_EQ(std::vector<std::string>{}, Lines(run.events));
    EXPECT_EQ(std::vector<std::string>{}, log_.Take());
  }
}

// A module named "DURidOdaDoruz.dll" that the engine loaded from another folder first: the
// proxy beside the host is loaded all the same, by its whole path, and makes the proxy object;
// the stranger's copy is only loaded (its attach), never asked for anything.
TEST_F(SysOpProxyTest, AModuleOfTheProxysNameLoadedFirstIsNotTaken) {
  test_support::temp_folder elsewhere;
  const std::wstring stranger = elsewhere / L"DURidOdaDoruz.dll";
  ASSERT_TRUE(CopyFileW(ProxyDll().c_str(), stranger.c_str(), FALSE));
  ProbeResult run = RunProbe(ProxyDll(), L"", L"preload \"" + stranger + L"\" 2");
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_EQ((std::vector<std::string>{"open=0 query=2 close=0", "open=0 query=2 close=0",
                                      "proxy beside"}),
            run.output);
  // Both copies record their attach and detach; one of them, the proxy's, all the rest.
  EXPECT_EQ((std::vector<std::string>{"attach", "attach", "create", "Init", "LoadDriver",
                                      "OpenKey", "QueryValue", "CloseKey", "OpenKey",
                                      "QueryValue", "CloseKey", "UnloadDriver", "Uninit",
                                      "Release", "detach", "detach"}),
            Ops(run.events));
  EXPECT_EQ((std::vector<std::string>{kCreated, kInitSucceeded, kDriverLoaded}), log_.Take());
}

// A failed load is tried again at the next call: once the library is there, it is used.
TEST_F(SysOpProxyTest, LibraryThatAppearsLaterIsLoaded) {
  ProbeResult run = RunProbe(L"", L"", L"appear \"" + ProxyDll() + L"\"");
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_EQ((std::vector<std::string>{"open=1 query=1 close=1", "open=0 query=2 close=0"}),
            run.output);
  ASSERT_LE(2u, run.events.size());
  EXPECT_EQ("attach", run.events[0].line);
  EXPECT_EQ("create -> 1", run.events[1].line);
  EXPECT_EQ((std::vector<std::string>{kCreated, kInitSucceeded, kDriverLoaded}), log_.Take());
}

// Every refusal of the creation export: each forwarded call loads the library once, asks
// once, frees it once; an instance that never became ready has nothing to tear down.
TEST_F(SysOpProxyTest, CreationRefused) {
  struct Case {
    const char* name;
    std::wstring dll;
    std::wstring failSwitches;
    std::vector<std::string> perCall;
  };
  const std::vector<Case> cases = {
      {"export answers 0", ProxyDll(), L"create", {"attach", "create -> 0", "detach free"}},
      {"export leaves the object NULL", ProxyDll(), L"null",
       {"attach", "create -> 1 null", "detach free"}},
      {"export missing", NoExportDll(), L"", {"attach", "detach free"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeResult run = RunProbe(c.dll, c.failSwitches, L"ops 3");
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(kAllNotAvailable, run.output);
    EXPECT_EQ(Repeat(c.perCall, 9), Lines(run.events));
    EXPECT_EQ(std::vector<std::string>(9, kNotCreated), log_.Take());
  }
}

// Ready whatever Init and LoadDriver answer; torn down at exit in the proxy's order.
TEST_F(SysOpProxyTest, ReadyProxyLifetime) {
  struct Case {
    const char* name;
    std::wstring failSwitches;
    const char* init;
    const char* loadDriver;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"preparation succeeds", L"", "Init arg=00000000 -> 0", "LoadDriver err=0 -> 0",
       {kCreated, kInitSucceeded, kDriverLoaded}},
      {"Init and LoadDriver fail", L"init,loaddriver", "Init arg=00000000 -> failed",
       "LoadDriver err=0 -> failed", {kCreated, kInitFailed, kDriverNotLoaded}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeResult run = RunProbe(ProxyDll(), c.failSwitches, L"ops 2");
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ((std::vector<std::string>{"open=0 query=2 close=0", "open=0 query=2 close=0"}),
              run.output);
    ASSERT_EQ((std::vector<std::string>{"attach", "create", "Init", "LoadDriver", "OpenKey",
                                        "QueryValue", "CloseKey", "OpenKey", "QueryValue",
                                        "CloseKey", "UnloadDriver", "Uninit", "Release",
                                        "detach"}),
              Ops(run.events));
    EXPECT_EQ("create -> 1", run.events[1].line);
    EXPECT_EQ(c.init, run.events[2].line);
    EXPECT_EQ(c.loadDriver, run.events[3].line);
    EXPECT_EQ("00020019", run.events[4].fields.at("sam"));
    EXPECT_EQ("0", run.events[4].fields.at("opt"));
    EXPECT_EQ("00000000", run.events[5].fields.at("reserved"));
    EXPECT_EQ("UnloadDriver err=0", run.events[10].line);
    EXPECT_EQ("Uninit arg=00000000", run.events[11].line);
    EXPECT_EQ("Release", run.events[12].line);
    // Freed by the teardown, not left to the process's end.
    EXPECT_EQ("detach free", run.events[13].line);
    // The teardown writes nothing.
    EXPECT_EQ(c.messages, log_.Take());
  }
}

TEST_F(SysOpProxyTest, ManyThreadsLoadTheProxyOnce) {
  ScopedTestKey key(HKEY_CURRENT_USER, L"Threads");
  ASSERT_TRUE(key.created());
  key.SetString(L"Start Page", L"http://threads.example/");
  constexpr int kThreads = 16;
  ProbeResult run = RunProbe(ProxyDll(), L"",
                             L"threads 16 \"HKCU\\" + key.subKey() + L"\" \"Start Page\"");
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_EQ(std::vector<std::string>(kThreads, "read=1 value=http://threads.example/"),
            run.output);
  auto count = [&](const char* op) {
    return std::count_if(run.events.begin(), run.events.end(),
                         [&](const SysOpEvent& e) { return e.op == op; });
  };
  EXPECT_EQ(1, count("attach"));
  EXPECT_EQ(1, count("create"));
  EXPECT_EQ(1, count("Init"));
  EXPECT_EQ(1, count("LoadDriver"));
  EXPECT_EQ(kThreads, count("OpenKey"));
  EXPECT_EQ(kThreads, count("QueryValue"));
  EXPECT_EQ(kThreads, count("CloseKey"));
  EXPECT_EQ(1, count("Release"));
  ASSERT_LE(4u, run.events.size());
  EXPECT_EQ("create", run.events[1].op);
  EXPECT_EQ("Release", run.events[run.events.size() - 2].op);
  EXPECT_EQ((std::vector<std::string>{kCreated, kInitSucceeded, kDriverLoaded}), log_.Take());
}

}  // namespace
