// The whole-screen commands over fixture applications: scrolling by page and to a point, the
// scroll status, element communities, Escape, help mode and the screen locking.

#include <kestros/time/Clock.h>

#include "SpokelTouch/ElementManager/tests/SPTChangesTestSupport.h"

namespace spokeltouch::changestest {
namespace {

// Sends whole-screen commands to a started manager and reads the outcome from the fixture's action
// log, the spoken texts, the sounds and the current element. Each test starts with this
// application served but no cursor set, then picks the element whose traits and actions decide the
// case. Tests that need a picker, a selection or a second application serve it on top. Sound and
// log counts add up within a test, so later expectations include the earlier commands.
constexpr const char* kHarbour = R"({"bundleIdentifier": "com.kestros.harbourmap", "name": "Harbour Map", "pid": 4311,
  "frame": [0, 0, 320, 480],
  "elements": [
    {"id": 1, "label": "Berths", "traits": ["scrollable"], "frame": [0, 40, 320, 200], "hint": "Swipe with three fingers",
     "actions": [2006, 2007, 2008, 2009, 2013, 2014], "attributes": {"2009": "Page 1 of 4"}},
    {"id": 2, "label": "Clock", "traits": ["statusBarElement", "scrollable"], "frame": [0, 0, 320, 20],
     "actions": [2006, 2007, 2008, 2009]},
    {"id": 3, "label": "Pier", "traits": ["button"], "frame": [0, 260, 320, 40]}
  ]})";
constexpr const char* kTides = R"({"bundleIdentifier": "com.kestros.tides", "name": "Tides", "pid": 4312,
  "frame": [0, 0, 320, 480],
  "elements": [
    {"id": 1, "label": "High water", "traits": ["header"], "frame": [0, 40, 320, 40]},
    {"id": 2, "label": "Low water", "traits": ["staticText"], "frame": [0, 100, 320, 40]}
  ]})";

// Tests rely on the differences between the three elements: Berths scrolls and accepts 2013, Clock
// scrolls but belongs to the status bar, and Pier lists no actions.
class SPTSystemTest : public SPTChangesTest {
protected:
    void SetUp() override {
        SPTChangesTest::SetUp();
        harbour_ = serve(kHarbour);
        ASSERT_NE(harbour_, nullptr);
    }
    ax::AXFixtureApplicationPtr harbour_;
};

TEST_F(SPTSystemTest, ScrollingByPageScrollsTheCurrentElementButNotTheStatusBarUpOrDown) {
    setCurrent(element(harbour_, 1));
    command(SPTEventCommandScrollDownPage);
    EXPECT_EQ(logged(harbour_, "action 2006 element 1"), 1u);
    EXPECT_EQ(m().lastScreenChangeNotificationTime(), kSPTTimeNever);  // the scroll's screen change is announced
    command(SPTEventCommandScrollUpPage);
    EXPECT_EQ(logged(harbour_, "action 2007 element 1"), 1u);

    // The status bar element lists all four scroll actions, so a missing vertical scroll is the
    // manager's decision and not a refusal by the element.
    setCurrent(element(harbour_, 2));
    command(SPTEventCommandScrollUpPage);
    command(SPTEventCommandScrollDownPage);
    // The text matches a log line of any action on element 2, so zero means that it was not asked
    // for anything.
    EXPECT_EQ(logged(harbour_, "element 2"), 0u);
    command(SPTEventCommandScrollRightPage);
    command(SPTEventCommandScrollLeftPage);
    EXPECT_EQ(logged(harbour_, "action 2009 element 2"), 1u);
    EXPECT_EQ(logged(harbour_, "action 2008 element 2"), 1u);
    // sent() keeps an entry even for a request without texts, so an empty result means that no
    // request went out in the whole test.
    EXPECT_TRUE(sent().empty());
}

