#include "ringwardd/DWXRingwardDaemon/RWDAudioRouteCollection.h"

#include "kestros/dwx/DWXLogging.h"

RWDAudioRouteCollection::RWDAudioRouteCollection(std::string category, std::optional<std::string> mode)
    : category_(std::move(category)),
      mode_(std::move(mode)),
      queue_(kestros::dispatch::Queue::createSerial("com.quillon.dialwick.ringwardd.audioroutecollection")) {}

std::vector<DWXAudioRoute> RWDAudioRouteCollection::routes() const {
    std::vector<DWXAudioRoute> out;
    if (routeDictionaries_)
        for (const auto& d : *routeDictionaries_) out.emplace_back(d);
    return out;
}

void RWDAudioRouteCollection::enumerateRoutesInvokingBlock(
    const std::function<void(const DWXAudioRoute&, bool&)>& block,
    const std::function<bool(const DWXAudioRoute&)>& test) const {
    if (!block || !test) return;
    bool stop = false;
    for (const auto& r : routes()) {
        if (!test(r)) continue;
        block(r, stop);
        if (stop) return;
    }
}

std::optional<DWXAudioRoute> RWDAudioRouteCollection::routePassingTest(
    const std::function<bool(const DWXAudioRoute&)>& test) const {
    return queue_->syncValue([&]() -> std::optional<DWXAudioRoute> {
        std::optional<DWXAudioRoute> found;
        enumerateRoutesInvokingBlock([&](const DWXAudioRoute& r, bool& stop) {
            found = r;
            stop = true;
        }, test);
        return found;
    });
}

namespace {
bool preferredAndActive(const DWXAudioRoute& r) { return r.isPreferred() && r.preferredRouteIsActive(); }
}  // namespace

std::optional<DWXAudioRoute> RWDAudioRouteCollection::preferredAndActiveRoute() const {
    return routePassingTest(preferredAndActive);
}
bool RWDAudioRouteCollection::isReceiverRouteAvailable() const {
    return anyRoutePasses([](const DWXAudioRoute& r) { return r.isReceiver(); });
}
bool RWDAudioRouteCollection::isSpeakerRouteAvailable() const {
    return anyRoutePasses([](const DWXAudioRoute& r) { return r.isSpeaker(); });
}
bool RWDAudioRouteCollection::isWirelessHeadsetRouteAvailable() const {
    return anyRoutePasses([](const DWXAudioRoute& r) { return r.isWirelessHeadset(); });
}
bool RWDAudioRouteCollection::isWavrelRouteAvailable() const {
    return anyRoutePasses([](const DWXAudioRoute& r) { return r.isWavrel(); });
}
bool RWDAudioRouteCollection::isCarAudioRouteAvailable() const {
    return anyRoutePasses([](const DWXAudioRoute& r) { return r.isCarAudio(); });
}
bool RWDAudioRouteCollection::isBluetoothRouteAvailable() const {
    return anyRoutePasses([](const DWXAudioRoute& r) { return r.isBluetooth(); });
}
bool RWDAudioRouteCollection::isAnyRouteAvailableWithBluetoothEndpointType(int type) const {
    return anyRoutePasses([type](const DWXAudioRoute& r) { return r.bluetoothEndpointType() == type; });
}
bool RWDAudioRouteCollection::isAnyRouteAvailableWithUniqueIdentifier(const std::string& id) const {
    return anyRoutePasses([&id](const DWXAudioRoute& r) { return r.uniqueIdentifier() == id; });
}
bool RWDAudioRouteCollection::isAnyPreferredRouteAvailableAndActive() const { return anyRoutePasses(preferredAndActive); }

void RWDAudioRouteCollection::updatePickableRoutes() {
    std::weak_ptr<RWDAudioRouteCollection> weak = weak_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        RWDLog("AudioRouteCollection", 2, "Updating pickable routes for category {} and mode {}", self->category_,
               self->mode_.value_or("(null)"));
        self->routeDictionaries_ = DWXSystemAudioController::sharedInstance().pickableRoutesForCategory(self->category_, self->mode_);
    });
}
