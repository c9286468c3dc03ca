/*
 * Puts a root chrome on screen in a window, with the scripted maps service listening in the same
 * process, and takes both down again. SetUp has the service running before a test makes its
 * chrome, so the chrome finds it when it connects. makeChrome and tapActionRow both work on the
 * fixture's one window.
 */
#include "PeltoMaps/Root/tests/PeltoAppChromeTestSupport.h"

#include "PeltoMaps/Wrist/PeltoChromeViewController.h"
#include "kestros/ui/ScrollView.h"

#include <chrono>

namespace peltomaps::testsupport {

using namespace kestros;

void ChromeTest::SetUp() {
    DeviceTest::SetUp();
#ifdef PELTOMAPS_RESOURCES_DIR
    // The app's own string table, for the texts the chrome shows.
    setEnvironment("KESTROS_BUNDLE_PATH", PELTOMAPS_RESOURCES_DIR);
#endif
    // Chosen before the listener is created, so that listener and chrome meet on the same
    // transport.
    qpc::testing::useInProcessTransport(true);
    listener = qpc::ObjectListener::forService(kPeltoMapsQPCServiceName);
    ASSERT_TRUE(listener);
    listener->setDelegate(listenerDelegate);
    listener->resume();
    window = ui::Window::create();
}

void ChromeTest::TearDown() {
    // Page transitions still running hold their pages until they end.
    advance(std::chrono::seconds(2));
    if (window) window->setRootViewController(nullptr);
    chrome.reset();
    window.reset();
    // Work released by the chrome and window runs here, while the listener still exists.
    drain();
    listener.reset();
    DeviceTest::TearDown();
}

std::shared_ptr<PeltoAppChromeViewController> ChromeTest::makeChrome(const std::vector<ChromeModePtr>& modes) {
    auto c = PeltoAppChromeViewController::create();
    // The last mode in the list ends on top. Pushing without animation leaves no transition to
    // wait for.
    for (const auto& m : modes) c->pushMode(m, false);
    window->setRootViewController(c);
    window->makeKeyAndVisible();
    drain();
    c->loadMapViewIfNeeded();
    window->layoutIfNeeded();
    drain();
    return c;
}

void ChromeTest::tapActionRow(PeltoAlertSheetController& sheet, size_t index) {
    window->layoutIfNeeded();
    auto row = sheet.actionButtonAtIndex(index);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->window(), nullptr) << "the sheet is not on screen";
    // A long message puts the rows below the screen: the wearer scrolls them up first.
    if (auto scroll = std::dynamic_pointer_cast<ui::ScrollView>(sheet.view())) {
        auto frame = row->frame();
        double visible = scroll->bounds().size.height;
        // Scrolls just far enough to show the row's lower edge: a row at y 200, 40 high, in a view
        // 195 high gives an offset of 200 + 40 - 195 = 45.
        if (frame.origin.y + frame.size.height > scroll->contentOffset().y + visible)
            scroll->setContentOffset({0, frame.origin.y + frame.size.height - visible});
    }
    auto b = row->bounds();
    window->tap(row->convertPointTo({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2}, nullptr));
}

maps::GeoMapItem place(uint64_t muid, const std::string& name, double lat, double lng) {
    maps::GeoMapItem item;
    item.muid = muid;
    item.name = name;
    item.center = maps::Coordinate{lat, lng};
    return item;
}

}  // namespace peltomaps::testsupport
