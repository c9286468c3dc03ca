// The element's answers that depend on the running workspace: the system spoken language and the
// device orientation.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <kestros/accessibility/AXPreferences.h>
#include <kestros/accessibility/AXSettings.h>
#include <kestros/accessibility/SRThread.h>
#include <kestros/device/ScreenReader.h>
#include <kestros/testing/DeviceTest.h>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Output/SPTLanguageMap.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXFixtureApplication.h"

namespace spokeltouch {
namespace {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

constexpr int32_t kPid = 4321;

// Elements 1, 2 and 4 span y 20 to 60, 25 to 55 and 50 to 70, close enough for the same-line
// tests; element 3 starts at 200, well away from them.
constexpr const char* kFixture = R"({
  "bundleIdentifier": "com.kestros.languagetests", "name": "Language Tests", "pid": 4321,
  "elements": [
    {"id": 1, "label": "Colour", "traits": ["button"], "frame": [10, 20, 100, 40]},
    {"id": 2, "label": "Bonjour", "traits": ["staticText"], "frame": [120, 25, 100, 30]},
    {"id": 3, "label": "Below", "traits": ["staticText"], "frame": [10, 200, 100, 30]},
    {"id": 4, "label": "Dark", "value": "0", "traits": ["toggle"], "frame": [10, 50, 100, 20]}
  ]})";

// Runs a real workspace beside the fixture application, for answers that an element takes from
// SPTWorkspace and not from the application alone.
class SPTElementWorkspaceTest : public kestros::testing::DeviceTest {
protected:
    // The order matters. Accessibility and the screen reader are switched on before the workspace
    // is created, and the exit and registration hooks are in place by then too, so that creating
    // it neither ends the test process nor needs a real registration. The application joins last,
    // when the workspace is initialized.
    void SetUp() override {
        DeviceTest::SetUp();
        SPTSetScreenMetricsForTests(400, 800, 2);
        ax::AXPreferences::setAccessibilityEnabled(true);
        kestros::device::setScreenReaderEnabled(true);
        ax::AXPreferences::setScreenReaderUsageConfirmed(true);
        ax::AXPreferences::startInProcessRelay();
        drain();
        SPTWorkspace::setExitHandlerForTests([](int) {});
        SPTWorkspace::setEventRegistrationForTests([] { return true; });
        workspace_ = SPTWorkspace::create();
        ASSERT_NE(workspace_, nullptr);
        workspace_->enableRunLoop();
        workspace_->initialize();
        drain();
        auto app = ax::AXFixtureApplication::fromJSON(kFixture);
        ASSERT_TRUE(app.ok()) << app.error().description();
        app_ = app.value();
        app_->registerInProcess();
    }
    // The application leaves first and the workspace next. The threads are settled both before and
    // after the output manager is reset, so that no queued work meets a half-reset state. The
    // hooks go only after the workspace, which could call them until then.
    void TearDown() override {
        if (app_) app_->unregisterInProcess();
        workspace_.reset();
        ax::SRThreadKeys::settleForTests();
        SPTOutputManager::resetForTests();
        ax::SRThreadKeys::settleForTests();
        SPTWorkspace::setExitHandlerForTests(nullptr);
        SPTWorkspace::setEventRegistrationForTests(nullptr);
        ax::AXSettings::resetForTests();
        ax::AXPreferences::resetForTests();
        SPTSetScreenMetricsForTests(0, 0, 0);
        DeviceTest::TearDown();
    }
    SPTElementPtr element(uint64_t id) { return SPTElement::elementWithAXUIElementRef(ax::AXElementRef{kPid, id}); }
    // Sets attribute 3014, the list of language codes that supportedLanguageIfNecessary() chooses
    // from.
    void languages(uint64_t id, std::vector<Value> list) { app_->changeAttribute(id, 3014, Value::array(std::move(list))); }

    std::shared_ptr<SPTWorkspace> workspace_;
    std::shared_ptr<ax::AXFixtureApplication> app_;
};

