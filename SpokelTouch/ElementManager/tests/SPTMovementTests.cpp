// Element movement: flicks, first and last, containers, status bar, custom actions, the sonar scan.

#include "SpokelTouch/ElementManager/tests/SPTMovementTestSupport.h"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace spokeltouch {
namespace {

using testing::SPTMovementTest;

constexpr const char* kFixture = R"({
  "bundleIdentifier": "com.kestros.movetest", "name": "Move Test", "frame": [0, 0, 320, 480],
  "elements": [
    {"label": "One", "traits": ["button"], "frame": [100, 40, 100, 40]},
    {"label": "Two", "traits": ["button"], "frame": [100, 140, 100, 40]},
    {"label": "Three", "traits": ["button"], "frame": [100, 240, 100, 40]}
  ]})";

class SPTMovementFlickTest : public SPTMovementTest {
protected:
    // Waits for the fetcher's answer to reach the manager's thread: the element spoken, or the
    // boundary sound when there is none. The fetcher answers on its own thread, so this waits for
    // that event (bounded by a generous deadline), then for the manager's queue.
    void flick(const char* name) {
        command(name);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!answered() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        manager_->waitUntilIdle();
    }
    bool answered() {
        return spokenRequests().size() > spokenBefore_ || countSound("Sounds/WrapBoundary.aiff") > boundariesBefore_;
    }
    void mark() {
        spokenBefore_ = spokenRequests().size();
        boundariesBefore_ = countSound("Sounds/WrapBoundary.aiff");
    }
    size_t spokenBefore_ = 0;
    size_t boundariesBefore_ = 0;
};

TEST_F(SPTMovementFlickTest, AFlickAfterEmptySpaceStartsFromTheFinger) {
    start(kFixture);
    track(150, 260);  // on Three, the last element
    track(20, 100);   // empty space left of the gap between One and Two
    SPTOutputRequest::clearPreviousRequests();
    mark();
    flick(SPTEventCommandNextElement);
    // The scan from the finger goes down and right and meets Two; from the stale Three there
    // would be nothing next.
    ASSERT_NE(manager_->currentElement(), nullptr);
    EXPECT_EQ(manager_->currentElement()->label(), "Two");
    EXPECT_EQ(countSpoken("Two"), 1u);
}

TEST_F(SPTMovementFlickTest, WithNothingTouchedAFlickFindsTheFirstElementFromTheTopLeft) {
    start(kFixture);
    mark();
    flick(SPTEventCommandNextElement);
    ASSERT_NE(manager_->currentElement(), nullptr);
    EXPECT_EQ(manager_->currentElement()->label(), "One");
    EXPECT_EQ(countSpoken("One"), 1u);
}

TEST_F(SPTMovementFlickTest, RightFlicksMoveThroughTheElementsInReadingOrder) {
    start(kFixture);
    track(150, 60);  // One
    command(SPTEventCommandIdle);
    SPTOutputRequest::clearPreviousRequests();
    for (const char* label : {"Two", "Three"}) {
        mark();
        flick(SPTEventCommandNextElement);
        ASSERT_NE(manager_->currentElement(), nullptr);
        EXPECT_EQ(manager_->currentElement()->label(), label) << ::testing::PrintToString(spokenRequests())
                                                              << ::testing::PrintToString(sounds());
    }
    EXPECT_EQ(countSpoken("Two"), 1u);
    EXPECT_EQ(countSpoken("Three"), 1u);
    mark();
    flick(SPTEventCommandNextElement);  // past the last: the boundary
    EXPECT_EQ(manager_->currentElement()->label(), "Three");
    EXPECT_GE(countSound("Sounds/WrapBoundary.aiff"), 1u);
}

TEST_F(SPTMovementFlickTest, FirstElementWhenAlreadyFirstPlaysTheBoundaryAndDescribesIt) {
    start(kFixture);
    track(150, 60);  // One
    SPTOutputRequest::clearPreviousRequests();
    SPTOutputManager::clearPreviousSoundsPlayed();
    command(SPTEventCommandFirstElement);
    EXPECT_EQ(countSound("Sounds/WrapBoundary.aiff"), 1u);
    EXPECT_EQ(countSpoken("One"), 1u);
    ASSERT_NE(manager_->currentElement(), nullptr);
    EXPECT_EQ(manager_->currentElement()->label(), "One");
}

TEST_F(SPTMovementFlickTest, LastElementJumpsToTheApplicationsLastElement) {
    start(kFixture);
    track(150, 60);  // One
    SPTOutputRequest::clearPreviousRequests();
    command(SPTEventCommandLastElement);
    ASSERT_NE(manager_->currentElement(), nullptr);
    EXPECT_EQ(manager_->currentElement()->label(), "Three");
    EXPECT_EQ(countSpoken("Three"), 1u);
}

