#pragma once
// The in-process end of the carrier-bundle interface: runs the handler's commands (a dictionary
// keyed "kBundleCommand") on the manager, behind the queue "CarrierBundleServer". Update checks
// run one at a time on the queue "com.quillon.telvane.carrier_bundle_update_handler".
#include <functional>
#include <memory>
#include <optional>

#include "Telvane/Source/CarrierBundles/CarrierBundleManager.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

class CarrierBundleServer : public std::enable_shared_from_this<CarrierBundleServer> {
public:
    // Runs one update check for the criteria and trigger, on the update queue.
    using UpdateCheck = std::function<BundleUpdateResults(const std::optional<kestros::plist::Value>& criteria,
                                                          BundleUpdateCheckTrigger trigger)>;

    static std::shared_ptr<CarrierBundleServer> create(UpdateCheck check = {});
    // The reply; a null value for the commands that reply nothing. Never call on the server's queue.
    kestros::plist::Value handleCommand(const kestros::plist::Value& request);

    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    const kestros::dispatch::QueuePtr& updateQueue() const { return updateQueue_; }
    // For tests: the manager, to be touched on the server's queue only.
    CarrierBundleManager& manager() { return manager_; }

    static kestros::plist::Value bundleDictionary(const BundleFile& file, bool withPaths);

private:
    explicit CarrierBundleServer(UpdateCheck check);

    kestros::dispatch::QueuePtr queue_;
    kestros::dispatch::QueuePtr updateQueue_;
    CarrierBundleManager manager_;
    UpdateCheck check_;
    bool updateInProgress_ = false;
};
