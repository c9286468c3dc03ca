/*
 * Checks three ways in which data events travel. A run-loop sender queues posts from different
 * threads and hands them to its handler when the loop runs, so a test posts first, then pumps,
 * then looks at what was recorded. A collocation merges the state of its registered observers into
 * a single context-state event, which its listeners get before the posting call returns. The
 * remaining tests fire global signal objects directly and look at their log lines or at which
 * listeners ran.
 */
#include <thread>

#include <gtest/gtest.h>

#include "QRM/Modules/Data/CFRunLoopEventSender.h"
#include "QRM/Modules/Data/DataCollocation.h"
#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataSubsystemEvents.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "QRM/Modules/Data/tests/DataContextsTestSupport.h"
#include "Telvane/Source/Events/PacketDataEvents.h"
#include "kestros/runloop/Mode.h"

namespace dctxtest {
namespace {

class EventSenderTest : public DataContextsTest {
protected:
    // Runs the current thread's loop until nothing is ready.
    void pump() {
        // The loop belongs to the calling thread, so pump must run on the thread that built the
        // sender. The zero timeout keeps it from waiting, and going round again after each handled
        // source also delivers posts made by a handler during the same pump.
        auto loop = kestros::runloop::RunLoop::current();
        while (loop->runInMode(kestros::runloop::kDefaultMode, 0.0, true) == kestros::runloop::RunResult::HandledSource) {
        }
    }
    struct Got {
        int32_t code;
        std::vector<int32_t> words;
    };
    std::vector<Got> got;
    CFRunLoopEventSender::Handler recorder() {
        // The handler receives a bare pointer and a count, so the words are copied to be compared
        // after delivery.
        return [this](int32_t code, const int32_t* w, size_t n) { got.push_back({code, std::vector<int32_t>(w, w + n)}); };
    }
};

TEST_F(EventSenderTest, PostsFromManyThreadsArriveInOrderOnTheLoop) {
    CFRunLoopEventSender sender(recorder());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&sender, t] {
            for (int32_t i = 0; i < 50; ++i) {
                // The buffer is on the stack and is gone after each round, so the payload has to
                // be copied before post returns.
                int32_t words[2] = {t, i};
                sender.post(7, 2, words);
            }
        });
    }
    // Joining first means all 200 posts are queued before the loop runs. The empty list then shows
    // that post did not call the handler on the posting threads.
    for (auto& t : threads) t.join();
    EXPECT_TRUE(got.empty());
    pump();
    ASSERT_EQ(got.size(), 200u);
    // Order is checked per thread, as the interleaving of the four is not fixed. Starting at -1
    // lets index 0 pass, and the strict comparison also catches a payload delivered twice.
    int32_t last[4] = {-1, -1, -1, -1};
    for (const auto& g : got) {
        ASSERT_EQ(g.words.size(), 2u);
        EXPECT_GT(g.words[1], last[g.words[0]]);
        last[g.words[0]] = g.words[1];
    }
}

TEST_F(EventSenderTest, AShortPayloadIsDroppedAndTheCountReachesTheHandler) {
    // The map gives the least number of words per code: code 1 needs 3. Code 2 has no entry, so
    // its single word is accepted.
    CFRunLoopEventSender sender(recorder(), {{1, 3}});
    int32_t words[3] = {4, 5, 6};
    // The stated count decides, not the size of the array: two words are too few although three
    // are there.
    sender.post(1, 2, words);
    sender.post(1, 3, words);
    sender.post(2, 1, words);
    pump();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].words, (std::vector<int32_t>{4, 5, 6}));
    EXPECT_EQ(got[1].code, 2);
    EXPECT_EQ(got[1].words, std::vector<int32_t>{4});
    EXPECT_TRUE(logged("Event 1 carries 2 words, 3 needed; dropped"));
}

