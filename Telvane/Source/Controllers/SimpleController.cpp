/*
 * Turns each switching event into a block on the monitor's queue, where the event's mask is
 * compared with the active and supported masks and the difference is handed to the module. The two
 * public handlers just take an entry in the firer's group and queue their _sync half. That half
 * marks the controller busy, gives the module a fresh group and finishes in a second block once
 * that group is empty.
 */
#include "Telvane/Source/Controllers/SimpleController.h"

#include "QRM/Source/Common/QRMAssert.h"

using kestros::dispatch::Group;

namespace {
// The firer's group entry, held by a copyable block and left exactly once.
struct Entry {
    explicit Entry(Group g) : token(g.token()) {}
    Group::Token token;
};
}  // namespace

void SimpleController::handleSwitching(WirelessTechnologyList technologies, Group group) {
    Entry entry(group);
    // Behind every block queued through the monitor before this switch.
    executeAfter(getMonitorGroup(), kPriorityHigh,
                 [this, technologies, group, entry] { handleSwitching_sync(technologies, group); });
}

void SimpleController::handleSwitchComplete(WirelessTechnologyList technologies, Group group) {
    Entry entry(group);
    executeAfter(getMonitorGroup(), kPriorityHigh,
                 [this, technologies, group, entry] { handleSwitchComplete_sync(technologies, group); });
}

void SimpleController::handleSwitching_sync(WirelessTechnologyList technologies, Group group) {
    assertOnMonitorQueue();
    // With 0x21 active and supported, a switch to 0x01 gives 0x21 & ~0x01 & 0x21 = 0x20, so LTE
    // alone goes.
    const uint32_t removed = active_.mask & ~technologies.mask & supported_.mask;
    if (removed) {
        fku::StaticLogger log = functionLogger("handleSwitching_sync");
        if (log.enabled(fku::level::kInfo))
            log.logf(fku::level::kInfo, "To %s, removed %s", describeTechnologyMask(technologies.mask).c_str(),
                     describeTechnologyMask(removed).c_str());
    }
    // Checked before the early return, so a busy controller is reported even when this switch
    // removes nothing.
    const bool idle = state_ == kStateIdle;
    if (!idle) qrmAssertionFailure("fControllerState == kStateIdle", __FILE__, __LINE__);
    if (!removed) return;

    setState(kStateDeactivating);
    // The entry taken by the queuing handler goes with its block; this one keeps the firer waiting
    // until the module is done.
    Entry entry(group);
    Group done;
    deactivateController_sync(WirelessTechnologyList(removed), done);
    // The module may finish after this controller is gone (its group outlives it).
    executeAfter(done, kPriorityHigh, [this, removed, entry] {
        setState(kStateIdle);
        removeFromActiveTechnologyMask(removed);
    });
}

void SimpleController::handleSwitchComplete_sync(WirelessTechnologyList technologies, Group group) {
    assertOnMonitorQueue();
    // With 0x01 active and 0x21 supported, 0x23 gives 0x23 & ~0x01 & 0x21 = 0x20; the unsupported
    // 0x02 drops out.
    const uint32_t added = technologies.mask & ~active_.mask & supported_.mask;
    if (added) {
        fku::StaticLogger log = functionLogger("handleSwitchComplete_sync");
        if (log.enabled(fku::level::kInfo))
            log.logf(fku::level::kInfo, "To %s, added %s", describeTechnologyMask(technologies.mask).c_str(),
                     describeTechnologyMask(added).c_str());
    }
    const bool idle = state_ == kStateIdle;
    if (!idle) qrmAssertionFailure("fControllerState == kStateIdle", __FILE__, __LINE__);
    if (!added) return;

    setState(kStateActivating);
    Entry entry(group);
    Group done;
    activateController_sync(WirelessTechnologyList(added), done);
    executeAfter(done, kPriorityHigh, [this, added, entry] {
        setState(kStateIdle);
        addToActiveTechnologyMask(added);
    });
}
