// Phonetic letters, the key pop-up, simulated presses and automation touches.

#include "SpokelTouch/ElementManager/tests/SPTMovementTestSupport.h"
#include "SpokelTouch/ElementManager/tests/SPTPressesTestAccess.h"
#include "SpokelTouch/ElementManager/tests/SPTQuietEventFactory.h"

#include <kestros/accessibility/AXConstants.h>
#include <kestros/accessibility/AXEventServer.h>
#include <kestros/accessibility/AXSettings.h>

#include "SpokelTouch/Core/SPTSystemServerInstance.h"
#include "SpokelTouch/Input/SPTEventFactory.h"
#include "SpokelTouch/Input/SPTKeyInfo.h"

namespace spokeltouch {
namespace {

namespace ax = kestros::accessibility;
using testing::SPTMovementTest;
using A = SPTPressesTestAccess;

constexpr const char* kFixture = R"({
  "bundleIdentifier": "com.kestros.presstest", "name": "Press Test", "frame": [0, 0, 320, 480],
  "elements": [
    {"id": 1, "label": "Field", "value": "b5", "traits": ["button"], "frame": [10, 10, 100, 40]},
    {"id": 2, "label": "Q", "traits": ["keyboardKey"], "frame": [10, 300, 24, 40]}
  ]})";

class SPTPressesTest : public SPTMovementTest {
protected:
    void SetUp() override {
        SPTMovementTest::SetUp();
        ax::AXEventServer::resetForTests();
    }
    void TearDown() override {
        ax::AXSettings::resetForTests();
        SPTMovementTest::TearDown();
    }
    void startWithCurrent(uint64_t id) {
        start(kFixture);
        current_ = SPTElement::elementWithUIElement(
            ax::AXUIElement::create(ax::AXElementRef{app_->pid(), id}));
        ASSERT_NE(current_, nullptr);
        A::setCurrent(*manager_, current_);
        SPTOutputRequest::clearPreviousRequests();
        SPTOutputManager::clearPreviousSoundsPlayed();
    }
    void wait(int milliseconds) {
        later(milliseconds);
        manager_->waitUntilIdle();
        drain();
        manager_->waitUntilIdle();
    }
    // The hand records this process posted, oldest first.
    static std::vector<ax::AXPostedEvent> handRecords() {
        std::vector<ax::AXPostedEvent> out;
        for (const auto& posted : ax::AXEventServer::shared().postedEvents())
            if (posted.record.handInfo) out.push_back(posted);
        return out;
    }
    static std::vector<double> downForces() {
        std::vector<double> out;
        for (const auto& posted : handRecords())
            if (posted.record.handInfo->eventType == ax::kAXHandEventFingerDown && posted.record.hasPaths())
                out.push_back(posted.record.handInfo->paths.front().pressure);
        return out;
    }
    static size_t lifts() {
        size_t n = 0;
        for (const auto& posted : handRecords()) n += posted.record.handInfo->eventType == ax::kAXHandEventFingerLift;
        return n;
    }
    SPTElementPtr current_;
};

// ---- phonetic letters ---------------------------------------------------------------------------

TEST_F(SPTPressesTest, WithPhoneticsOneTheLetterIsFollowedByItsWordAfterThreeQuartersOfASecond) {
    startWithCurrent(1);
    ax::AXSettings::shared().setPhoneticsFeedback(1);
    A::stepCharacter(*manager_, "b5", current_);
    ASSERT_EQ(spokenRequests(), std::vector<std::string>{"b"});
    ASSERT_NE(A::phoneticLetterRequest(*manager_), nullptr) << "the letter's request is followed";
    // The letter is spoken to its end: the output path reports it finished to the manager.
    ASSERT_TRUE(speech->waitForCount(1));
    speech->complete(0);
    ax::SRThreadKeys::waitUntilEveryThreadIdle();
    manager_->waitUntilIdle();
    EXPECT_EQ(A::phoneticLetterRequest(*manager_), nullptr) << "the finished letter is let go";
    const auto word = SPTPhoneticDescription(std::string("b"), std::nullopt);
    ASSERT_TRUE(word && *word != "b") << "the bundle has a phonetic word for b";
    wait(740);
    EXPECT_EQ(spokenRequests().size(), 1u) << "not before the pause is over";
    wait(20);
    EXPECT_EQ(spokenRequests(), (std::vector<std::string>{"b", *word}));
    EXPECT_NE(A::phoneticCompleteRequest(*manager_), nullptr);
}

