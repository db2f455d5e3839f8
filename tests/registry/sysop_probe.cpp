// A host program for one proxy scenario: it makes the registry calls a test asks for, writes
// their results to a file, and ends normally so the wrapper is torn down at exit.
//
//   sysop_probe <out-file> ops <rounds>                     open, query, close per round
//   sysop_probe <out-file> read <rounds> <path> <value>     GetRegStringValue per round
//   sysop_probe <out-file> threads <count> <path> <value>   that many reads started at once
//   sysop_probe <out-file> appear <dll>                     one ops round, then the proxy
//                                                           library is copied beside the
//                                                           program, then one more
//   sysop_probe <out-file> hostpath <text> <rounds>         the loader's record of the
//                                                           program's path becomes text (%F
//                                                           its folder, %R that without its
//                                                           drive), then ops rounds
//   sysop_probe <out-file> preload <dll> <rounds>           loads dll first (a module of the
//                                                           proxy's name from elsewhere), then
//                                                           ops rounds, then "proxy beside" or
//                                                           "proxy <file of the module that
//                                                           made the proxy object>"
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "DOZovaVer/Common/RegStringValue.h"
#include "DOZovaVer/Common/SysOpFuncWrapper.h"
#include "base/UniqueResource.h"
#include "tests/support/loader_path_record.h"

namespace {

FILE* g_out = nullptr;

void OpsRound() {
  HKEY key = nullptr;
  const LONG open = SysOpRegOpenKeyEx(HKEY_CURRENT_USER, L"Software", KEY_READ, &key);
  DWORD type = 0;
  wchar_t data[262] = {};
  DWORD size = 520;
  const LONG query = SysOpRegQueryValueEx(open == ERROR_SUCCESS ? key : nullptr,
                                          L"SysOpProbeAbsent", &type,
                                          reinterpret_cast<LPBYTE>(data), &size);
  const LONG close = SysOpRegCloseKey(open == ERROR_SUCCESS ? key : nullptr);
  fprintf(g_out, "open=%ld query=%ld close=%ld\n", open, query, close);
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t ch : text) out.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
  return out;
}

void Read(const std::wstring& path, const std::wstring& valueName, std::string* line) {
  std::wstring value = L"unread";
  const BOOL result = GetRegStringValue(path, valueName, value, 0);
  *line = "read=" + std::to_string(result) + " value=" + Narrow(value);
}

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder = path;
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

int Run(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring mode = argv[2];
  if (mode == L"ops" && argc == 4) {
    for (int i = _wtoi(argv[3]); i > 0; --i) OpsRound();
    return 0;
  }
  if (mode == L"read" && argc == 6) {
    for (int i = _wtoi(argv[3]); i > 0; --i) {
      std::string line;
      Read(argv[4], argv[5], &line);
      fprintf(g_out, "%s\n", line.c_str());
    }
    return 0;
  }
  if (mode == L"threads" && argc == 6) {
    const int count = _wtoi(argv[3]);
    win::unique_handle start(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::vector<std::string> lines(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([&, i] {
        WaitForSingleObject(start.get(), INFINITE);
        Read(argv[4], argv[5], &lines[i]);
      });
    }
    SetEvent(start.get());
    for (std::thread& t : threads) t.join();
    for (const std::string& line : lines) fprintf(g_out, "%s\n", line.c_str());
    return 0;
  }
  if (mode == L"hostpath" && argc == 5) {
    std::wstring path = argv[3];
    const std::wstring folder = ProgramFolder();
    for (const auto& [token, text] : {std::pair<std::wstring, std::wstring>{L"%F", folder},
                                      {L"%R", folder.substr(2)}}) {
      const std::size_t at = path.find(token);
      if (at != std::wstring::npos) path.replace(at, token.size(), text);
    }
    if (!test_support::rewrite_loader_path(nullptr, path)) return 3;
    for (int i = _wtoi(argv[4]); i > 0; --i) OpsRound();
    return 0;
  }
  if (mode == L"preload" && argc == 5) {
    if (!LoadLibraryW(argv[3])) return 3;
    for (int i = _wtoi(argv[4]); i > 0; --i) OpsRound();
    IKSysFuncImpl2* proxy = CSysOpFuncWrapper::GetInstance().GetProxy();
    HMODULE maker = nullptr;
    wchar_t path[MAX_PATH] = {};
    if (proxy && GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                        GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                    *reinterpret_cast<LPCWSTR*>(proxy), &maker))
      GetModuleFileNameW(maker, path, MAX_PATH);
    const std::wstring file = path;
    fprintf(g_out, "proxy %s\n",
            file == ProgramFolder() + L"DURidOdaDoruz.dll" ? "beside" : Narrow(file).c_str());
    return 0;
  }
  if (mode == L"appear" && argc == 4) {
    OpsRound();
    if (!CopyFileW(argv[3], (ProgramFolder() + L"DURidOdaDoruz.dll").c_str(), FALSE)) return 3;
    OpsRound();
    return 0;
  }
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  g_out = _wfopen(argv[1], L"w");
  if (!g_out) return 2;
  const int rc = Run(argc, argv);
  fclose(g_out);
  return rc;
}
