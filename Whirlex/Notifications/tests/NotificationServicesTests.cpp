// The notification components around the bulletin pipeline: the retail demo's list restore, the
// board's lock-state adapter, the distributor's and the user-notification server's state
// providers, and the alarm notification backup.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "Whirlex/Alerts/WLXDNDController.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Launch/HDRSHLBackedUpDataStoreManager.h"
#include "Whirlex/Notifications/WLXNotificationServices.h"
#include "Whirlex/UITriggers/WLXUIUITriggerController.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "Whirlex/Launch/Whirlex.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Sink.h"
#include "kestros/mach/Port.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Serialization.h"
#include "kestros/postrel/Distributor.h"
#include "kestros/prefs/PairedPreferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/usernotif/LocalNotificationScheduler.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {
namespace {

using namespace kestros;
using plist::Value;
using namespace std::chrono_literals;

// The name under which the test's provider is registered and which the list entries carry; an
// entry reaches the provider because the two agree.
constexpr const char* kDemoTrigger = "com.example.demoBulletin";

void writeList(const std::string& devicePath, const std::vector<std::string>& titles) {
    std::vector<Value> entries;
    for (auto& t : titles)
        entries.push_back(Value::dictionary(
            {{"name", Value(kDemoTrigger)}, {"dictionary", Value::dictionary({{"title", Value(t)}})}}));
    auto path = root::path(devicePath);
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(plist::writeFile(path, Value::array(std::move(entries)), plist::Format::Xml));
}

class NotificationCenterServiceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        registerTrigger();
    }
    // Every singleton made again, the demo trigger registered anew.
    void fresh() {
        // Drained first so that work already queued runs against the old singletons. The trigger
        // controller is among those thrown away, so the trigger has to be registered again
        // afterwards.
        drain();
        resetSingletonsForTests();
        registerTrigger();
    }
    void registerTrigger() {
        WLXUIUITriggerController::sharedInstance()->addUIProvider(
            std::make_shared<WLXBlockUIProvider>([this](const std::optional<Value>& d, int64_t reason, auto done) {
                // Records the reason and the title as one string, such as "3:Lunch at Ferro", or
                // "3:none" when the trigger came without a dictionary.
                fired_.push_back(std::to_string(reason) + ":" + (d ? d->getString("title").value_or("") : "none"));
                // With answerTriggers_ false the trigger fires but never reports back, which is
                // how a test holds the restore's completion open.
                if (answerTriggers_) done(true, std::nullopt);
            }),
            kDemoTrigger, std::nullopt);
    }
    std::shared_ptr<WLXNotificationCenterServiceServer> server() {
        return WLXNotificationCenterServiceServer::sharedNotificationCenterServiceServer();
    }
    bool alertsEnabled() { return WLXBulletinManager::sharedInstance()->alertsEnabled(); }
    // Posts the notification that the server counts as one added row; drain() lets the server act
    // on it before the caller looks.
    void rowAdded() {
        notify::NotificationCenter::defaultCenter().post(kWLXNotificationCenterViewControllerAddedNotification);
        drain();
    }
    // Requests a restore and lets the manager's reset and the settling time pass.
    void restoreAndFill(bool* completed) {
        // The whole helper takes 2 s from the request, which matters to the callers' sums: the
        // timer that ends the restore then has 8 s left. fired_ must be empty on entry, as a
        // trigger from an earlier fill would break the check at 1999 ms. The completion writes
        // through the pointer, possibly later, so the flag must outlive it.
        server()->restoreToDefaultQ7StateWithCompletion([completed] { *completed = true; });
        drain();
        EXPECT_FALSE(alertsEnabled()) << "alerts are off from the request on";
        advance(std::chrono::milliseconds(1999));
        EXPECT_TRUE(fired_.empty()) << "the list settles 2 s before the triggers fire";
        advance(1ms);
    }
    std::vector<std::string> fired_;
    bool answerTriggers_ = true;
};

