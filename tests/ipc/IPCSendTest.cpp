// IPCSend through the testbed VXIpc.dll to a tray process: every outcome, what it hands
// back, what it appends, and that everything it obtained is released, the pipe first.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/plugin/FailingAllocator.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IPCSend.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsData.h"
#include "base/SehGuard.h"
#include "ipc/IpcInterfaces.h"
#include "tests/ipc/IpcTestSupport.h"
#include "tests/ipc/RecordingLog.h"
#include "tests/support/raised_code_sets.h"

namespace {

using ipc_test::Tray;
using ipc_test::VXIpcControls;

VXIpcTestSwitches Switches(void (*set)(VXIpcTestSwitches&)) {
  VXIpcTestSwitches s{};
  if (set) set(s);
  return s;
}

struct Outcome {
  const char* name;
  std::vector<std::wstring> tray;  // tray arguments; empty: no tray at all
  VXIpcTestSwitches switches;
  bool nullBuffer;
  LONG result;
  const char* message;  // the line between the first and the last
  std::size_t appended;  // bytes of answer data appended
};

const std::string kPrefix("\x01kept\x00", 6);
constexpr char kSource[] = "DOZovaVer\\IEStartPageLock\\ROREVerIzaVavuro\\ROREVerIzaVavuro";

// The lines of one call: entry point and text, source and module checked for each.
void ExpectLines(const std::vector<std::pair<bool, std::string>>& want) {
  const std::vector<log_record::Entry> got = log_record::Take();
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].second);
    EXPECT_EQ(got[i].message, want[i].second);
    EXPECT_EQ(got[i].wide, want[i].first) << (want[i].first ? "write_log_w" : "write_log_a");
    EXPECT_EQ(got[i].source, kSource);
    EXPECT_EQ(got[i].module, 28u);
  }
}
constexpr bool kWide = true;
constexpr bool kNarrow = false;

class IPCSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(controls_.loaded());
    ipc_test::PointAtAbsentTray();
  }
  VXIpcControls controls_;
};

