#include "Telvane/Source/TVNQpcServer/AppStateMonitor.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Telvane/Source/TVNQpcServer/AppStateEvents.h"
#include "Telvane/Source/TVNQpcServer/tests/QpcServerTestSupport.h"
#include "kestros/scene/ApplicationStateMonitor.h"

namespace {

namespace scene = kestros::scene;
using kestros::plist::Value;
using telvane::testing::ClientIdentity;
using telvane::testing::QpcTestClient;

class AppStateMonitorTest : public telvane::testing::QpcServerTest {
protected:
    void SetUp() override {
        QpcServerTest::SetUp();
        FNKLogServer::instance()->setDefaultLevel(fku::level::kDebug);
        signal_ = event::appState.connect([this](const std::string& bundle, event::AppState state) {
            signals_.emplace_back(bundle, state);
        });
    }
    void TearDown() override {
        signal_.disconnect();
        QpcServerTest::TearDown();
    }

    // A process the platform knows, then a client of it.
    std::shared_ptr<QpcTestClient> launch(int pid, int64_t state, std::vector<Value> backgroundModes,
                                          std::vector<std::string> entitlements = {}) {
        scene::Process p;
        p.pid = pid;
        p.state = state;
        p.bundleIdentifier = "com.example.app" + std::to_string(pid);
        if (!backgroundModes.empty())
            p.bundleInfo = Value::dictionary({{"UIBackgroundModes", Value::array(std::move(backgroundModes))}});
        scene::ProcessTable::setProcess(p);
        drain();
        signals_.clear();
        ClientIdentity id;
        id.pid = pid;
        id.entitlements = std::move(entitlements);
        return connect(id);
    }
    AppState stateOf(int pid) {
        drain();
        AppState out = kUnknown;
        server().execute_sync([&] {
            server().forEachClient_sync([&](const kestros::qpc::qpc_connection_t&, TVNQpcServer::ClientInfo& c) {
                if (c.proc && c.proc->pid == pid) out = c.proc->appState;
            });
        });
        return out;
    }
    size_t moves(int pid, const char* from, const char* to) {
        return loggedCount("App state[(pending)(" + std::to_string(pid) + ")] is moving from " + from + " to " + to);
    }

