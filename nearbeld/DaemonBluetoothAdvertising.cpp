// The advertisers of every feature packed into the one advertisement the peripheral role has:
//   [length after this byte][0xFF][company: 2, LSB first][type][payload length][payload]...
// by a fixed priority, at most 28 bytes. An owner whose payload did not fit is told pending; the
// owners on air are told when the radio started (or failed to start) the advertisement.
#include <algorithm>
#include <array>

#include "kestros/notify/NotificationCenter.h"
#include "nearbeld/DBDeviceType.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLLog.h"

namespace nearbeld {

using kestros::plist::Value;

namespace {

constexpr const char* kHigherPriorityAdvertising = "A client with a higher priorty is currently adveritsing";

bool isListed(int32_t type) {
    return std::find(std::begin(kDBAdvertisingPriority), std::end(kDBAdvertisingPriority), type) !=
           std::end(kDBAdvertisingPriority);
}

std::string hex(std::span<const uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "<";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i && i % 4 == 0) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out + ">";
}

template <class C>
std::string list(const C& types) {
    std::string out = "(";
    for (auto t : types) out += (out.size() > 1 ? ", " : "") + std::to_string(t);
    return out + ")";
}

std::string describe(const std::map<int32_t, DBAdvertiser>& advertisers) {
    std::string out = "{";
    for (const auto& [type, a] : advertisers)
        out += (out.size() > 1 ? ", " : "") + std::to_string(type) + ": " + hex(a.data) + (a.fgInterval ? " fg" : "");
    return out + "}";
}

}  // namespace

std::map<int32_t, DBAdvertiser> DaemonBluetooth::currentAdvertisers() const {
    std::map<int32_t, DBAdvertiser> out;
    for (const auto& [type, owners] : advertisers_)
        if (!owners.empty()) out[type] = owners.back().second;
    return out;
}

void DaemonBluetooth::rebuildPriorityQueue() {
    priorityQueue_.clear();
    for (int32_t type : kDBAdvertisingPriority)
        if (advertisers_.contains(type)) priorityQueue_.push_back(type);
}

bool DaemonBluetooth::addAdvertiserForType(int32_t type, std::vector<uint8_t> data, bool fgInterval, DBAdvertiserOwner owner) {
    if (!isListed(type)) {
        // Kept, it would hold up every later evaluation until removed.
        NBLLog(kNBLLogError, "Refusing advertiser of type: {} outside the priority queue {}", type,
               list(kDBAdvertisingPriority));
        return false;
    }
    auto& owners = advertisers_[type];
    std::erase_if(owners, [&](const auto& e) { return e.first == owner; });
    owners.emplace_back(owner, DBAdvertiser{type, std::move(data), fgInterval});
    const auto& added = owners.back().second;
    NBLLog(kNBLLogDetail,
           "After addAdvertiserForType: {}, with data: {} and advInterval: {}, Current Advertisers: {}, Current Queue: {}",
           type, hex(added.data), int(fgInterval), describe(currentAdvertisers()), list(priorityQueue_));
    rebuildPriorityQueue();
    evaluateAdvertising();
    return true;
}

void DaemonBluetooth::removeAdvertiserForType(int32_t type, DBAdvertiserOwner owner) {
    if (auto it = advertisers_.find(type); it != advertisers_.end()) {
        std::erase_if(it->second, [&](const auto& e) { return e.first == owner; });
        // Another owner's advertiser of the type stays on air.
        if (it->second.empty()) {
            advertisers_.erase(it);
            std::erase(priorityQueue_, type);
            advertisingIndexSet_.erase(type);
        }
    }
    NBLLog(kNBLLogDetail,
           "After removeAdvertiserForType: {} Current Advertisers: {}, Current Queue: {}, Currently Advertising Indexset: {}",
           type, describe(currentAdvertisers()), list(priorityQueue_), list(advertisingIndexSet_));
    evaluateAdvertising();
}

void DaemonBluetooth::removeAdvertisersOfOwner(DBAdvertiserOwner owner) {
    std::vector<int32_t> types;
    for (const auto& [type, owners] : advertisers_)
        if (std::any_of(owners.begin(), owners.end(), [&](const auto& e) { return e.first == owner; }))
            types.push_back(type);
    for (int32_t type : types) removeAdvertiserForType(type, owner);
}

