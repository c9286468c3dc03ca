// The client library's button handler: handlers by mask and event, delivered to live objects only.

#include <gtest/gtest.h>

#include <vector>

#include "kestros/wlx/WLXSButtonHandler.h"

namespace kestros::wlx {
namespace {

TEST(ButtonHandlerTest, EventsReachTheMatchingHandlersOfLiveObjectsOnly) {
    std::vector<int> ran;
    auto a = WLXSButtonHandler::create();
    auto b = WLXSButtonHandler::create();
    a->setHandlerForButtons(0x10000, 6, [&] { ran.push_back(1); return int64_t(0); });
    a->setHandlerForButtons(2, 6, [&] { ran.push_back(2); return int64_t(0); });
    b->setHandlerForButtons(0x10000, 6, [&] { ran.push_back(3); return int64_t(0); });
    EXPECT_TRUE(WLXSButtonHandler::deliverButtonEvent(0x10000, 6));
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
    ran.clear();
    EXPECT_FALSE(WLXSButtonHandler::deliverButtonEvent(0x10000, 2)) << "another event type";
    EXPECT_FALSE(WLXSButtonHandler::deliverButtonEvent(1, 6)) << "another button";
    b.reset();
    EXPECT_TRUE(WLXSButtonHandler::deliverButtonEvent(0x10000, 6));
    EXPECT_EQ(ran, (std::vector<int>{1}));
    a->setHandlerForButtons(0x10000, 6, nullptr);
    EXPECT_FALSE(a->hasHandler(0x10000, 6));
    EXPECT_TRUE(a->hasHandler(2, 6));
    a.reset();
    EXPECT_FALSE(WLXSButtonHandler::deliverButtonEvent(2, 6));
}

TEST(ButtonHandlerTest, MasksAndEventTypesHaveLogTexts) {
    EXPECT_EQ(WLXSButtonMaskString(0x10000), "Side");
    EXPECT_EQ(WLXSButtonMaskString(2), "Side (legacy)");
    EXPECT_EQ(WLXSButtonMaskString(0x40), "0x40");
    EXPECT_EQ(WLXSButtonEventTypeString(6), "Hold");
    EXPECT_EQ(WLXSButtonEventTypeString(2), "SinglePress");
    EXPECT_EQ(WLXSButtonEventTypeString(9), "9");
}

}  // namespace
}  // namespace kestros::wlx
