// Application changes: where the cursor goes when the applications on screen change, what is said,
// and the per-application memory of the focused element.

#include <algorithm>
#include <map>

#include <kestros/time/Clock.h>

#include "SpokelTouch/ElementManager/tests/SPTCurrentTestSupport.h"
#include "SpokelTouch/ElementManager/tests/SPTQuietEventFactory.h"

#include <kestros/accessibility/AXEventServer.h>

#include "SpokelTouch/Elements/SPTElementUniqueIdentification.h"

namespace spokeltouch {

// The item chooser's flag, which the application-change pass follows through the workspace.
struct SPTElementManagerTestAccess {
    // Writes the flag directly on the manager and starts no pass, so a test has to call update()
    // afterwards for the change to have an effect.
    static void setItemChooserVisible(SPTElementManager& m, bool visible) { m.itemChooserVisible_ = visible; }
};

}  // namespace spokeltouch

namespace spokeltouch::currenttest {
namespace {

// Two applications of their own processes (in-process fixtures with pids of their own).
constexpr const char* kNotes = R"({"bundleIdentifier": "com.kestros.notes", "name": "Notes", "pid": 4101,
  "elements": [
    {"id": 1, "label": "New note", "traits": ["button"], "frame": [0, 40, 100, 40]},
    {"id": 2, "label": "Search", "traits": ["searchField"], "frame": [0, 80, 100, 40]}
  ]})";
// Element ids start again at 1 here, so an id names an element only together with its
// application's pid: 2 is "Search" under 4101 and "Sunny" under 4102.
constexpr const char* kWeather = R"({"bundleIdentifier": "com.kestros.weather", "name": "Weather", "pid": 4102,
  "elements": [
    {"id": 1, "label": "Lisbon", "traits": ["header"], "frame": [0, 40, 100, 40]},
    {"id": 2, "label": "Sunny", "traits": ["staticText"], "frame": [0, 80, 100, 40]}
  ]})";

// Base of the tests here. The helpers reach the manager's state through onThread, so reads and
// passes run on the manager's own thread while the expectations mostly stay on the test's.
class SPTApplicationsTest : public SPTCurrentTest {
protected:
    // Returns a local that the lambda fills by reference, so it relies on onThread having finished
    // the work before it comes back. The result is null when nothing is focused.
    SPTElementPtr current() {
        SPTElementPtr out;
        onThread([&] { out = A::current(m()); });
        return out;
    }
    // Runs one application-change pass by hand. Serving a fixture is kept apart from this call, so
    // a test can set times, flags or a finger between the two.
    void update(bool speak) { onThread([&] { A::updateApplication(m(), speak); }); }
};

// Covers both starts: from no focus at all, and from an element of another application. In the
// second, "New note" still exists in the notes, yet the cursor must leave it for "Lisbon", the
// first element of the application served last.
TEST_F(SPTApplicationsTest, TheFrontApplicationsFirstElementIsFocusedAndAnnounced) {
    auto notes = serve(kNotes);
    ASSERT_NE(notes, nullptr);
    update(true);
    auto focused = current();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->label(), std::optional<std::string>("New note"));
    EXPECT_TRUE(saidSomething("New note"));

    // A second application comes to the front.
    auto weather = serve(kWeather);
    ASSERT_NE(weather, nullptr);
    update(true);
    focused = current();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->label(), std::optional<std::string>("Lisbon"));
    EXPECT_TRUE(saidSomething("Lisbon")) << ::testing::PrintToString(sent());
}

TEST_F(SPTApplicationsTest, WithTheScreenOffNothingHappens) {
    auto notes = serve(kNotes);
    ASSERT_NE(notes, nullptr);
    // Has to come before the pass. The same fixture with the screen on would focus "New note", so
    // the null element below is the effect of this call.
    workspace_->setScreenOn(false, true);
    update(true);
    EXPECT_EQ(current(), nullptr);
    EXPECT_TRUE(sent().empty());
    workspace_->setScreenOn(true, true);
}

TEST_F(SPTApplicationsTest, ShortlyAfterStartingMediaTheChangeIsSilent) {
    auto notes = serve(kNotes);
    ASSERT_NE(notes, nullptr);
    // Puts the last media press one second in the past, which the pass must still count as recent.
    // The accessor gives a reference, so the time is written straight into the manager.
    onThread([&] { A::lastPressOnMediaSessionElement(m()) = kestros::time::absoluteTime() - 1.0; });
    update(true);
    ASSERT_NE(current(), nullptr);
    // The cursor has moved by now, so silence here means that only the speech was held back, not
    // the whole pass.
    EXPECT_FALSE(saidSomething("New note"));
}

