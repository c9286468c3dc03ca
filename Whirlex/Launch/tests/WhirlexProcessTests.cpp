// The shell as a program under the launcher in the test's device root: it logs its start-up
// order, serves its ports to other processes (with the caller read from the receiver's side),
// loads its plug-ins and ends on SIGTERM.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/mach/Port.h"
#include "kestros/qpc/Api.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSMachClient.h"

namespace {

using namespace kestros;

class WhirlexProcessTest : public whirlextest::ShellProcessTest {
protected:
    void TearDown() override {
        harness_.reset();
        wlx::WLXSResetPortCacheForTests();
        mach::resetForTests();
        ShellProcessTest::TearDown();
    }
    void entitleSelf(bool uiTrigger = false) {
        std::vector<plist::Entry> e{{"com.quillon.systemservice.client", plist::Value(true)}};
        if (uiTrigger) e.emplace_back(wlx::WLXSUITriggerEntitlement, plist::Value(true));
        ASSERT_TRUE(kestros::testing::entitleSelf(plist::Value::dictionary(std::move(e))));
    }
    // One request to the shell's UI-trigger service over the socket transport.
    qpc::qpc_object_t askUITriggers(const char* request) {
        auto c = qpc::qpc_connection_create_mach_service(wlx::WLXSUITriggerMachServiceName, nullptr, 0);
        qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(c);
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, "kRequest", request);
        qpc::qpc_dictionary_set_string(m, "kName", "com.quillon.whirlex.none");
        auto reply = qpc::qpc_connection_send_message_with_reply_sync(c, m);
        qpc::qpc_connection_cancel(c);
        return reply;
    }
    // One task to the shell's assistant task service.
    qpc::qpc_object_t askTask(const char* requestClass) {
        auto c = qpc::qpc_connection_create_mach_service(wlx::WLXSVeloraTaskServiceMachServiceName, nullptr, 0);
        qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(c);
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, wlx::kWLXSVeloraTaskRequestClassKey, requestClass);
        auto reply = qpc::qpc_connection_send_message_with_reply_sync(c, m);
        qpc::qpc_connection_cancel(c);
        return reply;
    }
    void installPlugin() {
        auto bundle = root::path("/System/Library/Whirlex/Plugins/Marker.bundle");
        std::filesystem::create_directories(bundle);
        std::filesystem::create_directories(root::path("/tmp"));
        std::filesystem::copy_file(WHIRLEX_MARKER_PLUGIN, bundle / "Marker");
        ASSERT_TRUE(plist::writeFile(bundle / "Info.plist",
                                     plist::Value::dictionary({{"CFBundleIdentifier", plist::Value("com.x.marker")},
                                                               {"CFBundleExecutable", plist::Value("Marker")},
                                                               {"NSPrincipalClass", plist::Value("WLXTestMarkerPlugin")}}),
                                     plist::Format::Xml));
    }
};

TEST_F(WhirlexProcessTest, ServesItsPortsToAnotherProcessAndLoadsItsPlugins) {
    entitleSelf();
    installPlugin();
    startShell();
    // The start-up order is in the log, the shell layer first.
    auto platform = output().find("primeSingletons: shell layer 1 HDRSHLPlatform");
    auto store = output().find("primeSingletons: 35 WLXUIWhirlexApplicationStore");
    ASSERT_NE(platform, std::string::npos);
    ASSERT_NE(store, std::string::npos);
    EXPECT_LT(platform, store);

    EXPECT_EQ(wlx::WLXSWatchdogPing(), 1);
    // The caller is read from the receiver's side: the shell names itself for its own pid.
    auto r = wlx::WLXSCallRoutine(wlx::kWLXSServicesPortName, 2000000, {int32_t(shellPid())},
                                  {wlx::MigType::String});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(std::get<std::string>(r.results[0]), "com.quillon.Whirlex");
    auto battery = wlx::LDGetBatteryUsageTimesInSeconds();
    EXPECT_TRUE(battery.has_value());
    // Routine 4000000 on its own thread's port.
    auto ids = wlx::WLXSCallRoutine(wlx::kWLXSBackgroundAppServicesPortName, 4000000, {int32_t(shellPid())},
                                    {wlx::MigType::Data});
    ASSERT_EQ(ids.code, 0);
    auto list = plist::decode(std::span<const uint8_t>(std::get<std::vector<uint8_t>>(ids.results[0])));
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, plist::Value::array({plist::Value("com.quillon.Whirlex")}));
    EXPECT_EQ(wlx::WLXSCallRoutine(wlx::kWLXSServicesPortName, 2000109, {}, {}).code, mach::MIG_BAD_ID);

    ASSERT_TRUE(harness_->waitForOutput(kLabel, "loaded plug-in Marker.bundle")) << output();
    EXPECT_TRUE(std::filesystem::exists(root::path("/tmp/plugin-loaded")));
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

