/*
 * Plays a start countdown: a ring fills while a ready text shows, drains through 3, 2 and 1, and
 * finally shrinks into a corner. Four arcs lie on the same circle and trade places through their
 * alpha. Each step starts the next from an arc completion or a main-queue delay, in the order
 * beginCountdown, showThree, showTwo, showOne, shrinkArc. A tap before the hand-over goes straight
 * to shrinkArc, and skipping_ and handedOver_ keep the two routes from both arriving there.
 */
#include "Stridelo/InSession/SRLStartCountdownView.h"

#include <unicode/uloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "kestros/audio/SystemSoundPlayback.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fitness/Fonts.h"
#include "kestros/fitness/Formatting.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Settings.h"
#include "Stridelo/App/SRLLocalizedString.h"

namespace stridelo {

using kestros::ui::AffineTransform;
using kestros::ui::Color;
using kestros::ui::Label;
using kestros::ui::Point;
using kestros::ui::Rect;
using kestros::ui::Size;
using kestros::ui::View;
namespace fitness = kestros::fitness;
namespace AnimationOptions = kestros::ui::AnimationOptions;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr uint32_t kEaseOut = AnimationOptions::kCurveEaseOut;

// Rounds instead of truncating, so a product that lands just below a whole number does not lose a
// nanosecond.
std::chrono::nanoseconds seconds(double s) { return std::chrono::nanoseconds(std::llround(s * 1e9)); }

void animateEaseOut(double duration, const kestros::ui::AnimationBlock& block, kestros::ui::CompletionBlock completion = {}) {
    // View animations are stretched by the drag coefficient in the toolkit itself.
    View::animate(duration, 0, kEaseOut, block, std::move(completion));
}

}  // namespace

SRLStartCountdownGeometry SRLStartCountdownGeometry::forLargerDisplay(bool larger) {
    SRLStartCountdownGeometry g;
    if (larger) {
        g.ringCenter = {78.0, 104.5};
        g.ringRadius = 68.25;
        g.ringLineWidth = 11.5;
        g.fontSize = 34;
        g.readyLabelDrop = 28;
        g.finalArcInset = 23.75;
        g.finalArcRadius = 20.75;
    } else {
        g.ringCenter = {68.0, 91.0};
        g.ringRadius = 59.5;
        g.ringLineWidth = 10.0;
        g.fontSize = 30;
        g.readyLabelDrop = 20;
        g.finalArcInset = 20.75;
        g.finalArcRadius = 17.75;
    }
    // Half this width plus the radius equals the inset on both sizes (20.75 + 3 = 23.75 and 17.75
    // + 3 = 20.75), so without an offset the final arc's outer edge touches the view's edges.
    g.finalArcLineWidth = 6;
    return g;
}

SRLStartCountdownGeometry SRLStartCountdownGeometry::current() {
    return forLargerDisplay(kestros::ui::Screen::main().variant() == kestros::ui::DeviceVariant::Regular);
}

Point SRLStartCountdownView::centerForStartPoint() { return SRLStartCountdownGeometry::current().startPoint(); }

double SRLStartCountdownView::radiusForStartPoint() { return SRLStartCountdownGeometry::current().startPointRadius(); }

SRLStartCountdownView::SRLStartCountdownView(const Rect& frame) : View(frame) {}

// The subviews exist only after setupUI, and setColors and beginCountdown dereference them, so a
// view made by the constructor alone can take neither call.
std::shared_ptr<SRLStartCountdownView> SRLStartCountdownView::initWithFrame(const Rect& frame) {
    auto view = kestros::ui::makeView<SRLStartCountdownView>(frame);
    view->setupUI();
    return view;
}

// A forced direction wins over the locale's. shrinkArc uses the answer to choose the side on which
// the ring lands.
bool SRLStartCountdownView::isLayoutRightToLeft() const {
    if (forcedRightToLeft_) return *forcedRightToLeft_;
    return uloc_isRightToLeft(fitness::currentLocaleIdentifier().c_str()) != 0;
}

