// Text under the finger: the line echo of a text area, the names of detected data, the spoken
// selection difference, the text style at the cursor and the text-operations rotor.

#include "SpokelTouch/ElementManager/tests/SPTCurrentTestSupport.h"
#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventCommands.h"

namespace spokeltouch {

// Runs an element manager against small applications described in JSON and checks what it speaks,
// which sounds it plays and what it remembers about the last line. A typical test serves an
// application, makes an element current, clears the recorded output, runs one manager call through
// onThread, then reads the result. The access struct only forwards to the manager's own members,
// so those calls and references belong on the manager's thread. Requests and sounds pile up in
// static logs until cleared, so the point at which a test clears them decides what it counts.
struct SPTTextTestAccess {
    using M = SPTElementManager;
    using EventPtr = M::EventPtr;
    // The result tells whether a line was found under the point, not whether something was spoken:
    // a repeat on the same line still gives true. Passing true for different puts the element's
    // label before the line.
    static bool echo(M& m, const SPTElementPtr& e, const EventPtr& v, bool different) {
        return m.echoLineInElement(e, v, different);
    }
    // Gives no value when the element answers no URL, and also for a web address when links is
    // false. Other kinds, such as mailto, are named even then.
    static std::optional<std::string> detector(M& m, SPTRect r, const SPTElementPtr& e, bool links) {
        return m.checkDataDetectorIfPresent(r, e, links);
    }
    // The new range comes first and the old one second. Swapped arguments would turn an added span
    // into a removed one and so change "selected" into "unselected".
    static void difference(M& m, SPTRange n, SPTRange o, const std::optional<std::string>& s) {
        m.outputSelectionDifference(n, o, s);
    }
    static void textStyle(M& m) { m.handleOutputTextStyle(nullptr); }
    static void nextOperation(M& m, int32_t d) { m.handleNextTextOperationInDirection(d, nullptr); }
    static void performOperation(M& m) { m.handlePerformTextOperation(nullptr); }
    // This and the accessors below that return a reference let a test write the manager's state as
    // well as read it; the rotor test clears this flag by assignment.
    static bool& tapHandlesTextOperation(M& m) { return m.tapShouldHandleTextOperation_; }
    static int32_t& selectedTextOperation(M& m) { return m.selectedTextOperation_; }
    static SPTRange& highlighted(M& m) { return m.highlightedCharacterRange_; }
    static SPTRange& selectionBuffer(M& m) { return m.elementSelectionRangeBuffer_; }
    static bool lineFrameForTouch(M& m, const SPTElementPtr& e) { return m.useLineFrameBoundsForTouch(e); }
};

namespace currenttest {
namespace {

using kestros::plist::Value;
using T = SPTTextTestAccess;

class SPTTextUnderFingerTest : public SPTCurrentTest {
protected:
    // Requests and sounds are recorded in two separate logs, so both are emptied here. With one
    // left over, a count such as one WrapBoundary sound would include an earlier step.
    void clearOutput() {
        SPTOutputRequest::clearPreviousRequests();
        SPTOutputManager::clearPreviousSoundsPlayed();
    }
    // A separator is added only once something has been written, so {"Memo", "Buy rope"} gives
    // "Memo | Buy rope", while a leading empty text leaves no trace: {"", "a"} gives "a".
    static std::string joined(const std::vector<std::string>& texts) {
        std::string out;
        for (const auto& t : texts) out += (out.empty() ? "" : " | ") + t;
        return out;
    }
    // One string stands for one request. Two texts in a single request read "Memo | Buy rope",
    // while two requests give two entries, so a comparison also checks how the speech was grouped.
    static std::vector<std::string> said() {
        std::vector<std::string> out;
        for (const auto& r : sent()) out.push_back(joined(r));
        return out;
    }
    // Carries just the tracking command and a point. The point has to match one in the fixture's
    // 92503 table exactly where that table is keyed by parameter; (10, 50) is listed there, (199,
    // 199) is not.
    static std::shared_ptr<SPTEvent> touch(float x, float y) {
        auto event = SPTEvent::touchEventWithCommand(SPTEventCommandTracking);
        event->setTouchPoint(SPTPoint{x, y});
        return event;
    }
};

// A text area of three lines; 92503 answers the line and column under the finger (by point), 92504
// the range of a line, 92508 its text (a range picks from the whole), 92506 its bounds, 92513 the
// data detected at a point.
constexpr const char* kMemo = R"({"bundleIdentifier": "com.kestros.memo", "elements": [
  {"id": 1, "label": "Memo", "value": "Buy rope\n\nQuay 7", "traits": ["textArea"], "frame": [0, 40, 200, 90],
   "attributes": {
     "92503?": {"byParameter": [
        [{"AXValueType": 1, "x": 10, "y": 50}, {"lineNumber": 0, "column": 1}],
        [{"AXValueType": 1, "x": 60, "y": 52}, {"lineNumber": 0, "column": 5}],
        [{"AXValueType": 1, "x": 10, "y": 80}, {"lineNumber": 1, "column": 0}],
        [{"AXValueType": 1, "x": 10, "y": 110}, {"lineNumber": 2, "column": 0}],
        [{"AXValueType": 1, "x": 150, "y": 120}, {"lineNumber": -1, "column": 0}]]},
     "92504?": {"byParameter": [
        [{"lineNumber": 0, "column": 1}, {"AXValueType": 4, "location": 0, "length": 8}],
        [{"lineNumber": 0, "column": 5}, {"AXValueType": 4, "location": 0, "length": 8}],
        [{"lineNumber": 1, "column": 0}, {"AXValueType": 4, "location": 9, "length": 0}],
        [{"lineNumber": 2, "column": 0}, {"AXValueType": 4, "location": 10, "length": 6}]]},
     "92508": "Buy rope\n\nQuay 7",
     "92506?": {"byParameter": [
        [{"AXValueType": 4, "location": 0, "length": 8}, {"AXValueType": 3, "x": 0, "y": 40, "width": 120, "height": 30}],
        [{"AXValueType": 4, "location": 10, "length": 6}, {"AXValueType": 3, "x": 0, "y": 100, "width": 80, "height": 30}]]},
     "92513?": {"byParameter": [
        [{"AXValueType": 1, "x": 40, "y": 115}, "address:Quay%207"]]}}},
  {"id": 2, "label": "Chart", "value": "￼", "traits": ["textArea"], "frame": [0, 140, 200, 30],
   "attributes": {"92503?": {"lineNumber": 0, "column": 0}, "92504?": {"AXValueType": 4, "location": 0, "length": 1},
                  "92508": "￼"}},
  {"id": 3, "label": "Site", "traits": ["link", "staticText"], "frame": [0, 180, 100, 20],
   "attributes": {"92513?": "https://harbour.example/tides"}}]})";

