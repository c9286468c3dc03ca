// Book pages over fixture applications: a page read as one utterance from the top or from the line
// the application told, the line lookup, movement by character, word and line, the continuation
// to the next page and the finger on a line.

#include <algorithm>

#include "SpokelTouch/ElementManager/tests/SPTMovementTestSupport.h"

namespace spokeltouch {

// Reaches into the manager's book-reading state and handlers. The field accessors hand back
// references, so a test can plant a value as well as read it. The tests call them inside
// onThread(), because the state belongs to the manager's element thread; rangeOfLine() needs
// neither the thread nor a manager.
struct SPTReadingTestAccess {
    using M = SPTElementManager;
    // Blocks until the call has run. The tests rely on this: their lambdas capture locals by
    // reference, and the results are read as soon as this returns.
    static void onThread(M& m, const std::function<void()>& call) { m.elementManagerThread()->runAndWait(call); }
    static SPTElementPtr& current(M& m) { return m.currentElement_; }
    static void setCurrent(M& m, const SPTElementPtr& e) { m.setCurrentElementOnThread(e); }
    static std::optional<std::string>& lineString(M& m) { return m.bookLineString_; }
    static int32_t& lineNumber(M& m) { return m.bookLineNumber_; }
    static SPTRange& lineRange(M& m) { return m.bookLineRange_; }
    static int32_t& cursor(M& m) { return m.bookCursorPosition_; }
    static bool& updatedLine(M& m) { return m.bookUpdatedCurrentLine_; }
    static bool& speakSameLine(M& m) { return m.shouldSpeakSameLineTouched_; }
    static SPTElementPtr& subelement(M& m) { return m.bookSubelement_; }
    static SPTOutputRequestPtr& pageRequest(M& m) { return m.bookPageContentOutputRequest_; }
    static bool readingAllBook(M& m) { return m.isReadingAllBook_; }
    static bool readingAll(M& m) { return m.isReadingAll_; }
    static void setReadingAll(M& m, bool v) { m.isReadingAll_ = v; }
    static void resetUnits(M& m) { m.resetElementUnitIndexes(); }
    static void readPage(M& m, const SPTElementPtr& e, bool fromTop) { m.handleReadAllBookContent(e, fromTop); }
    static void lineUpdated(M& m, const kestros::plist::Value& v) { m.handleCurrentContentReadingLineUpdated(v); }
    static void move(M& m, const SPTElementPtr& e, int32_t direction, int32_t unit) {
        m.handleBookContentMovement(e, direction, unit);
    }
    static bool more(M& m) { return m.handleMoreBookContentElements(); }
    static void flip(M& m) { m.handleBookPageFlipAndContinue(); }
    static void newPage(M& m) { m.startReadingBookForNewPage(); }
    static void touch(M& m, const SPTElementPtr& e, const std::shared_ptr<SPTEvent>& event) { m.echoLineInBookElement(e, event); }
    static SPTRange rangeOfLine(const std::string& line, const std::string& text) {
        return M::rangeOfLineInBookContent(line, text);
    }
};

namespace testing {
namespace {

using A = SPTReadingTestAccess;
using kestros::plist::Value;

// Line 0 at 0 (27 units), line 1 at 28 (19), line 2 blank, line 3 at 51 (20).
constexpr const char* kPageText = "Dawn came over the harbour.\\nThe boats went out.\\n  \\nGulls followed them.";

std::string lines(const std::string& extra = "") {
    return R"("92702?": {"byParameter": [[0, "Dawn came over the harbour."], [1, "The boats went out."], [2, "  "],
                                      [3, "Gulls followed them."]]},
              "92701?": {"AXValueType": 3, "x": 0, "y": 60, "width": 300, "height": 20},
              "2302": ")" + std::string(kPageText) + "\"" + extra;
}

// A page that turns (element 1), a menu button and a second page (element 3).
std::string book(const std::string& pageExtra = "", const std::string& pageActions = "[2019]",
                 const std::string& children = "") {
    // `pageExtra` goes through lines() and keeps its leading comma; `children` is a list body
    // without brackets and adds no key when empty. The menu button stands between the two pages
    // and does not turn pages, so reading on from element 1 has something to step over before
    // element 3.
    return R"({"bundleIdentifier": "com.kestros.books",
      "applicationAttributes": {"3000": {"element": 1}, "3009": {"element": 1}},
      "elements": [
      {"id": 1, "label": "Page", "value": ")" + std::string(kPageText) + R"(", "traits": ["causesPageTurn"],
       "frame": [0, 40, 300, 400], "actions": )" + pageActions + R"(,
       "attributes": {)" + lines(pageExtra) + "}" + (children.empty() ? "" : R"(, "children": [)" + children + "]") + R"(},
      {"id": 2, "label": "Menu", "traits": ["button"], "frame": [0, 450, 100, 20]},
      {"id": 3, "label": "Page two", "value": "Second page text.", "traits": ["causesPageTurn"], "frame": [0, 480, 300, 20]}]})";
}

