/*
 * Runs the shared interface of each PDP index, which several data contexts (the observers) can use
 * in turn. A context registers, then reports through bringOnline and handleDataContextIPOffline;
 * the collocation decides whether the interface is kept, rebuilt or taken down. Assertions and
 * traffic counters drive an inactivity timer, repeated activation errors a throttle timer, and
 * both fire on queue_. State changes go out as events and metrics. Only the assertion names and
 * the registry have a mutex; copyInterfaceInfo moves to queue_ before it reads the observers.
 */
#include "QRM/Modules/Data/DataCollocation.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <mutex>

#include "QRM/Modules/CallModule/CallNotificationsHandler.h"
#include "QRM/Modules/Data/CollocationHostInterface.h"
#include "QRM/Modules/Data/DataContextEvents.h"
#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Modules/Data/QRMPacketAddress.h"
#include "QRM/Source/Common/QRMAssert.h"
#include "Telvane/Source/Events/PacketDataEvents.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "kestros/base/Singleton.h"
#include "kestros/kx/KX.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"

namespace {

constexpr uint32_t kWirelessModemAuthenticationMask = 1u << kDataConnectionWirelessModemAuthentication;
constexpr uint64_t kNoInactivityTimer = UINT64_MAX;

// Maps the internal states to the four client states. Cleaning up after a failed activation is
// shown as deactivating, and a state without its own case, such as idle, as inactive.
packet::State clientState(DataContextState s) {
    switch (s) {
        case kDataContextStateActivating: return packet::kActivating;
        case kDataContextStateActive: return packet::kActive;
        case kDataContextStateActivateFailedCleaning:
        case kDataContextStateDeactivating: return packet::kDeactivating;
        default: return packet::kInactive;
    }
}

constexpr uint32_t kMetricStateChangeV4 = 524435;
constexpr uint32_t kMetricStateChangeV6 = 524436;
constexpr uint32_t kMetricPreActivateState = 524437;
constexpr uint32_t kMetricHandover = 524441;
// The cause a hand-over metric carries when the new context came with a new address.
constexpr int32_t kHandoverCauseNewAddress = 506;

}  // namespace

// The radio stack's error names (its header's error enum clashes with the collocation's results).
const char* QRMErrorString(uint32_t code);

namespace {

// The radio module's data model, when the data service is up.
void reportToDataModel(int32_t pdpId, uint32_t mask, const std::string& text) {
    if (auto service = copySharedDataService()) service->handleCollocationReport(pdpId, mask, 0, 0, text);
}

// A record whose start was never set gives 0, not the whole time since the clock's epoch.
int64_t sinceMs(const DataHandoverRecord& r) {
    return r.startMs > 0 ? mtx::metrics::getWallClockMilliseconds() - r.startMs : 0;
}

// Queued on the metrics submitter with copies of the values; skipped without one.
void submitMetric(uint32_t id, std::string name, kestros::plist::Value record) {
    auto submitter = mtx::metrics::MTXSubmitMetrics::instance();
    if (!submitter) return;
    submitter->submit([id, name = std::move(name), record = std::move(record)] {
        kestros::metrics::MetricsConnection::create("com.quillon.Telvane")
            ->submit(id, kestros::metrics::MetricContainer::withDictionary(name, record));
    });
}

const char* yesNo(bool v) { return v ? "true" : "false"; }

// Guards gRegistry, where an element's position is its PDP index. Entries are therefore appended
// in index order and only ever cleared together.
std::mutex gRegistryMutex;
std::vector<std::shared_ptr<DataCollocationCommon>> gRegistry;

}  // namespace

// For kind "NoBB" and index 0 the name is "Collocation_NoBB:0" and the logger prefix
// "DATA:Collocation_NoBB:0". loggerName_ is built from name_, so name_ has to stay declared before
// it. Index 0 idles for 300 seconds before the check, the others for 120.
DataCollocationCommon::DataCollocationCommon(int32_t pdpId, const std::string& kind, kestros::dispatch::QueuePtr parent)
    : pdpId_(pdpId),
      name_("Collocation_" + kind + ":" + std::to_string(pdpId)),
      loggerName_("DATA:" + name_),
      queue_(kestros::dispatch::Queue::createSerial(kind, std::move(parent))),
      inactivityTimeoutSec_(pdpId == 0 ? 300 : 120) {}

DataCollocationCommon::~DataCollocationCommon() = default;

fku::StaticLogger DataCollocationCommon::logger(const char* method) const {
    return makeStaticLogger(loggerName_ + ":" + method);
}

// IPv4v6 asks for either family here, not for both: a context with only IPv4 up counts as online.
// An unlisted family is never online.
bool DataCollocationCommon::isOnline(const DataCollocationObserver& o, int32_t family) {
    switch (family) {
        case kDataProtocolFamilyIPv4: return o.fActivatedV4;
        case kDataProtocolFamilyIPv6: return o.fActivatedV6;
        case kDataProtocolFamilyAny:
        case kDataProtocolFamilyIPv4v6: return o.fActivatedV4 || o.fActivatedV6;
        default: return false;
    }
}

// IPv4v6 moves both flags together. kDataProtocolFamilyAny matches neither test and changes
// nothing, unlike in isOnline, where it means either family.
void DataCollocationCommon::setOnline(DataCollocationObserver& o, int32_t family, bool online) {
    if (family == kDataProtocolFamilyIPv4 || family == kDataProtocolFamilyIPv4v6) o.fActivatedV4 = online;
    if (family == kDataProtocolFamilyIPv6 || family == kDataProtocolFamilyIPv4v6) o.fActivatedV6 = online;
}

// Searches by pointer value without using the object, so null can be asked about and is simply not
// found.
bool DataCollocationCommon::isRegistered(const DataCollocationObserver* o) const {
    return observers_.count(const_cast<DataCollocationObserver*>(o)) > 0;
}

void DataCollocationCommon::applyInterfaceRank() const {
    // Only the first interface carries the default route, and only while the internet uses it.
    if (pdpId_ != 0) return;
    // Worked out from the masks of all observers, so one context serving the internet is enough
    // for the default rank. Once none does, the next call takes the rank away.
    setCollocationInterfaceRank(0, (getConnectionMask() & (1u << kDataConnectionInternet)) != 0);
}

