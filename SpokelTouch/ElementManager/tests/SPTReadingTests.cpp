// Read all and read from top over fixture applications: web text stitched into one utterance,
// the starts of reading, the stop before other commands, the speech controls and copy speech.

#include <algorithm>
#include <any>
#include <chrono>
#include <thread>

#include "SpokelTouch/ElementManager/tests/SPTMovementTestSupport.h"

namespace spokeltouch {

// Drives read all and its neighbours in the element manager, then checks what was spoken, where
// the cursor stands and which sounds, stops and speech calls were recorded. A test loads a JSON
// fixture with start, sets a current element and calls a handler on the manager's thread, waits
// until the manager is idle and then asserts. This struct opens the manager's handlers and
// read-all state to the tests; it does no locking, so its functions are called inside onThread.
// Reading advances only when a test reports the current request finished or asks for the next
// element itself, which lets the tests inspect the state between two steps.
struct SPTReadingTestAccess {
    using M = SPTElementManager;
    // Blocks until the call has run, so lambdas may capture locals by reference and the test can
    // read the results straight afterwards.
    static void onThread(M& m, const std::function<void()>& call) { m.elementManagerThread()->runAndWait(call); }
    // Hands out a reference to the manager's own field, not a copy. Code that needs the value
    // after the thread job ends has to copy the pointer or the label out first.
    static SPTElementPtr& current(M& m) { return m.currentElement_; }
    static SPTOutputRequestPtr& readAllRequest(M& m) { return m.readAllOutputRequest_; }
    static SPTElementPtr& initialReadAllElement(M& m) { return m.initialReadAllElement_; }
    static bool readingAll(M& m) { return m.isReadingAll_; }
    static void setReadingAll(M& m, bool v) { m.isReadingAll_ = v; }
    static void setCurrent(M& m, const SPTElementPtr& e) { m.setCurrentElementOnThread(e); }
    static void readAll(M& m) { m.handleReadAll(nullptr); }
    static void readFromTop(M& m) { m.handleReadFromTop(nullptr); }
    static void next(M& m) { m.handleReadAllNextElement(); }
    static void continueWith(M& m, const SPTElementPtr& e, bool* set) { m.continueReadAllWithElement(e, set); }
    static bool deserves(M& m, const SPTElementPtr& e, SPTRect r) { return m.doesElementDeserveBoundaryCombination(e, r); }
    static void copySpeech(M& m) { m.handleCopySpeechToClipboard(nullptr); }
};

namespace testing {
namespace {

using A = SPTReadingTestAccess;

// The speech component with a state the controls can be seen acting on.
class SpeechControlComponent : public RecordingComponent {
public:
    // Drops the boundary and leaves speaking_ alone: a paused utterance still counts as being
    // spoken, the state the "paused" case of the toggle test sets up by hand.
    void pauseSpeakingAtBoundary(int32_t) override {
        std::lock_guard lock(m_);
        calls_.push_back("pause");
        paused_ = true;
    }
    void continueSpeaking() override {
        std::lock_guard lock(m_);
        calls_.push_back("continue");
        paused_ = false;
    }
    bool isPaused() const override {
        std::lock_guard lock(m_);
        return paused_;
    }
    bool isSpeaking() const override {
        std::lock_guard lock(m_);
        return speaking_;
    }
    // Forgets the recorded calls as well as setting the state, so a following calls() holds only
    // what the next command caused.
    void set(bool speaking, bool paused) {
        std::lock_guard lock(m_);
        speaking_ = speaking;
        paused_ = paused;
        calls_.clear();
    }
    // Returns a copy made under the lock, so the caller can compare it while the component goes on
    // recording.
    std::vector<std::string> calls() {
        std::lock_guard lock(m_);
        return calls_;
    }

private:
    // Mutable because the const queries isPaused and isSpeaking lock it too.
    mutable std::mutex m_;
    bool speaking_ = false, paused_ = false;
    std::vector<std::string> calls_;
};

class SPTReadingTest : public SPTMovementTest {
protected:
    // The base fixture is set up first; control_ is then registered for speech, so that the
    // controls and stops issued by the manager reach the very object the tests query.
    void SetUp() override {
        SPTMovementTest::SetUp();
        control_ = std::make_shared<SpeechControlComponent>();
        manager->setComponentForType(SPTOutputComponentSpeech, control_);
    }
    // Switches pitch change off here and not at the end of the test that turns it on, because a
    // failed ASSERT leaves a test body early while TearDown still runs.
    void TearDown() override {
        workspace_->setTypingPitchChangeEnabled(false);
        SPTMovementTest::TearDown();
    }
    // Builds an element from the application's pid and a fixture id, so start must have run
    // before. Where such an element is checked against one the manager holds, isEqual is used, not
    // pointer equality.
    SPTElementPtr element(uint64_t id) {
        return SPTElement::elementWithUIElement(
            kestros::accessibility::AXUIElement::create(kestros::accessibility::AXElementRef{app_->pid(), id}));
    }
    void onThread(const std::function<void()>& call) { A::onThread(*manager_, call); }
    // Sets the cursor and starts reading in one thread job, so no other job of that thread can
    // move the cursor in between. On return the first request has been made and read all is
    // normally still on, waiting to hear that the request finished.
    void readAllFrom(uint64_t id) {
        onThread([&] {
            A::setCurrent(*manager_, element(id));
            A::readAll(*manager_);
        });
        manager_->waitUntilIdle();
    }
    // Gives nullopt when there is no current element, which compares unequal to any expected
    // label, so a lost cursor shows up as a failed expectation and not as a null dereference.
    std::optional<std::string> currentLabel() {
        std::optional<std::string> label;
        onThread([&] { label = A::current(*manager_) ? A::current(*manager_)->label() : std::nullopt; });
        return label;
    }
    // Falls back to an empty string because back() on an empty vector is undefined.
    static std::string lastSpoken() {
        auto texts = spokenRequests();
        return texts.empty() ? std::string() : texts.back();
    }
    std::shared_ptr<SpeechControlComponent> control_;
};

// Web static text stacked down the page in portrait, with the gaps the table gives.
std::string webColumn(const std::vector<std::pair<std::string, std::string>>& items, float gap) {
    // Labels and traits are pasted into the JSON unescaped: a label must contain no quotes or
    // backslashes, and the traits must arrive already quoted and separated by commas.
    std::string elements;
    float y = 40;
    uint64_t id = 1;
    for (const auto& [label, traits] : items) {
        if (!elements.empty()) elements += ",";
        elements += R"({"id": )" + std::to_string(id++) + R"(, "label": ")" + label + R"(", "traits": [)" + traits +
                    R"(], "frame": [0, )" + std::to_string(y) + R"(, 200, 20]})";
        // Frames are 20 high, so the gap is the clear space between neighbours: with a gap of 2
        // the tops are 40, 62, 84 and so on. Ids count up from 1 in table order.
        y += 20 + gap;
    }
    return R"({"bundleIdentifier": "com.kestros.pages", "elements": [)" + elements + "]}";
}

// The inner quotes are part of the raw string, which lets it drop straight into a traits array.
constexpr const char* kText = R"("staticText", "webContent")";
constexpr const char* kLink = R"("link", "webContent")";

TEST_F(SPTReadingTest, WebTextCloseTogetherIsReadAsOneUtteranceAndTheCursorGoesToItsLastElement) {
    // Three lines 4 points apart join; a fourth 10 points below the third starts anew.
    std::string json = R"({"bundleIdentifier": "com.kestros.pages", "elements": [
      {"id": 1, "label": "Harbour", "traits": ["staticText", "webContent"], "frame": [0, 40, 200, 20]},
      {"id": 2, "label": "opens at", "traits": ["staticText", "webContent"], "frame": [0, 64, 200, 20]},
      {"id": 3, "label": "nine", "traits": ["staticText", "webContent"], "frame": [0, 88, 200, 20]},
      {"id": 4, "label": "Ferries", "traits": ["staticText", "webContent"], "frame": [0, 118, 200, 20]}]})";
    start(json);
    readAllFrom(1);
    // Each label is followed by a blank.
    EXPECT_EQ(lastSpoken(), "Harbour opens at nine ");
    // The cursor has to move to the last joined element, or the next step of read all would repeat
    // text already heard.
    EXPECT_EQ(currentLabel(), "nine");
    onThread([&] {
        EXPECT_TRUE(A::readingAll(*manager_));
        // An ASSERT inside a lambda leaves only that lambda. Here it prevents the null dereference
        // below, while the rest of the test still runs.
        ASSERT_NE(A::readAllRequest(*manager_), nullptr);
        // Web content reads on without the pause between requests.
        for (const auto& action : A::readAllRequest(*manager_)->outputActions())
            EXPECT_TRUE(action->boolForVariant(SPTOutputVariantReadAllContinuation));
        // The starting element stays at "Harbour" although the cursor has moved on to "nine"; the
        // two are tracked separately.
        ASSERT_NE(A::initialReadAllElement(*manager_), nullptr);
        EXPECT_TRUE(A::initialReadAllElement(*manager_)->isEqual(*element(1)));
    });
    // The next element of the loop is read on its own.
    onThread([&] { A::continueWith(*manager_, element(4), nullptr); });
    manager_->waitUntilIdle();
    EXPECT_EQ(lastSpoken(), "Ferries ");
}

