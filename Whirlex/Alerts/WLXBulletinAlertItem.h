#pragma once

// What one bulletin alert shows: a seed bulletin and the bulletins merged into it, the attachment
// and a few flags. The bulletin alert provider makes, merges, copies and shrinks items; views read
// their texts; the do-not-disturb controller asks whether one may break through. Main queue.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/postrel/Bulletin.h"
#include "kestros/postrel/Observer.h"

namespace whirlex {

inline constexpr const char* kVUKApplicationPrimaryColorKey = "VUKApplicationPrimaryColorKey";

class WLXBulletinAlertItem {
public:
    using Bulletins = std::vector<kestros::postrel::PSTBulletinPtr>;
    // The attachment as the provider fetched it: the board's attachment data (an image attachment
    // is decoded by whoever shows it).
    using Attachment = kestros::postrel::PSTAttachmentData;

    // The list is kept only when the array has at least one element.
    static std::shared_ptr<WLXBulletinAlertItem> itemWithSeedBulletin(kestros::postrel::PSTBulletinPtr seed,
                                                                      const std::optional<Bulletins>& additional,
                                                                      Attachment attachment);
    // None when nothing is left; the result has no attachment and its flags cleared.
    static std::shared_ptr<WLXBulletinAlertItem> itemWithItem(const WLXBulletinAlertItem& item,
                                                              const kestros::postrel::PSTBulletinPtr& withoutBulletin);
    static std::shared_ptr<WLXBulletinAlertItem> itemWithItem(const WLXBulletinAlertItem& item,
                                                              const std::set<std::string>& withoutBulletinIDs);
    // Same seed, list and attachment and the three flags; the build time-out starts unset.
    std::shared_ptr<WLXBulletinAlertItem> copy() const;

    bool containsBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) const;
    bool containsBulletinIDs(const std::set<std::string>& bulletinIDs) const;
    std::string sectionID() const;
    std::string localSectionID() const;
    std::optional<kestros::postrel::PSTSound> sound() const;
    std::optional<double> sourceDate() const;
    std::string appName() const;
    std::string title() const;
    std::string subtitle() const;
    std::string message() const;
    // The app's primary colour string from its record, none when it has none.
    std::optional<std::string> appColor() const;
    // True when the seed or a merged bulletin may break through do not disturb, the first that
    // qualifies deciding.
    bool bulletinAlertShouldOverrideDoNotDisturb() const;
    std::string description() const;

    void addAdditionalBulletins(const Bulletins& bulletins);
    const std::optional<Bulletins>& additionalBulletins() const { return additional_; }
    const kestros::postrel::PSTBulletinPtr& seedBulletin() const { return seed_; }
    void setSeedBulletin(kestros::postrel::PSTBulletinPtr b) { seed_ = std::move(b); }
    const Attachment& attachment() const { return attachment_; }
    void setAttachment(Attachment a) { attachment_ = std::move(a); }
    bool shouldPlayLightsAndSirens() const { return shouldPlayLightsAndSirens_; }
    void setShouldPlayLightsAndSirens(bool v) { shouldPlayLightsAndSirens_ = v; }
    bool actionTaken() const { return actionTaken_; }
    void setActionTaken(bool v) { actionTaken_ = v; }
    bool bulletinRemoved() const { return bulletinRemoved_; }
    void setBulletinRemoved(bool v) { bulletinRemoved_ = v; }
    double buildTimeout() const { return buildTimeout_; }
    void setBuildTimeout(double t) { buildTimeout_ = t; }

    // The bulletin board's answer whether a notification of a type from a sender should be
    // presented; it calls its completion once, on any queue. None: the board's own answer.
    using NotificationBehaviorQuery =
        std::function<void(int64_t type, const std::string& sender, std::function<void(bool)> completion)>;
    static void setNotificationBehaviorQuery(NotificationBehaviorQuery query);
    // How long the caller waits for that answer before taking it as no (1 s unless set).
    static void setNotificationBehaviorTimeout(double seconds);

    // Registers the app record's primary colour key (done as the class loads).
    static void registerApplicationInfoKeys();

private:
    kestros::postrel::PSTBulletinPtr seed_;
    std::optional<Bulletins> additional_;
    Attachment attachment_;
    bool shouldPlayLightsAndSirens_ = false;
    bool actionTaken_ = false;
    bool bulletinRemoved_ = false;
    double buildTimeout_ = 0;
};

using WLXBulletinAlertItemPtr = std::shared_ptr<WLXBulletinAlertItem>;

}  // namespace whirlex
