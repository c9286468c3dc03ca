/*
 * Switches between two labels by sliding one in as the other slides out. Both public switches lead
 * to show(), which records the new label in visibleLabel_ before anything moves. The animation's
 * completion and layoutSubviews() read that field later, so a resize or a second switch during a
 * slide still ends with the latest choice filling the bounds and the other label hidden.
 */
#include "Stridelo/InSession/SRLSessionInfoDescriptionLabelView.h"

#include <algorithm>


namespace stridelo {

using kestros::ui::Rect;
using kestros::ui::Size;
using kestros::ui::View;

std::shared_ptr<SRLSessionInfoDescriptionLabelView> SRLSessionInfoDescriptionLabelView::create(
    const Rect& frame, LabelPtr mainLabel, LabelPtr secondaryLabel) {
    auto view = kestros::ui::makeView<SRLSessionInfoDescriptionLabelView>(frame);
    view->setClipsToBounds(true);
    view->mainLabel_ = std::move(mainLabel);
    view->secondaryLabel_ = std::move(secondaryLabel);
    if (view->mainLabel_) view->addSubview(view->mainLabel_);
    if (view->secondaryLabel_) view->addSubview(view->secondaryLabel_);
    // Has to follow makeView: show() takes a weak pointer from shared(), which needs a view that
    // is already owned. Without a main label, show() returns at once and visibleLabel_ stays null.
    view->showMainLabelAnimated(false);
    return view;
}

Rect SRLSessionInfoDescriptionLabelView::frameAbove() const {
    // For bounds of 100 by 20 at the origin this spans y -20 to 0: fully clipped, but touching the
    // edge the label slides across.
    auto b = bounds();
    return b.offsetBy(0, -b.size.height);
}

Rect SRLSessionInfoDescriptionLabelView::frameBelow() const {
    auto b = bounds();
    return b.offsetBy(0, b.size.height);
}

void SRLSessionInfoDescriptionLabelView::showMainLabelAnimated(bool animated) {
    show(mainLabel_, /*fromBelow=*/true, animated);
}

void SRLSessionInfoDescriptionLabelView::showSecondaryLabelAnimated(bool animated) {
    show(secondaryLabel_, /*fromBelow=*/false, animated);
}

void SRLSessionInfoDescriptionLabelView::show(const LabelPtr& label, bool fromBelow, bool animated) {
    if (!label || visibleLabel_ == label) return;
    visibleLabel_ = label;
    LabelPtr other = label == mainLabel_ ? secondaryLabel_ : mainLabel_;
    // The start side is set for each switch, because layoutSubviews() parks the waiting label
    // above even when it is the main one, which has to enter from below.
    label->setFrame(fromBelow ? frameBelow() : frameAbove());
    label->setHidden(false);
    // The toolkit applies the animation drag factor to every duration.
    double duration = animated ? 0.5 : 0;
    std::weak_ptr<SRLSessionInfoDescriptionLabelView> weak =
        std::static_pointer_cast<SRLSessionInfoDescriptionLabelView>(shared());
    auto animations = [this, label, other, fromBelow] {
        label->setFrame(bounds());
        label->setAlpha(1.0);
        if (other) {
            // The main label leaves downwards, the secondary one upwards.
            other->setFrame(fromBelow ? frameAbove() : frameBelow());
            other->setAlpha(0.2);
        }
    };
    // Whatever order overlapping switches end in, the label visible at the end is the one shown.
    auto completion = [weak](bool) {
        auto self = weak.lock();
        if (!self) return;
        for (auto* l : {&self->mainLabel_, &self->secondaryLabel_})
            if (*l) (*l)->setHidden(*l != self->visibleLabel_);
    };
    if (duration <= 0) {
        View::performWithoutAnimation(animations);
        completion(true);
        return;
    }
    View::animate(duration, 0, kestros::ui::AnimationOptions::kCurveEaseOut, animations, completion);
}

void SRLSessionInfoDescriptionLabelView::applyFont(const kestros::ui::Font& font) {
    if (mainLabel_) mainLabel_->setFont(font);
    if (secondaryLabel_) secondaryLabel_->setFont(font);
}

// A missing label counts as 0 by 0, and the size passed in is not used. Texts of 80 by 18 and 60
// by 20 give 80 by 20, room for either label.
Size SRLSessionInfoDescriptionLabelView::sizeThatFits(Size) const {
    auto measure = [](const LabelPtr& l) -> Size {
        if (!l) return {};
        return kestros::ui::text::measure(kestros::ui::text::breakLines(l->text(), l->font(), 0, 1), l->font());
    };
    Size a = measure(mainLabel_), b = measure(secondaryLabel_);
    return {std::max(a.width, b.width), std::max(a.height, b.height)};
}

void SRLSessionInfoDescriptionLabelView::setFrame(const Rect& r) {
    View::setFrame(r);
    setNeedsLayout();
}

void SRLSessionInfoDescriptionLabelView::layoutSubviews() {
    View::layoutSubviews();
    for (auto* l : {&mainLabel_, &secondaryLabel_}) {
        if (!*l) continue;
        (*l)->setFrame(*l == visibleLabel_ ? bounds() : frameAbove());
    }
}

}  // namespace stridelo
