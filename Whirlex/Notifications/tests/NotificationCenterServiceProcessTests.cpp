// The retail demo's notification-list service of the running shell, as a client program sees it.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/mach/Port.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/PairedPreferences.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/qpc/Interface.h"
#include "kestros/root/Root.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/usernotif/LocalNotificationScheduler.h"
#include "kestros/wlx/WLXSNotificationCenterService.h"

namespace {

using namespace kestros;
using plist::Value;
using wlx::WLXSNotificationCenterServiceServerExportedInterface;

// Checks a running shell from the outside, with the test process as its client. The first fixture
// writes the demo program number and trigger list before the shell starts; each of its tests then
// gives this process some entitlements, and restore() connects to the service and reduces the
// outcome to one Answer. The second fixture changes the alarm app's notifications and polls a
// preferences domain until the shell's backup shows them. Answers alone can be ambiguous, so the
// service tests also search the shell's output, and each test ends by expecting exit status 0.
class NotificationCenterServiceProcessTest : public whirlextest::ShellProcessTest {
protected:
    void SetUp() override {
        ShellProcessTest::SetUp();
        // The retail demo with program 5; its list names a trigger nobody registered, which
        // answers at once with a failure.
        prefs::UserDefaults demo("com.quillon.demo-settings");
        demo.setInteger(5, "FProgramNumber");
        // The shell is a separate process, so the number has to be written out before it starts,
        // not just held in this object.
        demo.synchronize();
        auto list = root::path("/var/mobile/Library/Whirlex/Q7Notifications.plist");
        std::filesystem::create_directories(list.parent_path());
        // A fatal failure here makes gtest skip the test body but still run TearDown, which is one
        // reason connection_ may be null there.
        ASSERT_TRUE(plist::writeFile(
            list, Value::array({Value::dictionary({{"name", Value("com.example.noSuchTrigger")}})}), plist::Format::Xml));
    }
    void TearDown() override {
        if (connection_) connection_->invalidate();
        connection_.reset();
        ShellProcessTest::TearDown();
    }
    // Refused stands for any error the connection reports, not only a missing entitlement. Nothing
    // covers both a connection that could not be made and a wait that ran out.
    enum class Answer { Completed, Refused, Nothing };
    // Asks the running shell for a restore and waits (bounded) for its answer.
    Answer restore() {
        connection_ = qpc::ObjectConnection::toService(wlx::kWLXSNotificationCenterServiceName);
        if (!connection_) return Answer::Nothing;
        connection_->setRemoteObjectInterface(wlx::WLXSNotificationCenterServiceInterface());
        connection_->resume();
        // The promise and flag are shared with the handlers because a handler may still run after
        // a timed-out restore() has returned; references to locals would dangle by then.
        auto done = std::make_shared<std::promise<Answer>>();
        // A second set_value would throw, so only the first handler to run decides the answer; an
        // error that follows a completion is ignored.
        auto once = std::make_shared<std::once_flag>();
        auto answer = [done, once](Answer a) { std::call_once(*once, [&] { done->set_value(a); }); };
        connection_->remoteObjectProxyWithErrorHandler<WLXSNotificationCenterServiceServerExportedInterface>(
                        [answer](const Error&) { answer(Answer::Refused); })
            .call<&WLXSNotificationCenterServiceServerExportedInterface::restoreToDefaultQ7StateWithCompletion>(
                std::function<void()>([answer] { answer(Answer::Completed); }));
        // An answer that arrives before this line is not lost, since the promise keeps the value
        // for the future.
        auto f = done->get_future();
        if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return Answer::Nothing;
        return f.get();
    }
    // Each restore() overwrites this without invalidating the old connection, so a test that asks
    // repeatedly invalidates and resets it in between.
    qpc::ObjectConnection::Ptr connection_;
};

TEST_F(NotificationCenterServiceProcessTest, AnEntitledClientIsAnsweredOnceTheDemoListIsReplayed) {
    ASSERT_TRUE(kestros::testing::entitleSelf(
        Value::dictionary({{wlx::kWLXSNotificationCenterServiceName, Value(true)}})));
    startShell();
    EXPECT_EQ(restore(), Answer::Completed) << output();
    // Completed alone would not prove the list was read. This line names the trigger written in
    // SetUp, and shows that a failing trigger still lets the restore complete.
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "UI trigger com.example.noSuchTrigger failed: UI Provider not found"))
        << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

