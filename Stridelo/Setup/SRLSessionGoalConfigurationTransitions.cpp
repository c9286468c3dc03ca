// The two transitions of the goal set-up's start button: the entrance, in which the row picked
// in the activity list turns into the start button while the pages fade in, and the start morph,
// in which the page's content rises away, the page dots slide down and the start button shrinks
// into the countdown's start point before the delegate hears that the screen is done.
//
// The toolkit scales every animation's duration and delay by the animation drag coefficient; the
// entrance's 0.2 s delay and the final 0.25 s wait are meant unscaled.

#include <chrono>
#include <cmath>

#include "Stridelo/InSession/SRLSessionGradientRenderer.h"
#include "Stridelo/InSession/SRLStartCountdownView.h"
#include "Stridelo/Setup/SRLSessionConfigurationScrollView.h"
#include "Stridelo/Setup/SRLSessionGoalConfigurationView.h"
#include "Stridelo/Setup/SRLSessionGoalConfigurationViewController.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Settings.h"

namespace stridelo {

namespace ui = kestros::ui;

namespace {

// Seconds, apart from kStartDotsDrop, which is in points. The fade-in's delay and length, 0.2 +
// 0.15, end together with the 0.35 move.
constexpr double kEntranceSnapshotFade = 0.15;
constexpr double kEntranceMove = 0.35;
constexpr double kEntranceFadeIn = 0.15;
constexpr double kEntranceFadeInDelay = 0.2;
constexpr double kStartDotsSlide = 0.4;
constexpr double kStartDotsDrop = 100;
constexpr double kStartShrink = 0.3;
constexpr double kStartPointColour = 0.2;
constexpr double kDidCompleteWait = 0.25;

// To the nearest device pixel: at scale 2, 10.3 becomes 20.6, rounds to 21 and gives 10.5.
double roundToPixel(double v) {
    const double scale = ui::Screen::main().scale();
    return std::round(v * scale) / scale;
}

}  // namespace

// Without a snapshot there is nothing to animate from, so the screen is presented at once. With
// one, the frame and the snapshot are stored for a later animated presentation.
void SRLSessionGoalConfigurationViewController::setStartButtonStartFrame(const ui::Rect& frame, ui::ViewPtr snapshotView) {
    startButtonStartFrame_ = frame;
    animatedButtonSnapshotView_ = std::move(snapshotView);
    if (!animatedButtonSnapshotView_) _presentStartingViewAnimated(false);
}

// Moves three temporary views from the picked row's frame to the start button's place: gradient,
// title button and row snapshot. The real start button container joins the scroll view when the
// move completes, or at once when not animated.
void SRLSessionGoalConfigurationViewController::_presentStartingViewAnimated(bool animated) {
    // Loading comes first, as the scroll view, page dots and button container are dereferenced
    // below.
    if (!isViewLoaded()) view();
    didPresentStartingViews_ = true;
    if (!animated || !animatedButtonSnapshotView_) {
        scrollView_->addSubview(startButtonContainer_);
        scrollView_->setAlpha(1);
        pageControl_->setAlpha(1);
        return;
    }
    animating_ = true;
    auto root = view();
    auto configuration = currentConfigurationView_ ? currentConfigurationView_->goalConfiguration()
                                                   : _goalConfigurationForPage(dominantPage());
    const ui::Rect F = startButtonStartFrame_;
    const ui::Rect target = _startButtonFrame();

    auto gradient = ui::ImageView::create();
    gradient->setFrame(F);
    if (configuration->colors()) {
        // The gradient runs from top to bottom, so one point of width is enough to stretch
        // sideways.
        auto image = SRLSessionGradientRenderer::gradientImageWithSize(
            {1, F.height()}, configuration->colors()->gradientLightColor, configuration->colors()->gradientDarkColor);
        gradient->setImage(image);
    }
    // Stretched to whatever frame it has.
    gradient->setContentMode(ui::ContentMode::ScaleToFill);
    _roundCornersOfView(*gradient);

    // Given its final size from the start and centred on the row, so the move changes its position
    // and not the layout of its title. The clear background lets the gradient below show.
    auto button = ui::ButtonView::create({0, 0, target.width(), target.height()});
    button->setCenter({F.midX(), F.midY()});
    _configureStartButton(*button, *configuration);
    button->setBackgroundColor(ui::Color::clear());
    _roundCornersOfView(*button);

    // The temporary views take on the disabled look too, so the change to the real button does not
    // show as a jump.
    if (!startButtonContainer_->isUserInteractionEnabled()) {
        gradient->setAlpha(0.2);
        if (configuration->colors())
            button->setTitleColor(configuration->colors()->buttonDisabledTextColor, ui::ControlState::Normal);
    }

    auto snapshot = animatedButtonSnapshotView_;
    snapshot->setFrame(F);
    snapshot->setBackgroundColor(ui::Color::whiteColor());
    _roundCornersOfView(*snapshot);

    // Back to front: the snapshot covers the button and fades in 0.15 s, revealing it while the
    // move goes on.
    root->addSubview(gradient);
    root->addSubview(button);
    root->addSubview(snapshot);

    ui::View::animateKeyframes(kEntranceSnapshotFade, 0, 0, [&] {
        ui::View::addKeyframe(0, 1, [&] { snapshot->setAlpha(0); });
    });

    std::weak_ptr<SRLSessionGoalConfigurationViewController> weak =
        std::static_pointer_cast<SRLSessionGoalConfigurationViewController>(shared());
    // The animation blocks capture locals by reference and so must run before this method returns;
    // the completion outlives it and captures by value.
    ui::View::animate(
        kEntranceMove, 0, ui::AnimationOptions::kCurveEaseInOut,
        [&] {
            gradient->setFrame(target);
            button->setFrame(target);
            snapshot->setFrame(target);
        },
        // Weak throughout: an animation's completion lives on the animated layers.
        [weak, temporary = std::vector<std::weak_ptr<ui::View>>{gradient, button, snapshot}](bool) {
            if (auto self = weak.lock()) {
                self->animating_ = false;
                // The real button goes in before the temporary ones come out, so the place is not
                // left empty in between.
                self->scrollView_->addSubview(self->startButtonContainer_);
            }
            for (const auto& v : temporary)
                if (auto view = v.lock()) view->removeFromSuperview();
        });

    auto scroll = scrollView_;
    auto dots = pageControl_;
    // Divided here because the toolkit multiplies it back: with a coefficient of 10, 0.02 is
    // passed and 0.2 s is waited.
    ui::View::animate(kEntranceFadeIn, kEntranceFadeInDelay / ui::Settings::animationDragCoefficient(),
                      ui::AnimationOptions::kCurveEaseIn, [&] {
                          scroll->setAlpha(1);
                          dots->setAlpha(1);
                      });
}

// Runs as a chain: shrink 0.3 s, colour 0.2 s, wait 0.25 s, then the delegate call, 0.75 s from
// the start at a drag coefficient of 1. The content's dismissal and the dots' slide run alongside.
void SRLSessionGoalConfigurationViewController::_startMorphWithConfiguration(const SRLSessionGoalConfigurationPtr& configuration) {
    animating_ = true;
    if (currentConfigurationView_) currentConfigurationView_->startStaggeredDismissAnimation();

    auto root = view();
    auto dots = pageControl_;
    ui::View::animate(kStartDotsSlide, 0, ui::AnimationOptions::kCurveEaseOut, [&] {
        ui::Point c = dots->center();
        dots->setCenter({c.x, c.y + kStartDotsDrop});
    });

    auto container = startButtonContainer_;
    // The frame is converted while the container is still in its old superview. Moved to the root
    // without that, it would jump by the scroll offset.
    const ui::Rect inRoot = container->superview() ? container->superview()->convertRectTo(container->frame(), root.get())
                                                   : container->frame();
    container->setFrame(inRoot);
    root->addSubview(container);
    startButton_->setTitle("", ui::ControlState::Normal);
    candidateStartButton_->setTitle("", ui::ControlState::Normal);

    const ui::Point p = SRLStartCountdownView::centerForStartPoint();
    const double r = SRLStartCountdownView::radiusForStartPoint();
    // The origin is rounded to pixels and the size is not: with p.x 50, r 4.3 and scale 2, x is
    // 45.5 and the width 8.6.
    const ui::Rect point{roundToPixel(p.x - r), roundToPixel(p.y - r), 2 * r, 2 * r};
    auto start = startButton_, candidate = candidateStartButton_;
    // The page on which start was tapped gives the start point's colour.
    auto pageConfiguration = _goalConfigurationForPage(pageControl_->currentPage());
    const ui::Color pointColour = pageConfiguration->colors() ? pageConfiguration->colors()->nonGradientTextColor
                                                              : ui::Color::whiteColor();
    std::weak_ptr<SRLSessionGoalConfigurationViewController> weak =
        std::static_pointer_cast<SRLSessionGoalConfigurationViewController>(shared());
    // Held by value until the end, so the delegate gets the goal of the configuration passed in.
    auto goal = configuration->goal();
    ui::View::animate(
        kStartShrink, 0, ui::AnimationOptions::kCurveLinear,
        [&] {
            start->setBackgroundColor(ui::Color::whiteColor());
            candidate->setBackgroundColor(ui::Color::whiteColor());
            container->setTransform(ui::AffineTransform::identity());
            container->setFrame(point);
            // A radius of half the side makes the square a circle.
            container->setCornerRadius(r);
        },
        [weak, buttons = std::vector<std::weak_ptr<ui::ButtonView>>{start, candidate}, pointColour, goal](bool) {
            ui::View::animate(
                kStartPointColour, 0, ui::AnimationOptions::kCurveEaseOut,
                [&] {
                    for (const auto& b : buttons)
                        if (auto button = b.lock()) button->setBackgroundColor(pointColour);
                },
                [weak, goal](bool) {
                    const auto wait = std::chrono::duration_cast<kestros::time::Duration>(
                        std::chrono::duration<double>(kDidCompleteWait));
                    kestros::dispatch::Queue::main()->after(wait, [weak, goal] {
                        // If the controller has gone during the wait, the delegate is not called.
                        auto self = weak.lock();
                        if (!self) return;
                        if (auto d = self->delegate().lock())
                            d->configurationViewControllerDidCompleteWithActivityType(*self, self->activityType(), goal);
                    });
                });
        });
}

}  // namespace stridelo
