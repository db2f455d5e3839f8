// The library's test switches and its record, shared by every object of the library.
#pragma once

#include <windows.h>

#include <mutex>

#include "testbed/vxipc/VXIpcTestControl.h"

namespace vxipc {

struct Control {
  std::mutex lock;
  VXIpcTestSwitches switches{};
  VXIpcTestRecord record{};
  std::uint32_t stamp = 0;
};

Control& control();

// A copy of the switches as they stand.
VXIpcTestSwitches CurrentSwitches();

// Sets the switches from VXIPC_TEST_SWITCHES, when it is set (empty: no switches).
void LoadSwitchesFromEnvironment() noexcept;

// Raises the switches' raiseCode (EXCEPTION_ACCESS_VIOLATION when 0) when the switch is set. Called where no lock is held and
// no object with a destructor is alive: the exception leaves without unwinding C++ frames.
void RaiseIf(std::uint32_t VXIpcTestSwitches::*which);

// Records one call of a pipe operation.
void RecordPipeOperation(std::uint32_t position, std::uint32_t count, const std::uintptr_t* args);

}  // namespace vxipc
