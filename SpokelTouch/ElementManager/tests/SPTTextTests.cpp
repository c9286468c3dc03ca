// Text movement by the kind of text, table rows, web lines, read word, the wearer's selection and
// the words for font changes, over fixture applications served in this process.

#include <algorithm>

#include "SpokelTouch/ElementManager/tests/SPTCurrentTestSupport.h"
#include "SpokelTouch/Core/SPTDisplayManager.h"
#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/ElementManager/SPTWebsiteOrigin.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "kestros/accessibility/AXElementProvider.h"
#include "kestros/plist/Serialization.h"

namespace spokeltouch {

// Forwards to the manager's handlers and hands out references to its fields, so that a test can
// set up a state in mid-walk and read what a handler left behind. The references are live, and the
// tests use them inside onThread.
struct SPTTextTestAccess {
    using M = SPTElementManager;
    using EventPtr = M::EventPtr;
    // Character, line and selection handlers get their direction from the event's command; word,
    // row and selection rotor handlers get it as a number.
    static void character(M& m, const EventPtr& e) { m.handleCharacterMovement(e); }
    // d is 1 for forward and 2 for backward. In "one two", 1 takes the caret from 0 to 3, and 2
    // takes it from 7 to 4.
    static void word(M& m, int32_t d) { m.handleWordMovement(nullptr, d); }
    static void line(M& m, const EventPtr& e) { m.handleLineMovement(e); }
    static void row(M& m, int32_t d) { m.handleRowMovement(nullptr, d); }
    static void readWord(M& m) { m.handleReadWord(nullptr); }
    static void select(M& m, const EventPtr& e) { m.handleUserSelection(e); }
    static void selectionRotor(M& m, int32_t d) { m.handleRotorTextSelectionMovement(nullptr, d); }
    // stored goes in as the attributes last announced and comes out as the fresh ones, so one
    // value can be passed on from call to call.
    static std::string fontChange(M& m, const kestros::plist::Value& fresh, kestros::plist::Value* stored, bool misspell) {
        return m.computeChangedFontAttributes(fresh, stored, misspell);
    }
    static std::string displayName(M& m, const std::string& name) { return m.fontDisplayNameForFontName(name); }
    // The length of this range is one less than the number of characters: {3, 2} covers the three
    // letters at 3, 4 and 5.
    static void setUnitRange(M& m, SPTOutputRange r) { m.setElementUnitOutputRange(r); }
    // The values used here are 0 character, 1 word, 2 line, 3 page and 4 everything. They count
    // only while the selection rotor mode is on; without it, selection goes by character.
    static int32_t& selectionType(M& m) { return m.textSelectionRotorType_; }
    static bool& selectionRotorMode(M& m) { return m.inTextSelectionRotorMode_; }
    static bool& shouldUpdateRotor(M& m) { return m.shouldUpdateRotorForElement_; }
    // A location of 0x7FFFFFFF with length 0 means that nothing is highlighted.
    static SPTRange& highlighted(M& m) { return m.highlightedCharacterRange_; }
    static SPTElementPtr& firstResponder(M& m) { return m.firstResponderElement_; }
    // The items of the web line being walked. It is empty when no line is under way, and the next
    // line movement then fetches one.
    static std::vector<kestros::plist::Value>& lineArray(M& m) { return m.lineArray_; }
    static std::vector<uint8_t>& textMarker(M& m) { return m.textMarker_; }
    static SPTTextMarkerRange& textMarkerRange(M& m) { return m.textMarkerRange_; }
    static std::optional<std::string>& webSelectionText(M& m) { return m.webSelectionText_; }
    static void setUnitIndex(M& m, int32_t index) { m.setElementUnitIndex(index); }
    // The end of the selection that stays put while the other end moves. Selecting backward stops
    // here.
    static int32_t& anchor(M& m) { return m.selectedTextStartLocation_; }
    static kestros::plist::Value& lastSeenFont(M& m) { return m.lastSeenFontProperties_; }
    // Replaces the manager's own test for book content. A test that sets it has to set it back to
    // null.
    static std::function<bool(const SPTElementPtr&)>& readingContent(M& m) { return m.readingContentSourceForTests_; }
    // Replaces the lookup of an element's first responder, and has to be set back to null in the
    // same way.
    static std::function<SPTElementPtr(const SPTElementPtr&)>& firstResponderOf(M& m) {
        return m.firstResponderSourceForTests_;
    }
};

namespace currenttest {
namespace {

using kestros::plist::Value;
using T = SPTTextTestAccess;

// The command name is all that the event carries here, and the handlers read the direction from
// it.
std::shared_ptr<SPTEvent> command(const char* name) { return SPTEvent::internalEventWithCommand(name); }

class SPTTextTest : public SPTCurrentTest {
protected:
    // Clears requests and sounds together, so the counts that follow belong to the next step
    // alone.
    void clearOutput() {
        SPTOutputRequest::clearPreviousRequests();
        SPTOutputManager::clearPreviousSoundsPlayed();
    }
    // The caret the application holds now.
    static SPTRange selection(const SPTElementPtr& e) { return e->selectedTextRange(); }
    // Puts the texts of one request into one string, so a single comparison covers their number
    // and order. Empty texts at the front leave no separator: {"", "a"} becomes "a".
    static std::string joined(const std::vector<std::string>& texts) {
        std::string out;
        for (const auto& t : texts) out += (out.empty() ? "" : " | ") + t;
        return out;
    }
    // Runs the scrolls (main queue) and the manager's work they queue until both are done; a walk
    // that scrolls for ever stops here after a bound.
    void settle() {
        // The two queues feed each other: the manager's work can queue a scroll, and a finished
        // scroll can queue more work for the manager. Both are done only when the manager is idle
        // and draining the main queue then finds nothing.
        for (int i = 0; i < 5000; ++i) {
            manager_->waitUntilIdle();
            if (drain() == 0) break;
        }
        // Matters when the bound ended the loop, since the last drain may have queued work again.
        manager_->waitUntilIdle();
    }
    // Gives an empty string when nothing was sent, so a check for a text fails with a message and
    // does not read past the end of an empty list.
    static std::string lastSaid() {
        auto all = sent();
        return all.empty() ? std::string() : joined(all.back());
    }
};

// A text field, a label and a multi-line text area; 2005 is the selection.
std::string editorFixture(const std::string& value, uint32_t caret, uint32_t length = 0) {
    // The value is pasted into the JSON as it stands, so a line break has to be passed as a
    // backslash and an n, which the JSON reader then turns into one character. A length of 0 makes
    // the selection a plain caret.
    return R"({"bundleIdentifier": "com.kestros.notes", "elements": [
      {"id": 1, "label": "Title", "value": ")" + value + R"(", "traits": ["textEntry", "isEditing"], "frame": [0, 40, 200, 40],
       "attributes": {"2005": {"AXValueType": 4, "location": )" + std::to_string(caret) + R"(, "length": )" +
           std::to_string(length) + R"(}}},
      {"id": 2, "label": "Harbour Lane", "traits": ["staticText"], "frame": [0, 100, 200, 40]}]})";
}

TEST_F(SPTTextTest, CharacterMovementInALabelSpeaksTheNextCharacterItself) {
    auto app = serve(editorFixture("one two", 0));
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 2));
    clearOutput();
    // A label has no caret, so the manager keeps the position itself. The first movement gives the
    // character at the start, and the second the one after it.
    onThread([&] { T::character(m(), command(SPTEventCommandNextCharacter)); });
    onThread([&] { T::character(m(), command(SPTEventCommandNextCharacter)); });
    auto all = sent();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(joined(all[0]), "H");
    EXPECT_EQ(joined(all[1]), "a");
    // That sound goes with a moved caret, and there is none in a label.
    EXPECT_EQ(soundsPlayed("InsertionPoint"), 0u);
    // The visual cursor shows the label.
    auto* display = SPTDisplayManager::displayManager();
    ASSERT_NE(display, nullptr);
    // The display does its work apart from the manager, so its frame is read only once it is idle.
    display->waitUntilIdle();
    EXPECT_EQ(display->currentCursorFrame(), (SPTRect{0, 100, 200, 40}));
}

