// The phone's peer services as the wrist device sees them: velorad runs under the launcher on a
// phone root that joins a device fabric hub served by this test, and the test is the paired wrist
// device (and a third device of the same account) on that hub.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "kestros/base/UUID.h"
#include "kestros/lks/Fabric.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "velorad/Peer/VLDPBDeviceMessages.h"
#include "velorad/Peer/VLDSharedDataConnection.h"

namespace {

namespace fs = std::filesystem;
namespace kl = kestros::lks;
using kestros::plist::Value;
using namespace std::chrono_literals;

constexpr const char* kLabel = "com.quillon.velorad";
constexpr const char* kPhoneID = "6A1C9E4B-2F3D-4B7A-9C1E-5D8F0A2B3C4D";

struct WristCore : VLDSharedDataConnectionDelegate {
    void sharedDataConnectionDidUpdateSharedData(VLDSharedDataConnection&, const VLDSharedData&) override {}
};

class PeerProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        hubName = "velorad-peer-" + kestros::UUID::createString();
        auto h = kl::FabricHub::listen(hubName);
        ASSERT_TRUE(h) << h.error().description();
        hub = std::move(*h);
        // This root is the phone on the hub.
        fs::create_directories(root() / "Library/Preferences");
        ASSERT_TRUE(kestros::plist::writeFile(root() / "Library/Preferences/com.quillon.kestros.lks.plist",
                                              Value::dictionary({{"DeviceName", "Phone"},
                                                                 {"ModelIdentifier", "Phone14,2"},
                                                                 {"Account", "acct"},
                                                                 {"IsDefaultPairedDevice", true},
                                                                 {"Fabric", hubName}}),
                                              kestros::plist::Format::Xml));
        fs::create_directories(root() / "System/Library/Kestros");
        ASSERT_TRUE(kestros::plist::writeFile(root() / "System/Library/Kestros/DeviceInfo.plist",
                                              Value::dictionary({{"DeviceClass", "Phone"}}), kestros::plist::Format::Xml));
        fs::create_directories(root() / "var/mobile/Library/IdentityServices");
        std::ofstream(root() / "var/mobile/Library/IdentityServices/LocalDeviceID") << kPhoneID;
        auto job = kestros::testing::ProcessHarness::jobFromTemplate("velorad/jobs/com.quillon.velorad.plist", VELORAD_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        harness = std::make_unique<kestros::testing::ProcessHarness>();
        ASSERT_TRUE(harness->install(*job));
        ASSERT_TRUE(harness->start());
        ASSERT_TRUE(harness->waitForOutput(kLabel, "velorad finished post launch setup")) << harness->output(kLabel);

        kl::DeviceRecord wristRecord{"WRIST-1", "Wrist", "Wrist3,1", "acct", true};
        wristRecord.productName = "Wrist OS";
        wristRecord.productVersion = "4.2";
        auto w = kl::Endpoint::attach(wristRecord, hub->fabric());
        ASSERT_TRUE(w) << w.error().description();
        wrist = *w;
    }
    void TearDown() override {
        connection.reset();
        if (third) third->detach();
        if (wrist) wrist->detach();
        if (harness) {
            harness->stop(kLabel);
            std::string out = harness->output(kLabel);
            for (const char* report : {"Sanitizer", "runtime error:"}) EXPECT_EQ(out.find(report), std::string::npos) << out;
        }
        harness.reset();
        if (hub) hub->stop();
        hub.reset();
        ThreadedDeviceTest::TearDown();
    }

    std::string hubName;
    std::unique_ptr<kl::FabricHub> hub;
    std::unique_ptr<kestros::testing::ProcessHarness> harness;
    kl::EndpointPtr wrist;
    kl::EndpointPtr third;
    std::shared_ptr<WristCore> core = std::make_shared<WristCore>();
    std::shared_ptr<VLDSharedDataConnection> connection;
};

TEST_F(PeerProcessTest, ThePhoneAnswersItsWristWithTheSharedRecordAndIgnoresAThirdDevice) {
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Starting Shared Data Service")) << harness->output(kLabel);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Starting Peer Location Service")) << harness->output(kLabel);

    // A third device of the account asks the phone for the record: it is not the paired device.
    auto t = kl::Endpoint::attach(kl::DeviceRecord{"TABLET-1", "Tablet", "Tablet5,1", "acct", false}, hub->fabric());
    ASSERT_TRUE(t);
    third = *t;
    auto thirdService = kl::Service::create(VLDDeviceServiceIdentifier, third);
    kestros::plist::Dictionary options;
    options.set(kl::LKSSendMessageOptionExpectsPeerResponseKey, true);
    std::string id;
    std::optional<kestros::Error> error;
    ASSERT_TRUE(thirdService->sendProtobuf(kl::Protobuf({}, 1, false), {std::string(kl::kDeviceDestinationPrefix) + kPhoneID},
                                           300, std::move(options).freeze(), &id, &error));

    connection = VLDSharedDataConnection::initWithDelegate(core, wrist);
    std::promise<std::optional<VLDSharedData>> answered;
    connection->getSharedDataFromPeerUseCache(false, [&](std::optional<VLDSharedData> d) { answered.set_value(d); });
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready) << harness->output(kLabel);
    auto record = future.get();
    ASSERT_TRUE(record) << harness->output(kLabel);
    EXPECT_TRUE(record->hostname) << record->description();
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Sending VLDCC Peer Data now!")) << harness->output(kLabel);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "fromId device:TABLET-1")) << harness->output(kLabel);

    // The phone answered the wrist, never the third device.
    for (const auto& e : third->received()) EXPECT_FALSE(e.isResponse) << e.service;
}

}  // namespace
