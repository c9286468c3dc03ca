/*
 * Keeps two records of a subscriber's network codes, home and roaming, and refreshes them from the
 * carrier-bundle set-up events. A set-up reaches refreshAndFire from a subscribed event or through
 * handleSetup; refresh_sync then works out the codes, and the result is announced whether or not
 * anything changed. The records, sources and connections sit in one state object that belongs to a
 * serial queue, so readers hop onto that queue and get copies. The shared utility itself is
 * guarded by a separate mutex. It must be owned by a shared_ptr before it subscribes or queues
 * work, because the queued work reaches it through weak pointers.
 */
#include "QRM/Modules/Subscriber/SubscriberUtility.h"

#include <mutex>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "QRM/Modules/Subscriber/SubscriberEvents.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/CarrierServices/ServerUpdater.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/Utilities/IsoMccCache.h"
#include "kestros/dispatch/Queue.h"

using kestros::plist::Value;

struct SubscriberUtilityState {
    kestros::dispatch::QueuePtr queue = kestros::dispatch::Queue::createSerial("SubscriberUtility");
    // On the queue only.
    SubscriberUtility::Codes home;
    SubscriberUtility::Codes roam;
    SubscriberUtility::Sources sources;
    // Scoped connections: they disconnect by themselves when the state is destroyed.
    std::vector<boost::signals2::scoped_connection> connections;
};

namespace {
std::mutex& utilityMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<SubscriberUtility>& utilityRef() {
    // Leaked: its queue may still run set-up work while the process exits.
    static auto* utility = new std::shared_ptr<SubscriberUtility>;
    return *utility;
}
}  // namespace

namespace {
fku::StaticLogger utilLogger() { return makeStaticLogger("subutil"); }
const char* prefix(bool home) { return home ? "[home]" : "[roam]"; }
// Takes a plain integer because handleSetup does, so the range is tested before the cast: 3 or -1
// reads "invalid bundle type".
std::string typeName(int32_t type) {
    return type >= 0 && type <= 2 ? toString(static_cast<BundleTechnologyType>(type)) : "invalid bundle type";
}

SubscriberUtility::Sources defaultSources() {
    SubscriberUtility::Sources s;
    s.hasRadioModels = [](uint32_t mask) { return ::hasRadioModels(mask); };
    s.iso = [](const std::string& mcc) { return IsoMccCache::instance().lookup(mcc); };
    // No list, whether from a missing bundle name or missing settings, means refresh_sync keeps
    // the codes the matching information gave.
    s.supportedSims = [](bool home) -> std::optional<Value> {
        if (!CarrierBundleHandler::instance().getCarrierBundleNameSync()) {
            utilLogger().write(fku::level::kError, "Failed to get bundle name");
            return std::nullopt;
        }
        auto settings = getCarrierSettings();
        if (!settings) return std::nullopt;
        return settings->CopyValueFromBundle(home ? kCarrierBundleDomain : kCarrier2BundleDomain, "SupportedSIMs",
                                             std::nullopt, false);
    };
    return s;
}
}  // namespace

// Does not subscribe: weak_from_this() is still empty inside a constructor. instance() subscribes
// once the shared_ptr exists.
SubscriberUtility::SubscriberUtility() : state_(std::make_shared<SubscriberUtilityState>()) {
    state_->sources = defaultSources();
}

SubscriberUtility::~SubscriberUtility() = default;

// The lock covers creation and subscription together, so callers racing for the first use all get
// one utility that is already connected.
std::shared_ptr<SubscriberUtility> SubscriberUtility::instance() {
    std::lock_guard<std::mutex> lock(utilityMutex());
    if (!utilityRef()) {
        utilityRef() = std::make_shared<SubscriberUtility>();
        utilityRef()->subscribe();
    }
    return utilityRef();
}

// Subscribes first (through instance()) and reads the linked bundles afterwards, so a set-up event
// arriving in between is not missed. handleSetup queues again, so both refreshes run after this
// block ends. A record with no linked bundle is passed type 0 and no information: its codes stay
// as they are, but its events still fire.
void SubscriberUtility::startShared() {
    auto utility = instance();
    std::weak_ptr<SubscriberUtility> weak = utility;
    utility->state_->queue->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        auto& handler = CarrierBundleHandler::instance();
        for (bool home : {true, false}) {
            auto info = handler.linkedBundleSync(home ? BundleType::kCarrier : BundleType::kCarrier_2);
            const int32_t type = info ? static_cast<int32_t>(info->bundle.technology) : 0;
            self->handleSetup(home, type, info ? info->matchingInfo : std::nullopt,
                              info ? info->activationInfo : std::nullopt);
        }
    });
}

