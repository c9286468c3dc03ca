// Window navigation logs in window-level order, and the burn-in overlay's trusted images.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "Whirlex/UI/TileNavigation/WLXNavigationLog.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/root/Root.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/testing/DeviceTest.h"

using namespace whirlex;
using namespace kestros;

namespace {
// Drives navigation logs through view controllers and checks how the burn-in overlay accepts its
// images. The log tests register one log per window with the shared manager, then push, pop and
// look up through static calls that take a controller, so the entry has to reach the log by way of
// the controller's window. Logs do not keep windows or animation providers alive, and the tests
// drop their own pointers to show it. The image test works on files under the device root, and its
// steps build on the files left by the earlier ones.
class NavigationLogTest : public kestros::testing::DeviceTest {};

// Putting the controller's view into the window is enough for the manager to find that window's
// log; the controller need not be the root.
ui::ViewControllerPtr shownIn(const ui::WindowPtr& w) {
    auto vc = ui::ViewController::create();
    w->addSubview(vc->view());
    return vc;
}

// The mode is set with chmod after writing, because a mode given at creation is cut down by the
// umask and 0666 might not survive. ASSERT_TRUE needs a function that returns void.
void writePNG(const char* devicePath, mode_t mode) {
    auto path = root::path(devicePath);
    std::filesystem::create_directories(path.parent_path());
    auto v = ui::View::create(ui::Rect(0, 0, 4, 4));
    v->setBackgroundColor(ui::Color::rgb(1, 0, 0));
    ASSERT_TRUE(ui::renderViewToPNG(*v, path));
    ::chmod(path.c_str(), mode);
}
}  // namespace

TEST_F(NavigationLogTest, PushingTwiceAndPoppingOnceLeavesNoEntryAndTheAlertWindowComesFirst) {
    auto main = ui::Window::create(ui::Screen::main().bounds());
    auto alerts = ui::Window::create(ui::Screen::main().bounds());
    alerts->setLevel(ui::WindowLevel::kAlert);
    auto manager = WLXNavigationLogManager::sharedInstance();
    manager->addNavigationLog(WLXNavigationLog::navigationLogForWindow(alerts));
    manager->addNavigationLog(WLXNavigationLog::navigationLogForWindow(main));
    // The recorder is shared, so the counts of 4 and 5 below hold only for what is recorded after
    // this line.
    metrics::recorder().clear();
    // Reads the recorder afresh at each call, so the result grows over the test. Any power log
    // record of another category or name fails it too.
    auto powerLog = [] {
        std::vector<plist::Value> events;
        for (auto& r : metrics::recorder().ofKind(metrics::Kind::PowerLog)) {
            EXPECT_EQ(r.category, "42");
            EXPECT_EQ(r.name, "UI-Navigation");
            events.push_back(r.payload);
        }
        return events;
    };

    auto vc = shownIn(main);
    WLXNavigationLogManager::pushNavigationLogLocation(*vc, "atAGlance");
    WLXNavigationLogManager::pushNavigationLogLocation(*vc, "clockFace", std::string("Utility"));
    WLXNavigationLogManager::pushNavigationLogLocation(*vc, "atAGlance");
    // Popping goes by location, not by position: of atAGlance, clockFace, atAGlance both the first
    // and the third entry go, and clockFace stays.
    WLXNavigationLogManager::popNavigationLogLocation(*vc, "atAGlance");
    auto log = manager->navigationLogForWindow(main);
    ASSERT_TRUE(log);
    ASSERT_EQ(log->entries().size(), 1u);
    EXPECT_EQ(log->topEntry()->location, "clockFace");
    auto events = powerLog();
    // Three pushes and one pop make four events; the pop reports once although it removed two
    // entries.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].getString("event"), "push");
    EXPECT_EQ(events[0].getString("location"), "atAGlance");
    EXPECT_FALSE(events[0].get("description"));
    EXPECT_EQ(events[1].getString("description"), "Utility");
    EXPECT_EQ(events[3].getString("event"), "pop");

    std::vector<ui::WindowPtr> order;
    manager->enumerateNavigationLogs([&](const std::shared_ptr<WLXNavigationLog>& l, bool&) { order.push_back(l->window()); });
    EXPECT_EQ(order, (std::vector<ui::WindowPtr>{alerts, main}));

    auto unshown = ui::ViewController::create();
    WLXNavigationLogManager::pushNavigationLogLocation(*unshown, "clockFace");
    EXPECT_EQ(powerLog().size(), 5u) << "reported even without a log";
    // The list holds window pointers of its own, so without this the alert window would outlive
    // the reset below and its log would stay.
    order.clear();
    alerts.reset();
    EXPECT_EQ(manager->allLogs().size(), 1u) << "a gone window's log is dropped";
}

