// Acoustic identification in the running daemon: velorad and the acoustic-signature host run as
// their own jobs under the launcher on the test's device root, the assistant server is the
// loopback one, and this test is a client asking for an identification.
#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kestros/af/AFPreferences.h"
#include "kestros/af/AFServiceValues.h"
#include "kestros/af/AFServices.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/root/Root.h"
#include "kestros/testing/AceServer.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace {

namespace af = kestros::af;
namespace q = kestros::qpc;
using kestros::plist::Value;
using kestros::testing::AceServer;
using kestros::testing::ProcessHarness;

// The harness is asked for a job's output and for its stop report by these labels. Each one equals
// the file name, without its extension, of a job template that start installs, so a renamed
// template needs its label changed too.
constexpr const char* kDaemon = "com.quillon.velorad";
constexpr const char* kSignatureHost = "com.quillon.velora.acousticsignature";

class AcousticSignatureProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{af::kAssistantClientEntitlement, Value(true)}})));
    }
    void TearDown() override {
        // The client lets go first, then the jobs are stopped, and the server goes last, so the
        // daemon is stopped while the server it was pointed at still exists. The null checks cover
        // a start that returned early.
        if (connection) connection->invalidate();
        connection.reset();
        if (harness) {
            // An empty string is the passing answer. The loop asks for the signature host even
            // after a test that never installed it, and that answer must be empty as well.
            for (const char* label : {kDaemon, kSignatureHost})
                EXPECT_EQ(harness->stopAndFindReport(label), "") << label;
        }
        harness.reset();
        server.reset();
        ThreadedDeviceTest::TearDown();
    }
    void start(bool withSignatureHost) {
        AceServer::Options options;
        options.trustAnchorPath = kestros::root::path("/System/Library/Kestros/TrustAnchors.pem").string();
        server = std::make_unique<AceServer>(options);
        ASSERT_TRUE(server->ok());
        // velorad runs as a process of its own, so the device class is given to it as a file under
        // the device root and not as an answer set inside this process.
        ASSERT_TRUE(kestros::plist::writeFile(kestros::root::path("/System/Library/Kestros/DeviceInfo.plist"),
                                              Value::dictionary({{"DeviceClass", Value("Phone")}}),
                                              kestros::plist::Format::Xml));
        // The loopback address is known only once the server is up, and it has to be stored and
        // synchronised before the harness starts the daemon that will read it.
        af::_RIVevodazuvudSetValueForKey("Default Server URL", Value(server->url("")));
        af::AFInternalPreferencesSynchronize();

        harness = std::make_unique<ProcessHarness>();
        std::vector<std::pair<std::string, std::string>> jobs{{"velorad/jobs/com.quillon.velorad.plist", VELORAD_BINARY}};
        if (withSignatureHost)
            jobs.emplace_back("kestros/jobs/com.quillon.velora.acousticsignature.plist", ACOUSTIC_SIGNATURE_BINARY);
        ASSERT_TRUE(harness->installTemplates(jobs));
        auto started = harness->start();
        ASSERT_TRUE(started) << started.error().description();
        // The client connects only after the daemon has logged the end of its setup.
        ASSERT_TRUE(harness->waitForOutput(kDaemon, "velorad finished post launch setup")) << harness->output(kDaemon);

        connection = q::ObjectConnection::toService(af::kAssistantClientServiceName);
        connection->setRemoteObjectInterface(af::AFClientServiceQPCInterface());
        connection->setExportedInterface(af::AFClientServiceDelegateQPCInterface());
        // The daemon's calls back to its client land on this plain delegate. Both interfaces and
        // the object are in place before resume lets messages through.
        connection->setExportedObject<af::AFClientServiceDelegate>(std::make_shared<af::AFClientServiceDelegate>());
        connection->resume();
    }
    // The acoustic-ID commands go out opportunistically, on the connection a text request opened.
    void connectWithARequest() {
        af::AFRequestInfo info;
        info.text = "what is playing at the Fennick Street hall";
        connection->remoteObjectProxy<af::AFClientService>().call<&af::AFClientService::startRequestWithInfo>(
            af::AFRequestInfoToPlist(info));
        // Waiting for the loaded line means identify is not called until the text request has a
        // session up.
        ASSERT_TRUE(harness->waitForOutput(kDaemon, "Assistant Loaded Version: 1")) << harness->output(kDaemon);
    }
    void identify() {
        auto options = af::AFSpeechRequestOptions::initWithActivationEvent(af::kAFSpeechEventButton);
        options.useAutomaticEndpointing = false;
        // The call returns without a result, so each test learns how the identification went from
        // the daemon's output or the server's connections.
        connection->remoteObjectProxy<af::AFClientService>().call<&af::AFClientService::startAcousticIDRequestWithOptions>(
            af::AFSpeechRequestOptionsToPlist(options), Value());
    }
    // Looks through the commands of every connection given, so it serves both as the condition of
    // waitFor and as a check on a snapshot of connections.
    static bool sent(const std::vector<AceServer::Connection>& cs, const std::string& className) {
        for (const auto& c : cs) {
            const auto classes = c.classNames();
            if (std::find(classes.begin(), classes.end(), className) != classes.end()) return true;
        }
        return false;
    }

    std::unique_ptr<AceServer> server;
    std::unique_ptr<ProcessHarness> harness;
    q::ObjectConnection::Ptr connection;
};

// The capture's PCM goes to the host, its signature comes back, and the daemon sends it to the
// server as a search of the session it opened.
TEST_F(AcousticSignatureProcessTest, TheHostsSignatureOfTheCaptureReachesTheServerAsASearch) {
    start(true);
    connectWithARequest();
    identify();
    const bool searched = server->waitFor([](const auto& cs) { return sent(cs, "AISearch"); }, ProcessHarness::kWait);
    ASSERT_TRUE(searched) << harness->output(kDaemon);
    // Read without waiting: the session start goes out ahead of the search, so it must be there
    // once the search has arrived.
    EXPECT_TRUE(sent(server->connections(), "AIStartSession"));
    EXPECT_TRUE(harness->waitForOutput(kSignatureHost, "serving com.quillon.velora.acousticsignature"));
    EXPECT_TRUE(harness->waitForOutput(kDaemon, "acousticFingerprinter:hasFingerprint:duration:"));
}

// Without the host the signature never comes: the session opens, no search follows.
TEST_F(AcousticSignatureProcessTest, WithoutTheHostNoSearchIsSent) {
    start(false);
    connectWithARequest();
    identify();
    // This line shows that the daemon got as far as asking for a signature, so the missing search
    // below is not just a request that never began.
    ASSERT_TRUE(harness->waitForOutput(kDaemon, "Getting signature for duration")) << harness->output(kDaemon);
    ASSERT_TRUE(server->waitFor([](const auto& cs) { return sent(cs, "AIStartSession"); }, ProcessHarness::kWait))
        << harness->output(kDaemon);
    // An absence can only be watched for a while: a passing run spends the whole 1.5 s here, after
    // the session start has been seen.
    EXPECT_FALSE(server->waitFor([](const auto& cs) { return sent(cs, "AISearch"); }, std::chrono::milliseconds(1500)));
    EXPECT_EQ(harness->output(kDaemon).find("acousticFingerprinter:hasFingerprint:duration:"), std::string::npos);
}

}  // namespace
