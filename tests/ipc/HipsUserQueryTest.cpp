// HipsUserQuery to a tray process: the request reaches it byte for byte, and the reply is
// read from the first 12 bytes of the answer or left alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/HipsUserQuery.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsText.h"
#include "tests/ipc/IpcTestSupport.h"
#include "tests/ipc/RecordingLog.h"
#include "tests/ipc/SampleRequest.h"
#include "testbed/vxipc/VXIpcWire.h"

namespace {

using ipc_test::kDigest;
using ipc_test::SampleRequest;
using ipc_test::Text;
using ipc_test::Tray;
using ipc_test::VXIpcControls;

// The four bytes are copied out rather than read through a cast pointer, since offsets into a byte
// vector promise no alignment. The value is in the machine's own byte order, and at + 4 must not
// pass the end of b.
std::uint32_t U32(const std::vector<unsigned char>& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The characters of a text field at offset, with the zeros that must follow it.
void ExpectTextAt(const std::vector<unsigned char>& b, std::size_t at, const std::wstring& text) {
  // A text field is 261 UTF-16 units, 522 bytes, and all of them are compared: a text of 259
  // characters must be followed by zeros at 259 and 260, so leftovers behind the terminator fail
  // too.
  for (std::size_t i = 0; i < 261; ++i) {
    std::uint16_t c;
    std::memcpy(&c, b.data() + at + 2 * i, 2);
    const std::uint16_t want = i < text.size() ? text[i] : 0;
    // ASSERT leaves only this helper at the first wrong character, so one bad field gives one
    // message and the calling test goes on to the next field.
    ASSERT_EQ(c, want) << "field at " << at << ", character " << i;
  }
}

// The range is half-open: from is checked, to is not, so the end given can be the offset of the
// next field.
void ExpectZeros(const std::vector<unsigned char>& b, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) ASSERT_EQ(b[i], 0) << "byte " << i;
}

// Each wide character is cut to one char, which keeps the text only while it is ASCII.
std::string Narrow(const std::wstring& ascii) { return std::string(ascii.begin(), ascii.end()); }

// HipsUserQuery's own lines (all wide), around the lines of IPCSend.
void ExpectQueryLines(const std::vector<std::string>& first, const std::string& last) {
  std::vector<log_record::Entry> got = log_record::Take();
  // This keeps the indexing below in bounds. It relies on first holding at least one line, because
  // got.size() - 2 is read as well; both callers pass two.
  ASSERT_GE(got.size(), first.size() + 1);
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(got[i].message, first[i]);
    EXPECT_TRUE(got[i].wide);
  }
  // With two lines in first, IPCSend's opening line must be at index 2, and its closing line just
  // before the query's last. What IPCSend logs in between depends on the outcome, so its text is
  // not compared here; source and module are checked for every line.
  EXPECT_EQ(got[first.size()].message, "[IPCSend] is call in");
  EXPECT_EQ(got[got.size() - 2].message, "[IPCSend] is call out");
  EXPECT_EQ(got.back().message, last);
  EXPECT_TRUE(got.back().wide);
  for (const log_record::Entry& e : got) {
    EXPECT_EQ(e.source, "DOZovaVer\\IEStartPageLock\\ROREVerIzaVavuro\\ROREVerIzaVavuro");
    EXPECT_EQ(e.module, 28u);
  }
}

// Each test gets its own controls and starts pointed at an absent tray, so a test or row that
// starts no Tray gets a failed query rather than an answer.
class HipsUserQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(controls_.loaded());
    ipc_test::PointAtAbsentTray();
  }
  VXIpcControls controls_;
};

