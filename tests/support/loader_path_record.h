// Rewrites the loader's record of a module's full path, which GetModuleFileNameW answers (on
// Windows as under Wine it copies that record): a test host gives itself, or a module it
// loaded, a path that names no folder, or another one, before the code under test reads it.
// Header-only, for the stand-in hosts that link nothing of the tests.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cwchar>
#include <string>

namespace test_support {

// Points the record of module (the executable when null) at a copy of path, which is never
// freed: the record keeps using it. False when no record is the module's.
inline bool rewrite_loader_path(HMODULE module, const std::wstring& path) {
  if (module == nullptr) module = ::GetModuleHandleW(nullptr);
  PEB_LDR_DATA* ldr = NtCurrentTeb()->ProcessEnvironmentBlock->Ldr;
  LIST_ENTRY* head = &ldr->InMemoryOrderModuleList;
  for (LIST_ENTRY* link = head->Flink; link != head; link = link->Flink) {
    auto* entry = CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks);
    if (entry->DllBase != module) continue;
    auto* copy = new wchar_t[path.size() + 1];
    std::wmemcpy(copy, path.c_str(), path.size() + 1);
    entry->FullDllName.Buffer = copy;
    entry->FullDllName.Length = static_cast<USHORT>(path.size() * sizeof(wchar_t));
    entry->FullDllName.MaximumLength = static_cast<USHORT>((path.size() + 1) * sizeof(wchar_t));
    return true;
  }
  return false;
}

}  // namespace test_support
