// nearbeld under the launcher on a radio medium, with a Seamlo client process: what the client
// asks to advertise is on the air that another program of the device lists.
#include <gtest/gtest.h>

#include <string>

#include "kestros/plist/Value.h"
#include "NearbeldTestProgram.h"

namespace {

using kestros::plist::Value;
using nearbeld::testing::advertise;
using nearbeld::testing::NearbeldLauncherTest;
using nearbeld::testing::Program;

class NearbeldSeamloProcessTest : public NearbeldLauncherTest {
protected:
    void beforeThreads() override {
        NearbeldLauncherTest::beforeThreads();
        startMedium();
    }
    void SetUp() override {
        NearbeldLauncherTest::SetUp();
        if (HasFatalFailure()) return;
        startDaemon();
    }
};

TEST_F(NearbeldSeamloProcessTest, AnEntitledClientsActivityGoesOnAir) {
    entitle("nearbeldctl", Value::dictionary({{"com.quillon.nearbeld-seamlo", Value(true)}}));
    Program client(kestros::testing::installedProgram(NEARBELDCTL_BINARY),
                   {"connect", "kNBRSEAMLO", "--name", "wristclient"});
    ASSERT_GT(client.pid(), 0);
    EXPECT_EQ(client.readLine(), R"({"kEventType": "kNBLObjectPoweredOn"})");
    // The object publishes its GATT service right after it told the power state; until then a
    // start is refused and the client asks again.
    const std::string answer = advertise(client, 0, "5a17c308");
    EXPECT_EQ(answer, R"({"kEventType": "kSeamloAdvertisingStartedOfType", "kSeamloType": 0})");

    Program list(KESTROSCTL_BINARY, {"bt", "list"});
    const std::string air = list.readAll();
    // [company][type 12][length 4][payload]
    EXPECT_NE(air.find("1b0e0c045a17c308"), std::string::npos) << air;
}

}  // namespace