// The launcher may stop the shell while it is still launching: the stop is taken by the shell's
// handler (a clean exit), not by the signal's default action.
TEST_F(WhirlexProcessTest, AStopWhileTheShellIsLaunchingEndsItCleanly) {
    installShellBundle();
    auto job = kestros::testing::ProcessHarness::jobFromTemplate("Whirlex/jobs/com.quillon.whirlex.plist", WHIRLEX_BINARY);
    ASSERT_TRUE(job) << job.error().description();
    ASSERT_TRUE(harness_->install(*job));
    ASSERT_TRUE(harness_->start());
    // Early in the launch, well before the shell serves.
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "primeSingletons: shell layer 1 ")) << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
    EXPECT_NE(output().find("Whirlex: terminated"), std::string::npos) << output();
}

TEST_F(WhirlexProcessTest, TheStandAloneDemoRestoresTheNotificationListWhenItStarts) {
    prefs::UserDefaults demo("com.quillon.demo-settings");
    demo.setInteger(201, "FProgramNumber");
    demo.synchronize();
    std::filesystem::create_directories(root::path("/var/mobile/Library/Whirlex"));
    ASSERT_TRUE(plist::writeFile(root::path("/var/mobile/Library/Whirlex/Q7Notifications.plist"),
                                 plist::Value::array({plist::Value::dictionary(
                                     {{"name", plist::Value("com.quillon.whirlex.clock")}})}),
                                 plist::Format::Xml));
    startShell();
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "restores the demo notification list (1 UI triggers)")) << output();
    // The trigger reached the shell's screens: at start-up the demo's own application may be in
    // front, where the clock trigger is refused (and says why).
    const std::string out = output();
    const auto failed = out.find("UI trigger com.quillon.whirlex.clock failed");
    EXPECT_TRUE(failed == std::string::npos ||
                out.find("UI trigger com.quillon.whirlex.clock failed: tileNavigationController not on top") == failed)
        << out;
}

TEST_F(WhirlexProcessTest, UITriggerServiceAnswersEntitledProcessesOnly) {
    startShell();
    auto refused = askUITriggers("kUIProviders");
    EXPECT_TRUE(!refused || qpc::qpc_get_type(refused) != qpc::QPC_TYPE_DICTIONARY);
    entitleSelf(true);
    auto reply = askUITriggers("kRequestUITrigger");
    ASSERT_TRUE(reply && qpc::qpc_get_type(reply) == qpc::QPC_TYPE_DICTIONARY);
    EXPECT_FALSE(qpc::qpc_dictionary_get_bool(reply, "kSuccess"));
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(reply, "kError"), "UI Provider not found");
}

TEST_F(WhirlexProcessTest, TheAssistantsTasksAreAnsweredForItAlone) {
    startShell();
    auto refused = askTask(wlx::kWLXSVeloraContextRequestClass);
    EXPECT_TRUE(!refused || qpc::qpc_get_type(refused) != qpc::QPC_TYPE_DICTIONARY);
    ASSERT_TRUE(kestros::testing::entitleSelf(
        plist::Value::dictionary({{wlx::WLXSVeloraLaunchEntitlement, plist::Value(true)}})));
    // The face is in a window only once the start-up screen ends (the deferred launch work shows
    // the main window, and the shell then logs its launch time); before it the context is rightly
    // empty.
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "Whirlex launch time: ")) << output();
    auto context = askTask(wlx::kWLXSVeloraContextRequestClass);
    ASSERT_TRUE(context && qpc::qpc_get_type(context) == qpc::QPC_TYPE_DICTIONARY) << output();
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(context, wlx::kWLXSVeloraTaskResponseKey), wlx::kWLXSVeloraContextResponse);
    auto shown = qpc::qpc_dictionary_get_value(context, wlx::kWLXSVeloraTaskContextKey);
    ASSERT_TRUE(shown && qpc::qpc_get_type(shown) == qpc::QPC_TYPE_ARRAY);
    ASSERT_GE(qpc::qpc_array_get_count(shown), 1u) << "the clock face says it is on screen\n" << output();
    EXPECT_STREQ(qpc::qpc_string_get_string_ptr(qpc::qpc_array_get_value(shown, 0)), "clockFace");
    auto other = askTask("AFSomethingElse");
    ASSERT_TRUE(other && qpc::qpc_get_type(other) == qpc::QPC_TYPE_DICTIONARY);
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(other, wlx::kWLXSVeloraTaskErrorDomainKey),
                 "com.quillon.Whirlex.VeloraContextError");
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(other, wlx::kWLXSVeloraTaskErrorCodeKey), 1);
}