TEST_F(HipsUserQueryTest, TheRequestReachesTheTrayByteForByteAndTheReplyComesBack) {
  // The other tests pass false as a second argument; this one, which reads RecordedFrame
  // afterwards, does not.
  Tray tray({L"--reply", L"1,0,2"});
  ASSERT_TRUE(tray.started());
  const IETIPS_NOTIFY_DATA request = SampleRequest();
  IETIPS_REPLY_DATA reply{};
  // Lines recorded so far are dropped, because ExpectQueryLines matches from the first entry.
  log_record::Take();
  ASSERT_TRUE(HipsUserQuery(request, reply));
  // The type is logged in decimal: 1077249 is 0x107001. The three bytes ending wszValue are the
  // UTF-8 form of U+4E2D, so the wide text must be converted, not narrowed. Empty fields leave
  // nothing after their equals sign.
  ExpectQueryLines(
      {"1-HipsUserQuery is call IETIPS_NOTIFY_DATA dwDataType=2, eNotifyTipsType=1077249, "
       "tszCompanyInfo=, tszProcPath=" + Narrow(Text(259, L'A')) +
           ", tszProcSign=, dwProcSecLevel=3, dwBusinessInfo=1",
       "2-HipsUserQuery is call IETIPS_NOTIFY_DATA opt=52, dwPid=4242, wszRegPath=" +
           Narrow(Text(259, L'a')) + ", wszValueName=" + Narrow(Text(259, L'K')) +
           ", wszValue=http://new.example/\xe4\xb8\xad, wszCurValue="},
      "[HipsUserQuery] return success bBlock=1, bNeedLog=0, eUserReply=2");
  EXPECT_EQ(reply.bBlock, 1u);
  EXPECT_EQ(reply.bNeedLog, 0u);
  EXPECT_EQ(reply.eUserReply, 2u);

  const std::vector<unsigned char> frame = tray.RecordedFrame();
  // The frame is the wire header followed at once by the 5296 bytes of the request, with nothing
  // after them.
  ASSERT_EQ(frame.size(), sizeof(vxipc_wire::RequestHeader) + 5296);
  vxipc_wire::RequestHeader header;
  std::memcpy(&header, frame.data(), sizeof header);
  EXPECT_EQ(header.endpointType, 2u);
  EXPECT_EQ(header.endpointSessionId, 1u);
  EXPECT_EQ(header.endpointId, 80u);
  // This command number is decimal 1007001; the notify type checked further down is hexadecimal
  // 0x107001. They look alike but are different values.
  EXPECT_EQ(header.commandId, 1007001u);
  EXPECT_EQ(header.timeoutMs, 5000u);
  EXPECT_EQ(header.flags, 0u);
  const std::vector<unsigned char> b(frame.begin() + sizeof header, frame.end());
  // This shows the bytes travel unchanged, but both sides share one struct, so a moved field would
  // still pass. The raw offsets below catch that.
  EXPECT_EQ(std::memcmp(b.data(), &request, 5296), 0);

  // The layout the tray reads, from raw offsets.
  EXPECT_EQ(U32(b, 0), 2u);
  EXPECT_EQ(U32(b, 4), 0x107001u);
  ExpectZeros(b, 8, 530);  // tszCompanyInfo
  // Offsets follow from the field size: 8 + 522 = 530, 530 + 522 = 1052, 1052 + 522 = 1574.
  ExpectTextAt(b, 530, Text(259, L'A'));
  ExpectZeros(b, 1052, 1574);  // tszProcSign
  EXPECT_EQ(std::memcmp(b.data() + 1574, kDigest, 16), 0) << "the raw digest";
  // The digest ends at 1574 + 16 = 1590, and the next 32-bit field needs a multiple of 4. The two
  // padding bytes are sent as well, so they must be zero rather than whatever memory held.
  ExpectZeros(b, 1590, 1592);  // alignment
  EXPECT_EQ(U32(b, 1592), 3u);
  EXPECT_EQ(U32(b, 1596), 1u);
  EXPECT_EQ(U32(b, 1600), 52u);
  EXPECT_EQ(U32(b, 1604), 4242u);
  ExpectZeros(b, 1608, 1612);  // dwReserved
  ExpectTextAt(b, 1612, Text(259, L'a'));  // 259 characters arrive whole
  ExpectTextAt(b, 2134, Text(259, L'K'));  // 260 are cut to 259
  ExpectTextAt(b, 2656, L"http://new.example/\x4e2d");
  ExpectTextAt(b, 3178, L"");
  ExpectZeros(b, 3700, 5296);  // byReserved
}

