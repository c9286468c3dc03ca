#pragma once

// Drives a horizontally paged scroll view whose page views belong to a delegate. Page views are
// asked for only when their page becomes visible; the controller lays them out in the scroll
// view, reports the page that covers the middle of the view (the dominant page) and, while the
// content moves, tells each visible page view that wants to know how far it is into view
// (100 = it fills the view). Right-to-left layout mirrors the page indices.
//
// Main thread only; the controller is its scroll view's delegate.

#include <cstdint>
#include <memory>
#include <optional>

#include "kestros/ui/ScrollView.h"
#include "kestros/ui/View.h"
#include "Stridelo/Setup/SRLPagingTransitionPageControl.h"

namespace stridelo {

class SRLPagingTransitionController;

// The owner of the page views. It returns the same view object for a page each time it is asked.
class SRLPagingTransitionDelegate {
public:
    virtual ~SRLPagingTransitionDelegate() = default;
    virtual kestros::ui::ViewPtr pagingTransitionControllerViewForPage(SRLPagingTransitionController& controller,
                                                                       int32_t page) = 0;
    virtual void pagingTransitionControllerWillDisplayPageView(SRLPagingTransitionController& controller,
                                                               const kestros::ui::ViewPtr& view) = 0;
    // The dominant page changed.
    virtual void pagingTransitionControllerDidTransitionToPage(SRLPagingTransitionController& controller,
                                                               int32_t page) = 0;
    // A page settled; fromView is the page view shown before (nullptr at first).
    virtual void pagingTransitionControllerDidFinishTransitionFromView(SRLPagingTransitionController& controller,
                                                                       const kestros::ui::ViewPtr& fromView,
                                                                       const kestros::ui::ViewPtr& toView,
                                                                       int32_t page, bool animated) = 0;
    // Optional: after every scroll step.
    virtual void pagingTransitionControllerDidScroll(SRLPagingTransitionController& controller) { (void)controller; }
};

// Page views (or their proxies) that animate with the paging. Only views that derive from this
// class are sent these calls.
class SRLPagingTransitionAnimationView {
public:
    virtual ~SRLPagingTransitionAnimationView() = default;
    // percent: 100 when the page fills the view, falling as it moves away, below 0 once it is more
    // than a page away. transitioningOut: the offset moves away from the page.
    virtual void pagingTransitionControllerDidUpdateTransitionAnimationPercentageComplete(
        SRLPagingTransitionController& controller, float percent, bool isTransitioningOut) {
        (void)controller, (void)percent, (void)isTransitioningOut;
    }
    virtual void pagingTransitionControllerDidFinishTransition(SRLPagingTransitionController& controller) {
        (void)controller;
    }
};

// A run of pages: location may be -1 (right to left, dragged past page 0).
struct SRLPageRange {
    int64_t location = 0;
    int64_t length = 0;
    bool operator==(const SRLPageRange&) const = default;
    bool contains(int64_t page) const { return page >= location && page < location + length; }
};

class SRLPagingTransitionController : public kestros::ui::ScrollViewDelegate,
                                      public std::enable_shared_from_this<SRLPagingTransitionController> {
public:
    using ViewPtr = kestros::ui::ViewPtr;
    using ScrollViewPtr = std::shared_ptr<kestros::ui::ScrollView>;
    using PageControlPtr = std::shared_ptr<SRLPagingTransitionPageControl>;

    // Keeps the scroll view, makes itself its delegate, turns paging and clipping on, then sets
    // the page size, which lays out the starting page and reports its settled transition (not
    // animated) from no view. The starting page is not reported as a dominant-page change.
    static std::shared_ptr<SRLPagingTransitionController> initWithScrollView(
        ScrollViewPtr scrollView, kestros::ui::Size pageSize, int32_t numberOfPages, int32_t startingPage,
        std::weak_ptr<SRLPagingTransitionDelegate> delegate);
    static std::shared_ptr<SRLPagingTransitionController> create(ScrollViewPtr scrollView,
                                                                 kestros::ui::Size pageSize, int32_t numberOfPages,
                                                                 int32_t startingPage,
                                                                 std::weak_ptr<SRLPagingTransitionDelegate> delegate) {
        return initWithScrollView(std::move(scrollView), pageSize, numberOfPages, startingPage, std::move(delegate));
    }

    const ScrollViewPtr& scrollView() const { return scrollView_; }
    kestros::ui::Size pageSize() const { return pageSize_; }
    // Sets the content size to n pages and lays out the current page again (not animated).
    void setPageSize(kestros::ui::Size size);
    int32_t numberOfPages() const { return numberOfPages_; }
    // The page last committed.
    int32_t currentPage() const { return currentPage_; }
    // Stores the page and hands it to the page control.
    void setCurrentPage(int32_t page);
    // Animated: scrolls the page into view and lets the scroll callbacks do the rest. Not
    // animated: shows the page's view at once, commits the page and reports the settled
    // transition. A page outside 0 to n - 1 is ignored.
    void setCurrentPage(int32_t page, bool animated);
    // The page that covers the middle of the view.
    int32_t dominantPage() const { return actualPageNumber_; }
    const ViewPtr& currentPageView() const { return currentPageView_; }
    SRLPageRange lastVisibleRange() const { return lastVisibleRange_; }
    double lastContentOffset() const { return lastContentOffset_; }

    const PageControlPtr& pageControl() const { return pageControl_; }
    // Keeps the control and gives it the page count and the current page.
    void setPageControl(PageControlPtr pageControl);
    double topPadding() const { return topPadding_; }
    void setTopPadding(double padding) { topPadding_ = padding; }
    std::weak_ptr<SRLPagingTransitionDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<SRLPagingTransitionDelegate> delegate) { delegate_ = std::move(delegate); }

