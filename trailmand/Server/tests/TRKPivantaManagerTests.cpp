#include <gtest/gtest.h>

#include <atomic>

#include "kestros/activity/DebugManager.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "trailmand/Server/TRKPivantaManager.h"
#include "trailmand/Server/tests/TRKItemFakes.h"

namespace trailmand {
namespace {

using namespace std::chrono_literals;
using kestros::plist::Value;

int64_t seconds(double s) { return int64_t(s * 1e9); }

class ManagerTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        manager.reset();
        DeviceTest::TearDown();
    }
    std::shared_ptr<TRKPivantaManager> make(TRKPivantaManagerEnvironment env = {}) {
        manager = TRKPivantaManager::pivantaManager(std::move(env));
        return manager;
    }
    int64_t fromNow(const std::shared_ptr<kestros::dispatch::TimerSource>& s) {
        return s->deadline() - clock().monotonicNanoseconds();
    }
    std::shared_ptr<TRKPivantaManager> manager;
};

TEST_F(ManagerTest, ConstructionStartsSuspendedAndPostsTheReconnectionOncePerManager) {
    std::atomic<int> posts{0};
    int token = 0;
    ASSERT_EQ(kestros::notify::notify_register_dispatch(kTRKReconnectionNotification, &token,
                                                        kestros::dispatch::Queue::main(), [&](int) { ++posts; }),
              kestros::notify::NOTIFY_STATUS_OK);
    auto m = make();
    drain();
    EXPECT_EQ(posts.load(), 1);
    EXPECT_TRUE(m->suspended());
    EXPECT_TRUE(kestros::UUID::parse(m->managerIdentifier()));
    EXPECT_EQ(m->creationTime(), TRKPivantaManager::now());
    EXPECT_EQ(m->avgPingTime(), -2.0);
    EXPECT_FALSE(m->pingMode());
    EXPECT_TRUE(m->advertiser()) << "looked up by class name in the platform library";
    EXPECT_TRUE(m->scanner());
    EXPECT_TRUE(m->bestAppsListener());
    EXPECT_EQ(m->mainDispatchQ()->label(), kTRKManagerQueueLabel);

    std::string first = m->managerIdentifier();
    manager.reset();
    make();
    drain();
    EXPECT_EQ(posts.load(), 2) << "a new manager every time";
    EXPECT_NE(manager->managerIdentifier(), first);
    kestros::notify::notify_cancel(token);
}

TEST_F(ManagerTest, DeviceLockStateAtConstruction) {
    struct Case {
        int state;
        bool locked;
        bool logged;
    };
    const Case cases[] = {{0, false, false}, {1, true, false}, {2, true, false}, {3, false, false}, {5, true, true}};
    for (const auto& c : cases) {
        logs().clear();
        TRKPivantaManagerEnvironment env;
        env.deviceLockState = [s = c.state] { return s; };
        auto m = make(std::move(env));
        EXPECT_EQ(m->deviceUILocked(), c.locked) << c.state;
        EXPECT_EQ(logs().contains("unexpected result, " + std::to_string(c.state) + "; assuming the device is locked"),
                  c.logged)
            << c.state;
        manager.reset();
        drain();
    }
}

TEST_F(ManagerTest, DestructionStopsTheDebugManagerObservingItsKeys) {
    auto& debug = kestros::activity::KRDebugManager::shared();
    debug.resetForTests();
    debug.startObservingPreferenceKeys();
    make();
    EXPECT_EQ(debug.observers(), 2);
    manager.reset();
    EXPECT_EQ(debug.observers(), 1) << "only the manager's own observation ends with it";
    debug.resetForTests();
}

TEST_F(ManagerTest, TheDebugSwitchesAreTheDaemonsOwnPreferencesWatchedWhileTheManagerLives) {
    namespace prefs = kestros::prefs;
    namespace act = kestros::activity;
    auto& debug = act::KRDebugManager::shared();
    debug.resetForTests();
    // An administrator's write lands in the domain's file, as another process makes it.
    auto administratorSets = [](const char* key, bool value) {
        ASSERT_TRUE(prefs::setValue(key, Value(value), kTRKPreferenceDomain, prefs::kCurrentUser, prefs::kAnyHost));
    };
    administratorSets(act::KRDebugEnableDebugLogFileKey, true);
    auto m = make();
    EXPECT_EQ(debug.preferenceDomain(), kTRKPreferenceDomain);
    EXPECT_TRUE(debug.debugLogFileEnabled()) << "what was set before the start counts";
    EXPECT_FALSE(debug.debuggingEnabled());

    administratorSets(act::KRDebugEnableDebuggingKey, true);
    drain();
    EXPECT_TRUE(debug.debuggingEnabled()) << "takes effect without a hang-up";
    ASSERT_TRUE(prefs::setValue(act::KRDebugEnableDebuggingKey, Value(false), act::KRDebugPreferenceDomain,
                                prefs::kCurrentUser, prefs::kAnyHost));
    drain();
    EXPECT_TRUE(debug.debuggingEnabled()) << "the framework's own domain is not the daemon's switch";

    m.reset();
    manager.reset();
    EXPECT_EQ(debug.observers(), 0);
    administratorSets(act::KRDebugEnableDebuggingKey, false);
    drain();
    EXPECT_TRUE(debug.debuggingEnabled()) << "no longer watched once the manager is gone";
    debug.reloadConfiguration();
    EXPECT_FALSE(debug.debuggingEnabled()) << "a hang-up still reads the daemon's domain";
    debug.resetForTests();
}

