/*
 * Drives a horizontally paged scroll view whose page views come from a delegate. Two page numbers
 * run side by side: currentPage_ is the committed page, while actualPageNumber_ follows the page
 * that fills most of the view and can change in mid-scroll. A jump without animation lays out,
 * scrolls and commits in one call. During a scroll, each step compares the visible page range with
 * the previous one, prepares pages that enter, ends those that leave and reports progress.
 * Right-to-left layout is handled by mirroring between page numbers and offsets.
 */
#include "Stridelo/Setup/SRLPagingTransitionController.h"

#include <unicode/uloc.h>

#include <algorithm>
#include <cmath>

#include "kestros/fitness/Formatting.h"

namespace stridelo {

using kestros::ui::Point;
using kestros::ui::Rect;
using kestros::ui::ScrollView;
using kestros::ui::Size;
using kestros::ui::View;
using kestros::ui::ViewPtr;

namespace {

// Truncates toward zero; a value that does not fit (NaN, infinities, huge) gives 0 rather than
// undefined behaviour.
int64_t truncateToPage(double v) {
    if (!std::isfinite(v) || std::fabs(v) > 1e15) return 0;
    return static_cast<int64_t>(v);
}

// Saturates instead of wrapping, so a huge index cannot turn into a small, plausible page number.
int32_t toPage(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Ranges {1, 2} and {2, 2} share {2, 1}; disjoint ranges give the empty {0, 0}.
SRLPageRange intersection(const SRLPageRange& a, const SRLPageRange& b) {
    const int64_t lo = std::max(a.location, b.location);
    const int64_t hi = std::min(a.location + a.length, b.location + b.length);
    return hi > lo ? SRLPageRange{lo, hi - lo} : SRLPageRange{0, 0};
}

// The smallest range covering both.
SRLPageRange unionRange(const SRLPageRange& a, const SRLPageRange& b) {
    // An empty range covers nothing: before the first layout no page was visible.
    if (a.length <= 0) return b;
    if (b.length <= 0) return a;
    // Any gap is covered too: {0, 1} and {3, 1} give {0, 4}.
    const int64_t lo = std::min(a.location, b.location);
    const int64_t hi = std::max(a.location + a.length, b.location + b.length);
    return {lo, hi - lo};
}

}  // namespace

SRLPagingTransitionController::SRLPagingTransitionController(ScrollViewPtr scrollView)
    : scrollView_(std::move(scrollView)) {}

std::shared_ptr<SRLPagingTransitionController> SRLPagingTransitionController::initWithScrollView(
    ScrollViewPtr scrollView, Size pageSize, int32_t numberOfPages, int32_t startingPage,
    std::weak_ptr<SRLPagingTransitionDelegate> delegate) {
    // Shared ownership is required, because the scroll callbacks call shared_from_this.
    auto controller = std::make_shared<SRLPagingTransitionController>(std::move(scrollView));
    controller->delegate_ = std::move(delegate);
    if (controller->scrollView_) {
        controller->scrollView_->setDelegate(controller);
        controller->scrollView_->setPagingEnabled(true);
        controller->scrollView_->setClipsToBounds(true);
    }
    // Both numbers are set before setPageSize, whose jump to the starting page then finds
    // actualPageNumber_ unchanged and sends no did-transition callback. The finish callback does
    // come, from inside this factory, if the starting page is valid.
    controller->actualPageNumber_ = startingPage;
    controller->currentPage_ = startingPage;
    controller->numberOfPages_ = std::max<int32_t>(0, numberOfPages);
    controller->setPageSize(pageSize);
    return controller;
}

// A forced direction wins over the locale. The answer is worked out on each call, so a changed
// locale takes effect at the next one.
bool SRLPagingTransitionController::isLayoutRightToLeft() const {
    if (forcedRightToLeft_) return *forcedRightToLeft_;
    return uloc_isRightToLeft(kestros::fitness::currentLocaleIdentifier().c_str()) != 0;
}

// Guards the divisions by the page width; NaN, infinite, zero and negative widths all fail.
bool SRLPagingTransitionController::hasPageWidth() const {
    return std::isfinite(pageSize_.width) && pageSize_.width > 0;
}

void SRLPagingTransitionController::setPageSize(Size size) {
    pageSize_ = size;
    // The content size has to be in place before the jump below, which clamps its target to the
    // scrollable range.
    if (scrollView_) scrollView_->setContentSize({size.width * numberOfPages_, size.height});
    setCurrentPage(currentPage_, false);
}

void SRLPagingTransitionController::setPageControl(PageControlPtr pageControl) {
    pageControl_ = std::move(pageControl);
    if (!pageControl_) return;
    pageControl_->setNumberOfPages(numberOfPages_);
    pageControl_->setCurrentPage(currentPage_);
}

// Only records the page and updates the page control; the overload with the animated flag does the
// scrolling and the callbacks.
void SRLPagingTransitionController::setCurrentPage(int32_t page) {
    currentPage_ = page;
    if (pageControl_) pageControl_->setCurrentPage(page);
}

// The mirroring is its own inverse, so the same call turns a page into a position and a position
// into a page: with four pages right to left, 0 becomes 3 and 3 becomes 0.
int64_t SRLPagingTransitionController::layoutIndexOfPage(int64_t page) const {
    return isLayoutRightToLeft() ? numberOfPages_ - 1 - page : page;
}

// Gives an offset that grows with the page number in both directions. Right to left with four
// pages of width 100, x = 300 gives 0 (page 0) and x = 200 gives 100 (page 1).
double SRLPagingTransitionController::logicalOffset(double x) const {
    if (!isLayoutRightToLeft() || !scrollView_) return x;
    return scrollView_->contentSize().width - x - pageSize_.width;
}

int32_t SRLPagingTransitionController::pageForOffset(double x) const {
    // Before the first layout the page size is zero: every offset is on the first page, in
    // either layout direction.
    if (!hasPageWidth()) return 0;
    // The result may lie outside the pages when the list is overscrolled: with width 100, x = 450
    // gives page 4 left to right. Callers clamp or check it.
    return toPage(layoutIndexOfPage(truncateToPage(x / pageSize_.width)));
}

int32_t SRLPagingTransitionController::currentPageAtOffset() const {
    // Without a page width no offset names a page: the committed one stays.
    if (!hasPageWidth()) return currentPage_;
    return pageForOffset(scrollView_ ? scrollView_->contentOffset().x : 0);
}

// The full area below the top padding, found without asking for the page's view; it serves as the
// target of an animated scroll.
Rect SRLPagingTransitionController::preferredContentFrameForPage(int32_t page) const {
    const Rect b = scrollView_ ? scrollView_->bounds() : Rect{};
    return {static_cast<double>(layoutIndexOfPage(page)) * pageSize_.width, topPadding_, b.width(),
            b.height() - topPadding_};
}

Rect SRLPagingTransitionController::contentFrameForPage(int32_t page, const View& pageView) const {
    const Rect b = scrollView_ ? scrollView_->bounds() : Rect{};
    const double available = b.height() - topPadding_;
    Size fitted = pageView.sizeThatFits({b.width(), available});
    if (fitted.width == 0 && fitted.height == 0) fitted = {b.width(), available};
    // Aligns the page to the bottom: with bounds 200 high, padding 20 and a fitted height of 100,
    // y is 100. A view 250 high gets y = 0 and runs past the bottom edge.
    const double y = std::max(0.0, topPadding_ + available - fitted.height);
    return {static_cast<double>(layoutIndexOfPage(page)) * pageSize_.width, y, fitted.width, fitted.height};
}

// Nothing is cached here: the delegate is asked again on each call, which includes every visible
// page at each scroll step that moves the offset.
ViewPtr SRLPagingTransitionController::pageViewForPage(int32_t page) {
    auto delegate = delegate_.lock();
    if (!delegate || !isValidPage(page)) return nullptr;
    return delegate->pagingTransitionControllerViewForPage(*this, page);
}

void SRLPagingTransitionController::setActualPageNumber(int32_t page) {
    if (!isValidPage(page) || page == actualPageNumber_) return;
    // Stored before the delegate is told, so a callback that reads the number sees the new page
    // and a repeated call returns early.
    actualPageNumber_ = page;
    if (auto delegate = delegate_.lock()) delegate->pagingTransitionControllerDidTransitionToPage(*this, page);
    if (pageControl_) pageControl_->setCurrentPage(page);
}

void SRLPagingTransitionController::prepareViewForPage(int64_t page) {
    if (!isValidPage(page)) return;
    ViewPtr view = pageViewForPage(static_cast<int32_t>(page));
    if (!view) return;
    if (!view->superview() && scrollView_) scrollView_->addSubview(view);
    // The frame is set before the delegate hears of the view, so the callback can rely on the
    // final geometry.
    view->setFrame(contentFrameForPage(static_cast<int32_t>(page), *view));
    if (auto delegate = delegate_.lock()) delegate->pagingTransitionControllerWillDisplayPageView(*this, view);
}

// Scrolls as little as makes the rectangle visible, within the content.
void SRLPagingTransitionController::scrollRectToVisible(const Rect& rect, bool animated) {
    if (!scrollView_) return;
    const Rect b = scrollView_->bounds();
    Point offset = b.origin;
    if (rect.minX() < offset.x) {
        offset.x = rect.minX();
    } else if (rect.maxX() > offset.x + b.width()) {
        // The minimum matters for a rectangle wider than the view: its left edge is shown rather
        // than its right. The vertical case works alike.
        offset.x = std::min(rect.minX(), rect.maxX() - b.width());
    }
    if (rect.minY() < offset.y) {
        offset.y = rect.minY();
    } else if (rect.maxY() > offset.y + b.height()) {
        offset.y = std::min(rect.minY(), rect.maxY() - b.height());
    }
    const Point mn = scrollView_->minimumContentOffset(), mx = scrollView_->maximumContentOffset();
    offset = {std::clamp(offset.x, mn.x, mx.x), std::clamp(offset.y, mn.y, mx.y)};
    scrollView_->setContentOffset(offset, animated);
}

void SRLPagingTransitionController::setCurrentPage(int32_t page, bool animated) {
    if (!isValidPage(page)) return;
    if (animated) {
        // Only the scroll starts here; currentPage_ and the current view are left alone, and the
        // scroll callbacks take over.
        scrollRectToVisible(preferredContentFrameForPage(page), true);
        return;
    }
    ViewPtr oldView = currentPageView_;
    ViewPtr view = pageViewForPage(page);
    if (view) {
        if (view != currentPageView_) {
            if (currentPageView_) currentPageView_->removeFromSuperview();
            if (scrollView_) scrollView_->addSubview(view);
            currentPageView_ = view;
        }
        view->setFrame(contentFrameForPage(page, *view));
        scrollRectToVisible(view->frame(), false);
    }
    // The page is committed even when the delegate has no view for it; only layout and scrolling
    // are skipped.
    setCurrentPage(page);
    setActualPageNumber(page);
    // The next scroll step compares against this range, so moving from page 2 to {2, 2} prepares
    // page 3 alone.
    lastVisibleRange_ = {page, 1};
    if (auto delegate = delegate_.lock()) {
        delegate->pagingTransitionControllerDidFinishTransitionFromView(*this, oldView, view, page, false);
    }
}

void SRLPagingTransitionController::resetCurrentView() {
    ViewPtr view = pageViewForPage(currentPage_);
    if (!view) return;
    if (auto delegate = delegate_.lock()) delegate->pagingTransitionControllerWillDisplayPageView(*this, view);
}

void SRLPagingTransitionController::reanimateCurrentView() { endAnimatedTransitionToPage(currentPage_); }

// Replaces the remembered view and reports the finish, but neither moves views nor writes
// currentPage_.
void SRLPagingTransitionController::endAnimatedTransitionToPage(int32_t page) {
    if (!isValidPage(page)) return;
    ViewPtr oldView = currentPageView_;
    currentPageView_ = pageViewForPage(page);
    if (auto delegate = delegate_.lock()) {
        delegate->pagingTransitionControllerDidFinishTransitionFromView(*this, oldView, currentPageView_, page, true);
    }
}

void SRLPagingTransitionController::endTransitionAnimationForPage(int64_t page) {
    if (!isValidPage(page)) return;
    ViewPtr view = pageViewForPage(static_cast<int32_t>(page));
    // The animation interface is optional: a view without it, or no view at all, is passed over.
    if (auto animated = std::dynamic_pointer_cast<SRLPagingTransitionAnimationView>(view)) {
        animated->pagingTransitionControllerDidFinishTransition(*this);
    }
}

void SRLPagingTransitionController::scrollViewDidScroll(ScrollView& scrollView) {
    // The delegate may drop this controller from inside its callbacks.
    auto keepAlive = shared_from_this();
    if (auto delegate = delegate_.lock()) delegate->pagingTransitionControllerDidScroll(*this);

    // Nothing is laid out before there is a page width or a page: no division by zero.
    if (!hasPageWidth() || numberOfPages_ <= 0) return;
    const double w = pageSize_.width;
    const int64_t n = numberOfPages_;
    const bool rtl = isLayoutRightToLeft();
    const double x = scrollView.contentOffset().x;
    const double offset = logicalOffset(x);
    // Past this return delta is not zero, so each step has a direction.
    if (offset == lastContentOffset_) return;

    // Visible pages: one at rest, two in between.
    SRLPageRange range{std::clamp<int64_t>(pageForOffset(x), 0, n - 1), 1};
    if (std::fmod(offset, w) != 0 && range.location != n - 1) {
        range.length = 2;
        // Right to left, the truncated offset names the higher of the two pages. With four pages
        // of width 100, x = 150 gives page 2 while 1 and 2 are visible, so the range becomes {1,
        // 2}. Overscroll at page 0 can give -1, hence the validity checks in the loops.
        if (rtl) range.location -= 1;
    }

    if (range != lastVisibleRange_) {
        const SRLPageRange both = intersection(lastVisibleRange_, range);
        const SRLPageRange covering = unionRange(lastVisibleRange_, range);
        // Going from {1, 2} to {2, 1} ends page 1 and leaves page 2 alone. After a jump from {0,
        // 1} to {3, 1}, the skipped pages 1 and 2 are ended as well.
        for (int64_t i = covering.location; i < covering.location + covering.length; ++i) {
            if (!isValidPage(i) || both.contains(i)) continue;
            if (range.contains(i)) {
                prepareViewForPage(i);
            } else {
                endTransitionAnimationForPage(i);
            }
        }
        // A page that left the view is laid out at its resting frame.
        for (int64_t i = lastVisibleRange_.location; i < lastVisibleRange_.location + lastVisibleRange_.length; ++i) {
            if (!isValidPage(i) || both.contains(i)) continue;
            prepareViewForPage(i);
        }
    }

    const double delta = offset - lastContentOffset_;
    for (int64_t i = range.location; i < range.location + range.length; ++i) {
        if (!isValidPage(i)) continue;
        ViewPtr view = pageViewForPage(static_cast<int32_t>(i));
        auto animated = std::dynamic_pointer_cast<SRLPagingTransitionAnimationView>(view);
        if (!animated) continue;
        // Signed distance from the page's resting place, in page widths. At offset 130 with width
        // 100, page 1 has 0.3 and reports 70 percent, page 2 has -0.7 and reports 30.
        const float f = static_cast<float>((offset - static_cast<double>(i) * w) / w);
        float percent;
        // Pulling the first page before the start or the last one past the end does not fade it:
        // it stays at 100.
        if ((i == 0 && f <= 0) || (i == n - 1 && f > 0)) {
            percent = 100.0f;
        } else {
            percent = (1.0f - std::fabs(f)) * 100.0f;
        }
        // A page is coming in when the offset moves towards it.
        const bool transitioningOut = !((f < 0 && delta > 0) || (f >= 0 && delta <= 0));
        animated->pagingTransitionControllerDidUpdateTransitionAnimationPercentageComplete(*this, percent,
                                                                                          transitioningOut);
    }

    // Amounts to (x + w / 2) / w, so the page changes at the halfway point: with width 100, x =
    // 149 gives 1 and x = 150 gives 2. It uses the raw offset, hence the mirroring below.
    const float dominant = static_cast<float>(n) * static_cast<float>(x + w / 2) / static_cast<float>(n * w);
    int64_t d = truncateToPage(dominant);
    if (rtl) d = n - 1 - d;
    if (d != actualPageNumber_) setActualPageNumber(toPage(d));

    // Stored last, since the steps above need the previous offset and range.
    lastContentOffset_ = offset;
    lastVisibleRange_ = range;
}

void SRLPagingTransitionController::scrollViewDidEndDecelerating(ScrollView&) {
    auto keepAlive = shared_from_this();
    const int32_t page = currentPageAtOffset();
    setActualPageNumber(page);
    if (page != currentPage_ && isValidPage(page)) {
        // The finish callback runs before the commit, so during it currentPage_ still holds the
        // page being left.
        endAnimatedTransitionToPage(page);
        setCurrentPage(page);
    }
    endTransitionAnimationForPage(page);
}

void SRLPagingTransitionController::scrollViewDidEndScrollingAnimation(ScrollView&) {
    auto keepAlive = shared_from_this();
    // The finish is reported even when the scroll ends on the page that was already current.
    endAnimatedTransitionToPage(currentPageAtOffset());
}

}  // namespace stridelo
