// A stand-in host for the cut-path tests: loads the stand-in plug-in named by its one argument,
// has it run its loaders, and prints one line each, in this order:
//
//   host <length of this executable's path>
//   plugin <length of the plug-in's path>
//   common-path <the path the suite library's locator built>
//   VXIpc.dll <full path of the module loaded under that name, or "none">
//   DURidOdaDoruz.dll <...>
//   VXCommon.dll <...>
//
// Paths are fetched into buffers of the system's largest path, so what it prints is never cut.
// With CUT_PATH_HOST_NAME set, the host names its own executable by that text first
// (test_support::rewrite_loader_path), as a host whose path names no folder.
#include <windows.h>

#include <string>

#include "tests/support/loader_path_record.h"

namespace {

constexpr DWORD kLongestPath = 32768;

void PrintLine(const std::wstring& strLine) {
  std::string strOut;
  for (wchar_t ch : strLine + L"\n") strOut += ch < 0x80 ? static_cast<char>(ch) : '?';
  DWORD cbWritten = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), strOut.data(), static_cast<DWORD>(strOut.size()),
              &cbWritten, nullptr);
}

std::wstring PathOf(HMODULE hModule) {
  static wchar_t wszPath[kLongestPath];
  const DWORD cch = ::GetModuleFileNameW(hModule, wszPath, kLongestPath);
  return cch == 0 || cch >= kLongestPath ? L"?" : std::wstring(wszPath, cch);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  if (const DWORD cch = ::GetEnvironmentVariableW(L"CUT_PATH_HOST_NAME", nullptr, 0)) {
    std::wstring name(cch, L'\0');
    name.resize(::GetEnvironmentVariableW(L"CUT_PATH_HOST_NAME", &name[0], cch));
    test_support::rewrite_loader_path(nullptr, name);
  }
  PrintLine(L"host " + std::to_wstring(PathOf(nullptr).size()));
  HMODULE hPlugin = ::LoadLibraryW(argv[1]);
  if (hPlugin == nullptr) {
    PrintLine(L"plugin-load-failed " + std::to_wstring(::GetLastError()));
    return 3;
  }
  PrintLine(L"plugin " + std::to_wstring(PathOf(hPlugin).size()));
  using LoadFn = void (*)(wchar_t*);
  auto pfnLoad = reinterpret_cast<LoadFn>(
      reinterpret_cast<void*>(::GetProcAddress(hPlugin, "ProbeLoadSuiteLibraries")));
  if (pfnLoad == nullptr) return 4;
  wchar_t wszCommonPath[MAX_PATH + 1] = {};
  pfnLoad(wszCommonPath);
  PrintLine(std::wstring(L"common-path ") + wszCommonPath);
  for (const wchar_t* wszName : {L"VXIpc.dll", L"DURidOdaDoruz.dll", L"VXCommon.dll"}) {
    HMODULE hModule = ::GetModuleHandleW(wszName);
    PrintLine(std::wstring(wszName) + L" " + (hModule ? PathOf(hModule) : L"none"));
  }
  return 0;
}
