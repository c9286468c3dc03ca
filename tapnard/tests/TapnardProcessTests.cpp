// tapnard under the launcher from its own job description, with this test program as its client:
// a client without the entitlement is refused before the controller is opened, an entitled one
// gets the controller's information, two clients' UICC sessions take the controller in turn, an
// ended session ended again is told it ended already, each callback object a client registered is
// named in the restricted-mode call it gets, and the termination signal ends the daemon cleanly,
// also while its start-up still waits for the telephony daemon.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/nfc/DriverScenario.h"
#include "kestros/nfc/DriverSimulator.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "tapnard/HardwareManager/NFHardwareManagerInterface.h"
#include "TapnardProcessFixture.h"

namespace {

namespace q = kestros::qpc;
using namespace tapnard::process_test;
using kestros::plist::Value;
using tapnard::NFHardwareControllerInfo;
using tapnard::NFHardwareManagerInterface;

// One call's outcome, waited for within the harness's bound.
struct ControllerInfoCall {
    std::mutex m;
    std::condition_variable changed;
    bool done = false;
    bool connectionFailed = false;
    std::shared_ptr<NFHardwareControllerInfo> info;

    bool wait() {
        std::unique_lock l(m);
        return changed.wait_for(l, ProcessHarness::kWait, [&] { return done; });
    }
    void finish(std::shared_ptr<NFHardwareControllerInfo> i, bool failed) {
        std::lock_guard l(m);
        info = std::move(i);
        connectionFailed = failed;
        done = true;
        changed.notify_all();
    }
};

void askControllerInfo(const q::ObjectConnection::Ptr& connection, ControllerInfoCall& call) {
    connection->remoteObjectProxyWithErrorHandler<NFHardwareManagerInterface>([&call](const kestros::Error&) {
        call.finish(nullptr, true);
    }).call<&NFHardwareManagerInterface::controllerInfo>(
        [&call](std::shared_ptr<NFHardwareControllerInfo> info, tapnard::NFErrorOrNone) { call.finish(std::move(info), false); });
}

// The secure elements a client is told of, waited for within the harness's bound.
struct SecureElementsCall {
    std::mutex m;
    std::condition_variable changed;
    bool done = false;
    std::vector<std::shared_ptr<tapnard::NFHardwareSecureElementInfo>> elements;

    bool wait() {
        std::unique_lock l(m);
        return changed.wait_for(l, ProcessHarness::kWait, [&] { return done; });
    }
    void finish(std::vector<std::shared_ptr<tapnard::NFHardwareSecureElementInfo>> all) {
        std::lock_guard l(m);
        elements = std::move(all);
        done = true;
        changed.notify_all();
    }
};

q::ObjectConnection::Ptr connectToService() { return connectToHardwareManager(); }

// A client's session callbacks as they arrive on its connection's queue.
class SessionListener final : public tapnard::NFHardwareManagerCallbacks {
public:
    void callbackDidStartSession(uint64_t callback, tapnard::NFErrorOrNone error) override {
        heard_.add("start " + std::to_string(callback) + (error ? " error" : ""));
    }
    bool waitFor(const std::string& line) { return heard_.waitFor(line); }
    std::vector<std::string> heard() { return heard_.lines(); }

private:
    Heard heard_;
};

// The answer to a UICC session request.
struct QueuedSession {
    std::mutex m;
    std::condition_variable changed;
    bool done = false;
    std::optional<uint64_t> session;
    bool idle = false;
    bool failed = false;

    bool wait() {
        std::unique_lock l(m);
        return changed.wait_for(l, ProcessHarness::kWait, [&] { return done; });
    }
};

q::ObjectConnection::Ptr connectWithCallbacks(const std::shared_ptr<SessionListener>& listener) {
    return connectToHardwareManager(listener);
}

void queueUICC(const q::ObjectConnection::Ptr& connection, uint64_t callback, QueuedSession& call) {
    auto finish = [&call](std::optional<uint64_t> session, bool idle, bool failed) {
        std::lock_guard l(call.m);
        call.session = session;
        call.idle = idle;
        call.failed = failed;
        call.done = true;
        call.changed.notify_all();
    };
    connection->remoteObjectProxyWithErrorHandler<NFHardwareManagerInterface>([finish](const kestros::Error&) {
        finish(std::nullopt, false, true);
    }).call<&NFHardwareManagerInterface::queueContactlessUICCSession>(
        callback, [finish](std::optional<uint64_t> session, bool idle, tapnard::NFErrorOrNone error) {
            finish(session, idle, bool(error));
        });
}

class TapnardUnderLauncherTest : public TapnardProcessTest {
protected:
    void SetUp() override {
        TapnardProcessTest::SetUp();
        auto scenario = kestros::nfc::installDefaultDriverScenario();
        ASSERT_TRUE(scenario) << scenario.error().description();
        ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({})));
        startTapnard();
    }
};

