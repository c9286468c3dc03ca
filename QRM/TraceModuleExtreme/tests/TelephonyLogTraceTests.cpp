/*
 * Runs the telephony log trace through the whole trace module and also on its own, on a test file
 * tree. A fake agent records what it was asked and writes a small file, so one snapshot can be
 * followed from the module call to the dump path handed to the agent. Snapshots taken through the
 * module are checked after drain(); the one taken on the trace directly is checked at once.
 */
#include "QRM/TraceModuleExtreme/TelephonyLogTrace.h"

#include "QRM/TraceModuleExtreme/tests/TraceModuleTestSupport.h"
#include "kestros/root/Root.h"

namespace {

class FakeAgent : public AgentClient {
public:
    bool dumpState(const std::string& reason, const std::string& path) override {
        reason_ = reason;
        path_ = path;
        spit(path, "agent state");
        return true;
    }
    std::string reason_;
    std::string path_;
};

using TelephonyLogTraceTest = TraceModuleFixture;

TEST_F(TelephonyLogTraceTest, AgentDumpIsNamedAfterTheSnapshot) {
    EXPECT_EQ(TelephonyLogTrace::agentDumpPath("/x/FonikaTrace/log-bb-2016-03-01-09-05-07"),
              crashFolder() + "log-bb-2016-03-01-09-05-07-agent.txt");
    // With no slash there is no snapshot name to take, so the name falls back to "unknown-" and
    // the wall time in whole seconds; the integer division drops the fraction.
    int64_t seconds = kestros::time::wallNanoseconds() / 1'000'000'000;
    EXPECT_EQ(TelephonyLogTrace::agentDumpPath("noslash"),
              crashFolder() + "unknown-" + std::to_string(seconds) + "-agent.txt");
}

TEST_F(TelephonyLogTraceTest, SnapshotMovesGroovalScratchAndAsksTheAgent) {
    auto agent = std::make_shared<FakeAgent>();
    SystemDeterminationManager::instance().setAgentClient(agent);
    std::string grooval = kestros::root::path(TelephonyLogTrace::kGroovalScratchFolder).string();
    mkdirs(grooval);
    spit(grooval + "profile.log", "sim");

    TraceModuleExtremeNoBB& module = makeModule();
    module.snapshot(nullptr, "why", false, false, "2016-03-01-09-05-07");
    drain();
    EXPECT_EQ(slurp(logsFolder() + "log-bb-2016-03-01-09-05-07-grooval/profile.log"), "sim");
    // The scratch folder is moved, not copied, so nothing may be left at its old place.
    EXPECT_FALSE(fs::exists(grooval));
    EXPECT_EQ(agent->reason_, "why");
    EXPECT_EQ(agent->path_, crashFolder() + "log-bb-2016-03-01-09-05-07-agent.txt");
    EXPECT_EQ(slurp(agent->path_), "agent state");
}

TEST_F(TelephonyLogTraceTest, SnapshotWithoutScratchOrAgentChangesNothing) {
    TraceModuleExtremeNoBB& module = makeModule();
    Trace* trace = module.trace(kTraceTypeTelephonyLog);
    ASSERT_NE(trace, nullptr);
    SnapshotInfo info;
    // The date has to be parsed before setPath(), which joins the folder and the name made from
    // the date.
    info.date.parse("2016-03-01-09-05-07", "%04u-%02u-%02u-%02u-%02u-%02u");
    info.date.setPath(workspace());
    trace->snapshot(info);
    EXPECT_FALSE(fs::exists(info.date.path + "-grooval"));
    EXPECT_FALSE(fs::exists(crashFolder() + "log-bb-2016-03-01-09-05-07-agent.txt"));
    EXPECT_FALSE(logged("Trace File Error"));
}

TEST_F(TelephonyLogTraceTest, EveryPropertySucceedsAndReadsEmpty) {
    TraceModuleExtremeNoBB& module = makeModule();
    EXPECT_TRUE(module.setProperty("TelephonyLog", "whatever", "1", true));
    // Starts non-empty so that the last check proves the call clears the text and does not just
    // leave it alone.
    std::string value = "x";
    EXPECT_TRUE(module.getProperty("TelephonyLog", "whatever", value));
    EXPECT_EQ(value, "");
}

}  // namespace
