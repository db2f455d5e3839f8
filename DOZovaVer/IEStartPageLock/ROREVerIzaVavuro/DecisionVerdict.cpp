#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/DecisionVerdict.h"

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/HomepageLockSettings.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PluginLog.h"

namespace startpage_guard {

Verdict AnswerByLockSetting(BOOL& bLocked) {
  const BOOL bRet = ReadLockHomepage(&bLocked);
  PLUGIN_LOG(L"bError = %d, bRet = %d, bLocked= %d", 1, bRet, bLocked);
  Verdict verdict;
  verdict.kind = Verdict::Kind::kLockSetting;
  verdict.dwAction = bLocked ? 1 : 0;
  return verdict;
}

void WriteVerdict(const Verdict& verdict, DefActionResult* result) {
  if (result == nullptr) return;
  switch (verdict.kind) {
    case Verdict::Kind::kNone:
      return;
    case Verdict::Kind::kUserReply:
      result->bUserReplied = 1;
      if (verdict.bSetLogEvent) result->bLogEvent = 1;
      result->dwAction = verdict.dwAction;
      return;
    case Verdict::Kind::kLockSetting:
      result->bUserReplied = 0;
      result->dwAction = verdict.dwAction;
      return;
  }
}

}  // namespace startpage_guard
