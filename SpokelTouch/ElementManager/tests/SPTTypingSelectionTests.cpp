// Selection changes of the edited field: what the caret moved over, the edges it hits, the window
// after a first-responder change, and the web selection.

#include "SpokelTouch/ElementManager/tests/SPTTypingTestSupport.h"

namespace spokeltouch::typingtest {
namespace {

constexpr const char* kFields = R"({"bundleIdentifier": "com.kestros.selection", "name": "Selection",
  "elements": [
    {"id": 1, "label": "Subject", "value": "", "traits": ["textEntry", "isEditing"], "frame": [0, 40, 300, 40]},
    {"id": 2, "label": "Notes", "value": "", "traits": ["textEntry", "isEditing", "textArea"], "frame": [0, 80, 300, 200]},
    {"id": 3, "label": "Page", "traits": ["webContent", "staticText"], "frame": [0, 300, 300, 100],
     "attributes": {"4004": ["start", "end"],
                    "94008?": {"byParameter": [[["start", "end"], "hello world"], [["mid", "end"], "world"]], "default": ""}}},
    {"id": 4, "label": "Comment", "value": "", "traits": ["webContent", "textEntry", "isEditing"], "frame": [0, 400, 300, 40],
     "attributes": {"4004": ["caret", "caret"], "94008?": ""}},
    {"id": 5, "label": "Body", "value": "", "traits": ["textEntry", "isEditing", "textArea"], "frame": [0, 400, 300, 80]},
    {"id": 6, "label": "line one", "traits": ["staticText"], "frame": [0, 420, 300, 20],
     "attributes": {"2104": {"AXElementToken": true, "AXElementPid": 0, "AXElementID": 5}, "2124": {"AXValueType": 4, "location": 0, "length": 8}}},
    {"id": 7, "label": "line two", "traits": ["staticText"], "frame": [0, 450, 300, 20],
     "attributes": {"2104": {"AXElementToken": true, "AXElementPid": 0, "AXElementID": 5}, "2124": {"AXValueType": 4, "location": 9, "length": 8}}}
  ]})";

class SPTTypingSelectionTest : public SPTTypingTest {
protected:
    void SetUp() override {
        SPTTypingTest::SetUp();
        ASSERT_NE(serveTyping(kFields), nullptr);
    }
    void start(uint64_t id, const std::string& value, uint32_t caret) {
        app_->changeAttribute(id, ax::kAXValueAttribute, Value(value));
        app_->changeAttribute(id, ax::kAXSelectedTextRangeAttribute, ax::AXValueCreate(ax::AXRange{caret, 0}));
        // Another element first, so that the field's buffers are read afresh.
        focus(3);
        focus(id);
        // The cursor is on the field itself.
        setCurrent(field(id));
        clearOutput();
    }
    static std::vector<std::string> spokenTexts() {
        std::vector<std::string> out;
        for (const auto& request : sent())
            for (const auto& t : request) out.push_back(t);
        return out;
    }
};

TEST_F(SPTTypingSelectionTest, TheCaretSpeaksWhatItMovedOver) {
    struct Case {
        const char* name;
        const char* value;
        uint32_t from, to;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"right over a letter before a comma", "a,b", 0, 1, {"a"}},
        {"right over two characters", "abcd", 1, 3, {"bc"}},
        {"left over a letter", "abcd", 3, 2, {"c"}},
        {"onto a line break", "a\nb", 1, 2, {"blank"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(1, c.value, c.from);
        moveCaret(1, c.to);
        EXPECT_EQ(spokenTexts(), c.said);
        onThread([&] { EXPECT_EQ(T::selectionBuffer(m()), (SPTRange{c.to, 0})); });
    }
}

TEST_F(SPTTypingSelectionTest, TheCaretAtAnEdgeBumpsAndATextAreaSaysWhichEnd) {
    struct Case {
        uint64_t field;
        uint32_t caret;
        const char* said;  // "" nothing spoken
    };
    const Case cases[] = {
        {2, 5, "end of document"},
        {2, 0, "top of document"},
        {1, 5, ""},  // a one-line field: only the sound
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caret);
        start(c.field, "hello", c.caret);
        moveCaret(c.field, c.caret);
        EXPECT_EQ(soundsPlayed("WrapBoundary"), 1u);
        if (*c.said) EXPECT_TRUE(saidSomething(c.said));
        else EXPECT_TRUE(spokenTexts().empty());
    }
}