TEST_F(SPTReadingTest, BoundaryCombinationFollowsTheReadingDirectionOfTheOrientation) {
    start(R"({"bundleIdentifier": "com.kestros.pages", "elements": [
      {"id": 1, "label": "Quay", "traits": ["staticText"], "frame": [100, 100, 50, 20]}]})");
    // The element spans x 100 to 150 and y 100 to 120. The distance runs from the text so far to
    // the element along the reading direction: in orientation 1, 100 - (76 + 20) = 4 joins and 100
    // - (70 + 20) = 10 does not. In orientation 3 it is 154 - 150 = 4 against 160 - 150 = 10. A
    // negative distance, 100 - 220 = -120, joins as well. The cases place the limit between 4 and
    // 10 without fixing it.
    struct Case {
        int32_t orientation;
        SPTRect soFar;
        bool joins;
    } cases[] = {
        {1, {100, 76, 50, 20}, true},    // 4 below the text so far
        {1, {100, 70, 50, 20}, false},   // 10 below
        {1, {100, 200, 50, 20}, true},   // before it: qualifies
        {2, {100, 124, 50, 20}, true},   // upside down: the text so far lies below
        {2, {100, 130, 50, 20}, false},
        {3, {154, 100, 50, 20}, true},   // the text so far to the right
        {3, {160, 100, 50, 20}, false},
        {4, {46, 100, 50, 20}, true},    // the text so far to the left
        {4, {40, 100, 50, 20}, false},
    };
    for (const auto& c : cases) {
        workspace_->setDeviceOrientation(c.orientation, false, false);
        bool joins = false;
        onThread([&] { joins = A::deserves(*manager_, element(1), c.soFar); });
        EXPECT_EQ(joins, c.joins) << "orientation " << c.orientation << " y " << c.soFar.y << " x " << c.soFar.x;
    }
    // Leaves the workspace in orientation 1, the one the stacked web columns are laid out for. The
    // loop above uses EXPECT, so a mismatch does not skip this line.
    workspace_->setDeviceOrientation(1, false, false);
}

