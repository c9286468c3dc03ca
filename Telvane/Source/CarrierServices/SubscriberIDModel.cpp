#include "Telvane/Source/CarrierServices/SubscriberIDModel.h"

#include <mutex>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "kestros/base/Singleton.h"

namespace {
std::mutex gMutex;
std::shared_ptr<SubscriberIDModel> gInstance;

// Named after the model, in the "subscr" log module (which decides its level).
fku::StaticLogger logger() { return fku::StaticLogger("SubscriberIDModel", "subscr", FNKLogServer::instance()); }
}  // namespace

SubscriberIDModel::SubscriberIDModel(ActivationService service)
    : queue_(kestros::dispatch::Queue::createSerial("SubscriberIDModel")), service_(std::move(service)) {}

std::shared_ptr<SubscriberIDModel> SubscriberIDModel::create(ActivationService service) {
    auto* raw = new SubscriberIDModel(std::move(service));
    kestros::dispatch::QueuePtr q = raw->queue_;
    std::shared_ptr<SubscriberIDModel> self(raw, [q](SubscriberIDModel* p) { q->asyncBarrier([p] { delete p; }); });
    std::weak_ptr<SubscriberIDModel> weak = self;
    q->async([weak] {
        auto s = weak.lock();
        if (!s) return;
        event::carrier::carrier_bundle_setup.connect(
            weak, s->queue_, [weak](BundleChangeType change, WirelessTechnologyList, BundleTechnologyType type) {
                if (auto m = weak.lock()) m->handleCarrierBundleSetup(change, type);
            });
    });
    return self;
}

std::shared_ptr<SubscriberIDModel> SubscriberIDModel::instance() {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gInstance) {
        gInstance = create(nullptr);  // no activation service on this device
        static bool registered = false;
        if (!registered) {
            registered = true;
            kestros::registerSingletonReset([] {
                std::shared_ptr<SubscriberIDModel> old;
                {
                    std::lock_guard<std::mutex> l(gMutex);
                    old = std::move(gInstance);
                }
                if (!old) return;
                // The model is deleted on its queue: run that now, before a test drops queued work.
                kestros::dispatch::QueuePtr q = old->queue_;
                old.reset();
                q->sync([] {});
            });
        }
    }
    return gInstance;
}

std::string SubscriberIDModel::getSubscriberID() {
    std::string out;
    queue_->sync([&] { out = subscriberId_; });
    return out;
}

void SubscriberIDModel::handleCarrierBundleSetup(BundleChangeType change, BundleTechnologyType type) {
    logger().write(fku::level::kDebug, std::string("Received ") + getBundleChangeTypeName(change) +
                                           " for a bundle type: " + toString(type));
    const int c = static_cast<int>(change);
    if (c < 0 || c > 4) return;
    if (!service_) {
        logger().write(fku::level::kError, "Subscriver service unavailable");
        return;
    }
    auto info = service_();
    if (!info || !info->isDictionary()) {
        logger().write(fku::level::kError, "No activation information available");
        return;
    }
    std::optional<std::string> candidate;
    if (type == kBundleTechnologySimBased) {
        candidate = info->getString("IntegratedCircuitCardIdentity");
        if (!candidate) {
            logger().write(fku::level::kError, "No iccid available for a SIM based device");
            return;
        }
    } else if (type == kBundleTechnologyCarrierIDBased) {
        candidate = info->getString("MobileEquipmentIdentifier");
        if (!candidate) {
            logger().write(fku::level::kError, "No meid available for a carrier ID based device");
            return;
        }
    } else {
        logger().write(fku::level::kError, "Bundle Type is unknown");
        return;
    }
    // The identity itself stays out of the log.
    logger().write(fku::level::kDebug, "Going to use the derived identity for the new subscriberID");
    if (*candidate == subscriberId_) {
        event::global::subscriberIdInfo.fire(subscriber::kSubscriberIDAvailable, SubscriberIdentityText{subscriberId_});
    } else {
        subscriberId_ = *candidate;
        event::global::subscriberIdInfo.fire(subscriber::kSubscriberIDChange, SubscriberIdentityText{subscriberId_});
    }
}
