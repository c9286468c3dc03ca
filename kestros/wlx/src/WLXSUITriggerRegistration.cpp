#include "kestros/wlx/WLXSUITriggerRegistration.h"

#include "kestros/base/Singleton.h"
#include "kestros/wlx/WLXSUITriggerShellLink.h"

namespace kestros::wlx {
namespace {
std::mutex gMutex;
std::shared_ptr<WLXSUITriggerRegistration> gShared;

void registerReset() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::shared_ptr<WLXSUITriggerRegistration> gone;
            std::lock_guard lock(gMutex);
            gone.swap(gShared);
        });
    });
}
}  // namespace

std::shared_ptr<WLXSUITriggerRegistration> WLXSUITriggerRegistration::sharedInstance() {
    registerReset();
    std::lock_guard lock(gMutex);
    if (gShared) return gShared;
    // The shell makes its controller (and this object) before anything registers; a process
    // that asks first is not the shell and registers through the shell's service.
    auto link = WLXSUITriggerShellLink::create();
    gShared = std::make_shared<WLXSUITriggerRegistration>(link);
    gShared->owned_ = link;
    link->setRegistration(gShared);
    return gShared;
}

std::shared_ptr<WLXSUITriggerRegistration> WLXSUITriggerRegistration::create(
    std::weak_ptr<WLXSUITriggerControllerDelegate> delegate) {
    registerReset();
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
