#pragma once

// What the tests of the calendar notification providers share: a fixture with a fresh device root,
// the manual clock and scheduler, the recording data-provider host, the plug-in's bundle (texts),
// the calendar log captured at every level, and the calendar database, library, alarm engine and
// travel engine reset around each test; helpers that fill the calendar, make loaded providers, build
// alert infos as the alarm engine does and fire them at the providers.
//
// Link the target PeltoCalendar_testsupport (it carries PELTOCALENDAR_RESOURCES_DIR).

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "PeltoCalendar/AGXAlarmEngine/AGXAlarmEngine.h"
#include "PeltoCalendar/AGXCalendarItemAlertInfo.h"
#include "PeltoCalendar/AGXPSTDataProvider.h"
#include "PeltoCalendar/TSVNLog.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/calendar/TravelEngine.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/location/LocationAuthorization.h"
#include "kestros/maps/MapLaunch.h"
#include "kestros/postrel/DataProviderHost.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/device/MailComposer.h"

#ifndef PELTOCALENDAR_RESOURCES_DIR
#error "link PeltoCalendar_testsupport: it defines PELTOCALENDAR_RESOURCES_DIR"
#endif

namespace peltocalendar::testing {

namespace cal = kestros::calendar;
namespace pst = kestros::postrel::provider;
using namespace std::chrono_literals;

// A provider of the base alone, with the answers a test picks, counting the hooks the base calls.
class AGXTestProvider : public AGXPSTDataProvider {
public:
    struct Options {
        std::string sectionIdentifier = "com.quillon.test.alerts";
        std::optional<std::string> entityScheme = std::string(cal::kCalEventURLScheme);
        bool supportsAlerts = true;
        bool supportsTravelAdvice = true;
        bool allowsLocationAlerts = true;
    };

    AGXTestProvider() = default;
    explicit AGXTestProvider(Options options) : options(std::move(options)) {}

    Options options;
    std::atomic<int> databaseChangedCount{0};
    std::atomic<int> eventStoreWillCloseCount{0};
    std::atomic<int> firstUnlockCount{0};
    std::atomic<int> alarmsDidFireCount{0};
    std::atomic<int> bulletinClosedCount{0};

