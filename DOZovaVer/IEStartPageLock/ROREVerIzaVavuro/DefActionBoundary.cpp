#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/DefActionBoundary.h"

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/ExportGuard.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PluginLog.h"

namespace startpage_guard {

std::int32_t RunDefActionBoundary(DefActionBody body, PolicyManager* manager,
                                  DefActionResult* result) noexcept {
  DecisionProgress progress;
  const GuardOutcome outcome = RunGuarded([&] { body(manager, result, progress); });
  if (outcome.stop != GuardStop::kNone) {
    RunGuarded([&] {
      if (outcome.stop == GuardStop::kFault)
        PLUGIN_LOG(L"IEStartPageDefAction stopped by fault 0x%08X", outcome.code);
      else
        PLUGIN_LOG(L"IEStartPageDefAction stopped by an exception");
      if (progress.bVerdictDue && !progress.bVerdictWritten && result != nullptr) {
        WriteVerdict(AnswerByLockSetting(progress.bLocked), result);
        progress.bVerdictWritten = true;
      }
      PLUGIN_LOG(L"IEStartPageDefAction call out");
    });
  }
  return 1;
}

}  // namespace startpage_guard
