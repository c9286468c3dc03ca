// What the event provider adds to the base's upcoming-event alerts: the modal texts, the view
// button and URL, the location rule and the snooze (or report-a-problem) action.

#include "PeltoCalendar/AGXPSTEventProvider.h"
#include "PeltoCalendar/TSVNLog.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/calendar/CalendarUIKit.h"
#include "kestros/location/LocationAuthorization.h"
#include "kestros/location/LocationManager.h"

namespace peltocalendar {

namespace pst = kestros::postrel::provider;
namespace cal = kestros::calendar;

namespace {

std::string recordIDOf(const AGXCalendarItemAlertInfoPtr& alertInfo) { return alertInfo ? alertInfo->recordID() : std::string(); }

}  // namespace

std::optional<std::string> AGXPSTEventProvider::emptyModalTitle() { return localizedString("NO_EVENT_TITLE"); }

std::optional<std::string> AGXPSTEventProvider::actionButtonTitleForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    (void)alertInfo;
    return std::nullopt;
}

std::string AGXPSTEventProvider::viewButtonTitleForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    (void)alertInfo;
    return localizedString("VIEW_EVENT");
}

std::optional<std::string> AGXPSTEventProvider::defaultURLForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    if (!alertInfo) return std::nullopt;
    std::string url = alertInfo->entityID();
    if (alertInfo->latestHypothesis()) url += "?travel=true";
    return url;
}

std::optional<std::string> AGXPSTEventProvider::modalMessageForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    std::string message;
    if (!alertInfo) return message;
    if (const auto& eventDate = alertInfo->eventDate()) {
        const auto& factory = cal::CalUIStringFactory::shared();
        std::string dateText = factory.dateStringForDate(*eventDate, alertInfo->allDay(), false);
        const auto& zone = alertInfo->eventTimeZone();
        if (zone && !alertInfo->allDay()) {
            // Offsets at the event's date, so that a daylight-saving change between now and then
            // counts.
            const cal::TimeZone deviceZone = cal::CalSystemTimeZone();
            if (zone->secondsFromGMT(*eventDate) != deviceZone.secondsFromGMT(*eventDate))
                dateText = fillFormat(localizedString("ALARM_OTHER_TIMEZONE_FORMAT"),
                                      {dateText, factory.timeStringForDate(*eventDate, *zone)});
        }
        message += dateText;
    }
    if (const auto& location = alertInfo->location(); location && !location->empty()) {
        if (!message.empty()) message += "\n";
        message += *location;
    }
    if (const auto& hypothesis = alertInfo->latestHypothesis()) {
        const auto text = timeMessageForHypothesis(hypothesis);
        if (text && !text->empty()) {
            if (!message.empty()) message += "\n\n";
            message += *text;
        }
    }
    return message;
}

bool AGXPSTEventProvider::allowsLocationAlerts() {
    using kestros::location::AuthorizationStatus;
    const AuthorizationStatus app = kestros::location::LocationManager::authorizationStatus(kAGXCalendarApplicationBundleIdentifier);
    if (app == AuthorizationStatus::Restricted || app == AuthorizationStatus::Denied) return false;
    return kestros::location::authorizationStatusForBundlePath(cal::kCalLocationBundlePath) ==
           AuthorizationStatus::AuthorizedAlways;
}

std::vector<ActionPtr> AGXPSTEventProvider::supplementaryActionsForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo,
                                                                             const BulletinRequestPtr& bulletin) {
    auto actions = AGXPSTDataProvider::supplementaryActionsForAlertInfo(alertInfo, bulletin);
    if (auto action = _snoozeOrReportAProblemActionForAlertInfo(alertInfo)) actions.push_back(std::move(action));
    return actions;
}

std::vector<ActionPtr> AGXPSTEventProvider::supplementaryActionsForCompactLayoutForAlertInfo(
    const AGXCalendarItemAlertInfoPtr& alertInfo, const BulletinRequestPtr& bulletin) {
    auto actions = AGXPSTDataProvider::supplementaryActionsForCompactLayoutForAlertInfo(alertInfo, bulletin);
    if (auto action = _snoozeOrReportAProblemActionForAlertInfo(alertInfo)) actions.push_back(std::move(action));
    if (auto directions = directionsActionForAlertInfo(alertInfo)) actions.push_back(std::move(directions));
    return actions;
}

