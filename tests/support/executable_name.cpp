#include "tests/support/executable_name.h"

#include <windows.h>
#include <winternl.h>

namespace test_support {

void name_the_executable(const std::wstring& path) {
  static std::wstring s_name;
  s_name = path;
  const PEB* peb = reinterpret_cast<const TEB*>(::NtCurrentTeb())->ProcessEnvironmentBlock;
  LIST_ENTRY* head = &peb->Ldr->InMemoryOrderModuleList;
  const HMODULE exe = ::GetModuleHandleW(nullptr);
  for (LIST_ENTRY* link = head->Flink; link != head; link = link->Flink) {
    auto* entry = CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks);
    if (entry->DllBase != exe) continue;
    entry->FullDllName.Buffer = &s_name[0];
    entry->FullDllName.Length = static_cast<USHORT>(s_name.size() * sizeof(wchar_t));
    entry->FullDllName.MaximumLength = entry->FullDllName.Length;
    return;
  }
}

}  // namespace test_support
