// The activity-client interface's allowed classes: an activity record holding only the plain
// classes the interface lists crosses in both directions; one holding any other class is refused
// where it is decoded (a call dropped at the daemon, a reply that fails at the app).

#include <gtest/gtest.h>

#include "kestros/activity/ActivityClientProtocol.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::activity {
namespace {

using plist::Value;

// SetUp gives this name to both the listener and the app's connection, which is how the two ends
// meet inside one process.
constexpr const char* kService = "com.quillon.kestros.tests.activityclient";

// The daemon's end: keeps what is registered or updated, answers a fetch with the record set.
struct Daemon : ActivityClientProtocol {
    // Register, update and pin append here, while a fetch does not. Nothing clears it during a
    // test, so the expected sizes accumulate: 3 after the allowed calls, still 3 after the refused
    // ones, then 4.
    std::vector<KRTrailmarkInfoPtr> received;
    // Null until a test sets it. A fetch ignores the UUID it is given and answers with this
    // pointer, so a test must fill it in before fetching.
    KRTrailmarkInfoPtr answer;
    void doInitializeWithClientVersion(
        int64_t, std::optional<Value>,
        std::function<void(int64_t, std::optional<Value>, std::optional<Error>)>) override {}
    void doRegisterTrailmarkInfo(KRTrailmarkInfoPtr info, ErrorReply reply) override {
        received.push_back(info);
        reply(std::nullopt);
    }
    void doFetchTrailmarkInfoWithUUID(
        std::string, std::function<void(std::optional<KRTrailmarkInfoPtr>, std::optional<Error>)> reply) override {
        reply(answer, std::nullopt);
    }
    void doUpdateTrailmarkInfo(KRTrailmarkInfoPtr info, bool, ErrorReply reply) override {
        received.push_back(info);
        reply(std::nullopt);
    }
    void doUpdateTrailmarkWithUUID(std::optional<std::string>, bool) override {}
    void doDeleteTrailmarkWithUUID(std::string) override {}
    void doAddDynamicTrailmark(std::string, std::string) override {}
    void doRemoveDynamicTrailmark(std::optional<std::string>, std::string) override {}
    void doMarkTrailmarkAsDirty(std::string, bool, std::optional<std::string>) override {}
    void doPinTrailmarkInfo(KRTrailmarkInfoPtr info,
                            std::function<void(std::optional<std::string>, std::optional<Error>)> reply) override {
        received.push_back(info);
        // Neither a string nor an error is returned; the test only counts that the reply ran.
        reply(std::nullopt, std::nullopt);
    }
    void doGetCurrentTrailmarkInfo(
        std::function<void(std::optional<std::string>, std::optional<std::string>, std::optional<Error>)>) override {}
    void doGetCurrentDebugInfo() override {}
};

// Plays the daemon's accept step. The interface and the object are set before resume, so a
// connection has both by the time it starts handling calls.
struct Accepting : qpc::ListenerDelegate {
    std::shared_ptr<Daemon> daemon = std::make_shared<Daemon>();
    // Keeps the daemon's end of each connection so that TearDown can invalidate it.
    std::vector<qpc::ObjectConnection::Ptr> accepted;
    bool shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& c) override {
        c->setExportedInterface(activityClientInterface());
        c->setExportedObject<ActivityClientProtocol>(daemon);
        c->resume();
        accepted.push_back(c);
        return true;
    }
};

// Every record carries the same fixed fields, so a difference in outcome between two records comes
// from the options alone. The parse result is dereferenced unchecked, so the literal must remain a
// well-formed UUID. The reminder flag is left at its default, which the reply test expects to be
// false.
KRTrailmarkInfoPtr recordWithOptions(Value options) {
    auto r = std::make_shared<KRTrailmarkInfo>();
    r->uuid = *UUID::parse("3C9A1F2E-5B7D-4A60-9E21-7F0B8C4D2A13");
    r->typeIdentifier = "com.alder.notes.editing";
    r->teamIdentifier = "ALDER7Q2";
    r->title = "Shopping list";
    r->options = std::move(options);
    return r;
}

// Every plain class the interface lists, nested as apps nest them.
Value allowedOptions() {
    // Built afresh on each call, so a test can send one copy and compare what arrives with another
    // by value.
    return Value::dictionary({{"count", Value(int64_t(3))},
                              {"flag", Value(true)},
                              {"name", Value(std::string("Birch"))},
                              {"bytes", Value::data({0x01, 0x02})},
                              {"when", Value::date(820000000.0)},
                              {"nested", Value::dictionary({{"ratio", Value(0.5)}})}});
}

// One refused case; the text goes to SCOPED_TRACE so that a failure inside the loop says which
// case it was.
struct Refused {
    const char* what;
    Value options;
};
std::vector<Refused> refusedOptions() {
    // The string inside the array is an allowed class, so it is the array itself that gets the
    // first record refused. The null sits one dictionary down, under "nested" and then "gone", so
    // a check of the top-level values alone would let it through.
    return {{"an array", Value::dictionary({{"tags", Value::array({Value(std::string("a"))})}})},
            {"a null deep inside", Value::dictionary({{"nested", Value::dictionary({{"gone", Value::null()}})}})}};
}

class ActivityClientProtocolTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The record class is registered and the in-process transport chosen before the listener
        // and the connection are created.
        KRTrailmarkInfo::registerClass();
        qpc::testing::useInProcessTransport(true);
        listener_ = qpc::ObjectListener::forService(kService);
        ASSERT_TRUE(listener_);
        listener_->setDelegate(delegate_);
        listener_->resume();
        app_ = qpc::ObjectConnection::toService(kService);
        app_->setRemoteObjectInterface(activityClientInterface());
        app_->resume();
    }
    // Both ends and the listener are invalidated before the drain, so work still queued runs while
    // the fixture exists. The proxies' error handlers capture this fixture and must not run after
    // it is gone.
    void TearDown() override {
        app_->invalidate();
        for (auto& c : delegate_->accepted) c->invalidate();
        listener_->invalidate();
        drain();
        DeviceTest::TearDown();
    }
    // Makes a new proxy for each call, all over the one connection. A failure on any of them is
    // added to errors_.
    qpc::Proxy<ActivityClientProtocol> proxy() {
        return app_->remoteObjectProxyWithErrorHandler<ActivityClientProtocol>(
            [this](const Error& e) { errors_.push_back(e); });
    }
    std::shared_ptr<Accepting> delegate_ = std::make_shared<Accepting>();
    std::shared_ptr<qpc::ObjectListener> listener_;
    qpc::ObjectConnection::Ptr app_;
    std::vector<Error> errors_;
};

TEST_F(ActivityClientProtocolTest, RecordArgumentsOfAllowedClassesArriveOthersAreDropped) {
    using P = ActivityClientProtocol;
    // Shared by the callbacks of all three methods. They capture it by reference, so it is only
    // read after a drain has let them run.
    int replies = 0;
    proxy().call<&P::doRegisterTrailmarkInfo>(recordWithOptions(allowedOptions()),
                                              [&](std::optional<Error>) { ++replies; });
    proxy().call<&P::doUpdateTrailmarkInfo>(recordWithOptions(allowedOptions()), true,
                                            [&](std::optional<Error>) { ++replies; });
    proxy().call<&P::doPinTrailmarkInfo>(recordWithOptions(allowedOptions()),
                                         [&](std::optional<std::string>, std::optional<Error>) { ++replies; });
    drain();
    // Stops the test on a wrong count, because the first element is read just below.
    ASSERT_EQ(delegate_->daemon->received.size(), 3u);
    EXPECT_EQ(replies, 3);
    EXPECT_EQ(delegate_->daemon->received[0]->options, allowedOptions());

    for (const auto& r : refusedOptions()) {
        SCOPED_TRACE(r.what);
        proxy().call<&P::doRegisterTrailmarkInfo>(recordWithOptions(r.options),
                                                  [&](std::optional<Error>) { ++replies; });
        proxy().call<&P::doUpdateTrailmarkInfo>(recordWithOptions(r.options), false,
                                                [&](std::optional<Error>) { ++replies; });
        proxy().call<&P::doPinTrailmarkInfo>(recordWithOptions(r.options),
                                             [&](std::optional<std::string>, std::optional<Error>) { ++replies; });
        // Gives a call that was wrongly let through the time to arrive before the size is checked.
        drain();
        EXPECT_EQ(delegate_->daemon->received.size(), 3u) << "dropped before the daemon saw it";
    }
    // The connection stays usable after what it dropped.
    proxy().call<&P::doRegisterTrailmarkInfo>(recordWithOptions(allowedOptions()),
                                              [&](std::optional<Error>) { ++replies; });
    drain();
    // The two refused cases made six calls in all; the count moves from 3 to 4, so just the last,
    // allowed call was added.
    EXPECT_EQ(delegate_->daemon->received.size(), 4u);
}

TEST_F(ActivityClientProtocolTest, RecordRepliesOfAllowedClassesArriveOthersFailTheReply) {
    using P = ActivityClientProtocol;
    delegate_->daemon->answer = recordWithOptions(allowedOptions());
    std::vector<KRTrailmarkInfoPtr> fetched;
    // Drains before returning, so the reply or the error has arrived by the time the caller looks.
    // A reply without a record adds nothing to fetched.
    auto fetch = [&] {
        proxy().call<&P::doFetchTrailmarkInfoWithUUID>(std::string("3C9A1F2E-5B7D-4A60-9E21-7F0B8C4D2A13"),
                                                       [&](std::optional<KRTrailmarkInfoPtr> r, std::optional<Error>) {
                                                           if (r) fetched.push_back(*r);
                                                       });
        drain();
    };
    fetch();
    ASSERT_EQ(fetched.size(), 1u);
    // The optional can be present and still hold a null pointer, so the pointer is checked before
    // it is used.
    ASSERT_TRUE(fetched[0]);
    EXPECT_EQ(fetched[0]->options, allowedOptions());
    EXPECT_FALSE(fetched[0]->eligibleForReminders);
    EXPECT_TRUE(errors_.empty());
    // The activity's reminder eligibility crosses with the record.
    delegate_->daemon->answer = recordWithOptions(allowedOptions());
    // The first fetch showed the flag arriving as false, so a true value here must have travelled
    // with the record.
    delegate_->daemon->answer->eligibleForReminders = true;
    fetch();
    ASSERT_EQ(fetched.size(), 2u);
    EXPECT_TRUE(fetched[1]->eligibleForReminders);
    for (const auto& r : refusedOptions()) {
        SCOPED_TRACE(r.what);
        // Starting each case empty makes the size check below mean exactly one error per refused
        // reply.
        errors_.clear();
        delegate_->daemon->answer = recordWithOptions(r.options);
        fetch();
        EXPECT_EQ(fetched.size(), 2u) << "the reply block does not run";
        ASSERT_EQ(errors_.size(), 1u);
        // The failure comes through the proxy's error handler, not through the error argument of
        // the reply block.
        EXPECT_EQ(errors_[0].code(), qpc::kConnectionReplyInvalidCode);
    }
}

}  // namespace
}  // namespace kestros::activity
