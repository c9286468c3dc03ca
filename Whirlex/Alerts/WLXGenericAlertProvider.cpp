/*
 * Wraps an alert item in its own view controller and asks the alert manager, through the provider
 * delegate, to activate it. The static and instance entry points and the UI trigger all end in one
 * presenting method, which checks the item and the suppression count before it builds anything.
 * Dismissal goes back the same way, as a request to the delegate. The shared instance is built on
 * first use.
 */
#include "Whirlex/Alerts/WLXGenericAlertProvider.h"

#include <mutex>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/UI/TileNavigation/WLXAlertBackgrounds.h"
#include "Whirlex/UITriggers/WLXUITriggerGenericAlert.h"
#include "Whirlex/UITriggers/WLXUIUITriggerController.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXSAlertSuppressionAssertion.h"

namespace whirlex {

std::shared_ptr<WLXGenericAlertProvider> WLXGenericAlertProvider::sharedGenericAlertProvider() {
    static std::mutex m;
    static std::shared_ptr<WLXGenericAlertProvider> shared;
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard lock(m);
            shared.reset();
        });
    });
    // A local reference is kept because the registrations below run after the lock is released. A
    // call back into this function from one of them then finds `shared` already set, where locking
    // the non-recursive mutex a second time would deadlock.
    std::shared_ptr<WLXGenericAlertProvider> made;
    {
        std::lock_guard lock(m);
        if (shared) return shared;
        shared = made = std::make_shared<WLXGenericAlertProvider>();
    }
    WLXNoteComponentCreated("WLXGenericAlertProvider");
    WLXAlertManager::sharedInstance()->registerAlertProvider(made);
    WLXUIUITriggerController::sharedInstance();
    // The registry may be absent; the provider still works for direct calls, only without its UI
    // trigger.
    if (auto registration = kestros::wlx::WLXSUITriggerRegistration::sharedInstance())
        registration->addUIProvider(made, kWLXGenericAlertUITriggerName, std::string());
    return made;
}

// An empty name becomes no name at all, which the view controller's factory replaces with the
// generic service name.
void WLXGenericAlertProvider::presentAlertItem(std::shared_ptr<WLXGenericAlertItem> item, const std::string& serviceName,
                                               bool animated) {
    sharedGenericAlertProvider()->presentAlertItemWithServiceName(
        std::move(item), serviceName.empty() ? std::nullopt : std::optional<std::string>(serviceName), animated);
}

void WLXGenericAlertProvider::presentAlertItemWithServiceName(std::shared_ptr<WLXGenericAlertItem> item,
                                                              std::optional<std::string> serviceName, bool animated) {
    if (!item) return;
    // Something covers the screen that alerts must not come over (the unpairing overlay).
    if (kestros::wlx::WLXSAlertSuppressionAssertion::heldCount() > 0) {
        KESTROS_LOG(kestros::log::kNotice, "Alert {} not shown: alerts are suppressed",
                    serviceName.value_or(kWLXGenericAlertServiceName));
        return;
    }
    auto vc = WLXGenericAlertViewController::create(std::move(item), std::move(serviceName));
    // The controller keeps its delegate weakly, so this forms no ownership cycle.
    // `shared_from_this` needs the provider to be owned by a `shared_ptr`, as the shared one is.
    vc->setDelegate(std::static_pointer_cast<WLXGenericAlertProvider>(shared_from_this()));
    vc->setAnimatedActivation(animated);
    // The screen as it is now, before the alert covers it.
    auto background = WLXAlertBackgroundProvider::backgroundProviderWithScreen(kestros::ui::Screen::main());
    if (background) (void)background->image();  // taken now: the sheet's own background covers the screen later
    vc->setBackgroundProvider(std::move(background));
    if (auto d = alertProviderDelegate()) d->alertProviderRequestActivate(this, vc, animated);
}

void WLXGenericAlertProvider::dismissAlertViewController(const std::shared_ptr<WLXGenericAlertViewController>& vc) {
    if (auto d = alertProviderDelegate()) d->alertProviderRequestDeactivate(this, vc, true);
}

void WLXGenericAlertProvider::requestUITrigger(kestros::wlx::WLXSUITriggerRegistration&, const std::string&,
                                               const std::optional<kestros::plist::Value>&, int64_t reason,
                                               Completion completion) {
    if (reason < 0 || reason > 2) return;
    // The one-argument overload presents animated, under the generic service name.
    presentAlertItem(std::make_shared<WLXUITriggerGenericAlert>());
    if (completion) completion(true, std::nullopt);
}

}  // namespace whirlex
