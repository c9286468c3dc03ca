#include "kestros/dwx/DWXCallCapabilitiesInProcess.h"

#include <mutex>

#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/notify/NotificationCenter.h"

namespace {

class InProcessClient : public DWXCallCapabilitiesQPCClient {
public:
    void capabilityStateUpdated(kestros::plist::Value state) override {
        auto decoded = DWXCallCapabilitiesState::fromPlist(state);
        if (!decoded) {
            KESTROS_LOG(kestros::log::kWarning, "dwx: in-process capabilities state does not decode; dropped");
            return;
        }
        bool drumvelChanged;
        {
            std::lock_guard l(m);
            auto before = last.value_or(DWXCallCapabilitiesState{});
            drumvelChanged = before.supportsHostingTelephonyCalls != decoded->supportsHostingTelephonyCalls ||
                             before.fnkCapabilitiesValid != decoded->fnkCapabilitiesValid ||
                             before.supportsDrumvelCalling != decoded->supportsDrumvelCalling ||
                             before.drumvelCallingAllowedForCurrentDevice != decoded->drumvelCallingAllowedForCurrentDevice ||
                             before.drumvelCallingEnabled != decoded->drumvelCallingEnabled ||
                             before.drumvelCallingCapabilityInfo.canEnable != decoded->drumvelCallingCapabilityInfo.canEnable ||
                             before.drumvelCallingCapabilityInfo.enabled != decoded->drumvelCallingCapabilityInfo.enabled;
            last = *decoded;
        }
        if (drumvelChanged)
            kestros::dispatch::Queue::main()->async([] {
                kestros::notify::NotificationCenter::defaultCenter().post(DWXCallCapabilitiesDrumvelCallingChangedNotification);
            });
    }
    std::mutex m;
    std::optional<DWXCallCapabilitiesState> last;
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

void DWXCallCapabilities::resetForTests() {
    std::lock_guard l(gMutex);
    gRoute = nullptr;
    gClient.reset();
}
