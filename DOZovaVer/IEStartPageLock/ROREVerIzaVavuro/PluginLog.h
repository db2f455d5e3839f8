// The log call site of the plug-in's own code: every line goes out under the plug-in's source
// name and module id (StartPageGuard).
#pragma once

#include <cstdint>

#include "core_log/log.h"

namespace startpage_guard {
constexpr char kLogSource[] = "DOZovaVer\\IEStartPageLock\\ROREVerIzaVavuro\\ROREVerIzaVavuro";
constexpr std::uint32_t kLogModule = core_log::module_start_page_guard;
}  // namespace startpage_guard

// Wide formats (PLUGIN_LOG) and narrow ones (PLUGIN_LOG_A).
#define PLUGIN_LOG(...)                                                   \
  do {                                                                    \
    using ::startpage_guard::kLogSource;                                  \
    using ::startpage_guard::kLogModule;                                  \
    CORE_LOG_W(__VA_ARGS__);                                              \
  } while (0)

#define PLUGIN_LOG_A(...)                                                 \
  do {                                                                    \
    using ::startpage_guard::kLogSource;                                  \
    using ::startpage_guard::kLogModule;                                  \
    CORE_LOG_A(__VA_ARGS__);                                              \
  } while (0)
