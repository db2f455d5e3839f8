// IPCSend's and HipsUserQuery's lines as they reach the log viewer's ring through the real
// logging library: module StartPageGuard, source ROREVerIzaVavuro, exact text.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/HipsUserQuery.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IPCSend.h"
#include "tests/ipc/IpcTestSupport.h"
#include "tests/support/log_capture.h"
#include "tests/support/registry_value_guard.h"

namespace {

using ipc_test::Tray;

class LogRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(controls_.loaded());
    capture_.take();
    ipc_test::PointAtAbsentTray();
  }
  // The lines go to the ring only while "EnableLogToView" leaves the viewer window out.
  test_support::registry_value_guard switches_{test_support::kLogSwitchesKey,
                                               test_support::kLogSwitchesValue};
  bool cleared_ = (switches_.remove_value(), true);
  ipc_test::VXIpcControls controls_;
  test_support::log_capture capture_;

  // The messages since the last call, each checked for module and source.
  std::vector<std::string> Messages() {
    std::vector<std::string> messages;
    for (const test_support::captured_line& line : capture_.take()) {
      EXPECT_TRUE(line.parsed) << line.text;
      EXPECT_EQ(line.module, "StartPageGuard") << line.text;
      EXPECT_EQ(line.source, "ROREVerIzaVavuro") << line.text;
      messages.push_back(line.message);
    }
    return messages;
  }
};

TEST_F(LogRingTest, IPCSendLinesReachTheRing) {
  IETIPS_NOTIFY_DATA request{};
  std::string buffer;
  capture_.take();

  EXPECT_EQ(IPCSend(&request, nullptr), 1);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"[IPCSend] is call in",
                                                  "[IPCSend] pOutBuffer == NULL",
                                                  "[IPCSend] is call out"}));

  VXIpcTestSwitches switches{};
  switches.createPipeStoresNothing = 1;
  controls_.Configure(switches);
  EXPECT_EQ(IPCSend(&request, &buffer), static_cast<LONG>(0x80040008));
  controls_.Configure(VXIpcTestSwitches{});
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{"[IPCSend] is call in",
                                      "[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x80040008",
                                      "[IPCSend] is call out"}));

  Tray tray({L"--reply", L"1,0,2"}, false);
  ASSERT_TRUE(tray.started());
  capture_.take();
  EXPECT_EQ(IPCSend(&request, &buffer), 0);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"[IPCSend] is call in",
                                                  "[IPCSend] return successfully",
                                                  "[IPCSend] is call out"}));
}

TEST_F(LogRingTest, HipsUserQueryLinesReachTheRing) {
  Tray tray({L"--reply", L"1,0,2"}, false);
  ASSERT_TRUE(tray.started());
  IETIPS_NOTIFY_DATA request{};
  request.dwDataType = 2;
  request.eNotifyTipsType = 0x107001;
  request.opt = 52;
  request.dwPid = 77;
  const wchar_t path[] = L"C:\\app.exe";
  std::copy(path, path + 10, request.tszProcPath);
  IETIPS_REPLY_DATA reply{};
  capture_.take();
  ASSERT_TRUE(HipsUserQuery(request, reply));
  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[0],
            "1-HipsUserQuery is call IETIPS_NOTIFY_DATA dwDataType=2, eNotifyTipsType=1077249, "
            "tszCompanyInfo=, tszProcPath=C:\\app.exe, tszProcSign=, dwProcSecLevel=0, "
            "dwBusinessInfo=0");
  EXPECT_EQ(messages[1],
            "2-HipsUserQuery is call IETIPS_NOTIFY_DATA opt=52, dwPid=77, wszRegPath=, "
            "wszValueName=, wszValue=, wszCurValue=");
  EXPECT_EQ(messages[5], "[HipsUserQuery] return success bBlock=1, bNeedLog=0, eUserReply=2");
}

}  // namespace
