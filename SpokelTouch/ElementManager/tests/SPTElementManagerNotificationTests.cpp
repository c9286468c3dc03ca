// The element manager's notification intake: kinds routed to their handlers with the cancel masks
// that collapse bursts, the special steps (pop-up sound, force-update token, preview), inspector
// mode, the token helpers, the output gate and the system-server death.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/ElementManager/tests/SPTBareManagerTestSupport.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "SpokelTouch/Output/tests/SPTOutputManagerTestSupport.h"
#include "kestros/accessibility/AXElementProvider.h"
#include "kestros/accessibility/AXFixtureApplication.h"
#include "kestros/accessibility/AXPreferences.h"
#include "kestros/accessibility/SRThread.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/device/ScreenReader.h"

namespace spokeltouch {

// The accessors that return a reference let a test both read and overwrite the field. That state
// belongs to the manager's thread, so go through onThread to use it, or hold the thread while
// looking.
struct SPTElementManagerTestAccess {
    using M = SPTElementManager;
    static bool& isInPreview(M& m) { return m.isInPreview_; }
    static bool& didPeekEvent(M& m) { return m.didPeekEvent_; }
    static std::vector<SPTElementPtr>& touchEventElements(M& m) { return m.touchEventElements_; }
    // This one loads an atomic and returns a copy, so a test may call it from its own thread while
    // the manager's thread is held.
    static bool didReceiveForceUpdateChangeToken(M& m) { return m.didReceiveForceUpdateChangeToken_.load(); }
    static void setCurrentApplications(M& m, std::vector<SPTElementPtr> apps) { m.setCurrentApplications(std::move(apps)); }
    static SPTElementPtr& firstResponder(M& m) { return m.firstResponderElement_; }
    static void setFirstResponder(M& m, const SPTElementPtr& e) { m.setFirstResponder(e); }
    static std::vector<SPTElementPtr>& allElements(M& m) { return m.allElements_; }
    static void send(M& m, const SPTOutputRequestPtr& r) { m.sendRequest(r); }
    static SPTElementPtr& current(M& m) { return m.currentElement_; }
    static kestros::accessibility::SRTimerPtr updateApplicationTimer(M& m) { return m.updateApplicationTimer_; }
    static void setItemChooserVisible(M& m, bool v) { m.itemChooserVisible_ = v; }
};

namespace {

namespace ax = kestros::accessibility;
using Access = SPTElementManagerTestAccess;
using kestros::plist::Value;

// The tests depend on these ids: 1 is a secure field being edited, while 2 and 3 are alike apart
// from attribute 3010, which is true on 2 and false on 3. No pid is given here, so tests take it
// from the registered application.
constexpr const char* kFixture = R"({"bundleIdentifier": "com.kestros.notifications", "name": "Notes",
  "frame": [0, 0, 320, 480],
  "elements": [
    {"id": 1, "label": "Password", "traits": ["secureTextField", "isEditing"], "frame": [10, 10, 200, 40]},
    {"id": 2, "label": "Listening", "traits": ["button"], "frame": [10, 60, 200, 40], "attributes": {"3010": true}},
    {"id": 3, "label": "Quiet", "traits": ["button"], "frame": [10, 110, 200, 40], "attributes": {"3010": false}}]})";

// The application and the workspace are made only by the tests that need them and are otherwise
// null. The preferences, languages and registered applications are shared by the whole process, so
// whatever a test changes there has to be undone in TearDown.
class SPTElementManagerNotificationTest : public testing::SPTBareManagerTest {
protected:
    // The environment is written before other threads run, because changing it while another
    // thread reads it is a data race.
    void beforeThreads() override { setEnvironment("KESTROS_BUNDLE_PATH", SPT_RESOURCES_DIR); }
    void TearDown() override {
        // The manager stops first, so that its thread no longer works on the application and the
        // workspace while they are taken down. The base class comes last.
        stopManager();
        // This is null unless the test called fixtureElement.
        if (app_) app_->unregisterInProcess();
        app_.reset();
        workspace_.reset();
        kestros::bundle::setPreferredLanguages({});
        ax::SRThreadKeys::settleForTests();
        ax::AXPreferences::resetForTests();
        SPTBareManagerTest::TearDown();
    }

