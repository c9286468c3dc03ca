// Announcements, alerts and output completion; screen changes, web page loading, the
// application-suspension sound, page scrolls and the expanded/collapsed announcement, posted by a
// fixture application as its notifications and run on the manual clock.

#include <any>
#include <atomic>
#include <cmath>
#include <set>
#include <string>
#include <thread>

#include <kestros/time/Clock.h>

#include "SpokelTouch/ElementManager/tests/SPTChangesTestSupport.h"
#include "SpokelTouch/Output/SPTOutputAction.h"

namespace spokeltouch::changestest {
namespace {

constexpr const char* kFerry = R"({"bundleIdentifier": "com.kestros.ferrydesk", "name": "Ferry Desk", "pid": 4301,
  "frame": [0, 0, 320, 480],
  "elements": [
    {"id": 1, "label": "Departures", "traits": ["header"], "frame": [0, 40, 200, 40]},
    {"id": 2, "label": "Harbour", "traits": ["button"], "frame": [0, 100, 200, 40]},
    {"id": 3, "label": "Timetable", "traits": ["button"], "frame": [0, 160, 200, 40], "attributes": {"2114": 2}}
  ]})";

Value announcement(const std::string& text, std::vector<kestros::plist::Entry> attributes) {
    attributes.emplace_back(ax::kAXAnnouncementStringKey, Value(text));
    return Value::dictionary(std::move(attributes));
}

// Speech that never ends by itself and says whether it speaks as the test sets it, so that what
// depends on speech in progress is decided by the test alone.
class SettableSpeech : public SPTOutputComponent {
public:
    bool isSpeaking() const override { return speaking.load(); }
    std::atomic<bool> speaking{false};

protected:
    std::string componentThreadName() const override { return "SettableSpeech"; }
};

class SPTAnnouncementTest : public SPTChangesTest {
protected:
    void SetUp() override {
        SPTChangesTest::SetUp();
        speech_ = std::make_shared<SettableSpeech>();
        SPTOutputManager::outputManager().setComponentForType(SPTOutputComponentSpeech, speech_);
        app_ = serve(kFerry);
        ASSERT_NE(app_, nullptr);
        C::setCurrentApplications(m(), {element(app_, 0)});
    }
    SPTOutputRequestPtr remembered() {
        SPTOutputRequestPtr out;
        onThread([&] { out = C::announcementRequest(m()); });
        return out;
    }
    void finish(const SPTOutputRequestPtr& request, bool successfully = true) {
        request->setFinishedSuccessfully(successfully);
        onThread([&] { C::finished(m(), request); });
    }
    ax::AXFixtureApplicationPtr app_;
    std::shared_ptr<SettableSpeech> speech_;
};

TEST_F(SPTAnnouncementTest, AnAnnouncementIsSpokenAndTheApplicationToldOnceItFinished) {
    post(1008, Value("Boarding at gate 4"));
    EXPECT_EQ(said(), (std::vector<std::string>{"Boarding at gate 4"}));
    auto request = remembered();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(logged(app_, "action 2025"), 0u);
    finish(request);
    EXPECT_EQ(logged(app_, "action 2025 element 0"), 1u);
    EXPECT_EQ(logged(app_, "Boarding at gate 4"), 1u);
    EXPECT_EQ(remembered(), nullptr);
    // Its completion coming again matches nothing.
    finish(request);
    EXPECT_EQ(logged(app_, "action 2025"), 1u);
}

// The replaced announcement is reported at once, not by a later completion that would no longer
// match the remembered request.
TEST_F(SPTAnnouncementTest, ASecondAnnouncementReportsTheFirstFinishedAtOnce) {
    post(1008, Value("Ferry arriving"));
    auto first = remembered();
    ASSERT_NE(first, nullptr);
    post(1008, announcement("Ferry departing", {}));
    EXPECT_EQ(logged(app_, "Ferry arriving"), 1u);
    EXPECT_EQ(logged(app_, "Ferry departing"), 0u);
    auto second = remembered();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    finish(first);  // the replaced one's own completion: nothing more
    EXPECT_EQ(logged(app_, "action 2025"), 1u);
    EXPECT_EQ(remembered(), second);
    finish(second);
    EXPECT_EQ(logged(app_, "Ferry departing"), 1u);
    EXPECT_EQ(remembered(), nullptr);
}

