#include "kestros/accessibility/AXZoomService.h"

#include <map>

#include "AXClient.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/qpc/Api.h"

namespace kestros::accessibility {

namespace {

constexpr size_t kMaxKept = 4096;

std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}

std::unique_ptr<AXZoomService>& sharedSlot() {
    static std::unique_ptr<AXZoomService> slot;
    return slot;
}

}  // namespace

struct AXZoomService::Impl {
    mutable std::mutex m;
    dispatch::QueuePtr callbacks = dispatch::Queue::createSerial("kestros.accessibility.zoom");
    std::vector<std::string> interested;
    std::map<std::string, std::shared_ptr<LevelListener>> listeners;
    uint64_t nextHandle = 1;
    double level = 1.0;
    AXRect frame;
    bool touchZoom = false;
    std::vector<AXZoomFocusChange> focus;
    uint64_t sinkID = 0;
    uint64_t deathToken = 0;
    std::weak_ptr<detail::AXClient> client;

    void apply(bool touch, double newLevel, AXRect newFrame);
};

AXZoomService::AXZoomService() : impl_(std::make_shared<Impl>()) {}

AXZoomService::~AXZoomService() {
    if (auto client = impl_->client.lock()) {
        client->removeMessageSink(impl_->sinkID);
        client->removeDeathCallback(impl_->deathToken);
    }
}

// The server's word on the magnifier, as it was asked for or changed.
void AXZoomService::Impl::apply(bool touch, double newLevel, AXRect newFrame) {
    bool touchChanged = false;
    std::vector<std::shared_ptr<LevelListener>> told;
    {
        std::lock_guard l(m);
        touchChanged = touchZoom != touch;
        touchZoom = touch;
        if (!touch) listeners.clear();
        if (level != newLevel || !(frame == newFrame)) {
            level = newLevel;
            frame = newFrame;
            for (auto& [h, listener] : listeners) told.push_back(listener);
        }
    }
    if (touchChanged) notify::NotificationCenter::defaultCenter().post(kAXZoomTouchEnabledChangedNotification);
    for (auto& listener : told) callbacks->async([listener, newLevel, newFrame] { (*listener)(newLevel, newFrame); });
}

void AXZoomService::watchServer() {
    std::weak_ptr<Impl> weak = impl_;
    auto clientPtr = detail::AXClient::sharedPtr();
    auto& client = *clientPtr;
    impl_->client = clientPtr;
    impl_->sinkID = client.addMessageSink("zoom", [weak](const qpc::qpc_object_t& m) {
        auto impl = weak.lock();
        if (!impl) return;
        impl->apply(qpc::qpc_dictionary_get_bool(m, "touch"), qpc::qpc_dictionary_get_double(m, "level"),
                    AXRect{qpc::qpc_dictionary_get_double(m, "x"), qpc::qpc_dictionary_get_double(m, "y"),
                           qpc::qpc_dictionary_get_double(m, "width"), qpc::qpc_dictionary_get_double(m, "height")});
    });
    std::weak_ptr<detail::AXClient> weakClient = clientPtr;
    auto watch = [weakClient] {
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, "op", "zoomWatch");
        if (auto c = weakClient.lock()) c->send(m);
    };
    // A new server knows nobody: ask it again.
    impl_->deathToken = client.addDeathCallback(watch);
    watch();
}

Status AXZoomService::setSystemZoom(std::optional<bool> touchZoom, std::optional<double> level, AXRect frame) {
    auto m = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(m, "op", "zoomSet");
    if (touchZoom) qpc::qpc_dictionary_set_bool(m, "touch", *touchZoom);
    if (level) {
        qpc::qpc_dictionary_set_double(m, "level", *level);
        qpc::qpc_dictionary_set_double(m, "x", frame.x);
        qpc::qpc_dictionary_set_double(m, "y", frame.y);
        qpc::qpc_dictionary_set_double(m, "width", frame.width);
        qpc::qpc_dictionary_set_double(m, "height", frame.height);
    }
    auto reply = detail::AXClient::shared().sendSync(m);
    if (!reply) return reply.error();
    return {};
}