void DaemonBluetooth::evaluateAdvertising() {
    auto advertisers = currentAdvertisers();
    NBLLog(kNBLLogDetail, "evaluateAdvertising: {}, with advInterval: {}, Queue: {}, Currently advertising Indexset: {}",
           describe(advertisers), int(evaluationFGInterval_), list(priorityQueue_), list(advertisingIndexSet_));
    std::array<uint8_t, kDBAdvertisementMaxLength> buffer{};
    buffer[1] = 0xFF;
    buffer[2] = uint8_t(kDBCompanyIdentifier & 0xFF);
    buffer[3] = uint8_t(kDBCompanyIdentifier >> 8);
    int used = 4;
    int free = int(kDBAdvertisementMaxLength) - used;
    for (int32_t type : priorityQueue_) {
        if (free == 0) {
            // Not on air any more: it must not be told started with the others.
            advertisingIndexSet_.erase(type);
            informClientsAdvertisingPending(type, kHigherPriorityAdvertising);
            continue;
        }
        const auto& record = advertisers.at(type);
        evaluationFGInterval_ = record.fgInterval;
        NBLLog(kNBLLogDetail, "Type: {}, advDict: {}, advData: {}", type, describe({{type, record}}), hex(record.data));
        // Two header bytes per entry: the payload may take what is left of 26 past used.
        const int room = int(kDBAdvertisementMaxLength) - 2 - used;
        if (int64_t(record.data.size()) > room) {
            advertisingIndexSet_.erase(type);
            auto reason = fmt::format("Can't fit adv data of length: {} for type: {}, remaining length: {}",
                                      record.data.size(), type, room);
            NBLLog(kNBLLogError, "{}", reason);
            informClientsAdvertisingPending(type, reason);
            continue;
        }
        buffer[size_t(used)] = uint8_t(type);
        buffer[size_t(used) + 1] = uint8_t(record.data.size());
        std::copy(record.data.begin(), record.data.end(), buffer.begin() + used + 2);
        advertisingIndexSet_.insert(type);
        used += 2 + int(record.data.size());
        free = int(kDBAdvertisementMaxLength) - used;
    }

    if (used == 4) {
        advertisingData_.reset();
        if (peripheralManager_ && peripheralManager_->isAdvertising()) {
            NBLLog(kNBLLogDetail, "Nothing to advertise - Stop Advertising");
            peripheralManager_->stopAdvertising();
        }
        return;
    }
    buffer[0] = uint8_t(used - 1);
    std::vector<uint8_t> structure(buffer.begin(), buffer.begin() + used);
    if (advertisingData_ == structure && evaluationFGInterval_ == currentFGInterval_) {
        NBLLog(kNBLLogDetail, "NO change in adv data, continue...");
        return;
    }
    NBLLog(kNBLLogDetail, "Adv data has changed: current; {}, new: {} OR adv Interval has changed: current: {}, new: {}",
           advertisingData_ ? hex(*advertisingData_) : "(null)", hex(structure), int(currentFGInterval_),
           int(evaluationFGInterval_));
    advertisingData_ = structure;
    currentFGInterval_ = evaluationFGInterval_;
    if (!peripheralManager_) return;
    if (peripheralManager_->isAdvertising()) {
        NBLLog(kNBLLogDetail, "Stopping current advertisement before restarting");
        peripheralManager_->stopAdvertising();
    }
    NBLLog(kNBLLogDetail, "Start Advertising: {}", hex(structure));
    // The radio adds the structure's length and 0xFF itself: it takes the manufacturer data
    // from the company identifier on.
    kestros::bt::AdvertisingOptions options;
    options.manufacturerData.assign(structure.begin() + 2, structure.end());
    options.privileged = true;
    options.foregroundInterval = currentFGInterval_;
    peripheralManager_->startAdvertising(options);
}

void DaemonBluetooth::informClientsAdvertisingPending(int32_t type, const std::string& error) {
    auto name = advertisingStartedNotificationForType(type);
    if (!name) {
        NBLLog(kNBLLogError, "Unknown Index: {}", type);
        return;
    }
    kestros::notify::NotificationCenter::defaultCenter().post(
        *name, this,
        Value::dictionary({{kAdvertiseError, Value(error)},
                           {kAdvertiseStatus, Value::integer(int64_t(DBAdvertisePending))},
                           {kDeviceType, Value::integer(int64_t(type))}}));
}

void DaemonBluetooth::peripheralManagerDidStartAdvertising(const std::optional<kestros::Error>& error) {
    auto errorText = error ? error->description() : std::string("(null)");
    NBLLog(kNBLLogDetail, "peripheralManagerDidStartAdvertising: currentIndex: {}, error: {}",
           advertisingIndexSet_.empty() ? 0 : *advertisingIndexSet_.begin(), errorText);
    // Nothing went on air: the next evaluation starts again even with the same structure.
    if (error) advertisingData_.reset();
    if (advertisingIndexSet_.empty()) {
        NBLLog(kNBLLogNotable,
               "peripheralManagerDidStartAdvertising: while advertising was in progress, client asked to stop advertising - "
               "Stop Advertising");
        if (peripheralManager_) peripheralManager_->stopAdvertising();
        return;
    }
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    // Copied: an owner may add or remove an advertiser from its notice.
    const auto types = advertisingIndexSet_;
    for (int32_t type : types) {
        NBLLog(kNBLLogDetail, "peripheralManagerDidStartAdvertising: currentIndex: {}", type);
        auto name = advertisingStartedNotificationForType(type);
        if (!name) {
            NBLLog(kNBLLogError, "Unknown Index: {}", type);
            return;
        }
        if (error)
            center.post(*name, this,
                        Value::dictionary({{kAdvertiseError, Value(error->description())},
                                           {kAdvertiseStatus, Value::integer(int64_t(DBAdvertiseFailed))},
                                           {kDeviceType, Value::integer(int64_t(type))}}));
        else
            center.post(*name, this,
                        Value::dictionary({{kAdvertiseStatus, Value::integer(int64_t(DBAdvertiseStarted))},
                                           {kDeviceType, Value::integer(int64_t(type))}}));
    }
}

}  // namespace nearbeld