void DataCollocationCommon::registerObserver(DataCollocationObserver* o) {
    if (observers_.insert(o).second) logger("registerObserver").logf(fku::level::kInfo, "%s registered with us", o->getName().c_str());
    else logger("registerObserver").logf(fku::level::kInfo, "ERROR: %s already registered with us", o->getName().c_str());
}

// Gives the first observer of the type in the set's order, or null; the collocation does not own
// it.
DataCollocationObserver* DataCollocationCommon::findObserver(DataContextType type) const {
    for (DataCollocationObserver* o : observers_)
        if (o->getDataContextType() == type) return o;
    return nullptr;
}

// Picks the first observer that is online in exactly the family asked. Only IPv4 and IPv6 can
// match, so any other family gives an empty string. prefix is written only on a match, so a caller
// that reads it must preset it.
std::string DataCollocationCommon::getContextAddress(int32_t family, uint32_t* prefix) const {
    for (DataCollocationObserver* o : observers_) {
        if (!(family == kDataProtocolFamilyIPv4 ? o->fActivatedV4 : family == kDataProtocolFamilyIPv6 && o->fActivatedV6)) continue;
        if (prefix) *prefix = o->getIPv6PrefixLength();
        return o->getIPAddress(family);
    }
    return {};
}

void DataCollocationCommon::unregisterObserver(DataCollocationObserver* o) {
    if (observers_.erase(o)) logger("unregisterObserver").logf(fku::level::kInfo, "%s unregistered with us", o->getName().c_str());
    else logger("unregisterObserver").logf(fku::level::kInfo, "ERROR: %s is not registered with us", o->getName().c_str());
}

// Called by a context that has its addresses and wants the interface. The other online contexts
// decide the path: none means a plain start, the same address a hand-over with the interface left
// up, a different one a teardown and rebuild. Returns kCollocationNoError once o is marked online,
// kCommandCannotBeActioned if it already was, and kProtocolErrorUnspecified for an unregistered
// observer or a failed start.
int32_t DataCollocationCommon::bringOnline(int32_t family, DataCollocationObserver* o, bool goOnlineFlag) {
    fku::StaticLogger log = logger("bringOnline");
    const char* fam = getDataProtocolFamilyName(family);
    // Also catches a null o, so everything below may dereference it.
    if (!isRegistered(o)) {
        log.logf(fku::level::kInfo, "%s is not registered with us %s", o ? o->getName().c_str() : "(null)", fam);
        QRM_ASSERT(false && "We can not have unregistered observers");
        return kProtocolErrorUnspecified;
    }
    // A new activation attempt withdraws the note that the last assertion went away, which could
    // otherwise let a settings update tear the context down.
    setAssertionGone(false);
    if (isOnline(*o, family)) {
        log.logf(fku::level::kInfo, "%s trying to activate while already activated %s", o->getName().c_str(), fam);
        return kCommandCannotBeActioned;
    }
    applyInterfaceRank();
    enum { kNone, kSame, kConflict } outcome = kNone;
    bool dnsDiffers = false;
    for (DataCollocationObserver* other : observers_) {
        if (other == o || !isOnline(*other, family)) continue;
        bool same = false;
        if (family == kDataProtocolFamilyIPv4) {
            same = QRMPacketAddress(other->getIPAddress(family)) == QRMPacketAddress(o->getIPAddress(family));
        } else if (family == kDataProtocolFamilyIPv6) {
            // The interface keeps its IPv6 service while the prefix stays; the host part may differ.
            QRMPacketAddress mine(o->getIPAddress(family)), theirs(other->getIPAddress(family));
            // Limited before the cast to eight bits: a length of 300 would otherwise wrap to 44
            // and compare far too few bits. Here it becomes 128, a full host match.
            mine.setPrefixLength(static_cast<uint8_t>(std::min<uint32_t>(o->getIPv6PrefixLength(), 128)));
            theirs.setPrefixLength(static_cast<uint8_t>(std::min<uint32_t>(other->getIPv6PrefixLength(), 128)));
            // An address of o that is not IPv6 never counts as the same, so it leads to a rebuild.
            same = mine.isIPv6Address() && mine.isSameSubnet(theirs);
        }
        if (!same) {
            log.logf(fku::level::kInfo, "%s %s / %s %s, %s - conflict", other->getName().c_str(),
                     other->getIPAddress(family).c_str(), o->getName().c_str(), o->getIPAddress(family).c_str(), fam);
            // Conflict wins in whatever order the observers come: same then different ends here,
            // and different then same is caught by the test further down. The interface is kept
            // only if every online context agrees with o.
            outcome = kConflict;
            continue;
        }
        log.logf(fku::level::kInfo, "no need to bring online for %s, already online with same IP address for %s on %s",
                 o->getName().c_str(), other->getName().c_str(), fam);
        if (outcome == kConflict) {
            // Addresses come from the network: two online contexts that disagree are taken as a
            // conflict (the interface is rebuilt for the new one), not as a reason to stop.
            log.logf(fku::level::kInfo, "multiple activated observers with different IP settings on %s, treated as conflict", fam);
            continue;
        }
        outcome = kSame;
        // Collected over all matching contexts; one with different DNS servers is enough to
        // refresh them, although the address stays.
        dnsDiffers = dnsDiffers || other->getDNS(1) != o->getDNS(1) || other->getDNS(2) != o->getDNS(2);
    }
    setProtocolAvailable("DataCollocationCommon::bringOnline");
    if (outcome != kNone) {
        log.logf(fku::level::kInfo, "Switched to %s, disconnecting others %s", o->getName().c_str(), fam);
        for (DataCollocationObserver* other : observers_) {
            // The others are told to hand over both families, even though only one was compared.
            // The flag tells them whether the address changed.
            if (other != o && isOnline(*other, kDataProtocolFamilyAny)) other->handOverToOther(kDataProtocolFamilyIPv4v6, outcome == kConflict);
        }
        if (outcome == kSame) {
            // Same address: the interface is already up, so goOnline is skipped and o only takes
            // over the flag. IPv6 listeners still need word of the new context.
            setOnline(*o, family, true);
            if (family == kDataProtocolFamilyIPv6) {
                if (o->getDataContextType() == kDataContextBB) {
                    log.logf(fku::level::kInfo, "IPv6 handover to %s, refresh IPv6 service", o->getName().c_str());
                    refreshIPv6();
                } else {
                    event::data::IPv6ServiceUp.fire(pdpId_, QRMPacketAddress(o->getIPAddress(family)));
                }
            }
            if (dnsDiffers) refreshDNS(o, family);
            submitPDPContextHandoverMetric_sync(*o, true, 0);
            return kCollocationNoError;
        }
        // Conflict: the old address has to go before goOnline sets up the new one. Dropping the
        // timer lets dataCollocationAssertionUpdate below start a fresh interval, since it never
        // replaces a running timer.
        goOffline(family);
        inactivityTimer_.reset();
    }
    log.logf(fku::level::kInfo, "Bringing interface up with IP %s, DNS1 %s, DNS2 %s, ipFamily %s", o->getIPAddress(family).c_str(),
             o->getDNS(1).c_str(), o->getDNS(2).c_str(), fam);
    // On failure o's flag is still unset, so a later attempt is not turned away as already
    // activated.
    if (!goOnline(o, family, goOnlineFlag)) {
        log.logf(fku::level::kInfo, "Failed to bring interface up %s", fam);
        return kProtocolErrorUnspecified;
    }
    for (DataCollocationObserver* other : observers_) {
        if (other != o) other->otherContextBroughtOnline();
    }
    setOnline(*o, family, true);
    log.logf(fku::level::kInfo, "Interface is up %s", fam);
    if (family == kDataProtocolFamilyIPv6 || family == kDataProtocolFamilyIPv4v6) {
        event::data::IPv6ServiceUp.fire(pdpId_, QRMPacketAddress(o->getIPAddress(kDataProtocolFamilyIPv6)));
    }
    // Compares the whole mask, not one bit: this applies only if no observer on the index serves
    // any other kind of connection. Otherwise the assertion update runs and starts the inactivity
    // timer when nobody asserts.
    if (getConnectionMask() == kWirelessModemAuthenticationMask) {
        log.log(fku::level::kInfo, "Context was activated for ModemAuthentication only, bring it down");
        reportToDataModel(pdpId_, getConnectionMask(), "ModemAuthentication done");
    } else {
        dataCollocationAssertionUpdate(false, false);
    }
    // A rebuild for a new address is reported as a hand-over; only a start without a conflict
    // counts as an activation.
    if (outcome == kConflict) submitPDPContextHandoverMetric_sync(*o, false, kHandoverCauseNewAddress);
    else submitActivationEndMetric(*o, true, 0);
    return kCollocationNoError;
}

