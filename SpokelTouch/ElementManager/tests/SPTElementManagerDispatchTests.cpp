// The element manager's command table and its two-stage dispatch: what happens on the caller's
// thread (help routing, the newest tracking event, the speech stop of next/previous) and what on the
// manager's thread (the read-all stop, the lookup, the custom-rotor cache, the application timer).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/ElementManager/tests/SPTBareManagerTestSupport.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Input/SPTCommandHelper.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Input/SPTKeyInfo.h"
#include "SpokelTouch/Output/SPTConfiguration.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/tests/SPTOutputManagerTestSupport.h"
#include "kestros/accessibility/SRThread.h"

namespace spokeltouch {

struct SPTElementManagerTestAccess {
    using M = SPTElementManager;
    static M::Handler handler(M& m, const char* command) { return m.handlerForCommand(command); }
    static M::Handler simpleTap() { return &M::handleSimpleTap; }
    static M::Handler elementMovement() { return &M::handleElementMovement; }
    static M::Handler brailleEvent() { return &M::handleBrailleEvent; }
    static M::Handler keyboardCommand() { return &M::handleKeyboardCommandEvent; }
    static void setReadingAll(M& m, bool v) { m.isReadingAll_ = v; }
    static std::shared_ptr<SPTEvent> mostRecentTrackingEvent(M& m) {
        std::lock_guard lock(m.trackingLock_);
        return m.mostRecentTrackingEvent_;
    }
    static SPTElementPtr& cachedCustomRotorElement(M& m) { return m.cachedCustomRotorElement_; }
    static bool& shouldUpdateRotorForElement(M& m) { return m.shouldUpdateRotorForElement_; }
    static bool& inTextSelectionRotorMode(M& m) { return m.inTextSelectionRotorMode_; }
    static bool& inSearchTextMode(M& m) { return m.inSearchTextMode_; }
    static int32_t customRotorItemIndex(M& m) { return m.customRotorItemIndex_; }
    static void setUserEventSender(M& m, std::function<void()> send) { m.sendUserEventOccurred_ = std::move(send); }
};

namespace {

using Access = SPTElementManagerTestAccess;
using namespace std::chrono_literals;

// Every command of the table, as the vocabulary names it.
const std::vector<std::string> kTableCommands = {
    "SPTEventCommandTracking", "kSPTEventCommandTapAndHoldEventMonitor", "SPTEventCommandIdle",
    "SPTEventCommandSimulatedLongPress", "SPTEventCommandHomeButtonPress", "SPTEventCommandPreviousElement",
    "SPTEventCommandNextElement", "SPTEventCommandFirstElement", "SPTEventCommandLastElement",
    "SPTEventCommandMoveToStatusBar", "SPTEventCommandNextCharacter", "SPTEventCommandPreviousCharacter",
    "SPTEventCommandNextLine", "SPTEventCommandPreviousLine", "SPTEventCommandPreviousContainer",
    "SPTEventCommandNextContainer", "SPTEventCommandIncreaseVolume", "SPTEventCommandDecreaseVolume",
    "SPTEventCommandRotateOrientationLeft", "SPTEventCommandRotateOrientationRight",
    "SPTEventCommandSystemControlBottom", "SPTEventCommandSystemControlTop", "SPTEventCommandSystemControlRight",
    "SPTEventCommandSystemControlLeft", "SPTEventCommandSystemControlTwoTop", "SPTEventCommandCancelSpeaking",
    "SPTEventCommandPauseSpeaking", "SPTEventCommandContinueSpeaking", "SPTEventCommandToggleSpeaking",
    "SPTEventCommandReadAll", "SPTEventCommandReadFromTop", "SPTEventCommandCopySpeechToClipboard",
    "SPTEventCommandTapAutofill", "SPTEventCommandOutputTextStyle", "SPTEventCommandSearchRotorUp",
    "SPTEventCommandSearchRotorDown", "SPTEventCommandSearchRotorLeft", "SPTEventCommandSearchRotorRight",
    "SPTEventCommandSearchRotorEcho", "SPTEventCommandStartTextSearch", "SPTEventCommandTextSearchForward",
    "SPTEventCommandTextSearchBackward", "SPTEventCommandItemChooser", "SPTEventCommandSearchRotorSetMathPosition",
    "SPTEventCommandDoubleTap", "SPTEventCommandSimpleTap", "SPTEventCommandSplitTapTap",
    "SPTEventCommandStartStopToggle", "SPTEventCommandLabelElement", "kSPTEventCommandToggleCrownNaviation",
    "SPTEventCommandPreview", "SPTEventCommandTouchUp", "SPTEventCommandTouchDown", "SPTEventCommandTouchMove",
    "SPTEventCommandTouchCancel", "SPTEventCommandReadWord", "SPTEventCommandToggleSingleLetterQuickNav",
    "SPTEventCommandLockSpkKeyboardKeys", "SPTEventCommandScrollLeftPage", "SPTEventCommandScrollRightPage",
    "SPTEventCommandScrollUpPage", "SPTEventCommandScrollDownPage", "SPTEventCommandScrollStatus",
    "SPTEventCommandScrollToPoint", "SPTEventAppSwitchNext", "SPTEventAppSwitchPrevious",
    "SPTEventCommandSingleLetterSearch", "SPTEventCommandEdgeRight", "SPTEventCommandEdgeLeft",
    "SPTEventCommandEdgeTop", "SPTEventCommandEdgeBottom", "SPTEventCommandLeftElementCommunity",
    "SPTEventCommandRightElementCommunity", "SPTEventCommandDismissSideAppOrSwitcher",
    "SPTEventCommandToggleSideAppOrSwitcher", "SPTEventCommandSelectRight", "SPTEventCommandSelectLeft",
    "SPTEventCommandToggleMute", "SPTEventCommandToggleScreenCurtain", "SPTEventCommandToggleRotationCapability",
    "SPTEventCommandReadContentLite", "SPTEventCommandToggleQuickNav", "SPTEventCommandAnnounceQuickNav",
    "SPTEventCommandEscape", "SPTEventCommandBraillePanLeft", "SPTEventCommandBraillePanRight",
    "SPTEventCommandBrailleToggleContractions", "SPTEventCommandBrailleToggleEightDot",
    "SPTEventCommandBrailleNextInputMode", "SPTEventCommandBrailleNextOutputMode",
    "SPTEventCommandBrailleAnnouncementModeOn", "SPTEventCommandBrailleRouter", "SPTEventCommandBrailleStatusRouter",
    "SPTEventCommandBrailleTranslate", "SPTEventCommandBrailleRefreshBrailleLine", "SPTEventCommandLeftArrow",
    "SPTEventCommandRightArrow", "SPTEventCommandUpArrow", "SPTEventCommandDownArrow", "SPTEventCommandDelete",
    "SPTEventCommandReturn", "SPTEventCommandTab", "SPTEventCommandShiftTab", "SPTEventCommandCut",
    "SPTEventCommandCopy", "SPTEventCommandPaste", "SPTEventCommandSelectAll", "SPTEventCommandUndo",
    "SPTEventCommandRedo", "SPTEventCommandVolumeUpButtonPress", "SPTEventCommandVolumeDownButtonPress",
    "SPTEventCommandEjectButtonPress", "SPTEventCommandStartHelp", "SPTEventCommandSpeechRotorNext",
    "SPTEventCommandSpeechRotorPrevious", "SPTEventCommandSpeechRotorIncrementValue",
    "SPTEventCommandSpeechRotorDecrementValue"};

class SPTElementManagerDispatchTest : public testing::SPTBareManagerTest {
protected:
    void TearDown() override {
        stopManager();
        SPTCommandHelper::commandHelper().setHelpEnabled(false);
        SPTConfiguration::rootConfiguration().setPreference(std::nullopt, std::string("DirectTouchMode"));
        kestros::accessibility::SRThreadKeys::settleForTests();
        SPTBareManagerTest::TearDown();
    }

