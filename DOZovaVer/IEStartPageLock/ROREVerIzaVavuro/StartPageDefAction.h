// The body of IEStartPageDefAction: one start-page change judged, run inside the export's
// boundary (DefActionBoundary.h).
#pragma once

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/DecisionVerdict.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PolicyInterface.h"

namespace startpage_guard {

// Gathers the facts from the engine's objects, sets the pop-up property, asks the user through
// the tray and writes the verdict into result: the user's reply, or the lock setting when
// anything on the way fails. NULL arguments, and a property object the engine cannot give,
// leave result untouched. progress tells the boundary how far the decision got.
void StartPageDefAction(PolicyManager* manager, DefActionResult* result,
                        DecisionProgress& progress);

}  // namespace startpage_guard