TEST_F(SPTApplicationsTest, WithoutSpeakingTheCursorStillMoves) {
    auto notes = serve(kNotes);
    ASSERT_NE(notes, nullptr);
    update(false);
    ASSERT_NE(current(), nullptr);
    EXPECT_TRUE(sent().empty());
}

// Works with two ages around the window: at 0.5 seconds the pass keeps the element that had the
// focus, at 5 seconds it clears it. Both passes run with the same application on screen.
TEST_F(SPTApplicationsTest, TheElementBeforeAPopupIsKeptWhileThePopupIsRecent) {
    auto notes = serve(kNotes);
    ASSERT_NE(notes, nullptr);
    update(false);
    // Read before the pop-up time is set, so it is the element the silent pass focused, "New
    // note", and can be compared with what the next pass stores.
    auto before = current();
    onThread([&] { A::lastPopupTime(m()) = kestros::time::absoluteTime() - 0.5; });
    update(true);
    // The null test comes first so that a missing element fails the expectation instead of being
    // dereferenced on the manager's thread.
    onThread([&] { EXPECT_TRUE(A::elementBeforePopup(m()) && A::elementBeforePopup(m())->isEqual(before)); });
    // Outside the window the pass lets it go.
    onThread([&] { A::lastPopupTime(m()) = kestros::time::absoluteTime() - 5.0; });
    update(true);
    onThread([&] { EXPECT_EQ(A::elementBeforePopup(m()), nullptr); });
}

TEST_F(SPTApplicationsTest, TheSameTargetAgainGetsNoNewDescriptionOnlyTheAnnouncement) {
    auto notes = serve(kNotes);
    ASSERT_NE(notes, nullptr);
    update(true);
    ASSERT_TRUE(saidSomething("New note"));
    // Empties the record of requests, otherwise the "New note" of the first pass would still be in
    // sent() and hide what the second pass adds.
    SPTOutputRequest::clearPreviousRequests();
    update(true);
    EXPECT_TRUE(sent().empty()) << ::testing::PrintToString(sent());
    // The target is unchanged once more, but this pass carries a text of its own. The expected
    // value is one request holding one string, so a repeated element description beside "Saved"
    // would fail too.
    onThread([&] { A::updateApplicationTo(m(), true, std::string("Saved")); });
    EXPECT_EQ(sent(), (std::vector<std::vector<std::string>>{{"Saved"}}));
}

TEST_F(SPTApplicationsTest, ATurnedScreenPlacesTheCursorAgainOnceItSettles) {
    auto notes = serve(kNotes);
    ASSERT_NE(notes, nullptr);
    // No update() is called in this test. With nothing focused at the start, an element found
    // later can only come from the change of orientation.
    ASSERT_EQ(current(), nullptr);
    workspace_->setDeviceOrientation(3, false, true);
    // The wait is checked from both sides: after 300 ms nothing may be focused, after 300 + 100 =
    // 400 ms the cursor must be placed. A settling delay moved outside that span breaks one of the
    // two checks.
    advance(std::chrono::milliseconds(300));
    // Advancing the time only makes work due. Waiting for the manager to go idle makes sure that
    // the null below means "not placed" and not "not finished yet".
    manager_->waitUntilIdle();
    EXPECT_EQ(current(), nullptr);  // not yet: the screen is still turning
    advance(std::chrono::milliseconds(100));
    manager_->waitUntilIdle();
    auto focused = current();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->label(), std::optional<std::string>("New note"));
    EXPECT_TRUE(sent().empty());  // silently
}

