// The test runner's named tests as another program asks the running shell for them: the clock
// face and the glances are the shell's own, and the reports come back from it.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"
#include "kestros/root/Root.h"
#include "kestros/wlx/GlanceSettingsStore.h"

namespace {

using namespace kestros;
using plist::Value;

constexpr const char* kService = "com.quillon.whirlex.namedtests";

class NamedTestProcessTest : public whirlextest::ShellProcessTest {
protected:
    void SetUp() override {
        ShellProcessTest::SetUp();
        std::filesystem::create_directories(root() / "System/Library/Kestros");
        ASSERT_TRUE(plist::writeFile(root() / "System/Library/Kestros/DeviceInfo.plist",
                                     Value::dictionary({{"quillon-internal-install", Value(true)}}), plist::Format::Xml));
    }
    void TearDown() override {
        if (connection_) qpc::qpc_connection_cancel(connection_);
        ShellProcessTest::TearDown();
    }
#ifdef WLX_TEST_GLANCE_PLUGIN
    // A glance bundle of the test plug-in, active in the glance settings.
    static void installGlances(const std::vector<std::pair<std::string, std::string>>& glances) {
        namespace fs = std::filesystem;
        std::vector<wlx::GlanceDefinition> defs;
        for (const auto& [folder, principal] : glances) {
            const std::string id = "com.example.glance." + folder;
            auto dir = root::path("/System/Library/Whirlex/Glances/" + folder + ".bundle");
            fs::create_directories(dir);
            ASSERT_TRUE(plist::writeFile(dir / "Info.plist",
                                         Value::dictionary({{"CFBundleIdentifier", Value(id)},
                                                            {"CFBundleExecutable", Value("Glance.so")},
                                                            {"NSPrincipalClass", Value(principal)}}),
                                         plist::Format::Xml));
            fs::copy_file(WLX_TEST_GLANCE_PLUGIN, dir / "Glance.so", fs::copy_options::overwrite_existing);
            wlx::GlanceDefinition d;
            d.glanceIdentifier = d.glanceBundleIdentifier = d.name = id;
            d.active = d.isSystemGlance = true;
            defs.push_back(d);
        }
        fs::permissions(root::path("/System/Library/Whirlex/Glances"),
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
        auto path = root::path(wlx::kGlanceSettingsPath);
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(plist::writeFile(path, wlx::GlanceSettings{defs, ""}.toValue(), plist::Format::Xml));
    }
#endif
    void connect() {
        connection_ = qpc::qpc_connection_create_mach_service(kService, nullptr, 0);
        ASSERT_TRUE(connection_);
        qpc::qpc_connection_set_event_handler(connection_, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(connection_);
    }
    qpc::qpc_object_t send(const Value& message) {
        return qpc::qpc_connection_send_message_with_reply_sync(connection_, qpc::fromPlist(message));
    }
    std::optional<bool> run(const std::string& name, Value options = Value::dictionary({})) {
        auto reply = send(Value::dictionary({{"request", Value("run")}, {"test", Value(name)}, {"options", options}}));
        if (!reply || qpc::qpc_get_type(reply) != qpc::QPC_TYPE_DICTIONARY) return std::nullopt;
        auto v = qpc::qpc_dictionary_get_value_of_type(reply, "accepted", qpc::QPC_TYPE_BOOL);
        if (!v) return std::nullopt;
        return qpc::qpc_bool_get_value(v);
    }
    // The platform base class keeps a failure with its results after the name.
    bool reported(const std::string& report) {
        auto reply = send(Value::dictionary({{"request", Value("reports")}}));
        if (!reply) return false;
        auto converted = qpc::toPlist(reply);
        if (!converted) return false;
        auto list = converted->getArray("reports");
        if (!list) return false;
        for (auto& e : list->elements())
            if (e.isString() && (e.stringValue() == report || e.stringValue().starts_with(report + " "))) return true;
        return false;
    }
    qpc::qpc_connection_t connection_;
};

TEST_F(NamedTestProcessTest, AClockFaceTestAndAGlanceScrollRunInTheRunningShell) {
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary(
        {{"com.quillon.systemservice.client", Value(true)}, {"com.quillon.whirlex.namedtests", Value(true)}})));
#ifdef WLX_TEST_GLANCE_PLUGIN
    installGlances({{"lunch", "WLXTestLunchGlance"}, {"tides", "WLXTestTidesGlance"}});
#endif
    startShell();
    connect();

    EXPECT_EQ(run("toggleClockSwitcher"), std::optional<bool>(true)) << output();
    ASSERT_TRUE(waitFor([&] { return reported("finished toggleClockSwitcher"); }, std::chrono::seconds(30))) << output();
    EXPECT_TRUE(reported("started toggleClockSwitcher"));
    EXPECT_NE(output().find("Whirlex: test startedSubTest SwitcherBringup forTest toggleClockSwitcher"), std::string::npos)
        << output();
    // The sub-tests are in the runner's record too, as another program reads it.
    EXPECT_TRUE(reported("startedSubTest SwitcherBringup forTest toggleClockSwitcher")) << output();
    EXPECT_TRUE(reported("finishedSubTest SwitcherDismiss forTest toggleClockSwitcher")) << output();
    // The kit's answer through the shell's clock: a face it lacks fails at once.
    EXPECT_EQ(run("createFaceNoSuchFace"), std::optional<bool>(true));
    ASSERT_TRUE(waitFor([&] { return reported("failed createFaceNoSuchFace"); }, std::chrono::seconds(10))) << output();

    // The glances reload, settle for 3 s and the walk starts on the shell's switcher.
    EXPECT_EQ(run("scrollGlances"), std::optional<bool>(true));
    ASSERT_TRUE(waitFor([&] { return reported("started scrollGlances"); }, std::chrono::seconds(30))) << output();
#ifdef WLX_TEST_GLANCE_PLUGIN
    // Two glances: one pair, a sub-test, and the finish.
    ASSERT_TRUE(waitFor([&] { return reported("finished scrollGlances"); }, std::chrono::seconds(30))) << output();
    EXPECT_NE(output().find("Whirlex: test finishedSubTest com.example.glance.lunch - com.example.glance.tides forTest scrollGlances"),
              std::string::npos)
        << output();
#endif

    EXPECT_EQ(run("noSuchTest"), std::optional<bool>(false));
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

TEST_F(NamedTestProcessTest, AClientWithoutTheEntitlementIsRefused) {
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{"com.quillon.systemservice.client", Value(true)}})));
    startShell();
    connect();
    auto reply = send(Value::dictionary({{"request", Value("run")}, {"test", Value("toggleClockSwitcher")}}));
    EXPECT_TRUE(!reply || qpc::qpc_get_type(reply) == qpc::QPC_TYPE_ERROR);
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "Refusing named-test client")) << output();
    EXPECT_EQ(output().find("Whirlex: test started toggleClockSwitcher"), std::string::npos) << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
