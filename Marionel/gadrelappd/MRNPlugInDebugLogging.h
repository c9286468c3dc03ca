#pragma once

// The extension manager's debug-logging switch: while it is on, extension hosting writes its
// "###" trace lines at level 7. The manager sets it from the log's debug flag at its creation and
// again on SIGUSR2; everything else only reads it.

#include <atomic>

#include "Marionel/MarionelCommon/MRNLogs.h"

namespace marionel {

class MRNPlugInDebugLogging {
public:
    static bool enabled() { return flag().load(std::memory_order_relaxed); }
    static void setEnabled(bool on) { flag().store(on, std::memory_order_relaxed); }

private:
    static std::atomic<bool>& flag() {
        static std::atomic<bool> on{false};
        return on;
    }
};

}  // namespace marionel

// A trace line of extension hosting, formatted only while the switch is on.
#define MRN_PLUGIN_DEBUG(...)                                                                   \
    do {                                                                                        \
        if (::marionel::MRNPlugInDebugLogging::enabled()) ::marionel::MRNLog(::marionel::kMRNLogDebug, __VA_ARGS__); \
    } while (0)
