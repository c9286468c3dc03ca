// One glance: its identifier, install state, view controller capabilities and warming rules.

#include <type_traits>

#include <gtest/gtest.h>

#include "Whirlex/Glances/WLXGlance.h"
#include "Whirlex/Glances/tests/GlanceTestSupport.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {
namespace {

using namespace whirlex::testing;
using VC = WUISGlanceServiceViewController;

static_assert(!std::is_default_constructible_v<WLXGlance>, "a glance is only made from a definition");

// Records the object of the controller-change notifications in changes, so a test can check both
// how many were posted and which glance posted them. Registration and logging are set up before
// the test body makes its first glance, so nothing is missed.
class GlanceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // All 64 mask bits are set, because several tests look for messages in logs(). TearDown
        // puts the mask back to 0.
        kestros::wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        token_ = kestros::notify::NotificationCenter::defaultCenter().addObserver(
            WLXGlanceDidChangeViewControllerNotification, nullptr, [this](const kestros::notify::Notification& n) {
                changes.push_back(n.object);
            });
    }
    void TearDown() override {
        // The observer's lambda captures this, so it has to go before the fixture does; a later
        // post would otherwise write to a destroyed changes vector.
        kestros::notify::NotificationCenter::defaultCenter().removeObserver(token_);
        kestros::wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }
    // Sets the controller on the main queue, as the setter demands, then drains, so that the flags
    // and the notification are in place when the call returns.
    void install(const WLXGlancePtr& g, WUISGlanceServiceViewControllerPtr vc) {
        onMain([g, vc] { g->setViewController(vc); });
        drain();
    }
    // Raw addresses kept for comparison with g.get(); they do not keep a glance alive and are not
    // dereferenced.
    std::vector<const void*> changes;
    kestros::notify::ObserverToken token_;
};

TEST_F(GlanceTest, AnAppGlanceIdentifierIsTheBundleJoinedToItsAppGlanceName) {
    EXPECT_EQ(builtInGlance("B")->glanceID(), "B");
    EXPECT_FALSE(builtInGlance("B")->isThirdParty());
    auto g = appGlance("B", "X");
    // The two parts are joined with no separator: "B" and "X" give "BX". Without an app-glance
    // name the identifier is the bundle ID alone.
    EXPECT_EQ(g->glanceID(), "BX");
    EXPECT_TRUE(g->isThirdParty());
    // Without a stored app bundle the app-glance name reads back; a stored one wins.
    EXPECT_EQ(g->appBundleID(), "X");
    EXPECT_FALSE(g->storedAppBundleID());
    EXPECT_EQ(appGlance("B", "X", true, 1, false, "com.example.app")->appBundleID(), "com.example.app");
    EXPECT_FALSE(builtInGlance("B")->appBundleID());
}

TEST_F(GlanceTest, AnInstallStateOfThreeOrMoreIsNotInstalled) {
    struct Case {
        uint64_t given;
        uint32_t read;
    };
    // 0 to 2 read back unchanged and everything from 3 up reads 0. The last value, 1 << 40, does
    // not fit the 32-bit result and must read 0 as well.
    for (auto c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 0}, Case{7, 0}, Case{uint64_t(1) << 40, 0}}) {
        // The rule has to hold on both ways in: the state given at creation here, and the one
        // given to setInstallState() below.
        EXPECT_EQ(builtInGlance("B", true, c.given)->installState(), c.read) << c.given;
        auto g = builtInGlance("B");
        g->setInstallState(c.given);
        EXPECT_EQ(g->installState(), c.read) << c.given;
    }
}

TEST_F(GlanceTest, ACopyTakesTheDefinitionButNotTheControllerOrMarks) {
    auto g = appGlance("B", "X", true, 2, true, "com.example.app");
    // The source gets a controller, capability flags and a preheat mark first; otherwise the empty
    // values expected of the copy would prove nothing.
    install(g, makeTestVC(VC::kPreheat | VC::kBriselIdentifier, "b"));
    g->preheat();
    auto copy = WLXGlance::createWithGlance(*g);
    EXPECT_EQ(copy->glanceID(), "BX");
    EXPECT_EQ(copy->storedAppBundleID(), "com.example.app");
    EXPECT_EQ(copy->vantleKitVersion(), 2u);
    EXPECT_EQ(copy->context(), g->context());
    EXPECT_EQ(copy->viewController(), nullptr);
    EXPECT_EQ(copy->viewControllerFlags(), 0u);
    EXPECT_FALSE(copy->isPreheated());
}