TEST_F(SPTTextTest, MovementInEditableTextMovesTheCaretAndLeavesSpeechToTheApplication) {
    struct Case {
        const char* value;
        uint32_t caret;
        int unit;  // 1 character, 2 word, 3 line
        int32_t direction;
        int64_t expected;  // the new caret, or -1 for the boundary
    };
    // A word forward stops at the end of a word: from 0 to 3, then over the blank to 7. A word
    // backward stops at its start, from 7 to 4. The lines of the second value start at 0, 3 and 6,
    // and a line movement lands on a start: from 1 forward to 3, from 4 back to 0. At 7 the last
    // line is reached, and at 1 the first.
    const Case cases[] = {
        {"one two", 0, 2, 1, 3},    {"one two", 3, 2, 1, 7},    {"one two", 7, 2, 1, -1},
        {"one two", 7, 2, 2, 4},    {"one two", 0, 2, 2, -1},   {"one two", 0, 1, 1, 1},
        {"one two", 0, 1, 2, -1},   {"one two", 7, 1, 1, -1},   {"ab\\ncd\\nef", 1, 3, 1, 3},
        {"ab\\ncd\\nef", 4, 3, 2, 0}, {"ab\\ncd\\nef", 7, 3, 1, -1}, {"ab\\ncd\\nef", 1, 3, 2, -1},
    };
    for (const auto& c : cases) {
        auto app = serve(editorFixture(c.value, c.caret));
        ASSERT_NE(app, nullptr);
        auto field = element(app, 1);
        setCurrent(field);
        clearOutput();
        onThread([&] {
            if (c.unit == 1)
                T::character(m(), command(c.direction == 1 ? SPTEventCommandNextCharacter : SPTEventCommandPreviousCharacter));
            else if (c.unit == 2)
                T::word(m(), c.direction);
            else
                T::line(m(), command(c.direction == 1 ? SPTEventCommandNextLine : SPTEventCommandPreviousLine));
        });
        manager_->waitUntilIdle();
        const std::string what = std::string(c.value) + " at " + std::to_string(c.caret) + " unit " +
                                 std::to_string(c.unit) + " direction " + std::to_string(c.direction);
        if (c.expected < 0) {
            // A refused movement sounds the boundary once and leaves the caret where it was.
            EXPECT_EQ(soundsPlayed("WrapBoundary"), 1u) << what;
            EXPECT_EQ(selection(field).location, c.caret) << what;
        } else {
            EXPECT_EQ(soundsPlayed("InsertionPoint"), 1u) << what;
            // The length has to be 0 as well: a movement places a caret and does not select.
            EXPECT_EQ(selection(field), (SPTRange{static_cast<uint32_t>(c.expected), 0})) << what;
        }
        // The application's selection-change notification speaks, not the movement.
        EXPECT_TRUE(sent().empty()) << what << ": " << lastSaid();
        // Each case serves an application of its own under the same identifier, so this one is
        // taken down before the next is served.
        app->unregisterInProcess();
        apps_.clear();
    }
}

TEST_F(SPTTextTest, AWordMovementHighlightsTheWordPassedAndForgetsTheMisspelling) {
    auto app = serve(R"({"bundleIdentifier": "com.kestros.notes", "elements": [
      {"id": 1, "label": "Title", "value": "teh cat", "traits": ["textEntry", "isEditing"], "frame": [0, 40, 200, 40],
       "attributes": {"2005": {"AXValueType": 4, "location": 0, "length": 0},
                      "92506?": {"byParameter": [[{"AXValueType": 4, "location": 0, "length": 3},
                                                  {"AXValueType": 3, "x": 4, "y": 44, "width": 30, "height": 20}]]}}}]})");
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 1));
    onThread([&] {
        // The last line announced a misspelled word in a family.
        T::lastSeenFont(m()) = Value::dictionary({{"AXTokenMisspelled", Value(true)}, {"AXFontFamily", Value("Corvel Sans")}});
        // The movement passes "teh", positions 0 to 3. Only the misspelling mark is dropped from
        // the remembered attributes, so another misspelled word counts as a change again, while
        // the family stays known and is not named twice.
        T::word(m(), 1);
        EXPECT_EQ(T::highlighted(m()), (SPTRange{0, 3}));
        EXPECT_EQ(T::lastSeenFont(m()), Value::dictionary({{"AXFontFamily", Value("Corvel Sans")}}));
    });
    auto* display = SPTDisplayManager::displayManager();
    ASSERT_NE(display, nullptr);
    display->waitUntilIdle();
    // These are the bounds the application answers for the range (0, 3), not the frame of the
    // whole field.
    EXPECT_EQ(display->currentCursorFrame(), (SPTRect{4, 44, 30, 20}));
    // A character movement highlights nothing.
    onThread([&] {
        T::character(m(), command(SPTEventCommandNextCharacter));
        // The highlight of the word before has to be withdrawn here, or it would go on marking
        // text the caret has left.
        EXPECT_EQ(T::highlighted(m()), (SPTRange{0x7FFFFFFF, 0}));
    });
}

TEST_F(SPTTextTest, LineMovementFollowsTheLinesTheTextAreaDraws) {
    // One paragraph drawn as two lines: 94009 answers the line at a position (0..7 and 8..17).
    auto app = serve(R"({"bundleIdentifier": "com.kestros.notes", "elements": [
      {"id": 1, "label": "Note", "value": "one two three four", "traits": ["textEntry", "isEditing", "textArea"],
       "frame": [0, 40, 200, 80],
       "attributes": {"2005": {"AXValueType": 4, "location": 0, "length": 0},
                      "94009?": {"byParameter": [[0, {"AXValueType": 4, "location": 0, "length": 8}],
                                                 [7, {"AXValueType": 4, "location": 0, "length": 8}],
                                                 [8, {"AXValueType": 4, "location": 8, "length": 10}]]}}}]})");
    ASSERT_NE(app, nullptr);
    struct Case {
        uint32_t caret;
        int32_t direction;
        int64_t expected;  // the new caret, -1 for the boundary
        SPTRange passed;   // the line highlighted
    };
    // Forward from 0 puts the caret at 8 and highlights the line (8, 10), the one arrived at.
    // Backward from 8 does the same with (0, 8). At either end the movement is refused, and the
    // highlight is emptied.
    const Case cases[] = {
        {0, 1, 8, {8, 10}},
        {8, 1, -1, {0x7FFFFFFF, 0}},
        {8, 2, 0, {0, 8}},
        {0, 2, -1, {0x7FFFFFFF, 0}},
    };
    auto field = element(app, 1);
    setCurrent(field);
    for (const auto& c : cases) {
        // The cases share one field, so each has to put the caret at its own start.
        onThread([&] { field->setSelectedTextRange(SPTRange{c.caret, 0}, false); });
        clearOutput();
        onThread([&] {
            T::line(m(), command(c.direction == 1 ? SPTEventCommandNextLine : SPTEventCommandPreviousLine));
            EXPECT_EQ(T::highlighted(m()), c.passed) << c.caret << " " << c.direction;
        });
        const std::string what = std::to_string(c.caret) + " direction " + std::to_string(c.direction);
        if (c.expected < 0) {
            EXPECT_EQ(soundsPlayed("WrapBoundary"), 1u) << what;
            EXPECT_EQ(selection(field).location, c.caret) << what;
        } else {
            // Without the application's own answer about lines, this value would be a single line,
            // as it has no line break, and no movement could reach 8.
            EXPECT_EQ(selection(field), (SPTRange{static_cast<uint32_t>(c.expected), 0})) << what;
        }
    }
}

// A line's frame is the screen's, wherever the page's window is; bounds the application does not
// give stay none, so that the line counts as missing.
TEST_F(SPTTextTest, LineFramesInAWindowAreOnTheScreenAndMissingBoundsStayNone) {
    // The context's origin of (0, 50) is what sets apart window and screen coordinates in this
    // page.
    auto app = serve(R"({"bundleIdentifier": "com.kestros.windowed", "pid": 4303,
      "contexts": [{"id": 7, "origin": [0, 50]}], "elements": [
      {"id": 1, "label": "Page", "traits": ["webContent", "staticText"], "frame": [0, 40, 300, 200], "context": 7,
       "attributes": {"4003": [10, 19], "94003?": {"byParameter": [[10, 19]]},
                      "94000?": {"AXValueType": 3, "x": 0, "y": 40, "width": 300, "height": 20},
                      "94001?": {"byParameter": [[[10, 19], ["Ferry times"]]]}}},
      {"id": 2, "label": "Log", "value": "Quay 7 at dawn", "traits": ["textArea"], "frame": [0, 40, 200, 80], "context": 7,
       "attributes": {"92506?": {"AXValueType": 3, "x": 0, "y": 0, "width": 0, "height": 0}}}]})");
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 1));
    clearOutput();
    onThread([&] { T::line(m(), command(SPTEventCommandNextLine)); });
    EXPECT_EQ(lastSaid(), "Ferry times");
    // The line's bounds start at y 40 in the window; the origin adds 50 and gives 90. The x of 0
    // and the size stay the same.
    onThread([&] { EXPECT_EQ(A::lineFrame(m()), (SPTRect{0, 90, 300, 20})); });
    settle();
    setCurrent(element(app, 2));
    clearOutput();
    onThread([&] {
        // Plants a frame left from earlier, so the check shows that the movement clears it and not
        // merely that it was never set.
        A::lineFrame(m()) = SPTRect{5, 5, 5, 5};
        T::word(m(), 1);
        // The application answers a rectangle of zeros here. Adding the window's origin to it
        // would give a frame at y 50 that looks real, so it has to stay empty.
        EXPECT_EQ(A::lineFrame(m()), SPTRect{});
    });
    settle();
}