TEST_F(SPTTextUnderFingerTest, TheLineUnderTheFingerIsSpokenOncePerLine) {
    auto app = serve(kMemo);
    ASSERT_NE(app, nullptr);
    auto memo = element(app, 1);
    setCurrent(memo);
    clearOutput();
    bool answered = false;
    onThread([&] { answered = T::echo(m(), memo, touch(10, 50), true); });
    EXPECT_TRUE(answered);
    // The same place, and further along the same line: nothing new.
    onThread([&] { answered = T::echo(m(), memo, touch(10, 50), false); });
    EXPECT_TRUE(answered);
    onThread([&] { answered = T::echo(m(), memo, touch(60, 52), false); });
    EXPECT_TRUE(answered);
    auto lines = said();
    // Three echoes leave one request: label and line travel together, and the two repeats add
    // nothing although each of them returned true.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Memo | Buy rope");
    onThread([&] {
        // The range {0, 8} covers "Buy rope", and asking 92506 for the bounds of that same range
        // gives the frame 120 wide and 30 high checked next. It is the line's frame, not the
        // area's 200 by 90.
        EXPECT_EQ(T::highlighted(m()), (SPTRange{0, 8}));
        EXPECT_EQ(A::lineFrame(m()), (SPTRect{0, 40, 120, 30}));
        EXPECT_TRUE(T::lineFrameForTouch(m(), memo) == false);  // a text area is neither web content nor static text
    });
    // The braille line is the line's range, braille type 4.
    auto requests = SPTOutputRequest::previousRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(requests.front()->generatesBraille());
    EXPECT_EQ(requests.front()->brailleType(), 4);
}

