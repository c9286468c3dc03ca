/*
 * Presents one data connection to the platform's network stack as a network agent. State changes
 * enter through updateAgentState, which registers or unregisters the agent, moves it between
 * interfaces and sends updates; the stack's own request to start goes the other way, through
 * startDataAgentWithOptions to the data service. For the internet kind, a policy naming the
 * agent's UUID is kept in place while the agent is inactive. A failed stack call leads to
 * handleFailure, which rebuilds the agent once and then gives up. The agent pointer is guarded by
 * a mutex, while the remaining state has no lock and interface reports hop onto the queue before
 * touching it.
 */
#include "QRM/Modules/Data/DataConnectionAgent.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Modules/Data/DataTypes.h"
#include "QRM/Source/Common/QRMAssert.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Helper/Shared/Client/TVNHelper.h"
#include "Telvane/Helper/Shared/Client/TVNHelperClient.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "kestros/base/Singleton.h"

namespace {

// Once per process: the first failure asks for the socket dumps.
std::atomic<bool> gDumpedOnce{false};
// The bool exists so that its initializer runs during static initialization and registers the
// callback; a singleton reset then lets the next failure ask for the dumps again.
const bool gDumpResetRegistered = [] {
    kestros::registerSingletonReset([] { gDumpedOnce = false; });
    return true;
}();

const char* tf(bool v) { return v ? "true" : "false"; }

// Falls back to the shared service when no interface is set. The result can still be null, so
// callers must check it.
std::shared_ptr<DataServiceInterface> dataService() {
    if (auto service = getDataServiceInterface()) return service;
    return copySharedDataService();
}

}  // namespace

// Construction takes two steps because initAgent hands out weak_from_this(), which is empty until
// a shared_ptr owns the object. Calling initAgent from the constructor would give the agent and
// the observer dead back pointers.
std::shared_ptr<DataConnectionAgent> DataConnectionAgent::create(int32_t connectionType, std::string logName,
                                                                 kestros::dispatch::QueuePtr queue) {
    std::shared_ptr<DataConnectionAgent> a(new DataConnectionAgent(connectionType, std::move(logName), std::move(queue)));
    a->initAgent();
    auto agent = a->copyAgent();
    a->setPolicy(!(agent && agent->isActive()));
    // With giveUp true, a failed update at creation is only logged and recorded in failure_; it
    // starts no recovery.
    a->updateAgent(true);
    return a;
}

DataConnectionAgent::DataConnectionAgent(int32_t connectionType, std::string logName, kestros::dispatch::QueuePtr queue)
    : connectionType_(connectionType), logName_(std::move(logName)), queue_(std::move(queue)) {}

// The policy session goes first, since its policy names the UUID of the agent released next.
DataConnectionAgent::~DataConnectionAgent() {
    policySession_.reset();
    policySet_ = false;
    releaseAgent();
    interfaceObserver_.reset();
}

fku::StaticLogger DataConnectionAgent::logger(const char* op) const { return makeStaticLogger(logName_ + ":" + op); }

// Returns a strong reference, so a caller's agent stays alive even if recoverAgent replaces agent_
// meanwhile. The mutex is not recursive: calling this while holding agentMutex_ would deadlock.
std::shared_ptr<DataConnectionNetworkAgent> DataConnectionAgent::copyAgent() const {
    std::lock_guard<std::mutex> lock(agentMutex_);
    return agent_;
}

std::string DataConnectionAgent::uuidText() const {
    auto agent = copyAgent();
    return agent ? agent->agentUUID().string() : std::string("Invalid");
}