TEST_F(SPTElementWorkspaceTest, ASupportedLanguageIsNeededOnlyWhenTheSystemsCannotSpeak) {
    ASSERT_EQ(workspace_->systemSpokenLanguage(), "en-US");
    languages(1, {Value("en-GB"), Value("fr")});
    // The list contains a form of English, which the system's en-US covers, so no other language
    // is needed even though French is listed as well.
    EXPECT_EQ(element(1)->supportedLanguageIfNecessary(), std::nullopt);
    languages(2, {Value("fr"), Value("de")});
    auto bonjour = element(2);
    const auto language = bonjour->supportedLanguageIfNecessary();
    ASSERT_TRUE(language);
    // Neither entry is English, so the first one listed is taken, in its canonical form.
    EXPECT_EQ(*language, SPTLanguageDialect::canonicalLanguageCode("fr"));
    // The stored answer stands even when the application changes its list.
    languages(2, {Value("en")});
    // The proxy now holds the new list, so an unchanged answer can only come from the wrapper.
    bonjour->uiElement()->updateCache(3014);
    EXPECT_EQ(bonjour->supportedLanguageIfNecessary(), language);
    // No list: none, also stored.
    EXPECT_EQ(element(3)->supportedLanguageIfNecessary(), std::nullopt);
}

TEST_F(SPTElementWorkspaceTest, HitTestsFollowTheDeviceOrientation) {
    ASSERT_EQ(workspace_->deviceOrientation(), 1);
    auto hit = SPTElement::initWithPosition(SPTPoint{50, 30});
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->label(), "Colour");
    // In test mode there are no hit tests.
    workspace_->setInUnitTestMode(true);
    // The same point hit "Colour" a moment ago, so the null comes from the mode and not from the
    // place.
    EXPECT_EQ(SPTElement::initWithPosition(SPTPoint{50, 30}), nullptr);
    EXPECT_EQ(SPTElement::initApplicationWithPosition(SPTPoint{50, 30}), nullptr);
    workspace_->setInUnitTestMode(false);
}

// A turned device and the platform's hit-test orientation it asks for.
struct TurnedHitTestCase {
    const char* name;
    int32_t deviceOrientation;
    // Written out instead of computed with hitTestOrientationForDeviceOrientation(), so a wrong
    // mapping there cannot also supply the expected answer.
    int32_t hitTestOrientation;
};

class SPTElementTurnedHitTestTest : public SPTElementWorkspaceTest,
                                    public ::testing::WithParamInterface<TurnedHitTestCase> {};

TEST_P(SPTElementTurnedHitTestTest, TheHitTestIsTurnedWithTheDevice) {
    const TurnedHitTestCase& c = GetParam();
    // Over a grid of screen points, the wrapper's hit test answers what the platform answers
    // for the turned orientation; somewhere that differs from the portrait answer.
    auto label = [](const ax::AXUIElementPtr& e) { return e ? e->stringForAttribute(ax::kAXLabelAttribute) : std::nullopt; };
    workspace_->setDeviceOrientation(c.deviceOrientation, false, false);
    ASSERT_EQ(workspace_->deviceOrientation(), c.deviceOrientation);
    // Mismatches are counted and checked once, as an expectation inside the loop could fail at
    // thousands of points. turnedDiffers guards against a grid where turned and portrait answers
    // agree everywhere, on which a hit test that ignored the orientation would pass.
    int mismatches = 0;
    bool turnedDiffers = false;
    for (float x = 0; x <= 400; x += 8) {
        // Runs on to 896, past the screen height of 800, so points off the screen are compared as
        // well.
        for (float y = 0; y <= 900; y += 8) {
            const auto hit = SPTElement::initWithPosition(SPTPoint{x, y});
            const auto expected = label(ax::AXUIElement::uiElementAtCoordinate(ax::AXPoint{x, y}, c.hitTestOrientation));
            const auto portrait = label(ax::AXUIElement::uiElementAtCoordinate(ax::AXPoint{x, y}, 0));
            // None on both sides counts as agreement, so empty space has to be empty for both.
            if ((hit ? hit->label() : std::nullopt) != expected) ++mismatches;
            if (expected != portrait) turnedDiffers = true;
        }
    }
    workspace_->setDeviceOrientation(1, false, false);
    EXPECT_EQ(mismatches, 0);
    EXPECT_TRUE(turnedDiffers);
}

INSTANTIATE_TEST_SUITE_P(Orientations, SPTElementTurnedHitTestTest,
                         ::testing::Values(TurnedHitTestCase{"upsideDown", 2, 3}, TurnedHitTestCase{"left", 3, 2},
                                           TurnedHitTestCase{"right", 4, 1}),
                         [](const ::testing::TestParamInfo<TurnedHitTestCase>& info) { return std::string(info.param.name); });