// Runs one fixture application and one manager at a time. A test that needs several rounds ends
// each with stopManager() before the next start().
class SPTReadingBookTest : public SPTMovementTest {
protected:
    // Builds the element from the running application's pid, so it must be asked for after
    // start(). The tests compare with isEqual(), not by pointer, and so do not depend on getting
    // the same object back.
    SPTElementPtr element(uint64_t id) {
        return SPTElement::elementWithUIElement(
            kestros::accessibility::AXUIElement::create(kestros::accessibility::AXElementRef{app_->pid(), id}));
    }
    // Waits for the manager to go idle after the call, so that work the call queued is done before
    // the test looks at speech or state.
    void onThread(const std::function<void()>& call) {
        A::onThread(*manager_, call);
        manager_->waitUntilIdle();
    }
    // An empty answer can mean that nothing was spoken, so a test that expects silence compares
    // with the empty string.
    static std::string lastSpoken() {
        auto texts = spokenRequests();
        return texts.empty() ? std::string() : texts.back();
    }
    SPTElementManager& m() { return *manager_; }
    // Moves once over the page and answers what was spoken (empty for the boundary sound).
    std::string move(int32_t direction, int32_t unit) {
        // Requests and sounds are both cleared first, so a countSound() after a move covers that
        // move alone. As used below, direction 1 goes forward and 2 back; unit 1 is a character, 2
        // a word and 3 a line.
        SPTOutputRequest::clearPreviousRequests();
        SPTOutputManager::clearPreviousSoundsPlayed();
        onThread([&] { A::move(m(), element(1), direction, unit); });
        return spokenRequests().empty() ? std::string() : lastSpoken();
    }
    // Lets the manager finish and releases it before its application is unregistered, so the
    // manager does not outlive the application it reads. Afterwards m() and element() have nothing
    // to point to until the next start().
    void stopManager() {
        manager_->waitUntilIdle();
        manager_.reset();
        app_->unregisterInProcess();
        app_.reset();
    }
};

