// A stand-in host process for the suite settings tests: loads the stand-in plug-in given as
// its first argument and runs the commands that follow, in order, printing one UTF-8 line per
// command on its standard output:
//
//   find                    -> "find <found> <folder>"
//   procs                   -> "procs <found> <folder>"   (the folder starts as "untouched")
//   path                    -> "path <path>"
//   proc <name>             -> "proc <found> <file of the module holding the address>"
//   race                    -> "race <same> <found> <loads> <module file>"  (two threads ask
//                              at once; loads counts the module's references, then frees it)
//   lock <flag>             -> "lock <result> <flag>"
//   page                    -> "page <result> <text>"
//   warmlog                 -> "warmlog <enabled>"         (the logger's first enabled test)
//   mask                    -> "mask <access>"  (of the plug-in's last open of the suite's key,
//                                                 -1 when none)
//   cd <folder>             -> "cd <ok>"
//   adddir <folder>         -> "adddir <ok>"               (AddDllDirectory)
//   copy <from> <to>        -> "copy <ok>"
//   ini <file> <section> <key> <value>  -> "ini <ok>"     (value "-" removes the key)
//   preload <path>          -> "preload <ok>"              (LoadLibraryW: a module of the
//                                                           engine, loaded before the search)
//   modpath exe|plugin <text>  -> "modpath <ok>"  (the loader's record of that module's path
//                              becomes text, "-" for empty: what GetModuleFileNameW answers)
//   pathdir <folder>        -> "pathdir <ok>"              (folder put first in PATH)
#include <windows.h>

#include <atomic>
#include <cwchar>
#include <string>
#include <thread>

#include "tests/support/loader_path_record.h"

namespace {

using FindFn = int (*)(wchar_t*, int);
using PathFn = void (*)(wchar_t*);
using ProcFn = void* (*)(const char*);
using LockFn = int (*)(BOOL*);

HMODULE g_hProbe = nullptr;

template <typename Fn>
Fn ProbeExport(const char* pszName) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(g_hProbe, pszName)));
}

void PrintLine(const std::wstring& strLine) {
  std::wstring strOut = strLine + L"\n";
  int cb = ::WideCharToMultiByte(CP_UTF8, 0, strOut.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string strUtf8(static_cast<size_t>(cb), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, strOut.c_str(), -1, &strUtf8[0], cb, nullptr, nullptr);
  DWORD cbWritten = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), strUtf8.data(), static_cast<DWORD>(cb - 1),
              &cbWritten, nullptr);
}

std::string Narrow(const wchar_t* wszText) {
  std::string strText;
  for (const wchar_t* p = wszText; *p; ++p) strText += static_cast<char>(*p);
  return strText;
}

std::wstring ModuleFileOf(void* pAddress) {
  HMODULE hModule = nullptr;
  if (pAddress == nullptr ||
      !::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(pAddress), &hModule))
    return L"-";
  wchar_t wszPath[MAX_PATH] = {};
  ::GetModuleFileNameW(hModule, wszPath, MAX_PATH);
  return wszPath;
}

// Frees the module until the loader lets it go: the count is the references it held.
int CountReferencesAndFree(void* pAddress) {
  HMODULE hModule = nullptr;
  int cReferences = 0;
  while (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(pAddress), &hModule) &&
         cReferences < 100) {
    ::FreeLibrary(hModule);
    ++cReferences;
  }
  return cReferences;
}