TEST_F(SPTTextTest, AWordOfATextAreaPlacesTheLineFrameAndNamesItsData) {
    // 92506 the bounds of the word spoken (its stored length is one less), 92513 the data there.
    auto app = serve(R"({"bundleIdentifier": "com.kestros.notes", "elements": [
      {"id": 1, "label": "Log", "value": "Quay 7 at dawn", "traits": ["textArea"], "frame": [0, 40, 200, 80],
       "attributes": {"92506?": {"byParameter": [[{"AXValueType": 4, "location": 0, "length": 4},
                                                  {"AXValueType": 3, "x": 0, "y": 40, "width": 40, "height": 20}],
                                                 [{"AXValueType": 4, "location": 0, "length": 1},
                                                  {"AXValueType": 3, "x": 0, "y": 40, "width": 10, "height": 20}]]},
                      "92513?": "address:Quay%207"}},
      {"id": 2, "label": "Menu", "traits": ["button"], "frame": [0, 450, 100, 20]}]})");
    ASSERT_NE(app, nullptr);
    struct Case {
        int unit;
        SPTRect frame;
        bool namesData;
    };
    // 92513 gives the same answer whatever range it is asked for. That a character does not name
    // the address is therefore the movement's doing, not the application's.
    const Case cases[] = {{2, {0, 40, 40, 20}, true}, {1, {0, 40, 10, 20}, false}};
    for (const auto& c : cases) {
        // Leaving for the button and coming back makes the text area newly current, so each case
        // starts at the beginning of the text.
        setCurrent(element(app, 2));
        setCurrent(element(app, 1));
        clearOutput();
        onThread([&] {
            if (c.unit == 1) T::character(m(), command(SPTEventCommandNextCharacter));
            else T::word(m(), 1);
            EXPECT_EQ(A::lineFrame(m()), c.frame) << c.unit;
        });
        EXPECT_EQ(saidSomething(SPTLocalizedText("data-detector.address")), c.namesData) << c.unit << ": " << lastSaid();
        settle();
    }
}

TEST_F(SPTTextTest, SelectingByLineReachesTheLineEndThenTheNextLine) {
    // 4002 the line end of the selection, 4001 its line start, 94009 the line at a position.
    auto app = serve(R"({"bundleIdentifier": "com.kestros.notes", "elements": [
      {"id": 1, "label": "Body", "value": "ab cd\nef gh", "traits": ["textEntry", "isEditing"], "frame": [0, 40, 200, 40],
       "attributes": {"2005": {"AXValueType": 4, "location": 0, "length": 0}, "4002": 5, "4001": 0,
                      "94009?": {"byParameter": [[6, {"AXValueType": 4, "location": 6, "length": 5}]]}}}]})");
    ASSERT_NE(app, nullptr);
    auto field = element(app, 1);
    setCurrent(field);
    onThread([&] {
        // Type 2 makes each step a line, and the mode has to be on for the type to count.
        T::selectionRotorMode(m()) = true;
        T::selectionType(m()) = 2;
    });
    // The first step runs to 5, the line end from 4002. The selection then ends there already, so
    // the second step asks for the line at 6, past the line break, gets (6, 5) and ends at 6 + 5 =
    // 11. The step to the left goes back to the line start from 4001, which is 0, and leaves an
    // empty selection.
    const std::pair<const char*, SPTRange> steps[] = {
        {SPTEventCommandSelectRight, {0, 5}},   // to the line's end
        {SPTEventCommandSelectRight, {0, 11}},  // at the end already: the next line's end
        {SPTEventCommandSelectLeft, {0, 0}},    // back to the line's start
    };
    for (const auto& [name, expected] : steps) {
        onThread([&] {
            T::shouldUpdateRotor(m()) = false;
            T::select(m(), command(name));
            // No rotor update is asked while the text-selection rotor is on.
            EXPECT_FALSE(T::shouldUpdateRotor(m())) << name;
        });
        EXPECT_EQ(selection(field), expected) << name;
    }
}

TEST_F(SPTTextTest, ABoundsWithoutAreaIsNotShownAsTheCursor) {
    // The word's bounds have a place but no width (as a caret's do).
    auto app = serve(R"({"bundleIdentifier": "com.kestros.notes", "elements": [
      {"id": 1, "label": "Title", "value": "teh cat", "traits": ["textEntry", "isEditing"], "frame": [0, 40, 200, 40],
       "attributes": {"2005": {"AXValueType": 4, "location": 0, "length": 0},
                      "92506?": {"AXValueType": 3, "x": 4, "y": 44, "width": 0, "height": 20}}}]})");
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 1));
    auto* display = SPTDisplayManager::displayManager();
    ASSERT_NE(display, nullptr);
    onThread([&] { T::word(m(), 1); });
    display->waitUntilIdle();
    // The caret moves all the same; the missing width affects only what the display shows.
    EXPECT_EQ(soundsPlayed("InsertionPoint"), 1u);
    EXPECT_NE(display->currentCursorFrame(), (SPTRect{4, 44, 0, 20}));
}

TEST_F(SPTTextTest, ReadWordCyclesThroughTheWordItsLettersAndTheirPhoneticWords) {
    auto app = serve(R"({"bundleIdentifier": "com.kestros.notes", "elements": [
      {"id": 1, "label": "Pier", "value": "go cat", "traits": ["textArea"], "frame": [0, 40, 200, 40]},
      {"id": 2, "label": "Title", "value": "hello world", "traits": ["textEntry", "isEditing"], "frame": [0, 90, 200, 40],
       "attributes": {"2005": {"AXValueType": 4, "location": 6, "length": 0}}}]})");
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 1));
    const auto language = workspace_->selectedLanguage();
    // Falls back to the character itself where the language has no phonetic word, so the expected
    // text exists in either case.
    auto phonetic = [&](const char* c) { return SPTPhoneticDescription(std::string(c), language).value_or(c); };
    // The unit last spoken is "cat" (3..5; the stored length is one less).
    onThread([&] { T::setUnitRange(m(), SPTOutputRange{3, 2}); });
    clearOutput();
    // Three forms take turns, and the fourth call shows that the cycle returns to the whole word.
    for (int i = 0; i < 4; ++i) onThread([&] { T::readWord(m()); });
    auto all = sent();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(joined(all[0]), "cat");
    // The letters go out as one text joined with commas, not as one action for each.
    EXPECT_EQ(joined(all[1]), "c, a, t");
    EXPECT_EQ(joined(all[2]), phonetic("c") + ", " + phonetic("a") + ", " + phonetic("t"));
    EXPECT_EQ(joined(all[3]), "cat");

    // A blank inside the unit is named by the punctuation table.
    setCurrent(element(app, 1));
    // In "go cat" this covers positions 1 to 3: the o, the blank and the c.
    onThread([&] { T::setUnitRange(m(), SPTOutputRange{1, 2}); });
    clearOutput();
    onThread([&] { T::readWord(m()); });
    onThread([&] { T::readWord(m()); });
    const auto space = SPTLocalizedStringForCharacter(U' ', "UnicodeHex.", kSPTOutputPunctuationTable, language).value_or(" ");
    // The cycle has begun again with the whole unit, so the letters are in the second request.
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(joined(sent()[1]), "o, " + space + ", c");

    // Editing: the word at the caret.
    setCurrent(element(app, 2));
    clearOutput();
    onThread([&] { T::readWord(m()); });
    // The caret stands at 6, in front of "world". In a field being edited this decides, and no
    // spoken unit is needed.
    EXPECT_EQ(lastSaid(), "world");

    // No unit spoken, or a unit past the end: the boundary.
    setCurrent(element(app, 1));
    clearOutput();
    // A default range means that no unit has been spoken.
    onThread([&] { T::setUnitRange(m(), SPTOutputRange{}); });
    onThread([&] { T::readWord(m()); });
    // The value has six characters, so a unit at 40 lies outside it, as one left over from a
    // longer text would. It must not be used to cut the text.
    onThread([&] { T::setUnitRange(m(), SPTOutputRange{40, 2}); });
    onThread([&] { T::readWord(m()); });
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(soundsPlayed("WrapBoundary"), 2u);
}

TEST_F(SPTTextTest, SelectingByCharacterGrowsAndShrinksFromTheAnchor) {
    auto app = serve(editorFixture("The harbour gate", 5));
    ASSERT_NE(app, nullptr);
    auto field = element(app, 1);
    setCurrent(field);
    struct Step {
        const char* command;
        SPTRange expected;
        bool boundary;
    };
    // The anchor is the caret's place, 5. Two steps right give lengths 1 and 2, two steps left
    // take them back, and a fifth step would pass the anchor and is refused.
    const Step steps[] = {
        {SPTEventCommandSelectRight, {5, 1}, false}, {SPTEventCommandSelectRight, {5, 2}, false},
        {SPTEventCommandSelectLeft, {5, 1}, false},  {SPTEventCommandSelectLeft, {5, 0}, false},
        {SPTEventCommandSelectLeft, {5, 0}, true},
    };
    for (const auto& step : steps) {
        clearOutput();
        onThread([&] { T::select(m(), command(step.command)); });
        EXPECT_EQ(selection(field), step.expected) << step.command;
        EXPECT_EQ(soundsPlayed("WrapBoundary"), step.boundary ? 1u : 0u) << step.command;
        // Each step plays exactly one of the two sounds, depending on whether the selection
        // changed.
        EXPECT_EQ(soundsPlayed("InsertionPoint"), step.boundary ? 0u : 1u) << step.command;
    }
    // Growing spoke the character added and the selected word.
    clearOutput();
    // The selection is (5, 0) again after the steps, so this adds the character at 5, the a of
    // "harbour".
    onThread([&] { T::select(m(), command(SPTEventCommandSelectRight)); });
    EXPECT_EQ(lastSaid(), "a | " + SPTLocalizedText("element.selected.text"));
}