TEST_F(NotificationCenterServiceProcessTest, AClientWithoutTheEntitlementIsRefused) {
    // Only a boolean true under the service's name grants access: an unrelated entitlement, false
    // and the string "true" must all be refused.
    struct Case {
        const char* name;
        Value entitlements;
    } cases[] = {
        {"none", Value::dictionary({{"com.quillon.systemservice.client", Value(true)}})},
        {"false", Value::dictionary({{wlx::kWLXSNotificationCenterServiceName, Value(false)}})},
        {"a string", Value::dictionary({{wlx::kWLXSNotificationCenterServiceName, Value("true")}})},
    };
    startShell();
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One shell serves all the cases. The entitlements belong to this test process, so they
        // are swapped before each new connection.
        ASSERT_TRUE(kestros::testing::entitleSelf(c.entitlements));
        EXPECT_EQ(restore(), Answer::Refused) << output();
        // Ties the refusal to the entitlement check, as other connection errors also come back as
        // Refused.
        EXPECT_TRUE(harness_->waitForOutput(
            kLabel, "refused pid " + std::to_string(::getpid()) + ": it lacks the com.quillon.whirlex.notificationcenter entitlement"))
            << output();
        connection_->invalidate();
        connection_.reset();
    }
    // Searched once after the loop, because the output covers all the cases. The first test shows
    // that a replayed list would leave this text.
    EXPECT_EQ(output().find("UI trigger com.example.noSuchTrigger"), std::string::npos)
        << "no restore ran for a refused client";
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

// The alarm app, another program, changes its scheduled notifications; the running shell backs
// them up for the paired phone.
class ClockNotificationBackupProcessTest : public whirlextest::ShellProcessTest {
protected:
    // The test installs a broker connected for its own shell; clearing it here keeps later tests
    // in this process from using it.
    void TearDown() override {
        notify::setBroker(nullptr);
        mach::resetForTests();
        ShellProcessTest::TearDown();
    }
    // The alarm app's entry in the backed-up domain, unarchived, once it holds `expected`.
    bool backedUp(const Value& expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            // Opened and synchronized afresh on every pass, because another process writes the
            // domain.
            prefs::UserDefaults domain("com.quillon.HandrosSystemShell.ApplicationStateBackup");
            domain.synchronize();
            auto stored = domain.objectForKey("HDRSHLBackedUpDataStoreKey");
            // The path is data store, app, notification key, then a dictionary with "archived" and
            // "object". Early passes may find any level absent, so each lookup is null-checked and
            // a gap just means another try.
            const Value* app = stored ? stored->get("com.quillon.PeltoAlarm") : nullptr;
            const Value* entry = app ? app->get("UNScheduledLocalNotifications") : nullptr;
            const Value* object = entry ? entry->get("object") : nullptr;
            // Data that fails to unarchive, or that holds a different value, does not end the
            // wait; polling goes on until the deadline.
            if (object && object->isData() && entry->getBool("archived") == true)
                if (auto v = plist::unarchiveValue(std::span<const uint8_t>(object->dataValue())); v && *v == expected)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

TEST_F(ClockNotificationBackupProcessTest, TheAlarmAppsChangedNotificationsReachTheBackupAfterTheFirstSync) {
    // Stored before the shell starts, so it finds the initial sync already completed.
    prefs::UserDefaults sync(prefs::kPairedSyncDomain);
    sync.setBool(true, prefs::kPairedSyncInitialSyncCompletedKey);
    sync.synchronize();
    startShell();
    auto broker = notify::SocketBroker::connect();
    ASSERT_TRUE(broker) << broker.error().description();
    // Has to be in place before the scheduler call below, since the change is made in this process
    // and the shell must hear of it in another.
    notify::setBroker(*broker);
    const auto alarms = Value::array({Value("06:30 weekdays"), Value("09:00 Sunday")});
    ASSERT_TRUE(usernotif::LocalNotificationScheduler("com.quillon.PeltoAlarm").setScheduledLocalNotifications(alarms));
    EXPECT_TRUE(backedUp(alarms)) << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
