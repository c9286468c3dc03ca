/*
 * Shows the time of day through a label that keeps itself current. The label sets a timer for the
 * next full minute, reads the time again when it fires or when it is laid out, and reports a
 * changed text to the view, which passes it on to its delegate. The view owns the label; the label
 * refers back to it weakly, so the two do not keep each other alive.
 */
#include "Stridelo/InSession/SRLSessionClockInfoLabelView.h"

#include <chrono>
#include <cmath>

#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/time/Clock.h"

namespace stridelo {

using kestros::ui::Color;
using kestros::ui::Rect;
using kestros::ui::Size;

namespace {

// The kit's time label as a self-updating one: it reads the time again at every minute boundary
// and on each layout pass, and tells its observer when the text changed.
class SelfUpdatingTimeLabel : public kestros::ui::VFKDigitalTimeLabel {
public:
    static std::shared_ptr<SelfUpdatingTimeLabel> create(unsigned options) {
        auto l = kestros::ui::makeView<SelfUpdatingTimeLabel>(Rect{});
        (void)options;
        l->refresh();
        l->scheduleNextMinute();
        return l;
    }
    explicit SelfUpdatingTimeLabel(const Rect& frame) : VFKDigitalTimeLabel(frame) {}
    ~SelfUpdatingTimeLabel() override {
        if (timer_) timer_->invalidate();
    }

    void setObserver(std::weak_ptr<SRLSessionTimeFormatterObserver> o) { observer_ = std::move(o); }

    void layoutSubviews() override {
        VFKDigitalTimeLabel::layoutSubviews();
        update();
    }

private:
    // Compares the text around the refresh, so a layout pass that leaves the text as it was
    // reports nothing.
    void update() {
        const std::string before = text();
        refresh();
        if (text() != before)
            if (auto o = observer_.lock()) o->timeFormatterTextDidChange();
    }

    void scheduleNextMinute() {
        const double now = kestros::time::wallSeconds();
        // At 125 s the remainder is 5 and the wait 55 s; exactly on a minute the remainder is 0
        // and the wait a full 60 s, so it cannot be zero.
        const double wait = 60 - std::fmod(now, 60.0);
        auto delay = std::chrono::duration_cast<kestros::runloop::Duration>(std::chrono::duration<double>(wait));
        // The destructor invalidates the timer on this thread before the label goes.
        timer_ = kestros::runloop::Timer::create(delay, {}, [this](kestros::runloop::Timer&) {
            update();
            // Works the wait out from the clock again, so a late firing does not push the later
            // ones back.
            scheduleNextMinute();
        });
        kestros::runloop::RunLoop::main()->addTimer(timer_, kestros::runloop::kCommonModes);
    }

    std::weak_ptr<SRLSessionTimeFormatterObserver> observer_;
    kestros::runloop::TimerPtr timer_;
};

}  // namespace

std::shared_ptr<SRLSessionClockInfoLabelView> SRLSessionClockInfoLabelView::create(
    const Rect& frame, kestros::fitness::MetricColorsPtr colors) {
    auto view = kestros::ui::makeView<SRLSessionClockInfoLabelView>(frame, std::move(colors));
    view->setUp();
    return view;
}

kestros::ui::ViewPtr SRLSessionClockInfoLabelView::valueLabelView() {
    if (!timeLabel_) {
        auto label = SelfUpdatingTimeLabel::create(0);
        // Set after create has done its first refresh, so the initial text is not reported.
        label->setObserver(std::static_pointer_cast<SRLSessionClockInfoLabelView>(shared()));
        timeLabel_ = label;
        timeLabel_->setTextColor(colors()->valueDisplayColor);
        timeLabel_->setFont(isMinimized() ? minimizedValueFont() : valueFont());
        timeLabel_->setBackgroundColor(Color::black());
        addSubview(timeLabel_);
    }
    return timeLabel_;
}

void SRLSessionClockInfoLabelView::timeFormatterTextDidChange() {
    if (auto d = delegate().lock()) d->infoLabelViewDidUpdate(*this);
}

void SRLSessionClockInfoLabelView::setMinimized(bool minimized) {
    SRLSessionInfoLabelView::setMinimized(minimized);
    // Before first use there is no label; valueLabelView then picks the font from isMinimized().
    if (timeLabel_) timeLabel_->setFont(minimized ? minimizedValueFont() : valueFont());
    setNeedsLayout();
}

Rect SRLSessionClockInfoLabelView::valueLabelFrame() {
    valueLabelView();
    timeLabel_->sizeToFit();
    const Size size = timeLabel_->frame().size;
    const auto& font = timeLabel_->font();
    const auto m = kestros::ui::text::metrics(font);
    const double k = floorToPixel(m.ascent - m.capHeight);
    // The inset grows with the font: 1 at size 12, 4.5 at size 66. Taking off k, the blank above
    // the capitals, puts their tops rather than the frame's at that inset.
    return {0, (font.size - 12) / 54 * 3.5 + 1 - k, size.width, size.height};
}

}  // namespace stridelo
