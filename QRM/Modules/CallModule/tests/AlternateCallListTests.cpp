/*
 * Checks the shared list in which clients keep their own calls and providers register to carry out
 * requests on them. The tests call the list directly and read the outcome from its result codes,
 * from the entries it hands back and from the events captured by a recording sink. Two QPC objects
 * play two different clients, so that ownership can be told apart. A call's status is the low four
 * bits of its flags, hence the masks with 0xf. Several tests clear the sink after adding calls,
 * since each add sends an event of its own.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "QRM/Modules/CallModule/AlternateCallList.h"
#include "QRM/Modules/CallModule/tests/CallModuleFakes.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros::qpc;

namespace {

// Installs a fresh sink and a fresh list as the shared instances, and takes both out again before
// the base class tears down. One table test runs TearDown and SetUp itself between rows, so the
// pair has to stay repeatable within a single test.
class AlternateCallListTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        sink = std::make_shared<RecordingEventSink>();
        setClientEventSink(sink);
        list = std::make_shared<AlternateCallList>();
        AlternateCallList::setInstance(list);
        owner = qpc_dictionary_create();  // stands for a client connection: compared by identity
        other = qpc_dictionary_create();
    }
    void TearDown() override {
        AlternateCallList::setInstance(nullptr);
        setClientEventSink(nullptr);
        DeviceTest::TearDown();
    }
    std::shared_ptr<RecordingEventSink> sink;
    std::shared_ptr<AlternateCallList> list;
    qpc_object_t owner, other;
};

TEST_F(AlternateCallListTest, RejectsBadProvidersAndDuplicates) {
    CallUuid u{};
    // A zero in either of the first two arguments is refused with 22, before any provider exists
    // to conflict with.
    EXPECT_EQ(list->registerServiceProvider(0, 1, owner, u), 22);
    EXPECT_EQ(list->registerServiceProvider(4, 0, owner, u), 22);
    EXPECT_EQ(list->registerServiceProvider(4, 1, owner, u), 0);
    CallUuid dup{};
    EXPECT_EQ(list->registerServiceProvider(4, 1, other, dup), 17);
    EXPECT_EQ(list->registerServiceProvider(4, 2, other, dup), 17);  // overlaps [4, 1]
    // The refused attempts by `other` must not have touched the first registration, which still
    // belongs to `owner`.
    EXPECT_TRUE(list->isProviderOwnedBy(u, owner));
    EXPECT_FALSE(list->isProviderOwnedBy(u, other));
    // Neither dial passes a reply handler, so the refusal can only come back as the return value:
    // 22 for the zero, 2 for the pair 8, 3, which nobody registered.
    EXPECT_EQ(list->dial("x", "s", 0, 1, nullptr), 22);
    EXPECT_EQ(list->dial("x", "s", 8, 3, nullptr), 2);
}

// With no provider registered, the dial still returns 0: it posts one launch notification and
// parks the request, and the reply handler stays uncalled until a provider can take it.
TEST_F(AlternateCallListTest, DialWithoutProviderLaunchesTheAppAndWaits) {
    int token = -1, posts = 0;
    // The handler runs on a queue of its own, so `posts` is meaningful only after the drain below.
    kestros::notify::notify_register_dispatch(AlternateCallList::kVideoLaunchNotification, &token,
                                              kestros::dispatch::Queue::createSerial("t"), [&](int) { ++posts; });
    std::vector<int32_t> replies;
    kestros::qpc::qpc_object_t request;
    // The handler keeps references to `replies` and `request` and runs long after `dial` has
    // returned, so both must outlive the parked request.
    EXPECT_EQ(list->dial("user@example.com", "src", 4, 1,
                         [&](int32_t e, const kestros::qpc::qpc_object_t& r) {
                             replies.push_back(e);
                             request = r;
                         }),
              0);
    drain();
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(list->pendingDialRequestCount(), 1u);
    EXPECT_TRUE(replies.empty());
    CallUuid u{};
    ASSERT_EQ(list->registerServiceProvider(4, 1, owner, u), 0);
    // Servicing the parked requests after a provider for the same pair 4, 1 has registered answers
    // the dial once, with 116, and empties the pending list.
    list->servicePendingDialRequests();
    EXPECT_EQ(replies, std::vector<int32_t>{116});
    EXPECT_EQ(list->pendingDialRequestCount(), 0u);
    // The request names what the provider must dial.
    using namespace kestros::qpc;
    EXPECT_STREQ(qpc_dictionary_get_string(request, "kFNKCallDialServiceAddress"), "user@example.com");
    EXPECT_STREQ(qpc_dictionary_get_string(request, "kFNKCallDialServiceSource"), "src");
    // The numbers 4 and 1 given to `dial` reach the provider as names.
    EXPECT_STREQ(qpc_dictionary_get_string(request, "kFNKCallDialServiceCallType"), "kFNKCallTypeVideoConference");
    EXPECT_STREQ(qpc_dictionary_get_string(request, "kFNKCallDialServiceProvider"), "kFNKCallServiceProviderVisoral");
    kestros::notify::notify_cancel(token);
}

TEST_F(AlternateCallListTest, CallsBelongToTheirOwnerAndLeaveOnDisconnect) {
    CallUuid u{};
    // The flags 0x10000003 hold status 3 in the low four bits; the high bit 0x10000000 is kept
    // apart from it, and `hasVideoCall` is expected to be true for this call.
    ASSERT_TRUE(list->add("user@example.com", "Bob", "src", 0x10000003, 1000.0, 7, owner, u));
    EXPECT_TRUE(list->isCallOwnedBy(u, owner));
    EXPECT_FALSE(list->isCallOwnedBy(u, other));
    EXPECT_TRUE(list->hasVideoCall());
    list->update(u, 0, 1000.0, 1000.0);
    // Status 5 takes the call off the list, yet its event is still sent and carries the duration
    // 1042 - 1000 = 42. With the add and the update before it, that makes three 115 events.
    list->update(u, 5, 1000.0, 1042.0);
    EXPECT_EQ(list->callCount(), 0u);
    auto events = sink->events();
    EXPECT_EQ(events, (std::vector<int32_t>{115, 115, 115}));
    std::lock_guard lock(sink->mutex);
    auto full = qpc_dictionary_get_dictionary(sink->sent[0].a, "kFNKCallProcessing");
    // Each event goes out in two forms. The second one must hold the phone number key with an
    // empty string, since EXPECT_STREQ tells a null pointer from "".
    auto pub = qpc_dictionary_get_dictionary(sink->sent[0].p, "kFNKCallProcessing");
    EXPECT_STREQ(qpc_dictionary_get_string(full, "kPhoneNumber"), "user@example.com");
    EXPECT_STREQ(qpc_dictionary_get_string(pub, "kPhoneNumber"), "");
    auto last = qpc_dictionary_get_dictionary(sink->sent[2].a, "kFNKCallProcessing");
    EXPECT_EQ(qpc_dictionary_get_int64(last, "kCallDuration"), 42);
    EXPECT_EQ(qpc_dictionary_get_int64(last, "kCallFlags") & 0xf, 5);
}

TEST_F(AlternateCallListTest, AVanishedClientsCallsLeaveAsDisconnected) {
    CallUuid mine{}, theirs{};
    ASSERT_TRUE(list->add("a@example.com", "A", "src", 0x10000003, 1000.0, 7, owner, mine));
    ASSERT_TRUE(list->add("b@example.com", "B", "src", 0x10000003, 1000.0, 7, other, theirs));
    // Drops the two events of the adds, so that the single 115 expected below can only come from
    // the removal.
    sink->sent.clear();
    // Removal goes by owner: `mine` leaves and is announced with status 5 although its client
    // never reported an end, while `theirs` stays.
    list->removeCallsOfClient(owner);
    EXPECT_EQ(list->callCount(), 1u);
    EXPECT_TRUE(list->isCallOwnedBy(theirs, other));
    ASSERT_EQ(sink->events(), (std::vector<int32_t>{115}));
    std::lock_guard lock(sink->mutex);
    auto rec = qpc_dictionary_get_dictionary(sink->sent[0].a, "kFNKCallProcessing");
    EXPECT_EQ(qpc_dictionary_get_int64(rec, "kCallFlags") & 0xf, 5);
}

TEST_F(AlternateCallListTest, CookieWalkAndProviderRequests) {
    CallUuid a{}, p{};
    ASSERT_TRUE(list->add("a", "", "", 0x10000004, 0, 0, owner, a));
    ASSERT_EQ(list->registerServiceProvider(4, 1, other, p), 0);
    int64_t cookie = 0;
    AlternateCallInfo info;
    // The cookie is both input and output. Starting at 0, the first step yields the only entry and
    // moves the cookie to 0x10000; the next step finds nothing and returns false.
    ASSERT_TRUE(list->getCallInfo(cookie, info));
    EXPECT_EQ(cookie, 0x10000);
    EXPECT_FALSE(list->getCallInfo(cookie, info));
    sink->sent.clear();
    list->answer(a, "speaker");
    list->end(a);
    auto events = sink->events();
    EXPECT_EQ(events, (std::vector<int32_t>{117, 115}));  // the end goes to the provider as a disconnected status
    EXPECT_EQ(list->callCount(), 1u);  // until the provider reports it
}

}  // namespace

namespace {

// Which calls an answer-waiting request answers (117) or ends (115 with status 5) at the provider,
// and which status each entry shows afterwards.
TEST_F(AlternateCallListTest, AnswerWaitingEndsTheOtherCallsOfItsKind) {
    // `statuses` and `after` run in parallel, one entry per call in the order they are added.
    struct Case {
        const char* name;
        bool endingHeld;
        std::vector<uint64_t> statuses;
        std::vector<int32_t> events;
        std::vector<uint64_t> after;
    };
    // In the first row the call in status 7 is answered (one 117) and keeps its 7, those in 0, 1,
    // 3 and 4 are ended (four 115), and the one already in 5 causes no event. In the second row
    // only the call in 1 is ended, and the one in 0 is left alone.
    const Case cases[] = {
        {"ending active", false, {0, 1, 3, 4, 7, 5}, {117, 115, 115, 115, 115}, {5, 5, 5, 5, 7, 5}},
        {"ending held", true, {0, 1, 7}, {115, 117}, {0, 5, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp has already run for the first row, so tearing down first keeps the calls paired,
        // and each row starts with an empty list and no provider.
        TearDown();
        SetUp();
        CallUuid provider{};
        ASSERT_EQ(list->registerServiceProvider(4, 1, other, provider), 0);
        std::vector<CallUuid> ids;
        for (auto status : c.statuses) {
            CallUuid u{};
            ASSERT_TRUE(list->add("a@example.com", "", "src", 0x10000000 | status, 0, 0, owner, u));
            ids.push_back(u);
        }
        sink->sent.clear();
        if (c.endingHeld) list->answerWaitingEndingHeld();
        else list->answerWaitingEndingActive("speaker");
        auto events = sink->events();
        // Both sides are sorted, so the test fixes which events are sent and how many, but not
        // their order.
        std::sort(events.begin(), events.end());
        auto expected = c.events;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(events, expected);
        for (size_t i = 0; i < ids.size(); ++i) {
            int64_t cookie = 0;
            AlternateCallInfo info;
            // The body is empty because `getCallInfo` itself moves the cookie on; each call is
            // searched for from the start of the list.
            while (list->getCallInfo(cookie, info) && info.uuid != ids[i]) {}
            EXPECT_EQ(info.flags & 0xf, c.after[i]) << "call " << i;
        }
    }
}

// The provider registered for 4, 1 covers the call with 0x10000000 in its flags but not the plain
// one, so only the first changes to status 5. Both remain listed.
TEST_F(AlternateCallListTest, EndAllMarksOnlyCallsWithAProviderAsEnded) {
    CallUuid video{}, plain{}, provider{};
    ASSERT_TRUE(list->add("a@example.com", "", "src", 0x10000000, 0, 0, owner, video));
    ASSERT_TRUE(list->add("b@example.com", "", "src", 0x00000000, 0, 0, owner, plain));
    ASSERT_EQ(list->registerServiceProvider(4, 1, other, provider), 0);
    list->endAllCalls();
    for (const auto& info : list->copyCallInfos())
        EXPECT_EQ(info.flags & 0xf, info.uuid == video ? 5u : 0u);
    EXPECT_EQ(list->callCount(), 2u);  // until the adding client reports the end
}

// Unknown calls and providers, empty lists and statuses a call cannot report come back as results.
TEST_F(AlternateCallListTest, ResultCodesOfRequestsOnUnknownCallsAndAnEmptyList) {
    CallUuid unknown{};
    // A nonzero id that no add or registration handed out.
    unknown[0] = 0x77;
    EXPECT_EQ(list->answer(unknown, "src"), 2);
    EXPECT_EQ(list->end(unknown), 2);
    EXPECT_EQ(list->unregisterServiceProvider(unknown), 2);
    // `update` reports an unknown call as false, unlike its neighbours, which return 2.
    EXPECT_FALSE(list->update(unknown, 0, 0, 0));
    EXPECT_EQ(list->endAllCalls(), 2);
    EXPECT_EQ(list->answerWaitingEndingActive("src"), 2);
    EXPECT_EQ(list->answerWaitingEndingHeld(), 2);
    EXPECT_EQ(list->moveWaitingToRinging(), 2);
    CallUuid u{};
    ASSERT_TRUE(list->add("user@example.com", "Bob", "src", 0x10000004, 1000.0, 7, owner, u));
    sink->sent.clear();
    // Refused statuses must leave the sink untouched: the first four rows send nothing, the last
    // four one event each. The accepted ones run in order, so the call ends up in status 4.
    struct Case {
        int64_t status;
        bool applied;
    } cases[] = {{2, false}, {6, false}, {7, false}, {8, false}, {0, true}, {1, true}, {3, true}, {4, true}};
    size_t events = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(list->update(u, c.status, 1000.0, 1000.0), c.applied) << c.status;
        if (c.applied) ++events;
        EXPECT_EQ(sink->events().size(), events) << c.status;
    }
    // One listed call is enough for these requests to return 0, even with no provider registered
    // and no call in status 7. The 2 seen above for the group requests stands for an empty list.
    EXPECT_EQ(list->answer(u, "other"), 0);
    EXPECT_EQ(list->end(u), 0);
    EXPECT_EQ(list->endAllCalls(), 0);
    EXPECT_EQ(list->answerWaitingEndingActive(""), 0);
    EXPECT_EQ(list->answerWaitingEndingHeld(), 0);
    CallUuid p{};
    ASSERT_EQ(list->registerServiceProvider(4, 1, owner, p), 0);
    EXPECT_EQ(list->unregisterServiceProvider(p), 0);
    // A provider id ends with its registration, so using it a second time counts as unknown.
    EXPECT_EQ(list->unregisterServiceProvider(p), 2);
}

}  // namespace
