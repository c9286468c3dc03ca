// The extension manager behind the app server, as the daemon wires them: an app's operations reach
// its running extension, and what the extension sends reaches the app's connections.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "Marionel/gadrelappd/MRNGadrelPlugInManager.h"
#include "Marionel/gadrelappd/tests/AppServerTestSupport.h"
#include "kestros/bundle/ExtensionHost.h"
#include "kestros/install/ApplicationWorkspace.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/time/Clock.h"

namespace marionel::testing {
namespace {

using kestros::bundle::ExtensionHost;
using kestros::bundle::PlugIn;

using kestros::plist::Bytes;
using namespace std::chrono_literals;

// The extension's identifier is this string plus ".ext". SetUp builds it from kApp for the
// workspace, but both PlugIn::create calls spell it out, so a change here has to be made in those
// literals too.
constexpr const char* kApp = "com.example.sundial";

// Serves as the extension's own end of the connection. Four callbacks append a line to seen and
// the rest stay empty, so tests can compare the whole list exactly; making another callback record
// could add entries to the list the first test expects.
class RecordingExtension : public kestros::Object, public MRNRemoteInterfaceProtocol {
public:
    std::vector<std::string> seen;
    // The bytes are written as text between the tag and the connection: 'u', 'p' sent for C1 is
    // recorded as "data:up:C1".
    void receiveData(const Bytes& d, const std::string& c) override { seen.push_back("data:" + std::string(d.begin(), d.end()) + ":" + c); }
    void receiveProtoData(const Bytes&, const std::string&) override {}
    void applicationDidTerminate(const std::string&) override {}
    void applicationContentsDidReset(const std::string&) override {}
    void applicationDidFinishConnecting(const std::string& c) override { seen.push_back("connected:" + c); }
    void applicationDidBecomeActive(const std::string& c) override { seen.push_back("active:" + c); }
    void applicationWillResignActive(const std::string& c) override { seen.push_back("resign:" + c); }
    void applicationIsStillActive() override {}
    void applicationDidReceiveRemoteNotification(const Value&, const std::string&) override {}
    void applicationDidReceiveLocalNotification(const Value&, const std::string&) override {}
    void dataInterfaceDidBecomeActive(const std::string&) override {}
    void dataInterfaceWillResignActive(const std::string&) override {}
    void preferredContentSizeCategory(const std::string&) override {}
    void layoutDirection(int64_t) override {}
};

// Runs server, manager, extension host and workspace in one process. The host, manager and
// workspace are process-wide, so SetUp and TearDown both reset them to keep one test's plug-ins
// out of the next.
class PlugInServerTest : public AppServerTest {
protected:
    // Order matters: the base class goes first because the server is built from its members, and
    // the plug-in and the launch responder are in place before the manager is fetched and the
    // queued work is drained.
    void SetUp() override {
        AppServerTest::SetUp();
        ExtensionHost::resetForTesting();
        MRNGadrelPlugInManager::resetForTesting();
        workspace_ = std::make_shared<kestros::install::SimulatedApplicationWorkspace>();
        kestros::install::ApplicationWorkspace::setShared(workspace_);
        kestros::install::ApplicationProxy proxy;
        proxy.bundleIdentifier = kApp;
        proxy.wristKitApp = true;
        proxy.plugIns.push_back({std::string(kApp) + ".ext", kMRNNativeExtensionPoint, {}, {}});
        workspace_->registerApplication(proxy);
        // The attribute ties the plug-in to its app; the tests then look up the running extension
        // by the app's identifier, not by the plug-in's.
        plugIn_ = PlugIn::create("com.example.sundial.ext",
                                 Value::dictionary({{kMRNAppBundleIdentifierAttribute, Value(kApp)}}));
        ExtensionHost::defaultHost().publish(plugIn_);
        // Replaces starting a real process: the plug-in is told it launched with the test's own
        // pid, which belongs to a live process, and with extension_ as its object. The empty
        // optional means no error. It works on the plug-in passed in, not on plugIn_, so a new
        // version published later starts the same way.
        ExtensionHost::defaultHost().setBeginUseResponder([this](const kestros::bundle::PlugInPtr& p) {
            p->simulateLaunch(static_cast<int32_t>(::getpid()), nullptr, extension_);
            return std::optional<kestros::Error>();
        });
        manager_ = MRNGadrelPlugInManager::sharedPlugInManager();
        server_ = MRNGadrelAppServer::init({registry_, installer_, manager_, platform_, nullptr});
        drain();
    }
    // Undoes SetUp from the outside in: the server lets go first since it was handed the manager,
    // then the shared instances are cleared, and the base class comes last. Resetting the host
    // also matters because its responder captured this fixture.
    void TearDown() override {
        server_.reset();
        MRNGadrelAppServer::resetForTesting();
        manager_ = nullptr;
        MRNGadrelPlugInManager::resetForTesting();
        ExtensionHost::resetForTesting();
        kestros::install::ApplicationWorkspace::setShared(nullptr);
        AppServerTest::TearDown();
    }

