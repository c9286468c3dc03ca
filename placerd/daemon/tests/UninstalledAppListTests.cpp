#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kestros/base/Singleton.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "placerd/daemon/PLNUninstalledAppList.h"

namespace {

namespace fs = std::filesystem;
constexpr int64_t kDay = 86400;

class UninstalledAppListTest : public kestros::testing::DeviceTest {
protected:
    PLNUninstalledAppList& list() { return PLNUninstalledAppList::sharedList(); }
    // The sync marker, last changed daysAgo days before the device's clock.
    void markSynchronised(int64_t daysAgo) {
        fs::path marker = kestros::root::path("/var/mobile/Library/ApplicationSync");
        fs::create_directories(marker.parent_path());
        std::ofstream(marker).close();
        const int64_t now = kestros::time::wallNanoseconds() / 1000000000;
        struct timespec times[2] = {{now - daysAgo * kDay, 0}, {now - daysAgo * kDay, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, marker.c_str(), times, 0), 0);
    }
};

TEST_F(UninstalledAppListTest, RecordsOnlyWhileTheDeviceSynchronisesApps) {
    struct Case {
        const char* name;
        int64_t markerDaysAgo;  // < 0: no marker
        bool recorded;
    } cases[] = {{"no marker", -1, false}, {"364 days", 364, true}, {"366 days", 366, false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(kestros::root::path("/var/mobile/Library/ApplicationSync"));
        if (c.markerDaysAgo >= 0) markSynchronised(c.markerDaysAgo);
        list().addIdentifier("com.example.a");
        EXPECT_EQ(list().uninstalledDictionary().get("com.example.a") != nullptr, c.recorded);
        EXPECT_EQ(fs::exists(list()._mapPath()), c.recorded);
        list().removeIdentifiers({"com.example.a"});
    }
}

TEST_F(UninstalledAppListTest, KeepsTheLaterDateAndDropsTheFileWithTheLastEntry) {
    markSynchronised(1);
    list().addIdentifier("com.example.a");
    const double first = list().uninstalledDictionary().get("com.example.a")->dateValue();
    clock().advance(std::chrono::seconds(60));
    list().addIdentifier("com.example.a");
    list().addIdentifier("com.example.b");
    kestros::plist::Value snapshot = list().uninstalledDictionary();
    EXPECT_EQ(snapshot.size(), 2u);
    EXPECT_DOUBLE_EQ(snapshot.get("com.example.a")->dateValue(), first + 60);

    list().removeIdentifiers({"com.example.a"});
    EXPECT_EQ(snapshot.size(), 2u) << "a snapshot does not change under its reader";
    EXPECT_TRUE(fs::exists(list()._mapPath()));
    list().removeIdentifiers({"com.example.b"});
    EXPECT_FALSE(fs::exists(list()._mapPath()));
    EXPECT_EQ(list().uninstalledDictionary().size(), 0u);
}

TEST_F(UninstalledAppListTest, TheListSurvivesARestart) {
    markSynchronised(1);
    list().addIdentifier("com.example.a");
    kestros::resetSingletonsForTests();
    EXPECT_NE(PLNUninstalledAppList::sharedList().uninstalledDictionary().get("com.example.a"), nullptr);
}

TEST_F(UninstalledAppListTest, TheBootCheckDropsTheListOfADeviceThatStoppedSynchronising) {
    markSynchronised(1);
    list().addIdentifier("com.example.a");
    list().preflightUninstalledMap();
    EXPECT_TRUE(fs::exists(list()._mapPath())) << "still synchronising";
    fs::remove(kestros::root::path("/var/mobile/Library/ApplicationSync"));
    list().preflightUninstalledMap();
    EXPECT_FALSE(fs::exists(list()._mapPath()));
    list().preflightUninstalledMap();
    EXPECT_TRUE(logs().contains("Failed to unlink no longer needed install map: No such file or directory"));
}

TEST_F(UninstalledAppListTest, AnUnreadableStoredListCountsAsEmptyAndIsReplaced) {
    markSynchronised(1);
    for (const char* content : {"not a property list", "<plist><array><string>x</string></array></plist>"}) {
        SCOPED_TRACE(content);
        kestros::resetSingletonsForTests();
        fs::create_directories(list()._mapPath().parent_path());
        std::ofstream(list()._mapPath()) << content;
        EXPECT_EQ(list().uninstalledDictionary().size(), 0u);
        list().addIdentifier("com.example.a");
        kestros::resetSingletonsForTests();
        auto stored = list().uninstalledDictionary();
        EXPECT_EQ(stored.size(), 1u);
        EXPECT_TRUE(stored.get("com.example.a"));
    }
}

TEST_F(UninstalledAppListTest, AListThatCannotBeStoredIsKeptInMemoryAndAnUndeletableFileIsLogged) {
    markSynchronised(1);
    // A directory in the file's place: it can be neither replaced nor unlinked.
    fs::create_directories(list()._mapPath() / "in-the-way");
    list().addIdentifier("com.example.a");
    EXPECT_TRUE(logs().contains("Failed to write uninstalled list"));
    EXPECT_TRUE(list().uninstalledDictionary().get("com.example.a")) << "the list in memory stays";
    list().removeIdentifiers({"com.example.a"});
    EXPECT_TRUE(logs().contains("Failed to unlink no longer needed install map: "));
    EXPECT_EQ(list().uninstalledDictionary().size(), 0u);
}

}  // namespace
