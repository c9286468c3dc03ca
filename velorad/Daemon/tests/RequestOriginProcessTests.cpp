// The running daemon on a wrist device's root answers the loopback assistant server's
// request-origin question with the position the location service holds for it.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kestros/af/AFPreferences.h"
#include "kestros/af/AFServiceValues.h"
#include "kestros/af/AFServices.h"
#include "kestros/location/SimulatedLocation.h"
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

constexpr const char* kLabel = "com.quillon.velorad";

class RequestOriginProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{af::kAssistantClientEntitlement, Value(true)}})));
    }
    void TearDown() override {
        if (connection) connection->invalidate();
        connection.reset();
        if (harness) {
            harness->stop(kLabel);
            const std::string out = harness->output(kLabel);
            for (const char* report : {"Sanitizer", "runtime error:"}) EXPECT_EQ(out.find(report), std::string::npos) << out;
        }
        harness.reset();
        server.reset();
        ThreadedDeviceTest::TearDown();
    }
    void start() {
        AceServer::Options options;
        options.trustAnchorPath = kestros::root::path("/System/Library/Kestros/TrustAnchors.pem").string();
        server = std::make_unique<AceServer>(options);
        ASSERT_TRUE(server->ok());
        server->setRequestOriginQuery(AceServer::RequestOriginQuery{"Kilometer", 5, 60});
        ASSERT_TRUE(kestros::plist::writeFile(kestros::root::path("/System/Library/Kestros/DeviceInfo.plist"),
                                              Value::dictionary({{"DeviceClass", Value("Watch")}}),
                                              kestros::plist::Format::Xml));
        // The location service of the wrist's root holds a fix from 4 s before the daemon starts.
        const auto fix = kestros::root::path(kestros::location::kSimulatedFixPath);
        std::filesystem::create_directories(fix.parent_path());
        ASSERT_TRUE(kestros::plist::writeFile(fix,
                                              Value::dictionary({{"Latitude", Value(56.4621)},
                                                                 {"Longitude", Value(-2.9707)},
                                                                 {"HorizontalAccuracy", Value(35)},
                                                                 {"Age", Value(4)}}),
                                              kestros::plist::Format::Xml));
        af::_RIVevodazuvudSetValueForKey("Default Server URL", Value(server->url("")));
        af::AFInternalPreferencesSynchronize();

        harness = std::make_unique<ProcessHarness>();
        auto job = ProcessHarness::jobFromTemplate("velorad/jobs/com.quillon.velorad.plist", VELORAD_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        ASSERT_TRUE(harness->install(*job));
        auto started = harness->start();
        ASSERT_TRUE(started) << started.error().description();
        ASSERT_TRUE(harness->waitForOutput(kLabel, "velorad finished post launch setup")) << harness->output(kLabel);

        connection = q::ObjectConnection::toService(af::kAssistantClientServiceName);
        connection->setRemoteObjectInterface(af::AFClientServiceQPCInterface());
        connection->setExportedInterface(af::AFClientServiceDelegateQPCInterface());
        connection->resume();
    }
    void ask(const std::string& text) {
        af::AFRequestInfo info;
        info.text = text;
        connection->remoteObjectProxy<af::AFClientService>().call<&af::AFClientService::startRequestWithInfo>(
            af::AFRequestInfoToPlist(info));
    }
    // The first object of a class on any connection.
    static const AceServer::Item* find(const std::vector<AceServer::Connection>& cs, const std::string& className) {
        for (const auto& c : cs)
            for (const auto& i : c.items)
                if (i.kind == AceServer::Item::Kind::Object && i.className == className) return &i;
        return nullptr;
    }

    std::unique_ptr<AceServer> server;
    std::unique_ptr<ProcessHarness> harness;
    q::ObjectConnection::Ptr connection;
};

TEST_F(RequestOriginProcessTest, TheWristAnswersTheServersRequestOriginQuestionWithTheLocationServicesFix) {
    start();
    ask("how far is the Tayport ferry");
    const bool answered = server->waitFor(
        [](const std::vector<AceServer::Connection>& cs) { return find(cs, "SetRequestOrigin") != nullptr; },
        ProcessHarness::kWait);
    ASSERT_TRUE(answered) << harness->output(kLabel);
    const auto seen = server->connections();
    const auto* origin = find(seen, "SetRequestOrigin");
    ASSERT_TRUE(origin->refId);
    EXPECT_EQ(origin->refId->rfind("srv-", 0), 0u) << "it answers the server's question: " << *origin->refId;
    EXPECT_DOUBLE_EQ(origin->numbers.at("latitude"), 56.4621);
    EXPECT_DOUBLE_EQ(origin->numbers.at("longitude"), -2.9707);
    EXPECT_DOUBLE_EQ(origin->numbers.at("horizontalAccuracy"), 35);
    EXPECT_GE(origin->numbers.at("age"), 4);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Requesting best location")) << harness->output(kLabel);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Asking for location from peer")) << "the wrist asks its phone too";
}

}  // namespace