// The notes fixture, whose application element also answers 92600 (the cell of a row index
// path) with its search field.
class TableApplication : public ax::AXElementProvider {
public:
    // Shares the fixture with the test instead of copying it, so calls forwarded through app_ and
    // calls on the test's own pointer act on the same elements.
    explicit TableApplication(ax::AXFixtureApplicationPtr app) : app_(std::move(app)) {}
    int32_t pid() const override { return app_->pid(); }
    std::optional<kestros::plist::Value> copyAttribute(uint64_t e, ax::AXAttribute a) override { return app_->copyAttribute(e, a); }
    std::map<ax::AXAttribute, kestros::plist::Value> copyAttributes(uint64_t e, const std::vector<ax::AXAttribute>& as) override {
        return app_->copyAttributes(e, as);
    }
    std::optional<kestros::plist::Value> copyParameterizedAttribute(uint64_t e, ax::AXAttribute a,
                                                                    const kestros::plist::Value& p) override {
        // Element 0 is the application itself. The parameter is ignored, so whatever row is asked
        // for, the answer is element 2 of the same pid, "Search". Other elements and attributes
        // fall through to the fixture.
        if (e == 0 && a == 92600) return ax::AXElementRef{app_->pid(), 2}.toValue();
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

private:
    ax::AXFixtureApplicationPtr app_;
};

TEST_F(SPTApplicationsTest, ATableRowRememberedMoreThanFourSecondsAgoIsFocusedAgain) {
    // Age in seconds of the remembered row, and the label expected. At 5.0 the row is old enough,
    // its cell is asked for and "Search" gets the focus; at 3.0 it is too fresh and the cursor
    // ends on the first element, "New note".
    const struct {
        double age;
        const char* focused;
    } rows[] = {{5.0, "Search"}, {3.0, "New note"}};
    for (const auto& row : rows) {
        auto notes = serve(kNotes);
        ASSERT_NE(notes, nullptr);
        // Registers the wrapper under the info the fixture was served with, so that queries for
        // pid 4101 reach the 92600 answer. It must be in place before the first pass.
        ax::registerInProcessApplication(notes->info(), std::make_shared<TableApplication>(notes));
        update(false);
        ASSERT_NE(current(), nullptr);
        auto application = element(notes, 0);
        // The row is stored together with the application element it belongs to. It is written
        // after the first pass, so that the second pass is the one that finds it.
        onThread([&] { A::rememberTableRow(m(), SPTRange{3, 1}, kestros::time::absoluteTime() - row.age, application); });
        update(true);
        auto focused = current();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->label(), std::optional<std::string>(row.focused)) << row.age;
        setCurrent(nullptr);
        // Both rounds use the same manager, so the row, its time and its application are
        // overwritten here; otherwise the 5-second row could decide the next round.
        onThread([&] { A::rememberTableRow(m(), SPTRange{0x7FFFFFFF, 0}, kSPTTimeNever, nullptr); });
        // The next round serves pid 4101 again, so this round's application is unregistered and
        // its entry in apps_ dropped first.
        notes->unregisterInProcess();
        apps_.pop_back();
    }
}

// A system application whose screen is turned (1503, the application orientation: landscape).
class TurnedShell : public TableApplication {
public:
    using TableApplication::TableApplication;
    std::optional<kestros::plist::Value> copyAttribute(uint64_t e, ax::AXAttribute a) override {
        if (e == 0 && a == 1503) return kestros::plist::Value(int64_t(3));
        return TableApplication::copyAttribute(e, a);
    }
    std::map<ax::AXAttribute, kestros::plist::Value> copyAttributes(uint64_t e, const std::vector<ax::AXAttribute>& as) override {
        auto out = TableApplication::copyAttributes(e, as);
        // A batch read has to agree with the single read above, whichever way the orientation is
        // fetched. The value is added only when 1503 was asked for, so other batches keep the
        // fixture's answer.
        if (e == 0 && std::find(as.begin(), as.end(), ax::AXAttribute(1503)) != as.end()) out[1503] = kestros::plist::Value(int64_t(3));
        return out;
    }
};

// The turn is reported by the system application instead of being set on the workspace. The shell
// has no elements of its own, so the cursor must land in the notes.
TEST_F(SPTApplicationsTest, TheSystemApplicationTurningItsScreenPlacesTheCursorAgain) {
    auto shell = serve(R"({"bundleIdentifier": "com.kestros.shell", "name": "Shell", "pid": 4100, "elements": []})");
    ASSERT_NE(shell, nullptr);
    ax::registerInProcessApplication(shell->info(), std::make_shared<TurnedShell>(shell));
    auto notes = serve(kNotes);
    ASSERT_NE(notes, nullptr);
    // Must come before resetOrientation(), whose expected result of 3 is the value the turned
    // shell answers.
    SPTElement::setSystemAppApplication(element(shell, 0));
    workspace_->resetOrientation();
    EXPECT_EQ(workspace_->deviceOrientation(), 3);
    advance(std::chrono::milliseconds(400));
    manager_->waitUntilIdle();
    auto focused = current();
    // This setting is static and outlives the test, so it is cleared before the assertion below,
    // which would leave the function early on failure.
    SPTElement::setSystemAppApplication(nullptr);
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->label(), std::optional<std::string>("New note"));
}

