// Two devices on one radio medium, as a wearer has them: two device roots, each with its own
// launcher running nearbeld from its job description, the medium broker between them, and on
// each device a client process of the daemon. What one device's client asks reaches the other
// device's client only through the air.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/testing/TwoDevicesTest.h"

namespace {

using kestros::plist::Value;
using Child = kestros::testing::ChildProcess;
using kestros::testing::TestDevice;
using kestros::testing::TwoDevicesTest;

constexpr const char* kLabel = "com.quillon.nearbeld";
constexpr const char* kJobTemplate = "nearbeld/jobs/com.quillon.nearbeld.plist";
constexpr const char* kStateOn = R"({"kEventType": "kStateChanged", "kDaemonState": "kNBRPowerStateBluetoothOn"})";
constexpr const char* kStateOff = R"({"kEventType": "kStateChanged", "kDaemonState": "kNBRPowerStateBluetoothOff"})";
// Only a hung program reaches it.
constexpr auto kWait = kestros::testing::ProcessHarness::kWait;

// The text of a key in a line the client prints: a quoted string, or the hex between < and >.
std::string field(const std::string& line, const std::string& key) {
    const std::string quotedKey = "\"" + key + "\": ";
    auto at = line.find(quotedKey);
    if (at == std::string::npos) return {};
    at += quotedKey.size();
    if (at >= line.size()) return {};
    const char open = line[at];
    const char close = open == '"' ? '"' : open == '<' ? '>' : 0;
    if (!close) return {};
    const auto end = line.find(close, at + 1);
    return end == std::string::npos ? std::string() : line.substr(at + 1, end - at - 1);
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class NearbeldTwoDevicesTest : public TwoDevicesTest {
protected:
    NearbeldTwoDevicesTest()
        : TwoDevicesTest({"nearbeld-two", kLabel, KESTROS_LAUNCHER_PROGRAM, KESTROS_RADIO_MEDIUM_PROGRAM}) {}

    // The launcher holds the daemon's service name from then on: a client may connect.
    void waitUntilReady(TestDevice& d) override {
        ASSERT_TRUE(d.launcher->lineContaining("kestros-launcher: serving ")) << d.name << ":\n" << d.launcher->output();
    }
    void stopPrograms() override { clients_.clear(); }

    // nearbeld's job, and the entitlement of the Seamlo client.
    void layOut(const TestDevice& d) override {
        d.installJob(kJobTemplate, NEARBELD_BINARY);
        if (HasFatalFailure()) return;
        d.entitle("nearbeldctl", Value::dictionary({{"com.quillon.nearbeld-seamlo", Value(true)}}));
    }

    // A client of the device's daemon (nearbeldctl connect ...), kept until the test ends; null
    // when it could not start.
    Child* client(const TestDevice& d, const std::vector<std::string>& args) {
        std::vector<std::string> words{"connect"};
        words.insert(words.end(), args.begin(), args.end());
        // What it says on standard error (a refusal, a lost daemon) comes among its events.
        auto c = Child::spawn(kestros::testing::installedProgram(NEARBELDCTL_BINARY, d.root), words, d.options(true));
        if (!c) return nullptr;
        clients_.push_back(std::move(c));
        return clients_.back().get();
    }

    // kestrosctl on the device; its exit status and output.
    std::pair<int, std::string> ctl(const TestDevice& d, const std::vector<std::string>& words) {
        auto run = Child::run(KESTROSCTL_BINARY, words, d.options(true));
        return {run.status, std::move(run.output)};
    }

    // A Seamlo client on the device, told the daemon's object is powered on; null when not.
    Child* seamloClient(const TestDevice& d, const std::string& name) {
        Child* c = client(d, {"kNBRSEAMLO", "--name", name});
        if (!c) return nullptr;
        const auto first = c->nextLine();
        EXPECT_EQ(first.value_or(""), R"({"kEventType": "kNBLObjectPoweredOn"})") << d.name;
        return first && *first == R"({"kEventType": "kNBLObjectPoweredOn"})" ? c : nullptr;
    }

    std::vector<std::unique_ptr<Child>> clients_;
};

TEST_F(NearbeldTwoDevicesTest, EachDeviceTellsItsOwnPowerStateAndHearsItsOwnSwitch) {
    Child* stateA = client(a, {"kNBRSTATE", "--name", "wriststate"});
    Child* stateB = client(b, {"kNBRSTATE", "--name", "phonestate"});
    ASSERT_TRUE(stateA && stateB);
    Child &onA = *stateA, &onB = *stateB;
    EXPECT_EQ(onA.nextLine().value_or(""), kStateOn);
    EXPECT_EQ(onB.nextLine().value_or(""), kStateOn);

    auto [status, output] = ctl(a, {"bt", "power", "off"});
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(onA.nextLine().value_or(""), kStateOff) << onA.output();

    // B's switch is its own: a new client there is still told on, and B's first one heard nothing.
    Child* laterOnB = client(b, {"kNBRSTATE", "--name", "phonestate2"});
    ASSERT_TRUE(laterOnB);
    EXPECT_EQ(laterOnB->nextLine().value_or(""), kStateOn);
    onB.drain();
    EXPECT_EQ(onB.output(), std::string(kStateOn) + "\n");

    std::tie(status, output) = ctl(a, {"bt", "power", "on"});
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(onA.nextLine().value_or(""), kStateOn) << onA.output();
}

// The link's ATT MTU on both devices: the smallest there is, and a common one.
class NearbeldTwoDevicesLinkTest : public NearbeldTwoDevicesTest, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(Mtu, NearbeldTwoDevicesLinkTest, ::testing::Values(23, 185),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

TEST_P(NearbeldTwoDevicesLinkTest, AnAdvertisedActivityIsFoundConnectedToAndCarriesAMessageWhole) {
    for (TestDevice* d : {&a, &b}) {
        auto [status, output] = ctl(*d, {"bt", "mtu", std::to_string(GetParam())});
        ASSERT_EQ(status, 0) << output;
    }
    // The two are paired: the Seamlo characteristic serves an encrypted link only.
    auto [statusA, idA] = ctl(a, {"bt", "id"});
    auto [statusB, idB] = ctl(b, {"bt", "id"});
    ASSERT_EQ(statusA, 0) << idA;
    ASSERT_EQ(statusB, 0) << idB;
    ASSERT_EQ(ctl(a, {"bt", "bond", idB.substr(0, idB.find('\n'))}).first, 0);
    ASSERT_EQ(ctl(b, {"bt", "bond", idA.substr(0, idA.find('\n'))}).first, 0);
    Child* seamloA = seamloClient(a, "wristseamlo");
    Child* seamloB = seamloClient(b, "phoneseamlo");
    ASSERT_TRUE(seamloA && seamloB);
    Child &onA = *seamloA, &onB = *seamloB;

    // The daemon publishes its GATT service right after telling the power state; until then a
    // start is refused and the client asks again.
    const std::string activity = "5a17c308e1";
    std::optional<std::string> answer;
    for (int attempt = 0; attempt < 200; ++attempt) {
        onA.send("kEventType=kSeamloRequestStartAdvertisingOfType kSeamloType=0 kSeamloData=0x" + activity);
        answer = onA.nextLine();
        if (!answer || answer->find("Seamlo Service is not added") == std::string::npos) break;
    }
    ASSERT_EQ(answer.value_or(""), R"({"kEventType": "kSeamloAdvertisingStartedOfType", "kSeamloType": 0})");

    onB.send("kEventType=kSeamloRequestStartScanningForType kSeamloType=0");
    auto started = onB.lineContaining("kSeamloScanningStartedForType");
    ASSERT_TRUE(started) << onB.output();
    auto discovered = onB.lineContaining(R"("kEventType": "kSeamloDiscoveredActivity")");
    ASSERT_TRUE(discovered) << onB.output();
    EXPECT_EQ(field(*discovered, "kSeamloData"), activity) << *discovered;
    const std::string peerA = field(*discovered, "kPuckUUID");
    ASSERT_FALSE(peerA.empty()) << *discovered;

    onB.send("kEventType=kSeamloRequestConnectToPeer kSeamloArgumentPeerUUID=" + peerA);
    auto connectedB = onB.lineContaining("kSeamloDidConnectToPeer");
    ASSERT_TRUE(connectedB) << onB.output();
    EXPECT_EQ(field(*connectedB, "kError"), "") << *connectedB;
    EXPECT_EQ(field(*connectedB, "kPuckUUID"), peerA);
    auto connectedA = onA.lineContaining("kSeamloDidConnectToPeer");
    ASSERT_TRUE(connectedA) << onA.output();
    const std::string peerB = field(*connectedA, "kPuckUUID");
    EXPECT_FALSE(peerB.empty()) << *connectedA;
    EXPECT_NE(peerB, peerA);

    std::vector<uint8_t> message(60000);
    for (size_t i = 0; i < message.size(); ++i) message[i] = uint8_t((i * 131 + i / 251) & 0xFF);
    onB.send("kEventType=kSeamloRequestSendData kSeamloArgumentPeerUUID=" + peerA + " kSeamloData=0x" + hex(message));
    // Thousands of writes through the broker: bounded, but with room for a loaded machine.
    auto received = onA.lineContaining("kSeamloDidReceiveData", 3 * kWait);
    ASSERT_TRUE(received) << onA.output().substr(0, 4000);
    EXPECT_EQ(field(*received, "kPuckUUID"), peerB);
    const std::string got = field(*received, "kSeamloData");
    EXPECT_EQ(got.size(), 2 * message.size());
    EXPECT_TRUE(got == hex(message)) << "the message arrived changed";
    auto sent = onB.lineContaining(R"("kEventType": "kSeamloRequestSendData")");
    ASSERT_TRUE(sent) << onB.output().substr(0, 4000);
    EXPECT_EQ(field(*sent, "kError"), "");

    // And back the other way, as notifications of A's characteristic.
    std::vector<uint8_t> reply(message.rbegin(), message.rend());
    onA.send("kEventType=kSeamloRequestSendData kSeamloArgumentPeerUUID=" + peerB + " kSeamloData=0x" + hex(reply));
    auto answered = onB.lineContaining("kSeamloDidReceiveData", 3 * kWait);
    ASSERT_TRUE(answered) << onB.output().substr(0, 4000);
    EXPECT_EQ(field(*answered, "kPuckUUID"), peerA);
    EXPECT_TRUE(field(*answered, "kSeamloData") == hex(reply)) << "the reply arrived changed";

    // B's client dies: its daemon lets the link go, which A's client is told of.
    onB.kill();
    auto disconnected = onA.lineContaining("kSeamloDidDisconnectFromPeer");
    ASSERT_TRUE(disconnected) << onA.output().substr(0, 4000);
    EXPECT_EQ(field(*disconnected, "kPuckUUID"), peerB);

    onA.drain();
    onB.drain();
    EXPECT_EQ(occurrences(onA.output(), "kSeamloDidConnectToPeer"), 1u);
    EXPECT_EQ(occurrences(onB.output(), "kSeamloDidConnectToPeer"), 1u);
    EXPECT_EQ(occurrences(onA.output(), "kSeamloDidReceiveData"), 1u);
}

}  // namespace
