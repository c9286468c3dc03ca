/*
 * Moves a metric's label view through up to three roles: pending while another swap runs,
 * candidate while it fades in, and current once it is settled. setInfoView is the entry point and
 * either makes the view current directly or starts animateToView. The animation's completion
 * promotes the candidate, tells the delegate and then replays a pending request. The slot is also
 * the labels' delegate, so a changed value leads to a new layout that keeps the current label at
 * the right edge.
 */
#include "Stridelo/InSession/SRLSessionAlternativeMetricView.h"

#include <cmath>

#include "kestros/ui/Screen.h"

namespace stridelo {

using kestros::ui::AffineTransform;
using kestros::ui::Rect;
using kestros::ui::View;

namespace {

// The swap's length before the toolkit's animation drag factor, which it applies itself.
constexpr double kSwapDuration = 0.5;
constexpr double kCandidateStartScale = 0.9;
constexpr double kOutgoingEndScale = 1.1;
constexpr double kTapSlop = 20;

}  // namespace

std::shared_ptr<SRLSessionAlternativeMetricView> SRLSessionAlternativeMetricView::create(const Rect& frame) {
    auto view = kestros::ui::makeView<SRLSessionAlternativeMetricView>(frame);
    view->setClipsToBounds(true);
    return view;
}

Rect SRLSessionAlternativeMetricView::targetFrameForView(const SRLSessionInfoLabelView& view) const {
    // Against the right edge in both layout directions, centred vertically, on the pixel grid.
    auto size = view.bounds().size;
    double scale = kestros::ui::Screen::main().scale();
    // A label of 60 by 21 in a slot of 156 by 44 goes to x 96 and y 11.5, which a screen of scale
    // 2 keeps, as 23 whole pixels. A label wider than the slot gets a negative x and runs out on
    // the left.
    double x = bounds().width() - size.width;
    double y = (bounds().height() - size.height) / 2;
    return {std::round(x * scale) / scale, std::round(y * scale) / scale, size.width, size.height};
}

void SRLSessionAlternativeMetricView::makeCurrent(const InfoViewPtr& view) {
    // The old label leaves without its animations and scale, so neither carries over if it is
    // shown again. Passing the current view again does not remove it.
    if (view != currentInfoLabelView_ && currentInfoLabelView_) {
        currentInfoLabelView_->removeFromSuperview();
        currentInfoLabelView_->layer()->removeAllAnimations();
        currentInfoLabelView_->setTransform(AffineTransform::identity());
    }
    if (view) view->setTransform(AffineTransform::identity());
    currentInfoLabelView_ = view;
}

void SRLSessionAlternativeMetricView::setInfoView(const InfoViewPtr& view, bool animated) {
    if (!view) return;
    view->setDelegate(std::static_pointer_cast<SRLSessionAlternativeMetricView>(shared()));
    if (isAnimatingTransition_) {
        // A later request overwrites an earlier one. The check for duplicates comes after this, so
        // a waiting request for the candidate is dropped only when it is replayed, by then as the
        // current view.
        pendingInfoView_ = view;
        return;
    }
    if (view == candidateInfoLabelView_ || view == currentInfoLabelView_) return;
    if (currentInfoLabelView_)
        insertSubviewBelow(view, currentInfoLabelView_);
    else
        addSubview(view);
    // Sized before either path below, because targetFrameForView works from the view's bounds.
    view->sizeToFit();
    if (animated) {
        animateToView(view);
        isAnimatingTransition_ = true;
    } else {
        makeCurrent(view);
        setNeedsLayout();
    }
}

void SRLSessionAlternativeMetricView::animateToView(const InfoViewPtr& view) {
    if (candidateInfoLabelView_) {
        makeCurrent(candidateInfoLabelView_);
        candidateInfoLabelView_.reset();
    }
    candidateInfoLabelView_ = view;
    // The frame is set at full size before the scale is applied, so the label grows into its final
    // place.
    view->setFrame(targetFrameForView(*view));
    view->setTransform(AffineTransform::scale(kCandidateStartScale, kCandidateStartScale));
    view->setAlpha(0);

    auto candidate = view;
    auto outgoing = currentInfoLabelView_;
    // Held weakly so that a running swap does not keep the slot alive; the completion does nothing
    // if the slot is gone.
    std::weak_ptr<SRLSessionAlternativeMetricView> weak =
        std::static_pointer_cast<SRLSessionAlternativeMetricView>(shared());
    View::animate(
        kSwapDuration, 0, kestros::ui::AnimationOptions::kCurveEaseInOut,
        [candidate, outgoing] {
            candidate->setTransform(AffineTransform::identity());
            // The label supplies its own visible alpha, so the fade need not end at 1.
            candidate->setAlpha(candidate->visibleAlpha());
            if (outgoing) {
                outgoing->setTransform(AffineTransform::scale(kOutgoingEndScale, kOutgoingEndScale));
                outgoing->setAlpha(0);
            }
        },
        [weak](bool) {
            auto self = weak.lock();
            if (!self) return;
            // Finished or cut short, the swap ends the same way.
            self->makeCurrent(self->candidateInfoLabelView_);
            // The state is settled before the delegate is told, so a setInfoView call made from
            // the delegate starts a swap instead of waiting.
            self->candidateInfoLabelView_.reset();
            self->isAnimatingTransition_ = false;
            if (auto delegate = self->delegate_.lock())
                delegate->alternativeMetricViewDidAnimateToView(*self, self->currentInfoLabelView_);
            // Taken out before the replay, because setInfoView stores it again if the delegate has
            // just begun another swap. The replay is animated even if the request was not.
            if (auto pending = std::move(self->pendingInfoView_)) {
                self->pendingInfoView_.reset();
                self->setInfoView(pending, true);
            }
        });
}

Rect SRLSessionAlternativeMetricView::tapHitRect() {
    if (!currentInfoLabelView_) return {};
    Rect value = currentInfoLabelView_->valueLabelFrame();
    // The value's frame is in the label's space and is converted first. A value of 40 by 18 then
    // gives a target of 80 by 58.
    return currentInfoLabelView_->convertRectTo(value, this).insetBy(-kTapSlop, -kTapSlop);
}

void SRLSessionAlternativeMetricView::infoLabelViewDidUpdate(SRLSessionInfoLabelView& view) {
    // Candidate and pending labels report here too, but only the current one is placed by layout.
    if (&view == currentInfoLabelView_.get()) setNeedsLayout();
}

void SRLSessionAlternativeMetricView::layoutSubviews() {
    View::layoutSubviews();
    if (!currentInfoLabelView_) return;
    currentInfoLabelView_->sizeToFit();
    Rect target = targetFrameForView(*currentInfoLabelView_);
    // Moves the centre instead of setting the frame, since during a swap the current label is the
    // outgoing one and carries a scale.
    currentInfoLabelView_->setCenter({target.midX(), target.midY()});
}

}  // namespace stridelo