TEST_F(SPTMovementFlickTest, NoStatusBarElementPlaysTheEmptySpaceSound) {
    start(kFixture);
    track(150, 60);
    SPTOutputManager::clearPreviousSoundsPlayed();
    command(SPTEventCommandMoveToStatusBar);
    EXPECT_EQ(countSound("Sounds/EmptySpace.aiff"), 1u);
    EXPECT_EQ(manager_->currentElement()->label(), "One");
}

TEST_F(SPTMovementFlickTest, ASonarScanWithAStepLimitGivesUp) {
    start(R"({"bundleIdentifier": "com.kestros.movetest", "frame": [0, 0, 320, 480],
              "elements": [{"label": "Far", "traits": ["button"], "frame": [0, 460, 320, 20]}]})");
    SPTElementPtr limited, unlimited;
    SPTMovementTestAccess::onThread(*manager_, [&, m = manager_.get()] {
        limited = SPTMovementTestAccess::sonar(*m, SPTPoint{0, 0}, true, 20);
        unlimited = SPTMovementTestAccess::sonar(*m, SPTPoint{0, 0}, true, -1);
    });
    EXPECT_EQ(limited, nullptr);
    ASSERT_NE(unlimited, nullptr);
    EXPECT_EQ(unlimited->label(), "Far");
}

TEST_F(SPTMovementFlickTest, CustomActionsCycleThroughTheDefaultAction) {
    start(R"({"bundleIdentifier": "com.kestros.movetest", "frame": [0, 0, 320, 480],
              "elements": [{"label": "Mail", "traits": ["button"], "frame": [10, 10, 100, 40],
                            "attributes": {"2036": [{"CustomActionName": "Delete"}, {"CustomActionName": "Archive"}]}}]})");
    track(20, 20);
    SPTOutputRequest::clearPreviousRequests();
    SPTMovementTestAccess::onThread(*manager_, [m = manager_.get()] {
        for (int i = 0; i < 4; ++i) SPTMovementTestAccess::customRotorAction(*m, 1);
    });
    EXPECT_EQ(spokenRequests(), (std::vector<std::string>{"Delete", "Archive", "Activate", "Delete"}));
    SPTOutputRequest::clearPreviousRequests();
    SPTMovementTestAccess::onThread(*manager_, [m = manager_.get()] {
        for (int i = 0; i < 3; ++i) SPTMovementTestAccess::customRotorAction(*m, 2);
    });
    EXPECT_EQ(spokenRequests(), (std::vector<std::string>{"Activate", "Archive", "Delete"}));
}

TEST_F(SPTMovementFlickTest, VerticalMovementFindsTheElementBelowAndStopsAtTheTop) {
    start(kFixture);
    track(150, 60);  // One
    command(SPTEventCommandIdle);
    SPTOutputRequest::clearPreviousRequests();
    SPTOutputManager::clearPreviousSoundsPlayed();
    SPTMovementTestAccess::onThread(*manager_, [m = manager_.get()] { SPTMovementTestAccess::verticalMovement(*m, 1); });
    ASSERT_NE(manager_->currentElement(), nullptr);
    EXPECT_EQ(manager_->currentElement()->label(), "Two");
    EXPECT_EQ(countSpoken("Two"), 1u);
    SPTMovementTestAccess::onThread(*manager_, [m = manager_.get()] { SPTMovementTestAccess::verticalMovement(*m, 2); });
    EXPECT_EQ(manager_->currentElement()->label(), "One");
    SPTMovementTestAccess::onThread(*manager_, [m = manager_.get()] { SPTMovementTestAccess::verticalMovement(*m, 2); });
    EXPECT_EQ(manager_->currentElement()->label(), "One");  // nothing above
    EXPECT_EQ(countSound("Sounds/WrapBoundary.aiff"), 1u);
}

TEST_F(SPTMovementFlickTest, VerticalMovementFromAnEnormousFrameEndsAtTheScreensEdge) {
    // An application's frame far wider than any screen: the columns are the screen's.
    start(R"({"bundleIdentifier": "com.kestros.movetest", "frame": [0, 0, 320, 480],
              "elements": [{"label": "Wide", "traits": ["button"], "frame": [0, 100, 1e6, 40]}]})");
    track(150, 120);  // Wide
    command(SPTEventCommandIdle);
    ASSERT_NE(manager_->currentElement(), nullptr);
    ASSERT_EQ(manager_->currentElement()->label(), "Wide");
    SPTOutputManager::clearPreviousSoundsPlayed();
    auto done = std::make_shared<std::promise<void>>();
    auto result = done->get_future();
    manager_->elementManagerThread()->perform([done, m = manager_.get()] {
        SPTMovementTestAccess::verticalMovement(*m, 1);
        done->set_value();
    });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the walk did not end";
    EXPECT_EQ(manager_->currentElement()->label(), "Wide");
    EXPECT_EQ(countSound("Sounds/WrapBoundary.aiff"), 1u);
}

