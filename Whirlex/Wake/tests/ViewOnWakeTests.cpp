// The view-on-wake service: which app wins at wake, how requests from client processes come and
// go (replaced, removed, lost with their process, dropped with the frontmost app), who is told,
// and what a request without the entitlement gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Whirlex/Wake/WLXViewOnWakeManager.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSViewOnWake.h"

namespace whirlex {
namespace {

using namespace kestros;
using namespace kestros::qpc;

// Counts the calls, because the tests check how often listeners are told and not just that they
// are.
struct Listener : WLXViewOnWakeListener {
    int changes = 0;
    void stickyViewsChanged() override { ++changes; }
};

// One simulated client process. The received list holds what the service sends on its own, such as
// expirations. Replies to requests go to the handler in send(), so the size of the list is an
// exact count of unasked messages.
struct Client {
    qpc_connection_t connection;
    std::vector<qpc_object_t> received;
    std::vector<std::optional<bool>> replies;
};

// Plays both sides of the service in one process: the manager on one end and any number of clients
// on the other. Requests, replies and listener calls all pass through queues, so an effect is
// visible after a drain and not before.
class ViewOnWakeTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Switched before the manager is created, so the service and its clients meet on the same
        // transport.
        qpc::testing::useInProcessTransport(true);
        wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kGeneral);
        manager_ = WLXViewOnWakeManager::sharedInstance();
        listener_ = std::make_shared<Listener>();
        manager_->addListener(listener_);
        drain();
    }
    void TearDown() override {
        // The clients leave first and the drain lets the manager handle their going while it still
        // exists.
        for (auto& c : clients_) qpc_connection_cancel(c->connection);
        clients_.clear();
        drain();
        manager_.reset();
        DeviceTest::TearDown();
    }
    // The pid makes the connection look like a separate process, which is how the tests get
    // several owners of entries. Passing false for entitled leaves the view-on-wake entitlement
    // out of the identity.
    std::shared_ptr<Client> connect(int pid, bool entitled = true) {
        PeerIdentity id = qpc::testing::selfIdentity();
        id.pid = pid;
        if (entitled) id.entitlements = plist::Value::dictionary({{wlx::kWLXViewOnWakeAccessEntitlement, plist::Value(true)}});
        // Must come before the connection is created, since the identity is meant for the next
        // client.
        qpc::testing::setNextClientIdentity(id);
        auto client = std::make_shared<Client>();
        client->connection = qpc_connection_create(wlx::kWLXViewOnWakeServiceName, dispatch::Queue::main());
        // The connection belongs to the client and keeps this handler. A strong pointer here would
        // make the two keep each other alive.
        std::weak_ptr<Client> weak = client;
        qpc_connection_set_event_handler(client->connection, [weak](qpc_object_t m) {
            // Connection events that are not dictionaries, such as the one for a cancelled
            // connection, are left out of the list.
            if (auto c = weak.lock(); c && qpc_get_type(m) == QPC_TYPE_DICTIONARY) c->received.push_back(m);
        });
        qpc_connection_resume(client->connection);
        clients_.push_back(client);
        return client;
    }
    // Builds a complete, valid message. A priority of 0 asks for the entry to be removed, and a
    // higher one adds or replaces it. Message types 0 and 1 are both taken as requests, while 2 is
    // the expiration that the service itself sends.
    static qpc_object_t request(const std::string& view, const std::string& identifier, int64_t priority,
                                bool whileActiveOnly = false, int64_t type = 0) {
        auto m = qpc_dictionary_create();
        qpc_dictionary_set_int64(m, wlx::kWLXViewOnWakeMessageKeyMessageType, type);
        qpc_dictionary_set_string(m, wlx::kWLXViewOnWakeMessageKeyViewID, view.c_str());
        qpc_dictionary_set_string(m, wlx::kWLXViewOnWakeMessageKeyIdentifier, identifier.c_str());
        qpc_dictionary_set_int64(m, wlx::kWLXViewOnWakeMessageKeyPriority, priority);
        qpc_dictionary_set_bool(m, wlx::kWLXViewOnWakeMessageKeyWhileActiveOnly, whileActiveOnly);
        return m;
    }
    // A synchronous request: the reply's success, or none when no reply came.
    std::optional<bool> send(const std::shared_ptr<Client>& c, qpc_object_t m) {
        // Each request a moment after the one before.
        clock().advance(std::chrono::milliseconds(1));
        // This marks the caller's own message as one that wants an answer.
        qpc_dictionary_set_bool(m, wlx::kWLXViewOnWakeMessageKeySynchronous, true);
        // Shared with the reply handler, so it stays valid however late that runs. It remains
        // empty unless a dictionary comes back, which separates a dropped request (none) from a
        // refused one (false).
        auto answer = std::make_shared<std::optional<bool>>();
        qpc_connection_send_message_with_reply(c->connection, m, dispatch::Queue::main(), [answer](qpc_object_t r) {
            if (qpc_get_type(r) == QPC_TYPE_DICTIONARY)
                *answer = qpc_dictionary_get_bool(r, wlx::kWLXViewOnWakeMessageKeySuccess);
        });
        drain();
        return *answer;
    }
    // The bias names the app in front, which wins between equal priorities.
    std::optional<std::string> top(std::optional<std::string> bias = std::nullopt) {
        return manager_->highestPriorityStickyBundleIdentifierWithBiasedBundleIdentifier(bias);
    }

    std::shared_ptr<WLXViewOnWakeManager> manager_;
    std::shared_ptr<Listener> listener_;
    std::vector<std::shared_ptr<Client>> clients_;
};