TEST_F(SPTTextTest, SelectionGranularitiesFollowTheSelectionRotor) {
    struct Case {
        int32_t type;  // 1 word, 3 page, 4 all
        uint32_t caret, length, anchor;
        const char* command;
        SPTRange expected;
        bool boundary;
    };
    // In "The harbour gate" the word at 4 is 7 long, "gate" starts at 12, and the whole value has
    // 16 characters. That gives (4, 7) by word, (12, 4) by page and (0, 16) for everything. In the
    // second case the selection (0, 3) lies before the anchor at 4, so it stays as it is.
    const Case cases[] = {
        // By word from the caret: to the end of the word; before the anchor forward is refused.
        {1, 4, 0, 4, SPTEventCommandSelectRight, {4, 7}, false},
        {1, 0, 3, 4, SPTEventCommandSelectRight, {0, 3}, true},
        {1, 4, 7, 4, SPTEventCommandSelectLeft, {4, 0}, false},
        // Select all forward takes the whole value; backward collapses to the start.
        {4, 4, 2, 4, SPTEventCommandSelectRight, {0, 16}, false},
        {4, 4, 2, 4, SPTEventCommandSelectLeft, {4, 0}, false},
        // By page: to the end of the value, and back to nothing.
        {3, 12, 0, 12, SPTEventCommandSelectRight, {12, 4}, false},
        {3, 12, 0, 12, SPTEventCommandSelectLeft, {12, 0}, true},
    };
    for (const auto& c : cases) {
        auto app = serve(editorFixture("The harbour gate", c.caret, c.length));
        ASSERT_NE(app, nullptr);
        auto field = element(app, 1);
        setCurrent(field);
        onThread([&] {
            T::selectionType(m()) = c.type;
            T::selectionRotorMode(m()) = true;
        });
        // A selection does not tell from which end it was made, so the anchor is set by hand to
        // fit the case.
        onThread([&] { T::anchor(m()) = static_cast<int32_t>(c.anchor); });
        clearOutput();
        onThread([&] { T::select(m(), command(c.command)); });
        const std::string what = std::to_string(c.type) + " " + c.command + " from " + std::to_string(c.caret) + "," +
                                 std::to_string(c.length);
        EXPECT_EQ(selection(field), c.expected) << what;
        EXPECT_EQ(soundsPlayed("WrapBoundary"), c.boundary ? 1u : 0u) << what;
        app->unregisterInProcess();
        apps_.clear();
    }
}

TEST_F(SPTTextTest, SelectingInAWebPageAsksThePageToGrowOrShrinkItsSelection) {
    // 2015 grows the page's selection, 2016 shrinks it.
    auto app = serve(R"({"bundleIdentifier": "com.kestros.browser", "elements": [
      {"id": 1, "label": "Timetable", "value": "Ferry at noon", "traits": ["webContent", "staticText"], "frame": [0, 40, 300, 40],
       "actions": [2015, 2016]}]})");
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 1));
    onThread([&] {
        // With the mode on and type 1, the page is asked to change its selection by words.
        T::selectionRotorMode(m()) = true;
        T::selectionType(m()) = 1;
        T::shouldUpdateRotor(m()) = false;
        T::select(m(), command(SPTEventCommandSelectRight));
        // In a web page the update is asked for even though the selection rotor is on, unlike in
        // an editable field.
        EXPECT_TRUE(T::shouldUpdateRotor(m()));
        T::select(m(), command(SPTEventCommandSelectLeft));
    });
    auto log = app->actionLog();
    // One action for each command. This page names no web area of its own, so no second action
    // goes out beside it.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("action 2015 element 1"), std::string::npos) << log[0];
    EXPECT_NE(log[1].find("action 2016 element 1"), std::string::npos) << log[1];
    EXPECT_EQ(soundsPlayed("WrapBoundary"), 0u);
}

TEST_F(SPTTextTest, ASelectionThatAppearsOrGoesAsksForARotorUpdate) {
    auto app = serve(editorFixture("The harbour gate", 5));
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 1));
    onThread([&] {
        // Cleared before each step, so that a true afterwards can only come from that step.
        T::shouldUpdateRotor(m()) = false;
        T::select(m(), command(SPTEventCommandSelectRight));
        // (5, 0) became (5, 1): where there was a caret, there is now a selection.
        EXPECT_TRUE(T::shouldUpdateRotor(m()));
        T::shouldUpdateRotor(m()) = false;
        T::select(m(), command(SPTEventCommandSelectRight));  // (5,1) to (5,2): still a selection
        EXPECT_FALSE(T::shouldUpdateRotor(m()));
    });
}

TEST_F(SPTTextTest, TheSelectionRotorStepsThroughItsFiveTypes) {
    auto app = serve(editorFixture("x", 0));
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 1));
    clearOutput();
    // Starting from character, 0, the type goes to 1 and 2, then back to 1 and 0, and the last
    // step wraps round to 4. Each step speaks the type it arrives at.
    onThread([&] { T::selectionRotor(m(), 1); });
    onThread([&] { T::selectionRotor(m(), 1); });
    onThread([&] { T::selectionRotor(m(), 2); });
    onThread([&] { T::selectionRotor(m(), 2); });
    onThread([&] { T::selectionRotor(m(), 2); });
    onThread([&] {
        // Stepping through the types is enough to turn the mode on.
        EXPECT_TRUE(T::selectionRotorMode(m()));
        EXPECT_EQ(T::selectionType(m()), 4);
    });
    auto all = sent();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(joined(all[0]), SPTLocalizedText("search.rotor.select.word"));
    EXPECT_EQ(joined(all[1]), SPTLocalizedText("search.rotor.select.line"));
    EXPECT_EQ(joined(all[2]), SPTLocalizedText("search.rotor.select.word"));
    EXPECT_EQ(joined(all[3]), SPTLocalizedText("search.rotor.select.character"));
    EXPECT_EQ(joined(all[4]), SPTLocalizedText("text.operation.selectAll"));
}

TEST_F(SPTTextTest, RowMovementSpeaksTheRowAndStopsAtTheLastOne) {
    // 2027 rows (location, count), 2028 columns, 92511 the cell at [row, column].
    auto app = serve(R"({"bundleIdentifier": "com.kestros.tides", "pid": 4301, "elements": [
      {"id": 1, "label": "Monday", "traits": ["staticText"], "frame": [0, 40, 100, 30],
       "attributes": {"2027": {"AXValueType": 4, "location": 0, "length": 1}, "2028": {"AXValueType": 4, "location": 0, "length": 1},
                      "92511?": {"byParameter": [[[1, 0], {"AXElementToken": true, "AXElementPid": 4301, "AXElementID": 2}]]}}},
      {"id": 2, "label": "Tuesday", "traits": ["staticText"], "frame": [0, 70, 100, 30],
       "attributes": {"2027": {"AXValueType": 4, "location": 1, "length": 1}, "2028": {"AXValueType": 4, "location": 0, "length": 1},
                      "92511?": {"byParameter": [[[0, 0], {"AXElementToken": true, "AXElementPid": 4301, "AXElementID": 1}]]}}}]})");
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 1));
    clearOutput();
    // Monday is in row 0, so the movement asks for the cell at [1, 0], the same column one row on.
    onThread([&] { T::row(m(), 1); });
    onThread([&] { EXPECT_EQ(A::current(m())->label().value_or(""), "Tuesday"); });
    // The number spoken is the row's location as the application gives it, 1 for Tuesday.
    EXPECT_NE(lastSaid().find(SPTFillFormat(SPTLocalizedText("row.change"), {"1"})), std::string::npos) << lastSaid();
    EXPECT_NE(lastSaid().find("Tuesday"), std::string::npos) << lastSaid();
    clearOutput();
    // Tuesday answers only for the cell at [0, 0]. With no cell at [2, 0], the movement is refused
    // and the current element stays.
    onThread([&] { T::row(m(), 1); });  // past the last row
    EXPECT_EQ(soundsPlayed("WrapBoundary"), 1u);
    EXPECT_TRUE(sent().empty());
    onThread([&] { EXPECT_EQ(A::current(m())->label().value_or(""), "Tuesday"); });
}

// With the screen reader's own string tables, for checks of what fills their formats.
class SPTTextWithStringsTest : public SPTTextTest {
protected:
    // Set before the start, so that the tables are found when the strings are first loaded.
    void beforeStart() override { setEnvironment("KESTROS_BUNDLE_PATH", SPT_RESOURCES_DIR); }
};

