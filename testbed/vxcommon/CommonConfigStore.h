// The testbed common library's settings store: "VXCommonConfig.ini" beside VXCommon.dll.
//
//   [CommonConfig]
//   IELockHomepage=1          ; a 32-bit number (decimal, or hex with 0x)
//   IEHomepage=http://...     ; a text; "IEHomepage=" is a stored empty page
//   [Testbed]
//   FailReads=1               ; every GetValue fails without writing
//   CreateFails=1             ; VXCreateCommonConfig returns null
//   AttachDelayMs=300         ; the library's load takes this long (for load races)
//   FailLockRead=2            ; the 2nd GetValue of "IELockHomepage" in the process fails
//                             ; without writing (such calls count from 1, whatever the file said)
//   RaiseInAttach=1           ; DllMain raises an access violation (0xC0000005) in process attach,
//                             ; after AttachDelayMs
//                             ; (Wine's loader catches it: LoadLibrary answers NULL, error 998)
//   RaiseInCreate=1           ; VXCreateCommonConfig raises it instead of answering
//   RaiseInGetValue=1         ; every GetValue raises it instead of answering
//
// The file is read anew on every call, so tests and the demo can change it at any time.
// Save it as UTF-16 (with its byte-order mark) to store pages outside the ANSI code page.
//
// The file is read whole, once per call, with the file functions and parsed here as Wine's
// profile functions parse it (tests/testbed/vxcommon_store_test.cpp holds the two side by
// side): sections and keys in any case, the first of a repeated key and of a repeated section,
// the value trimmed and stripped of one pair of enclosing quotes, and a line that begins with
// ';' a key of that name (so a comment names no real key). Not with the profile functions:
// Wine runs every one under one lock of the process, opening and checking the file each time,
// so the engine's threads reading the setting at once took turns at it.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace testbed {

constexpr wchar_t kConfigFileName[] = L"VXCommonConfig.ini";
constexpr wchar_t kConfigSection[] = L"CommonConfig";
constexpr wchar_t kTestbedSection[] = L"Testbed";

// The full path of the store beside the module hModule.
std::wstring ConfigFilePath(HMODULE hModule);

// The store as one read found it; empty when the file is absent or unreadable.
class StoredSettings {
 public:
  static StoredSettings Read(const std::wstring& strFile);
  // The text stored for wszKey in wszSection, or nothing when the key is absent.
  std::optional<std::wstring> Text(const wchar_t* wszSection, const wchar_t* wszKey) const;
  // A number stored for wszKey in wszSection, or nothing when absent or not a number.
  std::optional<DWORD> Number(const wchar_t* wszSection, const wchar_t* wszKey) const;

 private:
  struct Entry {
    std::wstring section, key, value;
  };
  std::vector<Entry> entries_;
};

}  // namespace testbed
