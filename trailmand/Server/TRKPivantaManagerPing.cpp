// The debug ping: this device advertises a ping, every peer daemon that hears it answers with a
// pong for a while, and this device records each ponging peer and fetches a payload from it to
// check the exchange end to end. The results go to the administrative client.

#include <chrono>

#include <fmt/format.h>

#include "kestros/activity/ActivityHash.h"
#include "kestros/dispatch/Queue.h"
#include "trailmand/Common/TRKLog.h"
#include "trailmand/Server/TRKAdvertisementFormat.h"
#include "trailmand/Server/TRKDebugAdvertisableItem.h"
#include "trailmand/Server/TRKPivantaManager.h"

namespace trailmand {

namespace act = kestros::activity;

namespace {

constexpr double kBroadcastPingSeconds = 10;
constexpr double kPongSeconds = 30;

kestros::time::Duration seconds(double s) {
    if (!(s > 0)) return kestros::time::Duration::zero();
    return std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(s));
}

Bytes debugData(uint32_t debugType, const std::shared_ptr<TRKPivantaManager>& manager) {
    TRKDebugAdvertisableItem item(debugType, manager);
    TRKAdvertisedItemFacts facts{item.advertisingBytes(), std::nullopt, kestros::plist::Value::null()};
    return calculateBytesToAdvertise(&facts, true, 0).value_or(Bytes{});
}

}  // namespace

Bytes TRKPivantaManager::pingData() { return debugData(kTRKDebugTypePing, shared_from_this()); }

Bytes TRKPivantaManager::pongData() { return debugData(kTRKDebugTypePong, shared_from_this()); }

void TRKPivantaManager::broadcastPingWithCompletionHandler(TRKPingCompletion completion) {
    if (!settings_->debugEnablePinging()) return;
    auto results = act::KRPingResults::create();
    setPongs(results);
    setPingMode(true);
    setPingStart(now());
    if (advertiser_)
        advertiser_->advertiseAdvertisementPayload(
            pingData(), kestros::plist::Value::dictionary({{"test key", kestros::plist::Value("test val")}}));
    std::weak_ptr<TRKPivantaManager> weak = weak_from_this();
    kestros::dispatch::Queue::main()->after(seconds(kBroadcastPingSeconds), [weak, results, completion] {
        auto self = weak.lock();
        if (!self) return;
        self->setPingMode(false);
        if (self->advertiser_) self->advertiser_->advertiseAdvertisementPayload(std::nullopt, std::nullopt);
        if (completion) completion(self->pongs() ? self->pongs() : results);
    });
}

void TRKPivantaManager::startAdvertisingPingWithTimeInterval(double interval) {
    if (!settings_->debugEnablePinging()) return;
    if (!pongs()) setPongs(act::KRPingResults::create());
    setPingMode(true);
    if (scanner_) scanner_->setForcedScanning(true);
    if (advertiser_) advertiser_->advertiseAdvertisementPayload(pingData(), std::nullopt);
    setPingStart(now());
    std::weak_ptr<TRKPivantaManager> weak = weak_from_this();
    const double wait = interval < 0 ? 1 : interval;
    kestros::dispatch::Queue::main()->after(seconds(wait), [weak, interval] {
        auto self = weak.lock();
        if (!self) return;
        if (self->advertiser_) self->advertiser_->advertiseAdvertisementPayload(std::nullopt, std::nullopt);
        if (self->pingMode() && interval > 0) self->startAdvertisingPingWithTimeInterval(interval);
    });
}

void TRKPivantaManager::stopAdvertisingPing() {
    if (!settings_->debugEnablePinging()) return;
    setPingMode(false);
    if (scanner_) scanner_->setForcedScanning(false);
    if (advertiser_) advertiser_->advertiseAdvertisementPayload(std::nullopt, std::nullopt);
}

void TRKPivantaManager::respondToPing() {
    // A device with advertising switched off stays silent, pings or not.
    if (!settings_->debugEnablePinging() || !settings_->activityAdvertisingAllowed()) return;
    if (advertiser_) advertiser_->advertiseAdvertisementPayload(pongData(), std::nullopt);
    std::lock_guard l(objectLock_);
    if (auto timer = pongTimer()) timer->cancel();
    auto timer = kestros::dispatch::TimerSource::create(kestros::dispatch::Queue::main());
    std::weak_ptr<TRKPivantaManager> weak = weak_from_this();
    timer->setHandler([weak] {
        if (auto self = weak.lock()) self->stopPong();
    });
    timer->setTimer(seconds(kPongSeconds));
    timer->resume();
    setPongTimer(timer);
}

void TRKPivantaManager::stopPong() {
    {
        std::lock_guard l(objectLock_);
        if (auto timer = pongTimer()) {
            timer->cancel();
            setPongTimer(nullptr);
        }
    }
    if (advertiser_) advertiser_->advertiseAdvertisementPayload(std::nullopt, std::nullopt);
}

void TRKPivantaManager::gotPong(const act::KRAdvertisement& advertisement,
                                const std::shared_ptr<act::KRActivityScanner>& scanner) {
    if (!settings_->debugEnablePinging()) return;
    auto results = pongs();
    if (!results) return;
    const auto& device = advertisement.device;
    const std::string peer = fmt::format("{} - {} - {}", device.name, device.modelIdentifier, device.uniqueID);
    results->addDevice(peer);
    if (!scanner) return;
    const auto expected = act::advertisementDebugValue(advertisement.advertisementPayload);
    scanner->activityPayloadFromDevice(
        device, advertisement.advertisementPayload,
        [results, peer, expected](std::optional<Bytes> payload, std::optional<kestros::Error> error) {
            if (error) {
                results->setError(peer, *error);
                return;
            }
            const bool matched = payload && !payload->empty() && expected && (*payload)[0] == *expected;
            results->setStatus(peer, matched ? act::KRPingResults::Matched : act::KRPingResults::Mismatched);
        });
}

std::shared_ptr<act::KRPingResults> TRKPivantaManager::fetchCurrentPeersAndClear(bool clear) {
    auto results = pongs();
    if (!results) return nullptr;
    auto copy = results->copy();
    if (clear) results->clear();
    return copy;
}

}  // namespace trailmand
