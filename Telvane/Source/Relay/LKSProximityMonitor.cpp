#include "Telvane/Source/Relay/LKSProximityMonitor.h"

#include "QRM/Source/Common/QRMLogModule.h"

namespace lks = kestros::lks;

namespace {

fku::StaticLogger logger() { return makeStaticLogger("nearby"); }

class LKSProximityMonitor_impl final : public LKSProximityMonitor {
public:
    explicit LKSProximityMonitor_impl(std::shared_ptr<LKSNearbyDelegate> delegate) : fDelegate(std::move(delegate)) {}
    bool isNearby() override { return fDelegate->isNearby(); }
    uint32_t devicesCount() override { return fDelegate->devicesCount(); }

private:
    std::shared_ptr<LKSNearbyDelegate> fDelegate;
};

}  // namespace

std::shared_ptr<LKSProximityMonitor> LKSProximityMonitor::create(kestros::dispatch::QueuePtr queue, Callback callback,
                                                                 lks::EndpointPtr endpoint) {
    return std::make_shared<LKSProximityMonitor_impl>(
        LKSNearbyDelegate::initWithCallback(std::move(callback), std::move(queue), std::move(endpoint)));
}

std::shared_ptr<LKSNearbyDelegate> LKSNearbyDelegate::initWithCallback(LKSProximityMonitor::Callback callback,
                                                                       kestros::dispatch::QueuePtr queue,
                                                                       lks::EndpointPtr endpoint) {
    std::shared_ptr<LKSNearbyDelegate> d(new LKSNearbyDelegate());
    d->fQueue = std::move(queue);
    d->fCallback = std::move(callback);
    d->fService = endpoint ? lks::Service::create(kDrumvelSettingsService, endpoint)
                           : lks::Service::create(kDrumvelSettingsService);
    d->fService->addDelegate(d->weak_from_this(), d->fQueue);
    std::weak_ptr<LKSNearbyDelegate> weak = d;
    auto service = d->fService;
    auto q = d->fQueue;
    kestros::dispatch::Queue::global()->async([weak, service, q] {
        auto devices = service->devices();
        q->async([weak, devices] {
            if (auto self = weak.lock()) self->initialDevices(devices);
        });
    });
    return d;
}

LKSNearbyDelegate::~LKSNearbyDelegate() {
    if (fService) fService->removeDelegate(this);
}

void LKSNearbyDelegate::initialDevices(const std::vector<lks::Device>& devices) {
    if (fHeardDeviceChange) return;
    uint32_t count = 0;
    // Every listed device is reachable, so nearby; the phone is the default paired one.
    for (const auto& d : devices) count += d.isDefaultPairedDevice() ? 1 : 0;
    FKU_LOG(logger(), fku::level::kInfo) << " Initial set of devices: " << count << " device(s)";
    fDeviceCnt = count;
    if (fCallback) fCallback(count);
}

void LKSNearbyDelegate::serviceDevicesChanged(lks::Service&, const std::vector<lks::Device>& devices) {
    std::weak_ptr<LKSNearbyDelegate> weak = weak_from_this();
    fQueue->async([weak, devices] {
        if (auto self = weak.lock()) self->serviceNearbyDevicesChanged(devices);
    });
}

void LKSNearbyDelegate::serviceNearbyDevicesChanged(const std::vector<lks::Device>& nearby) {
    // Counted as the start counts, so that another nearby device of the account is never taken
    // for the paired phone.
    fHeardDeviceChange = true;
    uint32_t n = 0;
    for (const auto& d : nearby) n += d.isDefaultPairedDevice() ? 1 : 0;
    if (n == fDeviceCnt) return;
    fDeviceCnt = n;
    FKU_LOG(logger(), fku::level::kInfo) << " Set of devices changed: " << n << " device(s)";
    if (fCallback) fCallback(n);
}