TEST_F(SPTPressesTest, AFurtherStepBeforeThePauseEndsCancelsTheWord) {
    startWithCurrent(1);
    ax::AXSettings::shared().setPhoneticsFeedback(1);
    A::stepCharacter(*manager_, "b5", current_);
    auto letter = A::phoneticLetterRequest(*manager_);
    ASSERT_NE(letter, nullptr);
    letter->setFinishedSuccessfully(true);
    A::phoneticFinished(*manager_, letter);
    wait(300);
    A::stepCharacter(*manager_, "b5", current_);  // onto "5"
    wait(1000);
    EXPECT_EQ(spokenRequests(), (std::vector<std::string>{"b", "5"}));
}

TEST_F(SPTPressesTest, OnlyPhoneticsOneQueuesAWordAndOnlyForALetterThatFinished) {
    struct Case {
        int32_t feedback;
        bool finished;
        bool queued;
    };
    const Case cases[] = {{0, true, false}, {2, true, false}, {1, false, true}};
    startWithCurrent(1);
    for (const auto& c : cases) {
        ax::AXSettings::shared().setPhoneticsFeedback(c.feedback);
        SPTOutputRequest::clearPreviousRequests();
        auto request = SPTOutputRequest::createRequest();
        request->addString(std::string("b"));
        EXPECT_EQ(A::queuePhonetic(*manager_, "b", request), c.queued) << c.feedback;
        request->setFinishedSuccessfully(c.finished);
        A::phoneticFinished(*manager_, request);
        wait(1000);
        EXPECT_TRUE(spokenRequests().empty()) << "feedback " << c.feedback << " finished " << c.finished;
    }
}

TEST_F(SPTPressesTest, ACharacterThatIsItsOwnPhoneticWordIsNotSpokenTwice) {
    startWithCurrent(1);
    ax::AXSettings::shared().setPhoneticsFeedback(1);
    auto request = SPTOutputRequest::createRequest();
    request->addString(std::string("5"));
    ASSERT_TRUE(A::queuePhonetic(*manager_, "5", request));
    request->setFinishedSuccessfully(true);
    EXPECT_TRUE(A::phoneticFinished(*manager_, request));
    wait(1000);
    EXPECT_TRUE(spokenRequests().empty());
    auto placeholder = A::phoneticCompleteRequest(*manager_);
    ASSERT_NE(placeholder, nullptr) << "the empty completion request stands in for the word";
    EXPECT_TRUE(A::phoneticFinished(*manager_, placeholder)) << "and is recognised when reported finished";
    EXPECT_FALSE(A::phoneticFinished(*manager_, SPTOutputRequest::createRequest())) << "other requests are not ours";
}

// ---- the key pop-up -------------------------------------------------------------------------------