void Race() {
  auto pfnProc = ProbeExport<ProcFn>("ProbeGetCommonLibProc");
  std::atomic<int> cReady{0};
  void* apResults[2] = {};
  auto ask = [&](int i) {
    ++cReady;
    while (cReady.load() < 2) {
    }
    apResults[i] = pfnProc("VXCreateCommonConfig");
  };
  std::thread first(ask, 0);
  std::thread second(ask, 1);
  first.join();
  second.join();
  std::wstring strModule = ModuleFileOf(apResults[0]);
  int cLoads = apResults[0] ? CountReferencesAndFree(apResults[0]) : 0;
  PrintLine(L"race " + std::to_wstring(apResults[0] == apResults[1]) + L" " +
            std::to_wstring(apResults[0] != nullptr) + L" " + std::to_wstring(cLoads) + L" " +
            strModule);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  g_hProbe = ::LoadLibraryW(argv[1]);
  if (g_hProbe == nullptr) {
    PrintLine(L"probe-load-failed " + std::to_wstring(::GetLastError()));
    return 3;
  }
  for (int i = 2; i < argc; ++i) {
    std::wstring strCommand = argv[i];
    auto next = [&]() -> const wchar_t* { return i + 1 < argc ? argv[++i] : L""; };
    if (strCommand == L"find" || strCommand == L"procs") {
      wchar_t wszFolder[1024] = L"untouched";
      int bFound = ProbeExport<FindFn>(strCommand == L"find" ? "ProbeFindSuiteFolder"
                                                            : "ProbeFindSuiteFolderFromProcesses")(
          wszFolder, 1024);
      PrintLine(strCommand + L" " + std::to_wstring(bFound) + L" " + wszFolder);
    } else if (strCommand == L"path") {
      wchar_t wszPath[MAX_PATH + 1] = {};
      ProbeExport<PathFn>("ProbeBuildCommonLibPath")(wszPath);
      PrintLine(L"path " + std::wstring(wszPath));
    } else if (strCommand == L"proc") {
      std::string strName = Narrow(next());
      void* pfn = ProbeExport<ProcFn>("ProbeGetCommonLibProc")(strName.c_str());
      PrintLine(L"proc " + std::to_wstring(pfn != nullptr) + L" " + ModuleFileOf(pfn));
    } else if (strCommand == L"race") {
      Race();
    } else if (strCommand == L"lock") {
      BOOL bLocked = static_cast<BOOL>(std::wcstol(next(), nullptr, 10));
      int bRead = ProbeExport<LockFn>("ProbeReadLockHomepage")(&bLocked);
      PrintLine(L"lock " + std::to_wstring(bRead) + L" " + std::to_wstring(bLocked));
    } else if (strCommand == L"page") {
      static wchar_t wszPage[4096];
      int bRead = ProbeExport<FindFn>("ProbeReadHomepage")(wszPage, 4096);
      PrintLine(L"page " + std::to_wstring(bRead) + L" " + wszPage);
    } else if (strCommand == L"mask") {
      long mask = ProbeExport<long (*)()>("ProbeLastSuiteKeyMask")();
      PrintLine(L"mask " + std::to_wstring(mask));
    } else if (strCommand == L"warmlog") {
      int bEnabled = ProbeExport<int (*)()>("ProbeWarmLog")();
      PrintLine(L"warmlog " + std::to_wstring(bEnabled));
    } else if (strCommand == L"cd") {
      PrintLine(L"cd " + std::to_wstring(::SetCurrentDirectoryW(next()) != FALSE));
    } else if (strCommand == L"adddir") {
      PrintLine(L"adddir " + std::to_wstring(::AddDllDirectory(next()) != nullptr));
    } else if (strCommand == L"copy") {
      const wchar_t* wszFrom = next();
      PrintLine(L"copy " + std::to_wstring(::CopyFileW(wszFrom, next(), FALSE) != FALSE));
    } else if (strCommand == L"ini") {
      const wchar_t* wszFile = next();
      const wchar_t* wszSection = next();
      const wchar_t* wszKey = next();
      const wchar_t* wszValue = next();
      BOOL bOk = ::WritePrivateProfileStringW(
          wszSection, wszKey, std::wcscmp(wszValue, L"-") == 0 ? nullptr : wszValue, wszFile);
      PrintLine(L"ini " + std::to_wstring(bOk != FALSE));
    } else if (strCommand == L"preload") {
      PrintLine(L"preload " + std::to_wstring(::LoadLibraryW(next()) != nullptr));
    } else if (strCommand == L"modpath") {
      const std::wstring strWhich = next();
      std::wstring strText = next();
      if (strText == L"-") strText.clear();
      HMODULE hModule = strWhich == L"exe" ? ::GetModuleHandleW(nullptr) : g_hProbe;
      bool bDone = test_support::rewrite_loader_path(hModule, strText);
      wchar_t wszNow[MAX_PATH] = {};
      ::GetModuleFileNameW(hModule, wszNow, MAX_PATH);
      PrintLine(L"modpath " + std::to_wstring(bDone && strText == wszNow));
    } else if (strCommand == L"pathdir") {
      wchar_t wszPath[32768] = {};
      ::GetEnvironmentVariableW(L"PATH", wszPath, 32768);
      std::wstring strPath = std::wstring(next()) + L";" + wszPath;
      PrintLine(L"pathdir " + std::to_wstring(::SetEnvironmentVariableW(L"PATH", strPath.c_str()) != FALSE));
    } else {
      PrintLine(L"unknown " + strCommand);
      return 4;
    }
  }
  return 0;
}
