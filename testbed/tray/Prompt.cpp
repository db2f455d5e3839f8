/*
 * Turns one request into a text question and gets one reply for it, from a script, a console or
 * redirected input. AskPerson builds the question under g_promptLock and chooses the source in
 * that order. ReplyOf maps the answer's letter to a reply, and Verdict and Describe put a reply
 * into words. When the time runs out, options.fallback is the reply on all three paths.
 */
#include "testbed/tray/Prompt.h"

#include <windows.h>

#include <cwchar>
#include <mutex>
#include <string>

#include "testbed/tray/Console.h"

namespace tray {

namespace {

std::mutex g_promptLock;

// A field of the record as text, never reading past the field even without a NUL.
std::wstring FieldText(const tips_wchar_t (&field)[kTipsTextChars]) {
  std::size_t n = 0;
  while (n < kTipsTextChars && field[n]) ++n;
  return std::wstring(field, n);
}

std::wstring Hex(const std::uint8_t* bytes, std::size_t size) {
  static const wchar_t digits[] = L"0123456789abcdef";
  std::wstring text;
  for (std::size_t i = 0; i < size; ++i) {
    // High four bits first, so the byte 0x3f becomes "3f".
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// The value 6 is tested first, so bBlock has no say in the wording once eUserReply is 6.
const wchar_t* Verdict(const IETIPS_REPLY_DATA& r) {
  return r.eUserReply == 6 ? L"left to the lock setting" : r.bBlock ? L"blocked" : L"allowed";
}

std::wstring Describe(const IETIPS_REPLY_DATA& r) {
  const wchar_t* what = Verdict(r);
  wchar_t line[160];
  std::swprintf(line, 160, L"%ls (bBlock %u, bNeedLog %u, eUserReply %u)", what, r.bBlock,
                r.bNeedLog, r.eUserReply);
  return line;
}

// Only the first character counts, and OR with 0x20 folds upper case to lower: "Block" and "b"
// give the same reply. An empty line becomes 0 and is refused; on false, *reply is left as it was.
bool ReplyOf(const std::string& line, IETIPS_REPLY_DATA* reply) {
  const char c = line.empty() ? 0 : static_cast<char>(line[0] | 0x20);
  if (c == 'a') *reply = {0, 1, 0};
  else if (c == 'b') *reply = {1, 1, 1};
  else if (c == 'l') *reply = {0, 0, 6};
  else return false;
  return true;
}

// The answer line with the seconds left, rewritten in place each second. Keys are not echoed
// (Console.h), so nothing else writes to this line.
std::wstring CountdownLine(long leftMs) {
  // Rounds up, so 3001 ms shows 4 and the last 1 to 1000 ms show 1, never 0. The fixed width of
  // two makes "9" cover a "10" shown before it.
  wchar_t line[64];
  std::swprintf(line, 64, L"\r > %2ld s left, a/b/l: ", (leftMs + 999) / 1000);
  return line;
}

IETIPS_REPLY_DATA AskAtConsole(const std::wstring& question, const Options& options) {
  DiscardPendingInput();
  Print(question);
  const DWORD deadline = ::GetTickCount() + options.askTimeoutMs;
  long shown = -1;
  for (;;) {
    // The unsigned difference read as signed stays right when the tick count wraps: a deadline of
    // 0x10 with a tick count of 0xFFFFFFF0 still leaves 32 ms. It holds for timeouts up to
    // 0x7FFFFFFF.
    const long left = static_cast<long>(deadline - ::GetTickCount());
    if (left <= 0) {
      Print(L"\r > time is up: " + Describe(options.fallback) + L"\n");
      return options.fallback;
    }
    // Redraws only when the rounded second changes; the initial -1 forces the first drawing.
    if ((left + 999) / 1000 != shown) {
      shown = (left + 999) / 1000;
      Print(CountdownLine(left));
    }
    // Wake at the next whole second to count down.
    const long untilTick = left % 1000 ? left % 1000 : 1000;
    std::string key;
    if (!WaitForLine(static_cast<unsigned>(untilTick), &key)) continue;
    IETIPS_REPLY_DATA reply;
    // A key that is no answer is ignored and leaves the deadline where it was.
    if (!ReplyOf(key, &reply)) continue;
    Print(L"\r > " + std::wstring(1, static_cast<wchar_t>(key[0])) + L": " + Describe(reply) +
          L"\n");
    return reply;
  }
}

// Nobody at the terminal: the script's next answer, said to be one; '-' waits out the time.
IETIPS_REPLY_DATA AnswerFromScript(const std::wstring& question, const Options& options) {
  // Carries on from one request to the next. With "b-l" the first request is blocked, the second
  // times out, the third is left to the lock setting, and later ones count as '-'.
  static std::size_t next = 0;  // under g_promptLock
  const char answer = next < options.answers.size() ? options.answers[next] : '-';
  ++next;
  Print(question);
  IETIPS_REPLY_DATA reply;
  // The whole timeout is slept with g_promptLock held, so other requests queue behind an
  // unanswered one as they would behind a real prompt.
  if (!ReplyOf(std::string(1, answer), &reply)) {
    ::Sleep(options.askTimeoutMs);
    Print(L" > no answer in time (scripted: nobody answers): " + Describe(options.fallback) +
          L"\n");
    return options.fallback;
  }
  Print(L" > " + std::wstring(1, static_cast<wchar_t>(answer)) + L" (scripted: no terminal): " +
        Describe(reply) + L"\n");
  return reply;
}

}  // namespace

IETIPS_REPLY_DATA AskPerson(const IETIPS_NOTIFY_DATA& q, const Options& options) {
  // Held until the reply is known. The deadlines are set after it is taken, so time spent waiting
  // for an earlier prompt does not shorten this one.
  std::lock_guard<std::mutex> guard(g_promptLock);
  // Reused for each number: its text must be appended before the next swprintf overwrites it. The
  // last value, the time limit, is used further down.
  wchar_t numbers[128];
  std::wstring text;
  text += L"\n------------------------------------------------------------------\n";
  text += L" A program wants to change the Internet Explorer start page\n\n";
  std::swprintf(numbers, 128, L"  (pid %u)\n", q.dwPid);
  text += L"   Process      " + FieldText(q.tszProcPath) + numbers;
  text += L"   MD5          " + Hex(q.byProcMd5, sizeof q.byProcMd5) + L"\n";
  std::swprintf(numbers, 128, L"%u\n", q.dwProcSecLevel);
  text += L"   Rating       " + std::wstring(numbers);
  text += L"   Key          " + FieldText(q.wszRegPath) + L"\n";
  text += L"   Value name   " + FieldText(q.wszValueName) + L"\n";
  const std::wstring current = FieldText(q.wszCurValue);
  text += L"   Current      " + (current.empty() ? std::wstring(L"(empty)") : current) + L"\n";
  text += L"   New          " + FieldText(q.wszValue) + L"\n";
  text += std::wstring(L"   Start page   ") +
          (q.dwBusinessInfo ? L"locked (current shows the locked page)\n" : L"not locked\n");
  // Whole seconds read as "4 s" for 4000; anything else keeps its precision, as "1500 ms".
  if (options.askTimeoutMs % 1000 == 0)
    std::swprintf(numbers, 128, L"%u s", options.askTimeoutMs / 1000);
  else
    std::swprintf(numbers, 128, L"%u ms", options.askTimeoutMs);
  text += L"\n Allow the change?  [a]llow  [b]lock  [l]eave it to the lock setting\n";
  text += L" (" + std::wstring(numbers) + L" to answer; then " + Verdict(options.fallback) +
          L")\n";
  // A script takes precedence even when a console is there.
  if (!options.answers.empty()) return AnswerFromScript(text, options);
  if (InputIsConsole()) return AskAtConsole(text, options);
  // Input typed before the prompt is shown is dropped, and only that: a line that arrives once
  // the prompt is out is the answer, however soon it follows it.
  DiscardPendingInput();
  Print(text + L" > ");
  const DWORD deadline = ::GetTickCount() + options.askTimeoutMs;
  for (;;) {
    const DWORD now = ::GetTickCount();
    const long left = static_cast<long>(deadline - now);
    std::string line;
    // The time left is worked out afresh on each round, so wrong lines do not extend it. Ended
    // input also makes WaitForLine answer false, which gives the fallback at once.
    if (left <= 0 || !WaitForLine(static_cast<unsigned>(left), &line)) {
      Print(L"\n no answer in time: " + Describe(options.fallback) + L"\n");
      return options.fallback;
    }
    IETIPS_REPLY_DATA reply;
    if (!ReplyOf(line, &reply)) {
      Print(L" a, b or l > ");
      continue;
    }
    Print(L" -> " + Describe(reply) + L"\n");
    return reply;
  }
}

}  // namespace tray
