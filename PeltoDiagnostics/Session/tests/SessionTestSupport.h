#pragma once

// What the session tests share: the scripted diagnostics server pointed at by the app's settings,
// a display that records what the engine asked of it, scripted tests in the real test manager,
// and a driver that moves the manual clock while the coordinator waits.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PeltoDiagnostics/Connection/DAConnectionManager.h"
#include "PeltoDiagnostics/Connection/DAConnectionUtilites.h"
#include "PeltoDiagnostics/Session/DACoordinator.h"
#include "PeltoDiagnostics/Session/DADeviceManager.h"
#include "PeltoDiagnostics/Session/DAEmbeddedDevice.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAMessages.h"
#include "PeltoDiagnostics/Support/DAPreferences.h"
#include "PeltoDiagnostics/TestFramework/DATestManager.h"
#include "PeltoDiagnostics/TestFramework/DATestOperation.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/DiagnosticsServer.h"
#include "kestros/time/Clock.h"

namespace diagnostics::testing {

using kestros::plist::Value;

// The engine's screen requests, in order ("waiting", "archived", "failure:<text>", ...).
class RecordingDisplay final : public DADisplayProtocol {
public:
    void displayWaiting() override { add("waiting"); }
    void displayUIUpdate(const Value& data, const Value&) override { add("uiUpdate"); }
    void displayArchived() override { add("archived"); }
    void displayUnenroll() override { add("unenroll"); }
    void displayFailure(const std::optional<std::string>& text) override { add("failure:" + text.value_or("")); }
    void displayExit() override { add("exit"); }
    void displayProgress(const Value&) override {}
    bool setDeviceIdentifierVisible(bool visible, std::optional<DAError>*) override {
        add(visible ? "identifierShown" : "identifierHidden");
        return true;
    }
    bool displayDeviceIdentifier(const std::string& text, std::optional<DAError>*) override {
        add("identifier:" + text);
        return true;
    }
    std::shared_ptr<kestros::ui::NavigationController> primaryNavigationController() override { return nullptr; }
    void setPrimaryNavigationController(std::shared_ptr<kestros::ui::NavigationController>) override {}

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool saw(const std::string& call) const {
        for (const auto& c : calls())
            if (c == call) return true;
        return false;
    }

private:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A test that passes after a set time of the process clock (or never, when cancelled).
class TimedTest final : public DATestOperation {
public:
    explicit TimedTest(double seconds) : seconds_(seconds) {}
    void start() override {
        DATestOperation::start();
        std::weak_ptr<DATestOperation> weak = std::static_pointer_cast<DATestOperation>(shared_from_this());
        kestros::dispatch::Queue::global()->after(
            std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(seconds_)), [weak] {
                auto self = weak.lock();
                if (!self) return;
                if (auto result = self->testResult()) result->setTestStatus(0);
                self->finish();
            });
    }

private:
    double seconds_;
};

// A test whose operation reads finished some time before its completion hands in the result: the
// gap between an operation's finished flag and its completion block, held open on the process
// clock by an observer of the finish.
class EarlyFinishedTest final : public DATestOperation {
public:
    EarlyFinishedTest(double finishedAt, double completedAfter) : finishedAt_(finishedAt), completedAfter_(completedAfter) {}
    void start() override {
        DATestOperation::start();
        const auto gap = duration(completedAfter_);
        addObserver([gap](kestros::dispatch::Operation& operation, std::string_view key, bool prior) {
            if (prior || key != "isFinished" || !operation.isFinished()) return;
            kestros::dispatch::BlockingScope blocking;
            kestros::dispatch::Semaphore never(0);
            never.wait(gap);
        });
        std::weak_ptr<DATestOperation> weak = std::static_pointer_cast<DATestOperation>(shared_from_this());
        kestros::dispatch::Queue::global()->after(duration(finishedAt_), [weak] {
            auto self = weak.lock();
            if (!self) return;
            if (auto result = self->testResult()) result->setTestStatus(0);
            self->finish();
        });
    }

private:
    static kestros::time::Duration duration(double s) {
        return std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(s));
    }
    double finishedAt_;
    double completedAfter_;
};