// Marks o offline for the family and takes the interface down once no observer is online in it.
// True means the report was handled, even if the interface stays up for others; false means o was
// unregistered or not online.
bool DataCollocationCommon::handleDataContextIPOffline(int32_t family, DataCollocationObserver* o) {
    fku::StaticLogger log = logger("handleDataContextIPOffline");
    const char* fam = getDataProtocolFamilyName(family);
    if (!isRegistered(o)) {
        log.logf(fku::level::kInfo, "%s is not registered with us %s", o ? o->getName().c_str() : "(null)", fam);
        QRM_ASSERT(false && "We can not have unregistered observers");
        return false;
    }
    if (!isOnline(*o, family)) {
        log.logf(fku::level::kInfo, "%s already not active, bailing %s", o->getName().c_str(), fam);
        return false;
    }
    log.logf(fku::level::kInfo, "%s marking as not activated %s", o->getName().c_str(), fam);
    if (family != kDataProtocolFamilyAny) setOnline(*o, family, false);
    // The search includes o, so its flag has to be cleared first. With two contexts on IPv4, the
    // first to leave finds the second here and the interface stays; when the second leaves,
    // nothing is found and goOffline runs.
    for (DataCollocationObserver* other : observers_) {
        if (isOnline(*other, family)) {
            log.logf(fku::level::kInfo, "still have active observers (such as %s), not bringing interface down %s",
                     other->getName().c_str(), fam);
            return true;
        }
    }
    log.logf(fku::level::kInfo, "Bringing interface down %s", fam);
    setAssertionGone(false);
    goOffline(family);
    // Nothing is left on this family to watch; the next bringOnline can start the timer again.
    inactivityTimer_.reset();
    submitDeactivationMetric(*o, family);
    return true;
}

// Relies on the numeric order of DataContextState, so reordering that enum changes which state is
// published. With no observers the answer is idle.
DataContextState DataCollocationCommon::highestState() const {
    DataContextState s = kDataContextStateIdle;
    for (const DataCollocationObserver* o : observers_) s = std::max(s, o->getDataContextState(kDataProtocolFamilyIPv4v6));
    return s;
}

// The union of what all registered observers serve, online or not.
uint32_t DataCollocationCommon::getConnectionMask() const {
    uint32_t mask = 0;
    for (const DataCollocationObserver* o : observers_) mask |= o->getConnectionMask();
    return mask;
}

// Only contexts in the highest state count: two of them with family bits 1 and 2 give 3, while one
// in a lower state adds nothing. The mask keeps the result to those two bits.
DataProtocolFamily DataCollocationCommon::getActiveFamilies() const {
    DataContextState top = highestState();
    uint32_t families = 0;
    for (const DataCollocationObserver* o : observers_) {
        if (o->getDataContextState(kDataProtocolFamilyIPv4v6) == top) families |= o->getActiveFamilies();
    }
    return static_cast<DataProtocolFamily>(families & 3);
}

bool DataCollocationCommon::isContextActive() const { return highestState() == kDataContextStateActive; }

kestros::qpc::qpc_object_t DataCollocationCommon::copyInterfaceInfo() const {
    std::string apn, v4;
    // Prefers a context with IPv4 up and falls back to the first observer; without observers both
    // strings stay empty. The values are copied out here, so the dictionary can be built
    // afterwards without touching the observers.
    auto read = [&] {
        const DataCollocationObserver* pick = nullptr;
        for (const DataCollocationObserver* o : observers_) {
            if (o->fActivatedV4) {
                pick = o;
                break;
            }
        }
        if (!pick && !observers_.empty()) pick = *observers_.begin();
        if (pick) {
            apn = pick->getAPNName();
            v4 = pick->getIPAddress(kDataProtocolFamilyIPv4);
        }
    };
    // Already on the queue (or one it runs on): a sync would wait for itself.
    if (queue_->isCurrent()) read();
    else queue_->sync(read);
    kestros::qpc::qpc_object_t info = kestros::qpc::qpc_dictionary_create();
    kestros::qpc::qpc_dictionary_set_string(info, "APN", apn.c_str());
    kestros::qpc::qpc_dictionary_set_string(info, "IPv4", v4.c_str());
    return info;
}

