// Buttons, volume steps, quick navigation, keyboard commands and the state reset.

#include "SpokelTouch/ElementManager/tests/SPTMovementTestSupport.h"
#include "SpokelTouch/ElementManager/tests/SPTPressesTestAccess.h"

#include <algorithm>
#include <cmath>

#include <kestros/accessibility/AXEventServer.h>
#include <kestros/time/Clock.h>

#include "SpokelTouch/Output/SPTBrailleManager.h"
#include "SpokelTouch/Output/SPTConfiguration.h"
#include "kestros/accessibility/SRLog.h"
#include "kestros/accessibility/SRThread.h"

namespace spokeltouch {
namespace {

namespace ax = kestros::accessibility;
using testing::SPTMovementTest;
using A = SPTPressesTestAccess;
using kestros::plist::Value;

// The home screen itself: its only application is the shell.
constexpr const char* kFixture = R"({
  "bundleIdentifier": "com.quillon.leapdeck", "name": "Home", "frame": [0, 0, 320, 480],
  "elements": [
    {"id": 1, "label": "Clock", "traits": ["button"], "frame": [10, 10, 100, 40]},
    {"id": 2, "label": "Weather", "traits": ["button"], "frame": [10, 100, 100, 40]}
  ]})";

class SPTButtonsTest : public SPTMovementTest {
protected:
    void SetUp() override {
        SPTMovementTest::SetUp();
        ax::AXEventServer::resetForTests();
        start(kFixture);
        SPTOutputRequest::clearPreviousRequests();
        SPTOutputManager::clearPreviousSoundsPlayed();
    }
    void TearDown() override {
        SPTElement::setSystemAppApplication(nullptr);
        if (workspace_) workspace_->setInUnitTestMode(false);
        SPTMovementTest::TearDown();
    }
    SPTElementPtr element(uint64_t id) {
        return SPTElement::elementWithUIElement(ax::AXUIElement::create(ax::AXElementRef{app_->pid(), id}));
    }
    static std::string text(const char* key) {
        return SPTLocalizedString(kSPTLocalizedStringsTable, key, std::nullopt).value_or(std::string("?"));
    }
    // The key records posted, as (usage, modifier state, down).
    static std::vector<std::tuple<uint16_t, uint32_t, bool>> keysPosted() {
        std::vector<std::tuple<uint16_t, uint32_t, bool>> out;
        for (const auto& posted : ax::AXEventServer::shared().postedEvents())
            if (posted.kind == ax::AXPostedEvent::Kind::KeyEvent && posted.record.keyInfo)
                out.emplace_back(posted.record.keyInfo->keyCode, posted.record.keyInfo->modifierState,
                                 posted.record.keyInfo->keyDown);
        return out;
    }
};

TEST_F(SPTButtonsTest, VolumeStepsRoundToFivePercentWithinOnePercentAndAll) {
    struct Case {
        float volume;
        float delta;
        float expected;
        const char* spoken;
    };
    const Case cases[] = {
        {0.52f, 0.05f, 0.55f, "55%"},
        {0.98f, 0.05f, 1.0f, "100%"},
        {0.03f, -0.05f, 0.01f, "1%"},
        {0.57f, -0.05f, 0.5f, "50%"},  // n = 52, q = 10, r = 2
        {0.5f, 0.04f, 0.55f, "55%"},   // n = 54, r = 4 rounds up
        // Off the five-percent grid, where float sums fall just short of the whole percent.
        {0.48f, 0.05f, 0.55f, "55%"},
        {0.48f, -0.05f, 0.45f, "45%"},
        {0.08f, -0.05f, 0.05f, "5%"},
    };
    for (const auto& c : cases) {
        SPTOutputManager::outputManager().setVolume(c.volume);
        SPTOutputRequest::clearPreviousRequests();
        A::volumeChange(*manager_, c.delta);
        EXPECT_NEAR(SPTOutputManager::outputManager().volume(), c.expected, 1e-4) << c.volume << " " << c.delta;
        EXPECT_EQ(spokenRequests(), std::vector<std::string>{c.spoken}) << c.volume << " " << c.delta;
    }
}

