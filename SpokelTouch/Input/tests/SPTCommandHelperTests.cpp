#include "SpokelTouch/Input/SPTCommandHelper.h"

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Input/SPTKeyInfo.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "SpokelTouch/Output/tests/SPTOutputManagerTestSupport.h"
#include "kestros/accessibility/AXSettings.h"
#include "kestros/accessibility/SRThread.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/device/Orientation.h"

using namespace spokeltouch;
namespace ax = kestros::accessibility;

namespace {

// A speech component that says whether it is still speaking, as the test sets it.
class SpeakingComponent : public spokeltouch::testing::RecordingComponent {
public:
    bool isSpeaking() const override { return speaking.load(); }
    std::atomic<bool> speaking{false};
};

// Help mode against the screen reader's own bundle (the real help texts) and a recording output
// path; the clock is manual.
class SPTCommandHelperTest : public spokeltouch::testing::OutputManagerTest {
protected:
    void beforeThreads() override { setEnvironment("KESTROS_BUNDLE_PATH", SPT_RESOURCES_DIR); }
    void SetUp() override {
        OutputManagerTest::SetUp();
        kestros::bundle::setPreferredLanguages({"en"});
        speaking = std::make_shared<SpeakingComponent>();
        manager->setComponentForType(SPTOutputComponentSpeech, speaking);
        SPTCommandHelper::resetForTests();
        SPTOutputRequest::clearPreviousRequests();
    }
    void TearDown() override {
        SPTCommandHelper::resetForTests();
        ax::SRThreadKeys::settleForTests();
        kestros::bundle::setPreferredLanguages({});
        OutputManagerTest::TearDown();
    }

    static std::shared_ptr<SPTEvent> touch(const char* command) { return SPTEvent::touchEventWithCommand(command); }
    static std::shared_ptr<SPTEvent> key(uint16_t code, const std::string& characters = {}) {
        ax::AXEventRecord record;
        record.type = kSPTKeyEventTypeKeyDown;
        record.keyInfo = ax::AXKeyInfo{code, 0, true, characters, characters};
        return SPTEvent::keyEventWithCommand(std::string(), std::make_shared<SPTKeyInfo>(record));
    }

    // The texts of every request sent, oldest first, one vector per request.
    static std::vector<std::vector<std::string>> sent() {
        std::vector<std::vector<std::string>> out;
        auto requests = SPTOutputRequest::previousRequests();
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            std::vector<std::string> texts;
            // The braille copy of the request is left out: it repeats the spoken texts.
            for (const auto& action : (*it)->outputActions()) {
                if (action->component() != SPTOutputComponentBraille) texts.push_back(action->string());
            }
            out.push_back(texts);
        }
        return out;
    }
    static std::string text(const char* key, const char* table = kSPTHelpStringsTable) {
        return SPTLocalizedString(table, key).value_or("<missing " + std::string(key) + ">");
    }

    SPTCommandHelper& help = SPTCommandHelper::commandHelper();
    std::shared_ptr<SpeakingComponent> speaking;
};

}  // namespace

TEST_F(SPTCommandHelperTest, TwoFingerTapSaysTheGestureThenWhatItDoes) {
    help.setHelpEnabled(true);
    help.processHelpForEvent(touch(SPTEventCommandToggleSpeaking));
    auto requests = SPTOutputRequest::previousRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0]->generatesBraille());
    EXPECT_EQ(sent(), (std::vector<std::vector<std::string>>{
                          {text("gesture.help.2.finger.1.tap"), text("command.help.pauseContinueSpeech")}}));
    EXPECT_EQ(sent()[0][0], "Two finger single tap");
    EXPECT_EQ(help.lastCommand(), SPTEventCommandToggleSpeaking);
}

TEST_F(SPTCommandHelperTest, TheSameGestureIsNotRepeatedWhileItsDescriptionIsSpoken) {
    help.setHelpEnabled(true);
    help.processHelpForEvent(touch(SPTEventCommandToggleSpeaking));
    speaking->speaking = true;
    help.processHelpForEvent(touch(SPTEventCommandToggleSpeaking));
    EXPECT_EQ(sent().size(), 1u);
    speaking->speaking = false;
    help.processHelpForEvent(touch(SPTEventCommandToggleSpeaking));
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(SPTCommandHelperTest, ATouchRightAfterAFlickStaysSilentUntilOneAndAHalfSeconds) {
    help.setHelpEnabled(true);
    help.processHelpForEvent(touch(SPTEventCommandNextElement));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0], (std::vector<std::string>{text("gesture.help.flick.right"), text("command.help.nextElement")}));
    advance(std::chrono::milliseconds(1400));
    help.processHelpForEvent(touch(SPTEventCommandTracking));
    EXPECT_EQ(sent().size(), 1u);
    advance(std::chrono::milliseconds(200));
    help.processHelpForEvent(touch(SPTEventCommandTracking));
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[1], (std::vector<std::string>{text("gesture.help.touch"), text("command.help.touchToSpeak")}));
}

