/*
 * Lays out a strip made of a one-point separator and one replaceable content view beside it. The
 * position decides which edge the separator takes, and contentFrame gives the content the rest,
 * both when a view is set and on each layout pass.
 */
#include "PeltoMaps/Navigation/PeltoNavBarView.h"

namespace peltomaps {

using namespace kestros;

namespace {
constexpr double kSeparatorHeight = 1;
}

std::shared_ptr<PeltoNavBarView> PeltoNavBarView::initWithPosition(int64_t position) {
    auto bar = ui::makeView<PeltoNavBarView>(position);
    bar->addSubview(bar->separator_);
    return bar;
}

PeltoNavBarView::PeltoNavBarView(int64_t position) : View(ui::Rect{}), position_(position) {
    setBackgroundColor(ui::Color::black());
    setClipsToBounds(true);
    // A thin line on the side that meets the map.
    separator_ = ui::View::create();
    separator_->setBackgroundColor(ui::Color::white(0.25));
    separator_->setUserInteractionEnabled(false);
}

ui::Rect PeltoNavBarView::contentFrame() const {
    ui::Rect b = bounds();
    // Values other than the bottom position are treated as the top. A bottom bar 40 high puts its
    // content at y 1 with height 39; a bar of height 0 gives 0 rather than -1.
    if (position_ == kPeltoNavBarPositionBottom) return {b.origin.x, b.origin.y + kSeparatorHeight, b.width(),
                                                         std::max(0.0, b.height() - kSeparatorHeight)};
    return {b.origin.x, b.origin.y, b.width(), std::max(0.0, b.height() - kSeparatorHeight)};
}

void PeltoNavBarView::setContentView(const ui::ViewPtr& view, bool animated) {
    if (view == content_) return;
    auto old = content_;
    content_ = view;
    if (view) view->setFrame(contentFrame());
    // Fades only when the old view is still in this bar; the swap is then left to the transition.
    if (old && view && animated && old->superview().get() == this) {
        ui::View::transition(old, view, kCrossFadeDuration, ui::AnimationOptions::kTransitionCrossDissolve);
        return;
    }
    // A view that has since moved to another parent must not be pulled out of it.
    if (old && old->superview().get() == this) old->removeFromSuperview();
    if (view) addSubview(view);
}

void PeltoNavBarView::layoutSubviews() {
    View::layoutSubviews();
    const ui::Rect b = bounds();
    separator_->setFrame(position_ == kPeltoNavBarPositionBottom
                             ? ui::Rect{b.origin.x, b.origin.y, b.width(), kSeparatorHeight}
                             : ui::Rect{b.origin.x, b.maxY() - kSeparatorHeight, b.width(), kSeparatorHeight});
    if (content_) content_->setFrame(contentFrame());
}

}  // namespace peltomaps
