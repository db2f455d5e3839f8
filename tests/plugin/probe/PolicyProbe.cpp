// A test plug-in for the test engine: asks every fact the way the start-page plug-in does,
// through the same text query, and appends what it got to the file named by the environment
// variable POLICY_PROBE_REPORT, one "name result=R ..." line per query. Every engine call runs
// under a structured-exception guard: a call that raises reports "name raised=0xCODE" instead,
// and the probe goes on with the next query.
//
// With POLICY_PROBE_WORLD=1 it also reports, after the queries, the world hipshost set up:
//   Env VXIPC_PIPE_PATH=... VXIPC_TEST_SWITCHES=... DURIDODA_TESTBED_FAIL=... (<unset> when unset)
//   WorldKey open=S type=T text=...   the served key opened for KEY_READ (view from
//                                     POLICY_PROBE_VIEW: 64 or 32), its served value read
//   CommonIni <the ini's lines, joined with '|'>   VXCommonConfig.ini beside the host
// and with POLICY_PROBE_ASK_TRAY=1 it asks the tray once on the pipe VXIPC_PIPE_PATH names:
//   Tray open=S error_code=C size=N reply=B,L,R
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/ByteBuffer.h"
#include "DOZovaVer/Common/RegPathParse.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsData.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PolicyInterface.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/QueryPolicyText.h"
#include "base/SehGuard.h"
#include "base/UniqueResource.h"
#include "testbed/vxipc/VXIpcWire.h"

namespace {

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                      nullptr, nullptr);
  return text;
}

// Appends each line on its own, under one lock: the copies of an event run at once, and
// appends through several open files at the same time would overwrite one another.
class Report {
 public:
  Report() { has_path_ = GetEnvironmentVariableW(L"POLICY_PROBE_REPORT", path_, MAX_PATH) != 0; }
  void Line(const std::string& line) {
    if (!has_path_) return;
    static std::mutex lock;
    const std::lock_guard<std::mutex> held(lock);
    if (std::FILE* file = _wfopen(path_, L"ab")) {
      std::fprintf(file, "%s\n", line.c_str());
      std::fclose(file);
    }
  }

 private:
  wchar_t path_[MAX_PATH] = {};
  bool has_path_ = false;
};

bool Enabled(const wchar_t* variable) {
  wchar_t value[8];
  const DWORD n = GetEnvironmentVariableW(variable, value, 8);
  return n == 1 && value[0] == L'1';
}

std::string Variable(const char* name) {
  char value[1024];
  SetLastError(ERROR_SUCCESS);  // an empty value answers 0 without touching the last error
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return "<unset>";
  return std::string(value, n < sizeof value ? n : 0);
}

std::string Hex(std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

// Runs call under the guard; the exception code when it raised. The call's own frames are
// left without their destructors then, so each call holds nothing that matters across it.
template <typename Call>
std::optional<std::uint32_t> Guarded(Call& call) {
  const seh::GuardResult r = seh::RunUnderGuard(
      seh::Handles::kEveryException, [](void* c) { (*static_cast<Call*>(c))(); }, &call);
  if (r.returned) return std::nullopt;
  return r.code;
}

void* Object(PolicyManager* manager, std::uint32_t id, const char* name, Report& report) {
  void* object = nullptr;
  std::uint32_t result = 0;
  auto call = [&] { result = manager->QueryFunc(manager->Manager, id, &object); };
  if (const auto code = Guarded(call)) {
    report.Line(std::string(name) + " raised=" + Hex(*code));
    return nullptr;
  }
  report.Line(std::string(name) + " result=" + std::to_string(result) +
              " object=" + (object ? "given" : "null"));
  return result == 0 ? object : nullptr;
}

// Runs one fixed-size query and reports its result and the value it left.
template <typename Query>
void Value(const char* name, Query query, Report& report) {
  std::uint32_t value = 0;
  std::uint32_t result = 0;
  auto call = [&] { result = query(&value); };
  if (const auto code = Guarded(call)) {
    report.Line(std::string(name) + " raised=" + Hex(*code));
    return;
  }
  report.Line(std::string(name) + " result=" + std::to_string(result) + " value=" + std::to_string(value));
}

template <typename Query>
void Text(const char* name, Query query, CByteBuffer& buffer, Report& report) {
  std::uint32_t result = 0;
  auto call = [&] { result = query(buffer); };
  if (const auto code = Guarded(call)) {
    report.Line(std::string(name) + " raised=" + Hex(*code));
    return;
  }
  report.Line(std::string(name) + " result=" + std::to_string(result) +
              " size=" + std::to_string(buffer.Size()) + " text=" + Utf8(buffer.WideText()));
}

// What the probe saw of the event's facts, for the world report.
struct Seen {
  std::wstring regPath, valueName;
  std::uint32_t pid = 0;
};

void ReportKey(const Seen& seen, Report& report) {
  std::wstring root, subKey;
  std::uint32_t rootKey = 0;
  if (!SplitRegPath(seen.regPath, &root, &subKey) || !LookupRootKey(root, &rootKey)) {
    report.Line("WorldKey open=unparsed");
    return;
  }
  wchar_t view[4] = {};
  GetEnvironmentVariableW(L"POLICY_PROBE_VIEW", view, 4);
  const REGSAM flag = std::wstring(view) == L"64" ? KEY_WOW64_64KEY
                      : std::wstring(view) == L"32" ? KEY_WOW64_32KEY : 0;
  win::unique_hkey key;
  const LONG open = RegOpenKeyExW(reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(rootKey)),
                                  subKey.c_str(), 0, KEY_READ | flag, key.put());
  std::string line = "WorldKey open=" + std::to_string(open);
  if (open == ERROR_SUCCESS) {
    std::vector<wchar_t> text(4096, L'\0');
    DWORD type = 0, size = static_cast<DWORD>((text.size() - 1) * sizeof(wchar_t));
    const LONG read = RegQueryValueExW(key.get(), seen.valueName.c_str(), nullptr, &type,
                                       reinterpret_cast<BYTE*>(text.data()), &size);
    line += " read=" + std::to_string(read) + " type=" + std::to_string(type);
    if (read == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ))
      line += " text=" + Utf8(text.data());
    else if (read == ERROR_SUCCESS && type == REG_DWORD)
      line += " dword=" + std::to_string(*reinterpret_cast<const DWORD*>(text.data()));
  }
  report.Line(line);
}