TEST_F(SPTMovementFlickTest, ASonarScanOnAScreenNarrowerThanItsMarginEndsAtOnce) {
    start(R"({"bundleIdentifier": "com.kestros.movetest", "frame": [0, 0, 8, 480],
              "elements": [{"label": "Thin", "traits": ["button"], "frame": [0, 460, 8, 20]}]})");
    SPTSetScreenMetricsForTests(8, 480, 2);
    // Run on the manager's thread; if the scan spins, the manual clock is moved past its time
    // limit so that the test ends and fails instead of hanging.
    auto done = std::make_shared<std::promise<SPTElementPtr>>();
    auto result = done->get_future();
    manager_->elementManagerThread()->perform([done, m = manager_.get()] {
        done->set_value(SPTMovementTestAccess::sonar(*m, SPTPoint{0, 0}, true, -1));
    });
    const bool ended = result.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    if (!ended) later(4000);
    EXPECT_TRUE(ended) << "the scan did not end by itself";
    EXPECT_EQ(result.get(), nullptr);
    manager_->waitUntilIdle();
}

TEST_F(SPTMovementFlickTest, TheUnitResetStartsEveryPositionOver) {
    start(kFixture);
    struct Case {
        const char* name;
        bool updatedCurrentLine;
        bool lineStringKept;
    };
    for (const Case& c : {Case{"line not updated", false, false}, Case{"line updated", true, true}}) {
        SPTRange range;
        int32_t number = 0, cursor = 0, cycling = 1;
        std::optional<std::string> line;
        SPTOutputRange unitRange;
        SPTMovementTestAccess::onThread(*manager_, [&, m = manager_.get()] {
            SPTMovementTestAccess::bookLineRange(*m) = SPTRange{4, 9};
            SPTMovementTestAccess::bookLineNumber(*m) = 3;
            SPTMovementTestAccess::bookCursorPosition(*m) = 12;
            SPTMovementTestAccess::bookLineString(*m) = "a line";
            SPTMovementTestAccess::bookUpdatedCurrentLine(*m) = c.updatedCurrentLine;
            SPTMovementTestAccess::readWordCyclingCount(*m) = 2;
            m->setElementUnitIndex(5);
            m->setElementUnitOutputRange(SPTOutputRange{6, 7});
            SPTMovementTestAccess::resetElementUnitIndexes(*m);
            range = SPTMovementTestAccess::bookLineRange(*m);
            number = SPTMovementTestAccess::bookLineNumber(*m);
            cursor = SPTMovementTestAccess::bookCursorPosition(*m);
            line = SPTMovementTestAccess::bookLineString(*m);
            cycling = SPTMovementTestAccess::readWordCyclingCount(*m);
            unitRange = m->elementUnitOutputRange();
        });
        EXPECT_EQ(range, (SPTRange{0x7FFFFFFF, 0})) << c.name;
        EXPECT_EQ(number, 0x7FFFFFFF) << c.name;
        EXPECT_EQ(cursor, -1) << c.name;
        EXPECT_EQ(cycling, 0) << c.name;
        EXPECT_EQ(unitRange, (SPTOutputRange{0, 0})) << c.name;
        EXPECT_EQ(manager_->elementUnitIndex(), -1) << c.name;
        EXPECT_EQ(line.has_value(), c.lineStringKept) << c.name;
    }
}

TEST_F(SPTMovementFlickTest, LastElementFromTheStatusBarIsTheStatusBarsLast) {
    start(R"({"bundleIdentifier": "com.kestros.movetest", "frame": [0, 0, 320, 480],
              "elements": [
                {"label": "Time", "traits": ["statusBarElement"], "frame": [10, 0, 60, 20]},
                {"label": "Battery", "traits": ["statusBarElement"], "frame": [250, 0, 60, 20]},
                {"label": "One", "traits": ["button"], "frame": [100, 40, 100, 40]},
                {"label": "Two", "traits": ["button"], "frame": [100, 140, 100, 40]}]})");
    track(20, 10);  // Time
    ASSERT_NE(manager_->currentElement(), nullptr);
    ASSERT_EQ(manager_->currentElement()->label(), "Time");
    SPTOutputRequest::clearPreviousRequests();
    command(SPTEventCommandLastElement);
    ASSERT_NE(manager_->currentElement(), nullptr);
    EXPECT_EQ(manager_->currentElement()->label(), "Battery");
    EXPECT_EQ(countSpoken("Battery"), 1u);
    // From outside the status bar the last element is the application's.
    command(SPTEventCommandIdle);
    track(150, 60);  // One
    command(SPTEventCommandLastElement);
    EXPECT_EQ(manager_->currentElement()->label(), "Two");
}