    // The notifications whose handler ran (or that reached no handler), oldest first.
    std::vector<std::pair<int32_t, Value>> handled(const std::string& tag = {}) {
        // Calls may still be queued when a test asks, and their records appear only once the
        // handlers have run.
        manager_->waitUntilIdle();
        std::vector<std::pair<int32_t, Value>> out;
        for (const auto& r : manager_->records()) {
            // The tag is compared with the record's command: empty for the normal handlers,
            // "inspector" for the inspector's. A kind that reached both therefore counts once
            // under each tag.
            if (r.kind == SPTElementManagerRecord::Kind::Notification && r.command == tag) out.emplace_back(r.notification, r.data);
        }
        return out;
    }
    // Same order and same tag rule as handled(), with the data left out. It also waits for the
    // manager to be idle, so callers need not.
    std::vector<int32_t> kinds(const std::string& tag = {}) {
        std::vector<int32_t> out;
        for (const auto& [k, d] : handled(tag)) out.push_back(k);
        return out;
    }
    // The first call parses and registers the application, and later calls reuse it. A test that
    // uses app_ itself must call this beforehand.
    SPTElementPtr fixtureElement(uint64_t id) {
        if (!app_) {
            auto app = ax::AXFixtureApplication::fromJSON(kFixture);
            EXPECT_TRUE(app.ok());
            app_ = *app;
            app_->registerInProcess();
        }
        // An element is named by process and id. Id 0 is not in the fixture's list: it names the
        // application itself.
        return SPTElement::elementWithAXUIElementRef(ax::AXElementRef{app_->pid(), id});
    }

    std::shared_ptr<SPTWorkspace> workspace_;
    ax::AXFixtureApplicationPtr app_;
};

TEST_F(SPTElementManagerNotificationTest, TwoLayoutChangesInABurstRunTheHandlerOnce) {
    // Holding the manager's thread keeps the first call in the queue until the second arrives.
    // Without it the first could already have run, and the test would see two records depending on
    // timing.
    hold();
    manager_->handleNotification(1001, Value("first"));
    manager_->handleNotification(1001, Value("second"));
    release();
    auto h = handled();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].first, 1001);
    // The later notification wins: the waiting call is removed and the new one queued with its own
    // data, so "second" is what the handler gets.
    EXPECT_EQ(h[0].second.stringValue(), "second");
}

TEST_F(SPTElementManagerNotificationTest, AScreenChangeDropsAWaitingLayoutChangeNotTheOtherWayRound) {
    // Traced: 1001 waits, 1000 removes it and waits, then the last 1001 queues behind 1000 without
    // removing it. Had the rule worked both ways, only the last 1001 would be left.
    hold();
    manager_->handleNotification(1001, Value());
    manager_->handleNotification(1000, Value());
    manager_->handleNotification(1001, Value());
    release();
    EXPECT_EQ(kinds(), (std::vector<int32_t>{1000, 1001}));
}

TEST_F(SPTElementManagerNotificationTest, AnImmediateScreenChangeSurvivesALaterOne) {
    hold();
    // The token sits in an array beside another value, so this also shows that it is found inside
    // a list and that the handler still gets the whole list.
    const Value immediate = Value::array({Value(ax::kAXPerformElementUpdateImmediatelyToken), Value("extra")});
    manager_->handleNotification(1000, immediate);
    manager_->handleNotification(1000, Value());
    manager_->handleNotification(1039, Value());
    release();
    auto h = handled();
    // The plain change was dropped by "screen on", which shares its mask; the immediate one stays.
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].first, 1000);
    EXPECT_EQ(h[0].second, immediate);
    EXPECT_EQ(h[1].first, 1039);
}

TEST_F(SPTElementManagerNotificationTest, ThePopupSoundPlaysAtOnceEvenWhenTheChangeIsDropped) {
    hold();
    manager_->handleNotification(1000, Value(ax::kAXScreenChangePopupToken));
    // The thread is still held here, so a sound that has come out by now cannot have waited for
    // the screen change's handler.
    settle();
    EXPECT_EQ(sound->fastSounds().size(), 1u);
    // Stops the test before the index below would read an empty list.
    ASSERT_FALSE(sound->fastSounds().empty());
    EXPECT_NE(sound->fastSounds()[0].find("Sounds/PopupAppeared.aiff"), std::string::npos);
    manager_->handleNotification(1000, Value());
    release();
    auto h = handled();
    ASSERT_EQ(h.size(), 1u);
    // Null data identifies the second change as the one that ran. The pop-up change was dropped
    // although its sound had already been played.
    EXPECT_TRUE(h[0].second.isNull());
}

TEST_F(SPTElementManagerNotificationTest, AFirstResponderChangeDropsTheWaitingSelectionChanges) {
    hold();
    // The first-responder call carries the selection bit besides its own, so 1018 removes the
    // waiting 1017 and is the only one left.
    manager_->handleNotification(1017, Value("a"));
    manager_->handleNotification(1018, Value());
    release();
    EXPECT_EQ(kinds(), (std::vector<int32_t>{1018}));
}

TEST_F(SPTElementManagerNotificationTest, ANewerSelectionChangeDropsTheOlderOne) {
    hold();
    manager_->handleNotification(1017, Value("a"));
    manager_->handleNotification(1017, Value("b"));
    release();
    auto h = handled();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].second.stringValue(), "b");
}

TEST_F(SPTElementManagerNotificationTest, UnmaskedKindsAreNeverDropped) {
    hold();
    // Each call has different data, yet none replaces another. They run in the order they came,
    // and the screen change queues behind them.
    for (int i = 0; i < 3; ++i) manager_->handleNotification(1005, Value(int64_t(i)));
    manager_->handleNotification(1000, Value());
    release();
    EXPECT_EQ(kinds(), (std::vector<int32_t>{1005, 1005, 1005, 1000}));
}

