#pragma once

// The shell's own client factory: the page of a bulletin no plug-in draws (title, message, image),
// an action menu of the seed's background actions, six stock replies, and the seed's hand-off
// activity.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Alerts/WLXBulletinAlertItem.h"
#include "Whirlex/Notifications/WUISBulletinClientFactory.h"

namespace whirlex {

inline constexpr const char* kPSTBulletinActivityContinuationIdentifierKey = "PSTBulletinActivityContinuationIdentifier";
// The shell's table of the "Postrel" strings and the messaging framework's reply table.
inline constexpr const char* kWLXPostrelStringsTable = "Postrel";
inline constexpr const char* kWLXMessagingFrameworkPath = "/System/Library/PrivateFrameworks/Messaging.framework";
inline constexpr const char* kWLXMessagingReplyTable = "DefaultReplies";

// The seed followed by the item's additional bulletins: what a client factory is made with.
std::vector<kestros::postrel::PSTBulletinPtr> WLXBulletinAlertItemBulletins(const WLXBulletinAlertItem& item);
// The item's attachment when it is an image; null otherwise.
kestros::ui::ImagePtr WLXBulletinAlertItemAttachmentImage(const WLXBulletinAlertItem& item);

// The hand-off activity of a bulletin.
struct WLXUserActivity {
    std::string activityType;
    int64_t suggestedActionType = 0;
    // The options: meant for the paired device; the team identifier it is overridden with.
    bool pairedDeviceOnly = false;
    std::optional<std::string> teamIdentifierOverride;
    std::optional<std::map<std::string, std::string>> userInfo;
};

class WLXBulletinDefaultFactory : public WUISBulletinClientFactory {
public:
    explicit WLXBulletinDefaultFactory(WLXBulletinAlertItemPtr bulletin);

    WUISBulletinPrimaryPagePresentationPtr primaryPagePresentation() override;
    std::shared_ptr<WUISBulletinActionMenuPresentation> actionMenuPresentation() override;
    void textReplySuggestionsForLanguage(const std::string& language,
                                         std::function<void(std::vector<std::string>)> completion) override;
    bool shouldClearBulletinsAfterDismissalForReason(int64_t) const override { return shouldClearBulletinsAfterDismissal_; }
    bool shouldPresentActionMenu() const override { return shouldPresentActionMenu_; }
    void setShouldPresentActionMenu(bool v) { shouldPresentActionMenu_ = v; }
    bool shouldClearBulletinsAfterDismissal() const { return shouldClearBulletinsAfterDismissal_; }
    void setShouldClearBulletinsAfterDismissal(bool v) { shouldClearBulletinsAfterDismissal_ = v; }

    const WLXBulletinAlertItemPtr& bulletin() const { return bulletin_; }
    // Where the answers to the bulletins' actions go: the bulletin manager's board observer
    // unless set.
    using ResponseSender = std::function<void(const kestros::postrel::PSTResponse&)>;
    void setResponseSender(ResponseSender sender) { sender_ = std::move(sender); }
    const WLXUserActivity& trailmark();
    // The trailmark as the user activity a dwelt-on alert offers.
    std::shared_ptr<kestros::activity::UserActivity> userActivityTrailmark() override;
    static WLXUserActivity trailmarkWithBulletin(const kestros::postrel::PSTBulletin& bulletin);

private:
    std::vector<kestros::postrel::PSTAction> menuActions() const;
    void handleAction(const VUKActionItem& item);
    void sendResponse(const kestros::postrel::PSTResponse& response) const;
    std::shared_ptr<WLXBulletinDefaultFactory> self() {
        return std::static_pointer_cast<WLXBulletinDefaultFactory>(shared_from_this());
    }

    WLXBulletinAlertItemPtr bulletin_;
    std::optional<WLXUserActivity> trailmark_;
    bool shouldPresentActionMenu_;
    bool shouldClearBulletinsAfterDismissal_ = true;
    ResponseSender sender_;
};

}  // namespace whirlex
