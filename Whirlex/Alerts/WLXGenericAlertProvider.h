#pragma once

// Presents generic alert items: each in its own generic alert view controller, activated through
// the alert manager, and taken down again when one of its actions was chosen. Also answers the
// "com.quillon.whirlex.genericAlert" UI trigger with a test alert. One shared instance, made by
// the start-up. Main thread.

#include <memory>
#include <optional>
#include <string>

#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXGenericAlertItem.h"
#include "Whirlex/Alerts/WLXGenericAlertViewController.h"
#include "kestros/wlx/WLXSUITriggerRegistration.h"

namespace whirlex {

inline constexpr const char* kWLXGenericAlertUITriggerName = "com.quillon.whirlex.genericAlert";

class WLXGenericAlertProvider : public WLXAlertProvider,
                                public WLXGenericAlertViewControllerDelegate,
                                public kestros::wlx::WLXSUIProvider {
public:
    // Made once; registers with the alert manager and the UI-trigger registry.
    static std::shared_ptr<WLXGenericAlertProvider> sharedGenericAlertProvider();
    // The shared provider's presentation, with a service name (empty: the generic one).
    static void presentAlertItem(std::shared_ptr<WLXGenericAlertItem> item, const std::string& serviceName, bool animated);

    void presentAlertItem(std::shared_ptr<WLXGenericAlertItem> item) { presentAlertItem(std::move(item), true); }
    void presentAlertItem(std::shared_ptr<WLXGenericAlertItem> item, bool animated) {
        presentAlertItemWithServiceName(std::move(item), std::nullopt, animated);
    }
    // No item: nothing.
    void presentAlertItemWithServiceName(std::shared_ptr<WLXGenericAlertItem> item,
                                         std::optional<std::string> serviceName, bool animated);

    void dismissAlertViewController(const std::shared_ptr<WLXGenericAlertViewController>& vc) override;
    // Reasons 0, 1 and 2 present a test alert and succeed; any other is left unanswered.
    void requestUITrigger(kestros::wlx::WLXSUITriggerRegistration& registration, const std::string& name,
                          const std::optional<kestros::plist::Value>& dictionary, int64_t reason,
                          Completion completion) override;

    std::string providerName() const override { return "WLXGenericAlertProvider"; }
};

}  // namespace whirlex