TEST_F(SPTReadingTest, StitchingLeavesOutBulletsAndReadsMostlyLinksElementByElement) {
    // One link among three elements is stitched in and announced with its word; three among four
    // make the reading go element by element, so the cursor stays on "Home" and "News" must not be
    // heard yet.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> items;
        std::string spoken;  // how the utterance begins
        std::string current;
        const char* unheard = nullptr;  // a label the utterance leaves out
    } cases[] = {
        {"bullets and dashes add nothing", {{"\xE2\x80\xA2", kText}, {"Tides", kText}, {"-", kText}, {"Maps", kText}},
         "Tides Maps", "Maps"},
        {"a link gets its word", {{"Read", kText}, {"Timetable", kLink}, {"today", kText}},
         "Read Timetable , link, today", "today"},
        // Three links of four elements: the first is described alone (its traits follow).
        {"mostly links", {{"Home", kText}, {"News", kLink}, {"Sport", kLink}, {"Weather", kLink}}, "Home", "Home", "News"},
        // Links that are only a bullet or a dash count as links but not as elements: all links,
        // so the first is described alone (not ", link, , link, ") and the cursor stays on it.
        {"links of bullets alone", {{"\xE2\x80\xA2", kLink}, {"-", kLink}}, "\xE2\x80\xA2 link", "\xE2\x80\xA2", "-"},
    };
    for (const auto& c : cases) {
        // A gap of 2 is smaller than the 4 points that join elsewhere, so spacing never decides
        // these cases, only labels and traits do.
        start(webColumn(c.items, 2));
        SPTOutputRequest::clearPreviousRequests();
        readAllFrom(1);
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        // Traits or other words spoken after the expected text are allowed.
        EXPECT_EQ(lastSpoken().rfind(c.spoken, 0), 0u) << c.what << ": " << lastSpoken();
        if (c.unheard) {
            EXPECT_EQ(lastSpoken().find(c.unheard), std::string::npos) << c.what << ": " << lastSpoken();
        }
        EXPECT_EQ(currentLabel(), c.current) << c.what;
        manager_->waitUntilIdle();
        // TearDown runs once per test, but start runs once per case, so each pass takes down its
        // own fixture: the manager goes first, then the application it was reading.
        manager_.reset();
        app_->unregisterInProcess();
        app_.reset();
    }
}