    void send(const char* command) {
        manager_->handleEvent(SPTEvent::touchEventWithCommand(command));
        manager_->waitUntilIdle();
    }
    bool readingAll() { return manager_->isReadingAll(); }
};

TEST_F(SPTElementManagerDispatchTest, TheTableHoldsTheHundredSeventeenCommands) {
    ASSERT_EQ(kTableCommands.size(), 117u);
    EXPECT_EQ(std::set<std::string>(kTableCommands.begin(), kTableCommands.end()).size(), 117u);
    EXPECT_EQ(manager_->commandCount(), 117u);
    for (const auto& command : kTableCommands) {
        EXPECT_NE(Access::handler(*manager_, command.c_str()), nullptr) << command;
    }
    // Commands of the vocabulary without an entry reach no handler.
    EXPECT_EQ(Access::handler(*manager_, SPTEventCommandTapAndHoldMode), nullptr);
    EXPECT_EQ(Access::handler(*manager_, "SPTEventCommandNoSuchThing"), nullptr);
}

TEST_F(SPTElementManagerDispatchTest, SplitTapTapReachesTheSimpleTapHandler) {
    EXPECT_EQ(Access::handler(*manager_, SPTEventCommandSplitTapTap), Access::simpleTap());
    EXPECT_EQ(Access::handler(*manager_, SPTEventCommandSimpleTap), Access::simpleTap());
    for (const char* c : {SPTEventCommandPreviousElement, SPTEventCommandNextElement, SPTEventCommandFirstElement,
                          SPTEventCommandLastElement}) {
        EXPECT_EQ(Access::handler(*manager_, c), Access::elementMovement()) << c;
    }
    EXPECT_EQ(Access::handler(*manager_, SPTEventCommandBrailleTranslate), Access::brailleEvent());
    EXPECT_EQ(Access::handler(*manager_, SPTEventCommandRedo), Access::keyboardCommand());
}

TEST_F(SPTElementManagerDispatchTest, TheReadAllKeepingCommandsAreExactlyTen) {
    const std::set<std::string> keeping = {
        "SPTEventCommandIncreaseVolume", "SPTEventCommandDecreaseVolume", "SPTEventCommandIdle",
        "SPTEventCommandToggleScreenCurtain", "SPTEventCommandVolumeUpButtonPress",
        "SPTEventCommandVolumeDownButtonPress", "SPTEventCommandPauseSpeaking", "SPTEventCommandContinueSpeaking",
        "SPTEventCommandToggleSpeaking", "SPTEventCommandBrailleRefreshBrailleLine"};
    for (const auto& command : kTableCommands) {
        EXPECT_EQ(SPTElementManager::commandKeepsReadAll(command), keeping.contains(command)) << command;
    }
}

TEST_F(SPTElementManagerDispatchTest, AKeepingCommandLeavesReadAllRunningAnyOtherStopsIt) {
    for (const char* keep : {SPTEventCommandVolumeUpButtonPress, SPTEventCommandPauseSpeaking,
                             SPTEventCommandContinueSpeaking, SPTEventCommandToggleSpeaking,
                             SPTEventCommandToggleScreenCurtain, SPTEventCommandBrailleRefreshBrailleLine}) {
        onThread([this] { Access::setReadingAll(*manager_, true); });
        send(keep);
        EXPECT_TRUE(readingAll()) << keep;
    }
    send(SPTEventCommandScrollStatus);
    EXPECT_FALSE(readingAll());
    // A command without a handler stops it too.
    onThread([this] { Access::setReadingAll(*manager_, true); });
    send("SPTEventCommandNoSuchThing");
    EXPECT_FALSE(readingAll());
}

TEST_F(SPTElementManagerDispatchTest, OnlyTheNewestTrackingEventWaitsForTheThread) {
    hold();
    auto first = SPTEvent::touchEventWithCommand(SPTEventCommandTracking);
    auto second = SPTEvent::touchEventWithCommand(SPTEventCommandTracking);
    manager_->handleEvent(first);
    EXPECT_EQ(Access::mostRecentTrackingEvent(*manager_), first);
    manager_->handleEvent(second);
    EXPECT_EQ(Access::mostRecentTrackingEvent(*manager_), second);
    release();
    manager_->waitUntilIdle();
}

TEST_F(SPTElementManagerDispatchTest, NextAndPreviousStopSpeechBeforeTheyWaitInTheQueue) {
    hold();
    manager_->handleEvent(SPTEvent::touchEventWithCommand(SPTEventCommandNextElement));
    settle();
    // The thread has not run the event yet; the stop already reached speech.
    EXPECT_EQ(speech->stops(), (std::vector<int32_t>{0}));
    manager_->handleEvent(SPTEvent::touchEventWithCommand(SPTEventCommandScrollStatus));
    settle();
    EXPECT_EQ(speech->stops().size(), 1u);
    release();
    manager_->waitUntilIdle();
    EXPECT_EQ(manager_->lastEventCommand(), SPTEventCommandScrollStatus);
}

TEST_F(SPTElementManagerDispatchTest, InHelpTrackingOutsidePracticeIsHandledInsideIsDescribed) {
    auto& help = SPTCommandHelper::commandHelper();
    help.setHelpEnabled(true);
    help.setPracticeRegion(SPTRect{0, 0, 100, 100});
    auto inside = SPTEvent::touchEventWithCommand(SPTEventCommandTracking);
    inside->setTouchPoint(SPTPoint{50, 50});
    manager_->handleEvent(inside);
    EXPECT_EQ(Access::mostRecentTrackingEvent(*manager_), nullptr);
    auto outside = SPTEvent::touchEventWithCommand(SPTEventCommandTracking);
    outside->setTouchPoint(SPTPoint{150, 150});
    manager_->handleEvent(outside);
    manager_->waitUntilIdle();
    size_t handled = 0;
    for (const auto& r : manager_->records()) handled += r.command == SPTEventCommandTracking;
    EXPECT_EQ(handled, 1u);
    // Another command goes to help; escape always bypasses it.
    manager_->handleEvent(SPTEvent::touchEventWithCommand(SPTEventCommandScrollStatus));
    auto escape = SPTEvent::touchEventWithCommand(SPTEventCommandEscape);
    manager_->handleEvent(escape);
    manager_->waitUntilIdle();
    EXPECT_TRUE(escape->bypassHelp());
    std::vector<std::string> commands;
    for (const auto& r : manager_->records()) commands.push_back(r.command);
    EXPECT_EQ(commands, (std::vector<std::string>{SPTEventCommandTracking, SPTEventCommandEscape}));
}

TEST_F(SPTElementManagerDispatchTest, TheCustomRotorCacheSurvivesOnlyRotorUpAndDown) {
    auto element = SPTElement::elementWithAXUIElementRef(kestros::accessibility::AXElementRef{4242, 7});
    ASSERT_NE(element, nullptr);
    onThread([&] { Access::cachedCustomRotorElement(*manager_) = element; });
    send(SPTEventCommandSearchRotorUp);
    send(SPTEventCommandSearchRotorDown);
    bool kept = false;
    onThread([&] { kept = Access::cachedCustomRotorElement(*manager_) != nullptr; });
    EXPECT_TRUE(kept);
    // In text-selection rotor mode it stays for any command.
    onThread([&] { Access::inTextSelectionRotorMode(*manager_) = true; });
    send(SPTEventCommandScrollStatus);
    onThread([&] { kept = Access::cachedCustomRotorElement(*manager_) != nullptr; });
    EXPECT_TRUE(kept);
    bool rebuild = false;
    onThread([&] {
        Access::inTextSelectionRotorMode(*manager_) = false;
        Access::shouldUpdateRotorForElement(*manager_) = false;
    });
    send(SPTEventCommandScrollStatus);
    onThread([&] {
        kept = Access::cachedCustomRotorElement(*manager_) != nullptr;
        rebuild = Access::shouldUpdateRotorForElement(*manager_);
    });
    EXPECT_FALSE(kept);
    EXPECT_TRUE(rebuild);
}

TEST_F(SPTElementManagerDispatchTest, DirectTouchModeFollowsItsPreferenceAndIsOnWithout) {
    EXPECT_TRUE(manager_->inDirectTouchMode());
    SPTConfiguration::rootConfiguration().setPreference(kestros::plist::Value(false), std::string("DirectTouchMode"));
    auto off = SPTElementManager::create();
    EXPECT_FALSE(off->inDirectTouchMode());
    off->waitUntilIdle();
}

TEST_F(SPTElementManagerDispatchTest, ADirectTouchPreferenceCountsByItsTruthNotItsType) {
    struct Row {
        kestros::plist::Value stored;
        bool on;
    };
    const std::vector<Row> rows = {{kestros::plist::Value(int64_t(0)), false}, {kestros::plist::Value(int64_t(1)), true},
                                   {kestros::plist::Value(0.0), false},         {kestros::plist::Value(true), true},
                                   {kestros::plist::Value("0"), false},         {kestros::plist::Value("YES"), true}};
    for (const auto& row : rows) {
        SPTConfiguration::rootConfiguration().setPreference(row.stored, std::string("DirectTouchMode"));
        auto manager = SPTElementManager::create();
        EXPECT_EQ(manager->inDirectTouchMode(), row.on) << row.stored.description();
        manager->waitUntilIdle();
    }
}

TEST_F(SPTElementManagerDispatchTest, ThePhoneticLetterTimerIsMadeWithTheOthersAndEndsWithTheManager) {
    auto manager = SPTElementManager::create();
    auto timer = manager->phoneticLetterTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isValid());
    manager->waitUntilIdle();
    manager.reset();
    // Held here past the manager: it can no longer fire.
    EXPECT_FALSE(timer->isValid());
}

TEST_F(SPTElementManagerDispatchTest, TheUnitCursorsStartAtNoneBeforeTheFirstChange) {
    int32_t index = 0;
    onThread([&] { index = Access::customRotorItemIndex(*manager_); });
    EXPECT_EQ(index, 0x7FFFFFFF);
    EXPECT_EQ(manager_->elementUnitIndex(), -1);
}

TEST_F(SPTElementManagerDispatchTest, TheUserEventPingIsSentAtMostOnceASecond) {
    struct Row {
        std::chrono::milliseconds gap;
        int pings;
    };
    for (const Row& row : {Row{500ms, 1}, Row{1500ms, 2}}) {
        auto manager = SPTElementManager::create();
        int pings = 0;
        Access::setUserEventSender(*manager, [&pings] { ++pings; });
        manager->handleEvent(SPTEvent::touchEventWithCommand(SPTEventCommandScrollStatus));
        clock().advance(row.gap);
        manager->handleEvent(SPTEvent::touchEventWithCommand(SPTEventCommandScrollStatus));
        manager->waitUntilIdle();
        EXPECT_EQ(pings, row.pings) << row.gap.count() << " ms apart";
    }
}

TEST_F(SPTElementManagerDispatchTest, InSearchTextModeKeysWithoutAHandlerGoToTheTextSearch) {
    send(SPTEventCommandStartTextSearch);
    bool searching = false;
    onThread([&] { searching = Access::inSearchTextMode(*manager_); });
    EXPECT_TRUE(searching);
    // A key with no entry of its own: a letter stays in the session, Return ends the mode.
    auto letter = std::make_shared<SPTKeyInfo>(kestros::accessibility::AXEventRecord{});
    letter->setKeyCode(4);
    letter->setKeyDown(true);
    manager_->handleEvent(SPTEvent::keyEventWithCommand("", letter));
    manager_->waitUntilIdle();
    onThread([&] { searching = Access::inSearchTextMode(*manager_); });
    EXPECT_TRUE(searching);
    auto enter = std::make_shared<SPTKeyInfo>(kestros::accessibility::AXEventRecord{});
    enter->setKeyCode(40);
    enter->setKeyDown(true);
    manager_->handleEvent(SPTEvent::keyEventWithCommand("", enter));
    manager_->waitUntilIdle();
    onThread([&] { searching = Access::inSearchTextMode(*manager_); });
    EXPECT_FALSE(searching);
}

TEST_F(SPTElementManagerDispatchTest, HandlersRunOnTheManagerThreadInOrder) {
    std::vector<std::string> threads;
    for (const char* command : {SPTEventCommandScrollStatus, SPTEventCommandReadWord}) {
        auto event = SPTEvent::touchEventWithCommand(command);
        event->setCompletedHandlingBlock([&threads] { threads.push_back(kestros::accessibility::SRCurrentThreadName()); });
        manager_->handleEvent(event);
    }
    manager_->waitUntilIdle();
    EXPECT_EQ(threads, (std::vector<std::string>{"SPTElementManager", "SPTElementManager"}));
    int priority = 0;
    onThread([&] { priority = kestros::accessibility::SRCurrentThreadPriority(); });
    EXPECT_EQ(priority, kestros::accessibility::kSRWorkerThreadPriority);
}

}  // namespace
}  // namespace spokeltouch