TEST_F(SPTTypingSelectionTest, TheFirstSelectionChangeAfterAFocusChangeIsSwallowedOnce) {
    start(1, "abc", 0);
    onThread([&] {
        T::lastFirstResponderChangeTime(m()) = kestros::time::absoluteTime();
        T::didIgnoreLastFirstResponderChange(m()) = false;
    });
    moveCaret(1, 1);
    EXPECT_TRUE(spokenTexts().empty());
    // The buffer keeps the old caret: the next move says both characters.
    moveCaret(1, 2);
    EXPECT_EQ(spokenTexts(), (std::vector<std::string>{"ab"}));
}

TEST_F(SPTTypingSelectionTest, ASelectionChangeRightAfterAValueChangeSaysNothing) {
    start(1, "abc", 0);
    onThread([&] { T::lastValueChangeTime(m()) = kestros::time::absoluteTime(); });
    moveCaret(1, 2);
    EXPECT_TRUE(spokenTexts().empty());
    // The swallowed change left the buffer where it was: the next move is told from there.
    later(150);
    moveCaret(1, 3);
    EXPECT_EQ(spokenTexts(), (std::vector<std::string>{"abc"}));
}

TEST_F(SPTTypingSelectionTest, ASuppressedSelectionChangeOnlyMovesTheBuffer) {
    start(1, "abc", 0);
    app_->changeAttribute(1, ax::kAXSelectedTextRangeAttribute, ax::AXValueCreate(ax::AXRange{2, 0}));
    manager_->handleNotification(1017, Value::dictionary({{ax::kAXSelectionChangeSuppressSpeechKey, Value(true)}}));
    manager_->waitUntilIdle();
    EXPECT_TRUE(spokenTexts().empty());
    onThread([&] { EXPECT_EQ(T::selectionBuffer(m()), (SPTRange{2, 0})); });
}

