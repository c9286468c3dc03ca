/*
 * Serves one client that asks over its connection to advertise a payload and to scan for matching
 * devices. messageArrived hands each request to a start or stop handler; these drive the shared
 * DaemonBluetooth and NBLScanningRates, and answers go back through post. The outcome of an
 * advertise request and the devices found come later, as notifications heard through weak
 * observers. isAdvertising_ and isScanning_ say what must be taken back, and owner_ is the key it
 * was registered under, so connectionDied can undo it. Instances must come from
 * initWithConnection, since the observers need a finished shared_ptr.
 */
#include "nearbeld/NBLSwivra.h"

#include <fmt/format.h>

#include "nearbeld/DBDeviceType.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLLog.h"
#include "nearbeld/NBLMessageKeys.h"
#include "nearbeld/NBLScanningRates.h"
#include "nearbeld/QPCConnection.h"

namespace nearbeld {

namespace {

constexpr const char* kStartAdvertising = "kSwivraStartAdvertising";
constexpr const char* kStopAdvertising = "kSwivraStopAdvertising";
constexpr const char* kStartScanning = "kSwivraStartScanning";
constexpr const char* kStopScanning = "kSwivraStopScanning";
constexpr const char* kAdvData = "kSwivraAdvData";
constexpr const char* kAdvertisingData = "NBRSwivraAdvertisingData";
constexpr const char* kAdvertiseTypeInterval = "NBRSwivraAdvertiseTypeInterval";
constexpr const char* kScanData = "kSwivraScanData";
constexpr const char* kScanBlobData = "NBRSwivraScanBlobData";
constexpr const char* kScanMaskData = "NBRSwivraScanMaskData";
constexpr const char* kScanDutyCycle = "NBRSwivraScanDutyCycle";
// Spelt so: clients send this key.
constexpr const char* kScanPeers = "NBRSwivarScanPeers";
constexpr const char* kAdvertisingPending = "kSwivraAdvertisingPending";
constexpr const char* kAdvertisingStarted = "kSwivraAdvertisingStarted";
constexpr const char* kAdvertisingFailedToStart = "kSwivraAdvertisingFailedToStart";
constexpr const char* kAdvertisingStopped = "kSwivraAdvertisingStopped";
constexpr const char* kScanningStarted = "kSwivraScanningStarted";
constexpr const char* kScanningFailedToStart = "kSwivraScanningFailedToStart";
constexpr const char* kScanningStopped = "kSwivraScanningStopped";
constexpr const char* kDiscoveredDevice = "kSwivraDiscoveredDevice";
constexpr const char* kPuckUUID = "kPuckUUID";
constexpr const char* kDiscoveredNotification = "nDBDiscoveredDeviceSwivra";

Object event(const char* type) { return Object::dictionary({{kEventType, Object::text(type)}}); }

// Gives nullopt for a null pointer as well as for another kind of object, so the result of get can
// be passed straight in and a missing field reads the same as a wrongly typed one.
std::optional<std::vector<uint8_t>> bytesOf(const Object* value) {
    if (!value || value->kind() != Object::Kind::Bytes) return std::nullopt;
    return value->bytesValue();
}

// A peer given as text or as a UUID; anything else names no peer.
std::optional<kestros::UUID> peerOf(const Object& item) {
    if (item.kind() == Object::Kind::Text) return kestros::UUID::parse(item.textValue());
    // The copy below is bounded only by its source, so the length is checked first: a longer value
    // would be written past the end of b, and a shorter one would leave trailing zeros.
    if (item.kind() == Object::Kind::Uuid && item.bytesValue().size() == 16) {
        kestros::UUID::Bytes b{};
        std::copy(item.bytesValue().begin(), item.bytesValue().end(), b.begin());
        return kestros::UUID(b);
    }
    return std::nullopt;
}

}  // namespace

NBLSwivra::NBLSwivra(std::shared_ptr<QPCConnection> connection, std::optional<std::string> processName)
    : connection_(std::move(connection)), processName_(std::move(processName)), scanningPeers_(std::vector<kestros::UUID>{}) {
    // The address serves as a key and is not dereferenced here. Each add and remove must pass this
    // same value, or a removal would not match what was added. Without a connection the object's
    // own address takes its place.
    owner_ = connection_ ? static_cast<const void*>(connection_.get()) : static_cast<const void*>(this);
}

// The observer is registered here and not in the constructor because it needs a weak pointer to an
// object already held by a shared_ptr. The report made at once tells the client of a radio that is
// already on or off; otherwise it would hear nothing until the next change.
std::shared_ptr<NBLSwivra> NBLSwivra::initWithConnection(std::shared_ptr<QPCConnection> connection,
                                                         std::optional<std::string> processName) {
    auto self = std::make_shared<NBLSwivra>(std::move(connection), std::move(processName));
    self->aerolinkObservation_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<NBLSwivra>(
        self, kDBAerolinkStateChanged, nullptr,
        [](NBLSwivra& swivra, const kestros::notify::Notification&) { swivra.reportAerolinkStateChanged(); });
    self->reportAerolinkStateChanged();
    self->pendingStatusSent_ = false;
    NBLLog(kNBLLogDetail, "Made instance of NBLSwivra for {}", NBLDescribe(self->processName_));
    return self;
}

NBLSwivra::~NBLSwivra() {
    NBLLog(kNBLLogDetail, "{}'s NBLSwivra deallocing", NBLDescribe(processName_));
    connectionDied();
}

// Without a connection the message is dropped silently, so the handlers can answer without
// checking first.
void NBLSwivra::post(const Object& message, bool verbose) const {
    if (!connection_) return;
    if (verbose)
        connection_->postMessageVerbose(message);
    else
        connection_->postMessage(message);
}

// Takes the token by reference and empties it, so the member no longer names a removed observer
// and a start handler can call this before it subscribes anew.
void NBLSwivra::unsubscribe(kestros::notify::ObserverToken& token) {
    if (token.valid()) kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
    token = {};
}

// Removes both types, whichever one scanRate_ names, which suits a full stop. startScanning
// removes a single type when it swaps one rule for another.
void NBLSwivra::removeRateTypes() const {
    auto rates = NBLScanningRates::shared();
    rates->removeType(NBLScanningRateTypeSwivra, owner_);
    rates->removeType(NBLScanningRateTypeSwivraAggressive, owner_);
}

// A message without a type and one with an unknown type both end in the log, and the client gets
// no answer.
void NBLSwivra::messageArrived(const Object& message) {
    auto type = message.textFor(kEventType).value_or("");
    if (type == kStartAdvertising)
        startAdvertising(message);
    else if (type == kStopAdvertising)
        stopAdvertising();
    else if (type == kStartScanning)
        startScanning(message);
    else if (type == kStopScanning)
        stopScanning();
    else
        NBLLog(kNBLLogDetail, "Unknown message type: {}", message.textFor(kEventType).value_or("(null)"));
}

// Runs once at creation and again on each state change. Only on and off are passed to the client;
// in any other state it is told nothing.
void NBLSwivra::reportAerolinkStateChanged() {
    auto owner = DaemonBluetooth::shared();
    NBLLog(kNBLLogDetail,
           "Swivra daemon Aerolink state changed: {}, PeripheralManager state: {}, CentralManager state: {}",
           owner->cbState(), owner->peripheralState(), owner->centralState());
    if (owner->cbState() == DBPowerStateOn)
        post(event(kNBLObjectPoweredOn));
    else if (owner->cbState() == DBPowerStateOff)
        post(event(kNBLObjectPoweredOff));
}

// The outcome is not known when this returns; it comes through advertisingStarted. The refusal for
// a radio that is not on happens before anything is changed, so an advertiser from an earlier
// request stays as it was.
void NBLSwivra::startAdvertising(const Object& request) {
    NBLLog(kNBLLogDetail, "{} is asking to start advertise Swivra: {}", NBLDescribe(processName_),
           request.description());
    auto owner = DaemonBluetooth::shared();
    if (owner->peripheralState() != DBPowerStateOn) {
        auto text = fmt::format("failed to start advertise, current BT state: {}", owner->peripheralState());
        NBLLog(kNBLLogError, "{}", text);
        post(Object::dictionary({{kEventType, Object::text(kAdvertisingFailedToStart)}, {kError, Object::text(text)}}),
             true);
        return;
    }
    std::vector<uint8_t> payload;
    int64_t interval = 0;
    if (const Object* adv = request.get(kAdvData)) {
        // A payload that is missing or not bytes does not fail the request but becomes an empty
        // one, and an interval that is missing or not a number stays 0.
        payload = bytesOf(adv->get(kAdvertisingData)).value_or(std::vector<uint8_t>{});
        if (const Object* i = adv->get(kAdvertiseTypeInterval); i && i->isNumber()) interval = i->int64Value();
    }
    // The old observer goes first, or a second start would have each status handled twice. The new
    // one is in place before the advertiser is added, so a status notified during that call is
    // heard.
    unsubscribe(advertisingObservation_);
    if (auto name = advertisingStartedNotificationForType(DBDeviceTypeSwivra))
        advertisingObservation_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<NBLSwivra>(
            weak_from_this(), *name, nullptr,
            [](NBLSwivra& swivra, const kestros::notify::Notification& n) { swivra.advertisingStarted(n); });
    // Set before the call below: should a failure be notified from within it, advertisingStarted
    // clears the flag and nothing sets it again afterwards.
    isAdvertising_ = true;
    // Of the interval, only whether it differs from zero is passed on: 0 gives false, while 2 and
    // 7 both give true.
    owner->addAdvertiserForType(DBDeviceTypeSwivra, std::move(payload), interval != 0,
                                DBAdvertiserOwner(reinterpret_cast<uintptr_t>(owner_)));
}

// One request can bring several statuses, and pendingStatusSent_ links them. It lets the client
// hear of a pending state once however often it is repeated, and has the start that follows
// posted. For pending, pending, started the client gets one pending event and then one started
// event.
void NBLSwivra::advertisingStarted(const kestros::notify::Notification& notification) {
    const auto& info = notification.userInfo;
    const int64_t status = info.getInt(kAdvertiseStatus).value_or(-1);
    const auto error = info.getString(kAdvertiseError);
    NBLLog(kNBLLogDetail, "Swivra Adv started with status: {} with error: {}", status, NBLDescribe(error));
    if (status == DBAdvertiseFailed) {
        pendingStatusSent_ = false;
        isAdvertising_ = false;
        auto text = fmt::format("failed to start advertise with error: {}", NBLDescribe(error));
        NBLLog(kNBLLogError, "{}", text);
        post(Object::dictionary({{kEventType, Object::text(kAdvertisingFailedToStart)}, {kError, Object::text(text)}}),
             true);
    } else if (status == DBAdvertiseStarted) {
        if (!isAdvertising_ || pendingStatusSent_) {
            NBLLog(kNBLLogDetail, "Started advertising for {}", NBLDescribe(processName_));
            isAdvertising_ = true;
            post(event(kAdvertisingStarted));
        }
        pendingStatusSent_ = false;
    } else if (status == DBAdvertisePending && !pendingStatusSent_) {
        NBLLog(kNBLLogDetail, "Swivra ADV pending");
        pendingStatusSent_ = true;
        post(event(kAdvertisingPending), true);
    } else {
        NBLLog(kNBLLogDetail, "**** Do Nothing");
    }
}

void NBLSwivra::stopAdvertising() {
    NBLLog(kNBLLogDetail, "{} is asking to stop advertise Swivra with current advertising state: {}",
           NBLDescribe(processName_), int(isAdvertising_));
    pendingStatusSent_ = false;
    // The observer goes before the advertiser: a late started status would set isAdvertising_
    // again and tell the client of a start after its stop.
    unsubscribe(advertisingObservation_);
    auto owner = DaemonBluetooth::shared();
    // The shared owner keeps advertisers while the radio is off: a stopped one must not come back
    // on air with the radio.
    if (owner->peripheralState() != DBPowerStateOn) NBLLog(kNBLLogError, "Peripheral manager is not powered on");
    if (isAdvertising_) {
        isAdvertising_ = false;
        owner->removeAdvertiserForType(DBDeviceTypeSwivra, DBAdvertiserOwner(reinterpret_cast<uintptr_t>(owner_)));
    }
    // Posted even if nothing was being advertised, so a stop request is answered either way.
    post(event(kAdvertisingStopped));
}

// Starts a scan rule or replaces the one in force. The new peers and rate are stored before
// startDeviceScan says whether the rule was accepted, so the old values are kept aside for a
// refusal. Unlike with advertising, the outcome is known on return and is posted at once.
void NBLSwivra::startScanning(const Object& request) {
    NBLLog(kNBLLogNotable, "Start scanning: {} for {}", request.description(), NBLDescribe(processName_));
    auto owner = DaemonBluetooth::shared();
    if (owner->centralState() != DBPowerStateOn) {
        auto text =
            fmt::format("Failed to start a scan - Central Manager is not powerd on: {}", owner->centralState());
        NBLLog(kNBLLogError, "{}", text);
        post(Object::dictionary({{kEventType, Object::text(kScanningFailedToStart)}, {kError, Object::text(text)}}));
        return;
    }
    unsubscribe(foundObservation_);
    foundObservation_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<NBLSwivra>(
        weak_from_this(), kDiscoveredNotification, nullptr,
        [](NBLSwivra& swivra, const kestros::notify::Notification& n) { swivra.foundDevice(n); });
    auto rates = NBLScanningRates::shared();
    // A refused rule leaves the one in force installed: its peers, rate and subscription stay too.
    const bool wasScanning = isScanning_;
    const auto previousPeers = scanningPeers_;
    const auto previousRate = scanRate_;
    const Object* scan = request.get(kScanData);
    bool installed = false;
    if (scan && scan->kind() == Object::Kind::Dictionary && scan->count() > 0) {
        auto blob = bytesOf(scan->get(kScanBlobData));
        auto mask = bytesOf(scan->get(kScanMaskData));
        const Object* duty = scan->get(kScanDutyCycle);
        // Entries that name no peer are left out, and the rest still count. Without a list the
        // member becomes nullopt, and foundDevice then does not filter by peer.
        if (const Object* peers = scan->get(kScanPeers); peers && peers->kind() == Object::Kind::Array) {
            std::vector<kestros::UUID> list;
            for (const auto& item : peers->items())
                if (auto uuid = peerOf(item)) list.push_back(*uuid);
            scanningPeers_ = std::move(list);
        } else {
            scanningPeers_ = std::nullopt;
        }
        // Only a numeric duty cycle of 2 selects the aggressive type; 1, 3, a text or no value at
        // all gives the ordinary one.
        scanRate_ = duty && duty->isNumber() && duty->int64Value() == 2 ? NBLScanningRateTypeSwivraAggressive
                                                                         : NBLScanningRateTypeSwivra;
        rates->addType(*scanRate_, owner_);
        installed = owner->startDeviceScan(DBDeviceTypeSwivra, std::nullopt, blob, mask, std::nullopt, owner_);
    } else {
        NBLLog(kNBLLogDetail, "startScanning: No blob/mask/duty cycle/peers values provided");
        scanRate_ = NBLScanningRateTypeSwivra;
        rates->addType(*scanRate_, owner_);
        installed = owner->startDeviceScan(DBDeviceTypeSwivra, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                           owner_);
    }
    if (installed) {
        isScanning_ = true;
        // A replaced rule's rate goes with it.
        if (previousRate && previousRate != scanRate_) rates->removeType(*previousRate, owner_);
        post(event(kScanningStarted));
        return;
    }
    if (wasScanning) {
        // The earlier rule is still installed and needs its rate. If an ordinary rule is in force
        // and an aggressive one is refused, only the aggressive type is removed; if both have the
        // same rate, nothing is.
        if (scanRate_ != previousRate) rates->removeType(*scanRate_, owner_);
        scanningPeers_ = previousPeers;
        scanRate_ = previousRate;
    } else {
        // There is no earlier rule to go back to, so the peers, rate types and observer set up
        // above are all undone.
        scanningPeers_ = std::vector<kestros::UUID>{};
        removeRateTypes();
        scanRate_.reset();
        unsubscribe(foundObservation_);
    }
    auto text = fmt::format("failed to start scan, current BT state: {}", owner->centralState());
    NBLLog(kNBLLogError, "{}", text);
    post(Object::dictionary({{kEventType, Object::text(kScanningFailedToStart)}, {kError, Object::text(text)}}));
}

void NBLSwivra::stopScanning() {
    NBLLog(kNBLLogNotable, "Stop scanning for {} with current scan state: {}", NBLDescribe(processName_),
           int(isScanning_));
    // The flag is cleared first, so foundDevice turns away anything that is still delivered while
    // the scan is being taken down.
    if (isScanning_) {
        isScanning_ = false;
        scanningPeers_ = std::vector<kestros::UUID>{};
        unsubscribe(foundObservation_);
        removeRateTypes();
        scanRate_.reset();
        DaemonBluetooth::shared()->stopDeviceScan(DBDeviceTypeSwivra, owner_);
    }
    post(event(kScanningStopped));
}

void NBLSwivra::foundDevice(const kestros::notify::Notification& notification) {
    if (!isScanning_) {
        NBLLog(kNBLLogError, "Swivra devices found while scanning wasn't running");
        return;
    }
    const auto& info = notification.userInfo;
    const auto entry = info.getData(kDeviceAdvertisingPacket).value_or(kestros::plist::Bytes{});
    const auto identifier = info.getString(kDevicePeripheral).value_or("");
    // The message below leaves out the first four bytes, so a shorter entry would put its start
    // past the end. An entry of 4 bytes gives an empty payload, one of 10 bytes gives 6.
    if (entry.size() < 4) {
        NBLLog(kNBLLogError, "Swivra: Minimum advertisement data length expected: 4, received: {} for process: {}",
               entry.size(), NBLDescribe(processName_));
        return;
    }
    // An identifier that does not parse can match no peer, so a non-empty list drops such a
    // device. Without a list it is passed on with its identifier text as it came.
    if (scanningPeers_ && !scanningPeers_->empty()) {
        auto peer = kestros::UUID::parse(identifier);
        bool listed = false;
        for (const auto& p : *scanningPeers_)
            if (peer && p == *peer) listed = true;
        if (!listed) return;
    }
    if (!connection_) {
        NBLLog(kNBLLogError, "Problem with {}'s Swivra qpc connection, {}", NBLDescribe(processName_), "(null)");
        return;
    }
    post(Object::dictionary({{kEventType, Object::text(kDiscoveredDevice)},
                             {kPuckUUID, Object::text(identifier)},
                             {kAdvertisingData, Object::bytes({entry.begin() + 4, entry.end()})}}));
}

// The destructor calls this as well, and died_ makes a second call do nothing. The observers go
// before the advertiser and the scan, so a notification caused by their removal is not handled
// here. Nothing is posted to the client.
void NBLSwivra::connectionDied() {
    if (died_) return;
    died_ = true;
    NBLLog(kNBLLogDetail, "{}'s Swivra connection died", NBLDescribe(processName_));
    unsubscribe(aerolinkObservation_);
    unsubscribe(advertisingObservation_);
    unsubscribe(foundObservation_);
    // With nothing to take back, the shared Bluetooth object is not asked for at all.
    if (!isAdvertising_ && !isScanning_) return;
    auto owner = DaemonBluetooth::shared();
    if (isAdvertising_) {
        owner->removeAdvertiserForType(DBDeviceTypeSwivra, DBAdvertiserOwner(reinterpret_cast<uintptr_t>(owner_)));
        isAdvertising_ = false;
    }
    if (isScanning_) {
        removeRateTypes();
        owner->stopDeviceScan(DBDeviceTypeSwivra, owner_);
        isScanning_ = false;
    }
}

}  // namespace nearbeld