TEST_F(TapnardUnderLauncherTest, RefusesAnUnentitledClientBeforeOpeningTheControllerAndServesAnEntitledOne) {
    {
        auto refused = connectToService();
        ASSERT_TRUE(refused);
        ControllerInfoCall call;
        askControllerInfo(refused, call);
        ASSERT_TRUE(call.wait());
        EXPECT_TRUE(call.connectionFailed);
        refused->invalidate();
    }
    const std::string line = "PID " + std::to_string(getpid()) + " missing entitlement: com.quillon.tapnard.hwmanager";
    ASSERT_TRUE(harness.waitForOutput(kLabel, line)) << harness.output(kLabel);
    // The controller's control socket comes up with its first open: none answers yet.
    EXPECT_EQ(kestrosctlNfcOutput(root().string(), {"counts"}).find("open="), std::string::npos)
        << "the controller was opened for a refused client";

    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{tapnard::kNFHardwareManagerEntitlement, Value(true)}})));
    auto entitled = connectToService();
    ASSERT_TRUE(entitled);
    ControllerInfoCall call;
    askControllerInfo(entitled, call);
    ASSERT_TRUE(call.wait());
    ASSERT_FALSE(call.connectionFailed) << harness.output(kLabel);
    ASSERT_TRUE(call.info);
    auto scenario = kestros::nfc::parseDriverScenario(kestros::nfc::defaultDriverScenario());
    ASSERT_TRUE(scenario);
    EXPECT_EQ(call.info->firmwareVersion(), scenario->controller.firmwareVersion);
    // The load read the secure element and checked both versions against the released ones.
    SecureElementsCall elements;
    entitled->remoteObjectProxy<NFHardwareManagerInterface>().call<&NFHardwareManagerInterface::secureElements>(
        [&elements](std::vector<std::shared_ptr<tapnard::NFHardwareSecureElementInfo>> all) {
            elements.finish(std::move(all));
        });
    ASSERT_TRUE(elements.wait());
    ASSERT_EQ(elements.elements.size(), 1u);
    EXPECT_EQ(elements.elements[0]->OSVersion(), scenario->secureElement.osVersion);
    EXPECT_TRUE(harness.waitForOutput(kLabel, "Mismatched current JCOP version 03.00-D")) << harness.output(kLabel);
    EXPECT_TRUE(harness.waitForOutput(kLabel, "Mismatched current firmware version 11.07 for silicon 30.3"))
        << harness.output(kLabel);
    // One open: the entitled client's load, none for the refused one.
    EXPECT_NE(kestrosctlNfcOutput(root().string(), {"counts"}).find("open=1 "), std::string::npos);
    entitled->invalidate();

    EXPECT_EQ(harness.stop(kLabel), 0);
    EXPECT_NE(harness.output(kLabel).find("Received signal: 15"), std::string::npos) << harness.output(kLabel);
}

TEST_F(TapnardUnderLauncherTest, AFailedLoadRefusesTheClientAndTheNextConnectionLoads) {
    // The controller fails its first open; the scenario is read at that open.
    kestros::plist::Dictionary scenario(kestros::nfc::defaultDriverScenario());
    scenario.set("failures", Value::dictionary({{"open", Value(int64_t(1))}}));
    ASSERT_TRUE(kestros::plist::writeFile(kestros::root::path(kestros::nfc::kDriverScenarioPath), scenario,
                                          kestros::plist::Format::Xml)
                    .ok());
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{tapnard::kNFHardwareManagerEntitlement, Value(true)}})));
    {
        auto refused = connectToService();
        ASSERT_TRUE(refused);
        ControllerInfoCall call;
        askControllerInfo(refused, call);
        ASSERT_TRUE(call.wait());
        EXPECT_TRUE(call.connectionFailed);
        refused->invalidate();
    }
    EXPECT_TRUE(harness.waitForOutput(kLabel, "Failed to open session")) << harness.output(kLabel);
    EXPECT_TRUE(harness.waitForOutput(kLabel, "Hardware not available")) << harness.output(kLabel);

    auto next = connectToService();
    ASSERT_TRUE(next);
    ControllerInfoCall call;
    askControllerInfo(next, call);
    ASSERT_TRUE(call.wait());
    ASSERT_FALSE(call.connectionFailed) << harness.output(kLabel);
    EXPECT_TRUE(call.info);
    next->invalidate();
    EXPECT_EQ(harness.stop(kLabel), 0);
}