void ReportIni(Report& report) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring file(path, length);
  file = file.substr(0, file.find_last_of(L'\\') + 1) + L"VXCommonConfig.ini";
  win::unique_hfile handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
  if (!handle) {
    report.Line("CommonIni absent");
    return;
  }
  std::vector<wchar_t> text(16384, L'\0');
  DWORD got = 0;
  ReadFile(handle.get(), text.data(), static_cast<DWORD>((text.size() - 1) * sizeof(wchar_t)), &got,
           nullptr);
  std::wstring content(text.data(), got / sizeof(wchar_t));
  const bool bom = !content.empty() && content[0] == 0xFEFF;
  if (bom) content.erase(0, 1);
  std::string joined = bom ? "utf16" : "other";
  std::size_t start = 0;
  for (std::size_t end; (end = content.find(L"\r\n", start)) != std::wstring::npos; start = end + 2)
    joined += "|" + Utf8(content.substr(start, end - start));
  report.Line("CommonIni " + joined);
}

// One user query, as the IPC library frames it, on the pipe hipshost named.
void AskTray(const Seen& seen, Report& report) {
  wchar_t pipe[MAX_PATH] = {};
  GetEnvironmentVariableW(L"VXIPC_PIPE_PATH", pipe, MAX_PATH);
  win::unique_hfile handle(CreateFileW(pipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
  if (!handle) {
    report.Line("Tray open=" + std::to_string(GetLastError()));
    return;
  }
  std::vector<std::uint8_t> frame(sizeof(vxipc_wire::RequestHeader) + sizeof(IETIPS_NOTIFY_DATA));
  const vxipc_wire::RequestHeader header{vxipc_wire::kRequestMagic, 0, 0, 0, 1007001, 5000, 0,
                                         sizeof(IETIPS_NOTIFY_DATA)};
  std::memcpy(frame.data(), &header, sizeof header);
  std::memcpy(frame.data() + sizeof header + offsetof(IETIPS_NOTIFY_DATA, dwPid), &seen.pid, 4);
  DWORD put = 0;
  WriteFile(handle.get(), frame.data(), static_cast<DWORD>(frame.size()), &put, nullptr);
  vxipc_wire::AnswerHeader answer{};
  IETIPS_REPLY_DATA reply{};
  DWORD got = 0, gotReply = 0;
  ReadFile(handle.get(), &answer, sizeof answer, &got, nullptr);
  if (got == sizeof answer && answer.payloadSize == sizeof reply)
    ReadFile(handle.get(), &reply, sizeof reply, &gotReply, nullptr);
  report.Line("Tray open=0 error_code=" + std::to_string(answer.errorCode) +
              " size=" + std::to_string(answer.payloadSize) + " reply=" +
              std::to_string(reply.bBlock) + "," + std::to_string(reply.bNeedLog) + "," +
              std::to_string(reply.eUserReply));
}

void Probe(PolicyManager* manager, DefActionResult* result) {
  Report report;
  report.Line("event");
  if (!manager || !result) return;
  std::uint32_t out = 0, needed = 0;
  CByteBuffer buffer;
  Seen seen;
  if (auto* file = static_cast<FileQueryInfo*>(Object(manager, PolicyObject_FileInfo, "FileInfo", report))) {
    Value("SafeProperty", [&](std::uint32_t* v) {
      return file->Func(file->FileHandle, PolicyProcess_Type_OPT, FilePolicyQuery_SafeProperty, v, 4, &out, &needed);
    }, report);
    Text("FilePath", [&](CByteBuffer& b) { return QueryPolicyText(file, b); }, buffer, report);
    std::uint8_t md5[16] = {};
    std::uint32_t r = 0;
    auto call = [&] {
      r = file->Func(file->FileHandle, PolicyProcess_Type_OPT, FilePolicyQuery_MD5, md5, 16, &out, &needed);
    };
    if (const auto code = Guarded(call)) {
      report.Line("MD5 raised=" + Hex(*code));
    } else {
      char hex[33] = {};
      for (int i = 0; i < 16; ++i) std::snprintf(hex + i * 2, 3, "%02x", md5[i]);
      report.Line("MD5 result=" + std::to_string(r) + " hex=" + hex);
    }
  }
  if (auto* notify = static_cast<NotifyObject*>(Object(manager, PolicyObject_NotifyInfo, "NotifyInfo", report))) {
    Value("DataType", [&](std::uint32_t* v) {
      return notify->Func(notify->Handle, NotifyPolicyQuery_DataType, v, 4, &out, &needed);
    }, report);
    Value("OptType", [&](std::uint32_t* v) {
      return notify->Func(notify->Handle, NotifyPolicyQuery_OptType, v, 4, &out, &needed);
    }, report);
    const auto text = [&](std::uint32_t id) {
      return [&, id](CByteBuffer& b) { return QueryPolicyText(notify, id, b); };
    };
    Text("RegPath", text(NotifyPolicyQuery_RegPath), buffer, report);
    seen.regPath = buffer.WideText();
    Text("RegValueName", text(NotifyPolicyQuery_RegValueName), buffer, report);
    seen.valueName = buffer.WideText();
    Text("RegValue", text(NotifyPolicyQuery_RegValue), buffer, report);
    Value("RegOPTPid", [&](std::uint32_t* v) {
      seen.pid = 0;
      const std::uint32_t r = notify->Func(notify->Handle, NotifyPolicyQuery_RegOPTPid, v, 4, &out, &needed);
      seen.pid = *v;
      return r;
    }, report);
  }
  if (auto* property = static_cast<PropertyObject*>(Object(manager, PolicyObject_PolicyProperty, "PolicyProperty", report))) {
    Value("CloudQueryStatus", [&](std::uint32_t* v) {
      return property->QueryFunc(property->Handle, PolicyPropertyQuery_CloudQueryStatus, v, 4, &out, &needed);
    }, report);
    Value("PopWnd", [&](std::uint32_t* v) {
      *v = 1;
      return property->SetFunc(property->Handle, PolicyPropertyQuery_PopWnd, v, 4);
    }, report);
  }
  if (Enabled(L"POLICY_PROBE_WORLD")) {
    report.Line("Env VXIPC_PIPE_PATH=" + Variable("VXIPC_PIPE_PATH") +
                " VXIPC_TEST_SWITCHES=" + Variable("VXIPC_TEST_SWITCHES") +
                " DURIDODA_TESTBED_FAIL=" + Variable("DURIDODA_TESTBED_FAIL") +
                " DURIDODA_TESTBED_RECORD=" + Variable("DURIDODA_TESTBED_RECORD"));
    ReportKey(seen, report);
    ReportIni(report);
  }
  if (Enabled(L"POLICY_PROBE_ASK_TRAY")) AskTray(seen, report);
  // A verdict the engine can tell apart: only dwAction is written.
  result->dwAction = 7;
}

}  // namespace

extern "C" std::int32_t POLICY_CALL IEStartPageDefAction(PolicyManager* manager, DefActionResult* result) {
  try {
    Probe(manager, result);
  } catch (...) {
  }
  return 1;
}

extern "C" void POLICY_CALL UserPluginLoad(std::uint32_t) {}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

// The engine's loader checks these two as well.
class CROREVerIzaVavuro {
 public:
  CROREVerIzaVavuro();
  CROREVerIzaVavuro& operator=(const CROREVerIzaVavuro&);
};
CROREVerIzaVavuro::CROREVerIzaVavuro() {}
CROREVerIzaVavuro& CROREVerIzaVavuro::operator=(const CROREVerIzaVavuro&) { return *this; }
