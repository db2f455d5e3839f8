// The client end of the testbed's pipe to the tray: connecting, and one framed exchange
// bounded by a time-out.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/UniqueResource.h"
#include "testbed/vxipc/VXIpcWire.h"

namespace vxipc {

// Connects to the tray's pipe at path. 0, or the failure as a status.
LONG ConnectToTray(const std::wstring& path, win::unique_hfile* connection);

// Sends the request frame and reads the answer frame, all within timeoutMs. 0, or
// kVXIpcTimeout, kVXIpcBrokenPipe or kVXIpcMalformed. On failure the connection is left in
// an unknown state and must not be used again.
LONG Exchange(HANDLE connection, const vxipc_wire::RequestHeader& header, const void* payload,
              DWORD timeoutMs, vxipc_wire::AnswerHeader* answer,
              std::vector<std::uint8_t>* answerPayload);

}  // namespace vxipc
