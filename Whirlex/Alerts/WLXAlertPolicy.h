#pragma once

// The alert manager's presentation policy: a composite of the passcode-lock policy, the default
// matrix and whatever clients assert, with two overrides of its own (screen off, passcode locked).

#include <functional>
#include <memory>
#include <string>

#include "kestros/ui/AlertServices.h"

namespace whirlex {

class WLXDeviceLockManager;

// Keeps the lock-screen alert while the device is passcode locked.
class WLXPasscodeLockAlertPolicy : public kestros::ui::WUISAlertPolicy {
public:
    // With the shared device lock manager.
    static std::shared_ptr<WLXPasscodeLockAlertPolicy> defaultPasscodeLockAlertPolicy();
    // A null lock manager stands for the shared one.
    WLXPasscodeLockAlertPolicy(std::shared_ptr<WLXDeviceLockManager> lockManager, std::string lockAlertIdentifier)
        : lockManager_(std::move(lockManager)), lockAlertIdentifier_(std::move(lockAlertIdentifier)) {}
    bool canRemoveAlertItem(const kestros::ui::WUISAlertItem& item) override;
    const std::shared_ptr<WLXDeviceLockManager>& lockManager() const { return lockManager_; }
    const std::string& lockAlertIdentifier() const { return lockAlertIdentifier_; }

private:
    std::shared_ptr<WLXDeviceLockManager> lockManager_;
    std::string lockAlertIdentifier_;
};

class WLXAlertPolicy : public kestros::ui::WUISCompositeAlertPolicy {
public:
    // Holds the default passcode-lock policy from the start.
    WLXAlertPolicy();
    int presentationRuleForExistingAlertItem(const kestros::ui::WUISAlertItem& existing,
                                             const kestros::ui::WUISAlertItem& incoming) override;
    // The alert on screen (the alert manager answers it).
    void setCurrentActiveAlertProvider(std::function<kestros::ui::WUISAlertViewControllerPtr()> f) {
        currentActiveAlert_ = std::move(f);
    }

private:
    std::function<kestros::ui::WUISAlertViewControllerPtr()> currentActiveAlert_;
};

// Runs its handler once when it goes.
class WLXAlertPolicyAssertion {
public:
    explicit WLXAlertPolicyAssertion(std::function<void()> deallocHandler) : handler_(std::move(deallocHandler)) {}
    ~WLXAlertPolicyAssertion() {
        if (handler_) handler_();
    }
    WLXAlertPolicyAssertion(const WLXAlertPolicyAssertion&) = delete;
    WLXAlertPolicyAssertion& operator=(const WLXAlertPolicyAssertion&) = delete;
    const std::function<void()>& deallocHandler() const { return handler_; }

private:
    std::function<void()> handler_;
};

}  // namespace whirlex
