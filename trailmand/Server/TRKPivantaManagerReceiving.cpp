// The receiving side of the manager: the store of remote items, the devices in range and the
// advertisements the scanner hears.

#include <algorithm>

#include "kestros/activity/ActivityHash.h"
#include "kestros/activity/ApplicationRegistry.h"
#include "kestros/dispatch/Queue.h"
#include "trailmand/Common/TRKLog.h"
#include "trailmand/Server/LSDedoZeduzedeWasContinuedInfo.h"
#include "trailmand/Server/PivantaBTLEItem.h"
#include "trailmand/Server/TRKAdvertisementFormat.h"
#include "trailmand/Server/TRKPivantaManager.h"
#include "trailmand/Server/TRKTextHelpers.h"

namespace trailmand {

namespace act = kestros::activity;

namespace {
constexpr double kDeviceTimesKeptSeconds = 3600;

uint8_t optionBitsOf(const Bytes& bytes) { return bytes.size() >= kTRKAdvertisementLength ? bytes[7] : 0; }

bool hasNoContent(const Bytes& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

std::string optionsText(const kestros::plist::Value& options) {
    return TRKCollapseNewlines(options.isDictionary() ? options.description() : std::string("(null)"));
}

std::string advertisementText(const act::KRAdvertisement& ad) {
    return fmt::format("<KRAdvertisement {} from {} ({}) options={}>", TRKHexStringFromData(ad.advertisementPayload),
                       ad.device.name, ad.device.uniqueID, optionsText(ad.options));
}
}  // namespace

// ---- The store. Its lock covers the map only; the best-app logic is asked after it is released.

void TRKPivantaManager::addPivantaItem(const TRKPivantaItemPtr& item) {
    if (!item) return;
    {
        std::lock_guard l(pivantaItemsLock_);
        if (!pivantaItemsByUUID_.emplace(item->uuid(), item).second) return;
    }
    checkIfBestPivantaItemChanged();
}

void TRKPivantaManager::removePivantaItem(const TRKPivantaItemPtr& item) {
    if (!item) return;
    {
        std::lock_guard l(pivantaItemsLock_);
        if (!pivantaItemsByUUID_.erase(item->uuid())) return;
    }
    checkIfBestPivantaItemChanged();
}

void TRKPivantaManager::updatePivantaItem(const TRKPivantaItemPtr&) { checkIfBestPivantaItemChanged(); }

std::vector<TRKPivantaItemPtr> TRKPivantaManager::pivantaItemsForDeviceIdentifier(
    const std::optional<std::string>& deviceIdentifier) const {
    std::vector<TRKPivantaItemPtr> out;
    std::lock_guard l(pivantaItemsLock_);
    for (const auto& [uuid, item] : pivantaItemsByUUID_) {
        if (!deviceIdentifier) {
            out.push_back(item);
            continue;
        }
        auto peer = item->peerDevice();
        if (peer && peer->uniqueID == *deviceIdentifier) out.push_back(item);
    }
    return out;
}

std::shared_ptr<PivantaBTLEItem> TRKPivantaManager::pivantaBTLEItemForPayload(
    const std::optional<Bytes>& payload, const std::optional<std::string>& deviceIdentifier) const {
    if (!payload && !deviceIdentifier) return nullptr;
    std::lock_guard l(pivantaItemsLock_);
    for (const auto& [uuid, item] : pivantaItemsByUUID_) {
        auto btle = std::dynamic_pointer_cast<PivantaBTLEItem>(item);
        if (!btle) continue;
        if (payload && !act::advertisementHashesMatch(btle->advertisementPayload(), *payload)) continue;
        if (deviceIdentifier) {
            auto peer = btle->peerDevice();
            if (!peer || peer->uniqueID != *deviceIdentifier) continue;
        }
        return btle;
    }
    return nullptr;
}

// ---- Devices in range.

void TRKPivantaManager::foundDeviceWithDevice(act::KRActivityScanner&, const act::KRDevice& device) {
    TRKLog(kTRKLogDetail, "{}(), deviceIdentifier={} so .", "activityScanner:foundDeviceWithDevice:", device.uniqueID);
    std::weak_ptr<TRKPivantaManager> weak = weak_from_this();
    mainDispatchQ_->async([weak, device] {
        if (auto self = weak.lock()) self->foundDevice(device);
    });
}

void TRKPivantaManager::lostDeviceWithDevice(act::KRActivityScanner&, const act::KRDevice& device) {
    TRKLog(kTRKLogDetail, "{}(), deviceIdentifier={}.", "activityScanner:lostDeviceWithDevice:", device.uniqueID);
    std::weak_ptr<TRKPivantaManager> weak = weak_from_this();
    mainDispatchQ_->async([weak, device] {
        if (auto self = weak.lock()) self->lostDevice(device);
    });
}

void TRKPivantaManager::foundDevice(const act::KRDevice& device) {
    TRKLog(kTRKLogDetail, "{}(), deviceIdentifier={} so .", "foundDevice:", device.uniqueID);
    std::lock_guard l(objectLock_);
    activeDevicesIdentifiers_.with([&](std::set<act::KRDevice>& s) { s.insert(device); });
}

void TRKPivantaManager::lostDevice(const act::KRDevice& device) {
    TRKLog(kTRKLogDetail, "{}(), deviceIdentifier={}.", "lostDevice:", device.uniqueID);
    if (device.uniqueID.empty()) return;
    {
        std::lock_guard l(objectLock_);
        activeDevicesIdentifiers_.with([&](std::set<act::KRDevice>& s) { s.erase(device); });
    }
    for (const auto& item : pivantaItemsForDeviceIdentifier(device.uniqueID)) removePivantaItem(item);
}

// ---- Advertisements, on the scanner's thread.

void TRKPivantaManager::receivedAdvertisement(act::KRActivityScanner& scanner, const act::KRAdvertisement& ad) {
    // The scanner that heard the advertisement fetches its payload (the manager's own in the daemon).
    auto heardBy = scanner.self<act::KRActivityScanner>();
    const Bytes& bytes = ad.advertisementPayload;
    const std::string& deviceID = ad.device.uniqueID;
    if (!settings().activityReceivingAllowed()) {
        TRKLog(kTRKLogFailure,
               "Ignoring received ActivityContinuation because the current profile disallows it, {}/{} from {}",
               advertisementText(ad), TRKHexStringFromData(bytes), deviceID);
        return;
    }
    if (settings().debugEnablePinging() &&
        act::advertisementHashKind(bytes) == int(act::AdvertisementHashKind::Debug)) {
        // Pings and pongs are answered by the debug ping; nothing of that kind becomes an item.
        TRKLog(kTRKLogDetail, "Debug advertisement {} from {} is not an activity.", TRKHexStringFromData(bytes), deviceID);
        const auto lookup = act::advertisementLookupString(bytes);
        if (lookup == std::string(act::kDebugPingString)) {
            respondToPing();
        } else if (lookup == std::string(act::kDebugPongString) && pingMode()) {
            const double interval = TRKPivantaManager::now() - pingStart().value_or(TRKPivantaManager::now());
            std::weak_ptr<TRKPivantaManager> weak = weak_from_this();
            kestros::dispatch::Queue::global(kestros::dispatch::Priority::Background)
                ->async([weak, ad, heardBy, interval] {
                    auto self = weak.lock();
                    if (!self) return;
                    self->gotPong(ad, heardBy);
                    if (auto results = self->pongs()) results->updatePingAverageWithInterval(interval);
                });
        }
        return;
    }
    if (!kestros::UUID::parse(deviceID)) {
        TRKLog(kTRKLogFailure, "*** IGNORING ADVERTISEMENT FROM deviceID={}, becaues it looks bad.", deviceID);
        return;
    }
    if (!activeDevicesIdentifiers().count(ad.device)) foundDevice(ad.device);

    auto removeDeviceItems = [&] {
        for (const auto& item : pivantaItemsForDeviceIdentifier(deviceID)) removePivantaItem(item);
    };
    auto noteDiscovered = [&](const std::shared_ptr<PivantaBTLEItem>& item) {
        TRKLogAlsoCommon(kTRKLogFailure, "# RECEIVED advertisement, {} type={} -> {}, {}, from {}/{} options={}\n",
                         TRKHexStringFromData(bytes), item->activityType().value_or("(null)"),
                         item->bundleIdentifier().value_or("(null)"), item->uuid().string(), ad.device.name, deviceID,
                         optionsText(ad.options));
    };

    std::shared_ptr<PivantaBTLEItem> current;
    if (hasNoContent(bytes)) {
        setLastReceivedAdvertisementItem(nullptr);
        removeDeviceItems();
        checkIfBestPivantaItemChanged();
    } else {
        uint8_t optionBits = optionBitsOf(bytes);
        bool makeNew = true;
        if (auto existing = pivantaBTLEItemForPayload(std::nullopt, deviceID)) {
            auto existingKind = act::advertisementHashKind(existing->advertisementPayload());
            auto newKind = act::advertisementHashKind(bytes);
            if (existing->optionBits() != optionBits) {
                removePivantaItem(existing);
            } else if (act::advertisementHashesMatch(existing->advertisementPayload(), bytes)) {
                existing->updateFromKRAdvertisement(ad);
                current = existing;
                makeNew = false;
            } else if (existingKind == 2 && newKind == 2) {
                auto candidate = PivantaBTLEItem::pivantaBTLEItemWithKRAdvertisement(&ad, optionBits, heardBy, weak_from_this());
                if (candidate && candidate->bundleIdentifier() == existing->bundleIdentifier()) {
                    existing->updateFromKRAdvertisement(ad);
                    current = existing;
                    makeNew = false;
                } else if (candidate) {
                    removePivantaItem(existing);
                    addPivantaItem(candidate);
                    noteDiscovered(candidate);
                    TRKCountDiscoveredActivity(candidate->activityType());
                    current = candidate;
                    makeNew = false;
                }
            } else {
                removePivantaItem(existing);
            }
        }
        if (makeNew) {
            auto item = PivantaBTLEItem::pivantaBTLEItemWithKRAdvertisement(&ad, optionBits, heardBy, weak_from_this());
            if (item) {
                noteDiscovered(item);
                TRKLog(kTRKLogDetail, "# RECEIVED advertisement, {} type={} -> {}, {}, from {}/{} options={}\n",
                       TRKHexStringFromData(bytes), item->activityType().value_or("(null)"),
                       item->bundleIdentifier().value_or("(null)"), item->uuid().string(), ad.device.name, deviceID,
                       optionsText(ad.options));
                removeDeviceItems();
                if (item->activityType() == std::optional<std::string>(act::KRActivityTypeNowPlaying)) {
                    std::weak_ptr<TRKPivantaManager> weak = weak_from_this();
                    kestros::dispatch::Queue::global()->async([weak, item] {
                        act::KRApplicationRegistry::shared().nowPlayingApplicationIdentifier(
                            [weak, item](std::optional<std::string> app) {
                                auto self = weak.lock();
                                if (!self || !app) return;  // nothing plays: the item is dropped
                                std::lock_guard l(self->objectLock());
                                item->setBundleIdentifier(app);
                                self->addPivantaItem(item);
                            });
                    });
                } else {
                    addPivantaItem(item);
                }
                TRKCountDiscoveredActivity(item->activityType());
                current = item;
            }
        }
        if (current) {
            checkIfBestPivantaItemChanged();
            setLastReceivedAdvertisementItem(current);
        }
    }

    double now = TRKPivantaManager::now();
    devicesAndActivityTimes_.with([&](std::map<std::string, double>& times) {
        std::erase_if(times, [&](const auto& e) { return e.second <= now - kDeviceTimesKeptSeconds; });
        times[fmt::format("{} ({})", ad.device.name, deviceID)] = now;
    });
}

}  // namespace trailmand
