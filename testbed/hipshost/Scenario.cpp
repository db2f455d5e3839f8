#include "testbed/hipshost/Scenario.h"

#include <windows.h>

#include <climits>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <sstream>
#include <toml++/toml.h>

#include "DOZovaVer/Common/RegPathParse.h"
#include "testbed/hipshost/PolicyQueries.h"
#include "testbed/logreplay/DecisionLines.h"

namespace hipshost {
namespace {

// Thrown by the helpers below and caught in LoadScenario as std::exception; its text becomes the
// caller's error message.
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Converts in two passes, the first to check the bytes and get the length, the second to fill the
// string. Empty text returns early because MultiByteToWideChar treats a length of 0 as an error,
// which would be taken for bad UTF-8 here.
std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                         static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) throw ScenarioError("text is not UTF-8");
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

// Looks a key up in the event first, then in [defaults].
class Facts {
 public:
  // Keeps a reference and a pointer to the tables, not copies, so both must outlive this object.
  // The where text, such as "event 2", starts each message that Fail throws.
  Facts(const toml::table& event, const toml::table* defaults, std::string where)
      : event_(event), defaults_(defaults), where_(std::move(where)) {}

  // The event's node wins as a whole and tables are not merged: an event with its own "outside"
  // table gets nothing from the one in [defaults].
  const toml::node* Find(const char* key) const {
    if (const toml::node* n = event_.get(key)) return n;
    return defaults_ ? defaults_->get(key) : nullptr;
  }

  // The fallback covers only a missing key; a key with a wrong type or range still fails.
  std::uint32_t U32(const char* key, std::uint32_t fallback) const {
    const toml::node* n = Find(key);
    if (!n) return fallback;
    return ToU32(*n, key);
  }

  // A missing key counts as false, and an event can write false to switch off a true in
  // [defaults].
  bool Flag(const char* key) const {
    const toml::node* n = Find(key);
    if (!n) return false;
    if (!n->is_boolean()) Fail(key, "must be true or false");
    return n->as_boolean()->get();
  }

  // A text is a string, or { repeat = "...", count = N } for long texts.
  std::wstring Text(const char* key) const {
    const toml::node* n = Find(key);
    return n ? TextOf(*n, key) : std::wstring();
  }

  // With repeat = "ab" and count = 3 the result is "ababab"; a count of 0 gives an empty text. The
  // end of the function needs no return, since Fail does not come back.
  std::wstring TextOf(const toml::node& n, const std::string& key) const {
    if (n.is_string()) return Widen(n.as_string()->get());
    if (const toml::table* t = n.as_table()) {
      const toml::node* piece = t->get("repeat");
      const toml::node* count = t->get("count");
      if (!piece || !piece->is_string() || !count) Fail(key, "needs repeat = \"...\" and count = N");
      const std::wstring one = Widen(piece->as_string()->get());
      std::wstring text;
      for (std::uint32_t i = 0, n32 = ToU32(*count, key.c_str()); i < n32; ++i) text += one;
      return text;
    }
    Fail(key, "must be a string or { repeat, count }");
  }

  // Keeps a missing key (nullopt) apart from an empty string, so callers choose their own default
  // with value_or.
  std::optional<std::string> String(const char* key) const {
    const toml::node* n = Find(key);
    if (!n) return std::nullopt;
    if (!n->is_string()) Fail(key, "must be a string");
    return n->as_string()->get();
  }

  // Every key of table must be one of known; what names the kind in the message.
  void OnlyKeys(const toml::table& table, const std::set<std::string>& known,
                const std::string& prefix, const char* what) const {
    // The prefix puts the path of a nested table in front of the key, as in "outside.common.", so
    // the message shows the full name.
    for (const auto& [key, value] : table)
      if (!known.count(std::string(key.str()))) Fail(prefix + std::string(key.str()), std::string("is not ") + what);
  }

  // TOML integers are signed 64-bit, so the range is tested before the cast: 4294967295 passes,
  // while -1 and 4294967296 are refused instead of wrapping. The key is used for the message only.
  std::uint32_t ToU32(const toml::node& n, const char* key) const {
    if (!n.is_integer()) Fail(key, "must be an integer");
    const std::int64_t v = n.as_integer()->get();
    if (v < 0 || v > 0xFFFFFFFFll) Fail(key, "must fit 32 bits unsigned");
    return static_cast<std::uint32_t>(v);
  }