TEST_F(SPTTypingSelectionTest, AWebSelectionSpeaksOnlyWhatChanged) {
    struct Case {
        const char* name;
        const char* before;
        int32_t direction;
        std::vector<std::string> said;
    };
    // The page's selection now reads "hello world".
    const Case cases[] = {
        {"grown to the left", "world", 2, {"hello ", "selected"}},
        {"grown to the right", "hello", 1, {" world", "selected"}},
        {"nothing selected before", "", 1, {"hello world", "selected"}},
        {"the same length", "HELLO WORLD", 1, {}},
        {"shrunk while selecting right", "say hello world", 1, {"say ", "unselected"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setCurrent(field(3));
        onThread([&] {
            T::webSelectionText(m()) = std::string(c.before);
            T::lastUserTextSelectionDirection(m()) = c.direction;
        });
        clearOutput();
        manager_->handleNotification(1022, Value());
        manager_->waitUntilIdle();
        EXPECT_EQ(spokenTexts(), c.said);
        onThread([&] { EXPECT_EQ(T::webSelectionText(m()), std::optional<std::string>("hello world")); });
    }
}

// A caret move in the focused field brings the cursor there from elsewhere, and is still told.
TEST_F(SPTTypingSelectionTest, ACaretMoveBringsTheCursorToTheField) {
    start(1, "abc", 0);
    setCurrent(field(2));
    moveCaret(1, 1);
    SPTElementPtr cur;
    onThread([&] { cur = A::current(m()); });
    EXPECT_TRUE(sameElementAs(cur, 1));
    EXPECT_EQ(spokenTexts(), (std::vector<std::string>{"a"}));
}

// A web text field's selection cleared to its caret: the plain selection handler tells the caret
// move, and the stored selection text is forgotten.
TEST_F(SPTTypingSelectionTest, AClearedSelectionInAWebTextFieldIsACaretMove) {
    start(4, "abc", 0);
    onThread([&] { T::webSelectionText(m()) = std::string("abc"); });
    app_->changeAttribute(4, ax::kAXSelectedTextRangeAttribute, ax::AXValueCreate(ax::AXRange{1, 0}));
    manager_->handleNotification(1022, Value());
    manager_->waitUntilIdle();
    EXPECT_EQ(spokenTexts(), (std::vector<std::string>{"a"}));
    onThread([&] {
        EXPECT_EQ(T::webSelectionText(m()), std::nullopt);
        EXPECT_EQ(T::selectionBuffer(m()), (SPTRange{1, 0}));
    });
}

// The cursor on a part of a text input follows the caret to the part that holds it, searching
// forward or backward by where the caret went.
TEST_F(SPTTypingSelectionTest, TheCursorFollowsTheCaretToThePartHoldingIt) {
    struct Case {
        const char* name;
        uint64_t part;
        uint32_t from, to;
        float caretY;
        uint64_t lands;
    };
    const Case cases[] = {
        {"down to the next line", 6, 0, 12, 450, 7},
        {"up to the line before", 7, 12, 3, 420, 6},
        {"within the same line", 6, 0, 3, 420, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(5, "line one\nline two", c.from);
        setCurrent(field(c.part));
        app_->changeAttribute(5, 2057, ax::AXValueCreate(ax::AXRect{10, c.caretY, 2, 20}));
        moveCaret(5, c.to);
        if (auto fetcher = manager_->fetchManager()) fetcher->waitUntilIdle();
        manager_->waitUntilIdle();
        SPTElementPtr cur;
        onThread([&] {
            cur = A::current(m());
            // The search is over: layout passes run again.
            EXPECT_FALSE(T::performedElementUpdateForSelectionChange(m()));
        });
        EXPECT_TRUE(sameElementAs(cur, c.lands)) << (cur ? cur->label().value_or("?") : "none");
    }
}

// Outside web content the browser's selected line is read, the cursor being nowhere or on another
// element.
class SPTTypingBrowserSelectionTest : public SPTTypingTest {
protected:
    void SetUp() override {
        SPTTypingTest::SetUp();
        ASSERT_NE(serveTyping(R"({"bundleIdentifier": "com.quillon.webbrowser", "name": "Browser",
          "applicationAttributes": {"3009": {"element": 1}},
          "elements": [
            {"id": 1, "label": "Article", "traits": ["staticText", "webContent"], "frame": [0, 40, 300, 100],
             "attributes": {"4004": ["sel-start", "sel-end"],
                            "94002?": {"byParameter": [["sel-start", "line-start"]]},
                            "94003?": {"byParameter": [["sel-end", "line-end"]]},
                            "94008?": {"byParameter": [[["line-start", "line-end"], "Ferry leaves at noon"]]}}},
            {"id": 2, "label": "Back", "traits": ["button"], "frame": [0, 400, 100, 40]}
          ]})"),
                  nullptr);
    }
};

TEST_F(SPTTypingBrowserSelectionTest, TheBrowsersSelectedLineIsReadOutsideWebContent) {
    const std::optional<uint64_t> cursors[] = {std::nullopt, 2};
    for (const auto& cursor : cursors) {
        SCOPED_TRACE(cursor ? "on a button" : "nowhere");
        setCurrent(cursor ? field(*cursor) : nullptr);
        clearOutput();
        manager_->handleNotification(1022, Value());
        manager_->waitUntilIdle();
        EXPECT_EQ(sent(), (std::vector<std::vector<std::string>>{{"Ferry leaves at noon"}}));
    }
}

}  // namespace
}  // namespace spokeltouch::typingtest