TEST_F(SPTTextWithStringsTest, RowAndFontSizeNumbersAreWrittenInTheSelectedLanguage) {
    auto app = serve(R"({"bundleIdentifier": "com.kestros.tides", "pid": 4303, "elements": [
      {"id": 1, "label": "Monday", "traits": ["staticText"], "frame": [0, 40, 100, 30],
       "attributes": {"2027": {"AXValueType": 4, "location": 1233, "length": 1}, "2028": {"AXValueType": 4, "location": 0, "length": 1},
                      "92511?": {"byParameter": [[[1234, 0], {"AXElementToken": true, "AXElementPid": 4303, "AXElementID": 2}]]}}},
      {"id": 2, "label": "Tuesday", "traits": ["staticText"], "frame": [0, 70, 100, 30],
       "attributes": {"2027": {"AXValueType": 4, "location": 1234, "length": 1}, "2028": {"AXValueType": 4, "location": 0, "length": 1}}}]})");
    ASSERT_NE(app, nullptr);
    struct Case {
        const char* language;
        const char* row;
        const char* size;
    };
    // The row's location is 1234, large enough to need a grouping sign, and 14.5 needs a decimal
    // sign. Danish uses the two signs the other way round from English, so a number written in the
    // wrong language cannot pass.
    const Case cases[] = {{"en", "1,234", "14.5"}, {"da", "1.234", "14,5"}};
    // The workspace's language is put back at the end.
    const auto before = workspace_->selectedLanguage();
    for (const auto& c : cases) {
        // The case before ended on Tuesday, so each one returns to Monday first.
        setCurrent(element(app, 1));
        // After the move: a new current element drops a language that no rotor item offers.
        workspace_->setSelectedLanguage(c.language);
        onThread([&] {
            // Made anew for each language, because the call replaces the stored size with 14.5,
            // and an unchanged size would not be named.
            Value stored = Value::dictionary({{"AXFontSize", Value(12.0)}});
            EXPECT_EQ(T::fontChange(m(), Value::dictionary({{"AXFontSize", Value(14.5)}}), &stored, true),
                      ", " + SPTFillFormat(SPTLocalizedText("font.size.format", c.language), {c.size}))
                << c.language;
        });
        clearOutput();
        onThread([&] { T::row(m(), 1); });
        const std::string row = SPTFillFormat(SPTLocalizedText("row.change", c.language), {c.row});
        // Without a table the key stands for its own text. It has no place for the number, and the
        // check below would then compare bare keys.
        ASSERT_NE(row, "row.change") << "the string table is not loaded";
        EXPECT_NE(lastSaid().find(row), std::string::npos) << c.language << ": " << lastSaid();
    }
    workspace_->setSelectedLanguage(before);
}

TEST_F(SPTTextTest, WebTextIsSpokenInTheLanguageChosenForItsWebsite) {
    // 2105 is the page address; the language rotor keeps the wearer's choice under its origin.
    const char* urls[] = {"https://Harbour.Example.org:8443/tides?day=2", "https://HAFEN-ÖSTER.example/karte",
                          "http://pilot@Quay.example/"};
    const auto before = workspace_->websiteLanguageMappingOverrides();
    for (const char* url : urls) {
        auto app = serve(R"({"bundleIdentifier": "com.kestros.browser", "elements": [
          {"id": 1, "label": "Tide table", "language": "en", "traits": ["webContent", "staticText"], "frame": [0, 40, 300, 40],
           "attributes": {"2105": ")" + std::string(url) + R"("}}]})");
        ASSERT_NE(app, nullptr);
        // The key comes from SPTWebsiteOriginOfURL, so the check is that the element's lookup
        // arrives at the same key as that function, not which form the key has.
        const auto key = SPTWebsiteOriginOfURL(url);
        ASSERT_TRUE(key.has_value()) << url;
        workspace_->setWebsiteLanguageMappingOverrides(Value::dictionary({{*key, Value("da-DK")}}));
        // The element says "en" for itself; the choice stored for the website wins over it.
        EXPECT_EQ(element(app, 1)->descriptionLanguage(), std::optional<std::string>("da-DK")) << url;
        app->unregisterInProcess();
        apps_.clear();
    }
    // Puts back the mapping that was there before the loop.
    workspace_->setWebsiteLanguageMappingOverrides(before);
}

// Records where the manager places the page's selection (94013, a parameterized read no action
// log shows) on the way to a fixture.
class SelectionPlacingProvider : public kestros::accessibility::AXElementProvider {
public:
    explicit SelectionPlacingProvider(kestros::accessibility::AXFixtureApplicationPtr app) : app_(std::move(app)) {}
    // Has the fixture's own process number, so that the elements' tokens, which carry that number,
    // lead here too.
    int32_t pid() const override { return app_->pid(); }
    std::optional<Value> copyAttribute(uint64_t e, kestros::accessibility::AXAttribute a) override {
        return app_->copyAttribute(e, a);
    }
    std::map<kestros::accessibility::AXAttribute, Value> copyAttributes(
        uint64_t e, const std::vector<kestros::accessibility::AXAttribute>& as) override {
        return app_->copyAttributes(e, as);
    }
    // Passed on as its own call and not rebuilt from copyAttributes, so that "no answer" stays
    // apart from an empty map.
    std::optional<std::map<kestros::accessibility::AXAttribute, Value>> copyAttributesIfAnswered(
        uint64_t e, const std::vector<kestros::accessibility::AXAttribute>& as) override {
        return app_->copyAttributesIfAnswered(e, as);
    }
    std::optional<Value> copyParameterizedAttribute(uint64_t e, kestros::accessibility::AXAttribute a, const Value& p) override {
        // Only the placing of the selection is noted; other reads just pass through. A marker that
        // is not a string is noted by its description.
        if (a == 94013) {
            // Guards the list, since the manager's reads and the test's takePlaced need not be on
            // one thread. The lock is released before the fixture is asked.
            std::lock_guard lock(mutex_);
            placed_.push_back(p.isString() ? p.stringValue() : p.description());
        }
        return app_->copyParameterizedAttribute(e, a, p);
    }
    bool setAttribute(uint64_t e, kestros::accessibility::AXAttribute a, const Value& v) override {
        return app_->setAttribute(e, a, v);
    }
    // Actions reach the fixture, so its actionLog still lists them while this provider stands in
    // front of it.
    bool performAction(uint64_t e, kestros::accessibility::AXAction a, const Value& v) override {
        return app_->performAction(e, a, v);
    }
    bool isValid(uint64_t e) override { return app_->isValid(e); }
    std::optional<uint64_t> hitTest(kestros::accessibility::AXPoint p, uint64_t start) override { return app_->hitTest(p, start); }
    std::vector<uint64_t> nextElements(uint64_t e, uint32_t count, bool forward) override {
        return app_->nextElements(e, count, forward);
    }
    std::optional<kestros::accessibility::AXPoint> convertPoint(kestros::accessibility::AXPoint p, uint32_t c, bool toScreen) override {
        return app_->convertPoint(p, c, toScreen);
    }
    // Hands over the list and empties it in one step under the lock, so a placement belongs to one
    // caller only.
    std::vector<std::string> takePlaced() {
        std::lock_guard lock(mutex_);
        return std::exchange(placed_, {});
    }

private:
    kestros::accessibility::AXFixtureApplicationPtr app_;
    std::mutex mutex_;
    std::vector<std::string> placed_;
};

