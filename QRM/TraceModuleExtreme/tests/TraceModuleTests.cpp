#include <unistd.h>

#include <cctype>
#include <ostream>
#include <string_view>
#include <vector>

#include "QRM/TraceModuleExtreme/tests/TraceModuleTestSupport.h"
#include "kestros/root/Root.h"

namespace {

constexpr const char* kDate = "2016-03-01-09-05-07";
constexpr const char* kBase = "log-bb-2016-03-01-09-05-07";

using TraceModuleTest = TraceModuleFixture;
using CustomerTraceModuleTest = CustomerBuildFixture;

TEST_F(TraceModuleTest, SnapshotWritesTheLogFileWithHeaderHistoryAndLatestLink) {
    TraceModuleExtremeNoBB& module = makeModule();
    log_->log(kQRMLogModuleTrc, "line kept in the long history\n");

    std::vector<std::string> order;
    module.snapshot(std::make_shared<RecordingCallback>(order, "snapshot"), "Test reason", false, false, kDate);
    drain();

    std::string file = logsFolder() + kBase + "-qrm.txt";
    ASSERT_TRUE(fs::exists(file));
    std::string text = slurp(file);
    EXPECT_EQ(text.rfind("Reason: Test reason\nDate: 3/1/2016 9:05:07 ", 0), 0u) << text;
    EXPECT_NE(text.find("<ERROR: Failed to retrieve Mobile Equipment Info>Firmware-Version: \n\n"), std::string::npos);
    EXPECT_NE(text.find("line kept in the long history"), std::string::npos);
    EXPECT_GT(text.find("line kept in the long history"), text.find("Firmware-Version"));
    // The link moved with the file and names it by its bare name.
    EXPECT_TRUE(isLink(logsFolder() + "latest-qrm-log.txt"));
    EXPECT_EQ(fs::read_symlink(logsFolder() + "latest-qrm-log.txt").string(), std::string(kBase) + "-qrm.txt");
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
    module.snapshot(nullptr, "second", false, false, "2016-03-01-09-06-00");
    drain();
    EXPECT_EQ(fs::read_symlink(logsFolder() + "latest-qrm-log.txt").string(), "log-bb-2016-03-01-09-06-00-qrm.txt");
    EXPECT_TRUE(fs::exists(logsFolder() + kBase + "-qrm.txt"));
    for (const auto& entry : fs::directory_iterator(logsFolder())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("latest-qrm-log-")) << entry.path();
    }
}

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

struct SetCase {
    const char* trace;
    const char* key;
    const char* value;
    bool result;
    const char* line;  // expected in the log, or ""
};

// Readable in the test list instead of the case's bytes.
void PrintTo(const SetCase& c, std::ostream* os) {
    *os << c.trace << " " << c.key << " = " << ::testing::PrintToString(std::string(c.value));
}

// A test-name part from free text: letters and digits kept, '-' spelt out, every other run made
// one '_'.
std::string namePart(std::string_view text) {
    std::string out;
    for (char ch : text) {
        if (std::isalnum(static_cast<unsigned char>(ch))) out += ch;
        else if (ch == '-') out += "minus";
        else if (out.empty() || out.back() != '_') out += '_';
    }
    return out;
}