// Runs at creation and again on each recovery, so it must cope with an interface and an observer
// that already exist. A type outside 0 to kDataConnectionTotal - 1 leaves both the registration
// and the agent null; the update methods then return early and uuidText gives "Invalid".
void DataConnectionAgent::initAgent() {
    QRM_ASSERT(connectionType_ != kDataConnectionTotal);
    if (connectionType_ >= 0 && connectionType_ < kDataConnectionTotal) {
        registration_ = kestros::net::AgentRegistration::create(DataConnectionNetworkAgent::kDomain,
                                                                DataConnectionNetworkAgent::agentTypeFor(connectionType_));
        auto agent = std::make_shared<DataConnectionNetworkAgent>(connectionType_);
        // Each rebuilt agent gets a new identity, so anything that stored the old UUID, such as
        // the policy, has to be set again.
        agent->setAgentUUID(kestros::UUID::random());
        agent->setDataAgent(weak_from_this());
        // The internet kind starts with these three flags off and the other kinds with them on.
        // For persistent agents, updatePersistentAgentAvailability later changes the first two.
        bool notInternet = connectionType_ != kDataConnectionInternet;
        agent->setNetworkProvider(notInternet);
        agent->setUserActivated(notInternet);
        agent->setSpecificUseOnly(notInternet);
        agent->setVoluntary(true);
        // The agent is published only after it is configured, so a concurrent copyAgent sees
        // either none or one with its flags set. The lock ends with this block, before copyAgent
        // takes it again below.
        std::lock_guard<std::mutex> lock(agentMutex_);
        agent_ = std::move(agent);
    }
    auto agent = copyAgent();
    // The observer is created once and outlives recovery, because releaseAgent leaves it alone.
    if (!interfaceObserver_) {
        interfaceObserver_ = DataConnectionAgentInterfaceObserver::create(
            weak_from_this(), DataConnectionNetworkAgent::kDomain, DataConnectionNetworkAgent::agentTypeFor(connectionType_),
            logName_, uuidText());
    }
    // Persistent agents register right away; others wait until updateAgentState finds them active
    // or available. interface_ is empty at creation but can be set during recovery, and the new
    // agent then has to join that interface again.
    if (registration_ && agent && agent->isPersistent()) {
        fku::StaticLogger log = logger("initAgent");
        // Failures here are logged without calling handleFailure, because recovery itself runs
        // this method and would recurse.
        if (!registration_->registerAgent(agent)) {
            log.logf(fku::level::kInfo, "Failed to register NWAgent %s", uuidText().c_str());
            return;
        }
        log.logf(fku::level::kInfo, "Registered NWAgent %s", uuidText().c_str());
        if (!interface_.empty()) {
            log.logf(fku::level::kInfo, "Adding NWAgent %s to interface [%s]", uuidText().c_str(), interface_.c_str());
            if (!registration_->addToInterface(interface_)) {
                log.logf(fku::level::kInfo, "Failed to add NWAgent %s to network Interface [%s] on initAGent",
                         uuidText().c_str(), interface_.c_str());
            }
        }
    }
}

void DataConnectionAgent::updateAgentState(bool active, bool available, const std::string& interfaceName) {
    updateAgentState(active, available, interfaceName, false);
}

