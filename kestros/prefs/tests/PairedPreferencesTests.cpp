// The paired-device sync: the first-sync answer and the backup request the sync service hears.

#include <gtest/gtest.h>

#include "kestros/notify/DistributedCenter.h"
#include "kestros/prefs/PairedPreferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::prefs {
namespace {

class PairedPreferencesTest : public testing::DeviceTest {};

TEST_F(PairedPreferencesTest, BackupRequestNamesTheDomainAndKeysAndTheFirstSyncIsReadFromTheService) {
    EXPECT_FALSE(pairedSyncInitialSyncCompleted());
    // The flag is written straight into the sync service's own domain, which is where
    // pairedSyncInitialSyncCompleted looks. With nothing stored there, the answer is false.
    UserDefaults(kPairedSyncDomain).setBool(true, kPairedSyncInitialSyncCompletedKey);
    EXPECT_TRUE(pairedSyncInitialSyncCompleted());
    std::vector<plist::Value> heard;
    // The observer captures heard by reference and receives the request once drain has run the
    // pending deliveries.
    ASSERT_TRUE(notify::DistributedCenter::defaultCenter().addObserver(
        kPairedPreferencesBackupNotification, std::nullopt, nullptr,
        [&](const notify::DistributedNotification& n) { heard.push_back(n.userInfo); }));
    // The keys are given as b, a but must arrive as a, b, so listeners can rely on sorted order.
    PairedPreferencesManager().backupUserDefaultsDomain("com.example.shell", {"b", "a"});
    drain();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].getString("domain"), "com.example.shell");
    EXPECT_EQ(heard[0]["keys"], plist::Value::array({plist::Value("a"), plist::Value("b")}));
}

}  // namespace
}  // namespace kestros::prefs