class SetPropertyTest : public TraceModuleFixture, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetPropertyTest, AnswersAndReturnsToIdle) {
    const SetCase& c = GetParam();
    TraceModuleExtremeNoBB& module = makeModule();
    EXPECT_EQ(module.setProperty(c.trace, c.key, c.value, true), c.result);
    drain();
    EXPECT_EQ(module.state(), TraceModuleExtreme::kStateIdle);
    if (*c.line) {
        EXPECT_TRUE(logged(c.line));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Properties, SetPropertyTest,
    ::testing::Values(SetCase{"QRMLog", "history", "20", true, "QRMLog: Long history set to 1MB"},
                      SetCase{"QRMLog", "nonsense", "1", false, ""},
                      SetCase{"CoreDump", "enabled", "true", false, "Unrecognized trace CoreDump or property enabled"},
                      SetCase{"TelephonyLog", "anything", "x", true, ""},
                      SetCase{"signalstrength", "verbosity", "-1", false, ""},
                      SetCase{"signalstrength", "verbosity", "12a", false, ""},
                      SetCase{"signalstrength", "verbosity", "99999999999", false, ""},
                      SetCase{"signalstrength", "other", "1", false, "Unrecognized trace signalstrength or property other"},
                      SetCase{"Vigilor", "enabled", "true", true, ""},
                      SetCase{"QRMLog", "comment", "bad\x01value", true,
                              "Work Setting property of 'QRMLog', key 'comment', value 'bad.value'"}),
    [](const auto& info) {
        return namePart(std::string(info.param.trace) + "_" + info.param.key + "_" + info.param.value);
    });

TEST_F(TraceModuleTest, VerbosityIsStoredAsHexAndSignalled) {
    TraceModuleExtremeNoBB& module = makeModule();
    std::vector<uint32_t> fired;
    boost::signals2::scoped_connection c =
        signalStrengthVerbosityChanged().connect([&](uint32_t v) { fired.push_back(v); });
    EXPECT_TRUE(module.setProperty("signalstrength", "verbosity", "12", true));
    EXPECT_EQ(property("TraceModuleExtreme::fSignalStrengthDebugVerbosity"), "0xc");
    std::string value;
    EXPECT_TRUE(module.getProperty("signalstrength", "verbosity", value));
    EXPECT_EQ(value, "12");
    EXPECT_TRUE(module.setProperty("signalstrength", "verbosity", "", true));
    EXPECT_EQ(module.signalStrengthVerbosity(), 0u);
    EXPECT_EQ(fired, (std::vector<uint32_t>{12, 0}));

    // A new module loads what was stored.
    ASSERT_TRUE(module.setProperty("signalstrength", "verbosity", "7", true));
    module_.reset();
    EXPECT_EQ(makeModule().signalStrengthVerbosity(), 7u);
}

TEST_F(CustomerTraceModuleTest, GetPropertyRoutesToTracesAndModuleSettings) {
    TraceModuleExtremeNoBB& module = makeModule();
    std::string value = "unchanged";
    EXPECT_TRUE(module.getProperty("Vigilor", "enabled", value));
    EXPECT_EQ(value, "0");
    ASSERT_TRUE(module.setProperty("Vigilor", "enabled", "true", true));
    EXPECT_TRUE(module.getProperty("Vigilor", "enabled", value));
    EXPECT_EQ(value, "1");
    EXPECT_TRUE(module.getProperty("QRMLog", "enabled", value));
    EXPECT_EQ(value, "false");
    EXPECT_FALSE(module.getProperty("QRMLog", "unknown", value));
    EXPECT_FALSE(module.getProperty("Mux", "enabled", value));
    EXPECT_TRUE(logged("Unrecognized trace Mux or property enabled"));
}

TEST_F(TraceModuleTest, HasTraceOnlyForNamedKindsThatExist) {
    TraceModuleExtremeNoBB& module = makeModule();
    EXPECT_FALSE(module.hasTrace("DIAG"));
    EXPECT_FALSE(module.hasTrace("PXM"));
    EXPECT_FALSE(module.hasTrace("CoreDump"));
    EXPECT_TRUE(module.hasTrace("TelephonyLog"));
    EXPECT_TRUE(module.hasTrace("QRMLog"));
    EXPECT_EQ(TraceModuleExtreme::getStateName(TraceModuleExtreme::kStateSettingProperty), std::string("Setting Property"));
}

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

TEST_F(TraceModuleTest, UncleanRestartOnInternalBuildBacksUpScratch) {
    // The clean-shutdown marker is still there: the last run died.
    mkdirs(kestros::root::path("/tmp").string());
    spit(kestros::root::path("/tmp/fnk.shutdown").string(), "");
    mkdirs(scratchFolder());
    spit(scratchFolder() + "old.txt", "before the crash");

    makeModule();
    std::string backup;
    for (const auto& entry : fs::directory_iterator(crashFolder())) {
        if (entry.path().string().ends_with("-uncleanshutdown.fnk")) backup = entry.path().string();
    }
    ASSERT_FALSE(backup.empty());
    EXPECT_EQ(slurp(backup + "/old.txt"), "before the crash");
    EXPECT_FALSE(fs::exists(scratchFolder() + "old.txt"));
    EXPECT_TRUE(logged("Backing up scratch contents to " + backup));
}

TEST_F(CustomerTraceModuleTest, CustomerBuildAlwaysEmptiesScratch) {
    mkdirs(kestros::root::path("/tmp").string());
    spit(kestros::root::path("/tmp/fnk.shutdown").string(), "");
    mkdirs(scratchFolder());
    spit(scratchFolder() + "old.txt", "x");
    makeModule();
    EXPECT_FALSE(fs::exists(scratchFolder() + "old.txt"));
    EXPECT_TRUE(fs::is_directory(scratchFolder()));
    EXPECT_FALSE(fs::exists(crashFolder()) && !fs::is_empty(crashFolder()));
}

TEST_F(TraceModuleTest, MarkerNeverFollowsAPlantedLinkAndLeftoversStayPrivate) {
    TraceModuleExtremeNoBB& module = makeModule();
    std::string outside = (root() / "outside.txt").string();
    spit(outside, "keep");
    mkdirs(kestros::root::path("/tmp").string());
    std::string marker = kestros::root::path(TraceModuleExtreme::kMarkerFile).string();
    ASSERT_EQ(::symlink(outside.c_str(), marker.c_str()), 0);
    mkdirs(workspace());
    spit(workspace() + "left.txt", "from an interrupted snapshot");

    module.snapshot(nullptr, "r", false, false, kDate);
    drain();
    EXPECT_EQ(slurp(outside), "keep");
    EXPECT_FALSE(fs::exists(marker) || isLink(marker));
    EXPECT_EQ(slurp(crashFolder() + "left.txt"), "from an interrupted snapshot");
    EXPECT_FALSE(fs::exists(kestros::root::path("/tmp/left.txt")));
}

TEST_F(TraceModuleTest, StaleMarkerIsRemovedAtInit) {
    mkdirs(kestros::root::path("/tmp").string());
    std::string marker = kestros::root::path(TraceModuleExtreme::kMarkerFile).string();
    spit(marker, "");
    makeModule();
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(TraceModuleTest, OmadmLogsAreCopiedWithLatestLink) {
    std::string snapshots = home() + "/Library/Logs/Snapshots/";
    TraceConfiguration c = config();
    c.logsFolder = snapshots.c_str();
    module_ = TraceModuleExtremeNoBB::create(c);
    std::string omadm = home() + "/Library/Logs/omadm/";
    mkdirs(omadm);
    spit(omadm + "omadm-2.log", "two");
    spit(omadm + "omadm-1.log", "one");
    spit(omadm + "other.log", "not copied");
    module_->snapshot(nullptr, "r", false, false, kDate);
    drain();
    std::string destination = snapshots + "omadm/";
    EXPECT_EQ(slurp(destination + "omadm-1.log"), "one");
    EXPECT_EQ(slurp(destination + "omadm-2.log"), "two");
    EXPECT_FALSE(fs::exists(destination + "other.log"));
    EXPECT_EQ(fs::read_symlink(destination + "latest-omadm-log.txt").string(), "omadm-2.log");
}

TEST_F(TraceModuleTest, OmadmLogsAlreadyInTheLogsFolderSurvive) {
    TraceModuleExtremeNoBB& module = makeModule();
    std::string omadm = home() + "/Library/Logs/omadm/";
    mkdirs(omadm);
    spit(omadm + "omadm-1.log", "one");
    module.snapshot(nullptr, "r", false, false, kDate);
    drain();
    EXPECT_EQ(slurp(omadm + "omadm-1.log"), "one");
    EXPECT_EQ(fs::read_symlink(omadm + "latest-omadm-log.txt").string(), "omadm-1.log");
}

TEST_F(TraceModuleTest, SnapshotWithoutOmadmFolderLogsNothingAboutIt) {
    TraceModuleExtremeNoBB& module = makeModule();
    module.snapshot(nullptr, "r", false, false, kDate);
    drain();
    EXPECT_FALSE(logged("OMADM"));
    EXPECT_FALSE(fs::exists(logsFolder() + "omadm"));
}

// A module with stand-in traces, to see what the module asks of each kind.
class FakeTrace : public Trace {
public:
    explicit FakeTrace(std::vector<std::string>& calls) : calls_(calls) {}
    void start(kestros::dispatch::Group&) override { calls_.push_back(name() + ".start"); }
    void stop(bool) override { calls_.push_back(name() + ".stop"); }
    void snapshot(const SnapshotInfo& info) override {
        calls_.push_back(name() + ".snapshot");
        path_ = info.date.path;
    }
    void enterLowPower() override {}
    void exitLowPower(kestros::dispatch::Group&) override {}
    void radioPowerChanged(bool on) override { calls_.push_back(name() + (on ? ".on" : ".rfoff")); }
    void radioOff() override { calls_.push_back(name() + ".off"); }
    void dumpState() override {}
    bool setProperty(const std::string&, const std::string&) override { return true; }
    bool getProperty(const std::string&, std::string&) override { return false; }
    std::string name() const { return getTraceName(type()); }
    std::string path_;

private:
    std::vector<std::string>& calls_;
};

class FakeTraceModule : public TraceModuleExtreme {
public:
    explicit FakeTraceModule(std::vector<std::string>& calls) : calls_(calls) {}
    bool init(const TraceConfiguration& config) override {
        TraceModuleExtreme::init(config);
        for (TraceType type : {kTraceTypeZTLCoreDump, kTraceTypeBBMetaLog}) {
            auto* t = new FakeTrace(calls_);
            t->Trace::init(type, &config, this);
            addTrace(type, t);
        }
        return true;
    }

private:
    std::vector<std::string>& calls_;
};

struct SnapshotFlagsCase {
    bool restart;
    bool resetting;
    std::vector<std::string> calls;
};

void PrintTo(const SnapshotFlagsCase& c, std::ostream* os) {
    *os << "restart " << c.restart << ", resetting " << c.resetting;
}

class SnapshotFlagsTest : public TraceModuleFixture, public ::testing::WithParamInterface<SnapshotFlagsCase> {};

TEST_P(SnapshotFlagsTest, ResettingAndRestartDecideWhatTracesSee) {
    const SnapshotFlagsCase& c = GetParam();
    std::vector<std::string> calls;
    auto module = std::make_unique<FakeTraceModule>(calls);
    ASSERT_TRUE(module->init(config()));
    module->snapshot(nullptr, "r", c.restart, c.resetting, kDate);
    drain();
    EXPECT_EQ(calls, c.calls);
    auto* meta = static_cast<FakeTrace*>(module->trace(kTraceTypeBBMetaLog));
    EXPECT_EQ(meta->path_, workspace() + kBase);
    if (!c.resetting) {
        EXPECT_TRUE(logged("Got snapshot for coredump, fIsResetting 0, ignore"));
    }
    module.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Flags, SnapshotFlagsTest,
    ::testing::Values(SnapshotFlagsCase{false, false, {"BBMetaLog.snapshot"}},
                      SnapshotFlagsCase{false, true, {"ZTLCoreDump.snapshot", "BBMetaLog.snapshot"}},
                      SnapshotFlagsCase{true, false, {"BBMetaLog.snapshot", "ZTLCoreDump.start", "BBMetaLog.start"}}),
    [](const auto& info) {
        return std::string(info.param.restart ? "Restart" : "NoRestart") +
               (info.param.resetting ? "Resetting" : "NotResetting");
    });

TEST_F(TraceModuleTest, RadioNotificationsReachEveryTrace) {
    std::vector<std::string> calls;
    auto module = std::make_unique<FakeTraceModule>(calls);
    ASSERT_TRUE(module->init(config()));
    module->handleNotification(QRMNotificationHandler::kEventRadioOff, 0, 0, nullptr);
    module->handleNotification(QRMNotificationHandler::kEventRadioOn, 0, 0, nullptr);
    module->handleNotification(QRMNotificationHandler::kEventRfDisabled, 0, 0, nullptr);
    module->handleNotification(QRMNotificationHandler::kEventCallActive, 0, 0, nullptr);
    EXPECT_TRUE(calls.empty());
    drain();
    EXPECT_EQ(calls, (std::vector<std::string>{"ZTLCoreDump.off", "BBMetaLog.off", "ZTLCoreDump.on", "BBMetaLog.on",
                                               "ZTLCoreDump.rfoff", "BBMetaLog.rfoff"}));
    module.reset();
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
    module_.reset();
    drain();
    EXPECT_TRUE(order.empty());
    EXPECT_FALSE(logged("Work Snapshot"));
}

}  // namespace