TEST_F(SPTPressesTest, PopupFollowsTheFingerAndClosesWhenItMovesTooFarAcrossTheRows) {
    startWithCurrent(2);
    A::setFinger(*manager_, SPTPoint{20, 300});
    manager_->handleNotification(1029, kestros::plist::Value());
    manager_->waitUntilIdle();
    EXPECT_TRUE(A::popupVisible(*manager_));
    EXPECT_EQ(countSound("Sounds/PopupAppeared.aiff"), 1u);
    EXPECT_FALSE(A::dismissalPending(*manager_)) << "not in tap-and-hold mode: no 10 s dismissal";

    auto moveTo = [&](float x, float y) {
        auto event = SPTEvent::touchEventWithCommand(kSPTEventCommandTapAndHoldEventMonitor);
        event->setTouchPoint(SPTPoint{x, y});
        send(event);
    };
    moveTo(30, 305);  // 11 points: nothing
    EXPECT_FALSE(A::dismissalPending(*manager_));
    EXPECT_EQ(A::trackingPoint(*manager_), (SPTPoint{20, 300}));
    moveTo(20, 90);  // far from the tracking point: tracked, dismissal in 5 s
    EXPECT_TRUE(A::dismissalPending(*manager_));
    EXPECT_EQ(A::trackingPoint(*manager_), (SPTPoint{20, 90}));
    moveTo(20, 80);  // 220 from the start: still open
    EXPECT_TRUE(A::popupVisible(*manager_));
    moveTo(20, 79);  // 221: closed
    EXPECT_FALSE(A::popupVisible(*manager_));
    EXPECT_FALSE(A::dismissalPending(*manager_)) << "the close takes the armed dismissal with it";
    // The closing sound follows the cancelled hold, on the main queue.
    drain();
    EXPECT_EQ(countSound("Sounds/PopupAppeared.aiff"), 2u);
    // When the 5 s of the tracked move are up, nothing closes it a second time.
    wait(5100);
    const auto log = app_->actionLog();
    EXPECT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(countSound("Sounds/PopupAppeared.aiff"), 2u);
}

TEST_F(SPTPressesTest, PopupClosesFiveSecondsAfterTheLastTrackedMove) {
    startWithCurrent(2);
    A::setFinger(*manager_, SPTPoint{20, 300});
    manager_->handleNotification(1029, kestros::plist::Value());
    auto event = SPTEvent::touchEventWithCommand(kSPTEventCommandTapAndHoldEventMonitor);
    event->setTouchPoint(SPTPoint{60, 300});
    send(event);
    wait(4900);
    EXPECT_TRUE(A::popupVisible(*manager_));
    wait(200);
    EXPECT_FALSE(A::popupVisible(*manager_));
}

TEST_F(SPTPressesTest, TheKanaLayoutPlaysNoPopupSounds) {
    startWithCurrent(2);
    app_->changeAttribute(0, 3018, kestros::plist::Value("Kana"));
    A::setFinger(*manager_, SPTPoint{20, 300});
    manager_->handleNotification(1029, kestros::plist::Value());
    manager_->waitUntilIdle();
    auto event = SPTEvent::touchEventWithCommand(kSPTEventCommandTapAndHoldEventMonitor);
    event->setTouchPoint(SPTPoint{20, 90});
    send(event);
    event->setTouchPoint(SPTPoint{20, 75});  // within 15 of where it was tracked, 225 from the start
    send(event);
    EXPECT_FALSE(A::popupVisible(*manager_));
    EXPECT_EQ(countSound("Sounds/PopupAppeared.aiff"), 0u);
}

// The pop-up opened during the pass-through hold: the event factory (on the main queue) holds a
// finger on the key, and the factory's own events are swallowed so that only the manager acts.
class SPTPopupInHoldTest : public SPTPressesTest {
protected:
    void SetUp() override {
        SPTPressesTest::SetUp();
        events_ = std::make_shared<factorytest::SwallowingElementManagement>();
        factory_ = factorytest::makeQuietEventFactory(events_);
        workspace_->setEventFactoryForTests(factory_);
    }
    void TearDown() override {
        if (manager_) manager_->waitUntilIdle();
        factorytest::stopQuietEventFactory(factory_, workspace_.get());
        drain();
        SPTPressesTest::TearDown();
    }
    // One finger resting on the key, held by the factory as the pass-through hold.
    void holdKey() {
        factory_->currentElementDidUpdate(current_);
        hand(SPTPoint{20, 300}, ax::kAXHandEventFingerDown);
        later(300);
        drain();
        hand(SPTPoint{21, 300}, ax::kAXHandEventFingerMoved);
        drain();
        factory_->startTapAndHoldMode();
        later(1);
        drain();
    }
    void hand(SPTPoint at, uint32_t type) { factory_->handleEventRecord(factorytest::handRecord(at, type)); }
    std::shared_ptr<SPTEventFactory> factory_;
    std::shared_ptr<factorytest::SwallowingElementManagement> events_;
};