    std::string sectionIdentifier() override { return options.sectionIdentifier; }
    bool supportsAlerts() override { return options.supportsAlerts; }
    bool supportsTravelAdvice() override { return options.supportsTravelAdvice; }
    bool allowsLocationAlerts() override { return options.allowsLocationAlerts; }
    std::optional<std::string> entityScheme() override { return options.entityScheme; }
    void databaseChanged(const StorePtr&) override { ++databaseChangedCount; }
    void eventStoreWillClose() override { ++eventStoreWillCloseCount; }
    void firstUnlock() override {
        ++firstUnlockCount;
        AGXPSTDataProvider::firstUnlock();
    }
    void alarmsDidFire(const std::vector<AGXCalendarItemAlertInfoPtr>&) override { ++alarmsDidFireCount; }
    void bulletinClosed(const BulletinRequestPtr&) override { ++bulletinClosedCount; }
};

inline AGXTestProvider::Options reminderProviderOptions() {
    AGXTestProvider::Options options;
    options.sectionIdentifier = "com.quillon.test.reminders";
    options.entityScheme = std::string(cal::kCalReminderURLScheme);
    options.supportsTravelAdvice = false;
    return options;
}

// What an event or reminder of a test holds.
struct TestItem {
    std::string title = "Standup";
    std::optional<std::string> uniqueIdentifier = {};
    double startOffset = 600;   // from now (events: start; reminders: due)
    double duration = 1800;     // events
    // Absolute alarm dates as offsets from now.
    std::vector<double> alarmOffsets = {-600};
    std::string location = {};
    std::optional<cal::CalStructuredLocation> structuredLocation = {};
    std::optional<cal::CalParticipant> organizer = {};
    double travelTime = 0;
};

class ProviderTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        cal::CalLibraryResetForTesting();
        TSVNLogResetForTesting();
        cal::CalDatabase::resetSharedForTesting();
        cal::TravelEngineSimulator::resetForTesting();
        cal::CalUsageStatistics::resetForTesting();
        calLog_ = cal::CalLogCapture::install();
        host_ = pst::PSTRecordingDataProviderHost::install();
        auto bundle = kestros::bundle::Bundle::open(PELTOCALENDAR_RESOURCES_DIR);
        ASSERT_TRUE(bundle.ok()) << bundle.error().description();
        AGXSetPluginBundleForTesting(bundle.value());
    }

    void TearDown() override {
        // The work the providers started ends before what it touches goes away.
        providers_.clear();
        store_.reset();
        drain();
        _AGXAlarmEngine::resetSharedInstanceForTesting();
        drain();
        cal::TravelEngineSimulator::resetForTesting();
        if (host_) host_->uninstall();
        host_.reset();
        if (calLog_) calLog_->uninstall();
        calLog_.reset();
        AGXSetPluginBundleForTesting(nullptr);
        kestros::location::resetAppsThatReceivedLocationForTesting();
        kestros::device::MailComposeViewController::setCanSendMailForTesting(std::nullopt);
        kestros::maps::setMapFrameworkSymbolsForTesting(std::nullopt);
        cal::CalDatabase::resetSharedForTesting();
        cal::CalUsageStatistics::resetForTesting();
        cal::CalLibraryResetForTesting();
        TSVNLogResetForTesting();
        DeviceTest::TearDown();
    }

    // A provider made as the server makes one, loaded, with the queues drained.
    template <class P = AGXTestProvider, class... Args>
    std::shared_ptr<P> makeProvider(Args&&... args) {
        auto provider = std::make_shared<P>(std::forward<Args>(args)...);
        provider->dataProviderDidLoad();
        drain();
        providers_.push_back(provider);
        return provider;
    }

    // Fires run-loop timers that are due (the sync guard lives on the main run loop).
    void runMainRunLoop() {
        kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, kestros::time::Duration::zero());
        drain();
    }
    // Moves the clock, firing dispatch and run-loop timers on the way.
    void advanceAll(kestros::time::Duration d) {
        advance(d);
        runMainRunLoop();
    }

    static double now() { return cal::CalSimulatedDateForNow(); }

    // ---- the calendar ----
    const std::shared_ptr<cal::CalStore>& store() {
        if (!store_) store_ = cal::CalStore::create();
        return store_;
    }

    std::shared_ptr<cal::CalCalendar> calendar(int64_t entityType) {
        const std::string identifier = entityType == kestros::calendar::kEntityTypeReminder ? "test-reminders" : "test-events";
        if (auto existing = store()->calendarWithIdentifier(identifier)) return existing;
        auto calendar = cal::CalCalendar::create(entityType);
        calendar->setCalendarIdentifier(identifier);
        calendar->setTitle(entityType == kestros::calendar::kEntityTypeReminder ? "Errands" : "Work");
        calendar->setSource(store()->localSource());
        const auto saved = store()->saveCalendar(calendar);
        EXPECT_TRUE(saved.ok()) << saved.error().description();
        return calendar;
    }

    std::shared_ptr<cal::CalEvent> addEvent(const TestItem& item = {}) {
        auto event = cal::CalEvent::create();
        event->setCalendar(calendar(kestros::calendar::kEntityTypeEvent));
        if (item.uniqueIdentifier) event->setUniqueIdentifier(*item.uniqueIdentifier);
        event->setTitle(item.title);
        event->setStartDate(now() + item.startOffset);
        event->setEndDate(now() + item.startOffset + item.duration);
        event->setLocation(item.location);
        event->setStructuredLocation(item.structuredLocation);
        event->setOrganizer(item.organizer);
        event->setTravelTime(item.travelTime);
        for (const double offset : item.alarmOffsets) event->addAlarm(cal::CalAlarm::alarmWithAbsoluteDate(now() + offset));
        const auto saved = store()->saveEvent(event, cal::kCalSpanThisEvent);
        EXPECT_TRUE(saved.ok()) << saved.error().description();
        return store()->eventWithIdentifier(event->uniqueIdentifier());
    }

    std::shared_ptr<cal::CalReminder> addReminder(const TestItem& item = {}) {
        auto reminder = cal::CalReminder::create();
        reminder->setCalendar(calendar(kestros::calendar::kEntityTypeReminder));
        if (item.uniqueIdentifier) reminder->setUniqueIdentifier(*item.uniqueIdentifier);
        reminder->setTitle(item.title);
        reminder->setLocation(item.location);
        reminder->setDueDateComponents(cal::CalDateComponents::fromDate(now() + item.startOffset, "UTC"));
        for (const double offset : item.alarmOffsets) reminder->addAlarm(cal::CalAlarm::alarmWithAbsoluteDate(now() + offset));
        const auto saved = store()->saveReminder(reminder);
        EXPECT_TRUE(saved.ok()) << saved.error().description();
        return std::dynamic_pointer_cast<cal::CalReminder>(store()->calendarItemWithIdentifier(reminder->uniqueIdentifier()));
    }

    // The alert info fields the alarm engine gives a fired alarm of the event.
    static AGXCalendarItemAlertInfo::Fields eventAlertFields(const std::shared_ptr<cal::CalEvent>& event,
                                                             const std::shared_ptr<cal::CalAlarm>& alarm) {
        AGXCalendarItemAlertInfo::Fields f;
        f.title = event->title();
        if (!event->location().empty()) f.location = event->location();
        f.date = event->startDate();
        f.endDate = event->endDate();
        f.allDay = event->isAllDay();
        f.tentative = event->isTentative();
        f.entityID = event->URL();
        f.action = fmt::format("calshow:{}?eventid={}", static_cast<int32_t>(event->startDate()), event->rowID());
        f.externalID = alarm->externalID();
        f.alarmID = alarm->externalID();
        f.isOffsetFromTravelTimeStart = event->hasTravelTime();
        return f;
    }
    static AGXCalendarItemAlertInfoPtr eventAlertInfo(const std::shared_ptr<cal::CalEvent>& event, size_t alarm = 0) {
        return AGXCalendarItemAlertInfo::create(eventAlertFields(event, event->alarms().at(alarm)));
    }

    static AGXCalendarItemAlertInfo::Fields reminderAlertFields(const std::shared_ptr<cal::CalReminder>& reminder,
                                                                const std::shared_ptr<cal::CalAlarm>& alarm) {
        AGXCalendarItemAlertInfo::Fields f;
        f.title = reminder->title();
        if (!reminder->location().empty()) f.location = reminder->location();
        f.date = reminder->dueDate();
        f.allDay = reminder->dueDateAllDay();
        f.publisherBulletinID = cal::CalReminderURLForIdentifier(reminder->uniqueIdentifier());
        f.entityID = reminder->URL();
        f.action = reminder->URL();
        f.externalID = alarm->externalID();
        f.alarmID = alarm->externalID();
        return f;
    }
    static AGXCalendarItemAlertInfoPtr reminderAlertInfo(const std::shared_ptr<cal::CalReminder>& reminder, size_t alarm = 0) {
        return AGXCalendarItemAlertInfo::create(reminderAlertFields(reminder, reminder->alarms().at(alarm)));
    }

    // Posts the alert infos as the alarm engine does (on the main thread) and lets every queue run.
    void fire(std::vector<AGXCalendarItemAlertInfoPtr> alertInfos) {
        drain();  // what the calendar's saves set going ends first
        _AGXAlarmEngine::sharedInstance()->_notifyAlarmsFired(std::move(alertInfos));
        drain();
        drain();
    }

    // ---- what the server saw ----
    pst::PSTRecordingDataProviderHost& host() { return *host_; }
    std::vector<pst::PSTDataProviderCall> callsOf(const pst::PSTDataProvider& provider,
                                                  std::optional<pst::PSTDataProviderFunction> function = std::nullopt) {
        std::vector<pst::PSTDataProviderCall> out;
        for (auto& call : host_->callsOf(provider)) {
            if (!function || call.function == *function) out.push_back(std::move(call));
        }
        return out;
    }
    cal::CalLogCapture& calendarLog() { return *calLog_; }
    // Whether a message of the facility contains the text.
    bool logged(std::string_view facility, std::string_view text) const {
        for (const auto& entry : calLog_->entries()) {
            if (entry.facility == facility && entry.message.find(text) != std::string::npos) return true;
        }
        return false;
    }

    // The alarm of a stored item as the database has it now.
    std::shared_ptr<cal::CalAlarm> storedAlarm(const std::string& uniqueIdentifier, size_t index = 0) {
        auto item = cal::CalStore::create()->calendarItemWithIdentifier(uniqueIdentifier);
        if (!item || item->alarms().size() <= index) return nullptr;
        return item->alarms()[index];
    }

private:
    std::shared_ptr<pst::PSTRecordingDataProviderHost> host_;
    std::shared_ptr<cal::CalLogCapture> calLog_;
    std::shared_ptr<cal::CalStore> store_;
    std::vector<std::shared_ptr<AGXPSTDataProvider>> providers_;
};

}  // namespace peltocalendar::testing