    // Right-to-left layout: the locale's direction unless set (tests, a forced direction).
    bool isLayoutRightToLeft() const;
    void setLayoutRightToLeft(std::optional<bool> rightToLeft) { forcedRightToLeft_ = rightToLeft; }

    // Asks the delegate for the current page's view and tells it that view will display.
    void resetCurrentView();
    // Reports the current page's settled transition again (animated).
    void reanimateCurrentView();

    // kestros::ui::ScrollViewDelegate
    void scrollViewDidScroll(kestros::ui::ScrollView& scrollView) override;
    void scrollViewDidEndDecelerating(kestros::ui::ScrollView& scrollView) override;
    void scrollViewDidEndScrollingAnimation(kestros::ui::ScrollView& scrollView) override;

    // Layout helpers (also read by tests and owners).
    // Where a page rests: (page x, top padding), bounds width by bounds height less the padding.
    kestros::ui::Rect preferredContentFrameForPage(int32_t page) const;
    // The view's fitted size, bottom-aligned under the top padding, at the page's x.
    kestros::ui::Rect contentFrameForPage(int32_t page, const kestros::ui::View& pageView) const;
    bool isValidPage(int64_t page) const { return page >= 0 && page < numberOfPages_; }
    // The page at a content offset (mirrored in right-to-left layout); 0 before a page size is set.
    int32_t pageForOffset(double x) const;

    explicit SRLPagingTransitionController(ScrollViewPtr scrollView);

private:
    void setActualPageNumber(int32_t page);
    void prepareViewForPage(int64_t page);
    ViewPtr pageViewForPage(int32_t page);
    int32_t currentPageAtOffset() const;
    void endAnimatedTransitionToPage(int32_t page);
    void endTransitionAnimationForPage(int64_t page);
    // The page index mirrored in right-to-left layout.
    int64_t layoutIndexOfPage(int64_t page) const;
    double logicalOffset(double x) const;
    bool hasPageWidth() const;
    void scrollRectToVisible(const kestros::ui::Rect& rect, bool animated);

    ScrollViewPtr scrollView_;
    kestros::ui::Size pageSize_;
    int32_t numberOfPages_ = 0;
    int32_t currentPage_ = 0;
    int32_t actualPageNumber_ = 0;
    ViewPtr currentPageView_;
    SRLPageRange lastVisibleRange_;
    double lastContentOffset_ = 0;
    double topPadding_ = 0;
    std::weak_ptr<SRLPagingTransitionDelegate> delegate_;
    PageControlPtr pageControl_;
    std::optional<bool> forcedRightToLeft_;
};

}  // namespace stridelo
