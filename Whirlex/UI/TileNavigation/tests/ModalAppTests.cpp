// Modal applications started by entitled client processes over the service, with the device kept
// from passcode-locking while they run, and a launch that never reports back given up.

#include <gtest/gtest.h>

#include <chrono>

#include "HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.h"
#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "Whirlex/UI/TileNavigation/WLXModalApps.h"
#include "Whirlex/UI/TileNavigation/WLXUIApplicationViewController.h"
#include "Whirlex/UI/TileNavigation/WLXUIMainViewController.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Sink.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/qpc/Connection.h"
#include "kestros/qpc/Testing.h"
#include "kestros/ui/Screen.h"

using namespace whirlex;
using kestros::plist::Value;
namespace qpc = kestros::qpc;
using namespace std::chrono_literals;

namespace {

class RootHandler : public WLXNavigationHandling {};

class ModalAppTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        installApp("com.example.workout", false, "", "Workout");
        startShell(true);
        root = std::make_shared<RootHandler>();
        WLXNavigationHandler::sharedInstance()->setRootHandler(root);
        main = WLXUIMainViewController::create();
        window = kestros::ui::Window::create(kestros::ui::Screen::main().bounds());
        window->setRootViewController(main);
        window->makeKeyAndVisible();
        drain();
        service = WLXModalAppService::sharedInstance();
        service->start();
    }
    void TearDown() override {
        for (auto& c : clients) qpc::qpc_connection_cancel(c);
        clients.clear();
        drain();
        service.reset();
        window->setHidden(true);
        window.reset();
        main.reset();
        WorkspaceTest::TearDown();
    }
    qpc::qpc_connection_t connect(int pid, Value entitlements) {
        qpc::PeerIdentity id = qpc::testing::selfIdentity();
        id.pid = pid;
        id.entitlements = entitlements;
        qpc::testing::setNextClientIdentity(id);
        auto c = qpc::qpc_connection_create(WLXSModalAppServiceMachServiceName, nullptr);
        qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(c);
        clients.push_back(c);
        return c;
    }
    void start(const qpc::qpc_connection_t& c, const char* bundle) {
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, kWLXSModalAppServiceMessageKey, kWLXSModalAppServiceStartMessage);
        qpc::qpc_dictionary_set_string(m, kWLXSModalAppServiceBundleIdentifierKey, bundle);
        qpc::qpc_connection_send_message(c, m);
        drain();
    }
    int lockAssertions() { return WLXDeviceLockManager::sharedInstance()->deviceLockDisableAssertions(); }

    std::shared_ptr<RootHandler> root;
    std::shared_ptr<WLXUIMainViewController> main;
    kestros::ui::WindowPtr window;
    std::shared_ptr<WLXModalAppService> service;
    std::vector<qpc::qpc_connection_t> clients;
};

Value entitled(Value v) { return Value::dictionary({{WLXSModalAppServiceEntitlement, v}}); }

}  // namespace

TEST_F(ModalAppTest, OnlyClientsWithATrueEntitlementMayStartOne) {
    for (auto& ents : {Value::dictionary({}), entitled(Value("true")), entitled(Value(false))}) {
        start(connect(700, ents), "com.example.workout");
        EXPECT_FALSE(service->isModalAppRunning());
    }
    EXPECT_EQ(lockAssertions(), 0);
}

TEST_F(ModalAppTest, AnUnentitledClientsRefusalIsLoggedWithItsPidAndProgram) {
    auto capture = kestros::log::CaptureSink::install();
    start(connect(702, Value::dictionary({})), "com.example.workout");
    const std::string line = "Modal app service: refusing pid 702 (" + qpc::testing::selfIdentity().program + ") without " +
                             WLXSModalAppServiceEntitlement;
    EXPECT_EQ(capture->count(line), 1u) << ::testing::PrintToString(capture->messages());
    start(connect(703, entitled(Value(true))), "com.example.workout");
    capture->uninstall();
    EXPECT_EQ(capture->count("Modal app service: refusing"), 1u) << "the entitled client is not refused";
}