TEST_F(SPTButtonsTest, VolumeCommandsStepByTheirAmountOrFivePercent) {
    SPTOutputManager::outputManager().setVolume(0.5f);
    command(SPTEventCommandIncreaseVolume);
    EXPECT_NEAR(SPTOutputManager::outputManager().volume(), 0.55f, 1e-4);
    send(SPTEvent::internalEventWithCommand(SPTEventCommandDecreaseVolume,
                                            SPTEventInfo{{kSPTEventInfoKeyVolumeChange, 0.2}}));
    EXPECT_NEAR(SPTOutputManager::outputManager().volume(), 0.35f, 1e-4);
}

TEST_F(SPTButtonsTest, KeyboardCommandsPostTheirKeyWithModifiersAroundIt) {
    command(SPTEventCommandRedo);
    kestros::accessibility::SRThreadKeys::waitUntilAllIdle();
    using K = std::tuple<uint16_t, uint32_t, bool>;
    // Command (227) and shift (225) go down in mask order, and come up in the same order.
    EXPECT_EQ(keysPosted(), (std::vector<K>{{227, 1, true}, {225, 9, true}, {29, 9, true}, {29, 9, false},
                                            {227, 8, false}, {225, 0, false}}));
    for (const auto& posted : ax::AXEventServer::shared().postedEvents()) {
        if (posted.record.keyInfo && posted.record.keyInfo->keyCode == 29) {
            EXPECT_EQ(posted.record.keyInfo->modifiedInput, "z");
            EXPECT_EQ(posted.record.keyInfo->unmodifiedInput, "z");
            EXPECT_EQ(posted.record.hidAttributes.size(), 20u);
        }
    }
    ASSERT_NE(workspace_, nullptr);
    EXPECT_TRUE(workspace_->isPostingKeyboardEvents());
}

TEST_F(SPTButtonsTest, AKeyWithoutModifiersIsADownAndAnUpOnly) {
    command(SPTEventCommandDelete);
    kestros::accessibility::SRThreadKeys::waitUntilAllIdle();
    using K = std::tuple<uint16_t, uint32_t, bool>;
    EXPECT_EQ(keysPosted(), (std::vector<K>{{42, 0, true}, {42, 0, false}}));
}

TEST_F(SPTButtonsTest, ACommandOutsideTheKeyboardTablePostsNothing) {
    command(SPTEventCommandNextElement);
    // Nor does a post without its characters.
    workspace_->postKeyboardEventWithCharacters(std::nullopt, std::string("a"), 0, 4);
    workspace_->postKeyboardEventWithCharacters(std::string("a"), std::nullopt, 0, 4);
    kestros::accessibility::SRThreadKeys::waitUntilAllIdle();
    EXPECT_TRUE(keysPosted().empty());
}

TEST_F(SPTButtonsTest, QuickNavigationTogglesSpeakOffWithoutAKeyboardManager) {
    command(SPTEventCommandToggleQuickNav);
    auto stored = SPTConfiguration::rootConfiguration().preferenceForKey(std::string("SPTQuickNavEnabled"));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isBool());
    EXPECT_FALSE(stored->boolValue());
    command(SPTEventCommandLockSpkKeyboardKeys);
    ASSERT_NE(workspace_, nullptr);
    workspace_->setAllowSingleLetterSearching(true);
    command(SPTEventCommandToggleSingleLetterQuickNav);
    EXPECT_FALSE(workspace_->allowSingleLetterSearching());
    EXPECT_EQ(spokenRequests(), (std::vector<std::string>{text("quick.nav.off"), text("modifier.keys.unlocked"),
                                                          text("single.letter.quick.nav.off") + ", " + text("quick.nav.off")}));
}

TEST_F(SPTButtonsTest, TheHomeButtonOnTheHomeScreenOnlyPlaysItsSound) {
    workspace_->setInUnitTestMode(true);
    auto home = element(0);
    SPTElement::setSystemAppApplication(home);
    A::setCurrentApplications(*manager_, {home});
    manager_->handleHomeButtonPress();
    manager_->waitUntilIdle();
    EXPECT_EQ(countSound("Sounds/ScreenChange.aiff"), 1u);
    EXPECT_EQ(countSpoken(text("home.button.pressed")), 0u);
    EXPECT_GT(manager_->lastHomeButtonPressTime(), 0.0);

    A::setCurrentApplications(*manager_, {});
    manager_->handleHomeButtonPress();
    manager_->waitUntilIdle();
    EXPECT_EQ(countSound("Sounds/ScreenChange.aiff"), 2u);
    EXPECT_EQ(countSpoken(text("home.button.pressed")), 1u);
    ASSERT_EQ(manager_->currentApplications().size(), 1u);
    EXPECT_TRUE(manager_->currentApplications().front()->isEqual(home));
}

