#pragma once

// The alert of one or more bulletins of a section: the seed that opened it, the bulletins that
// joined it, the seed's attachment, and how long a content plug-in may take to draw it.

#include <memory>
#include <string>
#include <vector>

#include "Whirlex/Notifications/WUISBulletinClientFactory.h"
#include "kestros/postrel/Bulletin.h"
#include "kestros/postrel/Observer.h"

namespace whirlex {

class WLXBulletinAlertItem {
public:
    WLXBulletinAlertItem(kestros::postrel::PSTBulletinPtr seed, kestros::postrel::PSTAttachmentData attachment = nullptr)
        : seed_(std::move(seed)), attachment_(std::move(attachment)) {}

    const kestros::postrel::PSTBulletinPtr& seedBulletin() const { return seed_; }
    const std::vector<kestros::postrel::PSTBulletinPtr>& additionalBulletins() const { return additional_; }
    void addBulletin(kestros::postrel::PSTBulletinPtr bulletin) { additional_.push_back(std::move(bulletin)); }
    // The seed followed by the additional bulletins.
    std::vector<kestros::postrel::PSTBulletinPtr> allBulletins() const;
    const kestros::postrel::PSTAttachmentData& attachment() const { return attachment_; }
    // The attachment decoded as an image; null when it is none.
    kestros::ui::ImagePtr attachmentImage() const;

    // Above 0: the time a content plug-in has before it is warned, whatever it asks for.
    double buildTimeout() const { return buildTimeout_; }
    void setBuildTimeout(double seconds) { buildTimeout_ = seconds; }

    std::string sectionID() const { return seed_ ? seed_->sectionID : std::string(); }
    std::string title() const { return seed_ ? seed_->title : std::string(); }
    std::string message() const { return seed_ ? seed_->message : std::string(); }
    bool containsBulletinWithID(const std::string& bulletinID) const;
    bool containsBulletin(const kestros::postrel::PSTBulletin& bulletin) const {
        return containsBulletinWithID(bulletin.bulletinID);
    }
    bool shouldCoalesceWithBulletin(const kestros::postrel::PSTBulletin& bulletin) const;

    // Where the answers to the bulletins' actions go: the bulletin manager's board observer
    // unless set.
    void setResponseSender(std::function<void(const kestros::postrel::PSTResponse&)> sender) { sender_ = std::move(sender); }
    void sendResponse(const kestros::postrel::PSTResponse& response) const;

    // Identifiers only, never the bulletins' texts.
    std::string description() const;

private:
    kestros::postrel::PSTBulletinPtr seed_;
    std::vector<kestros::postrel::PSTBulletinPtr> additional_;
    kestros::postrel::PSTAttachmentData attachment_;
    double buildTimeout_ = 0;
    std::function<void(const kestros::postrel::PSTResponse&)> sender_;
};
using WLXBulletinAlertItemPtr = std::shared_ptr<WLXBulletinAlertItem>;

}  // namespace whirlex
