// The daemon in its own process under the launcher on this device root, joined through a fabric
// hub to the paired phone that this test plays: the daemon asks the phone for its unlock state at
// start, answers a running-status command with the phone's transaction id, and writes its status
// dump on SIGUSR2.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "Marionel/Generated/MRNProtoMarionelLKSObject.h"
#include "Marionel/Generated/MRNProtoMarionelPlist.h"
#include "Marionel/MarionelCommon/MRNLKSProtobuf.h"
#include "Marionel/MarionelCommon/MRNProtoSerializer.h"
#include "Marionel/MarionelCommon/MRNTransport.h"
#include "kestros/base/UUID.h"
#include "kestros/lks/Fabric.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace marionel {
namespace {

using kestros::plist::Value;
namespace fs = std::filesystem;
namespace kl = kestros::lks;
constexpr auto kWait = std::chrono::seconds(30);
constexpr const char* kLabel = "com.quillon.gadrelappd";
constexpr const char* kWatchID = "3E1B6C2A-7D4F-4A90-B5E8-19C0D2F7A6B4";

class AppServerProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        hubName = "gadrel-" + kestros::UUID::createString();
        auto h = kl::FabricHub::listen(hubName);
        ASSERT_TRUE(h) << h.error().description();
        hub = std::move(*h);
        // This root is the wrist device on the hub; the daemon logs everything to its output.
        fs::create_directories(root() / "Library/Preferences");
        ASSERT_TRUE(kestros::plist::writeFile(root() / "Library/Preferences/com.quillon.kestros.lks.plist",
                                              Value::dictionary({{"DeviceName", "Watch"},
                                                                 {"ModelIdentifier", "Watch6,1"},
                                                                 {"Account", "acct"},
                                                                 {"IsDefaultPairedDevice", true},
                                                                 {"Fabric", hubName}}),
                                              kestros::plist::Format::Xml));
        fs::create_directories(root() / "var/mobile/Library/IdentityServices");
        std::ofstream(root() / "var/mobile/Library/IdentityServices/LocalDeviceID") << kWatchID;
        ASSERT_TRUE(kestros::plist::writeFile(root() / "Library/Preferences/com.quillon.gadrelappd.plist",
                                              Value::dictionary({{"ConsoleLoggingLevel", 7}}), kestros::plist::Format::Xml));
        auto job = kestros::testing::ProcessHarness::jobFromTemplate("Marionel/jobs/com.quillon.gadrelappd.plist",
                                                                     GADRELAPPD_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        job->exitTimeOut = 2;
        harness = std::make_unique<kestros::testing::ProcessHarness>();
        ASSERT_TRUE(harness->install(*job));
    }
    void TearDown() override {
        if (HasFailure() && harness) std::cerr << harness->output(kLabel);
        secure.reset();
        insecure.reset();
        if (phone) phone->detach();
        phone.reset();
        harness.reset();
        if (hub) hub->stop();
        hub.reset();
        ThreadedDeviceTest::TearDown();
    }
    // The commands the phone got, decoded from their envelopes.
    std::vector<Value> phoneGot() const {
        std::vector<Value> out;
        for (const auto& e : phone->received()) {
            if (e.kind != kl::PayloadKind::Protobuf || !e.payload.isData()) continue;
            auto object = MRNProtoMarionelLKSObject::fromData(e.payload.dataValue());
            if (!object || object->type() != kMRNLKSObjectTypePlist) continue;
            auto list = MRNProtoMarionelPlist::fromData(object->objectData());
            if (list) out.push_back(MRNProtoSerializer::dictionaryWithMRNPlist(&*list));
        }
        return out;
    }
    std::optional<Value> waitForCommand(const std::string& c) {
        auto until = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < until) {
            for (const auto& v : phoneGot())
                if (v.getString("c").value_or("") == c) return v;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // waits on another process
        }
        return std::nullopt;
    }

    std::string hubName;
    std::unique_ptr<kl::FabricHub> hub;
    std::unique_ptr<kestros::testing::ProcessHarness> harness;
    kl::EndpointPtr phone;
    kl::ServicePtr secure, insecure;
};

TEST_F(AppServerProcessTest, DaemonAsksThePhoneAnswersItsCommandsAndDumpsItsState) {
    // The phone is on the hub before the daemon starts, so that it hears the first request.
    auto endpoint = kl::Endpoint::connect({"PHONE-P", "Phone", "Phone14,2", "acct", true}, hubName);
    ASSERT_TRUE(endpoint) << endpoint.error().description();
    phone = *endpoint;
    secure = kl::Service::create(kMRNSecureServiceName, phone);
    insecure = kl::Service::create(kMRNInsecureServiceName, phone);
    auto started = harness->start();
    ASSERT_TRUE(started) << started.error().description();

    ASSERT_TRUE(waitForCommand("pr")) << "the first-unlock request";

    // The phone answers, then asks whether an app that is not running runs.
    auto send = [&](const Value& command) {
        const MRNProtoMarionelPlist list = MRNProtoSerializer::mrnPlistWithDictionary(command);
        auto envelope = MRNLKSProtobuf::protobufWithMRNPlist(&list, "");
        ASSERT_TRUE(envelope);
        ASSERT_TRUE(secure->sendProtobuf(*envelope, {std::string(kl::kDeviceDestinationPrefix) + kWatchID}, 200, {},
                                         nullptr, nullptr));
    };
    send(Value::dictionary({{"c", "pd"}, {"pl", true}}));
    send(Value::dictionary({{"c", "gs"}, {"gi", "com.example.trail"}, {"tid", 41}}));
    auto status = waitForCommand("gs");
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, Value::dictionary({{"c", "gs"}, {"tid", 41}, {"d", false}}));

    const int pid = harness->pid(kLabel);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGUSR2), 0);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "======== Gadrel Daemon gadrelappd"));
    EXPECT_TRUE(harness->waitForOutput(kLabel, "-------- QPC Connected Applications"));
    EXPECT_GT(harness->pid(kLabel), 0) << "the signal does not end the daemon";
}

}  // namespace
}  // namespace marionel
