// Shared reminder lists: the bulletins of invitations to a shared list and of the invitees'
// replies, kept one per store notification in the shared-list store (on the invites queue); the
// order of the wearer's lists and the quick-action items published to the phone shell.

#include <set>

#include "PeltoCalendar/AGXPSTReminderProvider+Internal.h"
#include "PeltoCalendar/AGXPSTReminderProvider.h"
#include "PeltoCalendar/RemindersCalendarSourceInfo.h"
#include "PeltoCalendar/TSVNLog.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarNotifications.h"
#include "kestros/calendar/CalendarUIKit.h"
#include "kestros/postrel/DataProviderHost.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/LDSApplicationShortcutService.h"

namespace peltocalendar {

namespace cal = kestros::calendar;
namespace pst = kestros::postrel::provider;
using kestros::plist::Value;

namespace {

constexpr int64_t kSharedListToneAlertType = 10;
// The name of a list made when the wearer has none.
constexpr char kDefaultTaskCalendarNameKey[] = "DEFAULT_TASK_CALENDAR_NAME";
// Stands in when the localised title comes back empty, so a newly made list never gets an empty
// name.
constexpr char kDefaultTaskCalendarFallbackName[] = "Reminders";

}  // namespace

// Returns a snapshot taken on invitesQueue_, so callers can walk it, and call back into methods
// that enter that queue, without holding it. The pointers are shared with the store, so changing a
// returned request changes the stored one. Before the first _addNotification there is no store,
// and the result is empty.
std::vector<BulletinRequestPtr> AGXPSTReminderProvider::_reminderListNotifications() {
    std::vector<BulletinRequestPtr> requests;
    invitesQueue_->sync([&] {
        if (!reminderListNotifications_) return;
        for (const auto& [recordID, request] : *reminderListNotifications_) requests.push_back(request);
    });
    return requests;
}

// The record ID is the key of the store, so a request without one is dropped. With replace false
// an existing entry wins, which _loadNotifications relies on; with replace true the newer request
// takes its place, as _unalertedNotificationsReceived needs. The block runs on invitesQueue_, so
// this must not be called from code already running on that serial queue.
void AGXPSTReminderProvider::_addNotification(const BulletinRequestPtr& request, bool replace) {
    if (!request || request->recordID.empty()) return;
    invitesQueue_->sync([&] {
        // The store is created by the first add; the other methods therefore test for its presence
        // before reading or erasing.
        if (!reminderListNotifications_) reminderListNotifications_.emplace();
        auto& store = *reminderListNotifications_;
        if (!replace && store.count(request->recordID)) return;
        store[request->recordID] = request;
    });
}

// Fills the parts that invitations and replies share. The notification's URI serves as both record
// ID and publisher ID, and clearedInfoForBulletins later reads the record ID back as a URI to find
// the calendar or the reply in the event store, so the two sides must keep agreeing on it.
BulletinRequestPtr AGXPSTReminderProvider::_createNewBulletinRequestFromNotification(const CalNotificationPtr& notification) {
    if (!notification) return nullptr;
    const std::string uri = notification->URI();
    auto request = pst::PSTBulletinRequest::create();
    request->sectionID = sectionIdentifier();
    request->recordID = uri;
    request->usesExternalSync = true;
    request->title = notification->title();
    // The provider's store holds the request, the request holds the action and the action holds
    // this block. A strong pointer here would close that ring and keep the provider alive, so the
    // block takes a weak one and does nothing once the provider is gone.
    auto weak = weakSelf<AGXPSTReminderProvider>();
    request->expireAction = pst::PSTAction::actionWithCallblock([weak, uri] {
        auto self = weak.lock();
        if (!self) return;
        TSVNLog(kTSVNLogInfo, TSVNReminderProviderLogFacility, "Calendar notification {} expired", uri);
        // Expiry does not remove the entry itself: the reload compares the store with the monitor
        // and drops the entry if the monitor no longer lists it.
        self->_reloadInvitesIfNeeded();
    });
    request->publisherBulletinID = uri;
    request->recencyDate = kestros::time::absoluteTime();
    return request;
}

// Chooses the wording, subtype and actions by notification type and returns null for a type that
// has no bulletin here; both callers skip a null. The result is neither stored nor posted at this
// point, which is left to the caller.
BulletinRequestPtr AGXPSTReminderProvider::_bulletinRequestWithTessivane(const CalNotificationPtr& notification) {
    if (!notification) return nullptr;
    BulletinRequestPtr request;
    const std::string uri = notification->URI();
    auto weak = weakSelf<AGXPSTReminderProvider>();
    switch (notification->type()) {
        case cal::kCalNotificationTypeSharedCalendarInvitation: {
            request = _createNewBulletinRequestFromNotification(notification);
            if (request->title.empty()) request->title = localizedString("SHARED_REMINDER_LIST_INVITATION_ALERT_TITLE");
            request->message = AGXFormatLocalizedString(localizedString("SHARED_REMINDER_LIST_INVITE_MESSAGE"),
                                                        {cal::CalDisplayStringForNotificationIdentity(notification, 0)});
            request->sectionSubtype = kAGXReminderListInvitationSubtype;
            request->modalAlertContent = pst::PSTContent::contentWithTitle(request->title, "", request->message);
            auto view = pst::PSTLaunchAction::launchActionWithBundleID(kAGXRemindersBundleIdentifier, [weak, uri] {
                auto self = weak.lock();
                if (!self) return;
                // The entry is erased on invitesQueue_ because the block may run on another thread
                // than a load; the withdrawal follows once the queue has been left.
                self->invitesQueue_->sync([&] {
                    if (self->reminderListNotifications_) self->reminderListNotifications_->erase(uri);
                });
                pst::PSTDataProviderWithdrawBulletinsWithRecordID(*self, uri);
            });
            view->identifier = kAGXReminderListViewInvitationActionIdentifier;
            view->appearance = pst::PSTAppearance::appearanceWithTitle(localizedString("VIEW"));
            request->defaultAction = view;
            request->dismissAction = pst::PSTAction::actionWithCallblock([weak, uri] {
                if (auto self = weak.lock()) pst::PSTDataProviderWithdrawBulletinsWithRecordID(*self, uri);
            });
            break;
        }
        case cal::kCalNotificationTypeSharedCalendarInviteReply:
        case cal::kCalNotificationTypeSharedCalendarInviteReplyDeclined: {
            request = _createNewBulletinRequestFromNotification(notification);
            // The reply's status travels in the bulletin's context, apart from the message text,
            // so a reader of the bulletin need not parse the wording to learn the answer.
            request->setContextValue(kAGXNotificationStatusContextKey, Value(notification->status()));
            if (request->title.empty()) request->title = localizedString("SHARED_REMINDER_LIST_INVITATION_ALERT_TITLE");
            request->message = cal::CalMessageStringForCalendarInviteReply(notification);
            request->sectionSubtype = kAGXReminderListInviteReplySubtype;
            request->modalAlertContent = pst::PSTContent::contentWithTitle(request->title, "", request->message);
            request->buttons = {pst::PSTButton::buttonWithTitle(localizedString("OK"), nullptr)};
            break;
        }
        default: return nullptr;
    }
    auto sound = pst::PSTSound::alertSoundWithToneAlertType(kSharedListToneAlertType);
    // The test keeps begin() from being dereferenced on an empty collection; without a subsection
    // the sound simply carries no account.
    if (!request->subsectionIDs.empty()) sound->accountIdentifier = *request->subsectionIDs.begin();
    request->sound = sound;
    return request;
}

// Brings the store into line with the monitor and tells whether anything changed. It starts by
// taking every stored ID as stale and strikes off those the monitor still lists. With A and B
// stored and B and C listed, B is struck off, C is added, A is left over and removed, and the
// result is true.
bool AGXPSTReminderProvider::_loadNotifications() {
    std::set<std::string> stale;
    invitesQueue_->sync([&] {
        if (!reminderListNotifications_) return;
        for (const auto& [recordID, request] : *reminderListNotifications_) stale.insert(recordID);
    });
    bool changed = false;
    TSVNLog(kTSVNLogInfo, TSVNReminderProviderLogFacility, "Fetching notifications from the monitor.");
    for (const auto& reference : notificationMonitor_->reminderNotificationReferences()) {
        const auto& notification = reference ? reference->notification() : nullptr;
        // This test comes before the erase below, so a stored notification that has since been
        // hidden keeps its ID in the stale set and is removed at the end like one that has
        // vanished.
        if (!notification || notification->URI().empty() || notification->hiddenFromNotificationCenter()) continue;
        if (stale.erase(notification->URI())) continue;  // stored already; the entry stays
        if (auto request = _bulletinRequestWithTessivane(notification)) {
            TSVNLog(kTSVNLogInfo, TSVNReminderProviderLogFacility, "Adding notification for {}.", request->recordID);
            // Keeping the existing entry matters when the monitor lists one URI twice: the second
            // pass no longer finds the ID in the stale set and builds another request, which must
            // not displace the first.
            _addNotification(request, false);
            changed = true;
        }
    }
    invitesQueue_->sync([&] {
        for (const auto& recordID : stale) {
            TSVNLog(kTSVNLogInfo, TSVNReminderProviderLogFacility, "Removing invalid notification for {}.", recordID);
            // Erases directly, since this block already runs on invitesQueue_. The store is tested
            // again because the lock was given up after the IDs were collected.
            if (reminderListNotifications_) reminderListNotifications_->erase(recordID);
            pst::PSTDataProviderWithdrawBulletinsWithRecordID(*this, recordID);
            changed = true;
        }
    });
    return changed;
}

// The load runs on loaderQueue_, so loads follow one another and the caller does not wait. The
// bulletins are invalidated only when _loadNotifications reports a change, which spares the server
// a new request after a reload that found nothing.
void AGXPSTReminderProvider::_reloadInvitesIfNeeded() {
    auto weak = weakSelf<AGXPSTReminderProvider>();
    loaderQueue_->async([weak] {
        auto self = weak.lock();
        if (!self || !self->_loadNotifications()) return;
        TSVNLog(kTSVNLogInfo, TSVNReminderProviderLogFacility, "invalidating bulletins");
        pst::PSTDataProviderInvalidateBulletins(*self);
    });
}

void AGXPSTReminderProvider::_notificationsChanged(const kestros::notify::Notification& notification) {
    TSVNLog(kTSVNLogInfo, TSVNReminderProviderLogFacility, "Notification received: [{}]", notification.name);
    _reloadInvitesIfNeeded();
}

// Registered in dataProviderDidLoad like the other two observers, but a changed count alone alters
// no bulletin: additions and removals arrive through _notificationsChanged and
// _unalertedNotificationsReceived.
void AGXPSTReminderProvider::_notificationCountChanged(const kestros::notify::Notification& notification) {
    (void)notification;
}

// Handles notifications the wearer has not been alerted to yet, in three steps: build and store
// the requests, withdraw bulletins whose notification is gone, then post the new ones. Unlike
// _loadNotifications it posts each bulletin itself instead of invalidating the whole set.
void AGXPSTReminderProvider::_unalertedNotificationsReceived(const kestros::notify::Notification& notification) {
    const auto notifications = notificationMonitor_->notificationsForUserInfo(notification.userInfo, cal::AGXReminderNotificationsKey);
    const double now = kestros::time::absoluteTime();
    std::vector<BulletinRequestPtr> posted;
    for (const auto& item : notifications) {
        auto request = _bulletinRequestWithTessivane(item);
        if (!request) continue;
        // One time is taken for the whole batch, so bulletins that arrive together share the same
        // recency and do not drift apart by the time spent building them.
        request->recencyDate = now;
        _addNotification(request, true);
        posted.push_back(request);
    }

    std::set<std::string> current;
    for (const auto& reference : notificationMonitor_->reminderNotificationReferences()) {
        if (reference && reference->notification() && !reference->notification()->URI().empty()) {
            current.insert(reference->notification()->URI());
        }
    }
    // The entry itself stays until the next load removes it.
    for (const auto& request : _reminderListNotifications()) {
        if (current.count(request->recordID)) continue;
        TSVNLog(kTSVNLogInfo, TSVNReminderProviderLogFacility, "Withdrawing bulletin for no-longer-existent notification {}", request->recordID);
        pst::PSTDataProviderWithdrawBulletinsWithRecordID(*this, request->recordID);
    }
    for (const auto& request : posted) {
        TSVNLog(kTSVNLogInfo, TSVNReminderProviderLogFacility, "posting bulletin for notification {}", request->recordID);
        // Withdrawing first lets a repeated notification, which has the same record ID, come up as
        // a new bulletin instead of standing beside the old one. What is handed over is a copy, so
        // the stored request remains a separate object.
        pst::PSTDataProviderWithdrawBulletinsWithRecordID(*this, request->recordID);
        pst::PSTDataProviderAddBulletin(*this, request->copy(), true);
    }
}

// ---- lists and quick actions ----

std::vector<AGXPSTReminderProvider::CalendarPtr> AGXPSTReminderProvider::_sortedListOfCalendarsFromEventStore(
    const StorePtr& eventStore) {
    // The fixed key would become the list's name: the wearer sees the localised one.
    std::string newListTitle = localizedString(kDefaultTaskCalendarNameKey);
    if (newListTitle.empty()) newListTitle = kDefaultTaskCalendarFallbackName;
    std::vector<CalendarPtr> lists;
    // The lists come out flat: group order first, then the order within each group. The title is
    // passed along for a list that may have to be made, so it must be settled before this call.
    for (const auto& group : RemindersCalendarSourceInfo::sortedGroupsOfCalendarsInEventStore(eventStore, false, newListTitle)) {
        for (const auto& list : group->calendarArray()) lists.push_back(list);
    }
    return lists;
}

// Puts the default list first and follows it with the leading others in sorted order. If the
// maximum were 3, the default B and the sorted lists A, B, C, D would give B, A, C, D. Without a
// default list the result is just the first sorted ones.
std::vector<AGXPSTReminderProvider::ShortcutItemPtr> AGXPSTReminderProvider::_leapdeckRemindersShortcutItemsFromEventStore(
    const StorePtr& eventStore) {
    std::vector<CalendarPtr> ordered;
    const CalendarPtr defaultList = eventStore ? eventStore->defaultCalendarForNewReminders() : nullptr;
    if (defaultList) ordered.push_back(defaultList);
    const auto sorted = _sortedListOfCalendarsFromEventStore(eventStore);
    const size_t limit = std::min(sorted.size(), kAGXRemindersQuickActionMaximumOtherLists);
    size_t added = 0;
    for (const auto& list : sorted) {
        if (added >= limit) break;
        // Compared by identifier, since the two pointers may be different objects for one list.
        // The default is skipped before the count goes up, so it does not use up a place meant for
        // another list.
        if (defaultList && list->calendarIdentifier() == defaultList->calendarIdentifier()) continue;
        ordered.push_back(list);
        ++added;
    }

    std::vector<ShortcutItemPtr> items;
    items.reserve(kAGXRemindersQuickActionMaximumOtherLists + 1);
    const std::string format = localizedString("NEW_IN_LIST_FORMAT");
    for (const auto& list : ordered) {
        auto item = kestros::wlx::LDSApplicationShortcutItem::create(kAGXRemindersQuickActionNewType,
                                                                     AGXFormatLocalizedString(format, {list->title()}));
        // The list is named by its identifier and not by its title, which can be shared by two
        // lists or be changed after the item has been published.
        item->setUserInfo(Value::dictionary({{kAGXRemindersQuickActionNewIdentifierKey, Value(list->calendarIdentifier())}}));
        item->setIcon(kestros::wlx::LDSApplicationShortcutIcon::iconWithType(kAGXRemindersQuickActionIconType));
        items.push_back(item);
    }
    return items;
}

}  // namespace peltocalendar