TEST_F(SPTCommandHelperTest, AKeyWithoutADescriptionStillSaysItsName) {
    help.setHelpEnabled(true);
    help.processHelpForEvent(key(41));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0], (std::vector<std::string>{text("keyboard.help.escape")}));
    // A key whose command has no description still names the key; the touch form says nothing.
    auto undescribed = key(40);
    undescribed->setCommand(SPTEventCommandCustomTwoFingerSwipeRight);
    help.processHelpForEvent(undescribed);
    EXPECT_EQ(sent().back(), (std::vector<std::string>{text("keyboard.help.enter")}));
    help.processHelpForEvent(touch(SPTEventCommandEdgeTop));
    EXPECT_EQ(sent().size(), 2u);
    help.processHelpForEvent(key(60));
    EXPECT_EQ(sent().back(), (std::vector<std::string>{"F3"}));
    help.processHelpForEvent(key(4, "Q"));
    EXPECT_EQ(sent().back(), (std::vector<std::string>{text("CapitalLetter", kSPTLocalizedStringsTable) + " Q"}));
}

TEST_F(SPTCommandHelperTest, KeyNamesOfArrowsAndModifiers) {
    auto arrows = key(0);
    arrows->setObject(std::string("up_left"), kSPTEventInfoKeyArrowKeyInfo);
    EXPECT_EQ(help.keyboardKeyStringForEvent(*arrows, true), text("keyboard.help.up") + ", " + text("keyboard.help.left"));
    EXPECT_EQ(help.keyboardKeyStringForEvent(*arrows, false), text("keyboard.help.up") + " + " + text("keyboard.help.left"));
    auto modifiers = key(0);
    modifiers->keyInfo()->setModifiersChanged(true);
    modifiers->keyInfo()->setChangedModifiers(kSPTKeyModifierCommand | kSPTKeyModifierShift);
    EXPECT_EQ(help.keyboardKeyStringForEvent(*modifiers, true), "shift, command");
}

TEST_F(SPTCommandHelperTest, AFourFingerDoubleTapSaysItsDescriptionThenEndsHelp) {
    help.setHelpEnabled(true);
    help.processHelpForEvent(touch(SPTEventCommandStartHelp));
    EXPECT_FALSE(help.helpEnabled());
    auto texts = sent();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], (std::vector<std::string>{text("gesture.4.finger.2.tap"), text("command.help.starthelp")}));
    EXPECT_EQ(texts[1], (std::vector<std::string>{text("stopping.help.mode", kSPTLocalizedStringsTable)}));
    EXPECT_TRUE(SPTOutputRequest::previousRequests()[0]->doesNotInterrupt());
}

TEST_F(SPTCommandHelperTest, TheStartHelpCommandFromAKeyDoesNotEndHelp) {
    help.setHelpEnabled(true);
    auto event = key(41);
    event->setCommand(SPTEventCommandStartHelp);
    help.processHelpForEvent(event);
    EXPECT_TRUE(help.helpEnabled());
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(SPTCommandHelperTest, EscapeInHelpSaysStoppingHelpModeAndEndsIt) {
    EXPECT_FALSE(help.handleEscapeInHelpMode(touch(SPTEventCommandEscape)));
    EXPECT_TRUE(sent().empty());
    help.setHelpEnabled(true);
    EXPECT_TRUE(help.handleEscapeInHelpMode(touch(SPTEventCommandEscape)));
    EXPECT_FALSE(help.helpEnabled());
    auto texts = sent();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], (std::vector<std::string>{text("gesture.help.2.finger.scrub"), text("command.help.escape")}));
    EXPECT_EQ(texts[1], (std::vector<std::string>{text("stopping.help.mode", kSPTLocalizedStringsTable)}));
}

