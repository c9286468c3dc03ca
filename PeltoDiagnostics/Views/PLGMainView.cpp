/*
 * Places a spinner at the top, a status text under it and a check mark over the spinner's place.
 * create runs setUp, which makes the subviews, adds them and installs the constraints once, and
 * then attaches a height rule for use inside a container. That rule repeats the
 * spinner-to-baseline gap of the constraints, so the two must change together.
 */
#include "PeltoDiagnostics/Views/PLGMainView.h"

#include "PeltoDiagnostics/Views/PLGDeviceVariant.h"
#include "kestros/ui/IntrinsicSize.h"
#include "kestros/ui/LayoutConstraint.h"

namespace diagnostics {

using namespace kestros::ui;

std::shared_ptr<PLGMainView> PLGMainView::create(const Rect& frame) {
    auto v = makeView<PLGMainView>(frame);
    v->setUp();
    // In a container's layout its height is what its own constraints chain up to: the spinner,
    // then the gap to the status text's first baseline, where the view ends.
    std::weak_ptr<PLGMainView> weak = v;
    // The rule is attached to the view, so it captures the view weakly and does not keep it alive
    // by itself.
    setIntrinsicSizeRule(v, {[weak] {
                                 auto self = weak.lock();
                                 if (!self) return Size{-1, -1};
                                 const bool compact = isDeviceCompact<PLGMainView>();
                                 // A spinner 40 high gives 58.5 on the regular device and 56.5 on
                                 // the compact one.
                                 return Size{-1, self->progress_->intrinsicContentSize().height + (compact ? 16.5 : 18.5)};
                             },
                             750, 750});
    return v;
}

void PLGMainView::setUp() {
    const bool compact = isDeviceCompact<PLGMainView>();
    setBackgroundColor(Color::black());
    progress_ = MRNProgressIndicatorView::create(Rect{});
    setTranslatesAutoresizingMaskIntoConstraints(progress_, false);

    statusLabel_ = PLGLabel::create(Rect{});
    statusLabel_->setContentMode(ContentMode::TopLeft);
    statusLabel_->setTextAlignment(TextAlignment::Center);
    statusLabel_->setLineBreakMode(LineBreakMode::TruncateTail);
    statusLabel_->setNumberOfLines(3);
    statusLabel_->setFont(Font::system(compact ? 15 : 16, FontWeight::Regular));
    statusLabel_->setTextColor(Color::whiteColor());
    setTranslatesAutoresizingMaskIntoConstraints(statusLabel_, false);

    check_ = DACheckAnimationView::create(Rect{}, Color::whiteColor(), 1);
    setTranslatesAutoresizingMaskIntoConstraints(check_, false);

    addSubview(progress_);
    addSubview(statusLabel_);
    addSubview(check_);
    updateConstraints();
}

double PLGMainView::statusLabelHeight() const { return statusLabel_->frame().height(); }

void PLGMainView::updateConstraints() {
    if (constraintsInstalled_) return;
    constraintsInstalled_ = true;
    const bool compact = isDeviceCompact<PLGMainView>();
    auto self = shared();
    using A = LayoutAttribute;
    using R = LayoutRelation;
    auto add = [&](const ViewPtr& a, A aa, R r, const ViewPtr& b, A ba, double c) {
        addConstraint(self, LayoutConstraint::create(a, aa, r, b, ba, 1, c));
    };
    const ViewPtr none;
    // The progress indicator takes its style's size from its intrinsic size (hugged at 750).
    add(statusLabel_, A::Width, R::Equal, none, A::NotAnAttribute, compact ? 128 : 148);
    // A minimum and not a fixed height, so the label can grow up to its three lines.
    add(statusLabel_, A::Height, R::GreaterThanOrEqual, none, A::NotAnAttribute, compact ? 15 : 16);
    add(statusLabel_, A::CenterX, R::Equal, self, A::CenterX, 0);
    // Tied to the first baseline, so a second or third line extends downwards and leaves the first
    // where it is.
    add(statusLabel_, A::FirstBaseline, R::Equal, progress_, A::Bottom, compact ? 16.5 : 18.5);
    // The view ends at the first baseline, so any further lines of text hang below its bounds.
    add(self, A::Bottom, R::Equal, statusLabel_, A::FirstBaseline, 0);
    add(progress_, A::CenterX, R::Equal, self, A::CenterX, 0);
    add(progress_, A::Top, R::Equal, self, A::Top, 0);
    // The compact check mark is 0.8 of the regular one both ways, 24 by 18 becoming 19.2 by 14.4,
    // which keeps its shape.
    add(check_, A::Width, R::Equal, none, A::NotAnAttribute, compact ? 19.2 : 24);
    add(check_, A::Height, R::Equal, none, A::NotAnAttribute, compact ? 14.4 : 18);
    add(check_, A::CenterX, R::Equal, self, A::CenterX, 0);
    // Pinned to the view and not to the spinner, at the same top and centre, so it takes no part
    // in placing the status text.
    add(check_, A::Top, R::Equal, self, A::Top, 0);
    setNeedsLayout();
}

void PLGMainView::layoutSubviews() { View::layoutSubviews(); }

}  // namespace diagnostics
