/*
 * Operates one packet-data interface of the host. goOnline and goOffline drive the IPv4 and IPv6
 * sides separately, each with its own record and state, and publish or withdraw addresses and DNS
 * servers in the dynamic store under the service's ID. IPv4 is configured directly; IPv6 runs
 * through a session whose reports reach ipv6ServiceChanged, by hand once and then from a monitor's
 * queue. mutex_ guards records, session and flags. ipv6PublishMutex_ keeps IPv6 publishing and
 * withdrawing from crossing and is taken before mutex_, never inside it. Tasks on queues reach a
 * manager only through a weak pointer to alive_.
 */
#include "Telvane/Source/KernixPDPManager/KernixPDPManager.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "QRM/Modules/Data/APNRecord.h"
#include "QRM/Modules/Data/DataContextEvents.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Controllers/WirelessTechnologyList.h"
#include "Telvane/Source/KernixPDPManager/KernixPDPConfig.h"
#include "Telvane/Source/KernixPDPManager/PDPServiceEntry.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/net/DynamicStore.h"

namespace {

using kestros::plist::Value;
using kestros::net::DynamicStore;
constexpr int32_t kDataModeEHRPD = 13;
constexpr uint32_t kIPAddressChangeMetric = 524367;
constexpr uint32_t kBundleTechEHRPD = 0x4;
constexpr uint32_t kMaskIMOnly = 1u << kDataConnectionIM;
constexpr uint32_t kMaskMMSOnly = 1u << kDataConnectionMMS;

fku::StaticLogger pkt() { return makeStaticLogger("pkt"); }

template <class... A>
void info(const char* format, A... args) {
    pkt().logf(fku::level::kInfo, format, args...);
}

const char* stateName(int32_t s) {
    switch (s) {
    case PDPInterfaceModel::kOnline: return "online";
    case PDPInterfaceModel::kOffline: return "offline";
    case PDPInterfaceModel::kError: return "error";
    default: return "???";
    }
}

bool isAllZeroIPv4(const QRMPacketAddress& a) { return a.isIPv4Address() && a.isIPAddressEmpty(); }

// A server text is IPv4 when it parses as one.
bool isIPv4Server(const std::string& text) { return QRMPacketAddress(text).ipv4Value() != 0xFFFFFFFFu; }

// A missing entity, one of another shape and one without a server array all give an empty list, so
// callers can loop without a check even before the first publication.
std::vector<std::string> serverTexts(const std::optional<Value>& entity) {
    std::vector<std::string> out;
    if (!entity || !entity->isDictionary()) return out;
    const Value* list = entity->get(pvn::kPropServerAddresses);
    if (!list || !list->isArray()) return out;
    for (const Value& v : list->elements()) {
        if (v.isString()) out.push_back(v.stringValue());
    }
    return out;
}

Value textArray(const std::vector<std::string>& texts) {
    kestros::plist::Array a;
    for (const auto& t : texts) a.append(Value(t));
    return std::move(a).freeze();
}

std::mutex gManagersMutex;
// Leaked with the process: restarts are delivered from queues that may outlive static teardown.
std::vector<std::weak_ptr<void>>* gManagers = new std::vector<std::weak_ptr<void>>();

}  // namespace

const char* getInterfaceAvailabilitySourceName(InterfaceAvailabilitySource source) {
    switch (source) {
    case InterfaceAvailabilitySource::kUnknown: return "kUnknown";
    case InterfaceAvailabilitySource::kActivation: return "kActivation";
    case InterfaceAvailabilitySource::kAirplaneMode: return "kAirplaneMode";
    case InterfaceAvailabilitySource::kDataEnabled: return "kDataEnabled";
    case InterfaceAvailabilitySource::kDataDisabledButton: return "kDataDisabledButton";
    case InterfaceAvailabilitySource::kDataPlan: return "kDataPlan";
    case InterfaceAvailabilitySource::kRoaming: return "kRoaming";
    case InterfaceAvailabilitySource::kThrottling: return "kThrottling";
    case InterfaceAvailabilitySource::kValidCarrierBundle: return "kValidCarrierBundle";
    case InterfaceAvailabilitySource::kCellularPlan: return "kCellularPlan";
    }
    return "???";
}

// alive_ is a small shared block pointing back at this manager. Queued work holds it weakly, so
// resetting it in the destructor is what tells later callbacks that the manager is gone.
KernixPDPManager::KernixPDPManager(bool primary, int32_t unit)
    : primary_(primary), unit_(unit), platform_(PDPHostPlatform::instance()), alive_(std::make_shared<Alive>(Alive{this})) {
    ipv4_.fIPFamily = kDataConnectionFamilyIPv4;
    ipv6_.fIPFamily = kDataConnectionFamilyIPv6;
    (void)KernixPDPConfig::instance();
    {
        std::lock_guard lock(gManagersMutex);
        // Entries whose manager is gone are dropped at each registration, which keeps the vector
        // from growing with every manager made.
        std::erase_if(*gManagers, [](const std::weak_ptr<void>& w) { return w.expired(); });
        gManagers->push_back(std::static_pointer_cast<void>(alive_));
    }
    info("Disconnect Callback for Dynamic Store registered successfully!");

    // The entry follows this manager's own technology: a change the configuration skipped as
    // compatible leaves the configuration's last technology behind.
    bool written = writeServiceEntryToSystemConfig(unit_, PDPServiceWriteMode::kWhenNeeded, primary_, technologyMask());
    // With an entry written, the manager can clear what the interface and the store still carry.
    // If no service ID is found yet, that is left undone; copyServiceID caches no failure, so
    // later calls look again.
    if (written) {
        if (copyServiceID()) {
            // Forced, because this manager has not brought the interface up and an unforced call
            // would leave the interface itself alone.
            goOffline(kDataConnectionFamilyIPv4, true);
            goOffline(kDataConnectionFamilyIPv6, true);
        } else {
            info("Did not find the service ID for %d; will try again later", unit_);
        }
    }
    info("Created PDP manager for unit %d", unit_);
    resetStatistics();
    // Without a service entry there is nothing to publish under, so both families start in the
    // error state.
    if (!written) {
        reportError(kDataConnectionFamilyIPv4, "Failed to get serviceID for IPV4");
        reportError(kDataConnectionFamilyIPv6, "Failed to get serviceID for IPV6");
    }
}

// The order matters: leaving gManagers first keeps a store restart from queueing new work for this
// object, and alive_ goes only after both families were told to go down. Clearing serviceID_ at
// the top does not hinder the withdrawal, as offlineCleanup looks the ID up afresh.
KernixPDPManager::~KernixPDPManager() {
    {
        std::lock_guard lock(mutex_);
        serviceID_.reset();
    }
    info("Deregistering the Disconnect callback with the Dynamic Store");
    {
        std::lock_guard lock(gManagersMutex);
        std::erase_if(*gManagers, [this](const std::weak_ptr<void>& w) {
            auto p = w.lock();
            return !p || static_cast<Alive*>(p.get())->manager == this;
        });
    }
    goOffline(kDataConnectionFamilyIPv4);
    goOffline(kDataConnectionFamilyIPv6);
    // Session callbacks still queued find the manager gone.
    std::lock_guard lock(mutex_);
    alive_.reset();
    ipv6Monitor_.reset();
    ipv6Session_.reset();
}

