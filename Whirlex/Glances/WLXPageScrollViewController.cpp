/*
 * Lays pages out along one axis of a scroll view and drives their appearance transitions by hand.
 * Page positions follow from pageStride(), and loadPagesAround() keeps a window of controllers in
 * loaded_ that showPage() and hidePage() bring in and out. While scrolling, scrollViewDidScroll()
 * begins transitions; when motion ends, settle() finishes them, fixes the current page and reports
 * it. activate() must run first, because it fetches the page count that the other paths depend on.
 */
#include "Whirlex/Glances/WLXPageScrollViewController.h"

#include <algorithm>
#include <cmath>

#include "kestros/ui/Screen.h"

namespace whirlex {

namespace ui = kestros::ui;
using ui::AppearanceState;

std::shared_ptr<WLXPageScrollViewController> WLXPageScrollViewController::create(int scrollDirection) {
    return ui::makeViewController<WLXPageScrollViewController>(scrollDirection);
}

WLXPageScrollViewController::~WLXPageScrollViewController() {
    // scrollView() hands the scroll view out, so it may outlive the pager and must not keep it as
    // delegate.
    if (scroll_) scroll_->setDelegate({});
}

const std::shared_ptr<ui::ScrollView>& WLXPageScrollViewController::scrollView() {
    (void)view();
    return scroll_;
}

void WLXPageScrollViewController::loadView() {
    auto bounds = ui::Screen::main().bounds();
    auto v = ui::View::create(bounds);
    scroll_ = ui::ScrollView::create(ui::Rect(0, 0, bounds.size.width, bounds.size.height));
    scroll_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    scroll_->setDelegate(std::static_pointer_cast<WLXPageScrollViewController>(shared()));
    v->addSubview(scroll_);
    setView(v);
}

bool WLXPageScrollViewController::pagerShowing() const {
    return appearanceState() == AppearanceState::Appearing || appearanceState() == AppearanceState::Appeared;
}

// The distance between the starts of two neighbouring pages. A width of 200 with spacing 10 gives
// 210, so page 2 starts at 420. Before the view is loaded, the screen size stands in for the
// scroll view's.
double WLXPageScrollViewController::pageStride() const {
    auto size = scroll_ ? scroll_->bounds().size : ui::Screen::main().bounds().size;
    return (direction_ == 0 ? size.width : size.height) + spacing_;
}

double WLXPageScrollViewController::offsetOf(size_t index) const { return double(index) * pageStride(); }

void WLXPageScrollViewController::layoutContent() {
    auto size = scroll_->bounds().size;
    // The last page has no gap after it: three pages of 200 with spacing 10 make 3 * 210 - 10 =
    // 620. The content is never made smaller than the scroll view itself.
    double length = count_ ? double(count_) * pageStride() - spacing_ : 0;
    scroll_->setContentSize(direction_ == 0 ? ui::Size{std::max(length, size.width), size.height}
                                            : ui::Size{size.width, std::max(length, size.height)});
}

ui::ViewControllerPtr WLXPageScrollViewController::loadedPage(size_t index) const {
    auto it = loaded_.find(index);
    return it == loaded_.end() ? nullptr : it->second;
}

void WLXPageScrollViewController::unloadPage(size_t index) {
    auto it = loaded_.find(index);
    if (it == loaded_.end()) return;
    // The local copy keeps the controller alive after the erase. The entry goes first, so
    // callbacks made below no longer find the page under this index.
    auto vc = it->second;
    loaded_.erase(it);
    // A page still on its way in or out, or fully shown, gets a closed disappearance before it
    // leaves its parent. The delegate is not told on this path.
    if (vc->appearanceState() != AppearanceState::Disappeared) {
        vc->beginAppearanceTransition(false, false);
        vc->endAppearanceTransition();
    }
    vc->willMoveToParentViewController(nullptr);
    // The page may have been adopted elsewhere in the meantime, so its view and parent link are
    // undone only if they are still this pager's.
    if (vc->isViewLoaded() && vc->view()->superview() == scroll_) vc->view()->removeFromSuperview();
    if (vc->parentViewController().get() == this) vc->removeFromParentViewController();
}

void WLXPageScrollViewController::loadPagesAround(size_t index) {
    auto ds = dataSource_.lock();
    // The window is cut at both ends, and the comparison keeps the unsigned subtraction from
    // wrapping. With five pages and a prefetch of 1, index 0 loads 0 to 1 and index 4 loads 3 to
    // 4.
    size_t first = index > prefetch_ ? index - prefetch_ : 0;
    size_t last = count_ ? std::min(count_ - 1, index + prefetch_) : 0;
    // Collected first, because unloadPage() erases from loaded_ and would invalidate the
    // iteration. A page count of zero makes every loaded page stale.
    std::vector<size_t> stale;
    for (auto& [i, vc] : loaded_)
        if (!count_ || i < first || i > last) stale.push_back(i);
    for (auto i : stale) unloadPage(i);
    if (!count_ || !ds) return;
    for (size_t i = first; i <= last; ++i) {
        // The data source is asked even for pages already loaded. Returning the same controller
        // keeps the page as it is, while a different one or null replaces or drops it.
        auto vc = ds->pageScrollViewControllerViewControllerForPage(*this, i);
        if (loadedPage(i) == vc) continue;
        unloadPage(i);
        if (!vc) continue;
        // A controller that moved to another index leaves its old place first.
        for (auto& [j, other] : loaded_)
            if (other == vc) {
                // The erase invalidates this loop's iterator, so the loop must end here.
                unloadPage(j);
                break;
            }
        addChildViewController(vc);
        auto size = scroll_->bounds().size;
        ui::Rect frame(direction_ == 0 ? offsetOf(i) : 0, direction_ == 0 ? 0 : offsetOf(i), size.width, size.height);
        vc->view()->setFrame(frame);
        scroll_->addSubview(vc->view());
        vc->didMoveToParentViewController(shared());
        loaded_[i] = vc;
    }
}

// Brings a page as far in as the pager's own state allows. While the pager is still appearing, the
// page's transition stays open, and viewDidAppear() calls here again to finish it. A page turned
// back midway through disappearing restarts its appearance without another delegate call.
void WLXPageScrollViewController::showPage(size_t index) {
    auto vc = loadedPage(index);
    if (!vc || !pagerShowing()) return;
    auto st = vc->appearanceState();
    if (st == AppearanceState::Disappeared) {
        if (auto d = delegate_.lock()) d->pageScrollViewControllerPageWillAppear(*this, index);
        vc->beginAppearanceTransition(true, false);
    } else if (st == AppearanceState::Disappearing) {
        vc->beginAppearanceTransition(true, false);
    }
    if (appearanceState() == AppearanceState::Appeared) vc->endAppearanceTransition();
}

// Without finish, the page is left disappearing, and a later call with finish closes it. The state
// checks keep the will-disappear message from being sent twice for one departure.
void WLXPageScrollViewController::hidePage(size_t index, bool finish) {
    auto vc = loadedPage(index);
    if (!vc) return;
    auto st = vc->appearanceState();
    if (st == AppearanceState::Appeared || st == AppearanceState::Appearing) {
        if (auto d = delegate_.lock()) d->pageScrollViewControllerPageWillDisappear(*this, index);
        vc->beginAppearanceTransition(false, false);
    }
    if (finish && vc->appearanceState() == AppearanceState::Disappearing) {
        vc->endAppearanceTransition();
        if (auto d = delegate_.lock()) d->pageScrollViewControllerPageDidDisappear(*this, index);
    }
}

void WLXPageScrollViewController::activate() {
    active_ = true;
    (void)view();
    auto ds = dataSource_.lock();
    count_ = ds ? ds->numberOfPagesInPageScrollViewController(*this) : 0;
    // A shorter list pulls the current page back to the last one: index 4 with three pages left
    // becomes 2.
    if (!count_) current_ = 0;
    else if (current_ >= count_) current_ = count_ - 1;
    // Moving the offset can call scrollViewDidScroll(), which must not start transitions before
    // the pages around the new position are loaded.
    settling_ = true;
    layoutContent();
    auto p = offsetOf(current_);
    scroll_->setContentOffset(direction_ == 0 ? ui::Point{p, 0} : ui::Point{0, p});
    settling_ = false;
    loadPagesAround(current_);
    // Walks a copy, because delegate and appearance callbacks may lead to changes in loaded_.
    for (auto& [i, vc] : std::map<size_t, ui::ViewControllerPtr>(loaded_))
        if (i != current_) hidePage(i, true);
    showPage(current_);
}

void WLXPageScrollViewController::scrollToPage(size_t index, bool animated) {
    if (!active_ || index >= count_) return;
    auto p = offsetOf(index);
    ui::Point target = direction_ == 0 ? ui::Point{p, 0} : ui::Point{0, p};
    // If the offset is already at the target there is no motion whose end could call settle(), so
    // this case takes the immediate path and reports the stop itself below.
    if (animated && !(scroll_->contentOffset() == target)) {
        scroll_->setContentOffset(target, true);
        return;
    }
    settling_ = true;
    scroll_->setContentOffset(target, false);
    settling_ = false;
    loadPagesAround(index);
    current_ = index;
    for (auto& [i, vc] : std::map<size_t, ui::ViewControllerPtr>(loaded_))
        if (i != index) hidePage(i, true);
    showPage(index);
    if (animated) {
        if (auto d = delegate_.lock()) d->pageScrollViewControllerDidStopScrolling(*this);
    }
}

void WLXPageScrollViewController::settle(bool report) {
    if (!active_ || !count_) return;
    double along = direction_ == 0 ? scroll_->contentOffset().x : scroll_->contentOffset().y;
    // Rounds to the nearest page: at stride 210, an offset of 330 is 1.57 pages and settles on 2.
    // The clamp covers offsets pulled beyond either end.
    auto page = size_t(std::clamp(std::lround(along / pageStride()), 0L, long(count_ - 1)));
    loadPagesAround(page);
    for (auto& [i, vc] : std::map<size_t, ui::ViewControllerPtr>(loaded_))
        if (i != page) hidePage(i, true);
    showPage(page);
    // Compared before current_ is overwritten, and current_ is updated before the delegate hears
    // of it, so currentPageIndex() already gives the new page in the callback.
    bool changed = page != current_;
    current_ = page;
    if (!report) return;
    auto d = delegate_.lock();
    if (d && changed) d->pageScrollViewControllerDidScrollToPage(*this, page);
    if (d) d->pageScrollViewControllerDidStopScrolling(*this);
}

void WLXPageScrollViewController::scrollViewDidScroll(ui::ScrollView& s) {
    if (settling_ || !active_ || !count_) return;
    double along = direction_ == 0 ? s.contentOffset().x : s.contentOffset().y;
    double extent = direction_ == 0 ? s.bounds().size.width : s.bounds().size.height;
    double stride = pageStride();
    // The half point keeps a page that merely touches the far edge out of the range. With extent
    // and stride both 200 and the offset at 200, the last page is floor(399.5 / 200) = 1, not 2.
    long first = long(std::floor(along / stride)), last = long(std::floor((along + extent - 0.5) / stride));
    first = std::clamp(first, 0L, long(count_ - 1));
    last = std::clamp(last, 0L, long(count_ - 1));
    // Pages coming into view are loaded and begin to appear; a page that starts to leave begins to
    // disappear; pages gone from view finish.
    for (long i = first; i <= last; ++i) {
        if (!loadedPage(size_t(i))) loadPagesAround(size_t(i));
        auto vc = loadedPage(size_t(i));
        if (!vc) continue;
        // Within half a point of its resting place a page counts as fully in view and may finish
        // appearing. Anywhere else it is in transit: a shown page starts to leave, a hidden one
        // starts to come in.
        bool whole = std::fabs(along - offsetOf(size_t(i))) < 0.5;
        if (whole) showPage(size_t(i));
        else if (vc->appearanceState() == AppearanceState::Appeared) hidePage(size_t(i), false);
        else if (vc->appearanceState() == AppearanceState::Disappeared && pagerShowing()) {
            if (auto d = delegate_.lock()) d->pageScrollViewControllerPageWillAppear(*this, size_t(i));
            vc->beginAppearanceTransition(true, false);
        }
    }
    // Goes over all loaded pages, so one that was passed between two scroll callbacks is finished
    // too.
    for (auto& [i, vc] : std::map<size_t, ui::ViewControllerPtr>(loaded_))
        if ((long(i) < first || long(i) > last) && vc->appearanceState() != AppearanceState::Disappeared) hidePage(i, true);
}

void WLXPageScrollViewController::scrollViewWillBeginDragging(ui::ScrollView&) { dragStartPage_ = current_; }

void WLXPageScrollViewController::scrollViewWillEndDragging(ui::ScrollView& s, ui::Point velocity, ui::Point& target) {
    if (!settlesOnPageBoundaries || !count_) return;
    double along = direction_ == 0 ? s.contentOffset().x : s.contentOffset().y;
    double v = direction_ == 0 ? velocity.x : velocity.y;
    long page = std::lround(along / pageStride());
    // A flick moves one page from where the drag began; a slow lift settles on the nearest page.
    if (v > 300) page = long(dragStartPage_) + 1;
    else if (v < -300) page = long(dragStartPage_) - 1;
    // Even a slow, long drag moves at most one page from its start. From page 2 of 5, a velocity
    // of 400 gives 3, and a slow lift near page 4 is also held to 3; on the last page a forward
    // flick stays there.
    page = std::clamp(page, std::max(0L, long(dragStartPage_) - 1), std::min(long(count_ - 1), long(dragStartPage_) + 1));
    double p = offsetOf(size_t(page));
    if (direction_ == 0) target.x = p;
    else target.y = p;
}

void WLXPageScrollViewController::scrollViewDidEndDragging(ui::ScrollView&, bool willDecelerate) {
    // If the scroll view goes on moving, settle() is left to the end of deceleration.
    if (!willDecelerate) settle(true);
}

void WLXPageScrollViewController::setScrollEnabled(bool e) { scrollView()->setScrollEnabled(e); }
// Unlike the setter, this does not load the view; before loading it answers true.
bool WLXPageScrollViewController::isScrollEnabled() const { return scroll_ ? scroll_->isScrollEnabled() : true; }

// Automatic forwarding is off, so the four appearance overrides carry the pager's own transitions
// to its pages. The first two open and finish the current page's appearance.
void WLXPageScrollViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    if (active_ && count_) {
        loadPagesAround(current_);
        showPage(current_);
    }
}

void WLXPageScrollViewController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    showPage(current_);
}

void WLXPageScrollViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    // Starts the departure without finishing it, so pages stay in step with the pager;
    // viewDidDisappear() closes it.
    for (auto& [i, vc] : std::map<size_t, ui::ViewControllerPtr>(loaded_)) hidePage(i, false);
}

void WLXPageScrollViewController::viewDidDisappear(bool animated) {
    ui::ViewController::viewDidDisappear(animated);
    for (auto& [i, vc] : std::map<size_t, ui::ViewControllerPtr>(loaded_)) hidePage(i, true);
}

}  // namespace whirlex
