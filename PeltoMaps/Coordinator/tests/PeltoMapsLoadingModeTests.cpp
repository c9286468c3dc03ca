/*
 * Drives the loading mode controller through its life as a chrome mode: it is made with a message,
 * becomes current with a previous mode, is given a load and then resigns towards some next mode.
 * Stub views and stub modes surround it, so the tests watch just two callbacks, the work and the
 * cancellation.
 */
#include <gtest/gtest.h>

#include "PeltoMaps/Coordinator/PeltoMapsLoadingModeController.h"
#include "kestros/testing/DeviceTest.h"

namespace peltomaps {
namespace {

// Both views are null, so the controller under test has to manage without a map or a container.
struct NoViews : MapsChromeViews {
    std::shared_ptr<kestros::maps::MapView> mapView() override { return nullptr; }
    kestros::ui::ViewPtr containingView() override { return nullptr; }
};

// Does nothing when it becomes current or resigns; the tests use it for its identity, as the mode
// before or after the loading one.
struct PlainMode : PeltoAppChromeModeController {
    void becomeCurrentModeWithViews(MapsChromeViews&, bool, const std::optional<kestros::plist::Value>&,
                                    const ChromeModePtr&) override {}
    void resignCurrentModeAnimated(bool, const ChromeModePtr&) override {}
    kestros::ui::ViewControllerPtr viewController() override { return nullptr; }
    bool showsMapView() const override { return true; }
};

class LoadingModeTest : public kestros::testing::DeviceTest {};

TEST_F(LoadingModeTest, RunsTheWorkAtOnceAndCancelsOnlyWhenTheWearerGoesBack) {
    struct Case {
        const char* name;
        bool toPrevious;
        int cancellations;
    } cases[] = {{"back to where it came from", true, 1}, {"replaced by the result", false, 0}};
    // Each case builds its own modes and counters, so a cancellation in the first cannot show up
    // in the second.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoViews views;
        auto previous = std::make_shared<PlainMode>();
        auto result = std::make_shared<PlainMode>();
        auto loading = PeltoMapsLoadingModeController::initWithLoadingMessage("Nearby");
        EXPECT_FALSE(loading->showsMapView());
        EXPECT_EQ(loading->viewController()->title(), "Nearby");
        loading->becomeCurrentModeWithViews(views, true, std::nullopt, previous);
        int worked = 0, cancelled = 0;
        PeltoMapsLoadingModeController* seen = nullptr;
        // The counters are read straight after this call, so work that was merely queued would
        // fail the test.
        loading->performLoad([&](PeltoMapsLoadingModeController& l) { ++worked, seen = &l; }, [&] { ++cancelled; });
        EXPECT_EQ(worked, 1);
        EXPECT_EQ(seen, loading.get());
        loading->resignCurrentModeAnimated(true, c.toPrevious ? ChromeModePtr(previous) : ChromeModePtr(result));
        // Going back a second time never cancels twice.
        if (c.toPrevious) loading->resignCurrentModeAnimated(true, previous);
        EXPECT_EQ(cancelled, c.cancellations);
    }
}

TEST_F(LoadingModeTest, WorksWithoutACancellation) {
    NoViews views;
    auto previous = std::make_shared<PlainMode>();
    auto loading = PeltoMapsLoadingModeController::initWithLoadingMessage("Loading");
    loading->becomeCurrentModeWithViews(views, false, std::nullopt, previous);
    loading->performLoad(nullptr, nullptr);
    EXPECT_FALSE(loading->hasCancellation());
    // Nothing is expected afterwards: the test passes if going back with an empty cancellation
    // does not crash.
    loading->resignCurrentModeAnimated(false, previous);
}

}  // namespace
}  // namespace peltomaps
