// The hardware manager's client tool against the daemon under the launcher, run as a device user
// as a developer runs it: refused without the entitlement, the information with it, a
// field-detect session that hears the simulated field go on and off as another process sees it
// posted, a UICC session from start to end, its usage errors, and the controller's counts asked
// right after a client left.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestros/nfc/DriverScenario.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SocketBroker.h"
#include "TapnardProcessFixture.h"

namespace {

using namespace tapnard::process_test;

class TapnardctlProcessTest : public TapnardToolProcessTest {};

TEST_F(TapnardctlProcessTest, WithoutTheEntitlementTheToolIsRefused) {
    // Installed in the root as on a device, with no entry of its own.
    auto tool = kestros::testing::installProgram(TAPNARDCTL_PROGRAM);
    ASSERT_TRUE(tool) << tool.error().description();
    auto refused = runToEnd(root(), tool->string(), {"info"}, true);
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_EQ(refused.output.find("controller: silicon"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("tapnardctl: the daemon could not be reached, refused this tool or went away"),
              std::string::npos)
        << refused.output;
    EXPECT_TRUE(harness.waitForOutput(kLabel, " missing entitlement: com.quillon.tapnard.hwmanager"))
        << harness.output(kLabel);
}

TEST_F(TapnardctlProcessTest, InfoPrintsTheControllerBoosterAndSecureElementOneLineEach) {
    entitleTool();
    auto info = runToEnd(root(), kestros::testing::installedProgram(TAPNARDCTL_PROGRAM), {"info"}, true);
    ASSERT_EQ(info.status, 0) << info.output << harness.output(kLabel);
    auto scenario = kestros::nfc::parseDriverScenario(kestros::nfc::defaultDriverScenario());
    ASSERT_TRUE(scenario);
    char firmware[32];
    std::snprintf(firmware, sizeof firmware, " firmware 0x%x ", unsigned(scenario->controller.firmwareVersion));
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = info.output.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(info.output.substr(at, end - at));
    ASSERT_GE(lines.size(), 3u) << info.output;
    EXPECT_EQ(lines[0].rfind("controller: silicon ", 0), 0u) << info.output;
    EXPECT_NE(lines[0].find(firmware), std::string::npos) << info.output;
    EXPECT_EQ(lines[1].rfind("booster: ", 0), 0u) << info.output;
    for (size_t i = 2; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("secure element", 0), 0u) << info.output;
}

TEST_F(TapnardctlProcessTest, AFieldDetectSessionPrintsTheFieldGoingOnAndOffAsAnotherProcessSeesItPosted) {
    entitleTool();
    ASSERT_TRUE(kestros::notify::connectToSystemBroker());
    auto heard = std::make_shared<Heard>();
    auto queue = kestros::dispatch::Queue::createSerial("tapnardctl.tests.field");
    int onToken = -1, offToken = -1;
    ASSERT_EQ(kestros::notify::notify_register_dispatch("com.quillon.fjordel.field.on", &onToken, queue,
                                                        [heard](int) { heard->add("posted on"); }),
              kestros::notify::NOTIFY_STATUS_OK);
    ASSERT_EQ(kestros::notify::notify_register_dispatch("com.quillon.fjordel.field.off", &offToken, queue,
                                                        [heard](int) { heard->add("posted off"); }),
              kestros::notify::NOTIFY_STATUS_OK);

    Program tool(root(), kestros::testing::installedProgram(TAPNARDCTL_PROGRAM), {"field-detect"}, true);
    ASSERT_EQ(tool.readLine(), "started") << harness.output(kLabel);
    auto on = kestrosctlNfc({"field", "on"});
    EXPECT_EQ(on.status, 0) << on.output;
    EXPECT_EQ(tool.readLine(), "field 1") << harness.output(kLabel);
    EXPECT_TRUE(heard->waitFor("posted on"));
    auto off = kestrosctlNfc({"field", "off"});
    EXPECT_EQ(off.status, 0) << off.output;
    EXPECT_EQ(tool.readLine(), "field 0") << harness.output(kLabel);
    EXPECT_TRUE(heard->waitFor("posted off"));

    // Standard input closed: the tool ends its session and goes.
    tool.closeInput();
    std::string rest;
    EXPECT_EQ(tool.finish(&rest), 0) << rest;
    EXPECT_EQ(rest, "ended\n");
    kestros::notify::notify_cancel(onToken);
    kestros::notify::notify_cancel(offToken);
}

TEST_F(TapnardctlProcessTest, AUICCSessionStartsAndEndsWhenTheToolIsStopped) {
    entitleTool();
    Program tool(root(), kestros::testing::installedProgram(TAPNARDCTL_PROGRAM), {"uicc"}, true);
    ASSERT_EQ(tool.readLine(), "started") << harness.output(kLabel);
    ASSERT_TRUE(harness.waitForOutput(kLabel, "uicc = 2")) << harness.output(kLabel);
    // Told to stop rather than given end of input: the session still ends before the tool goes.
    tool.signal(SIGTERM);
    std::string rest;
    EXPECT_EQ(tool.finish(&rest), 0) << rest;
    EXPECT_EQ(rest, "ended\n");
    // Its end gave the UICC's routing back.
    EXPECT_TRUE(harness.waitForOutput(kLabel, "uicc = 0")) << harness.output(kLabel);
}

TEST_F(TapnardctlProcessTest, BadUsageIsToldWithTheUsage) {
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    const Case cases[] = {
        {{}, "usage: tapnardctl"},
        {{"scan"}, "tapnardctl: unknown command scan"},
        {{"info", "now"}, "tapnardctl: info takes no arguments"},
        {{"--timeout", "soon", "info"}, "tapnardctl: --timeout wants a number of seconds above 0, not soon"},
        {{"--verbose", "1", "info"}, "tapnardctl: unknown option --verbose"},
        {{"--root"}, "usage: tapnardctl"},
    };
    for (const auto& c : cases) {
        auto run = runToEnd(root(), kestros::testing::installedProgram(TAPNARDCTL_PROGRAM), c.args, false);
        SCOPED_TRACE(c.said);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("usage: tapnardctl"), std::string::npos) << run.output;
    }
}

// The controller's counts asked the moment a client's session ended and the client left: the
// daemon closes the driver then, and the request must still be answered.
TEST_F(TapnardctlProcessTest, CountsAskedRightAfterTheLastClientLeftAreAnswered) {
    entitleTool();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Program tool(root(), kestros::testing::installedProgram(TAPNARDCTL_PROGRAM), {"field-detect"}, true);
        ASSERT_EQ(tool.readLine(), "started") << harness.output(kLabel);
        std::string rest;
        if (round % 2) {
            // Gone without ending its session: the daemon ends it when the connection drops.
            tool.signal(SIGKILL);
            EXPECT_EQ(tool.finish(&rest), -1) << rest;
        } else {
            tool.closeInput();
            ASSERT_EQ(tool.finish(&rest), 0) << rest;
        }
        auto counts = kestrosctlNfc({"counts"});
        ASSERT_EQ(counts.status, 0) << counts.output << harness.output(kLabel);
        ASSERT_EQ(counts.output.rfind("open=", 0), 0u) << counts.output;
    }
}

}  // namespace