TEST_F(ModalAppTest, ModalAppComesToTheFrontWithTheLockHeldUntilItExits) {
    auto c = connect(701, entitled(Value(true)));
    start(c, "com.example.workout");
    ASSERT_TRUE(service->isModalAppRunning());
    EXPECT_EQ(lockAssertions(), 1);
    advance(15s);
    EXPECT_EQ(main->topApplicationViewControllerIfExists()->bundleIdentifier(), "com.example.workout");
    EXPECT_EQ(workspace->topActiveApplication(), app("com.example.workout"));
    auto first = service->modalAppManager();
    start(c, "com.example.other");
    EXPECT_EQ(service->modalAppManager(), first) << "a second start while one runs is dropped";
    EXPECT_FALSE(service->isModalApp("com.example.other"));
    advance(60s);
    EXPECT_TRUE(service->isModalAppRunning()) << "an application that came up is not timed out";

    kestros::notify::NotificationCenter::defaultCenter().post(
        kHDRSHLWorkspaceApplicationExitedNotification, workspace.get(),
        Value::dictionary({{kHDRSHLWorkspaceApplicationToKey, "com.example.workout"}}));
    drain();
    EXPECT_FALSE(service->isModalAppRunning());
    EXPECT_TRUE(service->isModalApp("com.example.workout"));
    EXPECT_EQ(lockAssertions(), 0);
}

TEST_F(ModalAppTest, AnApplicationThatNeverReportsBackDoesNotWedgeTheService) {
    auto c = connect(702, entitled(Value(true)));
    start(c, "com.example.missing");
    ASSERT_TRUE(service->isModalAppRunning());
    advance(std::chrono::seconds(int(WLXModalAppManager::kLaunchTimeoutSeconds) + 1));
    EXPECT_FALSE(service->isModalAppRunning());
    EXPECT_EQ(lockAssertions(), 0);
    start(c, "com.example.workout");
    EXPECT_TRUE(service->isModalAppRunning()) << "the next request is served";
}

TEST_F(ModalAppTest, ClientDepartureReleasesTheLockButTheAppRuns) {
    auto c = connect(703, entitled(Value(true)));
    start(c, "com.example.workout");
    advance(15s);
    ASSERT_EQ(lockAssertions(), 1);
    qpc::qpc_connection_cancel(c);
    drain();
    EXPECT_EQ(lockAssertions(), 0);
    EXPECT_TRUE(service->isModalAppRunning());
}

// ---- tile navigation service ----

#include "Whirlex/UI/TileNavigation/WLXTileNavigationService.h"
#include "Whirlex/UI/TileNavigation/WLXUITileNavigationController.h"
#include "kestros/ui/Gesture.h"

namespace {
class TileServiceTest : public ModalAppTest {
protected:
    qpc::qpc_connection_t client(Value ents) {
        qpc::PeerIdentity id = qpc::testing::selfIdentity();
        id.pid = 710;
        id.entitlements = ents;
        qpc::testing::setNextClientIdentity(id);
        auto c = qpc::qpc_connection_create(kWLXSTileNavigationServiceName, nullptr);
        qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(c);
        clients.push_back(c);
        return c;
    }
    std::optional<bool> ask(const qpc::qpc_connection_t& c, const char* request) {
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, kWLXSTileNavigationRequestKey, request);
        std::optional<bool> answered;
        qpc::qpc_connection_send_message_with_reply(c, m, nullptr, [&](qpc::qpc_object_t r) {
            answered = qpc::qpc_get_type(r) == qpc::QPC_TYPE_DICTIONARY &&
                       (std::string(request) != "navigateToClock" || qpc::qpc_dictionary_get_bool(r, kWLXSTileNavigationSuccessKey));
        });
        drain();
        advance(15s);
        return answered;
    }
    // The tile's own recognisers: the page pan among them.
    bool gesturesOn() {
        auto tile = main->tileNavigationController();
        auto& own = tile->view()->gestureRecognizers();
        EXPECT_NE(std::find(own.begin(), own.end(), tile->scrollView()->panGestureRecognizer()), own.end());
        bool on = true;
        for (auto& g : own) on = on && g->isEnabled();
        return on;
    }
};
}  // namespace

