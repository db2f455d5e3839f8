// ring_writer: a testbed program that writes numbered lines into the viewer's ring through
// core_log::log_control_block, laid out as the logging library lays out its lines.
//
//   ring_writer [--lines N] [--tag TEXT] [--module ID] [--source NAME] [--pause-every K]
//
// Each line reads "(<thread>) hh:mm:ss.mmm <module>_<source>: <tag> line <i> of <N> <pad>",
// where the pad makes line lengths vary; --pause-every K sleeps 1 ms after every K lines.
#include <windows.h>

#include <cstdio>
#include <string>

#include "testbed/cli/CommandLine.h"
#include "core_log/log.h"
#include "core_log/log_control_block.h"
#include "core_log/portable/module_table.h"

int main() {
  long lines = 10;
  long pause_every = 0;
  std::string tag = "writer";
  std::uint32_t module = core_log::module_start_page_guard;
  std::string source = "ring_writer";
  CLI::App app{"ring_writer: writes numbered lines into the log viewer's ring, laid out as the "
               "logging library lays out its lines. Exit status: 0 done, 1 a line could not be "
               "laid out (longer than 8191 bytes: a --tag or --source too long), 2 usage.",
               "ring_writer"};
  testbed_cli::Configure(app);
  app.add_option("--lines", lines, "how many lines to write")
      ->capture_default_str()
      ->check(testbed_cli::WholeNumber(0, 2147483647, "a whole number of lines"));
  app.add_option("--tag", tag, "text that opens each line's message")->capture_default_str();
  app.add_option("--module", module, "module id (28 StartPageGuard)")
      ->capture_default_str()
      ->check(testbed_cli::WholeNumber(0, 0xFFFFFFFFul, "a module id, a whole number"));
  app.add_option("--source", source, "source name after the module's")->capture_default_str();
  app.add_option("--pause-every", pause_every, "sleep 1 ms after every K lines (0: never)")
      ->check(testbed_cli::WholeNumber(0, 2147483647, "a whole number of lines"));
  if (const int status = testbed_cli::Parse(app, 2); status >= 0) return status;
  core_log::log_control_block block;
  for (long i = 1; i <= lines; ++i) {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    char buffer[8192] = {};
    int length = std::snprintf(buffer, sizeof buffer,
                               "(%lu) %02d:%02d:%02d.%03d %s_%s: %s line %ld of %ld %.*s",
                               ::GetCurrentThreadId(), now.wHour, now.wMinute, now.wSecond,
                               now.wMilliseconds, core_log::module_name(module), source.c_str(),
                               tag.c_str(), i, lines, static_cast<int>(i % 23), "=======================");
    // snprintf answers the length the line would have had: one that did not fit is refused.
    if (length <= 0 || length >= static_cast<int>(sizeof buffer)) {
      std::fprintf(stderr, "ring_writer: line %ld does not fit in %u bytes\n", i,
                   static_cast<unsigned>(sizeof buffer - 1));
      return 1;
    }
    block.write_record(module, source.c_str(), buffer, static_cast<std::uint32_t>(length));
    if (pause_every > 0 && i % pause_every == 0) ::Sleep(1);
  }
  return 0;
}
