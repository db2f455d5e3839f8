// The testbed tray meets malformed and short requests: it refuses or hangs up, and goes on
// serving.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/HipsUserQuery.h"
#include "testbed/tray/TrayCounters.h"
#include "testbed/vxipc/VXIpcWire.h"
#include "tests/ipc/IpcTestSupport.h"
#include "tests/ipc/SampleRequest.h"
#include "tests/support/temp_folder.h"

namespace {

// Drives a running tray over its named pipe, through HipsUserQuery and with raw frames written
// straight to the pipe, and checks the replies, the printed text and the recorded files. The tests
// start a tray with chosen switches, send requests while it lives and compare the results with
// fixed expectations. Raw connections open the path held in VXIPC_PIPE_PATH, so the tray has to be
// up first. Frame builds requests whose header may disagree with their payload, while QueryFrame
// rebuilds a proper query's bytes to compare with the recordings.
std::wstring PipePath() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = ::GetEnvironmentVariableW(L"VXIPC_PIPE_PATH", path, MAX_PATH);
  return std::wstring(path, length);
}

// The announced size goes into the header and the sent size decides how many payload bytes follow,
// so a caller can make the two disagree: announced 5296 with sent 100 gives a request that stops
// short.
std::vector<std::uint8_t> Frame(std::uint32_t magic, std::uint32_t command,
                                std::uint32_t announced, std::size_t sent) {
  vxipc_wire::RequestHeader h{magic, 2, 1, 80, command, 5000, 0, announced};
  // The 0x5A filler covers the whole buffer; the copy below then overwrites the header part, which
  // leaves the filler as payload.
  std::vector<std::uint8_t> bytes(sizeof h + sent, 0x5A);
  std::memcpy(bytes.data(), &h, sizeof h);
  return bytes;
}

TEST(Tray, RefusesOrHangsUpOnMalformedRequestsAndGoesOnServing) {
  ipc_test::VXIpcControls controls;
  ASSERT_TRUE(controls.loaded());
  ipc_test::Tray tray({L"--reply", L"1,0,2"}, false);
  ASSERT_TRUE(tray.started());
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // Picks the check made after the write. waits_for_more has no check of its own: the tray is
    // still owed bytes, so a read here would wait for an answer that is not due.
    enum { answered, hangs_up, waits_for_more } tray;  // answered: with an error
  };
  // The user query command, 1007001, is refused at 100 and at 5297 bytes, so a size one byte over
  // 5296 already counts as wrong. The 0x7FFFFFFF row sends no payload at all, so the tray has to
  // hang up on the announced size alone.
  const std::vector<Row> rows = {
      {"a few bytes, then hanging up", {1, 2, 3, 4, 5}, Row::waits_for_more},
      {"wrong magic", Frame(0x12345678, 1007001, 5296, 5296), Row::hangs_up},
      {"a payload over the bound", Frame(vxipc_wire::kRequestMagic, 1007001, 0x7FFFFFFF, 0),
       Row::hangs_up},
      {"a payload announced but cut short", Frame(vxipc_wire::kRequestMagic, 1007001, 5296, 100),
       Row::waits_for_more},
      {"a user query of 100 bytes", Frame(vxipc_wire::kRequestMagic, 1007001, 100, 100), Row::answered},
      {"a user query of 5297 bytes", Frame(vxipc_wire::kRequestMagic, 1007001, 5297, 5297), Row::answered},
      {"another command", Frame(vxipc_wire::kRequestMagic, 42, 5296, 5296), Row::answered},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Opened as the IPC library opens it: every instance may be taken for a moment (the
    // tray's listeners make the next ones as they get the processor), so a busy pipe is
    // waited for, within a bound.
    win::unique_hfile pipe;
    // Another client can take the instance between the wait and the next open, so the open is
    // tried again after each wait. With a busy pipe the bound is about 50 times 100 ms, or 5
    // seconds.
    for (int attempt = 0; attempt < 50 && !pipe; ++attempt) {
      pipe.reset(::CreateFileW(PipePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr));
      if (!pipe && ::GetLastError() == ERROR_PIPE_BUSY) ::WaitNamedPipeW(PipePath().c_str(), 100);
    }
    ASSERT_TRUE(pipe) << "error " << ::GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(pipe.get(), row.bytes.data(), static_cast<DWORD>(row.bytes.size()),
                            &written, nullptr));
    if (row.tray == Row::answered) {
      vxipc_wire::AnswerHeader answer{};
      DWORD got = 0;
      ASSERT_TRUE(::ReadFile(pipe.get(), &answer, sizeof answer, &got, nullptr));
      // Exactly one header must arrive; a shorter read would leave fields at their zero start
      // values.
      ASSERT_EQ(got, sizeof answer);
      EXPECT_EQ(answer.magic, vxipc_wire::kAnswerMagic);
      // 0x80070057 is E_INVALIDARG as an HRESULT; the cast is needed because the field is compared
      // as a signed 32-bit number.
      EXPECT_EQ(answer.errorCode, static_cast<std::int32_t>(0x80070057));
      EXPECT_EQ(answer.payloadSize, 0u);
    } else if (row.tray == Row::hangs_up) {
      // The read blocks until the tray closes its end, and then fails; a byte received instead
      // would mean that the tray had answered.
      std::uint8_t byte;
      DWORD got = 0;
      EXPECT_FALSE(::ReadFile(pipe.get(), &byte, 1, &got, nullptr)) << "the tray hangs up";
    }
    // For the waits_for_more rows this close is the hang-up itself, made while the tray holds only
    // part of a request. It comes before the query below, which uses a connection of its own.
    pipe.reset();

    IETIPS_NOTIFY_DATA request{};
    IETIPS_REPLY_DATA reply{};
    EXPECT_TRUE(HipsUserQuery(request, reply)) << "the tray still serves";
    // The third number of --reply 1,0,2; the reply starts zeroed, so a 2 has to come from the
    // tray.
    EXPECT_EQ(reply.eUserReply, 2u);
  }
}

}  // namespace

