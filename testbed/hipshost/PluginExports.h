// The plug-in's export table as the engine expects it: each export by name under its ordinal.
// hipshost checks a loaded plug-in against it; the tests check the built DLL against it (the
// CTest entry plugin_export_table reads the rows below from this file).
#pragma once

namespace hipshost {

struct PluginExport {
  unsigned short ordinal;
  const char* name;
};

inline constexpr PluginExport kPluginExports[] = {
    {1, "IEStartPageDefAction"},
    {2, "UserPluginLoad"},
    {3, "_ZN17CROREVerIzaVavuroC1Ev"},
    {4, "_ZN17CROREVerIzaVavuroaSERKS_"},
};

// The stdcall exports' decorated names, which the engine never looks up: the plug-in must not
// export them.
inline constexpr const char* kDecoratedExportNames[] = {"IEStartPageDefAction@8",
                                                         "UserPluginLoad@4"};

}  // namespace hipshost