TEST_F(SPTReadingTest, AStitchedLinkIsSpokenAtLowPitchWhenPitchChangeIsOn) {
    workspace_->setTypingPitchChangeEnabled(true);
    start(webColumn({{"Read", kText}, {"Timetable", kLink}, {"today", kText}}, 2));
    readAllFrom(1);
    auto requests = SPTOutputRequest::previousRequests();
    ASSERT_FALSE(requests.empty());
    bool lowLink = false, lowOther = false;
    for (const auto& action : requests.front()->outputActions()) {
        // Pitch is a matter of speech, so Braille actions are left out of the check.
        if (action->component() == SPTOutputComponentBraille) continue;
        const bool low = action->hasVariant(SPTOutputVariantPitch);
        // Only actions containing the word "link" may be lowered. A low action without it, such as
        // one holding just "Timetable" or "today", sets lowOther and fails the test.
        if (action->string().find("link") != std::string::npos) lowLink = low;
        else if (low) lowOther = true;
    }
    EXPECT_TRUE(lowLink);
    EXPECT_FALSE(lowOther);
}

TEST_F(SPTReadingTest, ReadAllOnAStatusBarElementReadsItWhileThatGestureIsNotSpokenHere) {
    start(R"({"bundleIdentifier": "com.kestros.pages", "elements": [
      {"id": 1, "label": "Battery", "traits": ["statusBarElement"], "frame": [0, 0, 100, 20]}]})");
    readAllFrom(1);
    EXPECT_NE(lastSpoken().find("Battery"), std::string::npos);
}