std::string KernixPDPManager::getInterfaceName() const { return "pdp_ip" + std::to_string(unit_); }

// ---- service ID -------------------------------------------------------------------------------

std::optional<std::string> KernixPDPManager::findServiceID() const {
    auto entries = platform_->copySetupInterfaces();
    if (entries.empty()) {
        info("Found no interfaces");
        return std::nullopt;
    }
    // The setup entries count devices from one: unit 0 is "ip1" here, while getInterfaceName calls
    // it "pdp_ip0".
    const std::string device = "ip" + std::to_string(unit_ + 1);
    for (const auto& [key, value] : entries) {
        if (!value.isDictionary()) continue;
        if (value.getString(pvn::kPropInterfaceType) != std::string(kPDPInterfaceType) ||
            value.getString(pvn::kPropInterfaceDeviceName) != device)
            continue;
        std::vector<std::string> parts;
        size_t start = 0;
        for (;;) {
            size_t slash = key.find('/', start);
            // On the last part slash is npos, and the count npos - start is still larger than what
            // remains, so substr takes the rest of the key.
            parts.push_back(key.substr(start, slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        // The ID is the fourth of five parts: a key of the form a/b/c/ID/e gives ID. A matching
        // entry whose key has another number of parts ends the search with nothing, without trying
        // the next.
        if (parts.size() != 5) return std::nullopt;
        return parts[3];
    }
    return std::nullopt;
}

// The cached ID wins and is not replaced here. The look-up runs without mutex_ because it reads
// the preferences; two threads may therefore both look, and the second check under the lock keeps
// the first result for both.
std::optional<std::string> KernixPDPManager::copyServiceID() {
    {
        std::lock_guard lock(mutex_);
        if (serviceID_) return serviceID_;
    }
    auto found = findServiceID();
    std::lock_guard lock(mutex_);
    if (found && !serviceID_) serviceID_ = found;
    return serviceID_;
}

// The reverse of copyServiceID: the present entries are asked first and the cache is only a
// substitute, so a service that has got a new ID is published under the new one. cacheEmptyMessage
// is a format string and must take exactly one integer, the unit.
std::optional<std::string> KernixPDPManager::serviceIDForPublishing(const char* cacheEmptyMessage) {
    if (auto id = findServiceID()) return id;
    info("Did not receive Service ID from PVNDynamicStore for Unit %d. Retrieving it from cache", unit_);
    std::optional<std::string> cached;
    {
        std::lock_guard lock(mutex_);
        cached = serviceID_;
    }
    if (!cached) {
        info(cacheEmptyMessage, unit_);
        return std::nullopt;
    }
    info("Found Service ID from cache for Unit %d, using it", unit_);
    return cached;
}

// ---- carrier values -----------------------------------------------------------------------------

std::string KernixPDPManager::carrierFallbackDns() const {
    auto v = platform_->carrierValue("FallbackDNSAddress");
    return v && v->isString() ? v->stringValue() : std::string();
}

bool KernixPDPManager::preferPrimaryDns() const {
    auto v = platform_->carrierValue("PreferPrimaryDNS");
    return v && v->isBool() && v->boolValue();
}

// Returns the size of the first item in the bundle's list that fits the current technology, or 0
// for none, which getMTU turns into the default. A malformed or non-matching item is passed over,
// but a matching one whose size is a floating-point number or beyond 32 bits ends the search with
// 0 instead of moving on.
int32_t KernixPDPManager::carrierMTU() const {
    auto list = platform_->carrierValue("MTU");
    if (!list || !list->isArray()) {
        info("No MTU value set in carrier plist, using default value!");
        return 0;
    }
    if (list->size() == 0) {
        info("MTU value set has zero items, using default value!");
        return 0;
    }
    // Copied under one lock so that mask and mode belong together: applyAPNChange sets them as a
    // pair.
    uint32_t technology;
    int32_t dataMode;
    {
        std::lock_guard lock(mutex_);
        technology = technologyMask_;
        dataMode = dataMode_;
    }
    const std::string techText = describeTechnologyMask(technology);
    const char* modeText = getDataModeName(dataMode);
    unsigned long i = 0;
    for (const Value& item : list->elements()) {
        unsigned long index = i++;
        if (!item.isDictionary()) {
            info("Item %lu is not an dictionary, continuing to next item!", index);
            continue;
        }
        const Value* size = item.get("size");
        const Value* mask = item.get("technology-mask");
        if (!size || !mask) {
            info("Item %lu doesn't have keys kCFMTUSizeKey and kCFTechMaskKey , continuing to next item!", index);
            continue;
        }
        if (!size->isNumber() || !mask->isNumber()) {
            info("Item %lu doesn't have keys kCFMTUSizeKey and kCFTechMaskKey properly formatted, continuing to next item!",
                 index);
            continue;
        }
        int64_t m = mask->asInt64();
        // Accepts a 32-bit mask written either signed or unsigned: -1 becomes 0xFFFFFFFF in the
        // cast below, the same as 4294967295.
        if (m < INT32_MIN || m > UINT32_MAX) {
            info("Item %lu couldn't retrieve from kCFTechMaskKey , continuing to next item!", index);
            continue;
        }
        uint32_t bits = static_cast<uint32_t>(m);
        if (bits == 0) {
            info("Item %lu kCFTechMaskKey has mask = %u, continuing to next item!", index, bits);
            continue;
        }
        // In data mode 13 the bundle's bit 0x4 is tested directly, so a mask of 0x5 fits and 0x3
        // does not. In other modes the bundle's bits are translated before they are compared with
        // the current technology.
        bool matches = dataMode == kDataModeEHRPD ? (bits & kBundleTechEHRPD) != 0
                                                  : (apn::bundleTechnologyToWirelessMask(bits) & technology) != 0;
        if (!matches) {
            info("The current technology %s (data mode:%s) is not in the CB MTU mask %s , continuing to next item!",
                 techText.c_str(), modeText, apn::describeBundleTechnologyMask(bits).c_str());
            continue;
        }
        int64_t s = size->asInt64();
        if (kestros::plist::isFloatKind(size->numberKind()) || s < INT32_MIN || s > INT32_MAX) {
            info("MTU fetching from carrier bundle was a error , re-mapping MTU to default");
            return 0;
        }
        info("MTU size %d found for current wireless technology %s (data mode:%s). CB mask %s", static_cast<int32_t>(s),
             techText.c_str(), modeText, apn::describeBundleTechnologyMask(bits).c_str());
        return static_cast<int32_t>(s);
    }
    return 0;
}

int32_t KernixPDPManager::getMTU() const {
    int32_t v = carrierMTU();
    // 1 and 65534 are both accepted; 0, which stands for every failure in carrierMTU, negative
    // sizes and anything from 65535 up give the default.
    if (v >= 1 && v <= 65534) return v;
    info("MTU from Carrier Bundle is %d exceeds min./max. limit, using default value of %d!", v, kDefaultMTU);
    return kDefaultMTU;
}

// ---- states -----------------------------------------------------------------------------------------

void KernixPDPManager::setStateLocked(PDPInterfaceModel& r, int32_t state) {
    // Expects mutex_ held. State changes go through here so that each one leaves a log line with
    // the old and the new state.
    info("unit %d: %s->%s", unit_, stateName(r.state), stateName(state));
    r.state = state;
}

// One text is kept for both families; goOnline prints it when it refuses a start. The record stays
// in error until a goOffline with a successful cleanup, since goOnline starts only from offline.
void KernixPDPManager::reportError(IPFamily family, const std::string& text) {
    std::string cut = text.substr(0, 255);
    pkt().logf(fku::level::kInfo, "%s", cut.c_str());
    std::lock_guard lock(mutex_);
    lastError_ = cut;
    setStateLocked(record(family), PDPInterfaceModel::kError);
}

int32_t KernixPDPManager::getState(IPFamily family) const {
    std::lock_guard lock(mutex_);
    return record(family).state;
}

PDPInterfaceModel KernixPDPManager::getRecord(IPFamily family) const {
    std::lock_guard lock(mutex_);
    return record(family);
}

std::string KernixPDPManager::getLastErrorText() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

QRMPacketAddress KernixPDPManager::getIPAddress(IPFamily family) const {
    std::lock_guard lock(mutex_);
    const PDPInterfaceModel& r = record(family);
    // The record gets its address before publishing has succeeded, so it is handed out only once
    // the family is online; until then the answer is an empty address.
    return r.state == PDPInterfaceModel::kOnline ? r.fIpAddress : QRMPacketAddress();
}

// ---- going online -------------------------------------------------------------------------------

void KernixPDPManager::applyDNSRules(PDPInterfaceModel& r, const QRMPacketAddress& primaryDns,
                                     const QRMPacketAddress& secondaryDns, const std::string& fallbackDns) {
    // Expects mutex_ held. The first source that has something wins: the platform's override, the
    // network's server, then for the primary alone the carrier fallback. With none, the record
    // keeps its earlier server, which is why goOffline clears both. Without overrides, an empty
    // primary, a given secondary and a fallback make the fallback primary and leave the secondary
    // as given.
    if (auto o = platform_->dnsOverride(0)) r.fPrimaryDns = QRMPacketAddress(*o);
    else if (!primaryDns.isIPAddressEmpty()) r.fPrimaryDns = primaryDns;
    else if (!fallbackDns.empty()) {
        info("No DNS address given but falling back to carrier's default DNS address: %s", fallbackDns.c_str());
        r.fPrimaryDns = QRMPacketAddress(fallbackDns);
    }
    if (auto o = platform_->dnsOverride(1)) r.fSecondaryDns = QRMPacketAddress(*o);
    else if (!secondaryDns.isIPAddressEmpty()) r.fSecondaryDns = secondaryDns;
}

// Returns whether the family is online at the end. An already online family gives true and is not
// configured again; one in error gives false. A failure on the way sets no error state, so the
// next attempt needs no goOffline first. The traffic counts restart at the top, even for a call
// that is then refused.
bool KernixPDPManager::goOnline(const QRMPacketAddress& address, const QRMPacketAddress& primaryDns,
                                const QRMPacketAddress& secondaryDns, IPFamily family, int32_t reason) {
    resetStatistics();
    // Only IPv6 may start without an address: its session can report one later to
    // ipv6ServiceChanged.
    if (address.isIPAddressEmpty()) {
        if (family != kDataConnectionFamilyIPv6) {
            // The address comes from the network: refused, never a stop of the process.
            info("ASSERT %s", "model->fIPFamily == kDataConnectionFamilyIPv6");
            return false;
        }
        info("Unit %d going online with IPv6", unit_);
    } else {
        info("Unit %d going online with IP %s, DNS1 %s, DNS2 %s, ipFamily %u", unit_, address.ipAddressToString().c_str(),
             primaryDns.ipAddressToString().c_str(), secondaryDns.ipAddressToString().c_str(),
             static_cast<unsigned>(family));
    }
    const std::string fallbackDns = carrierFallbackDns();
    {
        std::lock_guard lock(mutex_);
        const PDPInterfaceModel& r = record(family);
        if (r.state != PDPInterfaceModel::kOffline) {
            info("Cannot go online, Error reason = %s", lastError_.c_str());
            return r.state == PDPInterfaceModel::kOnline;
        }
    }
    if (family == kDataConnectionFamilyIPv4 && !platform_->helperAvailable()) {
        info("Unable to create Telvane Helper. Cannot go online");
        return false;
    }

    int32_t lastMTU;
    {
        std::lock_guard lock(mutex_);
        lastMTU = record(family).lastMTU;
    }
    int32_t mtu;
    // A resumed connection keeps the MTU it had, even if the technology has changed meanwhile: a
    // stored 1400 is used again where getMTU would now give 1430. With 0 stored, the current value
    // is taken and remembered for the next resume.
    if (reason == kResumeReason && lastMTU != 0) {
        mtu = lastMTU;
        info("Reason for going online is resume(%d). Using last known MTU %d", kResumeReason, mtu);
    } else {
        mtu = getMTU();
        {
            std::lock_guard lock(mutex_);
            record(family).lastMTU = mtu;
        }
        info("Reason for going online is not resume(%d) or there is no last knonwn MTU. Using current RAT MTU %d", reason,
             mtu);
    }

    int32_t error = family == kDataConnectionFamilyIPv6
                        ? bringUpIPv6Service(address, mtu)
                        : platform_->configureInterfaceUp(unit_, address.ipv4Value(), address.ipv4Value(), mtu);
    if (error != 0) {
        info("Error bringup interface for unit %d for IPfamily %d", unit_, static_cast<int>(family));
        std::lock_guard lock(mutex_);
        return record(family).state == PDPInterfaceModel::kOnline;
    }
    {
        std::lock_guard lock(mutex_);
        PDPInterfaceModel& r = record(family);
        // An IPv6 start without an address leaves this field alone until ipv6ServiceChanged stores
        // the reported one. Address and DNS servers must be in the record before publishing, which
        // works from a copy of it.
        if (!address.isIPAddressEmpty()) r.fIpAddress = address;
        applyDNSRules(r, primaryDns, secondaryDns, fallbackDns);
    }

    if (family == kDataConnectionFamilyIPv6) {
        // Without a monitor the session's later reports would go unseen, so it is ended again and
        // the family goes back offline.
        if (!monitorIPv6Service()) {
            tearDownIPv6Service();
            std::lock_guard lock(mutex_);
            if (ipv6_.state != PDPInterfaceModel::kOffline) setStateLocked(ipv6_, PDPInterfaceModel::kOffline);
        } else {
            std::lock_guard lock(mutex_);
            if (ipv6_.state != PDPInterfaceModel::kOnline) setStateLocked(ipv6_, PDPInterfaceModel::kOnline);
        }
    } else {
        PDPInterfaceModel snapshot = getRecord(family);
        info("fIpAddress  %s", snapshot.fIpAddress.ipAddressToString().c_str());
        info("fPrimaryDns  %s", snapshot.fPrimaryDns.ipAddressToString().c_str());
        info("fSecondaryDns  %s", snapshot.fSecondaryDns.ipAddressToString().c_str());
        // The state turns online only after the store has accepted the entries; otherwise the
        // interface just configured is taken down again and the record stays offline.
        if (notifySystemConfigOfSettings(family)) {
            std::lock_guard lock(mutex_);
            setStateLocked(ipv4_, PDPInterfaceModel::kOnline);
        } else {
            (void)platform_->configureInterfaceDown(unit_, address.ipv4Value());
        }
    }
    std::lock_guard lock(mutex_);
    return record(family).state == PDPInterfaceModel::kOnline;
}

// ---- publishing -------------------------------------------------------------------------------

std::optional<Value> KernixPDPManager::buildDNSDictionary(const PDPInterfaceModel& snapshot,
                                                          const std::string& serviceID, const std::string&) {
    // Both families share one DNS entity, so a write has to carry the other family's servers
    // along. This family's own come from the snapshot, primary first; those already published for
    // it are dropped and replaced.
    std::vector<std::string> list;
    for (const QRMPacketAddress* a : {&snapshot.fPrimaryDns, &snapshot.fSecondaryDns}) {
        if (!isAllZeroIPv4(*a) && !a->isIPAddressEmpty()) list.push_back(a->ipAddressToString());
    }
    // Judged by this family's servers alone, before the other's are merged in. An empty result
    // makes the callers give up without writing.
    if (list.empty() && !allowNoDNS(unit_)) {
        info("Empty DNS Servers list is not allowed for Unit %d", unit_);
        return std::nullopt;
    }
    const std::string key = makeServiceEntityKey(pvn::kDomainState, serviceID, pvn::kEntDNS);
    const bool mineIsIPv4 = snapshot.fIPFamily == kDataConnectionFamilyIPv4;
    const bool prefer = preferPrimaryDns();
    bool insertedFirst = false;
    for (const std::string& text : serverTexts(platform_->copyValue(key))) {
        if (isIPv4Server(text) == mineIsIPv4) continue;
        // When the bundle prefers the primary, the first server of the other family goes to second
        // place. Own servers A and B with C and D from the other family give A, C, B, D; without
        // the preference they give A, B, C, D.
        if (prefer && !insertedFirst) {
            insertedFirst = true;
            if (list.empty()) list.push_back(text);
            else list.insert(list.begin() + 1, text);
        } else {
            list.push_back(text);
        }
    }
    return Value::dictionary({{pvn::kPropServerAddresses, textArray(list)}});
}

// For IPv6 the caller holds ipv6PublishMutex_, so that no withdrawal runs between reading the
// dictionary and writing it. Without a service ID, an IPv6 dictionary or a permitted DNS list the
// result is false and nothing is written.
bool KernixPDPManager::notifySystemConfigOfSettings(IPFamily family) {
    info("%s: In Function", "notifySystemConfigOfSettings");
    auto id = serviceIDForPublishing("Cache is also NULL, bailing out, not setting IP address or DNS for Unit %d");
    if (!id) return false;

    PDPInterfaceModel snapshot;
    std::optional<Value> entity;
    {
        std::lock_guard lock(mutex_);
        snapshot = record(family);
        if (family == kDataConnectionFamilyIPv6) entity = ipv6Dictionary_;
    }
    if (family == kDataConnectionFamilyIPv4) {
        const std::string name = getInterfaceName();
        const std::string address = snapshot.fIpAddress.ipAddressToString();
        // The interface's own address serves as its router too, with a mask that covers this
        // single address.
        entity = Value::dictionary({{pvn::kPropAddresses, Value::array({Value(address)})},
                                    {pvn::kPropRouter, Value(address)},
                                    {pvn::kPropSubnetMasks, Value::array({Value("255.255.255.255")})},
                                    {pvn::kPropInterfaceName, Value(name)},
                                    {"NetworkSignature", Value("Cellular WAN: " + name)}});
    } else if (!entity) {
        info("IPv6 dictionary for PVN is not ready yet for Unit %d, bailing out", unit_);
        return false;
    }
    const std::string ipKey = makeServiceEntityKey(
        pvn::kDomainState, *id, family == kDataConnectionFamilyIPv6 ? pvn::kEntIPv6 : pvn::kEntIPv4);
    auto dns = buildDNSDictionary(snapshot, *id, {});
    if (!dns) {
        info("Failed to create PVND Dict for DNS for Unit %d, bailing out", unit_);
        return false;
    }
    const std::string dnsKey = makeServiceEntityKey(pvn::kDomainState, *id, pvn::kEntDNS);
    bool ok = platform_->setMultiple({{ipKey, *entity}, {dnsKey, *dns}}, {});
    info("PVNDynamicStoreSetMultiple() result %u for Unit %d", ok ? 1u : 0u, unit_);
    return ok;
}

bool KernixPDPManager::refreshDNS(IPFamily family, const QRMPacketAddress& primaryDns,
                                  const QRMPacketAddress& secondaryDns) {
    info("Unit %d is refreshing DNS, DNS1 %s, DNS2 %s, ipFamily %u", unit_, primaryDns.ipAddressToString().c_str(),
         secondaryDns.ipAddressToString().c_str(), static_cast<unsigned>(family));
    const std::string fallbackDns = carrierFallbackDns();
    PDPInterfaceModel snapshot;
    {
        std::lock_guard lock(mutex_);
        // The servers stay in the record even if publishing fails below, so a later full
        // publication, such as after a store restart, uses them.
        applyDNSRules(record(family), primaryDns, secondaryDns, fallbackDns);
        snapshot = record(family);
    }
    info("%s: In Function", "refreshDNS");
    auto id = serviceIDForPublishing("Cache is also NULL, bailing out, not setting DNS for Unit %d");
    if (!id) return false;
    auto dns = buildDNSDictionary(snapshot, *id, fallbackDns);
    if (!dns) {
        info("Failed to create PVND Dict for DNS for Unit %d, bailing out", unit_);
        return false;
    }
    bool ok = platform_->setMultiple({{makeServiceEntityKey(pvn::kDomainState, *id, pvn::kEntDNS), *dns}}, {});
    info("PVNDynamicStoreSetMultiple() result %u for Unit %d", ok ? 1u : 0u, unit_);
    return ok;
}

// The unit doubles as index into the APN list, so a negative one is refused before the cast would
// turn it into a huge index. No APN at that index means DNS is required.
bool KernixPDPManager::allowNoDNS(int32_t unit) {
    fku::StaticLogger log = makeStaticLogger("DATA:kx-apn:allowNoDNS");
    if (unit < 0) return false;
    auto apn = KernixPDPConfig::instance().getAPN(static_cast<size_t>(unit));
    if (!apn) return false;
    if (apn->allowNoDNS) {
        log.logf(fku::level::kInfo, "pdp%d, APN allows no DNS", unit);
        return true;
    }
    // Compared for equality: the APN must serve this one kind of connection and nothing else. With
    // a further type bit set, neither this test nor the next one lets the empty list pass.
    if (apn->typeMask == kMaskIMOnly) {
        log.logf(fku::level::kInfo, "pdp%d, allowing no DNS", unit);
        return true;
    }
    if (apn->typeMask == kMaskMMSOnly) {
        log.logf(fku::level::kInfo, "pdp%d, allowing no DNS for (MMS-only)", unit);
        return true;
    }
    return false;
}

// ---- going offline ------------------------------------------------------------------------------

void KernixPDPManager::goOffline(IPFamily family, bool forced) {
    if (family != kDataConnectionFamilyIPv4 && family != kDataConnectionFamilyIPv6) return;
    info("Unit %d going offline, fIPFamily %u", unit_, static_cast<unsigned>(family));
    resetStatistics();
    PDPInterfaceModel snapshot = getRecord(family);
    // Only the teardown of the interface depends on the state or on forced; the record is cleared
    // and the store entries are withdrawn for a family that was already offline too.
    if (snapshot.state == PDPInterfaceModel::kOnline || forced) {
        if (family == kDataConnectionFamilyIPv6) {
            tearDownIPv6Service();
        } else {
            if (!platform_->helperAvailable()) return;
            if (int32_t e = platform_->configureInterfaceDown(unit_, snapshot.fIpAddress.ipv4Value()); e != 0) {
                char text[256];
                std::snprintf(text, sizeof text, "unable to bring down interface: %d for IPfamily %u", unit_,
                              static_cast<unsigned>(family));
                reportError(family, text);
            }
        }
    } else {
        info("Unit %d already offline for IPfamily %u", unit_, static_cast<unsigned>(family));
    }
    {
        std::lock_guard lock(mutex_);
        PDPInterfaceModel& r = record(family);
        // Cleared so that the next start does not inherit servers through applyDNSRules, and so
        // that a later publication finds none to list.
        r.fIpAddress = r.fPrimaryDns = r.fSecondaryDns = QRMPacketAddress("0.0.0.0");
    }
    bool cleaned;
    {
        // Going offline and going online run in turn on the data queue; only a report handled
        // meanwhile on the store's queue can publish, and its write finishes before this withdraw.
        std::unique_lock publish(ipv6PublishMutex_, std::defer_lock);
        // mutex_ must be free here: ipv6ServiceChanged takes the publish mutex first and mutex_
        // inside it, and the opposite order could deadlock.
        if (family == kDataConnectionFamilyIPv6) publish.lock();
        cleaned = offlineCleanup(family);
    }
    std::lock_guard lock(mutex_);
    PDPInterfaceModel& r = record(family);
    // The withdrawal alone decides the final state. Even a family put in error by a failed
    // teardown above ends offline when its cleanup succeeds, which lets goOnline try again.
    if (!cleaned) {
        if (r.state != PDPInterfaceModel::kError) setStateLocked(r, PDPInterfaceModel::kError);
    } else if (r.state != PDPInterfaceModel::kOffline) {
        setStateLocked(r, PDPInterfaceModel::kOffline);
        info("Unit %d is offline for IPfamily %u", unit_, static_cast<unsigned>(family));
    }
}

// Removes this family's address entity and takes its servers out of the shared DNS entity, which
// itself goes only when no server of the other family is left. With one IPv4 and one IPv6 server
// listed, IPv4 going down rewrites the list with the IPv6 one alone. False means that no service
// ID was found; the cached ID is not used here.
bool KernixPDPManager::offlineCleanup(IPFamily family) {
    const unsigned f = static_cast<unsigned>(family);
    info("Doing unit %d PVN cleanup while during offline for IPFamily %u", unit_, f);
    auto id = findServiceID();
    if (!id) {
        info("failed to get serviceID in unit %d for IPFamily %u", unit_, f);
        return false;
    }
    std::map<std::string, Value> set;
    std::vector<std::string> remove;
    const std::string dnsKey = makeServiceEntityKey(pvn::kDomainState, *id, pvn::kEntDNS);
    std::vector<std::string> remaining;
    for (const std::string& text : serverTexts(platform_->copyValue(dnsKey))) {
        if (isIPv4Server(text) != (family == kDataConnectionFamilyIPv4)) remaining.push_back(text);
    }
    if (!remaining.empty()) set[dnsKey] = Value::dictionary({{pvn::kPropServerAddresses, textArray(remaining)}});
    else remove.push_back(dnsKey);
    remove.push_back(
        makeServiceEntityKey(pvn::kDomainState, *id, family == kDataConnectionFamilyIPv6 ? pvn::kEntIPv6 : pvn::kEntIPv4));
    (void)platform_->setMultiple(set, remove);
    return true;
}

// ---- statistics ---------------------------------------------------------------------------------

void KernixPDPManager::getStatistics(uint32_t& txPackets, uint32_t& rxPackets, uint32_t& txBytes, uint32_t& rxBytes) {
    txPackets = rxPackets = txBytes = rxBytes = 0;
    auto c = platform_->interfaceCounters(getInterfaceName());
    if (!c) return;
    std::lock_guard lock(mutex_);
    // Unsigned 32-bit subtraction stays right when a counter wraps: a baseline of 0xFFFFFFF0 and a
    // counter of 0x10 give 0x20, that is 32. The traffic since the reset must stay below 2^32 for
    // that.
    txPackets = static_cast<uint32_t>(c->txPackets) - baseline_[0];
    rxPackets = static_cast<uint32_t>(c->rxPackets) - baseline_[1];
    txBytes = static_cast<uint32_t>(c->txBytes) - baseline_[2];
    rxBytes = static_cast<uint32_t>(c->rxBytes) - baseline_[3];
}

int KernixPDPManager::getStatistics(Statistics& out) {
    uint32_t v[4];
    getStatistics(v[0], v[1], v[2], v[3]);
    out = Statistics{v[0], v[1], v[2], v[3]};
    return 0;
}

// Takes the present counters as the new zero point instead of touching the interface's own.
// Without counters the baseline becomes 0, so later counts are the interface's own totals.
void KernixPDPManager::resetStatistics() {
    auto c = platform_->interfaceCounters(getInterfaceName());
    std::lock_guard lock(mutex_);
    if (!c) {
        std::fill(std::begin(baseline_), std::end(baseline_), 0u);
        return;
    }
    baseline_[0] = static_cast<uint32_t>(c->txPackets);
    baseline_[1] = static_cast<uint32_t>(c->rxPackets);
    baseline_[2] = static_cast<uint32_t>(c->txBytes);
    baseline_[3] = static_cast<uint32_t>(c->rxBytes);
}

// ---- availability, protocol family, rank --------------------------------------------------------

QRMPDPManager::ifstatus KernixPDPManager::getInterfaceStatus() {
    // kUnknown covers every case without a clear answer, from a missing service ID to a value that
    // is not a boolean, so kNotAvailable means a stored false.
    auto id = copyServiceID();
    if (!id) {
        info("PVN (service) key is not present");
        return kUnknown;
    }
    auto value = platform_->copyValue(makeServiceEntityKey(pvn::kDomainState, *id, pvn::kEntTelvane));
    if (!value || !value->isDictionary()) {
        info("dictionary com.quillon.Telvane in State:// is not present");
        return kUnknown;
    }
    const Value* available = value->get(pvn::kPropAvailable);
    if (available && available->isBool()) {
        info(" kPVNPropNetTelvaneAvailable Value =%s", available->boolValue() ? "true" : "false");
        return available->boolValue() ? kAvailable : kNotAvailable;
    }
    info("No key kPVNPropNetTelvaneAvailable value");
    return kUnknown;
}

// Each source keeps its last vote in availability_, and the interface is available only while no
// vote is false: if kRoaming has said no, a yes from kDataEnabled still combines to no. mutex_
// stays held over the read and the write of the store, because setProtocolAvailability updates the
// same entity.
void KernixPDPManager::setInterfaceAvailability(bool available, InterfaceAvailabilitySource source) {
    // The service ID is looked up before the lock: the look-up reads the preferences.
    auto id = copyServiceID();
    std::lock_guard lock(mutex_);
    info("setting interface availability, pdp: %d, source: %s available: %d", unit_,
         getInterfaceAvailabilitySourceName(source), available ? 1 : 0);
    // A call from kUnknown leaves no vote behind; its value counts for this call only, through the
    // start value of combined.
    if (source != InterfaceAvailabilitySource::kUnknown) availability_[source] = available;
    std::string line = "map for pdp:" + std::to_string(unit_) + " { ";
    bool combined = available;
    for (const auto& [s, v] : availability_) {
        line += " (";
        line += getInterfaceAvailabilitySourceName(s);
        line += ":";
        line += v ? "1" : "0";
        line += ")";
        combined = combined && v;
    }
    line += " } ";
    info("%s", line.c_str());
    info("changing interface availability, pdp: %d, available: %d", unit_, combined ? 1 : 0);

    ifstatus status = kUnknown;
    if (id) {
        auto value = platform_->copyValue(makeServiceEntityKey(pvn::kDomainState, *id, pvn::kEntTelvane));
        const Value* a = value && value->isDictionary() ? value->get(pvn::kPropAvailable) : nullptr;
        if (a && a->isBool()) status = a->boolValue() ? kAvailable : kNotAvailable;
    }
    info("(QRMPDPManager::ifstatus = %d, Boolean newstate =%d", static_cast<int>(status), combined ? 1 : 0);
    bool write;
    if (status == kUnknown) {
        write = true;
        info("returning value QRMPDPManager::ifstatus =  unknown %d", 1);
    } else {
        // Compared with what the store holds, not with the last value computed, so an entry the
        // store has lost reads as unknown and is written again.
        write = (combined && status == kNotAvailable) || (!combined && status == kAvailable);
        info("returning value %d", write ? 1 : 0);
    }
    if (write && id) {
        // This entity carries the protocol family beside the availability, so a write of one has
        // to bring the other along.
        Value entity = Value::dictionary({{pvn::kPropAvailable, Value(combined)},
                                          {pvn::kPropAvailableProtocols, Value(static_cast<int32_t>(protocolFamily_))}});
        (void)platform_->setMultiple({{makeServiceEntityKey(pvn::kDomainState, *id, pvn::kEntTelvane), entity}}, {});
    }
}

bool KernixPDPManager::isInterfaceAvailable() const {
    std::lock_guard lock(mutex_);
    // With no votes yet the answer is true, as all_of over an empty map is true.
    return std::all_of(availability_.begin(), availability_.end(), [](const auto& e) { return e.second; });
}

void KernixPDPManager::setProtocolAvailability(DataProtocolFamily family, const char* reason) {
    auto id = copyServiceID();
    std::lock_guard lock(mutex_);
    if (family == protocolFamily_) return;
    // Remembered before the ID is checked: without an ID nothing is written now, but a later
    // availability write carries this family.
    protocolFamily_ = family;
    if (!id) return;
    const std::string key = makeServiceEntityKey(pvn::kDomainState, *id, pvn::kEntTelvane);
    // Read, changed and written back so that the availability value beside it survives.
    auto current = platform_->copyValue(key);
    kestros::plist::Dictionary d(current && current->isDictionary() ? *current : Value::dictionary({}));
    d.set(pvn::kPropAvailableProtocols, Value(static_cast<int32_t>(family)));
    (void)platform_->setMultiple({{key, std::move(d).freeze()}}, {});
    info("Configuring %d PDP manager to use protocol family: %s (reason %s)", unit_, getDataProtocolFamilyName(family),
         reason ? reason : "unknown");
}

void KernixPDPManager::setRankDefault(bool rankDefault) {
    auto id = copyServiceID();
    std::lock_guard lock(mutex_);
    // While rankPending_ is set, even an unchanged rank is written. Both fields change only after
    // the platform has accepted the rank, so a failed attempt is repeated by the next call with
    // the same value.
    if (!rankPending_ && rankDefault == rankDefault_) return;
    info("%d: Setting interface to %s\n", unit_, rankDefault ? "PrimaryRankDefault" : "PrimaryRankNever");
    if (!id) return;
    if (platform_->setPrimaryRank(*id, rankDefault)) {
        rankDefault_ = rankDefault;
        rankPending_ = false;
    }
}

// ---- APN change, restart, dump ------------------------------------------------------------------

bool KernixPDPManager::applyAPNChange(bool apnListChanged, bool technologyChanged, int32_t dataMode) {
    {
        std::lock_guard lock(mutex_);
        // Set before the entry is written below, since that takes technologyMask(). Without
        // technologyChanged the dataMode argument is ignored.
        if (technologyChanged) {
            dataMode_ = dataMode;
            technologyMask_ = getDataModeTechnologyMask(dataMode);
        }
        lastApplyMode_ = apnListChanged ? 1 : 2;
    }
    return writeServiceEntryToSystemConfig(
        unit_, apnListChanged ? PDPServiceWriteMode::kAlways : PDPServiceWriteMode::kUnchangedList, primary_,
        technologyMask());
}

uint32_t KernixPDPManager::technologyMask() const {
    std::lock_guard lock(mutex_);
    return technologyMask_;
}

int KernixPDPManager::getLastApplyMode() const {
    std::lock_guard lock(mutex_);
    return lastApplyMode_;
}

// Queued by notifyDynamicStoreRestart. The service entry is rewritten first, then each family that
// was online is published again from the values in memory, without touching the interface or the
// session.
void KernixPDPManager::handleDynamicStoreRestart() {
    info("Received the disconnect callback on PVNDynamicStore restart at object: %p", static_cast<void*>(this));
    info("Writing Service Entry after PVNDynamicStore restart at object: %p", static_cast<void*>(this));
    (void)writeServiceEntryToSystemConfig(unit_, PDPServiceWriteMode::kAlways, primary_, technologyMask());
    bool v4, v6;
    {
        std::lock_guard lock(mutex_);
        v4 = ipv4_.state == PDPInterfaceModel::kOnline;
        // IPv6 needs its dictionary as well: a session that is up but has reported no address yet
        // has nothing to publish.
        v6 = ipv6_.state == PDPInterfaceModel::kOnline && ipv6Dictionary_.has_value();
    }
    if (v4) {
        info("Previous state of PDP %p is online. Setting the IPv4 and DNS addresses in PVNDynamicStore",
             static_cast<void*>(this));
        (void)notifySystemConfigOfSettings(kDataConnectionFamilyIPv4);
    }
    if (v6) {
        info("Previous state of PDP %p is online. Setting the IPv6 and DNS addresses in PVNDynamicStore",
             static_cast<void*>(this));
        // A teardown since the check has reset the dictionary, so this publishes nothing.
        std::lock_guard publish(ipv6PublishMutex_);
        (void)notifySystemConfigOfSettings(kDataConnectionFamilyIPv6);
    }
}

// The managers are gathered under the lock and their tasks queued after it is released. Each task
// keeps only a weak pointer, so a manager destroyed before its turn is skipped.
void KernixPDPManager::notifyDynamicStoreRestart() {
    std::vector<std::shared_ptr<void>> live;
    {
        std::lock_guard lock(gManagersMutex);
        for (auto& w : *gManagers) {
            if (auto p = w.lock()) live.push_back(p);
        }
    }
    for (auto& p : live) {
        std::weak_ptr<void> weak = p;
        KernixPDPManager* m = static_cast<Alive*>(p.get())->manager;
        m->platform_->callbackQueue()->async([weak] {
            if (auto again = weak.lock()) static_cast<Alive*>(again.get())->manager->handleDynamicStoreRestart();
        });
    }
}

void KernixPDPManager::dump() const {
    fku::StaticLogger log = makeStaticLogger("DATA:");
    std::lock_guard lock(mutex_);
    if (serviceID_) log.logf(fku::level::kInfo, "fServiceID: %s\n", serviceID_->substr(0, 1023).c_str());
    else log.logf(fku::level::kInfo, "fServiceID: null\n");
    log.logf(fku::level::kInfo, "fRankDefault: %s\n", rankDefault_ ? "true" : "false");
}

// ---- IPv6 sessions ------------------------------------------------------------------------------

bool KernixPDPManager::hasIPv6Session() const {
    std::lock_guard lock(mutex_);
    return ipv6Session_ != nullptr;
}

int32_t KernixPDPManager::bringUpIPv6Service(const QRMPacketAddress& address, int32_t mtu) {
    std::lock_guard lock(mutex_);
    // An existing session counts as success, and the address and MTU of this call are not applied
    // to it.
    if (ipv6Session_) {
        info("IPv6 service %d is going up in progress, bail", unit_);
        return 0;
    }
    kestros::plist::Dictionary options;
    options.set(pvn::kOptionMTU, Value(mtu));
    options.set(pvn::kOptionNUD, Value(false));
    // With an address the session is configured manually with that address and its prefix length;
    // without one no IPv6 entity is passed, and the address is learnt from the session's reports.
    if (!address.isIPAddressEmpty()) {
        info("IPv6 service %d is going up with address %s/%d", unit_, address.ipAddressToString().c_str(),
             static_cast<int>(address.getPrefixLength()));
        options.set(pvn::kOptionIPv6Entity,
                    Value::dictionary({{pvn::kPropConfigMethod, Value(pvn::kValConfigMethodManual)},
                                       {pvn::kPropAddresses, Value::array({Value(address.ipAddressToString())})},
                                       {pvn::kPropPrefixLength, Value::array({Value(static_cast<int32_t>(address.getPrefixLength()))})}}));
    }
    ipv6Session_ = platform_->createIPv6Session(getInterfaceName(), std::move(options).freeze());
    if (!ipv6Session_) {
        info("Failed to create IPv6 service %d", unit_);
        return 5;
    }
    // Counts sessions made, not ended, so a handler can tell whether the session it read is still
    // the current one. After a teardown the number stays the same, which is why the handler tests
    // ipv6Session_ as well.
    ++ipv6SessionGeneration_;
    info("IPv6 service %d successfully created", unit_);
    return 0;
}

bool KernixPDPManager::monitorIPv6Service() {
    {
        std::lock_guard lock(mutex_);
        if (!ipv6Session_) return false;
        // The callback may still be queued when the destructor runs, so it holds alive_ weakly and
        // returns when that is gone.
        std::weak_ptr<Alive> weak = alive_;
        auto monitor = DynamicStore::create("com.quillon.Telvane:IPv6ServiceChange",
                                            [weak](DynamicStore&, const std::vector<std::string>&) {
                                                auto alive = weak.lock();
                                                if (!alive) return;
                                                info("Received callback for IPv6 PVNDynamicStore change at object: %p",
                                                     static_cast<void*>(alive->manager));
                                                alive->manager->ipv6ServiceChanged();
                                            });
        ipv6Monitor_ = monitor;
        if (!monitor || !monitor->setNotificationKeys({ipv6Session_->notificationKey()}) ||
            !monitor->setDispatchQueue(platform_->callbackQueue())) {
            info("IPv6 service for Unit %d PVNDynamicStore monitor setup failed", unit_);
            return false;
        }
    }
    // Asked once by hand: whatever the session had already reported before the monitor was
    // watching would raise no notification. mutex_ is released by now, as ipv6ServiceChanged takes
    // it itself.
    ipv6ServiceChanged();
    return true;
}

// Works in four steps: read the session's report under mutex_ and choose an outcome, publish or
// tear down under ipv6PublishMutex_, bring the record up to date under mutex_, and tell
// subscribers with no lock held. mutex_ is free between the steps, so the later ones check by
// generation that the reporting session is still the current one. The outcome starts as down: a
// branch that only logs therefore leads to the teardown.
void KernixPDPManager::ipv6ServiceChanged() {
    enum class Outcome { kUp, kDown, kIgnore } outcome = Outcome::kDown;
    QRMPacketAddress chosen;
    bool temporary = false;
    bool chosenAny = false;
    uint8_t prefix = 128;
    bool addressChanged = false;
    uint64_t reportingSession = 0;
    const std::string ifname = getInterfaceName();
    {
        std::lock_guard lock(mutex_);
        reportingSession = ipv6SessionGeneration_;
        info("Run into ipv6ServiceChanged for unit %d, fIPv6Addresses value is %p", unit_,
             ipv6Addresses_ ? static_cast<const void*>(&*ipv6Addresses_) : nullptr);
        std::optional<Value> information = ipv6Session_ ? ipv6Session_->copyInformation() : std::nullopt;
        const Value* dict = information && information->isDictionary() ? information->get(pvn::kEntIPv6) : nullptr;
        const Value* addresses = dict && dict->isDictionary() ? dict->get(pvn::kPropAddresses) : nullptr;
        if (!ipv6Session_) {
            info("Got ipv6ServiceChanged for Unit %d without valid fIPv6Service, bailing out", unit_);
        } else if (!information || !information->isDictionary()) {
            info("Get IPv6 Service Information Failed for Unit %d. Maybe parvaned restarted, ignore", unit_);
            // No information at all is not read as a loss of the address: the session and its
            // entries are left as they are.
            outcome = Outcome::kIgnore;
        } else if (!dict || !dict->isDictionary()) {
            info("No kPVNEntNetIPv6 key in IPv6 Service Information for Unit %d", unit_);
        } else if (ipv6Dictionary_ && (*ipv6Dictionary_ == *dict ||
                                       // the stored one may carry the router this manager added
                                       (!dict->get(pvn::kPropRouter) && [&] {
                                           // Without this comparison a report lacking a router
                                           // would differ from the stored copy each time, and the
                                           // same addresses would be published again on every
                                           // notification.
                                           kestros::plist::Dictionary stripped(*ipv6Dictionary_);
                                           stripped.remove(pvn::kPropRouter);
                                           return std::move(stripped).freeze() == *dict;
                                       }()))) {
            info("Nothing is changed for IPv6 Service Information for Unit %d, ignore", unit_);
            outcome = Outcome::kIgnore;
        } else if (!addresses || !addresses->isArray()) {
            info("No kPVNPropNetIPv6Addresses array in IPv6 Service Information for Unit %d", unit_);
        } else {
            // The walk stays under the lock: a teardown meanwhile would otherwise be overwritten by
            // the dictionary taken from the session it ended.
            for (const Value& v : addresses->elements()) {
                if (!v.isString()) continue;
                const std::string& text = v.stringValue();
                QRMPacketAddress a(text);
                if (!a.isIPv6Address()) {
                    info("IPv6iface:%s:inet_pton: %s", ifname.c_str(), text.c_str());
                    continue;
                }
                uint32_t flags = platform_->ipv6AddressFlags(ifname, a);
                info("IPv6iface:%s:flags: %x", ifname.c_str(), flags);
                // A lasting address beats a temporary one, and the last lasting one wins. For
                // temporary T1, lasting P1, temporary T2, lasting P2 the choice goes T1, P1, P1,
                // P2. If no address is usable, the outcome stays down.
                if (flags & PDPHostPlatform::kIPv6TemporaryFlag) {
                    if (chosenAny) {
                        info("IPv6iface:%s: ignoring temporary address %s", ifname.c_str(), text.c_str());
                    } else {
                        chosen = a;
                        chosenAny = temporary = true;
                        info("IPv6iface:%s: Temporary address found first %s", ifname.c_str(), text.c_str());
                    }
                } else {
                    chosen = a;
                    chosenAny = true;
                    temporary = false;
                    info("IPv6iface:%s: Found non temporary address %s, using it", ifname.c_str(), text.c_str());
                }
            }
            if (chosenAny) {
                const Value* prefixes = dict->get(pvn::kPropPrefixLength);
                if (prefixes && prefixes->isArray() && prefixes->size() > 0 && (*prefixes)[0].isNumber()) {
                    int64_t p = (*prefixes)[0].asInt64();
                    // Clamped before the narrowing to eight bits, where 300 would otherwise turn
                    // into 44. Without a usable length the prefix stays 128.
                    prefix = static_cast<uint8_t>(std::clamp<int64_t>(p, 0, 128));
                }
                if (dict->getString(pvn::kPropRouter)) {
                    ipv6Dictionary_ = *dict;
                } else {
                    info("No kPVNPropNetIPv6Router in IPv6 Service Information for Unit %d, use first IP Prefix", unit_);
                    // The chosen address, reduced by its prefix length, is then named as router.
                    // It is added to the stored copy only, so the session's next report still
                    // lacks it.
                    QRMPacketAddress router = chosen;
                    router.applyPrefixLength(prefix);
                    info("Use %s as Router in IPv6 Service Information for Unit %d", router.ipAddressToString().c_str(),
                         unit_);
                    kestros::plist::Dictionary d(*dict);
                    d.set(pvn::kPropRouter, Value(router.ipAddressToString()));
                    ipv6Dictionary_ = std::move(d).freeze();
                }
                info("ipv6ServiceChanged succeeded for unit %d, fIPv6Addresses value is %p", unit_,
                     static_cast<const void*>(addresses));
                // ipv6Addresses_ survives a teardown, so coming back with the same addresses is
                // not counted as a change; the first report is.
                if (!ipv6Addresses_ || !(*ipv6Addresses_ == *addresses)) {
                    ipv6Addresses_ = *addresses;
                    addressChanged = true;
                }
                outcome = Outcome::kUp;
            }
        }
        if (outcome == Outcome::kDown) ipv6Dictionary_.reset();
    }

    if (outcome == Outcome::kIgnore) return;
    bool stale = false;
    if (outcome == Outcome::kUp) {
        // Published only while the reporting session is still the current one; a teardown after
        // this check withdraws the entries after the write, as its cleanup waits for it.
        std::lock_guard publish(ipv6PublishMutex_);
        {
            std::lock_guard lock(mutex_);
            // Both tests are needed: a plain teardown leaves the generation as it was, and a
            // teardown followed by a new session leaves a session in place.
            stale = !ipv6Session_ || ipv6SessionGeneration_ != reportingSession;
        }
        if (!stale) (void)notifySystemConfigOfSettings(kDataConnectionFamilyIPv6);
    } else {
        // A newer session may have come up since this report was read: it is not this report's to
        // end. The ending and its withdraw go together, before any newer session can publish.
        std::lock_guard publish(ipv6PublishMutex_);
        stale = !tearDownIPv6ServiceOfGeneration(reportingSession);
        if (!stale) (void)offlineCleanup(kDataConnectionFamilyIPv6);
    }

    bool fire = false;
    QRMPacketAddress published;
    {
        std::lock_guard lock(mutex_);
        // The checks are repeated because both locks have been free since the last ones.
        if (outcome == Outcome::kDown && (stale || ipv6SessionGeneration_ != reportingSession)) {
            // The record is the newer session's now.
            info("IPv6 service %d has a newer session than the one that reported, ignore", unit_);
        } else if (stale || (outcome == Outcome::kUp && (!ipv6Session_ || ipv6SessionGeneration_ != reportingSession))) {
            // The session that reported went down since: its teardown's offline state stands.
            info("IPv6 service %d went down while its change was handled, ignore", unit_);
        } else if (outcome == Outcome::kUp) {
            chosen.setPrefixLength(prefix);
            ipv6_.fIpAddress = chosen;
            info("Unit %d is online for IPv6 with IP address %s%s", unit_, chosen.ipAddressToString().c_str(),
                 temporary ? "(temmporary only)" : "");
            info("fPrimaryDns  %s", ipv6_.fPrimaryDns.ipAddressToString().c_str());
            info("fSecondaryDns  %s", ipv6_.fSecondaryDns.ipAddressToString().c_str());
            if (ipv6_.state != PDPInterfaceModel::kOnline) setStateLocked(ipv6_, PDPInterfaceModel::kOnline);
            // A temporary address brings the family online but is not announced; the event waits
            // for a lasting one.
            fire = !temporary;
            published = ipv6_.fIpAddress;
        } else {
            ipv6_.fIpAddress = ipv6_.fPrimaryDns = ipv6_.fSecondaryDns = QRMPacketAddress("0.0.0.0");
            if (ipv6_.state != PDPInterfaceModel::kOffline) setStateLocked(ipv6_, PDPInterfaceModel::kOffline);
        }
    }
    // Fired after the lock: a subscriber may call straight back into this manager.
    if (fire) event::data::IPv6ServiceUp.fire(unit_, published);
    if (addressChanged) {
        info("IPv6 address change counted for unit %d", unit_);
        auto metrics = kestros::metrics::MetricsConnection::create("com.quillon.Telvane");
        if (metrics) {
            (void)metrics->submit(kIPAddressChangeMetric,
                                  kestros::metrics::MetricContainer::withDictionary(
                                      "TelvaneIPAddressChange", Value::dictionary({{"count", Value(1)}, {"kind", Value(6)}})));
        }
    }
}

void KernixPDPManager::tearDownIPv6Service() {
    uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        // If a new session is made between this read and the call below, the generations differ
        // and the new one is left alone.
        generation = ipv6SessionGeneration_;
    }
    (void)tearDownIPv6ServiceOfGeneration(generation);
}

bool KernixPDPManager::tearDownIPv6ServiceOfGeneration(uint64_t generation) {
    std::unique_ptr<IPv6ConfigSession> session;
    std::shared_ptr<DynamicStore> monitor;
    {
        std::lock_guard lock(mutex_);
        // False means that a newer session exists, and nothing is touched. True does not mean that
        // a session was still there: ending the same generation twice gives true both times.
        if (ipv6SessionGeneration_ != generation) return false;
        ipv6Dictionary_.reset();
        monitor = std::move(ipv6Monitor_);
        session = std::move(ipv6Session_);
    }
    // Released outside the lock: ending a session may tell its watchers.
    monitor.reset();
    // Ended after its monitor, so that this manager's own watcher is already released when the
    // session goes.
    session.reset();
    info("IPv6 service %d tear down successfully", unit_);
    return true;
}

bool KernixPDPManager::refreshIPv6Service() {
    std::lock_guard lock(mutex_);
    if (!ipv6Session_) return false;
    info("Refresh IPv6 service %d", unit_);
    // Called under mutex_, since a teardown on another thread could otherwise take the session
    // away during the call.
    ipv6Session_->refresh();
    return true;
}