// A record filled without the copy rule: every text field full, with no NUL in it, and the
// reserved bytes after the last one not zero either. The record ends where an unreadable page
// begins, so a read past the last field would fault. Each text is logged to its field's end and
// no further; the second line is cut by the front-end's buffer (1023 characters here, as in the
// logging library).
TEST_F(HipsUserQueryTest, TextsWithoutANulAreLoggedToTheirFieldsEnd) {
  constexpr std::size_t kPage = 4096;
  // The record is larger than one page, so two pages hold it and the third becomes the barrier. At
  // 5296 bytes it starts at 8192 - 5296 = 2896, which is still aligned for its 32-bit fields.
  void* const pages = ::VirtualAlloc(nullptr, 3 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(pages, nullptr);
  DWORD oldProtect = 0;
  ASSERT_TRUE(::VirtualProtect(static_cast<char*>(pages) + 2 * kPage, kPage, PAGE_NOACCESS,
                               &oldProtect));
  auto* request = reinterpret_cast<IETIPS_NOTIFY_DATA*>(static_cast<char*>(pages) + 2 * kPage -
                                                        sizeof(IETIPS_NOTIFY_DATA));
  std::memset(request, 0, sizeof *request);
  request->dwDataType = 2;
  request->eNotifyTipsType = 0x107001;
  request->dwProcSecLevel = 3;
  request->dwBusinessInfo = 1;
  request->opt = 52;
  request->dwPid = 4242;
  struct Field {
    tips_wchar_t* text;
    wchar_t fill;
  };
  // Each field has its own letter, so a read that runs on into a neighbour shows in the logged
  // line as a foreign character.
  const Field fields[] = {{request->tszCompanyInfo, L'c'}, {request->tszProcPath, L'p'},
                          {request->tszProcSign, L's'},    {request->wszRegPath, L'r'},
                          {request->wszValueName, L'n'},   {request->wszValue, L'v'},
                          {request->wszCurValue, L'u'}};
  for (const Field& f : fields) std::fill_n(f.text, kTipsTextChars, f.fill);
  std::memset(request->byReserved, 'Z', sizeof request->byReserved);

  IETIPS_REPLY_DATA reply{};
  log_record::Take();
  // The query fails for want of a tray, yet both request lines are expected, so they must be
  // logged whatever becomes of the send.
  EXPECT_FALSE(HipsUserQuery(*request, reply));  // no tray
  const auto full = [](char c) { return std::string(kTipsTextChars, c); };
  // Four full fields are 4 * 261 = 1044 characters before any label, so this line must be cut, and
  // the cut falls within wszCurValue. The first line has three such fields and fits whole.
  const std::string second =
      "2-HipsUserQuery is call IETIPS_NOTIFY_DATA opt=52, dwPid=4242, wszRegPath=" + full('r') +
      ", wszValueName=" + full('n') + ", wszValue=" + full('v') + ", wszCurValue=" + full('u');
  ExpectQueryLines(
      {"1-HipsUserQuery is call IETIPS_NOTIFY_DATA dwDataType=2, eNotifyTipsType=1077249, "
       "tszCompanyInfo=" + full('c') + ", tszProcPath=" + full('p') + ", tszProcSign=" +
           full('s') + ", dwProcSecLevel=3, dwBusinessInfo=1",
       second.substr(0, 1023)},
      "[HipsUserQuery] return failed bBlock=0, bNeedLog=0, eUserReply=0");
  ::VirtualFree(pages, 0, MEM_RELEASE);
}

TEST_F(HipsUserQueryTest, TheReplyIsTheFirst12BytesOrNothing) {
  struct Row {
    const char* name;
    std::vector<std::wstring> tray;  // empty: no tray
    bool received;
    IETIPS_REPLY_DATA reply;  // when received
  };
  // The rows stand on both sides of the limits: 11 bytes fail where 12 and more succeed, and a
  // delay of 1500 ms is waited out where 5600 ms exceeds the 5000 ms time-out.
  const Row rows[] = {
      {"a reply of 12 bytes", {L"--reply", L"1,0,2"}, true, {1, 0, 2}},
      {"a longer answer: the first 12 bytes", {L"--reply", L"0,1,3", L"--length", L"40"}, true,
       {0, 1, 3}},
      {"a reply after a delay", {L"--reply", L"1,1,1", L"--delay-ms", L"1500"}, true, {1, 1, 1}},
      {"an answer of 11 bytes", {L"--reply", L"1,0,2", L"--length", L"11"}, false, {}},
      {"a negative error code", {L"--error", L"-2147467259"}, false, {}},
      {"no data", {L"--no-data"}, false, {}},
      {"a malformed answer", {L"--malformed"}, false, {}},
      {"no tray", {}, false, {}},
      {"the wire's largest answer, 1 MiB: the first 12 bytes",
       {L"--reply", L"1,1,4", L"--length", L"1048576"}, true, {1, 1, 4}},
      {"an answer of 1 byte", {L"--reply", L"1,0,2", L"--length", L"1"}, false, {}},
      {"values no tray sends come back as sent", {L"--reply", L"0x7FFFFFFF,0x12345678,0x5A5A5A5A"},
       true, {0x7FFFFFFF, 0x12345678, 0x5A5A5A5A}},
      {"the pipe closed mid-answer", {L"--cut"}, false, {}},
      {"an answer after the time-out", {L"--reply", L"1,1,1", L"--delay-ms", L"5600"}, false, {}},
  };
  const IETIPS_NOTIFY_DATA request = SampleRequest();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The tray belongs to one row and is destroyed at the end of its pass, so it cannot answer the
    // next row's query. It stays null for the row without a tray.
    std::unique_ptr<Tray> tray;
    if (!row.tray.empty()) {
      tray = std::make_unique<Tray>(row.tray, false);
      ASSERT_TRUE(tray->started());
    }
    // No row replies with 7, 8 or 9, so a failed query that wrote anything to the reply, even
    // zeros, is noticed.
    const IETIPS_REPLY_DATA before = {7, 8, 9};
    IETIPS_REPLY_DATA reply = before;
    log_record::Take();
    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(HipsUserQuery(request, reply), row.received);
    const ULONGLONG elapsed = ::GetTickCount64() - start;
    char last[96];
    // A failed query logs the reply as the caller left it, hence 7, 8 and 9. The longest line,
    // from the row with the large values, is 91 characters and fits the buffer with its NUL.
    std::snprintf(last, sizeof last, "[HipsUserQuery] return %s bBlock=%u, bNeedLog=%u, eUserReply=%u",
                  row.received ? "success" : "failed", row.received ? row.reply.bBlock : 7,
                  row.received ? row.reply.bNeedLog : 8, row.received ? row.reply.eUserReply : 9);
    {
      SCOPED_TRACE("log lines");
      std::vector<log_record::Entry> got = log_record::Take();
      // Five is the least a query logs: its own two request lines, IPCSend's opening and closing
      // lines, and the result.
      ASSERT_GE(got.size(), 5u);
      EXPECT_EQ(got.back().message, last);
      EXPECT_TRUE(got.back().wide);
    }
    const IETIPS_REPLY_DATA& want = row.received ? row.reply : before;
    EXPECT_EQ(reply.bBlock, want.bBlock);
    EXPECT_EQ(reply.bNeedLog, want.bNeedLog);
    EXPECT_EQ(reply.eUserReply, want.eUserReply);
    if (row.tray.empty()) {
      EXPECT_LT(elapsed, 2000u) << "with no tray the query fails at once";
    }
    // Checked after every row, so a pipe or response left behind on a failure path is reported
    // under the row that caused it.
    EXPECT_EQ(controls_.Record().pipesAlive, 0u);
    EXPECT_EQ(controls_.Record().responsesAlive, 0u);
  }
}

