#include "nearbeld/NBLWispen.h"

#include <fmt/format.h>

#include <chrono>

#include "kestros/dispatch/Queue.h"
#include "kestros/prefs/Preferences.h"
#include "nearbeld/DBDeviceType.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLLog.h"
#include "nearbeld/NBLLogging.h"
#include "nearbeld/NBLMessageKeys.h"
#include "nearbeld/NBLMetrics.h"
#include "nearbeld/NBLScanningRates.h"
#include "nearbeld/NBLUtilities/NBLPowerLog.h"
#include "nearbeld/QPCConnection.h"

namespace nearbeld {

namespace {

namespace prefs = kestros::prefs;

constexpr const char* kStartAdvertising = "kWispenStartConnectionlessAdvertising";
constexpr const char* kStopAdvertising = "kWispenStopConnectionlessAdvertising";
constexpr const char* kStartScanning = "kWispenStartConnectionlessScanning";
constexpr const char* kStopScanning = "kWispenStopConnectionlessScanning";
constexpr const char* kAllowScannerSideConnection = "kWispenAllowScannerSideConnection";

constexpr const char* kAdvertisingStarted = "kWispenAdvertisingStarted";
constexpr const char* kAdvertisingPending = "kWispenAdvertisingPending";
constexpr const char* kAdvertisingFailedToStart = "kWispenAdvertisingFailedToStart";
constexpr const char* kAdvertisingStopped = "kWispenAdvertisingStopped";
constexpr const char* kScanningStarted = "kWispenScanningStarted";
constexpr const char* kScanningFailedToStart = "kWispenScanningFailedToStart";
constexpr const char* kScanningStopped = "kWispenScanningStopped";
constexpr const char* kDiscoveredDevice = "kWispenDiscoveredDevice";

constexpr const char* kAdvertisingNotice = "nDBWispenAdvertisingStarted";
constexpr const char* kDiscoveryNotice = "nDBDiscoveredDeviceWispen";
constexpr const char* kPowerEvent = "NBRWispenScan";

std::string hex(std::span<const uint8_t> bytes) {
    std::string out = "<";
    for (size_t i = 0; i < bytes.size(); ++i) out += fmt::format("{}{:02x}", i && i % 4 == 0 ? " " : "", bytes[i]);
    return out + ">";
}

bool readUseSmallerFlingo() {
    prefs::synchronize(kNBLDebugDomain, prefs::kCurrentUser, prefs::kAnyHost);
    auto value = prefs::copyValue(kNBLUseSmallerFlingoKey, kNBLDebugDomain, prefs::kCurrentUser, prefs::kAnyHost);
    return value && value->isNumber() && value->truthValue();
}

}  // namespace

NBLWispen::NBLWispen(std::shared_ptr<QPCConnection> connection, std::optional<std::string> processName,
                     std::shared_ptr<DaemonBluetooth> owner)
    : connection_(std::move(connection)), processName_(std::move(processName)), owner_(std::move(owner)) {
    if (!owner_) owner_ = DaemonBluetooth::shared();
}

std::shared_ptr<NBLWispen> NBLWispen::initWithConnection(std::shared_ptr<QPCConnection> connection,
                                                         std::optional<std::string> processName,
                                                         std::shared_ptr<DaemonBluetooth> owner) {
    auto self = std::make_shared<NBLWispen>(std::move(connection), std::move(processName), std::move(owner));
    self->useSmallerFlingo_ = readUseSmallerFlingo();
    self->pendingStatusSent_ = false;
    self->aerolinkObservation_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<NBLWispen>(
        self, kDBAerolinkStateChanged, self->owner_.get(),
        [](NBLWispen& wispen, const kestros::notify::Notification&) { wispen.reportAerolinkStateChanged(); });
    self->reportAerolinkStateChanged();
    NBLLog(kNBLLogNotable, "Created NBLWispen {} for {}", fmt::ptr(self.get()), NBLDescribe(self->processName_));
    return self;
}

NBLWispen::~NBLWispen() {
    // A release without a connection loss still takes the advertiser and the scan away.
    if (!died_) connectionDied();
}

int32_t NBLWispen::pid() const { return connection_ ? connection_->clientPID() : 0; }

void NBLWispen::post(const std::string& eventType, bool verbose, std::optional<Object> data) const {
    if (!connection_) {
        NBLLog(kNBLLogDetail, "No client connection for {}: {}", NBLDescribe(processName_), eventType);
        return;
    }
    Object message = data ? Object::dictionary({{kEventType, Object::text(eventType)}, {kWispenData, *data}})
                          : Object::dictionary({{kEventType, Object::text(eventType)}});
    if (verbose)
        connection_->postMessageVerbose(message);
    else
        connection_->postMessage(message);
}

void NBLWispen::messageArrived(const Object& message) {
    auto type = message.textFor(kEventType);
    if (!type) return;
    if (*type == kStartAdvertising) {
        std::vector<uint8_t> appId;
        if (const Object* data = message.get(kWispenData); data && data->kind() == Object::Kind::Dictionary)
            if (const Object* id = data->get(kWispenAppId); id && id->kind() == Object::Kind::Bytes)
                appId = id->bytesValue();
        startConnectionlessWispenServiceAdvertisingWithAppID(appId);
    } else if (*type == kStopAdvertising) {
        stopConnectionlessWispenServiceAdvertising();
    } else if (*type == kStartScanning) {
        startConnectionlessWispenServiceScanning();
    } else if (*type == kStopScanning) {
        stopConnectionlessWispenServiceScanning();
    } else if (*type == kAllowScannerSideConnection) {
        // Accepted for the client's sake; the direct link needs no scanner-side connection.
    }
}

std::optional<std::vector<uint8_t>> NBLWispen::payloadForAppId(std::span<const uint8_t> appId, bool shortForm) {
    if (appId.size() < kWispenMinAppIdLength || appId.size() > kWispenMaxAppIdLength) return std::nullopt;
    if (shortForm) return std::vector<uint8_t>(appId.begin() + 1, appId.begin() + 9);
    std::vector<uint8_t> payload(kWispenFullPayloadLength - kWispenMinAppIdLength, 0);
    payload.insert(payload.end(), appId.begin(), appId.begin() + kWispenMinAppIdLength);
    return payload;
}

std::optional<WispenHash> NBLWispen::hashForPacket(std::span<const uint8_t> packet) {
    WispenHash hash{};
    if (packet.size() >= kWispenFullEntryLength) {
        std::copy(packet.begin() + 12, packet.begin() + 22, hash.begin());
        return hash;
    }
    if (packet.size() < kWispenShortEntryLength) return std::nullopt;
    // The short payload follows the entry's header.
    hash[0] = 0x01;
    std::copy(packet.begin() + kWispenEntryHeaderLength, packet.begin() + kWispenShortEntryLength, hash.begin() + 1);
    hash[9] = 0x00;
    return hash;
}

void NBLWispen::cancelTimer() {
    if (advertisingTimer_) advertisingTimer_->cancel();
    advertisingTimer_.reset();
}

void NBLWispen::stopObservingAdvertising() {
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(advertisingObservation_);
    advertisingObservation_ = {};
}

void NBLWispen::stopObservingDiscovery() {
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(discoveryObservation_);
    discoveryObservation_ = {};
}

void NBLWispen::startConnectionlessWispenServiceAdvertisingWithAppID(const std::vector<uint8_t>& appId) {
    if (appId.size() > kWispenMaxAppIdLength) {
        NBLLog(kNBLLogError, "Adv payload length is too big: {}", appId.size());
        post(kAdvertisingFailedToStart, true);
        submitLeAdvertiseStartResultMetric(processName_, DBDeviceTypeWispen, "Adv failed - invalid length", 8);
        return;
    }
    // The payload takes ten bytes of the identifier; a shorter one has none to give.
    if (appId.size() < kWispenMinAppIdLength) {
        NBLLog(kNBLLogError, "Adv payload length is too small: {}", appId.size());
        post(kAdvertisingFailedToStart, true);
        submitLeAdvertiseStartResultMetric(processName_, DBDeviceTypeWispen, "Adv failed - invalid length", 8);
        return;
    }
    if (owner_->peripheralState() != DBPowerStateOn) {
        NBLLog(kNBLLogError, "Peripheral manager is not powered on");
        post(kAdvertisingFailedToStart, true);
        submitLeAdvertiseStartResultMetric(processName_, DBDeviceTypeWispen, "Adv Failed", 3);
        return;
    }
    advertisingData_ = *payloadForAppId(appId, useSmallerFlingo_);
    stopObservingAdvertising();
    advertisingObservation_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<NBLWispen>(
        weak_from_this(), kAdvertisingNotice, owner_.get(),
        [](NBLWispen& wispen, const kestros::notify::Notification& n) { wispen.advertisingStarted(n); });
    isAdvertising_ = true;
    owner_->addAdvertiserForType(DBDeviceTypeWispen, advertisingData_, true, advertiserOwner());
    advertiserAdded_ = true;
    // A second start leaves one re-advertise, two seconds after it.
    cancelTimer();
    advertisingTimer_ = kestros::dispatch::TimerSource::create(kestros::dispatch::Queue::main());
    std::weak_ptr<NBLWispen> weak = weak_from_this();
    advertisingTimer_->setHandler([weak] {
        if (auto self = weak.lock()) self->advertisingTimerFired();
    });
    advertisingTimer_->setTimer(std::chrono::duration_cast<kestros::time::Duration>(
        std::chrono::duration<double>(kWispenForegroundSeconds)));
    advertisingTimer_->resume();
}

void NBLWispen::advertisingTimerFired() {
    cancelTimer();
    NBLLog(kNBLLogNotable, "Attempting to re-advertise: {}", hex(advertisingData_));
    owner_->addAdvertiserForType(DBDeviceTypeWispen, advertisingData_, false, advertiserOwner());
    advertiserAdded_ = true;
}

void NBLWispen::advertisingStarted(const kestros::notify::Notification& notification) {
    const auto* status = notification.userInfo.get(kAdvertiseStatus);
    if (!status) return;
    switch (status->asInt64()) {
    case DBAdvertiseFailed:
        pendingStatusSent_ = false;
        isAdvertising_ = false;
        post(kAdvertisingFailedToStart, true);
        break;
    case DBAdvertiseStarted:
        if (isAdvertising_ && !pendingStatusSent_) {
            pendingStatusSent_ = false;
            break;
        }
        isAdvertising_ = true;
        post(kAdvertisingStarted, false);
        pendingStatusSent_ = false;
        break;
    case DBAdvertisePending:
        if (!pendingStatusSent_) {
            pendingStatusSent_ = true;
            post(kAdvertisingPending, true);
        }
        break;
    default: break;
    }
}

void NBLWispen::stopConnectionlessWispenServiceAdvertising() {
    pendingStatusSent_ = false;
    stopObservingAdvertising();
    const bool peripheralOn = owner_->peripheralState() == DBPowerStateOn;
    if (!peripheralOn) NBLLog(kNBLLogError, "Peripheral manager is not powered on");
    // Also with the radio off: a stop answered as done must not leave the advertiser to come back
    // on air with the radio, nor the re-advertise to add it again.
    cancelTimer();
    if (isAdvertising_ || advertiserAdded_) {
        isAdvertising_ = false;
        advertiserAdded_ = false;
        owner_->removeAdvertiserForType(DBDeviceTypeWispen, advertiserOwner());
    }
    post(kAdvertisingStopped, !peripheralOn);
}

void NBLWispen::startConnectionlessWispenServiceScanning() {
    stopObservingDiscovery();
    discoveryObservation_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<NBLWispen>(
        weak_from_this(), kDiscoveryNotice, owner_.get(),
        [](NBLWispen& wispen, const kestros::notify::Notification& n) { wispen.discoveredDevice(n); });
    NBLScanningRates::shared()->addType(NBLScanningRateTypeFlingo, this);
    const bool started = owner_->startDeviceScan(DBDeviceTypeWispen, std::nullopt, std::nullopt, std::nullopt,
                                                 std::nullopt, this);
    logPowerEvent(kPowerEvent, "Start", processName_, pid());
    if (started) {
        isScanning_ = true;
        post(kScanningStarted, false);
        return;
    }
    NBLLog(kNBLLogError, "Failed to start scanning");
    isScanning_ = false;
    post(kScanningFailedToStart, true);
    NBLScanningRates::shared()->removeType(NBLScanningRateTypeFlingo, this);
    submitLeScanStartResultMetric(processName_, DBDeviceTypeWispen, "Scanning failed", 6);
}

void NBLWispen::stopConnectionlessWispenServiceScanning() {
    stopObservingDiscovery();
    if (owner_->centralState() == DBPowerStateOn) {
        if (isScanning_) {
            isScanning_ = false;
            NBLScanningRates::shared()->removeType(NBLScanningRateTypeFlingo, this);
            owner_->stopDeviceScan(DBDeviceTypeWispen, this);
        }
        logPowerEvent(kPowerEvent, "Stop", processName_, pid());
    } else {
        NBLLog(kNBLLogError, "Central manager is not powered on");
    }
    post(kScanningStopped, false);
}

void NBLWispen::discoveredDevice(const kestros::notify::Notification& notification) {
    if (!isScanning_) return;
    const auto* packetValue = notification.userInfo.get(kDeviceAdvertisingPacket);
    if (!packetValue || !packetValue->isData()) return;
    const auto& packet = packetValue->dataValue();
    auto hash = hashForPacket(packet);
    if (!hash) {
        // Under eight bytes not even a payload came; from eight on, the entry's header is counted too.
        NBLLog(kNBLLogError, "Wispen: Minimum advertisement data length expected: {}, received: {} for process: {}",
               packet.size() < kWispenShortPayloadLength ? kWispenShortPayloadLength : kWispenShortEntryLength,
               packet.size(), NBLDescribe(processName_));
        return;
    }
    foundPayload_.assign(packet.begin(), packet.end());
    foundHash_ = hash;
    if (!connection_) {
        NBLLog(kNBLLogError, "No client connection for {} to report a direct-link device", NBLDescribe(processName_));
        return;
    }
    post(kDiscoveredDevice, false, Object::bytes(std::vector<uint8_t>(hash->begin(), hash->end())));
}

void NBLWispen::reportAerolinkStateChanged() {
    switch (owner_->cbState()) {
    case DBPowerStateOff: post(kNBLObjectPoweredOff, false); break;
    case DBPowerStateOn: post(kNBLObjectPoweredOn, false); break;
    default: break;
    }
}

void NBLWispen::connectionDied() {
    died_ = true;
    cancelTimer();
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    center.removeObserver(aerolinkObservation_);
    aerolinkObservation_ = {};
    stopObservingAdvertising();
    stopObservingDiscovery();
    if (isAdvertising_ || advertiserAdded_) {
        owner_->removeAdvertiserForType(DBDeviceTypeWispen, advertiserOwner());
        isAdvertising_ = false;
        advertiserAdded_ = false;
    }
    if (isScanning_) {
        NBLScanningRates::shared()->removeType(NBLScanningRateTypeFlingo, this);
        owner_->stopDeviceScan(DBDeviceTypeWispen, this);
        logPowerEvent(kPowerEvent, "Stop", processName_, pid());
        isScanning_ = false;
        // A stop is refused while the central is off; a client gone must not leave its rule.
        owner_->stopAllDeviceScans(this);
    }
}

}  // namespace nearbeld