AXZoomService& AXZoomService::shared() {
    static std::once_flag once;
    std::call_once(once, [] { registerSingletonReset([] { resetForTests(); }); });
    AXZoomService* made = nullptr;
    {
        std::lock_guard l(sharedMutex());
        if (!sharedSlot()) {
            sharedSlot() = std::make_unique<AXZoomService>();
            made = sharedSlot().get();
        } else {
            return *sharedSlot();
        }
    }
    made->watchServer();
    return *made;
}

void AXZoomService::resetForTests() {
    std::unique_ptr<AXZoomService> old;
    std::lock_guard l(sharedMutex());
    old = std::move(sharedSlot());
}

void AXZoomService::registerInterestInZoomAttributes(const std::string& client) {
    std::lock_guard l(impl_->m);
    for (const auto& c : impl_->interested)
        if (c == client) return;
    impl_->interested.push_back(client);
}

std::vector<std::string> AXZoomService::interestedClients() const {
    std::lock_guard l(impl_->m);
    return impl_->interested;
}

std::optional<std::string> AXZoomService::addZoomLevelListener(LevelListener listener) {
    std::lock_guard l(impl_->m);
    if (!impl_->touchZoom) return std::nullopt;
    std::string handle = "zoom-listener-" + std::to_string(impl_->nextHandle++);
    impl_->listeners[handle] = std::make_shared<LevelListener>(std::move(listener));
    return handle;
}

void AXZoomService::removeZoomLevelListener(const std::string& handle) {
    std::lock_guard l(impl_->m);
    impl_->listeners.erase(handle);
}

double AXZoomService::zoomLevel() const {
    std::lock_guard l(impl_->m);
    return impl_->level;
}

AXRect AXZoomService::zoomFrame() const {
    std::lock_guard l(impl_->m);
    return impl_->frame;
}

bool AXZoomService::isTouchZoomEnabled() const {
    std::lock_guard l(impl_->m);
    return impl_->touchZoom;
}

void AXZoomService::zoomFocusChanged(int32_t focusType, AXRect rect, uint32_t contextID) {
    {
        std::lock_guard l(impl_->m);
        if (impl_->focus.size() >= kMaxKept) impl_->focus.erase(impl_->focus.begin());
        impl_->focus.push_back({focusType, rect, contextID});
    }
    auto m = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(m, "op", "zoomFocus");
    qpc::qpc_dictionary_set_int64(m, "type", focusType);
    qpc::qpc_dictionary_set_double(m, "x", rect.x);
    qpc::qpc_dictionary_set_double(m, "y", rect.y);
    qpc::qpc_dictionary_set_double(m, "width", rect.width);
    qpc::qpc_dictionary_set_double(m, "height", rect.height);
    qpc::qpc_dictionary_set_int64(m, "context", contextID);
    detail::AXClient::shared().send(m);
}

std::vector<AXZoomFocusChange> AXZoomService::focusChanges() const {
    std::lock_guard l(impl_->m);
    return impl_->focus;
}

void AXZoomService::setTouchZoomEnabled(bool enabled) {
    {
        std::lock_guard l(impl_->m);
        if (impl_->touchZoom == enabled) return;
        impl_->touchZoom = enabled;
        if (!enabled) impl_->listeners.clear();
    }
    notify::NotificationCenter::defaultCenter().post(kAXZoomTouchEnabledChangedNotification);
}

void AXZoomService::setZoomLevel(double level, AXRect frame) {
    std::vector<std::shared_ptr<LevelListener>> listeners;
    {
        std::lock_guard l(impl_->m);
        impl_->level = level;
        impl_->frame = frame;
        for (auto& [h, listener] : impl_->listeners) listeners.push_back(listener);
    }
    for (auto& listener : listeners) impl_->callbacks->async([listener, level, frame] { (*listener)(level, frame); });
}

}  // namespace kestros::accessibility
