// Activating the current element: the activation tap, the text field's cursor cycle, custom
// actions, media start and stop and value adjustment.

#include <atomic>
#include <map>
#include <mutex>

#include <kestros/accessibility/SRDelayedCalls.h>
#include <kestros/accessibility/SRLog.h>
#include <kestros/log/Sink.h>
#include <kestros/time/Clock.h>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Elements/SPTElementUniqueIdentification.h"
#include "SpokelTouch/ElementManager/tests/SPTCurrentTestSupport.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Output/SPTConfiguration.h"

namespace spokeltouch::currenttest {
namespace {

// Element 4 is a button that starts media (traits 1 | 1 << 11).
constexpr const char* kFixture = R"({"bundleIdentifier": "com.kestros.activation", "name": "Activation",
  "elements": [
    {"id": 1, "label": "Send", "traits": ["button"], "frame": [0, 40, 100, 40]},
    {"id": 2, "label": "Name", "value": "hello", "traits": ["textEntry", "isEditing"], "frame": [0, 80, 200, 40]},
    {"id": 3, "label": "Mode", "value": "Off", "traits": ["adjustable"], "actions": [2010], "frame": [0, 120, 200, 40]},
    {"id": 4, "label": "Play", "traits": 2049, "frame": [0, 160, 100, 40]}
  ]})";

class SPTActivationTest : public SPTCurrentTest {
protected:
    // Reads the current element on the manager's thread and carries it out; null means that
    // nothing is current.
    SPTElementPtr current() {
        SPTElementPtr out;
        onThread([&] { out = A::current(m()); });
        return out;
    }
    // Looks for the text anywhere in a line, so "element 1" would also match an element 10; the
    // fixtures here keep to one-digit ids. The log accumulates over a test, so a match may come
    // from an earlier step.
    static bool logged(const ax::AXFixtureApplicationPtr& app, const std::string& text) {
        for (const auto& line : app->actionLog())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

// The gesture arrives as the simple-tap command, and the button answers it with action 2010, its
// activation.
TEST_F(SPTActivationTest, ADoubleTapPerformsTheElementsActivateAction) {
    auto app = serve(kFixture);
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 1));
    auto tap = SPTEvent::touchEventWithCommand(SPTEventCommandSimpleTap);
    onThread([&] { A::simpleTap(m(), tap); });
    EXPECT_TRUE(logged(app, "action 2010 element 1")) << ::testing::PrintToString(app->actionLog());
}

// The same tap is made on two applications that differ in the bundle identifier's prefix. The
// counts are compared with each other, not with fixed numbers, because a tap may queue other
// delayed calls too; only the one extra look is being tested.
TEST_F(SPTActivationTest, OnlyOtherMakersApplicationsAreLookedAtAgainAfterATap) {
    // Applications of the platform's maker announce their changes; others are looked at 0.5 s
    // after a tap, on the main queue.
    auto own = serve(R"({"bundleIdentifier": "com.quillon.clock", "pid": 4301, "elements": [
      {"id": 1, "label": "Start", "traits": ["button"], "frame": [0, 40, 100, 40]}]})");
    auto other = serve(R"({"bundleIdentifier": "com.kestros.timer", "pid": 4302, "elements": [
      {"id": 1, "label": "Start", "traits": ["button"], "frame": [0, 40, 100, 40]}]})");
    ASSERT_NE(own, nullptr);
    ASSERT_NE(other, nullptr);
    setCurrent(element(own, 1));
    auto tap = SPTEvent::touchEventWithCommand(SPTEventCommandSimpleTap);
    onThread([&] { A::simpleTap(m(), tap); });
    const size_t afterOwn = ax::SRMainThreadCalls::pendingCount(manager_.get());
    // Clears what the first tap queued, so that the second count holds only the calls of the
    // second tap.
    ax::SRMainThreadCalls::cancelAll(manager_.get());
    setCurrent(element(other, 1));
    onThread([&] { A::simpleTap(m(), tap); });
    const size_t afterOther = ax::SRMainThreadCalls::pendingCount(manager_.get());
    ax::SRMainThreadCalls::cancelAll(manager_.get());
    EXPECT_EQ(afterOther, afterOwn + 1);
}

// Goes through the same simpleTap call as the other cases, but with the split-tap command. An
// element with the allowsDirectInteraction trait must then receive no action at all, so the whole
// log has to stay empty.
TEST_F(SPTActivationTest, ASplitTapIsLeftToAnElementThatTakesTouchesItself) {
    auto app = serve(R"({"bundleIdentifier": "com.kestros.direct", "elements": [
      {"id": 1, "label": "Pad", "traits": ["allowsDirectInteraction"], "frame": [0, 40, 100, 100]}]})");
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 1));
    auto tap = SPTEvent::touchEventWithCommand(SPTEventCommandSplitTapTap);
    onThread([&] { A::simpleTap(m(), tap); });
    EXPECT_TRUE(app->actionLog().empty());
}

