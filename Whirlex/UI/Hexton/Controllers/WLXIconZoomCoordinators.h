/*
 * Declares the coordinators that a WLXLauncherZoomTransaction works with and the factory that
 * supplies the transactions they start. All three follow the same course:
 * prepareToZoomWithContext, then zoomLevelDidChange for the levels on the way, then
 * endZoomingAtZoomLevel. The application coordinators also pass through _begin and _didComplete,
 * and the named milestones keep them from completing before the zoom has ended. Both of these call
 * shared_from_this, so they must be owned by a shared_ptr.
 */
#pragma once

// What a launcher zoom means for its destination. Zooming up into an application launches it as
// the zoom starts to rise and grows its view out of the icon; zooming down shrinks the view back
// and suspends it; the clock lends its face's icon zoom controller to the clock icon. The
// application coordinators are transactions inside the zoom transaction. Main thread only.

#include <cfloat>
#include <functional>
#include <memory>
#include <string>

#include "HandrosSystemShell/Workspace/HDRSHLTransaction.h"
#include "Whirlex/UI/Hexton/Controllers/WLXLauncherZoomTransaction.h"
#include "Whirlex/UI/Hexton/Models/WLXHexAppGraph.h"

namespace whirlex {

// Used here through shared_ptr alone, so a declaration is enough and includers do not pull in the
// view headers.
class WLXUIApplicationIconViewHostViewAnimator;
class PKCClockViewController;

// Open from _begin until endZoomingAtZoomLevel.
inline constexpr const char* kWLXAppIconZoomCoordinatorAnimationMilestone = "WLXAppIconZoomCoordinatorAnimationMilestone";
// Open from the first level above 0 until the launch completes or fails; not added when there is
// no launch.
inline constexpr const char* kWLXAppIconZoomCoordinatorLaunchMilestone = "WLXAppIconZoomCoordinatorLaunchMilestone";
inline constexpr const char* kWLXAppIconZoomDownCoordinatorAnimationMilestone =
    "WLXAppIconZoomDownCoordinatorAnimationMilestone";
// From this icon level on a clock zoom that may do so lets the user touch the clock.
inline constexpr float kWLXClockEarlyTileInteractionLevel = 0.93f;

// Where the application coordinators' transactions come from; tests replace them.
struct WLXAppIconZoomTransactionFactory {
    // A launch for the bundle (none when the application is unknown or may not launch).
    std::function<kestros::scene::TransactionPtr(const std::string& bundleIdentifier)> makeLaunch;
    // A transaction that brings the shell to the front (the application goes to the background).
    std::function<kestros::scene::TransactionPtr()> makeShellActivation;
    // Sets both functions. A custom factory may leave either one empty, as the coordinators test
    // them before calling.
    static WLXAppIconZoomTransactionFactory standard();
};

// Waits for two things that may end in either order, the animation and the launch. The flags
// record which came first, so that a cancelled zoom either fails a running launch or follows a
// finished one with a shell activation.
class WLXAppIconZoomUpCoordinator : public HDRSHLTransaction,
                                    public WLXIconZoomCoordination,
                                    public kestros::scene::TransactionObserver {
public:
    // The bundle identifier is read from this controller and is empty unless it is a
    // WLXUIApplicationViewController.
    explicit WLXAppIconZoomUpCoordinator(kestros::ui::ViewControllerPtr applicationViewController,
                                         WLXAppIconZoomTransactionFactory factory = WLXAppIconZoomTransactionFactory::standard());
    ~WLXAppIconZoomUpCoordinator() override;
    std::string className() const override { return "WLXAppIconZoomUpCoordinator"; }

    std::string bundleIdentifier() const;
    std::string bundleIdentifierForIcon() override { return bundleIdentifier(); }
    void prepareToZoomWithContext(const WLXIconZoomCoordinationContextPtr& context,
                                  WLXLauncherZoomTransaction& transaction) override;
    void zoomLevelDidChange(float iconZoomLevel, WLXLauncherZoomTransaction& transaction) override;
    void endZoomingAtZoomLevel(float iconZoomLevel, WLXLauncherZoomTransaction& transaction,
                               bool didChangeZoomLevels) override;
    // Reacts to launch_ and ignores other transactions.
    void transactionDidComplete(kestros::scene::Transaction& transaction) override;

    // Null until a level above 0 starts the launch, and afterwards too if none could be made.
    const kestros::scene::TransactionPtr& launchTransaction() const { return launch_; }
    // Exists from the first level above 0 until completion.
    const std::shared_ptr<WLXUIApplicationIconViewHostViewAnimator>& iconAnimator() const { return iconAnimator_; }
    // Set by prepareToZoomWithContext and null again after completion.
    const WLXIconZoomCoordinationContextPtr& context() const { return context_; }
    float finalZoomLevel() const { return finalZoomLevel_; }
    bool animationFinished() const { return animationFinished_; }
    bool launchFinished() const { return launchFinished_; }

protected:
    void _begin() override;
    void _didComplete() override;

private:
    void addShellActivation();
    void cleanupAfterTxCompleted();

    kestros::ui::ViewControllerPtr appViewController_;
    WLXAppIconZoomTransactionFactory factory_;
    WLXIconZoomCoordinationContextPtr context_;
    std::shared_ptr<WLXUIApplicationIconViewHostViewAnimator> iconAnimator_;
    kestros::scene::TransactionPtr launch_;
    std::weak_ptr<WLXLauncherZoomTransaction> zoomTransaction_;
    // It is 0 before the zoom ends too, so transactionDidComplete reads it as a cancel only when
    // animationFinished_ is set.
    float finalZoomLevel_ = 0;
    bool animationFinished_ = false;
    bool launchFinished_ = false;
    // Set even when no launch could be made, so the attempt is not repeated at the next level.
    bool launchStarted_ = false;
    // True between taking the focus and giving it back in cleanupAfterTxCompleted.
    bool claimedFocus_ = false;
};

// One milestone is enough, as it does not wait for a transaction of its own: whatever sends the
// application to the background is added to the zoom transaction itself.
class WLXAppIconZoomDownCoordinator : public HDRSHLTransaction, public WLXIconZoomCoordination {
public:
    explicit WLXAppIconZoomDownCoordinator(kestros::ui::ViewControllerPtr applicationViewController,
                                           WLXAppIconZoomTransactionFactory factory = WLXAppIconZoomTransactionFactory::standard());
    ~WLXAppIconZoomDownCoordinator() override;
    std::string className() const override { return "WLXAppIconZoomDownCoordinator"; }