TEST_F(TileServiceTest, OnlyEntitledClientsFreezeTheTileAndEveryRequestIsAnswered) {
    auto stranger = client(Value::dictionary({}));
    EXPECT_FALSE(ask(stranger, "disable").value_or(false)) << "refused: the reply is an error";
    EXPECT_TRUE(gesturesOn());
    auto c = client(Value::dictionary({{kWLXSTileNavigationServiceEntitlement, Value(true)}}));
    EXPECT_EQ(ask(c, "disable"), true);
    EXPECT_FALSE(gesturesOn()) << "every recogniser is off before the answer";
    EXPECT_EQ(ask(c, "enable"), true);
    EXPECT_TRUE(gesturesOn());
    main->tileNavigationController()->scrollToGlancesAnimated(false);
    EXPECT_EQ(ask(c, "navigateToClock"), true);
    EXPECT_TRUE(main->tileNavigationController()->isClockVisible());
}

// Its clients come and go on the main queue, with the list that holds them: a client's end never
// changes the list from another thread while a new one is accepted.
TEST_F(TileServiceTest, AClientsRequestsAndItsEndAreHandledOnTheMainQueue) {
    auto service = main->tileNavigationController()->service();
    ASSERT_TRUE(service);
    auto c = client(Value::dictionary({{kWLXSTileNavigationServiceEntitlement, Value(true)}}));
    drain();
    EXPECT_EQ(service->clientCount(), 1u);
    kestros::dispatch::Queue::main()->suspend();
    qpc::qpc_connection_cancel(c);
    drain();
    EXPECT_EQ(service->clientCount(), 1u) << "its end waits for the main queue";
    kestros::dispatch::Queue::main()->resume();
    drain();
    EXPECT_EQ(service->clientCount(), 0u);
}

TEST_F(ModalAppTest, EachActivationOfTheModalAppCountsAsTheWearersInteraction) {
    auto tickles = std::make_shared<int>(0);
    WLXBacklightOperations ops;
    ops.tickleUserInteraction = [tickles] { ++*tickles; };
    WLXShellBacklight::install(ops);
    auto c = connect(704, entitled(Value(true)));
    start(c, "com.example.workout");
    EXPECT_EQ(lockAssertions(), 1) << "taken on the next turn of the main queue";
    advance(15s);
    ASSERT_EQ(workspace->topActiveApplication(), app("com.example.workout"));
    EXPECT_EQ(*tickles, 1) << "the first activation after the launch transaction";
    WLXShellBacklight::install({});
}

// The activations that the shell's navigation builds itself come from the workspace's factory: for
// the setup application that is its setup variant, which ends a setup launch after a language change.
TEST_F(ModalAppTest, ActivationsBuiltByTheShellForTheSetupApplicationAreItsSetupVariant) {
    struct Case {
        const char* name;
        std::function<void()> launch;
    };
    std::shared_ptr<WLXModalAppManager> manager;
    const Case cases[] = {
        {"modal launch",
         [&] {
             manager = std::make_shared<WLXModalAppManager>();
             manager->bundleID = "com.example.workout";
             manager->launch();
         }},
        {"navigation request",
         [&] {
             WLXNavigationHandler::sharedInstance()->handleNavigationRequest(
                 WLXNavigationRequest::navigationRequest(
                     WLXNavigationLocationApplication, false,
                     Value::dictionary({{WLXNavigationRequestBundleIdentifierKey, "com.example.workout"}})),
                 nullptr);
         }},
    };
    shell->hasSetupAppValue = true;
    shell->setupID = "com.example.workout";
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        kestros::prefs::UserDefaults prefs("com.quillon.Whirlex");
        ASSERT_TRUE(prefs.setBool(true, "HDRSHLLanguageRestartForSetup").ok());
        c.launch();
        drain();
        advance(15s);
        EXPECT_EQ(workspace->topActiveApplication(), app("com.example.workout"));
        EXPECT_FALSE(kestros::prefs::UserDefaults("com.quillon.Whirlex").boolForKey("HDRSHLLanguageRestartForSetup"))
            << "the setup variant finished the setup launch";
        // Back to the shell for the next case.
        WLXNavigationHandler::sharedInstance()->handleNavigationRequest(
            WLXNavigationRequest::navigationRequest(WLXNavigationLocationWhirlex, false), nullptr);
        drain();
        advance(15s);
        if (manager) manager->invalidate();
        manager.reset();
    }
}