TEST_F(TapnardUnderLauncherTest, TwoClientsUICCSessionsRunInTurnAndAClosedConnectionGivesTheControllerOn) {
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{tapnard::kNFHardwareManagerEntitlement, Value(true)}})));
    auto firstListener = std::make_shared<SessionListener>();
    auto secondListener = std::make_shared<SessionListener>();
    auto first = connectWithCallbacks(firstListener);
    auto second = connectWithCallbacks(secondListener);
    ASSERT_TRUE(first && second);

    QueuedSession running;
    queueUICC(first, 1, running);
    ASSERT_TRUE(running.wait());
    ASSERT_FALSE(running.failed) << harness.output(kLabel);
    ASSERT_TRUE(running.session);
    EXPECT_TRUE(running.idle);
    ASSERT_TRUE(firstListener->waitFor("start 1")) << harness.output(kLabel);

    QueuedSession waiting, queuedBehind;
    queueUICC(second, 2, waiting);
    ASSERT_TRUE(waiting.wait());
    ASSERT_TRUE(waiting.session) << harness.output(kLabel);
    EXPECT_FALSE(waiting.idle);
    queueUICC(first, 3, queuedBehind);
    ASSERT_TRUE(queuedBehind.wait());
    ASSERT_TRUE(queuedBehind.session);
    EXPECT_FALSE(queuedBehind.idle);
    EXPECT_TRUE(secondListener->heard().empty()) << "the second waits while the first runs";

    // The first client goes: its running and its queued session end, and the second starts.
    first->invalidate();
    ASSERT_TRUE(secondListener->waitFor("start 2")) << harness.output(kLabel);
    EXPECT_EQ(firstListener->heard(), std::vector<std::string>{"start 1"});

    std::mutex m;
    std::condition_variable changed;
    bool ended = false;
    second->remoteObjectProxy<NFHardwareManagerInterface>().call<&NFHardwareManagerInterface::endSession>(
        *waiting.session, [&] {
            std::lock_guard l(m);
            ended = true;
            changed.notify_all();
        });
    {
        std::unique_lock l(m);
        ASSERT_TRUE(changed.wait_for(l, ProcessHarness::kWait, [&] { return ended; }));
    }
    second->invalidate();
    EXPECT_EQ(harness.stop(kLabel), 0);
    EXPECT_NE(harness.output(kLabel).find("Ending session"), std::string::npos) << harness.output(kLabel);
}

// Ends a session and waits for the daemon's reply.
bool endAndWait(const q::ObjectConnection::Ptr& connection, uint64_t session) {
    auto done = std::make_shared<Awaited<bool>>();
    connection->remoteObjectProxy<NFHardwareManagerInterface>().call<&NFHardwareManagerInterface::endSession>(
        session, [done] { done->set(true); });
    return done->wait();
}

// A client that ends a session it already ended, after the daemon has made it another one, is
// told it ended already: the daemon still knows the first was made for this client.
TEST_F(TapnardUnderLauncherTest, AnEndedSessionEndedAgainLaterIsAlreadyEnded) {
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{tapnard::kNFHardwareManagerEntitlement, Value(true)}})));
    auto listener = std::make_shared<SessionListener>();
    auto client = connectWithCallbacks(listener);
    ASSERT_TRUE(client);

    QueuedSession first;
    queueUICC(client, 1, first);
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(first.session) << harness.output(kLabel);
    ASSERT_TRUE(listener->waitFor("start 1")) << harness.output(kLabel);
    ASSERT_TRUE(endAndWait(client, *first.session));

    QueuedSession second;
    queueUICC(client, 2, second);
    ASSERT_TRUE(second.wait());
    ASSERT_TRUE(second.session) << harness.output(kLabel);
    ASSERT_TRUE(listener->waitFor("start 2")) << harness.output(kLabel);

    ASSERT_TRUE(endAndWait(client, *first.session));
    ASSERT_TRUE(harness.waitForOutput(kLabel, "Already ended")) << harness.output(kLabel);
    EXPECT_EQ(harness.output(kLabel).find("Session is not active or queued"), std::string::npos)
        << harness.output(kLabel);
    client->invalidate();
}

