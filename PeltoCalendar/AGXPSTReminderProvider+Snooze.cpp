// The complete and snooze actions of a reminder alert, the supplementary actions of its full and
// compact layouts and the layout data the notification's view reads (main actions, the snooze
// options behind one button, the bold action).

#include "PeltoCalendar/AGXPSTReminderProvider+Internal.h"
#include "PeltoCalendar/AGXPSTReminderProvider.h"
#include "PeltoCalendar/TSVNLog.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/calendar/RemoteMutator.h"
#include "kestros/time/Clock.h"

namespace peltocalendar {

namespace cal = kestros::calendar;
namespace pst = kestros::postrel::provider;
using kestros::plist::Value;

namespace {

constexpr char kCompleteCounter[] = "alarm.fire.complete";
constexpr char kSnoozeCounter[] = "alarm.fire.snooze";
constexpr int64_t kRunsInBackground = 1;
// The evening span is offered until 16:59; its snooze ends at 19:00.
constexpr int kLastEveningHour = 16;
constexpr int kEveningHour = 19;

// Read anew at each call, so a changed preference takes effect with the next set of actions that
// is built.
bool refiringReminderAlarmsEnabled() { return cal::CalendarPreferences::shared().refiringReminderAlarmsEnabled(); }

Value stringArray(const std::vector<std::string>& strings) {
    std::vector<Value> values;
    values.reserve(strings.size());
    for (const auto& s : strings) values.emplace_back(s);
    return Value::array(std::move(values));
}

}  // namespace

// The interval in seconds, one minute or fifteen, used for time span 0 of
// snoozeActionForAlertInfo. The other spans do not depend on this preference.
double AGXPSTReminderProvider::_defaultSnoozeTime() {
    return cal::CalendarPreferences::shared().useShortReminderSnoozeInterval() ? 60.0 : 900.0;
}

// No such action is offered for any alert, so a caller has to be ready for null.
ActionPtr AGXPSTReminderProvider::_remindMeWhenILeaveActionWithAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    (void)alertInfo;
    return nullptr;
}

// Builds a new action at each call, which is why callers may change its identifier without
// touching the one used elsewhere. The work happens when the action is chosen: acknowledgeAlert
// supplies the item and the alarm, and the block given to it marks both.
ActionPtr AGXPSTReminderProvider::_markAsCompletedActionWithAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    auto weak = weakSelf<AGXPSTReminderProvider>();
    auto action = pst::PSTAction::actionWithCallblock([weak, alertInfo] {
        auto self = weak.lock();
        if (!self || !alertInfo) return;
        cal::CalUsageStatistics::addToScalar(kCompleteCounter, 1, kAGXAlarmAlertCounterDomain);
        // Copied out before the block is made, so the block needs only the text for its log line
        // and not the alert info itself.
        const std::string recordID = alertInfo->recordID();
        self->acknowledgeAlert(alertInfo, [recordID](const CalendarItemPtr& item, const AlarmPtr& alarm) {
            alarm->setAcknowledgedDate(cal::CalSimulatedDateForNow());
            // The alarm is acknowledged whatever the item is; completing applies to reminders
            // alone, so any other item leaves the cast null and skips both the local change and
            // the remote one below.
            auto reminder = std::dynamic_pointer_cast<cal::CalReminder>(item);
            if (reminder) reminder->setCompleted(true);
            TSVNLog(kTSVNLogInfo, TSVNReminderProviderLogFacility, "Completed reminder: {}", recordID);
            if (reminder) cal::CalRemoteMutator::create()->setCompleted(true, reminder);
        });
    });
    action->identifier = kAGXMarkCompletedActionIdentifier;
    action->appearance = pst::PSTAppearance::appearanceWithTitle(localizedString("MARK_COMPLETED"));
    action->activationMode = kRunsInBackground;
    return action;
}