// The slots hold weak pointers only. A strong one would close a cycle, utility to state to
// connections to slot and back, and the utility would never be destroyed.
void SubscriberUtility::subscribe() {
    std::weak_ptr<SubscriberUtility> weak = weak_from_this();
    const auto& q = state_->queue;
    auto forward = [weak](bool home) {
        return [weak, home](BundleTechnologyType type, BundleChangeType, Value matching, Value setup) {
            auto self = weak.lock();
            if (!self) return;
            // A null Value becomes nullopt, so refresh_sync has a single test for missing
            // information.
            auto present = [](Value v) -> std::optional<Value> {
                if (v.isNull()) return std::nullopt;
                return v;
            };
            // Called directly, without handleSetup's extra hop, because the connection was given
            // the utility's queue to deliver on.
            self->refreshAndFire(home, type, present(std::move(matching)), present(std::move(setup)));
        };
    };
    state_->connections.emplace_back(event::carrier::carrier_bundle_setup_info.connect(weak, q, forward(true)));
    state_->connections.emplace_back(
        event::carrier::secondary_carrier_bundle_setup_info.connect(weak, q, forward(false)));
    state_->connections.emplace_back(event::global::dumpState.connect(weak, q, [weak] {
        if (auto self = weak.lock()) self->dumpState_sync();
    }));
}

// Does not subscribe the replacement. If this was the last reference to the old utility, its
// destructor runs with the mutex held, so a subclass's destructor must not call instance().
void SubscriberUtility::setInstance(std::shared_ptr<SubscriberUtility> utility) {
    std::lock_guard<std::mutex> lock(utilityMutex());
    utilityRef() = std::move(utility);
}

// This getter and getHomeMnc each visit the queue separately, so a refresh can fall between two
// calls. Use getCodes when the codes must belong together.
std::string SubscriberUtility::getHomeMcc() {
    std::string v = getCodes(true).mcc;
    utilLogger().log(fku::level::kDebug, "[home] Returning Subscriber MCC: {}", v);
    return v;
}
// Returns mnc, not extractedMnc: after a bundle has corrected the MCC, this is still the code from
// the matching information.
std::string SubscriberUtility::getHomeMnc() {
    std::string v = getCodes(true).mnc;
    utilLogger().log(fku::level::kDebug, "[home] Returning Subscriber MNC: {}", v);
    return v;
}
std::string SubscriberUtility::getLastKnownHomeMcc() {
    std::string v = getCodes(true).lastKnownMcc;
    utilLogger().log(fku::level::kDebug, "[home] Returning Last known subscriber MCC: {}", v);
    return v;
}

// The local copy of the state pointer keeps the queue and the records alive until the read is
// done. The queue is serial, so refreshes queued earlier are finished by then.
SubscriberUtility::Codes SubscriberUtility::getCodes(bool home) {
    auto state = state_;
    return state->queue->syncValue([&] { return home ? state->home : state->roam; });
}

// An empty block on a serial queue runs only after everything queued before it.
void SubscriberUtility::flush() {
    state_->queue->sync([] {});
}

void SubscriberUtility::setSourcesForTests(Sources sources) {
    auto state = state_;
    state->queue->sync([&] { state->sources = std::move(sources); });
}

// The information is moved into the block, which outlives this call. If the utility is gone when
// the block runs, the refresh is dropped.
void SubscriberUtility::handleSetup(bool home, int32_t technologyType, std::optional<Value> matching,
                                    std::optional<Value> setup) {
    std::weak_ptr<SubscriberUtility> weak = weak_from_this();
    state_->queue->async([weak, home, technologyType, matching = std::move(matching), setup = std::move(setup)] {
        if (auto self = weak.lock()) self->refreshAndFire(home, technologyType, matching, setup);
    });
}

