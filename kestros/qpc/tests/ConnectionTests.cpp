// Dictionary messages over both transports: the same cases run on sockets and in process.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>

#include "kestros/base/Assert.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Connection.h"
#include "kestros/qpc/Testing.h"
#include "kestros/qpc/Wire.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::qpc {
namespace {

// The parameter of ConnectionTest. SetUp() turns it into a call to useInProcessTransport(), and a
// few test bodies branch on it where the two transports need different preparation, such as how a
// peer is interrupted or how a client gets its entitlements.
enum class Transport { Socket, InProcess };
// Named in the test list instead of the enum's bytes.
[[maybe_unused]] void PrintTo(Transport t, std::ostream* os) { *os << (t == Transport::Socket ? "Socket" : "InProcess"); }

// A listener that records what reaches it and, unless told otherwise, answers each message that
// wants a reply with {"echo": <value>}.
struct Server {
    // Null when the name could not be claimed. The constructor then returns without setting any
    // handler, so a test that depends on the listener asserts on this first.
    qpc_connection_t listener;
    // In the order the listener handed them over: peers[0] is the first client's connection, and a
    // client that reconnects shows up as a further entry. Holding them here also lets tests send
    // to a client or cut it off from the server's side.
    std::vector<qpc_connection_t> peers;
    std::vector<qpc_object_t> messages;
    std::vector<qpc_object_t> peerErrors;
    std::vector<qpc_object_t> peerEvents;  // messages and errors of every peer, as they came
    // Replaces the echo completely while it is set, but runs after the message was recorded. It is
    // looked up again for each message, so a test can swap it between sends, and setting it to
    // nullptr brings the echo back.
    std::function<void(const qpc_object_t&)> onMessage;
    std::function<void(const qpc_connection_t&)> onPeer;

    // The handlers capture `this`, so a Server has to stay at its address for as long as they can
    // run. Nothing here takes a lock; the tests with real worker threads set up listeners of their
    // own. With `resume` false the listener exists but accepts nobody until the test resumes it.
    explicit Server(const std::string& name, uint64_t extraFlags = 0, bool resume = true) {
        listener = qpc_connection_create_mach_service(name.c_str(), nullptr,
                                                      QPC_CONNECTION_MACH_SERVICE_LISTENER | extraFlags);
        if (!listener) return;
        qpc_connection_set_event_handler(listener, [this](qpc_object_t peer) {
            // The listener's handler takes a plain object, so the type is checked before the event
            // is treated as a new peer.
            if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
            peers.push_back(peer);
            // The peer gets its handler before it is resumed, so no message can arrive without
            // one. onPeer comes after the resume and can therefore send on the peer right away.
            qpc_connection_set_event_handler(peer, [this](qpc_object_t event) {
                // Recorded before the split by type. `messages` and `peerErrors` each lose the
                // order between the two kinds, and tests that check that the end comes after the
                // last message need it.
                peerEvents.push_back(event);
                if (qpc_get_type(event) == QPC_TYPE_ERROR) {
                    peerErrors.push_back(event);
                    return;
                }
                messages.push_back(event);
                if (onMessage) return onMessage(event);
                // Null for a message sent without a reply handler, so plain sends are recorded and
                // nothing goes back.
                if (auto reply = qpc_dictionary_create_reply(event)) {
                    // Hands on the value as an object, not as an integer, so the echo has whatever
                    // type the client sent.
                    qpc_dictionary_set_value(reply, "echo", qpc_dictionary_get_value(event, "value"));
                    qpc_connection_send_message(qpc_dictionary_get_remote_connection(event), reply);
                }
            });
            qpc_connection_resume(peer);
            if (onPeer) onPeer(peer);
        });
        if (resume) qpc_connection_resume(listener);
    }

    // Ends the service as a client would see it: the listener is cancelled, and each accepted
    // connection as well, since it is the end of those that fails the replies still owed. The
    // Server object itself stays, and so do its records.
    void goAway() {
        qpc_connection_cancel(listener);
        for (auto& p : peers) qpc_connection_cancel(p);
    }
};

// Returns a new dictionary at each call, so a caller may add keys such as "sender" or "client"
// before sending it. The "value" key is the one the echoing servers read back.
qpc_object_t message(int64_t value) {
    auto m = qpc_dictionary_create();
    qpc_dictionary_set_int64(m, "value", value);
    return m;
}

class ConnectionTest : public kestros::testing::DeviceTest, public ::testing::WithParamInterface<Transport> {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Chosen before the test body creates its first connection, because the body's listener
        // and client must meet on the same transport.
        qpc::testing::useInProcessTransport(GetParam() == Transport::InProcess);
        // Short (socket addresses have 108 bytes) and unique per test.
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The test name includes the parameter suffix, so the two runs of one test hash
        // differently. The remainder has at most 8 digits, which makes the name at most 17 + 8 =
        // 25 characters and leaves room for suffixes like ".late".
        service_ = "com.kestros.test." + std::to_string(std::hash<std::string>()(test) % 100000000);
    }

    // A resumed client that records its events.
    qpc_connection_t client(const std::string& name) {
        // Flags of 0 ask for the client side of the name; the listener flag would try to claim it.
        auto c = qpc_connection_create_mach_service(name.c_str(), nullptr, 0);
        // Set before the resume, so that even an error raised by the very first connect is
        // recorded.
        qpc_connection_set_event_handler(c, [this](qpc_object_t e) { clientEvents_.push_back(e); });
        qpc_connection_resume(c);
        return c;
    }

    std::string service_;
    // What the connection's own handler received. Replies go to the handler given with the send
    // and do not appear here, which lets a test check the two separately.
    std::vector<qpc_object_t> clientEvents_;
};

TEST_P(ConnectionTest, RepliesReachTheSenderWithTheRemoteConnection) {
    Server server(service_);
    ASSERT_TRUE(server.listener);
    auto c = client(service_);
    std::vector<qpc_object_t> replies;
    // The handler captures a local by reference; that holds because drain() runs the pending work
    // before the test returns.
    qpc_connection_send_message_with_reply(c, message(7), nullptr, [&](qpc_object_t r) { replies.push_back(r); });
    drain();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(qpc_dictionary_get_int64(replies[0], "echo"), 7);
    // The remote connection of a reply is the very connection the request was sent on, and on the
    // server that of a message is the accepted peer. Handlers rely on this to answer without
    // keeping a connection of their own.
    EXPECT_EQ(qpc_dictionary_get_remote_connection(replies[0]), c);
    ASSERT_EQ(server.messages.size(), 1u);
    EXPECT_EQ(qpc_dictionary_get_remote_connection(server.messages[0]), server.peers[0]);
    EXPECT_STREQ(qpc_connection_get_name(c), service_.c_str());
}

TEST_P(ConnectionTest, TheTestHookInterruptsAConnectionThatStaysUsable) {
    Server server(service_);
    auto c = client(service_);
    // Makes the connection exist at both ends before it is interrupted. It asks for no reply, so
    // message 2 below is the one that is still owed an answer.
    qpc_connection_send_message(c, message(1));
    drain();
    ASSERT_EQ(server.peers.size(), 1u);
    // A reply still owed hears of the interruption, and so does the handler, at either end.
    std::vector<qpc_object_t> replies;
    server.onMessage = [](const qpc_object_t&) {};  // answers nothing
    qpc_connection_send_message_with_reply(c, message(2), nullptr, [&](qpc_object_t r) { replies.push_back(r); });
    drain();
    qpc::testing::interruptConnection(c);
    // The first call covers the client's end only. In process the other end is reached through the
    // client, while on sockets the server's peer is a connection of its own and is interrupted
    // directly.
    if (GetParam() == Transport::InProcess) qpc::testing::interruptPeerOf(c);
    else qpc::testing::interruptConnection(server.peers[0]);
    drain();
    // One interruption is reported twice on the client, once to the reply handler and once to the
    // event handler, and each of them must hear of it exactly once.
    EXPECT_EQ(replies, std::vector<qpc_object_t>{QPC_ERROR_CONNECTION_INTERRUPTED});
    EXPECT_EQ(clientEvents_, std::vector<qpc_object_t>{QPC_ERROR_CONNECTION_INTERRUPTED});
    // Messages 1 and 2 are already in peerEvents, so the last entry is the one to look at.
    EXPECT_EQ(server.peerEvents.back(), QPC_ERROR_CONNECTION_INTERRUPTED);
    server.onMessage = nullptr;
    // Sent on the same connection object, with nothing recreated. An interrupted connection is
    // expected to carry the next message, unlike a cancelled one.
    qpc_connection_send_message(c, message(3));
    drain();
    EXPECT_EQ(qpc_dictionary_get_int64(server.messages.back(), "value"), 3);
    // A cancelled connection hears nothing more.
    qpc_connection_cancel(c);
    drain();
    // Throws away what the cancel itself reported, so that anything found afterwards can only come
    // from the second interruption.
    clientEvents_.clear();
    qpc::testing::interruptConnection(c);
    drain();
    EXPECT_TRUE(clientEvents_.empty());
}

TEST_P(ConnectionTest, SynchronousSendReturnsTheReply) {
    Server server(service_);
    auto c = client(service_);
    // There is no drain() here: the call comes back with the reply in hand, so the server's side
    // must have run by the time it returns.
    auto reply = qpc_connection_send_message_with_reply_sync(c, message(11));
    EXPECT_EQ(qpc_dictionary_get_int64(reply, "echo"), 11);
}

TEST_P(ConnectionTest, DeliversMessagesInOrder) {
    Server server(service_);
    auto c = client(service_);
    for (int i = 0; i < 50; ++i) qpc_connection_send_message(c, message(i));
    drain();
    ASSERT_EQ(server.messages.size(), 50u);
    // Message i carries the value i, so a lost, doubled or swapped message shows as a mismatch at
    // its index.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(qpc_dictionary_get_int64(server.messages[size_t(i)], "value"), i);
}