// Time spans are 0 for the default interval, 1 for an hour, 2 for this evening and 3 for tomorrow.
// Any other value keeps the presets: 900 seconds, the 15-minute identifier and an empty title.
// Null comes back only for the evening, so callers asking for span 2 must test the result.
ActionPtr AGXPSTReminderProvider::snoozeActionForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo, int32_t timeSpan) {
    double interval = 900.0;
    std::string title;
    std::string identifier = kAGXRemindIn15Identifier;
    switch (timeSpan) {
        case 0:
            // The identifier remains the 15-minute one even when the short preference makes the
            // interval 60 seconds. setUpLayoutDataForPluginWithBulletin recognises the default
            // snooze by that identifier.
            title = localizedString("SNOOZE_REMINDER");
            interval = _defaultSnoozeTime();
            break;
        case 1:
            title = localizedString("REMIND_ME_IN_1_HOUR");
            identifier = kAGXRemindIn1HourIdentifier;
            interval = 3600.0;
            break;
        case 2: {
            const auto calendar = cal::CalCurrentCalendar();
            const auto today = calendar.components(cal::CalSimulatedDateForNow());
            // The comparison is by whole hours: at 16:59 the hour is 16 and the action is offered,
            // at 17:00 it is 17 and there is none. A calendar that yields no hour is treated the
            // same way as a late one.
            if (!today.hour || *today.hour > kLastEveningHour) return nullptr;
            cal::DateComponents evening;
            // Era, year, month and day are carried over from today, so that only the time of day
            // differs; with 16:59:00 as the present, 19:00:00 the same day lies 7260 seconds
            // ahead.
            evening.era = today.era;
            evening.year = today.year;
            evening.month = today.month;
            evening.day = today.day;
            evening.hour = kEveningHour;
            evening.minute = 0;
            evening.second = 0;
            const auto eveningDate = calendar.dateFromComponents(evening);
            if (!eveningDate) return nullptr;
            interval = *eveningDate - kestros::time::absoluteTime();
            title = localizedString("REMIND_ME_EVENING");
            identifier = kAGXRemindThisEveningIdentifier;
            break;
        }
        case 3:
            title = localizedString("REMIND_ME_TOMORROW");
            identifier = kAGXRemindTomorrowIdentifier;
            // A fixed 24 hours from the moment of the snooze, not a set hour on the next day.
            interval = 86400.0;
            break;
        default: break;
    }

    auto weak = weakSelf<AGXPSTReminderProvider>();
    // The interval is captured by value, so the one chosen by the switch above is what the action
    // uses when it runs. The provider is held weakly, because the action may outlive it.
    auto action = pst::PSTAction::actionWithCallblock([weak, alertInfo, interval] {
        auto self = weak.lock();
        if (!self || !alertInfo) return;
        cal::CalUsageStatistics::addToScalar(kSnoozeCounter, 1, kAGXAlarmAlertCounterDomain);
        const std::string recordID = alertInfo->recordID();
        // The snooze leaves the alarm's acknowledged date alone.
        self->acknowledgeAlert(alertInfo, [recordID, interval](const CalendarItemPtr& item, const AlarmPtr& alarm) {
            // The item is snoozed for every kind of alert, while the remote call below takes a
            // reminder and is therefore made only when the cast succeeds.
            item->snoozeAlarm(alarm, interval);
            TSVNLog(kTSVNLogInfo, TSVNReminderProviderLogFacility, "Snoozed reminder: {} duration: {:.1f}", recordID, interval);
            if (auto reminder = std::dynamic_pointer_cast<cal::CalReminder>(item)) {
                cal::CalRemoteMutator::create()->setSnoozeTimeInterval(interval, alarm, reminder);
            }
        });
    });
    action->identifier = identifier;
    action->activationMode = kRunsInBackground;
    action->appearance = pst::PSTAppearance::appearanceWithTitle(title);
    return action;
}

// The order is the base's actions, then view, then complete. The default snooze goes in front of
// them all when alarms do not refire; when they do, it is attached to the bulletin as a sub-action
// and is missing from the returned list.
std::vector<ActionPtr> AGXPSTReminderProvider::supplementaryActionsForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo,
                                                                                const BulletinRequestPtr& bulletin) {
    std::vector<ActionPtr> actions = AGXPSTDataProvider::supplementaryActionsForAlertInfo(alertInfo, bulletin);
    if (auto view = viewActionForAlertInfo(alertInfo)) {
        view->identifier = kAGXViewSupplementaryActionIdentifier;
        actions.push_back(view);
    }
    auto complete = _markAsCompletedActionWithAlertInfo(alertInfo);
    // Gives this copy an identifier of its own, apart from the one that the complete action
    // carries in the plugin layout.
    complete->identifier = kAGXMarkCompletedSupplementaryActionIdentifier;
    actions.push_back(complete);

    if (auto snooze = snoozeActionForAlertInfo(alertInfo, 0)) {
        if (!refiringReminderAlarmsEnabled()) {
            actions.insert(actions.begin(), snooze);
        } else {
            // One of the snooze options of the layout instead.
            snooze->appearance = pst::PSTAppearance::appearanceWithTitle(localizedString("REMIND_ME_15_MINUTES"));
            addSnoozeSubAction(snooze, bulletin);
        }
    }
    return actions;
}

std::vector<ActionPtr> AGXPSTReminderProvider::supplementaryActionsForCompactLayoutForAlertInfo(
    const AGXCalendarItemAlertInfoPtr& alertInfo, const BulletinRequestPtr& bulletin) {
    std::vector<ActionPtr> actions = AGXPSTDataProvider::supplementaryActionsForCompactLayoutForAlertInfo(alertInfo, bulletin);
    if (auto snooze = snoozeActionForAlertInfo(alertInfo, 0)) {
        snooze->identifier = kAGXSnoozeCompactActionIdentifier;
        actions.push_back(snooze);
    }
    // The compact layout is filled up to two. If the base gives nothing, the result is snooze and
    // complete; if it gives one action, that one and snooze already make two and complete is left
    // out.
    if (actions.size() < 2) actions.push_back(_markAsCompletedActionWithAlertInfo(alertInfo));
    return actions;
}