// Applied to the arc fills, which get their durations directly: with a coefficient of 2 the 0.67 s
// fill lasts 1.34 s.
double SRLStartCountdownView::scaled(double duration) const {
    return duration * kestros::ui::Settings::animationDragCoefficient();
}

// At a screen scale of 2, 45.3 becomes 90.6 pixels, rounds to 91 and comes back as 45.5.
double SRLStartCountdownView::roundToPixel(double v) const {
    const double scale = kestros::ui::Screen::main().scale();
    return std::round(v * scale) / scale;
}

// Where a label's anchor must go so that its box, drawn at the given scale, is centred on the
// point. With a height of 40 and an anchor at 0.75, the anchor lies 10 below the centre at scale 1
// and 5 below it at scale 0.5.
Point SRLStartCountdownView::numeralCenter(const Label& label, Point center, double scale) const {
    const double h = label.bounds().height();
    const double anchorY = label.layer()->anchorPoint().y;
    return {roundToPixel(center.x), roundToPixel(center.y) + roundToPixel(scale * (anchorY - 0.5) * h)};
}

void SRLStartCountdownView::setupUI() {
    geometry_ = SRLStartCountdownGeometry::current();
    const SRLStartCountdownGeometry& g = geometry_;

    // Fill and alpha set the opening picture: the ready arc is visible but empty, the other three
    // are full but transparent. The ready arc starts on the opposite side from the others, whose
    // start angles of -90 and 270 degrees are the same direction.
    auto makeArc = [&](double startAngle, Color base, double fill, double alpha) {
        auto arc = fitness::ArcView::create(frame());
        arc->setRadius(g.ringRadius);
        arc->setLineWidth(g.ringLineWidth);
        arc->setShowsIcon(false);
        arc->setArcCenter(g.ringCenter);
        arc->setStartAngle(startAngle);
        arc->setBaseColor(base);
        arc->setPercentageFull(fill);
        arc->setAlpha(alpha);
        return arc;
    };
    readyArcView_ = makeArc(kPi / 2, Color::black(), 0, 1);
    countdownArcView_ = makeArc(-kPi / 2, Color::clear(), 1, 0);
    backgroundArcView_ = makeArc(3 * kPi / 2, Color::black(), 1, 0);
    unwindArcView_ = makeArc(-kPi / 2, Color::clear(), 1, 0);

    const kestros::ui::Font font = fitness::displayFontForNumbersWithCenteredColons(g.fontSize);

    readyLabel_ = Label::create();
    readyLabel_->setFont(font);
    readyLabel_->setAlpha(0);
    readyLabel_->setText(SRLLocalizedString("COUNTDOWN_READY"));
    // The frame computed below starts from this fitted size, so the font and text have to be set
    // before it.
    readyLabel_->sizeToFit();
    readyLabel_->setAdjustsFontSizeToFitWidth(true);
    readyLabel_->setTextAlignment(kestros::ui::TextAlignment::Center);
    {
        // No wider than the ring's inner edge at half the label's height.
        const double r = g.ringRadius - g.ringLineWidth / 2;
        const double h = readyLabel_->bounds().height();
        // With a ring radius of 68.25 and a line width of 11.5, r is 62.5; a label 35 high then
        // gets 2 * sqrt(62.5² - 17.5²) = 120. The max keeps the root defined for a label taller
        // than the inner circle.
        const double chord = 2 * std::sqrt(std::max(0.0, r * r - (h / 2) * (h / 2)));
        const double w = std::min(readyLabel_->bounds().width(), chord);
        // The label waits below the centre, and beginCountdown slides it up. The width limit above
        // is meant for that centred resting place.
        const Point c{g.ringCenter.x, g.ringCenter.y + g.readyLabelDrop};
        // On the pixel grid, outwards, so that the fitted text still fits.
        const double scale = kestros::ui::Screen::main().scale();
        // At scale 2, a width of 61.3 around x = 68 spans 37.35 to 98.65 and widens to 37 to 99.
        const double x0 = std::floor((c.x - w / 2) * scale) / scale, y0 = std::floor((c.y - h / 2) * scale) / scale;
        const double x1 = std::ceil((c.x + w / 2) * scale) / scale, y1 = std::ceil((c.y + h / 2) * scale) / scale;
        readyLabel_->setFrame({x0, y0, x1 - x0, y1 - y0});
    }

    // A numeral starts transparent and at scale zero, so its step only has to animate it to full
    // alpha and the identity transform.
    auto makeNumeral = [&](int n) {
        auto label = Label::create();
        label->setFont(font);
        label->setAlpha(0);
        label->setText(fitness::localizedNumber(n, 0));
        label->sizeToFit();
        const double h = label->bounds().height();
        // Grows and shrinks about its baseline.
        const double anchorY = h > 0 ? label->firstBaseline() / h : 0.5;
        label->layer()->setAnchorPoint({0.5, anchorY});
        // numeralCenter reads the anchor back from the layer, so the anchor has to be set first.
        label->setCenter(numeralCenter(*label, g.ringCenter, 1.0));
        label->setTransform(AffineTransform::scale(0, 0));
        return label;
    };
    oneLabel_ = makeNumeral(1);
    twoLabel_ = makeNumeral(2);
    threeLabel_ = makeNumeral(3);

    // Later subviews lie on top: the unwind arc covers the other rings, and the texts cover all
    // the arcs.
    addSubview(backgroundArcView_);
    addSubview(countdownArcView_);
    addSubview(readyArcView_);
    addSubview(unwindArcView_);
    addSubview(readyLabel_);
    addSubview(oneLabel_);
    addSubview(twoLabel_);
    addSubview(threeLabel_);
    setBackgroundColor(Color::black());
}

