// The log call site of the plug-in's own code: every line goes out under the plug-in's source
// name and module id (StartPageGuard).
#pragma once

#include <cstdint>

#include "core_log/log.h"

namespace startpage_guard {
constexpr char kLogSource[] = "DOZovaVer\\IEStartPageLock\\ROREVerIzaVavuro\\ROREVerIzaVavuro";
constexpr std::uint32_t kLogModule = core_log::module_start_page_guard;
}  // namespace startpage_guard

// Wide formats (PLUGIN_LOG) and narrow ones (PLUGIN_LOG_A), under the plug-in's source and
// module whatever the scope of the call site.
#define PLUGIN_LOG_THROUGH(core_log_macro, ...)                           \
  do {                                                                    \
    using ::startpage_guard::kLogSource;                                  \
    using ::startpage_guard::kLogModule;                                  \
    core_log_macro(__VA_ARGS__);                                          \
  } while (0)

#define PLUGIN_LOG(...) PLUGIN_LOG_THROUGH(CORE_LOG_W, __VA_ARGS__)
#define PLUGIN_LOG_A(...) PLUGIN_LOG_THROUGH(CORE_LOG_A, __VA_ARGS__)