// The last text press action is remembered between taps, and each tap picks its next step from it.
// This field has no remembered touched line, so the cycle has only the start and the end.
TEST_F(SPTActivationTest, ActivatingAnEditedFieldCyclesItsCursorBetweenStartAndEnd) {
    auto app = serve(kFixture);
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 2));
    std::vector<uint32_t> actions;
    for (int i = 0; i < 3; ++i) {
        auto tap = SPTEvent::touchEventWithCommand(SPTEventCommandSimpleTap);
        // The tap and the read share one turn on the thread, so nothing else can change the
        // remembered action in between.
        onThread([&] {
            A::simpleTap(m(), tap);
            actions.push_back(A::lastTextPressAction(m()));
        });
    }
    // Start (2), end (3), start again.
    EXPECT_EQ(actions, (std::vector<uint32_t>{2, 3, 2}));
    EXPECT_TRUE(saidSomething(SPTLocalizedText("cursor.at.start")));
    EXPECT_TRUE(saidSomething(SPTLocalizedText("cursor.at.end")));
}

// The index 0x7FFFFFFF stands for no position chosen. customAction must then play the boundary
// sound instead of using the number as an index into the list of actions.
TEST_F(SPTActivationTest, ACustomActionWithoutAPositionPlaysTheBoundarySound) {
    auto app = serve(kFixture);
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 1));
    // The record of sounds is bounded: start it empty.
    SPTOutputManager::clearPreviousSoundsPlayed();
    onThread([&] {
        A::customRotorItemIndex(m()) = 0x7FFFFFFF;
        A::customAction(m());
    });
    // The sounds are counted only after the threads have settled, so that one still on its way is
    // not missed.
    ax::SRThreadKeys::settleForTests();
    EXPECT_EQ(soundsPlayed("WrapBoundary"), 1u);
}

// The stamp starts as kSPTTimeNever, so a current value can only come from startStop. It is
// compared for equality with the clock on the same thread right after the call, which relies on a
// clock that does not run on by itself.
TEST_F(SPTActivationTest, StartingMediaStampsThePressSoThatTheMediaIsNotTalkedOver) {
    auto app = serve(kFixture);
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 4));
    onThread([&] {
        A::lastPressOnMediaSessionElement(m()) = kSPTTimeNever;
        A::startStop(m());
        EXPECT_EQ(A::lastPressOnMediaSessionElement(m()), kestros::time::absoluteTime());
    });
}

// Element 3 lists only action 2010, so it does not take the adjustment and its value stays "Off".
// The unchanged value is what brings the boundary sound.
TEST_F(SPTActivationTest, AValueThatDoesNotMovePlaysTheBoundarySound) {
    auto app = serve(kFixture);
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 3));
    // The record of sounds is bounded: start it empty.
    SPTOutputManager::clearPreviousSoundsPlayed();
    onThread([&] { A::adjust(m(), false); });
    ax::SRThreadKeys::settleForTests();
    EXPECT_EQ(soundsPlayed("WrapBoundary"), 1u);
    // The value is spoken again (value only).
    EXPECT_TRUE(saidSomething("Off"));
}

// A password field being edited, a button and an editable text area.
constexpr const char* kSignIn = R"({"bundleIdentifier": "com.kestros.signin", "name": "Sign in",
  "elements": [
    {"id": 1, "label": "Password", "value": "hunter2", "traits": ["secureTextField", "textEntry", "isEditing"], "frame": [0, 40, 200, 40]},
    {"id": 2, "label": "Sign in", "traits": ["button"], "frame": [0, 80, 100, 40]},
    {"id": 3, "label": "Notes", "value": "Remember", "traits": ["textArea", "textEntry", "isEditing"], "frame": [0, 120, 200, 80]}
  ]})";

// The tap gives the password field the keyboard focus; setCurrent afterwards moves only the screen
// reader's cursor. The two are separate, so what is sent while the cursor is on the text area must
// still be marked secure.
TEST_F(SPTActivationTest, ASecureFieldKeepsTheKeyboardFocusWhileTheWearerMovesOn) {
    auto app = serve(kSignIn);
    ASSERT_NE(app, nullptr);
    auto password = element(app, 1);
    setCurrent(password);
    auto tap = SPTEvent::touchEventWithCommand(SPTEventCommandSimpleTap);
    onThread([&] { A::simpleTap(m(), tap); });
    // A flick to the button, then onto the text area: the password field still has the keyboard.
    setCurrent(element(app, 2));
    setCurrent(element(app, 3));
    SPTElementPtr responder;
    onThread([&] { responder = A::firstResponder(m()); });
    ASSERT_NE(responder, nullptr);
    // Compared with isEqual, since the same element on screen may be represented by different
    // objects.
    EXPECT_TRUE(responder->isEqual(password));
    auto key = SPTOutputRequest::createRequest();
    key->addString("h");
    // The test never marks the request itself: send() sets the secure flag, because the first
    // responder is a secure field and not because of the current element, which is an ordinary
    // text area.
    onThread([&] { A::send(m(), key); });
    EXPECT_TRUE(key->isSecure());
}

