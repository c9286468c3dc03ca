#include <gtest/gtest.h>

#include "kestros/launch/JobDescription.h"
#include "kestros/launch/RootInstall.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::launch {
namespace {

namespace fs = std::filesystem;
using plist::Value;

class RootInstallTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        source_ = root() / "source";
        fs::create_directories(source_ / "Demo/jobs");
        fs::create_directories(source_ / "Demo/daemon/config");
        fs::create_directories(source_ / "build-x/jobs");
        ASSERT_TRUE(plist::writeFile(source_ / "Demo/jobs/demo.plist",
                                     Value::dictionary({{"Label", "com.example.demo"},
                                                        {"Program", "@BIN@/demo"},
                                                        {"ProgramArguments", Value::array({"@BIN@/demo", "-L"})},
                                                        {"QPCServices", Value::array({"com.example.demo"})}}),
                                     plist::Format::Xml));
        ASSERT_TRUE(plist::writeFile(source_ / "Demo/jobs/broken.plist", Value::dictionary({{"Program", "@BIN@/x"}}),
                                     plist::Format::Xml));
        ASSERT_TRUE(plist::writeFile(source_ / "Demo/daemon/config/demo.entitlements.plist",
                                     Value::dictionary({{"com.example.allowed", true}}), plist::Format::Xml));
        // Build folders are not deliverables.
        ASSERT_TRUE(plist::writeFile(source_ / "build-x/jobs/stale.plist",
                                     Value::dictionary({{"Label", "stale"}, {"Program", "/bin/true"}}), plist::Format::Xml));
    }

    Result<InstallReport> install() { return installRoot({source_, "/opt/kestros/bin"}); }

    fs::path source_;
};

TEST_F(RootInstallTest, LaysOutFoldersJobsEntitlementsAndDeviceInfo) {
    auto report = install();
    ASSERT_TRUE(report) << report.error().description();
    EXPECT_EQ(report->jobs, std::vector<std::string>{"com.example.demo"});
    EXPECT_EQ(report->entitlements, std::vector<std::string>{"demo"});
    EXPECT_TRUE(report->wroteDeviceInfo);

    for (const auto& u : root::users()) {
        EXPECT_TRUE(fs::is_directory(u.home / "Library/Preferences")) << u.name;
        EXPECT_TRUE(fs::is_directory(u.home / "Library/Logs")) << u.name;
    }
    for (const char* d : {"/tmp", "/var/log", "/System/Library/LaunchDaemons", "/System/Library/Kestros/Entitlements",
                          "/Library/Managed Preferences/mobile"})
        EXPECT_TRUE(fs::is_directory(root::path(d))) << d;

    auto jobs = loadJobDescriptions();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].program, "/opt/kestros/bin/demo");
    EXPECT_EQ(jobs[0].arguments, (std::vector<std::string>{"/opt/kestros/bin/demo", "-L"}));

    auto ent = plist::readFile(root::path("/System/Library/Kestros/Entitlements/demo.plist"));
    ASSERT_TRUE(ent);
    EXPECT_EQ(ent->getBool("com.example.allowed"), true);

    auto info = plist::readFile(root::path("/System/Library/Kestros/DeviceInfo.plist"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->getString("ProductType"), "Watch2,4");
    EXPECT_EQ(info->getString("UniqueDeviceID").value_or("").size(), 40u);
    EXPECT_EQ(info->getBool("InternalBuild"), false);
    EXPECT_EQ(info->getDouble("main-screen-scale"), 2.0);
}

TEST_F(RootInstallTest, RunningAgainKeepsTheDeviceInfo) {
    ASSERT_TRUE(install());
    auto path = root::path("/System/Library/Kestros/DeviceInfo.plist");
    auto first = plist::readFile(path);
    ASSERT_TRUE(first);
    plist::Dictionary edited(*first);
    edited.set("UserAssignedDeviceName", "Mine");
    ASSERT_TRUE(plist::writeFile(path, edited.freeze(), plist::Format::Xml));

    auto again = install();
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->wroteDeviceInfo);
    EXPECT_EQ(plist::readFile(path)->getString("UserAssignedDeviceName"), "Mine");
    EXPECT_EQ(again->jobs, std::vector<std::string>{"com.example.demo"});
    EXPECT_EQ(loadJobDescriptions().size(), 1u);
}

}  // namespace
}  // namespace kestros::launch
