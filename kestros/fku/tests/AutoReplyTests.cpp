#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "kestros/fku/AutoReply.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

namespace q = kestros::qpc;
using kestros::fku::qpc::auto_reply;
using q::qpc_object_t;

namespace {

// A listener whose peer hands each received message to the test; a client that counts replies.
class AutoReplyTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        q::testing::useInProcessTransport(true);
        listener = q::qpc_connection_create(nullptr, nullptr);
        q::qpc_connection_set_event_handler(listener, [this](qpc_object_t peer) {
            q::qpc_connection_set_event_handler(peer, [this](qpc_object_t m) {
                if (q::qpc_get_type(m) == q::QPC_TYPE_DICTIONARY) received.push_back(m);
            });
            q::qpc_connection_resume(peer);
        });
        q::qpc_connection_resume(listener);
        client = q::qpc_connection_create_from_endpoint(q::qpc_endpoint_create(listener));
        q::qpc_connection_set_event_handler(client, [this](qpc_object_t e) { clientEvents.push_back(e); });
        q::qpc_connection_resume(client);
    }
    void TearDown() override {
        q::qpc_connection_cancel(client);
        q::qpc_connection_cancel(listener);
        drain();
        DeviceTest::TearDown();
    }
    // Sends a request that waits for its reply; returns the message as the server got it.
    qpc_object_t request() {
        q::qpc_connection_send_message_with_reply(client, q::qpc_dictionary_create(), nullptr,
                                                  [this](qpc_object_t r) { replies.push_back(r); });
        drain();
        EXPECT_FALSE(received.empty());
        return received.empty() ? nullptr : received.back();
    }

    q::qpc_connection_t listener, client;
    std::vector<qpc_object_t> received, replies, clientEvents;
};

TEST_F(AutoReplyTest, SendsTheFilledReplyOnceWhenItGoesOutOfScope) {
    auto message = request();
    {
        auto_reply reply(message);
        ASSERT_TRUE(reply.pending());
        reply.setInt64("kError", 22);
        reply.setString("kName", "x");
        drain();
        EXPECT_TRUE(replies.empty());
    }
    drain();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(q::qpc_dictionary_get_int64(replies[0], "kError"), 22);
    EXPECT_STREQ(q::qpc_dictionary_get_string(replies[0], "kName"), "x");
}

TEST_F(AutoReplyTest, ExplicitSendGoesOutOnceAndLaterSetsAreIgnored) {
    auto message = request();
    auto_reply reply(message);
    reply.setBool("first", true);
    EXPECT_TRUE(reply.send());
    reply.setBool("late", true);
    EXPECT_FALSE(reply.send());
    EXPECT_FALSE(reply.pending());
    drain();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(q::qpc_dictionary_get_bool(replies[0], "first"));
    EXPECT_FALSE(q::qpc_dictionary_get_bool(replies[0], "late"));
}

TEST_F(AutoReplyTest, MessageThatWantsNoReplyGetsNone) {
    q::qpc_connection_send_message(client, q::qpc_dictionary_create());
    drain();
    ASSERT_EQ(received.size(), 1u);
    {
        auto_reply reply(received[0]);
        EXPECT_FALSE(reply.pending());
        reply.setInt64("kError", 1);
        EXPECT_FALSE(reply.send());
    }
    // Nor for things that are no received message at all.
    EXPECT_FALSE(auto_reply(q::qpc_dictionary_create()).pending());
    EXPECT_FALSE(auto_reply(q::qpc_string_create("x")).pending());
    EXPECT_FALSE(auto_reply(nullptr).pending());
    drain();
    EXPECT_TRUE(clientEvents.empty());
}

TEST_F(AutoReplyTest, SharedHolderSendsWhenTheLastReferenceIsReleased) {
    auto holder = auto_reply::make_shared(request());
    std::function<void()> completion = [holder] { holder->setInt64("kSubscriberInfo", 7); };
    holder.reset();
    drain();
    EXPECT_TRUE(replies.empty());
    completion();
    completion = nullptr;
    drain();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(q::qpc_dictionary_get_int64(replies[0], "kSubscriberInfo"), 7);
}

TEST_F(AutoReplyTest, MovingHandsTheDutyOverAndAdoptedRepliesGoBack) {
    auto first = request();
    auto second = request();
    auto_reply a(first);
    auto_reply b(std::move(a));
    EXPECT_FALSE(a.pending());
    // Assigning over a pending reply answers it first.
    b = auto_reply::adopt(q::qpc_dictionary_create_reply(second));
    drain();
    EXPECT_EQ(replies.size(), 1u);
    b.send();
    drain();
    EXPECT_EQ(replies.size(), 2u);
    // Released, the reply is the caller's and nothing goes out.
    auto third = request();
    auto_reply c(third);
    EXPECT_TRUE(c.release());
    EXPECT_FALSE(c.send());
    drain();
    EXPECT_EQ(replies.size(), 2u);
}

}  // namespace
