// Layout changes on the layout timer (the speak decision, the pending element, the pass), the
// equivalent element found after a redraw, and move-to-element requests.

#include <functional>
#include <mutex>
#include <vector>

#include <kestros/dispatch/Queue.h>

#include "SpokelTouch/Core/SPTDisplayManager.h"
#include "SpokelTouch/ElementManager/tests/SPTChangesTestSupport.h"
#include "SpokelTouch/ElementManager/tests/SPTTypingTestSupport.h"

namespace spokeltouch::typingtest {
namespace {

constexpr const char* kScreen = R"({"bundleIdentifier": "com.kestros.layout", "name": "Layout",
  "contexts": [{"id": 7, "origin": [20, 30]}],
  "elements": [
    {"id": 1, "label": "Inbox", "traits": ["button"], "frame": [0, 40, 100, 40]},
    {"id": 2, "label": "Row one", "traits": ["staticText"], "frame": [0, 100, 300, 40], "attributes": {"2071": "row"}},
    {"id": 3, "label": "Row two", "traits": ["staticText"], "frame": [0, 150, 300, 40]},
    {"id": 4, "label": "Twin", "traits": ["button"], "frame": [0, 200, 100, 40]},
    {"id": 5, "label": "Twin", "traits": ["button"], "frame": [0, 200, 100, 40]},
    {"id": 6, "label": "Cover", "traits": ["button"], "frame": [0, 260, 100, 40]},
    {"id": 7, "label": "Hidden", "traits": ["button"], "frame": [0, 260, 100, 40]},
    {"id": 8, "label": "Row copy", "traits": ["staticText"], "frame": [0, 400, 300, 40], "attributes": {"2071": "row"}},
    {"id": 9, "label": "q", "traits": ["keyboardKey"], "frame": [200, 40, 40, 40]},
    {"id": 10, "label": "Q", "traits": ["keyboardKey"], "frame": [250, 40, 40, 40]},
    {"id": 11, "label": "Search", "value": "", "traits": ["textEntry", "isEditing"], "frame": [200, 300, 100, 40]},
    {"id": 12, "label": "PIN", "value": "", "traits": ["secureTextField", "textEntry", "isEditing"], "frame": [200, 350, 100, 40]},
    {"id": 13, "label": "Notes", "value": "one two", "traits": ["staticText"], "frame": [120, 40, 60, 40],
     "attributes": {"92506?": {"byParameter": [
       [{"AXValueType": 4, "location": 0, "length": 3}, {"AXValueType": 3, "x": 122, "y": 44, "width": 20, "height": 10}],
       [{"AXValueType": 4, "location": 4, "length": 3}, {"AXValueType": 3, "x": 0, "y": 0, "width": 0, "height": 0}],
       [{"AXValueType": 4, "location": 2147483647, "length": 0}, {"AXValueType": 3, "x": 120, "y": 40, "width": 1, "height": 40}]]}}},
    {"id": 14, "label": "\u0436", "traits": ["keyboardKey"], "frame": [200, 440, 30, 30]},
    {"id": 15, "label": "\u0416", "traits": ["keyboardKey"], "frame": [240, 440, 30, 30]},
    {"id": 16, "label": "Draft", "value": "Tide tables", "traits": ["staticText"], "frame": [280, 440, 40, 30], "context": 7,
     "attributes": {"92506?": {"AXValueType": 3, "x": 5, "y": 5, "width": 20, "height": 10},
                    "91505?": {"AXValueType": 3, "x": 900, "y": 900, "width": 1, "height": 1}}},
    {"id": 17, "traits": ["image"], "frame": [120, 300, 60, 40]},
    {"id": 18, "traits": ["image"], "frame": [120, 300, 60, 40]}
  ]})";