// Asks the observers afresh. asserted_ is the answer seen at the last update, and comparing the
// two is how dataCollocationAssertionUpdate notices that an assertion went away.
bool DataCollocationCommon::isAsserted() const {
    return std::any_of(observers_.begin(), observers_.end(), [](const DataCollocationObserver* o) { return o->isAsserted(); });
}

// Words are addressed by position elsewhere: 1 is the state (2 while active or deactivating, else
// 0), 5 the connection mask, 7 the families. postPdpContextStateChangeNotification overwrites word
// 1 and logs the others, so both must change together.
std::array<int32_t, DataCollocationCommon::kStatusWords> DataCollocationCommon::fillDataStatus() const {
    DataContextState top = highestState();
    bool up = top == kDataContextStateDeactivating || top == kDataContextStateActive;
    // This device has no baseband: attached, indicator and technology are the no-baseband answers.
    return {pdpId_, up ? 2 : 0, 1, 7, 1, static_cast<int32_t>(getConnectionMask()), 7,
            static_cast<int32_t>(getActiveFamilies()), 0, kStateEventCode};
}

// No full record has length 0, so the next check misses and the status is sent again even if
// nothing changed. The old words stay in place but are not read.
void DataCollocationCommon::zapDataStatusCache() {
    cachedLength_ = 0;
    logger("zapDataStatusCache").log(fku::level::kInfo, "cache cleared");
}

// Publishes the index's state to clients, listeners and metrics. The status record goes to clients
// only when it differs from the last one sent, while the state events fire on every call that gets
// past the transitional check. forceOff reports the index as idle whatever the observers say;
// notifyRadio also passes the reason to the data model.
void DataCollocationCommon::postPdpContextStateChangeNotification(const std::string& reason, bool notifyRadio, bool forceOff) {
    fku::StaticLogger log = logger("postPdpContextStateChangeNotification");
    DataContextState top = highestState();
    std::array<int32_t, kStatusWords> record = fillDataStatus();
    // Applied before the cache check, so a forced off is compared and remembered as state 0, and
    // the next real active state counts as a change.
    if (forceOff) {
        record[1] = 0;
        top = kDataContextStateIdle;
    }
    bool transitional = std::any_of(observers_.begin(), observers_.end(),
                                    [](const DataCollocationObserver* o) { return o->isTransitionalState(); });
    std::vector<DataModeConnectionMask> modeMasks;
    uint64_t serviceBits = 0;
    for (const DataCollocationObserver* o : observers_) {
        const uint32_t m = o->getConnectionMask();
        modeMasks.push_back({static_cast<DataMode>(o->getDataMode()), m});
        // Service bits are taken only from contexts that serve the IM connection.
        if (m & (1u << kDataConnectionIM)) serviceBits |= o->getServiceBits();
    }
    // Intermediate states are held back from clients, and the cache is left alone, so the settled
    // state is compared with the last record really sent. A forced off is posted regardless.
    if (!forceOff && transitional) {
        log.log(fku::level::kInfo, "Not posting pdpDataContextState event since we are in transitional state");
        submitStateMetrics();
        if (notifyRadio) reportToDataModel(pdpId_, 0, reason);
        return;
    }
    reportToDataModel(pdpId_, 0, "posing DataStatus");
    const bool hit = checkDataStatusCache(record.data(), kStatusWords);
    char mask[16];
    std::snprintf(mask, sizeof mask, "0x%x", static_cast<uint32_t>(record[5]));
    log.logf(fku::level::kInfo, "%s { pdp=%d state=%d dataAtt=%d ind=%d roam=%d mask=%s(%s) tech=%d IPf=%d override=%d } %s%s%s",
             hit ? "state cache hit -----" : "state change -----", record[0], record[1], record[2], record[3], record[4],
             getConnectionMaskLetters(static_cast<uint32_t>(record[5])).c_str(), mask, record[6], record[7], record[8],
             reason.c_str(), notifyRadio ? " *" : "", forceOff ? "f" : "");
    // The set of connections may have changed since the interface came up, so the rank is worked
    // out again while it is active.
    if (top == kDataContextStateActive) applyInterfaceRank();
    // A hit holds back only this client event; the two events after it still fire.
    if (!hit) {
        std::copy(record.begin(), record.end(), cached_.begin());
        cachedLength_ = kStatusWords;
        event::data::notifyClientsOfQRMEvent.fire(DataQRMEvent{213, std::vector<int32_t>(record.begin(), record.end())});
    }
    event::global::pdpContextStateChange.fire(pdpId_, clientState(top), record[5], false, static_cast<IPFamily>(record[7]));
    event::data::pdpDataContextState.fire(pdpId_, clientState(top), record[5], modeMasks, serviceBits);
    submitStateMetrics();
    if (notifyRadio) reportToDataModel(pdpId_, 0, reason);
}

// Only compares; storing the record is left to the caller. Lengths are compared first, so words of
// a cleared cache are never looked at. The first difference is logged with its position.
bool DataCollocationCommon::checkDataStatusCache(const int32_t* record, int32_t length) const {
    fku::StaticLogger log = logger("checkDataStatusCache");
    if (length != cachedLength_) {
        log.logf(fku::level::kInfo, "miss, count: %d != %d(cached)", length, cachedLength_);
        return false;
    }
    for (int32_t i = 0; i < length; ++i) {
        if (record[i] != cached_[static_cast<size_t>(i)]) {
            log.logf(fku::level::kInfo, "miss, param[%d]: %d != %d(cached)", i, record[i], cached_[static_cast<size_t>(i)]);
            return false;
        }
    }
    log.log(fku::level::kInfo, "hit");
    return true;
}

