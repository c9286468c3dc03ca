/*
 * Tests SCPreferences objects that share one stored file through a common identifier. Each object
 * works on its own view: edits stay private until commitChanges, and other objects pick them up
 * through synchronize. Commit and apply are also announced to objects that have a callback and a
 * delivery path, which is either a run loop or a dispatch queue.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/prefs/SystemConfigPreferences.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;
using kestros::prefs::SCPreferences;
namespace runloop = kestros::runloop;

class SCPreferencesTest : public kestros::testing::DeviceTest {
protected:
    // Queued work is drained first, since it may be what hands a notification to the run loop. A
    // single pass with a zero timeout then fires what is ready without waiting.
    void runLoop() {
        drain();
        runloop::RunLoop::current()->runInMode(runloop::kDefaultMode, 0.0, false);
    }
};

TEST_F(SCPreferencesTest, UnsafeIdentifiersAreRefused) {
    for (const char* id : {"", "../radios.plist", "a/b.plist", ".."}) {
        SCOPED_TRACE(id);
        // A refused identifier gives a null pointer, so callers must check the result before using
        // it.
        EXPECT_EQ(SCPreferences::create("test", id), nullptr);
    }
    EXPECT_NE(SCPreferences::create("test", "com.quillon.radios.plist"), nullptr);
}

TEST_F(SCPreferencesTest, ReadersSeeCommittedValuesAfterSynchronize) {
    auto reader = SCPreferences::create("reader", "p.plist");
    EXPECT_FALSE(reader->getValue("AirplaneMode"));
    auto writer = SCPreferences::create("writer", "p.plist");
    writer->setValue("AirplaneMode", Value(true));
    EXPECT_FALSE(reader->getValue("AirplaneMode")) << "nothing is shared before a commit";
    ASSERT_TRUE(writer->commitChanges());
    EXPECT_FALSE(reader->getValue("AirplaneMode")) << "the reader keeps what it read";
    reader->synchronize();
    EXPECT_EQ(reader->getValue("AirplaneMode"), Value(true));
    // Setting nullopt removes the key, and the removal needs a commit and a synchronize just like
    // a new value does.
    writer->setValue("AirplaneMode", std::nullopt);
    ASSERT_TRUE(writer->commitChanges());
    reader->synchronize();
    EXPECT_FALSE(reader->getValue("AirplaneMode"));
}

TEST_F(SCPreferencesTest, ScheduledObjectsGetCommitAndApplyFlagsOnTheirRunLoop) {
    auto reader = SCPreferences::create("reader", "p.plist");
    std::vector<uint32_t> flags;
    int context = 0;
    void* seen = nullptr;
    reader->setCallback(
        [&](SCPreferences&, uint32_t f, void* c) {
            flags.push_back(f);
            seen = c;
        },
        &context);
    ASSERT_TRUE(reader->scheduleWithRunLoop(runloop::RunLoop::current(), runloop::kDefaultMode));
    // A second scheduling on the same loop and mode is refused, so one change can't call back
    // twice.
    EXPECT_FALSE(reader->scheduleWithRunLoop(runloop::RunLoop::current(), runloop::kDefaultMode));

    auto writer = SCPreferences::create("writer", "p.plist");
    writer->setValue("k", Value(1));
    ASSERT_TRUE(writer->commitChanges());
    // Delivering after each step keeps commit and apply as two separate callbacks, in a known
    // order.
    runLoop();
    writer->applyChanges();
    runLoop();
    EXPECT_EQ(flags, (std::vector<uint32_t>{kestros::prefs::kSCPreferencesNotificationCommit,
                                            kestros::prefs::kSCPreferencesNotificationApply}));
    // The context pointer comes back exactly as it was given; its address is compared, not its
    // content.
    EXPECT_EQ(seen, &context);

    // Other identifiers are not this object's business; unscheduled objects hear nothing.
    SCPreferences::create("other", "q.plist")->applyChanges();
    runLoop();
    EXPECT_EQ(flags.size(), 2u);
    ASSERT_TRUE(reader->unscheduleFromRunLoop(runloop::RunLoop::current(), runloop::kDefaultMode));
    writer->applyChanges();
    runLoop();
    EXPECT_EQ(flags.size(), 2u);
}

}  // namespace

namespace {

TEST_F(SCPreferencesTest, AQueueGetsTheCallbackWithItsContextUntilItIsRemoved) {
    auto reader = kestros::prefs::SCPreferences::create("reader", "com.example.queue");
    auto writer = kestros::prefs::SCPreferences::create("writer", "com.example.queue");
    static char context[] = "ctx";
    std::vector<std::pair<uint32_t, void*>> calls;
    reader->setCallback([&](kestros::prefs::SCPreferences&, uint32_t flags, void* c) { calls.emplace_back(flags, c); },
                        context);
    // The queue takes the place of a run loop here, so drain alone is enough to deliver the
    // callback.
    ASSERT_TRUE(reader->setDispatchQueue(kestros::dispatch::Queue::main()));
    writer->setValue("k", kestros::plist::Value(int64_t{1}));
    ASSERT_TRUE(writer->commitChanges());
    drain();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, kestros::prefs::kSCPreferencesNotificationCommit);
    EXPECT_EQ(calls[0].second, context);
    EXPECT_FALSE(reader->scheduleWithRunLoop(runloop::RunLoop::current(), runloop::kDefaultMode)) << "one delivery path";
    // A null queue ends the delivery. The callback is still set, but the apply that follows must
    // not reach it, so calls stays at one entry.
    ASSERT_TRUE(reader->setDispatchQueue(nullptr));
    writer->applyChanges();
    drain();
    EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