// The "value" of each message among events, in order.
std::vector<int64_t> valuesOf(const std::vector<qpc_object_t>& events) {
    // Errors are skipped, so callers check the number and place of those separately, through the
    // size and the last element of the same list.
    std::vector<int64_t> out;
    for (const auto& e : events)
        if (qpc_get_type(e) == QPC_TYPE_DICTIONARY) out.push_back(qpc_dictionary_get_int64(e, "value"));
    return out;
}

TEST_P(ConnectionTest, PeerMessagesArriveBeforeItsEnd) {
    // A client that sends and leaves at once, also before the service accepts it (a job the
    // launcher is still starting): every message, in order, then the end.
    for (bool acceptLate : {false, true}) {
        SCOPED_TRACE(acceptLate ? "accepted late" : "accepted at once");
        // Each round has a name of its own, so the second does not meet the first round's
        // listener. In the late round the listener is created, which makes the name connectable,
        // but left suspended.
        Server server(service_ + (acceptLate ? ".late" : ".now"), 0, !acceptLate);
        ASSERT_TRUE(server.listener);
        auto c = client(service_ + (acceptLate ? ".late" : ".now"));
        std::vector<int64_t> sent;
        for (int i = 0; i < 20; ++i) {
            qpc_connection_send_message(c, message(i));
            sent.push_back(i);
        }
        // Cancelled straight after the sends with no drain() between, so the messages are still on
        // their way when the client leaves.
        qpc_connection_cancel(c);
        drain();
        if (acceptLate) {
            // The client has already sent and left, yet nothing may be delivered before the
            // listener is resumed. Only the resume below releases the peer, its 20 messages and
            // its end.
            EXPECT_TRUE(server.peerEvents.empty());
            qpc_connection_resume(server.listener);
            drain();
        }
        EXPECT_EQ(valuesOf(server.peerEvents), sent);
        // 20 messages and one error make 21 events. Together with the check of the last one, this
        // shows that the end is reported once and not ahead of a message.
        ASSERT_EQ(server.peerEvents.size(), sent.size() + 1);
        EXPECT_EQ(server.peerEvents.back(), QPC_ERROR_CONNECTION_INVALID);
    }
}

TEST_P(ConnectionTest, CreatesRepliesOnlyForMessagesThatWantOne) {
    Server server(service_);
    std::vector<bool> hadReply;
    server.onMessage = [&](const qpc_object_t& m) {
        // Null for message 1, which was sent without a reply handler, and a reply for message 2.
        // That gives the {false, true} expected below.
        auto reply = qpc_dictionary_create_reply(m);
        hadReply.push_back(reply != nullptr);
        if (!reply) return;
        auto peer = qpc_dictionary_get_remote_connection(m);
        qpc_connection_send_message(peer, reply);
        qpc_connection_send_message(peer, reply);  // a second answer to the same message
    };
    auto c = client(service_);
    int calls = 0;
    qpc_connection_send_message(c, message(1));
    qpc_connection_send_message_with_reply(c, message(2), nullptr, [&](qpc_object_t) { ++calls; });
    drain();
    EXPECT_EQ(hadReply, (std::vector<bool>{false, true}));
    // The second answer must not call the handler again; it is dropped, and the log line is the
    // trace it leaves.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(logs().contains("second reply"));
}

TEST_P(ConnectionTest, ServerGoingAwayInterruptsPendingRepliesAndTheNextSendReconnects) {
    // Held by pointer so that a second Server can take over the same name later in the test.
    auto server = std::make_unique<Server>(service_);
    server->onMessage = [](const qpc_object_t&) {};  // never answers
    auto c = client(service_);
    std::vector<qpc_object_t> replies;
    for (int i = 0; i < 3; ++i)
        qpc_connection_send_message_with_reply(c, message(i), nullptr, [&](qpc_object_t r) { replies.push_back(r); });
    drain();
    ASSERT_EQ(server->messages.size(), 3u);
    server->goAway();
    drain();
    ASSERT_EQ(replies.size(), 3u);
    for (auto& r : replies) EXPECT_EQ(r, QPC_ERROR_CONNECTION_INTERRUPTED);
    // Three replies were owed and each handler gets the error, but the connection's handler hears
    // of the one interruption once, not once per pending reply.
    EXPECT_EQ(clientEvents_, (std::vector<qpc_object_t>{QPC_ERROR_CONNECTION_INTERRUPTED}));

    // The new Server is built before the old one is destroyed by the assignment, so the name must
    // already be free at this point. goAway() and the drain() after it see to that.
    server = std::make_unique<Server>(service_);  // the service comes back
    replies.clear();
    // The same client connection as before: it connects again by itself when something is sent. An
    // echo of 5 proves that the request reached the new server, as the old one answered nothing.
    qpc_connection_send_message_with_reply(c, message(5), nullptr, [&](qpc_object_t r) { replies.push_back(r); });
    drain();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(qpc_dictionary_get_int64(replies[0], "echo"), 5);
}

TEST_P(ConnectionTest, RepliesInAnyOrderReachTheirOwnHandlers) {
    Server server(service_);
    server.onMessage = [](const qpc_object_t&) {};  // answered below, in an order of the test's
    auto c = client(service_);
    constexpr int kCount = 40;
    // Keyed by the number of the request. emplace() reports false for a key that is already there,
    // so a handler called twice fails the expectation inside it.
    std::map<int, qpc_object_t> replies;
    for (int i = 0; i < kCount; ++i)
        qpc_connection_send_message_with_reply(c, message(i), nullptr, [&replies, i](qpc_object_t r) {
            EXPECT_TRUE(replies.emplace(i, r).second);
        });
    drain();
    ASSERT_EQ(server.messages.size(), size_t(kCount));
    // Out of order in front, then the oldest first past the point where the answered ones in
    // front outnumber the rest, then newest first; one is never answered.
    std::vector<int> order{3, 1, 0, 2};
    for (int i = 4; i < 35; ++i) order.push_back(i);
    // The order now holds 4 + 31 + 4 = 39 requests out of 40. Number 38 is the one left out, with
    // answered ones on both sides of it.
    for (int i : {39, 37, 36, 35}) order.push_back(i);
    for (int i : order) {
        // The server's record keeps the requests alive, so replies can be made from them long
        // after the handler returned. Messages arrive in order, so index i holds the value i.
        const auto& m = server.messages[size_t(i)];
        auto reply = qpc_dictionary_create_reply(m);
        qpc_dictionary_set_value(reply, "echo", qpc_dictionary_get_value(m, "value"));
        qpc_connection_send_message(qpc_dictionary_get_remote_connection(m), reply);
    }
    drain();
    ASSERT_EQ(replies.size(), order.size());
    for (int i : order) EXPECT_EQ(qpc_dictionary_get_int64(replies[i], "echo"), i) << i;
    // The one request without an answer is completed when the server goes. The count rises from 39
    // to 40, so the handlers that were already answered are not called a second time.
    server.goAway();
    drain();
    ASSERT_EQ(replies.size(), size_t(kCount));
    EXPECT_EQ(replies[38], QPC_ERROR_CONNECTION_INTERRUPTED);
}

TEST_P(ConnectionTest, NameNobodyServesIsInvalid) {
    // The name has never been served, so the error is INVALID. Where a service was there and left,
    // the other tests see INTERRUPTED.
    auto c = client(service_ + ".nobody");
    std::vector<qpc_object_t> replies;
    qpc_connection_send_message_with_reply(c, message(1), nullptr, [&](qpc_object_t r) { replies.push_back(r); });
    drain();
    EXPECT_EQ(clientEvents_, (std::vector<qpc_object_t>{QPC_ERROR_CONNECTION_INVALID}));
    EXPECT_EQ(replies, (std::vector<qpc_object_t>{QPC_ERROR_CONNECTION_INVALID}));
}

TEST_P(ConnectionTest, CancelDeliversInvalidOnceAndThePeerSeesItGo) {
    Server server(service_);
    auto c = client(service_);
    qpc_connection_send_message(c, message(1));
    drain();
    ASSERT_EQ(server.peers.size(), 1u);
    // On its way to the client when the cancel comes. Because there is no drain() between the two,
    // the client's record must hold the INVALID event and not this message.
    qpc_connection_send_message(server.peers[0], message(2));  // queued for the client, then dropped
    qpc_connection_cancel(c);
    // A send after the cancel must go nowhere: the server's count stays at the single message from
    // before.
    qpc_connection_send_message(c, message(3));
    drain();
    EXPECT_EQ(clientEvents_, (std::vector<qpc_object_t>{QPC_ERROR_CONNECTION_INVALID}));
    EXPECT_EQ(server.peerErrors, (std::vector<qpc_object_t>{QPC_ERROR_CONNECTION_INVALID}));
    EXPECT_EQ(server.messages.size(), 1u);
}