TEST_F(SPTElementManagerNotificationTest, TheForceUpdateTokenIsNotedOnTheDeliveringThread) {
    hold();
    manager_->handleNotification(1001, Value::array({Value(ax::kAXForceUpdateChangeToken)}));
    // Read before release(), so no handler can have set the flag: handleNotification did it on the
    // calling thread.
    EXPECT_TRUE(Access::didReceiveForceUpdateChangeToken(*manager_));
    release();
}

TEST_F(SPTElementManagerNotificationTest, PreviewEndedLiftsOnTheManagerThread) {
    onThread([this] {
        Access::didPeekEvent(*manager_) = true;
        // A placeholder that is never dereferenced. It makes the list one long, so that emptying
        // it can be seen.
        Access::touchEventElements(*manager_).push_back(nullptr);
    });
    manager_->handleNotification(1045, Value(true));
    bool preview = false;
    // This runs on the manager's thread behind whatever the notification queued there, so it reads
    // the flag after the change was applied.
    onThread([&] { preview = Access::isInPreview(*manager_); });
    EXPECT_TRUE(preview);

    // While the thread is busy the lift waits for it: the delivering thread touches none of the
    // thread's state.
    hold();
    manager_->handleNotification(1045, Value(false));
    EXPECT_TRUE(Access::didPeekEvent(*manager_));
    EXPECT_TRUE(Access::isInPreview(*manager_));
    release();
    // The locals start with the values the test does not expect, so a lambda that failed to run
    // could not make the checks pass.
    bool peek = true;
    size_t touched = 1;
    onThread([&] {
        preview = Access::isInPreview(*manager_);
        peek = Access::didPeekEvent(*manager_);
        touched = Access::touchEventElements(*manager_).size();
    });
    EXPECT_FALSE(preview);
    EXPECT_FALSE(peek);
    EXPECT_EQ(touched, 0u);
}

TEST_F(SPTElementManagerNotificationTest, PreviewDataThatIsNoNumberIsIgnored) {
    onThread([this] { Access::isInPreview(*manager_) = true; });
    // A string is not converted, even one that reads "true" or "false": the flag keeps the value
    // it had. The integer 0 further down is a number and ends the preview just as the boolean
    // false does.
    manager_->handleNotification(1045, Value("true"));
    bool preview = false;
    onThread([&] { preview = Access::isInPreview(*manager_); });
    EXPECT_TRUE(preview);
    manager_->handleNotification(1045, Value(int64_t(0)));
    onThread([&] { preview = Access::isInPreview(*manager_); });
    EXPECT_FALSE(preview);
}

TEST_F(SPTElementManagerNotificationTest, InInspectorModeOnlyThreeKindsAlsoReachTheInspectorHandler) {
    kestros::bundle::setPreferredLanguages({"en"});
    ax::AXPreferences::setAccessibilityEnabled(true);
    workspace_ = SPTWorkspace::create();
    ASSERT_NE(workspace_, nullptr);
    workspace_->setInspectorModeEnabled(true);
    // Six kinds go in, of which 1000, 1001 and 1008 should also appear under the "inspector" tag.
    // The order matters: 1001 after 1000 survives, whereas 1000 after 1001 would drop it.
    for (int32_t kind : {1000, 1001, 1008, 1005, 1017, 1003}) manager_->handleNotification(kind, Value());
    manager_->waitUntilIdle();
    EXPECT_EQ(kinds("inspector"), (std::vector<int32_t>{1000, 1001, 1008}));
    // An unrouted kind is noted when it arrives, the routed ones when their handler runs.
    auto all = kinds();
    // Sorted because 1003 is noted on arrival while the others wait for the manager's thread, so
    // its place among them depends on timing.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<int32_t>{1000, 1001, 1003, 1005, 1008, 1017}));
    workspace_->setInspectorModeEnabled(false);
    manager_->handleNotification(1000, Value());
    // Still three: the screen change sent after the mode was switched off adds no inspector
    // record, although the workspace still exists.
    EXPECT_EQ(kinds("inspector").size(), 3u);
}

TEST_F(SPTElementManagerNotificationTest, TokensAreFoundAndConsumed) {
    const std::string token = "T";
    // Data contains a token if it is that very string or a list with that string in it. Null data
    // contains none.
    EXPECT_TRUE(SPTElementManager::notificationDataContainsToken(Value("T"), token));
    EXPECT_FALSE(SPTElementManager::notificationDataContainsToken(Value("U"), token));
    EXPECT_TRUE(SPTElementManager::notificationDataContainsToken(Value::array({Value("U"), Value("T")}), token));
    EXPECT_FALSE(SPTElementManager::notificationDataContainsToken(Value::array({Value("U")}), token));
    EXPECT_FALSE(SPTElementManager::notificationDataContainsToken(Value(), token));

    // The result is what remains once the token is taken out. From ["U", "T"] that is ["U"]; from
    // ["T", "T"] or a bare "T" nothing remains, and the result is empty. Data that never held the
    // token, such as 5, comes back unchanged.
    auto one = SPTElementManager::notificationDataConsumingToken(Value::array({Value("U"), Value("T")}), token);
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, Value::array({Value("U")}));
    EXPECT_FALSE(SPTElementManager::notificationDataConsumingToken(Value::array({Value("T"), Value("T")}), token));
    EXPECT_FALSE(SPTElementManager::notificationDataConsumingToken(Value("T"), token));
    auto other = SPTElementManager::notificationDataConsumingToken(Value(int64_t(5)), token);
    ASSERT_TRUE(other);
    EXPECT_EQ(*other, Value(int64_t(5)));
}

