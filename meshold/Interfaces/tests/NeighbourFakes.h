#pragma once

// Scripted stand-ins for the calls the broker, observer and interface code make into the daemon's
// other areas (the helper's requests, interface names, the kernel-event watcher, delegation,
// signatures, idle exit). Defined in the test program, they take the place of the areas' own.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "meshold/Core/meshold_daemon.h"
#include "meshold/Core/meshold_privileged.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Pvn/pvn.h"

namespace neighbours {

struct HelperCall {
    std::string ifname;
    bool disable = false;
};

struct State {
    std::map<uint32_t, std::string> interfaces;  // index -> name
    std::map<uint32_t, uint32_t> delegates;      // index -> the index it delegates to
    std::map<uint32_t, uint64_t> signatures;     // index -> signature hash
    std::vector<HelperCall> helperCalls;
    int64_t helperResult = 0;
    uint64_t helperInUse = 0;
    bool idleExit = false;
    std::vector<std::string> settingsWrites;  // "key=<value description>@prefix"
    bool settingsResult = true;
    std::vector<std::string> changes;  // reasons given to meshold_connections_handle_change
    std::map<uint32_t, std::vector<std::function<void(size_t, const void*)>>> kernelHandlers;
};

State& state();
void reset();
// Delivers one kernel event to the handlers of the subclass.
void injectKernelEvent(uint32_t subclass, const void* bytes, size_t length);

}  // namespace neighbours
