#include "TrayOptions.h"

#include <cwchar>
#include <cwctype>

namespace tray {

const wchar_t kUsage[] =
    L"tray: answers the start-page guard's questions on the suite's pipe.\n"
    L"\n"
    L"usage: tray.exe [mode] [options]\n"
    L"\n"
    L"modes (one; --ask when none is given):\n"
    L"  --ask                  show each request in this terminal and read the answer:\n"
    L"                         a = allow, b = block, l = leave it to the lock setting\n"
    L"  --reply B,N,R          answer bBlock B, bNeedLog N, eUserReply R to every request\n"
  L"  --reply-echo           answer each request with its own pid P: bBlock 0,\n"
  L"                         bNeedLog P & 1, eUserReply P (many callers, each its answer)\n"
    L"  --no-reply             read each request and never answer\n"
    L"  --error CODE           answer with error code CODE (negative) and no data\n"
    L"  --no-data              answer with error code 0 and no data\n"
    L"  --malformed            answer a frame with a wrong magic\n"
    L"  --cut                  announce 12 bytes of data, send 5, then hang up\n"
    L"\n"
    L"options:\n"
    L"  --pipe PATH            pipe to serve (default \\\\.\\pipe\\vexamgr)\n"
    L"  --delay-ms N           wait N ms before each answer\n"
    L"  --length N             send N bytes of data: the reply's first N bytes when N < 12,\n"
    L"                         the reply and then 0xEE bytes when N > 12\n"
    L"  --ask-timeout-ms N     time the person has to answer (default 4000, under the\n"
    L"                         guard's 5000 ms)\n"
    L"  --fallback allow|block|lock\n"
    L"                         the answer when the person does not answer in time\n"
    L"                         (default lock: the guard follows the lock setting)\n"
    L"  --record FILE          write each request frame as received to FILE\n"
  L"  --record-dir DIR       write each request frame as received to its own file\n"
  L"                         DIR\\request-NNNN.bin, numbered from 0001 in arrival order\n"
    L"  --ready-event NAME     set the named event once the pipe is served\n"
    L"  --quiet                print nothing for scripted answers\n";

namespace {

bool ParseNumber(const wchar_t* text, long long* out) {
  if (!text || !*text) return false;
  wchar_t* end = nullptr;
  *out = std::wcstoll(text, &end, 0);
  return end && *end == 0;
}

bool ParseReply(const wchar_t* text, IETIPS_REPLY_DATA* out) {
  unsigned long values[3];
  wchar_t* end = nullptr;
  const wchar_t* p = text;
  for (int i = 0; i < 3; ++i) {
    values[i] = std::wcstoul(p, &end, 0);
    if (end == p) return false;
    if (i < 2 && *end != L',') return false;
    p = end + 1;
  }
  if (*end != 0) return false;
  *out = {static_cast<std::uint32_t>(values[0]), static_cast<std::uint32_t>(values[1]),
          static_cast<std::uint32_t>(values[2])};
  return true;
}

}  // namespace

bool ParseOptions(int argc, wchar_t** argv, Options* o, std::wstring* error) {
  int modes = 0;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    const wchar_t* value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto needValue = [&]() {
      if (!value) *error = arg + L" needs a value";
      return value != nullptr;
    };
    long long number = 0;
    if (arg == L"--ask") {
      o->mode = Mode::ask, ++modes;
    } else if (arg == L"--reply") {
      if (!needValue() || !ParseReply(value, &o->reply)) {
        if (error->empty()) *error = L"--reply takes B,N,R";
        return false;
      }
      o->mode = Mode::reply, ++modes, ++i;
    } else if (arg == L"--reply-echo") {
      o->mode = Mode::reply_echo, ++modes;
    } else if (arg == L"--no-reply") {
      o->mode = Mode::no_reply, ++modes;
    } else if (arg == L"--error") {
      if (!needValue() || !ParseNumber(value, &number)) {
        if (error->empty()) *error = L"--error takes a number";
        return false;
      }
      o->errorCode = static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
      o->mode = Mode::error, ++modes, ++i;
    } else if (arg == L"--no-data") {
      o->mode = Mode::no_data, ++modes;
    } else if (arg == L"--malformed") {
      o->mode = Mode::malformed, ++modes;
    } else if (arg == L"--cut") {
      o->mode = Mode::cut, ++modes;
    } else if (arg == L"--pipe" || arg == L"--record" || arg == L"--record-dir" ||
               arg == L"--ready-event") {
      if (!needValue()) return false;
      (arg == L"--pipe"         ? o->pipePath
       : arg == L"--record"     ? o->recordPath
       : arg == L"--record-dir" ? o->recordDir
                                : o->readyEvent) = value;
      ++i;
    } else if (arg == L"--delay-ms" || arg == L"--length" || arg == L"--ask-timeout-ms") {
      if (!needValue() || !ParseNumber(value, &number) || number < 0 || number > 0x7FFFFFFF) {
        if (error->empty()) *error = arg + L" takes a number from 0";
        return false;
      }
      if (arg == L"--delay-ms") o->delayMs = static_cast<std::uint32_t>(number);
      else if (arg == L"--length") o->length = number;
      else o->askTimeoutMs = static_cast<std::uint32_t>(number);
      ++i;
    } else if (arg == L"--fallback") {
      if (!needValue()) return false;
      const std::wstring v = value;
      if (v == L"allow") o->fallback = {0, 0, 0};
      else if (v == L"block") o->fallback = {1, 0, 1};
      else if (v == L"lock") o->fallback = {0, 0, 6};
      else return *error = L"--fallback takes allow, block or lock", false;
      ++i;
    } else if (arg == L"--quiet") {
      o->quiet = true;
    } else {
      *error = L"unknown argument " + arg;
      return false;
    }
  }
  if (modes > 1) {
    *error = L"give one mode only";
    return false;
  }
  if (o->length > 1 << 20) {
    *error = L"--length is at most 1048576";
    return false;
  }
  return true;
}

}  // namespace tray
