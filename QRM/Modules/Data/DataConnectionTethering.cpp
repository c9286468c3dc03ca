// The tethering connections and the coordinator that keeps their two PDNs apart.
#include <mutex>

#include "QRM/Modules/Data/DataConnection.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "kestros/base/Singleton.h"

namespace {

// One bit per connection type. At the positions the two have in the agents' type table, 4 and 5,
// this is 0x10 | 0x20 = 0x30.
constexpr uint32_t kTetheringBits = (1u << kDataConnectionWirelessModemTraffic) | (1u << kDataConnectionWirelessModemAuthentication);

// Carriers tear the traffic context down during authentication unless they say otherwise.
bool tearDownDuringAuthentication() {
    auto settings = getCarrierSettings();
    // With no carrier settings at hand the answer is the same as the bundle default: tear down.
    if (!settings) return true;
    auto v = settings->CopyValueFromBundleForKeyHierarchyWithDefault(
        kCarrierBundleDomain, {"TearDownTetheringDataContextDuringAuthentication"}, kestros::plist::Value(true), false);
    // Only an explicit boolean false turns the tear-down off. A missing value or one of another
    // type counts as true.
    return !(v && v->isBool() && !v->boolValue());
}

fku::StaticLogger managerLogger(const char* method) {
    return makeStaticLogger(std::string("DataConnectionTetheringManager:") + method);
}

}  // namespace

DataConnectionWirelessModemAuthentication::DataConnectionWirelessModemAuthentication(DataConnectionObserver* owner,
                                                                                     DataConnectionType type)
    : DataConnection(owner, "WirelessModemAuthentication", type) {
    logger("DataConnectionWirelessModemAuthentication").logf(fku::level::kInfo, "created <%p>", static_cast<void*>(this));
    // The manager works with a plain pointer to this object, so the registration here and the
    // forget() in the destructor belong together.
    DataConnectionTetheringManager::instance().setAuthConnection(this);
}

DataConnectionWirelessModemAuthentication::~DataConnectionWirelessModemAuthentication() {
    // Withdrawn first, while the object is still whole, so that the manager cannot reach a
    // connection that is being destroyed.
    DataConnectionTetheringManager::instance().forget(this);
    logger("~DataConnectionWirelessModemAuthentication").logf(fku::level::kInfo, "destroyed <%p>", static_cast<void*>(this));
}

void DataConnectionWirelessModemAuthentication::dumpState() const {
    DataConnection::dumpState();
    makeStaticLogger("DATA:").logf(fku::level::kInfo, "\tfAuthenticationInProgress=%d", authenticationInProgress_ ? 1 : 0);
}

// Returns true with postpone set when the traffic PDN has to come down first. The activation is
// then not lost: activateAuthenticationAfterTraffic() starts it again once the traffic connection
// reports its deactivation. In the other cases postpone is left untouched.
bool DataConnectionWirelessModemAuthentication::activateConnectionBeforeTrigger(bool& postpone) {
    if (activateOriginator() && DataConnectionTetheringManager::instance().handleActivateConnectionBeforeTrigger(true)) {
        postpone = true;
        return true;
    }
    return false;
}

DataConnectionWirelessModemTraffic::DataConnectionWirelessModemTraffic(DataConnectionObserver* owner, DataConnectionType type)
    : DataConnection(owner, "WirelessModemTraffic", type) {
    logger("DataConnectionWirelessModemTraffic").logf(fku::level::kInfo, "created <%p>", static_cast<void*>(this));
    DataConnectionTetheringManager::instance().setTrafficConnection(this);
}

DataConnectionWirelessModemTraffic::~DataConnectionWirelessModemTraffic() {
    DataConnectionTetheringManager::instance().forget(this);
    logger("~DataConnectionWirelessModemTraffic").logf(fku::level::kInfo, "destroyed <%p>", static_cast<void*>(this));
}

void DataConnectionWirelessModemTraffic::dumpState() const {
    DataConnection::dumpState();
    makeStaticLogger("DATA:").logf(fku::level::kInfo, "\tfTetheringAsserted=%d", tetheringAsserted_ ? 1 : 0);
}

