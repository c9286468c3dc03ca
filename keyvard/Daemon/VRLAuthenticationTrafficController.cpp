#include "keyvard/Daemon/VRLAuthenticationTrafficController.h"

#include "kestros/wlx/LDSApplicationState.h"
#include "keyvard/Daemon/KeyvardContextAccess.h"
#include "keyvard/Daemon/KeyvardLog.h"
#include "keyvard/Daemon/VRLClient.h"

namespace keyvard {

namespace dispatch = kestros::dispatch;

namespace {
std::mutex gSharedMutex;
std::shared_ptr<VRLAuthenticationTrafficController>& sharedSlot() {
    static auto* s = new std::shared_ptr<VRLAuthenticationTrafficController>();
    return *s;
}

constexpr int kAppStateForeground = 8;
constexpr int kAppStateForegroundObscured = 32;

std::optional<std::string> bundleOf(const ClientPtr& client) {
    std::string id = client ? client->bundleID() : std::string();
    if (id.empty()) return std::nullopt;
    return id;
}

// Who may receive a password typed for a request: its client's code-signing identifier (from the
// audit token, which the client cannot choose) together with its bundle (which comes from files
// the client can choose). Either empty means nobody.
VRLAuthenticationTrafficController::PasswordOwner ownerOf(const ClientPtr& client) {
    if (!client) return {};
    return {client->signingIdentifier(), client->bundleID()};
}

bool sameOwner(const VRLAuthenticationTrafficController::PasswordOwner& a,
               const VRLAuthenticationTrafficController::PasswordOwner& b) {
    return !a.signingIdentifier.empty() && !a.bundleID.empty() && a.signingIdentifier == b.signingIdentifier &&
           a.bundleID == b.bundleID;
}
}  // namespace

std::shared_ptr<VRLAuthenticationTrafficController> VRLAuthenticationTrafficController::sharedInstance() {
    std::lock_guard l(gSharedMutex);
    auto& s = sharedSlot();
    if (!s) s = std::make_shared<VRLAuthenticationTrafficController>();
    return s;
}

void VRLAuthenticationTrafficController::resetSharedInstanceForTesting() {
    std::lock_guard l(gSharedMutex);
    sharedSlot().reset();
}

VRLAuthenticationTrafficController::VRLAuthenticationTrafficController()
    : _clearanceQueue(dispatch::Queue::createConcurrent("VRLATCClearanceQueue")),
      _trafficQueue(dispatch::Queue::createSerial("VRLAuthTrafficQueue")),
      _appStateQuery(defaultAppStateQuery()) {}

VRLAuthenticationTrafficController::AppStateQuery VRLAuthenticationTrafficController::defaultAppStateQuery() {
    return [](const std::string& bundleID) { return int(kestros::wlx::LDSGetApplicationState(bundleID)); };
}

void VRLAuthenticationTrafficController::setAppStateQueryForTesting(AppStateQuery query) {
    auto self = shared_from_this();
    _trafficQueue->sync([self, q = std::move(query)]() mutable {
        self->_appStateQuery = q ? std::move(q) : defaultAppStateQuery();
    });
}

void VRLAuthenticationTrafficController::beginAuthenticationWithContext(ContextPtr context, ClientPtr client,
                                                                        ClearanceHandler clearanceHandler) {
    auto self = shared_from_this();
    _trafficQueue->async([self, context = std::move(context), client = std::move(client),
                          handler = std::move(clearanceHandler)]() mutable {
        auto bundleID = bundleOf(client);
        if (!bundleID) VRL_LOG(kVRLLogError, "Client %@ lacks a bundle ID!", client);

        const int64_t capability = contextCapability(context);
        bool clearNow = (self->_authenticatingApps.empty() && self->_authenticatingDaemons.empty()) ||
                        capability == kVRLCapabilityClientShowsUI || contextPreventsInteractiveAuth(context);
        if (!clearNow) {
            if (self->_authenticatingDaemons.empty()) {
                // Only apps are under way: the request waits only behind an app in the foreground.
                const auto apps = self->_authenticatingApps;
                bool anyForeground = false;
                for (const auto& app : apps)
                    if (self->_isAppWithBundleIDForeground(app)) anyForeground = true;
                clearNow = !anyForeground;
            }
        }
        if (clearNow) {
            self->_tq_invokeClearanceHandler(std::move(handler), bundleID, context);
            return;
        }
        self->_pendingAuthenticationClearances.push_back(std::move(handler));
        self->_pendingAuthenticationContexts.push_back(context);
        self->_pendingAuthenticationClientBundleIDs.push_back(bundleID.value_or(kVRLUnknownBundleID));
        self->_pendingAuthenticationPasswordOwners.push_back(ownerOf(client));
    });
}

void VRLAuthenticationTrafficController::_tq_invokeClearanceHandler(ClearanceHandler handler,
                                                                    std::optional<std::string> bundleID,
                                                                    const ContextPtr& context) {
    _trafficQueue->assertCurrent();
    if (bundleID && !bundleID->empty()) {
        const bool isApp = contextCapability(context) == kVRLCapabilityClientShowsUI;
        (isApp ? _authenticatingApps : _authenticatingDaemons).insert(*bundleID);
        // Kept so that the end removes this very identifier, whatever the client reports then.
        _enteredIdentifiers[context.get()] = {*bundleID, isApp};
    } else {
        VRL_LOG(kVRLLogError, "No bundle ID was provided!");
        // Counted under the placeholder all the same: a background request without a bundle must
        // hold later ones back (the settings app's own, while it serves as the surrogate) as any
        // other request does. Its end takes the placeholder out again.
        const bool isApp = contextCapability(context) == kVRLCapabilityClientShowsUI;
        (isApp ? _authenticatingApps : _authenticatingDaemons).insert(kVRLUnknownBundleID);
        _enteredIdentifiers[context.get()] = {kVRLUnknownBundleID, isApp};
    }
    _clearanceQueue->async(std::move(handler));
}

void VRLAuthenticationTrafficController::endAuthenticationForQuillonID(std::optional<std::string> quillonID,
                                                                       std::optional<std::string> password,
                                                                       ErrorOpt error, ContextPtr context,
                                                                       ClientPtr client,
                                                                       ClearanceHandler clearanceHandler) {
    auto self = shared_from_this();
    _trafficQueue->async([self, quillonID = std::move(quillonID), password = std::move(password),
                          error = std::move(error), context = std::move(context), client = std::move(client),
                          handler = std::move(clearanceHandler)]() mutable {
        self->_clearanceQueue->async(std::move(handler));

        const bool isApp = contextCapability(context) == kVRLCapabilityClientShowsUI;
        auto bundleID = bundleOf(client);
        if (bundleID) (isApp ? self->_authenticatingApps : self->_authenticatingDaemons).erase(*bundleID);
        else VRL_LOG(kVRLLogError, "Client %@ lacks a bundle ID!", client);
        // A request released from the queue was entered under the identifier it waited with,
        // which for a client without a bundle is the placeholder: remove what was entered, or a
        // bundle-less client would hold every later daemon request back for good.
        if (auto it = self->_enteredIdentifiers.find(context.get()); it != self->_enteredIdentifiers.end()) {
            (it->second.second ? self->_authenticatingApps : self->_authenticatingDaemons).erase(it->second.first);
            self->_enteredIdentifiers.erase(it);
        }

        if (self->_pendingAuthenticationClearances.empty()) return;
        auto nextHandler = std::move(self->_pendingAuthenticationClearances.front());
        auto nextContext = self->_pendingAuthenticationContexts.front();
        auto nextBundleID = self->_pendingAuthenticationClientBundleIDs.front();
        auto nextOwner = self->_pendingAuthenticationPasswordOwners.front();
        self->_pendingAuthenticationClearances.pop_front();
        self->_pendingAuthenticationContexts.pop_front();
        self->_pendingAuthenticationClientBundleIDs.pop_front();
        self->_pendingAuthenticationPasswordOwners.pop_front();
        if (error) {
            VRL_LOG(kVRLLogDebug, "Auth has ended with an error. Skipping queued context update.");
        } else if (sameOwner(ownerOf(client), nextOwner)) {
            // What one client's user typed is not handed to another client.
            self->_updateContext(nextContext, password, quillonID);
        }
        self->_tq_invokeClearanceHandler(std::move(nextHandler), nextBundleID, nextContext);
    });
}

void VRLAuthenticationTrafficController::_updateContext(const ContextPtr& context,
                                                        const std::optional<std::string>& password,
                                                        const std::optional<std::string>& quillonID) {
    if (!password || password->empty()) return;
    if (!contextPassword(context).empty()) return;
    if (contextForcesInteractiveAuth(context)) return;
    if (!quillonID || contextUsername(context) != *quillonID) return;
    VRL_LOG(kVRLLogNotice, "Passing password down to next queued client.");
    contextSetPassword(context, *password);
}

bool VRLAuthenticationTrafficController::_isAppWithBundleIDForeground(const std::string& bundleID) {
    const int state = _appStateQuery ? _appStateQuery(bundleID) : 0;
    VRL_LOG(kVRLLogDebug, "State of app %@: %d.", bundleID, state);
    return state == kAppStateForeground || state == kAppStateForegroundObscured;
}

size_t VRLAuthenticationTrafficController::pendingCountForTesting() {
    size_t n = 0;
    _trafficQueue->sync([&] { n = _pendingAuthenticationClearances.size(); });
    return n;
}

std::set<std::string> VRLAuthenticationTrafficController::authenticatingAppsForTesting() {
    std::set<std::string> s;
    _trafficQueue->sync([&] { s = _authenticatingApps; });
    return s;
}

std::set<std::string> VRLAuthenticationTrafficController::authenticatingDaemonsForTesting() {
    std::set<std::string> s;
    _trafficQueue->sync([&] { s = _authenticatingDaemons; });
    return s;
}

}  // namespace keyvard