TEST_F(SPTTextTest, WebSelectionStartsAtTheMarkerOfWhatWasLastRead) {
    // 2305 the page's marker range, 94012 a marker's place in the page, 94014 the markers of a
    // range, 2092 the web area that hears of the selection too; 2015/2016 grow and shrink it.
    auto app = serve(R"({"bundleIdentifier": "com.kestros.browser", "pid": 4304, "elements": [
      {"id": 1, "label": "Harbour hours", "traits": ["webContent", "staticText"], "frame": [0, 40, 300, 40],
       "actions": [2015, 2016],
       "attributes": {"2305": ["p0", "p9"], "2092": {"AXElementToken": true, "AXElementPid": 4304, "AXElementID": 2},
         "94012?": {"byParameter": [["p0", {"AXValueType": 4, "location": 100, "length": 0}]]},
         "94014?": {"byParameter": [[{"AXValueType": 4, "location": 103, "length": 4}, ["r1", "r2"]],
                                    [{"AXValueType": 4, "location": 3, "length": 4}, ["u1", "u2"]],
                                    [{"AXValueType": 4, "location": 3, "length": 0}, ["z1"]]]}}},
      {"id": 2, "label": "Page", "traits": ["webContent"], "frame": [0, 0, 320, 480], "actions": [2015, 2016]}]})");
    ASSERT_NE(app, nullptr);
    auto placing = std::make_shared<SelectionPlacingProvider>(app);
    // Registers the recorder under the same application info, so the manager's reads go through it
    // from here on.
    kestros::accessibility::registerInProcessApplication(app->info(), placing);
    // A marker is kept as the bytes of an encoded property list. Encoding a plain name lets the
    // recorder show it as readable text when it is sent out. A failed encoding gives empty bytes,
    // which count as no marker.
    auto marker = [](const char* name) {
        auto bytes = kestros::plist::encodeBinary(Value(name));
        return bytes.ok() ? std::vector<uint8_t>(bytes.value().begin(), bytes.value().end()) : std::vector<uint8_t>{};
    };
    struct Case {
        const char* name;
        const char* textMarkerStart;  // with a current text marker: the start of its line
        int32_t unitIndex;
        std::vector<Value> line;
        SPTOutputRange unit;
        const char* alreadySelected;
        std::vector<std::string> placed;
    };
    // The sources are tried in turn. A current marker gives its line's start. In a line of two
    // parts the unit is shifted by the place of the page's first marker, 100 + 3 = 103, and the
    // range (103, 4) answers r1. A unit of length 0 falls back to the item's own marker l1, not to
    // z1. With no line, the range (3, 4) is asked as it is and answers u1. An index of 0x7FFFFFFF
    // means nothing was read, so nothing is placed.
    const std::vector<Case> cases = {
        {"the web line's start", "s1", 0, {}, {3, 4}, nullptr, {"s1"}},
        {"nothing read yet", nullptr, static_cast<int32_t>(0x7FFFFFFF), {}, {3, 4}, nullptr, {}},
        {"an item of a two-part line, refined in the page", nullptr, 0, {Value("l1"), Value("l2")}, {3, 4}, nullptr, {"r1"}},
        {"an item of a two-part line without a unit", nullptr, 0, {Value("l1"), Value("l2")}, {3, 0}, nullptr, {"l1"}},
        {"the unit last spoken", nullptr, 0, {}, {3, 4}, nullptr, {"u1"}},
        {"a selection already made stays", "s1", 0, {}, {3, 4}, "Harbour", {}},
    };
    for (const auto& c : cases) {
        setCurrent(element(app, 1));
        onThread([&] {
            T::textMarker(m()) = c.textMarkerStart ? marker("e1") : std::vector<uint8_t>{};
            // Emptied first, so that a start marker from the case before cannot remain in a case
            // that has none.
            T::textMarkerRange(m()) = SPTTextMarkerRange{};
            if (c.textMarkerStart) T::textMarkerRange(m()).startMarker = marker(c.textMarkerStart);
            T::lineArray(m()) = c.line;
            T::setUnitIndex(m(), c.unitIndex);
            T::setUnitRange(m(), c.unit);
            // A text already selected means that the selection has its place. Placing it again
            // would throw away what the user has chosen so far.
            T::webSelectionText(m()) = c.alreadySelected ? std::optional<std::string>(c.alreadySelected) : std::nullopt;
        });
        // Drops what making the element current may have placed, so only the command's own
        // placements are compared.
        placing->takePlaced();
        const size_t logged = app->actionLog().size();
        onThread([&] { T::select(m(), command(SPTEventCommandSelectRight)); });
        EXPECT_EQ(placing->takePlaced(), c.placed) << c.name;
        // Then the selection grows by a character (no selection rotor), on the element and on
        // its web area.
        const auto log = app->actionLog();
        // Two new entries, the element before its web area, even in the cases where no marker was
        // placed.
        ASSERT_EQ(log.size(), logged + 2) << c.name;
        EXPECT_NE(log[logged].find("action 2015 element 1 \"Harbour hours\" value character"), std::string::npos)
            << log[logged];
        EXPECT_NE(log[logged + 1].find("action 2015 element 2 \"Page\" value character"), std::string::npos)
            << log[logged + 1];
    }
    // Backwards by word on the selection rotor (type 1): the element shrinks its selection, while
    // its web area is still told to grow it.
    setCurrent(element(app, 1));
    onThread([&] {
        T::selectionRotorMode(m()) = true;
        T::selectionType(m()) = 1;
        T::shouldUpdateRotor(m()) = false;
    });
    // The log is not cleared between the steps, so new entries are counted from its present size.
    const size_t logged = app->actionLog().size();
    onThread([&] {
        T::select(m(), command(SPTEventCommandSelectLeft));
        EXPECT_TRUE(T::shouldUpdateRotor(m()));
    });
    const auto log = app->actionLog();
    ASSERT_EQ(log.size(), logged + 2);
    EXPECT_NE(log[logged].find("action 2016 element 1 \"Harbour hours\" value word"), std::string::npos) << log[logged];
    EXPECT_NE(log[logged + 1].find("action 2015 element 2 \"Page\" value word"), std::string::npos) << log[logged + 1];
}

TEST_F(SPTTextTest, AWebLineIsSpokenItemByItemSkippingBlankText) {
    // Markers are numbers: 4003 an element's range, 94003 a line's end, 94004 the next marker,
    // 94001 the line's items (adjacent texts come as one). The links answer for the lines after
    // them, as any element of the page does.
    auto app = serve(R"({"bundleIdentifier": "com.kestros.browser", "pid": 4302, "elements": [
      {"id": 1, "label": "Page", "traits": ["webContent", "staticText"], "frame": [0, 40, 300, 200],
       "attributes": {"4003": [10, 49], "94003?": {"byParameter": [[10, 19]]},
                      "94000?": {"AXValueType": 3, "x": 0, "y": 40, "width": 300, "height": 20},
                      "94001?": {"byParameter": [[[10, 19], ["Ferry times",
                                                             {"AXElementToken": true, "AXElementPid": 4302, "AXElementID": 2},
                                                             "   ",
                                                             {"AXElementToken": true, "AXElementPid": 4302, "AXElementID": 3}]]]}}},
      {"id": 2, "label": "Summer", "traits": ["webContent", "link"], "frame": [0, 60, 60, 20],
       "attributes": {"4003": [12, 15], "94004?": {"byParameter": [[19, 20]]}, "94003?": {"byParameter": [[20, 29]]},
                      "94001?": {"byParameter": [[[20, 29], ["   ",
                                                             {"AXElementToken": true, "AXElementPid": 4302, "AXElementID": 3}]]]}}},
      {"id": 3, "label": "Winter", "traits": ["webContent", "link"], "frame": [80, 60, 60, 20],
       "attributes": {"4003": [25, 33], "94004?": {"byParameter": [[33, 40]]}, "94003?": {"byParameter": [[40, 49]]},
                      "94001?": {"byParameter": [[[40, 49], ["Ferry office"]]]}}}]})");
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 1));
    clearOutput();
    // Each call is a separate movement, so the place in the line has to be kept by the manager
    // between calls.
    auto next = [&] { onThread([&] { T::line(m(), command(SPTEventCommandNextLine)); }); };
    next();
    // The first movement covers the line from 10 to 19 but speaks only its first item; the rest
    // waits for further movements.
    EXPECT_EQ(lastSaid(), "Ferry times");
    onThread([&] { EXPECT_EQ(A::lineFrame(m()), (SPTRect{0, 40, 300, 20})); });
    next();
    // Searched for and not compared in full, since an element that becomes current may say more
    // than its label.
    EXPECT_NE(lastSaid().find("Summer"), std::string::npos) << lastSaid();
    // The link became current, which ends the line: the next movement starts the following line,
    // whose leading blank is stepped over.
    onThread([&] {
        EXPECT_EQ(A::current(m())->label().value_or(""), "Summer");
        EXPECT_TRUE(T::lineArray(m()).empty());
    });
    // The first line ended at 19. The current link gives 20 as the next marker and 29 as that
    // line's end, and the first item of that line with something to say is the Winter link.
    next();
    EXPECT_NE(lastSaid().find("Winter"), std::string::npos) << lastSaid();
    // The line's last item leaves its own end marker: the walk goes on from there.
    next();
    // The Winter link's range ends at 33. From there the next marker is 40, and the line runs to
    // 49.
    EXPECT_EQ(lastSaid(), "Ferry office");
    // Four movements and four requests: the blank items were stepped over without using up a
    // movement or sending an empty text.
    ASSERT_EQ(sent().size(), 4u);
    // The line is over and the page has no next marker: the boundary.
    next();
    EXPECT_EQ(sent().size(), 4u);
    EXPECT_EQ(soundsPlayed("WrapBoundary"), 1u);
}

TEST_F(SPTTextTest, AWebLineBackwardStartsAtTheLastItem) {
    // 94002 the line's start marker.
    auto app = serve(R"({"bundleIdentifier": "com.kestros.browser", "pid": 4303, "elements": [
      {"id": 1, "label": "Page", "traits": ["webContent", "staticText"], "frame": [0, 40, 300, 200],
       "attributes": {"4003": [10, 19], "94002?": {"byParameter": [[10, 0]]},
                      "94001?": {"byParameter": [[[0, 10], ["Harbour",
                                                            {"AXElementToken": true, "AXElementPid": 4303, "AXElementID": 2},
                                                            "walk"]]]}}},
      {"id": 2, "label": "Cove", "traits": ["webContent", "link"], "frame": [0, 60, 60, 20]}]})");
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 1));
    // With no marker kept, the walk has to start from the element's own range, whose start is 10.
    onThread([&] { T::textMarker(m()).clear(); });
    clearOutput();
    auto previous = [&] { onThread([&] { T::line(m(), command(SPTEventCommandPreviousLine)); }); };
    previous();
    // From 10 the line's start is 0, so the items belong to the range 0 to 10. Going backward, the
    // last of them comes first.
    EXPECT_EQ(lastSaid(), "walk");
    previous();
    EXPECT_NE(lastSaid().find("Cove"), std::string::npos) << lastSaid();
    // The walk left the line's start marker; the page has no line before it.
    previous();
    // No third request went out; the refused movement is heard only as the boundary sound.
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(soundsPlayed("WrapBoundary"), 1u);
}

