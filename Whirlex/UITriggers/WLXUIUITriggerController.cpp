/*
 * Keeps the UI triggers by name and hands each request to the provider registered under that name.
 * Both tables are touched only on the controller's serial queue: changes are posted to it and
 * reads wait for it, so a read sees the changes posted before it. Requests run on the main queue,
 * which also guards the timer generation. A controller has to be owned by a shared_ptr, because
 * its queued work reaches it through weak references and does nothing when they are empty.
 */
#include "Whirlex/UITriggers/WLXUIUITriggerController.h"

#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/postrel/Distributor.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using namespace kestros;
using wlx::WLXLogCategory::kUITriggers;

// The application object's distributor client is the process's.
void WLXNotificationCoordination::setCoordinationDisabled(bool disabled) {
    postrel::TidrelClient::shared().setCoordinationDisabled(disabled);
}
bool WLXNotificationCoordination::coordinationDisabled() { return postrel::TidrelClient::shared().coordinationDisabled(); }

std::shared_ptr<WLXUIUITriggerController> WLXUIUITriggerController::sharedInstance() {
    static std::mutex m;
    static std::shared_ptr<WLXUIUITriggerController> shared;
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            // Declared before the lock, so it is destroyed after it: the old controller is
            // released once the mutex is free again.
            std::shared_ptr<WLXUIUITriggerController> gone;
            std::lock_guard lock(m);
            gone.swap(shared);
        });
    });
    std::lock_guard lock(m);
    if (!shared) {
        shared = std::make_shared<WLXUIUITriggerController>();
        // The mutex is still held here, so nothing that runs inside create may call
        // sharedInstance() again.
        wlx::WLXSUITriggerRegistration::create(shared);
    }
    return shared;
}

WLXUIUITriggerController::WLXUIUITriggerController()
    : queue_(dispatch::Queue::createSerial("WLXUIUITriggerController.internal")) {}

void WLXUIUITriggerController::addUIProvider(std::shared_ptr<wlx::WLXSUIProvider> provider, const std::string& name,
                                             const std::optional<std::string>& englishUsage) {
    std::weak_ptr<WLXUIUITriggerController> weak = weak_from_this();
    queue_->async([weak, provider = std::move(provider), name, usage = englishUsage.value_or("")] {
        auto self = weak.lock();
        if (!self) return;
        // A second provider under the same name replaces the first. Both tables change in the same
        // queue job, so they hold the same names whenever another job reads them.
        self->providers_[name] = provider;
        self->usages_[name] = usage;
        WLXLOG(kUITriggers, 5, "UI provider {} registered", name);
    });
}

void WLXUIUITriggerController::removeUIProvider(const std::shared_ptr<wlx::WLXSUIProvider>& provider,
                                                const std::string& name) {
    WLXLOG(kUITriggers, 5, "UI provider {} unregistered", name);
    std::weak_ptr<WLXUIUITriggerController> weak = weak_from_this();
    queue_->async([weak, provider, name] {
        auto self = weak.lock();
        if (!self) return;
        // The name alone is not enough, since it may have changed hands. If A registers "x" and B
        // then registers "x", A's later removal finds B's provider and leaves it in place.
        auto it = self->providers_.find(name);
        // Only the provider stored under the name removes it.
        if (it == self->providers_.end() || it->second != provider) return;
        self->providers_.erase(it);
        self->usages_.erase(name);
    });
}

std::map<std::string, std::string> WLXUIUITriggerController::UIProviders() {
    return queue_->syncValue([&] { return usages_; });
}

void WLXUIUITriggerController::requestUITrigger(const std::string& name,
                                                const std::optional<plist::Value>& dictionary, int64_t reason,
                                                std::function<void(WLXUITriggerResult)> completion) {
    // The lookup copies the shared_ptr out, so the provider runs off the internal queue and stays
    // alive for the call even if it is removed meanwhile.
    auto provider = queue_->syncValue([&]() -> std::shared_ptr<wlx::WLXSUIProvider> {
        auto it = providers_.find(name);
        return it == providers_.end() ? nullptr : it->second;
    });
    // An unknown name completes at once, before this call returns, and leaves coordination as it
    // was.
    if (!provider) {
        if (completion) completion({false, std::string(kNotFound)});
        return;
    }
    WLXLOG(kUITriggers, 5, "UI provider {} triggered with parameters {}", name,
           dictionary ? dictionary->description() : std::string("(null)"));
    // Coordination comes back 10 s after the last trigger, whether or not the providers are done.
    WLXNotificationCoordination::setCoordinationDisabled(true);
    uint64_t generation = ++timerGeneration_;
    std::weak_ptr<WLXUIUITriggerController> weak = weak_from_this();
    // Older timers are not cancelled; they find a newer generation and do nothing. With triggers
    // at 0 s and 4 s, the timer due at 10 s carries 1, sees 2 and returns, and the one due at 14 s
    // switches coordination back on.
    dispatch::Queue::main()->after(std::chrono::duration_cast<time::Duration>(
                                       std::chrono::duration<double>(kReenableCoordinationSeconds)),
                                   [weak, generation] {
                                       auto self = weak.lock();
                                       if (!self || self->timerGeneration_ != generation) return;
                                       WLXNotificationCoordination::setCoordinationDisabled(false);
                                   });
    auto registration = wlx::WLXSUITriggerRegistration::sharedInstance();
    if (!registration) registration = wlx::WLXSUITriggerRegistration::create(shared_from_this());
    provider->requestUITrigger(*registration, name, dictionary, reason,
                               [name, completion](bool success, const std::optional<std::string>& error) {
                                   WLXLOG(kUITriggers, 5, "UI provider {} completed", name);
                                   if (completion) completion({success, error});
                               });
}

}  // namespace whirlex
