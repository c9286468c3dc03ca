#include "kestros/ui/PageControl.h"

#include <algorithm>

#include <unicode/uloc.h>

#include "kestros/bundle/Locale.h"
#include "kestros/ui/Gesture.h"

namespace kestros::ui {

std::shared_ptr<PageControl> PageControl::create(const Rect& frame) { return makeView<PageControl>(frame); }

void PageControl::setNumberOfPages(int64_t numberOfPages) {
    numberOfPages_ = std::clamp<int64_t>(numberOfPages, 0, kMaxPages);
    currentPage_ = std::clamp<int64_t>(currentPage_, 0, std::max<int64_t>(numberOfPages_ - 1, 0));
    updateDots();
}

void PageControl::setCurrentPage(int64_t page) {
    currentPage_ = std::clamp<int64_t>(page, 0, std::max<int64_t>(numberOfPages_ - 1, 0));
    updateDots();
}

void PageControl::setPageIndicatorTintColor(Color c) {
    pageColor_ = c;
    updateDots();
}

void PageControl::setCurrentPageIndicatorTintColor(Color c) {
    currentPageColor_ = c;
    updateDots();
}

bool PageControl::isLayoutRightToLeft() const {
    if (forcedRightToLeft_) return *forcedRightToLeft_;
    const std::string locale = bundle::currentLocaleIdentifier();
    return !locale.empty() && uloc_isRightToLeft(locale.c_str()) != 0;
}

double PageControl::dotMinX(int64_t page, bool rightToLeft) const {
    const Size row = sizeThatFits({});
    const int64_t slot = rightToLeft ? numberOfPages_ - 1 - page : page;
    return (bounds().width() - row.width) / 2 + double(slot) * (kDotDiameter + kDotSpacing);
}

void PageControl::setLayoutRightToLeft(std::optional<bool> rightToLeft) {
    forcedRightToLeft_ = rightToLeft;
    setNeedsLayout();
}

Size PageControl::sizeForNumberOfPages(int64_t numberOfPages) {
    const double n = double(std::clamp<int64_t>(numberOfPages, 0, kMaxPages));
    return {n > 0 ? n * kDotDiameter + (n - 1) * kDotSpacing : 0, kHeight};
}

Size PageControl::sizeThatFits(Size) const { return sizeForNumberOfPages(numberOfPages_); }

void PageControl::updateDots() {
    while (dots_.size() > size_t(numberOfPages_)) {
        dots_.back()->removeFromSuperview();
        dots_.pop_back();
    }
    while (dots_.size() < size_t(numberOfPages_)) {
        auto dot = View::create({0, 0, kDotDiameter, kDotDiameter});
        dot->setCornerRadius(kDotDiameter / 2);
        dot->setUserInteractionEnabled(false);
        addSubview(dot);
        dots_.push_back(dot);
    }
    for (size_t i = 0; i < dots_.size(); ++i)
        dots_[i]->setBackgroundColor(int64_t(i) == currentPage_ ? currentPageColor_ : pageColor_);
    setNeedsLayout();
}

void PageControl::layoutSubviews() {
    View::layoutSubviews();
    const bool rtl = isLayoutRightToLeft();
    for (size_t i = 0; i < dots_.size(); ++i)
        dots_[i]->setFrame({dotMinX(int64_t(i), rtl), (bounds().height() - kDotDiameter) / 2, kDotDiameter, kDotDiameter});
}

void PageControl::touchesEnded(const std::vector<Touch>& touches) {
    View::touchesEnded(touches);
    if (!enabled_ || touches.empty() || numberOfPages_ == 0) return;
    const Point p = convertPointFrom(touches.front().location, nullptr);
    if (!bounds().contains(p)) return;
    const bool rtl = isLayoutRightToLeft();
    const double currentMidX = dotMinX(currentPage_, rtl) + kDotDiameter / 2;
    const int64_t before = currentPage_;
    // The next page lies on the side the row runs towards.
    const bool towardsLaterPages = (p.x >= currentMidX) != rtl;
    setCurrentPage(towardsLaterPages ? currentPage_ + 1 : currentPage_ - 1);
    if (currentPage_ != before && valueChanged_) valueChanged_(*this);
}

}  // namespace kestros::ui
