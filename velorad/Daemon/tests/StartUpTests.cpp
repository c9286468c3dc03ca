// Start-up before the launch sequence proper: the load-time image trace points and the internal
// install's network diagnostics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "kestros/af/AFPreferences.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/net/HttpReadStream.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VLDDaemon.h"

namespace {

namespace fs = std::filesystem;
namespace net = kestros::net;
using kestros::plist::Value;

class StartUpTest : public kestros::testing::DeviceTest {
protected:
    static long traced(uint32_t code) {
        auto points = kestros::metrics::recorder().ofKind(kestros::metrics::Kind::TracePoint);
        return std::count_if(points.begin(), points.end(), [code](const auto& r) {
            EXPECT_TRUE(r.args.empty());
            return r.metricId == code;
        });
    }
    bool logged(const std::string& text) {
        for (const auto& m : logs().messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(StartUpTest, EachImageAddedOrRemovedLeavesItsTracePoint) {
    // The registration lasts for the process, which may run this test more than once.
    static bool registeredBefore = false;
    kestros::metrics::recorder().clear();
    VLDRegisterImageTracePoints();
    if (!registeredBefore) {
        // The images already loaded: the test program and at least the C library.
        EXPECT_GE(traced(kVLDTraceImageAdded), 2);
    } else {
        EXPECT_EQ(traced(kVLDTraceImageAdded), 0) << "registered once only";
    }
    registeredBefore = true;
    EXPECT_EQ(traced(kVLDTraceImageRemoved), 0);
    kestros::metrics::recorder().clear();
    VLDRegisterImageTracePoints();
    EXPECT_EQ(traced(kVLDTraceImageAdded), 0) << "registered once only";

    kestros::metrics::recorder().clear();
    const fs::path copy = root() / "libs" / "traced.so";
    fs::create_directories(copy.parent_path());
    fs::copy_file(KESTROS_TEST_UNREGISTERED_PLUGIN, copy);
    auto library = kestros::bundle::loadLibrary(copy);
    ASSERT_TRUE(library.ok()) << library.error().description();
    EXPECT_EQ(traced(kVLDTraceImageAdded), 1);
    EXPECT_EQ(traced(kVLDTraceImageRemoved), 0);
    ASSERT_TRUE(kestros::bundle::unloadLibrary(*library).ok());
    EXPECT_EQ(traced(kVLDTraceImageAdded), 1);
    EXPECT_EQ(traced(kVLDTraceImageRemoved), 1);
}

TEST_F(StartUpTest, OnlyAnInternalInstallWithNetworkLoggingTurnsOnTheURLDiagnostics) {
    struct Case {
        bool internal;
        std::optional<Value> networkLogging;
        bool enabled;
    };
    const Case cases[] = {
        {true, Value(true), true},   {true, Value(false), false}, {true, std::nullopt, false},
        {false, Value(true), false}, {false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "internal " << c.internal << " logging "
                                          << (c.networkLogging ? (c.networkLogging->boolValue() ? "on" : "off") : "unset"));
        ::unsetenv(net::kUrlDiagnosticsLevelVariable);
        ::unsetenv(net::kUrlDiagnosticsPrivateVariable);
        kestros::device::setAnswerForTests("InternalBuild", Value(c.internal));
        kestros::af::_RIVevodazuvudSetValueForKey(kestros::af::kAFNetworkLoggingEnabledKey, c.networkLogging);
        logs().clear();
        VLDDaemon::sharedDaemon()._setupInternal();
        const char* level = std::getenv(net::kUrlDiagnosticsLevelVariable);
        const char* kept = std::getenv(net::kUrlDiagnosticsPrivateVariable);
        EXPECT_EQ(logged("Enabling network diagnostics"), c.enabled);
        if (c.enabled) {
            ASSERT_TRUE(level && kept);
            EXPECT_STREQ(level, "3");
            EXPECT_STREQ(kept, "1");
            auto diagnostics = net::urlDiagnosticsFromEnvironment();
            EXPECT_TRUE(diagnostics.tracing);
            EXPECT_TRUE(diagnostics.keptOutOfSystemLog);
        } else {
            EXPECT_EQ(level, nullptr);
            EXPECT_EQ(kept, nullptr);
        }
    }
    ::unsetenv(net::kUrlDiagnosticsLevelVariable);
    ::unsetenv(net::kUrlDiagnosticsPrivateVariable);
}

}  // namespace