TEST_F(SPTMovementFlickTest, ContainerMovementGoesToTheContainersFirstVisibleElementOrToTheContainer) {
    start(R"({"bundleIdentifier": "com.kestros.movetest", "frame": [0, 0, 320, 480],
              "elements": [
                {"id": 1, "label": "Inbox", "traits": ["button"], "frame": [10, 10, 100, 40],
                 "attributes": {"2014": {"AXElementToken": true, "AXElementPid": 0, "AXElementID": 10}}},
                {"id": 10, "label": "Messages", "frame": [10, 100, 300, 100],
                 "attributes": {"2013": {"AXElementToken": true, "AXElementPid": 0, "AXElementID": 11}}},
                {"id": 11, "label": "Message 1", "frame": [10, 110, 300, 30],
                 "attributes": {"2014": {"AXElementToken": true, "AXElementPid": 0, "AXElementID": 20},
                                "2015": {"AXElementToken": true, "AXElementPid": 0, "AXElementID": 1}}},
                {"id": 20, "label": "Toolbar", "frame": [10, 400, 300, 40]}]})");
    track(20, 20);  // Inbox
    command(SPTEventCommandIdle);
    struct Step {
        int32_t direction;
        const char* expected;
        bool boundary;
    };
    const Step steps[] = {
        {1, "Message 1", false},  // the next container's first visible element
        {1, "Toolbar", false},    // a container without one: the container itself
        {1, "Toolbar", true},     // nothing after
    };
    for (const Step& step : steps) {
        SPTOutputManager::clearPreviousSoundsPlayed();
        SPTMovementTestAccess::onThread(*manager_, [m = manager_.get(), d = step.direction] {
            SPTMovementTestAccess::containerMovement(*m, d);
        });
        ASSERT_NE(manager_->currentElement(), nullptr) << step.expected;
        EXPECT_EQ(manager_->currentElement()->label(), step.expected);
        EXPECT_EQ(countSound("Sounds/WrapBoundary.aiff"), step.boundary ? 1u : 0u) << step.expected;
    }
    track(20, 120);  // Message 1
    SPTMovementTestAccess::onThread(*manager_, [m = manager_.get()] { SPTMovementTestAccess::containerMovement(*m, 2); });
    EXPECT_EQ(manager_->currentElement()->label(), "Inbox");
}

TEST_F(SPTMovementFlickTest, VerticalMovementFollowsTheDeviceOrientation) {
    // Around Mid, one element on each side.
    start(R"({"bundleIdentifier": "com.kestros.movetest", "frame": [0, 0, 320, 480],
              "elements": [
                {"label": "Up", "traits": ["button"], "frame": [100, 100, 100, 40]},
                {"label": "Left", "traits": ["button"], "frame": [20, 200, 60, 40]},
                {"label": "Mid", "traits": ["button"], "frame": [100, 200, 100, 40]},
                {"label": "Right", "traits": ["button"], "frame": [220, 200, 60, 40]},
                {"label": "Down", "traits": ["button"], "frame": [100, 300, 100, 40]}]})");
    struct Case {
        int32_t orientation;
        int32_t direction;  // 1 below, 2 above
        const char* expected;
    };
    const Case cases[] = {
        {1, 1, "Down"}, {1, 2, "Up"},     // portrait
        {2, 1, "Up"},   {2, 2, "Down"},   // upside down: the screen's top is below
        {3, 1, "Left"}, {3, 2, "Right"},  // landscape one way
        {4, 1, "Right"}, {4, 2, "Left"},  // and the other
    };
    for (const Case& c : cases) {
        // The finger's points are turned with the device: Mid is touched in portrait.
        workspace_->setDeviceOrientation(1, false, false);
        track(150, 220);  // Mid
        command(SPTEventCommandIdle);
        ASSERT_NE(manager_->currentElement(), nullptr);
        ASSERT_EQ(manager_->currentElement()->label(), "Mid");
        workspace_->setDeviceOrientation(c.orientation, false, false);
        ASSERT_EQ(workspace_->deviceOrientation(), c.orientation);
        SPTMovementTestAccess::onThread(*manager_, [m = manager_.get(), d = c.direction] {
            SPTMovementTestAccess::verticalMovement(*m, d);
        });
        ASSERT_NE(manager_->currentElement(), nullptr);
        EXPECT_EQ(manager_->currentElement()->label(), c.expected)
            << "orientation " << c.orientation << " direction " << c.direction;
    }
    workspace_->setDeviceOrientation(1, false, false);
}

}  // namespace
}  // namespace spokeltouch