// A picker column scrolls by changing its value: once it changed, the new value is said; when it
// does not change, it is at its end.
TEST_F(SPTSystemTest, ScrollingAPickerSpeaksItsNewValue) {
    auto [ferries, provider] = serveStandIn(R"({"bundleIdentifier": "com.kestros.ferrybook", "name": "Ferry Book", "pid": 4313,
      "frame": [0, 0, 320, 480],
      "elements": [
        {"id": 1, "label": "Day", "value": "Monday", "traits": ["adjustable", "scrollable"], "frame": [0, 40, 320, 40],
         "actions": [2004, 2005, 2006, 2007]}
      ]})");
    ASSERT_NE(ferries, nullptr);
    // Only action 2006 changes the value, which leaves 2007 as the case where nothing moves. The
    // hook holds a plain pointer and so must not run after the application is gone.
    provider->setActionHook([app = ferries.get()](uint64_t element, ax::AXAction action) {
        if (element == 1 && action == 2006) app->changeAttribute(1, ax::kAXValueAttribute, Value("Tuesday"));
    });
    setCurrent(element(ferries, 1));
    SPTOutputRequest::clearPreviousRequests();
    command(SPTEventCommandScrollDownPage);
    EXPECT_EQ(logged(ferries, "action 2006 element 1"), 1u);
    EXPECT_EQ(said(), (std::vector<std::string>{"Tuesday"}));
    EXPECT_EQ(soundsPlayed("Sounds/WrapBoundary.aiff"), 0u);

    command(SPTEventCommandScrollUpPage);  // the value stays
    EXPECT_EQ(logged(ferries, "action 2007 element 1"), 1u);
    // Still the one entry "Tuesday": an unchanged value is not repeated, and the boundary sound
    // takes its place.
    EXPECT_EQ(said().size(), 1u);
    EXPECT_EQ(soundsPlayed("Sounds/WrapBoundary.aiff"), 1u);
}

// A page scroll ends read-all even when there is nothing to scroll.
TEST_F(SPTSystemTest, ScrollingByPageWithoutAnElementStillEndsReadAll) {
    // The set-up serves an application but sets no cursor; the test depends on that.
    ASSERT_EQ(current(), nullptr);
    onThread([&] {
        C::isReadingAll(m()) = true;
        C::isReadingAllBook(m()) = true;
    });
    command(SPTEventCommandScrollDownPage);
    EXPECT_EQ(current(), nullptr);
    EXPECT_FALSE(m().isReadingAll());
}

TEST_F(SPTSystemTest, ScrollingToAPointAsksTheScrollableElement) {
    setCurrent(element(harbour_, 1));
    // Berths covers x 0 to 320 and y 40 to 240, so the point (40, 120) lies inside it.
    command(SPTEventCommandScrollToPoint, SPTPoint{40, 120});
    EXPECT_EQ(logged(harbour_, "action 2014 element 1"), 1u);
}

TEST_F(SPTSystemTest, TheScrollStatusSaysWhereTheElementStandsAndItsHint) {
    setCurrent(element(harbour_, 1));
    SPTOutputRequest::clearPreviousRequests();
    command(SPTEventCommandScrollStatus);
    // One entry with both texts: the status from attribute 2009 comes first, the hint after it.
    EXPECT_EQ(said(), (std::vector<std::string>{"Page 1 of 4|Swipe with three fingers"}));
}

TEST_F(SPTSystemTest, TheScrollStatusOfASelectionSaysTheSelectedText) {
    // The selection starts at 0 and is 7 long, which in "Berth 4 is free" covers "Berth 4", the
    // same text the fixture gives as its "92505?" answer.
    auto log = serve(R"({"bundleIdentifier": "com.kestros.harbourlog", "name": "Harbour Log", "pid": 4314,
      "frame": [0, 0, 320, 480],
      "elements": [
        {"id": 1, "label": "Entry", "value": "Berth 4 is free", "traits": ["staticText"], "frame": [0, 40, 320, 40],
         "attributes": {"2005": {"AXValueType": 4, "location": 0, "length": 7}, "92505?": "Berth 4"}}
      ]})");
    ASSERT_NE(log, nullptr);
    setCurrent(element(log, 1));
    SPTOutputRequest::clearPreviousRequests();
    command(SPTEventCommandScrollStatus);
    ASSERT_EQ(said().size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test and more text
    // may follow.
    EXPECT_EQ(said().front().rfind("Selected Text: Berth 4", 0), 0u) << said().front();
}