TEST_F(SPTPopupInHoldTest, InTheHoldThePopupClosesAfterTenSecondsEndingTheHoldAndTheTouch) {
    startWithCurrent(2);
    holdKey();
    ASSERT_TRUE(factory_->tapAndHoldMode());
    A::setFinger(*manager_, SPTPoint{20, 300});
    manager_->handleNotification(1029, kestros::plist::Value());
    manager_->waitUntilIdle();
    EXPECT_TRUE(A::dismissalPending(*manager_)) << "armed for 10 s in the hold";
    EXPECT_EQ(A::startPoint(*manager_), (SPTPoint{20, 300}));
    const size_t recordsBefore = handRecords().size();

    wait(9900);
    EXPECT_TRUE(A::popupVisible(*manager_));
    EXPECT_TRUE(app_->actionLog().empty());
    wait(200);
    drain();
    EXPECT_FALSE(A::popupVisible(*manager_));
    EXPECT_EQ(A::startPoint(*manager_), SPTPoint{});
    EXPECT_EQ(A::trackingPoint(*manager_), SPTPoint{});
    const auto log = app_->actionLog();
    ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
    EXPECT_NE(log[0].find("action 2035 element 2"), std::string::npos) << log[0];
    EXPECT_FALSE(factory_->tapAndHoldMode());
    // The hold lets go of the key first, then every touch in flight is cancelled.
    const auto records = handRecords();
    ASSERT_GE(records.size(), recordsBefore + 2);
    EXPECT_EQ(records[records.size() - 2].record.handInfo->eventType, ax::kAXHandEventFingerLift);
    EXPECT_EQ(records.back().record.handInfo->eventType, ax::kAXHandEventCancel);
    EXPECT_EQ(countSound("Sounds/PopupAppeared.aiff"), 2u) << "on opening and on closing";
}

// A sound component that looks at the hold and the touches each time a fast sound plays.
class SoundProbe : public testing::RecordingComponent {
public:
    std::function<void()> onSound;
    void playSoundFast(const SPTOutputActionPtr& action, std::function<void()> completion) override {
        if (onSound) onSound();
        RecordingComponent::playSoundFast(action, std::move(completion));
    }
};

TEST_F(SPTPopupInHoldTest, TheClosingSoundFollowsTheEndOfTheHoldAndTheCancelledTouch) {
    auto probe = std::make_shared<SoundProbe>();
    manager->setComponentForType(SPTOutputComponentSound, probe);
    sound = probe;
    startWithCurrent(2);
    holdKey();
    A::setFinger(*manager_, SPTPoint{20, 300});
    manager_->handleNotification(1029, kestros::plist::Value());
    manager_->waitUntilIdle();
    drain();
    ASSERT_EQ(probe->fastSounds().size(), 1u) << "the opening sound";

    struct Heard {
        bool holding;
        size_t cancels;
    };
    std::vector<Heard> heard;
    auto cancels = [] {
        size_t n = 0;
        for (const auto& posted : handRecords()) n += posted.record.handInfo->eventType == ax::kAXHandEventCancel;
        return n;
    };
    probe->onSound = [&] { heard.push_back({factory_->tapAndHoldMode(), cancels()}); };
    wait(10100);
    drain();
    probe->onSound = nullptr;
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_FALSE(heard[0].holding) << "the hold ended before the sound";
    EXPECT_EQ(heard[0].cancels, 1u) << "the touch was cancelled before the sound";
}

// ---- force press ------------------------------------------------------------------------------------

