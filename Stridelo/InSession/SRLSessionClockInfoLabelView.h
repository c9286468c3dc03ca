#pragma once

// The in-session label that shows the time of day instead of a workout metric: the clock-face
// kit's self-updating time label as its value, no binding. Its delegate hears of every change of
// the time text. Main thread only.

#include <memory>

#include "kestros/runloop/Timer.h"
#include "kestros/ui/DigitalTimeLabel.h"
#include "Stridelo/InSession/SRLSessionInfoLabelView.h"

namespace stridelo {

// What the time label tells its observer.
class SRLSessionTimeFormatterObserver {
public:
    virtual ~SRLSessionTimeFormatterObserver() = default;
    virtual void timeFormatterTextDidChange() = 0;
};

class SRLSessionClockInfoLabelView : public SRLSessionInfoLabelView, public SRLSessionTimeFormatterObserver {
public:
    static std::shared_ptr<SRLSessionClockInfoLabelView> create(const Rect& frame,
                                                                 kestros::fitness::MetricColorsPtr colors);

    // The time label, made on first use.
    kestros::ui::ViewPtr valueLabelView() override;
    // At x 0, its capitals at the top inset of its font.
    Rect valueLabelFrame() override;
    void setMinimized(bool minimized) override;
    void layoutSubviews() override { SRLSessionInfoLabelView::layoutSubviews(); }
    void timeFormatterTextDidChange() override;

    const std::shared_ptr<kestros::ui::VFKDigitalTimeLabel>& timeLabel() const { return timeLabel_; }
    std::string className() const override { return "SRLSessionClockInfoLabelView"; }

protected:
    using SRLSessionInfoLabelView::SRLSessionInfoLabelView;

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);

    std::shared_ptr<kestros::ui::VFKDigitalTimeLabel> timeLabel_;
};

}  // namespace stridelo
