// nearbeld under the launcher on a radio medium, with several client processes advertising at
// once: their payloads share the device's one advertisement, packed by priority, as another
// program of the device lists it; a payload that does not fit is told pending and goes on air
// when room is made.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"
#include "NearbeldTestProgram.h"

namespace {

using kestros::plist::Value;
using nearbeld::testing::advertise;
using nearbeld::testing::NearbeldLauncherTest;
using nearbeld::testing::Program;

// The company identifier as it leads the listed manufacturer data (least significant byte first).
constexpr const char* kCompany = "1b0e";
// The listed manufacturer data leaves out the structure's length byte and its 0xFF.
constexpr size_t kStructureHeader = 2;
constexpr size_t kStructureMax = 28;

std::string started(int seamloType) {
    return R"({"kEventType": "kSeamloAdvertisingStartedOfType", "kSeamloType": )" + std::to_string(seamloType) + "}";
}
std::string pending(int seamloType) {
    return R"({"kEventType": "kSeamloAdvertisingPendingOfType", "kSeamloType": )" + std::to_string(seamloType) + "}";
}

class NearbeldAdvertisingProcessTest : public NearbeldLauncherTest {
protected:
    void beforeThreads() override {
        NearbeldLauncherTest::beforeThreads();
        startMedium();
    }
    void SetUp() override {
        NearbeldLauncherTest::SetUp();
        if (HasFatalFailure()) return;
        entitle("nearbeldctl", Value::dictionary({{"com.quillon.nearbeld-seamlo", Value(true)}}));
        startDaemon();
    }
    // Clients first: each one's going is a removal the daemon must still be up to take.
    void stopPrograms() override { clients_.clear(); }

    // A Seamlo client that told its power state; the test owns it through clients_.
    Program* connect(const std::string& name) {
        clients_.push_back(std::make_unique<Program>(kestros::testing::installedProgram(NEARBELDCTL_BINARY),
                                                     std::vector<std::string>{"connect", "kNBRSEAMLO", "--name", name}));
        Program* client = clients_.back().get();
        EXPECT_GT(client->pid(), 0);
        EXPECT_EQ(client->readLine(), R"({"kEventType": "kNBLObjectPoweredOn"})") << name;
        return client;
    }
    void disconnect(Program* client) {
        std::erase_if(clients_, [&](const auto& c) { return c.get() == client; });
    }

    // The manufacturer data of the daemon's advertisers as `kestrosctl bt list` shows them.
    static std::vector<std::string> listedAdvertisements() {
        Program list(KESTROSCTL_BINARY, {"bt", "list"});
        std::istringstream lines(list.readAll());
        std::vector<std::string> out;
        for (std::string line; std::getline(lines, line);) {
            const std::string lead = "  advertiser ";
            if (line.rfind(lead, 0) != 0) continue;
            std::istringstream words(line.substr(lead.size()));
            std::string id, data;
            words >> id >> data;
            out.push_back(data);
        }
        return out;
    }

    // Lists until one advertiser carries `expected` (a restart of the advertisement may be under
    // way when a list is taken); the last listing otherwise.
    static std::vector<std::string> listUntil(const std::string& expected) {
        std::vector<std::string> listed;
        for (int attempt = 0; attempt < 50; ++attempt) {
            listed = listedAdvertisements();
            if (std::find(listed.begin(), listed.end(), expected) != listed.end()) break;
        }
        return listed;
    }

    // The next line of `client` that is not `skipped` (repeated notices of one state).
    static std::string nextOtherThan(Program& client, const std::string& skipped) {
        std::string line;
        for (int i = 0; i < 50; ++i) {
            line = client.readLine();
            if (line != skipped) break;
        }
        return line;
    }

    std::vector<std::unique_ptr<Program>> clients_;
};

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& e : v) s += e + "\n";
    return s;
}

TEST_F(NearbeldAdvertisingProcessTest, ClientsShareOneStructurePackedByPriorityAndOneThatDoesNotFitIsPending) {
    // Lower priority first: the order of the structure is the priority's, not the arrival's.
    Program* low = connect("lowclient");
    ASSERT_EQ(advertise(*low, 0, "5a17c308"), started(0));
    Program* high = connect("highclient");
    ASSERT_EQ(advertise(*high, 2, "0102030405060708"), started(2));

    // [company][type 14][8][payload][type 12][4][payload]
    const std::string packed = std::string(kCompany) + "0e08" + "0102030405060708" + "0c04" + "5a17c308";
    auto listed = listUntil(packed);
    ASSERT_NE(std::find(listed.begin(), listed.end(), packed), listed.end()) << joined(listed);
    EXPECT_EQ(listed.size(), 1u) << "one structure for all clients\n" << joined(listed);
    EXPECT_LE(packed.size() / 2 + kStructureHeader, kStructureMax);

    // 14 bytes are taken and 12 are left for the payload of the middle priority: 13 do not fit.
    // Nothing is cut, the structure on air stays as it was, and the client is told pending.
    Program* big = connect("bigclient");
    const std::string bigPayload = "a1a2a3a4a5a6a7a8a9aaabacad";
    EXPECT_EQ(advertise(*big, 1, bigPayload), pending(1));
    EXPECT_TRUE(harness.waitForOutput(kLabel, "Can't fit adv data of length: 13 for type: 13, remaining length: 12"));
    listed = listUntil(packed);
    EXPECT_EQ(listed, std::vector<std::string>{packed});

    // The highest priority goes away: the pending payload is packed ahead of the lowest one and
    // its client is told started; the remaining client hears nothing new.
    disconnect(high);
    EXPECT_EQ(nextOtherThan(*big, pending(1)), started(1));
    const std::string repacked = std::string(kCompany) + "0d0d" + bigPayload + "0c04" + "5a17c308";
    listed = listUntil(repacked);
    EXPECT_EQ(listed, std::vector<std::string>{repacked});
    EXPECT_LE(repacked.size() / 2 + kStructureHeader, kStructureMax);
}

TEST_F(NearbeldAdvertisingProcessTest, AFullStructureLeavesALowerPriorityPendingUntilTheFullOneStops) {
    // 22 bytes at offset 4 fill all 28: nothing of a lower priority fits after them.
    Program* full = connect("fullclient");
    const std::string fullPayload = "00112233445566778899aabbccddeeff001122334455";
    ASSERT_EQ(advertise(*full, 2, fullPayload), started(2));
    Program* low = connect("lowclient");
    EXPECT_EQ(advertise(*low, 0, "5a17c308"), pending(0));
    const std::string packed = std::string(kCompany) + "0e16" + fullPayload;
    auto listed = listUntil(packed);
    EXPECT_EQ(listed, std::vector<std::string>{packed});
    EXPECT_EQ(packed.size() / 2 + kStructureHeader, kStructureMax);

    full->writeLine("kEventType=kSeamloRequestStopAdvertisingOfType kSeamloType=2");
    EXPECT_EQ(nextOtherThan(*low, pending(0)), started(0));
    const std::string alone = std::string(kCompany) + "0c04" + "5a17c308";
    listed = listUntil(alone);
    EXPECT_EQ(listed, std::vector<std::string>{alone});
}

}  // namespace