  // Declared noreturn so that callers may go on using a pointer or value they have just checked,
  // without a return after the call.
  [[noreturn]] void Fail(const std::string& key, const std::string& why) const {
    throw ScenarioError(where_ + ": " + key + " " + why);
  }

 private:
  const toml::table& event_;
  const toml::table* defaults_;
  std::string where_;
};

const std::set<std::string> kEventKeys = {
    "name",     "process_path", "process_md5",  "safe_property", "pid",         "data_type",
    "opt_type", "reg_path",     "value_name",   "value",         "cloud_status", "result",
    "null_manager", "null_result", "faults", "runs", "outside", "vary_by_run",
    "repeat", "report_every", "reload_plugin", "pause_ms", "wait_event",
    "end_process_after_ms", "expect", "expect_lines"};

// Leaves md5 as it was when the key is missing. The length is checked before any digit is read, so
// the indexes up to 31 below stay inside the string.
void ReadMd5(const Facts& facts, std::uint8_t (&md5)[16]) {
  const toml::node* n = facts.Find("process_md5");
  if (!n) return;
  if (!n->is_string() || n->as_string()->get().size() != 32)
    facts.Fail("process_md5", "must be 32 hexadecimal digits");
  const std::string& hex = n->as_string()->get();
  // Digit by digit: a scanf conversion would take a sign, a blank or a lone digit as a byte.
  const auto digit = [&](char c) -> unsigned {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    facts.Fail("process_md5", "must be 32 hexadecimal digits");
  };
  // Two digits make one byte, the high half first: "3F" gives 3 << 4 | 15, which is 63.
  for (int i = 0; i < 16; ++i)
    md5[i] = static_cast<std::uint8_t>(digit(hex[i * 2]) << 4 | digit(hex[i * 2 + 1]));
}

// Fields the table does not name keep the value that initial came with. An unknown field name is
// an error, so a misspelt one cannot pass unnoticed.
void ReadInitialVerdict(const Facts& facts, DefActionResult& initial) {
  const toml::node* n = facts.Find("result");
  if (!n) return;
  const toml::table* t = n->as_table();
  if (!t) facts.Fail("result", "must be { bUserReplied, dwAction, bLogEvent }");
  for (const auto& [key, value] : *t) {
    const std::string name(key.str());
    std::uint32_t* field = name == "bUserReplied" ? &initial.bUserReplied
                           : name == "dwAction"   ? &initial.dwAction
                           : name == "bLogEvent"  ? &initial.bLogEvent
                                                  : nullptr;
    // The field pointer doubles as the check: it stays null when the name matched none of the
    // three.
    if (!field) facts.Fail("result." + name, "is not a verdict field");
    *field = facts.ToU32(value, "result");
  }
}

// expect = { bUserReplied = N, dwAction = N, bLogEvent = N | "not written" }, any of them.
void ReadExpectation(const Facts& facts, const DefActionResult& initial, bool nullResult,
                     VerdictExpectation& expect) {
  const toml::node* n = facts.Find("expect");
  if (!n) return;
  const toml::table* t = n->as_table();
  if (!t) facts.Fail("expect", "must be { bUserReplied, dwAction, bLogEvent }");
  if (nullResult) facts.Fail("expect", "needs a verdict record: the event passes none (null_result)");
  for (const auto& [key, value] : *t) {
    const std::string name(key.str());
    const std::string where = "expect." + name;
    FieldExpectation* field = name == "bUserReplied" ? &expect.bUserReplied
                              : name == "dwAction"   ? &expect.dwAction
                              : name == "bLogEvent"  ? &expect.bLogEvent
                                                     : nullptr;
    const std::uint32_t before = name == "bUserReplied" ? initial.bUserReplied
                                 : name == "dwAction"   ? initial.dwAction
                                                        : initial.bLogEvent;
    if (!field) facts.Fail(where, "is not a verdict field (bUserReplied, dwAction, bLogEvent)");
    field->checked = true;
    if (value.is_string()) {
      if (value.as_string()->get() != kNotWritten)
        facts.Fail(where, std::string("must be a number or '") + kNotWritten + "'");
      field->written = false;
      continue;
    }
    if (!value.is_integer())
      facts.Fail(where, std::string("must be a number or '") + kNotWritten + "'");
    field->value = facts.ToU32(value, where.c_str());
    // A field written with the value it held is the same record as one not written.
    if (field->value == before)
      facts.Fail(where, "is the value the record holds before the call (result): a write of it "
                        "cannot be told from '" + std::string(kNotWritten) + "'");
  }
}

// expect_lines = [ "message", ... ]: each run's lines, in order.
void ReadExpectedLines(const Facts& facts, Event& event) {
  const toml::node* n = facts.Find("expect_lines");
  if (!n) return;
  const toml::array* lines = n->as_array();
  if (!lines) facts.Fail("expect_lines", "must be an array of the plug-in's messages");
  event.expectsLines = true;
  for (const toml::node& line : *lines) {
    if (!line.is_string()) facts.Fail("expect_lines", "must be an array of the plug-in's messages");
    event.expectLines.push_back(logreplay::MaskedMessage(line.as_string()->get()));
  }
}

// Reads the given table directly instead of through Find, because ReadEvent calls it once for
// [defaults] and once for the event. The name before the fault, such as "notify.RegPath", must be
// a quoted key in the file: TOML reads a bare dotted key as nested tables.
void ReadFaults(const Facts& facts, const toml::table& event, std::map<std::string, Fault>& faults) {
  const toml::node* n = event.get("faults");
  if (!n) return;
  const toml::table* t = n->as_table();
  if (!t) facts.Fail("faults", "must be a table");
  for (const auto& [key, value] : *t) {
    const std::string function(key.str());
    // The lookup in the query table keeps a fault from being set on a name the engine does not
    // serve.
    const PolicyQuery* query = FindQuery(function);
    if (!query) facts.Fail("faults." + function, "is not an engine function");
    const toml::table* fault_table = value.as_table();
    if (!fault_table) facts.Fail("faults." + function, "must be a table");
    Fault fault;
    for (const auto& [fkey, fvalue] : *fault_table) {
      const std::string what(fkey.str());
      const std::string where = "faults." + function + "." + what;
      if (what == "result") {
        fault.result = facts.ToU32(fvalue, where.c_str());
      } else if (what == "buffer_too_small") {
        fault.bufferTooSmall = facts.ToU32(fvalue, where.c_str());
      } else if (what == "needed") {
        fault.needed = facts.ToU32(fvalue, where.c_str());
      } else if (what == "raise") {
        fault.raise = facts.ToU32(fvalue, where.c_str());
      } else if (what == "null_object") {
        if (!fvalue.is_boolean()) facts.Fail(where, "must be true or false");
        fault.nullObject = fvalue.as_boolean()->get();
        // Only true is checked against the query's fault bits; null_object = false is accepted for
        // any query.
        if (fault.nullObject && !(query->faults & kFaultNullObject))
          facts.Fail(where, "applies to manager queries only");
      } else {
        facts.Fail(where, "is not a fault (result, buffer_too_small, needed, null_object, raise)");
      }
    }
    // Replaces the function's whole entry. If [defaults] sets result and needed for a function and
    // the event sets only raise for it, the event ends up with raise alone; functions the event
    // does not name keep their default faults.
    faults[function] = fault;
  }
}

// Switches that the scenario does not mention keep the values OutsideSwitches starts with, as each
// field is assigned only when its key is present.
void ReadOutside(const Facts& facts, OutsideSwitches& outside) {
  const toml::node* n = facts.Find("outside");
  if (!n) return;
  const toml::table* t = n->as_table();
  if (!t) facts.Fail("outside", "must be a table");
  facts.OnlyKeys(*t, {"sysop", "vxipc", "common"}, "outside.", "an outside library (sysop, vxipc, common)");
  if (const toml::node* s = t->get("sysop")) {
    if (!s->is_string()) facts.Fail("outside.sysop", "must be a string");
    outside.sysop = s->as_string()->get();
  }
  if (const toml::node* s = t->get("vxipc")) {
    if (!s->is_string()) facts.Fail("outside.vxipc", "must be a string");
    outside.vxipc = s->as_string()->get();
  }
  const toml::node* c = t->get("common");
  if (!c) return;
  const toml::table* common = c->as_table();
  if (!common) facts.Fail("outside.common", "must be a table");
  facts.OnlyKeys(*common,
                 {"raise_in_get_value", "raise_in_create", "raise_in_attach", "fail_lock_read",
                  "hold_in_get_value", "raise_code", "lock"},
                 "outside.common.",
                 "a switch (raise_in_get_value, raise_in_create, raise_in_attach, fail_lock_read, "
                 "hold_in_get_value, raise_code, lock)");
  // Takes the field by reference and leaves it untouched when the key is missing, which a plain
  // Flag call would not do: that gives false.
  const auto flag = [&](const char* key, bool& field) {
    const toml::node* f = common->get(key);
    if (!f) return;
    if (!f->is_boolean()) facts.Fail(std::string("outside.common.") + key, "must be true or false");
    field = f->as_boolean()->get();
  };
  flag("raise_in_get_value", outside.raiseInGetValue);
  flag("raise_in_create", outside.raiseInCreate);
  flag("raise_in_attach", outside.raiseInAttach);
  flag("hold_in_get_value", outside.holdInGetValue);
  if (const toml::node* f = common->get("fail_lock_read"))
    outside.failLockRead = facts.ToU32(*f, "outside.common.fail_lock_read");
  if (const toml::node* f = common->get("raise_code"))
    outside.raiseCode = facts.ToU32(*f, "outside.common.raise_code");
  if (const toml::node* f = common->get("lock")) outside.lock = facts.ToU32(*f, "outside.common.lock");
}

Event ReadEvent(const toml::table& table, const toml::table* defaults, std::size_t index) {
  const Facts facts(table, defaults, "event " + std::to_string(index));
  for (const auto& [key, value] : table)
    if (!kEventKeys.count(std::string(key.str()))) facts.Fail(std::string(key.str()), "is not an event key");
  Event event;
  if (const toml::node* n = facts.Find("name"); n && n->is_string()) event.name = n->as_string()->get();
  if (event.name.empty()) event.name = "event " + std::to_string(index);
  event.processPath = facts.Text("process_path");
  ReadMd5(facts, event.md5);
  event.safeProperty = facts.U32("safe_property", event.safeProperty);
  event.pid = facts.U32("pid", event.pid);
  event.dataType = facts.U32("data_type", event.dataType);
  event.optType = facts.U32("opt_type", event.optType);
  event.regPath = facts.Text("reg_path");
  event.valueName = facts.Text("value_name");
  event.value = facts.Text("value");
  event.cloudStatus = facts.U32("cloud_status", event.cloudStatus);
  ReadInitialVerdict(facts, event.initial);
  event.nullResult = facts.Flag("null_result");
  ReadExpectation(facts, event.initial, event.nullResult, event.expect);
  ReadExpectedLines(facts, event);
  event.runs = facts.U32("runs", 1);
  if (event.runs < 1 || event.runs > 64) facts.Fail("runs", "must be 1 to 64");
  event.nullManager = facts.Flag("null_manager");
  ReadOutside(facts, event.outside);
  event.varyByRun = facts.Flag("vary_by_run");
  event.repeat = facts.U32("repeat", 1);
  if (event.repeat < 1 || event.repeat > 100000) facts.Fail("repeat", "must be 1 to 100000");
  event.reportEvery = facts.U32("report_every", 0);
  event.reloadPlugin = facts.Flag("reload_plugin");
  event.pauseMs = facts.U32("pause_ms", 0);
  if (event.pauseMs > 600000) facts.Fail("pause_ms", "must be 0 to 600000");
  event.waitEvent = facts.String("wait_event").value_or("");
  if (facts.Find("end_process_after_ms")) {
    event.endProcessAfterMs = facts.U32("end_process_after_ms", 0);
    if (*event.endProcessAfterMs > 600000) facts.Fail("end_process_after_ms", "must be 0 to 600000");
  }
  if (defaults) ReadFaults(facts, *defaults, event.faults);
  ReadFaults(facts, table, event.faults);
  return event;
}

// Has no [defaults] behind it. The lock and homepage fields are assigned only when their keys are
// there, so leaving one out differs from giving 0 or an empty text.
CommonSetting ReadCommon(const toml::table& table) {
  const Facts facts(table, nullptr, "world.common");
  facts.OnlyKeys(table, {"lock", "homepage", "no_config", "fail_reads"}, "",
                 "a world.common key (lock, homepage, no_config, fail_reads)");
  CommonSetting common;
  if (facts.Find("lock")) common.lock = facts.U32("lock", 0);
  if (facts.Find("homepage")) common.homepage = facts.Text("homepage");
  common.noConfig = facts.Flag("no_config");
  common.failReads = facts.Flag("fail_reads");
  return common;
}

// Fills bytes anew, dropping what they held, and includes the terminating NUL that registry
// strings are stored with. With the two-byte wchar_t of Windows, "ab" becomes (2 + 1) * 2 = 6
// bytes.
void AppendText(std::vector<std::uint8_t>& bytes, const std::wstring& text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.c_str());
  bytes.assign(p, p + (text.size() + 1) * sizeof(wchar_t));
}

