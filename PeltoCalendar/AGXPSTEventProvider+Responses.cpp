// The wearer's hand on the event section's bulletins: answering an invitation, and clearing.

#include "PeltoCalendar/AGXPSTEventProvider.h"
#include "PeltoCalendar/TSVNLog.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarNotifications.h"
#include "kestros/calendar/RemoteMutator.h"

namespace peltocalendar {

namespace pst = kestros::postrel::provider;
namespace cal = kestros::calendar;

void AGXPSTEventProvider::_setParticipantStatus(int64_t participantStatus, const std::string& recordID) {
    // Order: the invites queue, then (inside the base) the db queue.
    invitesQueue_->sync([&] {
        std::string target = recordID;
        if (notifications_) {
            auto it = notifications_->find(recordID);
            if (it != notifications_->end() && it->second && !it->second->recordID.empty()) target = it->second->recordID;
        }
        if (target.empty()) return;
        performCalendarItemForRecordID(target, [participantStatus, target](const CalendarItemPtr& item) {
            auto event = std::dynamic_pointer_cast<cal::CalEvent>(item);
            if (!event) return;
            event->setParticipationStatus(participantStatus);
            event->setInvitationStatus(cal::kCalInvitationStatusNone);
            TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "Set participant status:{} recordID:{}", participantStatus, target);
            cal::CalRemoteMutator::create()->setParticipantStatus(participantStatus, cal::kCalSpanAllEvents, event);
        });
    });
}

kestros::plist::Value AGXPSTEventProvider::clearedInfoForBulletins(const pst::PSTBulletinSet& bulletins,
                                                                   const kestros::plist::Value& lastClearedInfo) {
    TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "Clear requested.");

    StorePtr store;
    bool storeFetched = false;
    auto theStore = [&]() -> const StorePtr& {
        if (!storeFetched) {
            store = eventStore();
            storeFetched = true;
        }
        return store;
    };
    auto notificationWithObjectURL = [&](const std::string& url) -> NotificationPtr {
        const auto objectID = cal::CalObjectID::objectIDWithURL(url);
        if (!objectID || !theStore()) return nullptr;
        return std::dynamic_pointer_cast<cal::CalNotification>(theStore()->publicObjectWithObjectID(*objectID));
    };

    std::vector<std::shared_ptr<cal::CalEvent>> invitations;
    std::vector<std::shared_ptr<cal::CalCalendar>> sharedCalendarInvitations;
    std::vector<NotificationPtr> resourceChanges;
    std::vector<NotificationPtr> inviteReplies;
    std::vector<BulletinRequestPtr> clearedAlerts;

    for (const auto& bulletin : bulletins) {
        if (!bulletin) continue;
        switch (bulletin->sectionSubtype) {
        case kAGXInvitationSubtype:
            if (theStore()) {
                auto event = theStore()->_eventWithURI(bulletin->recordID, false);
                if (event && event->invitationStatus() != cal::kCalInvitationStatusNone) invitations.push_back(std::move(event));
            }
            break;
        case kAGXSharedCalendarInvitationSubtype:
            if (theStore()) {
                if (auto calendar = theStore()->calendarWithExternalURI(bulletin->recordID))
                    sharedCalendarInvitations.push_back(std::move(calendar));
            }
            break;
        case kAGXResourceChangeSubtype:
            if (auto change = notificationWithObjectURL(_resourceChangeURIFromBulletin(bulletin)))
                resourceChanges.push_back(std::move(change));
            break;
        case kAGXInviteReplySubtype:
            if (auto reply = notificationWithObjectURL(bulletin->recordID)) inviteReplies.push_back(std::move(reply));
            break;
        case kAGXUpcomingEventSubtype:
            clearedAlerts.push_back(bulletin);
            break;
        default:
            break;
        }
    }

    if (!invitations.empty()) {
        TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "Marking {} invitations as read.", invitations.size());
        if (auto status = store->setInvitationStatus(cal::kCalInvitationStatusSeen, invitations); !status.ok())
            TSVNLog(kTSVNLogError, TSVNEventProviderLogFacility, "Error marking events as read: {}", status.error().description());
    }
    if (!sharedCalendarInvitations.empty()) {
        TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "Marking {} shared calendar invitations as read.",
                sharedCalendarInvitations.size());
        if (auto status = store->hideCalendarsFromNotificationCenter(sharedCalendarInvitations); !status.ok())
            TSVNLog(kTSVNLogError, TSVNEventProviderLogFacility, "Error marking calendars as read: {}", status.error().description());
    }
    if (!resourceChanges.empty()) {
        TSVNLog(kTSVNLogError, TSVNEventProviderLogFacility, "Deleting {} resource changes.", resourceChanges.size());
        if (auto status = store->removeResourceChanges(resourceChanges); !status.ok())
            TSVNLog(kTSVNLogError, TSVNEventProviderLogFacility, "Error removing resource changes: {}", status.error().description());
    }
    if (!inviteReplies.empty()) {
        TSVNLog(kTSVNLogError, TSVNEventProviderLogFacility, "Deleting {} invite replies.", inviteReplies.size());
        if (auto status = store->removeInviteReplyNotifications(inviteReplies); !status.ok())
            TSVNLog(kTSVNLogError, TSVNEventProviderLogFacility, "Error removing invite reply notifications: {}",
                    status.error().description());
    }
    if (!clearedAlerts.empty()) clearAlerts(clearedAlerts);

    // After a load already queued there; returns once this load has finished.
    loaderQueue_->sync([&] {
        notificationMonitor_->attemptReloadSynchronously(true);
        _loadNotifications();
    });

    return AGXPSTDataProvider::clearedInfoForBulletins(bulletins, lastClearedInfo);
}

}  // namespace peltocalendar