// A client's session starts and the secure element's restricted-mode changes, each as the line
// "<kind> <callback object> ...".
class RestrictedModeListener final : public tapnard::NFHardwareManagerCallbacks {
public:
    void callbackSecureElementWithIdentifierDidChangeRestrictedMode(uint64_t callback, std::string identifier,
                                                                    bool restricted) override {
        heard_.add("restricted " + std::to_string(callback) + " " + identifier + " " + std::to_string(int(restricted)));
    }
    void callbackDidStartSession(uint64_t callback, tapnard::NFErrorOrNone error) override {
        heard_.add("start " + std::to_string(callback) + (error ? " error" : ""));
    }
    bool waitFor(const std::string& line) { return heard_.waitFor(line); }
    std::vector<std::string> heard() { return heard_.lines(); }

private:
    Heard heard_;
};

// A client that registered two callback objects on one connection (one of them twice) hears the
// secure element enter restricted mode once for each object, each call naming the object, so it
// can hand each call to the one it is for.
TEST_F(TapnardUnderLauncherTest, EachRegisteredCallbackObjectIsNamedInTheRestrictedModeCall) {
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{tapnard::kNFHardwareManagerEntitlement, Value(true)}})));
    auto listener = std::make_shared<RestrictedModeListener>();
    auto client = connectToHardwareManager(listener);
    ASSERT_TRUE(client);
    auto proxy = client->remoteObjectProxy<NFHardwareManagerInterface>();
    proxy.call<&NFHardwareManagerInterface::registerForCallbacks>(uint64_t(7));
    proxy.call<&NFHardwareManagerInterface::registerForCallbacks>(uint64_t(7));  // the same object again
    proxy.call<&NFHardwareManagerInterface::registerForCallbacks>(uint64_t(9));
    // The registrations reach the daemon's work queue before the session they asked for starts.
    QueuedSession session;
    queueUICC(client, 1, session);
    ASSERT_TRUE(session.wait());
    ASSERT_TRUE(session.session) << harness.output(kLabel);
    ASSERT_TRUE(listener->waitFor("start 1")) << harness.output(kLabel);

    const ToolRun event = kestrosctlNfc(root().string(), {"event", "restricted"});
    ASSERT_EQ(event.status, 0) << event.output;
    const std::string secureElement = " " + std::string(tapnard::kNFEmbeddedSecureElementIdentifier) + " 1";
    EXPECT_TRUE(listener->waitFor("restricted 7" + secureElement)) << harness.output(kLabel);
    EXPECT_TRUE(listener->waitFor("restricted 9" + secureElement)) << harness.output(kLabel);
    client->invalidate();
}

// What another process sees of the field: the two system-wide notifications, and a field-detect
// client's callbacks, in arrival order.
class FieldWatcher final : public tapnard::NFHardwareManagerCallbacks {
public:
    void callbackDidStartSession(uint64_t callback, tapnard::NFErrorOrNone error) override {
        add("start " + std::to_string(callback) + (error ? " error" : ""));
    }
    void callbackDidDetectField(uint64_t callback, bool present) override {
        add("field " + std::to_string(callback) + " " + std::to_string(int(present)));
    }
    void add(const std::string& line) {
        std::lock_guard l(m_);
        heard_.push_back({line, std::chrono::steady_clock::now()});
        changed_.notify_all();
    }
    // When the line arrived, or none within the harness's bound.
    std::optional<std::chrono::steady_clock::time_point> waitFor(const std::string& line) {
        std::unique_lock l(m_);
        std::optional<std::chrono::steady_clock::time_point> at;
        changed_.wait_for(l, ProcessHarness::kWait, [&] {
            for (const auto& [text, when] : heard_)
                if (text == line) at = when;
            return at.has_value();
        });
        return at;
    }

private:
    std::mutex m_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> heard_;
};

