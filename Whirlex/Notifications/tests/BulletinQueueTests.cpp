// Bulletin keys, the categories the shell reads off a bulletin, the coalescing alert queue and
// the counted presentation lock.

#include <gtest/gtest.h>

#include "Whirlex/Notifications/WLXBulletinCategories.h"
#include "Whirlex/Notifications/WLXBulletinKey.h"
#include "Whirlex/Notifications/WLXBulletinPresentationLock.h"
#include "Whirlex/Notifications/WLXBulletinQueue.h"
#include "kestros/postrel/SectionIdentifierMapper.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ExpectAssertion.h"

namespace whirlex {
namespace {

using kestros::postrel::PSTBulletin;
using kestros::postrel::PSTBulletinPtr;
using kestros::postrel::TidrelSectionIdentifierMapper;

std::shared_ptr<PSTBulletin> bulletin(std::string id, std::string section, int64_t subtype = 0,
                                      std::optional<std::string> match = std::nullopt) {
    auto b = std::make_shared<PSTBulletin>();
    b->bulletinID = std::move(id);
    b->sectionID = std::move(section);
    b->sectionSubtype = subtype;
    b->publisherMatchID = std::move(match);
    return b;
}

struct RecordingDelegate : WLXBulletinQueueDequeueDelegate {
    struct Built {
        std::string seed;
        std::vector<std::string> additional;
        bool play;
    };
    void scheduleDequeueFromQueue(WLXBulletinQueue& queue) override {
        ++scheduled;
        scheduledOnAccessQueue |= queue.accessQueue()->isCurrent();
    }
    WLXBulletinQueueItem createItemForQueue(WLXBulletinQueue& queue, const PSTBulletinPtr& seed,
                                            const std::vector<PSTBulletinPtr>& additional, bool play,
                                            bool* didCoalesce) override {
        Built b{seed->bulletinID, {}, play};
        for (auto& a : additional) b.additional.push_back(a->bulletinID);
        built.push_back(b);
        // The queue's own reads are allowed here; the seed still heads it.
        firstWhileBuilding = queue.firstBulletin() ? queue.firstBulletin()->bulletinID : "";
        if (didCoalesce) *didCoalesce = coalesce;
        return std::make_shared<int>(int(built.size()));
    }
    int scheduled = 0;
    bool scheduledOnAccessQueue = false;
    bool coalesce = false;
    std::vector<Built> built;
    std::string firstWhileBuilding;
};

class BulletinQueueTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        queue_.setDelegate(delegate_);
    }
    void TearDown() override {
        TidrelSectionIdentifierMapper::shared().removeAllMappings();
        WLXSetBulletinShouldCoalesceAllSectionSubtypes(nullptr);
        DeviceTest::TearDown();
    }
    std::vector<std::string> waitingIDs() {
        std::vector<std::string> ids;
        while (auto first = queue_.firstBulletin()) {
            ids.push_back(first->bulletinID);
            queue_.removeBulletin(first);
        }
        return ids;
    }
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    WLXBulletinQueue queue_;
};

TEST_F(BulletinQueueTest, DequeueTakesEveryWaitingBulletinThatCoalescesWithTheFirst) {
    queue_.enqueueBulletin(bulletin("A", "com.example.mail", 1), false);
    queue_.enqueueBulletins({bulletin("B", "com.example.mail", 1), bulletin("C", "com.example.chat", 1)}, true);
    queue_.enqueueBulletin(bulletin("D", "com.example.mail", 2), false);
    queue_.enqueueBulletin(bulletin("E", "com.example.mail", 1), false);
    EXPECT_EQ(delegate_->scheduled, 4);
    EXPECT_FALSE(delegate_->scheduledOnAccessQueue);

    bool didCoalesce = false;
    delegate_->coalesce = true;
    auto item = queue_.dequeueNextBulletinAlertItemAndDidCoalesce(&didCoalesce);
    ASSERT_TRUE(item);
    EXPECT_TRUE(didCoalesce);
    ASSERT_EQ(delegate_->built.size(), 1u);
    EXPECT_EQ(delegate_->built[0].seed, "A");
    EXPECT_EQ(delegate_->built[0].additional, (std::vector<std::string>{"B", "E"}));
    EXPECT_TRUE(delegate_->built[0].play);  // B's flag, although A's is off
    EXPECT_EQ(delegate_->firstWhileBuilding, "A");
    EXPECT_EQ(waitingIDs(), (std::vector<std::string>{"C", "D"}));
}