RegistrySetting ReadRegistry(const toml::table& table) {
  const Facts facts(table, nullptr, "world.registry");
  facts.OnlyKeys(table,
                 {"path", "view", "value_name", "value", "type", "deny_read", "owner_system"}, "",
                 "a world.registry key (path, view, value_name, value, type, deny_read, "
                 "owner_system)");
  RegistrySetting registry;
  if (!facts.Find("path")) facts.Fail("path", "is needed");
  registry.path = facts.Text("path");
  std::wstring root;
  if (!SplitRegPath(registry.path, &root, &registry.subKey) || registry.subKey.empty() ||
      !LookupRootKey(root, &registry.rootKey))
    facts.Fail("path", "must be a root name the plug-in knows, a backslash and a sub-key");
  registry.viewName = facts.String("view").value_or("default");
  if (registry.viewName == "64") registry.viewFlag = KEY_WOW64_64KEY;
  else if (registry.viewName == "32") registry.viewFlag = KEY_WOW64_32KEY;
  else if (registry.viewName != "default") facts.Fail("view", "must be default, 64 or 32");
  registry.valueName = facts.Text("value_name");
  registry.denyRead = facts.Flag("deny_read");
  registry.ownerSystem = facts.Flag("owner_system");
  if (registry.ownerSystem && !registry.denyRead)
    facts.Fail("owner_system", "needs deny_read = true");
  const std::string type = facts.String("type").value_or("REG_SZ");
  if (type == "REG_SZ") registry.type = REG_SZ;
  else if (type == "REG_EXPAND_SZ") registry.type = REG_EXPAND_SZ;
  else if (type == "REG_DWORD") registry.type = REG_DWORD;
  else if (type == "REG_BINARY") registry.type = REG_BINARY;
  else facts.Fail("type", "must be REG_SZ, REG_EXPAND_SZ, REG_DWORD or REG_BINARY");
  const toml::node* value = facts.Find("value");
  if (!value) return registry;
  registry.hasValue = true;
  if (registry.type == REG_DWORD) {
    const std::uint32_t number = facts.ToU32(*value, "value");
    const auto* p = reinterpret_cast<const std::uint8_t*>(&number);
    registry.data.assign(p, p + 4);
  } else if (registry.type == REG_BINARY) {
    const toml::array* bytes = value->as_array();
    if (!bytes) facts.Fail("value", "must be an array of bytes for REG_BINARY");
    for (const toml::node& b : *bytes) {
      const std::uint32_t byte = facts.ToU32(b, "value");
      if (byte > 255) facts.Fail("value", "must be an array of bytes for REG_BINARY");
      registry.data.push_back(static_cast<std::uint8_t>(byte));
    }
  } else {
    AppendText(registry.data, facts.TextOf(*value, "value"));
  }
  return registry;
}