TEST_F(SPTPressesTest, OnePreviewRampsToThePeekAndLiftsThreeSecondsLater) {
    startWithCurrent(1);
    command(SPTEventCommandPreview);
    EXPECT_EQ(downForces(), (std::vector<double>{20, 40, 60, 80}));
    EXPECT_TRUE(A::didPeek(*manager_));
    wait(2900);
    EXPECT_EQ(lifts(), 0u);
    wait(200);
    EXPECT_EQ(lifts(), 2u) << "at the element's context and at the one hosting it";
    EXPECT_EQ(A::touchedElements(*manager_), 0u);
    EXPECT_FALSE(A::didPeek(*manager_));
}

TEST_F(SPTPressesTest, ASecondPreviewRampsFromPeekToPopAndLiftsHalfASecondLater) {
    startWithCurrent(1);
    command(SPTEventCommandPreview);
    wait(1000);
    command(SPTEventCommandPreview);
    EXPECT_EQ(downForces(), (std::vector<double>{20, 40, 60, 80, 100, 120, 140, 160, 180}));
    EXPECT_FALSE(A::didPeek(*manager_));
    EXPECT_EQ(A::touchedElements(*manager_), 1u) << "the element is listed once";
    wait(400);
    EXPECT_EQ(lifts(), 0u);
    wait(200);
    EXPECT_EQ(lifts(), 2u);
}

TEST_F(SPTPressesTest, APreviewSeparatedByAnotherCommandStartsAgainFromTheBottom) {
    startWithCurrent(1);
    command(SPTEventCommandPreview);
    command(SPTEventCommandCancelSpeaking);
    command(SPTEventCommandPreview);
    EXPECT_EQ(downForces(), (std::vector<double>{20, 40, 60, 80, 20, 40, 60, 80}));
}

// Notifications in between do not part the two presses: what counts is the command given before.
TEST_F(SPTPressesTest, ASecondPreviewAfterManyNotificationsStillRampsToThePop) {
    startWithCurrent(1);
    command(SPTEventCommandPreview);
    for (int i = 0; i < 300; ++i) manager_->handleNotification(1014, kestros::plist::Value());
    manager_->waitUntilIdle();
    command(SPTEventCommandPreview);
    EXPECT_EQ(downForces(), (std::vector<double>{20, 40, 60, 80, 100, 120, 140, 160, 180}));
    EXPECT_FALSE(A::didPeek(*manager_));
}

TEST_F(SPTPressesTest, AShowingPreviewKeepsTheFingerDownUntilItEnds) {
    startWithCurrent(1);
    command(SPTEventCommandPreview);
    manager_->handleNotification(1045, kestros::plist::Value(true));
    wait(3100);
    EXPECT_EQ(lifts(), 0u);
    EXPECT_EQ(A::touchedElements(*manager_), 1u);
    manager_->handleNotification(1045, kestros::plist::Value(false));
    manager_->waitUntilIdle();
    EXPECT_EQ(lifts(), 2u);
    EXPECT_EQ(A::touchedElements(*manager_), 0u);
}

// ---- long press -------------------------------------------------------------------------------------

TEST_F(SPTPressesTest, ALongPressLiftsAfterOneAndAHalfSeconds) {
    startWithCurrent(1);
    command(SPTEventCommandSimulatedLongPress);
    EXPECT_EQ(downForces().size(), 1u);
    EXPECT_EQ(countSound("Sounds/Drill.aiff"), 1u);
    wait(1400);
    EXPECT_EQ(lifts(), 0u);
    wait(200);
    EXPECT_EQ(lifts(), 1u);
}

TEST_F(SPTPressesTest, ALongPressFromAKeyLastsAsLongAsTheKeyIsHeld) {
    startWithCurrent(1);
    auto key = [&](bool down) {
        ax::AXKeyInfo info;
        info.keyCode = 4;
        info.keyDown = down;
        auto keyInfo = SPTKeyInfo::create(ax::AXEventRecord::key(down ? 10 : 11, info));
        keyInfo->setKeyDown(down);
        keyInfo->setKeyUp(!down);
        send(SPTEvent::keyEventWithCommand(SPTEventCommandSimulatedLongPress, keyInfo));
    };
    key(true);
    EXPECT_EQ(downForces().size(), 1u);
    wait(4000);
    EXPECT_EQ(lifts(), 0u) << "held for 4 s: the finger stays down";
    key(false);
    EXPECT_EQ(lifts(), 1u);
}

