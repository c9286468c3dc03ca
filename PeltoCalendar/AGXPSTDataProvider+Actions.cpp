// The actions of alarm alert bulletins: close, view, directions to the event's location and
// e-mail to its organizer, with the base answers of the action hooks.

#include <algorithm>

#include "PeltoCalendar/AGXPSTDataProvider+Private.h"
#include "PeltoCalendar/AGXPSTDataProvider.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/location/LocationAuthorization.h"
#include "kestros/maps/MapLaunch.h"
#include "kestros/device/MailComposer.h"

namespace peltocalendar {

namespace cal = kestros::calendar;
namespace pst = kestros::postrel::provider;
namespace maps = kestros::maps;

namespace {

// These two name the app that is reported as having received a location when the view action opens
// a location-based alert.
constexpr char kRemindersBundleIdentifier[] = "com.quillon.reminders";
constexpr char kCalendarBundleIdentifier[] = "com.quillon.datebel";

// The hypothesis is read when the user taps, not when the action is built, so an alert that gained
// travel advice after posting is counted too.
void countTravelAdvisoryAction(const AGXCalendarItemAlertInfoPtr& alertInfo, const char* key) {
    if (alertInfo && alertInfo->latestHypothesis()) {
        cal::CalUsageStatistics::addToScalar(key, 1, kAGXTravelAdviceCounterDomain);
    }
}

// The clock is read when the returned function runs, so the date is that of the tap. It changes
// the alarm in memory; _bulletinRequestAcknowledged calls it with a non-null alarm and then saves
// the item.
AGXPSTDataProvider::ItemAlarmAction acknowledgeNow() {
    return [](const CalendarItemPtr&, const AlarmPtr& alarm) { alarm->setAcknowledgedDate(detail::simulatedNow()); };
}

}  // namespace

// ---- close ----

ActionPtr AGXPSTDataProvider::_closeActionForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo, bool isReminderAlert) {
    // A strong pointer would form a cycle: the provider holds the request in alerts_, the request
    // holds this action, and the action would hold the provider. With a weak one, a tap after the
    // provider is gone does nothing.
    const auto weak = weakProvider();
    auto close = pst::PSTAction::actionWithCallblock([weak, alertInfo] {
        auto self = weak.lock();
        if (!self) return;
        AGXDPLog(kTSVNLogDebug, "The user tapped the 'Close' action.  Alert info entityID: [{}]", alertInfo->entityID());
        cal::CalUsageStatistics::addToScalar("alarm.fire.close", 1, kAGXAlarmAlertCounterDomain);
        const std::string recordID = alertInfo->recordID();
        // The request is looked up before the acknowledgement below, which withdraws the bulletin
        // and erases its entry. It is null if the alert has already been removed, and
        // bulletinClosed is then called with null.
        const BulletinRequestPtr request = self->alertQueue_->syncValue([&]() -> BulletinRequestPtr {
            const auto it = self->alerts_.find(recordID);
            return it == self->alerts_.end() ? nullptr : it->second;
        });
        self->bulletinClosed(request);
        self->_bulletinRequestAcknowledged(request, alertInfo, acknowledgeNow());
        countTravelAdvisoryAction(alertInfo, "travelAdvisory.userAction.close");
    });
    close->identifier = kAGXCloseActionIdentifier;
    close->activationMode = 1;
    // The title is settled when the action is built. A reminder reads "STOP_REMINDING" while
    // refiring is on; an event, or a reminder without refiring, reads "CLOSE".
    close->appearance =
        pst::PSTAppearance::appearanceWithTitle(localizedString(isReminderAlert && _shouldRefire() ? "STOP_REMINDING" : "CLOSE"));
    return close;
}

// ---- view ----

std::optional<std::string> AGXPSTDataProvider::defaultURLForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    return alertInfo->entityID();
}

std::string AGXPSTDataProvider::viewButtonTitleForAlertInfo(const AGXCalendarItemAlertInfoPtr&) {
    return localizedString("VIEW");
}