void SRLStartCountdownView::layoutSubviews() {
    View::layoutSubviews();
    // The owner places the view at its parent's origin, so the arcs cover it exactly.
    const Rect f = frame();
    for (const ArcPtr& arc : {readyArcView_, countdownArcView_, backgroundArcView_, unwindArcView_}) {
        if (arc) arc->setFrame(f);
    }
}

void SRLStartCountdownView::setColors(fitness::MetricColorsPtr colors) {
    colors_ = std::move(colors);
    // Null colours are stored, but the arcs and labels keep the ones they had.
    if (!colors_) return;
    readyArcView_->setGradientColors(colors_->gradientDarkColor, colors_->gradientLightColor);
    countdownArcView_->setGradientColors(colors_->gradientDarkColor, colors_->gradientLightColor);
    backgroundArcView_->setGradientColors(colors_->gradientLightColor, colors_->gradientDarkColor);
    unwindArcView_->setGradientColors(colors_->gradientLightColor, colors_->gradientDarkColor);
    for (const LabelPtr& label : {readyLabel_, oneLabel_, twoLabel_, threeLabel_}) {
        label->setTextColor(colors_->nonGradientTextColor);
    }
}

// Starts nothing once a skip has begun, so the stop in skipCountdown is not followed by a new
// sound.
void SRLStartCountdownView::performHapticAlert() {
    if (skipping_) return;
    AudioServicesPlaySystemSoundWithCompletion(kCountdownSoundID, nullptr);
}

void SRLStartCountdownView::stopHapticAlert() { AudioServicesStopSystemSound(kCountdownSoundID, true); }