// Runs on the queue only. The events fire even when refresh_sync returned early, so listeners may
// see unchanged codes. The first event carries the subscriber MNC, the second the extracted MNC
// with the set-up information, which is a null Value when there was none.
void SubscriberUtility::refreshAndFire(bool home, int32_t type, const std::optional<Value>& matching,
                                       const std::optional<Value>& setup) {
    Codes& codes = home ? state_->home : state_->roam;
    refresh_sync(codes, home, type, matching, setup);
    const Codes c = codes;
    const Value info = setup.value_or(Value());
    if (home) {
        event::subscriber::subscriberMccMncComputed.fire(c.mcc, c.mnc);
        event::global::subscriberMccMncComputedInfo.fire(c.mcc, c.extractedMnc, info);
    } else {
        event::subscriber::secSubscriberMccMncComputed.fire(c.mcc, c.mnc);
        event::subscriber::secSubscriberMccMncComputedInfo.fire(c.mcc, c.extractedMnc, info);
    }
}

// Updates one record in place, on the queue. Both kinds of information must be present, although
// only the matching part is read here; otherwise the record stays untouched, its last known MCC
// included.
void SubscriberUtility::refresh_sync(Codes& codes, bool home, int32_t type, const std::optional<Value>& matching,
                                     const std::optional<Value>& setup) {
    const auto log = utilLogger();
    const char* p = prefix(home);
    log.log(fku::level::kInfo, "{} Carrier bundle setup event received, refreshing MCC, MNC and Last known MCC values", p);
    if (!matching || !setup) {
        log.log(fku::level::kInfo, "{} Matching info is not present", p);
        return;
    }
    if (type != codes.technologyType) {
        log.log(fku::level::kInfo, "{} Bundle type is changing from {} to {}", p, typeName(codes.technologyType),
                typeName(type));
        codes.technologyType = type;
    }
    // Must come before the branches below overwrite mcc. It moves on every refresh that gets this
    // far, even if the MCC stays the same: after two set-ups with MCC 310, both fields hold 310.
    codes.lastKnownMcc = codes.mcc;
    const Sources& src = state_->sources;
    if (src.hasRadioModels && src.hasRadioModels(0x102000)) {
        if (type == kBundleTechnologySimBased) {
            codes.mcc = matching->getString("MCC").value_or("");
            codes.mnc = matching->getString("MNC").value_or("");
            // The identity is consulted only when both codes are missing; a single code that was
            // given is kept as it is.
            if (codes.mcc.empty() && codes.mnc.empty()) {
                if (auto imsi = matching->getString("InternationalMobileSubscriberIdentity")) {
                    std::string mcc, mnc;
                    // On failure both strings are cleared, so the record gets empty codes and not
                    // whatever the call left in them.
                    if (!CFStringCopyMCCMNCFromIMSI(*imsi, &mcc, &mnc)) mcc.clear(), mnc.clear();
                    codes.mcc = mcc;
                    codes.mnc = mnc;
                }
            }
        } else if (type == kBundleTechnologyCarrierIDBased) {
            const std::string id = matching->getString(kMatchCarrierID).value_or("");
            // "310260" gives 310 and 260. An identifier of 3 characters or fewer leaves the
            // previous codes in place, though the last known MCC has already moved.
            if (auto split = mccMncFromCarrierId(id)) {
                codes.mcc = split->first;
                codes.mnc = split->second;
            } else {
                log.log(fku::level::kInfo, "{} Carrier ID {} is invalid", p, id);
            }
        }
        log.log(fku::level::kInfo, "{} Matching info provided the Subscriber MCC: {}, Last known MCC: {} MNC: {}", p,
                codes.mcc, codes.lastKnownMcc, codes.mnc);
    } else if (src.hasRadioModels && src.hasRadioModels(0x8000)) {
        // The SIM model of this stack keeps no home codes: they stay as they were.
        log.log(fku::level::kInfo, "{} SIM Model provided the Subscriber MCC: {}, Last known MCC: {} MNC: {}", p,
                codes.mcc, codes.lastKnownMcc, codes.mnc);
    }
    // Without both codes there is nothing to compare with the bundle, and extractedMnc keeps its
    // earlier value.
    if (codes.mcc.empty() || codes.mnc.empty()) return;
    codes.extractedMnc = codes.mnc;
    if (codes.technologyType != kBundleTechnologySimBased || !src.supportedSims) return;
    auto list = src.supportedSims(home);
    if (!list) return;
    auto found = mccMncFromSupportedSims(*list, src.iso);
    // Only the MCC is compared. When it agrees, the bundle's MNC is ignored and extractedMnc stays
    // equal to mnc.
    if (!found || found->first == codes.mcc) return;
    log.log(fku::level::kInfo, "{} Extracted MCC {} is not matching {}. Setting Extracted MNC from {} to {}", p,
            found->first, codes.mcc, codes.extractedMnc, found->second);
    // mnc is left alone on purpose of the record's split: with 310 and 410 from the SIM and
    // "311480" first in the bundle, the record ends as MCC 311, MNC 410, extracted MNC 480.
    codes.mcc = found->first;
    codes.extractedMnc = found->second;
}

