/*
 * Feeds dialled parts made of digits, soft pauses (',') and hard pauses (';') to a DtmfDigitQueue
 * and checks which bursts it hands out and when. load() has to come before start(), because it
 * sets the callback that collects bursts in sent and the serial queue the pauses run on. After
 * that a test moves the queue on with played(), which reports a burst as finished, and with
 * advance(), which lets a pause run out. Notices of a hard pause beginning or being dropped are
 * counted in changed.
 */
#include <gtest/gtest.h>

#include "QRM/Modules/CallModule/DtmfDigitQueue.h"
#include "kestros/testing/DeviceTest.h"

namespace {

class DtmfDigitQueueTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        queue = kestros::dispatch::Queue::createSerial("CallController");
        dtmf = std::make_unique<DtmfDigitQueue>();
        dtmf->setDigitsChangedNotifier([this] { ++changed; });
    }
    void TearDown() override {
        // The digit queue goes before the drain, so work it leaves behind runs while sent and
        // changed, which its callbacks write to, still exist.
        dtmf.reset();
        drain();
        DeviceTest::TearDown();
    }
    // Loads the DTMF part and starts it on the controller's queue, as a connected call does.
    void load(const std::string& part) {
        dtmf->setDigits(part);
        // A whole burst becomes one string, so sent.size() counts bursts and not digits.
        dtmf->setNewDigitsCallback([this](const std::vector<char>& d) { sent.emplace_back(d.begin(), d.end()); });
        dtmf->setParentQueue(queue);
    }
    void start() {
        // Runs on the parent queue and waits, so a check right after start() sees what it did at
        // once.
        queue->sync([&] { dtmf->start(); });
    }
    void played() {
        queue->sync([&] { dtmf->processDtmf(); });
    }
    kestros::dispatch::QueuePtr queue;
    std::unique_ptr<DtmfDigitQueue> dtmf;
    std::vector<std::string> sent;
    int changed = 0;
};

TEST_F(DtmfDigitQueueTest, EmptyPartEndsAtOnceAndStartRunsOnce) {
    load("");
    EXPECT_TRUE(dtmf->isPauseStringPending());
    start();
    EXPECT_FALSE(dtmf->isPauseStringPending());
    EXPECT_EQ(dtmf->size(), 0u);
    // Neither a second start nor one after clear sends anything.
    load(",5");
    dtmf->clear();
    start();
    // Longer than one soft pause of three seconds, so a timer that was still armed would have
    // fired by now.
    advance(std::chrono::seconds(5));
    EXPECT_TRUE(sent.empty());
}

TEST_F(DtmfDigitQueueTest, RunOfHardPausesStopsOnce) {
    load(";;12");
    EXPECT_EQ(dtmf->getUpcomingHardPauseDigits(), "12");
    start();
    EXPECT_TRUE(dtmf->hasHardPause());
    EXPECT_EQ(dtmf->getNextHardPauseDigits(), "12");
    // Two hard pauses in a row make one stop and therefore one notice.
    EXPECT_EQ(changed, 1);
    // The flag is lowered by the caller; the resume then sends "12" without any time passing.
    dtmf->setHardPausePresent(false);
    queue->sync([&] { dtmf->resumeAfterHardPause(); });
    EXPECT_EQ(sent, std::vector<std::string>{"12"});
    played();
    EXPECT_FALSE(dtmf->isPauseStringPending());
}

TEST_F(DtmfDigitQueueTest, SoftPausesWaitThreeSecondsFromConnectAndFromEachBurst) {
    load(",12,34");
    start();
    advance(std::chrono::milliseconds(2999));
    EXPECT_TRUE(sent.empty());
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(sent, std::vector<std::string>{"12"});
    advance(std::chrono::seconds(10));  // nothing until the burst is reported played
    EXPECT_EQ(sent.size(), 1u);
    played();
    // The second wait counts from played(): the ten seconds before it do not shorten it.
    advance(std::chrono::milliseconds(2999));
    EXPECT_EQ(sent.size(), 1u);
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(sent, (std::vector<std::string>{"12", "34"}));
}