// Each case reads with fromTop false, so the starting line comes from the told update, and the top
// of the page is the fallback when there is no update or its line is not found.
TEST_F(SPTReadingBookTest, APageIsReadFromTheTopOrFromTheLineTheApplicationTold) {
    struct Case {
        const char* what;
        std::string extra;          // more page attributes
        std::optional<Value> told;  // the line update the application posted
        // Compared as a prefix, as reading runs on from the line found. "The boats went out to
        // sea" has 25 units after the bullet is trimmed; cutting two at a time gives 23, 21, 19
        // and then 17, "The boats went ou", which is found at 28, so speech starts at that line.
        std::string startsWith;
    } cases[] = {
        {"nothing told", "", std::nullopt, "Dawn came over"},
        {"a line number with line ranges", R"(, "2308": true, "92704?": {"byParameter": [[1, {"AXValueType": 4, "location": 28, "length": 19}]]})",
         Value::dictionary({{"lineNumber", Value(int64_t(1))}}), "The boats went out."},
        {"a line string", "", Value::dictionary({{"lineString", Value("Gulls followed them.")}}), "Gulls followed them."},
        // The application's line ends differently from the page: found after shortening.
        {"a line string ending otherwise", "", Value::dictionary({{"lineString", Value("\xE2\x80\xA2 The boats went out to sea")}}),
         "The boats went out."},
        {"a line string not on the page", "", Value::dictionary({{"lineString", Value("Nothing like it at all")}}),
         "Dawn came over"},
    };
    for (const auto& c : cases) {
        start(book(c.extra));
        SPTOutputRequest::clearPreviousRequests();
        onThread([&] {
            // The update is delivered before the read, in the same visit to the thread, so the
            // read finds it waiting.
            if (c.told) A::lineUpdated(m(), *c.told);
            A::readPage(m(), element(1), false);
        });
        // rfind() with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(lastSpoken().rfind(c.startsWith, 0), 0u) << c.what << ": " << lastSpoken();
        onThread([&] {
            EXPECT_TRUE(A::readingAllBook(m())) << c.what;
            // The read uses the update up: the flag is down again, so a later read does not start
            // from an old line.
            EXPECT_FALSE(A::updatedLine(m())) << c.what;
            // A failed ASSERT inside a lambda leaves the lambda, not the test. It still keeps the
            // lines below from following a null request.
            ASSERT_NE(A::pageRequest(m()), nullptr);
            auto actions = A::pageRequest(m())->outputActions();
            ASSERT_FALSE(actions.empty());
            for (const auto& action : actions) {
                // Braille actions are left out of this check; the long-content mark is expected on
                // the remaining actions of the page request.
                if (action->component() != SPTOutputComponentBraille) {
                    EXPECT_TRUE(action->boolForVariant(SPTOutputVariantLongContent));
                }
            }
            EXPECT_EQ(A::pageRequest(m())->brailleType(), 1);
        });
        stopManager();
    }
}

// A line string wins over a line number in the same dictionary: the number 4 is ignored and the
// field stays at 9. A dictionary without a usable value still raises the updated flag, while data
// that is no dictionary changes nothing.
TEST_F(SPTReadingBookTest, TheLineUpdateTakesALineStringOrNumberFromADictionaryOnly) {
    start(book());
    struct Case {
        const char* what;
        Value data;
        std::optional<std::string> line;
        int32_t number;
        bool updated;
    } cases[] = {
        {"a line string", Value::dictionary({{"lineString", Value("Gulls")}, {"lineNumber", Value(int64_t(4))}}), "Gulls", 9, true},
        {"a line number", Value::dictionary({{"lineNumber", Value(int64_t(12))}}), std::nullopt, 12, true},
        {"neither", Value::dictionary({{"other", Value(true)}}), std::nullopt, 9, true},
        {"a number that is no number", Value::dictionary({{"lineNumber", Value("twelve")}}), std::nullopt, 9, true},
        {"a string that is no string", Value::dictionary({{"lineString", Value(int64_t(3))}}), std::nullopt, 9, true},
        {"no dictionary", Value("line 3"), std::nullopt, 9, false},
    };
    for (const auto& c : cases) {
        onThread([&] {
            // The three fields get known values before each case. The 9 shows in the table
            // wherever the number must be left alone.
            A::lineString(m()).reset();
            A::lineNumber(m()) = 9;
            A::updatedLine(m()) = false;
            A::lineUpdated(m(), c.data);
            EXPECT_EQ(A::lineString(m()), c.line) << c.what;
            EXPECT_EQ(A::lineNumber(m()), c.number) << c.what;
            EXPECT_EQ(A::updatedLine(m()), c.updated) << c.what;
        });
    }
}

