// The plug-in's lines of one decision as a scenario's expect_lines holds them and the test
// engine compares them: the messages alone (the error file's layout names no module or source,
// and a message tells whose it is), in the order logged, without the lines a process writes
// once, and with what names the replaying process rather than the user's masked. Platform-free.
#pragma once

#include <string>

namespace logreplay {

// A line of the process, not of a decision: "UserPluginLoad is call!" and the proxy's first
// use. A log of several decisions holds them once, and each replay, a process of its own, once.
bool IsProcessLine(const std::string& message);

// The message with every address (eight hexadecimal digits standing alone, as %p writes them:
// the engine's function in "Function: %p, ...") as "<address>", and the folder of
// "Load VXCommon.dll failed, path=..." (the host's) as "<folder>".
std::string MaskedMessage(const std::string& message);

}  // namespace logreplay
