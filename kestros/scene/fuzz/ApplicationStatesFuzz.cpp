// A process table another program published, or a change it posted, as a monitor reads them: a
// table or change, or a clear refusal, never a crash; what is read keeps within the limits and
// writes back to the same value.
#include <set>

#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/scene/ApplicationStateMonitor.h"

using namespace kestros;

namespace {

void checkRefusal(const Error& e) {
    if (e.description().find("application states") == std::string::npos) fuzz::fail("a refusal without its reason");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto states = scene::applicationStatesFromBytes(std::span<const uint8_t>(data, size));
    if (!states) {
        checkRefusal(states.error());
    } else {
        if (states->processes.size() > scene::kApplicationStatesMaxProcesses) fuzz::fail("more processes than the limit");
        std::set<int32_t> pids;
        for (const auto& p : states->processes)
            if (p.pid < 0 || !pids.insert(p.pid).second) fuzz::fail("a pid that is negative or given twice");
        auto again = scene::applicationStatesFromValue(scene::applicationStatesToValue(*states));
        if (!again || !(*again == *states)) fuzz::fail("a table does not survive its own property-list form");
    }

    // The same bytes as the user information of a post.
    auto value = plist::decode(std::span<const uint8_t>(data, size));
    if (!value) return 0;
    auto change = scene::applicationStateChangeFromValue(*value);
    if (!change) {
        checkRefusal(change.error());
        return 0;
    }
    if (change->report.getInt(scene::kApplicationStateProcessIDKey).value_or(-1) < 0) fuzz::fail("a change without its pid");
    auto again = scene::applicationStateChangeFromValue(scene::applicationStateChangeToValue(*change));
    if (!again || again->report != change->report || again->sequence != change->sequence ||
        again->publisher != change->publisher || again->generation != change->generation)
        fuzz::fail("a change does not survive its own property-list form");
    return 0;
}