TEST_F(GlanceTest, CapabilityBitsFollowWhatTheControllerAnswers) {
    auto g = builtInGlance("B");
    // Bit 0x1 is claimed along with three named capabilities, and the expected flags hold just
    // those three.
    install(g, makeTestVC(VC::kGlanceTitle | VC::kPreheat | VC::kSetRequester | 0x1));
    // The action-controller bit is never set, even when a controller claims it.
    EXPECT_EQ(g->viewControllerFlags(), uint32_t(WLXGlance::kGlanceTitleFlag | WLXGlance::kPreheatFlag | WLXGlance::kSetRequesterFlag));
    // With all eleven low bits claimed, 0x7FF reads back as 0x7FE: bit 0 is dropped and the other
    // ten are kept.
    install(g, makeTestVC(0x7FF));
    EXPECT_EQ(g->viewControllerFlags(), 0x7FEu);
}

TEST_F(GlanceTest, TheSameControllerTwicePostsOnceAndNilClearsAndPosts) {
    auto g = builtInGlance("B");
    auto vc = makeTestVC(VC::kPreheat);
    install(g, vc);
    install(g, vc);
    // One entry after two installs: setting the controller that is already there posts nothing.
    EXPECT_EQ(changes, std::vector<const void*>{g.get()});
    // Clearing counts as a change, so a second notification is posted, and the flags go back to 0
    // with the controller.
    install(g, nullptr);
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_EQ(g->viewControllerFlags(), 0u);
    EXPECT_EQ(g->viewController(), nullptr);
}

TEST_F(GlanceTest, InstallingAControllerOffTheMainQueueAsserts) {
    auto g = builtInGlance("B");
    // The test body does not run on the main queue, which is why install() goes through onMain().
    // Called directly from here, the setter must throw.
    EXPECT_ANY_THROW(g->setViewController(makeTestVC()));
}

TEST_F(GlanceTest, PreheatNeedsAnActiveGlanceWithBothBitsAndABriselIdentifier) {
    struct Case {
        bool active;
        uint32_t ops;
        std::optional<std::string> brisel;
        bool canPreheat;
    };
    const uint32_t both = VC::kPreheat | VC::kBriselIdentifier;
    // The first row meets every condition and the others each take one away: the active state, the
    // identifier bit, the preheat bit, and the identifier itself while both bits are still
    // claimed.
    for (const auto& c : std::vector<Case>{{true, both, "b", true},
                                           {false, both, "b", false},
                                           {true, VC::kPreheat, "b", false},
                                           {true, VC::kBriselIdentifier, "b", false},
                                           {true, both, std::nullopt, false}}) {
        auto g = builtInGlance("B", c.active);
        install(g, makeTestVC(c.ops, c.brisel));
        EXPECT_EQ(g->canBePreheated(), c.canPreheat) << c.active << " " << c.ops;
    }
}

TEST_F(GlanceTest, NewerKitAppGlancesAreNotPreheatedOffPower) {
    const uint32_t both = VC::kPreheat | VC::kBriselIdentifier;
    // Kit version 2 on an app glance is enough to refuse preheating off power, though the ordinary
    // check still passes. Version 1 below passes both.
    auto newer = appGlance("B", "X", true, 2);
    install(newer, makeTestVC(both, "b"));
    EXPECT_TRUE(newer->canBePreheated());
    EXPECT_FALSE(newer->canBePreheatedOffPower());
    auto older = appGlance("B", "Y", true, 1);
    install(older, makeTestVC(both, "b"));
    EXPECT_TRUE(older->canBePreheatedOffPower());
    // The 2 is the install state and the 5 the kit version. A built-in glance passes even at
    // version 5, so the version limit applies to app glances alone.
    auto builtIn = WLXGlance::create("C", std::nullopt, "C", true, false, false, false, 2, 5, std::nullopt);
    install(builtIn, makeTestVC(both, "c"));
    EXPECT_TRUE(builtIn->canBePreheatedOffPower());
}