    std::string bundleIdentifier() const;
    std::string bundleIdentifierForIcon() override { return bundleIdentifier(); }
    void prepareToZoomWithContext(const WLXIconZoomCoordinationContextPtr& context,
                                  WLXLauncherZoomTransaction& transaction) override;
    void zoomLevelDidChange(float iconZoomLevel, WLXLauncherZoomTransaction& transaction) override;
    void endZoomingAtZoomLevel(float iconZoomLevel, WLXLauncherZoomTransaction& transaction,
                               bool didChangeZoomLevels) override;

    // Null before _begin, and for good if the zoom ended before that; it stays set after
    // completion.
    const std::shared_ptr<WLXUIApplicationIconViewHostViewAnimator>& iconAnimator() const { return iconAnimator_; }
    float finalZoomLevel() const { return finalZoomLevel_; }

protected:
    void _begin() override;
    void _didComplete() override;

private:
    kestros::ui::ViewControllerPtr appViewController_;
    WLXAppIconZoomTransactionFactory factory_;
    WLXIconZoomCoordinationContextPtr context_;
    std::shared_ptr<WLXUIApplicationIconViewHostViewAnimator> iconAnimator_;
    float finalZoomLevel_ = 0;
    // Tells _begin that the end has already been reported, so that it adds no milestone.
    bool ended_ = false;
};

// Not a transaction, so it adds no milestone to the zoom. What it borrows from the clock face in
// prepareToZoomWithContext goes back in endZoomingAtZoomLevel, so the two calls must be paired.
class WLXClockIconZoomCoordinator : public WLXIconZoomCoordination {
public:
    // Uses the shared clock controller and adds no tile view to the container.
    WLXClockIconZoomCoordinator() : WLXClockIconZoomCoordinator(nullptr, nullptr) {}
    WLXClockIconZoomCoordinator(std::shared_ptr<PKCClockViewController> clockViewController,
                                kestros::ui::ViewControllerPtr tileNavigationController);

    std::string bundleIdentifierForIcon() override { return kWLXClockBundleIdentifier; }
    void prepareToZoomWithContext(const WLXIconZoomCoordinationContextPtr& context,
                                  WLXLauncherZoomTransaction& transaction) override;
    void zoomLevelDidChange(float iconZoomLevel, WLXLauncherZoomTransaction& transaction) override;
    void endZoomingAtZoomLevel(float iconZoomLevel, WLXLauncherZoomTransaction& transaction,
                               bool didChangeZoomLevels) override;

    // Null until a context has been given.
    kestros::ui::ViewPtr iconView() const { return context_ ? context_->iconView : nullptr; }
    bool allowsEarlyTileInteraction() const { return allowsEarlyTileInteraction_; }
    float previousZoomLevel() const { return previousZoomLevel_; }

private:
    // Takes unclamped levels; a crossing of 0 or 1 is found by comparing with previousZoomLevel_.
    void applyZoomLevel(float x);
    std::shared_ptr<PKCClockViewController> clock() const;

    std::shared_ptr<PKCClockViewController> clockViewController_;
    kestros::ui::ViewControllerPtr tileNavigationController_;
    WLXIconZoomCoordinationContextPtr context_;
    // Overwritten in prepareToZoomWithContext before the first level is applied. After a crossing
    // it holds the limit, 0 or 1, and not the reported level.
    float previousZoomLevel_ = FLT_MAX;
    bool allowsEarlyTileInteraction_ = false;
};

}  // namespace whirlex
