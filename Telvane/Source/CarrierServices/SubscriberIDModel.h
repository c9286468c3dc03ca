#pragma once
// The identity under which the subscriber is reported to the operator's activation server: the
// SIM's ICCID for a SIM-based carrier bundle, the device's MEID for a carrier-identifier-based
// one, taken from the activation service's information at each carrier-bundle set-up. It lives
// on its own serial queue. This device has no activation service, so its identity stays empty
// unless one is given.
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "QRM/Modules/Subscriber/SubscriberDefinitions.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/Events/EventLogger.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

// An identifier that travels on the event bus; the bus logs its parameters, so it prints
// redacted.
struct SubscriberIdentityText {
    std::string text;
};
inline std::ostream& operator<<(std::ostream& out, const SubscriberIdentityText& id) {
    return out << (id.text.empty() ? "<empty>" : "<redacted>");
}

namespace event::global {
inline EventLogger<subscriber::SubscriberIDInfo, SubscriberIdentityText> subscriberIdInfo{"subscriber_id_info"};
}  // namespace event::global

class SubscriberIDModel : public std::enable_shared_from_this<SubscriberIDModel> {
public:
    // The activation service: nothing when absent; its answer is the activation information, or
    // nothing when none is available.
    using ActivationService = std::function<std::optional<kestros::plist::Value>()>;

    static std::shared_ptr<SubscriberIDModel> instance();
    // A separate model over the given service (none: absent); destroyed on its own queue.
    static std::shared_ptr<SubscriberIDModel> create(ActivationService service);

    // Synchronous on the model's queue; never call it from there.
    std::string getSubscriberID();

    void handleCarrierBundleSetup(BundleChangeType change, BundleTechnologyType type);
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

private:
    explicit SubscriberIDModel(ActivationService service);

    kestros::dispatch::QueuePtr queue_;
    ActivationService service_;
    std::string subscriberId_;
};