TEST_F(IPCSendTest, EveryOutcome) {
  const Outcome rows[] = {
      {"no output string", {L"--reply", L"1,0,2"}, {}, true, 1,
       "[IPCSend] pOutBuffer == NULL", 0},
      {"CreatePipe fails", {L"--reply", L"1,0,2"},
       Switches([](VXIpcTestSwitches& s) { s.failCreatePipe = 1, s.createPipeResult = -5; }),
       false, 1, "[IPCSend] oIPCPipe Create return failed!!!", 0},
      {"no tray: the pipe cannot be made", {}, {}, false, 1,
       "[IPCSend] oIPCPipe Create return failed!!!", 0},
      {"created, but no pipe stored", {L"--reply", L"1,0,2"},
       Switches([](VXIpcTestSwitches& s) { s.createPipeStoresNothing = 1; }), false,
       static_cast<LONG>(0x80040008), "[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x80040008",
       0},
      {"SendRequest fails", {L"--reply", L"1,0,2"},
       Switches([](VXIpcTestSwitches& s) { s.failSendRequest = 1, s.sendRequestResult = static_cast<std::int32_t>(0x80004005); }),
       false, static_cast<LONG>(0x80004005),
       "[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x80004005", 0},
      {"malformed answer", {L"--malformed"}, {}, false, static_cast<LONG>(0x8007000D),
       "[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x8007000d", 0},
      {"answer cut short", {L"--cut"}, {}, false, static_cast<LONG>(0x8007006D),
       "[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x8007006d", 0},
      // Mended: a success that stores no response is a failed send, not a null reference.
      {"success without a response", {L"--reply", L"1,0,2"},
       Switches([](VXIpcTestSwitches& s) { s.sendStoresNoResponse = 1; }), false,
       static_cast<LONG>(0x80004003),
       "[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x80004003", 0},
      {"negative error code", {L"--error", L"-5"}, {}, false, 0,
       "[IPCSend] pResponse GetErrorCode", 0},
      // Only a negative code is the far end's failure: a positive one goes on to the data,
      // which this tray does not send with a code.
      {"positive error code", {L"--error", L"5"}, {}, false, 0,
       "[IPCSend] pResponse GetData failed!!!", 0},
      {"largest positive error code", {L"--error", L"2147483647"}, {}, false, 0,
       "[IPCSend] pResponse GetData failed!!!", 0},
      {"GetData fails", {L"--reply", L"1,0,2"},
       Switches([](VXIpcTestSwitches& s) { s.failGetData = 1, s.getDataResult = static_cast<std::int32_t>(0x80004005); }),
       false, static_cast<LONG>(0x80004005), "[IPCSend] pResponse GetData failed!!!", 0},
      // A size that no string can hold ends the call like any other unusable data.
      {"data size beyond what a string holds", {L"--reply", L"1,0,2"},
       Switches([](VXIpcTestSwitches& s) { s.claimDataSize = 1, s.claimedDataSize = 0xFFFFFFFF; }),
       false, static_cast<LONG>(0x8007000E), "[IPCSend] pResponse GetData failed!!!", 0},
      {"no data", {L"--no-data"}, {}, false, 0, "[IPCSend] pResponse GetData failed!!!", 0},
      // A status that is not negative is success whatever its value, and is what is returned.
      {"GetData succeeds with status 1", {L"--reply", L"1,0,2"},
       Switches([](VXIpcTestSwitches& s) { s.succeedGetData = 1, s.getDataSuccessResult = 1; }),
       false, 1, "[IPCSend] return successfully", 12},
      {"success", {L"--reply", L"1,0,2"}, {}, false, 0, "[IPCSend] return successfully", 12},
      {"success, a long answer appended whole", {L"--reply", L"1,0,2", L"--length", L"70000"},
       {}, false, 0, "[IPCSend] return successfully", 70000},
  };
  IETIPS_NOTIFY_DATA request{};
  request.dwPid = 4242;
  for (const Outcome& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<Tray> tray;
    if (!row.tray.empty()) {
      tray = std::make_unique<Tray>(row.tray, false);
      ASSERT_TRUE(tray->started());
    }
    controls_.ResetRecord();
    controls_.Configure(row.switches);

    std::string buffer = kPrefix;
    log_record::Take();
    const LONG result = IPCSend(&request, row.nullBuffer ? nullptr : &buffer);
    controls_.Configure(VXIpcTestSwitches{});
    const bool success = row.appended > 0;
    ExpectLines({{kWide, "[IPCSend] is call in"},
                 {success ? kWide : kNarrow, row.message},
                 {kWide, "[IPCSend] is call out"}});

    EXPECT_EQ(result, row.result);
    ASSERT_EQ(buffer.size(), kPrefix.size() + row.appended);
    EXPECT_EQ(buffer.substr(0, kPrefix.size()), kPrefix) << "what was there stays in front";
    if (row.appended >= 12) {
      const IETIPS_REPLY_DATA expected = {1, 0, 2};
      EXPECT_EQ(buffer.compare(kPrefix.size(), 12,
                               std::string(reinterpret_cast<const char*>(&expected), 12)), 0);
      EXPECT_EQ(buffer.find_first_not_of('\xEE', kPrefix.size() + 12), std::string::npos);
    }

    const VXIpcTestRecord r = controls_.Record();
    EXPECT_EQ(r.createPipeCalls, row.nullBuffer ? 0u : 1u);
    EXPECT_EQ(r.managerRefs, 0) << "the manager is held only inside Create";
    EXPECT_EQ(r.pipesAlive, 0u);
    EXPECT_EQ(r.responsesAlive, 0u);
    EXPECT_EQ(r.pipeReleases, r.pipesMade);
    EXPECT_EQ(r.responseReleases, r.responsesMade);
    if (r.pipesMade && r.responsesMade) {
      EXPECT_LT(r.lastPipeFreedStamp, r.lastResponseFreedStamp) << "the pipe goes first";
    }
    if (r.sendCalls) {
      EXPECT_EQ(r.sendCalls, 1u);
      EXPECT_EQ(r.lastSendEndpoint[0], 2u);
      EXPECT_EQ(r.lastSendEndpoint[1], 1u);
      EXPECT_EQ(r.lastSendEndpoint[2], 80u);
      EXPECT_EQ(r.lastCommandId, 1007001u);
      EXPECT_EQ(r.lastSize, 5296u);
      EXPECT_EQ(r.lastTimeoutMs, 5000u);
      EXPECT_EQ(r.lastFlags, 0u);
    }
  }
}