void AGXPSTEventProvider::setUpLayoutDataForPluginWithBulletin(const BulletinRequestPtr& bulletin,
                                                               const AGXCalendarItemAlertInfoPtr& alertInfo) {
    (void)bulletin;
    (void)alertInfo;
}

ActionPtr AGXPSTEventProvider::_snoozeActionWithAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    if (!alertInfo || !alertInfo->alarmID()) return nullptr;
    auto weak = weakEventProvider();
    auto action = pst::PSTAction::actionWithCallblock([weak, alertInfo] {
        TSVNLog(kTSVNLogDebug, TSVNDataProviderLogFacility, "The user tapped the 'Snooze' action.  Alert info entityID: [{}]",
                alertInfo->entityID());
        if (auto self = weak.lock()) {
            self->acknowledgeAlert(alertInfo, [](const CalendarItemPtr& item, const AlarmPtr& alarm) {
                if (item && alarm) item->snoozeAlarm(alarm, kAGXEventSnoozeInterval);
            });
        }
        if (alertInfo->latestHypothesis())
            cal::CalUsageStatistics::addToScalar("travelAdvisory.userAction.snooze", 1, kAGXTravelAdviceCounterDomain);
    });
    action->identifier = kAGXSnoozeActionIdentifier;
    action->appearance = pst::PSTAppearance::appearanceWithTitle(localizedString("SNOOZE_ALARM"));
    action->activationMode = 1;
    return action;
}

ActionPtr AGXPSTEventProvider::_snoozeOrReportAProblemActionForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    if (_shouldRequestReportAProblemAction()) {
        if (auto action = _reportAProblemActionForAlertInfo(alertInfo)) {
            TSVNLog(kTSVNLogDebug, TSVNEventProviderLogFacility,
                    "Generated a 'Report a Problem' action for alertInfo with recordID: [{}].", recordIDOf(alertInfo));
            TSVNLog(kTSVNLogDebug, TSVNEventProviderLogFacility,
                    "Since a 'Report a Problem' action was generated, the 'Snooze' action will be hidden.  alertInfo recordID: [{}].",
                    recordIDOf(alertInfo));
            return action;
        }
    } else {
        TSVNLog(kTSVNLogDebug, TSVNEventProviderLogFacility,
                "Will not request a 'Report a Problem' action for alertInfo with recordID: [{}].", recordIDOf(alertInfo));
    }
    return _snoozeActionWithAlertInfo(alertInfo);
}

bool AGXPSTEventProvider::_shouldRequestReportAProblemAction() {
    if (!cal::CalIsInternalDevice()) return false;
    return cal::CalendarPreferences::shared().showReportAProblemNotificationButton();
}

ActionPtr AGXPSTEventProvider::_reportAProblemActionForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    if (!alertInfo) {
        TSVNLog(kTSVNLogWarning, TSVNEventProviderLogFacility,
                "No 'alertInfo' provided.  Will not generate a 'Report a problem' action.");
        return nullptr;
    }
    if (!alertInfo->latestHypothesis()) {
        TSVNLog(kTSVNLogDebug, TSVNEventProviderLogFacility,
                "The 'alertInfo' does not have a hypothesis.  Will not generate a 'Report a problem' action for the alertInfo "
                "with recordID: [{}].",
                alertInfo->recordID());
        return nullptr;
    }
    if (!cal::CalLoadOptionalFramework(cal::kCalOptionalFrameworkDiagnostics)) {
        TSVNLog(kTSVNLogDebug, TSVNEventProviderLogFacility,
                "Could not load the diagnostics framework.  Will not generate a 'Report a problem' action.");
        return nullptr;
    }
    TSVNLog(kTSVNLogDebug, TSVNEventProviderLogFacility,
            "'Report a problem' actions are not available on this device.  Will not generate one for the alertInfo with "
            "recordID: [{}].",
            alertInfo->recordID());
    return nullptr;
}

}  // namespace peltocalendar