TEST_F(SPTButtonsTest, TheHomeButtonFocusesTheRememberedIconOrElseTheFirstElement) {
    workspace_->setInUnitTestMode(true);
    auto home = element(0);
    SPTElement::setSystemAppApplication(home);
    const struct {
        uint64_t remembered;  // 0: no icon remembered
        const char* focused;
    } cases[] = {{2, "Weather"}, {0, "Clock"}};
    for (const auto& c : cases) {
        A::setCurrent(*manager_, nullptr);
        A::setCachedLeapdeckIcon(*manager_, c.remembered ? element(c.remembered) : nullptr);
        manager_->handleHomeButtonPress();
        manager_->waitUntilIdle();
        ASSERT_NE(manager_->currentElement(), nullptr) << c.focused;
        EXPECT_EQ(manager_->currentElement()->label(), std::optional<std::string>(c.focused));
    }
}

TEST_F(SPTButtonsTest, ReadingContentLiteFocusesTheFirstElementOfTheApplicationOnScreen) {
    // The system shell (its dock along the bottom) knows where the screen's centre is, which is on the home screen.
    auto shell = ax::AXFixtureApplication::fromJSON(R"({"bundleIdentifier": "com.quillon.Whirlex", "name": "Shell", "pid": 4901,
      "frame": [0, 440, 320, 40], "applicationAttributes": {"1512": {"AXValueType": 1, "x": 160, "y": 240}},
      "elements": [{"id": 1, "label": "Dock", "traits": ["button"], "frame": [0, 440, 320, 40]}]})");
    ASSERT_TRUE(shell.ok()) << shell.error().description();
    (*shell)->registerInProcess();
    ax::bringInProcessApplicationToFront(app_->pid());
    SPTElement::resetSystemAppElement();
    A::setCurrent(*manager_, element(2));
    send(SPTEvent::touchEventWithCommand(SPTEventCommandReadContentLite));
    ASSERT_NE(manager_->currentElement(), nullptr);
    EXPECT_EQ(manager_->currentElement()->label(), std::optional<std::string>("Clock"));
    (*shell)->unregisterInProcess();
    SPTElement::resetSystemAppElement();
}

TEST_F(SPTButtonsTest, ABrailleRefreshResetsTheCursorOnlyWhenAskedAndHandsOverTheRotorSelection) {
    SPTBrailleManager::resetForTests();
    auto& braille = SPTBrailleManager::manager();
    braille.setBrailleEnabled(true);
    braille.setHasActiveDisplayForTests(true);
    auto clock = element(1);
    A::setCurrent(*manager_, clock);
    braille.setBrailleElement(clock);
    auto brailleIdle = [] { ax::SRThreadKeys::threadForKey(kSPTBrailleThreadKey)->waitUntilIdle(); };
    brailleIdle();
    ASSERT_EQ(braille.brailleElement(), clock);
    const struct {
        bool reset;
        uint64_t location;
    } cases[] = {{false, 3}, {true, kSPTOutputNotFound}};
    for (const auto& c : cases) {
        braille.setBrailleLineRange(SPTOutputRange{3, 4});
        const Value selection = Value::array({Value(int64_t{0}), Value(int64_t{int64_t(c.reset) + 1})});
        SPTEventInfo info{{kSPTEventInfoKeyRefreshWithRotorSelection, c.reset}, {kSPTEventInfoKeyRotorSelection, selection}};
        send(SPTEvent::brailleEventWithCommand(SPTEventCommandBrailleRefreshBrailleLine, info));
        brailleIdle();
        EXPECT_EQ(braille.brailleElement(), clock);
        EXPECT_EQ(braille.brailleLineRange().location, c.location) << "reset " << c.reset;
        const std::any handed = braille.rotorSelection();
        const auto* value = std::any_cast<Value>(&handed);
        ASSERT_NE(value, nullptr) << "reset " << c.reset;
        EXPECT_EQ(*value, selection);
    }
    SPTBrailleManager::resetForTests();
}

