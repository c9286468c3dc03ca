// A payment terminal played by the simulated controller in front of the daemon under the
// launcher: the controller's transaction payloads reach the daemon's decoder, a payload too short
// for its header is dropped with a log line and nothing else, and the field the terminal brings
// is seen by a field-detect client in another process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TapnardProcessFixture.h"

namespace {

using namespace tapnard::process_test;

class TerminalProcessTest : public TapnardToolProcessTest {};

TEST_F(TerminalProcessTest, ATerminalsPaymentReachesTheDaemonsDecoderAndAShortPayloadIsDropped) {
    entitleTool();
    // A field-detect client keeps the controller open and hears the terminal's field.
    Program tool(root(), kestros::testing::installedProgram(TAPNARDCTL_PROGRAM), {"field-detect"}, true);
    ASSERT_EQ(tool.readLine(), "started") << harness.output(kLabel);

    // Cut after its header's status: logged by its length and dropped; the daemon goes on.
    auto cut = kestrosctlNfc({"transaction", "A0000000041010", "020190"});
    EXPECT_EQ(cut.status, 0) << cut.output;
    EXPECT_TRUE(harness.waitForOutput(kLabel, "Invalid length: {length = 3}")) << harness.output(kLabel);

    // An end without a type from the refund scheme, as such a terminal's applet reports it.
    auto pay = kestrosctlNfc({"pay", "A0000000031010", "2500", "978", "type=none", "result=0000", "informative=0100"});
    EXPECT_EQ(pay.status, 0) << pay.output;
    EXPECT_EQ(tool.readLine(), "field 1") << harness.output(kLabel);
    // Then the terminal's type A polling, and its field going once the loss is believed.
    EXPECT_EQ(tool.readLine(), "technology 0x1 mode 0x4") << harness.output(kLabel);
    EXPECT_EQ(tool.readLine(), "field 0") << harness.output(kLabel);
    EXPECT_TRUE(harness.waitForOutput(kLabel, "Re-typing as refund...")) << harness.output(kLabel);

    tool.closeInput();
    std::string rest;
    EXPECT_EQ(tool.finish(&rest), 0) << rest;
}

}  // namespace
