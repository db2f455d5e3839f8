// logreplay end to end: a scenario runs in hipshost with the plug-in, its log is taken in each
// of the three layouts (the ring by "logview --dump", the viewer window's lines as logview
// prints them, ErrLogFile.log), logreplay turns each into scenarios, and those run in hipshost
// again: the plug-in's lines of both runs, times, thread ids, process ids and the memory figure
// masked, are the same line for line.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testbed/logreplay/DecisionLines.h"
#include "testbed/logreplay/LogLine.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/hipshost_run.h"
#include "tests/support/program_folder.h"
#include "tests/support/registry_value_guard.h"
#include "tests/support/scoped_appdata.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

namespace {

using logreplay::Layout;
using test_support::program_folder;

constexpr Layout kLayouts[] = {Layout::ring, Layout::window, Layout::error_file};

// A layout's line with what differs between two runs masked: times, ids, the memory figure.
std::string Masked(const std::string& text, Layout layout) {
  const auto line = logreplay::ParseLine(text, layout);
  if (!line) return "unparsed: " + text;
  switch (layout) {
    case Layout::ring: return "(T) t " + line->module + "_" + line->source + ": " + line->message;
    case Layout::window:
      return "(P.T) t " + line->module + "_" + line->source + ":M(K): " + line->message;
    case Layout::error_file: return "(T) t ||" + line->message;
  }
  return text;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A decision's lines (masked) by its thread, without
// the lines that belong to the process: "UserPluginLoad is call!" and the proxy's first use,
// which a log of several decisions holds once and their replays, each a process of its own,
// once each.
std::vector<std::vector<std::string>> ByThread(const std::vector<std::string>& lines,
                                               Layout layout) {
  std::vector<std::vector<std::string>> groups;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> index;
  for (const std::string& text : lines) {
    const auto line = logreplay::ParseLine(text, layout);
    if (!line) continue;
    if (logreplay::IsProcessLine(line->message)) continue;
    const auto key = std::make_pair(line->pid, line->tid);
    if (!index.count(key)) {
      index[key] = groups.size();
      groups.emplace_back();
    }
    groups[index[key]].push_back(Masked(text, layout));
  }
  return groups;
}

struct Logs {
  std::vector<std::string> of[3];  // by layout, in kLayouts' order
};

// The log viewer for the whole test: it hosts the control block (without which the library
// logs nothing) and the window, and prints every line it receives into a file.
class Viewer {
 public:
  bool Start(const test_support::temp_folder& folder) {
    output_ = folder / L"viewer.txt";
    test_support::child_options options;
    options.output_file = output_;
    options.ends_with_test = true;
    if (!viewer_.start(program_folder() + L"logview.exe",
                       L"--quiet-wraps --exit-after-ms 300000", options))
      return false;
    if (!test_support::wait_until(
            [&] {
              HWND window = ::FindWindowA("LogView_vexamgr", nullptr);
              DWORD owner = 0;
              if (window) ::GetWindowThreadProcessId(window, &owner);
              return window && owner == viewer_.process_id();
            },
            20000))
      return false;
    // Its standard error shares the file: the line that names its ring comes once, first.
    std::vector<std::string> lines;
    if (!test_support::wait_until(
            [&] {
              lines = test_support::read_lines(output_);
              return !lines.empty();
            },
            20000))
      return false;
    printed_ = lines.size();
    return lines.size() == 1 && lines[0].rfind("logview: ring of ", 0) == 0;
  }
  // The ring's lines that came since the last call, as "logview --dump" prints them.
  std::vector<std::string> NewRingLines() {
    test_support::child_process dump;
    if (!dump.start(program_folder() + L"logview.exe", L"--dump",
                    {test_support::child_output::output_only}) ||
        dump.wait(30000) != 0)
      return {"logview --dump failed"};
    std::vector<std::string> lines = logreplay::SplitLines(dump.output());
    std::vector<std::string> fresh(lines.begin() + std::min(lines.size(), ring_seen_), lines.end());
    ring_seen_ = lines.size();
    printed_ += fresh.size();  // the live viewer prints them too
    return fresh;
  }
  // The next count lines the viewer prints (the window's lines), once it has printed them.
  std::vector<std::string> NextPrinted(std::size_t count) {
    const std::size_t from = printed_;
    printed_ += count;
    std::vector<std::string> lines;
    test_support::wait_until(
        [&] {
          lines = test_support::read_lines(output_);
          return lines.size() >= printed_;
        },
        20000);
    if (lines.size() < printed_) return {"the viewer printed too few lines"};
    return std::vector<std::string>(lines.begin() + from, lines.begin() + printed_);
  }
  // Waits until the viewer has printed every line it was sent so far.
  void Settle() { NextPrinted(0); }

 private:
  test_support::child_process viewer_;
  std::wstring output_;
  std::size_t ring_seen_ = 0;
  std::size_t printed_ = 0;
};

class RoundTrip {
 public:
  RoundTrip() : switches_(test_support::kLogSwitchesKey, test_support::kLogSwitchesValue) {}
  bool Start() { return viewer_.Start(folder_); }

  // Runs the scenarios one after the other in hipshost, twice: lines to the ring and the error
  // file ("EnableLogToView" 2), then to the window and the error file (3).
  Logs Run(const std::vector<std::string>& scenarios) {
    Logs logs;
    switches_.set_dword(2);
    RunAll(scenarios);
    logs.of[0] = viewer_.NewRingLines();
    logs.of[2] = ErrorFileLines();
    viewer_.Settle();
    switches_.set_dword(3);
    RunAll(scenarios);
    logs.of[1] = viewer_.NextPrinted(ErrorFileLines().size());  // each line went to both
    return logs;
  }

  const test_support::temp_folder& folder() const { return folder_; }

 private:
  void RunAll(const std::vector<std::string>& scenarios) {
    for (const std::string& scenario : scenarios) {
      test_support::temp_folder run;
      const host_run::HostOutput out =
          host_run::RunHost(program_folder() + L"ROREVerIzaVavuro.dll", scenario, run);
      EXPECT_EQ(out.exitCode, 0u) << out.text << "\n" << scenario;
      // A replay expects the verdict its log shows, and meets it; its lines go unchecked by
      // hipshost while the test's viewer holds the ring (this test compares them itself).
      if (scenario.find("\nexpect = ") == std::string::npos) continue;
      std::size_t met = 0;
      for (const host_run::Record& r : out.Of("expect")) {
        met += r.fields.at("status") == "met";
        EXPECT_TRUE(r.fields.at("status") == "met" || r.fields.at("status") == "unchecked")
            << r.line;
      }
      EXPECT_EQ(met, out.Of("verdict").size()) << out.text;
    }
  }
  std::vector<std::string> ErrorFileLines() {
    std::vector<std::string> lines = test_support::read_lines(appdata_.error_file_path());
    ::DeleteFileW(appdata_.error_file_path().c_str());
    return lines;
  }

  test_support::registry_value_guard switches_;
  test_support::scoped_appdata appdata_;
  test_support::temp_folder folder_;
  Viewer viewer_;
};

struct Replayed {
  long status = -1;
  std::string output;
  std::string errors;   // its standard error
  std::string summary;  // the last line of its standard error
  std::vector<std::string> scenarios;
};

// logreplay on a log file of these bytes, stem.log, its scenarios in the folder stem.
Replayed ReplayFile(const std::string& bytes, const std::wstring& stem,
                    const test_support::temp_folder& folder, std::size_t decisions) {
  const std::wstring log = folder / (stem + L".log");
  const std::wstring out = folder.make_folder(stem);
  if (FILE* f = _wfopen(log.c_str(), L"wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  Replayed r;
  test_support::child_process replay;
  if (!replay.start(program_folder() + L"logreplay.exe",
                    L"--out \"" + out + L"\" \"" + log + L"\"",
                    {test_support::child_output::separate}))
    return r;
  r.status = replay.wait(30000);
  r.output = replay.output();
  r.errors = replay.errors();
  const std::vector<std::string> errors = logreplay::SplitLines(r.errors);
  if (!errors.empty()) r.summary = errors.back();
  for (std::size_t i = 1; i <= decisions + 1; ++i) {
    wchar_t file[32];
    swprintf(file, 32, L"decision-%03u.toml", static_cast<unsigned>(i));
    if (!test_support::path_exists(out + L"\\" + file)) break;
    r.scenarios.push_back(test_support::read_file(out + L"\\" + file));
  }
  return r;
}

// logreplay on one layout's lines, written as the file a user would hand over.
Replayed Replay(const std::vector<std::string>& lines, Layout layout,
                const test_support::temp_folder& folder, std::size_t decisions) {
  const std::string narrow = logreplay::LayoutName(layout);
  return ReplayFile(Joined(lines), std::wstring(narrow.begin(), narrow.end()), folder, decisions);
}

// A scenario but for its first comment line, which names the log and its layout, and the
// event's name, which holds the decision's number.
std::string WithoutNames(const std::string& text) {
  std::string kept;
  for (const std::string& line : logreplay::SplitLines(text.substr(text.find('\n') + 1)))
    if (line.rfind("name = ", 0) != 0) kept += line + "\n";
  return kept;
}

// The world and facts most rows share: a value the plug-in shows as the current page when not
// locked, the locked page when locked.
std::string World(int lock, const std::string& tray) {
  return "[world.common]\nlock = " + std::to_string(lock) +
         "\nhomepage = \"http://locked.example/\"\n"
         "[world.registry]\n"
         "path = 'HKEY_CURRENT_USER\\Software\\StartPageGuardReplay\\Internet Explorer\\Main'\n"
         "value_name = \"Start Page\"\nvalue = \"http://current.example/\"\n"
         "[world.tray]\n" + tray + "\n";
}
const std::string kEvent =
    "[[event]]\nname = \"an installer sets its own start page\"\n"
    "process_path = 'C:\\Users\\Public\\Downloads\\setup.exe'\nsafe_property = 3\npid = 4242\n"
    "reg_path = 'HKEY_CURRENT_USER\\Software\\StartPageGuardReplay\\Internet Explorer\\Main'\n"
    "value_name = \"Start Page\"\nvalue = \"http://search.example.invalid/\"\n";

TEST(LogReplayRoundTrip, EveryLayoutReplaysTheSameLines) {
  struct Row {
    const char* name;
    std::string scenario;
    std::size_t decisions;
  };
  const std::string reply = "mode = \"reply\"\nreply = { bBlock = 1, bNeedLog = 1, eUserReply = 1 }";
  const std::vector<Row> rows = {
      {"the user blocks", World(0, reply) + kEvent, 1},
      {"the reply leaves it to the lock, which is set",
       World(1, "mode = \"reply\"\nreply = { bBlock = 0, bNeedLog = 1, eUserReply = 6 }") + kEvent,
       1},
      {"nobody answers in time",
       World(0, "mode = \"silent\"") + kEvent + "[event.outside]\nvxipc = \"waitms=300\"\n", 1},
      {"the tray answers an error code", World(0, "mode = \"error\"\nerror_code = -5") + kEvent,
       1},
      {"the tray answers no data", World(0, "mode = \"no_data\"") + kEvent, 1},
      {"the answer is shorter than a reply",
       World(0, reply) + kEvent + "[event.outside]\nvxipc = \"datasize=5\"\n", 1},
      {"no tray: the lock decides", World(1, "mode = \"absent\"") + kEvent, 1},
      {"the proxy, the send and the fallback's lock read fail",
       World(0, reply) + kEvent +
           "[event.outside]\nsysop = \"create\"\nvxipc = \"send=0x80070005\"\n"
           "common = { fail_lock_read = 2 }\n",
       1},
      {"the engine raises inside a text query",
       World(1, reply) + kEvent + "[event.faults]\n\"notify.RegValue\" = { raise = 0xC0000005 }\n",
       1},
      {"the engine fails a query of its own",
       World(0, reply) + kEvent + "[event.faults]\n\"file.SafeProperty\" = { result = 7 }\n", 1},
      // The same line as a failed query: replayed as one.
      {"the cloud query has not finished", World(0, reply) + kEvent + "cloud_status = 0\n", 1},
      {"the common library does not load",
       World(0, reply) + kEvent + "[event.outside]\ncommon = { raise_in_attach = true }\n", 1},
      // The plug-in tries the library again at the fallback's read of the lock and logs the
      // failed load twice: one switch.
      {"the common library does not load, at either read of the lock",
       World(0, "mode = \"absent\"") + kEvent +
           "[event.outside]\ncommon = { raise_in_attach = true }\n",
       1},
      {"not a value modification", World(0, reply) + kEvent + "opt_type = 51\n", 1},
      {"the engine passes no manager", World(0, reply) + kEvent + "null_manager = true\n", 1},
      {"two engine threads interleaved",
       World(0, reply + "\ndelay_ms = 300") + kEvent + "runs = 2\nvary_by_run = true\n", 2},
  };
  RoundTrip trip;
  ASSERT_TRUE(trip.Start());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Logs original = trip.Run({row.scenario});
    test_support::temp_folder folder;
    std::vector<std::string> scenarios;
    for (std::size_t l = 0; l < 3; ++l) {
      const Layout layout = kLayouts[l];
      SCOPED_TRACE(logreplay::LayoutName(layout));
      const Replayed r = Replay(original.of[l], layout, folder, row.decisions);
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_EQ(r.summary, "logreplay: layout=" + std::string(logreplay::LayoutName(layout)) +
                               " lines=" + std::to_string(original.of[l].size()) +
                               " decisions=" + std::to_string(row.decisions) +
                               " other_source=0 cut=0 unknown=0 outside=0 process=1 unfinished=0");
      ASSERT_EQ(r.scenarios.size(), row.decisions) << Joined(original.of[l]);
      if (scenarios.empty()) {
        scenarios = r.scenarios;
        continue;
      }
      // The same decisions from every layout: only the first comment line, which names the
      // log, tells them apart. Decisions that ran at once are numbered in the order their
      // call-in lines happened to come in that run, which their names say.
      std::vector<std::string> want, got;
      for (const std::string& text : scenarios) want.push_back(WithoutNames(text));
      for (const std::string& text : r.scenarios) got.push_back(WithoutNames(text));
      std::sort(want.begin(), want.end());
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want);
    }
    const Logs replayed = trip.Run(scenarios);
    for (std::size_t l = 0; l < 3; ++l) {
      const Layout layout = kLayouts[l];
      SCOPED_TRACE(logreplay::LayoutName(layout));
      if (row.decisions == 1) {
        std::vector<std::string> want, got;
        for (const std::string& line : original.of[l]) want.push_back(Masked(line, layout));
        for (const std::string& line : replayed.of[l]) got.push_back(Masked(line, layout));
        EXPECT_EQ(got, want) << scenarios[0];
      } else {
        // The decisions ran at once: the second began before the first ended.
        const auto at = [&](const std::string& message, std::size_t nth) {
          std::size_t seen = 0;
          for (std::size_t i = 0; i < original.of[l].size(); ++i) {
            const auto line = logreplay::ParseLine(original.of[l][i], layout);
            if (line && line->message == message && ++seen == nth) return i;
          }
          return original.of[l].size();
        };
        EXPECT_LT(at("IEStartPageDefAction call in", 2), at("IEStartPageDefAction call out", 1));
        // Each decision's lines, in whatever order the decisions came.
        auto want = ByThread(original.of[l], layout);
        auto got = ByThread(replayed.of[l], layout);
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << Joined(original.of[l]);
      }
    }
  }
}

// The library's code page 936 text as UTF-16, and that as UTF-8 or as UTF-16 bytes.
std::wstring FromCodePage936(const std::string& bytes) {
  std::wstring wide(bytes.size(), L'\0');
  wide.resize(static_cast<std::size_t>(::MultiByteToWideChar(
      936, 0, bytes.data(), static_cast<int>(bytes.size()), &wide[0], static_cast<int>(wide.size()))));
  return wide;
}
std::string AsUtf8(const std::wstring& wide) {
  std::string utf8(wide.size() * 3, '\0');
  utf8.resize(static_cast<std::size_t>(::WideCharToMultiByte(
      CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0],
      static_cast<int>(utf8.size()), nullptr, nullptr)));
  return utf8;
}
std::string AsUtf16(const std::wstring& wide, bool bigEndian) {
  std::string bytes;
  for (wchar_t c : wide) {
    const char low = static_cast<char>(c & 0xFF), high = static_cast<char>(c >> 8);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}
std::string WithLf(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// A log as users send it: the viewer's or the error file's own bytes (code page 936, CR LF),
// saved again by an editor or a Windows shell's redirection in UTF-8 or UTF-16, with CR LF or
// LF. Each gives the same scenario, the process's Chinese name in it; the first line on
// standard error names the encoding taken and why.
TEST(LogReplayRoundTrip, EveryEncodingGivesTheSameScenario) {
  const std::string setup = "\xE5\xAE\x89\xE8\xA3\x85.exe";  // "安装.exe" in UTF-8
  const std::string reply = "mode = \"reply\"\nreply = { bBlock = 1, bNeedLog = 1, eUserReply = 1 }";
  std::string event = kEvent;
  event.replace(event.find("setup.exe"), 9, setup);
  RoundTrip trip;
  ASSERT_TRUE(trip.Start());
  const Logs original = trip.Run({World(0, reply) + event});
  const std::string utf8Note =
      "logreplay: encoding=utf-8 (no byte-order mark, and its 2 characters above 0x7F are all "
      "well-formed UTF-8 (--encoding cp936 reads them as code page 936))";
  for (std::size_t l = 0; l < 3; ++l) {
    const Layout layout = kLayouts[l];
    SCOPED_TRACE(logreplay::LayoutName(layout));
    test_support::temp_folder folder;
    const std::string own = Joined(original.of[l]);  // code page 936, CR LF
    const Replayed base = ReplayFile(own, L"own", folder, 1);
    ASSERT_EQ(base.status, 0) << base.errors;
    ASSERT_EQ(base.scenarios.size(), 1u);
    EXPECT_NE(base.scenarios[0].find("process_path = \"C:\\\\Users\\\\Public\\\\Downloads\\\\" + setup + "\""),
              std::string::npos)
        << base.scenarios[0];
    const std::wstring wide = FromCodePage936(own);
    // Code page 936 is taken at the first byte that cannot be UTF-8: the lead byte of "安" (B0
    // B2), which UTF-8 has as a trail byte.
    const auto cp936Note = [](const std::string& bytes) {
      return "logreplay: encoding=cp936 (no byte-order mark, and the byte at offset " +
             std::to_string(bytes.find('\xB0')) +
             " (0xB0) is not well-formed UTF-8: the plug-in's own code page)";
    };
    struct Row {
      const wchar_t* name;
      std::string bytes;
      std::string first;  // the first line of standard error
    };
    const std::vector<Row> rows = {
        {L"cp936-crlf", own, cp936Note(own)},
        {L"cp936-lf", WithLf(own), cp936Note(WithLf(own))},
        {L"utf8-crlf", AsUtf8(wide), utf8Note},
        {L"utf8-lf", WithLf(AsUtf8(wide)), utf8Note},
        {L"utf8-mark-crlf", "\xEF\xBB\xBF" + AsUtf8(wide),
         "logreplay: encoding=utf-8 (its byte-order mark EF BB BF)"},
        {L"utf8-mark-lf", "\xEF\xBB\xBF" + WithLf(AsUtf8(wide)),
         "logreplay: encoding=utf-8 (its byte-order mark EF BB BF)"},
        {L"utf16le-crlf", "\xFF\xFE" + AsUtf16(wide, false),
         "logreplay: encoding=utf-16le (its byte-order mark FF FE)"},
        {L"utf16le-lf", "\xFF\xFE" + AsUtf16(FromCodePage936(WithLf(own)), false),
         "logreplay: encoding=utf-16le (its byte-order mark FF FE)"},
        {L"utf16be-crlf", "\xFE\xFF" + AsUtf16(wide, true),
         "logreplay: encoding=utf-16be (its byte-order mark FE FF)"},
        {L"utf16be-lf", "\xFE\xFF" + AsUtf16(FromCodePage936(WithLf(own)), true),
         "logreplay: encoding=utf-16be (its byte-order mark FE FF)"},
    };
    for (const Row& row : rows) {
      const std::wstring name = row.name;
      SCOPED_TRACE(std::string(name.begin(), name.end()));
      const Replayed r = ReplayFile(row.bytes, row.name, folder, 1);
      EXPECT_EQ(r.status, 0) << r.errors;
      const std::vector<std::string> errors = logreplay::SplitLines(r.errors);
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors.front(), row.first);
      EXPECT_EQ(r.summary, base.summary);
      ASSERT_EQ(r.scenarios.size(), 1u);
      EXPECT_EQ(WithoutNames(r.scenarios[0]), WithoutNames(base.scenarios[0]));
    }
  }
}

TEST(LogReplayRoundTrip, LogsWithoutDecisionsEndWithTheirStatus) {
  struct Row {
    const char* name;
    std::string text;  // empty: no such file
    long status;
    std::string errors;
  };
  const std::vector<Row> rows = {
      {"no such log", "", 3, "logreplay: cannot read the log "},
      {"no line in any layout", "-- ring wrapped --\r\nhello\r\n", 4,
       "logreplay: encoding=cp936 (no byte-order mark and no byte above 0x7F: code page 936 and "
       "UTF-8 read it alike)\r\nlogreplay: no line of "},
      {"no decision", "(12) 03:05:07.123 StartPageGuard_ROREVerIzaVavuro: UserPluginLoad is call!\r\n"
       "(12) 03:05:07.124 VexaTray_Main: started\r\n", 5,
       "logreplay: encoding=cp936 (no byte-order mark and no byte above 0x7F: code page 936 and "
       "UTF-8 read it alike)\r\n"
       "logreplay: skipped line 2: another source: (12) 03:05:07.124 VexaTray_Main: started\r\n"
       "logreplay: layout=ring lines=2 decisions=0 other_source=1 cut=0 unknown=0 outside=0 "
       "process=1 unfinished=0\r\n"},
      // A character that code page 936 has no form for: not a text the plug-in logged.
      {"a character without a code page 936 form",
       "\xEF\xBB\xBF(12) 03:05:07.124 VexaTray_Main: \xF0\x9F\x98\x80 started\r\n", 5,
       "logreplay: encoding=utf-8 (its byte-order mark EF BB BF)\r\n"
       "logreplay: 1 characters of the log have no code page 936 form (read as \"?\"): not the "
       "plug-in's text, or not this encoding\r\n"
       "logreplay: skipped line 1: another source: (12) 03:05:07.124 VexaTray_Main: ? started\r\n"
       "logreplay: layout=ring lines=1 decisions=0 other_source=1 cut=0 unknown=0 outside=0 "
       "process=0 unfinished=0\r\n"},
  };
  test_support::temp_folder folder;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::wstring log = folder / L"user.log";
    ::DeleteFileW(log.c_str());
    if (!row.text.empty()) {
      FILE* f = _wfopen(log.c_str(), L"wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(row.text.data(), 1, row.text.size(), f);
      std::fclose(f);
    }
    test_support::child_process replay;
    ASSERT_TRUE(replay.start(program_folder() + L"logreplay.exe",
                             L"--out \"" + folder.path() + L"\" \"" + log + L"\"",
                             {test_support::child_output::separate}));
    EXPECT_EQ(replay.wait(30000), row.status);
    EXPECT_EQ(replay.output(), "");
    // The messages that name the log end with its path: their start is pinned.
    const std::string errors = replay.errors();
    if (row.status == 5)
      EXPECT_EQ(errors, row.errors);
    else
      EXPECT_EQ(errors.substr(0, row.errors.size()), row.errors) << errors;
    EXPECT_FALSE(test_support::path_exists(folder / L"decision-001.toml"));
  }
}

}  // namespace