TEST_F(SPTElementManagerNotificationTest, TheGateDropsWhileDictationListens) {
    auto listening = fixtureElement(2);
    auto quiet = fixtureElement(3);
    // The listening element is second in the list, so the gate passes this test only if it looks
    // beyond the first entry. Plain elements stand in for applications here, since what counts is
    // the attribute they answer.
    onThread([&] { Access::setCurrentApplications(*manager_, {quiet, listening}); });
    SPTOutputRequest::clearPreviousRequests();
    auto request = SPTOutputRequest::createRequest();
    request->addString("dropped");
    onThread([&] { Access::send(*manager_, request); });
    // There is no event to wait for when nothing is spoken, so the test allows time for a wrongly
    // passed request to reach the speech output.
    settle();
    EXPECT_TRUE(speech->performed().empty());
    // A dropped request is not entered in the history either, so the gate must decide before the
    // request is noted there.
    EXPECT_TRUE(SPTOutputRequest::previousRequests().empty());

    onThread([&] { Access::setCurrentApplications(*manager_, {quiet}); });
    auto spoken = SPTOutputRequest::createRequest();
    spoken->addString("spoken");
    // Nothing but the list of applications has changed, so the listening element alone was what
    // closed the gate.
    onThread([&] { Access::send(*manager_, spoken); });
    ASSERT_TRUE(speech->waitForCount(1));
    EXPECT_EQ(speech->performedStrings(), (std::vector<std::string>{"spoken"}));
}

TEST_F(SPTElementManagerNotificationTest, WhatIsSaidInASecureFieldStaysOutOfTheRecord) {
    auto field = fixtureElement(1);
    SPTOutputRequest::clearPreviousRequests();
    // Assigned straight to the field, so the secure field is in place without any first-responder
    // notification having run.
    onThread([&] { Access::firstResponder(*manager_) = field; });
    auto key = SPTOutputRequest::createRequest();
    key->addString("k");
    onThread([&] { Access::send(*manager_, key); });
    ASSERT_TRUE(speech->waitForCount(1));
    // The request was created without any mark: it becomes secure on its way through sendRequest.
    // It is still spoken, but kept out of the history.
    EXPECT_TRUE(key->isSecure());
    EXPECT_TRUE(SPTOutputRequest::previousRequests().empty());

    // The cursor moves to an element that is not being edited and a first-responder change
    // comes: the secure field keeps the keyboard (the cursor is not the keyboard focus).
    auto quiet = fixtureElement(3);
    onThread([&] { Access::current(*manager_) = quiet; });
    manager_->handleNotification(1018, Value());
    // The first-responder handler must have run before the next request is sent, or the request
    // would be judged by the state from before the change.
    manager_->waitUntilIdle();
    auto still = SPTOutputRequest::createRequest();
    still->addString("still");
    onThread([&] { Access::send(*manager_, still); });
    // The count is a running total for the whole test, so it goes 1, 2, 3 with the three requests.
    ASSERT_TRUE(speech->waitForCount(2));
    EXPECT_TRUE(still->isSecure());
    // Another element takes the keyboard focus: what is said now is no secure field's.
    onThread([&] { Access::setFirstResponder(*manager_, quiet); });
    auto plain = SPTOutputRequest::createRequest();
    plain->addString("plain");
    onThread([&] { Access::send(*manager_, plain); });
    ASSERT_TRUE(speech->waitForCount(3));
    EXPECT_FALSE(plain->isSecure());
    // Three requests were spoken, but only "plain" is in the history: "k" and "still" were both
    // marked secure.
    EXPECT_EQ(SPTOutputRequest::previousRequests().size(), 1u);
}

TEST_F(SPTElementManagerNotificationTest, RotorDownOnCharactersSpeaksTheNextCharacter) {
    auto quiet = fixtureElement(3);
    onThread([&] { Access::current(*manager_) = quiet; });
    // Rotor type 3 moves by character. The cursor has just been put on the element labelled
    // "Quiet" and has not moved within it, so the first step down gives "Q".
    manager_->setCurrentRotorType(3);
    manager_->handleEvent(SPTEvent::touchEventWithCommand(SPTEventCommandSearchRotorDown));
    manager_->waitUntilIdle();
    ASSERT_TRUE(speech->waitForCount(1));
    EXPECT_EQ(speech->performedStrings().front(), "Q");
}