// A line that cannot be found answers {0x7FFFFFFF, 0}, and so does one that is empty once bullets
// and blanks are trimmed. The length found can be shorter than the line asked for: the 29-unit
// line takes six cuts to reach 17 units.
TEST_F(SPTReadingBookTest, ALineIsFoundInThePageAfterShorteningItUpToTenTimes) {
    // This text goes straight to the lookup and not through JSON, so its line break is a real one,
    // unlike the escape in kPageText.
    const std::string page = "Dawn came over the harbour.\nThe boats went out.";
    struct Case {
        const char* what;
        std::string line;
        SPTRange range;
    } cases[] = {
        {"exact", "The boats went out.", {28, 19}},
        {"bullets and blanks trimmed", "\xE2\x80\xA2  The boats went out.\n", {28, 19}},
        // 29 units: two units cut per try until "The boats went ou" (17 units) is found.
        {"a different ending", "The boats went out to the bay", {28, 17}},
        {"not on the page", "Gulls followed them.", {0x7FFFFFFF, 0}},
        {"only blanks", " \xE2\x80\xA2 \n", {0x7FFFFFFF, 0}},
        {"empty", "", {0x7FFFFFFF, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(A::rangeOfLine(c.line, page), c.range) << c.what;
    // Positions count UTF-16 units, as the page's ranges do.
    EXPECT_EQ(A::rangeOfLine("boats", "\xC3\xA9t\xC3\xA9 boats"), (SPTRange{4, 5}));  // 6 bytes before it
}

// Going forward speaks from the cursor to the end of the line and leaves the cursor at that end;
// going back leaves it at the start of the line spoken.
TEST_F(SPTReadingBookTest, LineMovementSpeaksTheRestOfTheLineThenTheNextNonBlankLine) {
    start(book());
    onThread([&] { A::resetUnits(m()); });
    // Set up on line 0 at its start; the cursor is put in the middle of it.
    EXPECT_EQ(move(1, 1), "D");
    onThread([&] { A::cursor(m()) = 5; });
    EXPECT_EQ(move(1, 3), "came over the harbour.");
    EXPECT_EQ(move(1, 3), "The boats went out.");
    EXPECT_EQ(move(1, 3), "Gulls followed them.");  // the blank line 2 is skipped
    onThread([&] {
        EXPECT_EQ(A::lineNumber(m()), 3);
        EXPECT_EQ(A::cursor(m()), 71);
    });
    EXPECT_EQ(move(1, 3), "");  // no line 4
    EXPECT_EQ(countSound("WrapBoundary"), 1u);
    EXPECT_EQ(move(2, 3), "Gulls followed them.");
    EXPECT_EQ(move(2, 3), "The boats went out.");
    onThread([&] {
        EXPECT_EQ(A::cursor(m()), 28);
        EXPECT_EQ(A::lineString(m()), "The boats went out.");
    });
}

// Line number, line text and line range must move together with the cursor, even when it was a
// character move that crossed the line's edge.
TEST_F(SPTReadingBookTest, CharacterAndWordMovementFollowTheLines) {
    start(book());
    onThread([&] { A::resetUnits(m()); });
    EXPECT_EQ(move(2, 1), "");  // previous character at 0
    EXPECT_EQ(countSound("WrapBoundary"), 1u);
    EXPECT_EQ(move(1, 2).find("Dawn"), 0u);
    // Past the end of line 0 the line number follows.
    onThread([&] { A::cursor(m()) = 27; });
    move(1, 1);
    onThread([&] {
        EXPECT_EQ(A::lineNumber(m()), 1);
        EXPECT_EQ(A::lineString(m()), "The boats went out.");
        EXPECT_EQ(A::lineRange(m()), (SPTRange{28, 19}));
    });
    // And back before its start.
    onThread([&] { A::cursor(m()) = 28; });
    move(2, 1);
    onThread([&] {
        EXPECT_EQ(A::lineNumber(m()), 0);
        EXPECT_EQ(A::cursor(m()), 27);
    });
}

TEST_F(SPTReadingBookTest, TheSetUpRecognisesTheResetValuesAndTheOppositePair) {
    start(book());
    struct Case {
        const char* what;
        int32_t cursor, line;
        SPTRange range;
        std::string spoken;  // the next character
    } cases[] = {
        {"after a reset", -1, 0x7FFFFFFF, {0x7FFFFFFF, 0}, "D"},
        {"reset cursor and line, a stale range", -1, 0x7FFFFFFF, {28, 19}, "D"},
        {"the opposite pair", 0x7FFFFFFF, -1, {28, 19}, "D"},
        {"cursor unset only", 0x7FFFFFFF, 1, {28, 19}, "D"},
        {"line unset only", 10, -1, {0, 27}, "D"},
        {"a range of no length", 10, 0, {0, 0}, "D"},
        {"a set position", 10, 0, {0, 27}, "o"},
    };
    for (const auto& c : cases) {
        // All three fields are written in each round, so what the previous move left in them does
        // not carry over.
        onThread([&] {
            A::cursor(m()) = c.cursor;
            A::lineNumber(m()) = c.line;
            A::lineRange(m()) = c.range;
        });
        EXPECT_EQ(move(1, 1), c.spoken) << c.what;
    }
}

// The line attribute is a plain value with no table by parameter, so blank lines never run out in
// either direction. A walk without a limit would not come back from move(). The 5000-unit page is
// longer than the 1000 steps allowed, so there it is the step limit that has to end the walk.
TEST_F(SPTReadingBookTest, TheLineWalkEndsOnPagesThatAnswerBlankLinesForever) {
    // Every line number answers blanks: the walk stops after the page's lines, at most 1000 steps.
    for (const std::string& text : {std::string("Short page."), std::string(5000, 'x')}) {
        start(R"({"bundleIdentifier": "com.kestros.books", "elements": [
          {"id": 1, "label": "Page", "value": ")" + text + R"(", "traits": ["causesPageTurn"], "frame": [0, 40, 300, 400],
           "attributes": {"2302": ")" + text + R"(", "92702?": "   "}}]})");
        for (int32_t direction : {1, 2}) {
            // Both directions start from unset positions; otherwise the backward walk would begin
            // wherever the forward one stopped.
            onThread([&] { A::resetUnits(m()); });
            EXPECT_EQ(move(direction, 3), "") << text.size() << " direction " << direction;
            EXPECT_EQ(countSound("WrapBoundary"), 1u);
        }
        stopManager();
    }
}

// First the search for a further page element on the screen, then the turning of the page, each
// driven directly by its own handler.
TEST_F(SPTReadingBookTest, AtThePageEndReadingGoesOnToTheNextPageElementOrTurnsThePage) {
    start(book());
    bool more = false;
    onThread([&] {
        // The search starts from the current element, so it has to be put on the first page before
        // asking for more. It then passes the menu button and makes element 3 current.
        A::setCurrent(m(), element(1));
        more = A::more(m());
    });
    EXPECT_TRUE(more);
    EXPECT_EQ(lastSpoken(), "Second page text.");
    onThread([&] {
        ASSERT_NE(A::current(m()), nullptr);
        EXPECT_TRUE(A::current(m())->isEqual(element(3)));
        // From the last page element there is none further.
        EXPECT_FALSE(A::more(m()));
    });
    stopManager();

    // The page turns with the next-page action, else with the right scroll.
    struct Case {
        const char* actions;
        // For a page that offers only 2009, the refused 2019 must be in the log too, which shows
        // that it was tried. Each entry is looked for anywhere in the log, so their order is not
        // checked.
        std::vector<std::string> logged;
    } cases[] = {
        {"[2019]", {R"(action 2019 element 1 "Page" ok)"}},
        {"[2009]", {R"(action 2019 element 1 "Page" refused)", R"(action 2009 element 1 "Page" ok)"}},
    };
    for (const auto& c : cases) {
        start(book("", c.actions));
        onThread([&] {
            A::setCurrent(m(), element(1));
            A::flip(m());
        });
        // The log has to be taken before stopManager(), which lets the application go.
        auto log = app_->actionLog();
        for (const auto& line : c.logged) {
            EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(line) != std::string::npos; }))
                << c.actions << ": " << line << " in " << ::testing::PrintToString(log);
        }
        stopManager();
    }
}