// The assistant's show-next-event task reaches the tile as such; the tile's glances are the glance
// manager's, and with none of them a calendar glance the shell declines the task.
TEST_F(WhirlexProcessTest, TheAssistantsShowNextEventIsDeclinedWithoutACalendarGlance) {
    ASSERT_TRUE(kestros::testing::entitleSelf(
        plist::Value::dictionary({{wlx::WLXSVeloraLaunchEntitlement, plist::Value(true)}})));
    startShell();
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "Whirlex launch time: ")) << output();
    auto answer = askTask(wlx::kWLXSVeloraShowNextEventRequestClass);
    ASSERT_TRUE(answer && qpc::qpc_get_type(answer) == qpc::QPC_TYPE_DICTIONARY) << output();
    EXPECT_FALSE(qpc::qpc_dictionary_get_string(answer, wlx::kWLXSVeloraTaskResponseKey)) << "not shown";
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(answer, wlx::kWLXSVeloraTaskErrorDomainKey), "com.quillon.Whirlex");
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "asked if we can handle a show calendar glance request")) << output();
}

TEST_F(WhirlexProcessTest, SetupThatCannotStartIsTriedAgainAndHoldsBackOtherNavigation) {
    // The setup assistant is installed but its program is missing, so each launch fails at once.
    ASSERT_TRUE(installApp("PeltoGuidel.app", "com.quillon.PeltoGuidel", "PeltoGuidel"));
    const auto user = prefs::currentUser();
    ASSERT_TRUE(prefs::setCurrentUser("mobile").ok());
    {
        prefs::UserDefaults setup("com.quillon.peltoguidel");
        setup.setBool(true, "SetupNeedsToRun");
        setup.synchronize();
        prefs::UserDefaults shell(wlx::kWLXSPreferencesDomain);
        shell.setInteger(2, "WLXGeneralLogging");
        shell.synchronize();
    }
    (void)prefs::setCurrentUser(user);
    startShell();
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "setup must run; launching com.quillon.PeltoGuidel")) << output();
    // Well before the manager's own give-up time: the failed launch is reported as such.
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "com.quillon.PeltoGuidel failed to launch; trying again",
                                        std::chrono::seconds(10)))
        << output();
    // Each retry is a new launch of the setup assistant.
    auto launches = [&] {
        size_t n = 0;
        for (auto at = output().find("launching com.quillon.PeltoGuidel"); at != std::string::npos;
             at = output().find("launching com.quillon.PeltoGuidel", at + 1))
            ++n;
        return n;
    };
    // Polls the shell's output until its deadline (the shell writes as it retries).
    for (int i = 0; i < 100 && launches() < 3; ++i)
        (void)harness_->waitForOutput(kLabel, "(no such line)", std::chrono::milliseconds(100));
    ASSERT_GE(launches(), 3u) << output();

    // While setup should be running another process cannot send the shell to its clock face.
    ASSERT_TRUE(kestros::testing::entitleSelf(
        plist::Value::dictionary({{"com.quillon.whirlex.tilenavigation", plist::Value(true)}})));
    auto c = qpc::qpc_connection_create_mach_service("com.quillon.whirlex.tilenavigation", nullptr, 0);
    qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(c);
    auto m = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(m, "WLXSTileNavigationRequest", "navigateToClock");
    auto reply = qpc::qpc_connection_send_message_with_reply_sync(c, m);
    qpc::qpc_connection_cancel(c);
    ASSERT_TRUE(reply && qpc::qpc_get_type(reply) == qpc::QPC_TYPE_DICTIONARY) << output();
    EXPECT_FALSE(qpc::qpc_dictionary_get_bool(reply, "success"));
    EXPECT_NE(output().find("Got a navigation request while setup is running or should be running."), std::string::npos);
    EXPECT_NE(output().find("This request will be ignored"), std::string::npos);
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

TEST_F(WhirlexProcessTest, UnentitledCallerIsRefusedWithFive) {
    startShell();
    auto r = wlx::WLXSCallRoutine(wlx::kWLXSServicesPortName, 2000000, {int32_t(shellPid())}, {wlx::MigType::String});
    EXPECT_EQ(r.code, 5);
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "Authentication failure"));
}

}  // namespace