// The counterpart of keeping the focus while the cursor moves: once the field's application is no
// longer in front, the remembered responder has to go. Otherwise ordinary speech in the next
// application would still be marked secure.
TEST_F(SPTActivationTest, TheKeyboardFocusGoesWithItsApplication) {
    auto signIn = serve(kSignIn);
    ASSERT_NE(signIn, nullptr);
    setCurrent(element(signIn, 1));
    auto tap = SPTEvent::touchEventWithCommand(SPTEventCommandSimpleTap);
    onThread([&] { A::simpleTap(m(), tap); });
    SPTElementPtr responder;
    onThread([&] { responder = A::firstResponder(m()); });
    ASSERT_NE(responder, nullptr);
    // Another application comes to the front: the password field is no longer on screen, and
    // what is said there is not kept out of the record as if typed into it.
    auto other = serve(R"({"bundleIdentifier": "com.kestros.other", "name": "Other", "pid": 4343,
      "elements": [{"id": 1, "label": "Elsewhere", "traits": ["button"], "frame": [0, 40, 100, 40]}]})");
    ASSERT_NE(other, nullptr);
    // Has the manager take notice of the newly served application; the responder is read after
    // this step and must be null by then.
    onThread([&] { A::updateApplication(m(), false); });
    onThread([&] { responder = A::firstResponder(m()); });
    EXPECT_EQ(responder, nullptr);
    auto plain = SPTOutputRequest::createRequest();
    plain->addString("plain");
    onThread([&] { A::send(m(), plain); });
    EXPECT_FALSE(plain->isSecure());
}

// Moving the cursor alone leaves the keyboard focus where it was, but a tap on another editable
// field takes it over. The new responder is not a secure field, so the request sent afterwards
// stays unmarked.
TEST_F(SPTActivationTest, TappingAnotherTextFieldMovesTheKeyboardFocusToIt) {
    auto app = serve(kSignIn);
    ASSERT_NE(app, nullptr);
    auto tap = SPTEvent::touchEventWithCommand(SPTEventCommandSimpleTap);
    setCurrent(element(app, 1));
    onThread([&] { A::simpleTap(m(), tap); });
    setCurrent(element(app, 3));
    onThread([&] { A::simpleTap(m(), tap); });
    SPTElementPtr responder;
    onThread([&] { responder = A::firstResponder(m()); });
    ASSERT_NE(responder, nullptr);
    EXPECT_TRUE(responder->isEqual(element(app, 3)));
    auto plain = SPTOutputRequest::createRequest();
    plain->addString("plain");
    onThread([&] { A::send(m(), plain); });
    EXPECT_FALSE(plain->isSecure());
}

// The first number in the line follows the preference, and the second is 0 in both rows.
TEST_F(SPTActivationTest, TheQuickNavLogLineSaysWhetherQuickNavigationIsOn) {
    const uint32_t mask = ax::SRLogCurrentMask();
    // This replaces the mask instead of adding to it, so only the elements area is logged until
    // the saved mask is restored.
    ax::SRLogSetMask(ax::kSRLogElements);
    auto log = kestros::log::CaptureSink::install();
    auto& configuration = SPTConfiguration::rootConfiguration();
    const struct {
        bool on;
        const char* line;
    } rows[] = {{true, "Temporarily disable quick nav: 1 - 0"}, {false, "Temporarily disable quick nav: 0 - 0"}};
    for (const auto& row : rows) {
        // Emptied for each row, so a line logged for the row before can't satisfy the check.
        log->clear();
        configuration.setPreference(kestros::plist::Value(row.on), std::string("SPTQuickNavEnabled"));
        onThread([&] { A::disableQuickNav(m()); });
        EXPECT_TRUE(log->contains(row.line)) << row.line << ::testing::PrintToString(log->messages());
    }
    // Setting no value removes the preference, so that the last row's setting does not carry over
    // into other tests.
    configuration.setPreference(std::nullopt, std::string("SPTQuickNavEnabled"));
    log->uninstall();
    ax::SRLogSetMask(mask);
}

