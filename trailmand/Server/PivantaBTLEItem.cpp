#include "trailmand/Server/PivantaBTLEItem.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "kestros/activity/ActivityErrors.h"
#include "kestros/activity/ActivityHash.h"
#include "kestros/activity/ApplicationRegistry.h"
#include "kestros/activity/TrailmarkInfo.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/time/Clock.h"
#include "trailmand/Common/TRKBTLEZizuDizereraRataEncoding.h"
#include "trailmand/Common/TRKLog.h"
#include "trailmand/Server/LSDedoZeduzedeWasContinuedInfo.h"
#include "trailmand/Server/TRKAdvertisementFormat.h"
#include "trailmand/Server/TRKPivantaManager.h"

namespace trailmand {

namespace act = kestros::activity;

const std::vector<std::string> kTRKDeviceTypeIdentifiers = {
    "com.quillon.desktop", "com.quillon.laptop", "com.quillon.phone",  "com.quillon.tablet",
    "com.quillon.player",  "com.quillon.watch",  "public.computer",    "public.device"};

namespace {

constexpr const char* kNotificationPrefix = "NOTIFICATION#";
constexpr const char* kUnmatchedTeamIdentifier = "0000000000";
constexpr double kDefaultAdditionalTimeToLive = 15;
constexpr double kDefaultMaximumTimeToLive = 86400;

struct LastRequest {
    std::mutex m;
    std::optional<kestros::UUID> item;
    double when = 0;
};
LastRequest& lastRequest() {
    static LastRequest r;
    return r;
}

// The text after the first ":", the whole identifier when there is none or nothing follows it.
std::string typeAfterColon(const std::string& identifier) {
    auto colon = identifier.find(':');
    if (colon == std::string::npos || colon + 1 >= identifier.size()) return identifier;
    return identifier.substr(colon + 1);
}

void addTeamIDs(std::set<std::string>& into, const act::KRApplicationRecord& app) {
    into.insert(app.teamIdentifier);
    if (app.entitlements.isDictionary()) {
        for (const char* key : {"dedozeduzede-team-identifier", "com.quillon.developer.team-identifier"})
            if (auto t = app.entitlements.getString(key)) into.insert(*t);
    }
    if (into.erase(kUnmatchedTeamIdentifier)) into.insert("");
}

double settingOr(const std::shared_ptr<TRKPivantaManager>& m, double (TRKPivantaSettings::*get)() const, double d) {
    return m ? (m->settings().*get)() : d;
}

std::string deviceTypeFor(const std::string& model) {
    const auto& registry = act::KRApplicationRegistry::shared();
    if (model.empty()) return "public.device";
    auto type = registry.deviceTypeIdentifierForModel(model);
    if (!type) return "public.device";
    for (const auto& candidate : kTRKDeviceTypeIdentifiers) {
        if (!registry.typeConformsTo(*type, candidate)) continue;
        // The media player is shown as its sibling, the phone.
        return candidate == "com.quillon.player" ? "com.quillon.phone" : candidate;
    }
    return "public.device";
}

std::string optionFlags(uint8_t bits) {
    std::string s;
    if (bits & 0x01) s += " webPage";
    if (bits & 0x02) s += " fp";
    if (bits & 0x04) s += " noPayload";
    return s;
}

}  // namespace

PivantaBTLEItem::PivantaBTLEItem(uint32_t type, std::optional<kestros::plist::Value> options)
    : TRKPivantaItem(kestros::UUID::random(), type, std::move(options)) {}

PivantaBTLEItem::PivantaBTLEItem(kestros::UUID uuid, uint32_t type, std::optional<kestros::plist::Value> options)
    : TRKPivantaItem(std::move(uuid), type, std::move(options)) {
    // Without an advertisement to date it, the item is as new as the base item's own time.
    setWhen(TRKPivantaManager::now());
}

void PivantaBTLEItem::providePayload(std::optional<std::string> title, std::optional<Bytes> encodedUserInfo) {
    {
        std::lock_guard l(itemLock_);
        setTitle(std::move(title));
        setEncodedUserInfo(std::move(encodedUserInfo));
        setWebpageURL(std::nullopt);
        setStreamsData(std::nullopt);
        setPayloadAvailable(true);
        setPayloadRequested(false);
        auto completions = std::move(payloadRequestedCompletions_);
        payloadRequestedCompletions_.clear();
        for (auto& c : completions)
            if (c) c(std::nullopt);
    }
    // The best-app logic takes the manager's lock: never asked while this item's lock is held.
    if (auto m = manager()) m->updatePivantaItem(self<TRKPivantaItem>());
}

bool PivantaBTLEItem::webBrowserCanContinue() {
    auto browser = act::KRApplicationRegistry::shared().webBrowser();
    if (!browser || !browser->installed) return false;
    for (const auto& id : browser->activityIdentifiers)
        if (typeAfterColon(id) == act::KRActivityTypeBrowsingWeb) return true;
    return false;
}

std::shared_ptr<PivantaBTLEItem> PivantaBTLEItem::pivantaBTLEItemWithKRAdvertisement(
    const act::KRAdvertisement* ad, uint8_t optionBits, ScannerPtr scanner, std::weak_ptr<TRKPivantaManager> manager) {
    std::optional<std::set<std::string>> teamIDs = std::set<std::string>{};
    std::optional<kestros::plist::Value> options;
    std::optional<std::string> activityType, bundleIdentifier, dynamicIdentifier;
    uint32_t type = 1;
    if (!ad)
        return initWithKRAdvertisement(ad, optionBits, type, activityType, bundleIdentifier, teamIDs, options,
                                       std::move(scanner), std::move(manager));
    const Bytes& bytes = ad->advertisementPayload;
    kestros::plist::Dictionary mutableOptions(ad->options);
    int kind = act::advertisementHashKind(bytes).value_or(0);
    if (kind == 3) type = 3;
    auto lookup = act::advertisementLookupString(bytes);
    auto& registry = act::KRApplicationRegistry::shared();

    auto useBrowser = [&] {
        auto browser = registry.webBrowser();
        if (!browser || !webBrowserCanContinue()) return;
        activityType = act::KRActivityTypeBrowsingWeb;
        bundleIdentifier = browser->bundleIdentifier;
        addTeamIDs(*teamIDs, *browser);
    };

    switch (kind) {
    case 1: {
        std::optional<act::KRApplicationRecord> app;
        if (lookup) app = registry.applicationForActivityType(*lookup);
        if (!app && lookup) {
            auto stored = kestros::prefs::copyAppValue(kTRKDynamicUserActivitiesKey, kTRKDynamicUserActivitiesDomain);
            const kestros::plist::Value* entry = stored && stored->isDictionary() ? stored->get(*lookup) : nullptr;
            if (entry && entry->isDictionary()) {
                if (auto hash = entry->getString(kTRKDynamicTrailmarkHashKey)) app = registry.applicationForActivityType(*hash);
                dynamicIdentifier = entry->getString(kTRKDynamicActivityIdentifierKey);
                if (app) {
                    bundleIdentifier = app->bundleIdentifier;
                    addTeamIDs(*teamIDs, *app);
                }
                activityType = entry->getString(kTRKDynamicTrailmarkAppActivityKey);
            }
        }
        if (app && !dynamicIdentifier) {
            bool matched = false;
            for (const auto& id : app->activityIdentifiers) {
                auto hash = act::advertisementHash(1, id);
                if (!hash || !act::advertisementHashesMatch(*hash, bytes)) continue;
                TRKLog(kTRKLogDetail, " -- MATCHED, adverising bytes {} to activityType {}, from application {}",
                       TRKHexStringFromData(bytes), id, app->bundleIdentifier);
                addTeamIDs(*teamIDs, *app);
                bundleIdentifier = app->bundleIdentifier;
                activityType = typeAfterColon(id);
                matched = true;
                break;
            }
            if (!matched) app.reset();
        }
        if ((optionBits & kTRKAdvertisementFlagWebpage) && !app) useBrowser();
        break;
    }
    case 2:
        useBrowser();
        break;
    case 3:
        activityType = lookup;
        if (lookup && *lookup == act::KRActivityTypeVoiceAssistant) {
            bundleIdentifier = *lookup;
            teamIDs.reset();
        }
        break;
    case 4: {
        std::optional<act::KRApplicationRecord> app;
        if (lookup) app = registry.applicationForActivityType(*lookup);
        if (!app) break;
        for (const auto& id : app->activityIdentifiers) {
            auto hash = act::advertisementHash(4, id);
            if (!hash || !act::advertisementHashesMatch(*hash, bytes)) continue;
            TRKLog(kTRKLogDetail, " -- MATCHED, adverising bytes {} to privateType string {}, from application {}",
                   TRKHexStringFromData(bytes), id, app->bundleIdentifier);
            bundleIdentifier = app->bundleIdentifier;
            addTeamIDs(*teamIDs, *app);
            std::string rest = id;
            if (rest.rfind(kNotificationPrefix, 0) == 0) {
                mutableOptions.set(act::KRActivityIsNotificationOptionKey, kestros::plist::Value(true));
                rest = rest.substr(std::string(kNotificationPrefix).size());
                type = 2;
            }
            activityType = typeAfterColon(rest);
            break;
        }
        break;
    }
    default:
        break;
    }
    options = std::move(mutableOptions).freeze();
    return initWithKRAdvertisement(ad, optionBits, type, activityType, bundleIdentifier, teamIDs, options,
                                   std::move(scanner), std::move(manager), dynamicIdentifier);
}

std::shared_ptr<PivantaBTLEItem> PivantaBTLEItem::initWithKRAdvertisement(
    const act::KRAdvertisement* ad, uint8_t optionBits, uint32_t type, std::optional<std::string> activityType,
    std::optional<std::string> bundleIdentifier, std::optional<std::set<std::string>> teamIDs,
    std::optional<kestros::plist::Value> advertisingOptions, ScannerPtr scanner, std::weak_ptr<TRKPivantaManager> manager,
    std::optional<std::string> dynamicIdentifier) {
    act::KRDevice device = ad ? ad->device : act::KRDevice{};
    std::string deviceType = deviceTypeFor(device.modelIdentifier);
    std::optional<double> currentUntil, validUntil, date;
    if (ad) date = calculateTimeFromAdvertisementData(ad->advertisementPayload, &currentUntil, &validUntil);
    if (!activityType) {
        TRKLog(kTRKLogDetail,
               "Unable to determine application on this device for advertisement {}, so ignoring this received activity.",
               ad ? TRKHexStringFromData(ad->advertisementPayload) : std::string("(null)"));
        return nullptr;
    }
    auto item = std::make_shared<PivantaBTLEItem>(type, std::move(advertisingOptions));
    item->scanner_ = std::move(scanner);
    item->manager_ = std::move(manager);
    // Without an advertisement the item has no bytes and no peer to fetch a payload from.
    if (ad) item->advertisementPayload_.set(ad->advertisementPayload);
    item->optionBits_ = optionBits;
    item->setActivityType(activityType);
    item->setBundleIdentifier(bundleIdentifier);
    item->setDeviceName(device.name);
    if (ad) item->setPeerDevice(device);
    item->setDeviceType(deviceType);
    item->itemTeamIDs_.set(teamIDs);
    item->setTeamIDs(teamIDs.value_or(std::set<std::string>{}));
    if (dynamicIdentifier) item->setDynamicIdentifier(dynamicIdentifier);
    auto m = item->manager();
    if (validUntil)
        item->setRemoveAfter(*validUntil + settingOr(m, &TRKPivantaSettings::pivantaItemAdditionalTimeToLiveAfterValidIntervalExpires,
                                                     kDefaultAdditionalTimeToLive));
    else
        item->setRemoveAfter(TRKPivantaManager::now() + settingOr(m, &TRKPivantaSettings::pivantaItemMaximumTimeForBTLEItemToLive,
                                                                  kDefaultMaximumTimeToLive));
    item->setWhen(date.value_or(TRKPivantaManager::now()));
    if (const auto& usage = item->wasContinuedInfo()) {
        usage->setFromPairedDevice(device.modelIdentifier.starts_with(act::kWristDeviceModelPrefix));
        usage->setBundleIdentifier(item->bundleIdentifier());
        usage->setActivityType(item->activityType());
        usage->setBrowserFallback(item->activityType() == std::optional<std::string>(act::KRActivityTypeBrowsingWeb) ||
                                  item->webpageURL().has_value());
    }
    return item;
}

bool PivantaBTLEItem::updateFromKRAdvertisement(const act::KRAdvertisement& ad) {
    TRKLog(kTRKLogDetail,
           "{}(), RECEIVED advertisement, {}, matched against existing pivanta item so merely update it from the flags & options",
           "updateFromKRAdvertisement", TRKHexStringFromData(ad.advertisementPayload));
    advertisementPayload_.set(ad.advertisementPayload);
    std::optional<double> currentUntil, validUntil;
    auto date = calculateTimeFromAdvertisementData(ad.advertisementPayload, &currentUntil, &validUntil);
    auto m = manager();
    if (validUntil)
        setRemoveAfter(*validUntil + settingOr(m, &TRKPivantaSettings::pivantaItemAdditionalTimeToLiveAfterValidIntervalExpires,
                                               kDefaultAdditionalTimeToLive));
    if (date || currentUntil) {
        if (!date) {
            date_.set(std::nullopt);
            currentUntilDate_.set(currentUntil);
        } else {
            auto old = date_.get();
            bool notEarlier = !old || *date >= *old;
            date_.set(date);
            currentUntilDate_.set(currentUntil);
            if (notEarlier && m) m->updatePivantaItem(self<TRKPivantaItem>());
        }
    }
    return true;
}

double PivantaBTLEItem::when() const {
    auto d = date_.get();
    auto cu = currentUntilDate_.get();
    double now = TRKPivantaManager::now();
    if (d && cu && now < *cu) return now;
    return d.value_or(0);
}

std::optional<double> PivantaBTLEItem::knownWhen() const {
    if (!date_.get()) return std::nullopt;
    return when();
}

void PivantaBTLEItem::setWhen(double d) {
    currentUntilDate_.set(std::nullopt);
    date_.set(d);
}

void PivantaBTLEItem::clearPayload() {
    TRKLogAlsoCommon(kTRKLogFailure, "PAYLOAD: {}, clearing payload for activity {}, self={}", "clearPayload",
                     uuid().string(), description());
    std::lock_guard l(itemLock_);
    TRKPivantaItem::clearPayload();
    setPayloadAvailable(false);
}

size_t PivantaBTLEItem::payloadRequestedCompletionsCount() const {
    std::lock_guard l(itemLock_);
    return payloadRequestedCompletions_.size();
}

double PivantaBTLEItem::currentAbsoluteTime() {
    uint64_t ticks = kestros::time::ticks();
    auto tb = kestros::time::timebase();
    if (ticks == 0 || tb.denom == 0) return std::numeric_limits<double>::quiet_NaN();
    double s = double(ticks) * double(tb.numer) / double(tb.denom) / 1e9;
    if (s < 0 || std::isinf(s)) return std::numeric_limits<double>::quiet_NaN();
    return s;
}

std::string PivantaBTLEItem::classStatusString() {
    auto& r = lastRequest();
    std::lock_guard l(r.m);
    if (!r.item) return {};
    return fmt::format("Last BTLE payload fetched for item {}, at {}, from {}\n", r.item->string(), TRKStringFromDate(r.when),
                       "(null)");
}

std::string PivantaBTLEItem::statusString() const {
    std::string s = fmt::format("BTLEItem:{} {}{} id={} when={} ", uuid().string(), TRKHexStringFromData(advertisementPayload()),
                                optionFlags(optionBits_), bundleIdentifier().value_or("(null)"), TRKStringFromDate(when()));
    if (auto r = removeAfter()) s += fmt::format("remove:{} ", TRKStringFromDate(*r));
    if (auto u = supressedUntil()) s += fmt::format("supressed until:{} ", TRKStringFromDate(*u));
    s += fmt::format("device={}", deviceName().value_or("(null)"));
    if (const auto& o = options(); o && o->isDictionary() && !o->entries().empty()) {
        if (auto json = kestros::plist::encodeJson(*o, false)) s += " options=" + *json;
    }
    std::lock_guard l(itemLock_);
    if (payloadAvailable())
        s += " payload=$" + TRKHexSummaryOfData(encodedUserInfo(), 64);
    else if (payloadRequested())
        s += " payloadRequested";
    else
        s += " payload NA";
    return s;
}

void PivantaBTLEItem::requestPayloadWithCompletionHandler(TRKItemCompletionHandler handler) {
    std::lock_guard l(itemLock_);
    if (payloadAvailable()) {
        TRKLogAlsoCommon(kTRKLogFailure, "PAYLOAD: --- item {} payload already present, so dispatching directly.",
                         uuid().string());
        if (handler) handler(std::nullopt);
        return;
    }
    if (payloadRequested()) {
        if (handler) payloadRequestedCompletions_.push_back(std::move(handler));
        return;
    }
    if (handler) payloadRequestedCompletions_.push_back(std::move(handler));
    setPayloadRequested(true);
    Bytes bytes = advertisementPayload();
    TRKLogAlsoCommon(kTRKLogFailure, "PAYLOAD: Requesting payload for item {} advertisementPayload={} bundleIdentifier={}",
                     uuid().string(), TRKHexStringFromData(bytes), bundleIdentifier().value_or("(null)"));
    TRKLog(kTRKLogDetail, "{}, Requesting payload for item {} advertisementPayload={} bundleIdentifier={}",
           "requestPayloadWithCompletionHandler", uuid().string(), TRKHexStringFromData(bytes),
           bundleIdentifier().value_or("(null)"));
    double start = currentAbsoluteTime();
    {
        auto& r = lastRequest();
        std::lock_guard rl(r.m);
        r.item = uuid();
        r.when = TRKPivantaManager::now();
    }
    kestros::metrics::tracePoint(kTRKTracePayloadFetchStart);
    auto me = self<PivantaBTLEItem>();
    auto peer = peerDevice();
    if (!scanner_ || !peer) {
        payloadArrived(std::nullopt, act::continuationError(act::KRActivityContinuationErrorFetchFailed), start);
        return;
    }
    scanner_->activityPayloadFromDevice(*peer, bytes, [me, start](std::optional<Bytes> payload, std::optional<kestros::Error> e) {
        me->payloadArrived(std::move(payload), std::move(e), start);
    });
}

void PivantaBTLEItem::payloadArrived(std::optional<Bytes> bytes, std::optional<kestros::Error> error, double start) {
    kestros::metrics::tracePoint(kTRKTracePayloadFetchAnswer);
    TRKLogAlsoCommon(kTRKLogDetail, "PAYLOAD:GOT payload for item {}/{}, dataSize={}/{} error={}", uuid().string(),
                     bundleIdentifier().value_or("(null)"), bytes ? long(bytes->size()) : 0L,
                     bytes ? TRKShortDataDescription(bytes) : std::string("(null)"),
                     error ? error->description() : std::string("(null)"));
    transfer_.with([&](TRKPayloadTransferRecord& t) {
        if (bytes) {
            t.payloadSize = bytes->size();
            double duration = currentAbsoluteTime() - start;
            // A clock that could not be read, or no time passed, gives no speed.
            if (std::isfinite(duration) && duration >= 0) t.transferDuration = duration;
            if (std::isfinite(duration) && duration > 0) t.transferSpeed = double(bytes->size()) / duration;
        } else if (error) {
            t.error = error;
        }
    });
    // The usage record reports the transfer with the continuation it belongs to.
    if (const auto& usage = wasContinuedInfo()) {
        auto t = transfer_.get();
        if (bytes) {
            usage->setPayloadSize(uint32_t(std::min<size_t>(bytes->size(), UINT32_MAX)));
            if (t.transferDuration) usage->setTransferDuration(*t.transferDuration);
            if (t.transferSpeed) usage->setTransferSpeed(*t.transferSpeed);
        } else if (error) {
            usage->setError(error);
        }
    }

    bool applied = false;
    {
        std::lock_guard l(itemLock_);
        auto completions = std::move(payloadRequestedCompletions_);
        payloadRequestedCompletions_.clear();
        setPayloadRequested(false);
        std::optional<kestros::Error> result;
        if (error) {
            TRKLogAlsoCommon(kTRKLogFailure, "Fetching the payload for item {} failed, error={}", uuid().string(),
                             error->description());
            setPayloadAvailable(false);
            result = error;
        } else if (!bytes) {
            setPayloadAvailable(false);
            result = act::continuationError(act::KRActivityContinuationErrorFetchFailed);
        } else {
            result = applyPayloadPacketLocked(*bytes, applied);
        }
        for (auto& c : completions)
            if (c) c(result);
    }
    // The best-app logic takes the manager's lock: never asked while this item's lock is held.
    if (auto m = applied ? manager() : nullptr) m->updatePivantaItem(self<TRKPivantaItem>());
}

std::optional<kestros::Error> PivantaBTLEItem::applyPayloadPacket(const Bytes& bytes) {
    bool applied = false;
    std::optional<kestros::Error> result;
    {
        std::lock_guard l(itemLock_);
        result = applyPayloadPacketLocked(bytes, applied);
    }
    if (auto m = applied ? manager() : nullptr) m->updatePivantaItem(self<TRKPivantaItem>());
    return result;
}

std::optional<kestros::Error> PivantaBTLEItem::applyPayloadPacketLocked(const Bytes& bytes, bool& applied) {
    auto m = manager();
    size_t limit = kTRKMaximumDecompressedPayloadSize;
    if (m) {
        int32_t configured = m->settings().maximumActivityPayloadSizeInBytes();
        if (configured > 0) limit = size_t(configured);
    }
    auto decoded = DedoZeduzedeToBTLEPayload::decode(bytes, limit);
    if (!decoded) {
        // A packet that cannot be read is a failed fetch, never a success without content.
        setPayloadAvailable(false);
        TRKLogAlsoCommon(kTRKLogFailure, "Payload for item {} could not be decoded, error={}", uuid().string(),
                         decoded.error().description());
        return decoded.error();
    }
    const auto& packet = *decoded;
    if (auto e = packet->error()) {
        setPayloadAvailable(false);
        TRKLogAlsoCommon(kTRKLogFailure, "Payload for item {} was received with error {}\n", uuid().string(), e->description());
        return e;
    }
    auto teamIDs = itemTeamIDs();
    auto packetTeam = packet->teamID();
    auto type = activityType();
    auto userInfo = packet->userInfoPayload();
    auto streams = packet->streamsData();
    auto teamText = [&] {
        std::string s;
        for (const auto& t : teamIDs.value_or(std::set<std::string>{})) s += (s.empty() ? "" : ",") + t;
        return s;
    };
    auto failed = [&] {
        setPayloadAvailable(false);
        return act::continuationError(act::KRActivityContinuationErrorFailedValidation);
    };
    if (type && *type == act::KRActivityTypeBrowsingWeb) {
        if (packetTeam && teamIDs && !teamIDs->count(*packetTeam)) {
            TRKLogAlsoCommon(kTRKLogDetail,
                             "*** For activity {} of type @url, being reecived, since the teamID from received activity, {}, "
                             "and teamID associated with application targeted, {}, do not match, setting the userInfoPayload to "
                             "nil so we don't deliver an un-expected payload type to the target.",
                             uuid().string(), *packetTeam, teamText());
            userInfo.reset();
            streams.reset();
        } else if (packetTeam && !teamIDs) {
            TRKLogAlsoCommon(kTRKLogDetail,
                             "*** For activity {} of type @url, being reecived, since the teamID from received activity, {}, "
                             "and the target application has no teamID, setting the userInfoPayload to nil so we don't deliver "
                             "an un-expected payload type to the target.",
                             uuid().string(), *packetTeam);
            userInfo.reset();
            streams.reset();
        }
    } else {
        if (!(type && *type == act::KRActivityTypeGameController) && teamIDs && (!packetTeam || !teamIDs->count(*packetTeam))) {
            TRKLogAlsoCommon(kTRKLogFailure,
                             "*** Mismatch for activity {}  between teamID from received activity, {}, and teamID associated "
                             "with application targeted, {}, so refusing to pass along activity to this target.  Error #{}, "
                             "TRKSeamloTrailmarkFailedValidation",
                             uuid().string(), packetTeam.value_or("(null)"), teamText(), -111);
            return failed();
        }
        if (type && packet->activityType() != type) {
            TRKLogAlsoCommon(kTRKLogFailure,
                             "*** Mismatch for activity {} between activityType from received activity, {}, and activityType "
                             "associated with application targeted, {}, so refusing to pass along activity to this target, "
                             "error #{}.",
                             uuid().string(), packet->activityType().value_or("(null)"), *type, -111);
            return failed();
        }
    }
    setTitle(packet->title());
    setEncodedUserInfo(userInfo);
    setWebpageURL(packet->webpageURL());
    setStreamsData(streams);
    setPayloadAvailable(true);
    applied = true;
    return std::nullopt;
}

}  // namespace trailmand
