// The administrative interface's allowed classes: a reply of ping results crosses when it holds
// only the classes the interface lists, and fails at the tool otherwise.

#include <gtest/gtest.h>

#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "trailmand/Server/TRKAdministrativeProtocol.h"

namespace trailmand {
namespace {

using kestros::plist::Value;
using P = TRKResumableActivitiesAdministrativeProtocol;

constexpr const char* kService = "com.quillon.trailmand.tests.admininterface";

// A daemon end that answers the ping-results calls with what a test sets.
struct Answering : P {
    // Both ping-results calls answer with this one value, so a single case checks the reply of
    // both methods.
    std::optional<Value> results;
    // The calls that are not under test have empty bodies. Those with a reply block never run it,
    // so a test that used one would wait for an answer that does not come.
    void doNOP(std::string, std::function<void(std::string, std::optional<kestros::Error>)>) override {}
    void doSetDebugOption(std::string, Value) override {}
    void doFindMatchingTrailmarkForString(std::optional<std::string>, UUIDReply) override {}
    void doCopyAdvertisedUUID(UUIDReply) override {}
    void doCopyAllUUIDsOfType(uint32_t, UUIDsReply) override {}
    void doCopyEnabledUUIDs(UUIDsReply) override {}
    void doCopyDebuggingInfo(std::optional<Value>, std::function<void(Value)>) override {}
    void doCopyStatusString(std::optional<Value>, TextReply) override {}
    void doCopyDynamicUserActivitiesString(std::optional<Value>, TextReply) override {}
    void doTerminateServer() override {}
    void doGetCurrentAdvertisedItemUUID(UUIDReply) override {}
    void doInjectBTLE(std::optional<std::string>, uint32_t, std::optional<std::string>, std::optional<std::string>,
                      std::optional<Bytes>, std::optional<Bytes>, double) override {}
    void doWillSaveDelegate(std::string, std::function<void(std::optional<kestros::Error>)>) override {}
    void doBroadcastPing(PingResultsReply reply) override { reply(results); }
    void startAdvertisingPingWithTimeInterval(double) override {}
    void stopAdvertisingPing() override {}
    void getCurrentPeersAndClear(bool, PingResultsReply reply) override { reply(results); }
};

// Sets up the daemon end of a new connection: interface and object come first, then resume(), so
// that no call can arrive before there is something to answer it.
struct Accepting : kestros::qpc::ListenerDelegate {
    std::shared_ptr<Answering> daemon = std::make_shared<Answering>();
    std::vector<kestros::qpc::ObjectConnection::Ptr> accepted;
    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener&, const kestros::qpc::ObjectConnection::Ptr& c) override {
        c->setExportedInterface(TRKResumableActivitiesAdministrativeInterface());
        c->setExportedObject<P>(daemon);
        c->resume();
        // Keeps the connection alive after this callback returns and lets TearDown invalidate it.
        accepted.push_back(c);
        return true;
    }
};

class AdministrativeInterfaceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Must come before the listener and the tool's connection are made, so that both ends use
        // the in-process transport and find each other by the service name.
        kestros::qpc::testing::useInProcessTransport(true);
        listener_ = kestros::qpc::ObjectListener::forService(kService);
        ASSERT_TRUE(listener_);
        listener_->setDelegate(delegate_);
        listener_->resume();
        tool_ = kestros::qpc::ObjectConnection::toService(kService);
        tool_->setRemoteObjectInterface(TRKResumableActivitiesAdministrativeInterface());
        tool_->resume();
    }
    // Both ends and the listener are invalidated before the drain, so that handlers still queued
    // run while errors_ and the delegate exist.
    void TearDown() override {
        tool_->invalidate();
        for (auto& c : delegate_->accepted) c->invalidate();
        listener_->invalidate();
        drain();
        DeviceTest::TearDown();
    }
    // Errors are gathered in the order they arrive. A call whose reply is refused adds its own
    // entry, so two failing calls give two errors.
    kestros::qpc::Proxy<P> proxy() {
        return tool_->remoteObjectProxyWithErrorHandler<P>([this](const kestros::Error& e) { errors_.push_back(e); });
    }
    // Held by the fixture so that a test can change what the daemon end answers after the
    // connection is up.
    std::shared_ptr<Accepting> delegate_ = std::make_shared<Accepting>();
    std::shared_ptr<kestros::qpc::ObjectListener> listener_;
    kestros::qpc::ObjectConnection::Ptr tool_;
    std::vector<kestros::Error> errors_;
};

TEST_F(AdministrativeInterfaceTest, PingResultsOfListedClassesArriveOthersFailTheReply) {
    struct Case {
        const char* what;
        Value results;
        bool arrives;
    };
    // The first value covers number, text, date, bytes, array and nested dictionary. The second is
    // a plain dictionary with one null inside, so the null is what makes the difference, although
    // it sits below the top level.
    const Case cases[] = {
        {"results as the daemon makes them",
         Value::dictionary({{"status", Value(int64_t(1))},
                            {"devices", Value::array({Value::dictionary({{"name", Value(std::string("Heron"))},
                                                                        {"rssi", Value(-48.5)},
                                                                        {"when", Value::date(820000000.0)},
                                                                        {"id", Value::data({0x0a, 0x0b})}})})}}),
         true},
        {"a null among them", Value::dictionary({{"status", Value(int64_t(1))}, {"error", Value::null()}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture and one connection, so errors of an earlier case would
        // otherwise be added to the two expected here.
        errors_.clear();
        delegate_->daemon->results = c.results;
        std::vector<std::optional<Value>> seen;
        proxy().call<&P::doBroadcastPing>([&](std::optional<Value> r) { seen.push_back(r); });
        proxy().call<&P::getCurrentPeersAndClear>(true, [&](std::optional<Value> r) { seen.push_back(r); });
        // Calls and replies travel on queues. They must have run before seen, which the reply
        // blocks hold by reference, is read or goes out of scope.
        drain();
        if (c.arrives) {
            ASSERT_EQ(seen.size(), 2u);
            EXPECT_EQ(seen[0], c.results);
            EXPECT_TRUE(errors_.empty());
        } else {
            // A refused reply is not turned into an empty one: the block is skipped and only the
            // error handler hears of the call.
            EXPECT_TRUE(seen.empty()) << "the reply block does not run";
            ASSERT_EQ(errors_.size(), 2u);
            EXPECT_EQ(errors_[0].code(), kestros::qpc::kConnectionReplyInvalidCode);
        }
    }
}

}  // namespace
}  // namespace trailmand