// Goes to the cache directly, without a pass: an entry is stored for the application, found again,
// and must be gone once its element no longer exists.
TEST_F(SPTApplicationsTest, AFocusedElementIsRememberedPerApplicationUntilItIsGone) {
    auto notes = serve(kNotes);
    ASSERT_NE(notes, nullptr);
    // "Search" is not the first element, so getting it back cannot be mistaken for the usual
    // choice of the first one.
    auto search = element(notes, 2);
    auto community = search->application();
    ASSERT_NE(community, nullptr);
    ASSERT_TRUE(community->elementCommunityIdentifier().has_value());
    onThread([&] { A::cacheFocused(m(), search, community); });
    SPTElementPtr found;
    onThread([&] { found = A::cachedFocused(m(), community); });
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->isEqual(search));

    notes->removeElement(2);
    onThread([&] { found = A::cachedFocused(m(), community); });
    EXPECT_EQ(found, nullptr);
    // A null result alone would allow a dead entry to stay behind. The empty map shows that it was
    // dropped as well.
    onThread([&] { EXPECT_TRUE(A::focusCache(m()).empty()); });
}


// ---- the home screen, web pop-ups, the status bar ------------------------------------------------

constexpr const char* kHomeScreen = R"({"bundleIdentifier": "com.quillon.leapdeck", "name": "Home", "pid": 4103,
  "elements": [
    {"id": 1, "label": "Clock", "traits": ["button"], "frame": [0, 40, 80, 80]},
    {"id": 2, "label": "Maps", "traits": ["button"], "frame": [80, 40, 80, 80]},
    {"id": 3, "label": "Mail", "traits": ["button"], "frame": [160, 40, 80, 80]}
  ]})";

TEST_F(SPTApplicationsTest, TheHomeScreenGoesBackToTheIconLastLaunchedUnlessATouchJustChoseOne) {
    // With a touch 5 seconds ago the cached icon wins: "Mail" is focused and the cache shrinks to
    // 0. With a touch 1 second ago the first element "Clock" is focused and the icon stays for
    // later, leaving 1.
    const struct {
        double touchedAgo;
        const char* focused;
        bool iconKept;
    } cases[] = {{5.0, "Mail", false}, {1.0, "Clock", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.touchedAgo);
        auto home = serve(kHomeScreen);
        ASSERT_NE(home, nullptr);
        auto mail = element(home, 3);
        auto mailIdentity = mail->uniqueIdentification();
        ASSERT_NE(mailIdentity, nullptr);
        onThread([&] {
            // The cache holds identities, not elements, so the pass has to find the matching icon
            // on the home screen again.
            A::cachedLeapdeckIcons(m()) = {mailIdentity};
            A::lastItemSelectionFromTouch(m()) = kestros::time::absoluteTime() - c.touchedAgo;
        });
        update(true);
        auto focused = current();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->label(), std::optional<std::string>(c.focused));
        EXPECT_TRUE(saidSomething(c.focused));
        size_t icons = 0;
        onThread([&] { icons = A::cachedLeapdeckIcons(m()).size(); });
        // The home screen alone on screen: the icon found is used up.
        EXPECT_EQ(icons, c.iconKept ? 1u : 0u);
        setCurrent(nullptr);
        // Needed after the case that keeps its icon; without it the entry would carry over to a
        // round added behind it.
        onThread([&] { A::cachedLeapdeckIcons(m()).clear(); });
        home->unregisterInProcess();
        apps_.pop_back();
        SPTOutputRequest::clearPreviousRequests();
    }
}

