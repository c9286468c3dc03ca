#pragma once

#include <optional>

// Application swaps and dismissals: the dosido moves the leaving view out by its width while it
// shrinks and fades and brings the arriving one in from the other side; the return to the shell
// mirrors it. Both take charge of the workspace transaction that changes the foreground application.

#include <memory>
#include <string>

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "Whirlex/UI/TileNavigation/WLXTransitions.h"

namespace whirlex {

class WLXUIApplicationViewController;

inline constexpr double WUISDosidoAnimationScale = 0.5;

struct WLXDosidoSpring {
    static constexpr double mass = 2, stiffness = 300, damping = 400, initialVelocity = 0;
    static void animate(const std::function<void()>& animations, std::function<void(bool)> completion);
};

class WLXUIDosidoAnimationTransaction : public HDRSHLTransaction, public WLXNavigationTransactionAnimator {
public:
    WLXUIDosidoAnimationTransaction(kestros::ui::ViewControllerPtr from, kestros::ui::ViewControllerPtr to);
    ~WLXUIDosidoAnimationTransaction() override;
    HDRSHLApplicationPtr fromApplication() const;
    HDRSHLApplicationPtr toApplication() const;
    const kestros::ui::ViewControllerPtr& fromViewController() const { return from_; }
    const kestros::ui::ViewControllerPtr& toViewController() const { return to_; }
    const kestros::ui::ViewPtr& sourceView() const { return source_; }
    void setSourceView(kestros::ui::ViewPtr v) { source_ = std::move(v); }
    const kestros::ui::ViewPtr& destinationView() const { return destination_; }
    void setDestinationView(kestros::ui::ViewPtr v) { destination_ = std::move(v); }
    // Wraps the controllers' views; a source view set before (a stand-in the screen being left
    // gave) is kept.
    void prepareViews();
    void beginAnimation();
    std::string className() const override { return "WLXUIDosidoAnimationTransaction"; }

protected:
    void _begin() override;
    void _didComplete() override;

private:
    kestros::ui::ViewControllerPtr from_, to_;
    kestros::ui::ViewPtr container_, source_, destination_;
    // Found once: the records stay those of the applications the transaction started with.
    mutable std::optional<HDRSHLApplicationPtr> fromApplication_, toApplication_;
};

class WLXAppToWhirlexTransaction : public HDRSHLTransaction, public WLXNavigationTransactionAnimator {
public:
    WLXAppToWhirlexTransaction(kestros::ui::ViewControllerPtr starting, kestros::ui::ViewControllerPtr ending)
        : starting_(std::move(starting)), ending_(std::move(ending)) {}
    void performSuspend();
    const HDRSHLApplicationPtr& application() const { return application_; }
    std::string className() const override { return "WLXAppToWhirlexTransaction"; }

protected:
    void _begin() override;
    void _didComplete() override;

private:
    kestros::ui::ViewControllerPtr starting_, ending_;
    HDRSHLApplicationPtr application_;
    kestros::ui::ViewPtr dismissing_;
};

// A launch that shows no animation.
class WLXUINullLaunchTransaction : public WLXUIAppToAppAnimationTransaction {
public:
    using WLXUIAppToAppAnimationTransaction::WLXUIAppToAppAnimationTransaction;
    void beginAnimation() override {
        WLXUIAppToAppAnimationTransaction::beginAnimation();
        endAnimation();
    }
    std::string className() const override { return "WLXUINullLaunchTransaction"; }
};

}  // namespace whirlex