TEST_F(SPTAnnouncementTest, SoundTokensPlayTheirSoundAndSayNothing) {
    struct Case {
        const char* token;
        const char* sound;
        bool folder;
    };
    const Case cases[] = {
        {ax::kAXAnnouncementReorderSoundToken, "Sounds/Reorder.aiff", false},
        {ax::kAXAnnouncementScrollSoundToken, "Sounds/ScrollPage.aiff", false},
        {ax::kAXAnnouncementFolderOpeningSoundToken, "Sounds/FolderOpening.aiff", true},
        {ax::kAXAnnouncementFolderOpenedSoundToken, "Sounds/FolderOpened.aiff", true},
        {ax::kAXAnnouncementFolderClosedSoundToken, "Sounds/FolderClosed.aiff", true},
        {ax::kAXAnnouncementKeyboardAppearSoundToken, "Sounds/KeyboardUp.aiff", false},
        {ax::kAXAnnouncementKeyboardDisappearSoundToken, "Sounds/KeyboardDown.aiff", false},
        {ax::kAXAnnouncementAppSwitchBorderSoundToken, "Sounds/AppSwitchBorder.aiff", false},
        {ax::kAXAnnouncementWebPageLoadingSoundToken, "Sounds/WebPageLoadingInProgress.aiff", false},
        {ax::kAXAnnouncementStackShotSoundToken, "Sounds/StackShot.aiff", false},
        {ax::kAXAnnouncementBorderHitSoundToken, "Sounds/WrapBoundary.aiff", false},
        {ax::kAXAnnouncementEnteredValidStateSoundToken, "Sounds/BrailleDisplayConnected.aiff", false},
        {ax::kAXAnnouncementExitedValidStateSoundToken, "Sounds/BrailleDisplayDisconnected.aiff", false},
        {ax::kAXAnnouncementStopSpeechToken, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        SPTOutputManager::clearPreviousSoundsPlayed();
        onThread([&] { C::lastFolderOperationTime(m()) = kSPTTimeNever; });
        post(1008, Value(std::string(c.token)));
        if (c.sound) EXPECT_EQ(SPTOutputManager::previousSoundsPlayed(), (std::vector<std::string>{c.sound}));
        else EXPECT_TRUE(SPTOutputManager::previousSoundsPlayed().empty());
        onThread([&] { EXPECT_EQ(C::lastFolderOperationTime(m()) != kSPTTimeNever, c.folder); });
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(remembered(), nullptr);
}

TEST_F(SPTAnnouncementTest, AttributesDecideWhetherAndHowItIsSpoken) {
    struct Case {
        const char* name;
        std::vector<kestros::plist::Entry> attributes;
        bool hints;
        bool speaking;
        bool spoken;
        bool doesNotInterrupt;
        bool cannotBeInterrupted;
    };
    const Case cases[] = {
        {"plain dictionary", {}, false, false, true, false, false},
        {"hint with hints off", {{ax::kAXAnnouncementHintAttribute, Value(true)}}, false, false, false, false, false},
        {"hint with hints on", {{ax::kAXAnnouncementHintAttribute, Value(true)}}, true, false, true, false, false},
        {"polite", {{ax::kAXAnnouncementPoliteAttribute, Value(true)}}, false, false, true, true, false},
        {"priority 1", {{ax::kAXAnnouncementPriorityKey, Value(1)}}, false, false, true, false, true},
        {"polite wins over priority 1",
         {{ax::kAXAnnouncementPoliteAttribute, Value(true)}, {ax::kAXAnnouncementPriorityKey, Value(1)}}, false, false, true, true, false},
        {"very polite, nothing spoken", {{ax::kAXAnnouncementVeryPoliteAttribute, Value(true)}}, false, false, true, true, false},
        {"very polite while speaking", {{ax::kAXAnnouncementVeryPoliteAttribute, Value(true)}}, false, true, false, false, false},
        {"very polite live region while speaking",
         {{ax::kAXAnnouncementVeryPoliteAttribute, Value(true)}, {ax::kAXAnnouncementLiveRegionAttribute, Value(true)}}, false, true, true, true, false},
        {"priority 10, nothing spoken", {{ax::kAXAnnouncementPriorityKey, Value(10)}}, false, false, true, false, false},
        {"priority 10 while speaking", {{ax::kAXAnnouncementPriorityKey, Value(10)}}, false, true, false, false, false},
        {"priority 10 assistant while speaking",
         {{ax::kAXAnnouncementPriorityKey, Value(10)}, {ax::kAXAnnouncementAssistantStringAttribute, Value(true)}}, false, true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SPTOutputRequest::clearPreviousRequests();
        onThread([&] { C::announcementRequest(m()).reset(); });
        workspace_->setHintsEnabled(c.hints);
        speech_->speaking = c.speaking;
        post(1008, announcement("Tide table updated", c.attributes));
        EXPECT_EQ(saidSomething("Tide table updated"), c.spoken);
        auto request = remembered();
        ASSERT_EQ(request != nullptr, c.spoken);
        if (!request) continue;
        EXPECT_EQ(request->doesNotInterrupt(), c.doesNotInterrupt);
        EXPECT_EQ(request->cannotBeInterrupted(), c.cannotBeInterrupted);
    }
    workspace_->setHintsEnabled(false);
    speech_->speaking = false;
}

TEST_F(SPTAnnouncementTest, TypedTextIsEchoedAsTheTypingFeedbackSays) {
    const auto insertion = [](const char* text) {
        return announcement(text, {{ax::kAXAnnouncementTextInsertionAttribute, Value(true)}});
    };
    // Words only: a single character is not spoken, a word break is.
    workspace_->setSwTypingFeedback(1);
    post(1008, insertion("k"));
    EXPECT_EQ(remembered(), nullptr);
    post(1008, insertion("quay "));
    auto first = remembered();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->doesNotInterrupt());
    // The next within 0.25 s does not cut the one before short; later it may.
    wait(100);
    post(1008, insertion("side "));
    ASSERT_NE(remembered(), nullptr);
    EXPECT_TRUE(remembered()->doesNotInterrupt());
    wait(300);
    post(1008, insertion("road "));
    EXPECT_FALSE(remembered()->doesNotInterrupt());
    // Characters: every character is echoed.
    workspace_->setSwTypingFeedback(0);
    SPTOutputRequest::clearPreviousRequests();
    post(1008, insertion("k"));
    EXPECT_TRUE(saidSomething("k"));
}

// A word ends where the typing echo says it does, in any script.
TEST_F(SPTAnnouncementTest, TypedTextEndsAWordAtAnyUnicodeBreak) {
    struct Case {
        const char* name;
        const char* text;
        bool spoken;
    };
    const Case cases[] = {
        {"an ideographic full stop", "\u6e2f\u3002", true},
        {"a no-break space", "quay\u00a0", true},
        {"an ideographic space", "\u57e0\u982d\u3000", true},
        {"an inverted question mark", "\u00bfmuelle", true},
        {"letters of another script only", "\u043f\u0440\u0438\u0441\u0442\u0430\u043d\u044c", false},
    };
    workspace_->setSwTypingFeedback(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SPTOutputRequest::clearPreviousRequests();
        post(1008, announcement(c.text, {{ax::kAXAnnouncementTextInsertionAttribute, Value(true)}}));
        EXPECT_EQ(!sent().empty(), c.spoken);
        wait(300);
    }
}

TEST_F(SPTAnnouncementTest, ALiveRegionUpdateIsNoted) {
    onThread([&] { C::lastLiveRegionUpdate(m()) = 0; });
    post(1008, announcement("Gate changed", {{ax::kAXAnnouncementLiveRegionAttribute, Value(true)}}));
    onThread([&] { EXPECT_NEAR(C::lastLiveRegionUpdate(m()), kestros::time::absoluteTime(), 1.0); });
    EXPECT_TRUE(saidSomething("Gate changed"));
}

TEST_F(SPTAnnouncementTest, DuringReadAllItHoldsReadAllAfterAPauseAndANotificationAlertIsOnlyReported) {
    auto readAll = SPTOutputRequest::createRequest();
    onThread([&] { C::readAllOutputRequest(m()) = readAll; });
    post(1008, Value("Tide turning"));
    auto request = remembered();
    ASSERT_NE(request, nullptr);
    auto actions = request->outputActions();
    std::erase_if(actions, [](const SPTOutputActionPtr& a) { return a->component() == SPTOutputComponentBraille; });
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_TRUE(actions[0]->string().empty());  // the pause comes first
    EXPECT_TRUE(actions[0]->objectForVariant(SPTOutputVariantPauseDuration).has_value());
    EXPECT_EQ(actions[1]->string(), "Tide turning");
    finish(request);
    EXPECT_EQ(logged(app_, "Tide turning"), 1u);

    // A system notification alert while read-all runs and notifications are not spoken: the
    // application is told at once and nothing is said.
    workspace_->setSpeakNotifications(false);
    SPTOutputRequest::clearPreviousRequests();
    post(1008, announcement("New message", {{ax::kAXAnnouncementSystemNotificationAlertAttribute, Value(true)}}));
    EXPECT_FALSE(saidSomething("New message"));
    EXPECT_EQ(remembered(), nullptr);
    EXPECT_EQ(logged(app_, "New message"), 1u);
    // An assistant's words are spoken all the same.
    post(1008, announcement("Assistant", {{ax::kAXAnnouncementSystemNotificationAlertAttribute, Value(true)},
                                          {ax::kAXAnnouncementAssistantStringAttribute, Value(true)}}));
    EXPECT_TRUE(saidSomething("Assistant"));
    onThread([&] { C::readAllOutputRequest(m()).reset(); });
}

TEST_F(SPTAnnouncementTest, WhatIsNoTextIsIgnored) {
    for (const Value& data : {Value(3), Value::array({Value("a")}), Value::dictionary({{"runs", Value::array({})}}), Value()}) {
        post(1008, data);
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(remembered(), nullptr);
}

// A priority posted as a real number in the attributed form: far outside the integer range it is
// read as the nearest end of it, so a huge one counts as high and a NaN as none.
TEST_F(SPTAnnouncementTest, ARealPriorityOutsideTheIntegerRangeIsReadClamped) {
    const auto withPriority = [](const std::string& text, double priority) {
        return Value::dictionary(
            {{"string", Value(text)},
             {"runs", Value::array({Value::dictionary({{"location", Value(0)},
                                                       {"length", Value(int64_t(text.size()))},
                                                       {"attributes", Value::dictionary({{ax::kAXAnnouncementPriorityKey, Value(priority)}})}})})}});
    };
    struct Case {
        const char* text;
        double priority;
        bool spoken;  // while speech is in progress
    };
    const Case cases[] = {
        {"Storm warning", 1e300, false},
        {"Calm seas", -1e300, true},
        {"Fog bank", std::nan(""), true},
        {"Gale", 12.5, false},
    };
    speech_->speaking = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        post(1008, withPriority(c.text, c.priority));
        EXPECT_EQ(saidSomething(c.text), c.spoken);
    }
    speech_->speaking = false;
}

// The output gate drops what would be said while dictation listens; nothing would ever finish the
// announcement, so it is reported finished (not spoken) at once and read-all, held for it, goes on.
TEST_F(SPTAnnouncementTest, AnAnnouncementTheOutputGateDropsIsReportedAndReadAllResumes) {
    auto notes = serve(R"({"bundleIdentifier": "com.kestros.logbook", "name": "Logbook", "pid": 4303,
      "applicationAttributes": {"3010": true}})");
    ASSERT_NE(notes, nullptr);
    C::setCurrentApplications(m(), {element(app_, 0), element(notes, 0)});
    auto readAll = SPTOutputRequest::createRequest();
    onThread([&] { C::readAllOutputRequest(m()) = readAll; });
    auto& output = SPTOutputManager::outputManager();
    const size_t runners = output.requestRunners().size();
    ASSERT_GT(runners, 0u);

    post(1008, Value("Tide turning"));
    EXPECT_FALSE(saidSomething("Tide turning"));
    EXPECT_EQ(remembered(), nullptr);
    // The application in front is told.
    ASSERT_EQ(logged(notes, "action 2025 element 0"), 1u);
    EXPECT_EQ(logged(notes, "DidFinish = false"), 1u);
    // The resume passes through the main queue after its delay, then the output thread.
    wait(750);
    for (int i = 0; i < 200 && output.requestRunners().size() != runners; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(output.requestRunners().size(), runners);
    onThread([&] { C::readAllOutputRequest(m()).reset(); });
}

// Through the output path itself: the spoken request's end comes back to the manager, which
// tells the application.
class SPTAnnouncementOutputTest : public SPTChangesTest {};

TEST_F(SPTAnnouncementOutputTest, TheEndOfTheSpokenAnnouncementReachesTheApplication) {
    auto app = serve(kFerry);
    ASSERT_NE(app, nullptr);
    C::setCurrentApplications(m(), {element(app, 0)});
    post(1008, Value("Ferry at the pier"));
    bool told = false;
    for (int i = 0; i < 500 && !told; ++i) {
        wait(20);
        told = logged(app, "action 2025 element 0") > 0;
        if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(told);
    EXPECT_EQ(logged(app, "Ferry at the pier"), 1u);
}

// ---- alerts -------------------------------------------------------------------------------------

// The alert's focus is found by hit tests, which the workspace's unit-test mode turns off.
class SPTAlertTest : public SPTAnnouncementTest {
protected:
    void SetUp() override {
        SPTAnnouncementTest::SetUp();
        workspace_->setInUnitTestMode(false);
    }
    void TearDown() override {
        if (workspace_) workspace_->setInUnitTestMode(true);
        SPTAnnouncementTest::TearDown();
    }
};

TEST_F(SPTAlertTest, AnAlertIsAnnouncedAndTheCursorMovesIntoItOnce) {
    setCurrent(element(app_, 3));
    post(1006, Value("Last call for the 9:15"));
    EXPECT_EQ(soundsPlayed("Sounds/Alert.aiff"), 1u);
    ASSERT_FALSE(said().empty());
    EXPECT_EQ(said().front(), "alert.message|Last call for the 9:15");
    auto focused = current();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->label(), std::optional<std::string>("Departures"));
    EXPECT_EQ(said().size(), 1u);  // the alert brought text: no description of the element
    onThread([&] { ASSERT_NE(C::elementBeforeAlert(m()), nullptr); EXPECT_EQ(C::elementBeforeAlert(m())->label(), std::optional<std::string>("Timetable")); });

    // A second alert within 1.25 s is ignored entirely.
    wait(1000);
    post(1006, Value("Again"));
    EXPECT_EQ(soundsPlayed("Sounds/Alert.aiff"), 1u);
    EXPECT_FALSE(saidSomething("Again"));
    // Later it counts again.
    wait(300);
    post(1006, Value("Boarding closed"));
    EXPECT_EQ(soundsPlayed("Sounds/Alert.aiff"), 2u);
    EXPECT_TRUE(saidSomething("Boarding closed"));
}

TEST_F(SPTAlertTest, AnAlertOfOnlyWhiteSpaceSpeaksTheAlertWordAndTheElementFound) {
    const char* blanks[] = {
        " \n\t ",
        "\u00a0\u3000\u2003",  // no-break, ideographic and em spaces
        "\u2028\u0085\u2029",  // line and paragraph separators, next line
    };
    for (const char* blank : blanks) {
        SCOPED_TRACE(::testing::PrintToString(std::string(blank)));
        setCurrent(element(app_, 2));
        SPTOutputRequest::clearPreviousRequests();
        post(1006, Value(blank));
        const auto texts = said();
        ASSERT_EQ(texts.size(), 2u) << ::testing::PrintToString(texts);
        EXPECT_EQ(texts[0], "alert.message");
        EXPECT_NE(texts[1].find("Departures"), std::string::npos) << texts[1];
        wait(1300);  // past the repeat window
    }
}

TEST_F(SPTAlertTest, AnAlertWhoseDataIsNoTextOnlyResetsState) {
    setCurrent(element(app_, 2));
    post(1006, Value(42));
    EXPECT_EQ(soundsPlayed("Sounds/Alert.aiff"), 0u);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(current()->label(), std::optional<std::string>("Harbour"));
}

// Shortly after an alert a screen change leaves the alert's focus alone: on the first element of
// the application on screen, or on a field being edited.
TEST_F(SPTAlertTest, AScreenChangeSoonAfterAnAlertKeepsTheAlertsFocus) {
    // The system shell is the application at the back; the application on screen is in front.
    auto shell = serve(std::string(R"({"bundleIdentifier": ")") + ax::kAXSystemShellBundleIdentifier +
                       R"(", "name": "Shell", "pid": 4302, "applicationAttributes": {"1512": {"AXValueType": 1, "x": 160, "y": 240}}})");
    ASSERT_NE(shell, nullptr);
    ax::bringInProcessApplicationToFront(app_->pid());
    ASSERT_NE(SPTElement::systemAppApplication(), nullptr);
    setCurrent(element(app_, 3));
    post(1006, Value("Gate closing"));
    ASSERT_NE(current(), nullptr);
    ASSERT_EQ(current()->label(), std::optional<std::string>("Departures"));
    wait(1000);
    post(1000, ref(app_, 2));
    wait(750);
    EXPECT_EQ(soundsPlayed("Sounds/ScreenChange.aiff"), 0u);
    EXPECT_EQ(current()->label(), std::optional<std::string>("Departures"));

    // The next alert; then the focus on a field being edited.
    wait(1000);
    post(1006, Value("Gate closed"));
    app_->changeAttribute(2, ax::kAXTraitsAttribute,
                          Value::unsignedNumber(ax::kAXTraitIsEditing, kestros::plist::NumberKind::ULongLong));
    setCurrent(element(app_, 2));
    wait(1000);
    post(1000, ref(app_, 3));
    wait(750);
    EXPECT_EQ(soundsPlayed("Sounds/ScreenChange.aiff"), 0u);
    EXPECT_EQ(current()->label(), std::optional<std::string>("Harbour"));

    // Once 1.25 s have passed the screen change goes ahead.
    post(1000, ref(app_, 3));
    EXPECT_EQ(soundsPlayed("Sounds/ScreenChange.aiff"), 1u);
    wait(750);
    EXPECT_EQ(current()->label(), std::optional<std::string>("Timetable"));
}

// ---- screen changes ---------------------------------------------------------------------------------

class SPTScreenChangeTest : public SPTAnnouncementTest {};

TEST_F(SPTScreenChangeTest, AScreenChangePlaysItsSoundAndFocusesTheElementItNamesOnceSettled) {
    setCurrent(element(app_, 1));
    post(1000, ref(app_, 2));
    EXPECT_EQ(soundsPlayed("Sounds/ScreenChange.aiff"), 1u);
    wait(700);
    EXPECT_EQ(current()->label(), std::optional<std::string>("Departures"));
    wait(50);
    EXPECT_EQ(current()->label(), std::optional<std::string>("Harbour"));
    EXPECT_TRUE(saidSomething("Harbour"));
}

TEST_F(SPTScreenChangeTest, TheImmediateTokenAndArraysOfData) {
    setCurrent(element(app_, 1));
    // The token among an array's objects; the element after it is the data.
    post(1000, Value::array({Value(std::string(ax::kAXPerformElementUpdateImmediatelyToken)), ref(app_, 3)}));
    EXPECT_EQ(current()->label(), std::optional<std::string>("Timetable"));
    // An empty array is no data: the pass finds the focus itself.
    wait(3000);
    post(1000, Value::array({}));
    wait(750);
    EXPECT_NE(current(), nullptr);
    EXPECT_EQ(soundsPlayed("Sounds/ScreenChange.aiff"), 2u);
}

TEST_F(SPTScreenChangeTest, OnlyTheFirstOfTwoQuickChangesPlaysTheSoundAndAPopupPlaysNone) {
    setCurrent(element(app_, 1));
    post(1000, ref(app_, 2));
    wait(1000);
    post(1000, ref(app_, 3));
    EXPECT_EQ(soundsPlayed("Sounds/ScreenChange.aiff"), 1u);
    wait(2500);
    post(1000, Value(std::string(ax::kAXScreenChangePopupToken)));
    EXPECT_EQ(soundsPlayed("Sounds/ScreenChange.aiff"), 1u);
    EXPECT_EQ(soundsPlayed("Sounds/PopupAppeared.aiff"), 1u);
    wait(3000);
    // On an adjustable element every change counts.
    app_->changeAttribute(1, ax::kAXTraitsAttribute, Value::unsignedNumber(ax::kAXTraitAdjustable, kestros::plist::NumberKind::ULongLong));
    auto slider = element(app_, 1);
    slider->updateCache();
    setCurrent(slider);
    post(1000, Value());
    post(1000, Value());
    EXPECT_EQ(soundsPlayed("Sounds/ScreenChange.aiff"), 3u);
}

TEST_F(SPTScreenChangeTest, TheScreenComingOnAnnouncesTheCurrentElementAgain) {
    setCurrent(element(app_, 2));
    post(1039, Value());
    EXPECT_EQ(soundsPlayed("Sounds/ScreenChange.aiff"), 1u);
    EXPECT_TRUE(saidSomething("Harbour"));
    post(1040, Value());
    EXPECT_EQ(soundsPlayed("Sounds/ScreenOff.aiff"), 1u);
    EXPECT_FALSE(workspace_->screenOn());
    post(1042, Value());
    EXPECT_TRUE(workspace_->screenOn());
}

TEST_F(SPTScreenChangeTest, TheScreenComingOnWithoutACurrentElementFindsTheFocusAtOnce) {
    ASSERT_EQ(current(), nullptr);
    post(1039, Value());
    EXPECT_TRUE(workspace_->screenOn());
    EXPECT_EQ(soundsPlayed("Sounds/ScreenChange.aiff"), 1u);
    ASSERT_NE(current(), nullptr);  // no settling delay
    EXPECT_EQ(current()->label(), std::optional<std::string>("Departures"));
}

// A loaded page is a new screen unless the cursor is on web content already or the user just
// did something.
TEST_F(SPTScreenChangeTest, ALoadedPageRunsAScreenChangeUnlessTheCursorIsOnTheWebOrInUse) {
    struct Case {
        const char* name;
        bool current;
        bool webContent;
        double sinceLastEvent;
        bool screenChange;
    };
    const Case cases[] = {
        {"no current element", false, false, 10, true},
        {"current element, last event long ago", true, false, 1.0, true},
        {"current element, just used", true, false, 0.5, false},
        {"current element on the web", true, true, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wait(3000);
        const uint64_t traits = c.webContent ? ax::kAXTraitWebContent : ax::kAXTraitButton;
        app_->changeAttribute(2, ax::kAXTraitsAttribute, Value::unsignedNumber(traits, kestros::plist::NumberKind::ULongLong));
        auto harbour = element(app_, 2);
        harbour->updateCache();
        setCurrent(c.current ? harbour : nullptr);
        m().setLastEventOccurredTime(kestros::time::absoluteTime() - c.sinceLastEvent);
        SPTOutputManager::clearPreviousSoundsPlayed();
        post(1007, Value());
        EXPECT_EQ(soundsPlayed("Sounds/WebPageLoaded.aiff"), 1u);
        EXPECT_EQ(soundsPlayed("Sounds/ScreenChange.aiff"), c.screenChange ? 1u : 0u);
        wait(750);
    }
}

// ---- web page loading and application suspension --------------------------------------------------

TEST_F(SPTScreenChangeTest, PageLoadingSoundsEveryOneAndAHalfSecondsUntilTheLoad) {
    setCurrent(element(app_, 1));
    workspace_->setHintsEnabled(true);
    post(1007, Value(0.3));
    EXPECT_EQ(soundsPlayed("Sounds/WebPageLoadingInProgress.aiff"), 1u);
    wait(1500);
    EXPECT_EQ(soundsPlayed("Sounds/WebPageLoadingInProgress.aiff"), 2u);
    wait(1500);
    EXPECT_EQ(soundsPlayed("Sounds/WebPageLoadingInProgress.aiff"), 3u);
    post(1007, Value(1.0));
    EXPECT_EQ(soundsPlayed("Sounds/WebPageLoaded.aiff"), 1u);
    EXPECT_TRUE(saidSomething("webpage.loaded"));
    onThread([&] { EXPECT_EQ(C::webPageLoadingSoundTimer(m()), nullptr); });
    wait(3000);
    EXPECT_EQ(soundsPlayed("Sounds/WebPageLoadingInProgress.aiff"), 3u);
    // Within 4 s of a load, progress starts no sound; -1 ends a running one.
    post(1007, Value(0.5));
    EXPECT_EQ(soundsPlayed("Sounds/WebPageLoadingInProgress.aiff"), 3u);
    wait(1100);
    post(1007, Value(0.5));
    EXPECT_EQ(soundsPlayed("Sounds/WebPageLoadingInProgress.aiff"), 4u);
    post(1007, Value(-1.0));
    wait(3000);
    EXPECT_EQ(soundsPlayed("Sounds/WebPageLoadingInProgress.aiff"), 4u);
    workspace_->setHintsEnabled(false);
}

TEST_F(SPTScreenChangeTest, ApplicationSuspensionSoundsQuickenWithProgressAndEndInAScreenChange) {
    setCurrent(element(app_, 1));
    post(1024, Value(0.5));
    EXPECT_NEAR(C::appSuspensionSoundInterval(), 0.26f, 1e-6);
    EXPECT_EQ(soundsPlayed("Sounds/WebPageLoadingInProgress.aiff"), 1u);
    wait(259);
    EXPECT_EQ(soundsPlayed("Sounds/WebPageLoadingInProgress.aiff"), 1u);
    wait(1);
    EXPECT_EQ(soundsPlayed("Sounds/WebPageLoadingInProgress.aiff"), 2u);
    post(1024, Value(0.0));
    EXPECT_NEAR(C::appSuspensionSoundInterval(), 0.51f, 1e-6);
    EXPECT_EQ(soundsPlayed("Sounds/WebPageLoadingInProgress.aiff"), 2u);  // the pending timer takes it up
    post(1024, Value(-1.0));
    EXPECT_EQ(C::appSuspensionSoundInterval(), 0.0f);
    EXPECT_EQ(soundsPlayed("Sounds/ScreenChange.aiff"), 1u);
    wait(2000);
    EXPECT_LE(soundsPlayed("Sounds/WebPageLoadingInProgress.aiff"), 3u);
    const size_t after = soundsPlayed("Sounds/WebPageLoadingInProgress.aiff");
    wait(2000);
    EXPECT_EQ(soundsPlayed("Sounds/WebPageLoadingInProgress.aiff"), after);
    post(1024, Value("half"));  // no number: ignored
    EXPECT_EQ(C::appSuspensionSoundInterval(), 0.0f);
}

// ---- page scrolls -------------------------------------------------------------------------------------

TEST_F(SPTScreenChangeTest, AScrolledPageSpeaksItsStatusAndTheSameStatusAgainHitsTheBoundary) {
    setCurrent(element(app_, 1));
    post(1009, Value("Page 2 of 3 "));
    EXPECT_EQ(soundsPlayed("Sounds/ScrollPage.aiff"), 1u);
    EXPECT_EQ(said(), (std::vector<std::string>{"Page 2 of 3"}));
    onThread([&] { EXPECT_EQ(C::lastScrollStatus(m()), std::optional<std::string>("Page 2 of 3")); });
    post(1009, Value("Page 2 of 3"));
    EXPECT_EQ(soundsPlayed("Sounds/WrapBoundary.aiff"), 1u);
    EXPECT_EQ(soundsPlayed("Sounds/ScrollPage.aiff"), 1u);
    // A failed scroll: the boundary, and no status kept.
    post(1009, Value(std::string(ax::kAXScrollFailedToken)));
    EXPECT_EQ(soundsPlayed("Sounds/WrapBoundary.aiff"), 2u);
    onThread([&] { EXPECT_EQ(C::lastScrollStatus(m()), std::nullopt); });
    EXPECT_EQ(current()->label(), std::optional<std::string>("Departures"));
}

// Unicode white space at either end is not part of the status: it is neither spoken nor kept, so
// the same status again, with or without it, is a scroll that did not move.
TEST_F(SPTScreenChangeTest, AScrolledPageStatusIsTrimmedOfUnicodeWhiteSpace) {
    struct Case {
        const char* name;
        std::string first;
        std::string again;
        std::string spoken;
    };
    const Case cases[] = {
        {"a trailing no-break space, then none", "Page 2 of 9\u00A0", "Page 2 of 9", "Page 2 of 9"},
        {"ideographic spaces, then one", "\u3000Page 3 of 9\u3000", "Page 3 of 9\u3000", "Page 3 of 9"},
        {"line and paragraph separators and a next-line", "\u2028Page 4 of 9\u0085", "\u2029Page 4 of 9",
         "Page 4 of 9"},
        {"a no-break space inside stays", "Page\u00A05 of 9 ", "Page\u00A05 of 9", "Page\u00A05 of 9"},
    };
    setCurrent(element(app_, 1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SPTOutputRequest::clearPreviousRequests();
        SPTOutputManager::clearPreviousSoundsPlayed();
        post(1009, Value(c.first));
        EXPECT_EQ(said(), (std::vector<std::string>{c.spoken}));
        onThread([&] { EXPECT_EQ(C::lastScrollStatus(m()), std::optional<std::string>(c.spoken)); });
        post(1009, Value(c.again));
        EXPECT_EQ(soundsPlayed("Sounds/ScrollPage.aiff"), 1u);
        EXPECT_EQ(soundsPlayed("Sounds/WrapBoundary.aiff"), 1u);
    }
}

TEST_F(SPTScreenChangeTest, CrownScrollsAreSilent) {
    setCurrent(element(app_, 1));
    auto crown = [](const std::string& text) {
        return Value::dictionary({{"string", Value(text)},
                                  {"runs", Value::array({Value::dictionary({{"location", Value(0)},
                                                                            {"length", Value(int64_t(text.size()))},
                                                                            {"attributes", Value::dictionary({{ax::kAXScrollCrownScrollAttribute, Value(true)}})}})})}});
    };
    post(1009, crown(ax::kAXScrollFailedToken));
    post(1009, crown("Page 3 of 3"));
    EXPECT_TRUE(SPTOutputManager::previousSoundsPlayed().empty()) << ::testing::PrintToString(SPTOutputManager::previousSoundsPlayed());
    EXPECT_FALSE(saidSomething("Page 3 of 3"));  // an attributed crown status is not spoken
    post(1009, Value(std::string(ax::kAXScrollContentPullDownToken)));
    EXPECT_TRUE(saidSomething("scroll.content.pulldown"));
    post(1009, Value(7));  // no text: ignored
}

TEST_F(SPTScreenChangeTest, WhileTheSystemIsLockedAScrolledPageIsNotSpoken) {
    auto shell = serve(R"({"bundleIdentifier": "com.kestros.shell", "name": "Shell", "pid": 4302,
      "applicationAttributes": {"1500": true}})");
    ASSERT_NE(shell, nullptr);
    SPTElement::setSystemAppApplication(element(shell, 0));
    setCurrent(element(app_, 1));
    post(1009, Value("Page 2 of 3"));
    EXPECT_EQ(soundsPlayed("Sounds/ScrollPage.aiff"), 1u);
    EXPECT_TRUE(sent().empty());
    onThread([&] { EXPECT_EQ(C::lastScrollStatus(m()), std::optional<std::string>("Page 2 of 3")); });
    SPTElement::setSystemAppApplication(nullptr);
}

// The list's elements after a scroll: those before the 28th are stale cells, and so are a few more.
std::string marinaFixture() {
    std::string elements = R"({"id": 1, "label": "Moorings", "traits": ["staticText"], "frame": [0, 40, 320, 40],
      "attributes": {"2013": {"AXElementToken": true, "AXElementPid": 0, "AXElementID": 2}}})";
    for (int id = 2; id <= 33; ++id)
        elements += R"(, {"id": )" + std::to_string(id) + R"(, "label": "Berth )" + std::to_string(id) +
                    R"(", "traits": ["staticText"], "frame": [0, )" + std::to_string(80 + 10 * id) + R"(, 320, 10]})";
    return R"({"bundleIdentifier": "com.kestros.marina", "name": "Marina", "pid": 4321, "frame": [0, 0, 320, 480],
      "elements": [)" + elements + "]}";
}

