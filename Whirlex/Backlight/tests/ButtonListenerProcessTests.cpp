// A button press as another program sees it: the running shell under the launcher, an
// application in front that listens to the crown through the shell's button listener service,
// and the crown pressed through the platform's event injection, as `kestrosctl ui press` does.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/root/Root.h"
#include "kestros/testing/ProcessHarness.h"

namespace {

using namespace kestros;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kApp = "com.example.crownwatcher";

// The fixture installs a scripted application in the test root, and the test then plays two
// outside parties: the one who asks the shell to open the application, and the one who presses the
// crown. Results are read as text, from the application's log and from the shell's output, so each
// check polls with waitFor.
class ButtonListenerProcessTest : public whirlextest::ShellProcessTest {
protected:
    // The application, entitled to listen, registers for the crown's single press and answers it
    // as handled.
    void installListeningApplication() {
        auto dir = root::path("/Applications/CrownWatcher.app");
        fs::create_directories(dir);
        ASSERT_TRUE(plist::writeFile(dir / "Info.plist",
                                     plist::Value::dictionary({{"CFBundleIdentifier", plist::Value(kApp)},
                                                               {"CFBundleDisplayName", plist::Value("Crown Watcher")},
                                                               {"CFBundleExecutable", plist::Value("FakeApp")}}),
                                     plist::Format::Xml));
        // The copy has to be called FakeApp: CFBundleExecutable above and the entitlements file
        // below both go by that name.
        fs::copy_file(KESTROS_FAKEAPP_PATH, dir / "FakeApp", fs::copy_options::overwrite_existing);
        auto entitlements = root::path("/System/Library/Kestros/Entitlements");
        fs::create_directories(entitlements);
        ASSERT_TRUE(plist::writeFile(entitlements / "FakeApp.plist",
                                     plist::Value::dictionary({{"com.quillon.whirlex.buttonlistener", plist::Value(true)}}),
                                     plist::Format::Xml));
        auto logs = root::path("/tmp/kestros-fakeapp");
        fs::create_directories(logs);
        // The arguments stand one to a line. The registration asks for buttons=1 and event=2, the
        // same pair pressCrown() injects and the log later shows as "handleButtons 1 2". The
        // stream is a temporary, so the file is closed and complete when the statement ends,
        // before the shell can start the application.
        std::ofstream(logs / std::string(kApp).append(".args"))
            << "--answer-buttons\n0\n--qpc-send\ncom.quillon.whirlex.buttonlistener\n"
            << "request=registerForButtons;buttons=1;event=2\n";
    }
    // Reads the whole log afresh on each call. While the application has not created the file yet,
    // the result is an empty string, so pollers simply try again.
    static std::string appLog() {
        std::ifstream in(root::path("/tmp/kestros-fakeapp") / std::string(kApp).append(".log"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The deadline is looked at only after the condition has failed, so the condition runs at
    // least once, and one that takes long can overrun the limit by its own duration.
    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = Clock::now() + limit;
        while (!condition()) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return true;
    }
    // Opens a connection for one message, blocks until the reply and cancels the connection. The
    // handler is set before the resume, and does nothing because the reply comes back as the
    // return value.
    static qpc::qpc_object_t send(const char* service, const qpc::qpc_object_t& message) {
        auto c = qpc::qpc_connection_create_mach_service(service, nullptr, 0);
        qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(c);
        auto reply = qpc::qpc_connection_send_message_with_reply_sync(c, message);
        qpc::qpc_connection_cancel(c);
        return reply;
    }
    static void pressCrown() {
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, "kind", "button");
        qpc::qpc_dictionary_set_int64(m, "buttons", 1);
        qpc::qpc_dictionary_set_int64(m, "type", 2);
        send("com.quillon.kestros.ui.event-injection", m);
    }
};

TEST_F(ButtonListenerProcessTest, TheApplicationInFrontHearsTheCrownPressThroughTheButtonListenerService) {
    installListeningApplication();
    startShell();
    // The entitlements are given to the test process itself, since it is the client of both
    // services. They have to be in place before the first connection to either.
    ASSERT_TRUE(kestros::testing::entitleSelf(plist::Value::dictionary(
        {{"com.quillon.kestros.ui.event-injection", plist::Value(true)}, {"com.quillon.whirlex.modalappservice", plist::Value(true)}})));
    auto open = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(open, "WLXSModalAppServiceMessage", "startModalAppWithBundleIdentifier");
    qpc::qpc_dictionary_set_string(open, "bundleIdentifier", kApp);
    // This connection stays open until the last check and is cancelled only at the end, so the
    // application is not judged after its requester has left.
    auto modal = qpc::qpc_connection_create_mach_service("com.quillon.whirlex.modalappservice", nullptr, 0);
    qpc::qpc_connection_set_event_handler(modal, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(modal);
    qpc::qpc_connection_send_message(modal, open);
    // The application logs this once it has sent its registration. Pressing earlier could only
    // reach a shell that has no listener yet.
    ASSERT_TRUE(waitFor([] { return appLog().find("sent to com.quillon.whirlex.buttonlistener") != std::string::npos; }))
        << appLog() << "\n" << output();
    // The shell drops buttons until its launch work is done and the application is in front:
    // press until the application hears one.
    ASSERT_TRUE(waitFor([] {
        // Each try presses once and gives the application 600 ms to log it. The outer wait lasts
        // 20 s, which makes about thirty presses at most. A press that was dropped costs nothing,
        // and a late one still counts in the next try.
        pressCrown();
        return waitFor([] { return appLog().find("received handleButtons 1 2") != std::string::npos; },
                       std::chrono::milliseconds(600));
    })) << appLog() << "\n" << output();
    // It answered that it handled the press: the shell stays with the application.
    EXPECT_TRUE(waitFor([&] { return output().find("button HANDLED by") != std::string::npos; })) << output();
    // Checked after the shell has reported the press as handled, so an application closed by that
    // press would have had its chance to show it.
    EXPECT_EQ(appLog().find("terminated"), std::string::npos) << appLog();
    qpc::qpc_connection_cancel(modal);
}

}  // namespace