TEST_F(EventSenderTest, AHandlerMayPostAgainAndADestroyedSenderDeliversNothing) {
    // The handler posts through this pointer, so it is declared first and captured by reference.
    // The handler then sees the sender that is assigned afterwards.
    std::unique_ptr<CFRunLoopEventSender> sender;
    int delivered = 0;
    sender = std::make_unique<CFRunLoopEventSender>([&](int32_t code, const int32_t*, size_t) {
        ++delivered;
        // The new post is made in the middle of a delivery. The check on the code ends the chain
        // after one step, which gives two deliveries from one pump.
        if (code == 1) sender->post(2, 0, nullptr);
    });
    sender->post(1, 0, nullptr);
    pump();
    EXPECT_EQ(delivered, 2);
    // These three are still queued when the sender goes away, so the count has to stay at 2 after
    // the next pump.
    for (int i = 0; i < 3; ++i) sender->post(3, 0, nullptr);
    sender.reset();
    pump();
    EXPECT_EQ(delivered, 2);
}

// A context on a collocation: its state, mask, data mode and IMS service bits.
struct StateObserver : DataCollocationObserver {
    std::string name;
    // The getters return these fields directly, so a test changes an observer by assigning to it
    // and the next post picks the values up.
    DataContextState state = kDataContextStateActive;
    uint32_t mask = 1;
    int32_t mode = 0;
    uint64_t services = 0;
    bool transitional = false;
    explicit StateObserver(std::string n) : name(std::move(n)) {}
    std::string getName() const override { return name; }
    DataContextType getDataContextType() const override { return kDataContextTech; }
    // The argument is ignored: this observer gives the same state whatever it is asked for.
    DataContextState getDataContextState(int32_t) const override { return state; }
    uint32_t getConnectionMask() const override { return mask; }
    DataProtocolFamily getActiveFamilies() const override { return kDataProtocolFamilyIPv4; }
    std::string getIPAddress(int32_t) const override { return "10.0.0.2"; }
    std::string getDNS(int) const override { return ""; }
    bool isAsserted() const override { return true; }
    bool isTransitionalState() const override { return transitional; }
    int32_t getDataMode() const override { return mode; }
    uint64_t getServiceBits() const override { return services; }
    void handOverToOther(int32_t, bool) override {}
    bool deactivateDataContext(int32_t, DataContextDeactivateReason, const std::string&) override { return true; }
};

TEST_F(EventSenderTest, TheContextStateEventCarriesEachObserversModeAndTheImsServiceBits) {
    struct Seen {
        int pdp;
        packet::State state;
        int mask;
        std::vector<DataModeConnectionMask> modes;
        uint64_t services;
    };
    std::vector<Seen> seen;
    std::vector<std::string> order;
    // The signals are global and the slots capture locals by reference, so the scoped connections
    // must end with this function.
    boost::signals2::scoped_connection c1 = event::global::pdpContextStateChange.connect(
        [&](int, packet::State, int, bool, IPFamily) { order.push_back("pdpContextStateChange"); });
    boost::signals2::scoped_connection c2 = event::data::pdpDataContextState.connect(
        [&](int pdp, packet::State state, int mask, std::vector<DataModeConnectionMask> modes, uint64_t services) {
            order.push_back("pdpDataContextState");
            seen.push_back({pdp, state, mask, std::move(modes), services});
        });
    auto queue = kestros::dispatch::Queue::createSerial("test.collocation");
    auto collocation = std::make_shared<NoBBDataCollocation>(1, queue);
    StateObserver internet("internet"), ims("ims");
    internet.mode = 3;
    internet.services = 0x10;  // not an IMS connection: its bits do not count
    ims.mask = 1u << kDataConnectionIM;
    ims.mode = 5;
    ims.services = 0x6;
    // Registration takes a raw pointer to a local object, which is why both observers are
    // unregistered before the test returns.
    collocation->registerObserver(&internet);
    collocation->registerObserver(&ims);
    collocation->postPdpContextStateChangeNotification("test", false, false);
    // No loop was run and no queue drained, so the event must have been sent before the post call
    // returned.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(order, (std::vector<std::string>{"pdpContextStateChange", "pdpDataContextState"}));
    EXPECT_EQ(seen[0].pdp, 1);
    EXPECT_EQ(seen[0].state, packet::kActive);
    // Merging both observers would give 0x16. The result 0x6 shows that the Internet context was
    // left out.
    EXPECT_EQ(seen[0].services, 0x6u);
    ASSERT_EQ(seen[0].modes.size(), 2u);
    // The order of the two entries is not fixed, so the masks are combined and the modes are
    // added: 3 + 5 = 8.
    EXPECT_EQ(seen[0].modes[0].mask | seen[0].modes[1].mask, 1u | (1u << kDataConnectionIM));
    EXPECT_EQ(seen[0].modes[0].mode + seen[0].modes[1].mode, 8);
    EXPECT_TRUE(logged("Firing event 'pdpDataContextState'"));

    // A context in transition holds the event back; forcing it off sends it as inactive.
    ims.transitional = true;
    // One observer in transition is enough to hold the event, although the Internet context is
    // settled.
    collocation->postPdpContextStateChangeNotification("test", false, false);
    EXPECT_EQ(seen.size(), 1u);
    collocation->postPdpContextStateChangeNotification("test", false, true);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].state, packet::kInactive);
    collocation->unregisterObserver(&internet);
    collocation->unregisterObserver(&ims);
}

