// The one process-wide object of the logging library: the viewer device, the lock that
// orders this process's view sends and ring writes, the access to the viewer's control
// block, and the two switches of "EnableLogToView".
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "core_log/base_log_device.h"
#include "core_log/log_control_block.h"
#include "core_log/log_device_logview.h"

namespace core_log {

// HKEY_LOCAL_MACHINE\SOFTWARE\Halvern\VexaMgr, value "EnableLogToView": bit 0 sends lines to
// the viewer window instead of the ring, bit 1 copies every message to the error log file.
constexpr wchar_t log_switches_key[] = L"SOFTWARE\\Halvern\\VexaMgr";
constexpr wchar_t log_switches_value[] = L"EnableLogToView";
// The enabled test touches the registry and the shared block only on this cadence.
constexpr int log_refresh_period = 16;

class log_device_manager final : public base_log_device {
 public:
  // The process-wide manager, built on first use by whichever thread comes first (the others
  // yield until it is published) and destroyed when the library unloads. After that it is
  // still returned, with alive() false. A build that an export's last-resort guard stopped is
  // given back as "not built" and made again by the next caller.
  static log_device_manager& instance();

  // Building reads the registry switches and looks for the viewer window; it cannot fail.
  // Tests build their own managers; the library uses only instance().
  log_device_manager();
  ~log_device_manager() override;

  // True when lines have somewhere to go. The first query and every 16th after it refresh,
  // under the lock, whether the control block is active, and re-read the registry switches
  // when it is.
  bool query_enabled();

  // Sends one finished view line to the viewer window under the lock.
  void write(const char* text, std::uint32_t length) override;

  // Build a line in the view or the ring layout and send it. message is narrow.
  void write_view_line(std::uint32_t module_id, const char* source_path, const char* message);
  void write_control_line(std::uint32_t module_id, const char* source_path,
                          const char* message);

  bool log_to_view() const { return log_to_view_.load(std::memory_order_relaxed); }
  bool log_to_error_file() const { return log_to_error_file_.load(std::memory_order_relaxed); }
  bool alive() const { return alive_.load(std::memory_order_acquire); }

  // How many managers instance() has built in this process (0 or 1).
  static int instances_built();

 private:
  class scoped_lock;
  void read_registry_switches();
  // "EnableLogToView" as the registry holds it; 0 when it cannot be read.
  static DWORD registry_switches();
  // Given back after a stop inside a refresh: the next query refreshes.
  static void refresh_again(void* manager);

  log_device_logview view_device_;
  CRITICAL_SECTION lock_;
  log_control_block control_block_;
  std::atomic<bool> log_to_view_{false};
  std::atomic<bool> log_to_error_file_{false};
  // Loaded and stored apart, not incremented in one step: two queries at once may count as
  // one, which only shifts the cadence.
  std::atomic<int> query_count_{0};
  std::atomic<bool> control_active_{false};
  // Kept atomic so the destructor's clearing store survives: the flag is read after
  // destruction, which a plain member's dead store would not guarantee.
  std::atomic<bool> alive_{false};
};

}  // namespace core_log