// The public overload passes giveUp false, so a failure triggers one recovery. Recovery calls back
// in here with giveUp true, and a second failure stops there, which bounds the retries to one per
// call.
void DataConnectionAgent::updateAgentState(bool active, bool available, const std::string& name, bool giveUp) {
    fku::StaticLogger log = logger("updateAgentState");
    auto agent = copyAgent();
    if (!registration_) {
        log.logf(fku::level::kInfo, "NWAgent %s !fRegistration\n", uuidText().c_str());
        return;
    }
    if (!agent) {
        log.logf(fku::level::kInfo, "NWAgent %s  !fAgent\n", uuidText().c_str());
        return;
    }
    bool pending = false;
    if (agent->isActive() != active) {
        bool old = agent->isActive();
        agent->setActive(active);
        // Going active on an interface not yet available sends no update now: active true with
        // interfaceAvailable_ false gives willUpdate false, and interfaceAvailabilityChanged sends
        // the update once the interface appears. Going inactive is always marked for an update.
        bool willUpdate = !(active && !interfaceAvailable_);
        log.logf(fku::level::kInfo, "NWAgent %s AgentActive %s->%s fIsInterfaceAvailable: %s willUpdate: %s\n",
                 uuidText().c_str(), tf(old), tf(active), tf(interfaceAvailable_), tf(willUpdate));
        pending = willUpdate;
    }
    if (available != available_) {
        log.logf(fku::level::kInfo, "NWAgent %s fAvailable %s->%s\n", uuidText().c_str(), tf(available_), tf(available));
        available_ = available;
    }
    // Neither active nor available: an ordinary agent is unregistered, while a persistent one
    // stays registered and only drops its provider and user flags, with an update if they changed.
    if (!available_ && !agent->isActive()) {
        if (registration_->isRegistered()) {
            if (!agent->isPersistent()) {
                log.logf(fku::level::kInfo, "Unregistering NWAgent %s", uuidText().c_str());
                if (!registration_->unregisterAgent()) {
                    log.logf(fku::level::kInfo, "Failed to unregister NWAgent %s", uuidText().c_str());
                    handleFailure(giveUp);
                }
            } else if (updatePersistentAgentAvailability(false)) {
                updateAgent(giveUp);
            }
        }
        setPolicy(!agent->isActive());
        return;
    }
    // The call stands to the left of || so that it runs even when pending is already true;
    // swapped, the short circuit would skip the flag change.
    if (agent->isPersistent()) pending = updatePersistentAgentAvailability(true) || pending;
    if (!registration_->isRegistered()) {
        setInterfaceName(name);
        log.logf(fku::level::kInfo, "Registering NWAgent %s, interface [%s]", uuidText().c_str(), interface_.c_str());
        if (!registration_->registerAgent(agent)) {
            log.logf(fku::level::kInfo, "Failed to register NWAgent %s", uuidText().c_str());
            handleFailure(giveUp);
            // Skipping the setPolicy call at the end is fine, because recoverAgent sets the policy
            // itself before it re-enters this method.
            return;
        }
        if (!interface_.empty()) {
            log.logf(fku::level::kInfo, "Adding NWAgent %s to interface [%s]", uuidText().c_str(), interface_.c_str());
            if (!registration_->addToInterface(interface_)) {
                log.logf(fku::level::kInfo, "Failed to add NWAgent %s to network Interface [%s]", uuidText().c_str(),
                         interface_.c_str());
                handleFailure(giveUp);
                return;
            }
        }
    } else {
        if (name != interface_) {
            log.logf(fku::level::kInfo, "NWAgent %s has to be registered; Already registered but interface changed [%s]->[%s]",
                     uuidText().c_str(), interface_.c_str(), name.c_str());
            // The removal needs the old name, so it comes before setInterfaceName overwrites
            // interface_. An empty name on either side skips that half: going from "pdp_ip0" to ""
            // only removes, and the reverse only adds.
            if (!interface_.empty()) {
                log.logf(fku::level::kInfo, "Removing NWAgent %s from old interface [%s]", uuidText().c_str(), interface_.c_str());
                if (!registration_->removeFromInterface(interface_)) {
                    log.logf(fku::level::kInfo, "Failed to remove NWAgent %s from network Interface [%s]",
                             uuidText().c_str(), interface_.c_str());
                    handleFailure(giveUp);
                    return;
                }
            }
            setInterfaceName(name);
            if (!interface_.empty()) {
                log.logf(fku::level::kInfo, "Adding NWAgent %s to interface [%s]", uuidText().c_str(), interface_.c_str());
                if (!registration_->addToInterface(interface_)) {
                    log.logf(fku::level::kInfo, "Failed to add NWAgent %s to network Interface [%s]", uuidText().c_str(),
                             interface_.c_str());
                    handleFailure(giveUp);
                    return;
                }
            }
        }
        if (pending) updateAgent(giveUp);
    }
    // The agent is fetched again because a failed update above may have replaced it through
    // recovery.
    if (auto now = copyAgent()) setPolicy(!now->isActive());
}

// Returns true only when a flag really changed, so callers update the stack just then. With both
// flags on, a first call with false returns true and a repeat returns false.
bool DataConnectionAgent::updatePersistentAgentAvailability(bool available) {
    auto agent = copyAgent();
    if (!agent) return false;
    bool oldProvider = agent->isNetworkProvider();
    bool oldUser = agent->isUserActivated();
    agent->setNetworkProvider(available);
    agent->setUserActivated(agent->isNetworkProvider());
    if (oldProvider == agent->isNetworkProvider() && oldUser == agent->isUserActivated()) return false;
    logger("updatePersistentAgentAvailability")
        .logf(fku::level::kInfo, "NWAgent %s networkProvider %s->%s userActivated %s->%s", uuidText().c_str(), tf(oldProvider),
              tf(agent->isNetworkProvider()), tf(oldUser), tf(agent->isUserActivated()));
    return true;
}

void DataConnectionAgent::setInterfaceName(const std::string& name) {
    if (name == interface_) return;
    logger("setIntefaceName").logf(fku::level::kInfo, "NWAgent %s: interface changed %s\n", uuidText().c_str(), name.c_str());
    // The known availability belonged to the previous interface. Until the observer reports on the
    // new one, an activation holds back its update.
    interfaceAvailable_ = false;
    interface_ = name;
    if (interfaceObserver_) interfaceObserver_->doUpdateInterface(name);
}

void DataConnectionAgent::setInterfaceAvailability(bool available) {
    if (available == interfaceAvailable_) return;
    interfaceAvailable_ = available;
    logger("setInterfaceAvailability")
        .logf(fku::level::kInfo, "NWAgent %s: interface available %d\n", uuidText().c_str(), available ? 1 : 0);
}

