// The manager's status text, debugging dictionary and dynamic-activities line, for the
// administrative service. They read the fields through their accessors without the object lock,
// so a report taken while a pass runs may mix a field from before it with one from after it;
// that is good enough for people reading it and never blocks a pass.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kestros/activity/DebugManager.h"
#include "kestros/prefs/Preferences.h"
#include "trailmand/Server/PivantaBTLEItem.h"
#include "trailmand/Server/TRKAdvertisingPass.h"
#include "trailmand/Server/TRKPivantaManager.h"
#include "trailmand/Server/TRKTextHelpers.h"

namespace trailmand {

using kestros::plist::Value;

namespace {

std::string dateText(double date) { return Value::date(date).description(); }

// An absent date reads as any absent object does in these texts.
std::string optionalDateText(const std::optional<double>& date) { return date ? dateText(*date) : "(null)"; }

std::string orNil(const std::optional<std::string>& s) { return s ? *s : "(null)"; }

std::string dynamicSuffix(const std::optional<std::string>& dynamicIdentifier) {
    return dynamicIdentifier ? ":" + *dynamicIdentifier : std::string();
}

// A value's text on one line, as the preference report shows it.
std::string singleLine(const std::optional<Value>& v) {
    return TRKCollapseNewlines(v ? v->description() : std::string("(null)"));
}

// Whether this advertised item is one of the items that may be advertised now. The reports decide
// on the one item they read: a pass may change the advertised item while they run.
bool isActivelyAdvertised(const TRKPivantaManager& manager, const TRKAdvertisableItemPtr& advertised) {
    if (!advertised) return false;
    const auto uuid = advertised->uuid();
    if (uuid.isNil()) return false;
    const auto active = manager.activeAdvertiseableItemsUUIDs();
    return std::find(active.begin(), active.end(), uuid) != active.end();
}

}  // namespace

TRKPivantaItemPtr TRKPivantaManager::bestPivantaItemForReports() const { return bestPivantaItem(); }

bool TRKPivantaManager::isAdvertisingItem() const { return isActivelyAdvertised(*this, currentAdvertisedItem()); }

std::string TRKPivantaManager::statusString() const {
    std::string out = fmt::format("Manager status: pid={}, uid={}, uptime={} {} (Version {:f}, built {} {} {})\n",
                                  int64_t(::getpid()), int64_t(::geteuid()),
                                  TRKStringFromInterval(now() - creationTime()), dateText(now()),
                                  kTRKDaemonVersion, __DATE__, __TIME__, "");

    const bool advertisingAllowed = settings_->activityAdvertisingAllowed();
    const bool receivingAllowed = settings_->activityReceivingAllowed();
    if (!isBluetoothEnabled())
        out += "Bluetooth is disabled so no activity will be advertised.\n";
    else if (!advertisingAllowed && !receivingAllowed)
        out += "Activity advertising and receiving are both disabled on this device.\n";
    else if (advertisingAllowed && !receivingAllowed)
        out += "Activity receiving is disabled on this device; advertising is allowed.\n";
    else if (!advertisingAllowed)
        out += "Activity advertising is disabled on this device; receiving is allowed.\n";

    const auto advertised = currentAdvertisedItem();
    if (isActivelyAdvertised(*this, advertised)) {
        if (auto found = advertiseableItemForUUID(advertised->uuid())) {
            const auto bytes = lastAdvertisementBytes();
            out += fmt::format(" ADVERTISING: {}{} {} / \"{}\", data={}, at {}\n", advertised->typeIdentifier(),
                               dynamicSuffix(advertised->dynamicIdentifier()), advertised->uuid().string(),
                               orNil(found->title()), bytes ? TRKHexStringFromData(*bytes) : std::string(),
                               optionalDateText(lastAdvertismentTime()));
        }
    }

    if (auto received = lastReceivedAdvertisementItem()) {
        out += fmt::format(" RECEIVED:{}{} app:{} {} data={}, at {} from {}\n", orNil(received->activityType()),
                           dynamicSuffix(received->dynamicIdentifier()), orNil(received->bundleIdentifier()),
                           received->uuid().string(), TRKHexStringFromData(received->advertisementPayload()),
                           TRKStringFromDate(received->when()), orNil(received->deviceName()));
    }

    out += "\n";
    out += PivantaBTLEItem::classStatusString();

    const auto items = advertiseableItems();
    if (!items.empty()) {
        out += "AdvertiseableItems (items that might be broadcast to other machines/remind me later), in random order\n";
        const bool advertising = advertised && !advertised->uuid().isNil();
        if (advertising) out += fmt::format("* {} (advertised)\n", advertised->statusString());
        std::vector<TRKAdvertisableItemPtr> localOnly;
        for (const auto& item : items) {
            if (!TRKIsAdvertisableActionType(item->type())) {
                localOnly.push_back(item);
                continue;
            }
            if (item == advertised) continue;
            const bool sameUUID = advertising && item->uuid() == advertised->uuid();
            out += fmt::format("- {}{}\n", sameUUID ? "(advertised) " : "", item->statusString());
        }
        if (!localOnly.empty()) {
            out += "AdvertiseableItems, created locally for display on this device (not sent or resumable on other "
                   "devices)\n";
            for (const auto& item : localOnly) out += fmt::format("- {}\n", item->statusString());
        }
    }

    const auto remote = pivantaItems();
    if (!remote.empty()) {
        out += "\nPivantaItems (potential items to appear on this device as resumable from other devices)\n";
        for (const auto& item : remote) out += fmt::format("- {}\n", item->statusString());
    }

    if (auto pinned = pinnedTrailmarkInfo()) out += fmt::format("\nPinned Activity Info\n- {}\n", pinned->logString());

    const auto lockedUntil = deviceLockedDeferredTime();
    const auto screenSaverUntil = screenSaverDeferredTime();
    const double idleIn = settings_->userIdleInterval() - TRKDetermineNumberOfSecondsSystemHasBeenIdle();
    out += fmt::format(
        "\nIdle determination: advertisements suspended={}{}{}{}{}{}, idle in {} seconds pick={}/{} change={}/{} "
        "idle={}/{} bestApp={}/{}\n",
        systemHasSuspendedAdvertisements() ? "YES" : "NO", deviceUILocked() ? " locked:YES" : "",
        lockedUntil ? fmt::format(" (remove at {})", dateText(*lockedUntil)) : std::string(),
        screenSaverActive() ? " screenSaver:YES" : "", isBatterySaverModeEnabled() ? " batterySaverMode:YES" : "",
        screenSaverUntil ? fmt::format(" (remove at {})", dateText(*screenSaverUntil)) : std::string(),
        idleIn > 0 ? long(idleIn) : 0L, int32_t(pickAdvertisementThreadSpinCount()),
        TRKStringFromDate(nextPickAdvertisementTime()), int32_t(changeAdvertisementThreadSpinCount()),
        TRKStringFromDate(nextUpdateAdvertisementTime()), int32_t(updateSystemIdleThreadSpinCount()),
        TRKStringFromDate(nextDetermineUserIdleTime()), int32_t(checkForBestAppChangedThreadSpinCount()),
        TRKStringFromDate(nextBestApplicationNotificationTime()));

    out += "\n";
    if (clientsController_) out += clientsController_->statusString();

    // One copy, taken under the table's own lock.
    const auto devices = devicesAndActivityTimes();
    if (!devices.empty()) {
        const auto active = activeDevicesIdentifiers();
        out += "\nDevices activities have been received from:\n";
        for (const auto& [key, when] : devices) {
            const bool isActive = std::any_of(active.begin(), active.end(), [&key = key](const auto& d) {
                // An empty identifier would be found in every key.
                return !d.uniqueID.empty() && key.find(d.uniqueID) != std::string::npos;
            });
            out += fmt::format(" - {} {}{}{}\n", key, TRKStringFromDate(when), isActive ? " (active)" : "", "");
        }
    }

    const auto& debug = kestros::activity::KRDebugManager::shared();
    const bool logFile = debug.debugLogFileEnabled();
    out += fmt::format("{}{}{}\n", debug.debuggingEnabled() ? "LOGGING " : "", logFile ? " to " : "",
                       debug.logFilePath());

    // The defaults table in ascending key order: what differs from its default first.
    const auto& defaults = TRKPivantaSettings::pivantaItemDefaults();
    std::vector<std::string> keys;
    for (const auto& [key, value] : defaults.entries()) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    std::string changed, unchanged;
    auto& store = settings_->userDefaults();
    for (const auto& key : keys) {
        const Value& fallback = defaults[key];
        const auto current = store.objectForKey(key);
        const std::string valueText = singleLine(current);
        if (current && *current == fallback)
            unchanged += fmt::format(" {}={}", key, valueText);
        else
            changed += fmt::format(" {}={} ({})", key, valueText, singleLine(fallback));
    }
    out += fmt::format("\nDefaults: (domain={}) {} // {}", kTRKDaemonBundleIdentifier, changed, unchanged);
    out += "\n";
    return out;
}

Value TRKPivantaManager::dictionaryForAdvertisableItem(const TRKAdvertisableItemPtr& item) const {
    kestros::plist::Dictionary d;
    if (!item) return d;
    if (!item->uuid().isNil()) d.set("UUID", item->uuid().string());
    if (auto title = item->title()) d.set("title", *title);
    if (!item->teamID().empty()) d.set("teamID", item->teamID());
    if (!item->typeIdentifier().empty()) d.set("typeIdentifier", item->typeIdentifier());
    if (auto url = item->webpageURL()) d.set("webpageURL", *url);
    if (auto payload = item->encodedUserInfo()) d.set("activityPayload", Value::data(std::move(*payload)));
    if (auto when = item->lastAdvertisedTime()) d.set("lastAdvertisedTime", Value::date(*when));
    if (auto bytes = item->advertisingBytes()) d.set("advertisingBytes", TRKHexStringFromData(*bytes));
    d.set("changeCount", Value::unsignedNumber(item->changeCount(), kestros::plist::NumberKind::UInt));
    return d;
}

Value TRKPivantaManager::dictionaryForPivantaItem(const TRKPivantaItemPtr& item) const {
    kestros::plist::Dictionary d;
    if (!item) return d;
    if (auto type = item->activityType()) d.set("activityType", *type);
    if (auto bundle = item->bundleIdentifier()) d.set("bundleIdentifier", *bundle);
    d.set("UUID", item->uuid().string());
    // The described item's own advertisement, not the last one received: a report of one item
    // carries no other item's bytes.
    if (auto received = std::dynamic_pointer_cast<PivantaBTLEItem>(item)) {
        const auto payload = received->advertisementPayload();
        if (!payload.empty()) d.set("advertismentPayload", TRKHexStringFromData(payload));
    }
    d.set("when", Value::date(item->when()));
    if (auto name = item->deviceName()) d.set("deviceName", *name);
    if (auto peer = item->peerDevice(); peer && !peer->uniqueID.empty()) d.set("deviceIdentifier", peer->uniqueID);
    if (auto type = item->deviceType()) d.set("deviceType", *type);
    return d;
}

Value TRKPivantaManager::debuggingInfo() const {
    kestros::plist::Dictionary d;
    const auto advertised = currentAdvertisedItem();
    const bool advertising = isActivelyAdvertised(*this, advertised);
    if (advertising) {
        d.set("kDUVaziZorodeziZebuggingInfoCurrentAdvertisedItem", dictionaryForAdvertisableItem(advertised));
        if (auto bytes = lastAdvertisementBytes())
            d.set("kDUVaziZorodeziZebuggingInfoLastAdvertisedBytes", TRKHexStringFromData(*bytes));
    }
    d.set("kDUVaziZorodeziZebuggingInfoAdvertising", Value(advertising));
    if (auto best = bestPivantaItemForReports())
        d.set("kDUVaziZorodeziZebuggingInfoLastReceivedAdvertisementItem", dictionaryForPivantaItem(best));
    // One copy, taken under the table's own lock.
    const auto devices = devicesAndActivityTimes();
    if (!devices.empty()) {
        kestros::plist::Dictionary table;
        for (const auto& [key, when] : devices) table.set(key, Value::date(when));
        d.set("kDUVaziZorodeziZebuggingInfoDevices", std::move(table));
    }
    return d;
}

std::string TRKPivantaManager::dynamicUserActivitiesString() const {
    kestros::prefs::appSynchronize(kTRKDynamicUserActivitiesDomain);
    auto stored = kestros::prefs::copyAppValue(kTRKDynamicUserActivitiesKey, kTRKDynamicUserActivitiesDomain);
    return fmt::format("Dynamic User Activities: (domain={}) {}", kTRKDynamicUserActivitiesDomain,
                       stored ? stored->description() : std::string("(null)"));
}

}  // namespace trailmand