// Reports the highest state of each family, but only when it differs from the last one reported.
// Without observers it returns early and leaves those remembered states as they are.
void DataCollocationCommon::submitStateMetrics() {
    if (observers_.empty()) return;
    const std::string apn = (*observers_.begin())->getAPNName();
    const uint32_t mask = getConnectionMask();
    auto highest = [this](int32_t family) {
        DataContextState s = kDataContextStateIdle;
        for (const DataCollocationObserver* o : observers_) s = std::max(s, o->getDataContextState(family));
        return s;
    };
    struct PerFamily {
        int32_t family;
        DataContextState* cached;
        uint32_t id;
        const char* name;
    };
    for (const PerFamily& f : {PerFamily{kDataProtocolFamilyIPv4, &cachedV4Status_, kMetricStateChangeV4, "TelvanePDPContextStateChangeV4"},
                               PerFamily{kDataProtocolFamilyIPv6, &cachedV6Status_, kMetricStateChangeV6, "TelvanePDPContextStateChangeV6"}}) {
        const DataContextState now = highest(f.family);
        // If IPv4 went from activating to active and IPv6 stayed idle, only the IPv4 metric is
        // sent. The new state is remembered even when no submitter exists.
        if (now == *f.cached) continue;
        *f.cached = now;
        submitMetric(f.id, f.name,
                     kestros::plist::Value::dictionary({{"pdpId", kestros::plist::Value(pdpId_)},
                                                        {"state", kestros::plist::Value(static_cast<int32_t>(now))},
                                                        {"apn", kestros::plist::Value(apn)},
                                                        {"connectionMask", kestros::plist::Value(mask)}}));
    }
}

void DataCollocationCommon::submitPreActivateMetric(bool throttled) const {
    submitMetric(kMetricPreActivateState, "TelvanePDPContextPreActivateState",
                 kestros::plist::Value::dictionary({{"pdpId", kestros::plist::Value(pdpId_)},
                                                    {"throttled", kestros::plist::Value(throttled ? 1 : 0)}}));
}

// Called when o could not activate. Each other context that is still online was a possible source
// of a hand-over and is told that it failed, so it can carry on. Returns whether there was one; a
// null o is allowed and only leaves out the metric.
bool DataCollocationCommon::handleDataContextActivateFailed(int32_t family, DataCollocationObserver* o) {
    fku::StaticLogger log = logger("handleDataContextActivateFailed");
    const char* fam = getDataProtocolFamilyName(family);
    log.logf(fku::level::kInfo, "%s failed to activated on %s", o ? o->getName().c_str() : "(null)", fam);
    bool any = false;
    for (DataCollocationObserver* other : observers_) {
        if (other == o || !isOnline(*other, kDataProtocolFamilyAny)) continue;
        log.logf(fku::level::kInfo, "Handover failed from %s to %s on %s", other->getName().c_str(),
                 o ? o->getName().c_str() : "(null)", fam);
        if (o) submitPDPContextHandoverMetric_sync(*o, false, 0);
        other->handOverToOtherFailed(family);
        any = true;
    }
    return any;
}

// Called when the network dropped o: looks for another context to take the family over. True means
// an activation for hand-over was started. False means that another context is already online in
// the family, or that none is suitable.
bool DataCollocationCommon::handleDataContextNetworkDisconnect(int32_t family, DataCollocationObserver* o) {
    fku::StaticLogger log = logger("handleDataContextNetworkDisconnect");
    const char* fam = getDataProtocolFamilyName(family);
    log.logf(fku::level::kInfo, "%s disconnected by network on %s", o ? o->getName().c_str() : "(null)", fam);
    DataCollocationObserver* target = nullptr;
    for (DataCollocationObserver* other : observers_) {
        if (other == o) continue;
        if (isOnline(*other, family)) {
            log.logf(fku::level::kInfo, "Have been handed over from %s to %s on %s and up", o ? o->getName().c_str() : "(null)",
                     other->getName().c_str(), fam);
            return false;
        }
        const DataContextState state = other->getDataContextState(family);
        // The first idle or activating context is kept as the candidate, but the loop goes on,
        // because a later observer may turn out to be online already and make a switch needless.
        if (!target && (state == kDataContextStateIdle || state == kDataContextStateActivating)) target = other;
    }
    // A switch needs o to support it and to prefer the candidate's type; when asked about that
    // type, o must answer with the same one.
    if (!target || !o || !o->isSwitchOverSupported() ||
        o->getPreferredDataContextType(target->getDataContextType()) != target->getDataContextType()) {
        return false;
    }
    log.logf(fku::level::kInfo, "hand over from %s to %s on %s", o->getName().c_str(), target->getName().c_str(), fam);
    return switchOverTo(o, target, family);
}

// Asks the target first whether it may activate; a nonzero code is logged and nothing is started.
// A true result means only that activation was requested, as the target still has to come back
// through bringOnline.
bool DataCollocationCommon::switchOverTo(DataCollocationObserver* from, DataCollocationObserver* to, int32_t family) {
    if (const int32_t error = to->checkActivation(); error != 0) {
        logger("switchOverTo").logf(fku::level::kInfo, "%s cannot be activated as error code %s.", to->getName().c_str(),
                                    QRMErrorString(static_cast<uint32_t>(error)));
        return false;
    }
    std::string reason = "disconnection";
    // The reason comes from the record of the context being left: a named IKE status for
    // kDataContextTech, a stored text for kDataContextBB. For other types, or without a source,
    // "disconnection" stays.
    if (from) {
        const DataHandoverRecord record = from->getHandoverRecord(family);
        if (from->getDataContextType() == kDataContextTech) reason = KXIPSecNotifyIKEStatusName(record.values[0]);
        else if (from->getDataContextType() == kDataContextBB) reason = record.texts[4];
    }
    to->activateForHandOver(family, "Hand over because of " + reason, "Telvane");
    return true;
}

// Reads the record on the calling thread, so it describes the moment of the hand-over; only the
// submission itself is queued.
void DataCollocationCommon::submitPDPContextHandoverMetric_sync(const DataCollocationObserver& o, bool sameAddress,
                                                                int32_t cause) const {
    const DataHandoverRecord r = o.getHandoverRecord(kDataProtocolFamilyIPv4v6);
    makeStaticLogger("DATA:").logf(fku::level::kInfo, "submitPDPContextHandoverMetric_sync(): Reason: %s", r.texts[0].c_str());
    // No radio model on this device: its three values are 0.
    submitMetric(kMetricHandover, "TelvanePDPContextHandover",
                 kestros::plist::Value::dictionary({{"pdpId", kestros::plist::Value(pdpId_)},
                                                    {"reason", kestros::plist::Value(r.texts[0])},
                                                    {"contextType", kestros::plist::Value(static_cast<int32_t>(o.getDataContextType()))},
                                                    {"sameAddress", kestros::plist::Value(sameAddress ? 1 : 0)},
                                                    {"model1", kestros::plist::Value(0)},
                                                    {"model2", kestros::plist::Value(0)},
                                                    {"text1", kestros::plist::Value(r.texts[1])},
                                                    {"text2", kestros::plist::Value(r.texts[2])},
                                                    {"cause", kestros::plist::Value(cause)},
                                                    {"connectionMask", kestros::plist::Value(getConnectionMask())},
                                                    {"durationMs", kestros::plist::Value(sinceMs(r))},
                                                    {"model3", kestros::plist::Value(0)}}));
}