TEST_F(SPTCommandHelperTest, StartingHelpCoversTheScreenAndTurningItOffClearsPractice) {
    SPTSetScreenMetricsForTests(156, 195, 2);
    help.startHelpMode();
    EXPECT_TRUE(help.helpEnabled());
    EXPECT_EQ(help.practiceRegion(), (SPTRect{0, 0, 156, 195}));
    EXPECT_EQ(sent().size(), 2u);
    help.setHelpEnabled(false);
    EXPECT_TRUE(help.practiceRegion().isZero());
    SPTSetScreenMetricsForTests(0, 0, 0);
}

TEST_F(SPTCommandHelperTest, TheElementManagerRoutesOnlyWhatHelpTakes) {
    auto tracking = touch(SPTEventCommandTracking);
    tracking->setTouchPoint({50, 50});
    EXPECT_FALSE(help.shouldProcessEventInHelp(*touch(SPTEventCommandToggleSpeaking)));  // help off
    help.setHelpEnabled(true);
    EXPECT_TRUE(help.shouldProcessEventInHelp(*touch(SPTEventCommandToggleSpeaking)));
    EXPECT_FALSE(help.shouldProcessEventInHelp(*tracking));  // outside the (zero) practice region
    help.setPracticeRegion({0, 0, 100, 100});
    EXPECT_TRUE(help.shouldProcessEventInHelp(*tracking));
    auto escape = touch(SPTEventCommandEscape);
    escape->setBypassHelp(true);
    EXPECT_FALSE(help.shouldProcessEventInHelp(*escape));
}

TEST_F(SPTCommandHelperTest, BrailleTypingFollowsTheDevicePosture) {
    ax::AXSettings::shared().setHelpStyle(kSPTHelpStyleBrailleTyping);
    kestros::device::setDeviceOrientation(kestros::device::kDeviceOrientationFaceUp);
    help.setHelpEnabled(true);
    EXPECT_EQ(help.currentTypingMode(), kSPTBrailleTypingModeTableTop);
    EXPECT_TRUE(kestros::device::isGeneratingDeviceOrientationNotifications());
    help.processHelpForEvent(touch(SPTEventCommandNextElement));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0], (std::vector<std::string>{text("gesture.help.flick.right"), text("braille.gestures.space")}));

    kestros::device::setDeviceOrientation(kestros::device::kDeviceOrientationPortrait);
    ASSERT_TRUE(ax::SRThreadKeys::settleForTests());
    EXPECT_EQ(help.currentTypingMode(), kSPTBrailleTypingModeScreenAway);
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[1], (std::vector<std::string>{text("braille.screen.away", kSPTLocalizedStringsTable)}));
    advance(std::chrono::seconds(2));
    help.processHelpForEvent(touch(SPTEventCommandNextElement));
    ASSERT_EQ(sent().size(), 3u);
    EXPECT_EQ(sent()[2], (std::vector<std::string>{text("gesture.help.flick.right"), text("braille.gestures.delete")}));

    help.setHelpEnabled(false);
    EXPECT_FALSE(kestros::device::isGeneratingDeviceOrientationNotifications());
}

TEST_F(SPTCommandHelperTest, BrailleTypingDescriptionsByPosture) {
    // Screen away (the posture before any orientation is read).
    EXPECT_EQ(help.stringForBrailleGestureCommand(SPTEventCommandPreviousElement), "braille.gestures.space");
    EXPECT_EQ(help.stringForBrailleGestureCommand(SPTEventCommandNextElement), "braille.gestures.delete");
    EXPECT_EQ(help.stringForBrailleGestureCommand(SPTEventCommandCustomTwoFingerSwipeLeft), "braille.gestures.return");
    EXPECT_EQ(help.stringForBrailleGestureCommand(SPTEventCommandCustomTwoFingerSwipeRight), "braille.gestures.word.backspace");
    EXPECT_EQ(help.stringForBrailleGestureCommand(SPTEventCommandScrollUpPage), "braille.gestures.toggle.locked.configuration");
    EXPECT_EQ(help.stringForBrailleGestureCommand(SPTEventCommandSimpleTap), std::nullopt);
}

TEST_F(SPTCommandHelperTest, HandwritingStyleUsesTheHandwritingTable) {
    ax::AXSettings::shared().setHelpStyle(kSPTHelpStyleHandwriting);
    help.setHelpEnabled(true);
    help.processHelpForEvent(touch(SPTEventCommandReadAll));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0], (std::vector<std::string>{text("gesture.help.2.finger.flick.down"), text("handwrite.help.two.fingers.down")}));
    // A touch command without a handwriting description says nothing.
    help.processHelpForEvent(touch(SPTEventCommandToggleMute));
    EXPECT_EQ(sent().size(), 1u);
}

