// IPC::CVXIpcPipe against the testbed VXIpc.dll and tray: creation, the reference rules and
// the fourteen forwarding operations.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/SehGuard.h"
#include "tests/ipc/IpcTestSupport.h"
#include "ipc/VXIpcPipe.h"
#include "tests/support/raised_code_sets.h"

namespace {

using ipc_test::Tray;
using ipc_test::VXIpcControls;

constexpr LONG kNoPipe = static_cast<LONG>(0x80040008);

class VXIpcPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(controls_.loaded());
    ipc_test::PointAtAbsentTray();
  }
  VXIpcControls controls_;
};

TEST_F(VXIpcPipeTest, CreateMakesTheVexamgrPipeHoldingTheManagerOnlyMeanwhile) {
  Tray tray({L"--reply", L"0,0,0"});
  ASSERT_TRUE(tray.started());
  {
    IPC::CVXIpcPipe pipe;
    ASSERT_TRUE(pipe.Create());
    EXPECT_TRUE(pipe.HasPipe());
    const VXIpcTestRecord r = controls_.Record();
    EXPECT_EQ(r.createPipeCalls, 1u);
    EXPECT_STREQ(r.lastPipeName, L"vexamgr");
    EXPECT_EQ(r.lastCreateEndpoint[0], 1u);
    EXPECT_EQ(r.lastCreateEndpoint[1], 0u);
    EXPECT_EQ(r.lastCreateEndpoint[2], 80u);
    EXPECT_EQ(r.managerRefsDuringCreatePipe, 1);
    EXPECT_EQ(r.managerRefs, 0);
    EXPECT_EQ(r.pipesAlive, 1u);
  }
  const VXIpcTestRecord r = controls_.Record();
  EXPECT_EQ(r.pipesAlive, 0u);
  EXPECT_EQ(r.pipeReleases, 1u);
}

TEST_F(VXIpcPipeTest, CreateIsFalseForEveryResultOtherThanZero) {
  struct Row {
    const char* name;
    bool trayRunning;
    std::int32_t createPipeResult;  // 0: no switch
  };
  const Row rows[] = {
      {"result 1, not negative", true, 1},
      {"result E_FAIL", true, static_cast<std::int32_t>(0x80004005)},
      {"no tray serving the pipe", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    controls_.ResetRecord();
    VXIpcTestSwitches switches{};
    switches.failCreatePipe = row.createPipeResult != 0;
    switches.createPipeResult = row.createPipeResult;
    controls_.Configure(switches);
    std::unique_ptr<Tray> tray;
    if (row.trayRunning) {
      tray = std::make_unique<Tray>(std::vector<std::wstring>{L"--reply", L"0,0,0"});
      ASSERT_TRUE(tray->started());
    }
    IPC::CVXIpcPipe pipe;
    EXPECT_FALSE(pipe.Create());
    EXPECT_FALSE(pipe.HasPipe());
    const VXIpcTestRecord r = controls_.Record();
    EXPECT_EQ(r.createPipeCalls, 1u);
    EXPECT_EQ(r.managerRefs, 0);
    EXPECT_EQ(r.pipesMade, 0u);
    EXPECT_EQ(pipe.SendRequest(nullptr, 0, nullptr, 0, 0, 0, nullptr), kNoPipe);
    EXPECT_EQ(controls_.Record().pipeOperationCalls, 0u);
  }
}

// Each operation of a wrapper, called with arguments of its own.
struct Forward {
  const char* name;
  std::uint32_t position;  // of the pipe operation it reaches
  std::uint32_t argCount;
  LONG (*call)(IPC::CVXIpcPipe&, void**);
};
#define A(i) a[i]
const Forward kForwards[] = {
    {"1", 4, 1, [](IPC::CVXIpcPipe& p, void** a) { return p.Operation1(A(0)); }},
    {"2", 5, 1, [](IPC::CVXIpcPipe& p, void** a) { return p.Operation2(A(0)); }},
    {"3", 6, 1, [](IPC::CVXIpcPipe& p, void** a) { return p.Operation3(A(0)); }},
    {"4", 7, 1, [](IPC::CVXIpcPipe& p, void** a) { return p.Operation4(A(0)); }},
    {"5", 7, 1, [](IPC::CVXIpcPipe& p, void** a) { return p.Operation5(A(0)); }},
    {"6", 9, 1, [](IPC::CVXIpcPipe& p, void** a) { return p.Operation6(A(0)); }},
    {"7", 10, 7,
     [](IPC::CVXIpcPipe& p, void** a) {
       return p.Operation7(A(0), A(1), A(2), A(3), A(4), A(5), A(6));
     }},
    {"8 SendRequest", 11, 7,
     [](IPC::CVXIpcPipe& p, void** a) {
       return p.SendRequest(static_cast<const IPC::IpcEndpoint*>(A(0)),
                            static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(A(1))), A(2),
                            static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(A(3))),
                            static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(A(4))),
                            static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(A(5))),
                            static_cast<IPC::IIpcResponse**>(A(6)));
     }},
    {"9", 12, 6,
     [](IPC::CVXIpcPipe& p, void** a) { return p.Operation9(A(0), A(1), A(2), A(3), A(4), A(5)); }},
    {"10", 13, 6,
     [](IPC::CVXIpcPipe& p, void** a) { return p.Operation10(A(0), A(1), A(2), A(3), A(4), A(5)); }},
    {"11", 14, 4, [](IPC::CVXIpcPipe& p, void** a) { return p.Operation11(A(0), A(1), A(2), A(3)); }},
    {"12", 15, 1, [](IPC::CVXIpcPipe& p, void** a) { return p.Operation12(A(0)); }},
    {"13", 16, 2, [](IPC::CVXIpcPipe& p, void** a) { return p.Operation13(A(0), A(1)); }},
    {"14", 17, 1, [](IPC::CVXIpcPipe& p, void** a) { return p.Operation14(A(0)); }},
};
#undef A

