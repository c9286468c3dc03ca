// The voice assistant's start of a workout between real processes: this test program is the
// assistant (its taskmaster and answer listener, as the assistant daemon runs them) and the real
// Stridelo runs under the launcher. With fitness tracking off the app's own answer, error 103,
// must come back through the answer service, both when the app is opened with the task and when
// it runs already and takes the task on its task service.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <sys/wait.h>

#include "kestros/af/AFVeloraTaskDelivery.h"
#include "kestros/af/AFVeloraTaskmaster.h"
#include "kestros/af/AFWorkoutTasks.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestros::plist::Value;
namespace af = kestros::af;

constexpr const char* kApp = "com.quillon.Stridelo";
// The app logs this text from its launch callback once its event injection service has started, so
// finding it in the output shows the launch got that far.
constexpr const char* kEvents = "taking events on com.quillon.Stridelo.event-injection";

// Plays the assistant's side and keeps the app in a process of its own. ask() hands a request to
// the taskmaster, which either opens the app through the launcher set in SetUp or reaches the
// running one. The launcher starts no process: it records the options, and the test passes them to
// startApp(). The answer comes back on a callback and is picked up by waitForAnswer().
class AlertsAssistantTaskProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    // The environment is set before any threads exist, since changing it races with threads that
    // read it.
    void beforeThreads() override { setEnvironment("KESTROS_ROOT", root().string()); }
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        const fs::path bundle = root() / "Applications/Stridelo.app";
        fs::create_directories(bundle);
        fs::copy(STRIDELO_RESOURCES_DIR, bundle, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        ASSERT_EQ(ctl("defaults write com.quillon.Stridelo com.quillon.health.stridelo.activitysetupcompleted -bool YES"), 0);
        ASSERT_EQ(ctl("defaults write com.quillon.fitness FitnessTrackingEnabled -bool NO"), 0);
        // The assistant's right to hand a running app its tasks.
        ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{af::kAFVeloraTaskDeliveryEntitlement, Value(true)}})));

        // The app is "opened" by starting its job with the options the taskmaster gives.
        af::AFVeloraTaskmaster::setLauncher(
            [this](const std::string& bundleId, const Value& options, std::function<void(std::optional<kestros::Error>)> done) {
                {
                    // The lock ends with this block, before done() is called. The answer handler
                    // in ask() takes the same mutex, which is not recursive, so calling out with
                    // it held could deadlock.
                    std::lock_guard l(m_);
                    // The shell hands the process the payload options as its launch options.
                    auto payload = options.getDictionary(af::kAFVeloraOpenOptionPayloadOptions);
                    // An opening of another bundle, or one without the task key, leaves
                    // openedWith_ empty. The waiter then wakes, finds its condition still false
                    // and sleeps on.
                    if (bundleId == kApp && payload && payload->contains(af::kAFVeloraTaskLaunchOptionKey)) openedWith_ = *payload;
                    cv_.notify_all();
                }
                // Success is reported although nothing has been started yet; the test starts the
                // process itself afterwards.
                done(std::nullopt);
            });
        listener_ = af::AFVeloraTaskAnswerListener::listen([this](const std::string& bundleId, std::function<void(int32_t)> reply) {
            reply(bundleId == kApp ? harness_.pid(kApp) : 0);
        });
        ASSERT_TRUE(listener_);
        master_ = af::AFVeloraTaskmaster::taskmasterForUIApplicationWithBundleIdentifier(kApp);
        master_->setAwaitsTaskAnswers(true, 30);
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- app ---\n" << harness_.output(kApp) << "\n";
        (void)harness_.stop(kApp);
        listener_.reset();
        ThreadedDeviceTest::TearDown();
    }

    // Runs the control tool on the test's root and gives its exit code, or -1 when the shell did
    // not exit normally. The arguments reach the shell unquoted, so one string can hold several
    // words. Output is thrown away, so a failure shows only as a code other than 0.
    int ctl(const std::string& args) {
        const std::string command = "timeout 120 " + kestros::testing::installedProgram(KESTROSCTL_PATH, root()) + " --root '" +
                                    root().string() + "' " + args + " > /dev/null 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    ::testing::AssertionResult startApp(const std::optional<Value>& options) {
        // Installs and starts the app's job, then blocks until the app has logged kEvents or 60 s
        // have passed. Options travel as JSON in the job's environment; with none given the
        // variable is not set here, and the app starts without a task.
        auto job = kestros::testing::ProcessHarness::jobFromTemplate("Stridelo/jobs/com.quillon.Stridelo.plist", STRIDELO_BINARY);
        if (!job) return ::testing::AssertionFailure() << job.error().description();
        job->label = kApp;
        job->runAtLoad = true;
        if (options) {
            auto json = kestros::plist::encodeJson(*options, false);
            if (!json) return ::testing::AssertionFailure() << json.error().description();
            job->environment["KESTROS_LAUNCH_OPTIONS"] = *json;
        }
        if (auto s = harness_.install(*job); !s) return ::testing::AssertionFailure() << s.error().description();
        if (auto s = harness_.start(); !s) return ::testing::AssertionFailure() << s.error().description();
        if (!harness_.waitForOutput(kApp, kEvents, 60s)) return ::testing::AssertionFailure() << "the app never took events";
        return ::testing::AssertionSuccess();
    }

    // Sends an outdoor walk request. The outcome arrives on the callback, so a test has to call
    // waitForAnswer() before it looks at it.
    void ask(const std::string& requestId) {
        af::AFStartWorkoutRequest r;
        r.setWorkoutActivityType(af::kAFWorkoutActivityTypeWalking);
        r.setWorkoutLocationType(af::kAFWorkoutLocationTypeOutdoor);
        r.setSkipActivitySetup(true);
        master_->handleRequest(r.dictionary(), requestId, [this](std::optional<Value> response, std::optional<kestros::Error> error) {
            std::lock_guard l(m_);
            // Both outcomes are kept as an Error. A request that succeeds becomes domain
            // "answered" with code 0, so it fails the tests' checks for 103 and shows the response
            // in the message.
            answer_ = error ? error : std::optional<kestros::Error>(kestros::Error("answered", 0, response ? response->description() : ""));
            cv_.notify_all();
        });
    }
    std::optional<Value> waitForOpening() {
        std::unique_lock l(m_);
        // The condition is checked before sleeping, so an opening that came before this call is
        // not missed. After 30 s without one the result is empty.
        cv_.wait_for(l, 30s, [&] { return openedWith_.has_value(); });
        return openedWith_;
    }
    std::optional<kestros::Error> waitForAnswer() {
        std::unique_lock l(m_);
        cv_.wait_for(l, 60s, [&] { return answer_.has_value(); });
        return answer_;
    }
    // Looks at the state now, without waiting. "Not opened" therefore means something only after
    // the answer has arrived.
    bool opened() {
        std::lock_guard l(m_);
        return openedWith_.has_value();
    }

    kestros::testing::ProcessHarness harness_;
    std::shared_ptr<af::AFVeloraTaskAnswerListener> listener_;
    std::shared_ptr<af::AFVeloraTaskmaster> master_;
    // Guards openedWith_ and answer_, which callbacks write and the test body reads. One condition
    // variable serves both, so each wait checks its own value.
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<Value> openedWith_;
    std::optional<kestros::Error> answer_;
};

TEST_F(AlertsAssistantTaskProcessTest, AnAppOpenedWithTheTaskAnswers103WithFitnessTrackingOff) {
    ask("voice-open");
    // The app must not start before this returns, because the recorded options are what it is
    // started with.
    auto options = waitForOpening();
    ASSERT_TRUE(options);
    ASSERT_TRUE(startApp(*options));
    auto answer = waitForAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->domain(), af::kAFStartWorkoutErrorDomain) << answer->description();
    EXPECT_EQ(answer->code(), 103);
}

TEST_F(AlertsAssistantTaskProcessTest, ARunningAppTakesTheTaskOnItsServiceAndAnswers103) {
    // The app is up before the request is made, the reverse of the test above, so the taskmaster
    // finds it running.
    ASSERT_TRUE(startApp(std::nullopt));
    ask("voice-running");
    auto answer = waitForAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->domain(), af::kAFStartWorkoutErrorDomain) << answer->description();
    EXPECT_EQ(answer->code(), 103);
    EXPECT_FALSE(opened()) << "a running app is only brought forward, not opened with the task";
}

}  // namespace