void SubscriberUtility::dumpState() {
    std::weak_ptr<SubscriberUtility> weak = weak_from_this();
    state_->queue->async([weak] {
        if (auto self = weak.lock()) self->dumpState_sync();
    });
}

// Reads the records without a hop, so it must already be on the queue; dumpState is the way in
// from other threads.
void SubscriberUtility::dumpState_sync() {
    for (bool home : {true, false}) {
        const Codes& c = home ? state_->home : state_->roam;
        utilLogger().log(fku::level::kInfo,
                         "{} Subscriber MCC: {}, MNC: {}, Extracted MNC: {}, Last known MCC: {}, bundle type: {}",
                         prefix(home), c.mcc, c.mnc, c.extractedMnc, c.lastKnownMcc, typeName(c.technologyType));
    }
}

// Works in two passes: collect the usable entries as MCC and MNC pairs, then require that all of
// them share the first one's country. The first pair is the answer.
std::optional<SubscriberUtility::MccMnc> SubscriberUtility::mccMncFromSupportedSims(const kestros::plist::Value& list,
                                                                                  const IsoLookup& iso) {
    if (!list.isArray()) return std::nullopt;
    std::vector<MccMnc> pairs;
    for (size_t i = 0; i < list.size(); ++i) {
        std::optional<std::string> entry = list.getString(i);
        if (!entry) continue;
        std::string plmn = *entry;
        // rfind from position 0 is a "starts with" test. The prefix goes first, so "bs-310410" is
        // split as 310 and 410.
        if (plmn.rfind("bs-", 0) == 0) plmn.erase(0, 3);
        if (plmn.find("ID-") != std::string::npos || plmn.find("GID1-") != std::string::npos ||
            plmn.find("GID2-") != std::string::npos)
            continue;
        // An entry such as "310" would leave an empty MNC, so at least 4 characters are needed.
        if (plmn.size() <= 3) {
            utilLogger().log(fku::level::kError, "PLMN name length is less than 3? : {}", *entry);
            continue;
        }
        pairs.emplace_back(plmn.substr(0, 3), plmn.substr(3));
    }
    if (pairs.empty()) return std::nullopt;
    // Countries are compared, not MCCs, since one country can have several: 310 and 311 are both
    // in the United States. Without a lookup every country reads as empty and the list passes.
    const std::string firstIso = iso ? iso(pairs.front().first) : std::string();
    for (const auto& [mcc, mnc] : pairs) {
        const std::string thisIso = iso ? iso(mcc) : std::string();
        // A single entry from another country rejects the whole list, not just that entry.
        if (thisIso != firstIso) {
            utilLogger().log(fku::level::kError, "There is mismatch in the MCCs ({}, {}), ISOs ({}, {})", mcc,
                             pairs.front().first, thisIso, firstIso);
            return std::nullopt;
        }
    }
    utilLogger().log(fku::level::kInfo, "Found subscriber's MCC {}, MNC {} from bundle", pairs.front().first,
                     pairs.front().second);
    return pairs.front();
}

// Only the length is checked; the characters need not be digits.
std::optional<SubscriberUtility::MccMnc> SubscriberUtility::mccMncFromCarrierId(const std::string& carrierId) {
    if (carrierId.size() <= 3) {
        utilLogger().log(fku::level::kInfo, "Carrier identifier {} is invalid", carrierId);
        return std::nullopt;
    }
    return MccMnc{carrierId.substr(0, 3), carrierId.substr(3)};
}
