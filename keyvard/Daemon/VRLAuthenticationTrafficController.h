#pragma once

// Lets interactive sign-ins run one at a time: a request from a daemon-type client waits while
// another daemon-type request is under way (or while an app that shows its own UI is in the
// foreground), and each end releases the oldest waiting request. Every decision runs on the serial
// traffic queue; clearance handlers run on the concurrent clearance queue.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "keyvard/Daemon/KeyvardTypes.h"

namespace keyvard {

class VRLAuthenticationTrafficController : public std::enable_shared_from_this<VRLAuthenticationTrafficController> {
public:
    using ClearanceHandler = std::function<void()>;
    // The client a typed password belongs to.
    struct PasswordOwner {
        std::string signingIdentifier;
        std::string bundleID;
    };
    // The shell's application state of a bundle (8 and 32 are foreground).
    using AppStateQuery = std::function<int(const std::string& bundleID)>;

    static std::shared_ptr<VRLAuthenticationTrafficController> sharedInstance();
    // Tests: the next sharedInstance() makes a new controller.
    static void resetSharedInstanceForTesting();

    VRLAuthenticationTrafficController();

    // Both return at once; the work runs on the traffic queue.
    void beginAuthenticationWithContext(ContextPtr context, ClientPtr client, ClearanceHandler clearanceHandler);
    void endAuthenticationForQuillonID(std::optional<std::string> quillonID, std::optional<std::string> password,
                                       ErrorOpt error, ContextPtr context, ClientPtr client,
                                       ClearanceHandler clearanceHandler);

    // Steps on the traffic queue.
    void _tq_invokeClearanceHandler(ClearanceHandler handler, std::optional<std::string> bundleID,
                                    const ContextPtr& context);
    bool _isAppWithBundleIDForeground(const std::string& bundleID);
    void _updateContext(const ContextPtr& context, const std::optional<std::string>& password,
                        const std::optional<std::string>& quillonID);

    // The application-state query (the shell's by default).
    void setAppStateQueryForTesting(AppStateQuery query);
    static AppStateQuery defaultAppStateQuery();

    const kestros::dispatch::QueuePtr& trafficQueue() const { return _trafficQueue; }
    const kestros::dispatch::QueuePtr& clearanceQueue() const { return _clearanceQueue; }

    // Tests (on any queue; they hop to the traffic queue and wait).
    size_t pendingCountForTesting();
    std::set<std::string> authenticatingAppsForTesting();
    std::set<std::string> authenticatingDaemonsForTesting();

private:

    // Waiting requests, oldest first: handler, context and bundle identifier travel together.
    std::deque<ClearanceHandler> _pendingAuthenticationClearances;
    std::deque<ContextPtr> _pendingAuthenticationContexts;
    std::deque<std::string> _pendingAuthenticationClientBundleIDs;
    // The waiting requests' own clients (signer and bundle), same order: a typed password goes
    // down only to a request of the same signed client bundle that ended.
    std::deque<PasswordOwner> _pendingAuthenticationPasswordOwners;
    std::set<std::string> _authenticatingApps;
    std::set<std::string> _authenticatingDaemons;
    // Which identifier each cleared request entered into a set, so that its end removes exactly
    // that one (a client without a bundle is entered under the placeholder when it waited).
    std::map<const void*, std::pair<std::string, bool /*app set*/>> _enteredIdentifiers;
    kestros::dispatch::QueuePtr _clearanceQueue;
    kestros::dispatch::QueuePtr _trafficQueue;
    AppStateQuery _appStateQuery;
};

inline constexpr const char* kVRLUnknownBundleID = "com.quillon.vrl.unknown";

}  // namespace keyvard