TEST_P(ConnectionTest, PassesDescriptors) {
    Server server(service_);
    server.onMessage = [](const qpc_object_t& m) {
        // The handler gets a descriptor of its own and has to close it; the one inside the message
        // stays with the message.
        int fd = qpc_dictionary_dup_fd(m, "fd");
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "hi", 2), 2);
        ::close(fd);
    };
    int p[2];
    // With a non-blocking pipe, the read below fails at once if nothing was written, where a
    // blocking one would hang the test.
    ASSERT_EQ(::pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
    auto c = client(service_);
    auto m = qpc_dictionary_create();
    // The dictionary must hold its own duplicate, since the test closes p[1] before the message is
    // even sent.
    qpc_dictionary_set_fd(m, "fd", p[1]);
    ::close(p[1]);
    qpc_connection_send_message(c, m);
    // Gives up the test's reference before delivery, so the send has to keep the message and its
    // descriptor alive by itself.
    m.reset();
    drain();
    // Zeroed and larger than the two bytes read, which leaves "hi" terminated for the string
    // comparison.
    char buf[4] = {};
    EXPECT_EQ(::read(p[0], buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "hi");
    ::close(p[0]);
}

TEST_P(ConnectionTest, CarriesBodiesLargerThanADatagram) {
    Server server(service_);
    server.onMessage = [](const qpc_object_t& m) {
        size_t n = 0;
        auto bytes = static_cast<const uint8_t*>(qpc_dictionary_get_data(m, "blob", &n));
        auto reply = qpc_dictionary_create_reply(m);
        qpc_dictionary_set_uint64(reply, "length", n);
        // The guard keeps an empty blob from reading bytes[-1]. Sending back the length and the
        // last byte shows a body that was cut short or put together with its tail in the wrong
        // place.
        qpc_dictionary_set_uint64(reply, "last", n ? bytes[n - 1] : 0);
        qpc_connection_send_message(qpc_dictionary_get_remote_connection(m), reply);
    };
    auto c = client(service_);
    std::vector<uint8_t> blob(300 * 1024);
    // A pattern that changes from byte to byte. The blob has 307200 bytes, so the last one is
    // 307199 * 7 modulo 256 = 249, which is different from the 0 of an untouched buffer.
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = uint8_t(i * 7);
    auto m = qpc_dictionary_create();
    qpc_dictionary_set_data(m, "blob", blob.data(), blob.size());
    auto reply = qpc_connection_send_message_with_reply_sync(c, m);
    EXPECT_EQ(qpc_dictionary_get_uint64(reply, "length"), blob.size());
    EXPECT_EQ(qpc_dictionary_get_uint64(reply, "last"), blob.back());
}

TEST_P(ConnectionTest, ServerResolvesThePeersEntitlements) {
    auto entitlements = plist::Value::dictionary({{"com.kestros.test.allowed", true}});
    int expectedPid = ::getpid();
    // The two transports learn about a client in different ways. In process the test hands over a
    // whole identity, with a pid that shows it was taken from there. On sockets the client is this
    // very process, so the pid is the real one and the entitlements are read from a property list.
    if (GetParam() == Transport::InProcess) {
        PeerIdentity id = qpc::testing::selfIdentity();
        id.pid = expectedPid = 4242;
        id.entitlements = entitlements;
        // Has to be set before the client is created, as it applies to the next client that
        // connects.
        qpc::testing::setNextClientIdentity(id);
    } else {
        auto dir = root() / "System/Library/Kestros/Entitlements";
        std::filesystem::create_directories(dir);
        auto program = qpc::testing::selfIdentity().program;
        // Named after the running program, which is how the server finds the entitlements of a
        // peer on the socket transport. It has to be on disk before the client's first message is
        // handled.
        ASSERT_TRUE(plist::writeFile(dir / (program + ".plist"), entitlements, plist::Format::Xml).ok());
    }
    Server server(service_);
    server.onMessage = [](const qpc_object_t& m) {
        auto peer = qpc_dictionary_get_remote_connection(m);
        auto reply = qpc_dictionary_create_reply(m);
        qpc_dictionary_set_value(reply, "allowed", qpc_connection_copy_entitlement_value(peer, "com.kestros.test.allowed"));
        // An entitlement the peer lacks comes back as null and is sent as false, so the client can
        // tell an absent one from one that was granted.
        qpc_dictionary_set_bool(reply, "other", qpc_connection_copy_entitlement_value(peer, "other") != nullptr);
        qpc_dictionary_set_int64(reply, "pid", qpc_connection_get_pid(peer));
        AuditToken token;
        qpc_connection_get_audit_token(peer, &token);
        // Element 5 of the audit token is the process id. It must agree with what
        // qpc_connection_get_pid() says, so both are compared with the same expected value.
        qpc_dictionary_set_int64(reply, "tokenPid", token[5]);
        qpc_connection_send_message(peer, reply);
    };
    auto c = client(service_);
    auto reply = qpc_connection_send_message_with_reply_sync(c, message(0));
    EXPECT_TRUE(qpc_dictionary_get_bool(reply, "allowed"));
    EXPECT_FALSE(qpc_dictionary_get_bool(reply, "other"));
    EXPECT_EQ(qpc_dictionary_get_int64(reply, "pid"), expectedPid);
    EXPECT_EQ(qpc_dictionary_get_int64(reply, "tokenPid"), expectedPid);
}

TEST_P(ConnectionTest, SynchronousSendOnTheTargetQueueAsserts) {
    Server server(service_);
    auto q = dispatch::Queue::createSerial("client");
    // The queue given here is the connection's target queue, the one its events run on. A
    // synchronous wait made from that queue would block the place the connection needs for its own
    // work, so the call is expected to assert.
    auto c = qpc_connection_create_mach_service(service_.c_str(), q, 0);
    qpc_connection_set_event_handler(c, [](qpc_object_t) {});
    qpc_connection_resume(c);
    bool asserted = false;
    q->async([&] {
        // The failure is caught inside the block: the block runs on the queue, not in the test
        // body, so an exception leaving it would not reach the test.
        try {
            qpc_connection_send_message_with_reply_sync(c, message(1));
        } catch (const AssertionFailure&) {
            asserted = true;
        }
    });
    drain();
    EXPECT_TRUE(asserted);
}

TEST_P(ConnectionTest, AnonymousListenerIsReachedThroughItsEndpoint) {
    // Without a name nobody can look the listener up; the endpoint made from it below is the one
    // way in.
    auto listener = qpc_connection_create(nullptr, nullptr);
    ASSERT_TRUE(listener);
    std::vector<qpc_connection_t> peers;
    qpc_connection_set_event_handler(listener, [&](qpc_object_t peer) {
        peers.push_back(peer);
        qpc_connection_set_event_handler(peer, [](qpc_object_t m) {
            if (auto r = qpc_dictionary_create_reply(m)) {
                qpc_dictionary_set_string(r, "pong", "yes");
                qpc_connection_send_message(qpc_dictionary_get_remote_connection(m), r);
            }
        });
        qpc_connection_resume(peer);
    });
    qpc_connection_resume(listener);
    // The endpoint is an object of its own type. A connection made from it is set up and resumed
    // like one made from a name.
    auto endpoint = qpc_endpoint_create(listener);
    ASSERT_EQ(qpc_get_type(endpoint), QPC_TYPE_ENDPOINT);
    auto c = qpc_connection_create_from_endpoint(endpoint);
    std::vector<qpc_object_t> events;
    qpc_connection_set_event_handler(c, [&](qpc_object_t e) { events.push_back(e); });
    qpc_connection_resume(c);
    auto reply = qpc_connection_send_message_with_reply_sync(c, message(0));
    EXPECT_STREQ(qpc_dictionary_get_string(reply, "pong"), "yes");
    // An anonymous listener cannot come back: its clients become invalid.
    qpc_connection_cancel(listener);
    for (auto& p : peers) qpc_connection_cancel(p);
    drain();
    // INVALID rather than INTERRUPTED: a named service may be started again and a client may
    // reconnect, but there is no name here to connect to a second time.
    EXPECT_EQ(events, (std::vector<qpc_object_t>{QPC_ERROR_CONNECTION_INVALID}));
}

// Runs each ConnectionTest case once per transport. The lambda supplies the suffix of the test
// name, which also feeds the hash in SetUp() and so keeps the service names of the two runs apart.
INSTANTIATE_TEST_SUITE_P(Transports, ConnectionTest, ::testing::Values(Transport::Socket, Transport::InProcess),
                         [](const auto& info) { return info.param == Transport::Socket ? "Socket" : "InProcess"; });

// ---- transport-specific ----------------------------------------------------------------------

class InProcessOnlyTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // These tests give clients an identity other than this process's own, which the test hooks
        // can do in process without a second user on the machine.
        qpc::testing::useInProcessTransport(true);
    }
};

TEST_F(InProcessOnlyTest, PrivilegedListenerRefusesOtherUsers) {
    Server server("com.kestros.test.privileged", QPC_CONNECTION_MACH_SERVICE_PRIVILEGED);
    PeerIdentity stranger = qpc::testing::selfIdentity();
    // A user id that differs from this process's whatever it runs as: 501 normally, and 502 when
    // the process is 501 itself.
    stranger.uid = ::geteuid() == 501 ? 502 : 501;
    // Used up by the next client alone. The first connection below is therefore the stranger, and
    // the second one presents this process's own identity and is let in.
    qpc::testing::setNextClientIdentity(stranger);
    auto refused = qpc_connection_create_mach_service("com.kestros.test.privileged", nullptr, 0);
    std::vector<qpc_object_t> events;
    qpc_connection_set_event_handler(refused, [&](qpc_object_t e) { events.push_back(e); });
    qpc_connection_resume(refused);
    qpc_connection_send_message(refused, message(1));
    drain();
    // The refusal must come before any message reaches the service's handler, and it leaves a line
    // in the log.
    EXPECT_TRUE(server.messages.empty());
    EXPECT_TRUE(logs().contains("privileged service"));

    auto same = qpc_connection_create_mach_service("com.kestros.test.privileged", nullptr, 0);
    qpc_connection_set_event_handler(same, [](qpc_object_t) {});
    qpc_connection_resume(same);
    EXPECT_EQ(qpc_dictionary_get_int64(qpc_connection_send_message_with_reply_sync(same, message(3)), "echo"), 3);
}

