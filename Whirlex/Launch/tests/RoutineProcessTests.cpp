// The shell's routines as another program calls them: the answers come from the running shell's
// application records and state, not from fixed values.

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/mach/Port.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSMachClient.h"

namespace {

using namespace kestros;
using plist::Value;
using wlx::MigType;

class RoutineProcessTest : public whirlextest::ShellProcessTest {
protected:
    void TearDown() override {
        harness_.reset();
        wlx::WLXSResetPortCacheForTests();
        mach::resetForTests();
        ShellProcessTest::TearDown();
    }
    static void installApp(const std::string& id, const std::string& name, std::vector<Value> protocols) {
        auto bundle = root::path("/Applications/" + id + ".app");
        std::filesystem::create_directories(bundle);
        ASSERT_TRUE(plist::writeFile(bundle / "Info.plist",
                                     Value::dictionary({{"CFBundleIdentifier", Value(id)},
                                                        {"CFBundleDisplayName", Value(name)},
                                                        {"CFBundleExecutable", Value("Compass")},
                                                        {"UISupportedExternalAccessoryProtocols",
                                                         Value::array(std::move(protocols))}}),
                                     plist::Format::Xml));
    }
    static std::optional<Value> decoded(const wlx::WLXSRoutineResult& r) {
        if (r.code != 0 || r.results.empty()) return std::nullopt;
        auto bytes = std::get<std::vector<uint8_t>>(r.results[0]);
        auto v = plist::decode(std::span<const uint8_t>(bytes));
        if (!v) return std::nullopt;
        return *v;
    }
    static bool containsString(const Value& array, const std::string& s) {
        for (auto& e : array.elements())
            if (e.isString() && e.stringValue() == s) return true;
        return false;
    }
};

TEST_F(RoutineProcessTest, QueriesAnswerFromTheRunningShellsApplicationRecords) {
    installApp("com.example.compass", "Compass", {Value("com.example.north")});
    ASSERT_TRUE(kestros::testing::entitleSelf(
        Value::dictionary({{"com.quillon.systemservice.client", Value(true)}})));
    startShell();

    auto path = wlx::WLXSCallRoutine(wlx::kWLXSServicesPortName, 2000003, {std::string("com.example.compass")},
                                     {MigType::String});
    ASSERT_EQ(path.code, 0) << output();
    EXPECT_TRUE(std::get<std::string>(path.results[0]).ends_with("com.example.compass.app"))
        << std::get<std::string>(path.results[0]);
    // An identifier the shell does not know is an invalid argument.
    EXPECT_EQ(wlx::WLXSCallRoutine(wlx::kWLXSServicesPortName, 2000003, {std::string("com.example.none")},
                                   {MigType::String})
                  .code,
              4);

    auto all = decoded(wlx::WLXSCallRoutine(wlx::kWLXSServicesPortName, 2000001, {false, false}, {MigType::Data}));
    ASSERT_TRUE(all) << output();
    EXPECT_TRUE(containsString(*all, "com.example.compass"));

    auto name = wlx::WLXSCallRoutine(wlx::kWLXSBackgroundAppServicesPortName, 4000004,
                                     {std::string("com.example.compass")}, {MigType::String});
    ASSERT_EQ(name.code, 0);
    EXPECT_EQ(std::get<std::string>(name.results[0]), "Compass");

    auto protocols = decoded(wlx::WLXSCallRoutine(wlx::kWLXSServicesPortName, 2000058,
                                                  {std::string("com.example.compass")}, {MigType::Data}));
    ASSERT_TRUE(protocols);
    EXPECT_EQ(*protocols, Value::array({Value("com.example.north")}));
    auto apps = decoded(wlx::WLXSCallRoutine(wlx::kWLXSServicesPortName, 2000059, {std::string("com.example.north")},
                                             {MigType::Data}));
    ASSERT_TRUE(apps);
    EXPECT_EQ(*apps, Value::array({Value("com.example.compass")}));

    // The shell publishes the ringer on at launch; the routine reads that state.
    auto ringer = wlx::WLXSCallRoutine(wlx::kWLXSServicesPortName, 2000017, {}, {MigType::Int32});
    ASSERT_EQ(ringer.code, 0);
    EXPECT_EQ(std::get<int32_t>(ringer.results[0]), 1);
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

#ifdef KESTROSCTL_PATH
// kestrosctl send looks the running shell's routine ports up as any other program does: it says
// they are Mach ports, which it does not speak, rather than that nobody serves them.
TEST_F(RoutineProcessTest, KestrosctlSendSeesTheRoutinePortsTheShellServes) {
    startShell();
    for (const char* port : {wlx::kWLXSServicesPortName, wlx::kWLXSBlockableServicesPortName}) {
        auto [status, out] = kestrosctl(std::string("send ") + port + " '{}'");
        EXPECT_EQ(status, 1) << out;
        EXPECT_EQ(out, "kestrosctl: send: " + std::string(port) + " on " + root().string() +
                           " is a Mach port (routine messages), not a QPC service: send speaks QPC only\n");
    }
    // The routines still answer after the look-ups.
    EXPECT_EQ(wlx::WLXSCallRoutine(wlx::kWLXSServicesPortName, 2000017, {}, {MigType::Int32}).code, 0) << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}
#endif

}  // namespace
