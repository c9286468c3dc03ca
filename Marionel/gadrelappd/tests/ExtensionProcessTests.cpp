// An installed wrist app whose extension runs on the wrist, with the daemon under the launcher
// beside the installation service that reports the app and its extension: the app's process
// connects, the daemon starts the extension's own process when the app first talks to it, relays
// the app's data to it, and the extension's answer reaches the app; when the app's last
// connection goes the daemon ends using the extension and, as its preferences say, kills it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Marionel/gadrelappd/MRNGadrelAppServer.h"
#include "kestros/base/UUID.h"
#include "kestros/bundle/ContainerManager.h"
#include "kestros/lks/Fabric.h"
#include "kestros/lks/PairedDeviceRegistry.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/PreparedExec.h"
#include "kestros/testing/ProcessHarness.h"

namespace marionel {
namespace {

using kestros::plist::Value;
namespace fs = std::filesystem;
namespace kl = kestros::lks;
namespace kb = kestros::bundle;
constexpr auto kWait = std::chrono::seconds(60);
constexpr const char* kDaemon = "com.quillon.gadrelappd";
constexpr const char* kPlacerd = "com.quillon.placerd";
constexpr const char* kHelper = "com.quillon.PlaceronHelperService";
constexpr const char* kWatchID = "6B3D8F2C-4E1A-4C70-B9F5-38D2E4A9C6B1";
constexpr const char* kApp = "com.example.tideline.watchapp";
constexpr const char* kExtension = "com.example.tideline.watchapp.extension";

// The app's own process, its output read through a pipe and its input written through another.
class Child {
public:
    explicit Child(std::vector<std::string> argv) {
        int fds[2], in[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        if (::pipe2(in, O_CLOEXEC) != 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return;
        }
        // Made before the fork: the launcher's threads run meanwhile.
        const kestros::testing::PreparedExec exec(std::move(argv));
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(fds[1], STDOUT_FILENO);
            ::dup2(fds[1], STDERR_FILENO);
            exec.execOrExit();
        }
        ::close(fds[1]);
        ::close(in[0]);
        out_ = fds[0];
        in_ = in[1];
    }
    ~Child() { end(); }
    // One line of the app's commands.
    bool send(const std::string& line) {
        const std::string text = line + "\n";
        return in_ >= 0 && ::write(in_, text.data(), text.size()) == ssize_t(text.size());
    }
    void signal(int signo) {
        if (pid_ > 0) ::kill(pid_, signo);
    }
    void end() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (out_ >= 0) ::close(out_);
        out_ = -1;
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    bool waitFor(const std::string& text) {
        const auto until = std::chrono::steady_clock::now() + kWait;
        while (output_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) return false;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 1000) < 0) return false;
            if (!(p.revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return false;
            output_.append(buf, size_t(n));
        }
        return true;
    }
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::string output_;
};

class ExtensionProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        hubName_ = "gadrel-extension-" + kestros::UUID::createString();
        auto h = kl::FabricHub::listen(hubName_);
        ASSERT_TRUE(h) << h.error().description();
        hub_ = std::move(*h);
        fs::create_directories(root() / "Library/Preferences");
        ASSERT_TRUE(kestros::plist::writeFile(root() / "Library/Preferences/com.quillon.kestros.lks.plist",
                                              Value::dictionary({{"DeviceName", "Watch"},
                                                                 {"ModelIdentifier", "Watch6,1"},
                                                                 {"Account", "acct"},
                                                                 {"IsDefaultPairedDevice", true},
                                                                 {"Fabric", hubName_}}),
                                              kestros::plist::Format::Xml));
        fs::create_directories(root() / "var/mobile/Library/IdentityServices");
        std::ofstream(root() / "var/mobile/Library/IdentityServices/LocalDeviceID") << kWatchID;
        // Debug lines on, and extensions killed once their use ends: the daemon's own preferences,
        // in the home of the user it runs as.
        const fs::path preferences = kestros::root::homePath("mobile", "Library/Preferences");
        fs::create_directories(preferences);
        ASSERT_TRUE(kestros::plist::writeFile(preferences / "com.quillon.gadrelappd.plist",
                                              Value::dictionary({{"ConsoleLoggingLevel", 7},
                                                                 {"MRNKillExtensionsAfterEndUsing", true}}),
                                              kestros::plist::Format::Xml));
        ASSERT_TRUE(kl::PairedDeviceRegistry::write({{"P1", "Phone", 0x0a0000, true}}, std::string("2.1.0")));
        // The daemon's own entitlements, as the device grants them to its program.
        auto entitlements =
            kestros::plist::readFile(fs::path(KESTROS_SOURCE_DIR) / "Marionel/gadrelappd/gadrelappd.entitlements.plist");
        ASSERT_TRUE(entitlements) << entitlements.error().description();
        // Granted to its copy installed in the root, which its job then runs.
        ASSERT_TRUE(kestros::testing::entitle(GADRELAPPD_BINARY, *entitlements));
        // The daemon runs its copy installed in the root: its helper serves that program only.
        auto placerdProgram = kestros::testing::installProgram(PLACERD_BINARY);
        ASSERT_TRUE(placerdProgram) << placerdProgram.error().description();
        harness_ = std::make_unique<kestros::testing::ProcessHarness>();
        auto installed = harness_->installTemplates(
            {{"placerd/jobs/com.quillon.placerd.plist", PLACERD_BINARY},
             {"placerd/jobs/com.quillon.PlaceronHelperService.plist", HELPER_BINARY},
             {"Marionel/jobs/com.quillon.gadrelappd.plist", GADRELAPPD_BINARY}},
            2);
        ASSERT_TRUE(installed) << installed.error().description();
    }
    void TearDown() override {
        if (harness_) {
            // The daemon first, so that it asks the installation service nothing more.
            EXPECT_EQ(harness_->stopAndFindReport(kDaemon), "");
            for (const char* label : {kPlacerd, kHelper}) EXPECT_EQ(harness_->stopAndFindReport(label), "") << label;
            if (HasFailure())
                for (const char* label : {kDaemon, kPlacerd, kHelper})
                    std::cerr << "---- " << label << "\n" << harness_->output(label);
        }
        harness_.reset();
        if (hub_) hub_->stop();
        hub_.reset();
        ThreadedDeviceTest::TearDown();
    }

    static void link(const fs::path& from, const fs::path& to) {
        std::error_code ec;
        fs::create_hard_link(from, to, ec);
        if (ec) fs::copy_file(from, to, ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    // The app in a live bundle container as the installation service keeps it, with its
    // extension in "PlugIns"; the app's executable is the test app, the extension's the test
    // extension.
    fs::path installApp() {
        auto temporary = kb::ContainerManager::shared().temporaryContainer(kb::ContentClass::AppBundle, kApp);
        EXPECT_TRUE(temporary.ok());
        if (!temporary.ok()) return {};
        const fs::path app = temporary->container->path() / "Tideline.app";
        const fs::path appex = app / "PlugIns/TidelineExtension.appex";
        fs::create_directories(appex);
        fs::create_directories(app / "en.lproj");  // its one localization, written left to right
        EXPECT_TRUE(kestros::plist::writeFile(app / "Info.plist",
                                              Value::dictionary({{"CFBundleIdentifier", kApp},
                                                                 {"CFBundleExecutable", "Tideline"},
                                                                 {"CFBundleName", "Tideline"},
                                                                 {"CFBundleVersion", "1"},
                                                                 {"VNKCompanionAppBundleIdentifier", "com.example.tideline"}}),
                                              kestros::plist::Format::Xml));
        EXPECT_TRUE(kestros::plist::writeFile(
            appex / "Info.plist",
            Value::dictionary({{"CFBundleIdentifier", kExtension},
                               {"CFBundleExecutable", "TidelineExtension"},
                               {"CFBundleName", "TidelineExtension"},
                               {"CFBundleVersion", "1"},
                               {"NSExtension", Value::dictionary({{"NSExtensionPointIdentifier", "com.quillon.vantlekit"},
                                                                  {"NSExtensionPrincipalClass", "TidelineExtensionDelegate"},
                                                                  {"NSExtensionAttributes",
                                                                   Value::dictionary({{"VNKAppBundleIdentifier", kApp}})}})}}),
            kestros::plist::Format::Xml));
        link(GADRELAPPD_TEST_APP_BINARY, app / "Tideline");
        link(GADRELAPPD_TEST_EXTENSION_BINARY, appex / "TidelineExtension");
        EXPECT_TRUE(kb::ContainerManager::shared().replace(nullptr, temporary->container, [](std::optional<kestros::Error>) {}));
        auto live = kb::ContainerManager::shared().lookup(kb::ContentClass::AppBundle, kApp);
        EXPECT_TRUE(live.ok());
        return live.ok() ? (*live)->path() / "Tideline.app/Tideline" : fs::path();
    }
    // The pid the extension printed as it came up.
    int extensionPid() {
        static const std::regex up("extension ([0-9]+): up for ");
        std::smatch m;
        const std::string out = harness_->output(kDaemon);
        return std::regex_search(out, m, up) ? std::stoi(m[1]) : 0;
    }

    std::string hubName_;
    std::unique_ptr<kl::FabricHub> hub_;
    std::unique_ptr<kestros::testing::ProcessHarness> harness_;
};

TEST_F(ExtensionProcessTest, TheDaemonStartsAnInstalledAppsExtensionRelaysToItAndKillsItWhenTheAppGoes) {
    const fs::path exe = installApp();
    ASSERT_FALSE(exe.empty());
    auto started = harness_->start();
    ASSERT_TRUE(started) << started.error().description();
    ASSERT_TRUE(harness_->waitForOutput(kPlacerd, "Listening on com.quillon.mobile.placerd")) << harness_->output(kPlacerd);

    // The app connects and sends to its companion, which for a native app is its extension: the
    // daemon starts the extension's process, which gets the data once it runs and answers the app.
    Child app({exe.string(), kApp, "main", "0a0b0c"});
    ASSERT_TRUE(app.waitFor("named " + std::string(kApp) + ":main")) << app.output();
    ASSERT_TRUE(harness_->waitForOutput(kDaemon, "began for " + std::string(kApp))) << harness_->output(kDaemon);
    ASSERT_TRUE(harness_->waitForOutput(kDaemon, ": received 0a0b0c from main")) << harness_->output(kDaemon);
    EXPECT_TRUE(app.waitFor("received 0c0b0a")) << app.output();
    const int pid = extensionPid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), 0) << "the extension runs";

    // The app's last connection goes: the daemon ends using the extension and, as its preferences
    // say, kills it: the process is gone without having seen its host go.
    app.signal(SIGUSR1);
    ASSERT_TRUE(app.waitFor("closed its connection")) << app.output();
    // (It is told that its use ends, but the kill may overtake that message.)
    ASSERT_TRUE(harness_->waitForOutput(kDaemon, "endUsing, identifier:" + std::string(kExtension) + " (error: (null))"))
        << harness_->output(kDaemon);
    ASSERT_TRUE(harness_->waitForOutput(kDaemon, "Successfully killed extension with pid " + std::to_string(pid) +
                                                     " for " + kApp))
        << harness_->output(kDaemon);
    ASSERT_TRUE(harness_->waitForOutput(kDaemon, "(pid " + std::to_string(pid) + ") is gone")) << harness_->output(kDaemon);
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the daemon reaps it
    EXPECT_NE(::kill(pid, 0), 0) << "the extension was ended";
    EXPECT_EQ(harness_->output(kDaemon).find("host gone"), std::string::npos) << harness_->output(kDaemon);
    EXPECT_GT(harness_->pid(kDaemon), 0) << "the daemon runs on";
}

