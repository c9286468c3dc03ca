#include "Whirlex/Notifications/WLXQuickLongLookViewController.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "Whirlex/Launch/WLXUtilities.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"

namespace whirlex {

namespace ui = kestros::ui;

namespace {
std::string& chevronLabelStorage() {
    static std::string label;
    return label;
}
double& menuCellInsetStorage() {
    static double inset = 0;
    return inset;
}
}  // namespace

void WLXQuickLongLookViewController::initialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto bundle = kestros::bundle::Bundle::main();
        chevronLabelStorage() = bundle ? bundle->localizedString("ALERT_CHEVRON_DISMISS_LABEL", "", "Alerts") : std::string();
        menuCellInsetStorage() = 1.0;
    });
}

const std::string& WLXQuickLongLookViewController::chevronLabel() {
    initialize();
    return chevronLabelStorage();
}

double WLXQuickLongLookViewController::menuCellInset() {
    initialize();
    return menuCellInsetStorage();
}

std::shared_ptr<WLXQuickLongLookViewController> WLXQuickLongLookViewController::create(std::string title, std::string message,
                                                                                       ui::ImagePtr attachment) {
    initialize();
    return std::make_shared<WLXQuickLongLookViewController>(std::move(title), std::move(message), std::move(attachment));
}

WLXQuickLongLookViewController::~WLXQuickLongLookViewController() {
    // The scroll view may outlive its page in an animation.
    if (scrollView_) scrollView_->setDelegate({});
}

std::shared_ptr<WLXQuickLongLookViewController> WLXQuickLongLookViewController::self() {
    return std::static_pointer_cast<WLXQuickLongLookViewController>(shared());
}

// ---- content ----

void WLXQuickLongLookViewController::setAlertTitle(std::string title) {
    if (contentView_) contentView_->setTitle(title);
    alertTitle_ = std::move(title);
}

void WLXQuickLongLookViewController::setMessage(std::string message) {
    if (contentView_) contentView_->setMessage(message);
    message_ = std::move(message);
}

void WLXQuickLongLookViewController::setAttachment(ui::ImagePtr attachment) {
    if (contentView_) contentView_->setAttachment(attachment);
    attachment_ = std::move(attachment);
}

void WLXQuickLongLookViewController::setHeaderDataSource(std::weak_ptr<WUISAlertHeaderViewDataSource> dataSource) {
    headerDataSource_ = dataSource;
    if (header_) header_->setDataSource(std::move(dataSource));
}

void WLXQuickLongLookViewController::setActionMenu(WUISBulletinActionMenuPtr menu) {
    if (menu == menu_) return;
    if (isViewLoaded() && scrollView_) {
        if (menu_ && menu_->tableView()) menu_->tableView()->removeFromSuperview();
        menu_ = std::move(menu);
        if (menu_ && menu_->tableView()) scrollView_->addSubview(menu_->tableView());
        return;
    }
    menu_ = std::move(menu);
}

void WLXQuickLongLookViewController::setQuickLongLookDelegate(std::weak_ptr<WUISBulletinQuickLongLookDelegate> delegate) {
    delegate_ = std::move(delegate);
}

// ---- stages ----

void WLXQuickLongLookViewController::setPresentationMode(int mode) {
    const int64_t style = headerStyleForPresentationMode(mode);
    if (!header_ || header_->style() == style) return;
    header_->layoutInStyle(style);
    if (style == 1) addContentViewIfNeeded();
    viewDidLayoutSubviews();
}

int WLXQuickLongLookViewController::presentationMode() const {
    return presentationModeForHeaderStyle(header_ ? header_->style() : 0);
}

void WLXQuickLongLookViewController::animateInQuickLookWithDuration(double duration, std::function<void(bool)> completion) {
    if (!header_) {
        if (completion) completion(false);
        return;
    }
    std::weak_ptr<WLXQuickLongLookViewController> weak = self();
    header_->animateInShortLookWithDuration(duration, [weak, completion = std::move(completion)](bool finished) {
        if (auto me = weak.lock())
            if (auto d = me->delegate()) d->quickLongLookDidPresentMode(me->presentationMode());
        if (completion) completion(finished);
    });
}

void WLXQuickLongLookViewController::finishLongLook(bool finished, const std::function<void(bool)>& completion) {
    updateHeaderFrame();
    if (auto d = delegate()) d->quickLongLookDidPresentMode(presentationMode());
    if (completion) completion(finished);
}

void WLXQuickLongLookViewController::animateInLongLookWithDuration(double duration, std::function<void(bool)> completion) {
    if (!header_) {
        if (completion) completion(false);
        return;
    }
    addContentViewIfNeeded();
    shiftContent(WUISBulletinLongLookContentAnimationOffset);
    std::weak_ptr<WLXQuickLongLookViewController> weak = self();
    header_->animateInLongLookWithDuration(
        duration,
        [weak] {
            if (auto me = weak.lock()) me->shiftContent(0);
        },
        [weak, completion = std::move(completion)](bool finished) {
            if (auto me = weak.lock()) me->finishLongLook(finished, completion);
            else if (completion) completion(finished);
        });
}

