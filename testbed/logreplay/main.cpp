// logreplay: turns a log of the plug-in into scenarios of the test engine, one per decision.
//
//   logreplay [--layout ring|window|error-file] [--encoding utf-16le|utf-16be|utf-8|cp936]
//             [--out FOLDER] <log>
//
// The log is the ring's lines as "logview --dump" prints them, the viewer window's lines as
// logview prints them, or the entries of ErrLogFile.log; the layout is found from the lines
// unless --layout names it. The log is read in code page 936 (the library's own), UTF-8 or
// UTF-16, by its byte-order mark, else by whether it is well-formed UTF-8, unless --encoding
// names it; the first line on standard error names the encoding taken and why:
//   logreplay: encoding=E (<why>) Each decision becomes FOLDER\decision-NNN.toml (numbered by the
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
#include "testbed/logreplay/CodePages.h"
#include "testbed/logreplay/Decision.h"
#include "testbed/logreplay/LogEncoding.h"
#include "testbed/logreplay/LogLine.h"
#include "testbed/logreplay/ScenarioText.h"

namespace {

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
  std::string encodingName;
  std::string outFolder = ".";
  CLI::App app{"logreplay: turns a log of the start-page guard (the ring's lines as logview "
               "--dump prints them, the viewer window's lines, or ErrLogFile.log) into the test "
               "engine's scenarios, one per decision. Exit status: 0 done, 2 usage, 3 the log "
               "or a scenario file cannot be read or written, 4 no line of the log is in any "
               "layout, 5 the log holds no decision.",
               "logreplay"};
  testbed_cli::Configure(app);
  app.add_option("--layout", layoutName, "the log's layout; found from its lines when not given")
      ->check(CLI::IsMember({"ring", "window", "error-file"}));
  app.add_option("--encoding", encodingName,
                 "the log's encoding; found from its byte-order mark, else from its bytes, when "
                 "not given")
      ->check(CLI::IsMember({"utf-16le", "utf-16be", "utf-8", "cp936"}));
  app.add_option("--out", outFolder, "folder for decision-NNN.toml (it must exist)")
      ->capture_default_str();
  app.add_option("log", logPath, "the log file")->required();
  if (const int status = testbed_cli::Parse(app, 2); status >= 0) return status;

  std::string bytes;
  if (!ReadWhole(testbed_cli::Wide(logPath), &bytes)) {
    std::fprintf(stderr, "logreplay: cannot read the log %s\n", logPath.c_str());
    return 3;
  }
  const std::optional<logreplay::Encoding> named = logreplay::EncodingNamed(encodingName);
  const logreplay::EncodingChoice encoding = named ? logreplay::NamedEncoding(bytes, *named)
                                                   : logreplay::ChooseEncoding(bytes);
  std::size_t unmapped = 0;
  const std::string text = logreplay::ToCodePage936(bytes, encoding, &unmapped);
  std::fprintf(stderr, "logreplay: encoding=%s (%s)\n", logreplay::EncodingName(encoding.encoding),
               encoding.why.c_str());
  if (unmapped != 0)
    std::fprintf(stderr,
                 "logreplay: %zu characters of the log have no code page 936 form (read as "
                 "\"?\"): not the plug-in's text, or not this encoding\n",
                 unmapped);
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
  // The scenario's comment takes its texts in the library's code page, the name too.
  origin.logName = logreplay::ToCodePage936(logPath, {logreplay::Encoding::utf8, 0, ""}, &unmapped);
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
                    logreplay::ScenarioText(d, origin, logreplay::Utf8FromCodePage936))) {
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
