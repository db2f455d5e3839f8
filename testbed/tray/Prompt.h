// The demo's prompt: one request shown in the terminal, one answer read from the person.
#pragma once

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsData.h"
#include "testbed/tray/TrayOptions.h"

namespace tray {

// Shows the request and waits up to options.askTimeoutMs for a/b/l; the fallback otherwise.
// One prompt at a time: concurrent requests wait their turn.
IETIPS_REPLY_DATA AskPerson(const IETIPS_NOTIFY_DATA& request, const Options& options);

}  // namespace tray
