// Alert backgrounds: what lies behind an alert, captured once, turned upside down with the device
// for the whole screen only; and the plug-in navigation service that the handler registers.

#include <gtest/gtest.h>

#include "HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.h"
#include "Whirlex/UI/TileNavigation/WLXAlertBackgrounds.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "kestros/ui/Screen.h"

using namespace whirlex;
using namespace kestros;

namespace {

// A window whose top half is red and bottom half blue.
ui::WindowPtr twoColourWindow() {
    auto b = ui::Screen::main().bounds();
    auto w = ui::Window::create(b);
    w->setBackgroundColor(ui::Color::rgb(0, 0, 1));
    auto top = ui::View::create(ui::Rect(0, 0, b.size.width, b.size.height / 2));
    top->setBackgroundColor(ui::Color::rgb(1, 0, 0));
    w->addSubview(top);
    return w;
}

uint32_t topLeft(const ui::ImagePtr& i) { return i->surface().at(2, 2); }

class Root : public WLXNavigationHandling {
public:
    std::vector<std::string> asked;
    bool canHandleNavigationRequest(const WLXNavigationRequestPtr& r) override {
        asked.push_back(r->navigationLocation().value_or("") + (r->animated() ? " animated" : ""));
        return false;
    }
};

}  // namespace

class AlertBackgroundTest : public WorkspaceTest {
protected:
    void TearDown() override {
        WLXAlertBackgroundProvider::setDeviceOrientationInvertedQuery(nullptr);
        if (window) window->setHidden(true);
        window.reset();
        WorkspaceTest::TearDown();
    }
    ui::WindowPtr window;
};

TEST_F(AlertBackgroundTest, TheScreenIsTurnedWithTheDeviceAndTheWindowsAreNot) {
    window = twoColourWindow();
    window->makeKeyAndVisible();
    constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu;
    bool inverted = true;
    WLXAlertBackgroundProvider::setDeviceOrientationInvertedQuery([&] { return inverted; });

    WLXScreenBackgroundProvider screen;
    auto img = screen.image();
    ASSERT_TRUE(img);
    EXPECT_EQ(topLeft(img), kBlue) << "upside down";
    inverted = false;
    EXPECT_EQ(screen.image(), img) << "captured once";
    ASSERT_TRUE(screen.view());

    inverted = true;
    auto windows = WLXContextsBackgroundProvider::backgroundProviderWithWindows({window});
    EXPECT_EQ(windows->count(), 1u);
    ASSERT_TRUE(windows->image());
    EXPECT_EQ(topLeft(windows->image()), kRed) << "the windows' capture is never turned";
    EXPECT_EQ(std::dynamic_pointer_cast<ui::ImageView>(windows->view())->image(), windows->image());

    auto none = WLXContextsBackgroundProvider::backgroundProviderWithWindows({});
    EXPECT_EQ(none->count(), 0u);
    EXPECT_FALSE(none->image()) << "nothing captured, no image";
    ASSERT_TRUE(none->view());
    EXPECT_FALSE(WLXImageFromCapturedSurface(std::nullopt, true));
    EXPECT_FALSE(WLXImageFromCapturedSurface(ui::Surface{4, 4, {}}, true)) << "a surface without its pixels";
}

TEST_F(AlertBackgroundTest, PluginsAskForTheClockThroughTheHandlersService) {
    startShell(true);
    auto root = std::make_shared<Root>();
    WLXNavigationHandler::sharedInstance()->setRootHandler(root);
    auto service = WLXPICurrentNavigationHandler();
    ASSERT_TRUE(service) << "registered when the handler was made";
    service->navigateToClockAnimated(true);
    drain();
    service->navigateToClockAnimated(false);
    drain();
    EXPECT_EQ(root->asked, (std::vector<std::string>{"clockFace animated", "clockFace"}));
}
