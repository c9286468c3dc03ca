// Math navigation: stepping through an equation's segments per granularity, re-mapping when the
// granularity changes, and the rotor selection braille follows.

#include "SpokelTouch/ElementManager/tests/SPTMovementTestSupport.h"
#include "SpokelTouch/ElementManager/tests/SPTPressesTestAccess.h"

#include "SpokelTouch/ElementManager/SPTRotor.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "kestros/accessibility/SRLog.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"

namespace spokeltouch {
namespace {

using testing::SPTMovementTest;
using A = SPTPressesTestAccess;
using kestros::plist::Value;

// (1/2 + x^2) = y: one group that splits in three at depth 3, whose parts split further below.
constexpr const char* kFixture = R"({
  "bundleIdentifier": "com.kestros.mathtest", "name": "Math Test", "frame": [0, 0, 320, 480],
  "elements": [
    {"id": 1, "label": "Equation", "traits": ["mathEquation"], "frame": [10, 10, 200, 40],
     "math": {"kind": "row", "children": [
       {"kind": "row", "children": [
         {"kind": "row", "children": [
           {"kind": "fraction", "children": [{"kind": "number", "text": "1"}, {"kind": "number", "text": "2"}]},
           {"kind": "operator", "text": "+"},
           {"kind": "power", "children": [{"kind": "identifier", "text": "x"}, {"kind": "number", "text": "2"}]}]},
         {"kind": "operator", "text": "="},
         {"kind": "identifier", "text": "y"}]}]}},
    {"id": 2, "label": "Plain", "traits": ["button"], "frame": [10, 100, 200, 40],
     "math": {"kind": "row", "children": [{"kind": "number", "text": "3"}, {"kind": "operator", "text": "+"},
                                           {"kind": "number", "text": "4"}]}}
  ]})";

// Holds the element under test and compares what the manager speaks with the element's own cut of
// the equation. Expected texts are taken from the element, so a change in how segments are worded
// does not break the index checks.
class SPTMathNavigationTest : public SPTMovementTest {
protected:
    // Brings up a new application and manager, makes the element with this id current and picks
    // the rotor. In these tests rotor type 40 walks the level 1 segments and 43 the level 4 ones.
    // A test that calls this more than once must first release the previous manager and
    // application.
    void startOn(uint64_t id, int32_t rotorType) {
        start(kFixture);
        element_ = SPTElement::elementWithUIElement(kestros::accessibility::AXUIElement::create(
            kestros::accessibility::AXElementRef{app_->pid(), id}));
        ASSERT_NE(element_, nullptr);
        A::setCurrent(*manager_, element_);
        A::setRotorType(*manager_, rotorType);
        drain();
        // Clearing comes after the drain, so output caused by the set-up itself is not counted by
        // the test.
        SPTOutputRequest::clearPreviousRequests();
        SPTOutputManager::clearPreviousSoundsPlayed();
    }
    std::vector<std::string> segments(uint32_t level) {
        std::vector<std::string> out;
        for (const auto& s : element_->mathSegmentsWithGranularityLevel(level)) out.push_back(s.string());
        return out;
    }
    // Gives an empty string when nothing was spoken, so a missing announcement shows up as a
    // failed comparison instead of a read from an empty list.
    std::string lastSpoken() {
        auto spoken = spokenRequests();
        return spoken.empty() ? std::string() : spoken.back();
    }
    SPTElementPtr element_;
};

TEST_F(SPTMathNavigationTest, TheFirstStepDownSpeaksTheFirstSegmentAndUpTheLast) {
    startOn(1, 40);
    const auto level1 = segments(1);
    // With several segments the first and last index differ. For this equation level 1 has seven,
    // so stepping down must land on 0 and stepping up on 6.
    ASSERT_GE(level1.size(), 3u);
    A::mathStep(*manager_, 1);
    EXPECT_EQ(A::mathIndex(*manager_), 0u);
    EXPECT_EQ(lastSpoken(), level1.front());

    // Another element and back: no position again.
    A::setCurrent(*manager_, SPTElement::elementWithUIElement(kestros::accessibility::AXUIElement::create(
                                 kestros::accessibility::AXElementRef{app_->pid(), 2})));
    // The detour through element 2 is what drops the position. Had index 0 been kept, the step up
    // below would start from the first segment and could not land on the last.
    A::setCurrent(*manager_, element_);
    A::mathStep(*manager_, 2);
    EXPECT_EQ(A::mathIndex(*manager_), level1.size() - 1);
    EXPECT_EQ(lastSpoken(), level1.back());
}

