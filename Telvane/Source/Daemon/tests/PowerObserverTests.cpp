#include "Telvane/Source/Daemon/PowerObserver.h"

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/Logging/tests/LoggingTestSupport.h"
#include "kestros/device/Power.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Timer.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace device = kestros::device;
namespace runloop = kestros::runloop;
using std::chrono::milliseconds;

// The radio stack as the handshake sees it: it refuses low power until told otherwise.
class FakeRadio : public RadioLowPowerControl {
public:
    bool canEnter = false;
    bool takeRequest = true;
    int asked = 0, entered = 0, exited = 0;
    std::function<void(int)> pendingDone;

    bool canEnterLowPower() override {
        ++asked;
        return canEnter;
    }
    bool enterLowPower(std::function<void(int)> done) override {
        ++entered;
        pendingDone = std::move(done);
        return takeRequest;
    }
    void exitLowPower() override { ++exited; }
};

class PowerObserverTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        radio = std::make_shared<FakeRadio>();
        writer = std::make_shared<RecordingWriter>();
        FNKLogServer::instance()->addWriter(writer);
    }
    size_t logged(const std::string& text) {
        drain();
        size_t n = 0;
        for (const auto& line : writer->lines()) n += line.text.find(text) != std::string::npos;
        return n;
    }
    std::shared_ptr<RecordingWriter> writer;
    // Handles what is waiting for this thread's run loop (the power port), without waiting.
    void runLoopOnce() { runloop::RunLoop::current()->runInMode(runloop::kDefaultMode, 0.0, true); }
    // Calls f on this thread's run loop once the manual clock reaches delay.
    runloop::TimerPtr at(milliseconds delay, std::function<void()> f) {
        auto timer = runloop::Timer::create(delay, milliseconds(0), [f](runloop::Timer&) { f(); });
        runloop::RunLoop::current()->addTimer(timer, runloop::kDefaultMode);
        return timer;
    }
    device::PowerController& power() { return device::PowerController::shared(); }
    std::shared_ptr<FakeRadio> radio;
};

TEST_F(PowerObserverTest, ModelMaskTest) {
    EXPECT_FALSE(hasRadioModels());
    EXPECT_TRUE(hasRadioModels(0));
    setRadioModelMask(0x1204);
    EXPECT_TRUE(hasRadioModels());
    EXPECT_TRUE(hasRadioModels(0x200 | 0x4));
    EXPECT_FALSE(hasRadioModels(0x200 | 0x20000));
}

TEST_F(PowerObserverTest, WithoutHandshakeModelSleepIsAcknowledgedAtOnce) {
    PowerSession session(radio);
    ASSERT_TRUE(session.isRegistered());
    power().simulateSleep();
    runLoopOnce();
    EXPECT_EQ(power().pendingAcknowledgements(), 0u);
    EXPECT_EQ(radio->asked, 0);
    EXPECT_EQ(radio->exited, 0);
}

TEST_F(PowerObserverTest, WillNotSleepDuringHandshakeExitsLowPowerOnce) {
    setRadioModelMask(kRadioModelLowPowerHandshake);
    PowerSession session(radio);
    auto timer = at(milliseconds(1200), [this] { power().simulateWillNotSleep(); });
    power().simulateSleep();
    runLoopOnce();  // the will-sleep message: the handshake polls every 0.5 s until the wake

    EXPECT_EQ(radio->asked, 3);  // at 0, 0.5 and 1.0 s
    EXPECT_EQ(radio->entered, 0);
    EXPECT_EQ(radio->exited, 1);
    EXPECT_EQ(logged("QRM can't enter low power yet, so wait longer"), 3u);
    EXPECT_TRUE(logged("Will not sleep.  Heard from QRM in 1.2 seconds") > 0);
}

TEST_F(PowerObserverTest, AcceptedLowPowerAcknowledgesSleepOnCompletion) {
    setRadioModelMask(kRadioModelLowPowerHandshake);
    radio->canEnter = true;
    PowerSession session(radio);
    power().simulateSleep();
    runLoopOnce();
    ASSERT_EQ(radio->entered, 1);
    EXPECT_TRUE(logged("Will sleep.  Heard from QRM in 0 seconds") > 0);
    EXPECT_EQ(power().pendingAcknowledgements(), 1u);  // not before the radio stack is in low power
    radio->pendingDone(1);
    EXPECT_EQ(power().pendingAcknowledgements(), 0u);
}

TEST_F(PowerObserverTest, StopRightAfterStartWaitsForTheThread) {
    ASSERT_TRUE(PowerObserver::start());
    EXPECT_TRUE(PowerObserver::stop());
    EXPECT_TRUE(logged("Power observer shutting down") > 0);
    EXPECT_TRUE(logged("Power observer shutdown") > 0);
    // Stopping again, or without a start, returns at once.
    EXPECT_TRUE(PowerObserver::stop());
}

}  // namespace
