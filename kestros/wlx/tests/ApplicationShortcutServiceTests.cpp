// The phone shell's application shortcut service: each update replaces the application's list,
// the items keep their type, texts, user info and icon, the device file holds every application's
// list, and an invalidated service publishes nothing.

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/LDSApplicationShortcutService.h"

namespace kestros::wlx {
namespace {

class ApplicationShortcutServiceTest : public kestros::testing::DeviceTest {};

TEST_F(ApplicationShortcutServiceTest, AnUpdateReplacesTheApplicationsItemsAndReachesTheDeviceFile) {
    auto service = LDSApplicationShortcutService::create();
    auto next = LDSApplicationShortcutItem::create("com.example.next", "Standup");
    next->setLocalizedSubtitle(std::string("15 min"));
    next->setUserInfo(plist::Value::dictionary({{"com.example.next.URI", plist::Value("x-item://1")}}));
    // The test only needs these bytes to come back unchanged from the published item.
    next->setIcon(LDSApplicationShortcutIcon::iconWithCustomImagePNGData({0x89, 'P', 'N', 'G'}));
    auto add = LDSApplicationShortcutItem::create("com.example.new", "Groceries");
    add->setIcon(LDSApplicationShortcutIcon::iconWithType(3));
    // A string is not a dictionary, so the item ends up with no user info instead of keeping the
    // wrong type.
    add->setUserInfo(plist::Value("not a dictionary"));
    EXPECT_FALSE(add->userInfo()) << "user info is a dictionary or none";

    service->updateDynamicApplicationShortcutItems({next}, "com.example.calendar");
    // A second application is updated before anything is read, so the checks below can tell
    // replacing one list from overwriting the whole file.
    service->updateDynamicApplicationShortcutItems({add}, "com.example.lists");
    auto published = LDSApplicationShortcutService::publishedItems("com.example.calendar");
    ASSERT_TRUE(published);
    ASSERT_EQ(published->size(), 1u);
    // Refers into published, which has to stay alive for the checks that follow.
    const auto& item = (*published)[0];
    EXPECT_EQ(item.getString("type"), "com.example.next");
    EXPECT_EQ(item.getString("localizedTitle"), "Standup");
    EXPECT_EQ(item.getString("localizedSubtitle"), "15 min");
    EXPECT_EQ(item["userInfo"].getString("com.example.next.URI"), "x-item://1");
    EXPECT_EQ(item["icon"].getData("customImagePNGData"), (plist::Bytes{0x89, 'P', 'N', 'G'}));
    auto lists = LDSApplicationShortcutService::itemsInDeviceFile("com.example.lists");
    ASSERT_TRUE(lists);
    ASSERT_EQ(lists->size(), 1u);
    EXPECT_EQ((*lists)[0]["icon"].getInt("systemType"), 3);
    // A subtitle that was never set leaves its key out of the record; it is not stored as an empty
    // string.
    EXPECT_FALSE((*lists)[0].contains("localizedSubtitle"));
    // The calendar list was written first, so finding it here shows that the later write for the
    // other application kept it.
    EXPECT_EQ(LDSApplicationShortcutService::itemsInDeviceFile("com.example.calendar"), published)
        << "the other application's list stays in the file";

    service->updateDynamicApplicationShortcutItems({}, "com.example.calendar");
    // An empty vector differs from no value: the application has published, and its list is now
    // empty.
    EXPECT_EQ(LDSApplicationShortcutService::publishedItems("com.example.calendar"), std::vector<plist::Value>{})
        << "an empty list clears the items";
    EXPECT_EQ(LDSApplicationShortcutService::itemsInDeviceFile("com.example.calendar"), std::vector<plist::Value>{});
    // Counts updates, not items: one with a single item and one with none make 2.
    EXPECT_EQ(LDSApplicationShortcutService::updateCount("com.example.calendar"), 2u);
    // An application that never sent an update has no value at all, unlike the cleared one above.
    EXPECT_FALSE(LDSApplicationShortcutService::publishedItems("com.example.other"));
}

TEST_F(ApplicationShortcutServiceTest, AnInvalidatedServicePublishesNothing) {
    auto service = LDSApplicationShortcutService::create();
    service->invalidate();
    EXPECT_FALSE(service->isValid());
    // The call on an invalidated service is dropped whole: no published list, no count and no
    // entry in the device file. The item itself is valid, so the invalidation is what stops it.
    service->updateDynamicApplicationShortcutItems({LDSApplicationShortcutItem::create("t", "x")}, "com.example.app");
    EXPECT_FALSE(LDSApplicationShortcutService::publishedItems("com.example.app"));
    EXPECT_EQ(LDSApplicationShortcutService::updateCount("com.example.app"), 0u);
    EXPECT_FALSE(LDSApplicationShortcutService::itemsInDeviceFile("com.example.app"));
}

}  // namespace
}  // namespace kestros::wlx