// Reading a new page leaves the read-all flag as it found it, set or not, and does not mark the
// book as being read through.
TEST_F(SPTReadingBookTest, ANewPageIsReadOnceUnlessReadingAllWasRunning) {
    for (bool reading : {false, true}) {
        start(book());
        SPTOutputRequest::clearPreviousRequests();
        onThread([&] {
            // Starting on the menu button makes the check on element 1 meaningful: the current
            // element really has to move to the page.
            A::setCurrent(m(), element(2));
            A::setReadingAll(m(), reading);
            A::newPage(m());
        });
        EXPECT_NE(lastSpoken().find("Dawn came over"), std::string::npos) << reading << ": " << lastSpoken();
        onThread([&] {
            ASSERT_NE(A::current(m()), nullptr);
            EXPECT_TRUE(A::current(m())->isEqual(element(1)));
            EXPECT_EQ(A::readingAll(m()), reading);
            EXPECT_FALSE(A::readingAllBook(m()));
        });
        stopManager();
    }
}

// The count of 0 before the clock moves shows that the read is delayed, and the count of 1 after
// 250 ms shows that it happens, and just once.
TEST_F(SPTReadingBookTest, AScrolledPageIsReadAQuarterSecondLaterAndReadAllGoesOn) {
    for (bool reading : {false, true}) {
        start(book());
        onThread([&] {
            A::setCurrent(m(), element(1));
            A::setReadingAll(m(), reading);
        });
        SPTOutputRequest::clearPreviousRequests();
        m().handleNotification(1009, Value("Page 2 of 3"));
        // The manager is waited for on both sides of drain(), so that work either one hands to the
        // other is finished before speech is counted.
        m().waitUntilIdle();
        drain();
        m().waitUntilIdle();
        EXPECT_EQ(countSpoken("Dawn came over"), 0u) << reading;
        advance(std::chrono::milliseconds(250));
        m().waitUntilIdle();
        drain();
        m().waitUntilIdle();
        EXPECT_EQ(countSpoken("Dawn came over"), 1u) << reading;
        onThread([&] {
            EXPECT_EQ(A::readingAll(m()), reading);
            EXPECT_FALSE(A::readingAllBook(m()));
        });
        stopManager();
    }
}

