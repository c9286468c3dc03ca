// The client side of a backlight assertion against a stand-in for the shell's backlight service:
// what reaches the service for a take, a tickle and the end of an assertion, and which notices of
// the service run the time-out block.

#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSBacklight.h"
#include "kestros/wlx/WLXSBacklightAssertion.h"
#include "kestros/wlx/WLXSBacklightServices.h"

namespace kestros::wlx {
namespace {

// What the service was asked, per connection; it answers a release the way the shell does.
struct FakeService : qpc::ListenerDelegate, std::enable_shared_from_this<FakeService> {
    // The exported end of one accepted connection. It is handed to that connection as its exported
    // object, so it refers back weakly to avoid a cycle. The service pointer is plain because the
    // service itself keeps these objects in its list.
    struct Connection : WLXSBacklightQPCServer {
        FakeService* service = nullptr;
        std::weak_ptr<qpc::ObjectConnection> peer;
        void connect() override { service->add("connect"); }
        void takeAssertion(std::string key, std::string reason, std::string display, bool dim, bool screenOff,
                           bool gestures, double timeout) override {
            // Identifiers are not known in advance, so the latest key is remembered and later
            // calls that use it are written as "it".
            service->lastKey = key;
            // The three flags are written without spaces and a whole timeout without decimals, as
            // in "take reading MainDisplay truetruefalse 8".
            service->add(fmt::format("take {} {} {}{}{} {}", reason, display, dim, screenOff, gestures, timeout));
        }
        void tickleAssertionTimeout(std::string key) override { service->add("tickle " + std::string(key == service->lastKey ? "it" : key)); }
        void releaseAssertionReason(std::string key) override {
            service->add("release " + std::string(key == service->lastKey ? "it" : key));
            // A release is answered with the same message as a real time-out, so the client has to
            // tell the two apart by itself.
            timeOut(key);
        }
        void takeMinimumBrightnessAssertion(std::string, double, std::string) override {}
        void releaseMinimumBrightnessAssertion(std::string) override {}
        // The shell's reports of the backlight to this client.
        void reportState(int64_t state, const std::string& display = kWLXSMainDisplayBacklight) {
            // Once the connection has gone, the lock gives null and the report is silently
            // skipped.
            if (auto c = peer.lock()) c->remoteObjectProxy<WLXSBacklightQPCClient>().call<&WLXSBacklightQPCClient::setCurrentBacklightState>(state, display);
        }
        void reportChange(int64_t from, int64_t to, const std::string& display = kWLXSMainDisplayBacklight) {
            if (auto c = peer.lock())
                c->remoteObjectProxy<WLXSBacklightQPCClient>().call<&WLXSBacklightQPCClient::backlightDidChange>(display, from, to, int64_t(0));
        }
        void timeOut(const std::string& key) {
            if (auto c = peer.lock()) c->remoteObjectProxy<WLXSBacklightQPCClient>().call<&WLXSBacklightQPCClient::assertionTimedOut>(key);
        }
    };

    // When false, new connections are refused; a test must set it before the client first
    // connects.
    bool accept = true;
    std::mutex m;
    std::vector<std::string> calls;
    std::string lastKey;
    std::vector<std::shared_ptr<Connection>> connections;
    qpc::ObjectListener::Ptr listener;

    void add(std::string s) {
        // Calls arrive on connection queues while the test thread reads the list.
        std::lock_guard l(m);
        calls.push_back(std::move(s));
    }
    bool shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& c) override {
        if (!accept) return false;
        auto connection = std::make_shared<Connection>();
        connection->service = this;
        connection->peer = c;
        connections.push_back(connection);
        c->setExportedInterface(WLXSBacklightQPCServerInterface());
        c->setExportedObject<WLXSBacklightQPCServer>(connection);
        c->setRemoteObjectInterface(WLXSBacklightQPCClientInterface());
        // Resumed only after both interfaces and the exported object are set, so the first message
        // already finds its receiver.
        c->resume();
        return true;
    }
};

class BacklightAssertionTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Switched on before the listener is made and before a client connects, so both ends use
        // the same transport.
        qpc::testing::useInProcessTransport(true);
        service_ = std::make_shared<FakeService>();
        service_->listener = qpc::ObjectListener::forService(kWLXSBacklightQPCName);
        ASSERT_TRUE(service_->listener);
        service_->listener->setDelegate(service_);
        service_->listener->resume();
    }
    void TearDown() override {
        // The listener stops first and pending work is drained while the fake still exists,
        // because its connection objects hold a plain pointer to it. The fake is released last.
        service_->listener->invalidate();
        drain();
        DeviceTest::TearDown();
        service_.reset();
    }
    // Drains first, then hands over the recorded calls and empties the list, so each check sees
    // just what happened since the previous one.
    std::vector<std::string> calls() {
        drain();
        std::lock_guard l(service_->m);
        auto c = service_->calls;
        service_->calls.clear();
        return c;
    }
    // The fixed flags are dim on, screen off on and gestures off, which the fake records as
    // truetruefalse.
    std::shared_ptr<WLXSBacklightAssertion> take(double timeout, std::function<void()> block = nullptr) {
        return WLXSBacklightAssertion::create("reading", kWLXSMainDisplayBacklight, true, true, false, timeout, std::move(block));
    }
    std::shared_ptr<FakeService> service_;
};

