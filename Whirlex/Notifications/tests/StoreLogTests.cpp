// What the three bulletin stores write to the shell's log: a folder that cannot be made, and the
// unread store's and the unmatched store's own lines for each of their operations.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "Whirlex/Notifications/WLXNotificationCenterLightsAndSirensStore.h"
#include "Whirlex/Notifications/WLXUnmatchedFakeBulletinStore.h"
#include "Whirlex/Notifications/WLXUnreadNotificationStore.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {
namespace {

namespace fs = std::filesystem;
using kestros::postrel::PSTBulletin;

class StoreLogTest : public kestros::testing::DeviceTest {
protected:
    std::string lines() {
        std::string all;
        for (const auto& l : logs().lines()) all += l + "\n";
        return all;
    }
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
    }
    void TearDown() override {
        kestros::wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }
    static PSTBulletin bulletin(std::string id, std::string message = "See you at five") {
        PSTBulletin b;
        b.bulletinID = std::move(id);
        b.sectionID = "com.example.mail";
        b.publisherMatchID = "m-555";
        b.title = "Dana";
        b.message = std::move(message);
        b.clearable = true;
        b.date = kestros::time::wallSeconds() - 60;
        return b;
    }
};

TEST_F(StoreLogTest, EachStoreSaysItCannotMakeItsFolder) {
    const std::vector<std::pair<const char*, std::function<void()>>> stores = {
        {"unread", [] { (void)WLXUnreadNotificationStore::defaultStore(); }},
        {"unmatched", [] { (void)WLXUnmatchedFakeBulletinStore::create(); }},
        {"lights and sirens", [] { (void)WLXNotificationCenterLightsAndSirensStore::create(); }},
    };
    fs::create_directories(kestros::root::path("/var/mobile/Library"));
    std::ofstream(kestros::root::path("/var/mobile/Library/Whirlex")) << "not a folder";
    for (const auto& [name, open] : stores) {
        SCOPED_TRACE(name);
        logs().clear();
        open();
        kestros::dispatch::drain();
        EXPECT_TRUE(logs().contains("Error creating Whirlex directory: ")) << lines();
    }
}

TEST_F(StoreLogTest, TheUnreadStoreNamesEachChangeAndEachRefusal) {
    auto store = WLXUnreadNotificationStore::defaultStore();
    struct Step {
        const char* line;
        std::function<void()> run;
    };
    const Step steps[] = {
        {"[WLXUnreadNotificationStore] Tried to add bulletin ", [&] { store->addUnreadBulletinIfExists(bulletin("b-1")); }},
        {"[WLXUnreadNotificationStore] addUnreadBulletin <WLXBulletinKey", [&] { store->addUnreadBulletin(bulletin("b-1")); }},
        {"[WLXUnreadNotificationStore] markBulletinAsRead <WLXBulletinKey", [&] { store->markBulletinAsRead(bulletin("b-1")); }},
        {"but policy prevents it from updated existing item", [&] { store->addUnreadBulletinIfExists(bulletin("b-2")); }},
        {"[WLXUnreadNotificationStore] addUnreadBulletinIfExists <WLXBulletinKey",
         [&] { store->addUnreadBulletinIfExists(bulletin("b-3", "Make it six")); }},
        {"[WLXUnreadNotificationStore] markAllBulletinsAsRead", [&] { store->markAllBulletinsAsRead(); }},
        {"[WLXUnreadNotificationStore] remove bulletins before date ",
         [&] { store->clearBulletinsBeforeDate(kestros::time::wallSeconds() - 3600); }},
        {"[WLXUnreadNotificationStore] removeUnreadNotificationStoreItem <WLXBulletinKey",
         [&] { store->removeBulletin(bulletin("b-3")); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.line);
        logs().clear();
        step.run();
        EXPECT_TRUE(logs().contains(step.line)) << lines();
    }
    logs().clear();
    store->addUnreadBulletinIfExists(bulletin("b-4"));
    EXPECT_TRUE(logs().contains("but it doesn't exist")) << "removed: nothing to add to";
    EXPECT_FALSE(logs().contains("Make it six")) << "bulletin texts stay out of the log";
}

TEST_F(StoreLogTest, TheUnmatchedStoreLogsEachExpiryCheck) {
    auto store = WLXUnmatchedFakeBulletinStore::create();
    auto entry = std::make_shared<WLXUnmatchedFakeBulletinStoreItem>();
    entry->mirroredSectionID = "com.example.mirror.mail";
    entry->publisherMatchID = "m-555";
    entry->bulletinID = "f-1";
    entry->publicationDate = kestros::time::wallSeconds();
    store->addItem(entry);
    kestros::dispatch::drain();
    EXPECT_TRUE(logs().contains("request to check cache: <WLXUnmatchedFakeBulletinStore")) << lines();
    EXPECT_TRUE(logs().contains("check cache purge complete: <WLXUnmatchedFakeBulletinStore")) << lines();
}

}  // namespace
}  // namespace whirlex
