#include "kestros/wlx/WLXSUITriggerRegistration.h"

#include "kestros/base/Singleton.h"

namespace kestros::wlx {
namespace {
std::mutex gMutex;
std::shared_ptr<WLXSUITriggerRegistration> gShared;
}  // namespace

std::shared_ptr<WLXSUITriggerRegistration> WLXSUITriggerRegistration::sharedInstance() {
    std::lock_guard lock(gMutex);
    return gShared;
}

std::shared_ptr<WLXSUITriggerRegistration> WLXSUITriggerRegistration::create(
    std::weak_ptr<WLXSUITriggerControllerDelegate> delegate) {
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::lock_guard lock(gMutex);
            gShared.reset();
        });
    });
    auto r = std::make_shared<WLXSUITriggerRegistration>(std::move(delegate));
    std::lock_guard lock(gMutex);
    gShared = r;
    return r;
}

void WLXSUITriggerRegistration::addUIProvider(std::shared_ptr<WLXSUIProvider> provider, const std::string& name,
                                              const std::optional<std::string>& englishUsage) {
    if (auto d = delegate_.lock()) d->addUIProvider(std::move(provider), name, englishUsage);
}

void WLXSUITriggerRegistration::removeUIProvider(const std::shared_ptr<WLXSUIProvider>& provider,
                                                 const std::string& name) {
    if (auto d = delegate_.lock()) d->removeUIProvider(provider, name);
}

}  // namespace kestros::wlx
