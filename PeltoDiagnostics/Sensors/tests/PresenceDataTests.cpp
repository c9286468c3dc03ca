// The presence data tests against the simulated hardware: a crown frame that arrives at once ends
// the crown check well before its 2 s, a silent heart-rate sensor gives 900 after 2 s, both leave
// their driver as found, a late crown frame leaves no stop on the loop and a heart-rate start that
// comes after the stop starts nothing; the near-field check's registry and ping verdicts; the Bluetooth check
// answers the scan's status.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <future>
#include <thread>
#include <vector>

#include "PeltoDiagnostics/Sensors/DABluetoothScanTest.h"
#include "PeltoDiagnostics/Sensors/DADigitalCrownDataTest.h"
#include "PeltoDiagnostics/Sensors/DAHeartRateSensorDataTest.h"
#include "PeltoDiagnostics/Sensors/DANearFieldPresenceTest.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAMessages.h"
#include "kestros/bt/BluetoothSession.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/device/Registry.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

#include "PeltoDiagnostics/Drivers/QuillonVesmoHIDDevice.h"
#include "kestros/nfc/NFClient.h"
#include "kestros/nfc/NFClientLibrary.h"
#include "kestros/nfc/NFClientWire.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"
#include "kestros/testing/Heard.h"
#include "kestros/device/AccessoryElements.h"
#include "kestros/device/HIDDeviceManager.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Semaphore.h"

namespace diagnostics {
namespace {

using kestros::plist::Value;
using namespace std::chrono_literals;

template <class T>
std::shared_ptr<T> withResult(int64_t id) {
    auto test = std::make_shared<T>();
    test->setTestResult(DATestResult::resultsWithPredicates(Value(), id));
    return test;
}

class PresenceRadiosTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        log = DALogCapture::install();
    }
    void TearDown() override {
        log->uninstall();
        DeviceTest::TearDown();
    }
    std::shared_ptr<DALogCapture> log;
};

