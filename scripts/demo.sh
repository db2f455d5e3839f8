#!/bin/bash
# Sets up a fresh Debian machine (as root), builds what the demo needs in the Windows tree (the
# plug-in, the test engine, the tray, the log viewer and the suite's three libraries; no
# tests) and runs the demo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" win32 ROREVerIzaVavuro hipshost tray logview vxipc testbed_vxcommon \
  DURidOdaDoruz
exec "$root/testbed/demo.sh" "$root/build/win32"