TEST_F(SPTElementManagerNotificationTest, ATouchKeepsAPendingAppUpdateOnlyWhenTheCursorLeftEveryApp) {
    // This call must stay first: it creates app_, whose pid the next line needs.
    auto quiet = fixtureElement(3);
    auto app = SPTElement::elementWithAXUIElementRef(ax::AXElementRef{app_->pid(), 0});
    auto timer = Access::updateApplicationTimer(*manager_);
    ASSERT_NE(timer, nullptr);
    // The cursor is inside an application on screen: a touch cancels the pending update.
    onThread([&] {
        Access::current(*manager_) = quiet;
        Access::setCurrentApplications(*manager_, {app});
        // The delay has to outlast the handling of the event. If the timer fired by itself,
        // isPending() would be false without the touch having cancelled anything.
        timer->dispatchAfterDelay(100, [] {});
    });
    manager_->handleEvent(SPTEvent::touchEventWithCommand(SPTEventCommandScrollStatus));
    manager_->waitUntilIdle();
    EXPECT_FALSE(timer->isPending());
    // The cursor belongs to none of them: the update survives the touch.
    onThread([&] {
        // The cursor still points at the same element. Only the list is emptied, so no application
        // on screen contains it any more.
        Access::setCurrentApplications(*manager_, {});
        timer->dispatchAfterDelay(100, [] {});
    });
    manager_->handleEvent(SPTEvent::touchEventWithCommand(SPTEventCommandScrollStatus));
    manager_->waitUntilIdle();
    EXPECT_TRUE(timer->isPending());
    // Disarmed here, so that the timer does not stay pending beyond the test.
    timer->cancel();
}

TEST_F(SPTElementManagerNotificationTest, TheSystemServerDeathForgetsTheElements) {
    onThread([&] {
        // Both states start out set, so the checks below can only pass if the death of the server
        // cleared them.
        Access::allElements(*manager_) = {fixtureElement(3)};
        Access::setItemChooserVisible(*manager_, true);
    });
    ASSERT_TRUE(manager_->isItemChooserVisible());
    manager_->systemServerDied();
    size_t count = 1;
    // Queued behind the work that systemServerDied() put on the thread, so the count is taken
    // after the clearing. It starts at 1 so that an unrun lambda would fail the check.
    onThread([&] { count = Access::allElements(*manager_).size(); });
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(manager_->isItemChooserVisible());
}

// Each row: the kind, the handler it reaches, and the kind whose call drops a waiting one (the
// same mask; 0: queued without a mask, never dropped).
TEST_F(SPTElementManagerNotificationTest, KindsReachTheirHandlersWithTheirMasks) {
    // When dropper is 0, dropperHandler is null and must not be read; the branch on dropper below
    // sees to that.
    struct Row {
        int32_t kind;
        const char* handler;
        int32_t dropper;
        const char* dropperHandler;
    };
    const std::vector<Row> rows = {
        {1006, "handleAlertReceived", 1006, "handleAlertReceived"},
        {1007, "handleWebPageLoaded", 1007, "handleWebPageLoaded"},
        {1009, "handleScrollByPageNotification", 1009, "handleScrollByPageNotification"},
        // The two autocorrection kinds share one mask.
        {1010, "handleAutoCorrectionMadeNotification", 1013, "handleAutoCorrectionDisplayNotification"},
        {1013, "handleAutoCorrectionDisplayNotification", 1010, "handleAutoCorrectionMadeNotification"},
        {1012, "handleKeyboardKeySelectedNotification", 1012, "handleKeyboardKeySelectedNotification"},
        {1044, "handleVisualsUpdate", 0, nullptr},
        {5000, "handleScreenChange", 0, nullptr},
    };
    struct Seen {
        int32_t kind;
        std::string handler;
        Value data;
        // EXPECT_EQ compares whole vectors of these, so the kind, the handler, the data and the
        // order must all match.
        bool operator==(const Seen&) const = default;
    };
    // The manager's records pile up over all rows. This index marks where the unread ones begin,
    // so each call of seen() returns only what came since the last, and it has to be called once
    // in every row.
    size_t seenBefore = 0;
    auto seen = [&] {
        manager_->waitUntilIdle();
        std::vector<Seen> out;
        auto records = manager_->records();
        for (size_t i = seenBefore; i < records.size(); ++i) {
            if (records[i].kind == SPTElementManagerRecord::Kind::Notification && records[i].command.empty()) {
                out.push_back({records[i].notification, records[i].handler, records[i].data});
            }
        }
        seenBefore = records.size();
        return out;
    };
    // What the handler of the row is given: the data, or for 5000 the immediate token.
    auto given = [](const Row& row, const char* data) {
        // Kind 5000 goes to the screen change handler with the immediate token in place of the
        // caller's data, so "first" and "second" both appear as that token. The record still
        // carries 5000, not 1000.
        return row.kind == 5000 ? Value(ax::kAXPerformElementUpdateImmediatelyToken) : Value(data);
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        hold();
        manager_->handleNotification(row.kind, Value("first"));
        // A kind of another mask drops nothing of the row's.
        manager_->handleNotification(1017, Value("other"));
        if (row.dropper) {
            // For the row 1010: "first" waits, 1017 queues behind it, then 1013 removes the
            // waiting 1010 and goes to the end. What runs is 1017 and then 1013 with "second".
            manager_->handleNotification(row.dropper, Value("second"));
            release();
            EXPECT_EQ(seen(), (std::vector<Seen>{{1017, "handleSelectionChangedNotification", Value("other")},
                                                 {row.dropper, row.dropperHandler, Value("second")}}));
        } else {
            // Without a mask: a second one and later screen and layout changes leave it waiting.
            manager_->handleNotification(row.kind, Value("second"));
            // Sent in this order, the two do not drop each other either: a layout change leaves a
            // waiting screen change alone. All five calls must therefore run, in the order they
            // came.
            manager_->handleNotification(1000, Value());
            manager_->handleNotification(1001, Value());
            release();
            EXPECT_EQ(seen(), (std::vector<Seen>{{row.kind, row.handler, given(row, "first")},
                                                 {1017, "handleSelectionChangedNotification", Value("other")},
                                                 {row.kind, row.handler, given(row, "second")},
                                                 {1000, "handleScreenChange", Value()},
                                                 {1001, "handleElementChangedNotification", Value()}}));
        }
    }
}

