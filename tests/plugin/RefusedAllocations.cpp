#include "tests/plugin/RefusedAllocations.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace refused_allocations {
namespace {

using MallocFunc = void*(__cdecl*)(std::size_t);
using CallocFunc = void*(__cdecl*)(std::size_t, std::size_t);
using ReallocFunc = void*(__cdecl*)(void*, std::size_t);

// Set while a refusal lives; read by the stand-ins of every module bound to them.
MallocFunc g_pfnMalloc = nullptr;
CallocFunc g_pfnCalloc = nullptr;
ReallocFunc g_pfnRealloc = nullptr;
volatile long g_nCalls = 0;
volatile long g_nRefused = 0;
std::size_t g_nFirstRefused = kNever;
std::size_t g_nLastRefused = kNever;
bool g_bCounting = false;

// Counts the call and says whether it is refused.
bool Refuses() {
  if (!g_bCounting) return false;
  const long call = ::InterlockedIncrement(&g_nCalls);
  const auto number = static_cast<std::size_t>(call);
  if (g_nFirstRefused == kNever || number < g_nFirstRefused || number > g_nLastRefused)
    return false;
  ::InterlockedIncrement(&g_nRefused);
  errno = ENOMEM;
  return true;
}

void* __cdecl RefusingMalloc(std::size_t size) {
  return Refuses() ? nullptr : g_pfnMalloc(size);
}
void* __cdecl RefusingCalloc(std::size_t count, std::size_t size) {
  return Refuses() ? nullptr : g_pfnCalloc(count, size);
}
void* __cdecl RefusingRealloc(void* block, std::size_t size) {
  return Refuses() ? nullptr : g_pfnRealloc(block, size);
}

struct Patch {
  const char* name;
  void* standIn;
  DWORD* slot;  // the export table's entry
  DWORD original;
};
Patch g_patches[] = {
    {"malloc", reinterpret_cast<void*>(&RefusingMalloc), nullptr, 0},
    {"calloc", reinterpret_cast<void*>(&RefusingCalloc), nullptr, 0},
    {"realloc", reinterpret_cast<void*>(&RefusingRealloc), nullptr, 0},
};

// The export table's entry of a named function: an address relative to the module's base.
DWORD* ExportSlot(HMODULE module, const char* name) {
  auto* const base = reinterpret_cast<std::uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  const auto* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
  auto* functions = reinterpret_cast<DWORD*>(base + exports->AddressOfFunctions);
  const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    if (std::strcmp(reinterpret_cast<const char*>(base + names[i]), name) == 0)
      return &functions[ordinals[i]];
  }
  return nullptr;
}

bool Write(DWORD* slot, DWORD value) {
  DWORD oldProtection = 0;
  if (!::VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &oldProtection)) return false;
  *slot = value;
  ::VirtualProtect(slot, sizeof(*slot), oldProtection, &oldProtection);
  return true;
}

}  // namespace

AllocationRefusal::AllocationRefusal(std::size_t first, std::size_t last) : armed_(false) {
  const HMODULE crt = ::GetModuleHandleW(L"msvcrt.dll");
  if (crt == nullptr) return;
  g_pfnMalloc = reinterpret_cast<MallocFunc>(
      reinterpret_cast<void*>(::GetProcAddress(crt, "malloc")));
  g_pfnCalloc = reinterpret_cast<CallocFunc>(
      reinterpret_cast<void*>(::GetProcAddress(crt, "calloc")));
  g_pfnRealloc = reinterpret_cast<ReallocFunc>(
      reinterpret_cast<void*>(::GetProcAddress(crt, "realloc")));
  if (!g_pfnMalloc || !g_pfnCalloc || !g_pfnRealloc) return;
  g_nCalls = 0;
  g_nRefused = 0;
  g_nFirstRefused = first;
  g_nLastRefused = last;
  g_bCounting = true;
  const auto base = reinterpret_cast<std::uintptr_t>(crt);
  armed_ = true;
  for (Patch& patch : g_patches) {
    patch.slot = ExportSlot(crt, patch.name);
    if (patch.slot == nullptr) {
      armed_ = false;
      continue;
    }
    patch.original = *patch.slot;
    // The loader adds the base back, modulo 2^32: any address of the process can be named.
    const auto rva = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(patch.standIn) - base);
    if (!Write(patch.slot, rva)) armed_ = false;
  }
}

AllocationRefusal::~AllocationRefusal() {
  for (Patch& patch : g_patches) {
    if (patch.slot != nullptr) Write(patch.slot, patch.original);
    patch.slot = nullptr;
  }
  // Modules bound meanwhile keep the stand-ins: from now on they pass every call on.
  g_bCounting = false;
}

std::size_t AllocationRefusal::calls() const { return static_cast<std::size_t>(g_nCalls); }
std::size_t AllocationRefusal::refused() const { return static_cast<std::size_t>(g_nRefused); }

}  // namespace refused_allocations
