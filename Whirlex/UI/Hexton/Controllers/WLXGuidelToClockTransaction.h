#pragma once

// The scripted move from the setup assistant to the clock face: the setup application's last
// screen grows and fades away while the icon field grows out of it, blurred at first, then the
// field zooms into the clock icon until the clock face fills the screen. It stages the views and
// runs an ordinary launcher zoom towards the clock, paced by the timed setup-to-clock sequencer.
// Main thread only.

#include <memory>
#include <string>

#include "HandrosSystemShell/Workspace/HDRSHLTransaction.h"
#include "Whirlex/UI/Hexton/Controllers/WLXGuidelToClockZoomSequencer.h"
#include "Whirlex/UI/Hexton/Controllers/WLXLauncherZoomTransaction.h"
#include "Whirlex/UI/TileNavigation/WLXTransitions.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/ViewController.h"

namespace whirlex {

class WLXLauncherViewController;

inline constexpr const char* kWLXGuidelCompleteAnimationMilestone = "Complete Animation To View Controller";
inline constexpr const char* kWLXGuidelContentImageContextKey = "WLXTransactionGuidelContentImageKey";

class WLXGuidelToClockTransaction : public HDRSHLTransaction,
                                    public WLXGuidelToClockZoomSequencerAnimationDelegate,
                                    public WLXNavigationTransactionAnimatorDelegate,
                                    public WLXNavigationTransactionAnimator {
public:
    // The backdrop of the field while it grows out of the setup screen.
    static constexpr double kBlurRadius = 10;
    static constexpr double kTintAlpha = 0.5;
    // The content view grows to this many times its size while it fades.
    static constexpr double kContentGrowth = 19;

    WLXGuidelToClockTransaction(std::shared_ptr<WLXLauncherViewController> launcherViewController,
                                kestros::ui::ViewControllerPtr clockViewController,
                                kestros::ui::ViewControllerPtr guidelAppController);
    std::string className() const override { return "WLXGuidelToClockTransaction"; }

    // After the delay, on the main queue, draws the view's blurred image into the process-wide
    // slot (replacing an earlier one).
    static void prewarmAnimationBlurWithView(const kestros::ui::ViewPtr& view, double delaySeconds);
    // The view drawn opaque at the device scale, blurred and darkened by a half-transparent grey.
    static kestros::ui::ImagePtr blurredImageForLauncherView(const kestros::ui::View& view);
    // The slot's image without taking it (none when empty).
    static kestros::ui::ImagePtr prewarmedBlur();
    // Takes the slot's image: the slot is empty afterwards.
    static kestros::ui::ImagePtr takePrewarmedBlur();

    void prepareBlurViewWithView(const kestros::ui::ViewPtr& view, const kestros::ui::ImagePtr& backdropImage);

    // Animator delegate of the inner zoom.
    kestros::ui::ViewPtr containerView() override;
    void completeAnimationToViewController(const kestros::ui::ViewControllerPtr& vc) override;

    // Animation delegate of the sequencer.
    void sequencerWillBegin(WLXGuidelToClockZoomSequencer& sequencer) override;
    void sequencerDidChangeProgress(WLXGuidelToClockZoomSequencer& sequencer, float progress, unsigned mode) override;
    void sequencerDidCompleteAnimationForMode(WLXGuidelToClockZoomSequencer&, unsigned) override {}

    const kestros::ui::ImagePtr& guidelContentImage() const { return guidelContentImage_; }
    void setGuidelContentImage(kestros::ui::ImagePtr image) { guidelContentImage_ = std::move(image); }
    const std::shared_ptr<WLXLauncherViewController>& launcherViewController() const { return launcher_; }
    const kestros::ui::ViewControllerPtr& clockViewController() const { return clock_; }
    const kestros::ui::ViewControllerPtr& guidelAppController() const { return guidelApp_; }
    std::shared_ptr<WLXGuidelToClockZoomSequencer> sequencer() const;
    const std::shared_ptr<WLXLauncherZoomTransaction>& launcherTransaction() const { return launcherTransaction_; }
    const kestros::ui::ViewPtr& launcherView() const { return launcherView_; }
    const std::shared_ptr<kestros::ui::ImageView>& guidelContentView() const { return guidelContentView_; }
    const std::shared_ptr<kestros::ui::ImageView>& blurView() const { return blurView_; }

    // One frame of the setup-to-field phase, p in [0, 1].
    void _performGuidelToLauncherAnimationWithProgress(float p);

protected:
    void _begin() override;
    void _didComplete() override;

private:
    void prepareAnimation();

    std::shared_ptr<WLXLauncherViewController> launcher_;
    kestros::ui::ViewControllerPtr clock_;
    kestros::ui::ViewControllerPtr guidelApp_;
    kestros::ui::ImagePtr guidelContentImage_;
    std::shared_ptr<WLXLauncherZoomTransaction> launcherTransaction_;
    kestros::ui::ViewPtr launcherView_;
    std::shared_ptr<kestros::ui::ImageView> guidelContentView_;
    std::shared_ptr<kestros::ui::ImageView> blurView_;
};

}  // namespace whirlex