// Here the element being echoed differs from the current one. If the echo made its element
// current, the label read at the end would be "Memo" instead of "Site".
TEST_F(SPTTextUnderFingerTest, TheLineEchoSpeaksTheLineWithoutChangingTheCurrentElement) {
    // Making the area current is the caller's business; the echo only speaks and notes the line.
    auto app = serve(kMemo);
    ASSERT_NE(app, nullptr);
    auto memo = element(app, 1);
    setCurrent(element(app, 3));
    clearOutput();
    bool answered = false;
    onThread([&] { answered = T::echo(m(), memo, touch(10, 50), true); });
    EXPECT_TRUE(answered);
    EXPECT_EQ(said(), (std::vector<std::string>{"Memo | Buy rope"}));
    ASSERT_NE(manager_->currentElement(), nullptr);
    EXPECT_EQ(manager_->currentElement()->label(), "Site");
    // The line is remembered even though the memo is not current, so the notes about the line do
    // not depend on which element is current.
    onThread([&] {
        ASSERT_TRUE(A::lastSeenLineAndColumn(m()).has_value());
        EXPECT_EQ(T::highlighted(m()), (SPTRange{0, 8}));
    });
}

// The same memo as a direct-touch area that avoids announcing itself (2037), reached by the
// finger: nothing describes it, only its line is spoken.
constexpr const char* kQuietPad = R"({"bundleIdentifier": "com.kestros.pad", "frame": [0, 0, 320, 480], "elements": [
  {"id": 1, "label": "Pad", "value": "Buy rope\n\nQuay 7", "traits": ["textArea", "allowsDirectInteraction"],
   "frame": [0, 40, 200, 90],
   "attributes": {
     "2037": true,
     "92503?": {"byParameter": [
        [{"AXValueType": 1, "x": 10, "y": 50}, {"lineNumber": 0, "column": 1}],
        [{"AXValueType": 1, "x": 60, "y": 52}, {"lineNumber": 0, "column": 5}],
        [{"AXValueType": 1, "x": 10, "y": 110}, {"lineNumber": 2, "column": 0}]]},
     "92504?": {"byParameter": [
        [{"lineNumber": 0, "column": 1}, {"AXValueType": 4, "location": 0, "length": 8}],
        [{"lineNumber": 0, "column": 5}, {"AXValueType": 4, "location": 0, "length": 8}],
        [{"lineNumber": 2, "column": 0}, {"AXValueType": 4, "location": 10, "length": 6}]]},
     "92508": "Buy rope\n\nQuay 7",
     "92506?": {"byParameter": [
        [{"AXValueType": 4, "location": 0, "length": 8}, {"AXValueType": 3, "x": 0, "y": 40, "width": 120, "height": 30}],
        [{"AXValueType": 4, "location": 10, "length": 6}, {"AXValueType": 3, "x": 0, "y": 100, "width": 80, "height": 30}]]}}}]})";

