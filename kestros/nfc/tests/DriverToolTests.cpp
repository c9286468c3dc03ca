// `kestrosctl nfc` in a process of its own against the controller of this test process, as it
// reaches the controller inside a running daemon.

#include <gmock/gmock.h>
#include <fstream>

#include "DriverTestSupport.h"
#include "kestros/nfc/DriverControl.h"
#include "kestros/testing/ChildProcess.h"

using namespace kestros::nfc;
using namespace kestros::nfc::testsupport;
using ::testing::HasSubstr;

namespace {

using kestros::testing::ChildProcess;
using kestros::testing::ToolRun;

// Puts "nfc" in front of the arguments and gives the child this test's root, which is how it finds
// the controller. Standard error is merged into the output so that error texts can be checked
// there.
ToolRun runTool(const std::filesystem::path& root, std::vector<std::string> args) {
    args.insert(args.begin(), "nfc");
    return ChildProcess::run(KESTROSCTL_PROGRAM, args,
                             {.environment = {{"KESTROS_ROOT", root.string()}}, .mergeStandardError = true});
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class DriverToolTest : public DriverTest {};

TEST_F(DriverToolTest, LoadsAScenarioSwitchesTheFieldAndPrintsTheTrace) {
    ASSERT_TRUE(openAndLoad());  // starts the control socket, as in the daemon
    auto scenario = root() / "scenario.json";
    std::ofstream(scenario) << R"({"rules": [{"request": "00A4040009A00000015143525300", "responses": ["6310", "9000"]}]})";

    auto load = runTool(root(), {"load", scenario.string()});
    EXPECT_EQ(load.status, 0) << load.output;
    // The new scenario applies to the driver that is already open, and its two answers come in
    // order.
    EXPECT_EQ(transceive(driver, "00A4040009A00000015143525300"), "6310");
    EXPECT_EQ(transceive(driver, "00A4040009A00000015143525300"), "9000");

    EXPECT_EQ(runTool(root(), {"field", "on"}).status, 0);
    EXPECT_EQ(runTool(root(), {"field", "off"}).status, 0);
    // There is no waitUntilDelivered here: the test counts on the tool ending only after its
    // events have been delivered.
    auto fired = recorder.all();
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0].detail, "1");
    EXPECT_EQ(fired[1].detail, "0");

    auto trace = runTool(root(), {"trace"});
    EXPECT_EQ(trace.status, 0);
    // The trace belongs to this process and covers the tool's actions as well as the direct
    // transceives above.
    EXPECT_THAT(trace.output, HasSubstr("scenario loaded: 1 rules\n"));
    EXPECT_THAT(trace.output, HasSubstr("transceive 00A4040009A00000015143525300 -> 6310\n"));
    EXPECT_THAT(trace.output, HasSubstr("callback 1\n"));
}

TEST_F(DriverToolTest, PlaysATerminalsPaymentAndAReaderScript) {
    ASSERT_TRUE(openAndLoad());
    auto pay = runTool(root(), {"pay", "A0000000041010", "1234", "978", "stay"});
    EXPECT_EQ(pay.status, 0) << pay.output;
    auto fired = recorder.all();
    // One payment produces seven callbacks; the checks pick out the identifier at index 2 and the
    // transaction at index 5.
    ASSERT_EQ(fired.size(), 7u);
    EXPECT_EQ(fired[2].detail, "A0000000041010");
    EXPECT_EQ(fired[5].slot, uint32_t(kNFCallbackTransaction));

    auto script = root() / "reader.txt";
    // Of these four lines only "field off" and "select" cause a callback, so the list grows from 7
    // to 9.
    std::ofstream(script) << "# a reader that selects, then leaves\nfield off\nselect A0000000031010\nwait 10\n";
    auto reader = runTool(root(), {"reader", script.string()});
    EXPECT_EQ(reader.status, 0) << reader.output;
    fired = recorder.all();
    ASSERT_EQ(fired.size(), 9u);
    EXPECT_EQ(fired[7].detail, "0");
    EXPECT_EQ(fired[8].detail, "A0000000031010");

    // Opening the file again truncates it. The first line is valid by itself, so the unchanged
    // count of 9 shows that the whole script is checked before any step runs.
    std::ofstream(script) << "field on\nfield sideways\n";
    auto bad = runTool(root(), {"script", script.string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_THAT(bad.output, HasSubstr("line 2: \"field\" is on or off"));
    EXPECT_EQ(recorder.all().size(), 9u) << "a refused script runs no step";
}

TEST_F(DriverToolTest, ReportsMistakesAndAMissingController) {
    // No driver is open in this test, yet the mistake in the argument is what gets reported, so
    // arguments are checked before the controller is looked for.
    auto typo = runTool(root(), {"field", "sideways"});
    EXPECT_EQ(typo.status, 1);
    EXPECT_THAT(typo.output, HasSubstr("kestrosctl: \"field\" is on or off"));
    auto none = runTool(root(), {"trace"});
    EXPECT_EQ(none.status, 1);
    EXPECT_THAT(none.output, HasSubstr("no NFC controller is running under this device root"));
    // The unreadable file is likewise reported ahead of the absent controller.
    auto missing = runTool(root(), {"load", (root() / "absent.plist").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.output, HasSubstr("cannot read"));
}

}  // namespace
