// The plug-in's exports, as ROREVerIzaVavuro.def lists them with their ordinals.
#pragma once

#include <cstdint>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PolicyInterface.h"

extern "C" {
// @1. Judges one start-page change and writes the verdict into result. Returns 1 for every
// outcome; nothing escapes into the engine.
std::int32_t POLICY_CALL IEStartPageDefAction(PolicyManager* manager, DefActionResult* result);
// @2. Called once after loading; only logs. The value is not used.
void POLICY_CALL UserPluginLoad(std::uint32_t value);
}

// @3 (constructor) and @4 (copy assignment), exported under their decorated names. Both do
// nothing but answer the object.
class CROREVerIzaVavuro {
 public:
  CROREVerIzaVavuro() = default;
  CROREVerIzaVavuro& operator=(const CROREVerIzaVavuro& other);
};

extern "C" {
// What @3 runs: thiscall, the object in ECX; returns it.
__attribute__((thiscall)) CROREVerIzaVavuro* ConstructCROREVerIzaVavuro(CROREVerIzaVavuro* self);
}