TEST_F(SPTReadingTest, ReadFromTopStartsAtTheApplicationsFirstElement) {
    // The first two cases differ only in the bundle, so it is the browser that makes reading skip
    // "Back" and "Address" for "Article". The skip needs web content to go to, and does not happen
    // when the first element is web content itself.
    struct Case {
        const char* what;
        std::string bundle;
        std::string firstTraits;   // of element 1, the first focusable one
        bool webAmongNext;         // element 3 is web content
        std::string startsAt;
    } cases[] = {
        {"an application", "com.kestros.pages", R"("button")", true, "Back"},
        {"the browser skips its chrome", "com.quillon.webbrowser", R"("button")", true, "Article"},
        {"the browser without web content", "com.quillon.webbrowser", R"("button")", false, "Back"},
        {"the browser on web content", "com.quillon.webbrowser", R"("button", "webContent")", true, "Back"},
    };
    for (const auto& c : cases) {
        start(R"({"bundleIdentifier": ")" + c.bundle + R"(", "applicationAttributes": {"3009": {"element": 1}},
          "elements": [
          {"id": 1, "label": "Back", "traits": [)" + c.firstTraits + R"(], "frame": [0, 0, 100, 20]},
          {"id": 2, "label": "Address", "traits": ["button"], "frame": [0, 20, 100, 20]},
          {"id": 3, "label": "Article", "traits": ["staticText")" + (c.webAmongNext ? std::string(R"(, "webContent")") : "") + R"(], "frame": [0, 60, 100, 20]},
          {"id": 4, "label": "Footer", "traits": ["button"], "frame": [0, 400, 100, 20]}]})");
        SPTOutputRequest::clearPreviousRequests();
        // The sound is expected exactly once per case, so sounds from the previous pass have to be
        // cleared.
        SPTOutputManager::clearPreviousSoundsPlayed();
        onThread([&] {
            // Starts from the footer, which no case expects, so a handler that merely read on from
            // the cursor would fail.
            A::setCurrent(*manager_, element(4));
            A::readFromTop(*manager_);
        });
        manager_->waitUntilIdle();
        EXPECT_EQ(currentLabel(), c.startsAt) << c.what;
        EXPECT_NE(lastSpoken().find(c.startsAt), std::string::npos) << c.what << ": " << lastSpoken();
        EXPECT_EQ(countSound("ElementBorder"), 1u) << c.what;
        onThread([&] {
            EXPECT_TRUE(A::readingAll(*manager_));
            // Nothing is stitched in these fixtures, so the cursor has not left the starting
            // element and both fields hold the same pointer.
            EXPECT_EQ(A::initialReadAllElement(*manager_), A::current(*manager_));
        });
        manager_.reset();
        app_->unregisterInProcess();
        app_.reset();
    }
}

TEST_F(SPTReadingTest, ReadFromTopWithNothingToStartFromPlaysTheBoundaryOnly) {
    start(R"({"bundleIdentifier": "com.kestros.pages", "elements": [
      {"id": 1, "label": "Lonely", "traits": ["button"], "frame": [0, 0, 100, 20]}]})");
    onThread([&] { A::readFromTop(*manager_); });  // no current element
    manager_->waitUntilIdle();
    // The sound is the only feedback: no speech goes out and read all must not be left switched
    // on, as no finished request would ever carry it further.
    EXPECT_EQ(countSound("WrapBoundary"), 1u);
    EXPECT_TRUE(spokenRequests().empty());
    onThread([&] { EXPECT_FALSE(A::readingAll(*manager_)); });
}

TEST_F(SPTReadingTest, TheNextElementOfReadAllIsFetchedFromTheCurrentElement) {
    start(R"({"bundleIdentifier": "com.kestros.pages", "elements": [
      {"id": 1, "label": "Pier", "traits": ["button"], "frame": [0, 40, 100, 20]},
      {"id": 2, "label": "Lighthouse", "traits": ["button"], "frame": [0, 80, 100, 20]}]})");
    readAllFrom(1);
    onThread([&] { A::next(*manager_); });
    // The fetcher answers on its own thread, then on the manager's (a generous deadline).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waiting for the manager to go idle is not enough while the answer is still on the fetcher's
    // thread, so the label is polled; the idle wait afterwards lets the job that moved the cursor
    // finish.
    while (currentLabel() != "Lighthouse" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    manager_->waitUntilIdle();
    EXPECT_EQ(currentLabel(), "Lighthouse");
}