// A process identity stands in for this process's own at every connect, a reconnect after the
// server cut the client off among them; a next-client identity goes first, once; set to none,
// clients present this process's own again.
TEST_F(InProcessOnlyTest, AProcessIdentityIsPresentedAtEveryConnectUntilSetToNone) {
    const std::string name = "com.kestros.test.process-identity";
    Server server(name);
    auto connect = [&] {
        auto c = qpc_connection_create_mach_service(name.c_str(), nullptr, 0);
        qpc_connection_set_event_handler(c, [](qpc_object_t) {});
        qpc_connection_resume(c);
        return c;
    };
    // A synchronous round trip, so when it returns the server has accepted the client and recorded
    // the peer. The size checks after it need no drain().
    auto echo = [](const qpc_connection_t& c, int64_t v) {
        return qpc_dictionary_get_int64(qpc_connection_send_message_with_reply_sync(c, message(v)), "echo");
    };
    PeerIdentity stranger = qpc::testing::selfIdentity();
    stranger.uid = ::geteuid() == 501 ? 502 : 501;
    // Set before the first connect and left in place, so both the first connection and the
    // reconnect after the cut present it.
    qpc::testing::setProcessIdentity(stranger);
    auto c = connect();
    EXPECT_EQ(echo(c, 1), 1);
    ASSERT_EQ(server.peers.size(), 1u);
    EXPECT_EQ(qpc_connection_get_euid(server.peers[0]), stranger.uid);
    // Cuts the client off from the server's side. After the drain() the client has noticed, and
    // its next send makes a new connection, which the server records as peers[1].
    qpc_connection_cancel(server.peers[0]);
    drain();
    EXPECT_EQ(echo(c, 2), 2);
    ASSERT_EQ(server.peers.size(), 2u);
    EXPECT_EQ(qpc_connection_get_euid(server.peers[1]), stranger.uid) << "the reconnect";

    PeerIdentity next = stranger;
    // Any id other than the stranger's would do: peers[2] must show this one and peers[3] the
    // stranger's again. With a stranger of 501 it is 502.
    next.uid = stranger.uid + 1;
    qpc::testing::setNextClientIdentity(next);
    auto first = connect();
    auto second = connect();
    // The clients are made and used in the same order, so `first` takes the one-time identity and
    // is peers[2], and `second` falls back to the process identity as peers[3].
    EXPECT_EQ(echo(first, 3), 3);
    EXPECT_EQ(echo(second, 4), 4);
    ASSERT_EQ(server.peers.size(), 4u);
    EXPECT_EQ(qpc_connection_get_euid(server.peers[2]), next.uid);
    EXPECT_EQ(qpc_connection_get_euid(server.peers[3]), stranger.uid);

    // Clearing it affects connections made from here on; the earlier ones keep the identity they
    // connected with.
    qpc::testing::setProcessIdentity(std::nullopt);
    auto own = connect();
    EXPECT_EQ(echo(own, 5), 5);
    ASSERT_EQ(server.peers.size(), 5u);
    EXPECT_EQ(qpc_connection_get_euid(server.peers[4]), ::geteuid());
    for (auto& x : {c, first, second, own}) qpc_connection_cancel(x);
}

class SocketOnlyTest : public kestros::testing::DeviceTest {
protected:
    // A raw SOCK_SEQPACKET connection to a service.
    int rawConnect(const std::string& name) {
        // The first byte of the address is dropped here. The zeroed sun_path supplies it again as
        // the leading NUL of an abstract socket name, and the copy starts at sun_path + 1.
        std::string address = launch::serviceAddress(launch::ServiceKind::Qpc, name).substr(1);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::memcpy(sa.sun_path + 1, address.data(), address.size());
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        // An abstract name is delimited by the length and not by a terminator, so exactly the NUL
        // and the name are counted. Passing sizeof(sa) would name a different socket, padded with
        // zeros.
        socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + address.size());
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and this
        // function has to return the descriptor.
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), len), 0);
        return fd;
    }
    static std::vector<uint8_t> datagram(wire::Header h, std::vector<uint8_t> body) {
        std::vector<uint8_t> d(wire::kHeaderSize);
        // A length of 0 means "fill in the real one". Any other number is sent as given, which is
        // how a test announces a length that does not match the body.
        h.bodyLength = h.bodyLength ? h.bodyLength : uint32_t(body.size());
        wire::encodeHeader(h, d.data());
        d.insert(d.end(), body.begin(), body.end());
        return d;
    }
    // Sends one datagram, with a descriptor attached when `fd` is not negative. The receiver gets
    // a duplicate, so the caller's descriptor stays open and stays the caller's to close.
    static void sendWithFd(int sock, const std::vector<uint8_t>& d, int fd) {
        // iovec has no const form; sendmsg() only reads from the buffer.
        iovec iov{const_cast<uint8_t*>(d.data()), d.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        // The macros below place a cmsghdr in this buffer, so it needs that type's alignment.
        // CMSG_SPACE includes the trailing padding and gives the buffer its size, while CMSG_LEN
        // further down leaves the padding out.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        if (fd >= 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
        }
        // A sequenced-packet socket sends a datagram whole or not at all. A failure here ends this
        // helper only; the calling test runs on.
        ASSERT_EQ(::sendmsg(sock, &msg, 0), ssize_t(d.size()));
    }
};

TEST_F(SocketOnlyTest, DropsMalformedDatagramsAndKeepsServing) {
    const std::string name = "com.kestros.test.malformed";
    Server server(name);
    ASSERT_TRUE(server.listener);
    // A valid body: {"value": int64 1}.
    std::vector<uint8_t> body;
    std::vector<int> none;
    ASSERT_TRUE(wire::encodeBody(*message(1), body, none).ok());

    int sock = rawConnect(name);
    int p[2];
    // Non-blocking so that the read at the end tells two states apart: 0 once every write end is
    // closed, and an error if one is still open somewhere.
    ASSERT_EQ(::pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool withFd;
    };
    std::vector<uint8_t> badMagic = datagram({}, body);
    // Flips each bit of the header's first byte and leaves the rest as a valid message, so the
    // magic is the one thing wrong with it.
    badMagic[0] ^= 0xff;
    // The count is little-endian: ff ff ff 7f is 0x7fffffff, or 2147483647, with no entry after
    // it. A reader that made room by the count before checking it against the bytes left would ask
    // for a huge amount of memory.
    std::vector<uint8_t> hugeCount = {11, 0xff, 0xff, 0xff, 0x7f};  // a dictionary claiming 2^31 entries
    // datagram() works out the length from the shortened bytes, so the header agrees with them and
    // the error can only be found while decoding the body.
    std::vector<uint8_t> truncated(body.begin(), body.end() - 3);
    std::vector<uint8_t> deep;  // arrays of one element nested 70 deep
    // Each level is a type byte and a count of 1, five bytes in all, so the whole body is 70 * 5 +
    // 1 = 351 bytes. The input is small, and what it tests is the limit on nesting.
    for (int i = 0; i < 70; ++i) deep.insert(deep.end(), {10, 1, 0, 0, 0});
    deep.push_back(0);
    // The header fields are, in order, flags, message id, the id being replied to, descriptor
    // count and body length. {0, 1, 0, 1, 0} thus announces one descriptor that is not sent, and
    // the last case claims 9 bytes more than it has.
    const Case cases[] = {
        {"shorter than a header", {1, 2, 3}, false},
        {"bad magic", badMagic, false},
        {"descriptor count without descriptors", datagram({0, 1, 0, 1, 0}, body), false},
        {"descriptor not announced", datagram({}, body), true},
        {"truncated body", datagram({}, truncated), true},
        {"oversized count", datagram({}, hugeCount), false},
        {"too deep", datagram({}, deep), false},
        {"body length mismatch", datagram({0, 1, 0, 0, uint32_t(body.size() + 9)}, body), false},
    };
    for (const auto& c : cases) sendWithFd(sock, c.bytes, c.withFd ? p[1] : -1);
    ::close(p[1]);
    drain();
    EXPECT_TRUE(server.messages.empty());
    // One log line per case: none was accepted, and none was counted twice or passed over in
    // silence. All of them went over the same socket, so a bad datagram did not end the connection
    // either.
    EXPECT_EQ(logs().count("dropped a malformed message"), std::size(cases));
    // Every write end that came with a dropped message was closed: the pipe reads as ended.
    char b;
    EXPECT_EQ(::read(p[0], &b, 1), 0);
    ::close(p[0]);

    // The same socket and a new client are still served.
    sendWithFd(sock, datagram({0, 1, 0, 0, 0}, body), -1);
    drain();
    EXPECT_EQ(server.messages.size(), 1u);
    auto c = qpc_connection_create_mach_service(name.c_str(), nullptr, 0);
    qpc_connection_set_event_handler(c, [](qpc_object_t) {});
    qpc_connection_resume(c);
    EXPECT_EQ(qpc_dictionary_get_int64(qpc_connection_send_message_with_reply_sync(c, message(9)), "echo"), 9);
    ::close(sock);
}

// A side that closes with messages to it unread makes the socket report a reset before the
// datagrams that side sent; they are still delivered, then the end.
TEST_F(SocketOnlyTest, PeerThatLeavesAMessageUnreadStillHasItsMessagesDelivered) {
    const std::string name = "com.kestros.test.unread";
    Server server(name);
    ASSERT_TRUE(server.listener);
    // Greets each client as soon as it is accepted. The raw client never reads the greeting, which
    // creates the unread data this test is about.
    server.onPeer = [](const qpc_connection_t& peer) { qpc_connection_send_message(peer, message(-1)); };
    int sock = rawConnect(name);
    drain();
    pollfd pfd{sock, POLLIN, 0};
    // A timeout of 0 only looks. If the greeting were not in the socket by now, the close below
    // would be an ordinary one and the test would prove nothing.
    ASSERT_EQ(::poll(&pfd, 1, 0), 1) << "the greeting waits unread";
    std::vector<int64_t> sent;
    for (int i = 0; i < 5; ++i) {
        std::vector<uint8_t> body;
        std::vector<int> none;
        ASSERT_TRUE(wire::encodeBody(*message(i), body, none).ok());
        // Ids run from 1 to 5, as a real client would number its messages, and no reply is asked
        // for.
        sendWithFd(sock, datagram({0, uint64_t(i + 1), 0, 0, 0}, body), -1);
        sent.push_back(i);
    }
    ::close(sock);
    drain();
    EXPECT_EQ(valuesOf(server.peerEvents), sent);
    // Five messages and the end make six events: the reset neither swallowed a message nor was
    // reported as an event of its own.
    ASSERT_EQ(server.peerEvents.size(), sent.size() + 1);
    EXPECT_EQ(server.peerEvents.back(), QPC_ERROR_CONNECTION_INVALID);
}