// Both elements offer the same custom action, but only element 1 lists 2021 among the actions it
// takes. The select sound marks the attempt and plays in both rows; the boundary sound is added
// only when the application refuses.
TEST_F(SPTActivationTest, ACustomActionPlaysSelectAndARefusedOneTheBoundaryToo) {
    // 2036 lists the custom actions; 2021 performs one (element 2 does not take it).
    auto app = serve(R"({"bundleIdentifier": "com.kestros.mail", "elements": [
      {"id": 1, "label": "Message", "traits": ["button"], "actions": [2010, 2021], "frame": [0, 40, 100, 40],
       "attributes": {"2036": [{"CustomActionIdentifier": "archive", "CustomActionName": "Archive"}]}},
      {"id": 2, "label": "Draft", "traits": ["button"], "actions": [2010], "frame": [0, 80, 100, 40],
       "attributes": {"2036": [{"CustomActionIdentifier": "archive", "CustomActionName": "Archive"}]}}]})");
    ASSERT_NE(app, nullptr);
    const struct {
        uint64_t id;
        size_t boundary;
        const char* outcome;
    } rows[] = {{1, 0, " ok"}, {2, 1, " refused"}};
    for (const auto& row : rows) {
        setCurrent(element(app, row.id));
        SPTOutputManager::clearPreviousSoundsPlayed();
        onThread([&] {
            // Position 0 is the only entry in each element's list, "Archive".
            A::customRotorItemIndex(m()) = 0;
            A::customAction(m());
        });
        ax::SRThreadKeys::settleForTests();
        EXPECT_EQ(soundsPlayed("Select"), 1u) << row.id;
        EXPECT_EQ(soundsPlayed("WrapBoundary"), row.boundary) << row.id;
        const std::string performed = "action 2021 element " + std::to_string(row.id);
        // The action with its element and the outcome have to stand in the same log line; found
        // separately, they could belong to different actions.
        bool found = false;
        for (const auto& line : app->actionLog())
            found = found || (line.find(performed) != std::string::npos && line.find(row.outcome) != std::string::npos);
        EXPECT_TRUE(found) << ::testing::PrintToString(app->actionLog());
    }
}

// In "Milk\nEggs" the second line starts at offset 5 (four letters and the line break) and is 4
// long, which is the range the fixture answers. The caret is at 0, on the other line, so the first
// tap has somewhere to move it.
TEST_F(SPTActivationTest, ActivatingAFieldFirstPutsTheCursorOnTheLineTheFingerTouched) {
    // 2005 the caret (at 0); 92504 the range of the touched line; 92505 the text of a range.
    auto app = serve(R"({"bundleIdentifier": "com.kestros.memo", "elements": [
      {"id": 1, "label": "Memo", "value": "Milk\nEggs", "traits": ["textEntry", "isEditing"], "frame": [0, 40, 200, 80],
       "attributes": {"2005": {"AXValueType": 4, "location": 0, "length": 0},
                      "92504?": {"AXValueType": 4, "location": 5, "length": 4}, "92505?": "Eggs"}}]})");
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 1));
    std::vector<uint32_t> actions;
    // Stands in for a touch on the second line, with lines counted from 0. It is set once, before
    // the taps: only the first tap uses the line, and the following ones go on with start and end.
    onThread([&] {
        A::lastSeenLineAndColumn(m()) = kestros::plist::Value::dictionary(
            {{"lineNumber", kestros::plist::Value::integer(int64_t(1))}, {"column", kestros::plist::Value::integer(int64_t(0))}});
    });
    for (int i = 0; i < 3; ++i) {
        auto tap = SPTEvent::touchEventWithCommand(SPTEventCommandSimpleTap);
        onThread([&] {
            A::simpleTap(m(), tap);
            actions.push_back(A::lastTextPressAction(m()));
        });
    }
    // The touched line (1), then the start (2), then the end (3).
    EXPECT_EQ(actions, (std::vector<uint32_t>{1, 2, 3}));
    std::string line = SPTLocalizedText("cursor.at.start.of.line");
    // The localized sentence has a %@ where the line's text goes; filling it in here gives the
    // sentence as it should be spoken.
    if (auto at = line.find("%@"); at != std::string::npos) line.replace(at, 2, "Eggs");
    EXPECT_TRUE(saidSomething(line)) << ::testing::PrintToString(sent());
}

// In an empty field the start and the end are the same place, so the first tap goes straight to
// the end (3), where a field with text would begin with the start (2).
TEST_F(SPTActivationTest, ActivatingAnEmptyFieldPutsTheCursorAtTheEnd) {
    auto app = serve(R"({"bundleIdentifier": "com.kestros.empty", "elements": [
      {"id": 1, "label": "Search", "value": "", "traits": ["textEntry", "isEditing"], "frame": [0, 40, 200, 40]}]})");
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 1));
    uint32_t action = 0;
    auto tap = SPTEvent::touchEventWithCommand(SPTEventCommandSimpleTap);
    onThread([&] {
        A::simpleTap(m(), tap);
        action = A::lastTextPressAction(m());
    });
    EXPECT_EQ(action, 3u);
    EXPECT_TRUE(saidSomething(SPTLocalizedText("cursor.at.end"))) << ::testing::PrintToString(sent());
}

