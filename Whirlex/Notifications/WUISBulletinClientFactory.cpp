#include "Whirlex/Notifications/WUISBulletinClientFactory.h"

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

namespace {
constexpr double kRowWidth = 156;
constexpr double kLineHeight = 19;
}  // namespace

// Three lines: the app's name, the title and the message.
WUISNotificationCenterCellPtr WUISNotificationCenterDefaultCellFactory::newCellForBulletin(const kestros::postrel::PSTBulletinPtr&) {
    auto cell = kestros::ui::TableViewCell::create(kReuseIdentifier);
    for (int i = 0; i < 3; ++i)
        cell->addSubview(kestros::ui::Label::create(kestros::ui::Rect{{0, kLineHeight * i}, {kRowWidth, kLineHeight}}));
    return cell;
}

void WUISNotificationCenterDefaultCellFactory::configureCell(const WUISNotificationCenterCellPtr& cell,
                                                             const kestros::postrel::PSTBulletinPtr& bulletin,
                                                             const std::string& appName, const kestros::ui::ImagePtr&) {
    if (!cell) return;
    std::string texts[3] = {appName, bulletin ? bulletin->title : std::string(), bulletin ? bulletin->message : std::string()};
    size_t i = 0;
    for (auto& v : cell->subviews())
        if (auto label = std::dynamic_pointer_cast<kestros::ui::Label>(v); label && i < 3) label->setText(texts[i++]);
}

double WUISNotificationCenterDefaultCellFactory::heightForCellDisplayingBulletin(const kestros::postrel::PSTBulletinPtr&) {
    return kLineHeight * 3 + 8;
}

}  // namespace whirlex