TEST_F(GlanceTest, APreheatRunsOnTheMainQueueAndMarksTheGlanceEitherWay) {
    auto g = builtInGlance("B");
    auto vc = makeTestVC(VC::kPreheat | VC::kBriselIdentifier, "b");
    install(g, vc);
    EXPECT_TRUE(g->preheat());
    EXPECT_TRUE(g->isPreheated());
    // preheat() sets the mark at once but queues the controller's own call, so the count stays 0
    // until the main queue is drained.
    EXPECT_EQ(vc->preheats, 0);
    drain();
    EXPECT_EQ(vc->preheats, 1);

    auto plain = builtInGlance("P");
    auto plainVC = makeTestVC();
    install(plain, plainVC);
    EXPECT_FALSE(plain->preheat());
    // The mark is set although preheat() returned false, so the mark means that preheating was
    // asked for, not that it happened.
    EXPECT_TRUE(plain->isPreheated());
    EXPECT_TRUE(logs().contains("Glance does not support preheating"));
    // A glance that cannot be preheated keeps its mark: it is not asked again.
    plain->resetPreheatState();
    EXPECT_TRUE(plain->isPreheated());
    EXPECT_FALSE(plain->forcePreheat());
    EXPECT_TRUE(logs().contains("Glance cannot be preheated"));

    // For a glance that can be preheated the reset does clear the mark, and forcePreheat() then
    // reaches the controller a second time.
    g->resetPreheatState();
    EXPECT_FALSE(g->isPreheated());
    EXPECT_TRUE(g->forcePreheat());
    drain();
    EXPECT_EQ(vc->preheats, 2);
}

TEST_F(GlanceTest, PrelaunchRulesForBuiltInAndAppGlances) {
    // Both kinds must be active. Beyond that a built-in glance goes by the controller's prelaunch
    // bit, and an app glance by the last flag given to appGlance(), whatever the controller
    // claims: D passes with no bits, E fails with the bit set.
    struct Case {
        WLXGlancePtr glance;
        uint32_t ops;
        bool can;
        const char* log;
    };
    const std::vector<Case> cases{
        {builtInGlance("A"), VC::kPrelaunchBundleID, true, "Glance supports prelaunching but does not specify an app bundle ID"},
        {builtInGlance("B"), 0, false, "Glance does not support prelaunching"},
        {builtInGlance("C", false), VC::kPrelaunchBundleID, false, "Glance does not support prelaunching"},
        {appGlance("D", "X", true, 1, true), 0, true, "Glance supports prelaunching but does not specify an app bundle ID"},
        {appGlance("E", "Y", true, 1, false), VC::kPrelaunchBundleID, false, "Glance does not support prelaunching"},
        {appGlance("F", "Z", false, 1, true), 0, false, "Glance does not support prelaunching"},
    };
    for (const auto& c : cases) {
        install(c.glance, makeTestVC(c.ops));
        EXPECT_EQ(c.glance->canBePrelaunched(), c.can) << c.glance->glanceID();
        // Rows share their log texts, so a message left from the row before could satisfy this
        // row's check.
        logs().clear();
        c.glance->prelaunch();
        // Unlike the preheat mark, this one is set when the queued work runs, not when prelaunch()
        // is called.
        EXPECT_FALSE(c.glance->isPrelaunched()) << "queued, not run";
        drain();
        // The mark is set for the rows that cannot be prelaunched too.
        EXPECT_TRUE(c.glance->isPrelaunched()) << c.glance->glanceID();
        EXPECT_TRUE(logs().contains(c.log)) << c.glance->glanceID();
        // This reset clears the mark in every row, where resetPreheatState() leaves it on a glance
        // that cannot be preheated.
        c.glance->resetPrelaunchState();
        EXPECT_FALSE(c.glance->isPrelaunched());
    }
}

TEST_F(GlanceTest, DescriptionNamesEveryDefinitionField) {
    // The install state 1 and the kit version 3 differ, so exchanging the two would show in the
    // text. Flags print as 0 or 1, and an absent context or controller as (null).
    auto g = WLXGlance::create("com.example.b", "com.example.app", "Bee", true, false, true, false, 1, 3, std::nullopt);
    EXPECT_EQ(g->description(),
              "name: Bee, bundleID: com.example.b, appBundleID: com.example.app, active: 1, cannotBeDisabled: 0, "
              "isDefaultGlance: 1, installState: 1, vantleKitVersion: 3, context: (null), viewController: (null), "
              "isSystemGlance: 0");
}

}  // namespace
}  // namespace whirlex
