#pragma once

// The identity services' registry of paired devices as a program asks it. The answer comes back
// asynchronously on the queue the caller names, like every identity-services answer, so a caller
// cannot rely on it being there when the request returns.
//
// The registry is this device's view of the fabric (Fabric.h): the other devices of its account.
// Tests may hold the answers back (a registry that answers late) and let them go later.

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/lks/Service.h"

namespace kestros::lks {

struct PairedDeviceInfo {
    // The paired devices the registry lists now (a device that is away stays listed).
    std::vector<Device> pairedDevices;
    // The first device marked as the default paired device, none when there is none.
    std::optional<Device> defaultPairedDevice() const;
};

class PairedDeviceManager {
public:
    using Completion = std::function<void(const PairedDeviceInfo& info, const std::optional<Error>& error)>;

    static PairedDeviceManager& sharedInstance();

    // Calls completion once, asynchronously on queue (the main queue when none). When this device
    // cannot reach its fabric the answer is empty and carries kLKSErrorNotConnected.
    void requestPairedDeviceInfo(dispatch::QueuePtr queue, Completion completion);

    // Tests: while held, requests wait; letting go answers every waiting one with what the
    // registry lists then. Reset with the singletons.
    void setAnswersHeldForTests(bool held);
    size_t heldRequestsForTests() const;

private:
    PairedDeviceManager() = default;
    void answer(const dispatch::QueuePtr& queue, Completion completion) const;

    struct Request {
        dispatch::QueuePtr queue;
        Completion completion;
    };
    mutable std::mutex m_;
    bool held_ = false;
    std::vector<Request> waiting_;
};

}  // namespace kestros::lks
