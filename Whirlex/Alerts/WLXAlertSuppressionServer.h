#pragma once

// Alert suppression for other processes: an entitled client asks, over the suppression service,
// that alerts wait while it is in front. The server is also the alert engine's suppression policy
// and a source of the sound policy. Policy changes run on the main queue and post the
// suppression-changed notification, on which the engine judges its stack again.

#include <memory>
#include <string>
#include <vector>

#include "Whirlex/Alerts/WLXAlertSoundPolicy.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/qpc/Interface.h"
#include "kestros/ui/AlertServices.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSSuppressionServices.h"

namespace kestros::dispatch {
class ReadSource;
}

namespace whirlex {

using kestros::wlx::kWLXSAlertSuppressionEntitlement;
using kestros::wlx::kWLXSAlertSuppressionServiceName;
using kestros::wlx::WLXSAlertSuppressionReasonDictationIdentifier;

using kestros::wlx::WLXSAlertSuppressionInterface;
using kestros::wlx::WLXSAlertSuppressionServiceInterface;

// Runs its handler on the main queue once the process has ended.
class WLXProcessDeathWatcher {
public:
    WLXProcessDeathWatcher(int processID, std::function<void()> handler);
    ~WLXProcessDeathWatcher() { invalidate(); }
    void invalidate();

private:
    std::shared_ptr<kestros::dispatch::ReadSource> source_;
};

// One registered request: whose it is and the policy that gives its rules.
class WLXAlertSuppressionRegisteredPolicy : public kestros::ui::WUISAlertSuppressionPolicy {
public:
    WLXAlertSuppressionRegisteredPolicy(std::string assertion, int processID, std::unique_ptr<WLXProcessDeathWatcher> watcher,
                                        kestros::ui::WUISAlertSuppressionPolicyPtr policy)
        : assertion_(std::move(assertion)), processID_(processID), watcher_(std::move(watcher)), policy_(std::move(policy)) {}
    const std::string& assertion() const { return assertion_; }
    int processID() const { return processID_; }
    const kestros::ui::WUISAlertSuppressionPolicyPtr& policy() const { return policy_; }
    int suppressionRuleForAlertItem(const kestros::ui::WUISAlertItem& i) override { return policy_->suppressionRuleForAlertItem(i); }
    int suppressionRuleForAlertItem(const kestros::ui::WUISAlertItem& i, bool* applicable) override {
        return policy_->suppressionRuleForAlertItem(i, applicable);
    }
    bool hasSuppressionRuleForAlertItem(const kestros::ui::WUISAlertItem& i) override {
        return policy_->hasSuppressionRuleForAlertItem(i);
    }
    std::string description() const override;

private:
    std::string assertion_;
    int processID_;
    std::unique_ptr<WLXProcessDeathWatcher> watcher_;
    kestros::ui::WUISAlertSuppressionPolicyPtr policy_;
};

class WLXAlertSuppressionServer : public WLXSharedComponent<WLXAlertSuppressionServer>,
                                  public kestros::ui::WUISCompositeAlertSuppressionPolicy,
                                  public kestros::qpc::ListenerDelegate,
                                  public WLXSAlertSuppressionServiceInterface,
                                  public WLXAlertSoundPolicySource,
                                  public std::enable_shared_from_this<WLXAlertSuppressionServer> {
public:
    static constexpr const char* kComponentName = "WLXAlertSuppressionServer";
    ~WLXAlertSuppressionServer() override;

    static const std::vector<std::string>& defaultWhitelist();
    kestros::ui::WUISAlertSuppressionPolicyPtr suppressionPolicyForAlertItem(const kestros::ui::WUISAlertItem& item) override;
    void addSuppressionPolicy(kestros::ui::WUISAlertSuppressionPolicyPtr p) override;
    void removeSuppressionPolicy(const kestros::ui::WUISAlertSuppressionPolicyPtr& p) override;
    unsigned allowedAudioFeedbackForAlertName(const std::string& alertName) override;

    // Only entitled clients are served.
    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                   const kestros::qpc::ObjectConnection::Ptr& connection) override;
    void activateAssertion(std::string assertion, int processID) override;
    void activateAssertionWithReason(std::string assertion, int processID, std::string reasonIdentifier) override;
    void activateModalAppAssertion(std::string assertion, int processID, std::vector<std::string> allowingServices) override;
    void deactivateAssertion(std::string assertion, int processID) override;

    // The process in front whose policies count (the shell's own when no application is in front).
    static int frontProcessID();
    void didCreate();

private:
    friend class WLXSharedComponent<WLXAlertSuppressionServer>;
    WLXAlertSuppressionServer() = default;
    bool hasEntitlement(int processID, bool entitlementNeeded) const;
    void activate(std::string assertion, int processID, std::function<kestros::ui::WUISAlertSuppressionPolicyPtr()> make);
    void removePolicyForAssertion(const std::string& assertion, int processID);
    // Registered policies of the shell and the application in front, newest first.
    std::vector<std::shared_ptr<WLXAlertSuppressionRegisteredPolicy>> frontPolicies() const;

    kestros::qpc::ObjectListener::Ptr listener_;
    std::vector<kestros::notify::ObserverToken> observers_;
};

}  // namespace whirlex
