// The texts of a reminder alert and the custom action that follows the reminder's link: a call, a
// video call, a message, an app link or any other URL.

#include <chrono>

#include "PeltoCalendar/AGXPSTReminderProvider+Internal.h"
#include "PeltoCalendar/AGXPSTReminderProvider.h"
#include "PeltoCalendar/TSVNLog.h"
#include "kestros/activity/Workspace.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/contacts/PhoneNumbers.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/ui/SystemColors.h"

namespace peltocalendar {

namespace cal = kestros::calendar;
namespace pst = kestros::postrel::provider;
using reminders::deviceCanMakeCellularCalls;
using reminders::schemeOf;

namespace {

constexpr char kOpenLinkCounter[] = "alarm.fire.openLink";
// How long the button title waits for the app-link service before it asks the workspace.
constexpr auto kAppLinkWait = std::chrono::seconds(5);

enum class LinkKind { None, AppLink, Call, VideoCall, Message, Reminder, OtherURL };

// The kind of the action URL alone (the app link is looked at by the callers where it matters).
LinkKind actionKind(const AGXCalendarItemAlertInfoPtr& info) {
    if (!info || !info->action()) return LinkKind::None;
    const std::string scheme = schemeOf(info->action());
    if (scheme == "tel" && deviceCanMakeCellularCalls()) return LinkKind::Call;
    if (scheme == "visoral") return LinkKind::VideoCall;
    if (scheme == "sms" || scheme == "message") return LinkKind::Message;
    if (scheme == cal::kCalReminderURLScheme) return LinkKind::Reminder;
    return LinkKind::OtherURL;
}

// The application that claims the URL: the app-link service's target, else the workspace's
// application for the URL (after its override).
std::optional<kestros::activity::KRApplicationRecordInfo> applicationForURL(const std::string& url) {
    struct Answer {
        std::mutex mutex;
        std::optional<kestros::activity::KRApplicationRecordInfo> application;
        kestros::dispatch::Semaphore done;
    };
    auto answer = std::make_shared<Answer>();
    kestros::activity::KRAppLinkService::appLinksWithURL(url, [answer](std::vector<kestros::activity::KRAppLink> links) {
        {
            std::lock_guard lock(answer->mutex);
            for (const auto& link : links) {
                if (link.targetApplication) {
                    answer->application = link.targetApplication;
                    break;
                }
            }
        }
        answer->done.signal();
    });
    if (answer->done.wait(kAppLinkWait)) {
        std::lock_guard lock(answer->mutex);
        if (answer->application) return answer->application;
    } else {
        TSVNLog(kTSVNLogWarning, TSVNReminderProviderLogFacility, "No answer from the app-link service in time; asking the workspace.");
    }
    auto& workspace = kestros::activity::KRWorkspace::shared();
    const std::string opened = workspace.URLOverrideForURL(url).value_or(url);
    return workspace.applicationForOpeningResource(opened);
}

}  // namespace

std::optional<std::string> AGXPSTReminderProvider::modalTitleForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    (void)alertInfo;
    return localizedString("TOPIC_REMINDER");
}

std::optional<std::string> AGXPSTReminderProvider::modalMessageForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    if (!alertInfo) return std::nullopt;
    const std::string title = alertInfo->title().value_or("");
    if (actionKind(alertInfo) != LinkKind::Call) return title;

    const std::string number = cal::CalURLResourceSpecifier(*alertInfo->action());
    const std::string formatted = _formattedPhoneNumberFromPhoneNumber(number);
    const auto label = _phoneNumberTypeStringFromPhoneNumber(number);
    if (formatted.empty()) return title;
    std::string line;
    if (label && !label->empty()) {
        line = AGXFormatLocalizedString(localizedString("PHONE_NUMBER_DISPLAY_FORMAT"), {*label, formatted});
        if (line.empty()) return title;
    } else {
        line = formatted;
    }
    return title + "\n" + line;
}

std::optional<std::string> AGXPSTReminderProvider::modalSubtitleForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    return modalMessageForAlertInfo(alertInfo);
}

std::optional<std::string> AGXPSTReminderProvider::emptyModalTitle() { return localizedString("NO_REMINDER_TITLE"); }

std::string AGXPSTReminderProvider::viewButtonTitleForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    (void)alertInfo;
    return localizedString("VIEW_REMINDER");
}

std::optional<std::string> AGXPSTReminderProvider::defaultURLForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    if (!alertInfo) return std::nullopt;
    // Two markers in a row, as the reminders app reads them.
    std::string url = alertInfo->entityID() + "?pst=true";
    if (alertInfo->location() && !alertInfo->location()->empty()) url += "?loc=true";
    return url;
}

std::optional<std::string> AGXPSTReminderProvider::messageStringForAlert(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    if (!alertInfo) return std::nullopt;
    const auto scheme = entityScheme();
    if (!scheme || cal::CalURLScheme(alertInfo->entityID()) != *scheme) return std::nullopt;
    const StorePtr store = eventStore();
    auto reminder = store ? store->reminderWithExternalURI(alertInfo->entityID()) : nullptr;
    if (!reminder || reminder->notes().empty()) return std::nullopt;
    return reminder->notes();
}

std::string AGXPSTReminderProvider::_formattedPhoneNumberFromPhoneNumber(const std::string& phoneNumber) {
    const std::string unescaped = cal::CalPercentUnescape(phoneNumber);
    auto parsed = kestros::contacts::PhoneNumber::phoneNumberWithStringValue(unescaped);
    return parsed ? parsed->formattedStringValue() : unescaped;
}