// Builds two things that must agree: the actions themselves, set on the bulletin, and lists of
// identifiers in its context that say which are main actions, which sit behind the options button
// and which is bold. An identifier listed without a matching action would point at nothing, so
// each is added to both sides.
void AGXPSTReminderProvider::setUpLayoutDataForPluginWithBulletin(const BulletinRequestPtr& bulletin,
                                                                  const AGXCalendarItemAlertInfoPtr& alertInfo) {
    if (!bulletin) return;
    std::vector<std::string> mainIdentifiers;
    std::vector<ActionPtr> supplementary;
    std::vector<kestros::plist::Entry> subActionIdentifiers;

    if (auto custom = customActionSupplementaryActionForAlertInfo(alertInfo, bulletin)) {
        supplementary.push_back(custom);
        mainIdentifiers.push_back(custom->identifier);
    }
    auto complete = _markAsCompletedActionWithAlertInfo(alertInfo);
    mainIdentifiers.push_back(complete->identifier);

    const ActionPtr& dismiss = bulletin->dismissAction;
    const bool dismissHasIdentifier = dismiss && !dismiss->identifier.empty();
    ActionPtr snooze15;
    if (refiringReminderAlarmsEnabled()) {
        std::vector<std::string> options;
        if (const auto* subActions = bulletin->contextValue(kTemporarySnoozeSubActionsContextKey);
            subActions && subActions->isObjects()) {
            for (const auto& object : subActions->objects()) {
                auto action = std::dynamic_pointer_cast<pst::PSTAction>(object);
                if (!action) continue;
                // The layout refers to actions by identifier alone, so one without an identifier
                // could not be reached from it.
                if (action->identifier.empty()) {
                    TSVNLog(kTSVNLogInfo, TSVNReminderProviderLogFacility, "Received snooze action without an identifier, ignoring it: {}",
                            action->description());
                    continue;
                }
                if (action->identifier == kAGXRemindIn15Identifier) snooze15 = action;  // the last one wins
                else supplementary.push_back(action);
                // The 15-minute action is listed here too, although the action object itself is
                // held back to be placed first.
                options.push_back(action->identifier);
            }
        }
        if (dismissHasIdentifier) {
            options.push_back(dismiss->identifier);
            supplementary.push_back(dismiss);
        }
        // The button exists only if there is something behind it. Its own identifier is the key
        // under which the options are listed, and its block is empty because choosing it has no
        // effect of its own.
        if (!options.empty()) {
            subActionIdentifiers.emplace_back(kAGXRemindersSnoozeOptionsIdentifier, stringArray(options));
            auto optionsButton = pst::PSTAction::actionWithCallblock({});
            optionsButton->identifier = kAGXRemindersSnoozeOptionsIdentifier;
            optionsButton->appearance =
                pst::PSTAppearance::appearanceWithTitle(localizedString("REMINDER_SNOOZE_OPTIONS_BUTTON_TITLE"));
            mainIdentifiers.push_back(optionsButton->identifier);
            supplementary.push_back(optionsButton);
        }
        // The sub-actions held no 15-minute snooze, so one is made here. It joins the
        // supplementary actions without being listed among the options.
        if (!snooze15) snooze15 = snoozeActionForAlertInfo(alertInfo, 0);
    } else {
        snooze15 = snoozeActionForAlertInfo(alertInfo, 0);
    }
    // Two insertions at the front, so the later one ends up first. With 1 hour, 15 minutes and
    // tomorrow as options, a named dismiss action and no custom one, the order becomes 15 minutes,
    // complete, 1 hour, tomorrow, dismiss, options button.
    supplementary.insert(supplementary.begin(), complete);
    if (snooze15) supplementary.insert(supplementary.begin(), snooze15);

    std::optional<std::string> bold;
    if (dismissHasIdentifier) {
        bold = dismiss->identifier;
    } else {
        TSVNLog(kTSVNLogInfo, TSVNReminderProviderLogFacility, "Received default action without an identifier, ignoring it: {}",
                dismiss ? dismiss->description() : std::string("(null)"));
    }

    std::vector<kestros::plist::Entry> layout;
    layout.emplace_back(kAGXMainActionIdentifiersKey, stringArray(mainIdentifiers));
    layout.emplace_back(kAGXSubActionIdentifiersKey, Value::dictionary(std::move(subActionIdentifiers)));
    // The key is left out altogether when there is no bold action, so a reader can tell that case
    // from an empty identifier.
    if (bold) layout.emplace_back(kAGXBoldedActionIdentifierKey, Value(*bold));
    bulletin->setContextValue(pst::kPSTContextUserInfoKey, Value::dictionary(std::move(layout)));
    bulletin->setSupplementaryActionsForLayout(std::move(supplementary), pst::kPSTActionLayoutDefault);
}

}  // namespace peltocalendar