// A long press answers true once it has pressed (or lifted, for a key's release); with nothing in
// focus there is nothing to press.
TEST_F(SPTPressesTest, ALongPressAnswersTrueWhenItPressesAtTheCurrentElement) {
    startWithCurrent(1);
    auto key = [](bool down) {
        ax::AXKeyInfo info;
        info.keyCode = 4;
        info.keyDown = down;
        auto keyInfo = SPTKeyInfo::create(ax::AXEventRecord::key(down ? 10 : 11, info));
        keyInfo->setKeyDown(down);
        keyInfo->setKeyUp(!down);
        return SPTEvent::keyEventWithCommand(SPTEventCommandSimulatedLongPress, keyInfo);
    };
    const struct {
        const char* name;
        std::shared_ptr<SPTEvent> event;
        bool focused;
        bool answer;
        size_t downs, ups;  // posted by this press
    } cases[] = {
        {"touch", SPTEvent::touchEventWithCommand(SPTEventCommandSimulatedLongPress), true, true, 1, 1},
        {"key down", key(true), true, true, 1, 0},
        {"key up", key(false), true, true, 0, 1},
        {"nothing in focus", SPTEvent::touchEventWithCommand(SPTEventCommandSimulatedLongPress), false, false, 0, 0},
    };
    for (const auto& c : cases) {
        A::setCurrent(*manager_, c.focused ? current_ : nullptr);
        const size_t downs = downForces().size(), ups = lifts();
        EXPECT_EQ(A::longPress(*manager_, c.event), c.answer) << c.name;
        wait(1600);  // past the touch's own lift
        EXPECT_EQ(downForces().size() - downs, c.downs) << c.name;
        EXPECT_EQ(lifts() - ups, c.ups) << c.name;
    }
}

// ---- automation touches -----------------------------------------------------------------------------

std::shared_ptr<SPTEvent> automation(const char* command, std::optional<int64_t> finger, SPTPoint point) {
    SPTEventInfo info;
    if (finger) info[kSPTEventInfoKeySystemServerArgument] = *finger;
    auto event = SPTEvent::systemServerEventWithCommand(command, info);
    event->setTouchPoint(point);
    return event;
}

TEST_F(SPTPressesTest, TwoAutomationFingersMakeChordChangesNeverAPlainLift) {
    startWithCurrent(1);
    send(automation(SPTEventCommandTouchDown, 3, SPTPoint{10, 20}));
    send(automation(SPTEventCommandTouchDown, 0x104, SPTPoint{50, 60}));
    send(automation(SPTEventCommandTouchMove, 3, SPTPoint{12, 22}));
    send(automation(SPTEventCommandTouchUp, 3, SPTPoint{12, 22}));
    send(automation(SPTEventCommandTouchUp, 0x104, SPTPoint{50, 60}));
    const auto records = handRecords();
    ASSERT_EQ(records.size(), 5u);
    const uint32_t types[] = {ax::kAXHandEventFingerDown, ax::kAXHandEventChordChange, ax::kAXHandEventFingerMoved,
                              ax::kAXHandEventChordChange, ax::kAXHandEventFingerLift};
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].record.handInfo->eventType, types[i]) << i;
        EXPECT_EQ(records[i].claimedSenderID, ax::kAXScreenReaderSenderID) << "marked as the screen reader's own";
    }
    const auto& chord = records[1].record.handInfo->paths;
    ASSERT_EQ(chord.size(), 2u);
    EXPECT_EQ(chord[0].index, 3u);
    EXPECT_EQ(chord[1].index, 4u) << "the identifier's low 8 bits";
    EXPECT_EQ(chord[1].location, (ax::AXPoint{50, 60}));
    EXPECT_EQ(chord[1].proximity & 3u, 3u);
    EXPECT_EQ(records[3].record.handInfo->paths.size(), 1u) << "the finger left";
    EXPECT_EQ(A::fingersDown(*manager_), 0u);
}

