#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/ROREVerIzaVavuro.h"

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/DefActionBoundary.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/ExportGuard.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PluginLog.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/StartPageDefAction.h"

extern "C" std::int32_t POLICY_CALL IEStartPageDefAction(PolicyManager* manager,
                                                         DefActionResult* result) {
  return startpage_guard::RunDefActionBoundary(startpage_guard::StartPageDefAction, manager,
                                               result);
}

extern "C" void POLICY_CALL UserPluginLoad(std::uint32_t) {
  startpage_guard::RunGuarded([] { PLUGIN_LOG(L"UserPluginLoad is call!"); });
}

// @3 as an engine built by another compiler calls a constructor: a member call with the object
// in ECX, answered with the object in EAX. A constructor of this compiler answers nothing, so
// the .def file exports this function under the constructor's decorated name.
extern "C" __attribute__((thiscall)) CROREVerIzaVavuro* ConstructCROREVerIzaVavuro(
    CROREVerIzaVavuro* self) {
  return self;
}

CROREVerIzaVavuro& CROREVerIzaVavuro::operator=(const CROREVerIzaVavuro&) { return *this; }