// The masks each kind queues its calls with, exactly: every bit is probed on its own by removing
// the waiting calls that carry it. A kind with calls of several masks shows the union of those
// still waiting (a screen change's own call removes its 0x500 drop call, which shares 0x100; that
// the drop reaches a waiting layout change is tested above).
TEST_F(SPTElementManagerNotificationTest, EachKindQueuesWithExactlyItsMasks) {
    // The masks field holds the union of the bits of all the calls one notification leaves
    // waiting, which is not necessarily the mask of a single call.
    struct Row {
        int32_t kind;
        Value data;
        uint32_t masks;
    };
    const Value immediate(ax::kAXPerformElementUpdateImmediatelyToken);
    const std::vector<Row> rows = {
        {1000, Value("x"), kSPTCancelMaskScreenChange},
        {1000, immediate, kSPTCancelMaskScreenChange | kSPTCancelMaskImmediateScreenChange},
        {1001, Value("x"), kSPTCancelMaskElementChange},
        {1006, Value("x"), kSPTCancelMaskAlert},
        {1007, Value("x"), kSPTCancelMaskWebPageLoaded},
        {1009, Value("x"), kSPTCancelMaskPageScroll},
        {1010, Value("x"), kSPTCancelMaskAutocorrection},
        {1012, Value("x"), kSPTCancelMaskKeyboardKeySelected},
        {1013, Value("x"), kSPTCancelMaskAutocorrection},
        {1017, Value("x"), kSPTCancelMaskSelectionChange},
        {1018, Value("x"), kSPTCancelMaskSelectionChange | kSPTCancelMaskFirstResponderChange},
        {1039, Value(), kSPTCancelMaskScreenChange},
    };
    auto thread = manager_->elementManagerThread();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        // The thread stays held for all 32 probes. A call that had already started could no longer
        // be removed, and its bits would be missing from the result.
        hold();
        uint32_t seen = 0;
        for (uint32_t bit = 0; bit < 32; ++bit) {
            // Sent afresh for every bit, because the removal at the end of the previous round
            // emptied the queue of it.
            manager_->handleNotification(row.kind, row.data);
            // cancelCalls returns how many waiting calls it removed, so a count above zero means
            // that one of them carried this bit. The literal is unsigned because bit 31 must be
            // reachable by the shift too.
            if (thread->cancelCalls(1u << bit) > 0) seen |= 1u << bit;
            thread->cancelCalls(~0u);  // nothing of the probe runs
        }
        release();
        manager_->waitUntilIdle();
        EXPECT_EQ(seen, row.masks) << std::hex << seen;
    }
    // Kinds queued without a mask cannot be removed by any.
    for (int32_t kind : {1005, 1008, 1016, 1044, 5000}) {
        SCOPED_TRACE(kind);
        hold();
        manager_->handleNotification(kind, Value("x"));
        // Checked before release(): once the call had run there would be nothing left to remove,
        // and the count would be 0 whatever its mask was. The call itself stays queued and runs
        // afterwards.
        EXPECT_EQ(thread->cancelCalls(~0u), 0u);
        release();
        manager_->waitUntilIdle();
    }
}