TEST_F(SPTPressesTest, AnAutomationCancelForgetsEveryFinger) {
    startWithCurrent(1);
    send(automation(SPTEventCommandTouchDown, 1, SPTPoint{10, 20}));
    send(automation(SPTEventCommandTouchDown, 2, SPTPoint{30, 20}));
    send(automation(SPTEventCommandTouchCancel, std::nullopt, SPTPoint{0, 0}));
    EXPECT_EQ(A::fingersDown(*manager_), 0u);
    EXPECT_EQ(handRecords().back().record.handInfo->eventType, ax::kAXHandEventCancel);
}

TEST_F(SPTPressesTest, AutomationTouchesOnlyComeFromTheInspectionServerWithAFinger) {
    startWithCurrent(1);
    auto touch = SPTEvent::touchEventWithCommand(SPTEventCommandTouchDown, SPTEventInfo{{kSPTEventInfoKeySystemServerArgument, int64_t{1}}});
    send(touch);
    send(SPTEvent::touchEventWithCommand(SPTEventCommandTouchCancel));
    send(automation(SPTEventCommandTouchDown, std::nullopt, SPTPoint{10, 20}));
    EXPECT_TRUE(handRecords().empty());
    EXPECT_EQ(A::fingersDown(*manager_), 0u);
}

TEST_F(SPTPressesTest, AutomationFingersAreBoundedByWhatARecordHolds) {
    startWithCurrent(1);
    for (int64_t finger = 0; finger < int64_t(SPTElementManager::kMaxAutomationFingers) + 5; ++finger)
        manager_->handleEvent(automation(SPTEventCommandTouchDown, finger, SPTPoint{1, 1}));
    manager_->waitUntilIdle();
    EXPECT_EQ(A::fingersDown(*manager_), SPTElementManager::kMaxAutomationFingers);
    EXPECT_EQ(handRecords().back().record.handInfo->paths.size(), SPTElementManager::kMaxAutomationFingers);
}

TEST_F(SPTPressesTest, AnInspectionTouchBecomesAHandRecordOnlyInAutomationMode) {
    startWithCurrent(1);
    SPTSystemServerInstance server;  // not started: its handler is called as a peer's request would be
    server.setDispatcherForTests([this](const std::shared_ptr<SPTEvent>& e) { manager_->handleEvent(e); });
    auto touchDown = [&] {
        ax::AXIPCMessage m;
        m.key = kSPTInspectionCommandTriggered;
        m.payload = kestros::plist::Value::dictionary(
            {{"command", kestros::plist::Value(int64_t{24})},
             {"argument", kestros::plist::Value::array({kestros::plist::Value("{40, 50}"), kestros::plist::Value(int64_t{2})})}});
        server.spokelCommandTriggered(m);
        manager_->waitUntilIdle();
    };
    SPTSystemServerInstance::Overrides overrides;
    overrides.inspectorMode = false;
    SPTSystemServerInstance::setOverridesForTests(overrides);
    touchDown();
    EXPECT_TRUE(handRecords().empty());
    overrides.inspectorMode = true;
    SPTSystemServerInstance::setOverridesForTests(overrides);
    touchDown();
    SPTSystemServerInstance::setOverridesForTests({});
    ASSERT_EQ(handRecords().size(), 1u);
    EXPECT_EQ(handRecords()[0].record.handInfo->eventType, ax::kAXHandEventFingerDown);
    EXPECT_EQ(handRecords()[0].record.location, (ax::AXPoint{40, 50}));
}

}  // namespace
}  // namespace spokeltouch