// Tethering counts as asserted from either of two sources: a holder name found among the
// collocation values of any PDP context, or the flag set through the manager. The contexts are
// searched first and the first match ends the search, so the log names just one holder.
bool DataConnectionWirelessModemTraffic::isTetheringAsserted() const {
    fku::StaticLogger log = logger("isTetheringAsserted");
    const int32_t count = owner()->getContextCount();
    for (int32_t pdp = 0; pdp < count; ++pdp) {
        for (const std::string& name : owner()->getCollocationValues(pdp)) {
            if (DataConnectionTetheringManager::isTetheringHolder(name)) {
                log.logf(fku::level::kInfo, "found %s on pdp%d, assuming tethering asserted", name.c_str(), pdp);
                return true;
            }
        }
    }
    if (DataConnectionTetheringManager::instance().isTetheringAsserted()) {
        log.log(fku::level::kInfo, "TetheringAssertion is asserted by explicit assertion");
        return true;
    }
    log.log(fku::level::kInfo, "Tethering is not asserted");
    return false;
}

// The return value is constant; the actual answer is in asserted, worked out afresh on each call
// rather than taken from tetheringAsserted_.
bool DataConnectionWirelessModemTraffic::hasDataAssertionsTrigger(bool& asserted) const {
    asserted = isTetheringAsserted();
    return true;
}

// Second half of the sequence that deactivateTrafficForAuthentication() begins. The posted block
// captures nothing and goes through the manager, so this connection may be gone by the time it
// runs.
void DataConnectionWirelessModemTraffic::deactivatedTrigger() {
    // Posted: the tear-down may be reported from inside the authentication's own before-active
    // check, which then fails that activation; the new one must start after it.
    owner()->getQueue()->async([] { DataConnectionTetheringManager::instance().activateAuthenticationAfterTraffic(); });
}

bool DataConnectionWirelessModemTraffic::activateConnectionBeforeTrigger(bool& postpone) {
    // While authentication waits for the traffic PDN to go down, bringing traffic back up would
    // undo that tear-down, so the request is postponed. tetheringAsserted_ keeps its earlier value
    // on this path.
    if (activateOriginator() && !DataConnectionTetheringManager::instance().isTrafficActivationAllowed()) {
        logger("activateConnectionBeforeTrigger").log(fku::level::kInfo, "Current state does not allow tethering context activation");
        postpone = true;
        return true;
    }
    // Refreshes the cached state that dumpState() prints; the activation goes ahead whatever the
    // result.
    tetheringAsserted_ = isTetheringAsserted();
    return false;
}

bool DataConnectionWirelessModemTraffic::connectionAssertionUpdateTrigger(bool& keep) {
    fku::StaticLogger log = logger("connectionAssertionUpdateTrigger");
    tetheringAsserted_ = isTetheringAsserted();
    // Neither settings kind of this device allows a tear-down on assertion loss, so a lost
    // assertion goes through the base's check below.
    if ((getBBConnectionMask() & ~kTetheringBits) != 0) {
        // Some other connection shares the context. For example a mask of 0x31 with tethering bits
        // 0x30 leaves 0x01, so losing the tethering assertion must not take the context away from
        // that user.
        log.log(fku::level::kInfo, "Tethering is not only connection in mask, not tearing down context if assertion is gone");
        keep = false;
        return false;
    }
    log.log(fku::level::kInfo, "Tethering is only connection in mask, can tear down context if assertion is gone");
    return false;
}

DataConnectionTetheringManager& DataConnectionTetheringManager::instance() {
    static std::once_flag once;
    static DataConnectionTetheringManager* manager = nullptr;
    // The reset hook is registered once, together with the creation. It clears the contents and
    // not the pointer, so references handed out earlier stay valid across a reset.
    std::call_once(once, [] {
        manager = new DataConnectionTetheringManager;  // leaked: queue threads may log through it at exit
        kestros::registerSingletonReset([] { manager->reset(); });
    });
    return *manager;
}

// Assigning a fresh object also drops the two registered connections. Connections register in
// their constructors, so one that lives through a reset is unknown to the manager afterwards.
void DataConnectionTetheringManager::reset() { *this = DataConnectionTetheringManager(); }

void DataConnectionTetheringManager::setTetheringAsserted(bool asserted) { tetheringAsserted_ = asserted; }

