// The status-bar server stand-in: posted records and actions, and the do-not-disturb item it
// draws while it is added.

#include <cstring>

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/StatusBarServer.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {
namespace {

class StatusBarServerTest : public testing::DeviceTest {};

TEST_F(StatusBarServerTest, KeepsTheLastPostedRecordAndEveryActionMask) {
    auto& server = StatusBarServer::shared();
    // The server is one shared object, so this needs a state in which nothing has been posted yet.
    EXPECT_FALSE(server.lastPostedData());
    auto d = makeEmptyStatusBarRawData();
    d.itemIsEnabled[0] = true;
    std::strcpy(d.timeString, "10:09");
    server.postStatusBarData(d, 0);
    server.postStatusBarData(d, 1);
    ASSERT_TRUE(server.lastPostedData());
    EXPECT_TRUE(statusBarRawDataEqual(*server.lastPostedData(), d));
    // The same record posted twice leaves one record but two action entries, in posting order.
    EXPECT_EQ(server.postedActions(), (std::vector<int>{0, 1}));
    auto other = d;
    other.personName[99] = 'x';
    EXPECT_FALSE(statusBarRawDataEqual(other, d)) << "the comparison covers the whole record";
}

TEST_F(StatusBarServerTest, DrawsTheDoNotDisturbItemOnlyWhileItIsAdded) {
    auto& server = StatusBarServer::shared();
    server.addStatusBarItem(5);
    // The window follows from queued work, so the queue has to run before each look at it.
    drain();
    EXPECT_FALSE(server.itemWindow()) << "an item it does not draw";
    server.addStatusBarItem(kStatusBarDoNotDisturbItem);
    drain();
    // Holding the window here lets the test see it hidden after the server has let go of it.
    auto window = server.itemWindow();
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->isHidden());
    EXPECT_EQ(window->level(), WindowLevel::kStatusBar);
    server.removeStatusBarItem(kStatusBarDoNotDisturbItem);
    drain();
    EXPECT_TRUE(window->isHidden());
    EXPECT_FALSE(server.itemWindow());
    // Removal takes out only the named item; 5 stays listed though it was never drawn.
    EXPECT_EQ(server.addedItems(), std::set<int>{5});
}

}  // namespace
}  // namespace kestros::ui