// The line last touched is remembered and stays silent under a moving finger. Setting the
// same-line flag lets it be spoken once more, and that touch takes the flag down again.
TEST_F(SPTReadingBookTest, TouchingALineSpeaksItOnceUntilAskedAgain) {
    start(book(R"(, "92700?": 1)"));
    auto touch = [&](float x, float y) {
        SPTOutputRequest::clearPreviousRequests();
        onThread([&] { A::touch(m(), element(1), trackingAt(x, y)); });
        return spokenRequests().empty() ? std::string() : lastSpoken();
    };
    EXPECT_EQ(touch(100, 70), "The boats went out.");
    onThread([&] {
        EXPECT_EQ(A::lineNumber(m()), 1);
        EXPECT_EQ(A::cursor(m()), 28);
        EXPECT_EQ(A::lineRange(m()), (SPTRange{28, 19}));
    });
    EXPECT_EQ(touch(120, 72), "");
    onThread([&] { A::speakSameLine(m()) = true; });
    EXPECT_EQ(touch(120, 72), "The boats went out.");
    onThread([&] { EXPECT_FALSE(A::speakSameLine(m())); });
}

TEST_F(SPTReadingBookTest, TouchingALinkInsideThePageSpeaksTheLinkNotTheLine) {
    start(book(R"(, "92700?": 1)", "[2019]",
               R"({"id": 5, "label": "Footnote", "traits": ["link"], "frame": [10, 300, 80, 20]})"));
    SPTOutputRequest::clearPreviousRequests();
    onThread([&] { A::touch(m(), element(1), trackingAt(20, 310)); });
    EXPECT_EQ(countSpoken("Footnote"), 1u);
    EXPECT_EQ(countSpoken("The boats"), 0u);
    onThread([&] {
        ASSERT_NE(A::subelement(m()), nullptr);
        EXPECT_TRUE(A::subelement(m())->isEqual(element(5)));
    });
    // The same link again says nothing more.
    onThread([&] {
        // The flag that lets a line be repeated does not make the link repeat. The requests are
        // not cleared in between, so the count stays at 1 over both touches.
        A::speakSameLine(m()) = true;
        A::touch(m(), element(1), trackingAt(22, 312));
    });
    EXPECT_EQ(countSpoken("Footnote"), 1u);
}

