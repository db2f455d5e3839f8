#include "core_log/log_device_manager.h"

#include <psapi.h>

#include <cstdlib>
#include <new>

#include "core_log/portable/line_format.h"
#include "core_log/portable/module_table.h"
#include "core_log/portable/short_source_name.h"
#include "base/FaultPoint.h"
#include "base/LockWaits.h"
#include "base/ThreadHolds.h"
#include "base/UniqueResource.h"

namespace core_log {
namespace {

// The manager lives in static storage reached through the instance word: 0 not built, 1 being
// built, otherwise its address. Both are constant-initialised, so a log call from another
// static initialiser finds them ready.
constexpr std::uintptr_t instance_building = 1;
std::atomic<std::uintptr_t> g_instance_word{0};
alignas(log_device_manager) unsigned char g_storage[sizeof(log_device_manager)];
std::atomic<int> g_instances_built{0};

// A build that a stop abandoned gives the word back as "not built": the next caller builds.
void give_back_instance_word(void*) {
  std::uintptr_t building = instance_building;
  g_instance_word.compare_exchange_strong(building, 0, std::memory_order_acq_rel);
}

void destroy_instance() {
  std::launder(reinterpret_cast<log_device_manager*>(g_storage))->~log_device_manager();
}

local_time read_local_time() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return {now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

// Private committed memory in whole KiB; 0 when the counters cannot be read.
std::uint32_t memory_figure_kib() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters))) return 0;
  return static_cast<std::uint32_t>(counters.PagefileUsage >> 10);
}

}  // namespace

// The lock held, and recorded for the thread while held (base/ThreadHolds.h), so that a stop by
// an export's last-resort guard inside it leaves it (entered_ is made first and goes last).
class log_device_manager::scoped_lock {
 public:
  explicit scoped_lock(CRITICAL_SECTION& section)
      : entered_(section), held_(&leave_section, &section) {}
  scoped_lock(const scoped_lock&) = delete;
  scoped_lock& operator=(const scoped_lock&) = delete;

 private:
  static void leave_section(void* section) {
    ::LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(section));
  }
  struct entered {
    explicit entered(CRITICAL_SECTION& section) : section_(section) {
      lock_waits::Enter(&section_, lock_waits::log_manager_lock);
    }
    ~entered() { ::LeaveCriticalSection(&section_); }
    CRITICAL_SECTION& section_;
  };
  entered entered_;
  holds::Held held_;
};

log_device_manager& log_device_manager::instance() {
#if defined(PROJECT_LOCK_WAITS)
  LONGLONG waiting_since = 0;
#endif
  for (;;) {
    std::uintptr_t word = g_instance_word.load(std::memory_order_acquire);
    if (word != 0 && word != instance_building) {
#if defined(PROJECT_LOCK_WAITS)
      lock_waits::NoteSlot(waiting_since ? lock_waits::Now() - waiting_since : 0);
#endif
      return *reinterpret_cast<log_device_manager*>(word);
    }
    if (word == instance_building) {
#if defined(PROJECT_LOCK_WAITS)
      if (!waiting_since) waiting_since = lock_waits::Now();
#endif
      ::SwitchToThread();
      continue;
    }
    if (!g_instance_word.compare_exchange_strong(word, instance_building,
                                                 std::memory_order_acq_rel))
      continue;
    // Only the thread that set the word builds. The word goes back to 0 only when a stop
    // abandons the build (the hold below); the next caller then builds the storage anew.
    holds::Held building(&give_back_instance_word, nullptr);
    fault_point::Reach("manager-build");
    new (g_storage) log_device_manager();
    g_instances_built.fetch_add(1, std::memory_order_relaxed);
    // Runs at library unload (the module's own exit list), after the last log call.
    std::atexit(destroy_instance);
    auto* manager = std::launder(reinterpret_cast<log_device_manager*>(g_storage));
    g_instance_word.store(reinterpret_cast<std::uintptr_t>(manager), std::memory_order_release);
    building.Drop();
    return *manager;
  }
}

