#pragma once

// A one-dimensional pager of view controllers: one page a screen, a gap between pages, the pages
// next to the current one loaded ahead, drags settling on page boundaries. Its data source gives
// the pages; its delegate hears of pages appearing and disappearing, of a new current page and of
// scrolling coming to rest. The current page follows the pager's own appearance; the others are
// brought in and out as they scroll into and out of view. Main queue.

#include <cstddef>
#include <map>
#include <memory>

#include "kestros/ui/ScrollView.h"
#include "kestros/ui/ViewController.h"

namespace whirlex {

class WLXPageScrollViewController;

class WLXPageScrollViewControllerDataSource {
public:
    virtual ~WLXPageScrollViewControllerDataSource() = default;
    virtual size_t numberOfPagesInPageScrollViewController(WLXPageScrollViewController& pager) = 0;
    virtual kestros::ui::ViewControllerPtr pageScrollViewControllerViewControllerForPage(WLXPageScrollViewController& pager,
                                                                                          size_t index) = 0;
};

class WLXPageScrollViewControllerDelegate {
public:
    virtual ~WLXPageScrollViewControllerDelegate() = default;
    virtual void pageScrollViewControllerPageWillAppear(WLXPageScrollViewController&, size_t index) {}
    virtual void pageScrollViewControllerDidScrollToPage(WLXPageScrollViewController&, size_t index) {}
    virtual void pageScrollViewControllerDidStopScrolling(WLXPageScrollViewController&) {}
    virtual void pageScrollViewControllerPageWillDisappear(WLXPageScrollViewController&, size_t index) {}
    virtual void pageScrollViewControllerPageDidDisappear(WLXPageScrollViewController&, size_t index) {}
};

class WLXPageScrollViewController : public kestros::ui::ViewController, public kestros::ui::ScrollViewDelegate {
public:
    // Direction 0: horizontal.
    static std::shared_ptr<WLXPageScrollViewController> create(int scrollDirection);
    explicit WLXPageScrollViewController(int scrollDirection) : direction_(scrollDirection) {}
    ~WLXPageScrollViewController() override;

    void setDataSource(std::weak_ptr<WLXPageScrollViewControllerDataSource> d) { dataSource_ = std::move(d); }
    void setDelegate(std::weak_ptr<WLXPageScrollViewControllerDelegate> d) { delegate_ = std::move(d); }
    void setInterpageSpacing(double s) { spacing_ = s; }
    double interpageSpacing() const { return spacing_; }
    void setPrefetchBuffer(size_t pages) { prefetch_ = pages; }
    size_t prefetchBuffer() const { return prefetch_; }
    // Drags come to rest on a page boundary.
    bool settlesOnPageBoundaries = true;
    const std::shared_ptr<kestros::ui::ScrollView>& scrollView();

    size_t currentPageIndex() const { return current_; }
    size_t numberOfPages() const { return count_; }
    // Animated: the delegate hears of the new page and of the stop when the motion ends. Not
    // animated: the pages settle at once and the caller reports the change itself.
    void scrollToPage(size_t index, bool animated);
    // Deactivated, the pager keeps what it shows but asks its data source nothing; activating
    // asks for the pages again.
    void deactivate() { active_ = false; }
    void activate();
    bool isActive() const { return active_; }
    void setScrollEnabled(bool e);
    bool isScrollEnabled() const;
    // The loaded page at an index (nil when it is not loaded).
    kestros::ui::ViewControllerPtr loadedPage(size_t index) const;

    void loadView() override;
    bool shouldAutomaticallyForwardAppearanceMethods() const override { return false; }
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    std::string className() const override { return "WLXPageScrollViewController"; }

    void scrollViewDidScroll(kestros::ui::ScrollView& s) override;
    void scrollViewWillBeginDragging(kestros::ui::ScrollView& s) override;
    void scrollViewWillEndDragging(kestros::ui::ScrollView& s, kestros::ui::Point velocity,
                                   kestros::ui::Point& targetContentOffset) override;
    void scrollViewDidEndDragging(kestros::ui::ScrollView& s, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(kestros::ui::ScrollView& s) override { settle(true); }
    void scrollViewDidEndScrollingAnimation(kestros::ui::ScrollView& s) override { settle(true); }

private:
    double pageStride() const;
    double offsetOf(size_t index) const;
    void layoutContent();
    void loadPagesAround(size_t index);
    void unloadPage(size_t index);
    void showPage(size_t index);
    void hidePage(size_t index, bool finish);
    void settle(bool report);
    bool pagerShowing() const;

    int direction_;
    double spacing_ = 0;
    size_t prefetch_ = 1;
    size_t current_ = 0, count_ = 0, dragStartPage_ = 0;
    bool active_ = false;
    bool settling_ = false;
    std::shared_ptr<kestros::ui::ScrollView> scroll_;
    std::map<size_t, kestros::ui::ViewControllerPtr> loaded_;
    std::weak_ptr<WLXPageScrollViewControllerDataSource> dataSource_;
    std::weak_ptr<WLXPageScrollViewControllerDelegate> delegate_;
};
using WLXPageScrollViewControllerPtr = std::shared_ptr<WLXPageScrollViewController>;

}  // namespace whirlex
