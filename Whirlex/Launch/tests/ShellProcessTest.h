#pragma once
// The real shell under a launcher on the test's device root, started from its own job description.
// Real worker threads: the shell's replies arrive on them. The including test program defines
// WHIRLEX_BINARY.
// A test program that names kestrosctl (KESTROSCTL_PATH or KESTROSCTL_BINARY) also gets
// kestrosctl() on the test's device root.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "kestros/launch/RootInstall.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/qpc/Api.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/ui/EventInjectionService.h"

namespace whirlextest {

class ShellProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    static constexpr const char* kLabel = "com.quillon.whirlex";
    static constexpr const char* kEventInjectionService = "com.quillon.kestros.ui.event-injection";

    void SetUp() override {
        kestros::testing::ThreadedDeviceTest::SetUp();
        harness_ = std::make_unique<kestros::testing::ProcessHarness>();
    }
    void TearDown() override {
        harness_.reset();
        kestros::testing::ThreadedDeviceTest::TearDown();
    }
    // One message to a named service of the shell's and its reply (null without one).
    static kestros::qpc::qpc_object_t send(const char* service, kestros::qpc::qpc_object_t message) {
        namespace qpc = kestros::qpc;
        auto c = qpc::qpc_connection_create_mach_service(service, nullptr, 0);
        qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(c);
        auto reply = qpc::qpc_connection_send_message_with_reply_sync(c, message);
        qpc::qpc_connection_cancel(c);
        return reply;
    }
    // The event-injection service's error text for typed keys; empty once the shell's text entry
    // (the passcode entry) took the text.
    static std::string type(const std::string& text) {
        namespace qpc = kestros::qpc;
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, "kind", "keys");
        qpc::qpc_dictionary_set_string(m, "text", text.c_str());
        auto r = send(kEventInjectionService, m);
        if (!r || qpc::qpc_get_type(r) != qpc::QPC_TYPE_DICTIONARY) return "no reply";
        const char* e = qpc::qpc_dictionary_get_string(r, "error");
        return e ? e : "";
    }
    // A touch on the middle of the lock screen, which brings its keypad up.
    static void touchLockScreen() {
        namespace qpc = kestros::qpc;
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, "kind", "touch");
        auto steps = qpc::qpc_array_create();
        for (const char* phase : {"began", "ended"}) {
            auto step = qpc::qpc_dictionary_create();
            qpc::qpc_dictionary_set_string(step, "phase", phase);
            qpc::qpc_dictionary_set_double(step, "x", 78);
            qpc::qpc_dictionary_set_double(step, "y", 97);
            qpc::qpc_array_append_value(steps, step);
        }
        qpc::qpc_dictionary_set_value(m, "steps", steps);
        send(kEventInjectionService, m);
    }
    // Starts the shell and waits until it serves.
    // The shell as the device runs it: from its installed bundle, with its texts and pictures.
    void startShell() {
        installShellBundle();
        if (::testing::Test::HasFatalFailure()) return;
        auto job = kestros::testing::ProcessHarness::jobFromTemplate("Whirlex/jobs/com.quillon.whirlex.plist",
                                                                     WHIRLEX_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        // As this test's user, so that it identifies the tools the test runs (kestrosctl from the
        // build, which the root holds as installed) as a device's shell identifies its own user's
        // programs; a tool of another user would be named only by the launcher that started it.
        job->userName.clear();
        ASSERT_TRUE(harness_->install(*job));
        // The shell as root install places it, with the entitlements it ships with: its readers
        // take what it publishes only from the installed shell.
        auto shipped = kestros::plist::readFile(std::filesystem::path(KESTROS_SOURCE_DIR) / "Whirlex/Whirlex.entitlements.plist");
        ASSERT_TRUE(shipped) << shipped.error().description();
        ASSERT_TRUE(kestros::testing::entitle(WHIRLEX_BINARY, *shipped));
        auto started = harness_->start();
        ASSERT_TRUE(started) << started.error().description();
        ASSERT_TRUE(harness_->waitForOutput(kLabel, "launch finished; serving")) << output();
    }
    // Stops the running shell and starts it again under the launcher; mark is where the new run's
    // output begins, and the new run serves on return.
    void restartShell(size_t& mark) {
        EXPECT_EQ(harness_->stop(kLabel), 0) << output();
        mark = output().size();
        ASSERT_TRUE(harness_->launcher().startJob(kLabel));
        const size_t from = mark;
        ASSERT_TRUE(waitFor([&] { return output().find("launch finished; serving", from) != std::string::npos; },
                            std::chrono::seconds(30)))
            << output().substr(from);
    }
    // An app in /Applications of the device, as the shell's application store finds it (its
    // program need not exist).
    static bool installApp(const std::string& folder, const std::string& identifier, const std::string& executable) {
        auto bundle = kestros::root::path("/Applications/" + folder);
        std::filesystem::create_directories(bundle);
        return bool(kestros::plist::writeFile(
            bundle / "Info.plist",
            kestros::plist::Value::dictionary({{"CFBundleIdentifier", kestros::plist::Value(identifier)},
                                               {"CFBundleExecutable", kestros::plist::Value(executable)}}),
            kestros::plist::Format::Xml));
    }
#ifdef KESTROS_SOURCE_DIR
    // The shell's bundle from the source tree, laid into the test's device root where the root
    // install puts it (the folder the job names as the shell's bundle). Before startShell().
    static void installShellBundle() {
        namespace fs = std::filesystem;
        for (const auto& f : kestros::launch::systemFiles()) {
            if (!f.fromSource || std::string_view(f.from) != "Whirlex/Resources") continue;
            const fs::path from = fs::path(KESTROS_SOURCE_DIR) / f.from;
            for (const auto& e : fs::recursive_directory_iterator(from))
                if (e.is_regular_file()) {
                    auto placed = kestros::launch::placeFile(
                        e.path(), kestros::root::path(f.devicePath) / e.path().lexically_relative(from));
                    ASSERT_TRUE(placed) << placed.error().description();
                }
            return;
        }
        FAIL() << "the root install lays out no shell bundle";
    }
#endif
    std::string output() const { return harness_->output(kLabel); }
    int shellPid() const { return harness_->pid(kLabel); }

    // Values of a preference domain of the shell's user ("mobile"), written before the shell
    // starts; the test's own user is restored after.
    static void setUserDefaults(const std::string& domain,
                                std::initializer_list<std::pair<const char*, kestros::plist::Value>> values) {
        const auto user = kestros::prefs::currentUser();
        ASSERT_TRUE(kestros::prefs::setCurrentUser("mobile").ok());
        {
            kestros::prefs::UserDefaults defaults(domain);
            for (const auto& [key, value] : values) defaults.setObject(value, key);
            defaults.synchronize();
        }
        (void)kestros::prefs::setCurrentUser(user);
    }
    // The shell's log switches of the categories named, at one level, so that their lines reach
    // the shell's output.
    static void setShellLogging(int64_t level, std::initializer_list<const char*> switches) {
        const auto user = kestros::prefs::currentUser();
        ASSERT_TRUE(kestros::prefs::setCurrentUser("mobile").ok());
        {
            kestros::prefs::UserDefaults shell("com.quillon.Whirlex");
            for (const char* key : switches) shell.setInteger(level, key);
            shell.synchronize();
        }
        (void)kestros::prefs::setCurrentUser(user);
    }
    // A button event sent to the running shell through the event injection service (the test
    // must be entitled to it): the service's error text, empty when the event was delivered.
    static std::string press(int64_t buttons, int64_t type) {
        auto c = kestros::qpc::qpc_connection_create_mach_service(kestros::ui::kEventInjectionServiceName, nullptr, 0);
        kestros::qpc::qpc_connection_set_event_handler(c, [](kestros::qpc::qpc_object_t) {});
        kestros::qpc::qpc_connection_resume(c);
        auto m = kestros::qpc::qpc_dictionary_create();
        kestros::qpc::qpc_dictionary_set_string(m, "kind", "button");
        kestros::qpc::qpc_dictionary_set_int64(m, "buttons", buttons);
        kestros::qpc::qpc_dictionary_set_int64(m, "type", type);
        auto r = kestros::qpc::qpc_connection_send_message_with_reply_sync(c, m);
        kestros::qpc::qpc_connection_cancel(c);
        if (!r || kestros::qpc::qpc_get_type(r) != kestros::qpc::QPC_TYPE_DICTIONARY) return "no reply";
        const char* e = kestros::qpc::qpc_dictionary_get_string(r, "error");
        return e ? e : "";
    }
    // Asks again every 20 ms until the condition holds or the limit has passed.
    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return condition();
    }

#if defined(KESTROSCTL_PATH) || defined(KESTROSCTL_BINARY)
    // kestrosctl on this test's device root: its exit status and output. As the mobile user when
    // asked, as a person at the simulator (or an app) would post.
    std::pair<int, std::string> kestrosctl(const std::string& args, bool asMobile = false) {
#ifdef KESTROSCTL_PATH
        const std::string binary = KESTROSCTL_PATH;
#else
        const std::string binary = KESTROSCTL_BINARY;
#endif
        // Another user runs the root's copy, as on a device: the build's file counts as the
        // installed program only for its owner.
        const std::string program = asMobile ? kestros::testing::installedProgram(binary) : binary;
        const std::string command = "timeout 60 " + std::string(asMobile ? "setpriv --reuid=501 --regid=501 --clear-groups " : "") +
                                    program + " --root '" + root().string() + "' " + args + " 2>&1";
        std::pair<int, std::string> result{-1, ""};
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buf[4096];
            while (size_t n = std::fread(buf, 1, sizeof buf, p)) result.second.append(buf, n);
            const int status = ::pclose(p);
            result.first = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return result;
    }
#endif

    std::unique_ptr<kestros::testing::ProcessHarness> harness_;
};

}  // namespace whirlextest