// The cursor on a cell the scroll made stale moves to the first valid element of the list, looked
// for 26 steps at most: the element reached then is taken.
TEST_F(SPTScreenChangeTest, AfterAScrollTheFocusWalksTheListAtMostTwentySixSteps) {
    auto [marina, provider] = serveStandIn(marinaFixture());
    ASSERT_NE(marina, nullptr);
    setCurrent(element(marina, 1));
    std::set<uint64_t> stale;
    for (uint64_t id = 1; id <= 31; ++id) stale.insert(id);
    provider->setStale(stale);
    post(1009, Value("Page 2 of 5"));
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(current()->label(), std::optional<std::string>("Berth 28"));
    EXPECT_TRUE(saidSomething("Page 2 of 5"));

    // With a valid element within reach, that one.
    setCurrent(element(marina, 1));
    provider->setStale({1, 2, 3});
    post(1009, Value("Page 3 of 5"));
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(current()->label(), std::optional<std::string>("Berth 4"));
}

// Page-scroll focus by hit test, which the workspace's unit-test mode turns off.
class SPTPageScrollHitTest : public SPTAlertTest {};

// A table cell's centre that now lies outside the table: the cursor takes the row after the first
// one visible, not the element found there.
TEST_F(SPTPageScrollHitTest, ACellWhoseCentreLeftTheTableMovesToTheNextVisibleRow) {
    auto sailings = serve(R"({"bundleIdentifier": "com.kestros.sailings", "name": "Sailings", "pid": 4323,
      "frame": [0, 0, 320, 480],
      "elements": [
        {"id": 1, "label": "Sailings", "traits": ["header"], "frame": [0, 40, 320, 40]},
        {"id": 2, "label": "Row 1", "traits": ["staticText"], "frame": [0, 100, 320, 40],
         "attributes": {"2034": true, "2013": {"AXElementToken": true, "AXElementPid": 0, "AXElementID": 2},
                        "2007": {"AXValueType": 1, "x": 160, "y": 60}}},
        {"id": 3, "label": "Row 2", "traits": ["staticText"], "frame": [0, 140, 320, 40], "attributes": {"2034": true}}
      ]})");
    ASSERT_NE(sailings, nullptr);
    setCurrent(element(sailings, 2));
    post(1009, Value("Rows 5 to 9"));
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(current()->label(), std::optional<std::string>("Row 2"));

    // Outside a table the element found at the centre is taken.
    sailings->changeAttribute(1, ax::kAXCenterPointAttribute,
                              Value::dictionary({{"AXValueType", Value(1)}, {"x", Value(160)}, {"y", Value(120)}}));
    auto header = element(sailings, 1);
    header->updateCache();
    setCurrent(header);
    post(1009, Value("Rows 10 to 14"));
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(current()->label(), std::optional<std::string>("Row 1"));
}