TEST_F(PresenceRadiosTest, NearFieldVerdictsFollowTheRegistryAndThePing) {
    auto& registry = kestros::device::Registry::shared();
    // The built-in registry lists the controller; without its client library nothing answers.
    ASSERT_TRUE(registry.firstMatch(kDANearFieldRegistryClass));
    auto test = withResult<DANearFieldPresenceTest>(kDANearFieldPresenceTestID);
    EXPECT_EQ(test->checkPresence(), kDANearFieldNotAnswering);
    EXPECT_EQ(test->nearField(), test->nearField());  // made once, kept

    // On a tablet the ping is the secure element's identifier, here none.
    kestros::device::setAnswerForTests("DeviceClass", Value(kDATabletDeviceClass));
    std::optional<DAError> error;
    EXPECT_FALSE(test->pingTabrelNearField(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 1);
    EXPECT_EQ(error->localizedDescription(), "Server registration info missing seId");
    EXPECT_EQ(test->checkPresence(), kDANearFieldNotAnswering);

    // Not registered.
    while (auto entry = registry.firstMatch(kDANearFieldRegistryClass)) registry.removeEntry(entry);
    EXPECT_EQ(withResult<DANearFieldPresenceTest>(kDANearFieldPresenceTestID)->checkPresence(), kDANearFieldNotRegistered);
    // As the battery uses it: no result of its own, no crash.
    EXPECT_EQ(std::make_shared<DANearFieldPresenceTest>()->checkPresence(), kDANearFieldNotRegistered);
}

// The NFC daemon's side, as far as the near-field check reaches it: sessions that start at once
// (or never), card emulation that starts, and the secure elements the test sets.
namespace nfcwire = kestros::nfc::wire;
namespace qpc = kestros::qpc;

class NearFieldDaemon final : public nfcwire::HardwareManager,
                              public qpc::ListenerDelegate,
                              public std::enable_shared_from_this<NearFieldDaemon> {
public:
    void start() {
        listener_ = qpc::ObjectListener::forService(kestros::nfc::kNFClientServiceName);
        listener_->setDelegate(weak_from_this());
        listener_->resume();
    }
    void stop() {
        if (listener_) listener_->invalidate();
        qpc::ObjectConnection::Ptr p;
        {
            std::lock_guard l(m_);
            p = std::move(peer_);
        }
        if (p) p->invalidate();
    }
    bool shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& c) override {
        c->setExportedInterface(nfcwire::hardwareManagerInterface());
        c->setExportedObject<nfcwire::HardwareManager>(shared_from_this());
        c->setRemoteObjectInterface(nfcwire::callbacksInterface());
        {
            std::lock_guard l(m_);
            peer_ = c;
        }
        c->resume();
        return true;
    }
    void queueContactlessPaymentSession(uint64_t callback, QueuedReply reply) override {
        heard.add("queue");
        reply(100 + callback, true, std::nullopt);
        if (!startSessions) return;
        qpc::ObjectConnection::Ptr p;
        {
            std::lock_guard l(m_);
            p = peer_;
        }
        p->remoteObjectProxy<nfcwire::Callbacks>().call<&nfcwire::Callbacks::didStartSession>(callback,
                                                                                             nfcwire::ErrorOrNone());
    }
    void endSession(uint64_t, std::function<void()> reply) override {
        heard.add("end");
        reply();
    }
    void secureElements(SecureElementsReply reply) override {
        auto all = qpc::Object::array();
        for (const auto& e : elements)
            all->append(qpc::detail::Codec<std::shared_ptr<kestros::nfc::NFSecureElementInfo>>::encode(e));
        reply(all);
    }
    void setActivePaymentApplet(uint64_t, std::shared_ptr<kestros::nfc::NFApplet> applet, bool,
                                nfcwire::OptionalBytes, AppletReply reply) override {
        reply(applet, nullptr, std::nullopt);
    }
    void startCardEmulation(uint64_t, nfcwire::OptionalBytes, ErrorReply reply) override {
        heard.add("emulate");
        reply(std::nullopt);
    }

    kestros::testing::Heard heard;
    std::atomic<bool> startSessions{true};
    std::vector<std::shared_ptr<kestros::nfc::NFSecureElementInfo>> elements;

private:
    std::mutex m_;
    qpc::ObjectListener::Ptr listener_;
    qpc::ObjectConnection::Ptr peer_;
};

class NearFieldLibraryTest : public PresenceRadiosTest {
protected:
    void SetUp() override {
        PresenceRadiosTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        daemon = std::make_shared<NearFieldDaemon>();
        daemon->start();
        // The client library where programs load it from.
        const auto target = kestros::root::path(kestros::nfc::kNFClientLibraryPath);
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(NFC_CLIENT_LIBRARY, target, std::filesystem::copy_options::overwrite_existing);
    }
    void TearDown() override {
        kestros::nfc::NFHardwareManager::sharedHardwareManager()->resetForTests();
        daemon->stop();
        drain();
        PresenceRadiosTest::TearDown();
    }
    double now() const { return kestros::time::monotonicNanoseconds() / 1e9; }
    static std::shared_ptr<kestros::nfc::NFSecureElementInfo> embedded(const std::string& serial) {
        return kestros::nfc::NFSecureElementInfo::make(std::string(kestros::nfc::kNFClientEmbeddedSecureElement), serial);
    }

    std::shared_ptr<NearFieldDaemon> daemon;
};

TEST_F(NearFieldLibraryTest, ACardEmulationThatStartsPassesAndIsStoppedAgain) {
    daemon->elements = {embedded("04A1B2C3D4E5F60718")};
    auto test = withResult<DANearFieldPresenceTest>(kDANearFieldPresenceTestID);
    EXPECT_EQ(test->checkPresence(), kDATestStatusPassed);
    EXPECT_EQ(test->testResult()->componentSerialNumber(), "04A1B2C3D4E5F60718");
    drain();
    const auto heard = daemon->heard.lines();
    ASSERT_FALSE(heard.empty());
    EXPECT_NE(std::find(heard.begin(), heard.end(), "emulate"), heard.end());
    // The emulation the check started does not outlive it.
    EXPECT_EQ(heard.back(), "end");
}