TEST_F(SPTElementManagerNotificationTest, ARecordKeepsTheKindButNotOverlongData) {
    // One byte more than a record may keep, so the smallest string that is certainly over the
    // limit.
    const std::string big(SPTElementManager::kMaxRecordDataBytes + 1, 'x');
    // No single element is large here: the list is too big because of the number of its elements,
    // which shows that the limit covers the whole value.
    std::vector<Value> many(SPTElementManager::kMaxRecordDataBytes, Value(true));
    // An unrouted kind is recorded as it arrives, a routed one when its handler runs: one at a
    // time, so the records keep this order.
    manager_->handleNotification(1003, Value(big));
    manager_->handleNotification(1005, Value::array(many));
    manager_->waitUntilIdle();
    manager_->handleNotification(1003, Value("small"));
    // All three notifications leave a record. Overlong data is replaced by null, while the kind
    // stays and the small value is kept as it was.
    auto h = handled();
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].first, 1003);
    EXPECT_TRUE(h[0].second.isNull());
    EXPECT_EQ(h[1].first, 1005);
    EXPECT_TRUE(h[1].second.isNull());
    EXPECT_EQ(h[2].second, Value("small"));
    // Only the side of the limit on which the size falls is checked, not an exact size.
    EXPECT_GT(SPTElementManager::boundedDataSize(Value(big), 4096), 4096u);
    EXPECT_LE(SPTElementManager::boundedDataSize(Value("small"), 4096), 4096u);
}

TEST_F(SPTElementManagerNotificationTest, TheGateDropsWhileTheVoiceAssistantTalksOverTheSystemShell) {
    // The system shell (its bundle) is on screen; the system application says whether the
    // assistant talks or listens.
    auto shell = ax::AXFixtureApplication::fromJSON(R"({"bundleIdentifier": "com.quillon.Whirlex", "name": "Shell",
      "pid": 4343, "elements": [{"id": 1, "label": "Clock", "traits": ["button"], "attributes": {"1502": true}}]})");
    ASSERT_TRUE(shell.ok());
    (*shell)->registerInProcess();
    kestros::bundle::setPreferredLanguages({"en"});
    ax::AXPreferences::setAccessibilityEnabled(true);
    workspace_ = SPTWorkspace::create();
    ASSERT_NE(workspace_, nullptr);
    workspace_->setInUnitTestMode(true);
    // One fixture process plays both parts: its element 1 answers as the system application, and
    // its id 0 is the shell on screen. The system application is set for the whole process, so the
    // end of the test has to clear it again.
    SPTElement::setSystemAppApplication(SPTElement::elementWithAXUIElementRef(ax::AXElementRef{4343, 1}));
    auto shellApp = SPTElement::elementWithAXUIElementRef(ax::AXElementRef{4343, 0});
    // Makes sure the application is recognised as the shell before the gate is tried, so that a
    // failure further down points at the gate and not at the setup.
    ASSERT_TRUE(shellApp->isSystemWideApp());
    onThread([&] { Access::setCurrentApplications(*manager_, {shellApp}); });
    SPTOutputRequest::clearPreviousRequests();
    auto dropped = request("dropped");
    onThread([&] { Access::send(*manager_, dropped); });
    settle();
    EXPECT_TRUE(speech->performed().empty());
    EXPECT_TRUE(SPTOutputRequest::previousRequests().empty());

    // The assistant stops: the gate opens again.
    (*shell)->changeAttribute(1, 1502, Value(false));
    // The applications on screen are the same as before. Only attribute 1502 changed, so the gate
    // must look at it anew for each request.
    auto spoken = request("spoken");
    onThread([&] { Access::send(*manager_, spoken); });
    ASSERT_TRUE(speech->waitForCount(1));
    EXPECT_EQ(speech->performedStrings(), (std::vector<std::string>{"spoken"}));
    SPTElement::setSystemAppApplication(nullptr);
    (*shell)->unregisterInProcess();
}

// The gate is reached from other threads too (the main queue) while the manager's thread moves
// the keyboard focus. Under the thread sanitizer this shows the race on the first responder when
// the gate reads it without the lock.
TEST_F(SPTElementManagerNotificationTest, TheGateReadsTheFirstResponderSafelyFromAnotherThread) {
    auto field = fixtureElement(1);
    auto quiet = fixtureElement(3);
    std::atomic<bool> done{false};
    std::thread focus([&] {
        for (int i = 0; i < 200; ++i) {
            // The keyboard focus moves on the manager thread while the gate reads it here.
            auto next = i % 2 == 0 ? field : quiet;
            manager_->elementManagerThread()->perform([this, next] { Access::setFirstResponder(*manager_, next); });
        }
        done = true;
    });
    // Sends at least 200 requests and goes on while the other thread is still queueing, so that
    // the two overlap. The cap of 2000 ends the loop even if that thread is slow.
    for (int sent = 0; sent < 200 || (!done.load() && sent < 2000); ++sent) {
        auto r = SPTOutputRequest::createRequest();
        r->addString("k");
        // Called straight from the test's thread, unlike in the other tests, which go through
        // onThread. That is the point here.
        Access::send(*manager_, r);
    }
    // Joined before waiting for the manager: until this thread has finished it can still queue
    // calls, and an idle manager would not mean that the last focus change was done.
    focus.join();
    manager_->waitUntilIdle();
    // The keyboard focus ended on an element that is no secure field: what is said now is not secure.
    auto last = request("last");
    Access::send(*manager_, last);
    EXPECT_FALSE(last->isSecure());
}