// At normal animation speed the 0.67 s fill and the 0.33 s pause bring the three at 1 s; the two
// follows at 2 s, the one at 3 s and shrinkArc at 4 s. The callbacks up to showOne hold the view
// weakly, so a countdown whose owner lets go of it simply stops.
void SRLStartCountdownView::beginCountdown() {
    std::weak_ptr<SRLStartCountdownView> weak = std::static_pointer_cast<SRLStartCountdownView>(shared());
    readyArcView_->setPercentageFull(1, scaled(0.67), [weak](bool) {
        if (!weak.lock()) return;
        kestros::dispatch::Queue::main()->after(seconds(0.33), [weak] {
            if (auto self = weak.lock()) self->showThree();
        });
    });
    animateEaseOut(0.3, [this] {
        readyLabel_->setCenter({roundToPixel(geometry_.ringCenter.x), roundToPixel(geometry_.ringCenter.y)});
        readyLabel_->setAlpha(1);
    });
    // The tap works from the ready phase on; the recognizer is kept so that showOne can remove it.
    tapToSkipRecognizer_ = std::make_shared<kestros::ui::TapGestureRecognizer>();
    tapToSkipRecognizer_->addTarget([weak](kestros::ui::GestureRecognizer& g) {
        if (g.state() != kestros::ui::kGestureRecognized) return;
        if (auto self = weak.lock()) self->skipCountdown();
    });
    addGestureRecognizer(tapToSkipRecognizer_);
}

void SRLStartCountdownView::showThree() {
    // A skip does not cancel a pending delay or arc completion. Each step checks the flag instead,
    // and the chain ends there.
    if (skipping_) return;
    performHapticAlert();
    // Both rings are full at this moment, so they are swapped in one step. The half-transparent
    // background ring then shows wherever the countdown arc has drained.
    View::performWithoutAnimation([this] {
        countdownArcView_->setAlpha(1);
        readyArcView_->setAlpha(0);
        backgroundArcView_->setAlpha(0.5);
    });
    std::weak_ptr<SRLStartCountdownView> weak = std::static_pointer_cast<SRLStartCountdownView>(shared());
    // The ring loses about a third per second, 1 to 0.67 to 0.33 to 0, and the end of each drain
    // starts the next numeral.
    countdownArcView_->setPercentageFull(0.67, scaled(1.0), [weak](bool) {
        if (auto self = weak.lock()) self->showTwo();
    });
    View::performWithoutAnimation([this] { readyLabel_->setAlpha(0); });
    animateEaseOut(0.25, [this] {
        threeLabel_->setAlpha(1);
        threeLabel_->setTransform(AffineTransform::identity());
    });
}

void SRLStartCountdownView::showTwo() {
    if (skipping_) return;
    std::weak_ptr<SRLStartCountdownView> weak = std::static_pointer_cast<SRLStartCountdownView>(shared());
    countdownArcView_->setPercentageFull(0.33, scaled(1.0), [weak](bool) {
        if (auto self = weak.lock()) self->showOne();
    });
    // The old numeral only fades, keeping its size, while the new one grows from its baseline.
    animateEaseOut(0.25, [this] {
        threeLabel_->setAlpha(0);
        twoLabel_->setAlpha(1);
        twoLabel_->setTransform(AffineTransform::identity());
    });
}

void SRLStartCountdownView::showOne() {
    if (skipping_) return;
    // No completion here: the delay below ends the step at 0.75 s, so the 0.25 s fade to the
    // unwind arc overlaps the end of this drain.
    countdownArcView_->setPercentageFull(0, scaled(1.0));
    animateEaseOut(0.25, [this] {
        twoLabel_->setAlpha(0);
        oneLabel_->setAlpha(1);
        oneLabel_->setTransform(AffineTransform::identity());
    });
    // Held strongly from here on, so the view lives until the hand-over has reached shrinkArc.
    auto self = std::static_pointer_cast<SRLStartCountdownView>(shared());
    kestros::dispatch::Queue::main()->after(seconds(0.75), [self] {
        // A skip during the wait runs shrinkArc itself; going on would run it twice.
        if (self->skipping_) return;
        // From here on a tap changes nothing.
        self->handedOver_ = true;
        if (self->tapToSkipRecognizer_) self->removeGestureRecognizer(self->tapToSkipRecognizer_);
        animateEaseOut(
            0.25,
            [self] {
                self->backgroundArcView_->setAlpha(0.2);
                self->unwindArcView_->setAlpha(1);
            },
            [self](bool) {
                View::performWithoutAnimation([&] { self->countdownArcView_->setAlpha(0); });
                self->shrinkArc();
            });
    });
}

