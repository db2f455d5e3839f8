#include "testbed/sysop/SysOpRecord.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/UniqueResource.h"

namespace {

// Appends from several threads stay whole lines. A slim lock needs no teardown, so a call that
// reaches the library after its detach (and after the runtime's exit list) is still recorded.
SRWLOCK g_recordLock = SRWLOCK_INIT;
// Set once the library's DLL_PROCESS_DETACH has been recorded.
volatile LONG g_detached = 0;

}  // namespace

void RecordEvent(const char* format, ...) {
  const DWORD lastError = GetLastError();
  wchar_t path[MAX_PATH] = {};
  DWORD n = GetEnvironmentVariableW(L"DURIDODA_TESTBED_RECORD", path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    SetLastError(lastError);
    return;
  }
  char line[2048];
  va_list args;
  va_start(args, format);
  int len = vsnprintf(line, sizeof line - 2, format, args);
  va_end(args);
  if (len < 0) len = 0;
  if (len > static_cast<int>(sizeof line) - 3) len = sizeof line - 3;
  static const char kAfterDetach[] = " after_detach=yes";
  if (g_detached && len + static_cast<int>(sizeof kAfterDetach) < static_cast<int>(sizeof line)) {
    memcpy(line + len, kAfterDetach, sizeof kAfterDetach - 1);
    len += sizeof kAfterDetach - 1;
  }
  line[len++] = '\n';

  AcquireSRWLockExclusive(&g_recordLock);
  win::unique_hfile file(CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file) {
    DWORD written = 0;
    WriteFile(file.get(), line, static_cast<DWORD>(len), &written, nullptr);
  }
  ReleaseSRWLockExclusive(&g_recordLock);
  SetLastError(lastError);
}

namespace {
// Finds the word in DURIDODA_TESTBED_FAIL, alone or as "word=value"; the value's text, empty
// when it has none.
bool FindSwitch(const char* word, std::string* value) {
  char list[1024] = {};
  DWORD n = GetEnvironmentVariableA("DURIDODA_TESTBED_FAIL", list, sizeof list);
  if (n == 0 || n >= sizeof list) return false;
  const size_t wordLen = strlen(word);
  for (const char* p = list; *p;) {
    const char* end = strchr(p, ',');
    size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
    if (len >= wordLen && strncmp(p, word, wordLen) == 0 &&
        (len == wordLen || p[wordLen] == '=')) {
      value->assign(len == wordLen ? p + len : p + wordLen + 1, len == wordLen ? 0 : len - wordLen - 1);
      return true;
    }
    if (!end) break;
    p = end + 1;
  }
  return false;
}
}  // namespace

bool FailSwitchSet(const char* word) {
  std::string value;
  return FindSwitch(word, &value);
}

namespace {
// The code a raise word names ("raise-open=0x40010006", or decimal); the access violation when
// it names none.
bool RaiseCodeOf(const char* word, DWORD* code) {
  std::string value;
  if (!FindSwitch(word, &value)) return false;
  *code = value.empty() ? EXCEPTION_ACCESS_VIOLATION
                        : static_cast<DWORD>(strtoul(value.c_str(), nullptr, 0));
  return true;
}
}  // namespace

void RaiseIfSwitchSet(const char* word, const char* event) {
  DWORD code = 0;
  if (!RaiseCodeOf(word, &code)) return;
  RecordEvent("%s raise", event);
  RaiseException(code, 0, 0, nullptr);
}

void HoldIfSwitchSet(const char* word, const char* event) {
  if (!FailSwitchSet(word)) return;
  RecordEvent("%s hold", event);
  Sleep(kHoldMs);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  // "free" when FreeLibrary unloads us, "exit" when the process ends with us still loaded.
  if (reason == DLL_PROCESS_ATTACH) {
    RaiseIfSwitchSet("raise-attach", "attach");
    // "attach" in the fail switches makes the library one that cannot be loaded.
    if (FailSwitchSet("attach")) {
      RecordEvent("attach -> refused");
      return FALSE;
    }
    RecordEvent("attach");
  }
  if (reason == DLL_PROCESS_DETACH) {
    RecordEvent(reserved ? "detach exit" : "detach free");
    InterlockedExchange(&g_detached, 1);
  }
  return TRUE;
}