TEST_F(SPTElementWorkspaceTest, TheSystemApplicationsDeathRegistersWithTheSystemAgain) {
    // The hook stays installed after the test body returns, until TearDown replaces it, so it
    // shares ownership of the counter; a reference to a local would dangle. The count is atomic so
    // that a call from another thread is counted correctly.
    auto registrations = std::make_shared<std::atomic<int>>(0);
    SPTWorkspace::setEventRegistrationForTests([registrations] {
        ++*registrations;
        return true;
    });
    auto shell = ax::AXFixtureApplication::fromJSON(
        R"({"bundleIdentifier": "com.quillon.Whirlex", "name": "Shell", "pid": 4322, "elements": []})");
    ASSERT_TRUE(shell.ok());
    // Registered first, so listed last: the system application.
    app_->unregisterInProcess();
    shell.value()->registerInProcess();
    app_->registerInProcess();
    // Forgets any system application found earlier, so that the next call looks at the list as it
    // now stands.
    SPTElement::resetSystemAppElement();
    auto sys = SPTElement::systemAppApplication();
    ASSERT_NE(sys, nullptr);
    ASSERT_EQ(sys->pid(), 4322);
    // Time passes and queued work is finished before the count is taken, so registrations still
    // due from start-up are not mistaken for the one under test.
    advance(std::chrono::seconds(10));
    drain();
    const int before = registrations->load();
    shell.value()->unregisterInProcess();
    drain();
    // Moves the clock as well as draining, so a registration put off for up to a second is also
    // counted.
    advance(std::chrono::seconds(1));
    drain();
    EXPECT_GT(registrations->load(), before);
    // And the next ask finds none: the application left last is not the shell.
    EXPECT_EQ(SPTElement::systemAppApplication(), nullptr);
    SPTElement::resetSystemAppElement();
}

TEST_F(SPTElementWorkspaceTest, AFrameTooLargeForItsNumbersIsOnNoLine) {
    // Past what a float holds (infinite once read), and past every integer though finite.
    for (double huge : {1e300, 1e30}) {
        // As floats, 1e300 becomes infinite, while 1e30 stays finite but is far beyond a 64-bit
        // integer, which ends near 9.2e18. Converting either to an integer is undefined in C++, so
        // the comparison must rule them out first.
        app_->changeAttribute(4, ax::kAXFrameAttribute, ax::AXValueCreate(ax::AXRect{10, huge, 100, huge}));
        EXPECT_FALSE(element(4)->elementOnSameLine(element(2))) << huge;
        // Asked from both sides, since the huge frame may belong to the element asked or to the
        // one passed in.
        EXPECT_FALSE(element(2)->elementOnSameLine(element(4))) << huge;
    }
}

TEST_F(SPTElementWorkspaceTest, TheInjectedSystemApplicationServesTestMode) {
    workspace_->setInUnitTestMode(true);
    // Test mode does no search of its own; only an element put in by hand is given back, and as
    // the same object.
    EXPECT_EQ(SPTElement::systemAppApplication(), nullptr);
    auto injected = element(1);
    SPTElement::setSystemAppApplication(injected);
    EXPECT_EQ(SPTElement::systemAppApplication().get(), injected.get());
    // The injected element is not owned by the workspace under test, so it is taken out again
    // before the test ends.
    SPTElement::setSystemAppApplication(nullptr);
    workspace_->setInUnitTestMode(false);
}

TEST_F(SPTElementWorkspaceTest, ElementsOnTheSameLine) {
    auto colour = element(1);
    // Edges 20 and 25 differ by less than a third of 40.
    EXPECT_TRUE(colour->elementOnSameLine(element(2)));
    // The edges 20 and 200 are 180 apart, against the limit of about 13.3, a third of 40.
    EXPECT_FALSE(colour->elementOnSameLine(element(3)));
    // A toggle next to static text: the spans 50..70 and 25..55 overlap.
    EXPECT_TRUE(element(4)->elementOnSameLine(element(2)));
    // The span 50 to 70 ends long before 200, so there is no overlap.
    EXPECT_FALSE(element(4)->elementOnSameLine(element(3)));
    EXPECT_FALSE(colour->elementOnSameLine(nullptr));
}

TEST_F(SPTElementWorkspaceTest, TheApplicationComesFromTheWorkspaceOrTheElementsOwn) {
    auto app = element(1)->application();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->pid(), kPid);
    EXPECT_TRUE(app->isApplication());
}

}  // namespace
}  // namespace spokeltouch