    std::shared_ptr<kestros::install::SimulatedApplicationWorkspace> workspace_;
    // One object answers for whatever version of the plug-in is launched, so seen keeps growing
    // over restarts within a test.
    std::shared_ptr<RecordingExtension> extension_ = std::make_shared<RecordingExtension>();
    kestros::bundle::PlugInPtr plugIn_;
    std::shared_ptr<MRNGadrelPlugInManager> manager_;
};

TEST_F(PlugInServerTest, AnAppsOperationsReachItsExtensionAndTheExtensionsDataReachesTheApp) {
    auto app = std::make_shared<FakeAppClient>();
    server_->updateLocalConnectionsWithConnection(app, kApp, "C1");
    // The launch and the data are both handed over before the drain, so the list below also proves
    // their order: the extension hears of the connection before it gets that connection's bytes.
    server_->appDidFinishLaunching(kApp, "C1");
    server_->sendDataToCompanion(Bytes{'u', 'p'}, kApp, "C1");
    drain();
    // The parentheses around the vector keep the commas in its braces from splitting the macro's
    // arguments.
    EXPECT_EQ(extension_->seen, (std::vector<std::string>{"connected:C1", "data:up:C1"}));
    for (const auto& a : phoneGot()) EXPECT_NE(a.command.getString("i"), kApp);  // a native app's stays on the wrist

    // The way back starts at the object the plug-in holds for its host, seen through the companion
    // protocol. The assertion stops the test here if the cast fails, as host is dereferenced next.
    auto host = std::dynamic_pointer_cast<MRNCompanionAppServerProtocol>(plugIn_->hostPrincipal());
    ASSERT_NE(host, nullptr);
    host->sendData(Bytes{'d', 'o', 'w', 'n'}, kApp, {"C1"});
    drain();
    ASSERT_EQ(app->data.size(), 1u);
    EXPECT_EQ(app->data[0], (Bytes{'d', 'o', 'w', 'n'}));

    // The app's last connection going ends the extension's use.
    server_->removeLocalConnection(std::string(kApp) + ":C1");
    // The connection was added with app and identifier apart, but is removed by the two joined
    // with a colon: "com.example.sundial:C1".
    drain();
    EXPECT_EQ(manager_->concurrencyManager().extensionForAppIdentifier(kApp), nullptr);
}

// The extension going away, by itself or for a new version of it, reaches the app's connections.
TEST_F(PlugInServerTest, TheAppHearsWhenItsExtensionExitsOrIsReplacedByANewVersion) {
    auto app = std::make_shared<FakeAppClient>();
    server_->updateLocalConnectionsWithConnection(app, kApp, "C1");
    server_->appDidFinishLaunching(kApp, "C1");
    drain();
    // Without a running extension the exit below would have nothing to end, so this is asserted
    // and not merely expected.
    ASSERT_TRUE(plugIn_->isActive());
    // Counts over everything the client has heard since it was made, so the expected numbers add
    // up: 0 at the start, 1 after the exit, 2 after the replacement.
    auto heard = [&] { return std::count(app->calls.begin(), app->calls.end(), "extensionDidTerminate"); };
    EXPECT_EQ(heard(), 0);

    plugIn_->simulateExit();
    drain();
    EXPECT_EQ(heard(), 1);
    EXPECT_EQ(manager_->concurrencyManager().extensionForAppIdentifier(kApp), nullptr);

    // Started again; then a new version of the extension is installed while it runs.
    advance(2s);
    // The app keeps its connection C1 over the exit; announcing the launch again on it is enough
    // to start the extension anew.
    server_->appDidFinishLaunching(kApp, "C1");
    drain();
    ASSERT_TRUE(plugIn_->isActive());
    // Identifier and attributes equal those of plugIn_, so the two versions can be told apart only
    // as objects. The last check therefore compares pointers.
    auto updated = PlugIn::create("com.example.sundial.ext",
                                  Value::dictionary({{kMRNAppBundleIdentifierAttribute, Value(kApp)}}));
    // Both versions share an identifier, so the old one is withdrawn before the new one is
    // published. No further launch is announced: the new version has to be started by the
    // replacement itself.
    ExtensionHost::defaultHost().withdraw(plugIn_);
    ExtensionHost::defaultHost().publish(updated);
    drain();
    EXPECT_EQ(heard(), 2);
    auto record = manager_->concurrencyManager().extensionForAppIdentifier(kApp);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->plugin(), updated) << "the new version runs in its place";
}

// The extension's calls toward its app: data that wants an answer, and a controller it does not know.
TEST_F(PlugInServerTest, TheExtensionsReplyAndUnknownControllerReachTheApp) {
    auto app = std::make_shared<FakeAppClient>();
    server_->updateLocalConnectionsWithConnection(app, kApp, "C1");
    server_->appDidFinishLaunching(kApp, "C1");
    drain();
    auto host = std::dynamic_pointer_cast<MRNCompanionAppServerProtocol>(plugIn_->hostPrincipal());
    ASSERT_NE(host, nullptr);

    // Filled through a reference from the reply block, so it has to outlive the drain that
    // delivers the answer.
    std::vector<Bytes> answers;
    host->sendDataWithReply(Bytes{'a', 's', 'k'}, kApp, {"C1"}, [&](const Bytes& b) { answers.push_back(b); });
    drain();
    ASSERT_EQ(app->data.size(), 1u);
    EXPECT_EQ(app->data[0], (Bytes{'a', 's', 'k'}));
    // The check relies on the fake client answering with the bytes it was sent, so request and
    // answer are both "ask".
    EXPECT_EQ(answers, std::vector<Bytes>{(Bytes{'a', 's', 'k'})}) << "the app's answer reaches the extension";

    host->extensionWithIdentifierGotUnknownInterfaceController(kApp, std::string("DetailController"));
    host->extensionWithIdentifierGotUnknownInterfaceController(kApp, std::nullopt);
    drain();
    EXPECT_EQ(std::count(app->calls.begin(), app->calls.end(), "unknownController:DetailController"), 1);
    EXPECT_EQ(std::count(app->calls.begin(), app->calls.end(), "unknownController:<none>"), 1);
}

// A debugged app's connections end the extension when they go; the record keeps its process alive
// with the unlimited kind while the app is debugged and goes back to the ordinary one after.
TEST_F(PlugInServerTest, TheDebuggedFlagReachesTheAppsConnectionsAndTheRecordsAssertion) {
    auto first = std::make_shared<FakeAppClient>();
    server_->updateLocalConnectionsWithConnection(first, kApp, "C1");
    drain();
    ASSERT_FALSE(first->calls.empty());
    // The first thing a new connection hears is the debugging flag, here 0, even before the app's
    // launch is announced.
    EXPECT_EQ(first->calls.front(), "terminateOnInvalid:0") << "not debugged";
    server_->appDidFinishLaunching(kApp, "C1");
    drain();
    auto record = manager_->concurrencyManager().extensionForAppIdentifier(kApp);
    ASSERT_NE(record, nullptr);
    // A glance loads in the background: the record holds the glance kind.
    server_->appDidBeginBackgroundGlanceUpdate(kApp, "C1");
    drain();
    // Reads the assertion afresh on every call, because the record replaces it when debugging
    // starts or ends. A record without one gives {0, -1} instead of a null dereference.
    auto kind = [&] {
        auto a = record->processAssertion();
        return a ? MRNAssertionKind{a->flags(), a->reason()} : MRNAssertionKind{0, -1};
    };
    EXPECT_EQ(kind(), kMRNGlanceAssertion);

    // Empty options and arguments are enough to mark the app as debugged; the call itself makes
    // the change.
    manager_->appRemoteLaunchWithIdentifier(kApp, Value::dictionary({}), Value::array({}));
    drain();
    // Looks at the newest call, so this holds only while nothing else is sent to the connection
    // after the flag.
    EXPECT_EQ(first->calls.back(), "terminateOnInvalid:1");
    EXPECT_TRUE(record->applicationDebugging());
    EXPECT_EQ(kind(), kMRNStandardAssertion) << "taken again for the debugging";
    // Deadline minus now, in nanoseconds: more than 1000 s must remain. The int64_t factor is
    // needed since 1000 * 1000000000 does not fit in 32 bits.
    EXPECT_GT(record->processAssertionDeadline() - kestros::time::monotonicNanoseconds(), int64_t(1000) * 1000000000)
        << "the debugged kind lasts as long as the debugging";
    // A connection made while debugging is told so at once.
    auto second = std::make_shared<FakeAppClient>();
    server_->updateLocalConnectionsWithConnection(second, kApp, "C2");
    drain();
    ASSERT_FALSE(second->calls.empty());
    EXPECT_EQ(second->calls.front(), "terminateOnInvalid:1");

    manager_->appRemoteTerminateWithIdentifier(kApp);
    drain();
    EXPECT_EQ(first->calls.back(), "terminateOnInvalid:0");
    EXPECT_EQ(second->calls.back(), "terminateOnInvalid:0");
    EXPECT_FALSE(record->applicationDebugging());
    EXPECT_EQ(kind(), kMRNGlanceAssertion) << "taken again for the glance";
    // An upper bound this time: had the debugging deadline been kept, over 1000 s could still
    // remain, while the glance kind may leave 25 s at most.
    EXPECT_LE(record->processAssertionDeadline() - kestros::time::monotonicNanoseconds(), int64_t(25) * 1000000000)
        << "with the glance's limit";
}

// Unlike the test before, nothing is called on the manager to start or end the debugging: the
// phone's messages have to find their way through the server, and the manager is only read.
TEST_F(PlugInServerTest, APhonesDebugLaunchAndTerminateOfANativeAppMarkItsExtensionThroughTheServer) {
    phoneSends(Value::dictionary({{"c", "pd"}, {"pl", true}}));
    phoneSends(Value::dictionary({{"c", "lg"},
                                  {"gi", kApp},
                                  {"tid", 21},
                                  {"lm", "la"},
                                  {"lgbl", 0},
                                  {"xla", Value::array({"-QuillonLocale", "fr_FR"})}}));
    advance(1s);
    // A reference, so the checks and the loop below read the live state.
    auto& cm = manager_->concurrencyManager();
    EXPECT_TRUE(cm.extensionForAppIdentifierIsDebugging(kApp));
    EXPECT_EQ(cm.extensionForAppIdentifierLaunchArgs(kApp), (std::vector<std::string>{"-QuillonLocale", "fr_FR"}));

    phoneSends(Value::dictionary({{"c", "kg"}, {"gi", kApp}, {"tid", 22}}));
    // The launcher watches the app go on the main run loop.
    for (int i = 0; i < 50 && cm.extensionForAppIdentifierIsDebugging(kApp); ++i) {
        // One pass moves time on by 100 ms, runs the main loop without waiting and drains the
        // queues. With 50 passes the wait ends after 5 s, so a flag that never clears fails the
        // check below instead of hanging the test.
        advance(100ms);
        kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, 0.0);
        drain();
    }
    EXPECT_FALSE(cm.extensionForAppIdentifierIsDebugging(kApp));
    // The arguments of the last debug launch stay for the next start of the extension.
    EXPECT_EQ(cm.extensionForAppIdentifierLaunchArgs(kApp), (std::vector<std::string>{"-QuillonLocale", "fr_FR"}));
}

}  // namespace
}  // namespace marionel::testing
