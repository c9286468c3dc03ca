#include "kestros/dwx/DWXCallCapabilitiesInProcess.h"

#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dwx/DWXCallServicesConnection.h"
#include "kestros/log/Log.h"
#include "kestros/notify/NotificationCenter.h"

namespace {

void postSupportsTelephonyCallsChanged() {
    kestros::notify::NotificationCenter::defaultCenter().post(DWXCallCapabilitiesSupportsTelephonyCallsChangedNotification);
}

// Outside the daemon: one connection to the capabilities service per process, opened on the
// first question, and the answer it last gave (absent until the service answered).
class RemoteAnswer {
public:
    static RemoteAnswer& shared() {
        static RemoteAnswer* instance = [] {
            kestros::registerSingletonReset([] { RemoteAnswer::shared().reset(); });
            return new RemoteAnswer();
        }();
        return *instance;
    }

    bool supportsTelephonyCalls() {
        std::shared_ptr<DWXCallCapabilitiesConnection> c;
        {
            std::lock_guard l(m_);
            if (known_) return *known_;
            if (!connection_)
                connection_ = DWXCallCapabilitiesConnection::create(
                    [](const DWXCallCapabilitiesState& s) { shared().learn(s.supportsTelephonyCalls(), true); },
                    [] { shared().askAgain(); });
            c = connection_;
        }
        // Not under the lock: the pushes that may arrive meanwhile take it.
        auto state = c->callCapabilitiesStateAndWait();
        if (!state) {
            // A connection to a name nobody served stays invalid: the next question opens another.
            {
                std::lock_guard l(m_);
                if (connection_ == c) connection_.reset();
            }
            c->invalidate();
            return false;
        }
        return learn(state->supportsTelephonyCalls(), false);
    }

    void reset() {
        std::shared_ptr<DWXCallCapabilitiesConnection> c;
        {
            std::lock_guard l(m_);
            c = std::move(connection_);
            known_.reset();
        }
        if (c) c->invalidate();
    }

private:
    // Keeps the answer and tells the process when it changed. Readers saw false while nothing
    // was known; the first answer of a wait goes to its own caller and is no news to it.
    bool learn(bool now, bool pushed) {
        bool changed;
        {
            std::lock_guard l(m_);
            changed = known_ ? *known_ != now : (pushed && now);
            known_ = now;
        }
        if (changed) postSupportsTelephonyCallsChanged();
        return now;
    }

    // A restarted service knows nothing of this client: asking registers it again, and what it
    // answers may differ from what the old one said.
    void askAgain() {
        std::shared_ptr<DWXCallCapabilitiesConnection> c;
        {
            std::lock_guard l(m_);
            c = connection_;
        }
        if (c) c->callCapabilitiesState([](DWXCallCapabilitiesState s) { shared().learn(s.supportsTelephonyCalls(), true); });
    }