class SPTLayoutTest : public SPTTypingTest {
protected:
    void SetUp() override {
        SPTTypingTest::SetUp();
        ASSERT_NE(serveTyping(kScreen), nullptr);
        // The layout pass hit-tests the screen, which the workspace's test mode turns off.
        workspace_->setInUnitTestMode(false);
    }
    Value ref(uint64_t id) const { return ax::AXElementRef{app_->pid(), id}.toValue(); }
    void layoutChanged(const Value& data) {
        manager_->handleNotification(1001, data);
        manager_->waitUntilIdle();
    }
    // The main queue runs the scroll completions; their calls come back to the manager's thread.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            drain();
            manager_->waitUntilIdle();
        }
    }
    bool currentIs(uint64_t id) {
        SPTElementPtr cur;
        onThread([&] { cur = A::current(m()); });
        return sameElementAs(cur, id);
    }
    uint64_t passes() {
        uint64_t n = 0;
        onThread([&] { n = T::layoutPasses(m()); });
        return n;
    }
};

TEST_F(SPTLayoutTest, TheSpeakDecisionDependsOnTheElementNamed) {
    struct Case {
        const char* name;
        std::optional<uint64_t> element;  // none: no element in the data
        bool speak;
    };
    const Case cases[] = {
        {"the element under the cursor", 1, false},
        {"another element", 3, true},
        {"no element", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setCurrent(field(1));
        onThread([&] { T::shouldSpeakNextLayoutChange(m()) = !c.speak; });
        layoutChanged(c.element ? ref(*c.element) : Value());
        onThread([&] { EXPECT_EQ(T::shouldSpeakNextLayoutChange(m()), c.speak); });
        later(800);
    }
    // The stop-speech token keeps it quiet, whatever the element.
    onThread([&] { T::shouldSpeakNextLayoutChange(m()) = true; });
    layoutChanged(Value(std::string(ax::kAXLayoutChangeStopSpeechToken)));
    onThread([&] { EXPECT_FALSE(T::shouldSpeakNextLayoutChange(m())); });
}

TEST_F(SPTLayoutTest, RightAfterAnActivationTheDecisionStaysAsItWas) {
    setCurrent(field(1));
    onThread([&] {
        T::shouldSpeakNextLayoutChange(m()) = false;
        T::lastActivationTime(m()) = kestros::time::absoluteTime();
    });
    layoutChanged(ref(3));
    onThread([&] { EXPECT_FALSE(T::shouldSpeakNextLayoutChange(m())); });
}

TEST_F(SPTLayoutTest, ABurstSettlesIntoOnePassThatKeepsTheFirstElement) {
    setCurrent(field(1));
    layoutChanged(ref(3));
    later(300);
    layoutChanged(Value());  // no element: the waiting pass keeps element 3
    later(300);
    EXPECT_EQ(passes(), 0u);
    later(500);
    EXPECT_EQ(passes(), 1u);
    EXPECT_TRUE(currentIs(3));
    onThread([&] { EXPECT_EQ(T::pendingMoveTo(m()), nullptr); });
    later(1000);
    EXPECT_EQ(passes(), 1u);
}

TEST_F(SPTLayoutTest, TheImmediateTokenShortensTheWait) {
    setCurrent(field(1));
    layoutChanged(Value::array({Value(std::string(ax::kAXPerformElementUpdateImmediatelyToken))}));
    later(60);
    EXPECT_EQ(passes(), 1u);
}

TEST_F(SPTLayoutTest, AChangedElementUnderTheCursorIsAnnounced) {
    setCurrent(field(1));
    clearOutput();
    // The application moves the cursor's element's place to another element (3 named).
    layoutChanged(ref(3));
    later(800);
    EXPECT_TRUE(currentIs(3));
    EXPECT_TRUE(saidSomething("Row two"));
}

TEST_F(SPTLayoutTest, AnEquivalentElementTakesTheCursorSilently) {
    // The row under the cursor is redrawn: another element now lies under its centre, and a copy
    // with the row's tag covers half its frame, among the neighbours of the new target.
    auto row = field(2);
    (void)row->equivalenceTag();
    (void)row->frame();
    setCurrent(row);
    app_->changeAttribute(3, 2071, Value("other"));
    app_->changeAttribute(3, ax::kAXFrameAttribute, ax::AXValueCreate(ax::AXRect{100, 100, 100, 40}));
    app_->changeAttribute(8, ax::kAXFrameAttribute, ax::AXValueCreate(ax::AXRect{0, 100, 150, 40}));
    app_->removeElement(2);
    clearOutput();
    layoutChanged(Value());
    later(800);
    EXPECT_TRUE(currentIs(8));
    EXPECT_TRUE(sent().empty());
}

TEST_F(SPTLayoutTest, MoveToElementPicksTheElementHitAtItsCentre) {
    struct Case {
        const char* name;
        uint64_t named;
        std::optional<uint64_t> lands;  // none: the cursor stays
    };
    // Which of two elements on the same spot the hit test gives is the fixture's; the other one
    // is the one named.
    setCurrent(field(1));
    SPTElementPtr twinHit = SPTElement::initWithPosition(SPTPoint{50, 220});
    SPTElementPtr coverHit = SPTElement::initWithPosition(SPTPoint{50, 280});
    SPTElementPtr unlabelledHit = SPTElement::initWithPosition(SPTPoint{150, 320});
    ASSERT_NE(twinHit, nullptr);
    ASSERT_NE(coverHit, nullptr);
    ASSERT_NE(unlabelledHit, nullptr);
    const uint64_t twinTop = sameElementAs(twinHit, 4) ? 4 : 5;
    const uint64_t twinUnder = twinTop == 4 ? 5 : 4;
    const uint64_t coverTop = sameElementAs(coverHit, 6) ? 6 : 7;
    const uint64_t coverUnder = coverTop == 6 ? 7 : 6;
    const uint64_t unlabelledUnder = sameElementAs(unlabelledHit, 17) ? 18 : 17;
    const Case cases[] = {
        {"same label and frame: the one on top", twinUnder, twinTop},
        {"hidden under another label: nothing", coverUnder, std::nullopt},
        {"hidden under another element without a label, neither labelled: nothing", unlabelledUnder, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setCurrent(field(1));
        clearOutput();
        manager_->handleNotification(1020, ref(c.named));
        settle();
        if (c.lands) {
            EXPECT_TRUE(currentIs(*c.lands));
            EXPECT_EQ(soundsPlayed("ElementBorder"), 1u);
            EXPECT_TRUE(saidSomething("Twin"));
        } else {
            EXPECT_TRUE(currentIs(1));
            EXPECT_EQ(soundsPlayed("ElementBorder"), 0u);
            EXPECT_TRUE(sent().empty());
        }
    }
}

TEST_F(SPTLayoutTest, MoveToTheCurrentElementIsSilent) {
    setCurrent(field(3));
    clearOutput();
    manager_->handleNotification(1020, ref(3));
    settle();
    EXPECT_TRUE(currentIs(3));
    EXPECT_EQ(soundsPlayed("ElementBorder"), 0u);
    EXPECT_TRUE(sent().empty());
}

// While reading goes on or the cursor follows the caret, a layout pass moves nothing.
TEST_F(SPTLayoutTest, TheLayoutPassStopsWhileTheCursorIsDrivenElsewhere) {
    struct Case {
        const char* name;
        std::function<void(SPTElementManager&, bool)> set;
    };
    const Case cases[] = {
        {"reading all", [](SPTElementManager& mm, bool on) { T::isReadingAll(mm) = on; }},
        {"following the caret", [](SPTElementManager& mm, bool on) { T::performedElementUpdateForSelectionChange(mm) = on; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setCurrent(field(1));
        onThread([&] { c.set(m(), true); });
        clearOutput();
        layoutChanged(ref(3));
        later(800);
        onThread([&] { c.set(m(), false); });
        EXPECT_TRUE(currentIs(1));
        EXPECT_TRUE(sent().empty());
        // The pending element is released all the same.
        onThread([&] { EXPECT_EQ(T::pendingMoveTo(m()), nullptr); });
    }
}

TEST_F(SPTLayoutTest, ALayoutChangeWhileAFingerRestsSaysNothingAndKeepsTheCursor) {
    setCurrent(field(1));
    onThread([&] { T::setFingers(m(), 1); });
    clearOutput();
    layoutChanged(ref(3));
    later(800);
    EXPECT_EQ(passes(), 1u);
    EXPECT_TRUE(currentIs(1));
    EXPECT_TRUE(sent().empty());
}

// A changed target that would be announced, and the moments when it is not: the cursor goes there
// either way.
TEST_F(SPTLayoutTest, TheTargetIsNotAnnouncedWhileSomethingElseSpeaksOrTheWearerTypes) {
    struct Case {
        const char* name;
        uint64_t from, to;
        std::function<void(SPTElementManager&, double)> prepare;
        bool announced;
    };
    const auto none = [](SPTElementManager&, double) {};
    const SPTElementPtr pin = field(12);
    const Case cases[] = {
        {"a key", 1, 9, none, true},
        {"an edited field", 1, 11, none, true},
        {"a live region just spoke", 1, 3, [](SPTElementManager& mm, double now) { T::lastLiveRegionUpdate(mm) = now; }, false},
        {"a media element was pressed", 1, 3,
         [](SPTElementManager& mm, double now) { A::lastPressOnMediaSessionElement(mm) = now; }, false},
        {"a key while a secure field has the focus", 1, 9,
         [pin](SPTElementManager& mm, double) { T::setFirstResponder(mm, pin); }, false},
        {"a key right after typing", 1, 9, [](SPTElementManager& mm, double now) { T::lastValueChangeTime(mm) = now; }, false},
        {"a key right after a caret move", 1, 9,
         [](SPTElementManager& mm, double now) { T::lastSelectionChangeTime(mm) = now; }, false},
        {"the shift key changed the keyboard's case", 10, 9, none, false},
        {"the shift key of another script", 15, 14, none, false},
        {"the edited field right after typing", 1, 11,
         [](SPTElementManager& mm, double now) { T::lastValueChangeTime(mm) = now; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setCurrent(field(c.from));
        onThread([&] {
            T::setFirstResponder(m(), nullptr);
            T::lastLiveRegionUpdate(m()) = kSPTTimeNever;
            A::lastPressOnMediaSessionElement(m()) = kSPTTimeNever;
            T::lastValueChangeTime(m()) = kSPTTimeNever;
            T::lastSelectionChangeTime(m()) = kSPTTimeNever;
            c.prepare(m(), kestros::time::absoluteTime());
        });
        clearOutput();
        layoutChanged(ref(c.to));
        later(800);
        EXPECT_TRUE(currentIs(c.to));
        EXPECT_EQ(saidSomething(*field(c.to)->label()), c.announced);
    }
}

// The cursor frame after the element moved: the highlighted text's bounds when the application
// gives some, else the element's new frame; a visuals update redraws it on the current element.
TEST_F(SPTLayoutTest, TheCursorFrameFollowsAMovedElement) {
    struct Case {
        const char* name;
        SPTRange highlighted;
        SPTRect frame;
    };
    const Case cases[] = {
        {"nothing highlighted", SPTRange{0x7FFFFFFF, 0}, SPTRect{120, 60, 60, 40}},
        {"a highlighted word", SPTRange{0, 3}, SPTRect{122, 44, 20, 10}},
        {"a highlighted word with zero bounds", SPTRange{4, 3}, SPTRect{120, 60, 60, 40}},
    };
    auto* display = SPTDisplayManager::displayManager();
    ASSERT_NE(display, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app_->changeAttribute(13, ax::kAXFrameAttribute, ax::AXValueCreate(ax::AXRect{120, 40, 60, 40}));
        setCurrent(field(13));
        onThread([&] { T::highlightedCharacterRange(m()) = c.highlighted; });
        app_->changeAttribute(13, ax::kAXFrameAttribute, ax::AXValueCreate(ax::AXRect{120, 60, 60, 40}));
        manager_->handleNotification(1016, ref(13));
        manager_->waitUntilIdle();
        display->waitUntilIdle();
        EXPECT_EQ(display->currentCursorFrame(), c.frame);
    }
    // Another element moving leaves the cursor frame alone.
    display->setCursorFrame(SPTRect{1, 2, 3, 4});
    display->waitUntilIdle();
    manager_->handleNotification(1016, ref(3));
    manager_->waitUntilIdle();
    display->waitUntilIdle();
    EXPECT_EQ(display->currentCursorFrame(), (SPTRect{1, 2, 3, 4}));

    manager_->handleNotification(1044, Value());
    manager_->waitUntilIdle();
    manager_->waitUntilIdle();
    display->waitUntilIdle();
    EXPECT_EQ(display->currentCursorFrame(), (SPTRect{120, 60, 60, 40}));
}

// An element in a window context: the system-wide element places its frame on the screen for the
// cursor, whatever the application would answer for the conversion itself.
TEST_F(SPTLayoutTest, TheCursorFrameOfAnElementInAWindowContextIsPlacedOnTheScreen) {
    auto* display = SPTDisplayManager::displayManager();
    ASSERT_NE(display, nullptr);
    setCurrent(field(16));
    display->setCursorFrame(SPTRect{1, 2, 3, 4});
    display->waitUntilIdle();
    manager_->handleNotification(1044, Value());
    manager_->waitUntilIdle();
    manager_->waitUntilIdle();
    display->waitUntilIdle();
    EXPECT_EQ(display->currentCursorFrame(), (SPTRect{300, 470, 40, 30}));
}

// The line frame is the bounds the application gives for the range spoken last, whatever it is.
TEST_F(SPTLayoutTest, TheLineFrameIsTheBoundsOfTheSpokenRange) {
    struct Case {
        const char* name;
        uint64_t element;
        SPTOutputRange unit;
        SPTRect frame;
    };
    const Case cases[] = {
        {"a word", 13, SPTOutputRange{0, 3}, SPTRect{122, 44, 20, 10}},
        {"no range", 13, SPTOutputRange{kSPTOutputNotFound, 0}, SPTRect{120, 40, 1, 40}},
        {"beyond any index", 13, SPTOutputRange{uint64_t{1} << 40, 0}, SPTRect{120, 40, 1, 40}},
        {"a word in a window context, placed on the screen", 16, SPTOutputRange{0, 4}, SPTRect{25, 35, 20, 10}},
    };
    auto* display = SPTDisplayManager::displayManager();
    ASSERT_NE(display, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        onThread([&] {
            A::lineFrame(m()) = SPTRect{};
            T::lineFrameMovement(m(), field(c.element), c.unit);
            EXPECT_EQ(A::lineFrame(m()), c.frame);
        });
        display->waitUntilIdle();
        EXPECT_EQ(display->currentCursorFrame(), c.frame);
    }
}

// A finger resting elsewhere keeps the cursor: the request becomes a plain layout pass. With no
// current element there is nothing the named element could meet, so the same.
TEST_F(SPTLayoutTest, MoveToElementWithAFingerElsewhereOnlyRunsTheLayoutPass) {
    struct Case {
        const char* name;
        std::optional<uint64_t> current;
    };
    const Case cases[] = {
        {"the cursor on an element the named one does not meet", 1},
        {"no current element", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setCurrent(c.current ? field(*c.current) : nullptr);
        onThread([&] {
            T::setFingers(m(), 1);
            T::focusIsOnElement(m()) = true;
        });
        clearOutput();
        const uint64_t before = passes();
        manager_->handleNotification(1020, ref(3));
        settle();
        EXPECT_EQ(passes(), before + 1);
        SPTElementPtr cur;
        onThread([&] { cur = A::current(m()); });
        if (c.current) EXPECT_TRUE(sameElementAs(cur, *c.current));
        else EXPECT_EQ(cur, nullptr);
        EXPECT_EQ(soundsPlayed("ElementBorder"), 0u);
        EXPECT_TRUE(sent().empty());
    }
}

// The highlighted text's bounds are in the target's window context: the runtime places them on the
// screen, whatever the application would answer for the conversion itself. (The cursor stays on
// the element: a new current element has nothing highlighted.)
TEST_F(SPTLayoutTest, TheHighlightedRangeFrameIsPlacedOnTheScreenByTheSystem) {
    auto* display = SPTDisplayManager::displayManager();
    ASSERT_NE(display, nullptr);
    setCurrent(field(16));
    onThread([&] { T::highlightedCharacterRange(m()) = SPTRange{0, 4}; });
    layoutChanged(ref(16));
    later(800);
    ASSERT_TRUE(currentIs(16));
    display->waitUntilIdle();
    EXPECT_EQ(display->currentCursorFrame(), (SPTRect{25, 35, 20, 10}));
}

// A selection-change search that comes back with the element already current ends the caret
// follow: later layout changes move the cursor again. The flick mark stays, as for any search.
TEST_F(SPTLayoutTest, ACaretFollowSearchFindingTheCurrentElementDoesNotStopLaterLayoutPasses) {
    setCurrent(field(1));
    onThread([&] {
        T::performedElementUpdateForSelectionChange(m()) = true;
        A::performedFlickNavigation(m()) = true;
    });
    m().elementFetchFoundElement(field(1), false);
    m().waitUntilIdle();
    onThread([&] {
        EXPECT_FALSE(T::performedElementUpdateForSelectionChange(m()));
        EXPECT_TRUE(A::performedFlickNavigation(m()));
        A::performedFlickNavigation(m()) = false;
    });
    clearOutput();
    layoutChanged(ref(3));
    later(800);
    EXPECT_TRUE(currentIs(3));
    EXPECT_TRUE(saidSomething("Row two"));
}

// What the event factory is told about direct-touch elements, and on which queue.
class SPTRecordingUpdateDelegate : public SPTElementUpdateProtocol {
public:
    struct Update {
        std::vector<std::shared_ptr<SPTElement>> elements;
        bool onMainQueue;
    };
    void currentElementDidUpdate(std::shared_ptr<SPTElement>) override {}
    void directInteractionElementsUpdated(std::vector<std::shared_ptr<SPTElement>> elements) override {
        std::lock_guard lock(m_);
        updates_.push_back({std::move(elements), kestros::dispatch::Queue::main()->isCurrent()});
    }
    bool directInteractionGestureInProgress() const override { return false; }
    std::vector<Update> updates() const {
        std::lock_guard lock(m_);
        return updates_;
    }

private:
    mutable std::mutex m_;
    std::vector<Update> updates_;
};

// A reset of the direct-touch cache and a newer list both go through the main queue, in order:
// the list found after the reset is the one the factory keeps.
TEST_F(SPTLayoutTest, DirectTouchElementsFoundAfterAResetAreTheOnesTheFactoryKeeps) {
    auto delegate = std::make_shared<SPTRecordingUpdateDelegate>();
    m().setUpdateDelegate(delegate);
    onThread([&] { SPTChangesTestAccess::resetDirectInteractionCache(m()); });
    m().elementFetchFoundDirectTouchElements(std::vector<SPTElementPtr>{field(1), field(3)});
    m().waitUntilIdle();
    drain();
    const auto updates = delegate->updates();
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_TRUE(updates[0].elements.empty());
    ASSERT_EQ(updates[1].elements.size(), 2u);
    EXPECT_TRUE(sameElementAs(updates[1].elements[0], 1));
    EXPECT_TRUE(sameElementAs(updates[1].elements[1], 3));
    for (const auto& update : updates) EXPECT_TRUE(update.onMainQueue);
    m().setUpdateDelegate({});
}

}  // namespace
}  // namespace spokeltouch::typingtest