// The system shell's application element, asleep or awake (the system application answers the
// device's sleep).
class ShellProvider : public ax::AXElementProvider {
public:
    // The sleeping state is fixed for the life of the provider, so a test that wants the other
    // answer registers a new one.
    ShellProvider(int32_t pid, bool sleeping) : pid_(pid), sleeping_(sleeping) {}
    int32_t pid() const override { return pid_; }
    std::optional<Value> copyAttribute(uint64_t element, ax::AXAttribute attribute) override {
        // Only element 0, the application itself, exists. Any other element and any attribute not
        // listed below get no answer, which differs from an answer of false.
        if (element != 0) return std::nullopt;
        if (attribute == ax::kAXBundleIdentifierAttribute) return Value(kSPTSystemShellBundleIdentifier);
        if (attribute == ax::kAXIsAliveAttribute) return Value(true);
        if (attribute == kIsSystemSleepingAttribute) return Value(sleeping_);
        return std::nullopt;
    }
    std::optional<Value> copyParameterizedAttribute(uint64_t, ax::AXAttribute, const Value&) override {
        return std::nullopt;
    }
    bool setAttribute(uint64_t, ax::AXAttribute, const Value&) override { return false; }
    bool performAction(uint64_t, ax::AXAction, const Value&) override { return false; }
    bool isValid(uint64_t element) override { return element == 0; }
    std::optional<uint64_t> hitTest(ax::AXPoint, uint64_t) override { return std::nullopt; }
    std::vector<uint64_t> nextElements(uint64_t, uint32_t, bool) override { return {}; }
    std::optional<ax::AXPoint> convertPoint(ax::AXPoint, uint32_t, bool) override { return std::nullopt; }

private:
    static constexpr ax::AXAttribute kIsSystemSleepingAttribute = 1507;
    int32_t pid_;
    bool sleeping_;
};

// The greeting tells the workspace's element manager of a locked screen when the system sleeps,
// and only then.
TEST_F(SPTElementManagerNotificationTest, AStartWhileTheSystemSleepsTellsTheManagerTheScreenIsLocked) {
    constexpr int32_t kShellPid = 4545;
    kestros::bundle::setPreferredLanguages({"en"});
    ax::AXPreferences::setAccessibilityEnabled(true);
    ax::AXPreferences::setScreenReaderUsageConfirmed(true);
    kestros::device::setScreenReaderEnabled(true);
    // Replaced so that a start which decides to exit cannot end the test process.
    SPTWorkspace::setExitHandlerForTests([](int) {});
    // Reports success without registering for any events, so the start can go on in a test.
    SPTWorkspace::setEventRegistrationForTests([] { return true; });
    for (bool sleeping : {true, false}) {
        SCOPED_TRACE(sleeping ? "asleep" : "awake");
        // Registered before the workspace is created, because the sleeping state is asked for
        // during its start.
        ax::registerInProcessApplication(ax::AXApplicationInfo{kShellPid, kSPTSystemShellBundleIdentifier, "Shell", {}},
                                         std::make_shared<ShellProvider>(kShellPid, sleeping));
        // The system application's element is kept between uses. It is reset so that each round
        // finds the provider just registered and not one from before.
        SPTElement::resetSystemAppElement();
        workspace_ = SPTWorkspace::create();
        ASSERT_NE(workspace_, nullptr);
        workspace_->enableRunLoop();
        workspace_->initialize();
        drain();
        // This is the manager the workspace made for itself, not the bare manager_ of the fixture,
        // which plays no part here.
        auto manager = workspace_->elementManager();
        ASSERT_NE(manager, nullptr);
        manager->waitUntilIdle();
        std::vector<std::string> locks;
        for (const auto& r : manager->records()) {
            if (r.kind == SPTElementManagerRecord::Kind::Notification && r.notification == 1004) locks.push_back(r.handler);
        }
        // Compared as a whole list: asleep means exactly one lock notification, not two, and awake
        // means none.
        EXPECT_EQ(locks, sleeping ? std::vector<std::string>{"handleScreenLock"} : std::vector<std::string>{});
        // This shared pointer goes first, or it would keep the manager alive after the workspace
        // is gone. The shell is unregistered last, when nothing of this round can still ask it.
        manager.reset();
        workspace_.reset();
        ax::SRThreadKeys::settleForTests();
        SPTElement::resetSystemAppElement();
        ax::unregisterInProcessApplication(kShellPid);
    }
    // Both hooks are set for the whole process, so they are removed here for the tests that
    // follow.
    SPTWorkspace::setExitHandlerForTests(nullptr);
    SPTWorkspace::setEventRegistrationForTests(nullptr);
}

}  // namespace
}  // namespace spokeltouch
