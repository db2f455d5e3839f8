#include "testbed/libraryrecord/LibraryRecord.h"

#include <windows.h>

#include <cstdio>

#include "base/UniqueResource.h"

namespace library_record {
namespace {

// Plain data only: nothing here is torn down by the runtime's exit list, so a call after the
// detach is still recorded.
wchar_t g_library[64] = L"";
volatile LONG g_detached = 0;
SRWLOCK g_lock = SRWLOCK_INIT;

void Append(const char* text) noexcept {
  const DWORD lastError = GetLastError();
  wchar_t path[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"TESTBED_LIBRARY_RECORD", path, MAX_PATH);
  const int nameLength = lstrlenW(g_library);
  if (n > 0 && nameLength > 0 && n + 1 + nameLength + 5 < MAX_PATH) {
    lstrcatW(path, L"\\");
    lstrcatW(path, g_library);
    lstrcatW(path, L".txt");
    char line[256];
    const int length = _snprintf(line, sizeof line - 1, "%s\n", text);
    AcquireSRWLockExclusive(&g_lock);
    win::unique_hfile file(CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (file && length > 0) WriteFile(file.get(), line, static_cast<DWORD>(length), &written, nullptr);
    ReleaseSRWLockExclusive(&g_lock);
  }
  SetLastError(lastError);
}

}  // namespace

void NoteAttach(const wchar_t* library) noexcept {
  lstrcpynW(g_library, library, sizeof g_library / sizeof g_library[0]);
  Append("attach");
}

void NoteDetach(const void* reserved) noexcept {
  Append(reserved ? "detach exit" : "detach free");
  InterlockedExchange(&g_detached, 1);
}

void NoteCall(const char* operation) noexcept {
  if (!g_detached) return;
  char line[128];
  _snprintf(line, sizeof line - 1, "%s after_detach=yes", operation);
  line[sizeof line - 1] = '\0';
  Append(line);
}

void NoteHold(const char* operation) noexcept {
  char line[128];
  _snprintf(line, sizeof line - 1, "%s hold", operation);
  line[sizeof line - 1] = '\0';
  Append(line);
}

}  // namespace library_record