    std::mutex m_;
    std::shared_ptr<DWXCallCapabilitiesConnection> connection_;
    std::optional<bool> known_;
};

class InProcessClient : public DWXCallCapabilitiesQPCClient {
public:
    // The baseline is the setting when the client comes up, so that a change in the very first
    // state the service publishes is heard too.
    InProcessClient() : lastRelayFeatures(DWXCallCapabilitiesAreRelayCallingFeaturesEnabled()) {}
    void capabilityStateUpdated(kestros::plist::Value state) override {
        auto decoded = DWXCallCapabilitiesState::fromPlist(state);
        if (!decoded) {
            KESTROS_LOG(kestros::log::kWarning, "dwx: in-process capabilities state does not decode; dropped");
            return;
        }
        bool drumvelChanged, telephonyChanged, relayFeaturesChanged;
        // The relay calling setting is written by the service before it tells its clients.
        bool relayFeatures = DWXCallCapabilitiesAreRelayCallingFeaturesEnabled();
        {
            std::lock_guard l(m);
            relayFeaturesChanged = lastRelayFeatures && *lastRelayFeatures != relayFeatures;
            lastRelayFeatures = relayFeatures;
            auto before = last.value_or(DWXCallCapabilitiesState{});
            telephonyChanged = before.supportsTelephonyCalls() != decoded->supportsTelephonyCalls();
            drumvelChanged = before.supportsHostingTelephonyCalls != decoded->supportsHostingTelephonyCalls ||
                             before.fnkCapabilitiesValid != decoded->fnkCapabilitiesValid ||
                             before.supportsDrumvelCalling != decoded->supportsDrumvelCalling ||
                             before.drumvelCallingAllowedForCurrentDevice != decoded->drumvelCallingAllowedForCurrentDevice ||
                             before.drumvelCallingEnabled != decoded->drumvelCallingEnabled ||
                             before.drumvelCallingCapabilityInfo.canEnable != decoded->drumvelCallingCapabilityInfo.canEnable ||
                             before.drumvelCallingCapabilityInfo.enabled != decoded->drumvelCallingCapabilityInfo.enabled;
            last = *decoded;
        }
        if (telephonyChanged) postSupportsTelephonyCallsChanged();
        if (drumvelChanged)
            kestros::dispatch::Queue::main()->async([] {
                kestros::notify::NotificationCenter::defaultCenter().post(DWXCallCapabilitiesDrumvelCallingChangedNotification);
            });
        if (relayFeaturesChanged)
            kestros::dispatch::Queue::main()->async([] {
                kestros::notify::NotificationCenter::defaultCenter().post(DWXCallCapabilitiesRelayCallingFeaturesChangedNotification);
            });
    }
    std::mutex m;
    std::optional<DWXCallCapabilitiesState> last;
    std::optional<bool> lastRelayFeatures;
};

std::mutex gMutex;
DWXCallCapabilities::ServerRoute gRoute;
std::shared_ptr<InProcessClient> gClient;

std::shared_ptr<InProcessClient> client() {
    std::lock_guard l(gMutex);
    if (!gClient) gClient = std::make_shared<InProcessClient>();
    return gClient;
}

}  // namespace

void DWXCallCapabilities::_setClientServer(ServerRoute route) {
    std::lock_guard l(gMutex);
    gRoute = std::move(route);
}

std::shared_ptr<DWXCallCapabilitiesQPCClient> DWXCallCapabilities::_client() { return client(); }

bool DWXCallCapabilities::performOnServer(std::function<void(DWXCallCapabilitiesQPCServer&)> call) {
    ServerRoute route;
    {
        std::lock_guard l(gMutex);
        route = gRoute;
    }
    if (!route) return false;
    route(std::move(call));
    return true;
}

bool DWXCallCapabilities::setRelayCallingEnabled(bool enabled) {
    return performOnServer([enabled](DWXCallCapabilitiesQPCServer& s) { s.setRelayCallingEnabled(enabled); });
}

bool DWXCallCapabilities::callCapabilitiesState(std::function<void(DWXCallCapabilitiesState)> done) {
    return performOnServer([done = std::move(done)](DWXCallCapabilitiesQPCServer& s) {
        s.callCapabilitiesState([done](kestros::plist::Value v) {
            auto decoded = DWXCallCapabilitiesState::fromPlist(v);
            if (done) done(decoded ? *decoded : DWXCallCapabilitiesState());
        });
    });
}

std::optional<DWXCallCapabilitiesState> DWXCallCapabilities::lastPushedState() {
    auto c = client();
    std::lock_guard l(c->m);
    return c->last;
}

bool DWXCallCapabilities::supportsTelephonyCalls() {
    bool inProcess;
    {
        std::lock_guard l(gMutex);
        inProcess = static_cast<bool>(gRoute);
    }
    if (inProcess) return lastPushedState().value_or(DWXCallCapabilitiesState{}).supportsTelephonyCalls();
    return RemoteAnswer::shared().supportsTelephonyCalls();
}

void DWXCallCapabilities::resetForTests() {
    RemoteAnswer::shared().reset();
    std::lock_guard l(gMutex);
    gRoute = nullptr;
    gClient.reset();
}