TEST_F(SPTSystemTest, CommunitiesAreTheApplicationsOnScreenLeftPreviousRightNext) {
    auto tides = serve(kTides);
    ASSERT_NE(tides, nullptr);
    // The order of this list is the order of the communities: Tides is to the right of Harbour
    // Map.
    C::setCurrentApplications(m(), {element(harbour_, 0), element(tides, 0)});
    // Starts on Pier, not on the first element, so that coming back shows the remembered element:
    // without the memory it would be Berths.
    setCurrent(element(harbour_, 3));
    command(SPTEventCommandRightElementCommunity);
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(current()->label(), std::optional<std::string>("High water"));
    EXPECT_TRUE(saidSomething("High water"));
    // At the last community: the boundary.
    command(SPTEventCommandRightElementCommunity);
    // There is no wrapping at the end: the sound plays and the cursor stays where it was.
    EXPECT_EQ(soundsPlayed("Sounds/WrapBoundary.aiff"), 1u);
    EXPECT_EQ(current()->label(), std::optional<std::string>("High water"));
    // Back left: the element last focused there.
    command(SPTEventCommandLeftElementCommunity);
    EXPECT_EQ(current()->label(), std::optional<std::string>("Pier"));
    command(SPTEventCommandLeftElementCommunity);
    EXPECT_EQ(soundsPlayed("Sounds/WrapBoundary.aiff"), 2u);

    // A current element whose community is not among them: the boundary.
    C::setCurrentApplications(m(), {element(tides, 0)});
    command(SPTEventCommandRightElementCommunity);
    EXPECT_EQ(soundsPlayed("Sounds/WrapBoundary.aiff"), 3u);
    EXPECT_EQ(current()->label(), std::optional<std::string>("Pier"));
}

TEST_F(SPTSystemTest, EscapeEndsHelpModeFirstThenAsksTheElements) {
    setCurrent(element(harbour_, 1));
    command(SPTEventCommandStartHelp);
    EXPECT_TRUE(SPTCommandHelper::commandHelper().helpEnabled());
    // The practice region equals the frame that the fixture gives its application.
    EXPECT_EQ(SPTCommandHelper::commandHelper().practiceRegion(), (SPTRect{0, 0, 320, 480}));
    command(SPTEventCommandEscape);
    EXPECT_FALSE(SPTCommandHelper::commandHelper().helpEnabled());
    // Berths accepts action 2013, so a count of zero shows that help mode used up the first
    // Escape.
    EXPECT_EQ(logged(harbour_, "action 2013"), 0u);
    // With help off the element escapes.
    command(SPTEventCommandEscape);
    EXPECT_EQ(logged(harbour_, "action 2013 element 1 \"Berths\" ok"), 1u);
    EXPECT_EQ(soundsPlayed("Sounds/WrapBoundary.aiff"), 0u);
}

TEST_F(SPTSystemTest, EscapeLeavesSearchTextModeAndOtherwiseFindsNoOneToEscape) {
    setCurrent(element(harbour_, 3));
    onThread([&] { C::inSearchTextMode(m()) = true; });
    command(SPTEventCommandEscape);
    // Either the key of the string or its English wording will do.
    EXPECT_TRUE(saidSomething("stopping.search.text.mode") || saidSomething("Text search off"));
    onThread([&] { EXPECT_FALSE(C::inSearchTextMode(m())); });
    // The element, the application's first element and those after it: the first one escapes.
    command(SPTEventCommandEscape);
    // Pier lists no actions and refuses, so the search goes on to Berths, which lists 2013 and
    // ends it.
    EXPECT_EQ(logged(harbour_, "action 2013 element 3 \"Pier\" refused"), 1u);
    EXPECT_EQ(logged(harbour_, "action 2013 element 1 \"Berths\" ok"), 1u);

    // Nobody escapes: the boundary.
    auto tides = serve(kTides);
    ASSERT_NE(tides, nullptr);
    // No element of Tides lists an action, so each one asked refuses. The count of one below also
    // shows that the two earlier Escapes made no boundary sound.
    setCurrent(element(tides, 2));
    command(SPTEventCommandEscape);
    EXPECT_EQ(soundsPlayed("Sounds/WrapBoundary.aiff"), 1u);
}

TEST_F(SPTSystemTest, TheStatusBarsEscapeGoesToTheApplicationsFirstElement) {
    setCurrent(element(harbour_, 2));
    command(SPTEventCommandEscape);
    // From the status bar, Escape only moves the cursor. Berths would accept 2013, but the log
    // shows that it was not asked.
    EXPECT_EQ(current()->label(), std::optional<std::string>("Berths"));
    EXPECT_EQ(logged(harbour_, "action 2013"), 0u);
}

TEST_F(SPTSystemTest, TheLockedScreenHasNoCurrentElementAndTheUnlockIsNoted) {
    setCurrent(element(harbour_, 3));
    post(1004, Value());
    EXPECT_EQ(current(), nullptr);
    post(1030, Value());
    // The noted time is compared with the present clock within 1.0, since some time passes between
    // the notification and this check.
    onThread([&] { EXPECT_NEAR(C::lastExternalUnlockTime(m()), kestros::time::absoluteTime(), 1.0); });
}

}  // namespace
}  // namespace spokeltouch::changestest