    boost::signals2::connection signal_;
    std::vector<std::pair<std::string, event::AppState>> signals_;
};

TEST_F(AppStateMonitorTest, EntitledClientHasNoRestrictionsAndStaysSo) {
    for (const char* entitlement : {"spi", "phone"}) {
        const int pid = std::string(entitlement) == "spi" ? 501 : 502;
        auto client = launch(pid, scene::kApplicationStateBackgroundRunning, {}, {entitlement});
        EXPECT_EQ(stateOf(pid), kNoRestrictions) << entitlement;
        EXPECT_TRUE(logged("App state[(pending)(" + std::to_string(pid) +
                           ")] set to NoRestrictions due to internal entitlements"));
        scene::ProcessTable::setState(pid, scene::kApplicationStateForegroundRunning);
        scene::ProcessTable::setState(pid, scene::kApplicationStateBackgroundRunning);
        EXPECT_EQ(stateOf(pid), kNoRestrictions) << entitlement;
        EXPECT_TRUE(client->eventsOf(kFNKEventRestrictedForegroundResume).empty());
    }
    EXPECT_FALSE(logged("got bundle info"));  // no platform query for them
    EXPECT_FALSE(logged("no bundle info"));
}

TEST_F(AppStateMonitorTest, NewClientsAreClassifiedByStateAndBackgroundModes) {
    struct Case {
        int pid;
        int64_t platformState;
        std::vector<Value> modes;
        AppState waiting;
        AppState resolved;
    };
    const Case cases[] = {
        {601, scene::kApplicationStateBackgroundRunning, {"audio", "voip"}, kInBackgroundUnknownRestriction, kNoRestrictions},
        {602, scene::kApplicationStateBackgroundRunning, {"audio"}, kInBackgroundUnknownRestriction, kInBackgroundRestricted},
        {603, scene::kApplicationStateBackgroundRunning, {}, kInBackgroundUnknownRestriction, kInBackgroundRestricted},
        {604, scene::kApplicationStateForegroundRunning, {"voip"}, kInForegroundUnknownRestriction, kNoRestrictions},
        {605, scene::kApplicationStateForegroundRunningObscured, {}, kInForegroundUnknownRestriction, kInForegroundRestricted},
    };
    for (const Case& c : cases) {
        auto client = launch(c.pid, c.platformState, c.modes);
        EXPECT_EQ(stateOf(c.pid), c.resolved) << c.pid;
        EXPECT_EQ(moves(c.pid, "kUnknown", AppStateMonitor::getAppStateName(c.waiting)), 1u) << c.pid;
        EXPECT_EQ(moves(c.pid, AppStateMonitor::getAppStateName(c.waiting), AppStateMonitor::getAppStateName(c.resolved)), 1u)
            << c.pid;
        // Classification alone never sends the resume event.
        EXPECT_TRUE(client->eventsOf(kFNKEventRestrictedForegroundResume).empty()) << c.pid;
    }
    EXPECT_TRUE(logged(" -- got bundle info: "));
    EXPECT_TRUE(logged(" -- no bundle info; assuming not entitled"));
}

TEST_F(AppStateMonitorTest, ProcessUnknownToThePlatformStaysUnknown) {
    ClientIdentity id;
    id.pid = 650;
    connect(id);
    EXPECT_EQ(stateOf(650), kUnknown);
}

TEST_F(AppStateMonitorTest, RestrictedClientComingToTheForegroundGetsOneResumeEvent) {
    auto client = launch(701, scene::kApplicationStateBackgroundRunning, {});
    ASSERT_EQ(stateOf(701), kInBackgroundRestricted);
    client->registerFor(kFNKEventRestrictedForegroundResume);

    scene::ProcessTable::setState(701, scene::kApplicationStateForegroundRunning);
    EXPECT_EQ(stateOf(701), kInForegroundRestricted);
    EXPECT_EQ(client->eventsOf(kFNKEventRestrictedForegroundResume).size(), 1u);
    EXPECT_EQ(moves(701, "kInBackgroundRestricted", "kInForegroundRestricted"), 1u);

    scene::ProcessTable::setState(701, scene::kApplicationStateForegroundRunningObscured);  // same record state
    scene::ProcessTable::setState(701, scene::kApplicationStateBackgroundRunning);
    EXPECT_EQ(stateOf(701), kInBackgroundRestricted);
    EXPECT_EQ(client->eventsOf(kFNKEventRestrictedForegroundResume).size(), 1u);

    ASSERT_EQ(signals_.size(), 3u);
    EXPECT_EQ(signals_[0], std::make_pair(std::string("com.example.app701"), event::AppState::kForeground));
    EXPECT_EQ(signals_[1].second, event::AppState::kForeground);
    EXPECT_EQ(signals_[2].second, event::AppState::kBackground);
}

TEST_F(AppStateMonitorTest, SuspendedProcessLosesEveryConnectionWithOneLine) {
    auto first = launch(801, scene::kApplicationStateBackgroundRunning, {});
    ClientIdentity id;
    id.pid = 801;
    auto second = connect(id);
    auto third = connect(id);
    auto bystander = launch(802, scene::kApplicationStateBackgroundRunning, {});

    scene::ProcessTable::setState(801, scene::kApplicationStateSuspended);
    drain();
    EXPECT_EQ(loggedCount("App state[(pending)(801)] is suspended"), 1u);
    EXPECT_TRUE(first->closed());
    EXPECT_TRUE(second->closed());
    EXPECT_TRUE(third->closed());
    EXPECT_FALSE(bystander->closed());
    ASSERT_EQ(signals_.size(), 1u);
    EXPECT_EQ(signals_[0].second, event::AppState::kSuspended);
}

TEST_F(AppStateMonitorTest, TerminatedAndOtherStatesOnlySignal) {
    auto client = launch(901, scene::kApplicationStateBackgroundRunning, {});
    ASSERT_EQ(stateOf(901), kInBackgroundRestricted);
    scene::ProcessTable::setState(901, scene::kApplicationStateTerminated);
    scene::ProcessTable::setState(901, 16);  // a state without meaning here
    EXPECT_EQ(stateOf(901), kInBackgroundRestricted);
    EXPECT_FALSE(client->closed());
    ASSERT_EQ(signals_.size(), 1u);
    EXPECT_EQ(signals_[0], std::make_pair(std::string("com.example.app901"), event::AppState::kTerminated));
}

TEST_F(AppStateMonitorTest, ReportsWithoutPidOrStateAreIgnoredAndUnknownPidsStillSignal) {
    auto monitor = AppStateMonitor::create(serverPtr());
    monitor->handleReport(Value::dictionary({{scene::kApplicationStateKey, 8}, {scene::kApplicationStateDisplayIDKey, "a"}}));
    monitor->handleReport(Value::dictionary({{scene::kApplicationStateProcessIDKey, 5}, {scene::kApplicationStateDisplayIDKey, "b"}}));
    monitor->handleReport(Value::dictionary({{scene::kApplicationStateProcessIDKey, "5"}, {scene::kApplicationStateKey, 8}}));
    monitor->handleReport(Value("not a dictionary"));
    drain();
    EXPECT_TRUE(signals_.empty());

    monitor->handleReport(Value::dictionary({{scene::kApplicationStateProcessIDKey, 12345},
                                             {scene::kApplicationStateKey, 4},
                                             {scene::kApplicationStateDisplayIDKey, "com.example.gone"}}));
    monitor->handleReport(Value::dictionary({{scene::kApplicationStateProcessIDKey, 12346},
                                             {scene::kApplicationStateKey, 4},
                                             {scene::kApplicationStateDisplayIDKey, ""}}));
    drain();
    ASSERT_EQ(signals_.size(), 1u);
    EXPECT_EQ(signals_[0], std::make_pair(std::string("com.example.gone"), event::AppState::kBackground));
}

TEST_F(AppStateMonitorTest, DoesNothingOnceTheServerIsGone) {
    auto monitor = AppStateMonitor::create(std::weak_ptr<TVNQpcServer>());
    EXPECT_FALSE(monitor->scheduleStateHandling(1, scene::kApplicationStateSuspended));
    monitor->handleReport(Value::dictionary({{scene::kApplicationStateProcessIDKey, 1},
                                             {scene::kApplicationStateKey, 8},
                                             {scene::kApplicationStateDisplayIDKey, "x"}}));
    monitor->start();
    monitor->stop();
    drain();
    EXPECT_TRUE(signals_.empty());
}

TEST_F(AppStateMonitorTest, StoppedMonitorNoLongerFollowsThePlatform) {
    auto client = launch(950, scene::kApplicationStateBackgroundRunning, {});
    ASSERT_EQ(stateOf(950), kInBackgroundRestricted);
    signals_.clear();
    auto monitor = AppStateMonitor::create(serverPtr());
    monitor->start();
    drain();
    monitor->stop();
    scene::ProcessTable::setState(950, scene::kApplicationStateForegroundRunning);
    drain();
    // The fixture's own server monitor still reports; the stopped one adds nothing.
    EXPECT_EQ(signals_.size(), 1u);
}

TEST(AppStateNames, NamesAndRestriction) {
    const char* names[] = {"kUnknown",
                           "kNoRestrictions",
                           "kInBackgroundUnknownRestriction",
                           "kInForegroundUnknownRestriction",
                           "kInBackgroundRestricted",
                           "kInForegroundRestricted",
                           "???"};
    for (int32_t s = 0; s <= 6; ++s) {
        EXPECT_STREQ(AppStateMonitor::getAppStateName(s), names[s]);
        EXPECT_EQ(AppStateMonitor::isBackgroundRestricted(static_cast<AppState>(s)), s == 4) << s;
    }
    EXPECT_STREQ(AppStateMonitor::getAppStateName(-1), "???");
    EXPECT_EQ(AppStateMonitor::signalStateFor(8), event::AppState::kForeground);
    EXPECT_EQ(AppStateMonitor::signalStateFor(32), event::AppState::kForeground);
    EXPECT_EQ(AppStateMonitor::signalStateFor(4), event::AppState::kBackground);
    EXPECT_EQ(AppStateMonitor::signalStateFor(2), event::AppState::kSuspended);
    EXPECT_EQ(AppStateMonitor::signalStateFor(1), event::AppState::kTerminated);
    EXPECT_FALSE(AppStateMonitor::signalStateFor(0));
    EXPECT_FALSE(AppStateMonitor::signalStateFor(16));
}

}  // namespace
