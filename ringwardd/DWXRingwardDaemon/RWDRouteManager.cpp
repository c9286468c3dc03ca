#include "ringwardd/DWXRingwardDaemon/RWDRouteManager.h"

#include <functional>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/dwx/DWXLogging.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallCapabilities.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallStateController.h"

namespace {
constexpr const char* kCategory = "RouteManager";
std::mutex gMutex;
std::shared_ptr<RWDRouteManager> gInstance;
}  // namespace

size_t RWDAudioRouteCollectionKey::hash() const {
    size_t c = std::hash<std::string>()(category);
    size_t m = mode ? std::hash<std::string>()(*mode) : 0;
    return size_t(961) + size_t(31) * c + m;
}

std::shared_ptr<RWDRouteManager> RWDRouteManager::sharedInstance() {
    // Its collections follow the capabilities of the test that made it: no later test inherits it.
    static const bool registered = [] {
        kestros::registerSingletonReset([] { RWDRouteManager::resetForTests(); });
        return true;
    }();
    (void)registered;
    std::lock_guard lock(gMutex);
    if (!gInstance) {
        gInstance = std::shared_ptr<RWDRouteManager>(new RWDRouteManager());
        gInstance->start();
    }
    return gInstance;
}

void RWDRouteManager::resetForTests() {
    std::lock_guard lock(gMutex);
    gInstance.reset();
}

RWDRouteManager::~RWDRouteManager() {
    for (auto t : observers_) kestros::notify::NotificationCenter::defaultCenter().removeObserver(t);
}

void RWDRouteManager::start() {
    queue_ = kestros::dispatch::Queue::createConcurrent("com.quillon.dialwick.ringwardd.routemanager");
    std::weak_ptr<RWDRouteManager> weak = weak_from_this();
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    struct Watch {
        const char* name;
        const char* what;
        bool refresh, post;
    };
    for (Watch w : {Watch{DWXAudioDeviceControllerDeviceListChangedNotification, "Audio device list changed", false, true},
                    Watch{DWXSystemAudioPickableRoutesDidChangeNotification, "Pickable Routes Changed", true, false},
                    Watch{DWXSystemAudioPreferredExternalRouteDidChangeNotification, "Preferred external route changed",
                          true, true},
                    Watch{DWXSystemAudioMotrelIsConnectedDidChangeNotification, "Motrel is connected changed", false, true}})
        observers_.push_back(center.addWeakObserver<RWDRouteManager>(
            weak, w.name, nullptr, [w](RWDRouteManager& self, const kestros::notify::Notification&) {
                self.changed(w.what, w.refresh, w.post);
            }));
    auto capabilities = RWDCallCapabilities::sharedInstance();
    queue_->asyncBarrier([weak, capabilities] {
        auto self = weak.lock();
        if (!self) return;
        auto state = capabilities->state();
        std::vector<RWDAudioRouteCollectionKey> keys = {
            {DWXAudioCategoryPlayAndRecordNoBluetooth, std::string(DWXAudioModeRemoteVoiceChat)}};
        if (state.supportsHostingTelephonyCalls) keys.push_back({DWXAudioCategoryPhoneCall, std::nullopt});
        if (state.supportsHostingVisoralAudioCalls)
            keys.push_back({DWXAudioCategoryPlayAndRecordNoBluetooth, std::string(DWXAudioModeVoiceChat)});
        if (state.supportsHostingVisoralVideoCalls)
            keys.push_back({DWXAudioCategoryPlayAndRecordNoBluetooth, std::string(DWXAudioModeVideoChat)});
        for (const auto& k : keys)
            self->audioRouteCollections_[k] = std::make_shared<RWDAudioRouteCollection>(k.category, k.mode);
        for (const auto& [k, c] : self->audioRouteCollections_) c->updatePickableRoutes();
    });
}

void RWDRouteManager::changed(const char* what, bool refresh, bool post) {
    std::weak_ptr<RWDRouteManager> weak = weak_from_this();
    queue_->asyncBarrier([weak, what, refresh, post] {
        auto self = weak.lock();
        if (!self) return;
        RWDLog(kCategory, 2, "{}", what);
        if (refresh)
            for (const auto& [k, c] : self->audioRouteCollections_) c->updatePickableRoutes();
        if (post)
            kestros::dispatch::Queue::main()->async([] {
                kestros::notify::NotificationCenter::defaultCenter().post(RWDRouteManagerPreferredRouteChangedNotification);
            });
        if (std::string(what) == "Motrel is connected changed") RWDLog(kCategory, 2, "Updating isMotrelDeviceConnected to 0");
    });
}

std::shared_ptr<RWDAudioRouteCollection> RWDRouteManager::collectionForCall(const DWXCall& call) const {
    RWDAudioRouteCollectionKey key{call.audioCategory(), call.audioMode()};
    return queue_->syncValue([&]() -> std::shared_ptr<RWDAudioRouteCollection> {
        auto it = audioRouteCollections_.find(key);
        return it == audioRouteCollections_.end() ? nullptr : it->second;
    });
}

std::vector<RWDAudioRouteCollectionKey> RWDRouteManager::collectionKeys() const {
    return queue_->syncValue([&] {
        std::vector<RWDAudioRouteCollectionKey> out;
        for (const auto& [k, c] : audioRouteCollections_) out.push_back(k);
        return out;
    });
}

bool RWDRouteManager::isAnyRouteAvailableWithUniqueIdentifierForCall(const std::string& id, const DWXCall& call) const {
    auto c = collectionForCall(call);
    return c && c->isAnyRouteAvailableWithUniqueIdentifier(id);
}

bool RWDRouteManager::isAnyPreferredRouteAvailableAndActiveForCall(const DWXCall& call) const {
    if (isMotrelDeviceConnected()) return true;
    auto c = collectionForCall(call);
    return c && c->isAnyPreferredRouteAvailableAndActive();
}

bool RWDRouteManager::isAnyPreferredRouteAvailableAndActiveForAnyCall() const {
    if (isMotrelDeviceConnected()) return true;
    auto all = queue_->syncValue([&] {
        std::vector<std::shared_ptr<RWDAudioRouteCollection>> out;
        for (const auto& [k, c] : audioRouteCollections_) out.push_back(c);
        return out;
    });
    for (const auto& c : all)
        if (c->isAnyPreferredRouteAvailableAndActive()) return true;
    return false;
}

std::optional<DWXAudioRoute> RWDRouteManager::preferredAndActiveAudioRouteForCall(const DWXCall& call) const {
    auto c = collectionForCall(call);
    return c ? c->preferredAndActiveRoute() : std::nullopt;
}

bool RWDRouteManager::isAnyVehicleRouteAvailableForCall(const DWXCall& call) const {
    if (isMotrelDeviceConnected()) return true;
    auto c = collectionForCall(call);
    return c && c->isAnyRouteAvailableWithBluetoothEndpointType(2);
}