TEST_F(SPTMathNavigationTest, SteppingPastTheLastSegmentStopsSpeechAndPlaysTheBoundary) {
    startOn(1, 40);
    const size_t count = segments(1).size();
    // The first step only enters the list at index 0, so seven steps over seven segments end on
    // index 6 without crossing the boundary. The eighth step, further down, is the one that
    // crosses it.
    for (size_t i = 0; i < count; ++i) A::mathStep(*manager_, 1);
    EXPECT_EQ(countSound("Sounds/WrapBoundary.aiff"), 0u);
    // The earlier steps have already produced speech, so the totals are noted here and the last
    // step is judged by the difference.
    const size_t spoken = spokenRequests().size();
    const size_t stops = speech->stops().size();
    A::mathStep(*manager_, 1);
    EXPECT_EQ(A::mathIndex(*manager_), count - 1) << "the index stays on the last segment";
    EXPECT_EQ(countSound("Sounds/WrapBoundary.aiff"), 1u);
    EXPECT_EQ(spokenRequests().size(), spoken);
    // Fatal on failure, because the next line reads the last entry of the list.
    ASSERT_GT(speech->stops().size(), stops);
    EXPECT_EQ(speech->stops().back(), 0);
}

TEST_F(SPTMathNavigationTest, AFinerGranularityKeepsTheReaderInTheSameSubtree) {
    // Level 4 cuts the equation as ["fraction 1 over 2 ... x squared" (0.0.0.0), "equals" (0.0.1),
    // "y" (0.0.2)]; level 1 as ["1" 0.0.0.0.0, "2" 0.0.0.0.1, "plus" 0.0.0.1, "x" 0.0.0.2.0,
    // "2" 0.0.0.2.1, "equals" 0.0.1, "y" 0.0.2]. A step moves on the old cut, then the new cut is
    // searched for the first segment on the same branch, from the end after a backward step.
    struct Case {
        int coarseSteps;   // steps down at level 4 first
        int fineStep;      // then at level 1: 1 down, 2 up, 0 no step (the rotor selection refreshes)
        uint32_t index;    // where level 1 lands
    };
    const Case cases[] = {
        {2, 2, 1},  // back onto the fraction and the sum: its last segment, "2" of the fraction
        {2, 1, 6},  // on to "y"
        {1, 0, 0},  // no step: the first segment inside the fraction and the sum
    };
    for (const auto& c : cases) {
        startOn(1, 43);
        for (int i = 0; i < c.coarseSteps; ++i) A::mathStep(*manager_, 1);
        // Only the rotor type changes here. The position is carried over to the finer cut by the
        // step or the selection request that follows, which is why the step still moves on the
        // coarse cut.
        A::setRotorType(*manager_, 40);
        if (c.fineStep) A::mathStep(*manager_, c.fineStep);
        else A::rotorSelection(*manager_);
        EXPECT_EQ(A::mathIndex(*manager_), c.index) << c.coarseSteps << " " << c.fineStep;
        EXPECT_EQ(A::mathSegmentCount(*manager_), 7u);
        if (c.fineStep) {
            EXPECT_EQ(lastSpoken(), segments(1)[c.index]);
        }
        // Each case needs its own application and manager, so this repeats the start of TearDown
        // in the same order: wait, release the manager, then unregister the application. TearDown
        // accepts the null pointers left after the last case.
        manager_->waitUntilIdle();
        manager_.reset();
        app_->unregisterInProcess();
        app_.reset();
    }
}