TEST_F(ManagerTest, PickingTriggerRecordsTheEarliestTimeAndFollowsTheLatestDelay) {
    auto m = make();
    m->triggerPickingNewAdvertisedItem(5);
    m->triggerPickingNewAdvertisedItem(1);
    drain();
    const double now = TRKPivantaManager::now();
    EXPECT_EQ(fromNow(m->nextPickAdvertisementSource()), seconds(1));
    EXPECT_EQ(m->nextPickAdvertisementTime(), now + 1);
    EXPECT_EQ(m->nextPickAdvertisementSource()->leeway(), 500ms);

    // A later delay re-arms the source but keeps the earlier recorded time.
    m->triggerPickingNewAdvertisedItem(4);
    drain();
    EXPECT_EQ(fromNow(m->nextPickAdvertisementSource()), seconds(4));
    EXPECT_EQ(m->nextPickAdvertisementTime(), now + 1);
    advance(3s);
    EXPECT_EQ(m->pickAdvertisementThreadSpinCount(), 0u);
    advance(1s);
    EXPECT_EQ(m->pickAdvertisementThreadSpinCount(), 1u);
    EXPECT_FALSE(m->nextPickAdvertisementTime()) << "the pass clears the recorded time";
}

TEST_F(ManagerTest, AdvertisingAndIdleTriggersLetTheEarliestDeadlineWin) {
    auto m = make();
    struct Case {
        const char* what;
        std::function<void(double)> trigger;
        std::function<std::optional<double>()> next;
        std::function<std::shared_ptr<kestros::dispatch::TimerSource>()> source;
        std::function<uint64_t()> passes;
    };
    const Case cases[] = {
        {"advertising", [&](double d) { m->triggerUpdateAdvertisement(d); }, [&] { return m->nextUpdateAdvertisementTime(); },
         [&] { return m->nextUpdateAdvertisementSource(); }, [&] { return m->changeAdvertisementThreadSpinCount(); }},
        // The idle trigger's pass re-arms it itself: its rules are checked with the idle pass.
        {"best app", [&](double d) { m->triggerBestApplicationNotification(d); },
         [&] { return m->nextBestApplicationNotificationTime(); }, [&] { return m->nextBestApplicationNotificationSource(); },
         [&] { return m->checkForBestAppChangedThreadSpinCount(); }},
    };
    for (const auto& c : cases) {
        const uint64_t before = c.passes();
        double now = TRKPivantaManager::now();
        c.trigger(1);
        c.trigger(5);
        EXPECT_EQ(fromNow(c.source()), seconds(1)) << c.what;
        EXPECT_EQ(c.next(), now + 1) << c.what;
        EXPECT_EQ(c.source()->leeway(), 500ms) << c.what;
        advance(1s);
        EXPECT_EQ(c.passes(), before + 1) << c.what;
        EXPECT_FALSE(c.next()) << c.what;

        now = TRKPivantaManager::now();
        c.trigger(5);
        c.trigger(2);
        EXPECT_EQ(fromNow(c.source()), seconds(2)) << c.what << ": a nearer request moves the deadline";
        EXPECT_EQ(c.next(), now + 2) << c.what;
        advance(2s);
        EXPECT_EQ(c.passes(), before + 2) << c.what;

        // At once: the recorded time is left alone until the pass runs.
        c.trigger(0);
        EXPECT_FALSE(c.next()) << c.what;
        drain();
        EXPECT_EQ(c.passes(), before + 3) << c.what;

        // A delayed request that comes before an at-once one has run (as a pass re-arms itself at
        // its end, after a handler asked for a pass while it ran) does not push it back.
        c.trigger(0);
        c.trigger(5);
        drain();
        EXPECT_EQ(c.passes(), before + 4) << c.what << ": the at-once request was lost";

        now = TRKPivantaManager::now();
        c.trigger(kTRKTriggerNeverSeconds);
        EXPECT_EQ(c.source()->deadline(), INT64_MAX) << c.what << ": never";
        EXPECT_EQ(c.next(), now + kTRKTriggerNeverSeconds) << c.what;
        advance(100s);
        EXPECT_EQ(c.passes(), before + 4) << c.what;
    }

    // The idle pass ends by re-arming its own trigger: a state change handled while it ran asks
    // for a pass at once, and that pass still comes.
    const uint64_t idles = m->updateSystemIdleThreadSpinCount();
    m->triggerUserIdleDetermination();
    m->triggerUserIdleDetermination(100);
    drain();
    EXPECT_EQ(m->updateSystemIdleThreadSpinCount(), idles + 1) << "the at-once idle request was lost";
}

