// Subscribers of events: queued, member and group ones.

#include "Telvane/Source/Events/tests/EventTestSupport.h"

namespace {

using event_tests::EventTest;
using event_tests::Type;
using kestros::dispatch::Queue;

TEST_F(EventTest, QueuedSubscriberRunsOnItsQueueWithoutDelayingTheFirer) {
    event::EventLogger<std::string> e{"testEvent"};
    auto busy = Queue::createSerial("busy");
    auto other = Queue::createSerial("other");
    // Holding busy back makes delivery observable: the firer must return and the direct slot must
    // have run while both strings are still pending here.
    busy->suspend();
    std::vector<std::string> onBusy, onOther, direct;
    e.connect(busy, [&](std::string s) { onBusy.push_back(s); });
    e.connect(other, [&](std::string s) { onOther.push_back(s); });
    e.connect([&](std::string s) { direct.push_back(s); });
    {
        // The string dies with this block while busy is still suspended, so the final onBusy check
        // holds only if the queued call keeps its own copy.
        std::string temp = "first";
        e(temp);
    }
    e(std::string("second"));
    EXPECT_EQ(direct, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(onOther.empty());
    drain();
    EXPECT_EQ(onOther, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(onBusy.empty());
    busy->resume();
    drain();
    EXPECT_EQ(onBusy, (std::vector<std::string>{"first", "second"}));
}

struct Listener {
    std::vector<int> heard;
    void onValue(int v) { heard.push_back(v); }
};

TEST_F(EventTest, MemberSubscriberGoneBeforeItsTaskRunsHearsNothing) {
    event::EventLogger<int> e{"testEvent"};
    auto q = Queue::createSerial("listener");
    auto kept = std::make_shared<Listener>();
    auto gone = std::make_shared<Listener>();
    e.connectMember(kept, q, &Listener::onValue);
    e.connectMember(gone, q, &Listener::onValue);
    e(1);
    // Tells whether the connection keeps its listener alive: with a strong reference inside e, the
    // expired check would fail after the reset.
    std::weak_ptr<Listener> weakGone = gone;
    gone.reset();
    drain();
    e(2);
    drain();
    EXPECT_EQ(kept->heard, (std::vector<int>{1, 2}));
    EXPECT_TRUE(weakGone.expired());
    // Two slots were connected; the dead listener's no longer counts once the second value was
    // fired and drained.
    EXPECT_EQ(e.slotCount(), 1u);
}

TEST_F(EventTest, GroupSubscriberRunsInsideItsGroup) {
    event::EventLogger<int> e{"testEvent"};
    auto q = Queue::createSerial("worker");
    kestros::dispatch::Group group;
    int seen = 0;
    e.connect(q, group, [&](int v) { seen = v; });
    e(4);
    // The wait orders the worker's write of seen before the read below.
    EXPECT_TRUE(group.wait(std::chrono::seconds(1)));
    EXPECT_EQ(seen, 4);
}

}  // namespace