TEST_F(NearFieldLibraryTest, ACardEmulationThatNeverStartsFailsAfterExactlyFiveSeconds) {
    daemon->startSessions = false;
    const double start = now();
    EXPECT_EQ(withResult<DANearFieldPresenceTest>(kDANearFieldPresenceTestID)->checkPresence(), kDANearFieldNotAnswering);
    EXPECT_DOUBLE_EQ(now() - start, DANearFieldPresenceTest::kCardEmulationTimeout);
}

TEST_F(NearFieldLibraryTest, OnATabletTheSecureElementIdentifierNeedsMoreThanThreeCharacters) {
    kestros::device::setAnswerForTests("DeviceClass", Value(kDATabletDeviceClass));
    const std::pair<const char*, int64_t> cases[] = {
        {"ABC", kDANearFieldNotAnswering}, {"ABCD", kDATestStatusPassed}, {"", kDANearFieldNotAnswering}};
    for (const auto& [serial, status] : cases) {
        daemon->elements = {embedded(serial)};
        EXPECT_EQ(withResult<DANearFieldPresenceTest>(kDANearFieldPresenceTestID)->checkPresence(), status) << serial;
    }
    // A tablet never starts card emulation.
    drain();
    const auto heard = daemon->heard.lines();
    EXPECT_EQ(std::find(heard.begin(), heard.end(), "emulate"), heard.end());
}

TEST_F(PresenceRadiosTest, BluetoothAnswersTheScansStatus) {
    namespace sim = kestros::bt::session::simulator;
    EXPECT_EQ(withResult<DABluetoothScanTest>(kDABluetoothScanTestID)->checkPresence(), 0);
    auto failing = sim::script();
    failing.startScanStatus = kestros::bt::session::kErrorFailed;
    sim::setScript(failing);
    EXPECT_EQ(std::make_shared<DABluetoothScanTest>()->checkPresence(), 2108);
}


namespace hid = kestros::device::hid;
namespace accessory = kestros::device::accessory;

class PresenceSensorsTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        log = DALogCapture::install();
    }
    void TearDown() override {
        stopAdvancing = true;
        if (advancer.joinable()) advancer.join();
        log->uninstall();
        ThreadedDeviceTest::TearDown();
    }
    // Moves the manual clock in small steps until stopped, as time passing would.
    void advanceClockMeanwhile() {
        advancer = std::thread([this] {
            while (!stopAdvancing) {
                clock().advance(20ms);
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    double now() const { return kestros::time::monotonicNanoseconds() / 1e9; }

    std::shared_ptr<DALogCapture> log;
    std::atomic<bool> stopAdvancing{false};
    std::thread advancer;
};

std::vector<uint8_t> imageReport() {
    std::vector<uint8_t> r(148, 0);
    r[0] = kVesmoFrameImage;
    r[3] = 136;  // payload
    return r;
}

TEST_F(PresenceSensorsTest, ACrownFrameThatArrivesAtOnceEndsTheCheckWellBeforeTwoSeconds) {
    auto sensor = hid::simulator::addDevice(Value::dictionary({{hid::kDeviceUsagePageKey, Value(kQuillonVesmoUsagePage)},
                                                                {hid::kDeviceUsageKey, Value(kQuillonVesmoUsage)}}));
    hid::simulator::setFeatureAnswer(sensor, kVesmoReportOperatingMode, std::vector<uint8_t>{0x00, 0x02, 0, 0, 0});
    // The frame comes as soon as the driver listens: a block queued behind the check's start block
    // delivers it as the scheduled loop would, and waits (bounded) for the handler, so the loop
    // never goes idle, and the clock never moves, before the handler has stopped it.
    auto loop = kestros::runloop::RunLoop::current();
    bool delivered = false;
    loop->performBlock({kestros::runloop::kDefaultMode}, [&, loop] {
        loop->performBlock({kestros::runloop::kDefaultMode}, [&] {
            delivered = hid::simulator::deliverInputReportNow(sensor, 0, imageReport());
            for (int i = 0; i < 5000 && !log->contains("Crown image data: "); ++i) std::this_thread::sleep_for(1ms);
        });
    });
    const double started = now();
    auto test = withResult<DADigitalCrownDataTest>(kDADigitalCrownDataTestID);
    EXPECT_EQ(test->checkPresence(), 0);
    EXPECT_TRUE(delivered);
    EXPECT_LT(now() - started, 0.5);
    EXPECT_TRUE(log->contains("Crown image data: ", kDALogDebug));
    EXPECT_FALSE(log->contains("crown was not found"));
    EXPECT_FALSE(test->testResult()->componentSerialNumber());
    // Mode 6 for the check, then the saved mode back.
    std::vector<uint8_t> modes;
    for (const auto& w : hid::simulator::writes(sensor))
        if (w.reportID == kVesmoReportOperatingMode && w.bytes.size() > 1) modes.push_back(w.bytes[1]);
    ASSERT_GE(modes.size(), 2u);
    EXPECT_EQ(modes.front(), 6);
    EXPECT_EQ(modes.back(), 2);
}

TEST_F(PresenceSensorsTest, ASilentCrownGivesNineHundredAfterTwoSeconds) {
    auto sensor = hid::simulator::addDevice(Value::dictionary({{hid::kDeviceUsagePageKey, Value(kQuillonVesmoUsagePage)},
                                                                {hid::kDeviceUsageKey, Value(kQuillonVesmoUsage)}}));
    hid::simulator::setFeatureAnswer(sensor, kVesmoReportOperatingMode, std::vector<uint8_t>{0x00, 0x02, 0, 0, 0});
    advanceClockMeanwhile();
    const double started = now();
    EXPECT_EQ(withResult<DADigitalCrownDataTest>(kDADigitalCrownDataTestID)->checkPresence(), 900);
    EXPECT_GE(now() - started, 2.0);
    EXPECT_TRUE(log->contains("crown was not found", kDALogError));
}

TEST_F(PresenceSensorsTest, ASilentHeartRateSensorGivesNineHundredAfterTwoSecondsAndKeepsItsSchedule) {
    auto sensor = accessory::simulator::addDevice(accessory::simulator::Kind::HeartRateSensor);
    accessory::simulator::setScheduleIndex(sensor, 1);
    advanceClockMeanwhile();
    const double started = now();
    auto test = withResult<DAHeartRateSensorDataTest>(kDAHeartRateSensorDataTestID);
    EXPECT_EQ(test->checkPresence(), 900);
    EXPECT_GE(now() - started, 2.0);
    EXPECT_TRUE(log->contains("Heart Rate Sensor not found.", kDALogError));
    EXPECT_EQ(accessory::simulator::scheduleIndex(sensor), 1);
    EXPECT_EQ(accessory::simulator::streamStarts(sensor), accessory::simulator::streamStops(sensor));
}

TEST_F(PresenceSensorsTest, AHeartRateInputPassesTheCheck) {
    auto sensor = accessory::simulator::addDevice(accessory::simulator::Kind::HeartRateSensor);
    advanceClockMeanwhile();  // the driver's settle time after the device appears
    std::thread sender([&] {
        for (int i = 0; i < 10000 && accessory::simulator::streamStarts(sensor) == 0; ++i) std::this_thread::sleep_for(1ms);
        std::vector<uint8_t> summary(accessory::kHeartRateInputSummarySize, 0x5A);
        accessory::simulator::deliverInputSummary(sensor, summary);
    });
    EXPECT_EQ(withResult<DAHeartRateSensorDataTest>(kDAHeartRateSensorDataTestID)->checkPresence(), 0);
    sender.join();
    EXPECT_TRUE(log->contains("Heart Rate Sensor input summary data: <5a5a5a5a", kDALogDebug));
}

// The updates are started on another queue; when that start comes only after the wait is over,
// the check has already stopped the updates and must not leave them running.
TEST_F(PresenceSensorsTest, AStartThatComesAfterTheStopLeavesNoStreamRunning) {
    auto sensor = accessory::simulator::addDevice(accessory::simulator::Kind::HeartRateSensor);
    advanceClockMeanwhile();
    auto held = kestros::dispatch::Queue::createSerial("presence.held-start");
    held->suspend();
    auto test = withResult<DAHeartRateSensorDataTest>(kDAHeartRateSensorDataTestID);
    test->setStartQueue(held);
    EXPECT_EQ(test->checkPresence(), 900);
    held->resume();
    kestros::dispatch::Semaphore done{0};
    held->async([&] { done.signal(); });
    ASSERT_TRUE(done.wait(std::chrono::duration_cast<kestros::dispatch::Duration>(std::chrono::seconds(10))));
    EXPECT_EQ(accessory::simulator::streamStarts(sensor), accessory::simulator::streamStops(sensor));
}

// Holds every worker of the global pool (more blocks than it ever has threads) until released,
// so that operations queued meanwhile run only then. Blocks still queued at the release run
// later, so they share their state.
class HeldPool {
public:
    HeldPool() {
        for (int i = 0; i < 1024; ++i)
            kestros::dispatch::Queue::global()->async([state = state_] {
                std::unique_lock l(state->m);
                state->cv.wait(l, [&] { return state->released; });
            });
    }
    void release() {
        {
            std::lock_guard l(state_->m);
            state_->released = true;
        }
        state_->cv.notify_all();
    }
    ~HeldPool() { release(); }

private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A frame whose handler runs only after the 2 s are over still passes, but leaves no stop behind:
// the next run of this thread's loop runs as long as it is asked to.
TEST_F(PresenceSensorsTest, ALateCrownFrameLeavesNoStopOnTheLoop) {
    auto sensor = hid::simulator::addDevice(Value::dictionary({{hid::kDeviceUsagePageKey, Value(kQuillonVesmoUsagePage)},
                                                                {hid::kDeviceUsageKey, Value(kQuillonVesmoUsage)}}));
    hid::simulator::setFeatureAnswer(sensor, kVesmoReportOperatingMode, std::vector<uint8_t>{0x00, 0x02, 0, 0, 0});
    auto loop = kestros::runloop::RunLoop::current();
    auto pool = std::make_shared<HeldPool>();
    std::atomic<bool> delivered{false};  // written on this thread's loop, read by the releaser
    loop->performBlock({kestros::runloop::kDefaultMode}, [&, loop] {
        loop->performBlock({kestros::runloop::kDefaultMode},
                           [&] { delivered = hid::simulator::deliverInputReportNow(sensor, 0, imageReport()); });
    });
    // The handler's operation waits for a worker until the check has stopped listening.
    std::thread releaser([&, pool] {
        for (int i = 0; i < 20000 && (!delivered || hid::simulator::isScheduled(sensor)); ++i)
            std::this_thread::sleep_for(1ms);
        pool->release();
    });
    advanceClockMeanwhile();
    EXPECT_EQ(withResult<DADigitalCrownDataTest>(kDADigitalCrownDataTestID)->checkPresence(), 0);
    releaser.join();
    pool.reset();
    EXPECT_TRUE(delivered.load());
    EXPECT_TRUE(log->contains("Crown image data: ", kDALogDebug));
    loop->performBlock({kestros::runloop::kDefaultMode}, [] {});
    EXPECT_NE(loop->runInMode(kestros::runloop::kDefaultMode, 0.0), kestros::runloop::RunResult::Stopped);
}

TEST_F(PresenceSensorsTest, NoDriverGivesNineHundredWithoutAMessage) {
    advanceClockMeanwhile();  // the heart-rate driver waits for a device before it gives up
    EXPECT_EQ(std::make_shared<DADigitalCrownDataTest>()->checkPresence(), 900);
    EXPECT_EQ(std::make_shared<DAHeartRateSensorDataTest>()->checkPresence(), 900);
    EXPECT_FALSE(log->contains("crown was not found"));
    EXPECT_FALSE(log->contains("Heart Rate Sensor not found."));
}

}  // namespace
}  // namespace diagnostics