// Counts the reads of one attribute on the way to a fixture.
class CountingProvider : public ax::AXElementProvider {
public:
    // Shares ownership of the fixture application and passes each call on to it, so the answers
    // are the fixture's own. Only the reads of the chosen attribute are counted.
    CountingProvider(ax::AXFixtureApplicationPtr app, ax::AXAttribute counted) : app_(std::move(app)), counted_(counted) {}
    int32_t pid() const override { return app_->pid(); }
    // The count goes up before the fixture answers, so a read of an attribute that the element
    // does not have counts as well.
    std::optional<kestros::plist::Value> copyAttribute(uint64_t e, ax::AXAttribute a) override {
        if (a == counted_) ++reads;
        return app_->copyAttribute(e, a);
    }
    // A batch counts once for each time the attribute appears in it, so the total does not depend
    // on whether the caller reads attributes singly or together.
    std::map<ax::AXAttribute, kestros::plist::Value> copyAttributes(uint64_t e, const std::vector<ax::AXAttribute>& as) override {
        for (auto a : as) reads += a == counted_;
        return app_->copyAttributes(e, as);
    }
    // Needs the same counting as the plain batch read; otherwise reads made this way would be
    // missing from the total.
    std::optional<std::map<ax::AXAttribute, kestros::plist::Value>> copyAttributesIfAnswered(
        uint64_t e, const std::vector<ax::AXAttribute>& as) override {
        for (auto a : as) reads += a == counted_;
        return app_->copyAttributesIfAnswered(e, as);
    }
    // Not counted: the total covers plain attribute reads only.
    std::optional<kestros::plist::Value> copyParameterizedAttribute(uint64_t e, ax::AXAttribute a,
                                                                    const kestros::plist::Value& p) override {
        return app_->copyParameterizedAttribute(e, a, p);
    }
    bool setAttribute(uint64_t e, ax::AXAttribute a, const kestros::plist::Value& v) override { return app_->setAttribute(e, a, v); }
    bool performAction(uint64_t e, ax::AXAction a, const kestros::plist::Value& v) override { return app_->performAction(e, a, v); }
    bool isValid(uint64_t e) override { return app_->isValid(e); }
    std::optional<uint64_t> hitTest(ax::AXPoint p, uint64_t start) override { return app_->hitTest(p, start); }
    std::vector<uint64_t> nextElements(uint64_t e, uint32_t count, bool forward) override {
        return app_->nextElements(e, count, forward);
    }
    std::optional<ax::AXPoint> convertPoint(ax::AXPoint p, uint32_t c, bool toScreen) override {
        return app_->convertPoint(p, c, toScreen);
    }
    // Atomic, because the elements are read on the manager's thread while the object belongs to
    // the test's thread.
    std::atomic<int> reads{0};

private:
    ax::AXFixtureApplicationPtr app_;
    ax::AXAttribute counted_;
};

// The value does not move in any row, so each one ends with the boundary sound; the rows differ in
// how long the wait lasts. At either end of the range (fraction 1 or 0) one look is enough, while
// at 0.5 a change could still come and the wait looks ten times.
TEST_F(SPTActivationTest, ASliderAtItsMaximumStopsWaitingAfterTheFirstStep) {
    // The value stays at 100 (the fixture's top); 5011 is the value as a fraction of the range.
    constexpr ax::AXAttribute kAbsoluteValue = 5011;
    const struct {
        const char* fraction;
        int steps;  // reads of the fraction while the value wait looks
    } rows[] = {{"1", 1}, {"0", 1}, {"0.5", 10}};
    for (const auto& row : rows) {
        auto app = serve(std::string(R"({"bundleIdentifier": "com.kestros.volume", "pid": 4401, "elements": [
          {"id": 1, "label": "Volume", "value": "100", "traits": ["adjustable"], "frame": [0, 40, 200, 40],
           "attributes": {"5011": )") + row.fraction + "}}]}");
        ASSERT_NE(app, nullptr);
        auto counting = std::make_shared<CountingProvider>(app, kAbsoluteValue);
        // Registers the same application again with the counting provider in front of it. It comes
        // before setCurrent, so that the element is looked up and read through the counter.
        ax::registerInProcessApplication(app->info(), counting);
        setCurrent(element(app, 1));
        SPTOutputManager::clearPreviousSoundsPlayed();
        int before = 0, after = 0;
        // The counter is read right before and after adjust in the same turn on the thread, which
        // leaves out the reads that setCurrent caused.
        onThread([&] {
            before = counting->reads.load();
            A::adjust(m(), false);
            after = counting->reads.load();
        });
        ax::SRThreadKeys::settleForTests();
        EXPECT_EQ(after - before, row.steps) << row.fraction;
        EXPECT_EQ(soundsPlayed("WrapBoundary"), 1u) << row.fraction;  // it did not move
        // Every row serves pid 4401 again, so this row's registration has to go first. Its entry
        // in apps_ is dropped with it.
        app->unregisterInProcess();
        apps_.pop_back();
    }
}