// Three fired triggers set the count to 3 and each added row takes one off. Alerts return when it
// reaches zero, which also cancels the timer; a further row leaves it at zero instead of going
// below.
TEST_F(NotificationCenterServiceTest, AlertsStayOffUntilTheLastExpectedRowIsAdded) {
    writeList(kWLXNotificationCenterQ7NotificationsPath, {"Lunch at Ferro", "Call Ines", "Gate B12"});
    bool completed = false;
    restoreAndFill(&completed);
    EXPECT_EQ(fired_, (std::vector<std::string>{"3:Lunch at Ferro", "3:Call Ines", "3:Gate B12"}));
    EXPECT_TRUE(completed);
    EXPECT_EQ(server()->pendingNotificationCount(), 3u);
    rowAdded();
    rowAdded();
    EXPECT_FALSE(alertsEnabled());
    EXPECT_TRUE(server()->hasResetTimer());
    rowAdded();
    EXPECT_TRUE(alertsEnabled());
    EXPECT_FALSE(server()->hasResetTimer()) << "the last row ends the restore";
    rowAdded();
    EXPECT_EQ(server()->pendingNotificationCount(), 0u) << "a fourth row changes nothing";
    EXPECT_TRUE(alertsEnabled());
}

TEST_F(NotificationCenterServiceTest, AlertsComeBackAfterTenSecondsWhenRowsOrTriggersNeverComplete) {
    writeList(kWLXNotificationCenterQ7NotificationsPath, {"Lunch at Ferro", "Call Ines"});
    answerTriggers_ = false;
    bool completed = false;
    restoreAndFill(&completed);
    EXPECT_EQ(fired_.size(), 2u);
    EXPECT_FALSE(completed) << "a trigger that never completes holds the completion back";
    rowAdded();
    advance(std::chrono::milliseconds(7999));
    EXPECT_FALSE(alertsEnabled());
    advance(1ms);
    EXPECT_TRUE(alertsEnabled()) << "10 s after the request";
    // The timer clears the count too: two triggers less one added row had left 1 outstanding.
    EXPECT_EQ(server()->pendingNotificationCount(), 0u);
    EXPECT_FALSE(server()->hasResetTimer());
}

// Measured from the first request, the fill ends at 2 s, the second request comes at 5 and its
// triggers fire at 7. At 11 the first timer would already have run out, yet alerts are still off;
// at 15 the second timer ends, 10 s after its own request.
TEST_F(NotificationCenterServiceTest, ASecondRequestRestartsTheTimerAndTheCount) {
    writeList(kWLXNotificationCenterQ7NotificationsPath, {"Lunch at Ferro", "Call Ines", "Gate B12"});
    bool first = false, second = false;
    restoreAndFill(&first);
    rowAdded();
    EXPECT_EQ(server()->pendingNotificationCount(), 2u);
    advance(3s);  // 5 s after the first request
    // Called directly because restoreAndFill() requires that nothing has fired yet, and the first
    // fill has left three entries.
    server()->restoreToDefaultQ7StateWithCompletion([&] { second = true; });
    drain();
    advance(2s);
    // One row had brought the count down to 2; the second fill starts afresh at 3 rather than
    // adding up to 5.
    EXPECT_EQ(server()->pendingNotificationCount(), 3u) << "the second fill counts again";
    EXPECT_TRUE(second);
    advance(4s);  // past the first request's 10 s
    EXPECT_FALSE(alertsEnabled()) << "the first timer was replaced";
    advance(4s);
    EXPECT_TRUE(alertsEnabled()) << "10 s after the second request";
}