// The element manager's routing: with help on (as the -c start-up option leaves it), gestures are
// described instead of carried out; the four-finger double tap ends help; an escape reaches the
// manager's thread and ends help there.
TEST_F(SPTCommandHelperTest, TheElementManagerHandsHelpTheGesturesWhileHelpIsOn) {
    auto elements = SPTElementManager::create();
    help.setHelpEnabled(true);
    elements->handleEvent(touch(SPTEventCommandToggleSpeaking));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0], (std::vector<std::string>{"Two finger single tap", text("command.help.pauseContinueSpeech")}));
    advance(std::chrono::seconds(2));
    elements->handleEvent(touch(SPTEventCommandStartHelp));
    EXPECT_FALSE(help.helpEnabled());
    ASSERT_EQ(sent().size(), 3u);
    EXPECT_EQ(sent()[2], (std::vector<std::string>{"Help mode off"}));
    elements->waitUntilIdle();
    // Neither reached a handler on the manager's thread.
    EXPECT_TRUE(elements->records().empty());

    // Off: the same gesture is carried out, not described.
    elements->handleEvent(touch(SPTEventCommandToggleSpeaking));
    elements->waitUntilIdle();
    EXPECT_EQ(sent().size(), 3u);
    ASSERT_EQ(elements->records().size(), 1u);
    EXPECT_EQ(elements->records()[0].command, SPTEventCommandToggleSpeaking);
}

TEST_F(SPTCommandHelperTest, EscapeThroughTheElementManagerSaysStoppingHelpMode) {
    auto elements = SPTElementManager::create();
    help.setHelpEnabled(true);
    elements->handleEvent(touch(SPTEventCommandEscape));
    elements->waitUntilIdle();
    EXPECT_FALSE(help.helpEnabled());
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[0], (std::vector<std::string>{text("gesture.help.2.finger.scrub"), text("command.help.escape")}));
    EXPECT_EQ(sent()[1], (std::vector<std::string>{"Help mode off"}));
}

TEST_F(SPTCommandHelperTest, TheStartHelpCommandThroughTheElementManagerTurnsHelpOn) {
    SPTSetScreenMetricsForTests(156, 195, 2);
    auto elements = SPTElementManager::create();
    elements->handleEvent(touch(SPTEventCommandStartHelp));
    elements->waitUntilIdle();
    EXPECT_TRUE(help.helpEnabled());
    EXPECT_EQ(help.practiceRegion(), (SPTRect{0, 0, 156, 195}));
    EXPECT_EQ(sent(), (std::vector<std::vector<std::string>>{{"Help mode on"}, {"Double tap with four fingers to end help"}}));
    SPTSetScreenMetricsForTests(0, 0, 0);
}

TEST_F(SPTCommandHelperTest, TheStartStopToggleIsDescribedByDeviceType) {
    help.setHelpEnabled(true);
    // This device (type 6) has no description for it: the gesture alone is not described.
    help.processHelpForEvent(touch(SPTEventCommandStartStopToggle));
    EXPECT_TRUE(sent().empty());
    kestros::device::setAnswerForTests("DeviceClassNumber", kestros::plist::Value(int64_t(1)));
    SPTCommandHelper::resetForTests();
    help.setHelpEnabled(true);
    help.processHelpForEvent(touch(SPTEventCommandStartStopToggle));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0], (std::vector<std::string>{text("gesture.help.2.finger.2.tap"),
                                                   text("command.help.startStopToggle.handrel")}));
}

TEST_F(SPTCommandHelperTest, AMediaKeyIsNamed) {
    ax::AXEventRecord record;
    record.type = kSPTKeyEventTypeSystemDefined;
    record.subtype = 205;
    auto event = SPTEvent::keyEventWithCommand(std::string(), std::make_shared<SPTKeyInfo>(record));
    EXPECT_EQ(help.keyboardKeyStringForEvent(*event, true), text("keyboard.help.playPause"));
    record.subtype = 999;  // no name, no characters
    auto unnamed = SPTEvent::keyEventWithCommand(std::string(), std::make_shared<SPTKeyInfo>(record));
    EXPECT_EQ(help.keyboardKeyStringForEvent(*unnamed, true), "");
}
