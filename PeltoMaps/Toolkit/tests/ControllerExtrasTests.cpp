/*
 * Checks the view controller helpers: finding a controller's window, finding the root of a
 * navigation stack, filtering button presses by type, and the answers about the device's style.
 * The window test needs a real window with a root controller, and drains the queue after
 * presenting so that the presentation has taken effect before it is checked.
 */
#include <gtest/gtest.h>

#include <vector>

#include "PeltoMaps/Toolkit/VitraneControllerExtras.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Input.h"

namespace peltomaps {
namespace {

using namespace VitraneExtras;
using kestros::ui::ButtonEvent;
using kestros::ui::ButtonEventType;
using kestros::ui::ViewController;

// Adds nothing to the device fixture; it gives these tests a suite name of their own.
class ControllerExtrasTest : public kestros::testing::DeviceTest {};

TEST_F(ControllerExtrasTest, ContainingWindowFollowsThePresentedChain) {
    auto alone = ViewController::create();
    EXPECT_EQ(_maps_containingWindow(alone), nullptr) << "in no window, presenting nothing";

    auto window = kestros::ui::Window::create();
    auto root = ViewController::create();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    EXPECT_EQ(_maps_containingWindow(root), window);

    auto presented = ViewController::create();
    root->presentViewController(presented, false);
    drain();
    // Made while a window is already showing, so a lookup that simply returned the key window
    // would fail here.
    auto offscreen = ViewController::create();
    EXPECT_EQ(_maps_containingWindow(offscreen), nullptr);
    EXPECT_EQ(_maps_containingWindow(presented), window);
}

TEST_F(ControllerExtrasTest, NavigationRootIsTheBottomOfTheStack) {
    auto empty = kestros::ui::NavigationController::create();
    EXPECT_EQ(rootViewController(*empty), nullptr);
    auto first = ViewController::create();
    auto navigation = kestros::ui::NavigationController::create(first);
    // The second controller makes the top and the bottom of the stack differ; with one entry,
    // returning the top would pass as well.
    navigation->pushViewController(ViewController::create(), false);
    EXPECT_EQ(rootViewController(*navigation), first);
}

TEST_F(ControllerExtrasTest, FilteringPresses) {
    struct Case {
        const char* name;
        std::vector<ButtonEventType> presses;
        std::vector<ButtonEventType> heard;
        // Whether the block ran at all. An empty heard list alone could not tell a block that was
        // never called from one called with nothing.
        bool called;
    } cases[] = {
        {"some remain", {ButtonEventType::Press, ButtonEventType::LongPress, ButtonEventType::Press},
         {ButtonEventType::LongPress}, true},
        {"all of the removed type", {ButtonEventType::Press, ButtonEventType::Press}, {}, false},
        {"none", {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ButtonEvent> presses;
        for (auto t : c.presses) presses.push_back(ButtonEvent{0, t});
        bool called = false;
        std::vector<ButtonEventType> heard;
        // The block must run before the call returns, since its results are read on the next lines
        // and it captures locals by reference.
        _filterPressesByRemovingPressesOfType<ButtonEvent>(presses, ButtonEventType::Press,
                                                           [&](const std::vector<ButtonEvent>& rest) {
                                                               called = true;
                                                               for (const auto& p : rest) heard.push_back(p.type);
                                                           });
        EXPECT_EQ(called, c.called);
        EXPECT_EQ(heard, c.heard);
    }
    // No block: nothing to call.
    _filterPressesByRemovingPressesOfType<ButtonEvent>({ButtonEvent{}}, ButtonEventType::Press, nullptr);
}

TEST_F(ControllerExtrasTest, WristDeviceStyles) {
    EXPECT_EQ(_maps_compactPresentationStyle(), kestros::ui::kModalPresentationFormSheet);
    EXPECT_FALSE(mapsIsIronel(kestros::ui::Screen::main()));
}

}  // namespace
}  // namespace peltomaps
