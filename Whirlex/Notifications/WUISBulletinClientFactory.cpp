#include "Whirlex/Notifications/WUISBulletinClientFactory.h"

#include <limits>

#include "Whirlex/Launch/WLXUtilities.h"
#include "Whirlex/Notifications/WLXNotificationListCell.h"
#include "Whirlex/Notifications/WUISQuickLongLook.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"

namespace whirlex {

WUISBulletinClientFactory::~WUISBulletinClientFactory() = default;
WUISNotificationCenterCellFactory::~WUISNotificationCenterCellFactory() = default;

void WUISBulletinClientFactory::initWithBulletins(std::vector<kestros::postrel::PSTBulletinPtr> bulletins,
                                                  kestros::postrel::PSTAttachmentData attachment) {
    bulletins_ = std::move(bulletins);
    attachment_ = std::move(attachment);
}

void WUISBulletinQuickLongLookViewController::didPresentMode(uint32_t mode) {
    setPresentationMode(mode);
    if (auto d = quickLongLookDelegate()) d->quickLongLookDidPresentMode(*this, presentationMode());
}

void WUISBulletinQuickLongLookViewController::animateInQuickLookWithDuration(double, Completion completion) {
    didPresentMode(0);
    if (completion) completion(true);
}

void WUISBulletinQuickLongLookViewController::animateInLongLookWithDuration(double, Completion completion) {
    didPresentMode(1);
    if (completion) completion(true);
}

void WUISBulletinQuickLongLookViewController::animateToLongLookIfReadyWithCompletion(Completion completion) {
    didPresentMode(1);
    if (completion) completion(true);
}

void WUISBulletinDefaultClientViewController::loadView() {
    auto scroll = WUISCrownScrollView::create(kestros::ui::Screen::main().bounds());
    scroll->setBackgroundColor(kestros::ui::Color::clear());
    scroll->setCrownInputScrollDirection(2);
    scroll->setDecelerationRate(kestros::ui::ScrollView::kDecelerationRateFast);
    scroll->setShowsVerticalScrollIndicator(false);
    scroll->setAlwaysBounceVertical(true);
    scroll->setDelegate(std::weak_ptr<kestros::ui::ScrollViewDelegate>(
        std::static_pointer_cast<WUISBulletinDefaultClientViewController>(shared())));
    contentView_ = WUISAlertLongLookContentView::create({}, title_, message_, image_);
    scroll->addSubview(contentView_);
    // The text at the top, as tall as it needs; what does not fit scrolls.
    std::weak_ptr<WUISAlertLongLookContentView> weakContent = contentView_;
    scroll->setLayoutHandler([weakContent](kestros::ui::View& v) {
        auto content = weakContent.lock();
        auto* s = dynamic_cast<kestros::ui::ScrollView*>(&v);
        if (!content || !s) return;
        const double w = v.bounds().width();
        const double h = content->sizeThatFits({w, std::numeric_limits<double>::max()}).height;
        const double top = WUISBulletinLongLookLayoutAttributes::sharedAttributes().clientContentOffset();
        content->setFrame({0, top, w, h});
        s->setContentSize({w, top + h});
    });
    scroll->setNeedsLayout();
    scrollView_ = scroll;
    setView(scroll);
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

void WUISBulletinDefaultClientViewController::scrollViewDidEndDragging(kestros::ui::ScrollView& s, bool willDecelerate) {
    if (willDecelerate) return;
    if (auto d = quickLongLookDelegate()) d->quickLongLookDidEndScrollingAtContentOffset(*this, s.contentOffset());
}

void WUISBulletinDefaultClientViewController::scrollViewDidEndDecelerating(kestros::ui::ScrollView& s) {
    if (auto d = quickLongLookDelegate()) d->quickLongLookDidEndScrollingAtContentOffset(*this, s.contentOffset());
}

// The list's own row: the icon, the app's name, the title and the message.
WUISNotificationCenterCellPtr WUISNotificationCenterDefaultCellFactory::newCellForBulletin(const kestros::postrel::PSTBulletinPtr&) {
    return WLXNotificationListCell::create(kReuseIdentifier);
}

void WUISNotificationCenterDefaultCellFactory::configureCell(const WUISNotificationCenterCellPtr& cell,
                                                             const kestros::postrel::PSTBulletinPtr& bulletin,
                                                             const std::string& appName, const kestros::ui::ImagePtr& icon,
                                                             int64_t iconStyle) {
    if (!cell || !bulletin) return;
    row_.configureCell(*cell, *bulletin, appName, icon, uint32_t(iconStyle));
}

void WUISNotificationCenterDefaultCellFactory::configureCell(const WUISNotificationCenterCellPtr& cell,
                                                             const kestros::postrel::PSTBulletinPtr& bulletin,
                                                             const std::string& appName, const kestros::ui::ImagePtr& icon) {
    configureCell(cell, bulletin, appName, icon, 0);
}

double WUISNotificationCenterDefaultCellFactory::heightForCellDisplayingBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) {
    return bulletin ? row_.heightForCellDisplayingBulletin(*bulletin) : 0;
}

}  // namespace whirlex
