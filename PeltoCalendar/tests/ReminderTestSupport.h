#pragma once

// The fixture of the reminder provider's tests: the providers' shared fixture (device root,
// manual clock and scheduler, recording host, the plug-in's texts, the calendar log) with the
// calendar time zone at GMT, one reminder list in the local source, and the workspace, app-link,
// device-answer and remote-mutator fakes reset around each test.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PeltoCalendar/AGXAlarmEngine/AGXAlarmEngine.h"
#include "PeltoCalendar/AGXPSTReminderProvider.h"
#include "PeltoCalendar/tests/ProviderTestSupport.h"
#include "kestros/activity/Workspace.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/calendar/CalendarNotifications.h"
#include "kestros/calendar/RemoteMutator.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/postrel/DataProviderHost.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/LDSApplicationShortcutService.h"

namespace peltocalendar::testing {

using Function = pst::PSTDataProviderFunction;

class ReminderTest : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        kestros::activity::KRWorkspace::shared().resetForTesting();
        kestros::activity::KRAppLinkService::resetForTesting();
        cal::CalRemoteMutator::resetForTesting();
        cal::CalSetCalendarTimeZone(cal::TimeZone::gmt());
        list_ = addList("list-home", "Home", store()->localSource());
        ASSERT_TRUE(list_);
    }

    void TearDown() override {
        provider_.reset();
        list_.reset();
        drain();
        kestros::device::clearAnswersForTests();
        kestros::activity::KRWorkspace::shared().resetForTesting();
        kestros::activity::KRAppLinkService::resetForTesting();
        cal::CalRemoteMutator::resetForTesting();
        ProviderTest::TearDown();
    }

    // A provider as the server makes it: made, loaded, its first work done.
    template <class Provider = AGXPSTReminderProvider>
    std::shared_ptr<Provider> makeReminderProvider(bool load = true) {
        auto provider = std::make_shared<Provider>();
        if (load) provider->dataProviderDidLoad();
        drain();
        provider_ = provider;
        return provider;
    }

    // Puts the wall clock (and the calendar's now with it) at an absolute time.
    void setNow(double absoluteTime) {
        clock().setWall(static_cast<int64_t>(kestros::time::unixFromAbsoluteTime(absoluteTime) * 1e9));
    }

    std::shared_ptr<cal::CalCalendar> addList(const std::string& identifier, const std::string& title,
                                              const std::shared_ptr<cal::CalSource>& source, bool invitation = false) {
        auto list = cal::CalCalendar::create(cal::kEntityTypeReminder);
        list->setCalendarIdentifier(identifier);
        list->setTitle(title);
        list->setSource(source);
        list->setSharingInvitation(invitation);
        EXPECT_TRUE(store()->saveCalendar(list).ok());
        return store()->calendarWithIdentifier(identifier);
    }

    std::shared_ptr<cal::CalSource> addSource(const std::string& identifier, const std::string& title, int64_t type,
                                              bool enabled = true, bool allowsTasks = true) {
        auto source = cal::CalSource::create();
        source->setSourceIdentifier(identifier);
        source->setTitle(title);
        source->setSourceType(type);
        source->setEnabled(enabled);
        cal::CalSourceConstraints constraints;
        constraints.allowsTasks = allowsTasks;
        source->setConstraints(constraints);
        EXPECT_TRUE(store()->saveSource(source).ok());
        return store()->sourceWithIdentifier(identifier);
    }

    // A saved reminder of the home list due at the date (none: no due date), read back.
    std::shared_ptr<cal::CalReminder> addReminder(const std::string& title, std::optional<double> due,
                                                  bool withTime = true, const std::string& notes = "") {
        auto reminder = cal::CalReminder::create();
        reminder->setTitle(title);
        reminder->setNotes(notes);
        reminder->setCalendar(list_);
        if (due) reminder->setDueDateComponents(cal::CalDateComponents::fromDate(*due, "GMT", withTime));
        EXPECT_TRUE(store()->saveReminder(reminder).ok());
        return std::dynamic_pointer_cast<cal::CalReminder>(store()->calendarItemWithIdentifier(reminder->uniqueIdentifier()));
    }

    // A saved reminder with one alarm at the date, read back.
    std::shared_ptr<cal::CalReminder> addReminderWithAlarm(const std::string& title, double due,
                                                           std::optional<cal::CalStructuredLocation> location = std::nullopt) {
        auto reminder = cal::CalReminder::create();
        reminder->setTitle(title);
        reminder->setCalendar(list_);
        reminder->setDueDateComponents(cal::CalDateComponents::fromDate(due, "GMT", true));
        auto alarm = cal::CalAlarm::alarmWithAbsoluteDate(due);
        alarm->setStructuredLocation(location);
        reminder->addAlarm(alarm);
        EXPECT_TRUE(store()->saveReminder(reminder).ok());
        return std::dynamic_pointer_cast<cal::CalReminder>(store()->calendarItemWithIdentifier(reminder->uniqueIdentifier()));
    }

    // The alert info the engine makes for a reminder's first alarm.
    static AGXCalendarItemAlertInfoPtr alertInfoFor(const std::shared_ptr<cal::CalReminder>& reminder,
                                                    std::optional<std::string> action = std::nullopt,
                                                    std::optional<std::string> location = std::nullopt) {
        AGXCalendarItemAlertInfo::Fields f;
        f.title = reminder->title();
        f.location = std::move(location);
        f.date = reminder->dueDate();
        f.timeZone = cal::TimeZone::gmt();
        f.entityID = reminder->externalURI();
        f.publisherBulletinID = reminder->externalURI();
        f.action = std::move(action);
        if (reminder->hasAlarms()) f.externalID = reminder->alarms().front()->externalID();
        f.alarmID = f.externalID;
        return AGXCalendarItemAlertInfo::create(f);
    }

    // A bare alert info of the reminder scheme (no item behind it).
    static AGXCalendarItemAlertInfoPtr alertInfo(const std::string& title, std::optional<std::string> action = std::nullopt,
                                                 std::optional<std::string> location = std::nullopt,
                                                 std::optional<double> date = std::nullopt,
                                                 std::optional<cal::TimeZone> zone = std::nullopt) {
        AGXCalendarItemAlertInfo::Fields f;
        f.title = title;
        f.location = std::move(location);
        f.date = date;
        f.timeZone = zone;
        f.entityID = cal::CalReminderURLForIdentifier("reminder-" + title);
        f.action = std::move(action);
        f.externalID = "alarm-" + title;
        f.alarmID = f.externalID;
        return AGXCalendarItemAlertInfo::create(f);
    }

    // An alert info of another entity kind (an event).
    static AGXCalendarItemAlertInfoPtr eventAlertInfo(const std::string& title, const std::string& entityID) {
        AGXCalendarItemAlertInfo::Fields f;
        f.title = title;
        f.entityID = entityID;
        return AGXCalendarItemAlertInfo::create(f);
    }

    // Posts the alert as the base does for a fired reminder alarm.
    void post(const std::shared_ptr<AGXPSTReminderProvider>& provider, const AGXCalendarItemAlertInfoPtr& info) {
        provider->alertQueue()->sync([&] { provider->_postBulletinGeneratedFrom(info, false, false, false); });
        drain();
    }

    std::vector<pst::PSTDataProviderCall> calls(Function function) { return host().calls(function); }
    size_t count(Function function) { return host().calls(function).size(); }

    static std::vector<std::string> identifiers(const std::vector<pst::PSTActionPtr>& actions) {
        std::vector<std::string> ids;
        for (const auto& action : actions) ids.push_back(action ? action->identifier : "(null)");
        return ids;
    }

    // The localized text of the plug-in's table.
    static std::string text(const std::string& key) { return AGXPluginBundle()->localizedString(key); }

    // A day, hour and minute of 2027 in GMT as absolute time.
    static double at(int month, int day, int hour, int minute = 0, int second = 0) {
        cal::DateComponents c;
        c.year = 2027;
        c.month = month;
        c.day = day;
        c.hour = hour;
        c.minute = minute;
        c.second = second;
        return *cal::GregorianCalendar(cal::TimeZone::gmt()).dateFromComponents(c);
    }

    std::shared_ptr<cal::CalCalendar> list_;
    std::shared_ptr<AGXPSTReminderProvider> provider_;
};

}  // namespace peltocalendar::testing
