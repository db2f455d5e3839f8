// The verdict of one start-page decision, held until the end of the call and then written into
// the engine's DefActionResult in one place, so that no way out leaves half a verdict.
#pragma once

#include <windows.h>

#include <cstdint>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PolicyInterface.h"

namespace startpage_guard {

struct Verdict {
  enum class Kind {
    kNone,         // result stays untouched
    kUserReply,    // bUserReplied 1, dwAction the reply, bLogEvent 1 when the reply asks
    kLockSetting,  // bUserReplied 0, dwAction 1 when locked, else 0
  };
  Kind kind = Kind::kNone;
  std::uint32_t dwAction = 0;
  bool bSetLogEvent = false;
};

// What the decision has reached, kept by the export's boundary, so that a decision stopped by
// a fault of its own still answers when the engine expects an answer.
struct DecisionProgress {
  BOOL bLocked = 0;            // the lock flag as last read
  bool bVerdictDue = false;    // the property object was obtained: every way out answers
  bool bVerdictWritten = false;
};

// The lock fallback: reads the lock flag once more into bLocked (which keeps its value when the
// read fails), logs "bError = 1, bRet = <read>, bLocked= <flag>" and answers by the flag.
Verdict AnswerByLockSetting(BOOL& bLocked);

// Writes the fields the verdict's kind names; the others keep the engine's values.
void WriteVerdict(const Verdict& verdict, DefActionResult* result);

}  // namespace startpage_guard