// Does nothing; the test compares only which provider object comes back.
struct Provider : WLXSupplementalAnimationProvider {
    void configureDosidoAnimation(WLXUIDosidoAnimationTransaction&) override {}
    void configureAnimation(HDRSHLTransaction&) override {}
};

TEST_F(NavigationLogTest, TheAnimationProviderIsTheTopmostLiveOneOfTheControllersWindowLog) {
    auto main = ui::Window::create(ui::Screen::main().bounds());
    auto manager = WLXNavigationLogManager::sharedInstance();
    manager->addNavigationLog(WLXNavigationLog::navigationLogForWindow(main));
    auto vc = shownIn(main);
    auto below = std::make_shared<Provider>();
    auto above = std::make_shared<Provider>();
    EXPECT_FALSE(WLXNavigationLogManager::currentAnimationProvider(*vc));
    WLXNavigationLogManager::pushNavigationLogLocation(*vc, "clockFace");
    WLXNavigationLogManager::pushNavigationLogLocation(*vc, "atAGlance", std::string("com.example.weather"), below);
    WLXNavigationLogManager::pushNavigationLogLocation(*vc, "notificationCenter", std::nullopt, above);
    // An entry without one above them does not hide them.
    WLXNavigationLogManager::pushNavigationLogLocation(*vc, "clockFace");
    // The search runs from the top: the last clockFace has no provider, so the notificationCenter
    // entry below it answers.
    EXPECT_EQ(WLXNavigationLogManager::currentAnimationProvider(*vc), above);
    // This was the last owning pointer, so the entry stays but its provider is gone.
    above.reset();
    EXPECT_EQ(WLXNavigationLogManager::currentAnimationProvider(*vc), below) << "a provider that has gone is passed over";
    // The provider below is still alive here, so the empty answer that follows comes from its
    // entry having left the log.
    WLXNavigationLogManager::popNavigationLogLocation(*vc, "atAGlance");
    EXPECT_FALSE(WLXNavigationLogManager::currentAnimationProvider(*vc)) << "its entry popped";
    EXPECT_FALSE(WLXNavigationLogManager::currentAnimationProvider(*ui::ViewController::create())) << "no log";
}

TEST_F(NavigationLogTest, BurnInImagesCountOnlyFromTheSystemFolderAndNotWritableByOthers) {
    writePNG(kWLXOverlayMultiplyPath, 0644);
    auto window = ui::Window::create(ui::Screen::main().bounds());
    auto hack = WLXUIOverlayHack::sharedInstance();
    EXPECT_FALSE(hack->overlayWindow()) << "only the multiply image is there";
    ASSERT_TRUE(hack->multiplyImage());
    hack->addMultiplyView(window);
    EXPECT_TRUE(hack->hasOverlay());
    EXPECT_TRUE(logs().contains("Whirlex multiply overlay (simulated burn-in) engaged."));

    writePNG(kWLXScreenOverlayAlphaPath, 0666);
    EXPECT_EQ(WLXUIOverlayHack::readTrustedImage(kWLXScreenOverlayAlphaPath), nullptr);
    auto user = root::path("/private/var/mobile/screenOverlayAlpha.png");
    std::filesystem::create_directories(user.parent_path());
    // Creating a link fails where a file already exists, so the 0666 image has to go first.
    std::filesystem::remove(root::path(kWLXScreenOverlayAlphaPath));
    std::filesystem::create_symlink(user, root::path(kWLXScreenOverlayAlphaPath));
    EXPECT_EQ(WLXUIOverlayHack::readTrustedImage(kWLXScreenOverlayAlphaPath), nullptr) << "a link is not followed";
}
