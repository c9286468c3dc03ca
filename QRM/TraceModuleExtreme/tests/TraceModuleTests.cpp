/*
 * Drives a module through its public requests and checks the files, links, log lines and callback
 * order that result. Requests only queue work, so a test makes its calls, drains, and then looks
 * at the outcome. Some tests queue several requests before draining, to show that they complete
 * one after another. Others suspend the queue or destroy the module, to show what becomes of work
 * that has not run yet.
 */
#include <unistd.h>

#include <cctype>
#include <ostream>
#include <string_view>
#include <vector>

#include "QRM/TraceModuleExtreme/tests/TraceModuleTestSupport.h"
#include "kestros/root/Root.h"

namespace {

// The date passed to snapshot becomes the tail of the base name, and files add their own ending,
// as in kBase + "-qrm.txt".
constexpr const char* kDate = "2016-03-01-09-05-07";
constexpr const char* kBase = "log-bb-2016-03-01-09-05-07";

using TraceModuleTest = TraceModuleFixture;
using CustomerTraceModuleTest = CustomerBuildFixture;


TEST_F(TraceModuleTest, SnapshotWritesTheLogFileWithHeaderHistoryAndLatestLink) {
    TraceModuleExtremeNoBB& module = makeModule();
    // Logged before the snapshot is requested, so the line can reach the file only through the
    // history the log kept.
    log_->log(kQRMLogModuleTrc, "line kept in the long history\n");

    std::vector<std::string> order;
    module.snapshot(std::make_shared<RecordingCallback>(order, "snapshot"), "Test reason", false, false, kDate);
    drain();

    std::string file = logsFolder() + kBase + "-qrm.txt";
    ASSERT_TRUE(fs::exists(file));
    std::string text = slurp(file);
    // rfind with position 0 matches at the start of the text only. Month, day and hour lose their
    // leading zero while minutes and seconds keep it, so 2016-03-01-09-05-07 reads 3/1/2016
    // 9:05:07.
    EXPECT_EQ(text.rfind("Reason: Test reason\nDate: 3/1/2016 9:05:07 ", 0), 0u) << text;
    // With no equipment information to be had, the header carries the error text in its place and
    // an empty firmware version, and the file is still written.
    EXPECT_NE(text.find("<ERROR: Failed to retrieve Mobile Equipment Info>Firmware-Version: \n\n"), std::string::npos);
    EXPECT_NE(text.find("line kept in the long history"), std::string::npos);
    EXPECT_GT(text.find("line kept in the long history"), text.find("Firmware-Version"));
    // The link moved with the file and names it by its bare name.
    EXPECT_TRUE(isLink(logsFolder() + "latest-qrm-log.txt"));
    EXPECT_EQ(fs::read_symlink(logsFolder() + "latest-qrm-log.txt").string(), std::string(kBase) + "-qrm.txt");
    // A finished snapshot leaves neither the marker file nor anything in the workspace; the result
    // is in the logs folder.
    EXPECT_FALSE(fs::exists(kestros::root::path(TraceModuleExtreme::kMarkerFile)));
    EXPECT_TRUE(fs::is_empty(workspace()));
    EXPECT_EQ(module.snapshotBaseName(), kBase);
    EXPECT_EQ(order, std::vector<std::string>{"snapshot"});
    EXPECT_EQ(module.state(), TraceModuleExtreme::kStateIdle);
    EXPECT_TRUE(module.isResetting());
    EXPECT_TRUE(logged("Saving log files as " + logsFolder() + kBase + "-*"));
}

TEST_F(TraceModuleTest, SecondSnapshotMovesTheLatestLinkOn) {
    TraceModuleExtremeNoBB& module = makeModule();
    module.snapshot(nullptr, "first", false, false, kDate);
    // Queued before the first snapshot has run, and both complete in the one drain. A null
    // callback is accepted.
    module.snapshot(nullptr, "second", false, false, "2016-03-01-09-06-00");
    drain();
    EXPECT_EQ(fs::read_symlink(logsFolder() + "latest-qrm-log.txt").string(), "log-bb-2016-03-01-09-06-00-qrm.txt");
    EXPECT_TRUE(fs::exists(logsFolder() + kBase + "-qrm.txt"));
    // The trailing hyphen keeps latest-qrm-log.txt itself from matching, so this catches only
    // leftover names made while the link was being replaced.
    for (const auto& entry : fs::directory_iterator(logsFolder())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("latest-qrm-log-")) << entry.path();
    }
}

