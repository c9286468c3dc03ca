/*
 * Serves one client that wants beacons on the air: its messages become entries in the advertiser
 * table of DaemonBluetooth, and the outcome goes back to it as events. Registering only files the
 * request; success or failure arrives later as a notification for the device type, which
 * advertisingStarted() translates. pending_ and isAdvertising_ decide whether a start is
 * announced, while advertiserAdded_ remembers that the shared table may need cleaning. Objects
 * have to be created through initWithConnection(), which adds the state observer, and
 * connectionDied() undoes everything once.
 */
#include "nearbeld/NBLAdvertising.h"

#include <fmt/format.h>

#include "kestros/base/UUID.h"
#include "nearbeld/DBDeviceType.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLLog.h"
#include "nearbeld/NBLMessageKeys.h"
#include "nearbeld/QPCConnection.h"

namespace nearbeld {

namespace {

constexpr const char* kRegisterAdvertisingService = "kRegisterAdvertisingService";
constexpr const char* kDeregisterAdvertisingService = "kDeregisterAdvertisingService";
constexpr const char* kAdvertiserValues = "kAdvertiserValues";
constexpr const char* kAdvertisingPending = "kSeamloAdvertisingPendingOfType";
constexpr const char* kDidRegister = "kAdvertiserDidRegisterService";
constexpr const char* kFailedToRegister = "kAdvertiserFailedToRegisterService";
constexpr const char* kDidDeregister = "kAdvertiserDidDeregisterService";
constexpr const char* kCompanyUUID = "NBRBeaconTypeCompanyUUID";
constexpr const char* kCompanyMajor = "NBRBeaconTypeCompanyMajor";
constexpr const char* kCompanyMinor = "NBRBeaconTypeCompanyMinor";
constexpr const char* kBeaconTX = "NBRBeaconTX";
constexpr const char* kPresencePayload = "NBRBeaconTypeCastrelTargetPresencePayload";
// A longer presence payload is cut, not refused: of 20 bytes the first 16 are advertised.
constexpr size_t kPresencePayloadMax = 16;

struct BeaconRow {
    const char* beaconType;
    int32_t deviceType;
};
// Read in both directions by the two lookups below, and walked by connectionDied() to clear the
// shared table. A beacon type added here is therefore covered by the teardown as well.
constexpr BeaconRow kBeacons[] = {{kNBRBeaconTypeCompany, DBDeviceTypeCompany},
                                  {kNBRBeaconTypeTelvistaSetup, DBDeviceTypeTelvistaSetup},
                                  {kNBRBeaconTypeCastrelPresence, DBDeviceTypeCastrelRouting}};

// Gives nothing for a missing or unknown beacon type. registerService() answers that with a
// failure event, while deregisterService() skips the removal.
std::optional<int32_t> deviceTypeFor(const Object& values) {
    auto type = values.textFor(kNBRBeaconType);
    for (const auto& row : kBeacons)
        if (type && *type == row.beaconType) return row.deviceType;
    return std::nullopt;
}

const char* beaconTypeFor(int32_t deviceType) {
    for (const auto& row : kBeacons)
        if (row.deviceType == deviceType) return row.beaconType;
    return nullptr;
}

// Starts with two characters, so a size above 2 means an element is already written and a comma is
// due: 2 and 9 give "{(2, 9)}", an empty set "{()}".
std::string describe(const std::set<int32_t>& types) {
    std::string out = "{(";
    for (auto t : types) out += (out.size() > 2 ? ", " : "") + std::to_string(t);
    return out + ")}";
}

}  // namespace

// The observer needs a shared pointer to the object, which does not exist yet inside the
// constructor, hence this factory. The observer is weak, so the notification center does not keep
// the object alive.
std::shared_ptr<NBLAdvertising> NBLAdvertising::initWithConnection(std::shared_ptr<QPCConnection> connection,
                                                                   std::optional<std::string> processName) {
    auto self = std::make_shared<NBLAdvertising>(std::move(connection), std::move(processName));
    self->stateObservation_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<NBLAdvertising>(
        self, kDBAerolinkStateChanged, nullptr,
        [](NBLAdvertising& a, const kestros::notify::Notification&) { a.reportAerolinkStateChanged(); });
    // The observer hears changes only, so the state at connect time is sent once here. Observing
    // first leaves no gap between the two.
    self->reportAerolinkStateChanged();
    return self;
}

// Covers an object released without its connection having ended; if connectionDied() has already
// run, died_ makes this call return at once.
NBLAdvertising::~NBLAdvertising() {
    NBLLog(kNBLLogDetail, "{}'s NBLAvertising going away", NBLDescribe(processName_));
    connectionDied();
}

// Without a connection the event is dropped silently.
void NBLAdvertising::send(const char* eventType) const {
    if (connection_) connection_->postMessage(Object::dictionary({{kEventType, Object::text(eventType)}}));
}

// Missing values are replaced by an empty dictionary, so a register request without them still
// gets its failure event for an invalid beacon type. Unknown event types are ignored without an
// answer.
void NBLAdvertising::messageArrived(const Object& message) {
    auto type = message.textFor(kEventType);
    const Object* values = message.get(kAdvertiserValues);
    static const Object none = Object::dictionary({});
    if (type == kRegisterAdvertisingService)
        registerService(values ? *values : none);
    else if (type == kDeregisterAdvertisingService)
        deregisterService(values ? *values : none);
}

void NBLAdvertising::reportAerolinkStateChanged() {
    auto owner = DaemonBluetooth::shared();
    NBLLog(kNBLLogDetail,
           "Advertising daemon Aerolink state changed: {}, PeripheralManager state: {}, CentralManager state: {}",
           owner->cbState(), owner->peripheralState(), owner->centralState());
    // Just on and off are passed to the client; any other state shows up in the log alone.
    if (owner->cbState() == DBPowerStateOn)
        send(kNBLObjectPoweredOn);
    else if (owner->cbState() == DBPowerStateOff)
        send(kNBLObjectPoweredOff);
}

// Absent values leave their bytes zero, whereas one value of the wrong kind rejects the whole
// payload. A UUID text that does not parse is not a wrong kind: its 16 bytes stay zero and the
// rest is still filled in.
std::optional<std::vector<uint8_t>> NBLAdvertising::companyPayload(const Object& values) {
    std::vector<uint8_t> payload(21, 0);
    const Object* uuid = values.get(kCompanyUUID);
    const Object* major = values.get(kCompanyMajor);
    const Object* minor = values.get(kCompanyMinor);
    const Object* tx = values.get(kBeaconTX);
    if ((uuid && uuid->kind() != Object::Kind::Text) || (major && !major->isNumber()) ||
        (minor && !minor->isNumber()) || (tx && !tx->isNumber()))
        return std::nullopt;
    if (uuid)
        if (auto parsed = kestros::UUID::parse(uuid->textValue()))
            std::copy(parsed->bytes().begin(), parsed->bytes().end(), payload.begin());
    if (major) {
        // Only the low 16 bits are kept, high byte first: 258 is written as 01 02, and 65537 as 00
        // 01.
        const auto m = uint16_t(major->int64Value());
        payload[16] = uint8_t(m >> 8);
        payload[17] = uint8_t(m);
        // A minor without a major is not written.
        if (minor) {
            const auto n = uint16_t(minor->int64Value());
            payload[18] = uint8_t(n >> 8);
            payload[19] = uint8_t(n);
        }
    }
    // The signed power becomes its two's complement byte, so -59 is written as C5.
    if (tx) payload[20] = uint8_t(tx->int64Value());
    return payload;
}

void NBLAdvertising::observe(int32_t deviceType) {
    auto name = advertisingStartedNotificationForType(deviceType);
    if (!name) return;
    // Registering the same type again would otherwise leave two observers, and each notice would
    // be handled twice.
    stopObserving(deviceType);
    advertisingObservations_[deviceType] =
        kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<NBLAdvertising>(
            weak_from_this(), *name, nullptr,
            [](NBLAdvertising& a, const kestros::notify::Notification& n) { a.advertisingStarted(n); });
}

void NBLAdvertising::stopObserving(int32_t deviceType) {
    if (auto had = advertisingObservations_.find(deviceType); had != advertisingObservations_.end()) {
        kestros::notify::NotificationCenter::defaultCenter().removeObserver(had->second);
        advertisingObservations_.erase(had);
    }
}

// Checks the request, then files it with the shared owner. Each refusal sends the failure event
// and returns before any state is changed. No success event is sent from here: it follows from
// advertisingStarted() once the radio reports.
void NBLAdvertising::registerService(const Object& values) {
    NBLLog(kNBLLogDetail, "{} is asking to registerService: {}", NBLDescribe(processName_), values.description());
    auto owner = DaemonBluetooth::shared();
    if (owner->peripheralState() != DBPowerStateOn) {
        NBLLog(kNBLLogError, "Peripheral manager is not powered on");
        send(kFailedToRegister);
        return;
    }
    auto deviceType = deviceTypeFor(values);
    if (!deviceType) {
        NBLLog(kNBLLogError, "Invalid beacon type: {}", values.description());
        send(kFailedToRegister);
        return;
    }
    std::vector<uint8_t> data;
    if (*deviceType == DBDeviceTypeCompany) {
        const Object* uuid = values.get(kCompanyUUID);
        NBLLog(kNBLLogDetail, "uuidString: {} ({})", uuid ? uuid->description() : "(null)",
               uuid ? (uuid->kind() == Object::Kind::Text ? "text" : "not a text") : "none");
        auto payload = companyPayload(values);
        if (!payload) {
            NBLLog(kNBLLogError, "Invalid beacon values: {}", values.description());
            send(kFailedToRegister);
            return;
        }
        data = std::move(*payload);
    } else if (*deviceType == DBDeviceTypeCastrelRouting) {
        if (const Object* p = values.get(kPresencePayload)) {
            // A value of another kind is refused out loud rather than left unanswered.
            if (p->kind() != Object::Kind::Bytes) {
                NBLLog(kNBLLogError, "Invalid beacon values: {}", values.description());
                send(kFailedToRegister);
                return;
            }
            const auto& bytes = p->bytesValue();
            data.assign(bytes.begin(), bytes.begin() + std::min(bytes.size(), kPresencePayloadMax));
        }
    }
    // Marks the answer as owed. isAdvertising_ is already true when the first start notice comes,
    // so without this flag that notice would not be announced.
    pending_[*deviceType] = true;
    advertisingData_ = data;
    // Observing comes before the advertiser is added, so a notice posted during that call is not
    // missed.
    observe(*deviceType);
    isAdvertising_ = true;
    // The entry is filed under this object's own address, which keeps it apart from those of other
    // clients. The local variable owner hides the member function of that name, hence the explicit
    // this.
    owner->addAdvertiserForType(*deviceType, advertisingData_, false, this->owner());
    advertiserAdded_ = true;
}

// Turns a radio notice into a client event. After a registration the first start is announced and
// clears the flag, and a repeated start stays quiet. A failure clears isAdvertising_, so a start
// that follows it is announced again.
void NBLAdvertising::advertisingStarted(const kestros::notify::Notification& notification) {
    const auto& info = notification.userInfo;
    const int64_t status = info.getInt(kAdvertiseStatus).value_or(-1);
    const auto type = int32_t(info.getInt(kDeviceType).value_or(0));
    NBLLog(kNBLLogDetail, "Advertising started with status: {} for type: {} with error: {}", status, type,
           info.getString(kAdvertiseError).value_or("(null)"));
    auto flag = pending_.find(type);
    if (status == DBAdvertiseFailed) {
        NBLLog(kNBLLogDetail, "ADV failed");
        if (flag != pending_.end()) flag->second = false;
        isAdvertising_ = false;
        send(kFailedToRegister);
    } else if (status == DBAdvertiseStarted) {
        // Read before the flag is cleared on the next line, since the decision to announce depends
        // on the old value.
        const bool wasPending = flag != pending_.end() && flag->second;
        if (flag != pending_.end()) flag->second = false;
        currentAdvertisers_.insert(type);
        if (wasPending || !isAdvertising_) {
            NBLLog(kNBLLogDetail, "Started advertising for {}", deviceTypeAsString(type).value_or("(null)"));
            isAdvertising_ = true;
            send(kDidRegister);
        }
    } else if (status == DBAdvertisePending) {
        NBLLog(kNBLLogDetail, "ADV pending");
        // The beacon is waiting, so the start that ends the wait has to be announced even though
        // isAdvertising_ may be true.
        if (flag != pending_.end()) flag->second = true;
        currentAdvertisers_.insert(type);
        // The event names the beacon that waits, not always the company one.
        const char* beacon = beaconTypeFor(type);
        if (connection_)
            connection_->postMessageVerbose(
                Object::dictionary({{kEventType, Object::text(kAdvertisingPending)},
                                    {kNBRBeaconType, Object::text(beacon ? beacon : kNBRBeaconTypeCompany)}}));
    } else {
        NBLLog(kNBLLogDetail, "**** Do Nothing");
    }
    NBLLog(kNBLLogDetail, "Current Advertisers: {}", describe(currentAdvertisers_));
}

// Every path ends in the deregistered event, also with the radio off or an unknown beacon type, so
// the client is not left waiting.
void NBLAdvertising::deregisterService(const Object& values) {
    NBLLog(kNBLLogDetail, "{} is asking to deregisterService: {}", NBLDescribe(processName_), values.description());
    auto owner = DaemonBluetooth::shared();
    if (owner->peripheralState() != DBPowerStateOn) {
        NBLLog(kNBLLogError, "Peripheral manager is not powered on");
        send(kDidDeregister);
        return;
    }
    if (isAdvertising_ && !currentAdvertisers_.empty()) {
        if (auto d = deviceTypeFor(values)) {
            pending_[*d] = false;
            // The observer goes first, so notices that the removal may set off no longer reach
            // this object.
            stopObserving(*d);
            owner->removeAdvertiserForType(*d, this->owner());
            currentAdvertisers_.erase(*d);
        }
        // The flag falls with the last beacon only: with 2 and 9 current, removing 9 leaves 2 on
        // the air and the flag set.
        if (currentAdvertisers_.empty()) isAdvertising_ = false;
    } else {
        // A beacon not yet reported, or one the radio failed, is still in the shared table.
        if (auto d = deviceTypeFor(values); d && advertiserAdded_) {
            pending_[*d] = false;
            stopObserving(*d);
            owner->removeAdvertiserForType(*d, this->owner());
        }
        isAdvertising_ = false;
    }
    send(kDidDeregister);
}

// Final teardown, run once whether the connection or the destructor comes first. No event is sent.
void NBLAdvertising::connectionDied() {
    if (died_) return;
    died_ = true;
    NBLLog(kNBLLogDetail, "{}'s connectionDied", NBLDescribe(processName_));
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    center.removeObserver(stateObservation_);
    for (auto& [type, token] : advertisingObservations_) center.removeObserver(token);
    advertisingObservations_.clear();
    currentAdvertisers_.clear();
    // Either flag is enough, because a failure notice clears the first while the entry is still in
    // the table. All known types are removed without checking which were added. The entries must
    // not outlive the object, since they are filed under its address and a later object could be
    // given the same one.
    if (isAdvertising_ || advertiserAdded_) {
        auto shared = DaemonBluetooth::shared();
        for (const auto& row : kBeacons) shared->removeAdvertiserForType(row.deviceType, owner());
        isAdvertising_ = false;
        advertiserAdded_ = false;
    }
}

}  // namespace nearbeld
