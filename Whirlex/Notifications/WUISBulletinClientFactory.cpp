#include "Whirlex/Notifications/WUISBulletinClientFactory.h"

#include <limits>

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
    auto root = kestros::ui::View::create(kestros::ui::Screen::main().bounds());
    root->setBackgroundColor(kestros::ui::Color::clear());
    contentView_ = WUISAlertLongLookContentView::create({}, title_, message_, image_);
    root->addSubview(contentView_);
    // Text of any length stays at the top, as tall as it needs.
    std::weak_ptr<WUISAlertLongLookContentView> weakContent = contentView_;
    root->setLayoutHandler([weakContent](kestros::ui::View& v) {
        auto content = weakContent.lock();
        if (!content) return;
        const double w = v.bounds().width();
        const double h = content->sizeThatFits({w, std::numeric_limits<double>::max()}).height;
        content->setFrame({0, WUISBulletinLongLookLayoutAttributes::sharedAttributes().clientContentOffset(), w, h});
    });
    root->setNeedsLayout();
    setView(root);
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