// The best-app service's acceptance as the connecting process sees it.
struct Echo {
    virtual ~Echo() = default;
    virtual void ping(std::function<void(std::string)> reply) = 0;
};
std::shared_ptr<const kestros::qpc::Interface<Echo>> echoInterface() {
    static const auto i = kestros::qpc::makeInterface<Echo>("TRKTestEchoProtocol", kestros::qpc::method<&Echo::ping>("ping:"));
    return i;
}
struct EchoServer : Echo {
    void ping(std::function<void(std::string)> reply) override { reply("pong"); }
};

class BestAppAcceptanceTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        TRKPivantaManagerEnvironment env;
        env.configureBestAppConnection = [this](const auto& m, const kestros::qpc::ObjectConnection::Ptr& c) {
            ++configured;
            EXPECT_TRUE(m->mainDispatchQ()->isCurrent()) << "the listener delivers on the manager's queue";
            c->setExportedInterface(echoInterface());
            c->setExportedObject<Echo>(echo);
        };
        make(std::move(env))->resume();
        drain();
    }
    void TearDown() override {
        for (auto& c : clients) c->invalidate();
        clients.clear();
        drain();
        ManagerTest::TearDown();
    }
    // Connects as the identity and asks once; true when answered.
    bool connectAndAsk(const std::string& service, uint32_t uid, std::optional<Value> entitlements) {
        kestros::qpc::PeerIdentity id;
        id.pid = 5150;
        id.uid = uid;
        id.program = "fieldnotes";
        id.entitlements = entitlements.value_or(Value::dictionary({}));
        kestros::qpc::testing::setNextClientIdentity(id);
        auto c = kestros::qpc::ObjectConnection::toService(service);
        c->setRemoteObjectInterface(echoInterface());
        c->resume();
        clients.push_back(c);
        bool answered = false;
        c->remoteObjectProxyWithErrorHandler<Echo>([](const kestros::Error&) {}).call<&Echo::ping>(
            [&](const std::string& s) { answered = s == "pong"; });
        drain();
        return answered;
    }

    std::shared_ptr<EchoServer> echo = std::make_shared<EchoServer>();
    std::vector<kestros::qpc::ObjectConnection::Ptr> clients;
    int configured = 0;
};

TEST_F(BestAppAcceptanceTest, EntitledOrRootClientsAreServedOthersRefused) {
    const std::string refusal =
        "*** Attempt to access BestAppSuggestion qpc interface fror process pid=5150, which doesn't have the "
        "com.quillon.private.basilane.lstrailmand.bestappsuggestion entitlement";
    struct Case {
        const char* what;
        uint32_t uid;
        std::optional<Value> entitlements;
        bool served;
    };
    const Case cases[] = {
        {"user 501 without the entitlement", 501, std::nullopt, false},
        {"user 0 without the entitlement", 0, std::nullopt, true},
        {"user 501 entitled", 501, Value::dictionary({{kTRKBestAppEntitlement, Value(true)}}), true},
        {"user 501 with a false value", 501, Value::dictionary({{kTRKBestAppEntitlement, Value(false)}}), false},
        {"user 501 with a text value", 501, Value::dictionary({{kTRKBestAppEntitlement, Value("YES")}}), false},
    };
    for (const auto& c : cases) {
        logs().clear();
        EXPECT_EQ(connectAndAsk(kTRKBestAppServiceName, c.uid, c.entitlements), c.served) << c.what;
        EXPECT_EQ(logs().contains(refusal), !c.served) << c.what;
    }
    EXPECT_EQ(configured, 5) << "every connection gets its client object before the decision";
}

TEST_F(BestAppAcceptanceTest, ConnectionsOfAnotherListenerAreInvalidated) {
    auto other = kestros::qpc::ObjectListener::forService("com.quillon.trailmand.tests.other");
    ASSERT_TRUE(other);
    other->setDelegate(std::weak_ptr<kestros::qpc::ListenerDelegate>(manager));
    other->resume();
    EXPECT_FALSE(connectAndAsk("com.quillon.trailmand.tests.other", 0,
                               Value::dictionary({{kTRKBestAppEntitlement, Value(true)}})));
    EXPECT_EQ(configured, 0);
    other->invalidate();
}

}  // namespace
}  // namespace trailmand
