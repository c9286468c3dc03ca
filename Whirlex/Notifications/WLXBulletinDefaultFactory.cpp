/*
 * Supplies the alert page, action menu, stock replies and hand-off activity for one alert item,
 * read mostly from its seed bulletin. The menu and the handling of a chosen item are tied together
 * by position: actionMenuPresentation stores an action's index in the item's tag, and handleAction
 * uses it to index a freshly built menuActions list. Answers leave through sendResponse, either to
 * a sender set from outside or to the shared manager's observer. The factory has to be owned by a
 * shared_ptr, because its menu callbacks take weak references to it.
 */
#include "Whirlex/Notifications/WLXBulletinDefaultFactory.h"

#include "Whirlex/Notifications/WLXBulletinManager.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/root/Root.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using kestros::postrel::PSTAction;
using kestros::postrel::PSTBulletin;

std::vector<kestros::postrel::PSTBulletinPtr> WLXBulletinAlertItemBulletins(const WLXBulletinAlertItem& item) {
    std::vector<kestros::postrel::PSTBulletinPtr> all;
    // A missing seed is skipped rather than stored as null, so the list then starts with the first
    // additional bulletin, if there is one.
    if (item.seedBulletin()) all.push_back(item.seedBulletin());
    if (item.additionalBulletins())
        all.insert(all.end(), item.additionalBulletins()->begin(), item.additionalBulletins()->end());
    return all;
}

kestros::ui::ImagePtr WLXBulletinAlertItemAttachmentImage(const WLXBulletinAlertItem& item) {
    const auto& data = item.attachment();
    // No data, empty data and data that does not decode all end in null, so the page is simply
    // built without an image.
    if (!data || data->empty()) return nullptr;
    auto image = kestros::ui::Image::fromData(*data);
    return image ? *image : nullptr;
}

WLXBulletinDefaultFactory::WLXBulletinDefaultFactory(WLXBulletinAlertItemPtr bulletin) : bulletin_(std::move(bulletin)) {
    // Reads the member, not the parameter, which has already been moved from. A null item gives an
    // empty list and no attachment.
    initWithBulletins(bulletin_ ? WLXBulletinAlertItemBulletins(*bulletin_) : std::vector<kestros::postrel::PSTBulletinPtr>{},
                      bulletin_ ? bulletin_->attachment() : nullptr);
    // The qualified call reaches the base class's answer. The override in this class returns the
    // very field being set here, which has no initial value until now.
    shouldPresentActionMenu_ = WUISBulletinClientFactory::shouldPresentActionMenu();
}

WUISBulletinPrimaryPagePresentationPtr WLXBulletinDefaultFactory::primaryPagePresentation() {
    auto vc = std::make_shared<WUISBulletinDefaultClientViewController>(
        bulletin_ ? bulletin_->title() : std::string(), bulletin_ ? bulletin_->message() : std::string(),
        bulletin_ ? WLXBulletinAlertItemAttachmentImage(*bulletin_) : nullptr);
    std::string format;
    if (auto b = kestros::bundle::Bundle::main()) {
        format = b->localizedString("AWAY_ITEM_PENDED_DEFAULT_FORMAT_SHORT", {}, kWLXPostrelStringsTable);
        // Getting the key itself back means the table has no such string. It is blanked so that
        // the raw key is not used as a subtitle format.
        if (format == "AWAY_ITEM_PENDED_DEFAULT_FORMAT_SHORT") format.clear();
    }
    return WUISBulletinPrimaryPagePresentation::createPresentationWithClientViewController(
        vc, {{WUISBulletinQuickLookSubtitleFormatForCoalescingKey, format}});
}

std::vector<PSTAction> WLXBulletinDefaultFactory::menuActions() const {
    std::vector<PSTAction> out;
    auto seed = bulletin_ ? bulletin_->seedBulletin() : nullptr;
    if (!seed) return out;
    // Keeps the seed's order and drops actions with another activation mode. Positions in this
    // filtered list are what the menu tags refer to, so the filter must be the same when the menu
    // is built and when an item is chosen.
    for (auto& a : seed->supplementaryActions)
        if (a.activationMode == 1) out.push_back(a);
    return out;
}

std::shared_ptr<WUISBulletinActionMenuPresentation> WLXBulletinDefaultFactory::actionMenuPresentation() {
    std::vector<VUKActionItem> items;
    auto actions = menuActions();
    // The menu items' callbacks hold the factory weakly, so an open menu does not keep it alive; a
    // choice made after it is gone does nothing.
    std::weak_ptr<WLXBulletinDefaultFactory> weak = self();
    double scale = kestros::ui::Screen::main().scale();
    for (size_t i = 0; i < actions.size(); ++i) {
        auto& appearance = actions[i].appearance;
        kestros::ui::ImagePtr image;
        // An image that fails to decode leaves the item with its title alone instead of dropping
        // the action.
        if (!appearance.image.empty())
            if (auto decoded = kestros::ui::Image::fromData(appearance.image, scale)) image = *decoded;
        auto item = VUKActionItem::actionItemWithImage(image, appearance.title, [weak](const VUKActionItem& chosen) {
            if (auto self = weak.lock()) self->handleAction(chosen);
        });
        // With actions A (mode 1), B (mode 0) and C (mode 1), the menu gets A with tag 0 and C
        // with tag 1; handleAction looks up tag 1 in the same filtered list and finds C.
        item.tag = int64_t(i);
        if (appearance.style == 1) item.actionItemType = 2;
        items.push_back(std::move(item));
    }
    return WUISBulletinActionMenuPresentation::createPresentationWithActionItems(std::move(items));
}

