// Transactions around exported calls, exit when clean, and the codecs for absent values and errors.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "kestros/launch/CheckIn.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/OptionalCodecs.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::qpc {
namespace {

// The remote interface of these tests. Its reply is a function the implementation may keep and
// call later, which lets a call stay open across several test steps.
struct Waiter {
    virtual ~Waiter() = default;
    virtual void wait(std::optional<std::string> name, std::function<void(std::optional<Error>)> reply) = 0;
};

// One instance, built on first use and shared by the client and the exporting side, so both work
// from the same selector.
std::shared_ptr<const Interface<Waiter>> waiterInterface() {
    static const auto i = makeInterface<Waiter>("Waiter", method<&Waiter::wait>("wait:reply:"));
    return i;
}

// Stores the reply instead of calling it, so the test decides when a call ends: by invoking held
// or by clearing it. A second call would replace held and drop the first reply.
struct HeldWaiter : Waiter {
    std::function<void(std::optional<Error>)> held;
    std::optional<std::string> lastName;
    void wait(std::optional<std::string> name, std::function<void(std::optional<Error>)> reply) override {
        lastName = name;
        held = std::move(reply);
    }
};

struct Accept : ListenerDelegate {
    std::shared_ptr<HeldWaiter> object = std::make_shared<HeldWaiter>();
    std::vector<ObjectConnection::Ptr> accepted;
    // The interface and the object are set before resume(), so they are in place when the first
    // call is delivered. The connection is also kept in accepted until TearDown() clears it.
    bool shouldAcceptNewConnection(ObjectListener&, const ObjectConnection::Ptr& c) override {
        c->setExportedInterface(waiterInterface());
        c->setExportedObject<Waiter>(object);
        accepted.push_back(c);
        c->resume();
        return true;
    }
};

class CallTransactionTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        launch::resetForTests();
        // Must come before the listener and the client are created, so that both ends use the
        // in-process transport.
        testing::useInProcessTransport(true);
        listener_ = ObjectListener::forService("com.kestros.calltransaction.test");
        ASSERT_TRUE(listener_);
        listener_->setDelegate(delegate_);
        listener_->resume();
        client_ = ObjectConnection::toService("com.kestros.calltransaction.test");
        client_->setRemoteObjectInterface(waiterInterface());
        client_->resume();
    }
    void TearDown() override {
        // Tracking and the exit handler are set through static functions and would carry over into
        // the next test. The handler also captures a local counter of the test by reference, which
        // is gone by now.
        ObjectListener::setTransactionTrackingEnabled(false);
        launch::setCleanExitHandlerForTesting(nullptr);
        client_.reset();
        listener_.reset();
        delegate_->accepted.clear();
        // Releases a reply the test left unanswered, and with it the transaction it may hold,
        // before the launcher's state is reset.
        delegate_->object->held = nullptr;
        launch::resetForTests();
        DeviceTest::TearDown();
    }
    // Returns after drain(), so the call has reached the HeldWaiter and its reply can be found in
    // held. What a reply lambda captures by reference must live until the reply has been
    // delivered.
    void call(std::function<void(std::optional<Error>)> reply) {
        client_->remoteObjectProxy<Waiter>().call<&Waiter::wait>(std::optional<std::string>("x"), std::move(reply));
        drain();
    }

    std::shared_ptr<Accept> delegate_ = std::make_shared<Accept>();
    ObjectListener::Ptr listener_;
    ObjectConnection::Ptr client_;
};

TEST_F(CallTransactionTest, TrackedCallHoldsATransactionUntilItsReply) {
    ObjectListener::setTransactionTrackingEnabled(true);
    std::optional<Error> got;
    bool replied = false;
    call([&](std::optional<Error> e) {
        replied = true;
        got = e;
    });
    // The method itself has returned by now; the transaction stays open because the reply is still
    // held.
    EXPECT_EQ(launch::transactionCount(), 1u);
    delegate_->object->held(Error("test.domain", -3, "nope"));
    drain();
    EXPECT_EQ(launch::transactionCount(), 0u);
    ASSERT_TRUE(replied);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->domain(), "test.domain");
    EXPECT_EQ(got->code(), -3);
    EXPECT_EQ(got->localizedDescription(), "nope");
}

