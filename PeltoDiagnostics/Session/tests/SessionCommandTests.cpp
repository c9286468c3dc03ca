// What each command does in each state, through the scripted server: the posted states, the
// screens asked for and the log; the waits of the back-off; unenrolment at any moment; the result
// that belongs to its own test; the session settings' refusals and repeats.
#include "PeltoDiagnostics/Session/tests/SessionTestSupport.h"

#include <algorithm>
#include <map>
#include <set>

#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Scheduler.h"

namespace diagnostics::testing {
namespace {

using kestros::plist::Value;
using States = std::vector<std::string>;

struct CommandCase {
    const char* name;
    std::vector<std::string> script;
    std::map<int64_t, double> tests;
    std::set<std::string> fail500;
    States states;
    std::vector<std::string> screens;     // display calls that must have happened
    std::vector<std::string> logs;        // log texts that must appear
    std::vector<std::string> absentLogs;  // and that must not
    int64_t finalState;
    std::function<void(const std::vector<Value>&)> more = {};
};

TEST_F(SessionTest, EachCommandInEachState) {
    const std::string finalError = "failure:" + DALocalizedString("TESTING_FINAL_ERROR");
    const CommandCase cases[] = {
        {"pause in a running test, then continue while paused",
         {"StartNewTest 2749", "Pause", "Continue", "Archive"}, {{2749, 60}}, {},
         {"Idle", "TestInProgress", "Paused", "Paused"}, {"archived"}, {"[PAUSE] (", "[CONTINUE] ("}, {"[ERROR RETRY]"},
         DAClientStateEnded},
        {"resume of an unfinished test", {"StartNewTest 2749", "Pause", "Resume", "Archive"}, {{2749, 60}}, {},
         {"Idle", "TestInProgress", "Paused", "TestInProgress"}, {}, {"[RESUME] ("}, {"[ERROR RETRY]"},
         DAClientStateEnded},
        {"resume of a finished test", {"StartNewTest 2749", "Pause", "Resume", "Archive"}, {{2749, 0.5}}, {},
         {"Idle", "TestCompleted", "Paused", "TestCompleted"}, {}, {"[RESUME] ("}, {"[ERROR RETRY]"},
         DAClientStateEnded},
        // The refused Resume's failure is kept across the Abort: the next failure is the second.
        {"abort keeps the failure count", {"StartNewTest 2749", "Resume", "Abort", "None", "Archive"}, {{2749, 60}}, {},
         {"Idle", "TestInProgress", "TestInProgress", "Idle", "Reset"}, {"waiting"}, {"[ABORT] (", ") state: 4"}, {},
         DAClientStateEnded},
        {"update UI", {R"(UpdateUI {"title": "Hold still"})", "Archive"}, {}, {}, {"Idle", "UIUpdateCompleted"},
         {"uiUpdate"}, {"[UPDATE UI] ("}, {}, DAClientStateEnded},
        {"error ends the session", {"Error", "Continue"}, {}, {}, {"Idle"}, {finalError}, {"[ERROR] ("}, {},
         DAClientStateEnded},
        {"server exit ends the loop and keeps the state", {"Exit", "Continue"}, {}, {}, {"Idle"}, {}, {}, {"[ARCHIVE]"},
         DAClientStateIdle},
        {"continue refused when completed", {"StartNewTest 2749", "Continue", "Archive"}, {{2749, 0.5}}, {},
         {"Idle", "TestCompleted", "TestCompleted"}, {}, {"[ERROR RETRY] (", ") state: 7"}, {}, DAClientStateEnded},
        {"continue refused in reset", {"None", "None", "Continue"}, {}, {}, {"Idle", "Idle", "Reset"}, {finalError},
         {"[FINAL ERROR] (", ") state: 12"}, {}, DAClientStateFailed},
        {"idle in reset clears the failures", {"None", "None", "Idle", "None", "Archive"}, {}, {},
         {"Idle", "Idle", "Reset", "Idle", "Idle"}, {"waiting"}, {"[IDLE] ("}, {"[FINAL ERROR]"}, DAClientStateEnded},
        // Two failures, then a critical one (an unknown test): Reset again, not the end.
        {"critical failure after two failures", {"None", "None", R"(UpdateSessionSettings {"lastRow": "critical"})", "StartNewTest 9999", "Archive"},
         {}, {}, {"Idle", "Idle", "Reset", "SessionSettingsUpdateCompleted", "Reset"}, {"archived"}, {}, {"[FINAL ERROR]"},
         DAClientStateEnded},
        {"enrolment failure", {"Continue"}, {}, {"enroll"}, {}, {"failure:" + DALocalizedString("COULD_NOT_ENROLL")}, {},
         {}, DAClientStateInitial},
        {"profile failure", {"Continue"}, {}, {"profile"}, {}, {"failure:" + DALocalizedString("COULD_NOT_PROFILE")},
         {"[ERROR] Could not profile devices"}, {}, DAClientStateFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture_.reset();
        capture_ = DALogCapture::install();
        display_ = std::make_shared<RecordingDisplay>();
        const auto fail = c.fail500;
        startServer(c.script, [fail](auto& options) { options.fail500 = fail; });
        makeDevice(c.tests);
        runSession();
        EXPECT_FALSE(device_->coordinator()->isRunning());
        EXPECT_EQ(postedStates(), c.states);
        const auto calls = display_->calls();
        for (const auto& screen : c.screens)
            EXPECT_TRUE(display_->saw(screen)) << screen << " in " << ::testing::PrintToString(calls);
        for (const auto& text : c.logs) EXPECT_TRUE(capture_->contains(text)) << text;
        for (const auto& text : c.absentLogs) EXPECT_FALSE(capture_->contains(text)) << text;
        EXPECT_EQ(device_->coordinator()->state(), c.finalState);
        if (c.more) c.more(polls());
        device_.reset();
        server_.reset();
    }
}

// The requests of a coordinator with no server: what each poll carried.
class RecordingRequests final : public DACoordinatorRequests {
public:
    bool postProfile(const Value&, const std::optional<std::string>&) override { return true; }
    std::shared_ptr<DACommandResponse> postClientStatus(const std::shared_ptr<DAClientStatus>& status,
                                                        const std::optional<std::string>&) override {
        statuses.push_back(status);
        return nullptr;
    }
    bool postTestResults(const DATestResultPtr&, const std::optional<std::string>&) override { return false; }
    void postFilePath(const std::string&, const std::string&, const std::string&, const Value&, const std::string&,
                      const std::optional<std::string>&, std::function<void(bool)> completion) override {
        completion(false);
    }
    std::vector<std::shared_ptr<DAClientStatus>> statuses;
};

// Settings that are not a dictionary (the scripted server cannot send them) change nothing: the
// next poll carries the state before and no status.
TEST(DACoordinatorSettings, NotADictionaryChangesNothing) {
    auto requests = std::make_shared<RecordingRequests>();
    auto coordinator = DACoordinator::create(std::weak_ptr<DACoordinatorDelegate>(), requests);
    coordinator->setState(DAClientStateIdle);
    coordinator->updateSessionSettingsWithData(Value::array({Value(int64_t(1))}));
    EXPECT_EQ(coordinator->state(), DAClientStateIdle);
    coordinator->getNextCommand();
    ASSERT_EQ(requests->statuses.size(), 1u);
    EXPECT_EQ(requests->statuses[0]->clientStatus, "Idle");
    EXPECT_FALSE(requests->statuses[0]->errorStatus);
    EXPECT_FALSE(requests->statuses[0]->data);
}

// The back-off: 1 s when not interruptible; 1, 1, 2, 3, 5, 8, then 13 s for good.
class BackoffTest : public kestros::testing::ThreadedDeviceTest {};

// Lock-step with the waiting thread: each wait must still be under way just short of its length
// and over once the clock reaches it.
TEST_F(BackoffTest, InterruptibleWaitsFollowTheSequence) {
    auto coordinator = DACoordinator::create(std::weak_ptr<DACoordinatorDelegate>());
    const double expected[] = {1, 1, 2, 3, 5, 8, 13, 13, 1};
    std::vector<double> waits;
    std::atomic<size_t> finished{0};
    std::thread loop([&] {
        kestros::dispatch::BlockingScope blocking;
        for (size_t i = 0; i < std::size(expected); ++i) {
            const int64_t before = kestros::time::monotonicNanoseconds();
            coordinator->backoffAndInterruptible(i + 1 < std::size(expected));
            waits.push_back((kestros::time::monotonicNanoseconds() - before) / 1e9);
            ++finished;
        }
    });
    auto await = [](const std::function<bool()>& ready) {
        for (int spins = 0; spins < 20000 && !ready(); ++spins)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ready();
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE("wait " + std::to_string(i + 1));
        if (!await([&] { return finished == i && coordinator->isWaiting(); })) {
            ADD_FAILURE() << "the wait never began";
            break;
        }
        clock().advance(std::chrono::milliseconds(static_cast<int64_t>(expected[i] * 1000) - 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(finished.load(), i) << "the wait ended early";
        clock().advance(std::chrono::milliseconds(10));
        if (!await([&] { return finished == i + 1; })) {
            ADD_FAILURE() << "the wait outlasted its length";
            break;
        }
    }
    // After a failure the rest of the waits are cut short, so that the thread can be joined.
    while (finished < std::size(expected)) {
        clock().advance(std::chrono::seconds(13));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    loop.join();
    ASSERT_EQ(waits.size(), std::size(expected));
    for (size_t i = 0; i < waits.size(); ++i) EXPECT_DOUBLE_EQ(waits[i], expected[i]) << "wait " << i + 1;
    EXPECT_EQ(coordinator->fibonacciCounter(), 10);
}

// Unenrolment while no wait is under way (the first poll still on its way): the end is heard
// once, after the loop has told the server "Unenroll"; two unenrolments at once are both heard.
TEST_F(SessionTest, UnenrolmentDuringAPollIsHeardOnceWhenTheLoopEnds) {
    startServer({"Continue", "Continue", "Continue"});
    makeDevice();
    requests_->holdPolls = true;
    startDriver();
    device_->startClientStatusLoop();
    ASSERT_TRUE(runUntil([&] { return requests_->pollHeld.load(); }, 60));

    std::atomic<int> first{0};
    std::atomic<int> second{0};
    std::thread a([&] { device_->endClientStatusLoopWithCompletion([&] { ++first; }); });
    std::thread b([&] { device_->endClientStatusLoopWithCompletion([&] { ++second; }); });
    a.join();
    b.join();
    // The refused one is answered at once; the other waits for the loop.
    EXPECT_EQ(first.load() + second.load(), 1);
    requests_->holdPolls = false;
    ASSERT_TRUE(runUntil([&] { return !device_->coordinator()->isRunning(); }, 60));
    stopDriver();
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(second.load(), 1);
    EXPECT_EQ(postedStates().back(), "Unenroll");
    EXPECT_TRUE(capture_->contains("[ERROR] Attempted to unenroll a previously unenrolled device"));
    device_.reset();
    server_.reset();

    // A device whose enrolment failed runs no loop: the end is now.
    startServer({"Continue"}, [](auto& options) { options.fail500.insert("enroll"); });
    makeDevice();
    runSession();
    std::atomic<int> called{0};
    device_->endClientStatusLoopWithCompletion([&] { ++called; });
    EXPECT_EQ(called.load(), 1);
}

// A test that reads finished before its completion ran is not completed yet: the result sent is
// the one of the test the server last started, never the one before.
TEST_F(SessionTest, TheResultSentIsTheCurrentTestsOwn) {
    startServer({"StartNewTest 2749", "SendTestResults", "StartNewTest 3734", "Continue", "Continue", "Continue",
                 "SendTestResults", "Archive"});
    makeDevice({{2749, 0.5}}, {{3734, [] { return std::make_shared<EarlyFinishedTest>(5.5, 2.0); }}});
    runSession();
    EXPECT_EQ(postedStates(), (States{"Idle", "TestCompleted", "SendResultsCompleted", "TestInProgress",
                                      "TestInProgress", "TestInProgress", "TestCompleted", "SendResultsCompleted"}));
    const auto results = server_->requests("results");
    ASSERT_EQ(results.size(), 2u);
    auto first = kestros::plist::decodeJson(results[0].body);
    auto second = kestros::plist::decodeJson(results[1].body);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->getInt("test"), 2749);
    EXPECT_EQ(second->getInt("test"), 3734);
}

// The device as the coordinator's delegate, but reading a test finished on its operation's flag
// alone: only the coordinator's own wait for the completion keeps the result from being early.
class FlagFinishedDelegate final : public DACoordinatorDelegate {
public:
    explicit FlagFinishedDelegate(DAEmbeddedDevicePtr device) : d_(std::move(device)) {}
    std::optional<std::string> enroll() override { return d_->enroll(); }
    std::optional<Value> profile() override { return d_->profile(); }
    void goToWaiting() override { d_->goToWaiting(); }
    void goToUIUpdate(const Value& data, const Value& progress) override { d_->goToUIUpdate(data, progress); }
    void goToArchived() override { d_->goToArchived(); }
    void goToUnenroll() override { d_->goToUnenroll(); }
    void goToFailure(int64_t kind) override { d_->goToFailure(kind); }
    void goToExit() override { d_->goToExit(); }
    void goToSetProgress(const Value& progress) override { d_->goToSetProgress(progress); }
    Value goToSendProperties(const Value& filter) override { return d_->goToSendProperties(filter); }
    bool startTest(const Value& testID, const Value& data, DATestCompletion completion) override {
        return d_->startTest(testID, data, std::move(completion));
    }
    void cancelTest() override { d_->cancelTest(); }
    int64_t testProgress() override { return d_->testProgress(); }
    bool testHasFinished() override {
        auto test = d_->testManager()->currentTest();
        return test && test->isFinished();
    }
    Value currentTestID() override { return d_->currentTestID(); }
    void invalidateCurrentTest() override { d_->invalidateCurrentTest(); }

private:
    DAEmbeddedDevicePtr d_;
};

// The coordinator's own guard: a delegate that reads the test finished 2 s before its completion
// still gets TestInProgress until the completion has stored the result.
TEST_F(SessionTest, TheCoordinatorWaitsForItsOwnTestsCompletion) {
    startServer({"StartNewTest 3734", "Continue", "Continue", "Continue", "SendTestResults", "Archive"});
    makeDevice({}, {{3734, [] { return std::make_shared<EarlyFinishedTest>(5.5, 2.0); }}});
    auto delegate = std::make_shared<FlagFinishedDelegate>(device_);
    device_->coordinator()->setDelegate(delegate);
    runSession();
    EXPECT_EQ(postedStates(), (States{"Idle", "TestInProgress", "TestInProgress", "TestInProgress", "TestCompleted",
                                      "SendResultsCompleted"}));
    const auto results = server_->requests("results");
    ASSERT_EQ(results.size(), 1u);
    auto body = kestros::plist::decodeJson(results[0].body);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->getInt("test"), 3734);
}

// The device's own guard: between the operation's finished flag and its completion the device
// does not read the test finished.
TEST_F(SessionTest, TheDeviceReadsATestFinishedOnlyOnceItsCompletionRan) {
    makeDevice({}, {{3734, [] { return std::make_shared<EarlyFinishedTest>(0.5, 2.0); }}});
    std::atomic<bool> completed{false};
    ASSERT_TRUE(device_->startTest(Value(int64_t(3734)), Value::dictionary({}), [&](const DATestResultPtr&) { completed = true; }));
    auto test = device_->testManager()->currentTest();
    ASSERT_TRUE(test);
    // The test starts on its queue: the clock moves in small steps until it reads finished.
    ASSERT_TRUE(runUntil(
        [&] {
            if (test->isFinished()) return true;
            clock().advance(std::chrono::milliseconds(50));
            return false;
        },
        10));
    EXPECT_FALSE(device_->testHasFinished());
    EXPECT_FALSE(completed.load());
    clock().advance(std::chrono::milliseconds(2100));
    ASSERT_TRUE(runUntil([&] { return completed.load(); }, 10));
    ASSERT_TRUE(runUntil([&] { return device_->testHasFinished(); }, 10));
}

// Settings refused by the bounds are reported as -1 and not stored; a value equal to the stored
// one is not told to the screen again.
TEST_F(SessionTest, SessionSettingsRefusedAndRepeated) {
    const std::string tooLong(300, 'x');
    const std::string repeated = "REPEAT-" + std::to_string(kestros::time::monotonicNanoseconds());
    const std::string once = R"(UpdateSessionSettings {"deviceIdentifier": ")" + repeated + R"("})";
    startServer({R"(UpdateSessionSettings {"deviceIdentifier": ")" + tooLong + R"("})", once, once, "Archive"});
    makeDevice();
    runSession();
    const auto p = polls();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[1].getString("clientStatus"), "SessionSettingsUpdateCompleted");
    EXPECT_EQ(p[1]["status"].getInt("code"), -1) << p[1].description();
    EXPECT_EQ(p[1]["status"].getString("reason"), DAUpdateSessionSettingsErrorStatus().reasonForCode(-1));
    EXPECT_NE(p[1]["data"].getString("deviceIdentifier"), std::optional<std::string>(tooLong));
    EXPECT_FALSE(display_->saw("identifier:" + tooLong));
    EXPECT_EQ(p[2]["status"].getString("code"), "NoError");
    EXPECT_EQ(p[2]["data"].getString("deviceIdentifier"), repeated);
    const auto calls = display_->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "identifier:" + repeated), 1);
}

// Enrolment keeps the session in the app's preferences, and forgets it when enrolment failed.
TEST_F(SessionTest, EnrolmentKeepsTheSessionInThePreferences) {
    startServer({"Archive"});
    makeDevice();
    runSession();
    const auto ids = server_->sessionIds();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(DAPreferenceCurrentSessionID(), ids[0]);
    EXPECT_EQ(DAPreferenceInCurrentSession(), std::optional<bool>(true));
    device_.reset();
    server_.reset();

    startServer({"Archive"}, [](auto& options) { options.fail500.insert("enroll"); });
    makeDevice();
    runSession();
    EXPECT_EQ(DAPreferenceCurrentSessionID(), std::nullopt);
    EXPECT_EQ(DAPreferenceInCurrentSession(), std::optional<bool>(true));
}

TEST_F(SessionTest, DescriptionByProductAndTheFailureWithoutText) {
    makeDevice();
    kestros::device::setAnswerForTests("DeviceName", Value("Quillon Vantle"));
    ASSERT_FALSE(device_->serialNumber().empty());
    EXPECT_EQ(device_->description(), DALocalizedString("THIS_QUILLON_VANTLE") + " - " + device_->serialNumber());
    kestros::device::setAnswerForTests("DeviceName", Value("Gizmo"));
    EXPECT_EQ(device_->description(), "(null) - " + device_->serialNumber());

    device_->goToFailure(3);
    ASSERT_FALSE(display_->calls().empty());
    EXPECT_EQ(display_->calls().back(), "failure:");
}

// A device of another kind, which the manager must never start or end.
class OtherKindDevice final : public DADeviceProtocol {
public:
    std::string serialNumber() override { return "F0000002"; }
    std::string productClass() override { return "Handrel"; }
    std::string userAssignedName() override { return "phone"; }
    std::string description() override { return "phone"; }
    bool startClientStatusLoop() override {
        ++started;
        return true;
    }
    void endClientStatusLoopWithCompletion(std::function<void()> completion) override {
        ++ended;
        if (completion) completion();
    }
    DADevicePtr parentDevice() const override { return nullptr; }
    void setParentDevice(std::weak_ptr<DADeviceProtocol>) override {}
    std::vector<DADevicePtr> childDevices() const override { return {}; }
    void setChildDevices(std::vector<DADevicePtr>) override {}
    std::shared_ptr<DADisplayProtocol> display() const override { return nullptr; }
    void setDisplay(std::weak_ptr<DADisplayProtocol>) override {}
    std::atomic<int> started{0};
    std::atomic<int> ended{0};
};

// The manager starts only this device's kind (once the start block ran, the other is still not
// started), unenrols the children of a device with it, and gives up on a device that never
// answers after 15 s.
TEST_F(SessionTest, TheManagerStartsThisKindEndsChildrenAndGivesUp) {
    startServer({});
    makeDevice();
    auto child = DAEmbeddedDevice::create(std::make_shared<TimedRequests>());
    device_->setChildDevices({child});
    auto other = std::make_shared<OtherKindDevice>();
    {
        DADeviceManager manager;
        manager.addDevice(other);
        manager.addDevice(device_);
        manager.addDevice(child);
        startDriver();
        manager.startClientStatusLoopsForAllDevices();
        ASSERT_TRUE(runUntil([&] { return manager.isEnrolled(device_) && manager.isEnrolled(child); }, 60));
        EXPECT_EQ(other->started.load(), 0);
        ASSERT_TRUE(runUntil([&] { return polls().size() >= 4; }, 60));

        // Ending the parent ends its child too.
        std::thread drive([&] {
            while (device_->coordinator()->isRunning() || child->coordinator()->isRunning()) {
                clock().advance(std::chrono::milliseconds(50));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        manager.unenrollDevice(device_);
        manager.unenrollAllDevices();
        drive.join();
        stopDriver();
        EXPECT_FALSE(manager.isEnrolled(device_));
        EXPECT_FALSE(manager.isEnrolled(child));
        EXPECT_FALSE(child->coordinator()->isRunning());
        EXPECT_TRUE(child->coordinator()->unenrolled());
        EXPECT_EQ(other->ended.load(), 0);
    }
    device_.reset();
    server_.reset();

    // A device whose loop never ends (its poll never comes back): the manager returns after 15 s.
    startServer({});
    makeDevice();
    requests_->holdPolls = true;
    DADeviceManager manager;
    manager.addDevice(device_);
    manager.startClientStatusLoopsForAllDevices();
    ASSERT_TRUE(runUntil([&] { return manager.isEnrolled(device_) && requests_->pollHeld.load(); }, 60));
    std::atomic<bool> done{false};
    std::thread drive([&] {
        while (!done) {
            clock().advance(std::chrono::milliseconds(50));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const int64_t before = kestros::time::monotonicNanoseconds();
    manager.unenrollAllDevices();
    const double waited = (kestros::time::monotonicNanoseconds() - before) / 1e9;
    done = true;
    drive.join();
    EXPECT_NEAR(waited, 15, 0.5);
    EXPECT_TRUE(device_->coordinator()->isRunning());
    requests_->holdPolls = false;
    startDriver();
    ASSERT_TRUE(runUntil([&] { return !device_->coordinator()->isRunning(); }, 60));
    stopDriver();
}

}  // namespace
}  // namespace diagnostics::testing