TEST_F(VXIpcPipeTest, WithoutAPipeEveryOperationAnswersNoPipeAndCallsNothing) {
  IPC::CVXIpcPipe pipe;
  void* args[7] = {};
  for (const Forward& f : kForwards) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.call(pipe, args), kNoPipe);
  }
  EXPECT_EQ(controls_.Record().pipeOperationCalls, 0u);
  EXPECT_EQ(controls_.Record().createPipeCalls, 0u);
}

TEST_F(VXIpcPipeTest, EachOperationReachesItsPlaceWithItsArgumentsUnchanged) {
  Tray tray({L"--reply", L"0,0,0"});
  ASSERT_TRUE(tray.started());
  IPC::CVXIpcPipe pipe;
  ASSERT_TRUE(pipe.Create());
  // SendRequest's arguments: a real request, so that the library can carry it.
  const IPC::IpcEndpoint endpoint = {2, 1, 80};
  unsigned char data[16] = {};
  IPC::IIpcResponse* response = nullptr;
  for (const Forward& f : kForwards) {
    SCOPED_TRACE(f.name);
    void* args[7];
    for (int i = 0; i < 7; ++i)
      args[i] = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x1000 * f.position + i + 1));
    if (f.position == 11) {
      args[0] = const_cast<IPC::IpcEndpoint*>(&endpoint);
      args[1] = reinterpret_cast<void*>(std::uintptr_t{77});
      args[2] = data;
      args[3] = reinterpret_cast<void*>(std::uintptr_t{sizeof data});
      args[4] = reinterpret_cast<void*>(std::uintptr_t{3000});
      args[5] = reinterpret_cast<void*>(std::uintptr_t{9});
      args[6] = &response;
    }
    const LONG result = f.call(pipe, args);
    const VXIpcTestRecord r = controls_.Record();
    EXPECT_EQ(r.lastOperationPosition, f.position);
    ASSERT_EQ(r.lastOperationArgCount, f.argCount);
    for (std::uint32_t i = 0; i < f.argCount; ++i)
      EXPECT_EQ(r.lastOperationArgs[i], reinterpret_cast<std::uintptr_t>(args[i])) << "argument " << i;
    if (f.position == 11) {
      // The tray refuses a request that is not a user query, but it answers: success.
      EXPECT_EQ(result, 0);
      ASSERT_NE(response, nullptr);
      win::com_ptr<IPC::IIpcResponse> held;
      held.reset(response);
      LONG code = 0;
      held->GetErrorCode(&code);
      EXPECT_EQ(code, static_cast<LONG>(0x80070057));
    } else {
      EXPECT_EQ(result, static_cast<LONG>(0x80004001)) << "the pipe's own result";
    }
  }
  EXPECT_EQ(controls_.Record().responsesAlive, 0u);
}