TEST_F(SPTReadingTest, ReadAllGoesFromElementToElementAsEachIsSpokenAndEndsAtTheLast) {
    start(R"({"bundleIdentifier": "com.kestros.pages", "elements": [
      {"id": 1, "label": "Pier", "traits": ["button"], "frame": [0, 40, 100, 20]},
      {"id": 2, "label": "Lighthouse", "traits": ["button"], "frame": [0, 80, 100, 20]},
      {"id": 3, "label": "Dunes", "traits": ["button"], "frame": [0, 120, 100, 20]}]})");
    readAllFrom(1);
    // The output side reports each request spoken; the fetcher's answer comes on its own thread.
    auto finishCurrent = [&] {
        // Copies the pointer out of the manager, so the request stays alive when the manager
        // replaces it with the next one.
        SPTOutputRequestPtr request;
        onThread([&] { request = A::readAllRequest(*manager_); });
        ASSERT_NE(request, nullptr);
        // The result is set before the manager is told, because the request is all that
        // outputRequestFinished receives.
        request->setFinishedSuccessfully(true);
        manager_->outputRequestFinished(request);
    };
    // Running out of time is not a failure here; the expectations after each call report what is
    // missing.
    auto waitFor = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        manager_->waitUntilIdle();
    };
    // Finishing "Pier" leads to "Lighthouse", and finishing that leads to "Dunes". The speech is
    // awaited along with the label, because the next pass finishes whichever request is current by
    // then.
    for (const char* next : {"Lighthouse", "Dunes"}) {
        finishCurrent();
        waitFor([&] { return currentLabel() == next && lastSpoken().find(next) != std::string::npos; });
        EXPECT_EQ(currentLabel(), next);
        EXPECT_NE(lastSpoken().find(next), std::string::npos);
        onThread([&] { EXPECT_TRUE(A::readingAll(*manager_)); });
    }
    // Nothing follows "Dunes", so this third finish plays the boundary sound, ends read all and
    // leaves the cursor where it is.
    finishCurrent();
    waitFor([&] { return countSound("WrapBoundary") > 0; });
    EXPECT_EQ(countSound("WrapBoundary"), 1u);
    onThread([&] { EXPECT_FALSE(A::readingAll(*manager_)); });
    EXPECT_EQ(currentLabel(), "Dunes");
}

TEST_F(SPTReadingTest, ReadAllTurnsThePageAfterAPageTurningElement) {
    start(R"({"bundleIdentifier": "com.kestros.books", "elements": [
      {"id": 1, "label": "Page", "value": "It was late.", "traits": ["causesPageTurn"], "frame": [0, 40, 300, 400],
       "actions": [2019]}]})");
    readAllFrom(1);
    SPTOutputRequestPtr request;
    onThread([&] { request = A::readAllRequest(*manager_); });
    ASSERT_NE(request, nullptr);
    // The page is turned in answer to the finished request, so the text is heard before it is
    // replaced.
    request->setFinishedSuccessfully(true);
    manager_->outputRequestFinished(request);
    manager_->waitUntilIdle();
    auto log = app_->actionLog();
    // Looks for one successful entry anywhere in the log, so other actions performed on the
    // application do not disturb the test.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.find(R"(action 2019 element 1 "Page" ok)") != std::string::npos;
    }));
}

TEST_F(SPTReadingTest, OtherCommandsStopReadAllAtTheWordAndTheSpeechControlsKeepIt) {
    start(R"({"bundleIdentifier": "com.kestros.pages", "elements": [
      {"id": 1, "label": "Pier", "traits": ["button"], "frame": [0, 40, 100, 20]},
      {"id": 2, "label": "Lighthouse", "traits": ["button"], "frame": [0, 80, 100, 20]}]})");
    struct Case {
        const char* command;
        bool keeps;
        int32_t stop;  // the boundary of the speech stop, -1 none
    } cases[] = {
        {SPTEventCommandPauseSpeaking, true, -1},
        {SPTEventCommandContinueSpeaking, true, -1},
        {SPTEventCommandToggleSpeaking, true, -1},
        {SPTEventCommandCancelSpeaking, false, 1},  // read all stops at the word, then speech at once
        {SPTEventCommandNextElement, false, 1},
    };
    for (const auto& c : cases) {
        // Starts afresh for each command, since the one before may have ended read all or moved
        // the cursor.
        readAllFrom(1);
        // Taken after reading has begun, so stops caused by starting it are not put down to the
        // command.
        const size_t before = control_->stops().size();
        command(c.command);
        onThread([&] { EXPECT_EQ(A::readingAll(*manager_), c.keeps) << c.command; });
        auto stops = control_->stops();
        std::vector<int32_t> added(stops.begin() + static_cast<long>(before), stops.end());
        // Only stops at the word, boundary 1, count against a speech control; a stop at another
        // boundary would pass.
        if (c.stop < 0) {
            EXPECT_EQ(std::count(added.begin(), added.end(), 1), 0) << c.command;
        } else {
            EXPECT_NE(std::find(added.begin(), added.end(), c.stop), added.end()) << c.command;
        }
        // Compares as std::string, since == on two const char pointers would compare addresses.
        if (std::string(c.command) == SPTEventCommandCancelSpeaking) {
            ASSERT_FALSE(added.empty());
            // Cancel has to end with the immediate stop, boundary 0. Together with the check
            // above, the stop at the word comes earlier, as in 1, 0.
            EXPECT_EQ(added.back(), 0);
        }
    }
    // Without read all running, nothing is stopped at the word.
    onThread([&] { A::setReadingAll(*manager_, false); });
    const size_t before = control_->stops().size();
    command(SPTEventCommandNextElement);
    auto stops = control_->stops();
    EXPECT_EQ(std::count(stops.begin() + static_cast<long>(before), stops.end(), 1), 0);
}