TEST_F(SocketOnlyTest, ServerThatLeavesAMessageUnreadStillHasItsEventsAndReplyDelivered) {
    const std::string name = "com.kestros.test.unreadserver";
    // The server is a bare listening socket here, so the test decides what is read, what is sent
    // and when the socket closes.
    int listenFd = launch::listenOnService(launch::ServiceKind::Qpc, name);
    ASSERT_GE(listenFd, 0);
    auto c = qpc_connection_create_mach_service(name.c_str(), nullptr, 0);
    std::vector<qpc_object_t> events;
    std::vector<qpc_object_t> replies;
    qpc_connection_set_event_handler(c, [&](qpc_object_t e) { events.push_back(e); });
    qpc_connection_resume(c);
    qpc_connection_send_message_with_reply(c, message(7), nullptr, [&](qpc_object_t r) { replies.push_back(r); });
    pollfd pfd{listenFd, POLLIN, 0};
    // Waits up to five seconds for the client's connect, so that the accept after it does not
    // block.
    ASSERT_EQ(::poll(&pfd, 1, 5000), 1);
    int sock = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(sock, 0);
    // The client's message (id 1) stays unread; two events and the reply go out, then the server.
    for (int64_t v : {100, 101, 70}) {
        std::vector<uint8_t> body;
        std::vector<int> none;
        ASSERT_TRUE(wire::encodeBody(*message(v), body, none).ok());
        // 70 goes out as the reply to id 1, the client's first message; 100 and 101 are plain
        // messages that reply to nothing. Each uses its value as its own id.
        wire::Header h{v == 70 ? wire::kIsReply : uint16_t(0), uint64_t(v), v == 70 ? 1u : 0u, 0, 0};
        sendWithFd(sock, datagram(h, body), -1);
    }
    ::close(sock);
    ::close(listenFd);
    // The client reads for the first time after the server has closed, so it finds two events, the
    // reply and the reset all at once.
    drain();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(qpc_dictionary_get_int64(replies[0], "value"), 70);
    EXPECT_EQ(valuesOf(events), (std::vector<int64_t>{100, 101}));
    // The two messages and one interruption. The reply went to its own handler and is not counted
    // here.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events.back(), QPC_ERROR_CONNECTION_INTERRUPTED);
}

TEST_F(SocketOnlyTest, SecondListenerOnABusyNameFails) {
    Server first("com.kestros.test.busy");
    ASSERT_TRUE(first.listener);
    // The name is held for as long as the first listener lives, and the caller learns of it from
    // the null result, with no event to wait for.
    EXPECT_EQ(qpc_connection_create_mach_service("com.kestros.test.busy", nullptr, QPC_CONNECTION_MACH_SERVICE_LISTENER),
              nullptr);
}

}  // namespace
}  // namespace kestros::qpc

namespace kestros::qpc {
namespace {

// Real worker threads: the socket transport under concurrent senders.
class ThreadedSocketTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(ThreadedSocketTest, ConcurrentClientsGetTheirOwnReplies) {
    const std::string name = "com.kestros.test.threads";
    auto listener = qpc_connection_create_mach_service(name.c_str(), nullptr, QPC_CONNECTION_MACH_SERVICE_LISTENER);
    ASSERT_TRUE(listener);
    qpc_connection_set_event_handler(listener, [](qpc_object_t peer) {
        if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
        qpc_connection_set_event_handler(peer, [](qpc_object_t m) {
            if (auto r = qpc_dictionary_create_reply(m)) {
                qpc_dictionary_set_value(r, "echo", qpc_dictionary_get_value(m, "value"));
                qpc_connection_send_message(qpc_dictionary_get_remote_connection(m), r);
            }
        });
        qpc_connection_resume(peer);
    });
    qpc_connection_resume(listener);

    // Worker threads only count mismatches here; the total is checked once they have all been
    // joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            auto c = qpc_connection_create_mach_service(name.c_str(), nullptr, 0);
            qpc_connection_set_event_handler(c, [](qpc_object_t) {});
            qpc_connection_resume(c);
            for (int i = 0; i < 50; ++i) {
                // The values of the threads do not overlap: thread 2 sends 2000 to 2049. A reply
                // that ended up with the wrong caller could not match by chance.
                auto r = qpc_connection_send_message_with_reply_sync(c, message(t * 1000 + i));
                if (qpc_dictionary_get_int64(r, "echo") != t * 1000 + i) ++wrong;
            }
            qpc_connection_cancel(c);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);

    // Pending replies when the server goes away: each handler is called once.
    auto c = qpc_connection_create_mach_service(name.c_str(), nullptr, 0);
    qpc_connection_set_event_handler(c, [](qpc_object_t) {});
    qpc_connection_resume(c);
    std::mutex m;
    std::condition_variable cv;
    int answered = 0;
    for (int i = 0; i < 20; ++i)
        qpc_connection_send_message_with_reply(c, message(i), nullptr, [&](qpc_object_t) {
            std::lock_guard l(m);
            ++answered;
            cv.notify_all();
        });
    // Both ends are cancelled while requests may be under way, so answers and errors compete for
    // the same pending replies.
    qpc_connection_cancel(listener);
    qpc_connection_cancel(c);
    std::unique_lock l(m);
    EXPECT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return answered == 20; }));
    // Released before the next send, because its handler takes the same mutex.
    l.unlock();
    // Sent on a connection that is already cancelled. The handler must still be called, with an
    // error, or a caller waiting for it would wait forever; it brings the count from 20 to 21.
    qpc_connection_send_message_with_reply(c, message(99), nullptr, [&](qpc_object_t) {
        std::lock_guard l2(m);
        ++answered;
        cv.notify_all();
    });
    l.lock();
    EXPECT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return answered == 21; }));
}

// Threads that send on one connection at once: every message arrives once, and each thread's
// messages in the order it sent them.
TEST_F(ThreadedSocketTest, ThreadsSendingOnOneConnectionAtOnceKeepEachThreadsOrder) {
    const std::string name = "com.kestros.test.shared-sender";
    constexpr int kThreads = 4, kEach = 200;
    std::mutex m;
    // Sorting by sender matters because the threads interleave freely. There is no order to expect
    // across them, only within each one's list.
    std::map<int64_t, std::vector<int64_t>> seen;  // by sending thread
    auto listener = qpc_connection_create_mach_service(name.c_str(), nullptr, QPC_CONNECTION_MACH_SERVICE_LISTENER);
    ASSERT_TRUE(listener);
    qpc_connection_set_event_handler(listener, [&](qpc_object_t peer) {
        if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
        qpc_connection_set_event_handler(peer, [&](qpc_object_t e) {
            if (qpc_get_type(e) != QPC_TYPE_DICTIONARY) return;
            {
                std::lock_guard l(m);
                seen[qpc_dictionary_get_int64(e, "sender")].push_back(qpc_dictionary_get_int64(e, "value"));
            }
            if (auto r = qpc_dictionary_create_reply(e)) qpc_connection_send_message(qpc_dictionary_get_remote_connection(e), r);
        });
        qpc_connection_resume(peer);
    });
    qpc_connection_resume(listener);

    auto c = qpc_connection_create_mach_service(name.c_str(), nullptr, 0);
    qpc_connection_set_event_handler(c, [](qpc_object_t) {});
    qpc_connection_resume(c);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto msg = message(i);
                // Marks the message with its thread, while the value counts up from 0 in each
                // thread.
                qpc_dictionary_set_int64(msg, "sender", t);
                qpc_connection_send_message(c, msg);
            }
        });
    }
    for (auto& th : threads) th.join();
    // Messages arrive in order: the answer to this one means all before it were handled.
    auto last = message(-1);
    // Thread numbers run from 0 to 3, so sender 4 gets a list of its own and the four lists that
    // are checked keep exactly 200 entries.
    qpc_dictionary_set_int64(last, "sender", kThreads);
    // Sent after the threads were joined, so it follows everything they sent. Its answer stands
    // for the handling of all 800 messages, and no sleep or count is needed.
    ASSERT_EQ(qpc_get_type(qpc_connection_send_message_with_reply_sync(c, last)), QPC_TYPE_DICTIONARY);
    {
        std::lock_guard l(m);
        for (int t = 0; t < kThreads; ++t) {
            SCOPED_TRACE("thread " + std::to_string(t));
            // The index operator creates an empty list for a thread none of whose messages
            // arrived; the size check then reports it.
            const auto& values = seen[t];
            ASSERT_EQ(values.size(), size_t(kEach));
            for (int i = 0; i < kEach; ++i) ASSERT_EQ(values[size_t(i)], i);
        }
    }
    qpc_connection_cancel(c);
    qpc_connection_cancel(listener);
}

