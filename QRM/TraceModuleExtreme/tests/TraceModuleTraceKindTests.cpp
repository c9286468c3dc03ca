// What the module asks of each kind of trace, seen through stand-in traces.

#include <unistd.h>

#include <cctype>
#include <ostream>
#include <string_view>
#include <vector>

#include "QRM/TraceModuleExtreme/tests/TraceModuleTestSupport.h"
#include "kestros/root/Root.h"

namespace {

// The date handed to snapshot, and the base name the traces are expected to see for it.
constexpr const char* kDate = "2016-03-01-09-05-07";
constexpr const char* kBase = "log-bb-2016-03-01-09-05-07";

using TraceModuleTest = TraceModuleFixture;
using CustomerTraceModuleTest = CustomerBuildFixture;


// A module with stand-in traces, to see what the module asks of each kind.
class FakeTrace : public Trace {
public:
    // The traces of one module share this vector, so it shows the order of calls across traces and
    // not just within one.
    explicit FakeTrace(std::vector<std::string>& calls) : calls_(calls) {}
    void start(kestros::dispatch::Group&) override { calls_.push_back(name() + ".start"); }
    void stop(bool) override { calls_.push_back(name() + ".stop"); }
    void snapshot(const SnapshotInfo& info) override {
        calls_.push_back(name() + ".snapshot");
        // Kept so that a test can check where the module told the trace to put its files.
        path_ = info.date.path;
    }
    // Low-power requests leave no entry, so they cannot upset the expected call lists.
    void enterLowPower() override {}
    void exitLowPower(kestros::dispatch::Group&) override {}
    // The suffix ".rfoff" keeps a power change to off apart from radioOff, which records ".off".
    void radioPowerChanged(bool on) override { calls_.push_back(name() + (on ? ".on" : ".rfoff")); }
    void radioOff() override { calls_.push_back(name() + ".off"); }
    void dumpState() override {}
    bool setProperty(const std::string&, const std::string&) override { return true; }
    bool getProperty(const std::string&, std::string&) override { return false; }
    // Derived from the type, so it is meaningful only after Trace::init has set that type.
    std::string name() const { return getTraceName(type()); }
    std::string path_;

private:
    std::vector<std::string>& calls_;
};

class FakeTraceModule : public TraceModuleExtreme {
public:
    // The vector belongs to the test and has to outlive the module and its traces.
    explicit FakeTraceModule(std::vector<std::string>& calls) : calls_(calls) {}
    bool init(const TraceConfiguration& config) override {
        // The base is set up first, because the traces are then given this module and added to it.
        TraceModuleExtreme::init(config);
        // The order here is the order in which the tests expect the traces to be called. The core
        // dump is included because the module treats its snapshot differently, depending on the
        // resetting flag.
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

// Found by GoogleTest through the argument's type, so a failing case prints its flags rather than
// raw bytes.
void PrintTo(const SnapshotFlagsCase& c, std::ostream* os) {
    *os << "restart " << c.restart << ", resetting " << c.resetting;
}

class SnapshotFlagsTest : public TraceModuleFixture, public ::testing::WithParamInterface<SnapshotFlagsCase> {};

// Each case gives the two flags and the exact calls they should cause. The core dump trace gets a
// snapshot only when resetting is set, while the meta log gets one either way. Restart adds a
// start of both traces after the snapshot.
TEST_P(SnapshotFlagsTest, ResettingAndRestartDecideWhatTracesSee) {
    const SnapshotFlagsCase& c = GetParam();
    std::vector<std::string> calls;
    auto module = std::make_unique<FakeTraceModule>(calls);
    ASSERT_TRUE(module->init(config()));
    module->snapshot(nullptr, "r", c.restart, c.resetting, kDate);
    drain();
    EXPECT_EQ(calls, c.calls);
    // The cast holds because init filled this slot with a FakeTrace. The path is a prefix in the
    // workspace, not the final logs folder.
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
        // Yields names such as NoRestartResetting. GoogleTest needs them unique and free of blanks
        // and punctuation.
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
    // A call event does not concern the traces, and the expected list below has no entry for it.
    module->handleNotification(QRMNotificationHandler::kEventCallActive, 0, 0, nullptr);
    // Notifications are queued like requests, so nothing has reached a trace before the drain.
    EXPECT_TRUE(calls.empty());
    drain();
    // An event reaches both traces before the next event is handled, and RF disabled arrives as a
    // power change to off.
    EXPECT_EQ(calls, (std::vector<std::string>{"ZTLCoreDump.off", "BBMetaLog.off", "ZTLCoreDump.on", "BBMetaLog.on",
                                               "ZTLCoreDump.rfoff", "BBMetaLog.rfoff"}));
    module.reset();
}

}  // namespace
