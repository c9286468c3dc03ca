// Object interfaces over both transports.

#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::qpc {
namespace {

// The interface both ends share. A trailing std::function parameter is the reply block; note has
// none, which makes it a one-way call.
struct Greeter {
    virtual ~Greeter() = default;
    virtual void greet(std::string name, std::function<void(std::string, int64_t)> reply) = 0;
    virtual void note(int64_t n) = 0;
    virtual void store(plist::Value value, std::function<void(bool)> reply) = 0;
};

// Built once and shared by the client and the accepting side, so both use the same selectors. The
// extra list on store names the classes its argument may hold: an array of strings passes, a
// dictionary does not.
std::shared_ptr<const Interface<Greeter>> greeterInterface() {
    static const auto i = makeInterface<Greeter>("GreeterProtocol",
                                                 method<&Greeter::greet>("greetWithName:reply:"),
                                                 method<&Greeter::note>("note:"),
                                                 method<&Greeter::store>("store:reply:", {{"NSArray", "NSString"}}));
    return i;
}

// The exported object. It records what reached it, and its two flags make greet misbehave on
// purpose by answering twice or not at all.
struct Recorder : Greeter {
    std::vector<int64_t> notes;
    std::vector<plist::Value> stored;
    int pidSeen = 0;
    std::string executableSeen;
    bool replyTwice = false;
    bool dropReply = false;
    void greet(std::string name, std::function<void(std::string, int64_t)> reply) override {
        auto c = ObjectConnection::current();
        // A pid of -1 means greet ran without a current connection, while the initial 0 means it
        // never ran. The refused-connection test relies on that difference.
        pidSeen = c ? c->processIdentifier() : -1;
        executableSeen = c ? c->executablePath() : std::string();
        // Returning here destroys this copy of the reply block without calling it. The pid and
        // path are already recorded by then.
        if (dropReply) return;
        reply("hello " + name, int64_t(name.size()));
        if (replyTwice) reply("again", 0);
    }
    void note(int64_t n) override { notes.push_back(n); }
    void store(plist::Value value, std::function<void(bool)> reply) override {
        stored.push_back(value);
        reply(true);
    }
};

// Accepts or refuses peers as the test asks, and keeps each accepted connection so that tests can
// reach the server's end of it.
struct Delegate : ListenerDelegate {
    std::shared_ptr<Recorder> object = std::make_shared<Recorder>();
    std::vector<ObjectConnection::Ptr> accepted;
    bool accept = true;
    bool shouldAcceptNewConnection(ObjectListener&, const ObjectConnection::Ptr& c) override {
        if (!accept) return false;
        // Interface and object are set before resume(), so that the first message already finds
        // something to be dispatched to.
        c->setExportedInterface(greeterInterface());
        c->setExportedObject<Greeter>(object);
        accepted.push_back(c);
        c->resume();
        return true;
    }
};

enum class Transport { Socket, InProcess };
// Named in the test list instead of the enum's bytes.
[[maybe_unused]] void PrintTo(Transport t, std::ostream* os) { *os << (t == Transport::Socket ? "Socket" : "InProcess"); }

// Runs every test against a listener and a client in this process, once per transport. The fixture
// is built anew for each test, so the delegate's flags and recordings start fresh.
class InterfaceTest : public kestros::testing::DeviceTest, public ::testing::WithParamInterface<Transport> {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The transport is chosen before the listener and the client are created, since both are
        // meant to use it.
        qpc::testing::useInProcessTransport(GetParam() == Transport::InProcess);
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The remainder has at most eight digits, so the name stays within 26 characters however
        // long the test's name is. The hash makes it differ between tests, barring a collision.
        name_ = "com.kestros.itest." + std::to_string(std::hash<std::string>()(test) % 100000000);
        listener_ = ObjectListener::forService(name_);
        ASSERT_TRUE(listener_);
        listener_->setDelegate(delegate_);
        listener_->resume();
        client_ = ObjectConnection::toService(name_);
        client_->setRemoteObjectInterface(greeterInterface());
        client_->resume();
    }
    void TearDown() override {
        // The client goes before the listener it talks to, and both go before the base fixture is
        // torn down.
        client_.reset();
        listener_.reset();
        DeviceTest::TearDown();
    }

    std::string name_;
    std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>();
    ObjectListener::Ptr listener_;
    ObjectConnection::Ptr client_;
};