// ---- autofill ----------------------------------------------------------------------------------------

// A sign-in field whose application offers three typing candidates (3004).
constexpr const char* kAutofill = R"({"bundleIdentifier": "com.kestros.autofill", "name": "Autofill", "pid": 4501,
  "applicationAttributes": {"3004": [{"element": 5}, {"element": 6}, {"element": 7}]},
  "elements": [
    {"id": 2, "label": "User", "value": "", "traits": ["textEntry", "isEditing"], "frame": [0, 40, 200, 40]},
    {"id": 5, "label": "Alma", "traits": ["button"], "frame": [0, 200, 60, 30]},
    {"id": 6, "label": "Bruno", "traits": ["button", "selectionDismissesItem"], "frame": [60, 200, 60, 30]},
    {"id": 7, "label": "Cleo", "traits": ["button"], "frame": [120, 200, 60, 30]}
  ]})";

// With no candidate chosen, a step lands on the first one even when going backwards. From there a
// backward step wraps from 0 to 2, a forward step wraps from 2 to 0, and one more reaches 1.
TEST_F(SPTActivationTest, AutofillStepsLandOnTheFirstCandidateAndWrapBothWays) {
    auto app = serve(kAutofill);
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 2));
    // As after an earlier autofill tap: no candidate chosen.
    onThread([&] { A::autofillElementIndex(m()) = 0x7FFFFFFF; });
    const struct {
        bool reverse;
        int32_t index;
        const char* spoken;
    } steps[] = {{true, 0, "Alma"}, {true, 2, "Cleo"}, {false, 0, "Alma"}, {false, 1, "Bruno"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.spoken);
        // "Alma" is spoken in two of the steps; without clearing, the first time would also
        // satisfy the later check.
        SPTOutputRequest::clearPreviousRequests();
        bool stepped = false;
        int32_t index = -1;
        onThread([&] {
            stepped = A::nextAutofill(m(), step.reverse);
            index = A::autofillElementIndex(m());
        });
        EXPECT_TRUE(stepped);
        EXPECT_EQ(index, step.index);
        EXPECT_TRUE(saidSomething(step.spoken)) << ::testing::PrintToString(sent());
    }
    // The next activation taps the candidate (it dismisses itself: the bubble sound) and forgets it.
    SPTOutputManager::clearPreviousSoundsPlayed();
    // The field is still the current element, but the steps left candidate 1 chosen, so the tap
    // goes to element 6. That element carries selectionDismissesItem, which brings the bubble
    // sound.
    onThread([&] { A::simpleTap(m(), SPTEvent::touchEventWithCommand(SPTEventCommandSimpleTap)); });
    EXPECT_TRUE(logged(app, "action 2010 element 6")) << ::testing::PrintToString(app->actionLog());
    EXPECT_EQ(soundsPlayed("BubbleDisappear"), 1u);
    int32_t index = 0;
    onThread([&] { index = A::autofillElementIndex(m()); });
    // Back to the value for no candidate, so the choice serves for one activation only.
    EXPECT_EQ(index, 0x7FFFFFFF);
    // The tap after that is an ordinary activation of the field again.
    onThread([&] { A::simpleTap(m(), SPTEvent::touchEventWithCommand(SPTEventCommandSimpleTap)); });
    // Element 7 is the candidate after the one just used; it must not be tapped as if the stepping
    // went on.
    EXPECT_FALSE(logged(app, "action 2010 element 7"));
}

// This fixture's application has no attribute 3004, so there is nothing to step through.
TEST_F(SPTActivationTest, AutofillWithoutCandidatesPlaysTheBoundary) {
    auto app = serve(kFixture);
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 2));
    // Both variables start with values other than the expected ones, so the checks pass only if
    // the call really returned false and left the index unset.
    bool stepped = true;
    int32_t index = 0;
    onThread([&] {
        stepped = A::nextAutofill(m(), false);
        index = A::autofillElementIndex(m());
    });
    EXPECT_FALSE(stepped);
    EXPECT_EQ(index, 0x7FFFFFFF);
    EXPECT_EQ(soundsPlayed("WrapBoundary"), 1u);
}

// ---- the double tap and the look after an activation -------------------------------------------------

