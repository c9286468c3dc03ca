#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "kestros/device/Power.h"
#include "kestros/device/PowerAssertion.h"
#include "kestros/dispatch/Source.h"
#include "kestros/dispatch/Thread.h"
#include "kestros/nfc/NFClientAppStateObserver.h"
#include "kestros/nfc/NFMemoryObserver.h"
#include "kestros/nfc/NFPowerAssertion.h"
#include "kestros/nfc/NFPowerObserver.h"
#include "kestros/nfc/NFPreferenceObserver.h"
#include "kestros/nfc/NFRootQueue.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/scene/ApplicationStateMonitor.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros;
using namespace kestros::nfc;
using namespace std::chrono_literals;

class NFObserverTest : public kestros::testing::DeviceTest {};

namespace {
struct SleepRecorder : NFPowerObserverDelegate {
    std::vector<std::string> events;
    void powerObserverSystemWillSleep(NFPowerObserver&) override {
        // The system must still be on its way to sleep, waiting for this observer.
        auto& power = device::PowerController::shared();
        events.push_back(power.state() == device::SystemPowerState::GoingToSleep && power.pendingAcknowledgements() == 1
                             ? "will-sleep (waited for)"
                             : "will-sleep (not waited for)");
    }
    void powerObserverSystemHasPoweredOn(NFPowerObserver&) override { events.push_back("powered-on"); }
};
}  // namespace

TEST_F(NFObserverTest, PowerObserverFinishesWillSleepBeforeTheSystemSleeps) {
    auto delegate = std::make_shared<SleepRecorder>();
    NFPowerObserver observer(delegate);
    ASSERT_TRUE(observer.registerForEvents());
    EXPECT_TRUE(observer.registerForEvents());  // once is enough
    EXPECT_EQ(device::PowerController::shared().connectionCount(), 1u);

    std::optional<device::PowerChangeResult> result;
    device::PowerController::shared().simulateSleep([&](device::PowerChangeResult r) { result = r; });
    drain();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->completed);
    EXPECT_FALSE(result->timedOut);
    EXPECT_EQ(device::PowerController::shared().state(), device::SystemPowerState::Asleep);

    device::PowerController::shared().simulatePowerOn();
    drain();
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"will-sleep (waited for)", "powered-on"}));

    observer.unregisterForEvents();
    EXPECT_EQ(device::PowerController::shared().connectionCount(), 0u);
    device::PowerController::shared().simulateSleep();
    drain();
    EXPECT_EQ(delegate->events.size(), 2u);
}

TEST_F(NFObserverTest, PowerObserverReportsARefusedRegistration) {
    NFPowerObserver observer(std::weak_ptr<NFPowerObserverDelegate>{});
    device::PowerController::shared().refuseNextRegistrationForTests();
    EXPECT_FALSE(observer.registerForEvents());
    EXPECT_FALSE(observer.isRegistered());
    EXPECT_TRUE(logs().contains("Failed to register for system power"));
    // Without a delegate sleep still goes ahead at once.
    ASSERT_TRUE(observer.registerForEvents());
    std::optional<device::PowerChangeResult> result;
    device::PowerController::shared().simulateSleep([&](device::PowerChangeResult r) { result = r; });
    drain();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->completed);
}

TEST_F(NFObserverTest, PowerAssertionIsCountedPerName) {
    auto& assertion = NFPowerAssertion::sharedPowerAssertion();
    ASSERT_TRUE(assertion.holdPowerAssertion("FieldDetect"));
    ASSERT_TRUE(assertion.holdPowerAssertion("FieldDetect"));
    EXPECT_TRUE(device::isPowerAssertionHeld(device::kPowerAssertionPreventUserIdleSystemSleep));
    EXPECT_EQ(device::powerAssertions().size(), 1u);
    EXPECT_TRUE(assertion.releasePowerAssertion("FieldDetect"));
    EXPECT_TRUE(device::isPowerAssertionHeld(device::kPowerAssertionPreventUserIdleSystemSleep));
    EXPECT_TRUE(assertion.releasePowerAssertion("FieldDetect"));
    EXPECT_FALSE(device::isPowerAssertionHeld(device::kPowerAssertionPreventUserIdleSystemSleep));

    EXPECT_FALSE(assertion.releasePowerAssertion("FieldDetect"));
    EXPECT_TRUE(logs().contains("Power assertion FieldDetect released but not held"));
    EXPECT_EQ(assertion.holdCount("FieldDetect"), 0);
}

