#pragma once

// Pushes and pops of the toolkit's navigation controller as watched transactions: the action runs
// against the controller, the toolkit's will-show and did-show become milestones, and a custom
// animator becomes a child through the adapter.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HandrosSystemShell/Workspace/HDRSHLTransaction.h"
#include "Whirlex/UI/TileNavigation/WLXTransitions.h"
#include "kestros/ui/NavigationController.h"

namespace whirlex {

class WLXNavigationController : public kestros::ui::NavigationController {
public:
    static std::shared_ptr<WLXNavigationController> create();
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    std::string className() const override { return "WLXNavigationController"; }
};

// What an action block may do.
class WLXNavigationControllerInterface {
public:
    virtual ~WLXNavigationControllerInterface() = default;
    virtual void pushViewController(const kestros::ui::ViewControllerPtr& vc, bool animated) = 0;
    virtual kestros::ui::ViewControllerPtr popViewController(bool animated) = 0;
    virtual std::vector<kestros::ui::ViewControllerPtr> popToViewController(const kestros::ui::ViewControllerPtr& vc,
                                                                           bool animated) = 0;
    virtual std::vector<kestros::ui::ViewControllerPtr> popToRootViewController(bool animated) = 0;
    virtual void setViewControllers(std::vector<kestros::ui::ViewControllerPtr> vcs, bool animated) = 0;
};

class WLXNavigationControllerEventDelegate {
public:
    virtual ~WLXNavigationControllerEventDelegate() = default;
    virtual void navigationControllerWillShowViewController(kestros::ui::NavigationController&,
                                                            const kestros::ui::ViewControllerPtr&, bool animated) = 0;
    virtual void navigationControllerDidShowViewController(kestros::ui::NavigationController&,
                                                           const kestros::ui::ViewControllerPtr&, bool animated) = 0;
    // The animator chosen for an animated change; the answer animates the change.
    virtual WLXAnimatedTransitioningPtr navigationControllerAnimationController(
        kestros::ui::NavigationController&, int operation, const kestros::ui::ViewControllerPtr& from,
        const kestros::ui::ViewControllerPtr& to, const kestros::scene::TransactionPtr& animator) = 0;
};

// Forwards the navigation controller's delegate callbacks to one observer at a time.
class WLXNavigationControllerDelegateForwarding {
public:
    virtual ~WLXNavigationControllerDelegateForwarding() = default;
    virtual bool addNavigationControllerObserver(const std::shared_ptr<WLXNavigationControllerEventDelegate>& o) = 0;
    virtual void removeNavigationControllerObserver(const std::shared_ptr<WLXNavigationControllerEventDelegate>& o) = 0;
    // The transaction animator for a change of the top controller, or none (the toolkit's own).
    virtual kestros::scene::TransactionPtr transactionAnimatorFromViewController(const kestros::ui::ViewControllerPtr&,
                                                                                 const kestros::ui::ViewControllerPtr&) {
        return nullptr;
    }
};

class WLXNavigationControllerTransaction : public HDRSHLTransaction,
                                           public WLXNavigationControllerInterface,
                                           public WLXNavigationControllerEventDelegate {
public:
    using ActionBlock = std::function<void(WLXNavigationControllerInterface&)>;
    WLXNavigationControllerTransaction(std::shared_ptr<kestros::ui::NavigationController> nav = nullptr,
                                       ActionBlock action = nullptr);

    void setDeclinesWatchdogWithReason(const std::string& reason);
    bool shouldWatchdog(std::string* reason) override;
    void setShouldDismissPresentedController(bool v) { shouldDismissPresented_ = v; }
    void setNavigationEventSource(std::weak_ptr<WLXNavigationControllerDelegateForwarding> s) { source_ = std::move(s); }
    void setWillBeginHandler(std::function<void()> h) { willBegin_ = std::move(h); }
    void setDidCompleteHandler(std::function<void()> h) { didComplete_ = std::move(h); }
    void setActionBlock(ActionBlock a) { action_ = std::move(a); }
    const std::shared_ptr<kestros::ui::NavigationController>& navigationController() const { return nav_; }
    bool shouldRemoveObserverOnCompletion() const { return registered_; }

    void pushViewController(const kestros::ui::ViewControllerPtr& vc, bool animated) override;
    kestros::ui::ViewControllerPtr popViewController(bool animated) override;
    std::vector<kestros::ui::ViewControllerPtr> popToViewController(const kestros::ui::ViewControllerPtr& vc,
                                                                   bool animated) override;
    std::vector<kestros::ui::ViewControllerPtr> popToRootViewController(bool animated) override;
    void setViewControllers(std::vector<kestros::ui::ViewControllerPtr> vcs, bool animated) override;

    void navigationControllerWillShowViewController(kestros::ui::NavigationController&, const kestros::ui::ViewControllerPtr&,
                                                    bool) override;
    void navigationControllerDidShowViewController(kestros::ui::NavigationController&, const kestros::ui::ViewControllerPtr&,
                                                   bool) override;
    WLXAnimatedTransitioningPtr navigationControllerAnimationController(kestros::ui::NavigationController&, int operation,
                                                                       const kestros::ui::ViewControllerPtr& from,
                                                                       const kestros::ui::ViewControllerPtr& to,
                                                                       const kestros::scene::TransactionPtr& animator) override;
    std::string className() const override { return "WLXNavigationControllerTransaction"; }

protected:
    void _willBegin() override;
    void _begin() override;
    void _didComplete() override;
    std::map<std::string, std::string> _customizedDescriptionProperties() const override;

private:
    void executeActionBlock();
    void registerForEvents();
    // Runs a change: with a transaction animator the change is made at once and the animator
    // carries the picture from the old top to the new.
    void perform(std::vector<kestros::ui::ViewControllerPtr> next, bool animated, const std::function<void(bool)>& op);

    std::shared_ptr<kestros::ui::NavigationController> nav_;
    ActionBlock action_;
    std::weak_ptr<WLXNavigationControllerDelegateForwarding> source_;
    std::function<void()> willBegin_, didComplete_;
    std::string declineReason_;
    bool shouldWatchdog_ = true;
    bool shouldDismissPresented_ = false;
    bool registered_ = false;
};

}  // namespace whirlex
