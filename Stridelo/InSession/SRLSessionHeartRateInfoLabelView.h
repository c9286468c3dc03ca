#pragma once

// The in-session heart-rate label. Before the first reading it shows a pulsing "measuring" text
// where the number goes; a heart glyph beats beside the number; 30 seconds without a reading dim
// the number and bring back a small pulsing "measuring" text in the name's line; and while it
// waits for a reading on screen it holds the display on (a backlight assertion of at most 30 s
// per take or renewal). Main thread only: readings, timers, notifications and animations all
// arrive on the main run loop.

#include <cstdint>
#include <memory>
#include <string>

#include "kestros/fitness/HeartRateStatusView.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/runloop/Timer.h"
#include "kestros/ui/Label.h"
#include "Stridelo/InSession/SRLSessionInfoLabelView.h"
#include "Stridelo/InSession/SRLSessionLabelDataBinding.h"

namespace kestros::wlx {
class WLXSBacklightAssertion;
}

namespace stridelo {

// States of the label, also told to the status view.
enum : uint32_t {
    SRLSessionHeartRateStateMeasuring = 1,     // no reading yet
    SRLSessionHeartRateStateValid = 2,         // a reading is shown
    SRLSessionHeartRateStateValidAlternate = 3,  // handled as 2; nothing sets it
    SRLSessionHeartRateStateRemeasuring = 4,   // no reading for 30 s, or updates resumed
    SRLSessionHeartRateStateNoChange = 5,      // no view change; nothing sets it
    SRLSessionHeartRateStateSuspended = 6,
};

class SRLSessionHeartRateInfoLabelView : public SRLSessionInfoLabelView {
public:
    static std::shared_ptr<SRLSessionHeartRateInfoLabelView> create(const Rect& frame,
                                                                     kestros::fitness::MetricColorsPtr colors);
    ~SRLSessionHeartRateInfoLabelView() override;

    // A reading: ignored while suspended; otherwise restarts the 30 s remeasure timer, passes the
    // value to the binding (which sets the text) and to the heart glyph, and moves to state 2.
    void updateWithLabelDataBinding(const SRLSessionLabelDataBindingPtr& binding, double heartRate);
    bool updatesSuspended() const { return updatesSuspended_; }
    void setUpdatesSuspended(bool suspended);
    uint32_t state() const { return state_; }
    void setState(uint32_t state);

    void viewDidShow() override;
    void viewDidHide() override;

    void layoutSubviews() override;
    Rect valueLabelFrame() override;
    kestros::ui::ViewPtr valueLabelView() override;
    double valueLabelViewAlphaWhenShowing() override;
    Rect shortDescriptionFrameWithValueLabelFrame(const Rect& valueFrame) override;
    void setDisplayLargeLongDescription(bool large, bool animated) override;
    using SRLSessionInfoLabelView::animateToShortDescription;
    void animateToShortDescription(int64_t direction, bool animateLongDescriptionLabel, double delay, double duration,
                                   Completion completion) override;
    LabelPtr descriptionSecondaryLabel() override;

    // The large measuring text: made when first asked for, dropped after the switch to the number.
    LabelPtr measuringLabel();
    void setMeasuringLabel(LabelPtr label) { measuringLabel_ = std::move(label); }
    // Without making it.
    const LabelPtr& currentMeasuringLabel() const { return measuringLabel_; }
    const LabelPtr& measuringLabelSmall() const { return measuringLabelSmall_; }
    const std::shared_ptr<kestros::fitness::HeartRateStatusView>& statusView() const { return statusView_; }
    // The holder the label places and fades; the status view fills it.
    const kestros::ui::ViewPtr& statusViewContainer() const { return statusViewContainer_; }
    bool isShowing() const { return isShowing_; }
    bool isPresentingMeasuringLabel() const { return isPresentingMeasuringLabel_; }
    bool performDelayedValueLabelTransition() const { return performDelayedValueLabelTransition_; }
    const kestros::runloop::TimerPtr& remeasureTimer() const { return remeasureTimer_; }
    const std::shared_ptr<kestros::wlx::WLXSBacklightAssertion>& backlightAssertion() const {
        return backlightAssertion_;
    }

    std::string className() const override { return "SRLSessionHeartRateInfoLabelView"; }

    // Seconds without a reading before the label shows it is measuring again.
    static constexpr double kRemeasureInterval = 30.0;
    // Seconds the display is held on per take or renewal.
    static constexpr double kBacklightAssertionTimeout = 30.0;

protected:
    using SRLSessionInfoLabelView::SRLSessionInfoLabelView;
    void setUp() override;

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);

    void stopAnimations();
    void restartPulsing();
    void pulseLabel(const LabelPtr& label);
    Rect statusViewFrame();
    void setStatusViewFrame(const Rect& frame);
    void remeasureTimerFired();
    void updateLabelForMissingHeartRateInSuspendedState();
    void transitionToValidDataState(uint32_t newState, uint32_t oldState);
    void updateForRemeasuringState();
    void animateSamplingLabelToValueLabelTransition();
    void takeBacklightAssertion();
    void releaseBacklightAssertion();
    kestros::ui::ViewPtr baseValueLabelView() { return SRLSessionInfoLabelView::valueLabelView(); }

    bool isShowing_ = false;
    bool isPresentingMeasuringLabel_ = false;
    bool performDelayedValueLabelTransition_ = false;
    kestros::runloop::TimerPtr remeasureTimer_;
    std::shared_ptr<kestros::fitness::HeartRateStatusView> statusView_;
    kestros::ui::ViewPtr statusViewContainer_;
    LabelPtr measuringLabelSmall_;
    std::shared_ptr<kestros::wlx::WLXSBacklightAssertion> backlightAssertion_;
    bool updatesSuspended_ = false;
    LabelPtr measuringLabel_;
    uint32_t state_ = 0;
    kestros::notify::ObserverToken suspendToken_;
    kestros::notify::ObserverToken resumeToken_;
};

}  // namespace stridelo