TEST_F(SPTReadingTest, ToggleSpeakingPausesOnlyWhatIsBeingSpoken) {
    start(R"({"bundleIdentifier": "com.kestros.pages", "elements": [
      {"id": 1, "label": "Pier", "traits": ["button"], "frame": [0, 40, 100, 20]}]})");
    struct Case {
        const char* what;
        bool speaking, paused;
        const char* call;
    } cases[] = {
        {"speaking", true, false, "pause"},
        {"paused", true, true, "continue"},
        {"silent", false, false, "continue"},
    };
    // The whole call list is compared, so a toggle that both paused and continued would fail. With
    // nothing being spoken it continues; it pauses only when speech is running and not yet paused.
    for (const auto& c : cases) {
        control_->set(c.speaking, c.paused);
        command(SPTEventCommandToggleSpeaking);
        EXPECT_EQ(control_->calls(), std::vector<std::string>{c.call}) << c.what;
    }
    control_->set(true, false);
    command(SPTEventCommandPauseSpeaking);
    command(SPTEventCommandContinueSpeaking);
    EXPECT_EQ(control_->calls(), (std::vector<std::string>{"pause", "continue"}));
}

TEST_F(SPTReadingTest, CopySpeechRepeatsTheLastSpokenTextButNeverSecureText) {
    start(R"({"bundleIdentifier": "com.kestros.pages", "elements": [
      {"id": 1, "label": "Pier", "traits": ["button"], "frame": [0, 40, 100, 20]}]})");
    // Nothing spoken yet: nothing happens.
    onThread([&] { A::copySpeech(*manager_); });
    manager_->waitUntilIdle();
    EXPECT_TRUE(SPTOutputRequest::previousRequests().empty());

    auto spoken = SPTOutputRequest::createRequest();
    spoken->addString("Gate seven");
    spoken->addSound("Sounds/ElementBorder.aiff");
    spoken->addString("closes soon");
    spoken->setGeneratesBraille(true);
    spoken->send();
    // Sent after the ordinary request, so the secure one is the most recent when the copy is made.
    // The copy has to pass over it and reach back to the gate announcement.
    auto secret = SPTOutputRequest::createRequest();
    secret->addString("hunter2");
    secret->setSecure(true);
    secret->send();
    onThread([&] { A::copySpeech(*manager_); });
    manager_->waitUntilIdle();
    // The sound between the two strings adds nothing, and the strings are joined with a single
    // blank.
    EXPECT_EQ(lastSpoken(), "Last spoken: Gate seven closes soon");
    for (const auto& text : spokenRequests()) EXPECT_EQ(text.find("hunter2"), std::string::npos);

    // Only empty strings: nothing.
    SPTOutputRequest::clearPreviousRequests();
    // The history has just been cleared, so the earlier announcement cannot be repeated in place
    // of this request, which holds a sound and no text.
    auto empty = SPTOutputRequest::createRequest();
    empty->addSound("Sounds/ElementBorder.aiff");
    empty->send();
    onThread([&] { A::copySpeech(*manager_); });
    manager_->waitUntilIdle();
    EXPECT_EQ(lastSpoken().find("Last spoken"), std::string::npos);
}

}  // namespace
}  // namespace testing
}  // namespace spokeltouch