// The wait cut to 300 ms by the library's waitms switch, as in IPCSendTest.
TEST_F(HipsUserQueryTest, ATrayThatNeverAnswersFailsTheQueryWithinTheTimeOut) {
  Tray tray({L"--no-reply"}, false);
  ASSERT_TRUE(tray.started());
  VXIpcTestSwitches switches{};
  switches.waitMs = 300;
  // The switch has to be set before the query, since it shortens the wait made inside that call.
  controls_.Configure(switches);
  IETIPS_REPLY_DATA reply{};
  log_record::Take();
  const ULONGLONG start = ::GetTickCount64();
  EXPECT_FALSE(HipsUserQuery(SampleRequest(), reply));
  EXPECT_EQ(log_record::Take().back().message,
            "[HipsUserQuery] return failed bBlock=0, bNeedLog=0, eUserReply=0");
  const ULONGLONG elapsed = ::GetTickCount64() - start;
  EXPECT_GE(elapsed, 300u) << "the query waited for the answer until the time-out";
  EXPECT_LE(elapsed, 1800u) << "the wait plus a small margin";
  // The switch shortens only the actual wait; the library must still have been asked for the full
  // 5000 ms.
  EXPECT_EQ(controls_.Record().lastTimeoutMs, 5000u) << "the time-out the plug-in asked";
  EXPECT_EQ(reply.bBlock, 0u);
  EXPECT_EQ(reply.bNeedLog, 0u);
  EXPECT_EQ(reply.eUserReply, 0u);
}

}  // namespace