// Unlike the tests that call the echo directly, the touches here go through handleEvent, so the
// hit test, the change of current element and the line echo all take part. The output is not
// cleared between touches, and the expected list therefore grows from one entry to two.
TEST_F(SPTTextUnderFingerTest, AQuietDirectTouchAreaSpeaksALineOnceAcrossTouches) {
    auto app = serve(kQuietPad);
    ASSERT_NE(app, nullptr);
    // The served application has to be in front before the mode is checked, because the assertion
    // that follows expects direct touch mode to come from its quiet pad.
    kestros::accessibility::bringInProcessApplicationToFront(app->pid());
    ASSERT_TRUE(m().inDirectTouchMode());
    // The finger's hit test asks the applications themselves only outside unit-test mode.
    workspace_->setInUnitTestMode(false);
    clearOutput();
    // Each touch is a gesture of its own (a lift between), so the area itself is the element
    // touched again, not a part of it.
    auto touchAndLift = [&](float x, float y) {
        m().handleEvent(touch(x, y));
        m().handleEvent(SPTEvent::touchEventWithCommand(SPTEventCommandIdle));
        // Events are handled on the manager's own thread. Waiting here keeps the later checks from
        // reading the output before the touch and the lift have been dealt with.
        manager_->waitUntilIdle();
    };
    touchAndLift(10, 50);
    ASSERT_NE(manager_->currentElement(), nullptr);
    EXPECT_EQ(manager_->currentElement()->label(), "Pad");
    EXPECT_EQ(said(), (std::vector<std::string>{"Pad | Buy rope"}));
    // What the echo noted about the line survives the area becoming current.
    onThread([&] {
        ASSERT_TRUE(A::lastSeenLineAndColumn(m()).has_value());
        EXPECT_EQ(A::lastSeenLineAndColumn(m())->get("lineNumber")->asInt64(), 0);
        EXPECT_EQ(T::highlighted(m()), (SPTRange{0, 8}));
        EXPECT_EQ(A::lineFrame(m()), (SPTRect{0, 40, 120, 30}));
    });
    touchAndLift(60, 52);  // the same line again
    EXPECT_EQ(said(), (std::vector<std::string>{"Pad | Buy rope"}));
    touchAndLift(10, 110);  // another line
    EXPECT_EQ(said(), (std::vector<std::string>{"Pad | Buy rope", "Quay 7"}));
    workspace_->setInUnitTestMode(true);
}

// Three lines with attributes: a list item spelled wrongly, a misspelled line, and a line with a
// link detected in it (92513 at the middle of its frame).
constexpr const char* kMarkedNotes = R"({"bundleIdentifier": "com.kestros.notes", "elements": [
  {"id": 1, "label": "Notes", "value": "Buy wrope\nCod roe\nQuay 7", "traits": ["textArea"], "frame": [0, 40, 200, 90],
   "attributes": {
     "92503?": {"byParameter": [
        [{"AXValueType": 1, "x": 10, "y": 50}, {"lineNumber": 0, "column": 0}],
        [{"AXValueType": 1, "x": 10, "y": 80}, {"lineNumber": 1, "column": 0}],
        [{"AXValueType": 1, "x": 10, "y": 110}, {"lineNumber": 2, "column": 0}]]},
     "92504?": {"byParameter": [
        [{"lineNumber": 0, "column": 0}, {"AXValueType": 4, "location": 0, "length": 9}],
        [{"lineNumber": 1, "column": 0}, {"AXValueType": 4, "location": 10, "length": 7}],
        [{"lineNumber": 2, "column": 0}, {"AXValueType": 4, "location": 18, "length": 6}]]},
     "92508?": {"byParameter": [
        [{"AXValueType": 4, "location": 0, "length": 9}, {"string": "Buy wrope", "runs": [{"location": 0, "length": 9,
           "attributes": {"AXTokenListItemLabel": "1.", "AXTokenMisspelled": true}}]}],
        [{"AXValueType": 4, "location": 10, "length": 7}, {"string": "Cod roe", "runs": [{"location": 0, "length": 7,
           "attributes": {"AXTokenMisspelled": true}}]}],
        [{"AXValueType": 4, "location": 18, "length": 6}, {"string": "Quay 7", "runs": [{"location": 0, "length": 6,
           "attributes": {"AXTokenMisspelled": true}}]}]]},
     "92506?": {"byParameter": [
        [{"AXValueType": 4, "location": 0, "length": 9}, {"AXValueType": 3, "x": 0, "y": 40, "width": 120, "height": 30}],
        [{"AXValueType": 4, "location": 10, "length": 7}, {"AXValueType": 3, "x": 0, "y": 70, "width": 120, "height": 30}],
        [{"AXValueType": 4, "location": 18, "length": 6}, {"AXValueType": 3, "x": 0, "y": 100, "width": 80, "height": 30}]]},
     "92513?": {"byParameter": [[{"AXValueType": 1, "x": 40, "y": 115}, "https://harbour.example/tides"]]}}},
  {"id": 2, "label": "Elsewhere", "traits": ["staticText"], "frame": [0, 200, 100, 20]}]})";