// Messages of several clients sent as fast as they go: each peer's handler sees its client's
// messages in order and one at a time, whether it runs on the thread that read them or queued.
// A request that finds its queue idle is handled on the poller thread that read it.
TEST_F(ThreadedSocketTest, HandlersSeeTheirClientsMessagesInOrderOneAtATime) {
    const std::string name = "com.kestros.test.order";
    // `values` has no lock on purpose: the connection promises to run its handler for one event at
    // a time, and that is the promise under test. `inside` counts the handlers running at this
    // moment, and a second one entering while it is not 0 sets `overlapped`.
    struct PeerLog {
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        std::vector<int64_t> values;
    };
    std::mutex m;
    std::map<int64_t, std::shared_ptr<PeerLog>> logs;  // by client
    auto listener = qpc_connection_create_mach_service(name.c_str(), nullptr, QPC_CONNECTION_MACH_SERVICE_LISTENER);
    ASSERT_TRUE(listener);
    qpc_connection_set_event_handler(listener, [&](qpc_object_t peer) {
        if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
        auto log = std::make_shared<PeerLog>();
        qpc_connection_set_event_handler(peer, [&, log](qpc_object_t e) {
            if (qpc_get_type(e) != QPC_TYPE_DICTIONARY) return;
            if (log->inside.fetch_add(1) != 0) log->overlapped = true;
            int64_t client = qpc_dictionary_get_int64(e, "client");
            {
                std::lock_guard l(m);
                // The map is shared by the handlers of different peers, which do run at the same
                // time, so it needs the mutex that the log itself goes without. Storing the same
                // pointer again at each message changes nothing.
                logs[client] = log;
            }
            log->values.push_back(qpc_dictionary_get_int64(e, "value"));
            if (auto r = qpc_dictionary_create_reply(e)) {
                // 16 bytes is the longest thread name on Linux, terminator included. The name
                // tells the client whether the handler ran on the poller thread or on a queue
                // worker.
                char thread[16] = {};
                pthread_getname_np(pthread_self(), thread, sizeof thread);
                qpc_dictionary_set_string(r, "thread", thread);
                qpc_connection_send_message(qpc_dictionary_get_remote_connection(e), r);
            }
            // Leaves only after the reply was sent, so a client that goes on at once can have its
            // next message read while this handler is still inside. That is the overlap the test
            // tries to provoke.
            log->inside.fetch_sub(1);
        });
        qpc_connection_resume(peer);
    });
    qpc_connection_resume(listener);

    constexpr int kClients = 4, kEach = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
        threads.emplace_back([&, t] {
            auto c = qpc_connection_create_mach_service(name.c_str(), nullptr, 0);
            qpc_connection_set_event_handler(c, [](qpc_object_t) {});
            qpc_connection_resume(c);
            // Runs through kEach itself, so each client sends 301 messages, 0 to 300. The mix of
            // waiting and not waiting lets some messages find the peer's queue idle and others
            // find it busy.
            for (int i = 0; i <= kEach; ++i) {
                auto msg = message(i);
                qpc_dictionary_set_int64(msg, "client", t);
                // Every tenth one, and the last, waits for its answer.
                if (i % 10 == 0 || i == kEach) qpc_connection_send_message_with_reply_sync(c, msg);
                else qpc_connection_send_message(c, msg);
            }
            qpc_connection_cancel(c);
        });
    }
    // Each thread waited for the answer to its last message before it cancelled, so once the
    // threads are joined the handlers have seen everything and the logs are complete.
    for (auto& th : threads) th.join();
    {
        std::lock_guard l(m);
        ASSERT_EQ(logs.size(), size_t(kClients));
        for (auto& [client, log] : logs) {
            SCOPED_TRACE("client " + std::to_string(client));
            EXPECT_FALSE(log->overlapped.load());
            ASSERT_EQ(log->values.size(), size_t(kEach + 1));
            for (int i = 0; i <= kEach; ++i) ASSERT_EQ(log->values[size_t(i)], i);
        }
    }

    // Alone on an idle connection, a request is handled by the thread that read it. (The first
    // ones may still find the peer's queue finishing the drain of the one before.)
    auto c = qpc_connection_create_mach_service(name.c_str(), nullptr, 0);
    qpc_connection_set_event_handler(c, [](qpc_object_t) {});
    qpc_connection_resume(c);
    std::string thread;
    // Up to 200 tries, ending at the first request handled on the poller thread. These messages
    // carry no "client" key, so they would disturb the map; that is why the logs are checked
    // before this part.
    for (int i = 0; i < 200 && thread != "kestros.io"; ++i) {
        auto r = qpc_connection_send_message_with_reply_sync(c, message(i));
        ASSERT_EQ(qpc_get_type(r), QPC_TYPE_DICTIONARY);
        thread = qpc_dictionary_get_string(r, "thread");
    }
    EXPECT_EQ(thread, "kestros.io");
    qpc_connection_cancel(c);
    qpc_connection_cancel(listener);
}

// What a service sends before its reply reaches the client first, also when the reply is
// handed to the queue the connection's messages run on (an install's progress, then its result).
TEST_F(ThreadedSocketTest, MessagesSentBeforeAReplyAreHandledBeforeIt) {
    const std::string name = "com.kestros.test.before-reply";
    constexpr int kBefore = 3, kRequests = 200;
    auto listener = qpc_connection_create_mach_service(name.c_str(), nullptr, QPC_CONNECTION_MACH_SERVICE_LISTENER);
    ASSERT_TRUE(listener);
    qpc_connection_set_event_handler(listener, [](qpc_object_t peer) {
        if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
        qpc_connection_set_event_handler(peer, [](qpc_object_t m) {
            auto r = qpc_dictionary_create_reply(m);
            if (!r) return;
            auto remote = qpc_dictionary_get_remote_connection(m);
            // Three messages with the values 0, 1 and 2 go out ahead of the reply on the same
            // connection, so they are ahead of it on the wire too.
            for (int i = 0; i < kBefore; ++i) qpc_connection_send_message(remote, message(i));
            qpc_connection_send_message(remote, r);
        });
        qpc_connection_resume(peer);
    });
    qpc_connection_resume(listener);

    auto target = dispatch::Queue::createSerial("client");
    std::vector<std::string> seen;  // touched only on the target queue
    auto c = qpc_connection_create_mach_service(name.c_str(), nullptr, 0);
    // Messages and replies are directed to the same serial queue, so `seen` shows the order in
    // which they were handed to it, and it needs no lock.
    qpc_connection_set_target_queue(c, target);
    qpc_connection_set_event_handler(c, [&](qpc_object_t e) {
        if (qpc_get_type(e) == QPC_TYPE_DICTIONARY) seen.push_back("m" + std::to_string(qpc_dictionary_get_int64(e, "value")));
    });
    qpc_connection_resume(c);
    dispatch::Semaphore done(0);
    for (int n = 0; n < kRequests; ++n)
        qpc_connection_send_message_with_reply(c, message(n), target, [&, n](qpc_object_t) {
            seen.push_back("r");
            // Requests are answered in the order they were sent, so the last one's reply comes
            // last and ends the wait.
            if (n == kRequests - 1) done.signal();
        });
    ASSERT_TRUE(done.wait(std::chrono::seconds(30)));
    std::vector<std::string> expected;
    // Builds "m0", "m1", "m2", "r" 200 times over, 800 entries in all.
    for (int n = 0; n < kRequests; ++n) {
        for (int i = 0; i < kBefore; ++i) expected.push_back("m" + std::to_string(i));
        expected.push_back("r");
    }
    // Compared on the target queue, where the list belongs. Running there also waits for the block
    // that signalled to finish.
    target->sync([&] { EXPECT_EQ(seen, expected); });
    qpc_connection_cancel(c);
    qpc_connection_cancel(listener);
}

// A handler run on the thread that read its message lets that connection be read on meanwhile:
// it can wait for the reply to a request it sends on the same connection.
TEST_F(ThreadedSocketTest, HandlerWaitsForTheReplyToItsOwnRequestOnTheSameConnection) {
    const std::string name = "com.kestros.test.ask-back";
    // A queue apart from the peer's own. The handler below blocks while it waits, so the answer it
    // waits for must be delivered somewhere else.
    auto replies = dispatch::Queue::createSerial("replies");
    auto listener = qpc_connection_create_mach_service(name.c_str(), nullptr, QPC_CONNECTION_MACH_SERVICE_LISTENER);
    ASSERT_TRUE(listener);
    qpc_connection_set_event_handler(listener, [&](qpc_object_t peer) {
        if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
        qpc_connection_set_event_handler(peer, [&](qpc_object_t e) {
            if (qpc_get_type(e) != QPC_TYPE_DICTIONARY) return;
            auto remote = qpc_dictionary_get_remote_connection(e);
            // Shared with the reply handler, because the wait below can time out and the handler
            // return before the answer comes.
            auto answer = std::make_shared<std::promise<int64_t>>();
            qpc_connection_send_message_with_reply(remote, message(41), replies, [answer](qpc_object_t back) {
                answer->set_value(qpc_dictionary_get_int64(back, "value"));
            });
            auto got = answer->get_future();
            // After 20 seconds the client is told -1, so a blocked connection shows as a wrong
            // value instead of a test that hangs.
            int64_t value = got.wait_for(std::chrono::seconds(20)) == std::future_status::ready ? got.get() : -1;
            auto r = qpc_dictionary_create_reply(e);
            qpc_dictionary_set_int64(r, "value", value);
            qpc_connection_send_message(remote, r);
        });
        qpc_connection_resume(peer);
    });
    qpc_connection_resume(listener);
    auto c = qpc_connection_create_mach_service(name.c_str(), nullptr, 0);
    qpc_connection_set_event_handler(c, [&](qpc_object_t e) {
        if (qpc_get_type(e) != QPC_TYPE_DICTIONARY) return;
        auto r = qpc_dictionary_create_reply(e);
        // The other half of the exchange: the peer asks with 41, the client answers 42, and the
        // peer passes 42 on as the reply to the first request. This runs while the client's main
        // thread is itself waiting in a synchronous send.
        qpc_dictionary_set_int64(r, "value", qpc_dictionary_get_int64(e, "value") + 1);
        qpc_connection_send_message(qpc_dictionary_get_remote_connection(e), r);
    });
    qpc_connection_resume(c);
    for (int round = 0; round < 3; ++round) {
        auto r = qpc_connection_send_message_with_reply_sync(c, message(round));
        EXPECT_EQ(qpc_dictionary_get_int64(r, "value"), 42) << "round " << round;
    }
    qpc_connection_cancel(c);
    qpc_connection_cancel(listener);
}

