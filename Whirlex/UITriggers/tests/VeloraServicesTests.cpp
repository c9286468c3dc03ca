// The assistant's context providers and its entitled launch listener.

#include <gtest/gtest.h>

#include "HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.h"
#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/UITriggers/WLXVeloraServices.h"
#include "kestros/scene/ProcessManager.h"
#include "kestros/scene/WorkspaceEventQueue.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSVeloraLaunchOptions.h"

namespace whirlex {
namespace {

using namespace kestros;
using namespace kestros::qpc;

// Each provider offers its own name as context, so the list from contexts() shows which providers
// are registered and in what order.
struct Provider : WUISVeloraContextProvider {
    explicit Provider(std::string n) : name(std::move(n)) {}
    std::optional<std::string> createVeloraContext() override { return name; }
    std::string name;
};

class VeloraTest : public kestros::testing::DeviceTest {};

TEST_F(VeloraTest, RemovingAProviderDropsThoseAboveItAndAStrangerRemovesNothing) {
    // The manager is shared, and the exact lists below hold only if it has no providers when the
    // test begins.
    auto m = WLXVeloraContextManager::sharedInstance();
    auto clock = std::make_shared<Provider>("clock"), alert = std::make_shared<Provider>("alert"),
         sheet = std::make_shared<Provider>("sheet"), stranger = std::make_shared<Provider>("x");
    m->addContextProvider(clock);
    m->addContextProvider(alert);
    // Adding the same pointer twice must leave one entry, which the three-name list below proves.
    m->addContextProvider(alert);  // no duplicate
    m->addContextProvider(sheet);
    // A null provider must be ignored: it may neither be counted nor add an entry to the contexts.
    m->addContextProvider(nullptr);
    EXPECT_EQ(m->contexts(), (std::vector<std::string>{"clock", "alert", "sheet"})) << "the oldest provider first";
    // This provider was never added, so the count must stay at three rather than the newest entry
    // being popped in its place.
    m->removeContextProvider(stranger);
    EXPECT_EQ(m->providerCount(), 3u);
    // Providers behave like a stack. Taking out "alert" also takes out "sheet", which was added
    // after it, and leaves just "clock", which lies below.
    m->removeContextProvider(alert);
    EXPECT_EQ(m->contexts(), std::vector<std::string>{"clock"});
}

TEST_F(VeloraTest, TheAssistantIsVisibleOnlyWhileItsAlertIsInFront) {
    EXPECT_FALSE(WLXVeloraUI::isVeloraVisible());
    auto alerts = WLXAlertManager::sharedInstance();
    alerts->activateAlertItem(std::make_shared<WLXGenericAlertItem>(), kWLXVeloraAlertServiceName, false);
    // The visibility is read after the queues have run, so that work the activation has queued is
    // finished first.
    drain();
    EXPECT_TRUE(WLXVeloraUI::isVeloraVisible());
    alerts->activateAlertItem(std::make_shared<WLXGenericAlertItem>(), "com.quillon.charging.alert", false);
    drain();
    EXPECT_FALSE(WLXVeloraUI::isVeloraVisible()) << "another alert is in front of it";
    alerts->dismissAllAlerts();
    // There is no drain before this check: the assistant must not reappear even for a moment when
    // the alert in front of it goes away together with its own.
    EXPECT_FALSE(WLXVeloraUI::isVeloraVisible());
}

class VeloraListenerTest : public WorkspaceTest {
protected:
    // The base set-up must run first. Maps is installed before the shell starts, and the
    // in-process transport is in place before any test opens a connection.
    void SetUp() override {
        WorkspaceTest::SetUp();
        installApp("com.quillon.maps", false, "", "Maps");
        startShell(true);
        qpc::testing::useInProcessTransport(true);
    }
    // Counts executed events called prefix, then "-0x", then anything. rfind with position 0 is a
    // starts-with test, so "LaunchAppForVelora-0x1f" counts for "LaunchAppForVelora", while
    // "LaunchAppForVeloraLater-0x1f" does not.
    static long named(const std::string& prefix) {
        auto names = scene::WorkspaceEventQueue::sharedInstance().executedEventNames();
        return std::count_if(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(prefix + "-0x", 0) == 0; });
    }
    // Plays a client process: connects to the launch service, sends one launch message and returns
    // the reply, which stays empty if none has come by the time the queues are drained.
    qpc_object_t launch(bool entitled, const std::string& bundleId, bool frontmost, bool withTask = true) {
        // The identity applies to the next client, so it has to be set before the connection is
        // created. Apart from the entitlement it is the test's own identity, so a refusal can be
        // put down to the entitlement alone.
        auto identity = qpc::testing::selfIdentity();
        identity.entitlements = entitled ? plist::Value::dictionary({{wlx::WLXSVeloraLaunchEntitlement, plist::Value(true)}})
                                         : plist::Value::dictionary({});
        qpc::testing::setNextClientIdentity(identity);
        auto client = qpc_connection_create_mach_service(wlx::WLXSVeloraMachServiceName, nullptr, 0);
        qpc_connection_set_event_handler(client, [](qpc_object_t) {});
        qpc_connection_resume(client);
        wlx::WLXSVeloraLaunchOptions options;
        options.bundleIdentifier = bundleId;
        options.makeFrontmost = frontmost;
        auto bytes = *options.archived();
        auto m = qpc_dictionary_create();
        qpc_dictionary_set_string(m, wlx::kWLXSVeloraMessageTypeKey, wlx::kWLXSVeloraLaunchAppMessageType);
        qpc_dictionary_set_data(m, wlx::kWLXSVeloraLaunchOptionsKey, bytes.data(), bytes.size());
        // Without a task the key is left out altogether, which is a different case from sending an
        // empty string.
        if (withTask) qpc_dictionary_set_string(m, wlx::kWLXSVeloraTaskKey, "open maps");
        qpc_object_t reply;
        // The reply handler writes to a local variable by reference, so the queues are drained
        // while that variable still exists and before it is returned.
        qpc_connection_send_message_with_reply(client, m, nullptr, [&](qpc_object_t r) { reply = r; });
        drain();
        qpc_connection_cancel(client);
        drain();
        return reply;
    }
};

// What the application's launch settings held when its process was started.
struct LaunchWatch : scene::ProcessManagerObserver {
    // Must be set before the observer is registered, because the callback uses it without a null
    // check.
    HDRSHLApplicationPtr app;
    // These stay empty if no process is launched, so a launch that never happens fails the
    // comparisons instead of passing with a default.
    std::optional<int64_t> suspended, reason;
    std::optional<std::string> request;
    void processManagerWillLaunchProcess(const scene::ApplicationProcessPtr&) override {
        suspended = app->flagForActivationSetting(2);
        if (auto r = app->objectForActivationSetting(46)) reason = r->asInt64();
        if (auto r = app->objectForActivationSetting(kWLXActivationSettingVeloraRequest)) request = r->stringValue();
    }
};

TEST_F(VeloraListenerTest, ABackgroundLaunchIsSuspendedWithItsReasonAndGoesThroughNoNavigation) {
    auto watch = std::make_shared<LaunchWatch>();
    watch->app = app("com.quillon.maps");
    // The observer must be in place before the launch, since it samples the settings at the moment
    // the process is about to start.
    scene::ProcessManager::sharedInstance().addObserver(watch);
    std::optional<int64_t> code;
    WLXVeloraServicesHandler::launchForVelora("com.quillon.maps", false, std::string("directions home"),
                                              [&](int64_t c) { code = c; });
    drain();
    scene::ProcessManager::sharedInstance().removeObserver(watch.get());
    EXPECT_EQ(watch->suspended, 1) << "launched suspended";
    EXPECT_EQ(watch->reason, 1002);
    EXPECT_EQ(watch->request, "directions home");
    EXPECT_EQ(code, 0);
    // The background launch must bypass the event queue entirely, so the expected count is zero
    // and not a difference from an earlier one.
    EXPECT_EQ(named("LaunchAppForVelora"), 0);
}

TEST_F(VeloraListenerTest, AFrontLaunchIsANavigationThatCarriesTheRequest) {
    auto maps = app("com.quillon.maps");
    auto before = named("LaunchAppForVelora");
    // A list rather than a single value, so that a completion called twice would show up as two
    // answers.
    std::vector<int64_t> answers;
    WLXVeloraServicesHandler::launchForVelora("com.quillon.maps", true, std::string("open maps"),
                                              [&](int64_t c) { answers.push_back(c); });
    // Read before the drain: the request must already be in the settings when launchForVelora
    // returns, ahead of the queued navigation.
    auto request = maps->objectForActivationSetting(kWLXActivationSettingVeloraRequest);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->stringValue(), "open maps");
    EXPECT_NE(maps->flagForActivationSetting(2), 1) << "not in the background";
    drain();
    EXPECT_EQ(named("LaunchAppForVelora"), before + 1);
    // Nothing here shows applications, so the navigation fails; the assistant still hears once.
    EXPECT_EQ(answers, std::vector<int64_t>{1});
}