// The line ranges follow from the text: "Buy wrope" is 9 long, so the next line starts at 10, and
// "Cod roe" is 7 long, so the last one starts at 18. That last line's frame is {0, 100, 80, 30},
// with its middle at (40, 115), just where the fixture answers a link. All three lines are marked
// misspelled, so the link alone explains the missing notice on the last one.
TEST_F(SPTTextUnderFingerTest, TheLineEchoLowersThePitchOfItsExtrasAndChecksSpellingUnlessALinkIsThere) {
    auto app = serve(kMarkedNotes);
    ASSERT_NE(app, nullptr);
    auto notes = element(app, 1);
    // The notice starts with a comma and a space because it is spoken after the line's text, as an
    // action of its own.
    const std::string misspelled = ", " + SPTLocalizedText("misspelled");
    // Pairs a spoken text with whether its pitch was lowered, so one comparison covers both the
    // wording and the voice of each part.
    struct Spoken {
        std::string text;
        bool lowered;
    };
    struct Case {
        const char* name;
        float y;
        bool differentElement;
        bool typingPitch;
        std::vector<Spoken> expected;
    };
    // The order of the expected parts matters: list marker, label, line, then notices. In the
    // first case the spelling and list notices share one action, with one leading comma. The
    // second case shows that the spelling notice is lowered even without typing pitch, while the
    // label is not.
    const std::vector<Case> cases = {
        {"list item, new element", 50, true, true,
         {{"1.", true}, {"Notes", true}, {"Buy wrope", false}, {misspelled + ", " + SPTLocalizedText("entered.list"), true}}},
        {"the label keeps its pitch without typing pitch", 80, true, false,
         {{"Notes", false}, {"Cod roe", false}, {misspelled, true}}},
        {"a misspelled line", 80, false, true, {{"Cod roe", false}, {misspelled, true}}},
        {"a line with a link is not checked", 110, false, true, {{"Quay 7", false}}},
    };
    for (const auto& c : cases) {
        workspace_->setTypingPitchChangeEnabled(c.typingPitch);
        // A fresh arrival: nothing remembered about lines or fonts.
        setCurrent(element(app, 2));
        setCurrent(notes);
        clearOutput();
        onThread([&] { T::echo(m(), notes, touch(10, c.y), c.differentElement); });
        auto requests = SPTOutputRequest::previousRequests();  // newest first; the line comes first
        ASSERT_FALSE(requests.empty()) << c.name;
        std::vector<Spoken> spoken;
        // Reading the oldest request keeps a request sent after the line, such as the name of
        // detected data, out of the comparison.
        for (const auto& action : requests.back()->outputActions()) {
            // Braille actions and empty strings are passed over, since the table lists spoken
            // parts only and an extra entry would shift every index after it.
            if (action->component() == SPTOutputComponentBraille || action->string().empty()) continue;
            // The comparison is exact, so a part counts as lowered only at 0.85 itself. The
            // fraction has no exact binary form, and the same number rounded to a float would not
            // compare equal.
            spoken.push_back({action->string(), action->numberForVariant(SPTOutputVariantPitch) == 0.85});
        }
        // The sizes must agree before the loop below, which uses one index for both lists.
        ASSERT_EQ(spoken.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < spoken.size(); ++i) {
            EXPECT_EQ(spoken[i].text, c.expected[i].text) << c.name << " #" << i;
            EXPECT_EQ(spoken[i].lowered, c.expected[i].lowered) << c.name << " #" << i;
        }
    }
    workspace_->setTypingPitchChangeEnabled(false);
}

// Covers three answers that carry no readable text: a line of length zero, no line, and a line
// holding only an attachment. The first and the last still return true and speak a localized word
// in place of the text; the middle one returns false in silence.
TEST_F(SPTTextUnderFingerTest, EmptyLinesAttachmentsAndNoLineAtAll) {
    auto app = serve(kMemo);
    ASSERT_NE(app, nullptr);
    auto memo = element(app, 1);
    setCurrent(memo);
    clearOutput();
    bool answered = false;
    onThread([&] { answered = T::echo(m(), memo, touch(10, 80), false); });
    EXPECT_TRUE(answered);
    EXPECT_EQ(said().back(), SPTLocalizedText("empty.line"));
    // No line there (-1), and no answer at all: false, nothing said.
    clearOutput();
    onThread([&] { answered = T::echo(m(), memo, touch(150, 120), false); });
    EXPECT_FALSE(answered);
    onThread([&] { answered = T::echo(m(), memo, touch(199, 199), false); });
    EXPECT_FALSE(answered);
    EXPECT_TRUE(sent().empty());
    // A line of only an attachment without its element.
    auto chart = element(app, 2);
    setCurrent(chart);
    // The chart's line and range answers are not keyed by parameter, so the exact point does not
    // matter here. The range {0, 1} takes in the whole one-character text.
    onThread([&] { answered = T::echo(m(), chart, touch(5, 150), false); });
    EXPECT_TRUE(answered);
    EXPECT_EQ(said().back(), SPTLocalizedText("attachment"));
}