TEST_F(BulletinQueueTest, CoalescingFollowsTheLocalSectionAndTheBuildersSubtypeAnswer) {
    TidrelSectionIdentifierMapper::shared().addMapping({"com.example.watch.mail", "com.example.mail.mirrored", "u"});
    struct Case {
        const char* what;
        PSTBulletinPtr other;
        bool allSubtypes;
        bool coalesces;
    };
    const Case cases[] = {
        {"same section and subtype", bulletin("2", "com.example.watch.mail", 3), false, true},
        {"the mirrored section of the same local one", bulletin("2", "com.example.mail.mirrored", 3), false, true},
        {"another subtype", bulletin("2", "com.example.watch.mail", 4), false, false},
        {"another subtype in a section that coalesces all", bulletin("2", "com.example.watch.mail", 4), true, true},
        {"another section", bulletin("2", "com.example.chat", 3), true, false},
    };
    auto seed = bulletin("1", "com.example.watch.mail", 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WLXSetBulletinShouldCoalesceAllSectionSubtypes([&](const PSTBulletin&) { return c.allSubtypes; });
        EXPECT_EQ(WLXBulletinShouldCoalesceWithBulletin(*c.other, *seed), c.coalesces);
    }
}

TEST_F(BulletinQueueTest, AnEmptyQueueGivesNoItemAndAsksNoOne) {
    bool didCoalesce = true;
    EXPECT_EQ(queue_.dequeueNextBulletinAlertItemAndDidCoalesce(&didCoalesce), nullptr);
    EXPECT_TRUE(didCoalesce);
    EXPECT_TRUE(delegate_->built.empty());
    EXPECT_TRUE(queue_.isEmpty());
    EXPECT_EQ(queue_.firstBulletin(), nullptr);
}

TEST_F(BulletinQueueTest, ReplacingRemovingAndPurgingWorkByBulletinIdentifier) {
    queue_.enqueueBulletin(bulletin("A", "s"), true);
    queue_.enqueueBulletin(bulletin("B", "s", 1), false);
    queue_.enqueueBulletin(bulletin("C", "t"), false);

    EXPECT_FALSE(queue_.replaceBulletin(bulletin("Z", "s")));
    auto newerA = bulletin("A", "s");
    newerA->title = "newer";
    EXPECT_TRUE(queue_.replaceBulletin(newerA));
    EXPECT_EQ(queue_.firstBulletin(), newerA);

    EXPECT_TRUE(queue_.hasBulletin(bulletin("B", "elsewhere")));
    queue_.removeBulletin(bulletin("B", "s"));
    EXPECT_FALSE(queue_.hasBulletin(bulletin("B", "s")));  // the removal ran before this read
    queue_.invalidateBulletinOfIDs({"C", "Q"});
    EXPECT_FALSE(queue_.hasBulletin(bulletin("C", "t")));

    // The replaced holder kept A's flag.
    queue_.dequeueNextBulletinAlertItemAndDidCoalesce(nullptr);
    ASSERT_EQ(delegate_->built.size(), 1u);
    EXPECT_TRUE(delegate_->built[0].play);

    queue_.enqueueBulletins({bulletin("D", "s"), bulletin("E", "t")}, false);
    queue_.purge();
    EXPECT_TRUE(queue_.isEmpty());
}

TEST_F(BulletinQueueTest, OperationsFromTheAccessQueueStopTheProcess) {
    queue_.accessQueue()->sync([&] {
        EXPECT_ASSERTION_FAILURE(queue_.isEmpty(), "access queue");
        EXPECT_ASSERTION_FAILURE(queue_.enqueueBulletin(bulletin("A", "s"), false), "access queue");
        EXPECT_EQ(queue_.indexOfBulletinOfBulletinID("A"), std::string::npos);
    });
}

TEST(BulletinPresentationLockTest, TheHandlerRunsOnceWhenTheLastLockEnds) {
    int calls = 0;
    WLXBulletinPresentationLock* seen = nullptr;
    auto lock = std::make_unique<WLXBulletinPresentationLock>(bulletin("A", "s"), [&](WLXBulletinPresentationLock& l) {
        ++calls;
        seen = &l;
    });
    lock->lockForReason("Added bulletin");
    lock->lockForReason(std::nullopt);
    EXPECT_TRUE(lock->isLocked());
    lock->unlockForReason("Dismissed");
    EXPECT_EQ(calls, 0);
    lock->unlockForReason(std::nullopt);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, lock.get());
    EXPECT_FALSE(lock->isValid());
    // Ended: nothing counts any more, and the release does not call again.
    lock->lockForReason("late");
    lock->markAsSeen();
    EXPECT_EQ(lock->lockCount(), 0);
    EXPECT_EQ(lock->presentationState(), 0u);
    EXPECT_EQ(lock->auditHistory(), (std::vector<std::string>{"Lock (1): Added bulletin", "Lock (2): Unspecified",
                                                              "Unlock (1): Dismissed", "Unlock (0): Unspecified"}));
    lock.reset();
    EXPECT_EQ(calls, 1);
}