TEST_P(InterfaceTest, CallRunsWithItsConnectionCurrentAndRepliesThroughTheBlock) {
    std::vector<std::string> replies;
    // For "ann" greet answers "hello ann" and the length 3, which the block joins to "hello
    // ann/3".
    client_->remoteObjectProxy<Greeter>().call<&Greeter::greet>(std::string("ann"),
                                                                 [&](std::string s, int64_t n) {
                                                                     replies.push_back(s + "/" + std::to_string(n));
                                                                 });
    drain();
    EXPECT_EQ(replies, (std::vector<std::string>{"hello ann/3"}));
    EXPECT_EQ(delegate_->object->pidSeen, ::getpid());
    // The client's executable as the kernel names it, whole.
    std::error_code ec;
    EXPECT_EQ(delegate_->object->executableSeen, std::filesystem::read_symlink("/proc/self/exe", ec).string());
    // The current connection is set only while a call is being dispatched, so out here there is
    // none.
    EXPECT_EQ(ObjectConnection::current(), nullptr);
}

TEST_P(InterfaceTest, OneWayCallsArriveInOrder) {
    auto proxy = client_->remoteObjectProxy<Greeter>();
    for (int64_t i = 0; i < 5; ++i) proxy.call<&Greeter::note>(i);
    drain();
    EXPECT_EQ(delegate_->object->notes, (std::vector<int64_t>{0, 1, 2, 3, 4}));
}

TEST_P(InterfaceTest, ReplyBlockAnswersOnlyOnce) {
    // The second answer must not reach the client's block; it only leaves a line in the log.
    delegate_->object->replyTwice = true;
    int calls = 0;
    client_->remoteObjectProxy<Greeter>().call<&Greeter::greet>(std::string("bo"), [&](std::string, int64_t) { ++calls; });
    drain();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(logs().contains("called again"));
}

// A reply that is dropped looks the same to the client as one that is slow, so neither the block
// nor the error handler runs at first. Once the server's end is invalidated, the error handler
// runs exactly once and the reply block still does not.
TEST_P(InterfaceTest, DroppedReplyAnswersNothingUntilTheConnectionFails) {
    delegate_->object->dropReply = true;
    int calls = 0;
    std::vector<int64_t> errors;
    client_->remoteObjectProxyWithErrorHandler<Greeter>([&](const Error& e) { errors.push_back(e.code()); })
        .call<&Greeter::greet>(std::string("cy"), [&](std::string, int64_t) { ++calls; });
    drain();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(errors.empty());
    listener_->invalidate();
    for (auto& c : delegate_->accepted) c->invalidate();
    drain();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(errors, (std::vector<int64_t>{kConnectionInterruptedCode}));
}

TEST_P(InterfaceTest, ArgumentOfAClassNotAllowedIsRefused) {
    bool ok = false;
    auto proxy = client_->remoteObjectProxy<Greeter>();
    // The dictionary is refused before it reaches store, so only the array sent next is recorded.
    // That second call also shows that the refusal does not end the connection.
    proxy.call<&Greeter::store>(plist::Value::dictionary({{"k", 1}}), [&](bool b) { ok = b; });
    proxy.call<&Greeter::store>(plist::Value::array({"a", "b"}), [&](bool b) { ok = b; });
    drain();
    ASSERT_EQ(delegate_->object->stored.size(), 1u);
    EXPECT_TRUE(delegate_->object->stored[0].isArray());
    EXPECT_TRUE(ok);
    EXPECT_TRUE(logs().contains("refused"));
}

TEST_P(InterfaceTest, SynchronousProxyRunsTheReplyBeforeReturning) {
    std::string reply;
    // There is no drain() here on purpose: the reply must be set by the time call returns.
    client_->synchronousRemoteObjectProxyWithErrorHandler<Greeter>([](const Error&) {})
        .call<&Greeter::greet>(std::string("di"), [&](std::string s, int64_t) { reply = s; });
    EXPECT_EQ(reply, "hello di");
}

TEST_P(InterfaceTest, RefusedConnectionReachesNoExportedObject) {
    // The flag is read when a connection arrives, so it has to be cleared before the new client
    // sends anything.
    delegate_->accept = false;
    auto other = ObjectConnection::toService(name_);
    other->setRemoteObjectInterface(greeterInterface());
    other->resume();
    std::vector<int64_t> errors;
    other->remoteObjectProxyWithErrorHandler<Greeter>([&](const Error& e) { errors.push_back(e.code()); })
        .call<&Greeter::greet>(std::string("x"), [](std::string, int64_t) {});
    drain();
    // Still the initial 0, so greet never ran. The caller learns of the refusal through a single
    // error.
    EXPECT_EQ(delegate_->object->pidSeen, 0);
    EXPECT_EQ(errors.size(), 1u);
    other->invalidate();
    drain();
}