// A step of the library that a fault stops fails the call, whatever the code raised and
// whatever the step stored before it raised: its own failure line, the fault's failure status
// (negative for every code, bit 31 clear or not), nothing appended. The tray answers every
// request, so a faulted step taken for success would append its reply.
class IPCSendFaultTest : public IPCSendTest,
                         public ::testing::WithParamInterface<test_support::raised_code_set> {};

TEST_P(IPCSendFaultTest, AStepStoppedByAFaultFailsWhateverTheCodeAndWhateverItStored) {
  if (test_support::no_guard_sees(GetParam())) GTEST_SKIP() << test_support::kNoGuardSeesReason;
  struct Step {
    const char* name;
    std::uint32_t VXIpcTestSwitches::*raise;
    const char* message;
    bool sendStoresResponse;  // the send stored a response before the fault, or returned it
    bool responseReleased;    // the response is IPCSend's to release
  };
  const Step steps[] = {
      {"SendRequest raises before it stores", &VXIpcTestSwitches::raiseSend,
       "[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x%x", false, false},
      // The response it stored is not a reference handed over: dropped, never used or released.
      {"SendRequest stores its response, then raises", &VXIpcTestSwitches::raiseAfterSend,
       "[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x%x", true, false},
      {"GetErrorCode raises before it stores", &VXIpcTestSwitches::raiseGetErrorCode,
       "[IPCSend] pResponse GetErrorCode", true, true},
      {"GetErrorCode stores code 0, then raises", &VXIpcTestSwitches::raiseAfterGetErrorCode,
       "[IPCSend] pResponse GetErrorCode", true, true},
      {"GetData raises before it stores", &VXIpcTestSwitches::raiseGetData,
       "[IPCSend] pResponse GetData failed!!!", true, true},
      {"GetData stores the reply's pointer and size, then raises",
       &VXIpcTestSwitches::raiseAfterGetData, "[IPCSend] pResponse GetData failed!!!", true, true},
  };
  Tray tray({L"--reply", L"1,0,2"}, false);
  ASSERT_TRUE(tray.started());
  IETIPS_NOTIFY_DATA request{};
  for (const Step& step : steps) {
    for (const test_support::raised_code& raised : test_support::codes_of(GetParam())) {
      SCOPED_TRACE(std::string(step.name) + ", " + raised.name);
      controls_.ResetRecord();
      VXIpcTestSwitches switches{};
      switches.*step.raise = 1;
      switches.raiseCode = raised.code;
      controls_.Configure(switches);
      std::string buffer = kPrefix;
      log_record::Take();
      const LONG result = IPCSend(&request, &buffer);
      controls_.Configure(VXIpcTestSwitches{});

      const LONG failure = seh::FaultStatus(raised.code);
      EXPECT_EQ(static_cast<std::uint32_t>(result), static_cast<std::uint32_t>(failure));
      EXPECT_LT(result, 0) << "a failure to HipsUserQuery, which reads the sign";
      char message[128];
      std::snprintf(message, sizeof message, step.message, static_cast<unsigned int>(failure));
      ExpectLines({{kWide, "[IPCSend] is call in"},
                   {kNarrow, message},
                   {kWide, "[IPCSend] is call out"}});
      EXPECT_EQ(buffer, kPrefix);

      VXIpcTestRecord r = controls_.Record();
      EXPECT_EQ(r.sendCalls, 1u);
      EXPECT_EQ(r.pipesAlive, 0u);
      EXPECT_EQ(r.managerRefs, 0);
      EXPECT_EQ(r.responsesMade, step.sendStoresResponse ? 1u : 0u);
      EXPECT_EQ(r.responseReleases, step.responseReleased ? 1u : 0u);
      EXPECT_EQ(r.responsesAlive, step.sendStoresResponse && !step.responseReleased ? 1u : 0u);
      if (step.responseReleased) {
        EXPECT_LT(r.lastPipeFreedStamp, r.lastResponseFreedStamp) << "the pipe goes first";
      }
      // The dropped response goes here, so that the next row counts from nothing alive.
      if (r.responsesAlive != 0 && r.lastResponseMade != 0)
        reinterpret_cast<IPC::IIpcResponse*>(r.lastResponseMade)->Release();
    }
  }
  EXPECT_EQ(controls_.Record().responsesAlive, 0u);
}
INSTANTIATE_TEST_SUITE_P(Codes, IPCSendFaultTest, test_support::raised_code_sets(),
                         test_support::raised_code_set_name);