TEST_F(SPTTextTest, AWebLineInAnotherElementIsSpokenThereOnceItIsScrolledTo) {
    // 94006 names the element that holds a marker.
    auto app = serve(R"({"bundleIdentifier": "com.kestros.browser", "pid": 4304, "elements": [
      {"id": 1, "label": "Page", "traits": ["webContent", "staticText"], "frame": [0, 40, 300, 100],
       "attributes": {"4003": [10, 19], "94003?": {"byParameter": [[10, 19]]},
                      "94001?": {"byParameter": [[[10, 19], ["Boats for hire"]]]},
                      "94006?": {"AXElementToken": true, "AXElementPid": 4304, "AXElementID": 2}}},
      {"id": 2, "label": "Hire", "traits": ["webContent", "staticText"], "frame": [0, 300, 300, 40],
       "attributes": {"94000?": {"AXValueType": 3, "x": 0, "y": 300, "width": 200, "height": 20}}},
      {"id": 3, "label": "Elsewhere", "traits": ["button"], "frame": [0, 400, 100, 40]}]})");
    ASSERT_NE(app, nullptr);
    // Both runs are the same up to the scroll. The second leaves the holder while the scroll is
    // still outstanding.
    for (bool movedAway : {false, true}) {
        setCurrent(element(app, 1));
        onThread([&] { T::textMarker(m()).clear(); });  // the walk starts at the page's first marker
        clearOutput();
        onThread([&] { T::line(m(), command(SPTEventCommandNextLine)); });
        // The holder is current at once; the line is spoken after the scroll.
        onThread([&] { EXPECT_EQ(A::current(m())->label().value_or(""), "Hire"); });
        // Has to come before settle(), which is what lets the scroll finish.
        if (movedAway) setCurrent(element(app, 3));
        settle();
        if (movedAway) {
            // The cursor left the holder before the scroll finished: the line is dropped.
            EXPECT_FALSE(saidSomething("Boats for hire")) << lastSaid();
        } else {
            EXPECT_EQ(lastSaid(), "Boats for hire");
            // The bounds are asked of the element that holds the line: they are those of element
            // 2, while element 1 gives none.
            onThread([&] { EXPECT_EQ(A::lineFrame(m()), (SPTRect{0, 300, 200, 20})); });
        }
    }
}

TEST_F(SPTTextTest, AWebPageOfEndlessBlankLinesEndsAtTheBoundary) {
    // Every line is blank and the next marker leads back to the same line; in the second page
    // each line lies in the other element, so the walk scrolls back and forth.
    struct Case {
        const char* name;
        bool inOtherElement;
    };
    const Case cases[] = {{"same element", false}, {"other element", true}};
    for (const auto& c : cases) {
        // Whatever marker it is asked about, the page says that the line ends at 19 and the next
        // one starts at 10, so following the markers never comes to an end by itself.
        auto page = [&](int id, int other) {
            std::string holder = c.inOtherElement ? R"(, "94006?": {"AXElementToken": true, "AXElementPid": 4305, "AXElementID": )" +
                                                        std::to_string(other) + "}"
                                                  : "";
            return R"({"id": )" + std::to_string(id) +
                   R"(, "label": "Blank", "traits": ["webContent", "staticText"], "frame": [0, 40, 300, 100],
               "attributes": {"4003": [10, 19], "94003?": 19, "94004?": 10, "94001?": [" "])" +
                   holder + "}}";
        };
        auto app = serve(R"({"bundleIdentifier": "com.kestros.browser", "pid": 4305, "elements": [)" + page(1, 2) + ", " +
                         page(2, 1) + "]}");
        ASSERT_NE(app, nullptr);
        setCurrent(element(app, 1));
        clearOutput();
        onThread([&] {
            T::textMarker(m()).clear();
            // In the first page the whole walk happens within this call, so it has to limit itself
            // for the call to return.
            T::line(m(), command(SPTEventCommandNextLine));
        });
        // In the second page the walk goes on through scrolls, and its result is known only when
        // they have run.
        settle();
        EXPECT_TRUE(sent().empty()) << c.name << ": " << lastSaid();
        // Exactly one: the walk gives up once, and does not sound the boundary for each blank
        // line.
        EXPECT_EQ(soundsPlayed("WrapBoundary"), 1u) << c.name;
        app->unregisterInProcess();
        apps_.clear();
    }
}

TEST_F(SPTTextTest, AWebLineWithNoTextAnsweredSpeaksNothing) {
    // The page answers no text for the line (not an empty list): the line is placed, nothing said.
    auto app = serve(R"({"bundleIdentifier": "com.kestros.browser", "elements": [
      {"id": 1, "label": "Page", "traits": ["webContent", "staticText"], "frame": [0, 40, 300, 100],
       "attributes": {"4003": [10, 19], "94003?": 19, "94004?": 10,
                      "94000?": {"AXValueType": 3, "x": 0, "y": 40, "width": 300, "height": 20}}}]})");
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 1));
    clearOutput();
    onThread([&] { T::line(m(), command(SPTEventCommandNextLine)); });
    EXPECT_TRUE(sent().empty()) << lastSaid();
    // A missing answer is neither a blank line to step over nor the end of the page, so there is
    // no boundary sound, although a next marker exists.
    EXPECT_EQ(soundsPlayed("WrapBoundary"), 0u);
    onThread([&] { EXPECT_EQ(A::lineFrame(m()), (SPTRect{0, 40, 300, 20})); });
}

TEST_F(SPTTextTest, MovementOnABookPageGoesToTheBookWalk) {
    // 2302 the page's text, 92702 its lines by number.
    auto app = serve(R"({"bundleIdentifier": "com.kestros.books", "elements": [
      {"id": 1, "label": "Page", "traits": ["staticText"], "frame": [0, 40, 300, 400],
       "attributes": {"2302": "Dawn came.\nThe boats.", "92702?": {"byParameter": [[0, "Dawn came."], [1, "The boats."]]}}},
      {"id": 2, "label": "Menu", "traits": ["button"], "frame": [0, 450, 100, 20]}]})");
    ASSERT_NE(app, nullptr);
    // Every element counts as book content while this is set, so the movements below take the
    // book's path.
    onThread([&] { T::readingContent(m()) = [](const SPTElementPtr&) { return true; }; });
    struct Case {
        int unit;
        std::string expected;
    };
    const Case cases[] = {{1, "D"}, {2, "Dawn"}, {3, "Dawn came."}};
    for (const auto& c : cases) {
        setCurrent(element(app, 2));
        setCurrent(element(app, 1));  // back to the page's start
        clearOutput();
        onThread([&] {
            if (c.unit == 1) T::character(m(), command(SPTEventCommandNextCharacter));
            else if (c.unit == 2) T::word(m(), 1);
            else T::line(m(), command(SPTEventCommandNextLine));
        });
        // Position 0 means that the spoken text begins with the expected one; what follows it is
        // left open.
        EXPECT_EQ(lastSaid().find(c.expected), 0u) << c.unit << ": " << lastSaid();
    }
    onThread([&] { T::readingContent(m()) = nullptr; });
}

TEST_F(SPTTextTest, AKeyboardKeyMovesTheCaretOfItsApplicationsFirstResponder) {
    auto app = serve(R"({"bundleIdentifier": "com.kestros.notes", "elements": [
      {"id": 1, "label": "Title", "value": "one two", "traits": ["textEntry", "isEditing"], "frame": [0, 40, 200, 40],
       "attributes": {"2005": {"AXValueType": 4, "location": 0, "length": 0}}},
      {"id": 2, "label": "Quay", "traits": ["keyboardKey"], "frame": [0, 300, 40, 40]}]})");
    ASSERT_NE(app, nullptr);
    struct Case {
        int unit;
        bool hasResponder;
        int64_t caret;        // the field's caret afterwards, -1 when untouched
        const char* spoken;   // what the key itself speaks, or null
    };
    // With a responder the field's caret moves and the key says nothing: to 1 by character, to 3
    // by word, and nowhere by line, as "one two" is a single line. Without one the movement stays
    // on the key, which speaks the first letter of its label for a character, nothing for a word
    // and the whole label for a line.
    const Case cases[] = {
        {1, true, 1, nullptr}, {2, true, 3, nullptr}, {3, true, -1, nullptr},  // one line: the boundary
        {1, false, -1, "Q"},   {2, false, -1, nullptr}, {3, false, -1, "Quay"},
    };
    for (const auto& c : cases) {
        auto field = element(app, 1);
        onThread([&] {
            // The cases share the field, so the caret goes back to 0 before each.
            field->setSelectedTextRange(SPTRange{0, 0}, false);
            SPTElementPtr responder = c.hasResponder ? field : nullptr;
            // Holds the responder by value, because the function is called after this block has
            // ended.
            T::firstResponderOf(m()) = [responder](const SPTElementPtr&) { return responder; };
        });
        setCurrent(element(app, 2));
        clearOutput();
        onThread([&] {
            if (c.unit == 1) T::character(m(), command(SPTEventCommandNextCharacter));
            else if (c.unit == 2) T::word(m(), 1);
            else T::line(m(), command(SPTEventCommandNextLine));
        });
        const std::string what = "unit " + std::to_string(c.unit) + (c.hasResponder ? " with" : " without") + " responder";
        // Every case starts at 0, so a caret that was not touched reads as 0.
        EXPECT_EQ(selection(field).location, c.caret < 0 ? 0u : static_cast<uint32_t>(c.caret)) << what;
        EXPECT_EQ(soundsPlayed("InsertionPoint"), c.caret < 0 ? 0u : 1u) << what;
        if (c.spoken) EXPECT_EQ(lastSaid(), c.spoken) << what;
        else EXPECT_TRUE(sent().empty()) << what << ": " << lastSaid();
    }
    onThread([&] { T::firstResponderOf(m()) = nullptr; });
}