TEST_P(InterfaceTest, SuspendedListenerHoldsNewPeersUntilResumed) {
    // The client has sent nothing yet, so its connection has not been accepted and counts as a new
    // peer.
    listener_->suspend();
    std::vector<std::string> replies;
    auto call = [&](const char* who) {
        client_->remoteObjectProxy<Greeter>().call<&Greeter::greet>(std::string(who),
                                                                     [&](std::string s, int64_t) { replies.push_back(s); });
    };
    call("el");
    drain();
    EXPECT_TRUE(delegate_->accepted.empty());
    EXPECT_TRUE(replies.empty());
    // The call made during the suspension was held and not lost: resuming accepts the peer and
    // delivers it.
    listener_->resume();
    drain();
    EXPECT_EQ(replies, (std::vector<std::string>{"hello el"}));
    // Suspending and resuming again keeps serving.
    listener_->suspend();
    listener_->resume();
    call("fy");
    drain();
    EXPECT_EQ(replies, (std::vector<std::string>{"hello el", "hello fy"}));
    for (auto& c : delegate_->accepted) c->invalidate();
    drain();
}

TEST_P(InterfaceTest, UserInfoStaysWithItsConnectionAndReadsBackOnlyAsItsType) {
    struct Record {
        int value = 0;
    };
    // A one-way call whose only purpose is to get the connection accepted, so that the delegate
    // holds the server's end.
    client_->remoteObjectProxy<Greeter>().call<&Greeter::note>(int64_t(1));
    drain();
    ASSERT_EQ(delegate_->accepted.size(), 1u);
    auto accepted = delegate_->accepted.front();
    EXPECT_EQ(accepted->userInfo<Record>(), nullptr);

    auto record = std::make_shared<Record>();
    std::weak_ptr<Record> weak = record;
    accepted->setUserInfo(record);
    // Drops the test's own reference, leaving the connection as the only owner. From here on the
    // weak pointer tells whether the connection still keeps the value.
    record.reset();
    ASSERT_NE(accepted->userInfo<Record>(), nullptr);
    accepted->userInfo<Record>()->value = 4;
    EXPECT_EQ(accepted->userInfo<Record>()->value, 4) << "the same value each time";
    EXPECT_EQ(accepted->userInfo<std::string>(), nullptr) << "another type reads as absent";
    EXPECT_EQ(client_->userInfo<Record>(), nullptr) << "each connection has its own";

    // Set and read from several threads at once.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&accepted, t] {
            // Threads 1 and 3 read while 0 and 2 replace the value, 200 rounds each. Whatever a
            // reader sees is the 4 set above or a writer's 0 to 199, so it is never negative.
            for (int i = 0; i < 200; ++i) {
                if (t % 2) {
                    if (auto r = accepted->userInfo<Record>()) {
                        EXPECT_GE(r->value, 0);
                    }
                } else {
                    accepted->setUserInfo(std::make_shared<Record>(Record{i}));
                }
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(weak.expired()) << "a replaced value is released";

    auto last = std::make_shared<Record>();
    weak = last;
    // Moved in, so that no strong reference stays behind in the test and the expiry checks below
    // depend on the connection alone.
    accepted->setUserInfo(std::move(last));
    // The peer leaves: the accepted side is invalidated and, once nothing holds it, released.
    client_->invalidate();
    client_.reset();
    drain();
    EXPECT_FALSE(weak.expired()) << "kept while the connection is";
    // The delegate's list and the local pointer both hold the connection. The value can be
    // released only after both have let go.
    delegate_->accepted.clear();
    accepted.reset();
    EXPECT_TRUE(weak.expired()) << "the value goes with its connection";
}

// The generated suffix becomes part of the test's name, which SetUp hashes, so the two transports
// also get different service names.
INSTANTIATE_TEST_SUITE_P(Transports, InterfaceTest, ::testing::Values(Transport::Socket, Transport::InProcess),
                         [](const auto& info) { return info.param == Transport::Socket ? "Socket" : "InProcess"; });

}  // namespace
}  // namespace kestros::qpc