// The mode is settled first, because the check on the pipe further down depends on it.
TraySetting ReadTray(const toml::table& table) {
  const Facts facts(table, nullptr, "world.tray");
  facts.OnlyKeys(table, {"mode", "reply", "error_code", "delay_ms", "pipe"}, "",
                 "a world.tray key (mode, reply, error_code, delay_ms, pipe)");
  TraySetting tray;
  tray.modeName = facts.String("mode").value_or("reply");
  const std::pair<const char*, TrayMode> modes[] = {
      {"reply", TrayMode::reply}, {"silent", TrayMode::silent}, {"absent", TrayMode::absent},
      {"error", TrayMode::error}, {"no_data", TrayMode::no_data}, {"echo", TrayMode::echo}};
  bool known = false;
  // Goes through the whole table; known tells a match from the mode that the setting started with.
  for (const auto& [name, mode] : modes)
    if (tray.modeName == name) tray.mode = mode, known = true;
  if (!known) facts.Fail("mode", "must be reply, silent, absent, error, no_data or echo");
  if (const toml::node* n = facts.Find("reply")) {
    const toml::table* reply = n->as_table();
    if (!reply) facts.Fail("reply", "must be { bBlock, bNeedLog, eUserReply }");
    for (const auto& [key, value] : *reply) {
      const std::string name(key.str());
      // Turns the field's name into its place in the reply array; -1 marks a name that is none of
      // the three.
      const int field = name == "bBlock" ? 0 : name == "bNeedLog" ? 1 : name == "eUserReply" ? 2 : -1;
      if (field < 0) facts.Fail("reply." + name, "is not a reply field (bBlock, bNeedLog, eUserReply)");
      tray.reply[field] = facts.ToU32(value, "reply");
    }
  }
  if (const toml::node* n = facts.Find("error_code")) {
    if (!n->is_integer()) facts.Fail("error_code", "must be an integer of 32 bits");
    const std::int64_t code = n->as_integer()->get();
    // Takes the code in signed or unsigned spelling: -1 and 0xFFFFFFFF both end as the same 32
    // bits, so the range runs from INT32_MIN up to the unsigned maximum.
    if (code < INT32_MIN || code > 0xFFFFFFFFll) facts.Fail("error_code", "must be an integer of 32 bits");
    tray.errorCode = static_cast<std::int32_t>(static_cast<std::uint32_t>(code));
  }
  tray.delayMs = facts.U32("delay_ms", 0);
  const std::string pipe = facts.String("pipe").value_or("");
  if (!pipe.empty() && tray.mode != TrayMode::absent)
    facts.Fail("pipe", "is for mode absent only: hipshost serves its own tray's pipe");
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  if (!pipe.empty() && pipe.rfind("\\\\.\\pipe\\", 0) != 0)
    facts.Fail("pipe", "must start with \\\\.\\pipe\\");
  tray.pipe = Widen(pipe);
  return tray;
}