TEST_F(SPTActivationTest, TheSecondaryActivationOrTwoTapsThenTheElementIsSpokenAgain) {
    // Element 1 lists action 2036 and has attribute 2079 set, so a double tap performs that single
    // action. Element 2 has neither, and gets its ordinary activation twice.
    auto app = serve(R"({"bundleIdentifier": "com.kestros.secondary", "pid": 4502, "elements": [
      {"id": 1, "label": "Photo", "traits": ["button"], "actions": [2010, 2036], "frame": [0, 40, 100, 40],
       "attributes": {"2079": true}},
      {"id": 2, "label": "Note", "traits": ["button"], "frame": [0, 100, 100, 40]}]})");
    ASSERT_NE(app, nullptr);
    const struct {
        uint64_t id;
        const char* action;
        size_t actions;
    } cases[] = {{1, "action 2036 element 1", 1}, {2, "action 2010 element 2", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        setCurrent(element(app, c.id));
        SPTOutputRequest::clearPreviousRequests();
        // The log keeps growing over both cases, so only the lines after this position belong to
        // the current one.
        const size_t before = app->actionLog().size();
        onThread([&] { A::doubleTap(m(), SPTEvent::touchEventWithCommand(SPTEventCommandDoubleTap)); });
        const auto log = app->actionLog();
        size_t matching = 0;
        for (size_t i = before; i < log.size(); ++i) matching += log[i].find(c.action) != std::string::npos;
        EXPECT_EQ(matching, c.actions) << ::testing::PrintToString(log);
        // Nothing is spoken during the tap itself; the speech comes only from the later look.
        EXPECT_TRUE(sent().empty());
        // 0.08 s later the element is looked at again and spoken, without its button word.
        advance(std::chrono::milliseconds(80));
        drain();
        manager_->waitUntilIdle();
        const auto said = sent();
        ASSERT_FALSE(said.empty());
        // The last request must consist of the label alone. Comparing the whole list of strings
        // also shows that the trait word is absent.
        EXPECT_EQ(said.back(), (std::vector<std::string>{c.id == 1 ? "Photo" : "Note"}));
    }
}

// Attribute 2068 asks for 0.3 s. At 80 ms, when an ordinary element would be spoken, there must be
// silence; the further 300 ms bring the clock to 380 ms, past the requested delay.
TEST_F(SPTActivationTest, AnElementThatAsksForADelayIsSpokenOnlyAfterIt) {
    auto app = serve(R"({"bundleIdentifier": "com.kestros.delay", "pid": 4503, "elements": [
      {"id": 1, "label": "Refresh", "traits": ["button"], "frame": [0, 40, 100, 40], "attributes": {"2068": 0.3}},
      {"id": 2, "label": "Play", "traits": 2049, "frame": [0, 100, 100, 40]}]})");
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 1));
    onThread([&] { A::simpleTap(m(), SPTEvent::touchEventWithCommand(SPTEventCommandSimpleTap)); });
    advance(std::chrono::milliseconds(80));
    drain();
    manager_->waitUntilIdle();
    EXPECT_FALSE(saidSomething("Refresh"));
    advance(std::chrono::milliseconds(300));
    drain();
    manager_->waitUntilIdle();
    EXPECT_TRUE(saidSomething("Refresh")) << ::testing::PrintToString(sent());

    // Media: not talked over, and the press is stamped.
    setCurrent(element(app, 2));
    SPTOutputRequest::clearPreviousRequests();
    // Set back to never, so that the later comparison can only succeed through a new stamp from
    // this tap.
    onThread([&] { A::lastPressOnMediaSessionElement(m()) = kSPTTimeNever; });
    onThread([&] { A::simpleTap(m(), SPTEvent::touchEventWithCommand(SPTEventCommandSimpleTap)); });
    advance(std::chrono::milliseconds(80));
    drain();
    manager_->waitUntilIdle();
    // Checked at the same 80 ms at which an ordinary element is spoken after its activation.
    EXPECT_FALSE(saidSomething("Play"));
    double stamped = kSPTTimeNever;
    onThread([&] { stamped = A::lastPressOnMediaSessionElement(m()); });
    EXPECT_GT(stamped, kSPTTimeNever);
}