TEST_F(SPTMathNavigationTest, WhenTheNewCutHasNoSegmentOnTheOldBranchTheFirstSegmentIsTaken) {
    startOn(1, 43);
    for (int i = 0; i < 3; ++i) A::mathStep(*manager_, 1);  // on "y", 0.0.2
    ASSERT_EQ(A::mathIndex(*manager_), 2u);
    // The equation changes under the reader: (1/2) + z, no branch 0.0.2 any more.
    app_->changeAttribute(1, kestros::accessibility::kAXMathEquationAttribute, *kestros::plist::decodeJson(R"({"kind": "row", "children": [
      {"kind": "fraction", "children": [{"kind": "number", "text": "1"}, {"kind": "number", "text": "2"}]},
      {"kind": "operator", "text": "+"}, {"kind": "identifier", "text": "z"}]})"));
    // The application now holds a new equation, and the cached attribute is refreshed so that the
    // next cut is made from it.
    element_->uiElement()->updateCache(kestros::accessibility::kAXMathEquationAttribute);
    // Emptied so that the search below sees just the messages logged from the granularity change
    // onwards.
    logs().clear();
    A::setRotorType(*manager_, 40);
    A::rotorSelection(*manager_);  // refreshes at level 1
    // In the new equation the fraction sits at 0.0 with parts 0.0.0 and 0.0.1, so nothing matches
    // the old 0.0.2. Carrying over the old index 2 would fail this check.
    EXPECT_EQ(A::mathIndex(*manager_), 0u);
    const auto messages = logs().messages();
    const auto priorities = logs().priorities();
    const std::string expected = "Ran into a case where we couldn't find a match in our new math granularity level.  "
                                 "Old tree position was 0.0.2, new segments are ";
    bool found = false;
    // Messages and priorities are two separate lists matched by index, so the loop stops at the
    // shorter one.
    for (size_t i = 0; i < messages.size() && i < priorities.size(); ++i) {
        if (messages[i].find(expected) == std::string::npos) continue;
        found = true;
        EXPECT_EQ(priorities[i], kestros::log::kErr) << "level 0";
    }
    EXPECT_TRUE(found) << ::testing::PrintToString(messages);
}

TEST_F(SPTMathNavigationTest, ABrailleRoutingPositionSetsTheSegmentAndTheMathRotor) {
    startOn(1, 4);  // the word rotor
    const auto level1 = element_->mathSegmentsWithGranularityLevel(1);
    ASSERT_GE(level1.size(), 3u);
    // The third level 1 segment is "plus" at 0.0.0.1. The event below sends 0.0.0.1.0, one step
    // deeper, and must still resolve to index 2.
    auto position = A::treePosition(level1[2]);
    ASSERT_TRUE(position);
    std::vector<uint32_t> inside(position->begin(), position->end());
    inside.push_back(0);  // a place inside the third segment
    SPTEventInfo info{{kSPTEventInfoKeyRotorSelection, inside}};
    send(SPTEvent::brailleEventWithCommand(SPTEventCommandSearchRotorSetMathPosition, info));
    EXPECT_EQ(manager_->currentRotorType(), 40);
    EXPECT_EQ(A::mathIndex(*manager_), 2u);
    EXPECT_EQ(lastSpoken(), level1[2].string());
    auto selection = A::rotorSelection(*manager_);
    ASSERT_TRUE(selection);
    // The selection is the segment's own position with four numbers, not the five that were sent.
    // The size check is fatal because the loop indexes both lists.
    ASSERT_EQ(selection->size(), position->size());
    for (size_t i = 0; i < position->size(); ++i) EXPECT_EQ((*selection)[i].asInt64(), (*position)[i]);
}

