// A test-engine scenario: the events the engine hands to the plug-in, read from a TOML file.
//
// Each [[event]] is one call of IEStartPageDefAction. Its facts fall back to the file's
// [defaults] table, then to built-in values. Faults are keyed by engine function name (see
// kPolicyQueries in PolicyQueries.h), e.g.
//   [event.faults]
//   "notify.RegPath" = { buffer_too_small = 2 }
//   "manager.PolicyProperty" = { null_object = true }
//   "file.MD5" = { result = 5 }
//   "notify.RegPath" = { raise = 0xC0000005 }
// The [world] tables describe what hipshost sets up around the plug-in for the whole run (see
// World.h); [event.outside] sets the outside libraries' switches for one event.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PolicyInterface.h"
#include "testbed/hipshost/VerdictExpectation.h"

namespace hipshost {

// What one engine function does instead of answering normally.
struct Fault {
  std::optional<std::uint32_t> result;  // answer this without serving (manager: with the object)
  std::uint32_t bufferTooSmall = 0;     // answer BufferTooSmall to the first N calls
  bool nullObject = false;              // manager queries: hand back a NULL object
  std::optional<std::uint32_t> needed;  // the needed size claimed with BufferTooSmall
  std::optional<std::uint32_t> raise;   // record the call, then raise this exception code
};

// The outside libraries' switches for one event, set just before its engine threads start.
struct OutsideSwitches {
  std::string sysop;  // DURIDODA_TESTBED_FAIL; empty: unset
  std::string vxipc;  // VXIPC_TEST_SWITCHES; empty: set empty, which the library reads as none
  // [Testbed] switches of the common library's ini.
  bool raiseInGetValue = false;
  bool raiseInCreate = false;
  bool raiseInAttach = false;
  std::optional<std::uint32_t> failLockRead;
  bool holdInGetValue = false;
  std::optional<std::uint32_t> raiseCode;  // the code the raise switches raise
  // IELockHomepage for this event in place of the world's: the file is rewritten between two
  // events, so each event's decisions read the value written before it.
  std::optional<std::uint32_t> lock;

  bool HasCommon() const {
    return raiseInGetValue || raiseInCreate || raiseInAttach || failLockRead || holdInGetValue ||
           raiseCode || lock;
  }
};

struct Event {
  std::string name;
  // Facts of the acting process.
  std::wstring processPath;
  std::uint8_t md5[16] = {};
  std::uint32_t safeProperty = 0;
  std::uint32_t pid = 0;
  // Facts of the operation.
  std::uint32_t dataType = enumNotify_Type_Registry;
  std::uint32_t optType = enumNotify_Opt_ModifyValue;
  std::wstring regPath;
  std::wstring valueName;
  std::wstring value;
  // Event properties.
  std::uint32_t cloudStatus = 1;
  // The verdict record as the engine fills it before the call.
  DefActionResult initial{0xA5A5A5A5, 0xA5A5A5A5, 0xA5A5A5A5};
  // The verdict record the engine must find after the call (each run's).
  VerdictExpectation expect;
  // The plug-in's lines each run must log on its engine thread (expect_lines): the messages,
  // masked as logreplay writes them (testbed/logreplay/DecisionLines.h).
  bool expectsLines = false;
  std::vector<std::string> expectLines;
  // Copies of the event run at once, each on its own engine thread with its own objects.
  std::uint32_t runs = 1;
  bool nullManager = false;
  bool nullResult = false;
  std::map<std::string, Fault> faults;
  OutsideSwitches outside;
  // Run K serves pid + K - 1 and the value text with "#K" appended.
  bool varyByRun = false;
  // The event runs this many times in a row, each time on new engine threads.
  std::uint32_t repeat = 1;
  // A "resources" line after every N-th repetition and after the last (0: none).
  std::uint32_t reportEvery = 0;
  // Before the event the plug-in is freed (FreeLibrary) and loaded again.
  bool reloadPlugin = false;
  // Before its first repetition the event waits this long, so that a test can change the
  // world outside (restart a peer) between two events.
  std::uint32_t pauseMs = 0;
  // Before its first repetition, after the pause, the event waits for this named event to be
  // set (at most 60 s), so that a test restarts a peer and then lets the run go on.
  std::string waitEvent;
  // The run ends after this event: hipshost waits at most this long for its engine threads and
  // then ends the process with the plug-in loaded, calls still running in it or not.
  std::optional<std::uint32_t> endProcessAfterMs;
};

// [world.common]: the common library's VXCommonConfig.ini beside hipshost.
struct CommonSetting {
  std::optional<std::uint32_t> lock;      // IELockHomepage; none: the key is absent
  std::optional<std::wstring> homepage;   // IEHomepage; none: the key is absent
  bool noConfig = false;                  // [Testbed] CreateFails=1
  bool failReads = false;                 // [Testbed] FailReads=1
};

// [world.registry]: one key with at most one value, in the real registry.
struct RegistrySetting {
  std::wstring path;              // as written, root name first
  std::uint32_t rootKey = 0;      // the predefined key's 32-bit value (HKEY_CURRENT_USER 0x80000001)
  std::wstring subKey;
  std::uint32_t viewFlag = 0;     // 0, KEY_WOW64_64KEY or KEY_WOW64_32KEY
  std::string viewName = "default";
  std::wstring valueName;
  bool hasValue = false;
  std::uint32_t type = 1;         // REG_SZ
  std::vector<std::uint8_t> data; // the value's bytes as stored (texts with their NUL)
  bool denyRead = false;
  bool ownerSystem = false;       // with denyRead: the key's owner becomes SYSTEM
};

enum class TrayMode { reply, silent, absent, error, no_data, echo };

// [world.tray]: the testbed tray.exe on a pipe of hipshost's own.
struct TraySetting {
  TrayMode mode = TrayMode::reply;
  std::string modeName = "reply";
  std::uint32_t reply[3] = {0, 1, 0};  // bBlock, bNeedLog, eUserReply
  std::int32_t errorCode = -1;
  std::uint32_t delayMs = 0;
  // Mode "absent" only: the pipe of a tray that runs already (the demo's), in place of
  // hipshost's own pipe that nobody serves.
  std::wstring pipe;
};

struct WorldSetting {
  std::optional<CommonSetting> common;
  std::optional<RegistrySetting> registry;
  std::optional<TraySetting> tray;
};

struct Scenario {
  std::uint32_t loadValue = 0;  // passed to UserPluginLoad
  std::vector<Event> events;
  WorldSetting world;
};

// Reads a scenario; on failure returns nothing and puts the reason into error.
std::optional<Scenario> LoadScenario(const std::wstring& path, std::string& error);

}  // namespace hipshost