TEST_F(VeloraListenerTest, UnknownApplicationsAndMissingTasksAnswerTwo) {
    auto handler = WLXVeloraServicesHandler::sharedHandler();
    drain();
    struct Case {
        const char* bundle;
        bool front;
        bool withTask;
    };
    // The cases are an unknown application in front and in the background, a known one without a
    // task, and an empty identifier. All four must give code 2, whichever way the launch was asked
    // for.
    for (auto c : {Case{"com.unknown", true, true}, Case{"com.unknown", false, true}, Case{"com.quillon.maps", true, false},
                   Case{"", true, true}}) {
        SCOPED_TRACE(c.bundle);
        auto r = launch(true, c.bundle, c.front, c.withTask);
        // A fatal check, because the reads below make sense only on a dictionary.
        ASSERT_TRUE(r && qpc_get_type(r) == QPC_TYPE_DICTIONARY);
        EXPECT_FALSE(qpc_dictionary_get_bool(r, wlx::kWLXSVeloraLaunchAppSuccessKey));
        EXPECT_EQ(qpc_dictionary_get_int64(r, wlx::kWLXSVeloraLaunchAppErrorCodeKey), 2);
    }
    // The same handler still serves a good request after four failed ones, so the failures above
    // come from their content and not from the connection.
    auto r = launch(true, "com.quillon.maps", false);
    ASSERT_TRUE(r && qpc_get_type(r) == QPC_TYPE_DICTIONARY);
    EXPECT_TRUE(qpc_dictionary_get_bool(r, wlx::kWLXSVeloraLaunchAppSuccessKey)) << "the background launch succeeds";
}

TEST_F(VeloraListenerTest, PeersWithoutTheEntitlementAreRefused) {
    auto handler = WLXVeloraServicesHandler::sharedHandler();
    drain();
    auto r = launch(false, "com.quillon.maps", true);
    // A refused peer may get no reply at all or a connection error object; what it must not get is
    // an answer dictionary.
    EXPECT_TRUE(!r || qpc_get_type(r) != QPC_TYPE_DICTIONARY);
    // 2147483647 is what the flag reads as while no launch has set it; a background launch would
    // have made it 1.
    EXPECT_EQ(app("com.quillon.maps")->flagForActivationSetting(2), 2147483647) << "nothing was launched";
    EXPECT_EQ(handler->refusedPeers(), 1u);
}

}  // namespace
}  // namespace whirlex