TEST_F(SPTTextUnderFingerTest, DetectedDataIsNamedAfterTheLine) {
    auto app = serve(kMemo);
    ASSERT_NE(app, nullptr);
    auto memo = element(app, 1);
    setCurrent(memo);
    clearOutput();
    onThread([&] { T::echo(m(), memo, touch(10, 110), false); });
    auto lines = said();
    // The name of the data is a second request after the line, not another text within the first
    // one.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Quay 7");
    EXPECT_EQ(lines[1], SPTLocalizedText("data-detector.address"));
}

// The text before the colon chooses the name. An unknown kind such as ftp is spoken as the URL
// itself, and the links flag matters for the https pair: the same address is named with true and
// gives nothing with false.
TEST_F(SPTTextUnderFingerTest, DataDetectorNamesByPrefix) {
    struct Case {
        const char* url;
        bool links;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"address:Quay", true, SPTLocalizedText("data-detector.address")},
        {"event:tide", true, SPTLocalizedText("data-detector.calendar")},
        {"tracking-number:Z1", true, SPTLocalizedText("data-detector.track")},
        {"item-number:44", true, SPTLocalizedText("data-detector.item")},
        {"https://harbour.example", true, SPTLocalizedText("data-detector.http")},
        {"https://harbour.example", false, std::nullopt},
        {"mailto:pilot@harbour.example", false, SPTLocalizedText("data-detector.mailto")},
        {"tel:5550100", true, SPTLocalizedText("data-detector.tel")},
        {"visoral:pilot", true, SPTLocalizedText("data-detector.visoral")},
        {"quillonbooks://item/7", true, SPTLocalizedText("data-detector.bookstore")},
        {"ftp://old.example", true, std::string("ftp://old.example")},
    };
    for (const auto& c : cases) {
        // The URL is pasted into the JSON as it stands, so a new case must not contain a quotation
        // mark or a backslash, which would need escaping there.
        const std::string json = R"({"bundleIdentifier": "com.kestros.links", "elements": [
          {"id": 1, "label": "Where", "traits": ["staticText"], "frame": [0, 40, 100, 20],
           "attributes": {"92513?": ")" + std::string(c.url) + R"("}}]})";
        auto app = serve(json);
        ASSERT_NE(app, nullptr);
        std::optional<std::string> name;
        onThread([&] { name = T::detector(m(), SPTRect{0, 40, 100, 20}, element(app, 1), c.links); });
        EXPECT_EQ(name, c.expected) << c.url << " links " << c.links;
        // Each round serves an application with the same bundle identifier and the same element
        // id. The previous one is withdrawn first so that the next round works with its own answer
        // for 92513.
        app->unregisterInProcess();
        apps_.clear();
    }
    // No URL at all.
    auto app = serve(kMemo);
    ASSERT_NE(app, nullptr);
    onThread([&] { EXPECT_FALSE(T::detector(m(), SPTRect{0, 140, 200, 30}, element(app, 2), true).has_value()); });
}