// The last step of both routes. The delegate hears that the spin begins before it is asked for the
// offset and the unwind choice; without a delegate the offset is zero and the background ring
// stays.
void SRLStartCountdownView::shrinkArc() {
    auto self = std::static_pointer_cast<SRLStartCountdownView>(shared());
    View::performWithoutAnimation([this] { countdownArcView_->setAlpha(0); });
    auto delegate = delegate_.lock();
    if (delegate) delegate->countdownViewWillBeginSpinWithDuration(*this, kSpinDuration);

    const SRLStartCountdownGeometry& g = geometry_;
    const Point offset = delegate ? delegate->countdownViewOffsetForFinalArc(*this) : Point{};
    const double y = g.finalArcInset + offset.y;
    // The offset counts inwards from whichever side is used: with a width of 156, an inset of
    // 23.75 and an offset of 4, x is 27.75 from the left or 128.25 in a right-to-left layout.
    const double x = isLayoutRightToLeft() ? bounds().width() - g.finalArcInset - offset.x : g.finalArcInset + offset.x;
    const Point finalCenter{x, y};
    const double scale = g.finalOneScale();

    animateEaseOut(kSpinDuration, [this, finalCenter, scale] {
        oneLabel_->setAlpha(0);
        oneLabel_->setTransform(AffineTransform::scale(scale, scale));
        // The centre is computed for the final scale, because the distance from baseline to middle
        // shrinks with the numeral. After a skip the label is already transparent and moves
        // unseen.
        oneLabel_->setCenter(numeralCenter(*oneLabel_, finalCenter, scale));
    });

    const bool unwind = delegate ? delegate->countdownViewShouldUnwind(*this) : false;
    // When unwinding, no ring is left behind the unwind arc; otherwise the background ring travels
    // with it to the same centre and radius. The member still holds a removed ring, so the alpha
    // change below stays valid.
    if (unwind) {
        backgroundArcView_->removeFromSuperview();
    } else {
        backgroundArcView_->moveTo(finalCenter, g.finalArcRadius, g.finalArcLineWidth, kSpinDuration);
    }
    unwindArcView_->moveTo(finalCenter, g.finalArcRadius, g.finalArcLineWidth, kSpinDuration);
    unwindArcView_->setUnfullPercentage(100, kSpinDuration);

    animateEaseOut(kSpinDuration, [self] {
        // Clearing the black during the spin lets whatever lies behind the view appear.
        self->setBackgroundColor(Color::clear());
        self->backgroundArcView_->setAlpha(0.15);
    });
}

void SRLStartCountdownView::skipCountdown() {
    // A second tap, or one after the hand-over, must not start another shrink.
    if (skipping_ || handedOver_) return;
    skipping_ = true;
    auto self = std::static_pointer_cast<SRLStartCountdownView>(shared());
    animateEaseOut(
        0.25,
        [self] {
            self->backgroundArcView_->setAlpha(0.2);
            self->unwindArcView_->setAlpha(1);
        },
        [self](bool) {
            // By now the unwind arc is opaque and covers the same circle, so both arcs can vanish
            // at once without a visible jump.
            View::performWithoutAnimation([&] {
                self->readyArcView_->setAlpha(0);
                self->countdownArcView_->setAlpha(0);
            });
            self->shrinkArc();
        });
    animateEaseOut(0.25, [self] {
        // A tap can come at any step, so all four texts are faded instead of working out which one
        // shows.
        for (const LabelPtr& label : {self->readyLabel_, self->oneLabel_, self->twoLabel_, self->threeLabel_}) {
            label->setAlpha(0);
        }
    });
    stopHapticAlert();
}

}  // namespace stridelo