// Values are gathered now and captured by copy, because the observer may have changed or gone when
// the submitter runs the closure. The duration is limited to INT32_MAX before it is narrowed, so a
// very long one cannot turn negative.
void DataCollocationCommon::submitActivationEndMetric(const DataCollocationObserver& o, bool success, int32_t error) const {
    auto submitter = mtx::metrics::MTXSubmitMetrics::instance();
    if (!submitter) return;
    const DataHandoverRecord r = o.getHandoverRecord(kDataProtocolFamilyIPv4v6);
    submitter->submit([pdp = pdpId_, success, error, r, ip = o.getIPAddress(kDataProtocolFamilyIPv4), dns1 = o.getDNS(1),
                       dns2 = o.getDNS(2), type = static_cast<int32_t>(o.getDataContextType()), kind = o.getReportedContextKind(),
                       ms = static_cast<int32_t>(std::min<int64_t>(sinceMs(r), INT32_MAX))] {
        mtx::metrics::submitPdpContextActivationEndMetric(pdp, success, error, ip, dns1, dns2, type, kind, ms, r.texts[0], r.texts[1],
                                                          r.texts[2], r.values[0]);
    });
}

void DataCollocationCommon::submitDeactivationMetric(const DataCollocationObserver& o, int32_t family) const {
    const DataHandoverRecord r = o.getHandoverRecord(family);
    // A context that recorded nothing has no reason to report, so no metric is sent.
    if (!r.holdsAnything()) return;
    auto submitter = mtx::metrics::MTXSubmitMetrics::instance();
    if (!submitter) return;
    submitter->submit([r] {
        mtx::metrics::submitPdpContextDeactivateMetric(r.values[0], r.texts[0], r.texts[1], r.texts[2], r.texts[3], r.texts[4],
                                                       r.values[1], r.values[2]);
    });
}

// Only stores and logs a change; acting on it is up to dataCollocationAssertionUpdate.
void DataCollocationCommon::setAsserted(bool value) {
    if (value == asserted_) return;
    logger("setAsserted").logf(fku::level::kInfo, "from %s to %s", yesNo(asserted_), yesNo(value));
    asserted_ = value;
}

// Set when the index loses its assertion while a context is online, and from then on allows a
// settings update to tear idle contexts down. A new assertion, a bringOnline attempt or taking the
// interface down clears it.
void DataCollocationCommon::setAssertionGone(bool value) {
    if (value == assertionGone_) return;
    logger("setAssertionGone").logf(fku::level::kInfo, "from %s to %s", yesNo(assertionGone_), yesNo(value));
    assertionGone_ = value;
}

// The names have a mutex of their own, unlike the observers, and are handed out by copy, so
// neither call depends on queue_.
void DataCollocationCommon::setAssertions(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lock(assertionsMutex_);
    if (&names != &assertions_) assertions_ = names;
}

std::vector<std::string> DataCollocationCommon::getAssertions() const {
    std::lock_guard<std::mutex> lock(assertionsMutex_);
    return assertions_;
}

void DataCollocationCommon::dumpState() const {
    fku::StaticLogger log = makeStaticLogger("DATA:");
    auto join = [](const std::vector<std::string>& items) {
        std::string out;
        for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
        return out;
    };
    log.logf(fku::level::kInfo, "%s:", name_.c_str());
    log.logf(fku::level::kInfo, "\tfInactivityTimeoutSec=%llu, fStatistics(_in=%u, _out=%u)",
             static_cast<unsigned long long>(inactivityTimeoutSec_), statistics_.in, statistics_.out);
    // The index moves on only after a throttle timer fires, so this shows the delay of the running
    // timer or, without one, of the next.
    log.logf(fku::level::kInfo, "\tfThrottleTimerArrayIndex=%u, throttleTimeoutSec=%u", throttleIndex_, kThrottleSec[throttleIndex_]);
    log.logf(fku::level::kInfo, "\tfAsserted=%d, fAssertionGone=%d", asserted_ ? 1 : 0, assertionGone_ ? 1 : 0);
    log.logf(fku::level::kInfo, "\tfInactivityTimer=%s, fThrottleTimer=%s", inactivityTimer_ ? inactivityTimer_->getName().c_str() : "NULL",
             throttleTimer_ ? throttleTimer_->getName().c_str() : "NULL");
    log.logf(fku::level::kInfo, "\tfCachedV4Status=%s, fCachedV6Status=%s", getDataContextStateName(cachedV4Status_),
             getDataContextStateName(cachedV6Status_));
    log.logf(fku::level::kInfo, "\tfAssertions(%s)", join(getAssertions()).c_str());
    std::vector<std::string> names;
    for (const DataCollocationObserver* o : observers_) names.push_back(o ? o->getName() : "NULL");
    log.logf(fku::level::kInfo, "\tfDataCollocationObservers(%s)", join(names).c_str());
    dumpCollocationHostInterface(pdpId_);
}

