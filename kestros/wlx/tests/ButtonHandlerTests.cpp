// The client library's button handler: handlers by mask and event, delivered to live objects only.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestros/wlx/WLXSButtonHandler.h"

namespace kestros::wlx {
namespace {

// Each handler appends its own number to ran, so the vector shows who ran and in which order.
// deliverButtonEvent is static: it finds the objects itself, and the test never passes it a or b.
TEST(ButtonHandlerTest, EventsReachTheMatchingHandlersOfLiveObjectsOnly) {
    std::vector<int> ran;
    auto a = WLXSButtonHandler::create();
    auto b = WLXSButtonHandler::create();
    // The handlers capture ran by reference, which holds because ran is declared before a and b
    // and so outlives both.
    a->setHandlerForButtons(0x10000, 6, [&] { ran.push_back(1); return int64_t(0); });
    a->setHandlerForButtons(2, 6, [&] { ran.push_back(2); return int64_t(0); });
    b->setHandlerForButtons(0x10000, 6, [&] { ran.push_back(3); return int64_t(0); });
    EXPECT_TRUE(WLXSButtonHandler::deliverButtonEvent(0x10000, 6));
    // Both objects match mask 0x10000 with event 6, and a comes before b. Handler 2 stays silent,
    // since it sits under mask 2.
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
    ran.clear();
    EXPECT_FALSE(WLXSButtonHandler::deliverButtonEvent(0x10000, 2)) << "another event type";
    EXPECT_FALSE(WLXSButtonHandler::deliverButtonEvent(1, 6)) << "another button";
    // Dropping b's reference is enough to end its deliveries; its handler is not cleared first.
    // The next delivery still answers true because a matches.
    b.reset();
    EXPECT_TRUE(WLXSButtonHandler::deliverButtonEvent(0x10000, 6));
    EXPECT_EQ(ran, (std::vector<int>{1}));
    // A null handler removes the registration for this exact mask and event, and a keeps its entry
    // under mask 2.
    a->setHandlerForButtons(0x10000, 6, nullptr);
    EXPECT_FALSE(a->hasHandler(0x10000, 6));
    EXPECT_TRUE(a->hasHandler(2, 6));
    a.reset();
    // The entry for mask 2 was still present a moment ago, so the false here comes from a being
    // gone.
    EXPECT_FALSE(WLXSButtonHandler::deliverButtonEvent(2, 6));
}

// A delegate that records what reaches it.
struct RecordingDelegate : WLXSButtonHandlerDelegate {
    std::vector<std::string> calls;
    // The token wraps the handler in a new shared pointer and is never null, so a null result from
    // the bridge can only mean that the delegate was not asked.
    Token setHandlerForButton(uint32_t buttons, int action, Callback handler) override {
        calls.push_back("action " + std::to_string(buttons) + " " + std::to_string(action));
        return std::make_shared<const Callback>(std::move(handler));
    }
    // The token is ignored and only the numbers are noted: the test checks which calls are
    // forwarded, not which token they carry.
    void removeHandlerForButton(uint32_t buttons, int action, const Token&) override {
        calls.push_back("remove action " + std::to_string(buttons) + " " + std::to_string(action));
    }
    // Answering true declares the event pair below usable, and the test then expects an "event"
    // entry for an event registration.
    bool implementsButtonEventVariants() const override { return true; }
    Token setHandlerForButtonEvent(uint32_t buttons, int event, Callback handler) override {
        calls.push_back("event " + std::to_string(buttons) + " " + std::to_string(event));
        return std::make_shared<const Callback>(std::move(handler));
    }
    void removeHandlerForButtonEvent(uint32_t buttons, int event, const Token&) override {
        calls.push_back("remove event " + std::to_string(buttons) + " " + std::to_string(event));
    }
};

TEST(ButtonHandlerTest, TheBridgePassesRegistrationsToItsDelegateWhileItLives) {
    auto& bridge = WLXSButtonHandlerBridge::shared();
    auto handler = [](uint64_t, uint64_t) { return true; };
    // The bridge is shared by the whole process, so the test starts by clearing whatever delegate
    // it may hold.
    bridge.setDelegate({});
    EXPECT_EQ(bridge.setHandlerForButton(1, 2, handler), nullptr) << "no delegate: nothing registered";
    auto delegate = std::make_shared<RecordingDelegate>();
    bridge.setDelegate(delegate);
    auto byAction = bridge.setHandlerForButton(1, 2, handler);
    auto byEvent = bridge.setHandlerForButtonEvent(2, 0, handler);
    ASSERT_NE(byAction, nullptr);
    ASSERT_NE(byEvent, nullptr);
    bridge.removeHandlerForButton(1, 2, byAction);
    bridge.removeHandlerForButtonEvent(2, 0, byEvent);
    // Removing with a null token is not forwarded: five bridge calls follow setDelegate, and the
    // list below holds four entries.
    bridge.removeHandlerForButton(1, 2, nullptr);
    EXPECT_EQ(delegate->calls,
              (std::vector<std::string>{"action 1 2", "event 2 0", "remove action 1 2", "remove event 2 0"}));
    delegate.reset();
    EXPECT_EQ(bridge.setHandlerForButtonEvent(2, 0, handler), nullptr) << "the bridge holds its delegate weakly";
}

TEST(ButtonHandlerTest, MasksAndEventTypesHaveLogTexts) {
    EXPECT_EQ(WLXSButtonMaskString(0x10000), "Side");
    EXPECT_EQ(WLXSButtonMaskString(2), "Side (legacy)");
    // A mask without a name is printed in hexadecimal, while an event type without a name, such as
    // 9, is printed in decimal.
    EXPECT_EQ(WLXSButtonMaskString(0x40), "0x40");
    EXPECT_EQ(WLXSButtonEventTypeString(6), "Hold");
    EXPECT_EQ(WLXSButtonEventTypeString(2), "SinglePress");
    EXPECT_EQ(WLXSButtonEventTypeString(9), "9");
}

}  // namespace
}  // namespace kestros::wlx