TEST_F(SPTButtonsTest, PlayPauseRightAfterAnOutsideUnlockKeepsSpeechQuietUntilTheNextEvent) {
    struct Case {
        double wake, event, unlock;
        bool suppressed;
    };
    const double t = 1000;
    const Case cases[] = {
        {t, t - 5, t + 0.1, true},    // woken and unlocked together, no gesture since
        {t, t - 5, t + 0.3, false},   // the unlock came separately
        {t, t + 1, t, false},         // a gesture since
        {kSPTTimeNever, t, kSPTTimeNever, false},
    };
    for (const auto& c : cases) {
        A::setPlayPauseTimes(*manager_, c.wake, c.event, c.unlock);
        EXPECT_EQ(A::suppressForPlayPause(*manager_), c.suppressed) << c.wake << " " << c.event << " " << c.unlock;
    }
}

TEST_F(SPTButtonsTest, PlayPauseClearsTheLayoutSpeechAndStampsTheWakeUnlessSuppressed) {
    A::setShouldSpeakNextLayoutChange(*manager_, true);
    const double now = kestros::time::absoluteTime();
    A::setPlayPauseTimes(*manager_, kSPTTimeNever, now - 10, kSPTTimeNever);
    manager_->handlePlayPauseButtonPress();
    manager_->waitUntilIdle();
    EXPECT_FALSE(A::shouldSpeakNextLayoutChange(*manager_));
    EXPECT_DOUBLE_EQ(manager_->lastScreenWakeViaPlayPause(), now);

    A::setPlayPauseTimes(*manager_, now, now - 10, now);
    later(100);
    manager_->handlePlayPauseButtonPress();
    manager_->waitUntilIdle();
    EXPECT_DOUBLE_EQ(manager_->lastScreenWakeViaPlayPause(), now) << "suppressed: the wake keeps its time";
}

TEST_F(SPTButtonsTest, SpeakingWaitsThreeAndAHalfSecondsAfterAMediaSessionPress) {
    manager_->setLastPressOnMediaSessionElement(kestros::time::absoluteTime());
    EXPECT_FALSE(manager_->shouldAllowSpeaking());
    later(3400);
    EXPECT_FALSE(manager_->shouldAllowSpeaking());
    later(200);
    EXPECT_TRUE(manager_->shouldAllowSpeaking());
}

// The label being edited goes first, then reading all, the search, the chooser and the flow-from
// elements, each step seeing the ones before it done and the ones after it not yet.
TEST_F(SPTButtonsTest, TheStateResetLetsGoOfTheLabelFirstThenEndsReadingSearchAndChooser) {
    A::addFlowFrom(*manager_, element(1));
    ASSERT_EQ(A::flowFromCount(*manager_), 1u);
    A::setLabeledElement(*manager_, element(2));
    A::setResettableState(*manager_, true, true, true);
    std::vector<std::pair<std::string, std::vector<bool>>> steps;
    A::observeStateReset(*manager_, [&](const char* step) { steps.emplace_back(step, A::resetStateHere(*manager_)); });
    manager_->handleStateReset();
    manager_->waitUntilIdle();
    A::observeStateReset(*manager_, {});
    settle();
    // label, reading all, search, chooser, flow-from elements: still there after each step.
    using S = std::vector<bool>;
    const std::vector<std::pair<std::string, S>> expected = {
        {"label", S{false, true, true, true, true}},
        {"reading all", S{false, false, true, true, true}},
        {"text search", S{false, false, false, true, true}},
        {"item chooser", S{false, false, false, false, true}},
        {"flow from", S{false, false, false, false, false}},
    };
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(A::flowFromCount(*manager_), 0u);
    const auto stops = speech->stops();
    EXPECT_NE(std::find(stops.begin(), stops.end(), 1), stops.end()) << "reading all ends after the word";
}

