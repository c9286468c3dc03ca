// The running shell's launch-suppression and activating-UI services as other programs see them:
// the shell runs under the launcher from its own job template, this test program and
// kestros-fakeapp processes are its clients over the device's sockets, and the effect is read
// where a client reads it (the answer to a launch request, the answer to a take).

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationLibraryObserver.h"
#include "HandrosSystemShell/Workspace/WLXApplicationLaunchSuppressionServer.h"
#include "HandrosSystemShell/Workspace/WLXUIActivationAssertionsServer.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Interface.h"
#include "kestros/root/Root.h"
#include "kestros/launch/JobDescription.h"
#include "kestros/launch/Launcher.h"
#include "kestros/notify/Broker.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSVeloraLaunchOptions.h"

namespace {

using namespace kestros;
using plist::Value;
namespace fs = std::filesystem;
constexpr const char* kLabel = "com.quillon.whirlex";
constexpr const char* kFront = "com.example.front";

// A kestros-fakeapp started by this test (not by the shell): another program, killed and reaped
// when the test lets go of it.
class Program {
public:
    Program(const std::string& bundle, std::vector<std::string> args) {
        std::vector<std::string> env{"KESTROS_ROOT=" + root::deviceRoot().string(), "KESTROS_BUNDLE_IDENTIFIER=" + bundle};
        args.insert(args.begin(), "kestros-fakeapp");
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, KESTROS_FAKEAPP_PATH, nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    }
    ~Program() { stop(SIGKILL); }
    pid_t pid() const { return pid_; }
    void stop(int sig = SIGUSR2) {
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

class WorkspaceProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    static constexpr auto kWait = std::chrono::seconds(20);  // only a hung program reaches it
    void TearDown() override {
        // The application the shell launched is the shell's child: end it before the shell.
        if (int pid = launchedPid(kFront)) ::kill(pid, SIGKILL);
        if (launcher_) launcher_->shutdownAndWait();
        launcher_.reset();
        kestros::testing::ThreadedDeviceTest::TearDown();
    }
    void installApp(const std::string& id) {
        fs::path dir = root::path("/Applications/" + id + ".app");
        fs::create_directories(dir);
        ASSERT_TRUE(plist::writeFile(dir / "Info.plist",
                                     Value::dictionary({{"CFBundleIdentifier", Value(id)},
                                                        {"CFBundleDisplayName", Value(id)},
                                                        {"CFBundleExecutable", Value("FakeApp")}}),
                                     plist::Format::Xml));
        fs::create_symlink(KESTROS_FAKEAPP_PATH, dir / "FakeApp");
    }
    // Grants a program (by executable name) the entitlements, replacing what it had.
    void entitle(const std::string& program, std::vector<plist::Entry> entitlements) {
        ASSERT_TRUE(kestros::testing::entitle(program, Value::dictionary(std::move(entitlements))));
    }
    void entitleSelf(std::vector<plist::Entry> entitlements) {
        ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary(std::move(entitlements))));
    }
    // The shell's own job template with the build's bin folder, as the root's installation
    // writes it; run as this test's user, which is the caller the shell must identify.
    void startShell() {
        auto description = plist::readFile(WHIRLEX_JOB_TEMPLATE);
        ASSERT_TRUE(description) << description.error().description();
        plist::Dictionary d(*description);
        d.set("Program", Value(std::string(WHIRLEX_BINARY)));
        auto job = kestros::launch::JobDescription::parse(std::move(d).freeze());
        ASSERT_TRUE(job) << job.error().description();
        job->userName.clear();
        fs::path dir = root::path("/System/Library/LaunchDaemons");
        fs::create_directories(dir);
        ASSERT_TRUE(plist::writeFile(dir / (job->label + ".plist"), job->toValue(), plist::Format::Xml));
        launcher_ = std::make_unique<kestros::launch::Launcher>();
        auto started = launcher_->start();
        ASSERT_TRUE(started) << started.error().description();
        ASSERT_TRUE(waitForOutput("launch finished; serving")) << output();
    }
    std::string output() const {
        std::ifstream in(root::path("/var/log") / (std::string(kLabel) + ".log"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool waitForOutput(const std::string& text) const {
        auto until = std::chrono::steady_clock::now() + kWait;
        for (;;) {
            if (output().find(text) != std::string::npos) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polls a file another process writes
        }
    }

    // The pid a fakeapp of the bundle noted at its last launch, or 0.
    static int launchedPid(const std::string& bundle) {
        std::ifstream in(root::path("/tmp/kestros-fakeapp/" + bundle + ".log"));
        std::string line;
        int pid = 0;
        while (std::getline(in, line))
            if (line.rfind("launched ", 0) == 0) pid = std::atoi(line.c_str() + 9);
        return pid;
    }

    // What the shell answers the assistant's request to bring the application to the front.
    int64_t launchInFront(const std::string& bundle) {
        wlx::WLXSVeloraLaunchOptions options;
        options.bundleIdentifier = bundle;
        options.makeFrontmost = true;
        auto bytes = options.archived();
        if (!bytes) return -1;
        auto c = qpc::qpc_connection_create_mach_service(wlx::WLXSVeloraMachServiceName, nullptr, 0);
        qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(c);
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, wlx::kWLXSVeloraMessageTypeKey, wlx::kWLXSVeloraLaunchAppMessageType);
        qpc::qpc_dictionary_set_data(m, wlx::kWLXSVeloraLaunchOptionsKey, bytes->data(), bytes->size());
        qpc::qpc_dictionary_set_string(m, wlx::kWLXSVeloraTaskKey, "open");
        auto reply = qpc::qpc_connection_send_message_with_reply_sync(c, m);
        qpc::qpc_connection_cancel(c);
        if (!reply || qpc::qpc_get_type(reply) != qpc::QPC_TYPE_DICTIONARY) return -1;
        return qpc::qpc_dictionary_get_int64(reply, wlx::kWLXSVeloraLaunchAppErrorCodeKey);
    }

    std::unique_ptr<kestros::launch::Launcher> launcher_;
};

TEST_F(WorkspaceProcessTest, LaunchSuppressionOfTwoProgramsHoldsOffFrontLaunchesUntilBothHaveGone) {
    installApp(kFront);
    entitle("kestros-fakeapp", {{WLXSApplicationLaunchSuppressionEntitlement, Value(true)}});
    entitleSelf({{WLXSApplicationLaunchSuppressionEntitlement, Value(true)}, {wlx::WLXSVeloraLaunchEntitlement, Value(true)}});
    startShell();

    // This program is one client.
    auto mine = qpc::ObjectConnection::toService(WLXSApplicationLaunchSuppressionMachServiceName);
    mine->setRemoteObjectInterface(WLXSApplicationLaunchSuppressionInterface());
    mine->resume();
    mine->remoteObjectProxy<WLXSApplicationLaunchSuppressionServiceInterface>()
        .call<&WLXSApplicationLaunchSuppressionServiceInterface::activateAssertionWithIdentifier>(std::string("MINE"));
    ASSERT_TRUE(waitForOutput("Application launch suppression MINE held")) << output();
    // Another program is the second.
    Program other("com.example.suppressor", {"--qpc-call", WLXSApplicationLaunchSuppressionMachServiceName,
                                             "activateAssertionWithIdentifier:", "OTHER"});
    ASSERT_GT(other.pid(), 0);
    ASSERT_TRUE(waitForOutput("Application launch suppression OTHER held (2 held)")) << output();

    EXPECT_EQ(launchInFront(kFront), 7);
    mine->invalidate();
    ASSERT_TRUE(waitForOutput("Application launch suppression MINE released (1 held)")) << output();
    EXPECT_EQ(launchInFront(kFront), 7) << "the other program still holds its suppression";
    EXPECT_EQ(launchedPid(kFront), 0);

    other.stop();
    ASSERT_TRUE(waitForOutput("Application launch suppression OTHER released (0 held)")) << output();
    EXPECT_EQ(launchInFront(kFront), 0) << output();
    bool runs = false;
    for (int i = 0; i < 2000 && !runs; ++i) {
        runs = launchedPid(kFront) > 0;
        if (!runs) std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the application's own note
    }
    EXPECT_TRUE(runs) << "the application runs\n" << output();
}

TEST_F(WorkspaceProcessTest, AnAppInstalledWhileTheShellRunsIsLaunchableOnceItsInstallerSaysSo) {
    entitleSelf({{wlx::WLXSVeloraLaunchEntitlement, Value(true)}});
    startShell();
    EXPECT_NE(launchInFront(kFront), 0) << "not installed yet";
    installApp(kFront);
    EXPECT_NE(launchInFront(kFront), 0) << "the shell has not been told";
    // The companion app daemon's notice, as that program posts it: through the launcher's broker.
    notify::setSystemBrokerUse(notify::SystemBrokerUse::Always);
    ASSERT_EQ(notify::notify_post(kHDRSHLCompanionApplicationsUpdatedNotification), notify::NOTIFY_STATUS_OK);
    int64_t code = -1;
    for (int i = 0; i < 2000 && code != 0; ++i) {
        code = launchInFront(kFront);
        if (code != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the shell reads the bundles on its own
    }
    EXPECT_EQ(code, 0) << output();
}

TEST_F(WorkspaceProcessTest, LaunchSuppressionRefusesAProgramWithoutTheEntitlement) {
    installApp(kFront);
    entitleSelf({{wlx::WLXSVeloraLaunchEntitlement, Value(true)}});
    startShell();
    // The entitlement as text reads as true but is no grant.
    entitle("kestros-fakeapp", {{WLXSApplicationLaunchSuppressionEntitlement, Value("true")}});
    Program other("com.example.suppressor", {"--qpc-call", WLXSApplicationLaunchSuppressionMachServiceName,
                                             "activateAssertionWithIdentifier:", "OTHER"});
    ASSERT_TRUE(waitForOutput("No entitlement com.quillon.whirlex.launchsuppression")) << output();
    EXPECT_EQ(launchInFront(kFront), 0) << output();
    EXPECT_EQ(output().find("Application launch suppression OTHER"), std::string::npos);
}

// One take or release on a connection; a take answers whether it was granted.
qpc::qpc_object_t assertionMessage(int64_t type, const char* uuid, const char* bundle = nullptr) {
    auto m = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_int64(m, kWLXActivatingUIAssertionMessageTypeKey, type);
    qpc::qpc_dictionary_set_string(m, kWLXSActivatingUIAssertionUUIDKey, uuid);
    if (bundle) qpc::qpc_dictionary_set_string(m, kWLXSActivatingUIAssertionBundleIDKey, bundle);
    return m;
}

qpc::qpc_connection_t assertionClient() {
    auto c = qpc::qpc_connection_create_mach_service(WLXSActivatingUIAssertionMachServiceName, nullptr, 0);
    qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(c);
    return c;
}

// -1: no answer (a refused client).
int take(const qpc::qpc_connection_t& c, const char* uuid, const char* bundle = kFront) {
    auto r = qpc::qpc_connection_send_message_with_reply_sync(c, assertionMessage(0, uuid, bundle));
    if (!r || qpc::qpc_get_type(r) != qpc::QPC_TYPE_DICTIONARY) return -1;
    return qpc::qpc_dictionary_get_bool(r, kWLXSActivatingUIAssertionBoolResultKey) ? 1 : 0;
}

TEST_F(WorkspaceProcessTest, ActivatingUIAssertionIsReleasedOnlyByItsOwnerOrItsOwnersDeparture) {
    entitleSelf({{kWLXSActivatingUIAssertionEntitlement, Value(true)}});
    startShell();
    auto owner = assertionClient();
    auto other = assertionClient();
    EXPECT_EQ(take(owner, "aa-1"), 1) << output();
    // The shell's activation views hold a UUID once: a second take of it is refused.
    EXPECT_EQ(take(other, "aa-1"), 0);
    // A release from the client that did not take it does not count; a take on the same
    // connection after it shows that it was handled.
    qpc::qpc_connection_send_message(other, assertionMessage(1, "aa-1"));
    EXPECT_EQ(take(other, "bb-2"), 1);
    EXPECT_EQ(take(other, "aa-1"), 0) << "the owner's assertion is still held";
    EXPECT_TRUE(waitForOutput("Ignoring release of activating-UI assertion AA-1"));

    // The owner goes: its assertion is released, and the UUID can be taken again.
    qpc::qpc_connection_cancel(owner);
    bool free = false;
    for (int i = 0; i < 2000 && !free; ++i) free = take(other, "aa-1") == 1;  // bounded: the removal is on the shell's queue
    EXPECT_TRUE(free) << output();
    // The owner's own release ends it at once.
    qpc::qpc_connection_send_message(other, assertionMessage(1, "bb-2"));
    auto third = assertionClient();
    bool released = false;
    for (int i = 0; i < 2000 && !released; ++i) released = take(third, "bb-2") == 1;
    EXPECT_TRUE(released);
    qpc::qpc_connection_cancel(other);
    qpc::qpc_connection_cancel(third);
}

TEST_F(WorkspaceProcessTest, ActivatingUIServiceRefusesAProgramWithoutTheEntitlement) {
    startShell();
    std::string pairs = std::string(kWLXActivatingUIAssertionMessageTypeKey) + "=0;" + kWLXSActivatingUIAssertionUUIDKey +
                        "=cc-3;" + kWLXSActivatingUIAssertionBundleIDKey + "=" + kFront;
    Program unentitled("com.example.asker", {"--qpc-send", WLXSActivatingUIAssertionMachServiceName, pairs});
    ASSERT_GT(unentitled.pid(), 0);
    EXPECT_TRUE(waitForOutput("Refusing activating-UI assertion client " + std::to_string(unentitled.pid()))) << output();
    // Nothing was taken for it: the UUID is free for an entitled client.
    entitleSelf({{kWLXSActivatingUIAssertionEntitlement, Value(true)}});
    auto c = assertionClient();
    EXPECT_EQ(take(c, "cc-3"), 1);
    qpc::qpc_connection_cancel(c);
}

TEST_F(WorkspaceProcessTest, AnApplicationBroughtToTheFrontIsReportedToTheWirelessMetrics) {
    installApp(kFront);
    entitleSelf({{wlx::WLXSVeloraLaunchEntitlement, Value(true)}});
    startShell();
    ASSERT_EQ(launchInFront(kFront), 0) << output();
    // The shell's metrics go to the device's metrics log, one JSON line per submission.
    auto metricsLine = [] {
        std::ifstream in(root::path("/var/log/metrics.log"));
        std::string line;
        while (std::getline(in, line))
            if (line.find("\"metric\":3735552") != std::string::npos &&
                line.find("\"bundleID\":\"com.example.front\"") != std::string::npos)
                return line;
        line.clear();  // one object returned on both paths
        return line;
    };
    std::string line;
    auto until = std::chrono::steady_clock::now() + kWait;
    while ((line = metricsLine()).empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polls a file the shell writes
    ASSERT_FALSE(line.empty()) << output();
    EXPECT_NE(line.find("\"component\":\"57\""), std::string::npos) << line;
    EXPECT_NE(line.find("MTXWhirlexApplicationForegroundEvent"), std::string::npos) << line;
}

}  // namespace
