// The conduit's view of the installed wrist apps, as it publishes it and readers take it.
#include <gtest/gtest.h>

#include <filesystem>

#include "kestros/install/AppInstallConduit.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros;
using install::AppInstallConduit;
using plist::Value;

namespace {

class AppInstallConduitTest : public kestros::testing::DeviceTest {};

TEST_F(AppInstallConduitTest, APublishedViewIsReadWholeAndAnnounced) {
    EXPECT_EQ(AppInstallConduit::installedGlances(), std::nullopt) << "nothing published: the conduit is not running";
    int token = notify::NOTIFY_TOKEN_INVALID;
    ASSERT_EQ(notify::notify_register_check(install::kAppInstallConduitApplicationsUpdatedNotification, &token), 0u);
    int changed = 0;
    notify::notify_check(token, &changed);
    const Value view = Value::dictionary({{"com.example.c", Value::dictionary({{"MRNApplicationName", "C"}})}});
    ASSERT_TRUE(AppInstallConduit::publishInstalledGlances(view));
    notify::notify_check(token, &changed);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(AppInstallConduit::installedGlances(), view);
    notify::notify_cancel(token);
    EXPECT_FALSE(AppInstallConduit::publishInstalledGlances(Value("not a view")));
}

TEST_F(AppInstallConduitTest, AViewOfAnotherShapeIsNoneOrLosesItsOddEntries) {
    const auto file = kestros::root::path(install::kAppInstallConduitStateFile);
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(plist::writeFile(file, Value::array({Value("x")}), plist::Format::Xml));
    EXPECT_EQ(AppInstallConduit::installedGlances(), std::nullopt);
    ASSERT_TRUE(plist::writeFile(file, Value::dictionary({{"com.example.a", Value::dictionary({})}, {"com.example.b", 5}}),
                                 plist::Format::Xml));
    EXPECT_EQ(AppInstallConduit::installedGlances(), Value::dictionary({{"com.example.a", Value::dictionary({})}}));
}

}  // namespace