// Builds a launch action that opens the item's URL and acknowledges its alarm on tap. The URL is
// resolved once, here, and captured, so the flags tested on tap are those of the URL that was
// launched. A hook that returns no URL leads to an empty one.
ActionPtr AGXPSTDataProvider::viewActionForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    const std::string url = defaultURLForAlertInfo(alertInfo).value_or("");
    const auto weak = weakProvider();
    auto view = pst::PSTLaunchAction::launchActionWithURL(url, [weak, alertInfo, url] {
        auto self = weak.lock();
        if (!self) return;
        AGXDPLog(kTSVNLogDebug, "The user tapped the 'View' action.  Alert info entityID: [{}]", alertInfo->entityID());
        self->acknowledgeAlert(alertInfo, acknowledgeNow());
        // The kind of item comes from the entity ID, but the flag is sought in the launch URL,
        // which defaultURLForAlertInfo may have made different. A reminder URL ending in
        // "?loc=true" reports a received location for the reminders app, and an event URL with
        // "travel=true" does so for the calendar app, both subject to allowsLocationAlerts() at
        // the time of the tap.
        if (detail::isReminderURL(alertInfo->entityID()) && url.find("loc=true") != std::string::npos) {
            if (self->allowsLocationAlerts()) kestros::location::appReceivedLocation(kRemindersBundleIdentifier);
        } else if (detail::isEventURL(alertInfo->entityID()) && url.find("travel=true") != std::string::npos) {
            if (self->allowsLocationAlerts()) kestros::location::appReceivedLocation(kCalendarBundleIdentifier);
        }
        countTravelAdvisoryAction(alertInfo, "travelAdvisory.userAction.view");
    });
    // _bulletinRequestWithAlertInfo replaces this identifier when it uses the action as the
    // bulletin's default action.
    view->identifier = kAGXViewActionIdentifier;
    view->appearance = pst::PSTAppearance::appearanceWithTitle(viewButtonTitleForAlertInfo(alertInfo));
    return view;
}

// ---- supplementary actions ----

std::vector<ActionPtr> AGXPSTDataProvider::supplementaryActionsForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo,
                                                                            const BulletinRequestPtr& bulletin) {
    std::vector<ActionPtr> actions;
    // The list order is custom action, directions, mail. An alert that is not for an event stops
    // after the custom action.
    if (auto custom = customActionSupplementaryActionForAlertInfo(alertInfo, bulletin)) actions.push_back(custom);
    if (!detail::isEventURL(alertInfo->entityID())) return actions;
    if (auto directions = directionsActionForAlertInfo(alertInfo)) actions.push_back(directions);

    const auto& address = alertInfo->organizerEmailAddress();
    // The address is tested for presence before it is dereferenced, so these conditions must keep
    // their order. The mail account is asked about last, when an address is known to exist.
    if (!alertInfo->hasOrganizerThatIsNotCurrentUser() || !address || address->empty() ||
        !kestros::device::MailComposeViewController::canSendMail()) {
        AGXDPLog(kTSVNLogDebug,
                 "Will not add 'Email sender' supplementary action: no organizer other than the user, no address or no "
                 "mail account.  Alert info entityID: [{}]",
                 alertInfo->entityID());
        return actions;
    }
    // A missing and an empty title are treated alike: both use the localized placeholder as the
    // subject.
    const std::string subject = alertInfo->title() && !alertInfo->title()->empty()
                                    ? *alertInfo->title()
                                    : localizedString("EMAIL_SENDER_UNKNOWN_TITLE");
    // The address is someone else's text: escaped like the subject, so that it cannot add fields
    // ("?cc=", "&body=") to the mail.
    const std::string mailto = fmt::format("mailto:{}?subject={}", detail::percentEscapeForURLComponent(*address),
                                           detail::percentEscapeForURLComponent(subject));
    AGXDPLog(kTSVNLogDebug, "Added 'Email sender' supplementary action.  'mailto' string: [{}] Alert info entityID: [{}]",
             mailto, alertInfo->entityID());
    // The callback needs no provider, just the alert info, so nothing is captured weakly. Sending
    // a mail does not acknowledge the alarm.
    auto mail = pst::PSTLaunchAction::launchActionWithURL(mailto, [alertInfo] {
        AGXDPLog(kTSVNLogDebug, "The user tapped the 'Email sender' action.  Alert info entityID: [{}]", alertInfo->entityID());
        countTravelAdvisoryAction(alertInfo, "travelAdvisory.userAction.emailSender");
    });
    mail->identifier = kAGXMailActionIdentifier;
    mail->appearance = pst::PSTAppearance::appearanceWithTitle(localizedString("MAIL_ALARM"));
    actions.push_back(mail);
    return actions;
}

