// The testbed tray: serves the suite's pipe and answers the start-page guard's questions,
// asking the person in this terminal or answering from a script.
#include <windows.h>

#include <string>

#include "testbed/tray/Console.h"
#include "testbed/tray/TrayOptions.h"
#include "testbed/tray/TrayServer.h"

int wmain() {
  try {
    static tray::Options options;  // outlives the connection threads at exit
    if (const int status = tray::ParseOptions(&options); status >= 0) return status;
    if (options.mode == tray::Mode::ask) {
      // The guard stops waiting for the answer after 5000 ms.
      if (options.askTimeoutMs + options.delayMs >= 5000)
        tray::Print(L"tray: note: the guard gives up after 5000 ms, before this prompt does\n");
      if (options.answers.empty()) tray::StartReadingInput();
    }
    return tray::Serve(options);
  } catch (...) {
    return 3;
  }
}