TEST_F(NotificationCenterServiceTest, TheOverrideFileWinsOverTheShellsResourceAndNeitherMeansAnEmptyList) {
    struct Case {
        const char* name;
        bool override_, resource;
        std::vector<std::string> fired;
    } cases[] = {
        {"both", true, true, {"3:from the override"}},
        {"resource only", false, true, {"3:from the resource"}},
        {"neither", false, false, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(root::path(kWLXNotificationCenterQ7NotificationsPath));
        std::filesystem::remove(root::path("/System/Library/Whirlex/Q7Notifications.plist"));
        if (c.override_) writeList(kWLXNotificationCenterQ7NotificationsPath, {"from the override"});
        if (c.resource) writeList("/System/Library/Whirlex/Q7Notifications.plist", {"from the resource"});
        fired_.clear();
        bool completed = false;
        restoreAndFill(&completed);
        EXPECT_EQ(fired_, c.fired);
        EXPECT_TRUE(completed);
        EXPECT_EQ(server()->pendingNotificationCount(), c.fired.size());
        // No triggers means no rows, so the count can't be brought to zero by a row being added; 8
        // s more complete the 10 s of the timer.
        if (c.fired.empty()) {
            EXPECT_FALSE(alertsEnabled()) << "with nothing to count, only the timer ends the restore";
            advance(8s);
            EXPECT_TRUE(alertsEnabled());
        }
        // The server keeps its list after the first load, so without new singletons the next row
        // would be answered with this row's titles.
        fresh();
    }
}

// Of the five entries two fire. Skipped are the dictionary without a name, the plain string, and
// the entry whose "dictionary" is a string; the last entry has a name and no dictionary at all,
// and fires with none. The pending count follows the 2 triggers fired and not the 5 entries, or
// else alerts would wait for rows that never come.
TEST_F(NotificationCenterServiceTest, EntriesThatNameNoTriggerAreSkippedAndTheListIsKeptAfterItsFirstLoad) {
    auto path = root::path(kWLXNotificationCenterQ7NotificationsPath);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>"
                           "<dict><key>name</key><string>com.example.demoBulletin</string>"
                           "<key>dictionary</key><dict><key>title</key><string>Lunch at Ferro</string></dict></dict>"
                           "<dict><key>dictionary</key><dict/></dict>"
                           "<string>not an entry</string>"
                           "<dict><key>name</key><string>com.example.demoBulletin</string>"
                           "<key>dictionary</key><string>not a dictionary</string></dict>"
                           "<dict><key>name</key><string>com.example.demoBulletin</string></dict>"
                           "</array></plist>";
    bool completed = false;
    restoreAndFill(&completed);
    EXPECT_EQ(fired_, (std::vector<std::string>{"3:Lunch at Ferro", "3:none"}));
    EXPECT_EQ(server()->pendingNotificationCount(), 2u);
    // With the file gone, the second restore can only be using the list in memory.
    std::filesystem::remove(path);
    fired_.clear();
    advance(10s);
    restoreAndFill(&completed);
    EXPECT_EQ(fired_.size(), 2u) << "loaded once and kept";
}

TEST_F(NotificationCenterServiceTest, AnUnreadableListIsAnEmptyOne) {
    auto path = root::path(kWLXNotificationCenterQ7NotificationsPath);
    std::filesystem::create_directories(path.parent_path());
    // The first text stops in the middle and can't be parsed; the second is well formed but has a
    // dictionary at its root where an array is needed. Both end in a completed restore without
    // triggers, so a bad file doesn't leave the completion waiting.
    for (const char* text : {"<plist><array><dict>", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>"}) {
        SCOPED_TRACE(text);
        std::ofstream(path) << text;
        bool completed = false;
        restoreAndFill(&completed);
        EXPECT_TRUE(completed);
        EXPECT_TRUE(fired_.empty());
        fresh();
    }
}

// --- the board's lock-state adapter

class BulletinSystemStateAdapterTest : public kestros::testing::DeviceTest {};

TEST_F(BulletinSystemStateAdapterTest, TellsTheBoardTheUILockStateOnceAfterCreationAndOnEachChange) {
    // Locked before the adapter exists, so the first value the board gets has to be the current
    // state, read by the adapter itself, and not a change it observed.
    WLXUILockManager::sharedInstance()->lockUIWithOptions(Value::dictionary({}));
    drain();
    WLXBulletinSystemStateAdapter::sharedInstance();
    // No value and false are different answers: no value means the board hasn't been told.
    EXPECT_EQ(postrel::PSTSystemStateProvider::boardValueForState(postrel::kPSTSystemStateUILocked), std::nullopt)
        << "told on the main queue, after creation";
    drain();
    EXPECT_EQ(postrel::PSTSystemStateProvider::boardValueForState(postrel::kPSTSystemStateUILocked), true);
    WLXUILockManager::sharedInstance()->unlockUIWithOptions(Value::dictionary({}));
    drain();
    EXPECT_EQ(postrel::PSTSystemStateProvider::boardValueForState(postrel::kPSTSystemStateUILocked), false);
    WLXUILockManager::sharedInstance()->lockUIWithOptions(Value::dictionary({}));
    drain();
    EXPECT_EQ(postrel::PSTSystemStateProvider::boardValueForState(postrel::kPSTSystemStateUILocked), true);
    drain();
    resetSingletonsForTests();
    EXPECT_EQ(postrel::PSTSystemStateProvider::boardValueForState(postrel::kPSTSystemStateUILocked), std::nullopt)
        << "released: its provider is invalidated";
}

// --- the distributor's provider

struct Device {
    // The defaults describe a device that lets a mail bulletin alert: on the wrist and with
    // nothing in the way. A test row names just the fields that differ.
    bool screenOn = false;
    // 1 is on the wrist, 0 is off it.
    int64_t onWrist = 1;
    bool passcodeLocked = false;
    bool dnd = false;
    size_t calls = 0;
    bool localOnly = false;
    bool docked = false;
};

// The inputs hold the device by reference and read it when asked, so the device must outlive the
// provider. The section given to isLocalOnlySection is ignored: localOnly holds for whatever
// section is asked about.
WLXTidrelSystemStateProvider providerFor(const Device& d) {
    WLXTidrelSystemStateProvider::Inputs in;
    in.screenOn = [&] { return d.screenOn; };
    in.onWristState = [&] { return d.onWrist; };
    in.passcodeLocked = [&] { return d.passcodeLocked; };
    in.doNotDisturbActive = [&] { return d.dnd; };
    in.currentCallCount = [&] { return d.calls; };
    in.isLocalOnlySection = [&](const std::string&) { return d.localOnly; };
    in.docked = [&] { return d.docked; };
    return WLXTidrelSystemStateProvider(std::move(in));
}

class TidrelSystemStateProviderTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        log_ = log::CaptureSink::install();
    }
    void TearDown() override {
        log_->uninstall();
        wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }
    std::shared_ptr<log::CaptureSink> log_;
};

