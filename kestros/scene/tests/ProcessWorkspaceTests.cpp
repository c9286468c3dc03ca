// The workspace of an application process: actions reach a process that checked in (those sent
// before wait for it), a check-in counts only from a process the manager launched, and nothing is
// sent to a process that has ended.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "kestros/qpc/Api.h"
#include "kestros/root/Root.h"
#include "kestros/scene/ProcessWorkspace.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::scene {
namespace {

using namespace std::chrono_literals;

SceneActionPtr remoteNotification(const std::string& alert) {
    auto a = std::make_shared<SceneAction>();
    a->kind = SceneAction::Kind::RemoteNotification;
    a->info = plist::Value::dictionary({{"alert", plist::Value(alert)}});
    return a;
}

class ProcessWorkspaceTest : public testing::DeviceTest {
protected:
    void TearDown() override {
        ProcessWorkspace::stopService();
        DeviceTest::TearDown();
    }
    std::string fakeAppLog(const std::string& bundle) {
        std::ifstream in(root::path("/tmp/kestros-fakeapp/" + bundle + ".log"));
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    // Runs the queues until the condition holds; real processes answer in their own time.
    bool waitUntil(const std::function<bool()>& condition) {
        for (int i = 0; i < 4000; ++i) {
            drain();
            if (condition()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
};

TEST_F(ProcessWorkspaceTest, ASimulatedProcessKeepsWhatItWasSentUntilItEnds) {
    auto& pm = ProcessManager::sharedInstance();
    pm.setSimulated(true);
    EXPECT_EQ(ProcessWorkspace::forProcess(nullptr), nullptr);
    auto p = pm.createApplicationProcess("com.example.sim", {});
    ASSERT_TRUE(p);
    auto w = ProcessWorkspace::forProcess(p);
    EXPECT_EQ(ProcessWorkspace::forProcess(p), w) << "one workspace per process";
    EXPECT_TRUE(w->sendActions({remoteNotification("Tea"), nullptr}));
    ASSERT_EQ(w->sentActions().size(), 1u);
    EXPECT_EQ(w->sentActions()[0]->kind, SceneAction::Kind::RemoteNotification);
    pm.simulateExit(p->pid(), ExitContext{});
    drain();
    EXPECT_FALSE(w->sendActions({remoteNotification("Late")})) << "the process has ended";
    EXPECT_EQ(w->sentActions().size(), 1u);
    EXPECT_STREQ(sceneActionTypeName(SceneAction::Kind::LocalNotification), "localNotification");
}

TEST_F(ProcessWorkspaceTest, ARealProcessGetsItsActionsOnceItChecksIn) {
    ASSERT_TRUE(ProcessWorkspace::startService());
    auto& pm = ProcessManager::sharedInstance();
    ExecutionContext ctx;
    ctx.executablePath = KESTROS_FAKEAPP_PATH;
    // The app checks in only after a moment, so that the first action has to wait for it.
    ctx.arguments = {"--qpc-send", kProcessWorkspaceServiceName, "request=checkIn"};
    auto p = pm.createApplicationProcess("com.example.notified", ctx);
    ASSERT_TRUE(p);
    auto w = ProcessWorkspace::forProcess(p);
    EXPECT_TRUE(w->sendActions({remoteNotification("Tea is ready")}));
    ASSERT_TRUE(waitUntil([&] { return w->isCheckedIn(); }));
    ASSERT_TRUE(waitUntil([&] { return fakeAppLog("com.example.notified").find("received actions remoteNotification(Tea is ready)") != std::string::npos; }))
        << fakeAppLog("com.example.notified");
    auto local = std::make_shared<SceneAction>();
    local->kind = SceneAction::Kind::LocalNotification;
    local->info = plist::Value::dictionary({{"alert", plist::Value("Stretch")}});
    EXPECT_TRUE(w->sendActions({local}));
    EXPECT_TRUE(waitUntil([&] { return fakeAppLog("com.example.notified").find("received actions localNotification(Stretch)") != std::string::npos; }))
        << fakeAppLog("com.example.notified");
}

TEST_F(ProcessWorkspaceTest, ACheckInFromAProcessTheManagerDidNotLaunchIsRefused) {
    ASSERT_TRUE(ProcessWorkspace::startService());
    auto c = qpc::qpc_connection_create(kProcessWorkspaceServiceName, nullptr);
    qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(c);
    auto m = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(m, "request", "checkIn");
    qpc::qpc_connection_send_message(c, m);
    auto junk = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(junk, "request", "sendMeEverything");
    qpc::qpc_connection_send_message(c, junk);
    EXPECT_TRUE(waitUntil([&] { return logs().contains("refusing the check-in of pid"); }));
    EXPECT_TRUE(waitUntil([&] { return logs().contains("without a known request"); }));
    qpc::qpc_connection_cancel(c);
}

}  // namespace
}  // namespace kestros::scene