// The coordinator's requests through the real connection manager, with the clock reading of each
// poll and whether one is under way.
class TimedRequests final : public DACoordinatorRequests {
public:
    bool postProfile(const Value& profile, const std::optional<std::string>& sessionID) override {
        Busy busy(*this);
        return inner()->postProfile(profile, sessionID);
    }
    std::shared_ptr<DACommandResponse> postClientStatus(const std::shared_ptr<DAClientStatus>& status,
                                                        const std::optional<std::string>& sessionID) override {
        // A held poll has not reached the server yet: what a slow network looks like.
        while (holdPolls) {
            pollHeld = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pollHeld = false;
        {
            std::lock_guard lock(mutex_);
            pollTimes_.push_back(kestros::time::monotonicNanoseconds() / 1e9);
        }
        Busy busy(*this);
        return inner()->postClientStatus(status, sessionID);
    }
    bool postTestResults(const DATestResultPtr& results, const std::optional<std::string>& sessionID) override {
        Busy busy(*this);
        return inner()->postTestResults(results, sessionID);
    }
    void postFilePath(const std::string& path, const std::string& sequence, const std::string& total, const Value& testID,
                      const std::string& dataID, const std::optional<std::string>& sessionID,
                      std::function<void(bool)> completion) override {
        inner()->postFilePath(path, sequence, total, testID, dataID, sessionID, std::move(completion));
    }
    std::vector<double> pollTimes() const {
        std::lock_guard lock(mutex_);
        return pollTimes_;
    }
    bool busy() const { return busy_.load() > 0; }
    std::atomic<bool> holdPolls{false};
    std::atomic<bool> pollHeld{false};

private:
    struct Busy {
        explicit Busy(TimedRequests& r) : r_(r) { ++r_.busy_; }
        ~Busy() { --r_.busy_; }
        TimedRequests& r_;
    };
    static std::shared_ptr<DACoordinatorRequests> inner() { return DACoordinatorConnectionRequests(); }
    mutable std::mutex mutex_;
    std::vector<double> pollTimes_;
    std::atomic<int> busy_{0};
};

class SessionTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        capture_ = DALogCapture::install();
        DAConnectionManager::resetForTesting();
    }
    void TearDown() override {
        stopDriver();
        if (device_) {
            // The loop ends before the objects it touches go.
            auto ended = std::make_shared<std::atomic<bool>>(false);
            device_->coordinator()->endRunLoopWithCompletion([ended] { *ended = true; });
            runUntil([&] { return !device_->coordinator()->isRunning(); }, 60);
        }
        device_.reset();
        server_.reset();
        capture_.reset();
        ThreadedDeviceTest::TearDown();
    }

    // The server with a command script, the production host pointed at it and its key pinned.
    void startServer(std::vector<std::string> script,
                     std::function<void(kestros::testing::DiagnosticsServer::Options&)> more = {}) {
        kestros::testing::DiagnosticsServer::Options options;
        options.script = std::move(script);
        if (more) more(options);
        server_ = std::make_unique<kestros::testing::DiagnosticsServer>(options);
        ASSERT_TRUE(server_->ok());
        DASetPreference(kDAProductionServerHostKey, Value(server_->host()));
        DASetPreference(kDAServerPinnedKeysKey, Value(server_->pin()));
        // The server's address and pin are read once per process: read them again for this one.
        DAConnectionUtilites::resetForTesting();
        DAConnectionManager::resetForTesting();
    }

    // This device with the recording display and scripted tests by identifier.
    void makeDevice(std::map<int64_t, double> testSeconds = {}, std::map<int64_t, DATestManager::Factory> more = {}) {
        requests_ = std::make_shared<TimedRequests>();
        device_ = DAEmbeddedDevice::create(requests_);
        device_->setDisplay(display_);
        std::map<int64_t, DATestManager::Factory> tests;
        for (const auto& [id, seconds] : testSeconds) {
            const double s = seconds;
            tests[id] = [s] { return std::make_shared<TimedTest>(s); };
        }
        for (auto& [id, factory] : more) tests[id] = std::move(factory);
        device_->testManager()->setTests(std::move(tests));
    }

    // Moves the clock 50 ms at a time whenever the coordinator waits and no request is under way,
    // never past the wait's deadline: a waiter slow to wake must not see its wait lengthened.
    void startDriver() {
        driving_ = true;
        driver_ = std::thread([this] {
            while (driving_) {
                auto device = device_;
                if (device && device->coordinator()->isWaiting() && !requests_->busy()) {
                    const int64_t left = device->coordinator()->waitDeadline() - clock().monotonicNanoseconds();
                    if (left > 0) clock().advance(std::chrono::nanoseconds(std::min<int64_t>(left, 50'000'000)));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    void stopDriver() {
        driving_ = false;
        if (driver_.joinable()) driver_.join();
    }
    // Runs the session to its end (bounded in real time).
    void runSession() {
        startDriver();
        device_->startClientStatusLoop();
        runUntil([&] { return ranOnce() && !device_->coordinator()->isRunning(); }, 60);
        stopDriver();
    }
    bool ranOnce() { return !server_->requests("enroll").empty(); }
    static bool runUntil(const std::function<bool()>& done, int seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // The posted client statuses' JSON bodies, in order.
    std::vector<Value> polls() const {
        std::vector<Value> out;
        for (const auto& r : server_->requests("clientstatus"))
            if (auto v = kestros::plist::decodeJson(r.body)) out.push_back(*v);
        return out;
    }
    std::vector<std::string> postedStates() const {
        std::vector<std::string> out;
        for (const auto& p : polls()) out.push_back(p.getString("clientStatus").value_or("?"));
        return out;
    }

    std::shared_ptr<DALogCapture> capture_;
    std::unique_ptr<kestros::testing::DiagnosticsServer> server_;
    std::shared_ptr<RecordingDisplay> display_ = std::make_shared<RecordingDisplay>();
    std::shared_ptr<TimedRequests> requests_;
    DAEmbeddedDevicePtr device_;
    std::atomic<bool> driving_{false};
    std::thread driver_;
};

}  // namespace diagnostics::testing
