/*
 * Exercises the call audio driver against a fake baseband, recorded system sounds and a test
 * clock. Digits take one of two routes, picked by the last argument of `playLocalDtmf`: 0 plays
 * them as local sounds, 1 sends them to the baseband as one burst request. Either way the delegate
 * must hear of the end exactly once. Driver calls are queued on the controller's queue, so a test
 * has to drain or advance before it looks at results.
 */
#include <gtest/gtest.h>

#include "QRM/Modules/CallModule/CallAudioDriver.h"
#include "QRM/Modules/CallModule/tests/CallModuleFakes.h"
#include "kestros/audio/SystemSound.h"
#include "kestros/qmi/FakeBaseband.h"
#include "kestros/testing/DeviceTest.h"

namespace {

// Counts the completions and stamps the burst's end with the same monotonic clock the recorded
// sounds use, so the two can be subtracted. -1 means no burst has finished yet.
struct RecordingAudioDelegate : CallAudioDriver::DelegateBase {
    int burstsDone = 0, waitingTonesDone = 0;
    int64_t burstDoneAt = -1;
    void handleCallWaitingToneDone() override { ++waitingTonesDone; }
    void handleBurstDtmfDone() override {
        ++burstsDone;
        burstDoneAt = kestros::time::clock().monotonicNanoseconds();
    }
};

class CallAudioDriverTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::audio::clearRecordedSounds();
        sink = std::make_shared<RecordingEventSink>();
        setClientEventSink(sink);
        fake = kestros::qmi::FakeBaseband::create("voice", 225);
        queue = kestros::dispatch::Queue::createSerial("CallController");
        delegate = std::make_shared<RecordingAudioDelegate>();
        driver = CallAudioDriver::create(queue, "call.AudioDriver", delegate);
        // The client is started on the driver's own queue, with the fake already in place, and
        // drained so that each test begins with startup work done.
        queue->async([this] { driver->startClient(); });
        drain();
    }
    void TearDown() override {
        driver.reset();
        fake->detachFromEndpoint();
        setClientEventSink(nullptr);
        DeviceTest::TearDown();
    }
    std::shared_ptr<RecordingEventSink> sink;
    std::shared_ptr<kestros::qmi::FakeBaseband> fake;
    kestros::dispatch::QueuePtr queue;
    std::shared_ptr<RecordingAudioDelegate> delegate;
    std::shared_ptr<CallAudioDriver> driver;
};

TEST_F(CallAudioDriverTest, LocalDigitsSoundInStepsOf400Milliseconds) {
    int64_t t0 = kestros::time::clock().monotonicNanoseconds();
    queue->async([this] { driver->playLocalDtmf({'1', '2', '3'}, 0); });
    // Three digits take 3 x 400 = 1200 ms: the last one starts at 800 and still gets its full step
    // before the delegate is told.
    advance(std::chrono::milliseconds(1200));
    std::vector<int64_t> starts;
    for (const auto& e : kestros::audio::recordedSounds())
        if (e.start) starts.push_back((e.monotonicNanoseconds - t0) / 1000000);
    EXPECT_EQ(starts, (std::vector<int64_t>{0, 400, 800}));
    EXPECT_EQ(delegate->burstsDone, 1);
    EXPECT_EQ((delegate->burstDoneAt - t0) / 1000000, 1200);
    EXPECT_TRUE(kestros::audio::playingSounds().empty());
}

// With nothing to play, completion must still be reported, without the clock moving, or whoever
// waits for it would wait forever.
TEST_F(CallAudioDriverTest, EmptyDigitsAreDoneAtOnce) {
    queue->async([this] { driver->playLocalDtmf({}, 0); });
    drain();
    EXPECT_EQ(delegate->burstsDone, 1);
    EXPECT_TRUE(kestros::audio::recordedSounds().empty());
}

TEST_F(CallAudioDriverTest, BurstRequestBytesAndAFailedBurstStillCompletes) {
    // The scripted error means no complete indication will follow, so the driver has to report the
    // end itself.
    fake->scriptError(CallAudioDriver::kBurstDtmf, kestros::qmi::kQmiErrInvalidArg);
    queue->async([this] { driver->playLocalDtmf({'1', '2', '3'}, 1); });
    drain();
    // The 16-bit fields are low byte first, so 0700 is 7: one type byte, two length bytes and four
    // value bytes.
    auto reqs = fake->requests();
    ASSERT_EQ(reqs.size(), 1u);
    // message 0x29, body 7 bytes: TLV 01, length 4, count 3, "123"
    EXPECT_EQ(kestros::qmi::toHex(reqs[0].bytes), "29000700" "010400" "03313233");
    EXPECT_EQ(delegate->burstsDone, 1);
}

// Only the DTMF-complete indication ends a burst the service accepted.
TEST_F(CallAudioDriverTest, AcceptedBurstWaitsForTheCompleteIndication) {
    queue->async([this] { driver->playLocalDtmf({'4', '#'}, 1); });
    drain();
    ASSERT_EQ(fake->requests().size(), 1u);
    // The accepted request alone finishes nothing, and no local sound is played in its place.
    EXPECT_EQ(delegate->burstsDone, 0);
    EXPECT_TRUE(kestros::audio::recordedSounds().empty());
    fake->inject(kestros::qmi::Message{CallAudioDriver::kDtmfComplete, {}});
    drain();
    EXPECT_EQ(delegate->burstsDone, 1);
}

TEST_F(CallAudioDriverTest, ToneIndicationsReachTheDelegateAndClients) {
    struct Case {
        std::vector<kestros::qmi::Tlv> tlvs;
        int waitingDone;
    } cases[] = {{{kestros::qmi::tlvUint8(0x11, 3)}, 0}, {{kestros::qmi::tlvUint8(0x11, 7)}, 1}, {{}, 0}};
    // A running total across the rows: only value 7 in TLV 0x11 counts as a waiting tone. A
    // different value or a missing TLV leaves the count alone, yet all three rows send event 95 to
    // clients.
    int expectedWaiting = 0;
    for (const auto& c : cases) {
        fake->inject(kestros::qmi::Message{CallAudioDriver::kToneComplete, c.tlvs});
        drain();
        expectedWaiting += c.waitingDone;
        EXPECT_EQ(delegate->waitingTonesDone, expectedWaiting);
    }
    EXPECT_EQ(sink->events(), (std::vector<int32_t>{95, 95, 95}));
    fake->inject(kestros::qmi::Message{CallAudioDriver::kDtmfComplete, {}});
    drain();
    // The indication is passed on even though this test started no burst.
    EXPECT_EQ(delegate->burstsDone, 1);
}

}  // namespace