TEST_F(DtmfDigitQueueTest, TrailingHardPauseStopsNothingAndClearAnnouncesOnlyAPendingOne) {
    load(",7;");
    start();
    advance(std::chrono::seconds(3));
    ASSERT_EQ(sent, std::vector<std::string>{"7"});
    played();
    EXPECT_FALSE(dtmf->hasHardPause());
    EXPECT_TRUE(dtmf->isPauseStringPending());  // the end marker stays at the front
    EXPECT_EQ(changed, 0);
    dtmf->clear();
    EXPECT_EQ(changed, 0);
}

TEST_F(DtmfDigitQueueTest, ProcessBeforeStartChangesNothing) {
    dtmf->setDigits("5,6");  // a digit at the front, as no dialled part has
    played();
    // Three characters make four entries, because the end marker counts as one.
    EXPECT_EQ(dtmf->size(), 4u);
    EXPECT_TRUE(sent.empty());
}

TEST_F(DtmfDigitQueueTest, DumpOfAnEmptyQueue) {
    std::string dump = dtmf->dumpState();
    EXPECT_NE(dump.find("\t fQueue.size() = 0\n\t Digits = \n"), std::string::npos) << dump;
    // A reverse search limited to position 0 can only match at the start, so this tests the
    // prefix.
    EXPECT_EQ(dump.rfind("DTMF Info: ", 0), 0u);
}

TEST_F(DtmfDigitQueueTest, TwoSoftPausesThenHardPauseAnnouncesTheDigitsAndClearAnnouncesAgain) {
    load(",,22;#9");
    EXPECT_EQ(dtmf->getUpcomingHardPauseDigits(), "#9");
    start();
    advance(std::chrono::seconds(3));
    EXPECT_TRUE(sent.empty());  // the second soft pause runs its own three seconds
    advance(std::chrono::seconds(3));
    ASSERT_EQ(sent, std::vector<std::string>{"22"});
    // The burst is out but not yet played, so the hard pause is still ahead and not yet announced.
    EXPECT_EQ(dtmf->getUpcomingHardPauseDigits(), "#9");
    played();
    EXPECT_TRUE(dtmf->hasHardPause());
    EXPECT_EQ(dtmf->getNextHardPauseDigits(), "#9");
    EXPECT_EQ(changed, 1);
    advance(std::chrono::seconds(10));
    EXPECT_EQ(sent.size(), 1u);  // waits for the user
    dtmf->clear();
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(dtmf->getNextHardPauseDigits(), "");
    EXPECT_EQ(dtmf->getUpcomingHardPauseDigits(), "");
    // After the clear a late resume finds no digits left to send.
    queue->sync([&] { dtmf->resumeAfterHardPause(); });
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(DtmfDigitQueueTest, ClearDuringASoftPauseCancelsTheTimer) {
    load(",5");
    start();
    advance(std::chrono::seconds(1));
    queue->sync([&] { dtmf->clear(); });
    advance(std::chrono::seconds(5));
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(dtmf->isPauseStringPending());
}

TEST_F(DtmfDigitQueueTest, WithoutCallbackTheBurstIsDroppedAndWithoutParentQueueThePauseIsSkipped) {
    dtmf->setDigits(",12;34");
    queue->sync([&] { dtmf->start(); });  // no parent queue: the soft pause is skipped at once
    EXPECT_EQ(dtmf->getUpcomingHardPauseDigits(), "34");
    // Left are the hard pause, '3', '4' and the end marker.
    EXPECT_EQ(dtmf->size(), 4u);  // "12" left the queue although nobody took it
    dtmf->processDtmf();
    EXPECT_TRUE(dtmf->hasHardPause());
    EXPECT_EQ(dtmf->getNextHardPauseDigits(), "34");
    EXPECT_TRUE(sent.empty());
}

}  // namespace