std::optional<std::string> AGXPSTReminderProvider::_phoneNumberTypeStringFromPhoneNumber(const std::string& phoneNumber) {
    namespace contacts = kestros::contacts;
    const std::string unescaped = cal::CalPercentUnescape(phoneNumber);
    if (contacts::authorizationStatusForEntityType(contacts::kContactEntityTypeContacts) !=
        contacts::ContactAuthorizationStatus::Authorized) {
        return std::nullopt;
    }
    auto parsed = contacts::PhoneNumber::phoneNumberWithStringValue(unescaped);
    if (!parsed) return std::nullopt;
    auto found = contacts::unifiedContactsMatchingPhoneNumber(*parsed, {contacts::kContactPhoneNumbersKey});
    if (found.error) return std::nullopt;
    for (const auto& contact : found.contacts) {
        for (const auto& labelled : contact.phoneNumbers) {
            auto number = contacts::PhoneNumber::phoneNumberWithStringValue(labelled.value);
            if (number && number->digits() == parsed->digits()) {
                return contacts::localizedStringForLabel(labelled.label.value_or(""));
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> AGXPSTReminderProvider::actionButtonTitleForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    if (!alertInfo) return std::nullopt;
    std::optional<kestros::activity::KRApplicationRecordInfo> application;
    if (alertInfo->appLink()) {
        if (auto bundleID = kestros::activity::bundleIdentifierForUserActivity(*alertInfo->appLink())) {
            application = kestros::activity::applicationRecordWithBundleIdentifier(*bundleID);
        }
    } else {
        switch (actionKind(alertInfo)) {
            case LinkKind::Call: return localizedString("CALL");
            case LinkKind::VideoCall: return localizedString("VISORAL");
            case LinkKind::Message: return localizedString("VIEW");
            case LinkKind::None:
            case LinkKind::Reminder: break;
            case LinkKind::AppLink:
            case LinkKind::OtherURL: application = applicationForURL(*alertInfo->action()); break;
        }
    }
    if (!application || application->localizedName.empty()) return std::nullopt;
    return AGXFormatLocalizedString(localizedString("OPEN_APP"), {application->localizedName});
}

std::optional<pst::PSTColor> AGXPSTReminderProvider::actionButtonColorForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    const LinkKind kind = actionKind(alertInfo);
    if (kind != LinkKind::Call && kind != LinkKind::VideoCall) return std::nullopt;
    const auto green = kestros::ui::SystemColors::green();
    return pst::PSTColor::colorWithRed(green.red, green.green, green.blue, green.alpha);
}

bool AGXPSTReminderProvider::shouldCompleteReminderWhenCustomActionExecuted(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    const LinkKind kind = actionKind(alertInfo);
    return kind == LinkKind::Call || kind == LinkKind::VideoCall;
}

ActionPtr AGXPSTReminderProvider::customActionSupplementaryActionForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo,
                                                                              const BulletinRequestPtr& bulletin) {
    if (!alertInfo) return nullptr;
    const auto title = actionButtonTitleForAlertInfo(alertInfo);
    const bool complete = shouldCompleteReminderWhenCustomActionExecuted(alertInfo);
    if (!title) return nullptr;

    auto weak = weakSelf<AGXPSTReminderProvider>();
    ActionPtr action;
    if (alertInfo->appLink()) {
        // The app-link path never completes the reminder.
        action = pst::PSTAction::actionWithCallblock([weak, alertInfo] {
            auto self = weak.lock();
            if (!self) return;
            cal::CalUsageStatistics::addToScalar(kOpenLinkCounter, 1, kAGXAlarmAlertCounterDomain);
            kestros::activity::KRWorkspace::shared().openUserActivity(
                alertInfo->appLink(), std::nullopt, [weak, alertInfo](std::optional<kestros::Error> error) {
                    auto self = weak.lock();
                    if (!self) return;
                    if (error) {
                        TSVNLog(kTSVNLogWarning, TSVNReminderProviderLogFacility, "Error opening app link: {}", error->description());
                        return;
                    }
                    self->acknowledgeAlert(alertInfo, [](const CalendarItemPtr&, const AlarmPtr& alarm) {
                        alarm->setAcknowledgedDate(cal::CalSimulatedDateForNow());
                    });
                });
        });
    } else {
        if (!alertInfo->action()) return nullptr;
        const std::string url = *alertInfo->action();
        if (bulletin) bulletin->setContextValue(kAGXActionURLContextKey, kestros::plist::Value(url));
        action = pst::PSTLaunchAction::launchActionWithURL(url, [weak, alertInfo, complete] {
            auto self = weak.lock();
            if (!self) return;
            cal::CalUsageStatistics::addToScalar(kOpenLinkCounter, 1, kAGXAlarmAlertCounterDomain);
            self->acknowledgeAlert(alertInfo, [complete](const CalendarItemPtr& item, const AlarmPtr& alarm) {
                alarm->setAcknowledgedDate(cal::CalSimulatedDateForNow());
                if (complete && item && item->isReminder()) {
                    if (auto reminder = std::dynamic_pointer_cast<cal::CalReminder>(item)) reminder->setCompleted(true);
                }
            });
        });
    }
    action->identifier = kAGXLaunchActionIdentifier;
    action->appearance = pst::PSTAppearance::appearanceWithTitle(*title);
    if (auto color = actionButtonColorForAlertInfo(alertInfo)) action->appearance->color = *color;
    return action;
}

}  // namespace peltocalendar
