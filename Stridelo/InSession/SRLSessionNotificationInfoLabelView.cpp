#include "Stridelo/InSession/SRLSessionNotificationInfoLabelView.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "kestros/dispatch/Queue.h"
#include "kestros/fitness/Fonts.h"
#include "kestros/ui/Screen.h"
#include "Stridelo/InSession/SRLPageControl.h"
#include "Stridelo/InSession/SRLSessionGradientRenderer.h"
#include "Stridelo/Setup/SRLPagingTransitionController.h"

namespace stridelo {

using kestros::ui::Color;
using kestros::ui::ImagePtr;
using kestros::ui::Label;
using kestros::ui::Rect;
using kestros::ui::Size;
using kestros::ui::View;
using kestros::ui::ViewPtr;
namespace fitness = kestros::fitness;

namespace {

bool isLargerDevice() { return kestros::ui::Screen::main().variant() == kestros::ui::DeviceVariant::Regular; }

constexpr double kSideInset = 3.5;

// The part of the gradient from top, height points high, as its own image.
ImagePtr sliceOf(const ImagePtr& image, double top, double height) {
    if (!image || !(height > 0)) return nullptr;
    const double scale = image->scale();
    return image->croppedToPixelRect({0, top * scale, image->size().width * scale, height * scale});
}

}  // namespace

std::shared_ptr<SRLSessionNotificationInfoLabelView> SRLSessionNotificationInfoLabelView::initWithFrame(
    const Rect& frame, fitness::MetricColorsPtr colors) {
    auto view = kestros::ui::makeView<SRLSessionNotificationInfoLabelView>(frame, std::move(colors));
    view->setUp();
    return view;
}

// Not the metric label's set-up: the banner has no value fonts and no descriptions.
void SRLSessionNotificationInfoLabelView::setUp() {
    const kestros::ui::Font font = fitness::displayFontForNumbersWithCenteredColons(isLargerDevice() ? 30 : 27);
    firstLineLabel_ = kestros::ui::PatternTextLabel::create(Rect{});
    secondLineLabel_ = kestros::ui::PatternTextLabel::create(Rect{});
    for (const auto& label : {firstLineLabel_, secondLineLabel_}) {
        label->setBackgroundColor(Color::clear());
        label->setFont(font);
    }
    addSubview(valueLabelView());
}

ViewPtr SRLSessionNotificationInfoLabelView::valueLabelView() {
    if (!valueView_) {
        valueView_ = View::create(bounds());
        valueView_->addSubview(firstLineLabel_);
        valueView_->addSubview(secondLineLabel_);
    }
    return valueView_;
}

void SRLSessionNotificationInfoLabelView::setTextFirstLine(const std::string& firstLine, const std::string& secondLine) {
    firstLineLabel_->setText(firstLine);
    secondLineLabel_->setText(secondLine);
    setNeedsLayout();
}

bool SRLSessionNotificationInfoLabelView::canLineFit(const std::string& text) const {
    return kestros::ui::text::advance(text, firstLineLabel_->font()) <= frame().width() - 2 * kSideInset;
}

void SRLSessionNotificationInfoLabelView::layoutSubviews() {
    const bool large = isLargerDevice();
    const Rect b = bounds();
    valueLabelView()->setFrame(b);
    firstLineLabel_->sizeToFit();
    secondLineLabel_->sizeToFit();

    const double width = b.width() - 2 * kSideInset;
    const double firstHeight = firstLineLabel_->bounds().height();
    const double firstBaseline = firstLineLabel_->firstBaseline();
    const double firstY = (large ? 24.0 : 23.0) - firstBaseline;
    firstLineLabel_->setFrame({kSideInset, firstY, width, firstHeight});
    const double secondHeight = secondLineLabel_->bounds().height();
    secondLineLabel_->setFrame({kSideInset, firstY + (large ? 31.0 : 27.0), width, secondHeight});

    // One gradient 1 point wide for both lines, drawn once per layout: each line's glyphs are filled
    // with its own slice, the second continuing where the first ends. The slices live only in
    // the labels.
    const auto& c = colors();
    if (!c) return;
    ImagePtr gradient = SRLSessionGradientRenderer::gradientImageWithSize(
        {1, valueView_->bounds().height() + 3.0}, c->gradientLightColor, c->gradientDarkColor);
    if (ImagePtr slice = sliceOf(gradient, 0, firstHeight)) firstLineLabel_->setTextPatternImage(std::move(slice));
    if (ImagePtr slice = sliceOf(gradient, firstHeight, secondHeight))
        secondLineLabel_->setTextPatternImage(std::move(slice));
}

bool SRLSessionProgressEventPresenter::displayProgressEvent(const SRLSessionActivityProgressEventPtr& event) {
    // One banner at a time; events are not queued.
    if (isDisplayingProgressEvent_ || !event) return false;
    auto scrollView = views_.scrollView.lock();
    auto container = views_.infoViewContainer.lock();
    if (!scrollView || !container) return false;
    auto transition = views_.transitionController.lock();
    auto pageControl = views_.pageControl.lock();

    isDisplayingProgressEvent_ = true;
    progressEvent_ = event;

    const Rect s = scrollView->frame();
    const double w = s.width(), h = s.height(), y0 = s.minY();
    const double t = transition ? transition->topPadding() : 0;

    const uint32_t goalType = event->goal() ? event->goal()->goalTypeIdentifier() : 0;
    auto banner = SRLSessionNotificationInfoLabelView::initWithFrame({-w, y0 + t, w, h - t},
                                                                    fitness::MetricColors::colorsForGoalType(goalType));
    progressEventView_ = banner;
    container->addSubview(banner);

    std::array<std::string, 2> lines;
    if (event->progressType() == SRLSessionActivityProgressTypeDistance) {
        lines = event->localizedProgressDescriptionWithUnitStyle(3);
        if (!banner->canLineFit(lines[1])) lines = event->localizedProgressDescriptionWithUnitStyle(2);
    } else {
        lines = event->localizedProgressDescriptionWithUnitStyle(0);
    }
    banner->setTextFirstLine(lines[0], lines[1]);

    if (pageControl) pageControl->addPageAnimated();

    // The pages leave to the right while the banner comes in from the left, in either direction.
    View::animate(kSlideDuration, [&] {
        banner->setFrame({0, y0 + t, w, h - t});
        scrollView->setFrame({w, y0, w, h});
    });

    // 3 s of the monotonic clock rather than the wall clock: the return slide is the banner's only
    // way out, and a wall-clock timer would keep it up (and drop every milestone) for as long as
    // a backward change of the time of day.
    auto self = shared_from_this();
    kestros::dispatch::Queue::main()->after(
        std::chrono::nanoseconds(std::llround(kDisplayDuration * 1e9)), [self, w, h, y0, t] {
            auto scrollView = self->views_.scrollView.lock();
            if (auto pageControl = self->views_.pageControl.lock()) pageControl->removePageAnimated();
            if (auto transition = self->views_.transitionController.lock()) transition->resetCurrentView();
            auto banner = self->progressEventView_;
            View::animate(
                kSlideDuration,
                [&] {
                    if (banner) banner->setFrame({-w, y0 + t, w, h - t});
                    if (scrollView) scrollView->setFrame({0, y0, w, h});
                },
                [self](bool) { self->dismiss(); });
        });
    return true;
}

void SRLSessionProgressEventPresenter::dismiss() {
    if (auto transition = views_.transitionController.lock()) transition->reanimateCurrentView();
    isDisplayingProgressEvent_ = false;
    progressEvent_.reset();
    if (progressEventView_) progressEventView_->removeFromSuperview();
    progressEventView_.reset();
}

}  // namespace stridelo