// A range is a location and a length. In "Tide table" the characters 5 to 7 are "tab", so going
// from {5, 0} to {5, 3} adds "tab", and shrinking {5, 3} to {5, 1} removes characters 6 and 7,
// "ab".
TEST_F(SPTTextUnderFingerTest, SelectionDifferenceSpeaksWhatWasAddedOrRemoved) {
    const std::string selected = SPTLocalizedText("element.selected.text");
    const std::string unselected = SPTLocalizedText("element.unselected.text");
    struct Case {
        SPTRange next, old;
        std::string text;
        std::vector<std::string> expected;  // one request, its texts
        bool boundary;
    };
    // Growth and shrinking at the front count too: {5, 3} to {3, 5} keeps the end at 8 and adds
    // characters 3 and 4, "e" and a space. A line break is spoken when it is the whole difference
    // but dropped within longer text, so "Tide\ntable" becomes "Tidetable". The span {8, 9} would
    // end at 17, past the 10 characters, and stays silent.
    const Case cases[] = {
        {{5, 3}, {5, 0}, "Tide table", {"tab | " + selected}, false},
        {{5, 1}, {5, 3}, "Tide table", {"ab | " + unselected}, false},
        {{3, 5}, {5, 3}, "Tide table", {"e  | " + selected}, false},
        {{6, 2}, {5, 3}, "Tide table", {"t | " + unselected}, false},
        {{4, 1}, {4, 0}, "Tide\ntable", {"\n | " + selected}, false},
        {{0, 10}, {0, 0}, "Tide\ntable", {"Tidetable | " + selected}, false},
        {{5, 0}, {5, 0}, "Tide table", {}, false},
        {{5, 3}, {5, 3}, "Tide table", {}, false},
        // A span past the text is not spoken; an empty selection at either end names the end.
        {{8, 9}, {8, 0}, "Tide table", {}, false},
        {{0, 0}, {0, 20}, "Tide table", {SPTLocalizedText("top.document")}, true},
        {{10, 0}, {10, 20}, "Tide table", {SPTLocalizedText("bottom.document")}, true},
    };
    for (const auto& c : cases) {
        clearOutput();
        // The table and the call both put the new range first, while the failure message built
        // below reads from the old range to the new one.
        onThread([&] { T::difference(m(), c.next, c.old, c.text); });
        const std::string what = std::to_string(c.old.location) + "," + std::to_string(c.old.length) + " to " +
                                 std::to_string(c.next.location) + "," + std::to_string(c.next.length);
        // A collapse to {0, 0} or to {10, 0}, the end of ten characters, is recognised by the
        // WrapBoundary sound. The other cases must not play it, which is checked at the end of the
        // loop.
        if (c.boundary) {
            // Spoken through the output manager's simple path.
            EXPECT_EQ(soundsPlayed("WrapBoundary"), 1u) << what;
            continue;
        }
        EXPECT_EQ(said(), c.expected) << what;
        EXPECT_EQ(soundsPlayed("WrapBoundary"), 0u) << what;
    }
    // The added text is marked as an echo of text.
    clearOutput();
    onThread([&] { T::difference(m(), SPTRange{0, 4}, SPTRange{0, 0}, std::string("Tide table")); });
    auto requests = SPTOutputRequest::previousRequests();
    ASSERT_FALSE(requests.empty());
    auto actions = requests.front()->outputActions();
    ASSERT_FALSE(actions.empty());
    EXPECT_TRUE(actions.front()->boolForVariant(SPTOutputVariantTextEcho));
}

// The cursor is a selection of length zero at location 2, where "Bold move" has its "l", and the
// styles are read from the attributes of that one character.
TEST_F(SPTTextUnderFingerTest, TextStyleAtTheCursor) {
    auto app = serve(R"({"bundleIdentifier": "com.kestros.notes", "elements": [
      {"id": 1, "label": "Body", "value": "Bold move", "traits": ["textEntry", "isEditing"], "frame": [0, 40, 200, 40],
       "attributes": {"2005": {"AXValueType": 4, "location": 2, "length": 0},
                      "92508?": {"string": "l", "runs": [{"location": 0, "length": 1,
                                 "attributes": {"AXFontBold": true, "AXUnderline": true}}]}}},
      {"id": 2, "label": "Plain", "value": "calm", "traits": ["textEntry", "isEditing"], "frame": [0, 90, 200, 40],
       "attributes": {"2005": {"AXValueType": 4, "location": 1, "length": 0}}},
      {"id": 3, "label": "Caption", "value": "calm", "traits": ["staticText"], "frame": [0, 140, 200, 40]}]})");
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 1));
    clearOutput();
    onThread([&] { T::textStyle(m()); });
    ASSERT_EQ(said().size(), 1u);
    // Each style brings its own leading comma, so the first one has it as well. Bold comes before
    // underline in a single text.
    EXPECT_EQ(said()[0], ", " + SPTLocalizedText("bold") + ", " + SPTLocalizedText("underline"));
    // Nothing to say, or not being edited: the boundary.
    for (uint64_t id : {2, 3}) {
        setCurrent(element(app, id));
        clearOutput();
        onThread([&] { T::textStyle(m()); });
        EXPECT_TRUE(sent().empty()) << id;
        EXPECT_EQ(soundsPlayed("WrapBoundary"), 1u) << id;
    }
}