TEST_F(TidrelSystemStateProviderTest, ABulletinAlertsOnlyWhenEveryConditionHolds) {
    const std::string mail = "com.example.mail", alarm = "com.quillon.PeltoAlarm";
    // The rows show which conditions stand alone and which combine. Being off the wrist blocks
    // only while the screen is off. Do-not-disturb is passed over for a local-only section and for
    // the clock section. Docking holds back the clock section but not mail.
    struct Case {
        const char* name;
        Device device;
        std::string section;
        bool alertable;
    } cases[] = {
        {"on the wrist, screen off", {}, mail, true},
        {"off the wrist, screen off", {.onWrist = 0}, mail, false},
        {"off the wrist, screen on", {.screenOn = true, .onWrist = 0}, mail, true},
        {"passcode locked", {.passcodeLocked = true}, mail, false},
        {"a call (even one on hold)", {.calls = 1}, mail, false},
        {"do-not-disturb", {.dnd = true}, mail, false},
        {"do-not-disturb, local-only section", {.dnd = true, .localOnly = true}, mail, true},
        {"do-not-disturb, clock section", {.dnd = true}, alarm, true},
        {"clock section while docked", {.docked = true}, alarm, false},
        {"docked, another section", {.docked = true}, mail, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, as a verdict line from an earlier row would satisfy the check.
        log_->clear();
        auto provider = providerFor(c.device);
        EXPECT_EQ(provider.isAlertableBulletinInSection(c.section), c.alertable);
        EXPECT_TRUE(log_->contains(c.alertable ? "IsAlertable YES" : "IsAlertable NO"));
    }
    log_->clear();
    // Do-not-disturb and a call each suffice to block, yet every input is expected in the log: the
    // provider has to evaluate all its conditions instead of stopping at the first that fails.
    Device d{.screenOn = true, .onWrist = 0, .dnd = true, .calls = 2, .docked = true};
    providerFor(d).isAlertableBulletinInSection(mail);
    for (const char* line : {"On wrist: NO", "Screen on: YES", "DND active: YES", "Passcode locked: NO",
                             "In a call: YES", "IsDocked: YES", "IsAlertable NO"})
        EXPECT_TRUE(log_->contains(line)) << line;
}

TEST_F(TidrelSystemStateProviderTest, EverySectionButTheClockAppsIsCoordinated) {
    WLXTidrelSystemStateProvider provider;
    EXPECT_TRUE(provider.isSectionCoordinated("com.example.mail"));
    for (const char* clock : {"com.quillon.private.PeltoTimer", "com.quillon.PeltoAlarm", "com.quillon.tickorel"})
        EXPECT_FALSE(provider.isSectionCoordinated(clock)) << clock;
}

TEST_F(TidrelSystemStateProviderTest, TheDefaultInputsReadTheLockAndTheDistributor) {
    // One provider is made once, while lock, dock and do-not-disturb change under it: the default
    // inputs must read the live state at each question, not keep a copy from construction.
    WLXTidrelSystemStateProvider provider;
    EXPECT_TRUE(provider.isAlertableBulletinInSection("com.example.mail"));
    WLXDeviceLockManager::sharedInstance()->setPasscodeLocked(true);
    EXPECT_FALSE(provider.isAlertableBulletinInSection("com.example.mail"));
    WLXDeviceLockManager::sharedInstance()->setPasscodeLocked(false);
    EXPECT_TRUE(log_->contains("On wrist: YES")) << "no wrist sensor: wrist detection off counts as on the wrist";
    struct Dock : wlx::WLXPIDockProvider {
        bool allowNightstandOffAC() const override { return false; }
        bool isDocked() const override { return true; }
    };
    wlx::WLXPIDock::setProvider(std::make_shared<Dock>());
    EXPECT_FALSE(provider.isAlertableBulletinInSection("com.quillon.PeltoAlarm")) << "the dock the plug-in interface reports";
    EXPECT_TRUE(provider.isAlertableBulletinInSection("com.example.mail"));
    wlx::WLXPIDock::resetForTests();
    // The shell's do-not-disturb controller.
    WLXDNDController::sharedInstance()->setDoNotDisturbActive(true);
    EXPECT_FALSE(provider.isAlertableBulletinInSection("com.example.mail")) << "do-not-disturb holds the alert back";
    WLXDNDController::sharedInstance()->setDoNotDisturbActive(false);
    EXPECT_TRUE(provider.isAlertableBulletinInSection("com.example.mail"));
}

// --- the user-notification server's provider

class UserNotificationSystemStateProviderTest : public kestros::testing::DeviceTest {};

TEST_F(UserNotificationSystemStateProviderTest, AnswersFalseOrNothingForApplicationsNobodyKnows) {
    LDUserNotificationSystemStateProvider provider;
    const std::string unknown = "com.example.nowhere";
    EXPECT_FALSE(provider.isBackgroundAppRefreshSupportedForApplication(unknown));
    // Checked after the first lookup and again after five more, so whichever of them made the
    // manager would be caught. The lookups from isApplicationInstalled() on come after the second
    // check and aren't held to this rule.
    EXPECT_EQ(HDRSHLApplicationsManager::sharedInstanceIfExists(), nullptr)
        << "the record lookups never make the applications manager";
    EXPECT_FALSE(provider.shouldSuppressUserNotificationPermissionAlertForBundleIdentifier(unknown));
    EXPECT_TRUE(provider.shouldShowUserNotificationPermissionAlertForBundleIdentifier(unknown));
    EXPECT_EQ(provider.displayNameForApplication(unknown), "");
    EXPECT_FALSE(provider.shouldUseDefaultDataProviderForBundleIdentifier(unknown));
    EXPECT_FALSE(provider.isRemoteNotificationBackgroundModeSupportedForApplication(unknown));
    EXPECT_EQ(HDRSHLApplicationsManager::sharedInstanceIfExists(), nullptr);
    EXPECT_FALSE(provider.isApplicationInstalled(unknown));
    EXPECT_FALSE(provider.isInternalApplication(unknown));
    EXPECT_FALSE(provider.isSystemApplication(unknown));
    EXPECT_FALSE(provider.isBramletApplication(unknown));
    EXPECT_FALSE(provider.shouldThrottleContentNotificationForApplicatin(unknown, 0, 3, 0));
    EXPECT_EQ(provider.dataProviderConnection(), nullptr) << "no application object";
    bool called = false;
    // The completion isn't called within the call for an unknown application, so a caller can't
    // count on hearing back.
    provider.handleContentAvailableNotificationForApplication(unknown, Value::dictionary({}), 10, [&] { called = true; });
    EXPECT_FALSE(called);
}

// --- the alarm notification backup

class ClockNotificationBackupTest : public kestros::testing::DeviceTest {
protected:
    // Writes the flag the backup depends on into the paired-sync domain; synchronize() puts it out
    // so that another reader of the domain can see it.
    static void setInitialSyncCompleted(bool done) {
        prefs::UserDefaults d(prefs::kPairedSyncDomain);
        d.setBool(done, prefs::kPairedSyncInitialSyncCompletedKey);
        d.synchronize();
    }
    // Follows the stored layout: bundle identifier, then the local-notifications key, then an
    // entry whose "archived" is true and whose "object" is a keyed archive in bytes. No value
    // means that nothing is stored or that it can't be decoded. The pointers lead into the local
    // data, so the value is unarchived before that goes.
    static std::optional<Value> backedUpAlarms() {
        auto data = HDRSHLBackedUpDataStoreManager::sharedInstance()->data();
        const Value* alarms = data.get(kWLXClockNotificationBackupBundleIdentifier);
        const Value* entry = alarms ? alarms->get(kHDRSHLLocalNotificationsStoreKey) : nullptr;
        if (!entry) return std::nullopt;
        EXPECT_EQ(entry->getBool("archived"), true);
        const Value* object = entry->get("object");
        if (!object || !object->isData()) return std::nullopt;
        auto v = plist::unarchiveValue(std::span<const uint8_t>(object->dataValue()));
        if (!v) return std::nullopt;
        return *v;
    }
};

TEST_F(ClockNotificationBackupTest, AlarmChangesAreBackedUpOnlyOnceTheFirstSyncIsComplete) {
    setInitialSyncCompleted(false);
    // Made before any alarm is scheduled so that it can notice the changes, and while the flag is
    // still false: the backup further down works without a new instance, so the flag is read after
    // creation.
    WLXClockNotificationBackup::sharedClockNotificationBackup();
    usernotif::LocalNotificationScheduler alarm(kWLXClockNotificationBackupBundleIdentifier);
    ASSERT_TRUE(alarm.setScheduledLocalNotifications(Value::array({Value("06:30 weekdays")})));
    drain();
    EXPECT_EQ(backedUpAlarms(), std::nullopt) << "before the first sync nothing is stored";
    setInitialSyncCompleted(true);
    // The new list repeats the alarm that was passed over before, so a backup that takes the full
    // list at a change catches up with what it missed.
    const auto list = Value::array({Value("06:30 weekdays"), Value("09:00 Sunday")});
    ASSERT_TRUE(alarm.setScheduledLocalNotifications(list));
    usernotif::LocalNotificationScheduler("com.example.coach").setScheduledLocalNotifications(Value::array({}));
    drain();
    EXPECT_EQ(backedUpAlarms(), list) << "the full list, archived";
    EXPECT_EQ(HDRSHLBackedUpDataStoreManager::sharedInstance()->data().get("com.example.coach"), nullptr)
        << "only the alarm app's notifications";
}

// --- the launch hands both providers over

class NotificationServicesLaunchTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        // The application goes first, while the ports and the device it was launched on are still
        // there; then the ports, then the base fixture.
        app_.reset();
        mach::resetForTests();
        DeviceTest::TearDown();
    }
    std::shared_ptr<Whirlex> app_;
};

