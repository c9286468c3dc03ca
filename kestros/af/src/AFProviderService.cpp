#include "kestros/af/AFProviderService.h"

#include <chrono>

#include "kestros/root/Root.h"

namespace kestros::af {

std::filesystem::path AFAssistantPlugInsDirectory() { return root::path("/System/Library/Assistant/Plugins"); }

std::shared_ptr<const qpc::Interface<AFProviderService>> AFProviderServiceQPCInterface() {
    using P = AFProviderService;
    static const auto i = qpc::makeInterface<P>(
        "AFProviderService",
        qpc::method<&P::doCommandForServicePath>("doCommandForServicePath:className:infoDictionary:reply:"),
        qpc::method<&P::beginSyncForServicePath>("beginSyncForServicePath:className:info:reply:"),
        qpc::method<&P::clearDomainObjectsForServicePath>("clearDomainObjectsForServicePath:className:"),
        qpc::method<&P::preheatBundleForServicePath>("preheatBundleForServicePath:"));
    return i;
}

std::shared_ptr<const qpc::Interface<AFProviderServiceDelegate>> AFProviderServiceDelegateQPCInterface() {
    using D = AFProviderServiceDelegate;
    static const auto i = qpc::makeInterface<D>(
        "AFProviderServiceDelegate",
        qpc::method<&D::syncChunksWithPreAnchor>("syncChunksWithPreAnchor:postAnchor:updates:deletes:validity:reply:"),
        qpc::method<&D::openURL>("openURL:reply:"), qpc::method<&D::dismissAssistant>("dismissAssistant"),
        qpc::method<&D::getLockStateWithReply>("getLockStateWithReply:"),
        qpc::method<&D::handleCommand>("handleCommand:completion:"));
    return i;
}

plist::Value AFSyncInfoToPlist(const AFSyncInfo& info) {
    plist::Dictionary out;
    if (info.key) out.set("key", plist::Value(*info.key));
    if (info.applicationBundleIdentifier) out.set("appBundleId", plist::Value(*info.applicationBundleIdentifier));
    if (info.intentSlotName) out.set("intentSlotName", plist::Value(*info.intentSlotName));
    if (info.anchor) out.set("anchor", plist::Value(*info.anchor));
    if (info.validity) out.set("validity", plist::Value(*info.validity));
    if (info.count) out.set("count", plist::Value::integer(*info.count));
    return std::move(out).freeze();
}

AFSyncInfo AFSyncInfoFromPlist(const plist::Value& value) {
    AFSyncInfo info;
    if (!value.isDictionary()) return info;
    info.key = value.getString("key");
    info.applicationBundleIdentifier = value.getString("appBundleId");
    info.intentSlotName = value.getString("intentSlotName");
    info.anchor = value.getString("anchor");
    info.validity = value.getString("validity");
    if (const auto* count = value.get("count"); count && count->isNumber()) info.count = count->asInt64();
    return info;
}

std::shared_ptr<AFWatchdogTimer> AFWatchdogTimer::create(double seconds, dispatch::QueuePtr queue, std::function<void()> handler) {
    return std::make_shared<AFWatchdogTimer>(seconds, std::move(queue), std::move(handler));
}

AFWatchdogTimer::AFWatchdogTimer(double seconds, dispatch::QueuePtr queue, std::function<void()> handler)
    : seconds_(seconds), queue_(std::move(queue)), handler_(std::move(handler)) {}

void AFWatchdogTimer::start() {
    auto self = shared_from_this();
    queue_->after(std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(seconds_)), [self] {
        if (self->done_.exchange(true)) return;
        self->fired_.store(true);
        auto handler = std::move(self->handler_);
        self->handler_ = nullptr;
        if (handler) handler();
    });
}

bool AFWatchdogTimer::cancelIfNotAlreadyCanceled() {
    if (done_.exchange(true)) return false;
    // The handler holds what its owner gave it; a cancelled timer lets go at once.
    queue_->async([self = shared_from_this()] { self->handler_ = nullptr; });
    return true;
}

}  // namespace kestros::af