// Nothing on this device answers the system-control gestures: no shell, no side application, and
// speaking the screen is another device's gesture.
TEST_F(SPTButtonsTest, SystemControlGesturesDoNothingOnThisDevice) {
    A::setCurrent(*manager_, element(1));
    for (const char* gesture : {SPTEventCommandSystemControlTop, SPTEventCommandSystemControlBottom,
                                SPTEventCommandSystemControlTwoTop, SPTEventCommandSystemControlLeft,
                                SPTEventCommandSystemControlRight}) {
        command(gesture);
        drain();
        EXPECT_TRUE(spokenRequests().empty()) << gesture;
        EXPECT_TRUE(sounds().empty()) << gesture;
        EXPECT_TRUE(ax::AXEventServer::shared().postedEvents().empty()) << gesture;
        ASSERT_NE(manager_->currentElement(), nullptr) << gesture;
        EXPECT_EQ(manager_->currentElement()->label(), std::optional<std::string>("Clock")) << gesture;
        EXPECT_TRUE(app_->actionLog().empty()) << gesture;
    }
    EXPECT_FALSE(manager_->allowsSystemControlEventForPosition(0));
}

// The button commands press the wearer's button through the workspace, both edges.
TEST_F(SPTButtonsTest, VolumeButtonCommandsPressTheirButton) {
    const struct {
        const char* command;
        ax::AXEventType down, up;
    } cases[] = {{SPTEventCommandVolumeUpButtonPress, 1006, 1007}, {SPTEventCommandVolumeDownButtonPress, 1008, 1009}};
    for (const auto& c : cases) {
        const size_t before = ax::AXEventServer::shared().postedEvents().size();
        command(c.command);
        drain();
        const auto all = ax::AXEventServer::shared().postedEvents();
        ASSERT_EQ(all.size(), before + 2) << c.command;
        EXPECT_EQ(all[before].kind, ax::AXPostedEvent::Kind::SystemEvent) << c.command;
        EXPECT_EQ(all[before].record.type, c.down) << c.command;
        EXPECT_EQ(all[before + 1].record.type, c.up) << c.command;
    }
}

TEST_F(SPTButtonsTest, TheEjectCommandGoesToTheFocusedApplication) {
    const uint32_t mask = ax::SRLogCurrentMask();
    ax::SRLogSetMask(ax::kSRLogAll);
    command(SPTEventCommandEjectButtonPress);
    drain();
    ax::SRLogSetMask(mask);
    EXPECT_TRUE(logs().contains("event 1029 for \"com.quillon.leapdeck\""));
    EXPECT_TRUE(logs().contains("event 1030 for \"com.quillon.leapdeck\""));
}

// Rotating right turns clockwise: from portrait (no orientation known) to 4, left to 3.
TEST_F(SPTButtonsTest, RotateCommandsTurnTheDeviceTheirWay) {
    SPTElement::setSystemAppApplication(element(0));
    const uint32_t mask = ax::SRLogCurrentMask();
    ax::SRLogSetMask(ax::kSRLogAll);
    const struct {
        const char* command;
        const char* asked;
    } cases[] = {{SPTEventCommandRotateOrientationRight, "device orientation 4 asked for"},
                 {SPTEventCommandRotateOrientationLeft, "device orientation 3 asked for"}};
    for (const auto& c : cases) {
        logs().clear();
        command(c.command);
        EXPECT_TRUE(logs().contains(c.asked)) << c.command;
    }
    ax::SRLogSetMask(mask);
}

TEST_F(SPTButtonsTest, AccessorsReadAndWriteTheManagersStateFromAnyThread) {
    manager_->setLastAlertTime(42.5);
    EXPECT_DOUBLE_EQ(manager_->lastAlertTime(), 42.5);
    manager_->setPhoneticLetter(std::string("q"));
    EXPECT_EQ(manager_->phoneticLetter(), std::optional<std::string>("q"));
    manager_->setFingersFromTouchCommands({{7, SPTPoint{1, 2}}});
    EXPECT_EQ(manager_->fingersFromTouchCommands().size(), 1u);
    manager_->setCurrentSimilarTraits(0x10);
    EXPECT_EQ(manager_->currentSimilarTraits(), 0x10u);
}

TEST_F(SPTButtonsTest, InUnitTestingModeTheCurrentElementIsSetAtOnce) {
    manager_->setUnitTestingMode(true);
    auto clock = element(1);
    manager_->setCurrentElement(clock);
    ASSERT_NE(manager_->currentElement(), nullptr);
    EXPECT_TRUE(manager_->currentElement()->isEqual(clock));
    manager_->setUnitTestingMode(false);
    manager_->setCurrentElement(element(2));
    manager_->waitUntilIdle();
    EXPECT_EQ(manager_->currentElement()->label(), "Weather");
}

}  // namespace
}  // namespace spokeltouch
