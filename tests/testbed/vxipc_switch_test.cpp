// The testbed VXIpc.dll's switch variable and its raise switches, in this process: the
// variable is read again at every GetVXIpcManager and CreatePipe, and each "raise-*" word
// raises an access violation at its place, which reaches the caller.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/SehGuard.h"
#include "ipc/IpcInterfaces.h"
#include "tests/ipc/IpcTestSupport.h"
#include "tests/support/program_folder.h"
#include "tests/support/temp_folder.h"

namespace {

using ipc_test::Tray;
using ipc_test::VXIpcControls;

constexpr std::uint32_t kAccessViolation = 0xC0000005;
constexpr IPC::IpcEndpoint kEndpoint = {2, 1, 80};

// VXIPC_TEST_SWITCHES for this object's life; unset afterwards.
class SwitchVariable {
 public:
  SwitchVariable() = default;
  ~SwitchVariable() { Set(nullptr); }
  SwitchVariable(const SwitchVariable&) = delete;
  SwitchVariable& operator=(const SwitchVariable&) = delete;
  void Set(const wchar_t* value) const { ::SetEnvironmentVariableW(L"VXIPC_TEST_SWITCHES", value); }
};

class VXIpcSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(controls_.loaded());
    ASSERT_TRUE(library_);
    getManager_ = reinterpret_cast<IPC::GetVXIpcManagerFn>(
        reinterpret_cast<void*>(::GetProcAddress(library_.get(), "GetVXIpcManager")));
    ASSERT_NE(getManager_, nullptr);
  }
  VXIpcControls controls_;
  win::unique_hmodule library_{::LoadLibraryW((test_support::program_folder() + L"VXIpc.dll").c_str())};
  IPC::GetVXIpcManagerFn getManager_ = nullptr;
  SwitchVariable variable_;
};

// Steps of one request, as a host makes it: the manager, a pipe, the request. A step that the
// switches stop leaves the status it got.
struct RequestResult {
  bool manager;
  LONG createPipe;
  LONG send;
};