TEST_F(CallTransactionTest, DroppedReplyBlockEndsItsTransaction) {
    ObjectListener::setTransactionTrackingEnabled(true);
    call([](std::optional<Error>) {});
    EXPECT_EQ(launch::transactionCount(), 1u);
    // Destroying the reply uncalled ends the transaction too. The count is checked without a
    // drain(), so it has to fall during this assignment.
    delegate_->object->held = nullptr;
    EXPECT_EQ(launch::transactionCount(), 0u);
}

TEST_F(CallTransactionTest, UntrackedCallsOpenNoTransaction) {
    // Tracking is left off here, and the call is still unanswered when the count is read, so a
    // zero means that no transaction was opened.
    call([](std::optional<Error>) {});
    EXPECT_EQ(launch::transactionCount(), 0u);
}

TEST_F(CallTransactionTest, ExitWhenCleanWaitsForTheLastTransaction) {
    int exits = 0;
    launch::setCleanExitHandlerForTesting([&] { ++exits; });
    ObjectListener::setTransactionTrackingEnabled(true);
    call([](std::optional<Error>) {});
    // One call is still unanswered, so the request only takes effect when the reply below brings
    // the count from 1 to 0.
    qpc_transaction_exit_clean();
    EXPECT_EQ(exits, 0);
    delegate_->object->held(std::nullopt);
    drain();
    EXPECT_EQ(exits, 1);
}

TEST_F(CallTransactionTest, ExitWhenCleanWithNothingOpenExitsAtOnce) {
    int exits = 0;
    launch::setCleanExitHandlerForTesting([&] { ++exits; });
    qpc_transaction_exit_clean();
    // No drain() comes before this check: with nothing open the handler runs within the call
    // itself.
    EXPECT_EQ(exits, 1);
}

TEST(OptionalCodecsTest, ErrorsRoundTripWithTheirUnderlyingError) {
    Error e("outer.domain", -7018, "refused");
    e.set("Extra", int64_t(5));
    e.setUnderlying(Error("inner.domain", 42, "because"));
    // Covers a negative code, an extra user info value and a nested error in one round trip, so
    // each has to survive on its own.
    auto back = errorFromObject(errorToObject(e));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->domain(), "outer.domain");
    EXPECT_EQ(back->code(), -7018);
    EXPECT_EQ(back->integerInfo("Extra"), 5);
    ASSERT_TRUE(back->underlying());
    EXPECT_EQ(back->underlying()->code(), 42);
    EXPECT_EQ(back->underlying()->localizedDescription(), "because");
}

TEST(OptionalCodecsTest, MalformedErrorsDoNotDecode) {
    // Each object has a single defect: no code, user info that is an array, an underlying error
    // that is a string, and lastly a value that is no dictionary at all. Two of them start from a
    // valid encoding so that nothing else can cause the refusal.
    auto noCode = Object::dictionary();
    noCode->set("domain", Object::string("d"));
    auto wrongInfo = errorToObject(Error("d", 1));
    wrongInfo->set("userInfo", Object::array());
    auto badUnderlying = errorToObject(Error("d", 1));
    badUnderlying->set("underlying", Object::string("x"));
    for (const auto& o : {noCode, wrongInfo, badUnderlying, Object::string("e")}) EXPECT_FALSE(errorFromObject(o));
    // An absent value is null, not an undecodable one.
    auto absent = detail::Codec<std::optional<Error>>::decode(Object::null(), {});
    // Two layers are tested: the outer result says that decoding worked, the inner optional that
    // there is no error in it.
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
}

}  // namespace
}  // namespace kestros::qpc
