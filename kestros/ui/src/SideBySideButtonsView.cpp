/*
 * Builds a row of two equal buttons and forwards their taps to two stored callbacks. The buttons
 * exist only once setUp has run, so the factory calls it before handing the view out, and the
 * setters and layout below rely on that.
 */
#include "kestros/ui/SideBySideButtonsView.h"

#include "kestros/ui/ButtonView.h"

namespace kestros::ui {

std::shared_ptr<VUKSideBySideButtonsView> VUKSideBySideButtonsView::create(double width) {
    // setUp is a separate step because shared_from_this needs an object that a shared_ptr already
    // owns.
    auto v = makeView<VUKSideBySideButtonsView>(Rect{0, 0, width, kHeight});
    v->setUp();
    return v;
}

void VUKSideBySideButtonsView::setUp() {
    primary_ = ButtonView::create();
    primary_->setBackgroundColor(primaryColor_);
    primary_->setTitleColor(Color::black());
    secondary_ = ButtonView::create();
    secondary_->setBackgroundColor(Color::white(1, 0.17));
    secondary_->setTitleColor(Color::whiteColor());
    // The view owns the buttons and they keep these actions, so a strong capture would form a
    // cycle.
    std::weak_ptr<VUKSideBySideButtonsView> weak = std::static_pointer_cast<VUKSideBySideButtonsView>(shared_from_this());
    primary_->addAction([weak](ButtonView& b) {
        auto self = weak.lock();
        // The callback is read at tap time, so it can be set or replaced after setUp; an empty one
        // is skipped.
        if (self && b.isEnabled() && self->primaryAction_) self->primaryAction_();
    });
    secondary_->addAction([weak](ButtonView& b) {
        auto self = weak.lock();
        if (self && b.isEnabled() && self->secondaryAction_) self->secondaryAction_();
    });
    addSubview(primary_);
    addSubview(secondary_);
    layoutSubviews();
}

void VUKSideBySideButtonsView::setPrimaryColor(Color c) {
    primaryColor_ = c;
    primary_->setBackgroundColor(c);
}

void VUKSideBySideButtonsView::setPrimaryTitle(std::string title) { primary_->setTitle(std::move(title)); }

void VUKSideBySideButtonsView::setSecondaryTitle(std::string title) { secondary_->setTitle(std::move(title)); }

bool VUKSideBySideButtonsView::isPrimaryButtonEnabled() const { return primary_->isEnabled(); }

void VUKSideBySideButtonsView::setPrimaryButtonEnabled(bool enabled) { primary_->setEnabled(enabled); }

void VUKSideBySideButtonsView::layoutSubviews() {
    View::layoutSubviews();
    const Rect b = bounds();
    // With a gap of 8, a width of 320 gives halves of 156 and puts the second button at x 164.
    const double half = (b.width() - kGap) / 2;
    primary_->setFrame({0, 0, half, b.height()});
    secondary_->setFrame({half + kGap, 0, half, b.height()});
}

}  // namespace kestros::ui
