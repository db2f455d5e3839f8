// logreplay: turns a log of the plug-in into scenarios of the test engine, one per decision.
//
//   logreplay [--layout ring|window|error-file] [--out FOLDER] <log>
//
// The log is the ring's lines as "logview --dump" prints them, the viewer window's lines as
// logview prints them, or the entries of ErrLogFile.log; the layout is found from the lines
// unless --layout names it. Each decision becomes FOLDER\decision-NNN.toml (numbered by the
// order of its call-in line), announced on standard output as
//   scenario file="..." decision=N thread=T lines=A-B complete=yes|no
// Lines skipped (another source, cut, unknown, outside a decision) are named on standard
// error, and the last line there is the summary "logreplay: lines=... decisions=...".
// Exit status: 0 done, 2 usage, 3 the log or a scenario file cannot be read or written, 4 no
// line of the log is in any layout, 5 the log holds no decision.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "testbed/cli/CommandLine.h"
#include "testbed/logreplay/Decision.h"
#include "testbed/logreplay/LogLine.h"
#include "testbed/logreplay/ScenarioText.h"

namespace {

// The library's messages are code page 936 bytes; a scenario is UTF-8.
std::string Utf8FromCodePage936(const std::string& bytes) {
  if (bytes.empty()) return bytes;
  const int wide = ::MultiByteToWideChar(936, 0, bytes.data(), static_cast<int>(bytes.size()),
                                         nullptr, 0);
  if (wide <= 0) return bytes;
  std::wstring text(static_cast<std::size_t>(wide), L'\0');
  ::MultiByteToWideChar(936, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], wide);
  return testbed_cli::Utf8(text);
}

bool ReadWhole(const std::wstring& path, std::string* text) {
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

bool WriteWhole(const std::wstring& path, const std::string& text) {
  std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main() {
  std::string logPath;
  std::string layoutName;
  std::string outFolder = ".";
  CLI::App app{"logreplay: turns a log of the start-page guard (the ring's lines as logview "
               "--dump prints them, the viewer window's lines, or ErrLogFile.log) into the test "
               "engine's scenarios, one per decision.",
               "logreplay"};
  testbed_cli::Configure(app);
  app.add_option("--layout", layoutName, "the log's layout; found from its lines when not given")
      ->check(CLI::IsMember({"ring", "window", "error-file"}));
  app.add_option("--out", outFolder, "folder for decision-NNN.toml (it must exist)")
      ->capture_default_str();
  app.add_option("log", logPath, "the log file")->required();
  if (const int status = testbed_cli::Parse(app, 2); status >= 0) return status;

  std::string text;
  if (!ReadWhole(testbed_cli::Wide(logPath), &text)) {
    std::fprintf(stderr, "logreplay: cannot read the log %s\n", logPath.c_str());
    return 3;
  }
  const std::vector<std::string> lines = logreplay::SplitLines(text);
  std::optional<logreplay::Layout> layout = logreplay::LayoutNamed(layoutName);
  if (!layout) layout = logreplay::DetectLayout(lines);
  if (!layout) {
    std::fprintf(stderr, "logreplay: no line of %s is in the ring, window or error-file layout\n",
                 logPath.c_str());
    return 4;
  }
  const logreplay::Reading reading = logreplay::ReadDecisions(lines, *layout);
  for (const std::string& skipped : reading.skipped)
    std::fprintf(stderr, "logreplay: skipped %s\n", skipped.c_str());

  logreplay::ScenarioOrigin origin;
  origin.logName = logPath;
  origin.layout = *layout;
  origin.decisions = reading.decisions.size();
  int status = 0;
  for (const logreplay::Decision& d : reading.decisions) {
    // The folder's own separator: a Unix path that Wine maps reads as it was given.
    std::string file = outFolder;
    const char separator = outFolder.find('\\') == std::string::npos &&
                                   outFolder.find('/') != std::string::npos
                               ? '/'
                               : '\\';
    if (!file.empty() && file.back() != '\\' && file.back() != '/') file += separator;
    file += logreplay::ScenarioFileName(d);
    if (!WriteWhole(testbed_cli::Wide(file),
                    logreplay::ScenarioText(d, origin, Utf8FromCodePage936))) {
      std::fprintf(stderr, "logreplay: cannot write %s\n", file.c_str());
      status = 3;
      continue;
    }
    std::printf("scenario file=\"%s\" decision=%zu thread=%u lines=%zu-%zu complete=%s\n",
                file.c_str(), d.order, static_cast<unsigned>(d.tid), d.firstLine, d.lastLine,
                d.complete ? "yes" : "no");
  }
  std::fflush(stdout);
  std::fprintf(stderr, "logreplay: layout=%s %s\n", logreplay::LayoutName(*layout),
               logreplay::Summary(reading).c_str());
  if (status == 0 && reading.decisions.empty()) status = 5;
  return status;
}