// The answer arrives but the output string cannot grow to hold it: the call's failure, the
// string as it was, everything released.
TEST_F(IPCSendTest, AnAnswerThatCannotBeHeldIsAFailure) {
  Tray tray({L"--reply", L"1,0,2"}, false);
  ASSERT_TRUE(tray.started());
  controls_.ResetRecord();
  IETIPS_NOTIFY_DATA request{};
  // Growing 4000 bytes by the 12 of the answer asks for a new block of more than 6000 bytes;
  // nothing else in the call asks for as much.
  const std::string held(4000, 'k');
  std::string buffer = held;
  log_record::Take();
  LONG result = 0;
  std::size_t refused = 0;
  {
    test_alloc::ScopedAllocationFailure failing(6000);
    result = IPCSend(&request, &buffer);
    refused = failing.refused();
  }
  EXPECT_EQ(result, static_cast<LONG>(0x8007000E));
  EXPECT_EQ(refused, 1u);
  EXPECT_EQ(buffer, held);
  ExpectLines({{kWide, "[IPCSend] is call in"},
               {kNarrow, "[IPCSend] pResponse GetData failed!!!"},
               {kWide, "[IPCSend] is call out"}});
  const VXIpcTestRecord r = controls_.Record();
  EXPECT_EQ(r.sendCalls, 1u);
  EXPECT_EQ(r.pipesAlive, 0u);
  EXPECT_EQ(r.responsesAlive, 0u);
  EXPECT_EQ(r.managerRefs, 0);
}

// The wait cut to 300 ms by the library's waitms switch: the give-up is what is tested here;
// the real 5000 ms is waited end to end by the decision test of a silent tray.
TEST_F(IPCSendTest, ATrayThatNeverAnswersIsGivenUpAfterTheTimeOut) {
  Tray tray({L"--no-reply"}, false);
  ASSERT_TRUE(tray.started());
  VXIpcTestSwitches switches{};
  switches.waitMs = 300;
  controls_.Configure(switches);
  IETIPS_NOTIFY_DATA request{};
  std::string buffer = kPrefix;
  log_record::Take();
  const ULONGLONG start = ::GetTickCount64();
  const LONG result = IPCSend(&request, &buffer);
  const ULONGLONG elapsed = ::GetTickCount64() - start;
  EXPECT_EQ(result, static_cast<LONG>(0x800705B4));  // the testbed library's time-out status
  ExpectLines({{kWide, "[IPCSend] is call in"},
               {kNarrow, "[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x800705b4"},
               {kWide, "[IPCSend] is call out"}});
  EXPECT_EQ(buffer, kPrefix);
  EXPECT_GE(elapsed, 300u) << "the wait ran its course";
  EXPECT_LE(elapsed, 1800u) << "the wait plus a small margin";
  const VXIpcTestRecord r = controls_.Record();
  EXPECT_EQ(r.lastTimeoutMs, 5000u) << "the time-out the plug-in asked";
  EXPECT_EQ(r.pipesAlive, 0u);
  EXPECT_EQ(r.responsesMade, 0u);
}

TEST_F(IPCSendTest, CallsOnSeveralThreadsAtOnceEachGetTheirAnswer) {
  Tray tray({L"--reply", L"1,0,2", L"--delay-ms", L"20"}, false);
  ASSERT_TRUE(tray.started());
  constexpr int kThreads = 8;
  constexpr int kCalls = 10;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&answered, t] {
      IETIPS_NOTIFY_DATA request{};
      request.dwPid = static_cast<std::uint32_t>(t);
      for (int i = 0; i < kCalls; ++i) {
        std::string buffer;
        if (IPCSend(&request, &buffer) == 0 && buffer.size() == 12) ++answered;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(answered.load(), kThreads * kCalls);
  for (const log_record::Entry& e : log_record::Take())
    if (e.message.find("fail") != std::string::npos) ADD_FAILURE() << e.message;
  const VXIpcTestRecord r = controls_.Record();
  EXPECT_EQ(r.pipesMade, static_cast<std::uint32_t>(kThreads * kCalls));
  EXPECT_EQ(r.pipesAlive, 0u);
  EXPECT_EQ(r.responsesAlive, 0u);
  EXPECT_EQ(r.managerRefs, 0);
}

}  // namespace