// The wearer taps the label, a separate static text, while the state belongs to the check box
// beside it. The spoken word therefore has to come from the other element, read again after the
// page has had time to change it.
TEST_F(SPTActivationTest, AWebCheckBoxLabelSpeaksTheFlippedStateHalfASecondLater) {
    auto app = serve(R"({"bundleIdentifier": "com.kestros.form", "pid": 4504, "elements": [
      {"id": 1, "label": "Remember", "value": "0", "traits": ["webContent", "toggle"], "frame": [0, 40, 30, 30]},
      {"id": 2, "label": "Remember me", "traits": ["webContent", "staticText"], "frame": [40, 40, 150, 30]}]})");
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 2));
    // The requests themselves as they are queued (the record keeps copies without their flags).
    std::mutex lock;
    std::vector<SPTOutputRequestPtr> queued;
    // The block keeps references to the locals lock and queued, so it has to be removed before
    // they go out of scope. The mutex is there because requests may be queued on a thread other
    // than the test's.
    SPTOutputRequest::setRequestEnqueuedBlock([&](const SPTOutputRequestPtr& request) {
        std::lock_guard guard(lock);
        queued.push_back(request);
    });
    onThread([&] { A::simpleTap(m(), SPTEvent::touchEventWithCommand(SPTEventCommandSimpleTap)); });
    // The page flips its check box when its label is tapped.
    app->changeAttribute(1, ax::kAXValueAttribute, kestros::plist::Value("1"));
    // The clock stops at 400 ms to show that nothing is said early; the next 100 ms reach the half
    // second exactly.
    advance(std::chrono::milliseconds(400));
    drain();
    manager_->waitUntilIdle();
    EXPECT_FALSE(saidSomething("checked")) << "before half a second";
    advance(std::chrono::milliseconds(100));
    drain();
    manager_->waitUntilIdle();
    SPTOutputRequest::setRequestEnqueuedBlock({});
    SPTOutputRequestPtr flipped;
    {
        std::lock_guard guard(lock);
        for (const auto& request : queued)
            for (const auto& action : request->outputActions())
                if (action->string() == "checked") flipped = request;
    }
    ASSERT_NE(flipped, nullptr) << ::testing::PrintToString(sent());
    // The flag is read from the queued request itself; the state comes late and must not cut off
    // speech that is already under way.
    EXPECT_TRUE(flipped->doesNotInterrupt());
}

// ---- the press: launch icons and links ---------------------------------------------------------------

TEST_F(SPTActivationTest, PressingALaunchIconRemembersItAndLeavesTheCursorForTheApplication) {
    auto home = serve(R"({"bundleIdentifier": "com.quillon.leapdeck", "pid": 4505, "elements": [
      {"id": 1, "label": "Maps", "traits": ["button", "launchIcon"], "frame": [0, 40, 80, 80]}]})");
    ASSERT_NE(home, nullptr);
    // Kept in a variable because the tap clears the current element, and the icon's identification
    // is still needed for the comparison at the end.
    auto icon = element(home, 1);
    setCurrent(icon);
    onThread([&] { A::simpleTap(m(), SPTEvent::touchEventWithCommand(SPTEventCommandSimpleTap)); });
    // No element stays current after the press, so the application being opened can place the
    // cursor itself.
    EXPECT_EQ(current(), nullptr);
    std::vector<SPTElementUniqueIdentificationPtr> icons;
    // The remembered icons are identifications rather than elements, so they are compared by
    // identification with the icon pressed above.
    onThread([&] { icons = A::cachedLeapdeckIcons(m()); });
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_TRUE(icons.front()->isEqual(*icon->uniqueIdentification()));
}

// Attribute 2024 of the link holds a token naming element 2 as its target. The cursor is there
// right after the tap, without any advance of the clock, so the move belongs to the tap and not to
// the delayed look.
TEST_F(SPTActivationTest, PressingALinkMovesToItsTarget) {
    auto app = serve(R"({"bundleIdentifier": "com.kestros.page", "pid": 4506, "elements": [
      {"id": 1, "label": "Skip to content", "traits": ["link"], "frame": [0, 40, 100, 30],
       "attributes": {"2024": {"AXElementToken": true, "AXElementPid": 0, "AXElementID": 2}}},
      {"id": 2, "label": "Article", "traits": ["header"], "frame": [0, 300, 200, 30]}]})");
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 1));
    onThread([&] { A::simpleTap(m(), SPTEvent::touchEventWithCommand(SPTEventCommandSimpleTap)); });
    auto now = current();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->label(), std::optional<std::string>("Article"));
}

TEST_F(SPTActivationTest, TheLookAfterAnActivationCanBeCurrentElementFree) {
    // No current element by the time the look comes: nothing is said, nothing breaks.
    auto app = serve(kFixture);
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 1));
    onThread([&] { A::simpleTap(m(), SPTEvent::touchEventWithCommand(SPTEventCommandSimpleTap)); });
    // The tap has already scheduled the look, which is due after 80 ms. Clearing the current
    // element now makes the look run with nothing to speak, so it has to cope with a null element.
    setCurrent(nullptr);
    // Drops what the tap and the cursor move may have said, so that the final check covers only
    // the delayed look.
    SPTOutputRequest::clearPreviousRequests();
    advance(std::chrono::milliseconds(80));
    drain();
    manager_->waitUntilIdle();
    EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace spokeltouch::currenttest