void WLXBulletinDefaultFactory::handleAction(const VUKActionItem& item) {
    auto actions = menuActions();
    // Rejects tags outside the current list. menuActions is empty without a seed, so passing this
    // check also means there is a seed to answer for.
    if (item.tag < 0 || size_t(item.tag) >= actions.size() || !bulletin_) return;
    PSTAction action = actions[size_t(item.tag)];
    auto seed = bulletin_->seedBulletin();
    auto d = delegate();
    // This behavior needs text first, so the response waits for the delegate's completion; without
    // a delegate nothing is sent.
    if (action.behavior == 1) {
        if (!d) return;
        std::weak_ptr<WLXBulletinDefaultFactory> weakSelf = self();
        std::weak_ptr<const PSTBulletin> weakSeed = seed;
        d->clientFactoryRequestsTextInputWithCompletion(*this, [weakSelf, weakSeed, action](int64_t success,
                                                                                          std::optional<std::string> context) {
            auto self = weakSelf.lock();
            auto seed = weakSeed.lock();
            // Only a success value of 1 sends anything, and the factory and the seed must both
            // have survived the wait for input.
            if (success != 1 || !self || !seed) return;
            auto response = seed->responseForAction(action);
            if (context) response.context = std::move(context);
            self->sendResponse(response);
            if (auto d = self->delegate()) d->clientFactoryDidPerformAction(*self);
        });
        return;
    }
    sendResponse(seed->responseForAction(action));
    if (d) d->clientFactoryDidPerformAction(*this);
}

void WLXBulletinDefaultFactory::sendResponse(const kestros::postrel::PSTResponse& response) const {
    if (sender_) {
        sender_(response);
        return;
    }
    // With no sender set and no manager in existence the response is dropped.
    if (!WLXBulletinManager::exists()) return;
    if (auto manager = WLXBulletinManager::sharedBulletinManager(); manager->bulletinObserver())
        manager->bulletinObserver()->sendResponse(response);
}

void WLXBulletinDefaultFactory::textReplySuggestionsForLanguage(const std::string& language,
                                                                std::function<void(std::vector<std::string>)> completion) {
    std::vector<std::string> out;
    auto framework = kestros::bundle::Bundle::open(kestros::root::path(kWLXMessagingFrameworkPath));
    // Asks for DEFAULT_REPLY_0 to DEFAULT_REPLY_5. If the framework bundle cannot be opened the
    // keys themselves stand in, so completion still receives six entries, and it is called before
    // this method returns.
    for (int i = 0; i < 6; ++i) {
        std::string key = "DEFAULT_REPLY_" + std::to_string(i);
        out.push_back(framework ? (*framework)->localizedString(key, {}, kWLXMessagingReplyTable, language) : key);
    }
    completion(std::move(out));
}

const WLXUserActivity& WLXBulletinDefaultFactory::trailmark() {
    // Built on first use and kept, including the empty activity that results when there is no
    // seed.
    if (!trailmark_) {
        auto seed = bulletin_ ? bulletin_->seedBulletin() : nullptr;
        trailmark_ = seed ? trailmarkWithBulletin(*seed) : WLXUserActivity{};
    }
    return *trailmark_;
}

std::shared_ptr<kestros::activity::UserActivity> WLXBulletinDefaultFactory::userActivityTrailmark() {
    const auto& t = trailmark();
    // An empty type marks a missing seed or a seed with an empty section identifier; neither
    // offers an activity.
    if (t.activityType.empty()) return nullptr;
    kestros::plist::Dictionary options;
    if (t.pairedDeviceOnly) options.set(kestros::activity::TRKTrailmarkForPairedDeviceKey, true);
    if (t.teamIdentifierOverride) options.set("TRKTeamIdentifierOverride", *t.teamIdentifierOverride);
    auto activity = kestros::activity::UserActivity::initWithTypeIdentifier(t.activityType, int(t.suggestedActionType),
                                                                            options.freeze());
    if (t.userInfo) {
        kestros::plist::Dictionary info;
        for (auto& [k, v] : *t.userInfo) info.set(k, v);
        activity->setUserInfo(info.freeze());
    }
    return activity;
}

WLXUserActivity WLXBulletinDefaultFactory::trailmarkWithBulletin(const PSTBulletin& bulletin) {
    WLXUserActivity a;
    a.pairedDeviceOnly = true;
    a.teamIdentifierOverride = bulletin.contextString("teamID");
    a.activityType = bulletin.sectionID;
    a.suggestedActionType = 2;
    // The match identifier is what goes into the user info. Without one the activity is still
    // returned, just with no user info, and the gap is logged.
    if (bulletin.publisherMatchID)
        a.userInfo = std::map<std::string, std::string>{{kPSTBulletinActivityContinuationIdentifierKey, *bulletin.publisherMatchID}};
    else
        WLXLOG(kestros::wlx::WLXLogCategory::kSeriousError, 0,
               "A bulletin of section {} was published without a publisher match identifier", bulletin.sectionID);
    return a;
}

}  // namespace whirlex
