// The plug-in DLL as the engine holds it: loaded by path, its exports checked by name and by
// ordinal.
#pragma once

#include <cstdio>
#include <string>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PolicyInterface.h"
#include "base/UniqueResource.h"

namespace hipshost {

class PluginModule {
 public:
  // Loads the DLL; on failure returns false and puts the reason into error.
  bool Load(const std::wstring& path, std::string& error);
  // Writes one "export" line per export; true when every name and ordinal matches.
  bool CheckExports(std::FILE* out) const;

  // FreeLibrary: the plug-in's code and data are gone until the next Load.
  void Unload();

  IEStartPageDefActionFunc DefAction() const { return defAction_; }
  UserPluginLoadFunc PluginLoad() const { return pluginLoad_; }

 private:
  win::unique_hmodule module_;
  IEStartPageDefActionFunc defAction_ = nullptr;
  UserPluginLoadFunc pluginLoad_ = nullptr;
};

}  // namespace hipshost