namespace {

TEST(Tray, AsksThePersonInTheTerminalAndAnswersWhatTheyType) {
  ipc_test::VXIpcControls controls;
  ASSERT_TRUE(controls.loaded());
  struct Row {
    const char* name;
    std::vector<std::wstring> args;
    std::vector<std::string> typed;  // nothing: the person does not answer
    // In the order bBlock, bNeedLog, eUserReply. A typed block is {1, 1, 1}, but the block that
    // comes from the fallback is {1, 0, 1}, without the log flag.
    IETIPS_REPLY_DATA reply;
  };
  const Row rows[] = {
      {"allow", {}, {"a"}, {0, 1, 0}},
      {"block, in capitals", {}, {"B"}, {1, 1, 1}},
      {"leave it to the lock setting", {}, {"l"}, {0, 0, 6}},
      {"asked again after a wrong key", {}, {"x", "a"}, {0, 1, 0}},
      {"no answer in time: the lock setting decides",
       {L"--ask-timeout-ms", L"700"}, {}, {0, 0, 6}},
      {"no answer in time, fallback block",
       {L"--ask-timeout-ms", L"700", L"--fallback", L"block"}, {}, {1, 0, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::wstring> args = {L"--ask"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    ipc_test::Tray tray(args, false, true);
    ASSERT_TRUE(tray.started());
    // HipsUserQuery below blocks until the tray answers, so the typing has to happen on a second
    // thread.
    std::thread person([&] {
      // Counts the lines typed so far. For "x", "a": "x" goes out once one prompt is seen (1 > 0),
      // and "a" waits until a second one appears (2 > 1).
      std::size_t prompts = 0;
      // One deadline for the typed lines together, not one for each line.
      const ULONGLONG deadline = ::GetTickCount64() + 15000;
      for (const std::string& line : row.typed) {
        // Each answer once its prompt is up: input typed before a prompt is discarded. A prompt
        // that never comes ends the wait at the deadline (the reply checks then fail).
        while (::GetTickCount64() < deadline) {
          const std::string out = tray.WaitForOutput("> ", 10000);
          std::size_t seen = 0;
          // Counts from the start of the text on every pass, stepping over the two characters of
          // each match.
          for (std::size_t at = out.find("> "); at != std::string::npos; at = out.find("> ", at + 2))
            ++seen;
          if (seen > prompts) break;
          ::Sleep(20);
        }
        ++prompts;
        tray.Type(line);
      }
    });
    IETIPS_REPLY_DATA reply{};
    const bool received = HipsUserQuery(ipc_test::SampleRequest(), reply);
    // Joined before the result is asserted: a failed ASSERT returns from the test, and destroying
    // a thread that is still joinable ends the process.
    person.join();
    ASSERT_TRUE(received);
    EXPECT_EQ(reply.bBlock, row.reply.bBlock);
    EXPECT_EQ(reply.bNeedLog, row.reply.bNeedLog);
    EXPECT_EQ(reply.eUserReply, row.reply.eUserReply);

    // Byte 0xFF does not occur in UTF-8 text, so no match can end the wait early and the tray gets
    // the full 300 ms to finish printing.
    const std::string out = tray.WaitForOutput("\xff", 300);
    // 259 characters are the most a MAX_PATH buffer of 260 holds beside its terminator, so this
    // checks that a path of full length is printed uncut.
    const std::wstring path = ipc_test::Text(259, L'A');
    EXPECT_NE(out.find(std::string(path.begin(), path.end()) + "  (pid 4242)"), std::string::npos)
        << out;
    EXPECT_NE(out.find("MD5          00ff10007f800100deadbeef0000420a"), std::string::npos);
    EXPECT_NE(out.find("Rating       3"), std::string::npos);
    EXPECT_NE(out.find("Value name   KLMN"), std::string::npos);
    // The last three bytes are one non-ASCII character in UTF-8, which shows the encoding the tray
    // prints in.
    EXPECT_NE(out.find("New          http://new.example/\xe4\xb8\xad"), std::string::npos);
    EXPECT_NE(out.find("Start page   locked"), std::string::npos);
  }
}

// With nobody at the terminal the tray takes its answers from --answers, one per request in
// order, and says on the answer line that the answer came from the script.
TEST(Tray, AnswersFromTheScriptInTurnAndSaysSo) {
  ipc_test::VXIpcControls controls;
  ASSERT_TRUE(controls.loaded());
  struct Row {
    const char* name;
    const wchar_t* answers;
    std::vector<IETIPS_REPLY_DATA> replies;  // one request each, in order
    std::vector<std::string> lines;          // the answer lines, in order
  };
  // The "-" script holds one entry for two requests: the first uses it up and the second finds the
  // script empty, yet both must give the same reply and the same line.
  const Row rows[] = {
      {"allow, block, leave it to the lock setting", L"abl",
       {{0, 1, 0}, {1, 1, 1}, {0, 0, 6}},
       {" > a (scripted: no terminal): allowed (bBlock 0, bNeedLog 1, eUserReply 0)",
        " > b (scripted: no terminal): blocked (bBlock 1, bNeedLog 1, eUserReply 1)",
        " > l (scripted: no terminal): left to the lock setting (bBlock 0, bNeedLog 0, "
        "eUserReply 6)"}},
      {"nobody answers, then the script runs out", L"-",
       {{0, 0, 6}, {0, 0, 6}},
       {" > no answer in time (scripted: nobody answers): left to the lock setting (bBlock 0, "
        "bNeedLog 0, eUserReply 6)",
        " > no answer in time (scripted: nobody answers): left to the lock setting (bBlock 0, "
        "bNeedLog 0, eUserReply 6)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ipc_test::Tray tray({L"--ask", L"--answers", row.answers, L"--ask-timeout-ms", L"300"}, false,
                        true);
    ASSERT_TRUE(tray.started());
    // The next request starts only after the previous reply has arrived, which fixes the order in
    // which the script is used.
    for (const IETIPS_REPLY_DATA& expected : row.replies) {
      IETIPS_REPLY_DATA reply{};
      ASSERT_TRUE(HipsUserQuery(ipc_test::SampleRequest(), reply));
      EXPECT_EQ(reply.bBlock, expected.bBlock);
      EXPECT_EQ(reply.bNeedLog, expected.bNeedLog);
      EXPECT_EQ(reply.eUserReply, expected.eUserReply);
    }
    const std::string out = tray.WaitForOutput("\xff", 300);
    std::vector<std::string> lines;
    // Cuts out the text from each " > " to the end of its line. If no line break follows, the
    // length passed to substr is huge and is clamped to the end of the output.
    for (std::size_t at = out.find(" > "); at != std::string::npos; at = out.find(" > ", at + 3))
      lines.push_back(out.substr(at, out.find_first_of("\r\n", at) - at));
    // Comparing whole vectors also catches an extra, missing or reordered answer line.
    EXPECT_EQ(lines, row.lines) << out;
  }
}

}  // namespace

namespace {

// A file that cannot be opened gives an empty result, which differs from any frame sent, since a
// frame has at least its header.
std::vector<std::uint8_t> ReadFileBytes(const std::wstring& path) {
  std::vector<std::uint8_t> bytes;
  win::unique_hfile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
  if (!file) return bytes;
  std::uint8_t chunk[4096];
  DWORD got = 0;
  // A successful read of zero bytes marks the end of the file.
  while (::ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got)
    bytes.insert(bytes.end(), chunk, chunk + got);
  return bytes;
}

// The folder must end in a backslash, because the wildcard is appended directly.
std::vector<std::wstring> FileNames(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW((folder + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    // Skipping directories also drops the "." and ".." entries.
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  // The search promises no order, so the names are sorted before they are compared with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// A user query's frame as the IPC library sends it.
std::vector<std::uint8_t> QueryFrame(const IETIPS_NOTIFY_DATA& request) {
  // The recordings are compared byte for byte, so these fields must match what the library puts in
  // its header for a user query.
  const vxipc_wire::RequestHeader h{vxipc_wire::kRequestMagic, 2, 1, 80, 1007001, 5000, 0,
                                    sizeof request};
  std::vector<std::uint8_t> bytes(sizeof h + sizeof request);
  std::memcpy(bytes.data(), &h, sizeof h);
  std::memcpy(bytes.data() + sizeof h, &request, sizeof request);
  return bytes;
}

TEST(Tray, RecordDirKeepsEachRequestInAFileOfItsOwnNumberedInArrivalOrder) {
  ipc_test::VXIpcControls controls;
  ASSERT_TRUE(controls.loaded());
  // Alone, and beside --record, which keeps writing the last request as before.
  for (bool alsoRecord : {false, true}) {
    SCOPED_TRACE(alsoRecord ? "with --record" : "alone");
    // Declared before the tray, so it is destroyed after it and the folder outlasts the tray that
    // writes there.
    test_support::temp_folder records;
    // path() has no trailing backslash, which would escape the closing quote.
    ipc_test::Tray tray({L"--reply", L"0,0,0", L"--record-dir", L"\"" + records.path() + L"\""},
                        alsoRecord);
    ASSERT_TRUE(tray.started());
    // The frames in the order they are sent; entry i is expected in the file numbered i + 1.
    std::vector<std::vector<std::uint8_t>> sent;
    // Two user queries, each on a connection of its own.
    for (std::uint32_t pid : {11u, 12u}) {
      IETIPS_NOTIFY_DATA request = ipc_test::SampleRequest();
      // A different pid in each query makes the frames differ, so swapped files would be noticed.
      request.dwPid = pid;
      IETIPS_REPLY_DATA reply{};
      ASSERT_TRUE(HipsUserQuery(request, reply));
      sent.push_back(QueryFrame(request));
    }
    // Then two requests on one connection, which the tray refuses but records as received.
    {
      win::unique_hfile pipe(::CreateFileW(PipePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(pipe);
      for (std::uint32_t command : {42u, 43u}) {
        // Command 42 carries 3 bytes and command 43 carries 4, so the two refused frames differ in
        // length as well as in command.
        std::vector<std::uint8_t> frame =
            Frame(vxipc_wire::kRequestMagic, command, 3 + command % 2, 3 + command % 2);
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(pipe.get(), frame.data(), static_cast<DWORD>(frame.size()),
                                &written, nullptr));
        vxipc_wire::AnswerHeader answer{};
        DWORD got = 0;
        // Reading the answer before the next write keeps the two requests apart and their order
        // certain.
        ASSERT_TRUE(::ReadFile(pipe.get(), &answer, sizeof answer, &got, nullptr));
        EXPECT_EQ(answer.errorCode, static_cast<std::int32_t>(0x80070057));
        sent.push_back(frame);
      }
    }
    // A third user query, on a new connection again.
    IETIPS_NOTIFY_DATA request = ipc_test::SampleRequest();
    request.dwPid = 13;
    IETIPS_REPLY_DATA reply{};
    ASSERT_TRUE(HipsUserQuery(request, reply));
    sent.push_back(QueryFrame(request));

    // Nothing waits for the files here, so the tray must have written them by the time it answers.
    // The exact list also shows that refused requests take numbers and that a new connection does
    // not restart the count.
    EXPECT_EQ(FileNames(records.path() + L"\\"),
              (std::vector<std::wstring>{L"request-0001.bin", L"request-0002.bin",
                                         L"request-0003.bin", L"request-0004.bin",
                                         L"request-0005.bin"}));
    for (std::size_t i = 0; i < sent.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "request " << i + 1);
      wchar_t name[32];
      std::swprintf(name, 32, L"request-%04u.bin", static_cast<unsigned>(i + 1));
      EXPECT_EQ(ReadFileBytes(records / name), sent[i]);
    }
    if (alsoRecord) {
      // The --record file holds the last request alone, here the query with pid 13.
      EXPECT_EQ(tray.RecordedFrame(),
                std::vector<unsigned char>(sent.back().begin(), sent.back().end()));
    }
  }
}

TEST(Tray, ReplyEchoAnswersEachOfManyCallersWithItsOwnPid) {
  ipc_test::VXIpcControls controls;
  ASSERT_TRUE(controls.loaded());
  ipc_test::Tray tray({L"--reply-echo"}, false);
  ASSERT_TRUE(tray.started());
  constexpr std::uint32_t kCallers = 12;
  struct Answer {
    bool received = false;
    // Start values that match no expected reply, so a reply left unwritten fails the checks.
    IETIPS_REPLY_DATA reply{0xFF, 0xFF, 0xFF};
  };
  // Sized before the threads start and not resized afterwards, so the elements stay in place; each
  // thread writes its own element and needs no lock.
  std::vector<Answer> answers(kCallers);
  std::vector<std::thread> callers;
  for (std::uint32_t i = 0; i < kCallers; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    callers.emplace_back([&answers, i] {
      IETIPS_NOTIFY_DATA request = ipc_test::SampleRequest();
      request.dwPid = 7000 + i;
      answers[i].received = HipsUserQuery(request, answers[i].reply);
    });
  }
  // Joining every caller first makes the answers complete before they are read, and leaves no
  // joinable thread behind if an ASSERT below returns.
  for (std::thread& caller : callers) caller.join();
  for (std::uint32_t i = 0; i < kCallers; ++i) {
    SCOPED_TRACE(testing::Message() << "pid " << 7000 + i);
    ASSERT_TRUE(answers[i].received);
    EXPECT_EQ(answers[i].reply.bBlock, 0u);
    // 7000 is even, so i & 1 is also the low bit of the pid: pid 7003 expects 1 and pid 7004
    // expects 0.
    EXPECT_EQ(answers[i].reply.bNeedLog, i & 1u);
    EXPECT_EQ(answers[i].reply.eUserReply, 7000u + i);
  }
}

// A connection opened as the IPC library opens it: a busy pipe waited for, within a bound.
win::unique_hfile OpenTrayPipe() {
  win::unique_hfile pipe;
  for (int attempt = 0; attempt < 50 && !pipe; ++attempt) {
    pipe.reset(::CreateFileW(PipePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr));
    if (!pipe && ::GetLastError() == ERROR_PIPE_BUSY) ::WaitNamedPipeW(PipePath().c_str(), 100);
  }
  return pipe;
}

// --counters: the tray counts the connections it serves at once and the questions it holds,
// with their peaks, its listeners and the questions answered, in the section named.
TEST(Tray, CountersShowTheConnectionsServedAtOnce) {
  ipc_test::VXIpcControls controls;
  ASSERT_TRUE(controls.loaded());
  const std::wstring name = L"tray-test-counters-" + std::to_wstring(::GetCurrentProcessId());
  ipc_test::Tray tray({L"--reply", L"0,0,2", L"--counters", name}, false);
  ASSERT_TRUE(tray.started());
  win::unique_handle section(::OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()));
  ASSERT_TRUE(section) << "error " << ::GetLastError();
  win::unique_view view(::MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0,
                                        sizeof(tray::TrayCounters)));
  ASSERT_TRUE(view);
  const auto& counters = *static_cast<const tray::TrayCounters*>(view.get());
  // The four listening instances made before the tray said it was ready.
  EXPECT_EQ(counters.listeners, 4);
  EXPECT_EQ(counters.listening, 4);
  EXPECT_EQ(counters.connections, 0);

  // Six callers each ask once and keep the connection open.
  constexpr int kCallers = 6;
  const IETIPS_NOTIFY_DATA request = ipc_test::SampleRequest();
  std::vector<std::uint8_t> frame(sizeof(vxipc_wire::RequestHeader) + sizeof request);
  const vxipc_wire::RequestHeader header{vxipc_wire::kRequestMagic, 2, 1, 80, 1007001, 5000, 0,
                                         sizeof request};
  std::memcpy(frame.data(), &header, sizeof header);
  std::memcpy(frame.data() + sizeof header, &request, sizeof request);
  std::vector<win::unique_hfile> open;
  for (int i = 0; i < kCallers; ++i) {
    SCOPED_TRACE(testing::Message() << "caller " << i + 1);
    open.push_back(OpenTrayPipe());
    ASSERT_TRUE(open.back()) << "error " << ::GetLastError();
    DWORD moved = 0;
    ASSERT_TRUE(::WriteFile(open.back().get(), frame.data(), static_cast<DWORD>(frame.size()),
                            &moved, nullptr));
    std::uint8_t answer[sizeof(vxipc_wire::AnswerHeader) + sizeof(IETIPS_REPLY_DATA)];
    ASSERT_TRUE(::ReadFile(open.back().get(), answer, sizeof answer, &moved, nullptr));
    ASSERT_EQ(moved, sizeof answer);
    // The tray counts a question answered once its answer is written, so the caller may read
    // the answer first: the next caller asks once it is counted, one question at a time.
    for (int wait = 0; wait < 200 && counters.answered != i + 1; ++wait) ::Sleep(5);
  }
  EXPECT_EQ(counters.connections, kCallers);
  EXPECT_EQ(counters.peakConnections, kCallers);
  EXPECT_EQ(counters.answered, kCallers);
  EXPECT_EQ(counters.questions, 0) << "every question answered";
  EXPECT_EQ(counters.peakQuestions, 1) << "one asked at a time";
  // Each listener that left fewer than two listening started one more.
  EXPECT_EQ(counters.listeners, kCallers + 2);
  EXPECT_GE(counters.listening, 2);
  EXPECT_EQ(counters.connectionTicks, 0) << "no connection has ended";

  // The callers hang up: the tray ends each connection and counts its time.
  open.clear();
  for (int wait = 0; wait < 200 && counters.connections != 0; ++wait) ::Sleep(25);
  EXPECT_EQ(counters.connections, 0);
  EXPECT_EQ(counters.peakConnections, kCallers);
  EXPECT_GT(counters.connectionTicks, 0);
}

}  // namespace
