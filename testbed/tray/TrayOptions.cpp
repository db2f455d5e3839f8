#include "testbed/tray/TrayOptions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "testbed/cli/CommandLine.h"

namespace tray {

namespace {

// Reads exactly three numbers parted by commas, such as "1,1,0x10", which gives 1, 1 and 16. *out
// is written only when the whole text fits.
bool ParseReply(const std::string& text, IETIPS_REPLY_DATA* out) {
  unsigned long values[3];
  const char* p = text.c_str();
  char* end = nullptr;
  for (int i = 0; i < 3; ++i) {
    // strtoul would accept leading spaces and a sign, so "-1,0,0" has to be refused here. Base 0
    // below also reads a leading 0 as octal: "010" is 8.
    if (*p < '0' || *p > '9') return false;
    values[i] = std::strtoul(p, &end, 0);
    if (i < 2 && *end != ',') return false;
    p = end + 1;
  }
  // "1,2,3,4" gets this far with end on the third comma and is refused.
  if (*end != 0) return false;
  *out = {static_cast<std::uint32_t>(values[0]), static_cast<std::uint32_t>(values[1]),
          static_cast<std::uint32_t>(values[2])};
  return true;
}

}  // namespace

int ParseOptions(Options* o) {
  CLI::App app{"tray: answers the start-page guard's questions on the suite's pipe, asking the "
               "person in this terminal (--ask, the default) or answering from a script, until "
               "interrupted or --stop-file ends it. Exit status: 0 ended by --stop-file, 1 the "
               "pipe cannot be served (another tray serves it) or no listener started, 2 usage, "
               "3 an unexpected failure.",
               "tray"};
  testbed_cli::Configure(app);
  std::string pipe = testbed_cli::Utf8(o->pipePath), readyEvent, record, recordDir, reply;
  std::string fallback = "lock";
  std::int64_t errorCode = -1;

  CLI::Option_group* modes =
      app.add_option_group("Modes", "one at most; --ask when none is given");
  modes->add_flag_callback("--ask", [o] { o->mode = Mode::ask; },
                           "show each request in this terminal and read the answer: a = allow, "
                           "b = block, l = leave it to the lock setting");
  modes->add_option("--reply", reply, "answer bBlock B, bNeedLog N, eUserReply R to every request")
      ->type_name("B,N,R")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            IETIPS_REPLY_DATA parsed;
            return ParseReply(text, &parsed) ? "" : "takes B,N,R: three numbers";
          },
          ""));
  modes->add_flag_callback("--reply-echo", [o] { o->mode = Mode::reply_echo; },
                           "answer each request with its own pid P: bBlock 0, bNeedLog P & 1, "
                           "eUserReply P (many callers, each its answer)");
  modes->add_flag_callback("--no-reply", [o] { o->mode = Mode::no_reply; },
                           "read each request and never answer");
  modes->add_option("--error", errorCode, "answer with error code CODE and no data")
      ->type_name("CODE")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            errno = 0;
            char* end = nullptr;
            const long long code = std::strtoll(text.c_str(), &end, 0);
            const bool whole = !text.empty() && *end == 0 && errno == 0 && text[0] != ' ';
            if (whole && code >= INT32_MIN && code <= 0xFFFFFFFFll) return "";
            return "needs a code of 32 bits, -2147483648 to 4294967295 or 0x0 to 0xFFFFFFFF, "
                   "not \"" + text + "\"";
          },
          "CODE"));
  modes->add_flag_callback("--no-data", [o] { o->mode = Mode::no_data; },
                           "answer with error code 0 and no data");
  modes->add_flag_callback("--malformed", [o] { o->mode = Mode::malformed; },
                           "answer a frame with a wrong magic");
  modes->add_flag_callback("--cut", [o] { o->mode = Mode::cut; },
                           "announce 12 bytes of data, send 5, then hang up");
  modes->require_option(0, 1);

  app.add_option("--pipe", pipe, "pipe to serve")->capture_default_str();
  app.add_option("--delay-ms", o->delayMs, "wait N ms before each answer")
      ->check(testbed_cli::WholeNumber(0, 0x7FFFFFFF, "a whole number of milliseconds"));
  app.add_option("--length", o->length,
                 "send N bytes of data: the reply's first N bytes when N < 12, the reply and "
                 "then 0xEE bytes when N > 12")
      ->check(testbed_cli::WholeNumber(0, 1ul << 20, "a whole number of bytes"));
  app.add_option("--ask-timeout-ms", o->askTimeoutMs,
                 "time the person has to answer, under the guard's 5000 ms")
      ->capture_default_str()
      ->check(testbed_cli::WholeNumber(0, 0x7FFFFFFF, "a whole number of milliseconds"));
  app.add_option("--fallback", fallback,
                 "the answer when the person does not answer in time (lock: the guard follows "
                 "the lock setting)")
      ->capture_default_str()
      ->check(CLI::IsMember({"allow", "block", "lock"}));
  app.add_option("--answers", o->answers,
                 "--ask with nobody at the terminal: the answers to the requests in turn, "
                 "a, b, l, or - for no answer in time (e.g. b-l)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return text.find_first_not_of("abl-") == std::string::npos
                       ? ""
                       : "takes the letters a, b, l and -";
          },
          "a|b|l|-..."));
  app.add_option("--record", record, "write each request frame as received to FILE")
      ->type_name("FILE");
  app.add_option("--record-dir", recordDir,
                 "write each request frame as received to its own file DIR\\request-NNNN.bin, "
                 "numbered from 0001 in arrival order (DIR must exist)")
      ->type_name("DIR")
      ->check(testbed_cli::ExistingFolder());
  app.add_option("--ready-event", readyEvent, "set the named event once the pipe is served")
      ->type_name("NAME");
  app.add_flag("--quiet", o->quiet, "print nothing for scripted answers");
  std::string readyFile, stopFile, counters;
  app.add_option("--ready-file", readyFile, "make FILE once the pipe is served")
      ->type_name("FILE");
  app.add_option("--stop-file", stopFile, "end once FILE exists")->type_name("FILE");
  app.add_option("--counters", counters,
                 "keep the connections and questions served at once, their peaks and the "
                 "listeners in the shared section NAME (testbed/tray/TrayCounters.h)")
      ->type_name("NAME");

  const int status = testbed_cli::Parse(app, 2);
  if (status >= 0) return status;
  if (!reply.empty()) {
    ParseReply(reply, &o->reply);
    o->mode = Mode::reply;
  }
  if (modes->get_option("--error")->count()) {
    o->errorCode = static_cast<std::int32_t>(static_cast<std::uint32_t>(errorCode));
    o->mode = Mode::error;
  }
  if (fallback == "allow") o->fallback = {0, 0, 0};
  else if (fallback == "block") o->fallback = {1, 0, 1};
  else o->fallback = {0, 0, 6};
  o->pipePath = testbed_cli::Wide(pipe);
  o->readyEvent = testbed_cli::Wide(readyEvent);
  o->recordPath = testbed_cli::Wide(record);
  o->recordDir = testbed_cli::Wide(recordDir);
  o->readyFile = testbed_cli::Wide(readyFile);
  o->stopFile = testbed_cli::Wide(stopFile);
  o->countersName = testbed_cli::Wide(counters);
  return -1;
}

}  // namespace tray
