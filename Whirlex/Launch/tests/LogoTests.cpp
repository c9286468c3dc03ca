// The start-up logo: handle counting, levels, the language-restart case, and the logo as it
// shows on the screen.

#include <gtest/gtest.h>

#include "Whirlex/Launch/HDRSHLSystem.h"
#include "Whirlex/UI/Logo/WLXLaunchMetrics.h"
#include "Whirlex/UI/Logo/WLXUILogoManager.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Renderer.h"

namespace whirlex {
namespace {

using namespace kestros;

// Drives the shared logo manager through the handles it gives out, since creating the first handle
// and releasing the last are what show and hide the logo. This delegate counts both requests and
// answers true; tests that set none look at the manager's window or the rendered screen instead.
// The launch duration test stands apart and moves the clock by hand between the noted events.
struct Delegate : WLXUILogoManagerDelegate {
    int shows = 0, hides = 0;
    bool logoManagerShouldShowLogo(WLXUILogoManager&) override { return ++shows, true; }
    bool logoManagerShouldHideLogo(WLXUILogoManager&) override { return ++hides, true; }
};

class LogoTest : public kestros::testing::DeviceTest {};

TEST_F(LogoTest, OnlyTheFirstAndLastHandleReachTheDelegate) {
    auto m = WLXUILogoManager::sharedInstance();
    auto d = std::make_shared<Delegate>();
    m->setDelegate(d);
    auto a = m->newLogoHandle("a");
    auto b = m->newLogoHandle("b");
    EXPECT_EQ(d->shows, 1);
    // The count goes from 2 to 1 here, so no hide request may arrive until b goes too.
    a.reset();
    EXPECT_EQ(d->hides, 0);
    b.reset();
    EXPECT_EQ(d->hides, 1);
    EXPECT_EQ(m->handleCount(), 0);
}

TEST_F(LogoTest, WithoutADelegateTheManagerShowsAndHidesItself) {
    auto m = WLXUILogoManager::sharedInstance();
    auto h = m->newLogoHandle("Whirlex");
    ASSERT_NE(m->logoWindow(), nullptr);
    EXPECT_EQ(h->description(), "WLXUILogoHandle: \"Whirlex\"");
    EXPECT_EQ(m->level(), 2u);
    EXPECT_EQ(m->logoWindow()->level(), kWLXLogoWindowLevelAboveNormal);
    h.reset();
    EXPECT_EQ(m->logoWindow(), nullptr);
}

TEST_F(LogoTest, LevelChangesMoveAShownLogo) {
    auto m = WLXUILogoManager::sharedInstance();
    m->setLevel(1);
    EXPECT_EQ(m->logoWindow(), nullptr);  // only stored
    auto h = m->newLogoHandle("x");
    auto first = m->logoWindow();
    EXPECT_EQ(first->level(), kWLXLogoWindowLevelBelowNormal);
    m->setLevel(1);
    EXPECT_EQ(m->logoWindow(), first);  // same level: nothing
    m->setLevel(2);
    // A real level change is expected to replace the window, not adjust it, so the earlier one is
    // kept in first to check that it was hidden.
    EXPECT_NE(m->logoWindow(), first);
    EXPECT_TRUE(first->isHidden());
    EXPECT_EQ(m->logoWindow()->level(), kWLXLogoWindowLevelAboveNormal);
}

TEST_F(LogoTest, AfterALanguageRestartNothingShows) {
    // Must be set before the handle is created, because that is the moment the logo would show.
    HDRSHLSystem::setLaunchedAfterLanguageRestart();
    auto m = WLXUILogoManager::sharedInstance();
    auto h = m->newLogoHandle("x");
    EXPECT_EQ(m->logoWindow(), nullptr);
    HDRSHLSystem::clearLaunchedAfterLanguageRestart();
    EXPECT_FALSE(HDRSHLSystem::launchedAfterLanguageRestart());
}

TEST_F(LogoTest, TheLogoIsOnTheScreen) {
    auto m = WLXUILogoManager::sharedInstance();
    auto h = m->newLogoHandle("x");
    ui::RenderOptions o;
    o.scale = 1;
    auto s = ui::renderScreen(o);
    ASSERT_TRUE(s);
    // The white ring sits in the middle of the black screen.
    auto red = [&](int x, int y) { return (s->at(x, y) >> 16) & 0xff; };
    const double d = std::min(s->width, s->height) * 0.42;
    // The samples follow the screen size. On 400 by 800, d is 168 and the point is x 200, y 400 -
    // 10 - 68.88, cut to 321. The ring's centre is taken as 10 above the middle of the screen.
    EXPECT_GT(red(s->width / 2, int(s->height / 2 - 10 - d * 0.41)), 200u);  // on the ring
    EXPECT_LT(red(s->width / 2, s->height / 2 - 10), 20u);                   // its black hole
    EXPECT_LT(red(2, 2), 20u);
}

TEST_F(LogoTest, LaunchDurationsArePushedInSecondsOfWholeMilliseconds) {
    auto& metrics = WLXLaunchMetrics::defaultMetrics();
    metrics.noteMainEntry();
    // The odd microseconds tell cutting from rounding: 1.234999 s must give 1.234, not 1.235. The
    // total runs from main, 250.9 + 1234.999 + 500 = 1985.899 ms, giving 1.985; adding parts
    // already cut would give 1.984.
    advance(std::chrono::microseconds(250'900));
    metrics.noteApplicationDidFinishLaunchingEntry();
    advance(std::chrono::microseconds(1'234'999));
    metrics.noteApplicationDidFinishLaunchingReturn();
    advance(std::chrono::milliseconds(500));
    metrics.noteLogoHidden();
    auto d = kestros::metrics::recorder().distributions();
    EXPECT_EQ(d["com.quillon.Whirlex.launch.applicationDidFinishLaunching"], std::vector<double>{1.234});
    // Counted from the entry into didFinishLaunching, not its return: 1234.999 + 500 ms.
    EXPECT_EQ(d["com.quillon.Whirlex.launch.logoHidden"], std::vector<double>{1.734});
    EXPECT_EQ(d["com.quillon.Whirlex.launch.total"], std::vector<double>{1.985});
}

}  // namespace
}  // namespace whirlex