TEST_F(SPTTextTest, FontChangesAreNamedOnceInTheirOrder) {
    auto app = serve(R"({"bundleIdentifier": "com.kestros.notes", "elements": [
      {"id": 1, "label": "Plain", "value": "x", "traits": ["textEntry", "isEditing"], "frame": [0, 40, 200, 40],
       "attributes": {"2051": false}},
      {"id": 2, "label": "Fancy", "value": "x", "traits": ["textEntry", "isEditing"], "frame": [0, 90, 200, 40],
       "attributes": {"2051": true}}]})");
    ASSERT_NE(app, nullptr);
    auto t = [](const char* key) { return SPTLocalizedText(key); };
    // Lets an empty list stand for an empty dictionary, which the cases use for text without
    // attributes.
    auto dict = [](std::initializer_list<kestros::plist::Entry> entries) { return Value::dictionary(entries); };
    struct Case {
        const char* name;
        Value fresh;
        Value stored;
        bool misspellCheck;
        // Chooses the first responder: element 1 answers false for 2051 and element 2 answers
        // true.
        bool refusesFonts;
        std::string expected;
    };
    // Each change adds a comma and its name, so the text can be put after something already
    // spoken. In the first case bold comes from the face name alone, with no AXFontBold. A family
    // that changed is named before bold; one that stayed the same is repeated after bold or
    // italic. Where font information is refused, family and size are left out, but bold and italic
    // are still named.
    const std::vector<Case> cases = {
        {"bold face with a new family",
         dict({{"AXFontName", Value("Helvetica Neue Medium")}, {"AXFontFamily", Value("Corvel Sans")}}),
         dict({{"AXFontName", Value("CorvelSans-Regular")}, {"AXFontFamily", Value("Marrowby Serif")}}), true, false,
         ", Corvel Sans, " + t("bold")},
        {"bold lost", dict({}), dict({{"AXFontBold", Value(true)}}), true, false, ", " + t("bold.not")},
        {"bold names the family", dict({{"AXFontBold", Value(true)}, {"AXFontFamily", Value("Corvel Sans")}}),
         dict({{"AXFontFamily", Value("Corvel Sans")}}), true, false, ", " + t("bold") + ", Corvel Sans"},
        {"first responder refuses font information",
         dict({{"AXFontFamily", Value("Corvel Sans")}, {"AXFontSize", Value(14.0)}, {"AXFontBold", Value(true)},
               {"AXFontItalic", Value(true)}}),
         dict({{"AXFontFamily", Value("Marrowby Serif")}, {"AXFontSize", Value(12.0)}}), true, true,
         ", " + t("bold") + ", " + t("italic")},
        {"size", dict({{"AXFontSize", Value(14.5)}}), dict({{"AXFontSize", Value(12.0)}}), true, false,
         ", " + SPTFillFormat(t("font.size.format"), {"14.5"})},
        {"misspelled only with the check", dict({{"AXTokenMisspelled", Value(true)}}), dict({}), false, false, ""},
        {"misspelled", dict({{"AXTokenMisspelled", Value(true)}}), dict({}), true, false, ", " + t("misspelled")},
        {"system font", dict({{"AXFontFamily", Value(".Corvel UI")}}), dict({}), true, false, ", " + t("system.font.name")},
        {"unknown family names nothing", dict({{"AXFontFamily", Value("Nowhere Grotesk")}}), dict({}), true, false, ""},
        {"italic with the family itself", dict({{"AXFontItalic", Value(true)}, {"AXFontFamily", Value("Tallis Mono")}}),
         dict({{"AXFontFamily", Value("Tallis Mono")}}), true, false, ", " + t("italic") + ", Tallis Mono"},
        {"underline and strikethrough off", dict({}), dict({{"AXUnderline", Value(true)}, {"AXStrikethrough", Value(true)}}),
         true, false, ", " + t("underline.not") + ", " + t("strikethrough.not")},
        {"blockquote level", dict({{"AXBlockquoteLevel", Value(int64_t(2))}}), dict({}), true, false,
         ", " + SPTFillFormat(t("blockquote.level"), {"2"})},
        {"blockquote level back to 0", dict({{"AXBlockquoteLevel", Value(int64_t(0))}}),
         dict({{"AXBlockquoteLevel", Value(int64_t(1))}}), true, false, ", " + SPTFillFormat(t("blockquote.level"), {"0"})},
        {"alignment", dict({{"AXParagraphAlignment", Value(int64_t(2))}}), dict({}), true, false, ", " + t("alignment.center")},
        {"alignment out of range", dict({{"AXParagraphAlignment", Value(int64_t(7))}}), dict({}), true, false, ""},
        {"highlight with a name", dict({{"AXTokenHighlightedText", Value("yellow")}}), dict({}), true, false, ", yellow"},
        {"highlight gone", dict({}), dict({{"AXTokenHighlightedText", Value(true)}}), true, false, ", " + t("unhighlighted")},
        {"list entered", dict({{"AXTokenListItemLabel", Value("1.")}}), dict({}), true, false, ", " + t("entered.list")},
        {"list left", dict({}), dict({{"AXTokenListItemLabel", Value("1.")}}), true, false, ", " + t("exited.list")},
        {"nothing changed", dict({{"AXFontBold", Value(true)}}), dict({{"AXFontBold", Value(true)}}), true, false, ""},
        {"colour by name", dict({{"AXForegroundColor", Value("sea green")}}), dict({}), true, false, ", sea green"},
        {"colour by number", dict({{"AXForegroundColor", Value(int64_t(3))}}), dict({}), true, false, ", 3"},
    };
    for (const auto& c : cases) {
        onThread([&] {
            // Set on each pass, because the answer depends on this element and not on the current
            // one.
            T::firstResponder(m()) = element(app, c.refusesFonts ? 1 : 2);
            Value stored = c.stored;
            EXPECT_EQ(T::fontChange(m(), c.fresh, &stored, c.misspellCheck), c.expected) << c.name;
            // The new attributes are stored even when nothing was said, as for an unknown family
            // or an alignment out of range. Otherwise the same difference would turn up again at
            // the next comparison.
            EXPECT_EQ(stored, c.fresh) << c.name;  // the new attributes are remembered
            // Lets go of the element, so that none of this test's elements stays behind as first
            // responder.
            T::firstResponder(m()) = nullptr;
        });
    }
}

TEST_F(SPTTextTest, AColourGivenAsComponentsIsStillNamed) {
    onThread([&] {
        Value stored = Value::dictionary(std::vector<kestros::plist::Entry>{});
        const std::string said =
            T::fontChange(m(), Value::dictionary({{"AXForegroundColor", Value::dictionary({{"red", Value(0.5)}})}}), &stored, true);
        // With a start position of 0, rfind can match only at the very beginning, so this checks
        // the leading comma.
        EXPECT_EQ(said.rfind(", ", 0), 0u) << said;
        // The dictionary has no ready name, so the text is only required to mention the component
        // it was given.
        EXPECT_NE(said.find("red"), std::string::npos) << said;
    });
}

TEST_F(SPTTextTest, FontDisplayNamesHideTheSystemsInternalFaces) {
    onThread([&] {
        // A face name is turned into its family's name with blanks, followed by the style:
        // "CorvelSans" becomes "Corvel Sans", and then "Medium".
        EXPECT_EQ(T::displayName(m(), "CorvelSans-Medium"), "Corvel Sans Medium");
        EXPECT_EQ(T::displayName(m(), "Corvel Sans"), "Corvel Sans");
        // A leading dot marks an internal face; a general name is given in its place, whatever the
        // style.
        EXPECT_EQ(T::displayName(m(), ".CorvelUI-Bold"), SPTLocalizedText("system.font.name"));
        // An empty name tells the caller to say nothing about the font, as the unknown family in
        // the font change cases shows.
        EXPECT_EQ(T::displayName(m(), "Nowhere Grotesk"), "");
    });
}

}  // namespace
}  // namespace currenttest
}  // namespace spokeltouch