TEST_F(NotificationServicesLaunchTest, TheDistributorAndTheUserNotificationServerGetTheShellsProviders) {
    Whirlex::preScenardInitializationHook();
    Whirlex::postScenardInitializationHook();
    app_ = Whirlex::create();
    app_->applicationDidFinishLaunching();
    drain();
    // The cast gives null for a provider of another type as well as for none, so one check covers
    // both.
    EXPECT_NE(std::dynamic_pointer_cast<WLXTidrelSystemStateProvider>(postrel::TidrelClient::shared().systemStateProvider()),
              nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<LDUserNotificationSystemStateProvider>(
                  usernotif::userNotificationServerSystemStateProvider()),
              nullptr);
    ASSERT_NE(app_->postrelConnection(), nullptr);
    EXPECT_EQ(app_->postrelConnection()->queue, app_->postrelQueue());
    // A provider made on the spot reports the application's queue too, so the queue comes from the
    // running application and not from the one instance that was handed over.
    EXPECT_EQ(LDUserNotificationSystemStateProvider().postrelQueue(), app_->postrelQueue());
    // The distributor now asks the shell: a passcode-locked device plays no lights and sirens.
    auto b = std::make_shared<postrel::PSTBulletin>();
    b->sectionID = "com.example.mail";
    WLXDeviceLockManager::sharedInstance()->setPasscodeLocked(true);
    // Left empty until the answer arrives, so comparing with false fails both on a yes and on no
    // answer. There is no drain(), so the distributor has to answer within the call.
    std::optional<bool> play;
    postrel::TidrelClient::shared().shouldPlayLightsAndSirensForBulletin(b, 4, [&](bool p) { play = p; });
    EXPECT_EQ(play, false);
}

}  // namespace
}  // namespace whirlex