// The weak pointer lets the object die while the block waits in the queue. The comparison is made
// on the queue, against the value current at that moment, so repeated reports do nothing.
void DataConnectionAgent::interfaceAvailabilityChanged(bool available) {
    std::weak_ptr<DataConnectionAgent> weak = weak_from_this();
    queue_->async([weak, available] {
        auto self = weak.lock();
        if (!self || available == self->interfaceAvailable_) return;
        self->setInterfaceAvailability(available);
        auto agent = self->copyAgent();
        // Sends the update that updateAgentState held back when the agent went active before its
        // interface was available.
        if (available && agent && agent->isActive()) self->updateAgent(false);
    });
}

void DataConnectionAgent::updateAgent(bool giveUp) {
    if (!registration_) return;
    fku::StaticLogger log = logger("updateAgent");
    log.logf(fku::level::kInfo, "Updating NWAgent %s", uuidText().c_str());
    if (!registration_->updateAgent()) {
        log.logf(fku::level::kInfo, "Failed to update NWAgent %s", uuidText().c_str());
        handleFailure(giveUp);
    }
}

// The failure notice is a plain update of a registered agent that is still inactive; no field
// changes. An active or unregistered agent posts nothing.
void DataConnectionAgent::handleStartFailure() {
    fku::StaticLogger log = logger("handleStartFailure");
    auto agent = copyAgent();
    if (!registration_) {
        log.logf(fku::level::kInfo, "NWAgent %s !fRegistration\n", uuidText().c_str());
        return;
    }
    if (!agent) {
        log.logf(fku::level::kInfo, "NWAgent %s  !fAgent\n", uuidText().c_str());
        return;
    }
    if (agent->isActive()) {
        log.logf(fku::level::kInfo, "NWAgent %s, we don't post failures in active state", uuidText().c_str());
        return;
    }
    if (registration_->isRegistered()) {
        log.logf(fku::level::kInfo, "Updating NWAgent %s to notify failure to start", uuidText().c_str());
        if (!registration_->updateAgent()) {
            log.logf(fku::level::kInfo, "Failed to update NWAgent %s", uuidText().c_str());
            handleFailure(false);
        }
        return;
    }
    log.logf(fku::level::kInfo, "NWAgent %s is not registered already, don't post failure", uuidText().c_str());
}

// Nothing here clears failure_, so toString keeps showing that a failure occurred even after a
// successful recovery.
void DataConnectionAgent::handleFailure(bool giveUp) {
    fku::StaticLogger log = logger("handleFailure");
    failure_ = true;
    if (giveUp) {
        log.logf(fku::level::kInfo, "NWAgent %s, Failed to recover, just giving up", uuidText().c_str());
        return;
    }
    // The atomic exchange lets a single caller through. It is evaluated first, so the first
    // recoverable failure uses up the flag even where hasRadioModels() is false.
    if (!gDumpedOnce.exchange(true) && hasRadioModels()) {
        log.logf(fku::level::kInfo, "NWAgent %s failure. Dumping open sockets", uuidText().c_str());
        if (IsInternalBuild()) {
            runDiagnosticCommand(logName_, 0, static_cast<int32_t>(getpid()));
            runDiagnosticCommand(logName_, 1, static_cast<int32_t>(getpid()));
        }
    }
    log.logf(fku::level::kInfo, "NWAgent %s, Failure detected, trying to recover", uuidText().c_str());
    recoverAgent();
}

void DataConnectionAgent::resetFailureDumpForTests() { gDumpedOnce = false; }

// The name only prefixes the log lines. Each call obtains its own helper and must destroy it, also
// when the command failed.
void DataConnectionAgent::runDiagnosticCommand(const std::string& name, uint8_t command, int32_t processId) {
    const fku::StaticLogger cmdLog = makeStaticLogger("cmd");
    TVNHelperRef helper = getRootHelper();
    if (!helper) {
        cmdLog.logf(fku::level::kInfo, "%s: Failed to create helper", name.c_str());
        return;
    }
    const TVNHelperResult result = TVNHelperRunCommand(helper, command, processId);
    if (result.code != 0) cmdLog.logf(fku::level::kInfo, "%s: Failed to execute cmd. error: %d", name.c_str(), result.code);
    TVNHelperDestroy(helper);
}

