// The client library's button listener: handlers by mask and event, run off the main thread, their
// answers combined; and the event-injection path's button dictionaries mapped onto it.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSButtonListener.h"

namespace kestros::wlx {
namespace {

// The base fixture supplies drain(), which the tests call before reading what the handlers did,
// since those run on a queue other than the caller's.
class ButtonListenerTest : public testing::DeviceTest {};

TEST_F(ButtonListenerTest, HandlersRunOffTheMainThreadAndTheirAnswersAreCombined) {
    std::vector<int> ran;
    // The flag is only ever or-ed, so one run on the main queue would leave it true.
    bool onMain = false;
    auto a = WLXSButtonListener::create();
    auto b = WLXSButtonListener::create();
    a->setHandlerForButtons(kWLXSButtonListenerSideButton, kWLXSButtonListenerEventTap, [&] {
        onMain = onMain || dispatch::Queue::main()->isCurrent();
        ran.push_back(1);
        return true;
    });
    b->setHandlerForButtons(kWLXSButtonListenerSideButton, kWLXSButtonListenerEventTap, [&] {
        ran.push_back(2);
        return false;
    });
    // An optional tells three outcomes apart: no answer yet, false and true.
    std::optional<bool> leftToSystem;
    // Delivery starts from the main queue on purpose: a handler run in place would then see the
    // main queue as current and set onMain.
    dispatch::Queue::main()->async([&] {
        // The return value says only that some handler matched. The combined answer arrives later
        // through the block, so it can be read only after drain().
        EXPECT_TRUE(WLXSButtonListener::deliverButtonEvent(2, 2, [&](bool left) { leftToSystem = left; }));
    });
    drain();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_FALSE(onMain);
    // The answers true from a and false from b combine to false, and further down a alone gives
    // true. One false therefore decides the result: a handler's true leaves the event to the
    // system, and false keeps it.
    EXPECT_EQ(leftToSystem, false) << "one listener took the tap";

    // Gone and removed handlers are not called; nothing matching answers false and calls nothing.
    ran.clear();
    // Without this reset the false from the first delivery would linger, and a block that was not
    // called could go unnoticed.
    leftToSystem.reset();
    b.reset();
    EXPECT_TRUE(WLXSButtonListener::deliverButtonEvent(2, 2, [&](bool left) { leftToSystem = left; }));
    drain();
    EXPECT_EQ(ran, (std::vector<int>{1}));
    EXPECT_EQ(leftToSystem, true);
    a->setHandlerForButtons(2, 2, nullptr);
    EXPECT_FALSE(a->hasHandler(2, 2));
    leftToSystem.reset();
    EXPECT_FALSE(WLXSButtonListener::deliverButtonEvent(2, 2, [&](bool left) { leftToSystem = left; }));
    // The block may be left out, as here, where only the return value matters.
    EXPECT_FALSE(WLXSButtonListener::deliverButtonEvent(1, 6));
    drain();
    // The optional is still empty after the queue has drained, so an unmatched delivery does not
    // call the block even with a default answer.
    EXPECT_FALSE(leftToSystem.has_value());
}

TEST_F(ButtonListenerTest, InjectedButtonEventsReachTheListenersAsTapsAndLongPresses) {
    std::vector<int> heard;
    auto listener = WLXSButtonListener::create();
    // Each handler notes the listener event it was registered for, 2 for a tap and 6 for a long
    // press, so heard can be compared directly with the reaches column.
    listener->setHandlerForButtons(2, kWLXSButtonListenerEventTap, [&] { heard.push_back(2); return true; });
    listener->setHandlerForButtons(2, kWLXSButtonListenerEventLongPress, [&] { heard.push_back(6); return true; });
    // Both fields are taken as plist values rather than integers so that a case can supply the
    // wrong type, as "type as text" does.
    auto button = [](plist::Value buttons, plist::Value type) {
        return plist::Value::dictionary({{"EventType", plist::Value("Button")}, {"Buttons", std::move(buttons)}, {"ButtonEventType", std::move(type)}});
    };
    // An empty reaches means that delivery answers false and no handler runs. Injected types 4 and
    // 6 both arrive as a long press, 2 arrives as a tap and 0 is dropped. The mask -2 must be
    // refused and not converted, which would turn it into 0xFFFFFFFE.
    const struct {
        const char* what;
        plist::Value event;
        std::optional<int> reaches;
    } cases[] = {
        {"a press is a tap", button(plist::Value::integer(int64_t{2}), plist::Value::integer(int64_t{2})), 2},
        {"a long press", button(plist::Value::integer(int64_t{2}), plist::Value::integer(int64_t{4})), 6},
        {"a held press", button(plist::Value::integer(int64_t{2}), plist::Value::integer(int64_t{6})), 6},
        {"a button down", button(plist::Value::integer(int64_t{2}), plist::Value::integer(int64_t{0})), std::nullopt},
        {"another button", button(plist::Value::integer(int64_t{1}), plist::Value::integer(int64_t{2})), std::nullopt},
        {"buttons out of range", button(plist::Value::integer(int64_t{-2}), plist::Value::integer(int64_t{2})), std::nullopt},
        {"type as text", button(plist::Value::integer(int64_t{2}), plist::Value("2")), std::nullopt},
        {"a touch", plist::Value::dictionary({{"EventType", plist::Value("Touch")}}), std::nullopt},
        {"not a dictionary", plist::Value::array({}), std::nullopt},
    };
    for (const auto& c : cases) {
        // The listener stays registered through the whole loop, so what the previous case left
        // must be cleared.
        heard.clear();
        EXPECT_EQ(WLXSButtonListener::deliverInjectedButtonEvent(c.event), c.reaches.has_value()) << c.what;
        drain();
        EXPECT_EQ(heard, c.reaches ? std::vector<int>{*c.reaches} : std::vector<int>{}) << c.what;
    }
}

}  // namespace
}  // namespace kestros::wlx