int log_device_manager::instances_built() {
  return g_instances_built.load(std::memory_order_relaxed);
}

log_device_manager::log_device_manager() {
  ::InitializeCriticalSection(&lock_);
  query_count_.store(0, std::memory_order_relaxed);
  control_active_.store(false, std::memory_order_relaxed);
  alive_.store(true, std::memory_order_release);
  read_registry_switches();
}

log_device_manager::~log_device_manager() {
  alive_.store(false, std::memory_order_release);
  control_block_.close();
  ::DeleteCriticalSection(&lock_);
}

void log_device_manager::read_registry_switches() {
  // Other threads route their lines by the switches without the lock while this reads them:
  // each is stored once, with its new value, so that no line meets a switch cleared halfway
  // through a refresh (a window line sent to the ring and kept from the error file).
  const DWORD switches = registry_switches();
  log_to_view_.store((switches & 1) != 0, std::memory_order_relaxed);
  log_to_error_file_.store((switches & 2) != 0, std::memory_order_relaxed);
}

DWORD log_device_manager::registry_switches() {
  win::unique_hkey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, log_switches_key, 0, KEY_READ, key.put()) !=
      ERROR_SUCCESS) {
    return 0;
  }
  // Whatever the value's type, four bytes or fewer read as a number; a longer value fails.
  DWORD switches = 0;
  DWORD size = sizeof(switches);
  if (::RegQueryValueExW(key.get(), log_switches_value, nullptr, nullptr,
                         reinterpret_cast<BYTE*>(&switches), &size) != ERROR_SUCCESS) {
    return 0;
  }
  return switches;
}

void log_device_manager::refresh_again(void* manager) {
  static_cast<log_device_manager*>(manager)->query_count_.store(0, std::memory_order_relaxed);
}

bool log_device_manager::query_enabled() {
  int count = query_count_.load(std::memory_order_relaxed);
  // Wraps from the largest count to the smallest instead of overflowing; the signed
  // remainder keeps the cadence across the wrap (-2^31 is a multiple of 16).
  query_count_.store(static_cast<int>(static_cast<unsigned>(count) + 1u),
                     std::memory_order_relaxed);
  if (count % log_refresh_period == 0) {
    scoped_lock hold(lock_);
    // A refresh that a stop cut short is made again at the next query, so the lines after
    // the stop are not judged by what the last whole refresh found.
    holds::Held refreshing(&refresh_again, this);
    fault_point::Reach("manager-refresh");
    bool active = control_block_.is_active();
    control_active_.store(active, std::memory_order_relaxed);
    if (active) read_registry_switches();
    refreshing.Drop();
  }
  return log_to_view() || log_to_error_file() ||
         control_active_.load(std::memory_order_relaxed);
}

void log_device_manager::write(const char* text, std::uint32_t length) {
  scoped_lock hold(lock_);
  fault_point::Reach("manager-view-send");
  view_device_.write(text, length);
}

void log_device_manager::write_view_line(std::uint32_t module_id, const char* source_path,
                                         const char* message) {
  local_time time = read_local_time();
  char source_name[short_source_name_size];
  make_short_source_name(source_path, source_name);
  const char* module = module_name(module_id);
  std::uint32_t memory = memory_figure_kib();
  char line[line_buffer_size];
  std::uint32_t length =
      format_view_line(line, ::GetCurrentProcessId(), ::GetCurrentThreadId(), time, module,
                       source_name, memory, message);
  write(line, length);
}

void log_device_manager::write_control_line(std::uint32_t module_id, const char* source_path,
                                            const char* message) {
  local_time time = read_local_time();
  char source_name[short_source_name_size];
  make_short_source_name(source_path, source_name);
  const char* module = module_name(module_id);
  char line[line_buffer_size];
  std::uint32_t length = format_control_line(line, ::GetCurrentThreadId(), time, module,
                                             source_name, message);
  scoped_lock hold(lock_);
  fault_point::Reach("manager-ring-write");
  control_block_.write_record(module_id, source_name, line, length);
}

}  // namespace core_log