// A forwarded operation that a fault stops answers the fault's failure status, negative for
// every code, and is noted as not returned; the next call that returns clears the note.
class VXIpcPipeFaultTest : public VXIpcPipeTest,
                           public ::testing::WithParamInterface<test_support::raised_code_set> {};

TEST_P(VXIpcPipeFaultTest, AFaultInsideAnOperationIsItsFailureWhateverTheCode) {
  if (test_support::no_guard_sees(GetParam())) GTEST_SKIP() << test_support::kNoGuardSeesReason;
  Tray tray({L"--reply", L"0,0,0"});
  ASSERT_TRUE(tray.started());
  IPC::CVXIpcPipe pipe;
  ASSERT_TRUE(pipe.Create());
  EXPECT_TRUE(pipe.LastCallReturned()) << "before any operation";
  const IPC::IpcEndpoint endpoint = {2, 1, 80};
  unsigned char data[16] = {};
  for (const test_support::raised_code& raised : test_support::codes_of(GetParam())) {
    SCOPED_TRACE(raised.name);
    VXIpcTestSwitches switches{};
    switches.raiseSend = 1;
    switches.raiseCode = raised.code;
    controls_.Configure(switches);
    IPC::IIpcResponse* response = nullptr;
    const LONG result = pipe.SendRequest(&endpoint, 77, data, sizeof data, 3000, 0, &response);
    controls_.Configure(VXIpcTestSwitches{});
    EXPECT_EQ(static_cast<std::uint32_t>(result),
              static_cast<std::uint32_t>(seh::FaultStatus(raised.code)));
    EXPECT_LT(result, 0);
    EXPECT_FALSE(pipe.LastCallReturned());
    EXPECT_EQ(response, nullptr);
    // An operation that returns, with the pipe's own failure, clears the note.
    EXPECT_EQ(pipe.Operation1(nullptr), static_cast<LONG>(0x80004001));
    EXPECT_TRUE(pipe.LastCallReturned());
  }
  // A wrapper left without a pipe calls nothing: no fault is noted for that call.
  VXIpcTestSwitches switches{};
  switches.raiseSend = 1;
  controls_.Configure(switches);
  IPC::IIpcResponse* response = nullptr;
  pipe.SendRequest(&endpoint, 77, data, sizeof data, 3000, 0, &response);
  controls_.Configure(VXIpcTestSwitches{});
  ASSERT_FALSE(pipe.LastCallReturned());
  pipe.ReleasePipe();
  EXPECT_EQ(pipe.SendRequest(&endpoint, 77, data, sizeof data, 3000, 0, &response), kNoPipe);
  EXPECT_TRUE(pipe.LastCallReturned());
}
INSTANTIATE_TEST_SUITE_P(Codes, VXIpcPipeFaultTest, test_support::raised_code_sets(),
                         test_support::raised_code_set_name);

TEST_F(VXIpcPipeTest, CreatePipeSuccessWithoutAPipeLeavesTheWrapperEmpty) {
  VXIpcTestSwitches switches{};
  switches.createPipeStoresNothing = 1;
  controls_.Configure(switches);
  IPC::CVXIpcPipe pipe;
  EXPECT_TRUE(pipe.Create());
  EXPECT_FALSE(pipe.HasPipe());
  EXPECT_EQ(pipe.SendRequest(nullptr, 0, nullptr, 0, 0, 0, nullptr), kNoPipe);
  EXPECT_EQ(controls_.Record().pipeOperationCalls, 0u);
  EXPECT_EQ(controls_.Record().managerRefs, 0);
}

TEST_F(VXIpcPipeTest, DestroyingAfterReleasingThePipeReleasesNothingMore) {
  Tray tray({L"--reply", L"0,0,0"});
  ASSERT_TRUE(tray.started());
  {
    IPC::CVXIpcPipe pipe;
    ASSERT_TRUE(pipe.Create());
    pipe.ReleasePipe();
    EXPECT_FALSE(pipe.HasPipe());
    EXPECT_EQ(controls_.Record().pipeReleases, 1u);
    EXPECT_EQ(controls_.Record().pipesAlive, 0u);
    EXPECT_EQ(pipe.Operation1(nullptr), kNoPipe);
  }
  EXPECT_EQ(controls_.Record().pipeReleases, 1u);
}

}  // namespace