// A page without line numbers, frame (0, 40, 300, 306): its edge points lie 3 points inside the
// frame, so the samples across the page sit at 6, 101, 199 and 294 along x in portrait and at 46,
// 143, 243 and 340 along y in landscape. Markers answer only for exactly those samples.
std::string markerPage(bool landscape, float fingerAcross) {
    // `fingerAcross` is the coordinate that stays the same for the four samples: y in portrait, x
    // in landscape. It must equal the finger's own, or the table of samples does not match and no
    // line is found.
    auto point = [](float x, float y) {
        return R"({"AXValueType": 1, "x": )" + std::to_string(x) + R"(, "y": )" + std::to_string(y) + "}";
    };
    std::string samples;
    for (float along : landscape ? std::vector<float>{46, 143, 243, 340} : std::vector<float>{6, 101, 199, 294})
        samples += (samples.empty() ? "" : ", ") + (landscape ? point(fingerAcross, along) : point(along, fingerAcross));
    auto rect = [](int x, int y, int w, int h) {
        return R"({"AXValueType": 3, "x": )" + std::to_string(x) + R"(, "y": )" + std::to_string(y) +
               R"(, "width": )" + std::to_string(w) + R"(, "height": )" + std::to_string(h) + "}";
    };
    // k1 has no line start; k2 is the first line, k3 and k4 the second.
    const std::string first = landscape ? rect(100, 50, 20, 120) : rect(10, 60, 200, 20);
    // In portrait the lines take y 60 to 80 and 90 to 110; in landscape they take x 100 to 120 and
    // 140 to 160. The fingers below are placed in these bands.
    const std::string second = landscape ? rect(140, 50, 20, 120) : rect(10, 90, 200, 20);
    // The tables form a chain: the four samples give k1 to k4, a k gives its line start s, s gives
    // the end e, and the pair [s, e] gives the frame and the text. k3 and k4 both lead to s3, so
    // two samples can name the same line.
    return R"({"bundleIdentifier": "com.kestros.books",
      "applicationAttributes": {"3000": {"element": 1}, "3009": {"element": 1}},
      "elements": [
      {"id": 1, "label": "Page", "value": ")" + std::string(kPageText) + R"(", "traits": ["causesPageTurn"],
       "frame": [0, 40, 300, 306], "actions": [2019],
       "attributes": {"2302": ")" + std::string(kPageText) + R"(", "2304": true,
         "94010?": {"byParameter": [[[)" + samples + R"(], ["k1", "k2", "k3", "k4"]]]},
         "94002?": {"byParameter": [["k2", "s2"], ["k3", "s3"], ["k4", "s3"]]},
         "94003?": {"byParameter": [["s2", "e2"], ["s3", "e3"]]},
         "94000?": {"byParameter": [[["s2", "e2"], )" + first + R"(], [["s3", "e3"], )" + second + R"(]]},
         "94001?": {"byParameter": [[["s2", "e2"], ["The boats went out."]], [["s3", "e3"], ["Gulls followed them."]]]}}}]})";
}