// The compact layout leaves out directions and mail, even for events that would get them in the
// default layout.
std::vector<ActionPtr> AGXPSTDataProvider::supplementaryActionsForCompactLayoutForAlertInfo(
    const AGXCalendarItemAlertInfoPtr& alertInfo, const BulletinRequestPtr& bulletin) {
    std::vector<ActionPtr> actions;
    if (auto custom = customActionSupplementaryActionForAlertInfo(alertInfo, bulletin)) actions.push_back(custom);
    return actions;
}

// ---- directions ----

ActionPtr AGXPSTDataProvider::directionsActionForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    // Builds the directions action in stages, and any stage that fails returns null, which
    // supplementaryActionsForAlertInfo takes as "leave it out". It needs an event, a place, the
    // map framework's symbols, a directions mode and finally a URL.
    if (!detail::isEventURL(alertInfo->entityID())) return nullptr;
    const bool hasHandle = alertInfo->plotwynHandle() && !alertInfo->plotwynHandle()->empty();
    // Either coordinates or a non-empty map handle is enough. An address text alone is not, since
    // neither branch below can build a URL from it.
    if (!alertInfo->hasGeoLocationCoordinates() && !hasHandle) {
        AGXDPLog(kTSVNLogDebug,
                 "The alert info doesn't contain a stuctured location.  Will not add 'Directions' supplementary action.  "
                 "Alert info entityID: [{}]",
                 alertInfo->entityID());
        return nullptr;
    }
    const maps::MapFrameworkSymbols symbols = maps::mapFrameworkSymbols();
    // The symbols are looked up at run time and may be absent. directionsModeKey is dereferenced
    // below, so this test has to come first.
    if (!symbols.placemarkClass || !symbols.mapItemClass || !symbols.launchIntoNavigationKey || !symbols.directionsModeKey) {
        AGXDPLog(kTSVNLogWarning,
                 "Map symbols are missing.  Will not add 'Directions' supplementary action.  Alert info entityID: [{}]",
                 alertInfo->entityID());
        return nullptr;
    }
    const auto mode = _directionsModeForAlertInfo(alertInfo);
    if (!mode) {
        AGXDPLog(kTSVNLogDebug,
                 "Could not find directions mode.  Will not add 'Directions' supplementary action.  Alert info entityID: [{}]",
                 alertInfo->entityID());
        return nullptr;
    }
    AGXDPLog(kTSVNLogDebug, "Using directions mode [{}] for alert info entityID: [{}]", *mode, alertInfo->entityID());
    const auto options = kestros::plist::Value::dictionary({{*symbols.directionsModeKey, kestros::plist::Value(*mode)}});

    std::optional<std::string> url;
    // The handle wins when both are present; the coordinates, address and location name are then
    // not used.
    if (hasHandle) {
        url = maps::urlForMapItemHandles({*alertInfo->plotwynHandle()}, options);
        AGXDPLog(kTSVNLogDebug, "Map handle found.  Generated URL: [{}]", url.value_or("(null)"));
    } else {
        maps::Placemark placemark;
        placemark.coordinate.latitude = alertInfo->geoLocationCoordinates().latitude;
        placemark.coordinate.longitude = alertInfo->geoLocationCoordinates().longitude;
        if (alertInfo->locationAddress()) {
            // The whole address goes in as a single entry of the address lines, without being
            // split.
            placemark.addressDictionary = kestros::plist::Value::dictionary(
                {{"FormattedAddressLines", kestros::plist::Value::array({kestros::plist::Value(*alertInfo->locationAddress())})}});
        }
        std::optional<std::string> name = alertInfo->location();
        // A location can span several lines, and the place name is wanted on one: "Room 4\nMain
        // Hall" becomes "Room 4 Main Hall".
        if (name) std::replace(name->begin(), name->end(), '\n', ' ');
        const auto item = maps::mapItemWithPlacemark(placemark, name);
        url = maps::urlForMapItems({item}, options);
        AGXDPLog(kTSVNLogDebug, "Geocoordinates found.  Generated URL: [{}]", url.value_or("(null)"));
    }
    if (!url) {
        AGXDPLog(kTSVNLogWarning, "No map item URL was generated.  Will not add 'Directions' supplementary action.");
        return nullptr;
    }
    const std::string launchURL = *url;
    // The action does no acknowledging; it counts the tap if the alert has a travel hypothesis and
    // leaves the alarm as it was.
    auto directions = pst::PSTLaunchAction::launchActionWithURL(launchURL, [alertInfo, launchURL] {
        AGXDPLog(kTSVNLogDebug, "The user tapped the 'Directions' action.  launchURL: [{}].  Alert info entityID: [{}]",
                 launchURL, alertInfo->entityID());
        countTravelAdvisoryAction(alertInfo, "travelAdvisory.userAction.directions");
    });
    directions->identifier = kAGXDirectionsActionIdentifier;
    directions->appearance = pst::PSTAppearance::appearanceWithTitle(localizedString("DIRECTIONS_ALARM"));
    AGXDPLog(kTSVNLogDebug, "Added 'Directions' supplementary action.  Action: [{}].  launchURL: [{}].  Alert info entityID: [{}]",
             directions->description(), launchURL, alertInfo->entityID());
    return directions;
}