TEST_F(VXIpcSwitchTest, TheVariableIsReadAgainAtEveryManagerAndPipe) {
  Tray tray({L"--reply", L"0,0,0"}, false);
  ASSERT_TRUE(tray.started());
  struct Step {
    const char* name;
    bool setVariable;      // false: unset
    const wchar_t* value;
    bool configure;        // VXIpcTestConfigure with send=0x80070005 first
    const wchar_t* beforePipe;  // set between GetVXIpcManager and CreatePipe; nullptr: no change
    RequestResult expected;
  };
  constexpr LONG kConfigured = static_cast<LONG>(0x80070005);
  const Step steps[] = {
      {"unset: no switches", false, nullptr, false, nullptr, {true, 0, 0}},
      {"set: the send fails", true, L"send=0x80004005", false, nullptr,
       {true, 0, static_cast<LONG>(0x80004005)}},
      {"changed before the next request", true, L"send=-5", false, nullptr, {true, 0, -5}},
      {"a switch read at GetVXIpcManager", true, L"nullmanager", false, nullptr, {false, 0, 0}},
      {"changed between GetVXIpcManager and CreatePipe: read again", true, L"", false,
       L"createpipe=7", {true, 7, 0}},
      {"empty: no switches", true, L"", false, nullptr, {true, 0, 0}},
      {"unset: switches set through VXIpcTestConfigure stay", false, nullptr, true, nullptr,
       {true, 0, kConfigured}},
      {"unset: still as configured at the next request", false, nullptr, false, nullptr,
       {true, 0, kConfigured}},
      {"set again: replaces the configured switches", true, L"datasize=3", false, nullptr,
       {true, 0, 0}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    variable_.Set(step.setVariable ? step.value : nullptr);
    if (step.configure) {
      VXIpcTestSwitches switches{};
      switches.failSendRequest = 1;
      switches.sendRequestResult = kConfigured;
      controls_.Configure(switches);
    }
    RequestResult got{false, 0, 0};
    IPC::IIpcManager* manager = getManager_();
    got.manager = manager != nullptr;
    if (manager) {
      if (step.beforePipe) variable_.Set(step.beforePipe);
      win::com_ptr<IPC::IIpcPipe> pipe;
      got.createPipe = manager->CreatePipe(L"vexamgr", &kEndpoint, pipe.put());
      if (got.createPipe == 0 && pipe) {
        const unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        win::com_ptr<IPC::IIpcResponse> response;
        got.send = pipe->SendRequest(&kEndpoint, 42, data, sizeof data, 3000, 0, response.put());
        EXPECT_EQ(response.get() != nullptr, got.send == 0);
      }
    }
    EXPECT_EQ(got.manager, step.expected.manager);
    EXPECT_EQ(got.createPipe, step.expected.createPipe);
    EXPECT_EQ(got.send, step.expected.send);
  }
  const VXIpcTestRecord r = controls_.Record();
  EXPECT_EQ(r.pipesAlive, 0u);
  EXPECT_EQ(r.responsesAlive, 0u);
}

// One request's whole life through the library's tables, step by step. A raise leaves the
// body without unwinding it, so the body holds nothing with a destructor; the test releases
// what it left.
constexpr const char* kLifeSteps[] = {"GetVXIpcManager", "CreatePipe", "SendRequest",
                                      "GetErrorCode", "GetData", "Release of the response",
                                      "Release of the pipe"};
constexpr int kLifeStepCount = sizeof(kLifeSteps) / sizeof(kLifeSteps[0]);

struct RequestLife {
  IPC::GetVXIpcManagerFn getManager;
  IPC::IIpcPipe* pipe;
  IPC::IIpcResponse* response;
  int stepsDone;
  // What GetErrorCode and GetData stored, raising or not.
  LONG code;
  void* answer;
  DWORD size;
};

void RunsRequestLife(void* context) {
  auto* life = static_cast<RequestLife*>(context);
  IPC::IIpcManager* manager = life->getManager();
  if (!manager) return;
  ++life->stepsDone;
  if (manager->CreatePipe(L"vexamgr", &kEndpoint, &life->pipe) != 0 || !life->pipe) return;
  ++life->stepsDone;
  // A user query, which the tray answers with code 0 and its 12-byte reply.
  static const unsigned char kQuery[5296] = {};
  if (life->pipe->SendRequest(&kEndpoint, 1007001, kQuery, sizeof kQuery, 3000, 0,
                              &life->response) != 0 ||
      !life->response)
    return;
  ++life->stepsDone;
  life->response->GetErrorCode(&life->code);
  ++life->stepsDone;
  life->response->GetData(&life->answer, &life->size);
  ++life->stepsDone;
  life->response->Release();
  life->response = nullptr;
  ++life->stepsDone;
  life->pipe->Release();
  life->pipe = nullptr;
  ++life->stepsDone;
}

TEST_F(VXIpcSwitchTest, EachRaiseWordRaisesAtItsPlace) {
  Tray tray({L"--reply", L"0,0,0"}, false);
  ASSERT_TRUE(tray.started());
  struct Row {
    const char* name;
    const wchar_t* switches;
    int raisingStep;  // index into kLifeSteps; kLifeStepCount: none raises
    std::uint32_t code = kAccessViolation;
    bool stored = false;  // the raising step stored its result before it raised
  };
  const Row rows[] = {
      {"no word: the whole life runs", L"", kLifeStepCount, 0, true},
      {"raise-manager", L"raise-manager", 0},
      {"raise-createpipe", L"raise-createpipe", 1},
      {"raise-send", L"raise-send", 2},
      {"raise-geterrorcode", L"raise-geterrorcode", 3},
      {"raise-getdata", L"raise-getdata", 4},
      {"raise-release: the response's Release, the first", L"raise-release", 5},
      {"raise-send among other words", L"datasize=3;raise-send;noresponse", 2},
      {"raise-send naming its code", L"raise-send=0x80000001", 2, 0x80000001},
      {"raise-manager naming a code in decimal", L"raise-manager=536870913", 0, 0x20000001},
      {"the last code named serves every word", L"raise-getdata=5;raise-send=0x0EEDFADE", 2,
       0x0EEDFADE},
      {"raise-after-send: the response stored", L"raise-after-send=0x40010006", 2, 0x40010006,
       true},
      {"raise-after-geterrorcode: the code stored", L"raise-after-geterrorcode=0x00000001", 3,
       0x00000001, true},
      {"raise-after-getdata: pointer and size stored", L"raise-after-getdata=0xE06D7363", 4,
       0xE06D7363, true},
      {"raise-after-getdata, no code named", L"raise-after-getdata", 4, kAccessViolation, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    controls_.ResetRecord();
    variable_.Set(row.switches);
    RequestLife life{getManager_, nullptr, nullptr, 0, 0x7777, nullptr, 0};
    const seh::GuardResult result =
        seh::RunUnderGuard(seh::Handles::kEveryException, &RunsRequestLife, &life);
    variable_.Set(nullptr);
    controls_.Configure(VXIpcTestSwitches{});
    // A raising Release kept its reference: these give back what the raise left.
    win::com_ptr<IPC::IIpcResponse> response;
    response.reset(life.response);
    win::com_ptr<IPC::IIpcPipe> pipe;
    pipe.reset(life.pipe);

    EXPECT_EQ(life.stepsDone, row.raisingStep);
    if (row.raisingStep == kLifeStepCount) {
      EXPECT_TRUE(result.returned);
    } else {
      EXPECT_FALSE(result.returned) << kLifeSteps[row.raisingStep] << " answered";
      EXPECT_EQ(result.code, row.code);
    }
    // What the step that raised had stored (the tray answers code 0 and 12 bytes).
    const bool sendStored = row.raisingStep > 2 || (row.raisingStep == 2 && row.stored);
    const bool codeStored = row.raisingStep > 3 || (row.raisingStep == 3 && row.stored);
    const bool dataStored = row.raisingStep > 4 || (row.raisingStep == 4 && row.stored);
    EXPECT_EQ(life.response != nullptr || row.raisingStep > 5, sendStored);
    EXPECT_EQ(life.code, codeStored ? 0 : 0x7777);
    EXPECT_EQ(life.size, dataStored ? 12u : 0u);
    EXPECT_EQ(life.answer != nullptr, dataStored);
    // CreatePipe and SendRequest record their call before they raise.
    const VXIpcTestRecord r = controls_.Record();
    EXPECT_EQ(r.createPipeCalls, row.raisingStep >= 1 ? 1u : 0u);
    EXPECT_EQ(r.sendCalls, row.raisingStep >= 2 ? 1u : 0u);
    EXPECT_EQ(r.pipesMade, row.raisingStep >= 2 ? 1u : 0u);
    EXPECT_EQ(r.responsesMade, sendStored ? 1u : 0u);
    // Read before the test's own releases: a raising Release counts nothing.
    EXPECT_EQ(r.responseReleases, row.raisingStep > 5 ? 1u : 0u);
  }
  const VXIpcTestRecord r = controls_.Record();
  EXPECT_EQ(r.pipesAlive, 0u);
  EXPECT_EQ(r.responsesAlive, 0u);
}

struct PipeReleaseContext {
  IPC::IIpcPipe* pipe;
};

void ReleasesThePipe(void* context) { static_cast<PipeReleaseContext*>(context)->pipe->Release(); }

// raise-release reaches a pipe's Release as well as a response's.
TEST_F(VXIpcSwitchTest, RaiseReleaseRaisesInThePipesReleaseAndKeepsTheReference) {
  Tray tray({L"--reply", L"0,0,0"}, false);
  ASSERT_TRUE(tray.started());
  IPC::IIpcManager* manager = getManager_();
  ASSERT_NE(manager, nullptr);
  win::com_ptr<IPC::IIpcPipe> pipe;
  ASSERT_EQ(manager->CreatePipe(L"vexamgr", &kEndpoint, pipe.put()), 0);
  ASSERT_TRUE(pipe);
  VXIpcTestSwitches switches{};
  switches.raiseRelease = 1;
  controls_.Configure(switches);
  PipeReleaseContext context{pipe.get()};
  const seh::GuardResult result =
      seh::RunUnderGuard(seh::Handles::kEveryException, &ReleasesThePipe, &context);
  controls_.Configure(VXIpcTestSwitches{});
  EXPECT_FALSE(result.returned);
  EXPECT_EQ(result.code, kAccessViolation);
  EXPECT_EQ(controls_.Record().pipeReleases, 0u);
  EXPECT_EQ(controls_.Record().pipesAlive, 1u);
  pipe.reset();
  EXPECT_EQ(controls_.Record().pipeReleases, 1u);
  EXPECT_EQ(controls_.Record().pipesAlive, 0u);
}

struct LoadContext {
  const wchar_t* library;
  HMODULE module;
  DWORD error;
};

void LoadsLibrary(void* context) {
  auto* c = static_cast<LoadContext*>(context);
  ::SetLastError(ERROR_SUCCESS);
  c->module = ::LoadLibraryW(c->library);
  c->error = ::GetLastError();
}

// raise-attach, read at the load. A copy under a name of its own, since this process holds
// VXIpc.dll already. Under Wine 8.0 the loader catches the exception raised in DllMain during
// DLL_PROCESS_ATTACH itself: LoadLibrary answers NULL with ERROR_NOACCESS (998, the exception
// code's own error) and the caller's guard sees nothing. A loader that let the exception reach
// the caller would show the guard reporting 0xC0000005 instead.
TEST_F(VXIpcSwitchTest, RaiseAttachFailsTheLoadOrReachesTheCaller) {
  test_support::temp_folder folder;
  const std::wstring copy = folder / L"VXIpcAttach.dll";
  ASSERT_TRUE(::CopyFileW((test_support::program_folder() + L"VXIpc.dll").c_str(), copy.c_str(), FALSE));
  LoadContext context{copy.c_str(), nullptr, 0};
  variable_.Set(L"raise-attach");
  const seh::GuardResult result =
      seh::RunUnderGuard(seh::Handles::kEveryException, &LoadsLibrary, &context);
  variable_.Set(nullptr);
  win::unique_hmodule loaded(context.module);
  if (result.returned) {
    EXPECT_EQ(context.module, nullptr);
    EXPECT_EQ(context.error, static_cast<DWORD>(ERROR_NOACCESS));
  } else {
    EXPECT_EQ(result.code, kAccessViolation);
  }
  EXPECT_EQ(::GetModuleHandleW(copy.c_str()), nullptr);
  // The same copy loads once the word is gone.
  loaded.reset(::LoadLibraryW(copy.c_str()));
  EXPECT_TRUE(loaded);
}

}  // namespace
