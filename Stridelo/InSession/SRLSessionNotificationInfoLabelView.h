#pragma once

// The goal progress banner of the in-session pages: two lines of large text coloured with the
// goal's gradient. SRLSessionProgressEventPresenter slides it in from the left over the pages
// (which leave to the right), keeps it 3 s and slides everything back. One banner at a time: an
// event that arrives while one shows is dropped. Main thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestros/fitness/MetricColors.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/PatternTextLabel.h"
#include "kestros/ui/View.h"
#include "Stridelo/InSession/SRLSessionInfoLabelView.h"
#include "Stridelo/Session/SRLSessionActivityGoalProgressTracker.h"

namespace stridelo {

class SRLPageControl;
class SRLPagingTransitionController;

class SRLSessionNotificationInfoLabelView : public SRLSessionInfoLabelView {
public:
    // A plain view with the frame (none of the metric label's fonts or description), the two
    // labels and the colours.
    static std::shared_ptr<SRLSessionNotificationInfoLabelView> initWithFrame(const Rect& frame,
                                                                             kestros::fitness::MetricColorsPtr colors);
    static std::shared_ptr<SRLSessionNotificationInfoLabelView> create(const Rect& frame,
                                                                      kestros::fitness::MetricColorsPtr colors) {
        return initWithFrame(frame, std::move(colors));
    }

    void setTextFirstLine(const std::string& firstLine, const std::string& secondLine);
    // The string in the first line's font is at most the banner's width less 7 points.
    bool canLineFit(const std::string& text) const;

    // The view that holds both labels, made on first use with the banner's bounds.
    kestros::ui::ViewPtr valueLabelView() override;
    // The banner has no descriptions.
    void setDisplayLargeLongDescription(bool large, bool animated) override { (void)large, (void)animated; }
    void layoutSubviews() override;

    // Their glyphs are filled with slices of the goal's gradient.
    const kestros::ui::PatternTextLabelPtr& firstLineLabel() const { return firstLineLabel_; }
    const kestros::ui::PatternTextLabelPtr& secondLineLabel() const { return secondLineLabel_; }

    std::string className() const override { return "SRLSessionNotificationInfoLabelView"; }

    SRLSessionNotificationInfoLabelView(const Rect& frame, kestros::fitness::MetricColorsPtr colors)
        : SRLSessionInfoLabelView(frame, std::move(colors)) {}

protected:
    void setUp() override;

private:
    kestros::ui::ViewPtr valueView_;
    kestros::ui::PatternTextLabelPtr firstLineLabel_;
    kestros::ui::PatternTextLabelPtr secondLineLabel_;
};

// Shows progress events as banners for the in-session page controller, which keeps one presenter
// and hands it the views the banner moves. The event is retained until its banner is gone.
class SRLSessionProgressEventPresenter : public std::enable_shared_from_this<SRLSessionProgressEventPresenter> {
public:
    static constexpr double kSlideDuration = 0.3;
    static constexpr double kDisplayDuration = 3.0;

    struct Views {
        std::weak_ptr<kestros::ui::View> scrollView;
        std::weak_ptr<SRLPageControl> pageControl;
        std::weak_ptr<SRLPagingTransitionController> transitionController;
        std::weak_ptr<kestros::ui::View> infoViewContainer;
    };

    static std::shared_ptr<SRLSessionProgressEventPresenter> create(Views views) {
        auto p = std::make_shared<SRLSessionProgressEventPresenter>();
        p->views_ = std::move(views);
        return p;
    }

    // Shows the banner; false (and nothing changes) when a banner is already on screen: events
    // are not queued.
    bool displayProgressEvent(const SRLSessionActivityProgressEventPtr& event);

    bool isDisplayingProgressEvent() const { return isDisplayingProgressEvent_; }
    const SRLSessionActivityProgressEventPtr& progressEvent() const { return progressEvent_; }
    const std::shared_ptr<SRLSessionNotificationInfoLabelView>& progressEventView() const { return progressEventView_; }

private:
    void dismiss();

    Views views_;
    bool isDisplayingProgressEvent_ = false;
    SRLSessionActivityProgressEventPtr progressEvent_;
    std::shared_ptr<SRLSessionNotificationInfoLabelView> progressEventView_;
};

}  // namespace stridelo
