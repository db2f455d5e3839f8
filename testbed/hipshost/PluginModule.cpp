/*
 * Loads a DLL, looks up the two functions the host calls, and checks its export table. Load must
 * succeed before DefAction and PluginLoad give usable pointers, and Unload clears those pointers
 * before it frees the module they point into.
 */
#include "testbed/hipshost/PluginModule.h"

namespace hipshost {
namespace {

void* Export(HMODULE module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}

}  // namespace

bool PluginModule::Load(const std::wstring& path, std::string& error) {
  module_.reset(LoadLibraryW(path.c_str()));
  if (!module_) {
    error = "LoadLibraryW failed with " + std::to_string(GetLastError());
    return false;
  }
  defAction_ = reinterpret_cast<IEStartPageDefActionFunc>(Export(module_.get(), "IEStartPageDefAction"));
  pluginLoad_ = reinterpret_cast<UserPluginLoadFunc>(Export(module_.get(), "UserPluginLoad"));
  // The module stays loaded on this failure, so CheckExports can still report which names are
  // missing.
  if (!defAction_ || !pluginLoad_) {
    error = "IEStartPageDefAction or UserPluginLoad is not exported";
    return false;
  }
  return true;
}

void PluginModule::Unload() {
  defAction_ = nullptr;
  pluginLoad_ = nullptr;
  module_.reset();
}

bool PluginModule::CheckExports(std::FILE* out) const {
  const struct {
    WORD ordinal;
    const char* name;
  } expected[] = {
      {1, "IEStartPageDefAction"},
      {2, "UserPluginLoad"},
      {3, "_ZN17CROREVerIzaVavuroC1Ev"},
      {4, "_ZN17CROREVerIzaVavuroaSERKS_"},
  };
  // Gathers the verdict without stopping, so every row is printed even after a mismatch.
  bool ok = true;
  for (const auto& e : expected) {
    void* byName = Export(module_.get(), e.name);
    // GetProcAddress also accepts an ordinal in place of the name pointer. Both lookups must give
    // one address: with ordinals 1 and 2 swapped, each is found, yet match=no.
    void* byOrdinal = Export(module_.get(), MAKEINTRESOURCEA(e.ordinal));
    const bool match = byName && byName == byOrdinal;
    ok = ok && match;
    std::fprintf(out, "export name=%s ordinal=%u by_name=%s by_ordinal=%s match=%s\n", e.name,
                 e.ordinal, byName ? "found" : "missing", byOrdinal ? "found" : "missing",
                 match ? "yes" : "no");
  }
  // The engine finds the stdcall exports by their plain names only.
  for (const char* decorated : {"IEStartPageDefAction@8", "UserPluginLoad@4"}) {
    if (Export(module_.get(), decorated)) {
      std::fprintf(out, "export name=%s unexpected=yes\n", decorated);
      ok = false;
    }
  }
  return ok;
}

}  // namespace hipshost
