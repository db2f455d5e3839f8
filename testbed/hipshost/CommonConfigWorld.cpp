/*
 * Swaps a settings file for generated text and later brings the former state back. SetUp has to
 * come first, because it keeps the path, the settings and the old bytes that Write and PutBack
 * work from. Each ApplySwitches call then rebuilds the whole file from the kept settings plus that
 * call's switches, so nothing carries over from the call before. PutBack ends the cycle and does
 * nothing unless a write was attempted.
 */
#include "testbed/hipshost/CommonConfigWorld.h"

#include <windows.h>

#include "base/UniqueResource.h"
#include "testbed/hipshost/Utf8.h"

namespace hipshost {
namespace {

// None means the file could not be opened; an existing empty file gives an empty string. Reading
// stops when ReadFile fails or delivers zero bytes, so 5000 bytes arrive as 4096 and then 904.
std::optional<std::string> ReadBytes(const std::wstring& file) {
  win::unique_hfile handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
  if (!handle) return std::nullopt;
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(handle.get(), chunk, sizeof chunk, &got, nullptr) && got) bytes.append(chunk, got);
  return bytes;
}

// CREATE_ALWAYS empties an existing file before the first byte goes in, so a failure after that
// leaves it cut short.
bool WriteBytes(const std::wstring& file, const void* bytes, DWORD size) {
  win::unique_hfile handle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD put = 0;
  return handle && WriteFile(handle.get(), bytes, size, &put, nullptr) && put == size;
}

}  // namespace

bool CommonConfigWorld::SetUp(const std::wstring& file, const CommonSetting& setting,
                              std::FILE* out) {
  file_ = file;
  setting_ = setting;
  const DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    // The save comes before the first Write, which destroys the old content. On a fresh object a
    // failed save leaves written_ false, so PutBack does not touch the file.
    oldBytes_ = ReadBytes(file);
    if (!oldBytes_) {
      std::fprintf(out, "world op=setup kind=common file=\"%s\" status=failed error=%lu step=save\n",
                   Utf8(file_).c_str(), GetLastError());
      std::fflush(out);
      return false;
    }
  }
  if (!Write(OutsideSwitches{})) {
    std::fprintf(out, "world op=setup kind=common file=\"%s\" status=failed error=%lu step=write\n",
                 Utf8(file_).c_str(), GetLastError());
    std::fflush(out);
    return false;
  }
  std::fprintf(out,
               "world op=setup kind=common file=\"%s\" old=%s lock=%s homepage=%s no_config=%s "
               "fail_reads=%s status=ok\n",
               Utf8(file_).c_str(), oldBytes_ ? "saved" : "absent",
               setting_.lock ? std::to_string(*setting_.lock).c_str() : "absent",
               setting_.homepage ? ("\"" + Utf8(*setting_.homepage) + "\"").c_str() : "absent",
               setting_.noConfig ? "yes" : "no", setting_.failReads ? "yes" : "no");
  std::fflush(out);
  return true;
}

bool CommonConfigWorld::ApplySwitches(const OutsideSwitches& switches) { return Write(switches); }

bool CommonConfigWorld::Write(const OutsideSwitches& switches) {
  std::wstring text = L"[CommonConfig]\r\n";
  // The event's lock wins over the run's, judged by presence and not by value: setting 1 with
  // switch 0 writes IELockHomepage=0. With neither there is no line.
  const std::optional<std::uint32_t> lock = switches.lock ? switches.lock : setting_.lock;
  if (lock) text += L"IELockHomepage=" + std::to_wstring(*lock) + L"\r\n";
  if (setting_.homepage) text += L"IEHomepage=" + *setting_.homepage + L"\r\n";
  text += L"[Testbed]\r\n";
  if (setting_.noConfig) text += L"CreateFails=1\r\n";
  if (setting_.failReads) text += L"FailReads=1\r\n";
  if (switches.raiseInGetValue) text += L"RaiseInGetValue=1\r\n";
  if (switches.raiseInCreate) text += L"RaiseInCreate=1\r\n";
  if (switches.raiseInAttach) text += L"RaiseInAttach=1\r\n";
  if (switches.failLockRead) text += L"FailLockRead=" + std::to_wstring(*switches.failLockRead) + L"\r\n";
  if (switches.holdInGetValue) text += L"HoldInGetValue=1\r\n";
  if (switches.raiseCode) text += L"RaiseCode=" + std::to_wstring(*switches.raiseCode) + L"\r\n";
  // UTF-16 with its byte-order mark: the profile reader then takes any page, whatever the
  // ANSI code page.
  const std::wstring bytes = L"\xFEFF" + text;
  // Set before the attempt, since even a failed write may have created or emptied the file, and
  // PutBack must then act.
  written_ = true;
  return WriteBytes(file_, bytes.data(), static_cast<DWORD>(bytes.size() * sizeof(wchar_t)));
}

void CommonConfigWorld::PutBack(std::FILE* out) {
  if (!written_) return;
  written_ = false;
  bool ok;
  const char* done;
  // Old bytes, even zero of them, are written back. Without them there was no file before, so it
  // is deleted, and a file already gone counts as success.
  if (oldBytes_) {
    ok = WriteBytes(file_, oldBytes_->data(), static_cast<DWORD>(oldBytes_->size()));
    done = "restored";
  } else {
    ok = DeleteFileW(file_.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
    done = "deleted";
  }
  std::fprintf(out, "world op=restore kind=common file=\"%s\" old=%s status=%s\n",
               Utf8(file_).c_str(), done, ok ? "ok" : "failed");
  std::fflush(out);
}

}  // namespace hipshost
