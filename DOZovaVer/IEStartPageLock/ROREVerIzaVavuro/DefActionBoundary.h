// The boundary between the engine and the body of IEStartPageDefAction.
#pragma once

#include <cstdint>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/DecisionVerdict.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PolicyInterface.h"

namespace startpage_guard {

using DefActionBody = void (*)(PolicyManager* manager, DefActionResult* result,
                               DecisionProgress& progress);

// Runs body under the export guard, the last resort behind the guards around every outside
// call. When a C++ exception or a fault of the plug-in's own stops it, logs what stopped it,
// answers by the lock setting if the body had obtained the property object but written no
// verdict, and logs the call-out line the body did not reach. Returns 1, whatever happened.
std::int32_t RunDefActionBoundary(DefActionBody body, PolicyManager* manager,
                                  DefActionResult* result) noexcept;

}  // namespace startpage_guard
