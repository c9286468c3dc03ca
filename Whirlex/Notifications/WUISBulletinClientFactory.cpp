#include "Whirlex/Notifications/WUISBulletinClientFactory.h"

#include "Whirlex/Notifications/WLXNotificationListCell.h"

#include "kestros/ui/Label.h"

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
