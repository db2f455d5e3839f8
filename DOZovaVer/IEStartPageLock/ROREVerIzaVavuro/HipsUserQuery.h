// Asks the user, through the suite's tray, about one start-page change.
#pragma once

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsData.h"

// Logs the request, sends it and reads the reply from the first 12 bytes of the answer.
// True when the reply was received into reply; on false, reply is left as it was.
bool HipsUserQuery(const IETIPS_NOTIFY_DATA& request, IETIPS_REPLY_DATA& reply);