// A table that is left out keeps the state WorldSetting starts with. The name is checked before
// the type, so a misspelt key is reported as unknown, whatever it holds.
WorldSetting ReadWorld(const toml::node& node) {
  const toml::table* world = node.as_table();
  if (!world) throw ScenarioError("world must be a table");
  WorldSetting setting;
  for (const auto& [key, value] : *world) {
    const std::string name(key.str());
    const toml::table* table = value.as_table();
    if (name != "common" && name != "registry" && name != "tray")
      throw ScenarioError("world: " + name + " is not a world table (common, registry, tray)");
    if (!table) throw ScenarioError("world." + name + " must be a table");
    if (name == "common") setting.common = ReadCommon(*table);
    if (name == "registry") setting.registry = ReadRegistry(*table);
    if (name == "tray") setting.tray = ReadTray(*table);
  }
  return setting;
}

std::string ReadFile(const std::wstring& path) {
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (!file) {
    const DWORD error = GetLastError();
    throw ScenarioError(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                            ? "no such file"
                            : "cannot open the file (error " + std::to_string(error) + ")");
  }
  std::string content;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) content.append(chunk, n);
  std::fclose(file);
  return content;
}

}  // namespace

std::optional<Scenario> LoadScenario(const std::wstring& path, std::string& error) {
  try {
    const toml::table root = toml::parse(ReadFile(path));
    Scenario scenario;
    for (const auto& [key, value] : root) {
      const std::string name(key.str());
      if (name != "plugin" && name != "defaults" && name != "event" && name != "world")
        throw ScenarioError(name + " is not a scenario table (plugin, defaults, event, world)");
    }
    if (const toml::node* world = root.get("world")) scenario.world = ReadWorld(*world);
    const toml::table* defaults = root["defaults"].as_table();
    if (root.get("defaults") && !defaults) throw ScenarioError("defaults must be a table");
    if (defaults) {
      for (const auto& [key, value] : *defaults)
        if (!kEventKeys.count(std::string(key.str())))
          throw ScenarioError("defaults: " + std::string(key.str()) + " is not an event key");
    }
    if (const toml::node* plugin = root.get("plugin")) {
      const toml::table* table = plugin->as_table();
      if (!table) throw ScenarioError("plugin must be a table");
      const Facts facts(*table, nullptr, "plugin");
      facts.OnlyKeys(*table, {"load_value"}, "", "a plugin key (load_value)");
      if (const toml::node* n = table->get("load_value"))
        scenario.loadValue = facts.ToU32(*n, "load_value");
    }
    const toml::array* events = root["event"].as_array();
    if (!events || events->empty()) throw ScenarioError("no [[event]] in the scenario");
    std::size_t index = 0;
    for (const toml::node& node : *events) {
      ++index;
      const toml::table* table = node.as_table();
      if (!table) throw ScenarioError("event " + std::to_string(index) + " is not a table");
      scenario.events.push_back(ReadEvent(*table, defaults, index));
    }
    return scenario;
  } catch (const toml::parse_error& e) {
    std::ostringstream out;
    out << e.description() << " at line " << e.source().begin.line << ", column "
        << e.source().begin.column;
    error = out.str();
  } catch (const std::exception& e) {
    error = e.what();
  }
  return std::nullopt;
}

}  // namespace hipshost