// Replaces agent and registration with new ones. available_ and interface_ live in this object and
// carry over, but a persistent agent's flags live in the old agent and must be read before
// releaseAgent, since initAgent sets them from the connection type alone.
void DataConnectionAgent::recoverAgent() {
    auto old = copyAgent();
    bool remembered = old && old->isPersistent();
    bool provider = remembered && old->isNetworkProvider();
    bool user = remembered && old->isUserActivated();
    releaseAgent();
    // Dropping the session and policySet_ forces setPolicy to install a policy with the new
    // agent's UUID; otherwise it would return early and keep the old one.
    policySession_.reset();
    policySet_ = false;
    initAgent();
    auto agent = copyAgent();
    if (remembered && agent) {
        agent->setNetworkProvider(provider);
        agent->setUserActivated(user);
        // The stack saw the new agent at its registration, before these were restored.
        if (registration_ && registration_->isRegistered() && (provider || user)) updateAgent(true);
    }
    setPolicy(!(agent && agent->isActive()));
    std::string name = interface_;
    updateAgentState(agent && agent->isActive(), available_, name, true);
}

void DataConnectionAgent::releaseAgent() {
    {
        std::lock_guard<std::mutex> lock(agentMutex_);
        agent_.reset();
    }
    registration_.reset();
}

// Applies to the internet kind alone. Callers pass true while the agent is inactive and false once
// it is active. policySet_ makes a repeated enable return without touching the session.
void DataConnectionAgent::setPolicy(bool enable) {
    auto agent = copyAgent();
    if (!agent || agent->connectionType() != kDataConnectionInternet) return;
    fku::StaticLogger log = logger("setPolicy");
    if (enable) {
        if (!policySession_) {
            log.logf(fku::level::kInfo, "Creating policy for unscoped Internet for first time NWAgent %s", uuidText().c_str());
            policySession_ = kestros::net::PolicySession::create(kPolicySessionName);
            policySet_ = false;
        } else if (policySet_) {
            return;
        }
        log.logf(fku::level::kInfo, "Creating policy for NWAgent %s", uuidText().c_str());
        policySession_->deleteAllPolicies();
        // bytes refers into this local and the span views the same storage, so the UUID must stay
        // alive through the addPolicy call.
        const kestros::UUID uuid = agent->agentUUID();
        const auto& bytes = uuid.bytes();
        policySession_->addPolicy(
            0, {},
            kestros::plist::Value::dictionary({{"Result", kestros::plist::Value("UseNetAgent")},
                                               {"NetAgentUUID", kestros::plist::Value::data(std::span<const uint8_t>(bytes))}}));
        policySession_->apply();
        policySet_ = true;
        return;
    }
    // Clearing without a session leaves an empty one behind, which a later enable reuses. With a
    // session, the policies are deleted but the session is kept.
    if (!policySession_) {
        log.logf(fku::level::kInfo,
                 "ERROR: WE SHOULD NEVER COME TO THIS PLACE: Creating empty policy for unscoped Internet for first time NWAgent %s",
                 uuidText().c_str());
        policySession_ = kestros::net::PolicySession::create(kPolicySessionName);
        policySession_->apply();
    } else if (policySet_) {
        log.logf(fku::level::kInfo, "Clearing policy for NWAgent %s", uuidText().c_str());
        policySession_->deleteAllPolicies();
        policySession_->apply();
    }
    policySet_ = false;
}

// Works without an agent too: its flags then print as false, the UUID as "Invalid", and the
// description is left out.
std::string DataConnectionAgent::toString() const {
    auto agent = copyAgent();
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(agent.get()));
    std::string s = std::string("isAgentActive()=") + tf(agent && agent->isActive()) + ", fAvailable=" + tf(available_) +
                    ", persistentAgent=" + tf(agent && agent->isPersistent()) + ", fAgent=" + address +
                    ", networkProvider=" + tf(agent && agent->isNetworkProvider()) +
                    ", userActivated=" + tf(agent && agent->isUserActivated()) + ", fFailure=" + tf(failure_) +
                    ", fInterface=" + interface_ + ", uuid=" + uuidText();
    if (agent) s += ", description=" + agent->agentDescription();
    return s;
}

// True means the request reached the data service, not that the connection came up. Besides the
// logger, it uses only its own copy of the agent, so a recovery in the meantime cannot pull the
// agent away.
bool DataConnectionAgent::startDataAgentWithOptions(const kestros::net::AgentStartOptions& options) {
    auto agent = copyAgent();
    if (!agent) return false;
    logger("startDataAgentWithOptions")
        .logf(fku::level::kInfo, "NWAgent %s is being asked to come up pid %d", agent->agentUUID().string().c_str(), options.pid);
    auto service = dataService();
    if (!service) return false;
    // The service takes a bit mask of connection types: type 3 becomes 1u << 3, which is 8. The
    // type is never negative here, because initAgent creates agents only for types within range.
    service->setConnectionActive(1u << static_cast<uint32_t>(agent->connectionType()), true, kDataProtocolFamilyAny,
                                 DataConnectionNetworkAgent::kStartReason);
    return true;
}
