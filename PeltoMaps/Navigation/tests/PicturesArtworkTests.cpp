/*
 * Checks the cache behind the transit line artwork: its key, the reuse and dropping of images, its
 * emptying on a memory warning, and the rendering used by default. The renderer that SetUp
 * installs notes the key of each call, so the length of `renders` tells a hit from a miss, while
 * _artworkCacheCount() tells what was kept. Renderer and cache are static and outlive a test, so
 * both are reset around each one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PeltoMaps/App/AppDelegate.h"
#include "PeltoMaps/App/MapsApp.h"
#include "PeltoMaps/Foundation/MapsNotifications.h"
#include "PeltoMaps/Foundation/tests/MapsTestSupport.h"
#include "PeltoMaps/Navigation/Artwork.h"
#include "PeltoMaps/UI/PeltoLoadingIndicatorController.h"
#include "kestros/dispatch/Source.h"
#include "kestros/maps/ManeuverArtwork.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Surface.h"

namespace peltomaps {
namespace {

using kestros::maps::GeoArtworkDataSource;
using kestros::maps::GeoIconDataSource;
using kestros::maps::GeoShieldDataSource;
using kestros::ui::Image;
using kestros::ui::ImagePtr;
using kestros::ui::Surface;
using M = PeltoTransitArtworkManager;

// Builds a source with a shield and an icon. Text, colour and badge vary between tests; the other
// values are fixed and turn up again in the keys expected below.
GeoArtworkDataSource line(std::string text, std::string colour, bool incident = false) {
    GeoArtworkDataSource s;
    s.artworkSourceType = 3;
    s.shieldDataSource = GeoShieldDataSource{std::move(text), std::move(colour), 4};
    s.iconDataSource = GeoIconDataSource{77, 2};
    s.hasRoutingIncidentBadge = incident;
    return s;
}

// Counts the renderings; fails the ones whose shield text is "fail" while `failing` is set.
class ArtworkCacheTest : public mapstest::MapsTest {
protected:
    void SetUp() override {
        MapsTest::SetUp();
        // Starts from an empty cache, so that the counts do not depend on tests run earlier.
        M::_emptyArtworkCache();
        M::setRenderer([this](const GeoArtworkDataSource& source, int64_t size, double scale) -> ImagePtr {
            // Noted before the failure check, so that a failed attempt counts as a rendering too.
            renders.push_back(M::_keyForArtwork(source, size, scale));
            if (failing && source.shieldDataSource && source.shieldDataSource->shieldText == "fail") return nullptr;
            // Makes a new image at each call, so two records with the same image prove that the
            // second came from the cache.
            return Image::fromSurface(Surface::make(4, 4, 0xFF102030), scale);
        });
    }
    void TearDown() override {
        // An empty renderer brings back the map framework's own. It also drops the lambda, which
        // holds `this`.
        M::setRenderer({});
        // The 4 by 4 test images must not be found by a later test that asks for the same key.
        M::_emptyArtworkCache();
        MapsTest::TearDown();
    }
    PeltoNavTransitShieldArtworkPtr load(const GeoArtworkDataSource& s, int64_t size = 1) {
        return M::sharedInstance().loadedArtworkForArtworkDataSource(s, size);
    }

    std::vector<std::string> renders;
    // On from the start, but it affects just the sources whose shield text is "fail".
    bool failing = true;
};

TEST_F(ArtworkCacheTest, KeyHoldsEveryValueTheRenderingDependsOn) {
    // The parts in order: source type 3, the shield's text, colour and 4, the icon's 77 and 2,
    // then scale 2 and size 1.
    EXPECT_EQ(M::_keyForArtwork(line("U3", "C0392B"), 1, 2), "3_U3_C0392B_4_77_2_2_1");
    EXPECT_EQ(M::_keyForArtwork(line("U3", "C0392B"), 2, 1.5), "3_U3_C0392B_4_77_2_1.5_2");
    GeoArtworkDataSource bare;
    // Without a shield and an icon their five places are written as "(null)", so the key keeps its
    // number of parts.
    EXPECT_EQ(M::_keyForArtwork(bare, 0, 2), "0_(null)_(null)_(null)_(null)_(null)_2_0");
}

TEST_F(ArtworkCacheTest, IdenticalLinesRenderOnceAndEachDifferenceRendersAgain) {
    auto first = load(line("U3", "C0392B"));
    auto again = load(line("U3", "C0392B"));
    ASSERT_TRUE(first && again);
    ASSERT_EQ(renders.size(), 1u);
    EXPECT_EQ(renders[0], M::_keyForArtwork(line("U3", "C0392B"), 1, kestros::ui::Screen::main().scale()))
        << "rendered and keyed at the main screen's scale";
    // A new record each time, around the same cached image.
    EXPECT_NE(first, again);
    EXPECT_EQ(first->image(), again->image());

    // Only the colour differs: its own entry.
    load(line("U3", "2E86C1"));
    EXPECT_EQ(renders.size(), 2u);
    // The same line at size 2: a second key.
    load(line("U3", "C0392B"), 2);
    // The second load at size 2 is a hit: three renderings and three entries, not four.
    load(line("U3", "C0392B"), 2);
    EXPECT_EQ(renders.size(), 3u);
    EXPECT_EQ(M::_artworkCacheCount(), 3u);
}

TEST_F(ArtworkCacheTest, FailedRenderingGivesNoImageAndIsTriedAgain) {
    auto failed = load(line("fail", "C0392B", true));
    ASSERT_TRUE(failed);
    // A record comes back even when the rendering fails, so the badge can still be shown without
    // an image.
    EXPECT_FALSE(failed->image());
    // The badge is not part of the key, so it has to come from the source and not from the cached
    // entry.
    EXPECT_TRUE(failed->hasIncidentBadge());
    // The failure is not stored; a stored one would keep the next load from trying again.
    EXPECT_EQ(M::_artworkCacheCount(), 0u);
    failing = false;
    auto retried = load(line("fail", "C0392B", true));
    EXPECT_EQ(renders.size(), 2u);
    EXPECT_TRUE(retried->image());
    EXPECT_FALSE(load(line("U3", "C0392B"))->hasIncidentBadge());
}

TEST_F(ArtworkCacheTest, BoundedDroppingTheLeastRecentlyUsed) {
    const size_t n = M::kArtworkCacheCapacity;
    for (size_t i = 0; i < n; ++i) load(line("L" + std::to_string(i), "C0392B"));
    EXPECT_EQ(M::_artworkCacheCount(), n);
    // Touch the oldest, then add one more: the second oldest goes.
    load(line("L0", "C0392B"));
    load(line("extra", "C0392B"));
    EXPECT_EQ(M::_artworkCacheCount(), n);
    // Forgets the renderings that filled the cache, so a hit leaves the list empty and a miss adds
    // one.
    renders.clear();
    load(line("L0", "C0392B"));
    EXPECT_TRUE(renders.empty());
    load(line("L1", "C0392B"));
    EXPECT_EQ(renders.size(), 1u);
}

TEST_F(ArtworkCacheTest, TheMemoryWarningEmptiesTheCache) {
    load(line("U3", "C0392B"));
    load(line("U4", "C0392B"));
    ASSERT_EQ(M::_artworkCacheCount(), 2u);
    kestros::notify::NotificationCenter::defaultCenter().post(kMapsDidReceiveMemoryWarningNotification);
    // Checked without draining any queue: the cache is empty by the time post() returns.
    EXPECT_EQ(M::_artworkCacheCount(), 0u);
    load(line("U3", "C0392B"));
    EXPECT_EQ(renders.size(), 3u);
}

// The system's memory pressure reaches the cache only as the app's memory warning, which the
// launched app raises: before the launch nothing empties it.
TEST_F(ArtworkCacheTest, MemoryPressureEmptiesTheCacheThroughTheLaunchedAppsMemoryWarning) {
    int warnings = 0;
    // The handler holds the local counter by reference, so the observer is removed before the test
    // ends.
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kMapsDidReceiveMemoryWarningNotification, nullptr, [&](const kestros::notify::Notification&) { ++warnings; });
    load(line("U3", "C0392B"));
    kestros::dispatch::simulateMemoryPressure(kestros::dispatch::kMemoryWarning);
    // The pressure event is delivered through the queue, so it has to run before the cache is
    // checked.
    drain();
    EXPECT_EQ(M::_artworkCacheCount(), 1u) << "the cache keeps no watch of its own";

    AppDelegate::setChromeFactory(nullptr);
    AppDelegate::setPostLaunchTestSetup([](AppDelegate&) {});
    // Hands out a plain shared integer in place of a real hold on the backlight.
    PeltoLoadingIndicatorController::setBacklightHoldMakerForTests([] { return std::make_shared<int>(0); });
    MapsApp app;
    auto delegate = std::make_shared<AppDelegate>();
    app.setDelegate(delegate);
    ASSERT_TRUE(delegate->applicationDidFinishLaunching(app, kestros::plist::Value::dictionary({})));
    load(line("U4", "C0392B"));
    // U3 from before the launch is still there beside U4.
    ASSERT_EQ(M::_artworkCacheCount(), 2u);

    kestros::dispatch::simulateMemoryPressure(kestros::dispatch::kMemoryNormal);
    drain();
    EXPECT_EQ(M::_artworkCacheCount(), 2u) << "normal memory is no warning";
    kestros::dispatch::simulateMemoryPressure(kestros::dispatch::kMemoryCritical);
    drain();
    EXPECT_EQ(M::_artworkCacheCount(), 0u);
    // Of the three pressure events one raised the warning: the first came before the launch and
    // the second was normal.
    EXPECT_EQ(warnings, 1);

    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
    // These hooks are static and would otherwise act on later tests.
    AppDelegate::setPostLaunchTestSetup(nullptr);
    PeltoLoadingIndicatorController::setBacklightHoldMakerForTests(nullptr);
}

TEST_F(ArtworkCacheTest, TheMapFrameworksRenderingIsTheDefault) {
    // Removes the counting renderer from SetUp, so the image below is really drawn.
    M::setRenderer({});
    auto artwork = load(line("U3", "C0392B"));
    ASSERT_TRUE(artwork->image());
    EXPECT_EQ(artwork->image()->size().height, 16);
    // Neither a shield nor an icon to draw: no image, and nothing cached.
    GeoArtworkDataSource nothing;
    EXPECT_FALSE(load(nothing)->image());
    // The one entry is U3; the empty source added none.
    EXPECT_EQ(M::_artworkCacheCount(), 1u);
}

}  // namespace
}  // namespace peltomaps
