/*
 * Drives a bulletin's quick and long look and fills the notification list's default rows. The base
 * page answers each animate call at once: it switches the mode, tells its delegate, then runs the
 * completion. The default page builds a scroll view in loadView, and its layout handler stacks
 * header, text and menu whenever layout is needed. Taps, scrolling and pulls on that view end up
 * as calls to the quick-look delegate, which the page holds weakly, so without a delegate they do
 * nothing. Header info and menu may be set before or after the view loads, since both the setters
 * and loadView connect them.
 */
#include "Whirlex/Notifications/WUISBulletinClientFactory.h"

#include <limits>

#include "Whirlex/Launch/WLXUtilities.h"
#include "Whirlex/Notifications/WLXBulletinAlertViewController.h"
#include "Whirlex/Notifications/WLXNotificationListCell.h"
#include "Whirlex/Notifications/WUISQuickLongLook.h"
#include "kestros/ui/Gesture.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"

namespace whirlex {

WUISBulletinClientFactory::~WUISBulletinClientFactory() = default;
WUISNotificationCenterCellFactory::~WUISNotificationCenterCellFactory() = default;

// The base must run when a subclass overrides this: nothing else fills the two private members, so
// bulletins() and attachment() would stay empty.
void WUISBulletinClientFactory::initWithBulletins(std::vector<kestros::postrel::PSTBulletinPtr> bulletins,
                                                  kestros::postrel::PSTAttachmentData attachment) {
    bulletins_ = std::move(bulletins);
    attachment_ = std::move(attachment);
}

void WUISBulletinQuickLongLookViewController::didPresentMode(uint32_t mode) {
    setPresentationMode(mode);
    // The delegate gets the mode read back, not the argument, because setPresentationMode turns
    // everything but 1 into 0. Asked for mode 7, the page is in mode 0 and reports 0.
    if (auto d = quickLongLookDelegate()) d->quickLongLookDidPresentMode(*this, presentationMode());
}

// The duration is ignored, and the completion runs before this returns, after the delegate has
// heard of the mode. A caller must have its own state ready before the call.
void WUISBulletinQuickLongLookViewController::animateInQuickLookWithDuration(double, Completion completion) {
    didPresentMode(0);
    if (completion) completion(true);
}

void WUISBulletinQuickLongLookViewController::animateInLongLookWithDuration(double, Completion completion) {
    didPresentMode(1);
    if (completion) completion(true);
}

// This base is ready at any time, so it never holds the long look back. A page already in mode 1
// reports the mode again.
void WUISBulletinQuickLongLookViewController::animateToLongLookIfReadyWithCompletion(Completion completion) {
    didPresentMode(1);
    if (completion) completion(true);
}

namespace {
// The page's header reports its icon taps as the page's.
class DefaultPageHeaderTaps : public WUISAlertHeaderViewDelegate {
public:
    explicit DefaultPageHeaderTaps(std::weak_ptr<WUISBulletinDefaultClientViewController> page) : page_(std::move(page)) {}
    void didTapIconInHeaderView(WUISAlertHeaderView&) override {
        auto page = page_.lock();
        if (!page) return;
        if (auto d = page->quickLongLookDelegate()) d->didTapIconInQuickLongLook(*page);
    }

private:
    // Weak because the page owns this object through headerTaps_; a strong pointer back would keep
    // both alive forever.
    std::weak_ptr<WUISBulletinDefaultClientViewController> page_;
};

// The right and bottom edges are outside, so a point on a shared edge belongs to one frame only.
// With the header at y 0 to 30 and the text from 30, a tap at y 30 is on the text.
bool contains(const kestros::ui::Rect& r, kestros::ui::Point p) {
    return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}
}  // namespace

WUISBulletinDefaultClientViewController::~WUISBulletinDefaultClientViewController() {
    // The scroll view may outlive its page in an animation.
    if (scrollView_) scrollView_->setDelegate({});
}

void WUISBulletinDefaultClientViewController::setHeaderInfo(std::shared_ptr<WLXBulletinHeaderInfo> info) {
    WUISBulletinQuickLongLookViewController::setHeaderInfo(std::move(info));
    if (headerView_) headerView_->setDataSource(std::weak_ptr<WUISAlertHeaderViewDataSource>(headerInfo()));
}

void WUISBulletinDefaultClientViewController::setActionMenu(std::shared_ptr<WUISBulletinActionMenu> menu) {
    WUISBulletinQuickLongLookViewController::setActionMenu(std::move(menu));
    // Before the view loads the menu is only stored; loadView picks up its table.
    if (!scrollView_) return;
    auto table = actionMenu() ? actionMenu()->tableView() : nullptr;
    // The same table stays where it is, with no removal and no new layout. A null menu gives a
    // null table, so the old one is taken out and the page ends at the text again.
    if (table == menuTable_) return;
    if (menuTable_) menuTable_->removeFromSuperview();
    menuTable_ = table;
    if (menuTable_) scrollView_->addSubview(menuTable_);
    scrollView_->setNeedsLayout();
}

void WUISBulletinDefaultClientViewController::loadView() {
    auto scroll = WUISCrownScrollView::create(kestros::ui::Screen::main().bounds());
    scroll->setBackgroundColor(kestros::ui::Color::clear());
    scroll->setCrownInputScrollDirection(2);
    scroll->setDecelerationRate(kestros::ui::ScrollView::kDecelerationRateFast);
    scroll->setShowsVerticalScrollIndicator(false);
    // Lets a page whose text fits the screen be pulled down too; without it a short alert could
    // not be swiped away.
    scroll->setAlwaysBounceVertical(true);
    auto me = std::static_pointer_cast<WUISBulletinDefaultClientViewController>(shared());
    // The page owns the scroll view, which holds the handlers below. They capture the page and the
    // scroll view weakly, as strong captures would close a cycle and neither would be freed.
    std::weak_ptr<WUISBulletinDefaultClientViewController> weak = me;
    scroll->setDelegate(std::weak_ptr<kestros::ui::ScrollViewDelegate>(me));
    contentView_ = WUISAlertLongLookContentView::create({}, title_, message_, image_);
    contentView_->setUserInteractionEnabled(true);
    scroll->addSubview(contentView_);
    headerView_ = WUISAlertHeaderView::create({0, 0, scroll->bounds().width(),
                                               WUISBulletinLongLookLayoutAttributes::sharedAttributes().clientContentOffset()});
    headerView_->layoutInStyle(1);
    headerTaps_ = std::make_shared<DefaultPageHeaderTaps>(weak);
    headerView_->setDelegate(headerTaps_);
    if (headerInfo()) headerView_->setDataSource(std::weak_ptr<WUISAlertHeaderViewDataSource>(headerInfo()));
    scroll->addSubview(headerView_);
    auto tap = std::make_shared<kestros::ui::TapGestureRecognizer>();
    std::weak_ptr<WUISCrownScrollView> weakScroll = scroll;
    tap->addTarget([weak, weakScroll](kestros::ui::GestureRecognizer& g) {
        if (g.state() != kestros::ui::kGestureRecognized) return;
        auto page = weak.lock();
        auto s = weakScroll.lock();
        if (page && s) page->handleTapAtPoint(g.locationIn(s.get()));
    });
    // The menu's rows and the header's icon answer their own taps.
    tap->setShouldBegin([weak, weakScroll](kestros::ui::GestureRecognizer& g) {
        auto page = weak.lock();
        auto s = weakScroll.lock();
        return page && s && page->takesTapAtPoint(g.locationIn(s.get()));
    });
    scroll->addGestureRecognizer(tap);
    scroll->setLayoutHandler([weak](kestros::ui::View&) {
        if (auto page = weak.lock()) page->layoutPage();
    });
    scroll->setNeedsLayout();
    // layoutPage returns early while this is null, so it is set only once the content and header
    // exist.
    scrollView_ = scroll;
    menuTable_ = actionMenu() ? actionMenu()->tableView() : nullptr;
    if (menuTable_) scroll->addSubview(menuTable_);
    setView(scroll);
}

// The header's bar at the top, the text below it as tall as it needs, the menu under the text;
// what does not fit scrolls.
void WUISBulletinDefaultClientViewController::layoutPage() {
    if (!scrollView_ || !contentView_) return;
    const auto& layout = WUISBulletinLongLookLayoutAttributes::sharedAttributes();
    const double w = scrollView_->bounds().width();
    const double top = layout.clientContentOffset();
    if (headerView_) headerView_->setFrame({0, 0, w, top});
    // The width is fixed and the height left open, so this is the full height of the text and not
    // what fits the screen.
    const double h = contentView_->sizeThatFits({w, std::numeric_limits<double>::max()}).height;
    contentView_->setFrame({0, top, w, h});
    double bottom = top + h;
    if (menuTable_) {
        const double m = menuTable_->contentSize().height;
        static_cast<kestros::ui::View&>(*menuTable_).setFrame({0, bottom + layout.actionMenuOffset(), w, m});
        menuTable_->setNeedsLayout();
        menuTable_->layoutIfNeeded();
        bottom = static_cast<kestros::ui::View&>(*menuTable_).frame().maxY();
    }
    // Ends at the lowest view, which sets how far the page scrolls. With a top of 30, text 100
    // high, a menu offset of 8 and a menu 88 high, the menu starts at 138 and the content is 226
    // high.
    scrollView_->setContentSize({w, bottom});
}

bool WUISBulletinDefaultClientViewController::takesTapAtPoint(kestros::ui::Point p) const {
    if (!scrollView_) return false;
    if (menuTable_ && contains(static_cast<kestros::ui::View&>(*menuTable_).frame(), p)) return false;
    // The icon's bounds are converted to the scroll view's coordinates, the ones the point is in.
    // A tap on the icon reaches the delegate through DefaultPageHeaderTaps, so taking it here as
    // well could report it twice.
    if (headerView_ && headerView_->iconView() &&
        contains(headerView_->iconView()->convertRectTo(headerView_->iconView()->bounds(), scrollView_.get()), p))
        return false;
    return true;
}

void WUISBulletinDefaultClientViewController::handleTapAtPoint(kestros::ui::Point p) {
    auto d = quickLongLookDelegate();
    if (!d) return;
    // The order matters: the header wins in both modes. After it, the quick look takes a tap at
    // every other point, while the long look takes one only on the text, so empty space below it
    // reports nothing.
    if (headerView_ && contains(headerView_->frame(), p)) {
        d->didTapIconInQuickLongLook(*this);
    } else if (presentationMode() == 0) {
        d->didTapQuickLookInQuickLongLook(*this);
    } else if (contentView_ && contains(contentView_->frame(), p)) {
        d->didTapLongLookContentInQuickLongLook(*this);
    }
}

void WUISBulletinDefaultClientViewController::viewWillAppear(bool animated) {
    WUISBulletinQuickLongLookViewController::viewWillAppear(animated);
    if (scrollView_) scrollView_->setCrownIndicatorMode(1);
}

void WUISBulletinDefaultClientViewController::viewDidAppear(bool animated) {
    WUISBulletinQuickLongLookViewController::viewDidAppear(animated);
    // So that the crown scrolls the text, unless a view inside already takes it.
    if (scrollView_) WLXBecomeFirstResponderIfNotAlreadyInResponderChain(*scrollView_);
}

void WUISBulletinDefaultClientViewController::scrollViewDidScroll(kestros::ui::ScrollView& s) {
    if (auto d = quickLongLookDelegate()) d->quickLongLookDidScrollToContentOffset(*this, s.contentOffset());
}

void WUISBulletinDefaultClientViewController::scrollViewWillBeginDragging(kestros::ui::ScrollView&) {
    if (auto d = quickLongLookDelegate()) d->willBeginDraggingInQuickLongLook(*this);
}

void WUISBulletinDefaultClientViewController::scrollViewWillEndDragging(kestros::ui::ScrollView& s, kestros::ui::Point,
                                                                        kestros::ui::Point& target) {
    if (!s.isTracking() || !(s.contentOffset().y < -WUISSwipeToDismissThreshold)) return;
    // Let go past the threshold: the content slides down out of sight instead of bouncing back.
    const double h = s.bounds().height();
    auto inset = s.contentInset();
    // The larger inset makes an offset of -h a valid resting place; otherwise the scroll view
    // would spring back to the top. For bounds 200 high the target is -200, which puts the
    // content's top at the lower edge of the view.
    inset.top += h;
    s.setContentInset(inset);
    target.y = -h;
}

void WUISBulletinDefaultClientViewController::scrollViewDidEndDragging(kestros::ui::ScrollView& s, bool willDecelerate) {
    // When the content still glides, scrollViewDidEndDecelerating reports instead, so one drag
    // gives one report, made at the final offset.
    if (!willDecelerate) reportScrollEnd(s);
}

void WUISBulletinDefaultClientViewController::scrollViewDidEndDecelerating(kestros::ui::ScrollView& s) { reportScrollEnd(s); }

// Let go with the content pulled down past the threshold: the wearer swiped the alert away.
void WUISBulletinDefaultClientViewController::reportScrollEnd(kestros::ui::ScrollView& s) {
    auto d = quickLongLookDelegate();
    if (!d) return;
    // The resting offset is reported before the swipe, so the delegate hears that scrolling ended
    // before it is told to dismiss. The test is the strict one of scrollViewWillEndDragging: a
    // pull of exactly the threshold does not dismiss.
    d->quickLongLookDidEndScrollingAtContentOffset(*this, s.contentOffset());
    if (s.contentOffset().y < -WUISSwipeToDismissThreshold) d->didSwipeToDismissInQuickLongLook(*this);
}

// The list's own row: the icon, the app's name, the title and the message.
WUISNotificationCenterCellPtr WUISNotificationCenterDefaultCellFactory::newCellForBulletin(const kestros::postrel::PSTBulletinPtr&) {
    // The bulletin plays no part: all rows share the identifier that reuseIdentifierForBulletin
    // returns, so a cell can be reused for another bulletin and configureCell must fill it anew.
    return WLXNotificationListCell::create(kReuseIdentifier);
}

void WUISNotificationCenterDefaultCellFactory::configureCell(const WUISNotificationCenterCellPtr& cell,
                                                             const kestros::postrel::PSTBulletinPtr& bulletin,
                                                             const std::string& appName, const kestros::ui::ImagePtr& icon,
                                                             int64_t iconStyle) {
    // Both are dereferenced below, so a missing cell or bulletin leaves the row as it was.
    if (!cell || !bulletin) return;
    row_.configureCell(*cell, *bulletin, appName, icon, uint32_t(iconStyle));
}

void WUISNotificationCenterDefaultCellFactory::configureCell(const WUISNotificationCenterCellPtr& cell,
                                                             const kestros::postrel::PSTBulletinPtr& bulletin,
                                                             const std::string& appName, const kestros::ui::ImagePtr& icon) {
    // Style 0 is the app's round icon, the default for callers that name no style.
    configureCell(cell, bulletin, appName, icon, 0);
}

double WUISNotificationCenterDefaultCellFactory::heightForCellDisplayingBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) {
    // Uses the same row_ that configures the cells, so height and content follow one layout. A
    // null bulletin takes no space.
    return bulletin ? row_.heightForCellDisplayingBulletin(*bulletin) : 0;
}

}  // namespace whirlex