TEST_F(ViewOnWakeTest, ComparesByPriorityThenBiasThenTheLaterRequest) {
    using E = WLXViewOnWakeEntry;
    // The last argument is the time of the request. The entry with priority 7 is also the oldest,
    // at 50, so its wins show that priority is compared before time.
    E five("com.example.timer", "a", 5, nullptr, false, 100);
    E seven("com.example.maps", "b", 7, nullptr, false, 50);
    E fiveLater("com.example.maps", "c", 5, nullptr, false, 200);
    E fiveSameTime("com.example.maps", "d", 5, nullptr, false, 100);
    struct Case {
        const char* name;
        const E* a;
        const E* b;
        std::optional<std::string> bias;
        bool wins;
    };
    // The bias is looked at only between equal priorities, and time only when the bias settles
    // nothing. The entry from 100 beats the one from 200 when its app is biased and loses without
    // a bias. Two entries from the same time give false, so A must be strictly later to win.
    const Case cases[] = {
        {"against none", &five, nullptr, std::nullopt, true},
        {"higher priority", &seven, &five, std::string("com.example.timer"), true},
        {"lower priority, even biased", &five, &seven, std::string("com.example.timer"), false},
        {"tie, A biased", &five, &fiveLater, std::string("com.example.timer"), true},
        {"tie, B biased", &fiveLater, &five, std::string("com.example.timer"), false},
        {"tie, no bias, later request", &fiveLater, &five, std::nullopt, true},
        {"tie, no bias, earlier request", &five, &fiveLater, std::nullopt, false},
        {"tie, same time", &fiveSameTime, &five, std::nullopt, false},
        {"tie, bias matches neither", &fiveLater, &five, std::string("com.example.other"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WLXViewOnWakeManagerServer::viewOnWakeEntryHasHigherPriorityThenEntry(c.a, c.b, c.bias), c.wins);
    }
    EXPECT_EQ(five.description().find("priority=5; whileActiveOnly=NO>") != std::string::npos, true);
}

TEST_F(ViewOnWakeTest, ClientRequestsMakeAppsStickyAndListenersHearItAsynchronously) {
    auto client = connect(501);
    EXPECT_EQ(send(client, request("com.example.timer", "workout", 5)), std::optional<bool>(true));
    EXPECT_TRUE(manager_->isViewSticky("com.example.timer"));
    EXPECT_EQ(listener_->changes, 1);
    EXPECT_TRUE(logs().contains("com.example.timer has become sticky (1)"));
    // The same request identifier again replaces the entry: still one count.
    EXPECT_EQ(send(client, request("com.example.timer", "workout", 6, false, 1)), std::optional<bool>(true));
    // Priority 0 removes the entry. The app had one entry in spite of two requests, so this single
    // removal takes its count from 1 to 0.
    EXPECT_EQ(send(client, request("com.example.timer", "workout", 0)), std::optional<bool>(true));
    EXPECT_FALSE(manager_->isViewSticky("com.example.timer")) << "one removal ends a replaced request";
    // The number in a removal line is the count before the removal, where an addition logs the
    // count after it.
    EXPECT_TRUE(logs().contains("com.example.timer has revoked sticky (1)"));
    const int changes = listener_->changes;
    EXPECT_EQ(send(client, request("com.example.timer", "workout", 0)), std::optional<bool>(false))
        << "removing an unknown identifier fails";
    EXPECT_EQ(listener_->changes, changes) << "and tells nobody";

    // Two requests of one app count twice.
    send(client, request("com.example.timer", "one", 5));
    send(client, request("com.example.timer", "two", 5));
    EXPECT_TRUE(logs().contains("com.example.timer has increased sticky level (2)"));
    // Takes the count from 2 to 1, so the app stays sticky although the log line still says 2.
    send(client, request("com.example.timer", "one", 0));
    EXPECT_TRUE(logs().contains("com.example.timer has decreased sticky level (2)"));
    EXPECT_TRUE(manager_->isViewSticky("com.example.timer"));

    // Told on the main queue, not inside the request.
    const int before = listener_->changes;
    // Sent without send(), which would drain. The listener must hear nothing until the main queue
    // runs.
    qpc_connection_send_message(client->connection, request("com.example.maps", "route", 3));
    EXPECT_EQ(listener_->changes, before);
    drain();
    EXPECT_EQ(listener_->changes, before + 1);
}

TEST_F(ViewOnWakeTest, TheTopEntryFollowsPriorityBiasAndRemovals) {
    auto client = connect(502);
    send(client, request("com.example.timer", "a", 5));
    send(client, request("com.example.maps", "b", 7));
    // 7 beats 5, so being in front does not help the timer app.
    EXPECT_EQ(top(std::string("com.example.timer")), std::optional<std::string>("com.example.maps"));
    // Replacing the entry lowers it to 5 and also gives it a newer time. The earlier answer, based
    // on 7, must not be reused.
    send(client, request("com.example.maps", "b", 5));
    EXPECT_EQ(top(std::string("com.example.timer")), std::optional<std::string>("com.example.timer"))
        << "equal priorities: the app in front wins";
    EXPECT_EQ(top(), std::optional<std::string>("com.example.maps")) << "no bias: the later request";
    // The cached answer goes with its entry.
    send(client, request("com.example.maps", "b", 0));
    EXPECT_EQ(top(), std::optional<std::string>("com.example.timer"));
    send(client, request("com.example.timer", "a", 0));
    EXPECT_EQ(top(), std::nullopt);
    // A new entry that beats the cached one becomes the answer.
    send(client, request("com.example.timer", "a", 5));
    // This bias matches neither app, so the result rests on priority and time alone.
    EXPECT_EQ(top(std::string("com.example.other")), std::optional<std::string>("com.example.timer"));
    // The answer from the line before is the timer app with 5. An entry with 9 has to displace it
    // even though the bias has not changed.
    send(client, request("com.example.maps", "c", 9));
    EXPECT_EQ(top(std::string("com.example.other")), std::optional<std::string>("com.example.maps"));
}

TEST_F(ViewOnWakeTest, AProcessThatGoesLosesAllItsEntriesWithOneChange) {
    auto crashing = connect(503);
    auto other = connect(504);
    // The timer app ends up with one entry from each process and the maps app with one from the
    // first alone. Losing that process takes the timer app from 2 to 1 and the maps app from 1 to
    // 0.
    send(crashing, request("com.example.timer", "a", 5));
    send(crashing, request("com.example.maps", "b", 5));
    send(other, request("com.example.timer", "c", 5));
    const int before = listener_->changes;
    // Cancelling the connection is how the loss of the process is played. Two entries go, but the
    // listener is told once.
    qpc_connection_cancel(crashing->connection);
    drain();
    EXPECT_EQ(listener_->changes, before + 1);
    EXPECT_FALSE(manager_->isViewSticky("com.example.maps"));
    EXPECT_TRUE(manager_->isViewSticky("com.example.timer")) << "another process's request stays";
}

TEST_F(ViewOnWakeTest, ARequestWithoutTheEntitlementIsDroppedWithoutAReply) {
    auto client = connect(505, false);
    // None and not false: the caller gets no answer at all, where a refused request is answered
    // with a failure.
    EXPECT_EQ(send(client, request("com.example.timer", "a", 5)), std::nullopt);
    EXPECT_FALSE(manager_->isViewSticky("com.example.timer"));
    EXPECT_TRUE(logs().contains("Entitlement \"com.quillon.whirlex.viewonwakeaccess\" required to access app on wake."));
    EXPECT_EQ(listener_->changes, 0);
}

TEST_F(ViewOnWakeTest, WhileActiveEntriesNeedTheAppInFrontAndExpireWhenItChanges) {
    auto client = connect(506);
    EXPECT_EQ(send(client, request("com.example.timer", "a", 5, true)), std::optional<bool>(false))
        << "nothing is in front";
    EXPECT_FALSE(manager_->isViewSticky("com.example.timer"));
    // Makes the timer app the one in front, so the request that has just failed now succeeds.
    WLXViewOnWakeManagerServer::setFrontmostQueryForTests([](const std::string& v) { return v == "com.example.timer"; });
    EXPECT_EQ(send(client, request("com.example.timer", "a", 5, true)), std::optional<bool>(true));
    EXPECT_EQ(send(client, request("com.example.timer", "b", 5, true)), std::optional<bool>(true));
    // Refused for a different reason than the first one: an app is in front, but not this one.
    EXPECT_EQ(send(client, request("com.example.maps", "c", 5, true)), std::optional<bool>(false));
    // Not tied to being in front, so it is accepted here and must outlive the removal below.
    send(client, request("com.example.maps", "d", 5));

    // A priority-0 request for a while-active entry also tells its owner.
    send(client, request("com.example.timer", "b", 0));
    // The other replies so far went to the handler in send(), which leaves the expiration of b as
    // the single entry.
    ASSERT_EQ(client->received.size(), 1u);
    EXPECT_EQ(qpc_dictionary_get_int64(client->received[0], wlx::kWLXViewOnWakeMessageKeyMessageType), 2);
    EXPECT_STREQ(qpc_dictionary_get_string(client->received[0], wlx::kWLXViewOnWakeMessageKeyIdentifier), "b");

    const int before = listener_->changes;
    // Of the while-active entries only a is left, since b was removed above. One more expiration
    // therefore arrives, and the listener hears one change.
    manager_->removeActiveOnlyStickyViews();
    drain();
    EXPECT_FALSE(manager_->isViewSticky("com.example.timer"));
    EXPECT_TRUE(manager_->isViewSticky("com.example.maps"));
    EXPECT_EQ(listener_->changes, before + 1);
    ASSERT_EQ(client->received.size(), 2u);
    EXPECT_EQ(qpc_dictionary_get_int64(client->received[1], wlx::kWLXViewOnWakeMessageKeyMessageType), 2);
    EXPECT_STREQ(qpc_dictionary_get_string(client->received[1], wlx::kWLXViewOnWakeMessageKeyViewID), "com.example.timer");
    EXPECT_STREQ(qpc_dictionary_get_string(client->received[1], wlx::kWLXViewOnWakeMessageKeyIdentifier), "a");
    // Nothing left to drop: nobody is told.
    manager_->removeActiveOnlyStickyViews();
    drain();
    EXPECT_EQ(listener_->changes, before + 1);
}

TEST_F(ViewOnWakeTest, ReadsMalformedRequestsAsRefusals) {
    struct Case {
        const char* name;
        std::function<void(const qpc_object_t&)> edit;
        bool ok;
    };
    // Each edit spoils one field of a request that is otherwise good, so the refusal can have no
    // other cause. The value 1 shifted by 33 has all of its low 32 bits zero: cut to 32 bits it
    // would read as priority 0 and turn a request into a removal.
    const Case cases[] = {
        {"well formed", [](const qpc_object_t&) {}, true},
        {"no identifier", [](const qpc_object_t& m) { qpc_dictionary_set_value(m, wlx::kWLXViewOnWakeMessageKeyIdentifier, nullptr); }, false},
        {"priority as text", [](const qpc_object_t& m) { qpc_dictionary_set_string(m, wlx::kWLXViewOnWakeMessageKeyPriority, "5"); }, false},
        {"negative priority", [](const qpc_object_t& m) { qpc_dictionary_set_int64(m, wlx::kWLXViewOnWakeMessageKeyPriority, -1); }, false},
        {"priority beyond 32 bits", [](const qpc_object_t& m) { qpc_dictionary_set_int64(m, wlx::kWLXViewOnWakeMessageKeyPriority, int64_t(1) << 33); }, false},
        {"expiration type", [](const qpc_object_t& m) { qpc_dictionary_set_int64(m, wlx::kWLXViewOnWakeMessageKeyMessageType, 2); }, false},
        {"no view", [](const qpc_object_t& m) { qpc_dictionary_set_value(m, wlx::kWLXViewOnWakeMessageKeyViewID, nullptr); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = request("com.example.timer", "a", 5);
        c.edit(m);
        std::string error;
        // Parsed directly, without a connection, so neither the entitlement nor the app in front
        // plays a part.
        auto r = WLXViewOnWakeRequest::from(m, &error);
        EXPECT_EQ(r.has_value(), c.ok);
        // The error text is filled exactly when the request is refused.
        EXPECT_EQ(error.empty(), c.ok);
    }
}

TEST_F(ViewOnWakeTest, ThePreferenceMakesEveryAppStickyAfterItsChangeIsAnnounced) {
    EXPECT_FALSE(manager_->allAppsStickyPreference());
    prefs::UserDefaults domain(wlx::WLXSViewOnWakePreferencesDomain);
    (void)domain.setBool(true, wlx::WLXSDisableViewOnWakePreferenceKey);
    domain.synchronize();
    // The value is written and flushed before the post, because the manager reads it again when it
    // hears the announcement. Note the sense of the key: true for disabling view-on-wake makes
    // every app sticky.
    notify::notify_post(wlx::kWLXSDisableViewOnWakePreferenceDidChangeNotification);
    drain();
    EXPECT_TRUE(manager_->allAppsStickyPreference());
    EXPECT_TRUE(manager_->server()->ping());
}

}  // namespace
}  // namespace whirlex