TEST_F(TapnardUnderLauncherTest, AFieldOnAndOffIsPostedSystemWideAndHeardByAFieldDetectClient) {
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{tapnard::kNFHardwareManagerEntitlement, Value(true)}})));
    ASSERT_TRUE(kestros::notify::connectToSystemBroker());
    auto watcher = std::make_shared<FieldWatcher>();
    auto queue = kestros::dispatch::Queue::createSerial("tapnard.tests.field");
    int onToken = -1;
    int offToken = -1;
    ASSERT_EQ(kestros::notify::notify_register_dispatch("com.quillon.fjordel.field.on", &onToken, queue,
                                                        [watcher](int) { watcher->add("posted on"); }),
              kestros::notify::NOTIFY_STATUS_OK);
    ASSERT_EQ(kestros::notify::notify_register_dispatch("com.quillon.fjordel.field.off", &offToken, queue,
                                                        [watcher](int) { watcher->add("posted off"); }),
              kestros::notify::NOTIFY_STATUS_OK);

    auto c = connectToHardwareManager(watcher);
    ASSERT_TRUE(c);
    c->remoteObjectProxy<NFHardwareManagerInterface>().call<&NFHardwareManagerInterface::queueFieldDetectSession>(
        uint64_t(21), [](std::optional<uint64_t>, tapnard::NFErrorOrNone) {});
    ASSERT_TRUE(watcher->waitFor("start 21")) << harness.output(kLabel);

    EXPECT_EQ(kestrosctlNfcOutput(root().string(), {"field", "on"}).find("error"), std::string::npos);
    EXPECT_TRUE(watcher->waitFor("posted on")) << harness.output(kLabel);
    EXPECT_TRUE(watcher->waitFor("field 21 1")) << harness.output(kLabel);

    const auto offAt = std::chrono::steady_clock::now();
    EXPECT_EQ(kestrosctlNfcOutput(root().string(), {"field", "off"}).find("error"), std::string::npos);
    auto posted = watcher->waitFor("posted off");
    ASSERT_TRUE(posted) << harness.output(kLabel);
    // A loss is believed only after it lasted a quarter of a second.
    EXPECT_GE(*posted - offAt, std::chrono::milliseconds(250));
    EXPECT_TRUE(watcher->waitFor("field 21 0")) << harness.output(kLabel);

    kestros::notify::notify_cancel(onToken);
    kestros::notify::notify_cancel(offToken);
    c->invalidate();
}

// tapnard while it starts: making the hardware manager asks the telephony daemon for the network's
// country, and the telephony job, started by that question, never answers (it takes no clients).
class TapnardStartingTest : public TapnardProcessTest {
protected:
    static constexpr const char* kTelephonyLabel = "com.quillon.telvane";

    void SetUp() override {
        TapnardProcessTest::SetUp();
        auto scenario = kestros::nfc::installDefaultDriverScenario();
        ASSERT_TRUE(scenario) << scenario.error().description();
        kestros::launch::JobDescription telephony;
        telephony.label = kTelephonyLabel;
        telephony.program = "/bin/sleep";
        telephony.arguments = {"sleep", "600"};
        telephony.services = {{kestros::launch::ServiceKind::Qpc, "com.quillon.telvane.qpc"}};
        ASSERT_TRUE(harness.install(telephony));
        startTapnard();
    }
};

// The termination signal then ends the daemon at once with status 0, without waiting for the
// answer: it would log the country as unknown once the question timed out.
TEST_F(TapnardStartingTest, ATerminationSignalBeforeTheTelephonyDaemonAnswersEndsItAtOnce) {
    auto& launcher = harness.launcher();
    ASSERT_TRUE(launcher.waitUntil(
        [&] {
            auto job = launcher.job(kTelephonyLabel);
            return job && job->state == kestros::launch::JobState::Running;
        },
        ProcessHarness::kWait));
    EXPECT_EQ(harness.stop(kLabel), 0);
    const std::string output = harness.output(kLabel);
    EXPECT_NE(output.find("Received signal: 15"), std::string::npos) << output;
    EXPECT_EQ(output.find("CountryCode is"), std::string::npos) << output;
    EXPECT_EQ(harness.stop(kTelephonyLabel), 128 + SIGTERM);
}

}  // namespace
