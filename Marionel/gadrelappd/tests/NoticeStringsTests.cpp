// The permission notices' texts as the device root holds them.

#include <gtest/gtest.h>

#include <filesystem>

#include "Marionel/MarionelCommon/MRNUtils.h"
#include "Marionel/gadrelappd/MRNGadrelAppServer.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/launch/RootInstall.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace marionel {
namespace {

namespace fs = std::filesystem;

class NoticeStringsTest : public kestros::testing::DeviceTest {};

TEST_F(NoticeStringsTest, TheRootHoldsAFormatForEveryNoticeKey) {
    const fs::path emptyBin = kestros::root::path("/tmp/no-build");
    fs::create_directories(emptyBin);
    auto report = kestros::launch::installRoot({GADRELAPPD_SOURCE_DIR, emptyBin});
    ASSERT_TRUE(report) << report.error().description();
    ASSERT_TRUE(fs::is_regular_file(kestros::root::path(kMRNPermissionNoticeBundlePath) / "Info.plist"));
    kestros::bundle::setPreferredLanguages({"en"});
    for (const char* key : {"MRNUserNotificationLocation", "MRNUserNotificationAddressBook", "MRNUserNotificationCalendar",
                            "MRNUserNotificationReminders", "MRNUserNotificationPhotos", "MRNUserNotificationMicrophone"}) {
        SCOPED_TRACE(key);
        const std::string format = MRNUtils::localizedStringForSystemLanguage(key, kMRNPermissionNoticeBundlePath);
        EXPECT_NE(format, key) << "the key did not resolve";
        const auto first = format.find("%@");
        ASSERT_NE(first, std::string::npos);
        EXPECT_EQ(format.find("%@", first + 2), std::string::npos) << "one app name only";
        EXPECT_EQ(format.find('%', first + 2), std::string::npos) << "no other format directive";
    }
}

}  // namespace
}  // namespace marionel
