#pragma once

// The full-screen countdown that opens a new workout: a ring fills around the ready word, then
// 3, 2 and 1 appear a second apart while a second ring unwinds by thirds and the countdown
// haptic plays; at the end the rings shrink into a small arc near the top leading corner and the
// view turns transparent over the page underneath. A tap skips straight to the end. The view is
// used once: a new countdown needs a new view. Main thread only.

#include <memory>
#include <optional>

#include "kestros/fitness/ArcView.h"
#include "kestros/fitness/MetricColors.h"
#include "kestros/ui/Gesture.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/View.h"

namespace stridelo {

class SRLStartCountdownView;

class SRLStartCountdownViewDelegate {
public:
    virtual ~SRLStartCountdownViewDelegate() = default;
    // Offset of the final small arc from its default place near the top leading corner.
    virtual kestros::ui::Point countdownViewOffsetForFinalArc(SRLStartCountdownView& view) = 0;
    // The final shrink begins now and lasts duration seconds (always 0.5).
    virtual void countdownViewWillBeginSpinWithDuration(SRLStartCountdownView& view, double duration) = 0;
    // True: the background ring is dropped instead of following into the corner.
    virtual bool countdownViewShouldUnwind(SRLStartCountdownView& view) = 0;
};

// The sizes of the countdown for the device variant (the larger display or the smaller one).
struct SRLStartCountdownGeometry {
    kestros::ui::Point ringCenter;
    double ringRadius = 0;
    double ringLineWidth = 0;
    double fontSize = 0;
    double readyLabelDrop = 0;
    double finalArcInset = 0;
    double finalArcRadius = 0;
    double finalArcLineWidth = 6;
    kestros::ui::Point startPoint() const { return {ringCenter.x, ringCenter.y + ringRadius}; }
    double startPointRadius() const { return ringLineWidth / 2; }
    double finalOneScale() const { return finalArcRadius / ringRadius; }
    static SRLStartCountdownGeometry forLargerDisplay(bool larger);
    // The main screen's variant.
    static SRLStartCountdownGeometry current();
};

class SRLStartCountdownView : public kestros::ui::View {
public:
    using LabelPtr = std::shared_ptr<kestros::ui::Label>;
    using ArcPtr = std::shared_ptr<kestros::fitness::ArcView>;

    static constexpr unsigned kCountdownSoundID = 1474;
    static constexpr double kSpinDuration = 0.5;

    // Builds the labels and rings (black, nothing shown but the empty ready ring).
    static std::shared_ptr<SRLStartCountdownView> initWithFrame(const kestros::ui::Rect& frame);
    static std::shared_ptr<SRLStartCountdownView> create(const kestros::ui::Rect& frame = {}) {
        return initWithFrame(frame);
    }

    // Where the goal set-up's start button lands: the bottom of the ring, and its radius.
    static kestros::ui::Point centerForStartPoint();
    static double radiusForStartPoint();

    // Starts the sequence; called once.
    void beginCountdown();

    // The metric colours: the gradients of the rings and the numerals' text colour.
    const kestros::fitness::MetricColorsPtr& colors() const { return colors_; }
    void setColors(kestros::fitness::MetricColorsPtr colors);
    std::weak_ptr<SRLStartCountdownViewDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<SRLStartCountdownViewDelegate> delegate) { delegate_ = std::move(delegate); }

    // Right-to-left layout: the locale's direction unless set (tests, a forced direction).
    bool isLayoutRightToLeft() const;
    void setLayoutRightToLeft(std::optional<bool> rightToLeft) { forcedRightToLeft_ = rightToLeft; }

    void layoutSubviews() override;
    std::string className() const override { return "SRLStartCountdownView"; }

    // The parts, for the owner's tests and screenshots.
    const LabelPtr& readyLabel() const { return readyLabel_; }
    const LabelPtr& oneLabel() const { return oneLabel_; }
    const LabelPtr& twoLabel() const { return twoLabel_; }
    const LabelPtr& threeLabel() const { return threeLabel_; }
    const ArcPtr& readyArcView() const { return readyArcView_; }
    const ArcPtr& countdownArcView() const { return countdownArcView_; }
    const ArcPtr& backgroundArcView() const { return backgroundArcView_; }
    const ArcPtr& unwindArcView() const { return unwindArcView_; }
    bool isSkipping() const { return skipping_; }
    const std::shared_ptr<kestros::ui::TapGestureRecognizer>& tapToSkipRecognizer() const {
        return tapToSkipRecognizer_;
    }
    // The tap action: skips to the final shrink (the first tap only, before the hand-over).
    void skipCountdown();

    explicit SRLStartCountdownView(const kestros::ui::Rect& frame);

private:
    void setupUI();
    void showThree();
    void showTwo();
    void showOne();
    void shrinkArc();
    void performHapticAlert();
    void stopHapticAlert();
    double scaled(double duration) const;
    double roundToPixel(double v) const;
    // Centres a numeral about its baseline anchor on a point, at a scale.
    kestros::ui::Point numeralCenter(const kestros::ui::Label& label, kestros::ui::Point center, double scale) const;

    LabelPtr readyLabel_;
    LabelPtr oneLabel_, twoLabel_, threeLabel_;
    ArcPtr readyArcView_;
    ArcPtr countdownArcView_;
    ArcPtr backgroundArcView_;
    ArcPtr unwindArcView_;
    bool skipping_ = false;
    bool handedOver_ = false;
    std::shared_ptr<kestros::ui::TapGestureRecognizer> tapToSkipRecognizer_;
    std::weak_ptr<SRLStartCountdownViewDelegate> delegate_;
    kestros::fitness::MetricColorsPtr colors_;
    SRLStartCountdownGeometry geometry_;
    std::optional<bool> forcedRightToLeft_;
};

}  // namespace stridelo