TEST_F(SPTApplicationsTest, BackFromAWebPopupTheElementUnderItIsFocused) {
    // Hit tests answer only outside unit-test mode.
    workspace_->setInUnitTestMode(false);
    // The two rounds differ only in the traits of "Story". With webContent the focus returns to
    // it; as a plain link it is passed over for the first element, "New note".
    const struct {
        const char* traits;
        const char* focused;
    } cases[] = {{R"(["webContent", "link"])", "Story"}, {R"(["link"])", "New note"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.traits);
        auto notes = serve(std::string(R"({"bundleIdentifier": "com.kestros.notes", "name": "Notes", "pid": 4101,
          "elements": [
            {"id": 1, "label": "New note", "traits": ["button"], "frame": [0, 40, 100, 40]},
            {"id": 2, "label": "Story", "traits": )") + c.traits + R"(, "frame": [0, 200, 100, 40]}]})");
        ASSERT_NE(notes, nullptr);
        auto story = element(notes, 2);
        onThread([&] {
            // Set by hand in place of an earlier pass with a recent pop-up. At 5 seconds the pass
            // may still use the element to place the cursor, but must clear it before it ends.
            A::elementBeforePopup(m()) = story;
            A::lastPopupTime(m()) = kestros::time::absoluteTime() - 5.0;  // the pop-up is gone
        });
        update(true);
        auto focused = current();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->label(), std::optional<std::string>(c.focused));
        EXPECT_TRUE(saidSomething(c.focused));
        // Not recent any more: let go either way.
        onThread([&] { EXPECT_EQ(A::elementBeforePopup(m()), nullptr); });
        setCurrent(nullptr);
        notes->unregisterInProcess();
        apps_.pop_back();
        SPTOutputRequest::clearPreviousRequests();
    }
    workspace_->setInUnitTestMode(true);
}

TEST_F(SPTApplicationsTest, TheHomeScreensStatusBarIsNeverFocused) {
    auto home = serve(R"({"bundleIdentifier": "com.quillon.leapdeck", "name": "Home", "pid": 4103,
      "elements": [{"id": 1, "label": "Battery", "traits": ["statusBarElement"], "frame": [0, 0, 80, 20]}]})");
    ASSERT_NE(home, nullptr);
    update(true);
    // The first pass sees new applications, the second an unchanged set with still no focus. The
    // status bar must be refused in both situations.
    update(true);  // the same applications again
    EXPECT_EQ(current(), nullptr);
    EXPECT_FALSE(saidSomething("Battery"));
}

// Both applications stay served throughout and only the flag changes, so the move from the shell
// to the notes is due to the flag alone.
TEST_F(SPTApplicationsTest, WhileTheItemChooserShowsTheShellIsTheApplicationInFocus) {
    auto shell = serve(R"({"bundleIdentifier": "com.quillon.Whirlex", "name": "Shell", "pid": 4100,
      "elements": [{"id": 1, "label": "Headings", "traits": ["button"], "frame": [0, 40, 100, 40]}]})");
    ASSERT_NE(shell, nullptr);
    auto notes = serve(kNotes);
    ASSERT_NE(notes, nullptr);
    SPTElement::setSystemAppApplication(element(shell, 0));
    // Gives an empty string when nothing is focused and "?" when the application has no bundle
    // identifier, so a failed comparison shows which of the two happened.
    auto focusedBundle = [&] {
        auto app = current() ? current()->application() : nullptr;
        return app ? app->bundleIdentifier().value_or("?") : std::string();
    };
    onThread([&] { SPTElementManagerTestAccess::setItemChooserVisible(m(), true); });
    update(false);
    const std::string inChooser = focusedBundle();
    // Taken while the flag is still set, because the next pass replaces the list. The checks wait
    // until the static system application has been cleared.
    const auto applications = m().currentApplications();
    onThread([&] { SPTElementManagerTestAccess::setItemChooserVisible(m(), false); });
    update(false);
    const std::string afterwards = focusedBundle();
    SPTElement::setSystemAppApplication(nullptr);
    EXPECT_EQ(inChooser, "com.quillon.Whirlex");
    ASSERT_EQ(applications.size(), 1u);
    EXPECT_EQ(applications[0]->bundleIdentifier(), std::optional<std::string>("com.quillon.Whirlex"));
    EXPECT_EQ(afterwards, "com.kestros.notes");
}

// ---- the event factory's state read from the manager's thread -------------------------------------

