// Alert backgrounds: what lies behind an alert, captured once, turned upside down with the device
// for the whole screen only; and the plug-in navigation service that the handler registers.

#include <gtest/gtest.h>

#include "HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.h"
#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/UI/TileNavigation/WLXAlertBackgrounds.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXPI.h"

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
        wlx::WLXSDeviceOrientation::sharedDeviceOrientation().setInverted(false);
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
    auto& orientation = wlx::WLXSDeviceOrientation::sharedDeviceOrientation();
    orientation.setInverted(false);
    EXPECT_EQ(topLeft(WLXAlertBackgroundProvider::backgroundProviderWithScreen(ui::Screen::main())->image()), kRed)
        << "upright";
    orientation.setInverted(true);

    auto screen = WLXAlertBackgroundProvider::backgroundProviderWithScreen(ui::Screen::main());
    ASSERT_TRUE(std::dynamic_pointer_cast<WLXScreenBackgroundProvider>(screen));
    EXPECT_EQ(&std::static_pointer_cast<WLXScreenBackgroundProvider>(screen)->screen(), &ui::Screen::main());
    auto img = screen->image();
    ASSERT_TRUE(img);
    EXPECT_EQ(topLeft(img), kBlue) << "upside down";
    orientation.setInverted(false);
    EXPECT_EQ(screen->image(), img) << "captured once";
    ASSERT_TRUE(screen->view());

    orientation.setInverted(true);
    auto windows = std::dynamic_pointer_cast<WLXContextsBackgroundProvider>(
        WLXAlertBackgroundProvider::backgroundProviderWithWindows({window}));
    ASSERT_TRUE(windows);
    EXPECT_EQ(windows->count(), 1u);
    ASSERT_TRUE(windows->contextIDs());
    EXPECT_EQ(windows->contextIDs()[0], window->contextID()) << "the window's display context";
    ASSERT_TRUE(windows->image());
    EXPECT_EQ(topLeft(windows->image()), kRed) << "the windows' capture is never turned";
    EXPECT_EQ(std::dynamic_pointer_cast<ui::ImageView>(windows->view())->image(), windows->image());

    auto none = WLXContextsBackgroundProvider::backgroundProviderWithWindows({});
    EXPECT_EQ(none->count(), 0u);
    EXPECT_EQ(none->contextIDs(), nullptr) << "no identifier array for no windows";
    WLXContextsBackgroundProvider gone(std::vector<uint32_t>{0xFFFFFFF0u}.data(), 1);
    EXPECT_FALSE(gone.image()) << "a context no window has: nothing captured";
    EXPECT_FALSE(none->image()) << "nothing captured, no image";
    ASSERT_TRUE(none->view());
    EXPECT_FALSE(WLXImageFromCapturedSurface(std::nullopt, true));
    EXPECT_FALSE(WLXImageFromCapturedSurface(ui::Surface{4, 4, {}}, true)) << "a surface without its pixels";
}

TEST_F(AlertBackgroundTest, AnAlertIsDrawnOverTheScreenAsItWasBeforeItCameUp) {
    window = twoColourWindow();
    window->makeKeyAndVisible();
    auto item = std::make_shared<WLXGenericAlertItem>();
    WLXAlertManager::sharedInstance()->activateAlertItem(item, "test", false);
    auto active = WLXAlertManager::sharedInstance()->activeAlerts();
    ASSERT_EQ(active.size(), 1u);
    ASSERT_TRUE(active[0].background) << "the alert manager makes its background through the factory";
    EXPECT_TRUE(std::dynamic_pointer_cast<WLXScreenBackgroundProvider>(active[0].background));
    drain();
    window->setBackgroundColor(ui::Color::rgb(0, 1, 0));
    auto img = active[0].background->image();
    ASSERT_TRUE(img);
    EXPECT_EQ(img->surface().at(2, img->surface().height - 3), 0xFF0000FFu)
        << "captured when the alert appeared, before the screen changed";
    WLXAlertManager::sharedInstance()->dismissAllAlerts();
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