// Starts from the default mode and replaces it when the alert's routing string stands for driving
// or walking. A missing string, or one of another route type, keeps the default.
std::optional<std::string> AGXPSTDataProvider::_directionsModeForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    const maps::MapFrameworkSymbols symbols = maps::mapFrameworkSymbols();
    // All three modes must be present, even though one is returned; a missing walking mode also
    // prevents driving directions.
    if (!symbols.directionsModeDefault || !symbols.directionsModeDriving || !symbols.directionsModeWalking) {
        AGXDPLog(kTSVNLogDebug, "The map framework's directions modes are missing.  Will not find a directions mode.");
        return std::nullopt;
    }
    if (!alertInfo) {
        AGXDPLog(kTSVNLogDebug, "'alertInfo' is nil.  Will not add find directions mode for alert info with entityID: [{}]",
                 "(null)");
        return std::nullopt;
    }
    std::optional<std::string> mode = symbols.directionsModeDefault;
    if (alertInfo->startLocationRouting()) {
        switch (cal::CalRouteTypeForRoutingString(alertInfo->startLocationRouting())) {
            case cal::kCalRouteTypeDriving: mode = symbols.directionsModeDriving; break;
            case cal::kCalRouteTypeWalking: mode = symbols.directionsModeWalking; break;
            default: break;
        }
    }
    return mode;
}

// ---- hooks with base answers ----

ActionPtr AGXPSTDataProvider::customActionSupplementaryActionForAlertInfo(const AGXCalendarItemAlertInfoPtr&,
                                                                          const BulletinRequestPtr&) {
    // Null keeps the custom entry out of both the default and the compact list, since both test
    // the result before adding it.
    return nullptr;
}

std::optional<std::string> AGXPSTDataProvider::actionButtonTitleForAlertInfo(const AGXCalendarItemAlertInfoPtr&) {
    return std::nullopt;
}

std::optional<pst::PSTColor> AGXPSTDataProvider::actionButtonColorForAlertInfo(const AGXCalendarItemAlertInfoPtr&) {
    return std::nullopt;
}

bool AGXPSTDataProvider::shouldCompleteReminderWhenCustomActionExecuted(const AGXCalendarItemAlertInfoPtr&) {
    return false;
}

}  // namespace peltocalendar