// Changes arrive off the test thread, so the list is guarded by its own mutex.
struct RecordingObserver : WLXSBacklightObserver {
    std::mutex m;
    std::vector<std::pair<int64_t, int64_t>> changes;
    void backlightDidChange(WLXSBacklight&, int64_t from, int64_t to) override {
        std::lock_guard l(m);
        changes.emplace_back(from, to);
    }
};

TEST_F(BacklightAssertionTest, AnObserverConnectsAndHearsTheShellsReportsOfTheMainDisplay) {
    auto observer = std::make_shared<RecordingObserver>();
    WLXSBacklight::sharedBacklight().addObserver(observer);
    // Adding an observer is enough to open the connection; no assertion has been taken yet.
    EXPECT_EQ(calls(), std::vector<std::string>{"connect"});
    ASSERT_EQ(service_->connections.size(), 1u);
    auto& shell = *service_->connections[0];
    shell.reportState(kWLXSBacklightStateOn);
    drain();
    // The state is already on, so this report adds exactly one pair, on to off.
    shell.reportChange(kWLXSBacklightStateOn, kWLXSBacklightStateOff);
    drain();
    // Another display, an unknown state and a repeat change nothing.
    shell.reportChange(kWLXSBacklightStateOff, kWLXSBacklightStateOn, "AuxiliaryDisplay");
    // 7 is no known state and must be ignored; if it were accepted, the off that follows would
    // count as another change.
    shell.reportState(7);
    shell.reportState(kWLXSBacklightStateOff);
    drain();
    EXPECT_EQ(WLXSBacklight::sharedBacklight().state(), kWLXSBacklightStateOff);
    {
        std::lock_guard l(observer->m);
        EXPECT_EQ(observer->changes, (std::vector<std::pair<int64_t, int64_t>>{{kWLXSBacklightStateUnknown, kWLXSBacklightStateOn},
                                                                                {kWLXSBacklightStateOn, kWLXSBacklightStateOff}}));
    }
    // An assertion goes over the same connection.
    auto a = take(8);
    EXPECT_EQ(service_->connections.size(), 1u);
    // The shared backlight outlives this test, so the observer is taken off again.
    WLXSBacklight::sharedBacklight().removeObserver(observer);
}

TEST_F(BacklightAssertionTest, TakesTicklesAndEndsWhenTheLastReferenceGoes) {
    auto a = take(8);
    EXPECT_TRUE(a->isValid());
    // No observer was added, so the take is the first call recorded, with no connect before it.
    EXPECT_EQ(calls(), std::vector<std::string>{"take reading MainDisplay truetruefalse 8"});
    // The key sent to the service is the assertion's own identifier, which is how later notices
    // find it.
    EXPECT_EQ(service_->lastKey, a->identifier());
    a->tickle();
    EXPECT_EQ(calls(), std::vector<std::string>{"tickle it"});
    // This is the only reference, so the release comes from destruction, without a call to
    // invalidate.
    a.reset();
    EXPECT_EQ(calls(), std::vector<std::string>{"release it"}) << "dropping the assertion ends it";
}

TEST_F(BacklightAssertionTest, OnlyTheServicesTimeOutRunsTheBlockOnceOnTheMainQueue) {
    int timedOut = 0, released = 0;
    auto a = take(8, [&] { ++timedOut; });
    // Taken second, so the fake's last key belongs to b, and b's release is recorded as "release
    // it" further down.
    auto b = take(8, [&] { ++released; });
    const std::string aKey = a->identifier();
    (void)calls();
    ASSERT_EQ(service_->connections.size(), 1u) << "one connection carries every assertion of the process";
    // A time-out sent by the service itself, with no release from the client before it.
    service_->connections[0]->timeOut(aKey);
    drain();
    EXPECT_EQ(timedOut, 1);
    EXPECT_FALSE(a->isValid());
    service_->connections[0]->timeOut(aKey);
    drain();
    EXPECT_EQ(timedOut, 1) << "a second notice for the same key runs nothing";
    a->tickle();
    a->invalidate();
    // The time-out already ended a, so neither the tickle nor the invalidate reaches the service.
    EXPECT_TRUE(calls().empty()) << "an ended assertion asks nothing more";
    b->invalidate();
    // Reading the calls also drains, so the fake's time-out answer to this release has arrived
    // before released is checked.
    EXPECT_EQ(calls(), std::vector<std::string>{"release it"});
    EXPECT_EQ(released, 0) << "the service's answer to a release is not a time-out";
    // No assertion has this key; the notice only has to pass without harm.
    service_->connections[0]->timeOut("not-a-key");
    drain();
}

TEST_F(BacklightAssertionTest, ARefusedConnectionHoldsNothingAndTheNextAssertionConnectsAgain) {
    // Set before the take, because taking an assertion is what opens the connection.
    service_->accept = false;
    int blocks = 0;
    auto refused = take(8, [&] { ++blocks; });
    // The refusal comes back asynchronously, so validity is read only after draining.
    drain();
    EXPECT_FALSE(refused->isValid()) << "the service did not take it";
    EXPECT_EQ(blocks, 0) << "a refusal is not a time-out";
    EXPECT_TRUE(logs().contains("assertion(s) no longer held"));
    service_->accept = true;
    auto held = take(3);
    // A single call is recorded, with timeout 3: the refused take, which had 8, is not sent again
    // on the new connection.
    EXPECT_EQ(calls(), std::vector<std::string>{"take reading MainDisplay truetruefalse 3"});
    EXPECT_TRUE(held->isValid());
}

}  // namespace
}  // namespace kestros::wlx