// The operations sit at indexes 0 copy, 1 paste, 2 the unnamed one and 3 "Translate". Five flicks
// forward from 0 visit 1, 2, 3, 0 and 1, and since index 2 is silent only four names are heard.
// "Translate" has no platform prefix and is spoken as written.
TEST_F(SPTTextUnderFingerTest, TheTextOperationRotorNamesAndPerformsOperations) {
    auto app = serve(R"({"bundleIdentifier": "com.kestros.notes", "elements": [
      {"id": 1, "label": "Body", "value": "Ropes", "traits": ["textEntry", "isEditing"], "frame": [0, 40, 200, 40],
       "actions": [2012],
       "attributes": {"2010": ["AXTextOperationActionCopy", "AXTextOperationActionPaste", "AXTextOperationActionFrobnicate",
                               "Translate"]}},
      {"id": 2, "label": "Empty", "value": "x", "traits": ["textEntry", "isEditing"], "frame": [0, 90, 200, 40]}]})");
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 1));
    clearOutput();
    // The rotor starts on the first operation, so the first flick names the second.
    for (int i = 0; i < 5; ++i) onThread([&] { T::nextOperation(m(), 1); });
    // The unnamed platform operation is passed over in silence.
    const std::vector<std::string> forward = {SPTLocalizedText("text.operation.paste"), "Translate",
                                              SPTLocalizedText("text.operation.copy"), SPTLocalizedText("text.operation.paste")};
    EXPECT_EQ(said(), forward);
    // Choosing an operation also sets the flag that hands the next tap to the rotor, and the last
    // part of the test relies on knowing that it is set by now.
    onThread([&] { EXPECT_TRUE(T::tapHandlesTextOperation(m())); });
    // The tap performs the one named last.
    clearOutput();
    onThread([&] { T::performOperation(m()); });
    EXPECT_EQ(soundsPlayed("Select"), 1u);
    auto log = app->actionLog();
    ASSERT_FALSE(log.empty());
    // The selection rests on index 1 after the forward flicks, so the action sent to the element
    // must carry the paste operation by its platform name, not by the spoken one.
    EXPECT_NE(log.back().find("action 2012 element 1"), std::string::npos) << log.back();
    EXPECT_NE(log.back().find("AXTextOperationActionPaste"), std::string::npos) << log.back();
    // Back from the first wraps to the last.
    clearOutput();
    // Direction 2 goes backwards. From index 1 the three flicks visit 0, then wrap to 3, then
    // reach 2, where nothing is said; the silent operation is still selected, as the index check
    // below shows.
    for (int i = 0; i < 3; ++i) onThread([&] { T::nextOperation(m(), 2); });
    EXPECT_EQ(said(), (std::vector<std::string>{SPTLocalizedText("text.operation.copy"), "Translate"}));
    onThread([&] { EXPECT_EQ(T::selectedTextOperation(m()), 2); });
    // An element without operations: nothing to choose, the tap gives the boundary.
    setCurrent(element(app, 2));
    clearOutput();
    onThread([&] {
        // The flag is still set from the first element, so it is cleared by hand. Only then does
        // the check after the flick show that an element without operations does not set it.
        T::tapHandlesTextOperation(m()) = false;
        T::nextOperation(m(), 1);
        EXPECT_FALSE(T::tapHandlesTextOperation(m()));
        T::performOperation(m());
    });
    EXPECT_TRUE(sent().empty());
    // The count covers both the flick and the tap, so of the two only one plays the boundary
    // sound.
    EXPECT_EQ(soundsPlayed("WrapBoundary"), 1u);
}

}  // namespace
}  // namespace currenttest
}  // namespace spokeltouch