class SPTApplicationsFingerTest : public SPTApplicationsTest {
protected:
    void SetUp() override {
        SPTApplicationsTest::SetUp();
        ax::AXEventServer::resetForTests();
        events_ = std::make_shared<factorytest::SwallowingElementManagement>();
        // The factory is built on events_ and not on the manager under test. The manager meets it
        // only through the workspace, where the next line installs it.
        factory_ = factorytest::makeQuietEventFactory(events_);
        workspace_->setEventFactoryForTests(factory_);
    }
    void TearDown() override {
        // The manager's thread may still be reading the factory's state, so it has to be idle
        // before the factory is stopped. The base class is torn down last because the workspace is
        // still needed here.
        if (manager_) manager_->waitUntilIdle();
        factorytest::stopQuietEventFactory(factory_, workspace_.get());
        drain();
        ax::AXEventServer::resetForTests();
        SPTApplicationsTest::TearDown();
    }
    // One finger down and resting at a screen point (moved a hair so that the factory tracks it).
    void restFingerAt(float x, float y) {
        hand(SPTPoint{x, y}, 1);
        advance(std::chrono::milliseconds(300));
        drain();
        // The finger ends one point to the right of the x asked for, so tests read the real
        // position from the factory or stay clear of element edges.
        hand(SPTPoint{x + 1, y}, 2);
        drain();
    }
    void lift() {
        hand(std::nullopt, 6);
        drain();
    }
    void hand(std::optional<SPTPoint> at, uint32_t type) { factory_->handleEventRecord(factorytest::handRecord(at, type)); }

    std::shared_ptr<SPTEventFactory> factory_;
    std::shared_ptr<factorytest::SwallowingElementManagement> events_;
};

TEST_F(SPTApplicationsFingerTest, WithAFingerRestingTheChangeIsSilentAndKeepsOnlyTheCurrentElementUnderIt) {
    // "Search" spans y 80 to 120 and "New note" 40 to 80. A finger at y 100 is on the focused
    // "Search", which stays; at y 60 it is on "New note", and the cursor goes there. Neither case
    // speaks, although the pass is asked to.
    const struct {
        SPTPoint finger;
        const char* focused;
    } cases[] = {{{50, 100}, "Search"}, {{50, 60}, "New note"}};
    // Hit tests answer only outside unit-test mode.
    workspace_->setInUnitTestMode(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.focused);
        auto notes = serve(kNotes);
        ASSERT_NE(notes, nullptr);
        setCurrent(element(notes, 2));  // Search
        restFingerAt(c.finger.x, c.finger.y);
        ASSERT_EQ(factory_->fingerCount(), 1);
        const SPTPoint at = factory_->fingerPosition();
        // Checks the hit test by itself before the pass runs, so a wrong position or fixture fails
        // here and is not taken for a wrong decision of the pass.
        auto probe = SPTElement::initWithPosition(at);
        ASSERT_NE(probe, nullptr) << at.x << "," << at.y;
        ASSERT_EQ(probe->label(), std::optional<std::string>(c.focused)) << at.x << "," << at.y;
        update(true);
        auto focused = current();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->label(), std::optional<std::string>(c.focused));
        EXPECT_TRUE(sent().empty()) << ::testing::PrintToString(sent());
        lift();
        setCurrent(nullptr);
        notes->unregisterInProcess();
        apps_.pop_back();
    }
    workspace_->setInUnitTestMode(true);
}

TEST_F(SPTApplicationsFingerTest, InTheHoldAnApplicationChangeChangesNothing) {
    auto notes = serve(kNotes);
    ASSERT_NE(notes, nullptr);
    auto search = element(notes, 2);
    setCurrent(search);
    // Tells the factory about the element directly, since setCurrent changes the manager and this
    // factory is not built on it. It comes before the finger goes down and the hold starts.
    factory_->currentElementDidUpdate(search);
    restFingerAt(50, 100);
    factory_->startTapAndHoldMode();
    advance(std::chrono::milliseconds(1));
    drain();
    ASSERT_TRUE(factory_->tapAndHoldMode());
    // A second application comes to the front: the held element stays, nothing is said.
    auto weather = serve(kWeather);
    ASSERT_NE(weather, nullptr);
    // Without the hold this pass would focus and announce "Lisbon", as in the first test. Here the
    // speaking pass must leave both the cursor and the output alone.
    update(true);
    auto focused = current();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->label(), std::optional<std::string>("Search"));
    EXPECT_TRUE(sent().empty()) << ::testing::PrintToString(sent());
    factory_->cancelTapAndHoldMode();
    lift();
}

}  // namespace
}  // namespace spokeltouch::currenttest