// Tells clients that an activation failed. Error 0 posts nothing but returns true; a context that
// serves no connection returns false. Otherwise the metric, the client event and the error event
// all go out.
bool DataCollocationCommon::postPdpContextActivateError(int32_t family, int32_t error, DataCollocationObserver* o,
                                                        int32_t kindError) {
    fku::StaticLogger log = logger("postPdpContextActivateError");
    if (error == 0) {
        log.log(fku::level::kInfo, "Activate failed without error, huh?");
        return true;
    }
    // A null o gives mask 0 and leaves at the next test, which is what makes the dereference
    // further down valid.
    uint32_t mask = o ? o->getConnectionMask() : 0;
    if (mask == 0) {
        log.log(fku::level::kInfo, "Activate failed but connectionMask is 0");
        return false;
    }
    // A Wi-Fi context's own failure code says more than the shared one.
    submitActivationEndMetric(*o, false, o->getDataContextType() == kDataContextTech && kindError != 0 ? kindError : error);
    log.logf(fku::level::kInfo, " activate failed ----- { fPdpId=%d, errCode=%d, connectionMask=%s(0x%x), ipFamily=%s }", pdpId_, error,
             getConnectionMaskLetters(mask).c_str(), mask, getDataProtocolFamilyName(family));
    // Uses the same event number, 213, as the status record, but with six words and
    // kErrorEventCode at the end, where the status record has kStateEventCode.
    event::data::notifyClientsOfQRMEvent.fire(
        DataQRMEvent{213, {pdpId_, 0, getisDataAttached(), error, static_cast<int32_t>(mask), kErrorEventCode}});
    event::data::pdpContextActivateError.fire(pdpId_, QRMError(error), mask, IPFamily(family));
    return true;
}

// Zero, a negative value or NaN brings back the default of the index. A timer already running
// keeps its old interval; the new value counts when the next one is created.
void DataCollocationCommon::setInactivityTimeout(double seconds) {
    if (seconds == DBL_MAX) {
        // The largest value means "never time out", not a timer 136 years long.
        inactivityTimeoutSec_ = kNoInactivityTimer;
    } else if (seconds > 0) {
        // Converting a double beyond the 64-bit range is undefined, so from 1.8e19, just below
        // 2^64, the value means no timer. Smaller ones lose their fraction: 90.7 becomes 90.
        inactivityTimeoutSec_ = seconds >= 1.8e19 ? kNoInactivityTimer : static_cast<uint64_t>(seconds);
    } else {
        inactivityTimeoutSec_ = pdpId_ == 0 ? 300 : 120;
    }
}

uint32_t DataCollocationCommon::inactivityIntervalMs() const {
    // Clamped, never wrapped: 4,294,968 s would otherwise become 704 ms.
    if (inactivityTimeoutSec_ >= UINT32_MAX / 1000u) return UINT32_MAX;
    return static_cast<uint32_t>(inactivityTimeoutSec_ * 1000u);
}

// Withdraws the interface after repeated activation errors and starts a timer that offers it
// again. The first two errors are tolerated; the third starts throttling. A context that serves
// modem authentication alone is exempt.
void DataCollocationCommon::handleErrorThrottling(uint32_t errorCount, const DataCollocationObserver* o) {
    if (o && o->getConnectionMask() == kWirelessModemAuthenticationMask) return;
    if (errorCount <= 2) return;
    setCollocationThrottlingAvailability(pdpId_, false);
    // Errors during a running throttle withdraw the interface again, but neither extend the wait
    // nor start a second timer.
    if (throttleTimer_) return;
    uint32_t t = kThrottleSec[throttleIndex_];
    char text[160];
    std::snprintf(text, sizeof text,
                  "Throttling PDP context activation on context [%d] after %u activation errors. Next timer fire in %u sec",
                  pdpId_, errorCount, t);
    KESTROS_LOG(kestros::log::kErr, "{}", text);
    logger("handleErrorThrottling").logf(fku::level::kInfo, "%s", text);
    // The timer is a member, so a strong capture would form a cycle and keep the collocation
    // alive. weak_from_this needs an object owned by a shared_ptr; otherwise the callback would
    // find nothing and throttling would not end by itself.
    std::weak_ptr<DataCollocationCommon> weak = weak_from_this();
    DataTimer::create(throttleTimer_, "throttle timeout: " + std::to_string(pdpId_), t * 1000, 1000, queue_, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->throttleCallBack();
        // Each throttle that runs its full time moves the next one on to the following delay in
        // kThrottleSec: entry 0 first, then 1, staying at 5 from then on.
        if (self->throttleIndex_ < 5) ++self->throttleIndex_;
    });
    submitPreActivateMetric(true);
}

// Ends throttling, both when the timer fires and on request through clearThrottling. Without a
// timer only the metric is left out: the interface is still offered, the errors cleared and
// availability recalculated.
void DataCollocationCommon::throttleCallBack() {
    if (throttleTimer_) {
        submitPreActivateMetric(false);
        throttleTimer_.reset();
    }
    setCollocationThrottlingAvailability(pdpId_, true);
    KESTROS_LOG(kestros::log::kErr, "throttleCallBack(): Clearing throttle timer on context ID {}", pdpId_);
    logger("clearThrottling").log(fku::level::kInfo, "Clearing throttle timer");
    // Done before the recalculation event, so that a listener which activates again at once finds
    // the contexts without their old errors.
    for (DataCollocationObserver* o : observers_) o->clearActivateErrors();
    event::data::recalculateConnectionAvailability.fire(false, "Throttling cleared");
}

// With resetIndex false the longer waits already reached stay in force: an index of 3 is used
// again at the next throttle, while true starts over at entry 0.
void DataCollocationCommon::clearThrottling(bool resetIndex) {
    throttleCallBack();
    if (resetIndex) throttleIndex_ = 0;
}

