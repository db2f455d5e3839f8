// A stranger's library named "libgcc_s_dw2-1.dll", as the compiler's shared runtime is named,
// that is not that runtime: its frame functions only record that they were called. Each call
// appends "<function> called" to "<folder>\libgcc_s_dw2-1.txt", the folder named by
// TESTBED_LIBRARY_RECORD (as the testbed's other libraries keep their records; nothing is
// written while it is unset). A module that looks the runtime up by its name and calls it runs
// this code instead: no call must ever reach it.
#include <windows.h>

static void Record(const char* line) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"TESTBED_LIBRARY_RECORD", path, MAX_PATH);
  static const wchar_t kName[] = L"\\libgcc_s_dw2-1.txt";
  if (length == 0 || length + sizeof kName / sizeof kName[0] > MAX_PATH) return;
  lstrcpyW(path + length, kName);
  const HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line, (DWORD)lstrlenA(line), &written, NULL);
  WriteFile(file, "\r\n", 2, &written, NULL);
  CloseHandle(file);
}

BOOL WINAPI NamesakeEntry(HINSTANCE instance, DWORD reason, void* reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}

__declspec(dllexport) void __register_frame_info(const void* begin, void* object) {
  (void)begin;
  (void)object;
  Record("__register_frame_info called");
}

__declspec(dllexport) void* __deregister_frame_info(const void* begin) {
  (void)begin;
  Record("__deregister_frame_info called");
  return NULL;
}