// Without a current element the first element found from the screen's origin takes the cursor.
TEST_F(SPTPageScrollHitTest, AScrollWithoutACurrentElementPlacesTheCursor) {
    setCurrent(nullptr);
    post(1009, Value("Page 2 of 3"));
    EXPECT_EQ(soundsPlayed("Sounds/ScrollPage.aiff"), 1u);
    EXPECT_TRUE(saidSomething("Page 2 of 3"));
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(current()->label(), std::optional<std::string>("Departures"));
}

// ---- expanded and collapsed ---------------------------------------------------------------------------

TEST_F(SPTScreenChangeTest, AChangedExpandedStatusIsSpokenAQuarterSecondLater) {
    auto timetable = element(app_, 3);
    EXPECT_EQ(timetable->expandedStatus(), 2);  // what the screen reader last saw
    setCurrent(timetable);
    app_->changeAttribute(3, 2114, Value(1));
    post(1046, Value());
    EXPECT_FALSE(saidSomething("expanded"));
    wait(250);
    EXPECT_TRUE(saidSomething("expanded"));
    SPTOutputRequest::clearPreviousRequests();
    post(1046, Value());
    wait(250);
    EXPECT_TRUE(sent().empty());  // unchanged
    app_->changeAttribute(3, 2114, Value(2));
    post(1046, Value());
    wait(250);
    EXPECT_TRUE(saidSomething("collapsed"));
}

}  // namespace
}  // namespace spokeltouch::changestest