TEST_F(SPTReadingBookTest, TheFingerFindsItsLineOnAPageWithoutLineNumbers) {
    struct Case {
        const char* name;
        bool landscape;
        // With edge points 3 inside the frame, portrait x runs from 3 to 297, so 1 and 299 fall
        // outside. In landscape y starts at 43, so 41 falls outside, and 200 is beyond the middle
        // of the frame at 193.
        float x, y;
        const char* expected;  // empty: nothing spoken
    };
    const Case cases[] = {
        // The first sample answers no line start: the later samples still find the line.
        {"portrait first line", false, 150, 70, "The boats went out."},
        {"portrait second line", false, 150, 100, "Gulls followed them."},
        // Outside the edge points the finger is beside the page's lines.
        {"portrait before the edge point", false, 1, 70, ""},
        {"portrait after the edge point", false, 299, 70, ""},
        {"landscape first line", true, 110, 150, "The boats went out."},
        {"landscape second line", true, 150, 100, "Gulls followed them."},
        {"landscape before the edge point", true, 110, 41, ""},
        // The line lies on the first half-page: the other half past the divider is not its band.
        {"landscape past the divider", true, 110, 200, ""},
    };
    for (const Case& c : cases) {
        // The samples are built around this case's finger: its x in landscape, its y in portrait.
        start(markerPage(c.landscape, c.landscape ? c.x : c.y));
        // The orientation has to be set before the touch, since it decides whether the page is
        // sampled along x or along y.
        workspace_->setDeviceOrientation(c.landscape ? 3 : 1, false, false);
        SPTOutputRequest::clearPreviousRequests();
        onThread([&] {
            A::setCurrent(m(), element(1));
            A::touch(m(), element(1), trackingAt(c.x, c.y));
        });
        EXPECT_EQ(spokenRequests().empty() ? std::string() : lastSpoken(), c.expected) << c.name;
        workspace_->setDeviceOrientation(1, false, false);
        stopManager();
    }
}

TEST_F(SPTReadingBookTest, TheSameLineWithoutLineNumbersIsSpokenOncePerTouch) {
    start(markerPage(false, 70));
    workspace_->setDeviceOrientation(1, false, false);
    // Only x varies; y stays at 70 because the page was built with samples for that height alone.
    auto touch = [&](float x) {
        SPTOutputRequest::clearPreviousRequests();
        onThread([&] {
            // Making the page current again before each touch does not clear the remembered line,
            // as the silent second touch shows.
            A::setCurrent(m(), element(1));
            A::touch(m(), element(1), trackingAt(x, 70));
        });
        return spokenRequests().empty() ? std::string() : lastSpoken();
    };
    EXPECT_EQ(touch(150), "The boats went out.");
    // Along the same line: its end marker is the one remembered, nothing more is said.
    EXPECT_EQ(touch(150), "");
    // 200 is still inside the line, which ends at x 210. The samples depend on the page and not on
    // the finger's x, so the same markers answer.
    EXPECT_EQ(touch(200), "");
    // After a lift the line is new again.
    onThread([&] { SPTMovementTestAccess::lastEventWasIdle(m()) = true; });
    EXPECT_EQ(touch(150), "The boats went out.");
    // The idle mark is taken back after the touch that stands for a new one, so it does not remain
    // set when the manager is stopped.
    onThread([&] { SPTMovementTestAccess::lastEventWasIdle(m()) = false; });
    stopManager();
}

}  // namespace
}  // namespace testing
}  // namespace spokeltouch