// The build answer and both preferences are false here, so the module's log stays off. The logged
// line shows that the snapshot did run and chose to write nothing, rather than never having
// started.
TEST_F(CustomerTraceModuleTest, SnapshotOnCustomerBuildWithLoggingOffWritesNoFile) {
    TraceModuleExtremeNoBB& module = makeModule();
    module.snapshot(nullptr, "r", false, false, kDate);
    drain();
    EXPECT_TRUE(logged("QRM Logging is off"));
    EXPECT_FALSE(fs::exists(logsFolder() + kBase + "-qrm.txt"));
    EXPECT_FALSE(logTrace().hasCollection());
}

TEST_F(TraceModuleTest, StopDuringSnapshotWaitsUntilTheSnapshotCompleted) {
    TraceModuleExtremeNoBB& module = makeModule();
    std::vector<std::string> order;
    module.snapshot(std::make_shared<RecordingCallback>(order, "snapshot"), "r", false, false, kDate);
    // Asked for while the snapshot is still outstanding. The stop waits for the state to return to
    // Idle, so its callback comes second and the snapshot is not cut short.
    module.stop(std::make_shared<RecordingCallback>(order, "stop"));
    drain();
    EXPECT_TRUE(logged("Module: waiting for state change from Snapshotting to Idle"));
    EXPECT_TRUE(logged("Work Stop"));
    EXPECT_EQ(order, (std::vector<std::string>{"snapshot", "stop"}));
    EXPECT_EQ(module.state(), TraceModuleExtreme::kStateIdle);
}

TEST_F(TraceModuleTest, StartAndLowPowerRequestsCompleteInOrder) {
    TraceModuleExtremeNoBB& module = makeModule();
    std::vector<std::string> order;
    module.start(std::make_shared<RecordingCallback>(order, "start"));
    module.enterLowPower(std::make_shared<RecordingCallback>(order, "enter"));
    module.exitLowPower(std::make_shared<RecordingCallback>(order, "exit"));
    EXPECT_TRUE(order.empty());  // nothing runs inside the requests
    drain();
    EXPECT_EQ(order, (std::vector<std::string>{"start", "enter", "exit"}));
    EXPECT_TRUE(logged("Module: changes state from Idle to Starting"));
    EXPECT_TRUE(logged("Work Enter Low Power"));
    EXPECT_TRUE(logged("Work Exit Low Power"));
}

TEST_F(TraceModuleTest, HasTraceOnlyForNamedKindsThatExist) {
    TraceModuleExtremeNoBB& module = makeModule();
    EXPECT_FALSE(module.hasTrace("DIAG"));
    EXPECT_FALSE(module.hasTrace("PXM"));
    // A known kind name is not enough: the answer is false when this module holds no such trace.
    EXPECT_FALSE(module.hasTrace("CoreDump"));
    EXPECT_TRUE(module.hasTrace("TelephonyLog"));
    EXPECT_TRUE(module.hasTrace("QRMLog"));
    EXPECT_EQ(TraceModuleExtreme::getStateName(TraceModuleExtreme::kStateSettingProperty), std::string("Setting Property"));
}

// A suspended queue cannot run the change, so the waiting call gives up and returns false. False
// means not done yet, not cancelled: the queued work stays, and after the resume it sets the
// history to 5.
TEST_F(TraceModuleTest, SetPropertyWaitIsBoundedWhenTheQueueIsStuck) {
    TraceModuleExtremeNoBB& module = makeModule();
    module.getMonitorQueue()->suspend();
    EXPECT_FALSE(module.setProperty("QRMLog", "history", "5", true));
    EXPECT_TRUE(logged("Timed out setting property of 'QRMLog', key 'history'"));
    module.getMonitorQueue()->resume();
    drain();
    // The late work still runs once the queue moves again.
    EXPECT_EQ(logTrace().history(), 5);
}

TEST_F(TraceModuleTest, ExternalUsbTracingSettingIsStoredWhenAbsent) {
    TraceModuleExtremeNoBB& module = makeModule();
    // This product does not allow external tracing.
    EXPECT_FALSE(module.prepareExternalUSBTracing());
    EXPECT_EQ(property("TraceModuleExtreme::fExternalUSBTracing"), "<absent>");
}

TEST_F(TraceModuleTest, DestroyedModuleIgnoresQueuedWork) {
    TraceModuleExtremeNoBB& module = makeModule();
    std::vector<std::string> order;
    module.snapshot(std::make_shared<RecordingCallback>(order, "snapshot"), "r", false, false, kDate);
    // Destroys the module with its snapshot still queued, so the reference above must not be used
    // from here on. The queued work finds the module gone and does nothing, not even calling the
    // callback.
    module_.reset();
    drain();
    EXPECT_TRUE(order.empty());
    EXPECT_FALSE(logged("Work Snapshot"));
}

}  // namespace