TEST_F(EventSenderTest, DataEventsLogTheirNamesWhenFired) {
    QRMPacketAddress v4, v6;
    // This test connects no listener, so the log lines must come from firing itself.
    event::data::pdpContextActivationStatusChanged.fire(true, 2);
    event::data::dormancyStatus.fire(true, kDormancyStatusDormant);
    event::data::ApplicationIDUpdate.fire(4, 8);
    event::data::dataServiceConfigRefreshed.fire();
    event::data::QoSEventReport.fire(kestros::plist::Value::dictionary({}));
    event::data::RFBandTypeChanged.fire(RFBandType::kTDD);
    event::data::attachApnChanged.fire(true, std::string("attach.example"), v4, v6);
    event::data::radioMaxTransmitPower.fire(static_cast<MaxTransmitPower_DB>(20), static_cast<MaxTransmitPowerLimitType>(1));
    event::data::pdpContextActiveCountChanged.fire(3);
    event::data::pdpContextActiveCountChangediWLAN.fire(0);
    for (const char* name : {"pdpContextActivationStatusChanged", "dormancyStatus", "ApplicationIDUpdate",
                             "dataServiceConfigRefreshed", "QoSEventReport", "RFBandTypeChanged", "attachApnChanged",
                             "radioMaxTransmitPower", "pdpContextActiveCountChanged", "pdpContextActiveCountChangediWLAN"}) {
        // The closing quote is part of the search. Without it pdpContextActiveCountChanged would
        // also match the longer name that begins with the same text.
        EXPECT_TRUE(logged(std::string("Firing event '") + name + "'")) << name;
    }
}

TEST_F(EventSenderTest, TheRadioModulesOffOnAndResetAreEventsOfTheirOwn) {
    // Separate counters show which family of events a listener hears. Both start at 0, so a signal
    // shared between the families would raise the wrong one.
    int power = 0, module = 0;
    boost::signals2::scoped_connection a = event::global::on.connect([&] { ++power; });
    boost::signals2::scoped_connection b = event::radiomodule::on.connect([&] { ++module; });
    boost::signals2::scoped_connection c = event::global::reset.connect([&] { ++power; });
    boost::signals2::scoped_connection d = event::radiomodule::reset.connect([&] { ++module; });
    event::radiomodule::on.fire();
    event::radiomodule::reset.fire();
    EXPECT_EQ(module, 2);
    EXPECT_EQ(power, 0);
    event::global::on.fire();
    EXPECT_EQ(power, 1);
    EXPECT_EQ(module, 2);
    // The two off events share a name but are different objects, so their log lines look alike and
    // a listener has to pick the right object.
    EXPECT_STREQ(event::radiomodule::off.name(), event::global::off.name());
    EXPECT_NE(static_cast<const void*>(&event::radiomodule::off), static_cast<const void*>(&event::global::off));
}

}  // namespace
}  // namespace dctxtest
