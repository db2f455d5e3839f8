#include "FTCommon/VXCommonLibDll/VXCommonlib/GuardedProcLookup.h"

#include "base/SehGuard.h"

namespace vxcommon {
namespace {

struct Lookup {
  HMODULE hModule;
  const char* pszName;
  FARPROC pfn;
};

void LookUp(void* context) {
  Lookup* pLookup = static_cast<Lookup*>(context);
  pLookup->pfn = ::GetProcAddress(pLookup->hModule, pLookup->pszName);
}

}  // namespace

FARPROC LookUpProcGuarded(HMODULE hModule, const char* pszName) {
  if (hModule == nullptr) return nullptr;
  Lookup lookup{hModule, pszName, nullptr};
  if (!seh::RunUnderGuard(seh::Handles::kEveryException, &LookUp, &lookup).returned)
    return nullptr;
  return lookup.pfn;
}

}  // namespace vxcommon
