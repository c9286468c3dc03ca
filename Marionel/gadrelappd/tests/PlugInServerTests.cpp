// The extension manager behind the app server, as the daemon wires them: an app's operations reach
// its running extension, and what the extension sends reaches the app's connections.

#include <gtest/gtest.h>
#include <unistd.h>

#include "Marionel/gadrelappd/MRNGadrelPlugInManager.h"
#include "Marionel/gadrelappd/tests/AppServerTestSupport.h"
#include "kestros/bundle/ExtensionHost.h"
#include "kestros/install/ApplicationWorkspace.h"
#include "kestros/runloop/RunLoop.h"

namespace marionel::testing {
namespace {

using kestros::bundle::ExtensionHost;
using kestros::bundle::PlugIn;

using kestros::plist::Bytes;
using namespace std::chrono_literals;

constexpr const char* kApp = "com.example.sundial";

class RecordingExtension : public kestros::Object, public MRNRemoteInterfaceProtocol {
public:
    std::vector<std::string> seen;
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

class PlugInServerTest : public AppServerTest {
protected:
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
        plugIn_ = PlugIn::create("com.example.sundial.ext",
                                 Value::dictionary({{kMRNAppBundleIdentifierAttribute, Value(kApp)}}));
        ExtensionHost::defaultHost().publish(plugIn_);
        ExtensionHost::defaultHost().setBeginUseResponder([this](const kestros::bundle::PlugInPtr& p) {
            p->simulateLaunch(static_cast<int32_t>(::getpid()), nullptr, extension_);
            return std::optional<kestros::Error>();
        });
        manager_ = MRNGadrelPlugInManager::sharedPlugInManager();
        server_ = MRNGadrelAppServer::init({registry_, installer_, manager_, platform_, nullptr});
        drain();
    }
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
    std::shared_ptr<RecordingExtension> extension_ = std::make_shared<RecordingExtension>();
    kestros::bundle::PlugInPtr plugIn_;
    std::shared_ptr<MRNGadrelPlugInManager> manager_;
};

TEST_F(PlugInServerTest, AnAppsOperationsReachItsExtensionAndTheExtensionsDataReachesTheApp) {
    auto app = std::make_shared<FakeAppClient>();
    server_->updateLocalConnectionsWithConnection(app, kApp, "C1");
    server_->appDidFinishLaunching(kApp, "C1");
    server_->sendDataToCompanion(Bytes{'u', 'p'}, kApp, "C1");
    drain();
    EXPECT_EQ(extension_->seen, (std::vector<std::string>{"connected:C1", "data:up:C1"}));
    for (const auto& a : phoneGot()) EXPECT_NE(a.command.getString("i"), kApp);  // a native app's stays on the wrist

    auto host = std::dynamic_pointer_cast<MRNCompanionAppServerProtocol>(plugIn_->hostPrincipal());
    ASSERT_NE(host, nullptr);
    host->sendData(Bytes{'d', 'o', 'w', 'n'}, kApp, {"C1"});
    drain();
    ASSERT_EQ(app->data.size(), 1u);
    EXPECT_EQ(app->data[0], (Bytes{'d', 'o', 'w', 'n'}));

    // The app's last connection going ends the extension's use.
    server_->removeLocalConnection(std::string(kApp) + ":C1");
    drain();
    EXPECT_EQ(manager_->concurrencyManager().extensionForAppIdentifier(kApp), nullptr);
}

TEST_F(PlugInServerTest, APhonesDebugLaunchAndTerminateOfANativeAppMarkItsExtensionThroughTheServer) {
    phoneSends(Value::dictionary({{"c", "pd"}, {"pl", true}}));
    phoneSends(Value::dictionary({{"c", "lg"},
                                  {"gi", kApp},
                                  {"tid", 21},
                                  {"lm", "la"},
                                  {"lgbl", 0},
                                  {"xla", Value::array({"-QuillonLocale", "fr_FR"})}}));
    advance(1s);
    auto& cm = manager_->concurrencyManager();
    EXPECT_TRUE(cm.extensionForAppIdentifierIsDebugging(kApp));
    EXPECT_EQ(cm.extensionForAppIdentifierLaunchArgs(kApp), (std::vector<std::string>{"-QuillonLocale", "fr_FR"}));

    phoneSends(Value::dictionary({{"c", "kg"}, {"gi", kApp}, {"tid", 22}}));
    // The launcher watches the app go on the main run loop.
    for (int i = 0; i < 50 && cm.extensionForAppIdentifierIsDebugging(kApp); ++i) {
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
