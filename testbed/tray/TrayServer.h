// Serves the suite's pipe: each connection on a listener thread of its own, each request
// answered by the mode the tray was started in.
#pragma once

#include "testbed/tray/TrayOptions.h"

namespace tray {

// Runs until the process ends; returns an exit code only when the pipe cannot be served.
int Serve(const Options& options);

}  // namespace tray
