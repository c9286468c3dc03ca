#pragma once

// The slot of an in-session page that shows one secondary metric beside the main figures. The
// owner picks the next metric on a tap inside tapHitRect and hands its label view over; the view
// swaps with a short cross-fade (the old metric grows and fades, the new one grows into place),
// keeps only the latest request that arrives during a swap, and tells its delegate when a swap
// has finished. Main thread only.

#include <memory>

#include "Stridelo/InSession/SRLSessionInfoLabelView.h"
#include "kestros/ui/View.h"

namespace stridelo {

class SRLSessionAlternativeMetricView;

class SRLSessionAltMetricViewDelegate {
public:
    virtual ~SRLSessionAltMetricViewDelegate() = default;
    virtual void alternativeMetricViewDidAnimateToView(SRLSessionAlternativeMetricView& view,
                                                       const std::shared_ptr<SRLSessionInfoLabelView>& infoView) = 0;
};

class SRLSessionAlternativeMetricView : public kestros::ui::View, public SRLSessionInfoLabelViewDelegate {
public:
    using InfoViewPtr = std::shared_ptr<SRLSessionInfoLabelView>;

    // Clips to its bounds.
    static std::shared_ptr<SRLSessionAlternativeMetricView> create(const kestros::ui::Rect& frame = {});

    // Shows the metric, with the cross-fade when animated. During a swap the request waits (only
    // the latest one); a request for the metric on show or being animated in is ignored.
    void setInfoView(const InfoViewPtr& view, bool animated);
    // The current metric's value text in this view's space, grown by 20 points on every side.
    kestros::ui::Rect tapHitRect();

    // A value change of the current metric asks for layout.
    void infoLabelViewDidUpdate(SRLSessionInfoLabelView& view) override;
    void layoutSubviews() override;

    std::weak_ptr<SRLSessionAltMetricViewDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<SRLSessionAltMetricViewDelegate> d) { delegate_ = std::move(d); }

    const InfoViewPtr& currentInfoLabelView() const { return currentInfoLabelView_; }
    const InfoViewPtr& candidateInfoLabelView() const { return candidateInfoLabelView_; }
    const InfoViewPtr& pendingInfoView() const { return pendingInfoView_; }
    bool isAnimatingTransition() const { return isAnimatingTransition_; }
    std::string className() const override { return "SRLSessionAlternativeMetricView"; }

protected:
    explicit SRLSessionAlternativeMetricView(const kestros::ui::Rect& frame) : View(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    kestros::ui::Rect targetFrameForView(const SRLSessionInfoLabelView& view) const;
    void makeCurrent(const InfoViewPtr& view);
    void animateToView(const InfoViewPtr& view);

    InfoViewPtr currentInfoLabelView_;
    InfoViewPtr candidateInfoLabelView_;
    InfoViewPtr pendingInfoView_;
    bool isAnimatingTransition_ = false;
    std::weak_ptr<SRLSessionAltMetricViewDelegate> delegate_;
};

}  // namespace stridelo