// Compares the observers' assertions with the last known answer and acts on the result. While
// something asserts, the inactivity timer is dropped and nothing is torn down. Otherwise online
// contexts are deactivated at once if allowed, or left to the timer. Returns how many accepted
// deactivation.
uint32_t DataCollocationCommon::dataCollocationAssertionUpdate(bool tearDownNow, bool fromSettings) {
    fku::StaticLogger log = logger("dataCollocationAssertionUpdate");
    log.logf(fku::level::kInfo, "tearDownNow = %s", tearDownNow ? "true" : "false");
    if (isAsserted()) {
        setAssertionGone(false);
        setAsserted(true);
        if (inactivityTimer_) {
            log.log(fku::level::kInfo, "removing inactivity timeout due to assertion");
            inactivityTimer_.reset();
        }
        return 0;
    }
    // Saved before setAsserted overwrites it; it separates an assertion that has just gone from
    // one that was never there.
    bool wasAsserted = asserted_;
    setAsserted(false);
    uint32_t online = 0, deactivated = 0;
    for (DataCollocationObserver* o : observers_) {
        if (!isOnline(*o, kDataProtocolFamilyAny)) continue;
        if (wasAsserted) setAssertionGone(true);
        ++online;
        // Either the caller insists, or a settings change meets a lost assertion and a context
        // that permits idle teardown. The flag may come from this very loop or from an earlier
        // call.
        bool now = tearDownNow || (fromSettings && assertionGone_ && o->isIdleTeardownAllowed());
        if (now && o->deactivateDataContext(kDataProtocolFamilyAny, kDataContextDeactivateAssertionUpdate, "Telvane")) ++deactivated;
    }
    if (online == 0) return 0;
    // Every online context is going, so there is nothing left to time. If even one remains, the
    // timer is started, unless one already runs or the timeout is set to never.
    if (deactivated == online) {
        inactivityTimer_.reset();
    } else if (!inactivityTimer_ && inactivityTimeoutSec_ != kNoInactivityTimer) {
        log.logf(fku::level::kInfo, "no assertions, scheduling inactivity timeout %llu sec",
                 static_cast<unsigned long long>(inactivityTimeoutSec_));
        std::weak_ptr<DataCollocationCommon> weak = weak_from_this();
        DataTimer::create(inactivityTimer_, "inactivity timeout: " + std::to_string(pdpId_), inactivityIntervalMs(), 1000, queue_,
                                             [weak] {
                                                 if (auto self = weak.lock()) self->inactivityCallBack();
                                             });
        // Clears the baseline, so the first check compares against fresh counters and not against
        // readings from before this idle period.
        statistics_ = {};
    }
    return deactivated;
}

// Tears the index down when the traffic counters have not moved since the last check. It runs on
// queue_ through the timer, whose closure holds only a weak reference.
void DataCollocationCommon::inactivityCallBack() {
    fku::StaticLogger log = logger("inactivityCallBack");
    std::optional<DataCollocationStatistics> now = getStatistics();
    if (!now) {
        // Without counters nothing tells idle from busy; tearing down would hit busy contexts.
        log.log(fku::level::kInfo, "no traffic counters on this interface, not an idle check");
        return;
    }
    log.logf(fku::level::kInfo, "out=%u, in=%u", now->out, now->in);
    // A reading of out=10, in=5 against a stored 0, 0 is traffic: it is stored and the contexts
    // stay. The same reading at the next check means that nothing moved, and the teardown follows.
    if (!(*now == statistics_)) {
        statistics_ = *now;
        return;
    }
    log.logf(fku::level::kInfo, "Deactivating context %d, because it has gone idle", pdpId_);
    // Dropped before the contexts are told, so an assertion update caused by their deactivation
    // does not find the old timer still set.
    inactivityTimer_.reset();
    // Idle traffic counters are the interface's: every context on it goes.
    for (DataCollocationObserver* o : observers_) o->deactivateDataContext(kDataProtocolFamilyAny, kDataContextDeactivatePDPIdle, "Telvane");
}

// Stops both timers, so neither callback starts work during shutdown. Observers stay registered
// and are not deactivated here.
void DataCollocationCommon::shutDownCollocation() {
    inactivityTimer_.reset();
    throttleTimer_.reset();
    logger("shutDownCollocation").log(fku::level::kInfo, "shut down");
}

// The kind for a device without a baseband: its hooks only log and give fixed answers, while all
// decisions stay in the base class.
NoBBDataCollocation::NoBBDataCollocation(int32_t pdpId, kestros::dispatch::QueuePtr parent)
    : DataCollocationCommon(pdpId, "NoBB", std::move(parent)) {
    logger("NoBBDataCollocation").log(fku::level::kInfo, "");
}

// Reports success without touching an interface, so bringOnline goes on to mark the context online
// and fire its events.
bool NoBBDataCollocation::goOnline(DataCollocationObserver*, int32_t, bool) {
    logger("goOnline").log(fku::level::kInfo, "");
    return true;
}

void NoBBDataCollocation::goOffline(int32_t) { logger("goOffline").log(fku::level::kInfo, ""); }

// Having no counters makes inactivityCallBack return early, so contexts of this kind are never
// taken down as idle.
std::optional<DataCollocationStatistics> NoBBDataCollocation::getStatistics() const {
    logger("getStatistics").log(fku::level::kInfo, "");
    return std::nullopt;
}

void NoBBDataCollocation::setProtocolAvailable(const std::string&) { logger("setProtocolAvailable").log(fku::level::kInfo, ""); }

bool NoBBDataCollocation::refreshIPv6() {
    logger("refreshIPv6").log(fku::level::kInfo, "");
    return true;
}

bool NoBBDataCollocation::refreshDNS(DataCollocationObserver*, int32_t) {
    logger("refreshDNS").log(fku::level::kInfo, "");
    return true;
}

// This answer becomes the third word of the activation error event.
int32_t NoBBDataCollocation::getisDataAttached() const {
    logger("getisDataAttached").log(fku::level::kInfo, "");
    return 0;
}

// Creates one collocation for each index from 0 to count - 1, all with the same parent queue. A
// repeated call changes nothing while the registry is filled, and after a reset it fills it again.
// hasBaseband affects only the log line.
void fillDataCollocationRegistry(int32_t count, bool hasBaseband, kestros::dispatch::QueuePtr parent) {
    static std::once_flag once;
    // The reset hook outlives each filling of the registry, so it is registered once and not on
    // every call.
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard<std::mutex> lock(gRegistryMutex);
            gRegistry.clear();
        });
    });
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    if (!gRegistry.empty()) return;
    if (hasBaseband) makeStaticLogger("data").log(fku::level::kInfo, "no baseband collocation in this system; using the no-baseband kind");
    // make_shared is required, not just handy: the timers get their reference from weak_from_this,
    // which is empty for an object that no shared_ptr owns.
    for (int32_t i = 0; i < count; ++i) gRegistry.push_back(std::make_shared<NoBBDataCollocation>(i, parent));
}

// Null for a negative index, one past the end or an unfilled registry. The shared_ptr returned
// keeps the collocation alive even if the registry is cleared while the caller uses it.
std::shared_ptr<DataCollocationCommon> getDataCollocation(int32_t pdpId) {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    if (pdpId < 0 || static_cast<size_t>(pdpId) >= gRegistry.size()) return nullptr;
    return gRegistry[static_cast<size_t>(pdpId)];
}

// An index without a collocation counts as not throttled.
bool isDataCollocationThrottled(int32_t pdpId) {
    auto collocation = getDataCollocation(pdpId);
    return collocation && collocation->isThrottled();
}
