#include "ringwardd/DWXRingwardDaemon/RWDRouteManager.h"

#include <functional>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/dwx/DWXLogging.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallCapabilities.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallStateController.h"
#include "ringwardd/DWXRingwardDaemon/RWDNotificationNames.h"

namespace {
constexpr const char* kCategory = "RouteManager";
std::mutex gMutex;
std::shared_ptr<RWDRouteManager> gInstance;

// The system audio framework's notification names by symbol.
std::optional<std::string> systemAudioNotificationName(const char* symbol) {
    return RWDWeakLinkedNotificationName(kCategory, "system audio", symbol, &DWXSystemAudioCopyNotificationName);
}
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
        bool bySymbol;  // the system audio framework's, looked up by name
        const char* what;
        bool refresh, motrel, post;
    };
    for (Watch w :
         {Watch{DWXAudioDeviceControllerDeviceListChangedNotification, false, "Audio device list changed", false, false,
                true},
          Watch{DWXSystemAudioPickableRoutesDidChangeNotification, true, "Pickable Routes Changed", true, false, false},
          Watch{DWXSystemAudioPreferredExternalRouteDidChangeNotification, true, "Preferred external route changed", true,
                false, true},
          Watch{DWXSystemAudioMotrelIsConnectedDidChangeNotification, true, "Motrel is connected changed", false, true,
                true}}) {
        // A change the framework cannot announce is not followed; the lists of other refreshes still answer.
        auto name = w.bySymbol ? systemAudioNotificationName(w.name) : std::optional<std::string>(w.name);
        if (!name) continue;
        observers_.push_back(center.addWeakObserver<RWDRouteManager>(
            weak, *name, nullptr, [w](RWDRouteManager& self, const kestros::notify::Notification& n) {
                self.changed(w.what, n.name, w.refresh, w.motrel, w.post);
            }));
    }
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
        self->updateMotrelDeviceConnected();
    });
}

// This device has no in-car integration: the flag stays NO.
void RWDRouteManager::updateMotrelDeviceConnected() { RWDLog(kCategory, 2, "Updating isMotrelDeviceConnected to {}", 0); }

void RWDRouteManager::changed(const char* what, std::string notification, bool refresh, bool motrel, bool post) {
    std::weak_ptr<RWDRouteManager> weak = weak_from_this();
    queue_->asyncBarrier([weak, what, notification = std::move(notification), refresh, motrel, post] {
        auto self = weak.lock();
        if (!self) return;
        RWDLog(kCategory, 2, "{}: {}", what, notification);
        if (refresh)
            for (const auto& [k, c] : self->audioRouteCollections_) c->updatePickableRoutes();
        if (motrel) self->updateMotrelDeviceConnected();
        if (post)
            kestros::dispatch::Queue::main()->async([] {
                kestros::notify::NotificationCenter::defaultCenter().post(RWDRouteManagerPreferredRouteChangedNotification);
            });
    });
}

// The question runs while the manager's queue is held, so no change barrier comes between
// finding the collection and its answer; no collection calls back, so there is no cycle.
template <class T>
T RWDRouteManager::askCollectionForCall(const DWXCall& call, T none,
                                        const std::function<T(const RWDAudioRouteCollection&)>& question) const {
    RWDAudioRouteCollectionKey key{call.audioCategory(), call.audioMode()};
    return queue_->syncValue([&]() -> T {
        auto it = audioRouteCollections_.find(key);
        return it == audioRouteCollections_.end() ? none : question(*it->second);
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
    return askCollectionForCall<bool>(call, false, [&](const RWDAudioRouteCollection& c) {
        return c.isAnyRouteAvailableWithUniqueIdentifier(id);
    });
}

bool RWDRouteManager::isAnyPreferredRouteAvailableAndActiveForCall(const DWXCall& call) const {
    if (isMotrelDeviceConnected()) return true;
    return askCollectionForCall<bool>(call, false, [](const RWDAudioRouteCollection& c) {
        return c.isAnyPreferredRouteAvailableAndActive();
    });
}

bool RWDRouteManager::isAnyPreferredRouteAvailableAndActiveForAnyCall() const {
    if (isMotrelDeviceConnected()) return true;
    return queue_->syncValue([&] {
        for (const auto& [k, c] : audioRouteCollections_)
            if (c->isAnyPreferredRouteAvailableAndActive()) return true;
        return false;
    });
}

std::optional<DWXAudioRoute> RWDRouteManager::preferredAndActiveAudioRouteForCall(const DWXCall& call) const {
    return askCollectionForCall<std::optional<DWXAudioRoute>>(
        call, std::nullopt, [](const RWDAudioRouteCollection& c) { return c.preferredAndActiveRoute(); });
}

bool RWDRouteManager::isAnyVehicleRouteAvailableForCall(const DWXCall& call) const {
    if (isMotrelDeviceConnected()) return true;
    return askCollectionForCall<bool>(call, false, [](const RWDAudioRouteCollection& c) {
        return c.isAnyRouteAvailableWithBluetoothEndpointType(2);
    });
}
