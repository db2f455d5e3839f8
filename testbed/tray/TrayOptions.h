// The tray's command line.
#pragma once

#include <cstdint>
#include <string>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsData.h"

namespace tray {

enum class Mode {
  ask,        // show the prompt in the terminal and read the person's answer
  reply,      // answer every request with the scripted reply
  reply_echo, // answer each request with its own pid: bBlock 0, bNeedLog pid & 1, eUserReply pid
  no_reply,   // read each request and never answer it
  error,      // answer with a negative error code and no data
  no_data,    // answer with error code 0 and no data
  malformed,  // answer with a frame whose magic is wrong
  cut,        // announce 12 bytes, send 5, close the connection
};

struct Options {
  Mode mode = Mode::ask;
  std::wstring pipePath = L"\\\\.\\pipe\\vexamgr";
  std::wstring readyEvent;   // set once the pipe is served
  std::wstring recordPath;   // each request frame, as received, overwrites this file
  std::wstring recordDir;    // each request frame, as received, goes to request-NNNN.bin here
  IETIPS_REPLY_DATA reply = {0, 1, 0};
  std::int32_t errorCode = -1;
  std::uint32_t delayMs = 0;
  long long length = -1;     // bytes of answer data; -1 for the 12 of the reply
  std::uint32_t askTimeoutMs = 4000;
  IETIPS_REPLY_DATA fallback = {0, 0, 6};
  bool quiet = false;
  // --ask with no person: the answers, in the order the requests come ('a', 'b', 'l', or '-'
  // for no answer in time); empty when the person answers in the terminal.
  std::string answers;
  std::wstring readyFile;  // made once the pipe is served, for a script to wait on
  std::wstring stopFile;   // the tray ends once this file exists
  std::wstring countersName;  // a shared section of this name holds the TrayCounters
};

// Fills options from the process's command line. Answers -1 when the tray goes on, 0 after
// printing the usage for --help, 2 after refusing a bad option or value with a message.
int ParseOptions(Options* options);

}  // namespace tray