bool DataConnectionTetheringManager::isTetheringHolder(const std::string& verifiedName) {
    // A substring match: the needle may stand anywhere in the name, so prefixes or suffixes around
    // it do not matter.
    return verifiedName.find(kNeedle) != std::string::npos;
}

// Compares identity before clearing. If a new connection has registered before the old one is
// destroyed, the old one's destructor leaves the new pointer in place.
void DataConnectionTetheringManager::forget(const DataConnection* connection) {
    if (auth_ == connection) auth_ = nullptr;
    if (traffic_ == connection) traffic_ = nullptr;
}

bool DataConnectionTetheringManager::isTrafficActivationAllowed() const {
    // The flag is set from the moment traffic is taken down for authentication until the
    // authentication is started again.
    if (!deactivatedAuthConnection_) return true;
    managerLogger("isTrafficActivationAllowed")
        .log(fku::level::kInfo, "trying to activate wireless modem while modem auth is on going - not allowed");
    return false;
}

bool DataConnectionTetheringManager::handleActivateConnectionBeforeTrigger(bool forAuthentication) {
    if (!forAuthentication) return false;
    if (!deactivateTrafficForAuthentication()) return false;
    managerLogger("handleActivateConnectionBeforeTrigger")
        .log(fku::level::kInfo, "postponding Auth activation until Traffic is brought down");
    return true;
}

bool DataConnectionTetheringManager::deactivateTrafficForAuthentication() {
    // The carrier's choice comes first: where both contexts may be up during authentication,
    // nothing is postponed.
    if (!tearDownDuringAuthentication()) return false;
    // Whether the traffic PDN is really up is asked of its settings, not of the state it
    // reports to the settings: a connection that skips that report would never look active.
    const int32_t trafficPdp = traffic_ ? traffic_->getPdpId() : -1;
    const bool trafficActive = traffic_ && traffic_->isActive();
    const int32_t authPdp = auth_ ? auth_->getPdpId() : -1;
    // There is nothing to bring down if traffic is absent or inactive, or if both use the same PDP
    // context. With traffic active on pdp 1 and authentication on pdp 2 the tear-down goes ahead;
    // with both on pdp 1 it would remove the very context authentication needs.
    if (!traffic_ || trafficPdp == authPdp || !trafficActive) return false;
    makeStaticLogger("pkt").log(fku::level::kInfo, "Deactivating traffic pdp because auth pdp is being activated");
    // Set before the call, so that a traffic activation requested from inside it is already held
    // back and the posted continuation finds the flag whenever it runs.
    deactivatedAuthConnection_ = true;
    traffic_->deactivateConnection(kDataProtocolFamilyAny, "auth pdp activating", "Telvane");
    return true;
}

void DataConnectionTetheringManager::activateAuthenticationAfterTraffic() {
    // Every reported traffic deactivation leads here, including ordinary ones. The flag tells
    // those apart, so authentication is not started without having been postponed.
    if (!auth_ || !deactivatedAuthConnection_) return;
    // Cleared before the activation so that a second queued call does nothing and traffic is no
    // longer held back.
    deactivatedAuthConnection_ = false;
    makeStaticLogger("pkt").log(fku::level::kInfo, "Activating for tethering authentication context");
    auth_->activateConnection(kDataProtocolFamilyAny, "tethering authentication", "Telvane");
}

void DataConnectionTetheringManager::dumpState() const {
    fku::StaticLogger log = makeStaticLogger("DATA:");
    log.log(fku::level::kInfo, "DataConnectionTetheringManager:");
    const std::string lines[] = {
        "\tfWirelessModemAuthConnection=" + (auth_ ? auth_->getName() : std::string("NULL")),
        "\tfWirelessModemTrafficConnection=" + (traffic_ ? traffic_->getName() : std::string("NULL")),
        "\tfTrafficActive=" + std::to_string(trafficActive_ ? 1 : 0) + ", fAuthActive=" + std::to_string(authActive_ ? 1 : 0) +
            ", fDeactivatedAuthConnection=" + std::to_string(deactivatedAuthConnection_ ? 1 : 0),
    };
    // Passed as an argument and not as the format, so a percent sign in a connection name is
    // printed as it is.
    for (const std::string& line : lines) log.logf(fku::level::kInfo, "%s", line.c_str());
}
