// nearbeld under the launcher from its own job description, with an entitled zones client
// process: the feature the daemon makes for it tells the scanner's power and answers a query.
#include <gtest/gtest.h>

#include <string>

#include "kestros/plist/Value.h"
#include "NearbeldTestProgram.h"

namespace {

using kestros::plist::Value;
using nearbeld::testing::NearbeldLauncherTest;
using nearbeld::testing::Program;

class NearbeldZonesProcessTest : public NearbeldLauncherTest {
protected:
    void SetUp() override {
        NearbeldLauncherTest::SetUp();
        startDaemon();
    }
};

TEST_F(NearbeldZonesProcessTest, AnEntitledClientHearsTheScannerAndItsZones) {
    entitle("nearbeldctl", Value::dictionary({{"com.quillon.nearbeld-location", Value(true)}}));
    Program client(kestros::testing::installedProgram(NEARBELDCTL_BINARY),
                   {"connect", "kNBRZONES", "--name", "wristclient"});
    ASSERT_GT(client.pid(), 0);
    EXPECT_EQ(client.readLine(), R"({"kEventType": "kNBLObjectPoweredOn"})");
    client.writeLine("kEventType=kZoneGetCurrentlyTracked");
    const std::string info = client.readLine();
    EXPECT_NE(info.find(R"("kEventType": "kZonesCurrentZonesInfo")"), std::string::npos) << info;
    EXPECT_NE(info.find(R"("kNumZones": 0)"), std::string::npos) << info;
}

}  // namespace