TEST(BulletinPresentationLockTest, HowALockEndsOtherwise) {
    struct Case {
        const char* what;
        std::function<void(WLXBulletinPresentationLock&)> use;
        int callsBeforeRelease;
        int callsAfterRelease;
    };
    const Case cases[] = {
        {"never locked: its release ends it", [](auto&) {}, 0, 1},
        {"invalidated while locked", [](auto& l) { l.lockForReason("a"); l.invalidate(); }, 1, 1},
        {"unlocked below zero: only the release would end it, and the count is not 0",
         [](auto& l) { l.unlockForReason("a"); }, 0, 0},
        {"invalidated twice", [](auto& l) { l.invalidate(); l.invalidate(); }, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int calls = 0;
        auto lock = std::make_unique<WLXBulletinPresentationLock>(bulletin("A", "s"),
                                                                  [&](WLXBulletinPresentationLock&) { ++calls; });
        c.use(*lock);
        EXPECT_EQ(calls, c.callsBeforeRelease);
        lock.reset();
        EXPECT_EQ(calls, c.callsAfterRelease);
    }
    WLXBulletinPresentationLock seen(bulletin("A", "s"), nullptr);
    seen.lockForReason("shown");
    seen.markAsSeen();
    EXPECT_EQ(seen.presentationState(), 2u);
    EXPECT_NE(seen.description().find("lockCount = 1"), std::string::npos);
    EXPECT_NE(seen.description().find("Lock (1): shown\n"), std::string::npos);
}

TEST(BulletinKeyTest, KeysIdentifyABulletinAcrossVersions) {
    auto v1 = bulletin("A-1", "com.example.mail", 0, "match-7");
    auto v2 = bulletin("A-2", "com.example.mail", 0, "match-7");
    auto k1 = WLXBulletinKey::bulletinKeyWithBulletin(*v1);
    auto k2 = WLXBulletinKey::bulletinKeyWithBulletin(*v2);
    EXPECT_EQ(k1, k2);
    EXPECT_EQ(std::hash<WLXBulletinKey>()(k1), std::hash<WLXBulletinKey>()(k2));
    EXPECT_EQ(WLXBulletinKey("s", std::nullopt), WLXBulletinKey("s", std::nullopt));
    EXPECT_NE(WLXBulletinKey("s", std::nullopt), WLXBulletinKey("s", ""));
    // Split differently, the same characters are another key.
    EXPECT_NE(WLXBulletinKey("ab", "c"), WLXBulletinKey("a", "bc"));
    auto d = k1.description();
    EXPECT_EQ(d.rfind("<WLXBulletinKey 0x", 0), 0u);
    EXPECT_TRUE(d.ends_with(" sectionID=com.example.mail; publisherMatchID=match-7>")) << d;
}

TEST_F(BulletinQueueTest, SectionsAndDatesOfABulletin) {
    auto plain = bulletin("A", "com.example.chat");
    plain->sectionMatchID = "com.example.chat.universal";
    EXPECT_EQ(WLXBulletinLocalSectionID(*plain), "com.example.chat");
    EXPECT_EQ(WLXBulletinUniversalSectionID(*plain), "com.example.chat.universal");

    TidrelSectionIdentifierMapper::shared().addMapping({"com.example.watch.mail", "com.example.mail.mirrored",
                                                        "com.example.mail"});
    auto mirrored = bulletin("B", "com.example.mail.mirrored");
    auto local = bulletin("C", "com.example.watch.mail");
    EXPECT_EQ(WLXBulletinLocalSectionID(*mirrored), "com.example.watch.mail");
    EXPECT_EQ(WLXBulletinUniversalSectionID(*local), "com.example.mail");
    // The universal look-up goes by local section only.
    EXPECT_EQ(WLXBulletinUniversalSectionID(*mirrored), std::nullopt);

    struct Case {
        std::optional<double> date, recency, dateOrRecency, publish;
    };
    const Case cases[] = {
        {10, 20, 10, 20},
        {10, std::nullopt, 10, 10},
        {std::nullopt, 20, 20, 20},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        PSTBulletin b;
        b.date = c.date;
        b.recencyDate = c.recency;
        EXPECT_EQ(WLXBulletinDateOrRecencyDate(b), c.dateOrRecency);
        EXPECT_EQ(WLXBulletinPublishDate(b), c.publish);
    }
}

}  // namespace
}  // namespace whirlex