TEST_F(NFObserverTest, PreferenceObserverCallsBackOnEachChangeUntilStopped) {
    NFPreferenceObserver observer;
    int calls = 0;
    std::optional<plist::Value> seen;
    observer.setCallback([&] {
        ++calls;
        seen = prefs::copyAppValue("LogAPDU", kNFPreferenceDomain);
    });
    ASSERT_TRUE(observer.start());
    ASSERT_TRUE(prefs::setAppValue("LogAPDU", plist::Value(true), kNFPreferenceDomain).ok());
    drain();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, plist::Value(true));

    ASSERT_TRUE(prefs::setAppValue("LogAPDU", plist::Value(true), "tapnard").ok());
    drain();
    EXPECT_EQ(calls, 1);

    // A change heard but not yet delivered when the observer stops is not delivered.
    ASSERT_TRUE(prefs::setAppValue("LogRF", plist::Value(2), kNFPreferenceDomain).ok());
    observer.stop();
    drain();
    EXPECT_EQ(calls, 1);
}

TEST_F(NFObserverTest, MemoryObserverLogsPressure) {
    NFMemoryObserver observer;
    observer.start();
    observer.start();
    dispatch::simulateMemoryPressure(dispatch::kMemoryCritical);
    drain();
    EXPECT_EQ(logs().count("Memory pressure critical"), 1u);
    dispatch::simulateMemoryPressure(dispatch::kMemoryNormal);
    drain();
    EXPECT_EQ(logs().count("Memory pressure"), 1u);
}

TEST_F(NFObserverTest, RootQueueRunsWorkAndIsInstalledForTheProcess) {
    EXPECT_FALSE(NFGetRootQueue());
    EXPECT_FALSE(NFCreateRootQueue("", 50));
    EXPECT_FALSE(NFCreateRootQueue("tapnard", 128));
    auto root = NFCreateRootQueue("tapnard", 50);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->label(), "tapnard");
    NFSetRootQueue(root);
    EXPECT_EQ(NFGetRootQueue(), root);

    auto work = dispatch::Queue::createSerial("work", root);
    std::vector<int> order;
    work->async([&] { order.push_back(1); });
    root->async([&] { order.push_back(2); });
    drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    EXPECT_TRUE(NFSetThreadPriority(50));
    EXPECT_EQ(dispatch::Thread::currentSchedule().priority, 50);
    EXPECT_FALSE(NFSetThreadPriority(-1));
}

namespace {
struct Probe {
    virtual ~Probe() = default;
    virtual void ping(std::function<void(int64_t)> reply) = 0;
};
std::shared_ptr<const qpc::Interface<Probe>> probeInterface() {
    static const auto i = qpc::makeInterface<Probe>("NFProbeProtocol", qpc::method<&Probe::ping>("ping:"));
    return i;
}
struct ProbeServer : Probe {
    void ping(std::function<void(int64_t)> reply) override { reply(1); }
};
struct Accepting : qpc::ListenerDelegate {
    std::shared_ptr<ProbeServer> server = std::make_shared<ProbeServer>();
    std::vector<qpc::ObjectConnection::Ptr> accepted;
    bool shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& c) override {
        c->setExportedInterface(probeInterface());
        c->setExportedObject<Probe>(server);
        c->resume();
        accepted.push_back(c);
        return true;
    }
};
struct SuspendRecorder : NFClientAppStateObserverDelegate {
    std::vector<std::shared_ptr<qpc::ObjectConnection>> suspended;
    void clientAppIsSuspended(const std::shared_ptr<qpc::ObjectConnection>& connection) override {
        suspended.push_back(connection);
    }
};
}  // namespace

