/*
 * Keeps a list of dot layers that grows with the page count and is never shortened; surplus dots
 * are hidden and used again later. Plain count changes go through setNumberOfPages and are placed
 * by the next layout pass, whereas addPageAnimated and removePageAnimated change the count and
 * position the dots themselves. Between those two calls a flag makes setCurrentPage return early.
 * Colours and positions are written to the layers as final values, and the animations only show
 * the way there.
 */
#include "Stridelo/InSession/SRLPageControl.h"

#include <unicode/uloc.h>

#include <algorithm>
#include <cmath>

#include "kestros/fitness/Formatting.h"
#include "kestros/ui/PixelGeometry.h"
#include "kestros/ui/Screen.h"

namespace stridelo {

using kestros::ui::AnimValue;
using kestros::ui::BasicAnimation;
using kestros::ui::Color;
using kestros::ui::Curve;
using kestros::ui::Layer;
using kestros::ui::LayerPtr;
using kestros::ui::Point;
using kestros::ui::Rect;
using kestros::ui::Size;
using kestros::ui::TimingFunction;

namespace {

AnimValue colorValue(const Color& c) { return {c.red, c.green, c.blue, c.alpha}; }
AnimValue pointValue(Point p) { return {p.x, p.y}; }
// Frames are turned into centres because the moves animate a layer's position, which is its middle
// and not its corner.
Point centerOf(const Rect& r) { return {r.midX(), r.midY()}; }

// A linear "position" or "opacity" animation of the page change.
std::shared_ptr<BasicAnimation> pageAnimation(const char* keyPath, AnimValue from, AnimValue to) {
    auto a = std::make_shared<BasicAnimation>();
    a->keyPath = keyPath;
    a->from = std::move(from);
    a->to = std::move(to);
    a->duration = SRLPageControl::kPageAnimationDuration;
    a->timing = TimingFunction(Curve::Linear);
    return a;
}

}  // namespace

SRLPageControl::SRLPageControl(const Rect& frame) : View(frame) {}

std::shared_ptr<SRLPageControl> SRLPageControl::initWithFrame(const Rect& frame) {
    // The colours are set here and not in the constructor. They must be in place before the first
    // dot is made, because createDotLayer reads the inactive one.
    auto control = kestros::ui::makeView<SRLPageControl>(frame);
    control->inactiveDotColor_ = Color::rgb(0.2, 0.2, 0.2, 1.0);
    control->activeDotColor_ = Color::whiteColor();
    return control;
}

bool SRLPageControl::isLayoutRightToLeft() const {
    // A forced direction wins. Otherwise the locale is asked on each call, so a changed locale
    // takes effect at the next layout.
    if (forcedRightToLeft_) return *forcedRightToLeft_;
    return uloc_isRightToLeft(kestros::fitness::currentLocaleIdentifier().c_str()) != 0;
}

void SRLPageControl::setNumberOfPages(int32_t numberOfPages) {
    numberOfPages = std::max<int32_t>(0, numberOfPages);
    if (numberOfPages != numberOfPages_) {
        // Layout never unhides a dot; a count that grows again shows the dots it hid, or those
        // pages would be missing from the row for good.
        const size_t shown = std::min(dotLayers_.size(), static_cast<size_t>(numberOfPages));
        // Covers just the dots that come back into use. With 5 dots and a count going from 3 to 5,
        // dots 3 and 4 are shown; when the count shrinks, the start is not below the end and
        // nothing runs.
        for (size_t i = static_cast<size_t>(std::max<int32_t>(0, numberOfPages_)); i < shown; ++i) {
            dotLayers_[i]->setHidden(false);
        }
        // The new count must be stored first, since createDotLayersIfNeeded reads it.
        numberOfPages_ = numberOfPages;
        createDotLayersIfNeeded();
    }
    setNeedsLayout();
}

void SRLPageControl::createDotLayersIfNeeded() {
    // Signed on purpose: 3 pages with 5 dots gives -2 and the loop does not run, where an unsigned
    // difference would wrap to a huge number.
    const int64_t missing = static_cast<int64_t>(numberOfPages_) - static_cast<int64_t>(dotLayers_.size());
    for (int64_t i = 0; i < missing; ++i) dotLayers_.push_back(createDotLayer());
}

LayerPtr SRLPageControl::createDotLayer() {
    LayerPtr dot = Layer::create();
    dot->setBackgroundColor(inactiveDotColor_);
    // A radius of half the side, 2.5 points, makes the square layer a circle.
    dot->setCornerRadius(kDotSize / 2);
    dot->setFrame({0, 0, kDotSize, kDotSize});
    layer()->addSublayer(dot);
    return dot;
}

Rect SRLPageControl::dotsLayoutBoxForNumberOfPages(int32_t numberOfPages) const {
    // Wider than the dots themselves (10 n - 5) except at five pages; the row has always sat
    // this way under the pages.
    const double width = kDotSize * numberOfPages + 20;
    const double height = kDotSize;
    return kestros::ui::rectCenteredIntegralRect({0, 0, width, height}, bounds(), kestros::ui::Screen::main().scale());
}

void SRLPageControl::layoutSubviews() {
    const Rect box = dotsLayoutBoxForNumberOfPages(numberOfPages_);
    const bool rtl = isLayoutRightToLeft();
    for (size_t i = 0; i < dotLayers_.size(); ++i) {
        const LayerPtr& dot = dotLayers_[i];
        const int64_t index = static_cast<int64_t>(i);
        // Dots past the count are only hidden here. Showing them again is left to setNumberOfPages
        // and addPageAnimated.
        if (index >= numberOfPages_) {
            dot->setHidden(true);
            continue;
        }
        // Right to left mirrors the order within the same box: of three pages, page 0 takes slot
        // 2, 20 points from the box's left edge.
        const int64_t slot = rtl ? numberOfPages_ - 1 - index : index;
        dot->setFrame({box.origin.x + kDotSpacing * static_cast<double>(slot), box.origin.y, kDotSize, kDotSize});
        dot->setBackgroundColor(index == currentPage_ ? activeDotColor_ : inactiveDotColor_);
    }
}

Size SRLPageControl::sizeThatFits(Size size) const {
    // With no pages the present size is the answer, as the formula below would give a negative
    // width of -5.
    if (numberOfPages_ <= 0) return bounds().size;
    (void)size;
    // The dots plus the gaps between them: three pages give 15 + 10 = 25 points.
    return {kDotSize * numberOfPages_ + kDotSize * (numberOfPages_ - 1), kDotSize};
}

void SRLPageControl::sizeToFit() {
    if (numberOfPages_ <= 0) return;
    setBounds({{0, 0}, sizeThatFits(bounds().size)});
}

void SRLPageControl::setCurrentPage(int32_t page) {
    if (isInTemporaryAddPagePhase_) return;
    // With no pages there is no dot to select.
    if (numberOfPages_ <= 0) return;
    if (page < 0) page = 0;
    if (page >= numberOfPages_ - 1) page = numberOfPages_ - 1;
    // Compared after clamping, so asking for page 7 of 4 while on page 3 starts no animation.
    if (page == currentPage_) return;

    auto fadeOut = std::make_shared<SRLPageControlDotAnimation>();
    fadeOut->keyPath = kestros::ui::keys::kBackgroundColor;
    fadeOut->from = colorValue(activeDotColor_);
    fadeOut->to = colorValue(inactiveDotColor_);
    fadeOut->duration = kColorAnimationDuration;
    fadeOut->timing = TimingFunction(Curve::EaseInOut);
    fadeOut->animationIdentifier = kSRLPageControlFadeOutAnimation;

    // Copied before either animation is given its layer, so key path, duration and timing match
    // while each gets its own dot below.
    auto fadeIn = std::make_shared<SRLPageControlDotAnimation>(*fadeOut);
    fadeIn->onStop = nullptr;
    fadeIn->from = colorValue(inactiveDotColor_);
    fadeIn->to = colorValue(activeDotColor_);
    fadeIn->animationIdentifier = kSRLPageControlFadeInAnimation;

    // The fill is final before the animation goes on, so the animation only shows the change.
    if (currentPage_ >= 0 && static_cast<size_t>(currentPage_) < dotLayers_.size()) {
        const LayerPtr& old = dotLayers_[static_cast<size_t>(currentPage_)];
        old->setBackgroundColor(inactiveDotColor_);
        fadeOut->animationLayer = old;
        old->addAnimation(fadeOut, kSRLPageControlFadeOutAnimation);
    }
    if (static_cast<size_t>(page) < dotLayers_.size()) {
        const LayerPtr& dot = dotLayers_[static_cast<size_t>(page)];
        dot->setBackgroundColor(activeDotColor_);
        fadeIn->animationLayer = dot;
        dot->addAnimation(fadeIn, kSRLPageControlFadeInAnimation);
    }
    // Stored last, because the fade-out above still needs the old page to find its dot.
    currentPage_ = page;
}

void SRLPageControl::addPageAnimated() {
    isInTemporaryAddPagePhase_ = true;
    // The count is raised directly and not through setNumberOfPages, so this method has to create
    // and place the dots itself.
    numberOfPages_ += 1;
    createDotLayersIfNeeded();

    const Rect box = dotsLayoutBoxForNumberOfPages(numberOfPages_);
    const size_t last = static_cast<size_t>(numberOfPages_ - 1);
    const Rect lastFrame = dotLayers_[last]->frame();
    for (size_t i = 0; i < dotLayers_.size(); ++i) {
        const LayerPtr& dot = dotLayers_[i];
        const Rect target{box.origin.x + kDotSpacing * static_cast<double>(i), box.origin.y, kDotSize, kDotSize};
        if (i == last) {
            // The dot may be a reused one that an earlier removal or layout had hidden.
            dot->setHidden(false);
            dot->addAnimation(pageAnimation(kestros::ui::keys::kOpacity, {0.0}, {1.0}));
            dot->setPosition(centerOf(target));
            dot->addAnimation(pageAnimation(kestros::ui::keys::kPosition, pointValue(centerOf(lastFrame)),
                                            pointValue(centerOf(target))),
                              kSRLPageControlDotPositionAnimation);
            continue;
        }
        if (static_cast<int64_t>(i) >= numberOfPages_) dot->setHidden(true);
        // The old centre must be read before setPosition moves the dot, or the animation would
        // start where it ends.
        const Point from = centerOf(dot->frame());
        dot->setPosition(centerOf(target));
        dot->addAnimation(pageAnimation(kestros::ui::keys::kPosition, pointValue(from), pointValue(centerOf(target))),
                          kSRLPageControlDotPositionAnimation);
    }
}

void SRLPageControl::removePageAnimated() {
    // No page left to take away: nothing to move.
    if (numberOfPages_ <= 0) {
        // The phase ends here too; otherwise setCurrentPage would go on ignoring page changes.
        isInTemporaryAddPagePhase_ = false;
        return;
    }
    numberOfPages_ -= 1;
    createDotLayersIfNeeded();

    const Rect box = dotsLayoutBoxForNumberOfPages(numberOfPages_);
    // After the decrement the count equals the index of the dot that leaves: going from 4 pages to
    // 3, dot 3 leaves and dot 2 is its neighbour. The neighbour's frame is taken before the loop
    // moves anything, so it is the old place.
    const size_t removed = static_cast<size_t>(numberOfPages_);
    // The dot goes into its neighbour; the only dot goes nowhere.
    const Rect into = numberOfPages_ > 0 ? dotLayers_[removed - 1]->frame() : dotLayers_[removed]->frame();
    for (size_t i = 0; i < dotLayers_.size(); ++i) {
        const LayerPtr& dot = dotLayers_[i];
        if (i == removed) {
            dot->setHidden(true);
            dot->addAnimation(pageAnimation(kestros::ui::keys::kOpacity, {1.0}, {0.0}));
            const Point from = centerOf(dot->frame());
            dot->setPosition(centerOf(into));
            dot->addAnimation(pageAnimation(kestros::ui::keys::kPosition, pointValue(from), pointValue(centerOf(into))),
                              kSRLPageControlDotPositionAnimation);
        } else if (i > removed) {
            dot->setHidden(true);
        } else {
            const Rect target{box.origin.x + kDotSpacing * static_cast<double>(i), box.origin.y, kDotSize, kDotSize};
            const Point from = centerOf(dot->frame());
            dot->setPosition(centerOf(target));
            dot->addAnimation(
                pageAnimation(kestros::ui::keys::kPosition, pointValue(from), pointValue(centerOf(target))),
                kSRLPageControlDotPositionAnimation);
        }
    }
    // Cleared at once, without waiting for the 0.3 s animations to end.
    isInTemporaryAddPagePhase_ = false;
}

}  // namespace stridelo