TEST_F(SPTMathNavigationTest, AnUnknownPositionIsLoggedAndChangesNothing) {
    // The mask outlives this test, so it is saved, opened up for the message checked below, and
    // put back at the end. The checks in between are EXPECTs, which do not leave the test, so the
    // restoring line is reached.
    const uint32_t savedMask = kestros::accessibility::SRLogCurrentMask();
    kestros::accessibility::SRLogSetMask(kestros::accessibility::kSRLogAll);
    startOn(1, 40);
    // Gives the reader a position to lose. The unknown one, 9.9.9, must leave it at index 0,
    // whereas the equation's positions all begin with 0.
    A::mathStep(*manager_, 1);
    SPTOutputRequest::clearPreviousRequests();
    SPTEventInfo info{{kSPTEventInfoKeyRotorSelection, std::vector<uint32_t>{9, 9, 9}}};
    send(SPTEvent::brailleEventWithCommand(SPTEventCommandSearchRotorSetMathPosition, info));
    EXPECT_EQ(A::mathIndex(*manager_), 0u);
    EXPECT_TRUE(spokenRequests().empty());
    EXPECT_TRUE(logs().contains("Could not find segment index for tree position 9.9.9"));
    kestros::accessibility::SRLogSetMask(savedMask);
}

TEST_F(SPTMathNavigationTest, NoRotorSelectionWithoutTheMathTraitOrOutsideTheMathRotor) {
    // Element 2 carries an equation but only the button trait, which separates having segments
    // from being reported as math.
    startOn(2, 40);
    A::mathStep(*manager_, 1);
    EXPECT_EQ(A::mathIndex(*manager_), 0u) << "segments are walked all the same";
    EXPECT_FALSE(A::rotorSelection(*manager_)) << "no math-equation trait";

    element_ = SPTElement::elementWithUIElement(kestros::accessibility::AXUIElement::create(
        kestros::accessibility::AXElementRef{app_->pid(), 1}));
    A::setCurrent(*manager_, element_);
    // Changing the element leaves no position, so one step is needed before a selection can exist.
    A::mathStep(*manager_, 1);
    EXPECT_TRUE(A::rotorSelection(*manager_));
    // Leaving the math rotor hides the selection but does not discard the segments, as the count
    // below confirms.
    A::setRotorType(*manager_, 4);
    EXPECT_FALSE(A::rotorSelection(*manager_)) << "another rotor type";
    EXPECT_GT(A::mathSegmentCount(*manager_), 0u) << "the list stays";
}

// Needs no fixture, since the position is read from the string's attribute alone, without a
// manager or application.
TEST(SPTMathTreePositionTest, OnlyDottedWholeNumbersAreTreePositions) {
    struct Case {
        const char* text;
        std::optional<std::vector<int64_t>> path;
    };
    const Case cases[] = {
        {"0", std::vector<int64_t>{0}}, {"0.1.0", std::vector<int64_t>{0, 1, 0}}, {"12.3", std::vector<int64_t>{12, 3}},
        {"", std::nullopt},             {"0.", std::nullopt},                     {".1", std::nullopt},
        {"0..1", std::nullopt},         {"a.b", std::nullopt},                    {"1.2x", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    // The accepted texts give one number per part, so "0.1.0" becomes 0, 1, 0. Empty parts,
    // letters and trailing characters reject the whole text instead of yielding a partial path.
    // The twenty-digit number is rejected too, being larger than a 64-bit signed integer can hold.
    for (const auto& c : cases) {
        SPTAttributedString s("x", SPTAttributes{{SPTElement::kMathTreePositionAttribute, std::string(c.text)}});
        EXPECT_EQ(A::treePosition(s), c.path) << c.text;
    }
    // Builds 200 ones joined by 199 dots. The text is well formed, so it is turned down for its
    // depth and not for its syntax.
    std::string deep;
    for (int i = 0; i < 200; ++i) deep += i ? ".1" : "1";
    EXPECT_FALSE(A::treePosition(SPTAttributedString("x", SPTAttributes{{SPTElement::kMathTreePositionAttribute, deep}})));
    EXPECT_FALSE(A::treePosition(SPTAttributedString("x"))) << "no attribute";
}

}  // namespace
}  // namespace spokeltouch