TEST_F(NFObserverTest, ClientAppStateObserverReportsASuspendedClientOnce) {
    qpc::testing::useInProcessTransport(true);
    auto listener = qpc::ObjectListener::forService("com.quillon.kestros.tests.nfcprobe");
    ASSERT_TRUE(listener);
    auto accepting = std::make_shared<Accepting>();
    listener->setDelegate(accepting);
    listener->resume();

    std::vector<qpc::ObjectConnection::Ptr> clients;
    for (int pid : {4101, 4102}) {
        qpc::PeerIdentity identity;
        identity.pid = pid;
        identity.program = "Wallet";
        qpc::testing::setNextClientIdentity(identity);
        auto client = qpc::ObjectConnection::toService("com.quillon.kestros.tests.nfcprobe");
        client->setRemoteObjectInterface(probeInterface());
        client->resume();
        client->remoteObjectProxy<Probe>().call<&Probe::ping>([](int64_t) {});
        clients.push_back(client);
        drain();
    }
    ASSERT_EQ(accepting->accepted.size(), 2u);
    ASSERT_EQ(accepting->accepted[0]->processIdentifier(), 4101);

    auto delegate = std::make_shared<SuspendRecorder>();
    NFClientAppStateObserver observer(delegate);
    for (const auto& c : accepting->accepted) observer.registerForStateChangesToConnection(c);
    observer.registerForStateChangesToConnection(accepting->accepted[0]);  // twice counts once
    EXPECT_EQ(observer.registeredCount(), 2u);

    scene::ProcessTable::setProcess({4101, "com.quillon.wallet", scene::kApplicationStateForegroundRunning});
    scene::ProcessTable::setProcess({4102, "com.quillon.passes", scene::kApplicationStateForegroundRunning});
    drain();
    EXPECT_TRUE(delegate->suspended.empty());

    scene::ProcessTable::setState(4101, scene::kApplicationStateSuspended);
    drain();
    ASSERT_EQ(delegate->suspended.size(), 1u);
    EXPECT_EQ(delegate->suspended[0], accepting->accepted[0]);

    // Unregistered, the other client's suspension is not reported.
    observer.unregisterForStateChangesToConnection(accepting->accepted[1]);
    scene::ProcessTable::setState(4102, scene::kApplicationStateSuspended);
    drain();
    EXPECT_EQ(delegate->suspended.size(), 1u);

    for (auto& c : clients) c->invalidate();
    for (auto& c : accepting->accepted) c->invalidate();
    listener->invalidate();
    drain();
}

namespace {
class NFObserverThreadedTest : public kestros::testing::ThreadedDeviceTest {};
}  // namespace

TEST_F(NFObserverThreadedTest, SleepWaitsForTheDelegateOnItsOwnThread) {
    auto delegate = std::make_shared<SleepRecorder>();
    NFPowerObserver observer(delegate);
    ASSERT_TRUE(observer.registerForEvents());
    std::mutex m;
    std::condition_variable cv;
    std::optional<device::PowerChangeResult> result;
    device::PowerController::shared().simulateSleep([&](device::PowerChangeResult r) {
        std::lock_guard lock(m);
        result = r;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return result.has_value(); }));
    EXPECT_TRUE(result->completed);
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"will-sleep (waited for)"}));
    lock.unlock();
    observer.unregisterForEvents();
}

TEST_F(NFObserverThreadedTest, RootQueueRunsOneBlockAtATimeAtItsPriority) {
    auto root = NFCreateRootQueue("tapnard", 50);
    ASSERT_TRUE(root);
    auto work = dispatch::Queue::createSerial("work", root);
    auto other = dispatch::Queue::createSerial("other", root);
    std::vector<int> order;  // touched only on the root queue's worker, one block at a time
    int running = 0;
    bool overlapped = false;
    int priority = -1;
    for (int i = 0; i < 30; ++i) {
        auto& q = i % 3 == 0 ? root : i % 3 == 1 ? work : other;
        q->async([&, i] {
            if (++running != 1) overlapped = true;
            order.push_back(i);
            --running;
        });
    }
    // Read on the worker itself (a sync block may run on the caller's thread).
    root->async([&] { priority = dispatch::Thread::currentSchedule().priority; });
    work->sync([] {});
    other->sync([] {});
    root->sync([] {});
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 30u);
    // Each queue keeps its own order.
    for (int k = 0; k < 3; ++k) {
        int last = -1;
        for (int v : order)
            if (v % 3 == k) {
                EXPECT_GT(v, last);
                last = v;
            }
    }
    EXPECT_EQ(priority, 50);
}