void WLXQuickLongLookViewController::animateToLongLookIfReadyWithCompletion(std::function<void(bool)> completion) {
    if (!header_) {
        if (completion) completion(false);
        return;
    }
    addContentViewIfNeeded();
    shiftContent(WUISBulletinLongLookContentAnimationOffset);
    std::weak_ptr<WLXQuickLongLookViewController> weak = self();
    header_->animateToLongLookWithAdditionalAnimations(
        [weak] {
            if (auto me = weak.lock()) me->shiftContent(0);
        },
        [weak, completion = std::move(completion)](bool finished) {
            if (auto me = weak.lock()) me->finishLongLook(finished, completion);
            else if (completion) completion(finished);
        });
}

void WLXQuickLongLookViewController::animateDismissLongLookWithCompletion(std::function<void()> completion) {
    std::vector<ui::ViewPtr> contents;
    if (contentView_) contents.push_back(contentView_);
    auto animator = std::make_shared<WUISBulletinDismissalAnimator>(menu_, header_, std::move(contents));
    animator->animateWithCompletion([animator, completion = std::move(completion)] {
        if (completion) completion();
    });
}

void WLXQuickLongLookViewController::animateSlideDownDismissLongLookWithCompletion(std::function<void()> completion) {
    auto animator = std::make_shared<WUISSlideDownDismissalAnimator>(scrollView_, scrollView_);
    animator->animateWithCompletion([animator, completion = std::move(completion)] {
        if (completion) completion();
    });
}

// ---- view ----

void WLXQuickLongLookViewController::loadView() {
    const ui::Rect bounds = ui::Screen::main().bounds();
    auto me = self();
    scrollView_ = WUISCrownScrollView::create(bounds);
    scrollView_->setCrownInputScrollDirection(2);
    scrollView_->setDecelerationRate(ui::ScrollView::kDecelerationRateFast);
    scrollView_->setShowsVerticalScrollIndicator(false);
    scrollView_->setAlwaysBounceVertical(true);
    scrollView_->setDelegate(std::weak_ptr<ui::ScrollViewDelegate>(me));
    std::weak_ptr<WLXQuickLongLookViewController> weak = me;
    scrollView_->setLayoutHandler([weak](ui::View&) {
        if (auto c = weak.lock()) c->viewDidLayoutSubviews();
    });
    if (menu_ && menu_->tableView()) scrollView_->addSubview(menu_->tableView());
    contentView_ = WUISAlertLongLookContentView::create(ui::Rect(), alertTitle_, message_, attachment_);
    scrollView_->addSubview(contentView_);
    header_ = WUISAlertHeaderView::create(bounds);
    header_->setDelegate(std::weak_ptr<WUISAlertHeaderViewDelegate>(me));
    header_->setDataSource(headerDataSource_);
    scrollView_->addSubview(header_);
    topChevron_ = WUISAlertChevronView::create(chevronLabel(), 1);
    topChevron_->setAlpha(WUISDefaultChevronAlpha);
    scrollView_->addSubview(topChevron_);
    setView(scrollView_);
}

void WLXQuickLongLookViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (scrollView_) scrollView_->setCrownIndicatorMode(1);
}

void WLXQuickLongLookViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // A child of the scroll view may already hold the crown.
    if (scrollView_) WLXBecomeFirstResponderIfNotAlreadyInResponderChain(*scrollView_);
}

void WLXQuickLongLookViewController::shiftContent(double dy) {
    const auto t = dy == 0 ? ui::AffineTransform::identity() : ui::AffineTransform::translation(0, dy);
    if (contentView_) contentView_->setTransform(t);
    if (menu_ && menu_->tableView()) menu_->tableView()->setTransform(t);
}