// What the app does reaches its extension's process, and what the extension asks of its host
// reaches the app or is answered by the daemon, each between real processes.
TEST_F(ExtensionProcessTest, TheAppsOperationsAndTheExtensionsCallsCrossBetweenTheProcesses) {
    const fs::path exe = installApp();
    ASSERT_FALSE(exe.empty());
    // The text size the user chose, in the toolkit's preferences of the user the daemon runs as.
    const fs::path preferences = kestros::root::homePath("mobile", "Library/Preferences");
    ASSERT_TRUE(kestros::plist::writeFile(preferences / "com.quillon.kestros.ui.plist",
                                          Value::dictionary({{"PreferredContentSizeCategoryName", "roomy-print"}}),
                                          kestros::plist::Format::Xml));
    auto started = harness_->start();
    ASSERT_TRUE(started) << started.error().description();
    ASSERT_TRUE(harness_->waitForOutput(kPlacerd, "Listening on com.quillon.mobile.placerd")) << harness_->output(kPlacerd);
    Child app({exe.string(), kApp, "main"});
    ASSERT_TRUE(app.waitFor("named " + std::string(kApp) + ":main")) << app.output();
    auto daemonSays = [&](const std::string& text) { return harness_->waitForOutput(kDaemon, text); };
    auto count = [&](const std::string& text) {
        const std::string out = harness_->output(kDaemon);
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
        return n;
    };

    // Lifecycle: the first operation starts the extension, which then gets the interface info.
    ASSERT_TRUE(app.send("active"));
    ASSERT_TRUE(daemonSays(": active main")) << harness_->output(kDaemon);
    EXPECT_TRUE(daemonSays(": size roomy-print")) << harness_->output(kDaemon);
    EXPECT_TRUE(daemonSays(": direction 0")) << harness_->output(kDaemon);
    ASSERT_TRUE(app.send("resign"));
    EXPECT_TRUE(daemonSays(": resign main")) << harness_->output(kDaemon);

    // A complication request and the extension's answer.
    ASSERT_TRUE(app.send("complication 3x"));
    EXPECT_TRUE(daemonSays(": complication 3x")) << harness_->output(kDaemon);
    EXPECT_TRUE(app.waitFor("complication answered 3x")) << app.output();

    // Data that asks the app for an answer: the app gets it and its answer goes back.
    ASSERT_TRUE(app.send("say !reply"));
    EXPECT_TRUE(app.waitFor("received 70696e67")) << app.output();
    EXPECT_TRUE(daemonSays(": reply 70696e67")) << harness_->output(kDaemon);

    // Creating notification UI: each mark posts the active-UI change.
    const std::string posting = "Posting com.quillon.marionel.extensionActiveUIStateDidChange";
    ASSERT_TRUE(daemonSays(posting)) << "the activation and resignation post it too";
    const size_t posted = count(posting);
    ASSERT_TRUE(app.send("say !note-ui"));
    ASSERT_TRUE(daemonSays(": called !note-ui")) << harness_->output(kDaemon);
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (count(posting) < posted + 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(count(posting), posted + 2) << harness_->output(kDaemon);

    // A notification is never served to such an extension: it gets the error dictionary.
    ASSERT_TRUE(app.send("say !fetch"));
    EXPECT_TRUE(daemonSays(": fetched nothing error com.quillon.vantlekit.errors 1")) << harness_->output(kDaemon);
    EXPECT_TRUE(daemonSays("We were asked for notification N-42 for a VNK2 app, but this should only ever be called for "
                           "VNK1 apps"));

    // A controller the extension does not know reaches the app.
    ASSERT_TRUE(app.send("say !unknown"));
    EXPECT_TRUE(app.waitFor("unknownController DetailController")) << app.output();
    EXPECT_GT(harness_->pid(kDaemon), 0) << "the daemon runs on";
}

}  // namespace
}  // namespace marionel