// A synchronous caller reads its own reply from the socket: a cancel from another thread, or the
// server going away, while it waits there ends the wait with the connection's error, and the
// connection's handler still hears of it once.
TEST_F(ThreadedSocketTest, ASynchronousCallerReadingItsReplyReturnsWhenTheConnectionEnds) {
    for (bool cancelHere : {true, false}) {
        SCOPED_TRACE(cancelHere ? "cancelled by the client" : "the server went away");
        const std::string name = cancelHere ? "com.kestros.test.sync-cancel" : "com.kestros.test.sync-gone";
        // Shared with handlers that may still run after this round.
        struct Seen {
            std::promise<void> got;
            qpc_object_t server;  // set before `got`
            std::atomic<int> ended{0};
        };
        auto seen = std::make_shared<Seen>();
        // Points at the promise but shares ownership of the whole Seen, so a handler that holds
        // only this pointer keeps the struct alive.
        auto got = std::shared_ptr<std::promise<void>>(seen, &seen->got);
        auto listener = qpc_connection_create_mach_service(name.c_str(), nullptr, QPC_CONNECTION_MACH_SERVICE_LISTENER);
        ASSERT_TRUE(listener);
        // The request is held unanswered.
        qpc_connection_set_event_handler(listener, [seen, got](qpc_object_t peer) {
            if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
            seen->server = peer;
            qpc_connection_set_event_handler(peer, [got](qpc_object_t e) {
                if (qpc_get_type(e) == QPC_TYPE_DICTIONARY) got->set_value();
            });
            qpc_connection_resume(peer);
        });
        qpc_connection_resume(listener);
        auto c = qpc_connection_create_mach_service(name.c_str(), nullptr, 0);
        qpc_connection_set_event_handler(c, [seen](qpc_object_t e) {
            if (e == QPC_ERROR_CONNECTION_INVALID || e == QPC_ERROR_CONNECTION_INTERRUPTED) ++seen->ended;
        });
        qpc_connection_resume(c);
        // The synchronous send blocks its thread, so it runs on another one, and this thread is
        // free to end the connection under it.
        auto reply = std::async(std::launch::async, [c] { return qpc_connection_send_message_with_reply_sync(c, message(1)); });
        // The server has the request and will not answer it, so the caller has nothing to come
        // back with except the error from the cancel below.
        ASSERT_EQ(got->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
        if (cancelHere) qpc_connection_cancel(c);
        else qpc_connection_cancel(seen->server);
        ASSERT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        auto r = reply.get();
        // Either error is accepted, as which one the caller sees depends on which end went away.
        EXPECT_TRUE(r == QPC_ERROR_CONNECTION_INVALID || r == QPC_ERROR_CONNECTION_INTERRUPTED);
        // The handler may run later than the caller returns, so this waits for it, up to 2000 * 10
        // ms = 20 seconds.
        for (int i = 0; i < 2000 && seen->ended.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Checked before the client is cancelled below. In the round where the server left, that
        // cancel can report an end of its own and would raise the count.
        EXPECT_EQ(seen->ended.load(), 1);
        qpc_connection_cancel(c);
        qpc_connection_cancel(listener);
    }
}

// A caller that read its reply itself leaves its socket unwatched for a while; what the server
// sends afterwards still reaches the connection's handler, with no further call to read it.
TEST_F(ThreadedSocketTest, AMessageAfterASynchronousReplyReachesTheHandler) {
    const std::string name = "com.kestros.test.after-sync";
    struct Seen {
        // The peer is stored by a worker thread and read by the test's thread, so both do it under
        // this mutex.
        std::mutex m;
        qpc_connection_t peer;
        std::promise<void> event;
    };
    auto seen = std::make_shared<Seen>();
    auto listener = qpc_connection_create_mach_service(name.c_str(), nullptr, QPC_CONNECTION_MACH_SERVICE_LISTENER);
    ASSERT_TRUE(listener);
    qpc_connection_set_event_handler(listener, [seen](qpc_object_t peer) {
        if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
        {
            std::lock_guard l(seen->m);
            seen->peer = peer;
        }
        qpc_connection_set_event_handler(peer, [](qpc_object_t m) {
            if (auto reply = qpc_dictionary_create_reply(m)) {
                qpc_dictionary_set_int64(reply, "echo", qpc_dictionary_get_int64(m, "value"));
                qpc_connection_send_message(qpc_dictionary_get_remote_connection(m), reply);
            }
        });
        qpc_connection_resume(peer);
    });
    qpc_connection_resume(listener);
    auto c = qpc_connection_create_mach_service(name.c_str(), nullptr, 0);
    qpc_connection_set_event_handler(c, [seen](qpc_object_t e) {
        // Lets the promise be set by the one message the test sends for it; setting a promise
        // twice throws.
        if (qpc_get_type(e) == QPC_TYPE_DICTIONARY && qpc_dictionary_get_int64(e, "value") == 42)
            seen->event.set_value();
    });
    qpc_connection_resume(c);
    // Several rounds in a row, so the socket changes hands between the caller and the poller more
    // than once before the message that matters.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(qpc_dictionary_get_int64(qpc_connection_send_message_with_reply_sync(c, message(i)), "echo"), i);
    qpc_connection_t peer;
    {
        std::lock_guard l(seen->m);
        peer = seen->peer;
    }
    ASSERT_TRUE(peer);
    // The server speaks first here and the client makes no further call on the connection. The
    // message arrives only if the socket is being watched again after the last synchronous reply.
    qpc_connection_send_message(peer, message(42));
    EXPECT_EQ(seen->event.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    qpc_connection_cancel(c);
    qpc_connection_cancel(listener);
}

// A synchronous caller reads one datagram at a time up to its reply. What the server queued
// behind the reply still reaches the handler while the server stays (no end to report it),
// after the events sent before the reply and in order; the server's end is seen after them.
TEST_F(ThreadedSocketTest, WhatFollowsASynchronousReplyInTheSocketReachesTheHandlerInOrder) {
    const std::string name = "com.kestros.test.after-sync-queued";
    int listenFd = launch::listenOnService(launch::ServiceKind::Qpc, name);
    ASSERT_GE(listenFd, 0);
    struct Seen {
        std::mutex m;
        std::vector<int64_t> events;
        // Lets the first interruption alone set `ended`, because a promise can be set just once.
        bool endSeen = false;
        std::promise<void> all;
        std::promise<void> ended;
    };
    auto seen = std::make_shared<Seen>();
    auto c = qpc_connection_create_mach_service(name.c_str(), nullptr, 0);
    qpc_connection_set_event_handler(c, [seen](qpc_object_t e) {
        std::lock_guard l(seen->m);
        if (qpc_get_type(e) == QPC_TYPE_DICTIONARY) {
            seen->events.push_back(qpc_dictionary_get_int64(e, "value"));
            // An exact match, so the promise is set at the fourth event and not again if more
            // should come.
            if (seen->events.size() == 4) seen->all.set_value();
        } else if (e == QPC_ERROR_CONNECTION_INTERRUPTED && !seen->endSeen) {
            seen->endSeen = true;
            seen->ended.set_value();
        }
    });
    qpc_connection_resume(c);
    // The server answers the request with all of it at once, so that the caller, woken by the
    // first datagram, mostly finds the rest queued; it leaves when told.
    std::promise<void> leave;
    std::thread server([listenFd, left = leave.get_future()]() mutable {
        pollfd pfd{listenFd, POLLIN, 0};
        ASSERT_EQ(::poll(&pfd, 1, 20000), 1);
        int sock = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(sock, 0);
        uint8_t request[4096];
        ssize_t n = ::recv(sock, request, sizeof request, 0);
        // recv() returns -1 on failure, which would turn into a huge size. Clamped to 0 it gives
        // an empty span, and the decode reports the error.
        auto h = wire::decodeHeader(std::span<const uint8_t>(request, size_t(std::max<ssize_t>(n, 0))));
        EXPECT_TRUE(h.ok());
        // 70 is the reply and the rest are plain messages: two go ahead of it, which the caller
        // passes on its way to the reply, and two follow, which it leaves behind in the socket.
        for (int64_t v : {100, 101, 70, 102, 103}) {
            const bool reply = v == 70;
            std::vector<uint8_t> d(wire::kHeaderSize);
            std::vector<int> none;
            // encodeBody() appends after the space reserved for the header. The header is written
            // last, when the length of the body is known from the size.
            EXPECT_TRUE(wire::encodeBody(*message(v), d, none).ok());
            wire::encodeHeader(wire::Header{reply ? wire::kIsReply : uint16_t(0), uint64_t(v), reply && h ? h->id : 0,
                                            0, uint32_t(d.size() - wire::kHeaderSize)},
                               d.data());
            EXPECT_EQ(::send(sock, d.data(), d.size(), MSG_NOSIGNAL), ssize_t(d.size()));
        }
        // Keeps the socket open until the test has seen the four events. Closing it earlier would
        // wake the client by itself and hide a message left lying in the socket.
        left.wait_for(std::chrono::seconds(20));
        ::close(sock);
    });
    auto reply = qpc_connection_send_message_with_reply_sync(c, message(1));
    EXPECT_EQ(qpc_dictionary_get_int64(reply, "value"), 70);
    // Must succeed while the server is still connected; it is told to leave only after this.
    EXPECT_EQ(seen->all.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    leave.set_value();
    server.join();
    ::close(listenFd);
    EXPECT_EQ(seen->ended.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    {
        std::lock_guard l(seen->m);
        // 70 is missing because it went to the synchronous caller. The other four are in the order
        // sent, across the change from the caller's reading to the poller's.
        EXPECT_EQ(seen->events, (std::vector<int64_t>{100, 101, 102, 103}));
    }
    qpc_connection_cancel(c);
}

// Every worker the pool may run waits in a synchronous send, held in its reconnect by a listener
// whose backlog is full; the work that accepts and answers them is queued behind them. A worker
// that waits for its answer counts as blocked, so the pool starts another for that work.
TEST_F(ThreadedSocketTest, WorkersWaitingInSynchronousSendsLeaveThePoolAWorkerForTheAnswer) {
    const std::string name = "com.kestros.test.pool-waits";
    // hardware_concurrency() may return 0 when the number is unknown, and the maximum covers that
    // as well. The test needs as many blocked senders as the pool would normally run workers.
    const int workers = int(std::max(2u, std::thread::hardware_concurrency()));
    struct Shared {
        std::atomic<int> interrupted{0};
        std::atomic<bool> answering{false};
        std::atomic<int> answered{0};
        std::promise<void> allAnswered;
        std::atomic<int> replies{0};
    };
    auto shared = std::make_shared<Shared>();
    // Looks every 10 ms for up to 20 seconds and returns the condition's final state, so a caller
    // can assert on it.
    auto waitFor = [](const std::function<bool()>& pred) {
        for (int i = 0; i < 2000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return pred();
    };

    // The clients connect once and see their server go, so that their next send connects again.
    int first = launch::listenOnService(launch::ServiceKind::Qpc, name);
    ASSERT_GE(first, 0);
    std::vector<qpc_connection_t> clients;
    for (int i = 0; i < workers; ++i) {
        auto c = qpc_connection_create_mach_service(name.c_str(), nullptr, 0);
        qpc_connection_set_event_handler(c, [shared](qpc_object_t e) {
            if (e == QPC_ERROR_CONNECTION_INTERRUPTED) ++shared->interrupted;
        });
        qpc_connection_resume(c);
        clients.push_back(c);
        pollfd pfd{first, POLLIN, 0};
        ASSERT_EQ(::poll(&pfd, 1, 20000), 1);
        ::close(::accept4(first, nullptr, nullptr, SOCK_CLOEXEC));
    }
    ::close(first);
    // Each client has now lost its connection, so its next synchronous send has to connect first,
    // and that connect is where it is meant to be held.
    ASSERT_TRUE(waitFor([&] { return shared->interrupted.load() == workers; }));

    int listenFd = launch::listenOnService(launch::ServiceKind::Qpc, name);
    ASSERT_GE(listenFd, 0);
    // No room in the backlog once one connection waits in it: further connects wait.
    ASSERT_EQ(::listen(listenFd, 0), 0);
    const std::string address = launch::serviceAddress(launch::ServiceKind::Qpc, name);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // Here the address is copied with its leading byte, and the length has no extra 1. The result
    // is the same form of address that rawConnect() builds in two pieces.
    std::memcpy(sa.sun_path, address.data(), address.size());
    const auto saLen = socklen_t(offsetof(sockaddr_un, sun_path) + address.size());
    // Takes the one place in the backlog and sends nothing. It is first in line, so answerAll()
    // accepts it before any client.
    int filler = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&sa), saLen), 0);

    // Accepts the filler and then every client, and answers each client's message with its value.
    auto answerAll = [shared, listenFd, workers] {
        // Lets only one run do the work, since the fallback further down may call this while the
        // queued one is under way.
        if (shared->answering.exchange(true)) return;
        // One round more than there are clients: round 0 takes the filler, which frees the
        // backlog, and the others take one client each as their connects get through.
        for (int i = 0; i <= workers; ++i) {
            pollfd pfd{listenFd, POLLIN, 0};
            if (::poll(&pfd, 1, 20000) != 1) return;
            int sock = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (sock < 0) return;
            pollfd in{sock, POLLIN, 0};
            std::vector<uint8_t> buf(4096);
            // The filler has nothing to read, so round 0 goes straight to -1. That becomes an
            // error result below, no answer is sent, and its socket is closed.
            ssize_t n = i > 0 && ::poll(&in, 1, 20000) == 1 ? ::recv(sock, buf.data(), buf.size(), 0) : -1;
            auto h = n > 0 ? wire::decodeHeader(std::span<const uint8_t>(buf.data(), size_t(n)))
                           : Result<wire::Header>(Error::posix(EIO, "nothing read"));
            auto body = h ? wire::decodeBody(std::span<const uint8_t>(buf.data() + wire::kHeaderSize,
                                                                      size_t(n) - wire::kHeaderSize),
                                             {})
                          : Result<ObjectPtr>(h.error());
            if (body) {
                auto reply = qpc_dictionary_create();
                qpc_dictionary_set_int64(reply, "echo", qpc_dictionary_get_int64(*body, "value"));
                std::vector<uint8_t> out(wire::kHeaderSize);
                std::vector<int> none;
                (void)wire::encodeBody(*reply, out, none);
                // The body was appended after the reserved header space, so the length is the
                // total less the header. h->id ties the answer to the request the client is
                // waiting on.
                wire::encodeHeader(
                    wire::Header{wire::kIsReply, 1, h->id, 0, uint32_t(out.size() - wire::kHeaderSize)}, out.data());
                (void)::send(sock, out.data(), out.size(), MSG_NOSIGNAL);
            }
            ::close(sock);
        }
    };
    for (int i = 0; i < workers; ++i) {
        // Takes the client and the index by value, as the loop goes on before the block runs.
        dispatch::Queue::global()->async([shared, c = clients[i], i, workers] {
            auto r = qpc_connection_send_message_with_reply_sync(c, message(i));
            if (qpc_get_type(r) == QPC_TYPE_DICTIONARY && qpc_dictionary_get_int64(r, "echo") == i) ++shared->replies;
            // The increment is atomic, so exactly one block sees the full number and sets the
            // promise, whatever the replies were.
            if (++shared->answered == workers) shared->allAnswered.set_value();
        });
    }
    // Queued last, behind a blocked sender for each worker. It gets to run only if the pool adds a
    // worker for those that are waiting.
    dispatch::Queue::global()->async(answerAll);
    auto done = shared->allAnswered.get_future();
    const bool inTime = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(inTime) << "the answering work never got a worker";
    if (!inTime) {
        // Lets the workers go before the test ends.
        answerAll();
        done.wait();
    }
    EXPECT_EQ(shared->replies.load(), workers);
    for (auto& c : clients) qpc_connection_cancel(c);
    ::close(filler);
    ::close(listenFd);
}

// In process, a client that keeps sending while the service starts accepting: the messages that
// waited for the start and those that race it arrive in the order sent, then the end.
class ThreadedInProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // Chosen after the base class is set up and before the test creates its listener, as in
        // the other in-process fixture.
        qpc::testing::useInProcessTransport(true);
    }
};

TEST_F(ThreadedInProcessTest, SendsRacingTheAcceptKeepTheirOrderAndPrecedeTheEnd) {
    const std::string name = "com.kestros.test.race";
    std::mutex m;
    std::condition_variable cv;
    std::vector<int64_t> values;
    bool ended = false;
    // Created but not resumed, so the name can be connected to while messages pile up behind it.
    // The resume comes further down, in the middle of the sending.
    auto listener = qpc_connection_create_mach_service(name.c_str(), nullptr, QPC_CONNECTION_MACH_SERVICE_LISTENER);
    ASSERT_TRUE(listener);
    qpc_connection_set_event_handler(listener, [&](qpc_object_t peer) {
        if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
        qpc_connection_set_event_handler(peer, [&](qpc_object_t e) {
            // The handler runs on worker threads while the test's thread waits on the same state,
            // so the list, the flag and the notification share this mutex.
            std::lock_guard l(m);
            if (qpc_get_type(e) == QPC_TYPE_DICTIONARY) values.push_back(qpc_dictionary_get_int64(e, "value"));
            else ended = true;
            cv.notify_all();
        });
        qpc_connection_resume(peer);
    });
    constexpr int kCount = 2000;
    std::atomic<int> sent{0};
    std::thread sender([&] {
        auto c = qpc_connection_create_mach_service(name.c_str(), nullptr, 0);
        qpc_connection_set_event_handler(c, [](qpc_object_t) {});
        qpc_connection_resume(c);
        for (int i = 0; i < kCount; ++i) {
            qpc_connection_send_message(c, message(i));
            // Published after each send, so the main thread can tell how far the sender has got.
            sent = i + 1;
        }
        qpc_connection_cancel(c);
    });
    while (sent < 20) std::this_thread::yield();
    // At least 20 messages were sent before this point and wait for the start. With 2000 in all,
    // the rest are likely to be sent while the listener is handing the waiting ones over, which is
    // the race wanted here.
    qpc_connection_resume(listener);
    sender.join();
    std::unique_lock l(m);
    // Waits for the end and not for a number of messages. If the end overtook any message, the
    // size check that follows would find fewer than 2000.
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return ended; }));
    ASSERT_EQ(values.size(), size_t(kCount));
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(values[size_t(i)], i) << "message " << i << " out of order";
    // Released before the cancel, because handlers take the same mutex.
    l.unlock();
    qpc_connection_cancel(listener);
}

}  // namespace
}  // namespace kestros::qpc