void WLXQuickLongLookViewController::viewDidLayoutSubviews() {
    if (!scrollView_ || !contentView_ || !header_) return;
    const double W = scrollView_->bounds().width();
    const double H = scrollView_->bounds().height();
    const auto& layout = WUISBulletinLongLookLayoutAttributes::sharedAttributes();
    // 1.
    shiftContent(0);
    // 2. Just above the top edge.
    if (topChevron_) {
        const auto size = topChevron_->bounds().size;
        topChevron_->setFrame(ui::Rect(W / 2 - size.width / 2, -size.height, size.width, size.height));
    }
    // 3.
    const double fitting = contentView_->sizeThatFits({W, std::numeric_limits<double>::max()}).height;
    const ui::Rect content(0, layout.clientContentOffset(), W, std::max(80.0, fitting));
    contentView_->setFrame(content);
    // 4.
    auto table = menu_ ? menu_->tableView() : nullptr;
    const double m = table ? table->contentSize().height : 0;
    const double o = layout.actionMenuOffset();
    // 5.
    const bool longLook = header_->style() != 0;
    double contentHeight;
    if (longLook) {
        header_->setFrame(ui::Rect(0, 0, W, header_->idealLongLookHeight()));
        contentHeight = m + layout.clientContentOffset() + content.height() + o;
    } else {
        header_->setFrame(scrollView_->frame());
        contentHeight = H;
    }
    // 6.
    if (table) {
        static_cast<ui::View&>(*table).setFrame(ui::Rect(0, content.maxY() + o, W, m));
        table->setNeedsLayout();
        table->layoutIfNeeded();
        const double inset = menuCellInset();
        for (auto& cell : table->visibleCells()) {
            auto menuCell = std::dynamic_pointer_cast<WUISBulletinActionMenuCell>(cell);
            if (!menuCell || !menuCell->backgroundView()) continue;
            auto f = menuCell->backgroundView()->frame();
            menuCell->backgroundView()->setFrame(ui::Rect(inset, f.origin.y, table->bounds().width() - 2 * inset, f.height()));
        }
    }
    // 7.
    scrollView_->setContentSize({W, contentHeight});
    // 8. Ready for the move into the long look.
    if (!longLook) shiftContent(WUISBulletinLongLookContentAnimationOffset);
}

void WLXQuickLongLookViewController::updateHeaderFrame() {
    if (!header_ || !scrollView_) return;
    if (header_->style() != 0)
        header_->setFrame(ui::Rect(0, 0, scrollView_->bounds().width(), header_->idealLongLookHeight()));
    else
        header_->setFrame(scrollView_->frame());
}

void WLXQuickLongLookViewController::addContentViewIfNeeded() {
    if (!contentView_ || !scrollView_ || !header_) return;
    if (contentView_->superview().get() == scrollView_.get()) return;
    contentView_->removeFromSuperview();
    contentView_->setUserInteractionEnabled(true);
    scrollView_->insertSubviewBelow(contentView_, header_);
    header_->setLongLookPlatterSourceView(contentView_, false);
}

// ---- gestures ----

void WLXQuickLongLookViewController::didTapIconInHeaderView(WUISAlertHeaderView&) {
    if (auto d = delegate()) d->didTapIconInQuickLongLook();
}

bool WLXQuickLongLookViewController::scrollViewPastTopThreshold(const ui::ScrollView& s) const {
    return s.contentOffset().y < -WUISSwipeToDismissThreshold;
}

bool WLXQuickLongLookViewController::draggedPastTopThreshold() const {
    return scrollView_ && scrollViewPastTopThreshold(*scrollView_);
}

void WLXQuickLongLookViewController::scrollViewDidScroll(ui::ScrollView& s) {
    const ui::Point offset = s.contentOffset();
    const bool past = scrollViewPastTopThreshold(s);
    if (topChevron_) {
        if (past && topChevron_->isFlat()) {
            topChevron_->setFlat(false);
            topChevron_->setAlpha(1);
        } else if (!past && !topChevron_->isFlat()) {
            topChevron_->setFlat(true);
            topChevron_->setAlpha(WUISDefaultChevronAlpha);
        }
    }
    if (scrollView_) {
        if (offset.y < 0) {
            if (!crownIndicatorOff_) {
                crownIndicatorOff_ = true;
                scrollView_->setCrownIndicatorMode(0);
                scrollView_->setCrownIndicatorHidden(true, false);
            }
        } else {
            crownIndicatorOff_ = false;
            scrollView_->setCrownIndicatorMode(1);
        }
    }
    if (auto d = delegate()) d->quickLongLookDidScrollToContentOffset(offset);
}

void WLXQuickLongLookViewController::scrollViewWillBeginDragging(ui::ScrollView&) {
    if (auto d = delegate()) d->willBeginDraggingInQuickLongLook();
}

void WLXQuickLongLookViewController::scrollViewWillEndDragging(ui::ScrollView& s, ui::Point, ui::Point& target) {
    if (!s.isTracking() || !scrollViewPastTopThreshold(s)) return;
    // Let go past the threshold: the content slides down out of sight.
    const double h = s.bounds().height();
    auto inset = s.contentInset();
    inset.top += h;
    s.setContentInset(inset);
    target.y = -h;
    auto chevron = topChevron_;
    ui::View::animate(0.2, [chevron] {
        if (chevron) chevron->setAlpha(0);
    });
}

void WLXQuickLongLookViewController::scrollViewDidEndDragging(ui::ScrollView& s, bool willDecelerate) {
    if (!willDecelerate) handleScrollDidEnd(s);
}

void WLXQuickLongLookViewController::scrollViewDidEndDecelerating(ui::ScrollView& s) { handleScrollDidEnd(s); }

void WLXQuickLongLookViewController::handleScrollDidEnd(ui::ScrollView& s) {
    const ui::Point offset = s.contentOffset();
    auto d = delegate();
    if (d) d->quickLongLookDidEndScrollingAtContentOffset(offset);
    if (d && scrollViewPastTopThreshold(s)) d->requestDismissQuickLongLook();
}

}  // namespace whirlex
