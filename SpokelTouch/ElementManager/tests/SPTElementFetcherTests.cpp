/*
 * Checks how the element fetcher keeps a window of elements around the current one, and how its
 * searches, counts and full retrievals run, continue and cancel each other. A fixture application
 * supplies the screen, a recording delegate stores each callback with element ids, and the fetcher
 * does its queued work on a filler thread. Most tests therefore build the screen, call focus to
 * fill the window, start a request, wait with idle() and only then read the recorder. Tests about
 * ordering block the filler thread or a single call first, so that the overlap they need happens
 * on every run. Delays and time limits of the fetcher run on a manual clock that the test
 * advances.
 */
#include "SpokelTouch/ElementManager/SPTElementFetcher.h"

#include <chrono>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "SpokelTouch/ElementManager/tests/SPTFetchTestApplication.h"
#include "kestros/accessibility/SRThread.h"
#include "kestros/testing/DeviceTest.h"

using namespace spokeltouch;
using spokeltouch::testing::SPTFetchTestApplication;
namespace ax = kestros::accessibility;
using namespace std::chrono_literals;

namespace {

// What the fetcher told its delegate, by element id (0 for none / an end marker).
class RecordingFetchDelegate : public SPTElementFetchDelegateProtocol {
public:
    // The thread name tells where the callback ran: "SPTElementFetcher" for the filler thread and
    // an empty name for the test's own thread.
    struct Found {
        uint64_t id;
        bool needsForceCacheUpdate;
        std::string thread;
    };
    struct Retrieved {
        std::vector<uint64_t> ids;
        bool finished;
        std::string thread;
    };

    // Callbacks arrive on the filler thread or, for synchronous work, on the test's thread, while
    // the test reads from its own. That is why the lists are written under m_ and the getters
    // return copies.
    void elementFetchFoundElement(SPTElementPtr element, bool needsForce) override {
        std::lock_guard lock(m_);
        found_.push_back({SPTFetchTestApplication::idOf(element), needsForce, ax::SRCurrentThreadName()});
    }
    void elementsRetrieved(std::vector<SPTElementPtr> elements, bool finished) override {
        std::vector<uint64_t> ids;
        for (const auto& e : elements) ids.push_back(SPTFetchTestApplication::idOf(e));
        std::lock_guard lock(m_);
        retrieved_.push_back({ids, finished, ax::SRCurrentThreadName()});
    }
    void elementsCounted(int32_t count) override {
        std::lock_guard lock(m_);
        counts_.push_back(count);
    }
    // Keeps "no list" apart from a list without entries: a missing optional is stored as nullopt,
    // never as an empty vector. The direct-touch tests rely on that difference.
    void elementFetchFoundDirectTouchElements(std::optional<std::vector<SPTElementPtr>> elements) override {
        std::vector<uint64_t> ids;
        if (elements)
            for (const auto& e : *elements) ids.push_back(SPTFetchTestApplication::idOf(e));
        std::lock_guard lock(m_);
        directTouch_.push_back(elements ? std::optional(ids) : std::nullopt);
    }
    void didSearchForOpaqueElement() override { ++opaqueSearches; }

    std::vector<Found> found() {
        std::lock_guard lock(m_);
        return found_;
    }
    // Goes through found(), which takes the lock. Locking m_ here as well would deadlock, because
    // std::mutex is not recursive.
    std::vector<uint64_t> foundIds() {
        std::vector<uint64_t> out;
        for (const auto& f : found()) out.push_back(f.id);
        return out;
    }
    std::vector<Retrieved> retrieved() {
        std::lock_guard lock(m_);
        return retrieved_;
    }
    std::vector<int32_t> counts() {
        std::lock_guard lock(m_);
        return counts_;
    }
    std::vector<std::optional<std::vector<uint64_t>>> directTouch() {
        std::lock_guard lock(m_);
        return directTouch_;
    }
    std::atomic<int> opaqueSearches{0};

private:
    std::mutex m_;
    std::vector<Found> found_;
    std::vector<Retrieved> retrieved_;
    std::vector<int32_t> counts_;
    std::vector<std::optional<std::vector<uint64_t>>> directTouch_;
};

class SPTElementFetcherTest : public kestros::testing::ThreadedDeviceTest {
protected:
    // The application is installed before the fetcher exists, and the delegate is set before any
    // request, so no callback goes unrecorded.
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        app = SPTFetchTestApplication::install();
        delegate = std::make_shared<RecordingFetchDelegate>();
        fetcher = SPTElementFetcher::create();
        fetcher->setDelegate(delegate);
    }
    // The order matters: queued work is finished first, then the fetcher is dropped, and only then
    // does the application that this work queries go away.
    void TearDown() override {
        if (fetcher) fetcher->waitUntilIdle();
        fetcher.reset();
        app->uninstall();
        ax::SRThreadKeys::settleForTests();
        ThreadedDeviceTest::TearDown();
    }

    // count buttons "B1".."Bcount", 20 points high, one under the other.
    void addButtons(int count) {
        // B1 covers y 20 to 40, B10 covers 200 to 220. When the buttons are the first elements
        // added, a button's id equals its number, and the tests use the two interchangeably: b(17)
        // is "B17".
        for (int i = 1; i <= count; ++i)
            app->add("B" + std::to_string(i), ax::AXRect{0, 20.0 * i, 100, 20});
    }
    SPTElementPtr b(uint64_t id) { return app->element(id); }
    // The window as ids, in order, with 0 standing for an end marker. It is a snapshot, so it is
    // read after idle(), or after a call that changes the cache directly.
    std::vector<uint64_t> cache() {
        std::vector<uint64_t> ids;
        for (const auto& e : fetcher->elementCacheSnapshot()) ids.push_back(SPTFetchTestApplication::idOf(e));
        return ids;
    }
    // Makes the element current and waits, so that the window is complete when the test goes on.
    // What the filler thread still had queued is finished by then too.
    void focus(uint64_t id) {
        fetcher->updateCacheWithElement(b(id));
        ASSERT_TRUE(idle());
    }
    bool idle() { return fetcher->fillerThread()->waitUntilIdle(10); }
    static SPTElementMatchBlock labelIs(std::string label) {
        return [label](const SPTElementPtr& e) { return e->originalLabel() == label; };
    }
    // Holds the filler thread until the returned promise is set.
    std::shared_ptr<std::promise<void>> holdFillerThread() {
        // The inner block reports that it is running and then waits on the gate. Since this method
        // returns only after that report, whatever the test queues next stays queued until it
        // calls set_value on the result. Without the handshake the filler thread might not be
        // blocked yet, or might run the request before the test can cancel or replace it.
        auto release = std::make_shared<std::promise<void>>();
        auto held = std::make_shared<std::promise<void>>();
        std::shared_future<void> gate = release->get_future().share();
        fetcher->fillerThread()->perform([gate, held] {
            held->set_value();
            gate.wait();
        });
        held->get_future().wait();
        return release;
    }

    // A round trip held on the thread that makes it until the test releases it.
    struct HeldCall {
        // Two handshakes: reached tells the test that the call has arrived, release lets the call
        // go on. Each future is taken from the promise declared before it, so the order of these
        // members must stay.
        std::promise<void> reachedPromise;
        std::future<void> reached = reachedPromise.get_future();
        std::promise<void> release;
        std::shared_future<void> gate = release.get_future().share();
        std::atomic<bool> armed{true};
        // Once only; answers whether it held.
        bool hold() {
            // exchange lets exactly one caller through, even if several threads arrive together.
            // Later calls pass without waiting; a second set_value on the promise would throw.
            if (!armed.exchange(false)) return false;
            reachedPromise.set_value();
            gate.wait();
            return true;
        }
        // Waits up to ten seconds of real time, not of the manual clock, and then answers false,
        // so a call that never comes fails the test instead of hanging it.
        bool waitReached() { return reached.wait_for(10s) == std::future_status::ready; }
    };
    // Holds the first read of the attribute of the element.
    std::shared_ptr<HeldCall> holdRead(uint64_t id, ax::AXAttribute attribute) {
        // The hook shares ownership of the HeldCall, so the object outlives the test's own pointer
        // for as long as the hook is installed. Reads of other elements or attributes pass
        // straight through.
        auto held = std::make_shared<HeldCall>();
        app->setAttributeReadHook([held, id, attribute](uint64_t element, ax::AXAttribute read) {
            if (element == id && read == attribute) held->hold();
        });
        return held;
    }

    std::shared_ptr<SPTFetchTestApplication> app;
    std::shared_ptr<RecordingFetchDelegate> delegate;
    std::shared_ptr<SPTElementFetcher> fetcher;
};

}  // namespace

TEST_F(SPTElementFetcherTest, CreatedWithAWindowOfFiveAndItsGenerationQueues) {
    EXPECT_EQ(fetcher->cacheSize(), 5u);
    EXPECT_TRUE(fetcher->elementCacheSnapshot().empty());
    ASSERT_TRUE(idle());
    EXPECT_EQ(fetcher->fillerThread()->priority(), 62);
    EXPECT_EQ(fetcher->delegate(), delegate);
}

// B10 gets two neighbours on each side. B11 is inside that window, so nothing changes. B12 is its
// last entry, so B13 comes in and B8 drops out.
TEST_F(SPTElementFetcherTest, TheWindowSlidesOnlyAtItsEdge) {
    addButtons(20);
    focus(10);
    EXPECT_EQ(cache(), (std::vector<uint64_t>{8, 9, 10, 11, 12}));
    focus(11);
    EXPECT_EQ(cache(), (std::vector<uint64_t>{8, 9, 10, 11, 12})) << "inside the window: nothing fetched";
    focus(12);
    EXPECT_EQ(cache(), (std::vector<uint64_t>{9, 10, 11, 12, 13}));
    focus(9);  // the first entry: two more in front, two dropped at the back
    EXPECT_EQ(cache(), (std::vector<uint64_t>{7, 8, 9, 10, 11}));
}

// A marker takes the place of whatever would lie past the edge, and the window is not filled up on
// the other side: B1 gives the marker, itself and two neighbours, four entries instead of five. A
// null element empties the cache.
TEST_F(SPTElementFetcherTest, EndMarkersWhereTheScreenEnds) {
    addButtons(20);
    focus(1);
    EXPECT_EQ(cache(), (std::vector<uint64_t>{0, 1, 2, 3}));
    focus(20);
    EXPECT_EQ(cache(), (std::vector<uint64_t>{18, 19, 20, 0}));
    fetcher->updateCacheWithElement(nullptr);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(cache().empty());
}

// Each of the two window changes gives one report. The window around B2 does not reach the pad,
// and that is reported as nullopt, not as an empty list.
TEST_F(SPTElementFetcherTest, DirectTouchElementsOfTheWindowAreReported) {
    addButtons(5);
    const uint64_t pad = app->add("Pad", ax::AXRect{0, 200, 100, 100}, ax::kAXTraitAllowsDirectInteraction);
    focus(2);
    focus(5);  // the window now reaches the pad
    auto reports = delegate->directTouch();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], std::nullopt);
    EXPECT_EQ(reports[1], std::vector<uint64_t>{pad});
}

// B17 lies outside the window B8 to B12, so the search has to walk on past it. The bool argument
// comes back unchanged as needsForceCacheUpdate; the overload without it reports false.
TEST_F(SPTElementFetcherTest, ASearchFindsItsElementOnceOnTheFillerThread) {
    addButtons(20);
    focus(10);
    fetcher->searchForElementInDirection(kSPTDirectionNext, b(10), true, labelIs("B17"), 0);
    ASSERT_TRUE(idle());
    auto found = delegate->found();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, 17u);
    EXPECT_TRUE(found[0].needsForceCacheUpdate);
    EXPECT_EQ(found[0].thread, "SPTElementFetcher");

    fetcher->searchForElementInDirection(kSPTDirectionPrevious, b(17), labelIs("B3"), 0);
    ASSERT_TRUE(idle());
    EXPECT_EQ(delegate->foundIds(), (std::vector<uint64_t>{17, 3}));
    EXPECT_FALSE(delegate->found()[1].needsForceCacheUpdate);
}

// A search that runs out of screen still answers, with an element that has id 0, so the delegate
// can tell "nothing there" from "still searching".
TEST_F(SPTElementFetcherTest, AtTheTrueEndNothingIsFound) {
    addButtons(20);
    focus(18);
    fetcher->searchForElementInDirection(kSPTDirectionNext, b(18), labelIs("B99"), 0);
    ASSERT_TRUE(idle());
    EXPECT_EQ(delegate->foundIds(), std::vector<uint64_t>{0});
    fetcher->searchForElementInDirection(kSPTDirectionPrevious, b(2), labelIs("B99"), 0);
    ASSERT_TRUE(idle());
    EXPECT_EQ(delegate->foundIds(), (std::vector<uint64_t>{0, 0}));
}

// The match block accepts everything, so B2 (a spacer) and B3 (not accessible) can only be passed
// over by the fetcher itself.
TEST_F(SPTElementFetcherTest, SpacersAreSkippedAndInaccessibleElementsNeverMatch) {
    app->add("B1", ax::AXRect{0, 20, 100, 20});
    app->add("B2", ax::AXRect{0, 40, 100, 20}, ax::kAXTraitSpacer);
    app->add("B3", ax::AXRect{0, 60, 100, 20}, 0, false);
    app->add("B4", ax::AXRect{0, 80, 100, 20});
    focus(1);
    fetcher->searchForElementInDirection(kSPTDirectionNext, b(1), [](const SPTElementPtr&) { return true; }, 0);
    ASSERT_TRUE(idle());
    EXPECT_EQ(delegate->foundIds(), std::vector<uint64_t>{4});
}

TEST_F(SPTElementFetcherTest, ACancelledSearchNeverReports) {
    addButtons(20);
    focus(10);
    // Keeps the search in the queue until it has been cancelled. On a free thread it could already
    // have answered.
    auto release = holdFillerThread();
    fetcher->searchForElementInDirection(kSPTDirectionNext, b(10), labelIs("B17"), 0);
    fetcher->cancelPreviousSearch();
    release->set_value();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(delegate->found().empty());
}

TEST_F(SPTElementFetcherTest, ANewerSearchSupersedesAQueuedOne) {
    addButtons(20);
    focus(10);
    auto release = holdFillerThread();
    fetcher->searchForElementInDirection(kSPTDirectionNext, b(10), labelIs("B17"), 0);
    fetcher->searchForElementInDirection(kSPTDirectionPrevious, b(10), labelIs("B7"), 0);
    release->set_value();
    ASSERT_TRUE(idle());
    EXPECT_EQ(delegate->foundIds(), std::vector<uint64_t>{7});
}

TEST_F(SPTElementFetcherTest, ASynchronousSearchRunsOnTheCallersThread) {
    addButtons(6);
    focus(1);
    fetcher->setShouldPerformSearchSynchronously(true);
    // No idle() follows: in this mode the answer has been delivered by the time the call returns.
    fetcher->searchForElementInDirection(kSPTDirectionNext, b(1), labelIs("B2"), 0);
    auto found = delegate->found();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, 2u);
    EXPECT_EQ(found[0].thread, "");
}

// B2 covers y 40 to 60, so the point (50, 50) falls in it, while B3's own centre would be at y 70.
// The search is started with the flag false, so the true in the report can only come from the
// restarted search.
TEST_F(SPTElementFetcherTest, AtTheEndAnElementAtTheStartsVisiblePointStartsANewSearch) {
    addButtons(3);
    // B2 lies under B3's visible point; the new search from it finds B3 and reports with the flag.
    app->set(3, ax::kAXVisiblePointAttribute, ax::AXValueCreate(ax::AXPoint{50, 50}));
    focus(3);
    fetcher->searchForElementInDirection(kSPTDirectionNext, b(3), false, labelIs("B3"), 0);
    ASSERT_TRUE(idle());
    auto found = delegate->found();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, 3u);
    EXPECT_TRUE(found[0].needsForceCacheUpdate);
}

// The search from B3 reaches the end and hits B2 at (50, 50); the search from B2 reaches the end
// and hits B3 at (50, 70). That second hit must not start a third search, or neither would ever
// answer, since no element has the label "nothing".
TEST_F(SPTElementFetcherTest, TwoElementsHittingEachOtherRestartOnlyOnce) {
    addButtons(3);
    // B2's visible point lies in B3 and B3's in B2: each end-of-screen hit test finds the other.
    app->set(2, ax::kAXVisiblePointAttribute, ax::AXValueCreate(ax::AXPoint{50, 70}));
    app->set(3, ax::kAXVisiblePointAttribute, ax::AXValueCreate(ax::AXPoint{50, 50}));
    focus(3);
    fetcher->searchForElementInDirection(kSPTDirectionNext, b(3), labelIs("nothing"), 0);
    ASSERT_TRUE(idle()) << "the searches ping-pong between the two elements";
    auto found = delegate->found();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, 0u);
    EXPECT_TRUE(found[0].needsForceCacheUpdate) << "reported by the search the hit test started";
}

TEST_F(SPTElementFetcherTest, CountingWalksOnPastTheWindow) {
    addButtons(20);
    focus(1);
    fetcher->countElementsMatchingBlock([](const SPTElementPtr&) { return true; });
    // Read before idle(), so the call itself has to enlarge the window, not the work it queues.
    // The count of 20 below shows that the end markers are not counted, although the block accepts
    // everything.
    EXPECT_EQ(fetcher->cacheSize(), 1000u);
    ASSERT_TRUE(idle());
    EXPECT_EQ(delegate->counts(), std::vector<int32_t>{20});
    fetcher->countElementsMatchingBlock(labelIs("B7"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(delegate->counts(), (std::vector<int32_t>{20, 1}));
}

// There is no focus() here. Counting starts from the cache, not from the screen, so three buttons
// on screen still give 0, and that 0 is reported.
TEST_F(SPTElementFetcherTest, ACountOverAnEmptyCacheIsZero) {
    addButtons(3);
    fetcher->countElementsMatchingBlock([](const SPTElementPtr&) { return true; });
    ASSERT_TRUE(idle());
    EXPECT_EQ(delegate->counts(), std::vector<int32_t>{0});
}

TEST_F(SPTElementFetcherTest, ACountGivesUpAfterOnePointOneSeconds) {
    addButtons(5000);
    focus(1);
    // Each test takes a millisecond of the manual clock.
    fetcher->countElementsMatchingBlock([this](const SPTElementPtr&) {
        // 5000 buttons would need 5 s of this clock, so the 1.1 s limit is passed after about 1100
        // of them. The delegate then gets the timeout value in place of a partial count, and the
        // test does not wait in real time.
        clock().advance(1ms);
        return true;
    });
    ASSERT_TRUE(idle());
    EXPECT_EQ(delegate->counts(), std::vector<int32_t>{kSPTElementCountTimedOut});
}

// Covers both moments of cancelling: while the count is still queued behind the held thread, and
// from inside its own match block.
TEST_F(SPTElementFetcherTest, ACancelledCountNeverReports) {
    addButtons(20);
    focus(1);
    auto release = holdFillerThread();
    fetcher->countElementsMatchingBlock([](const SPTElementPtr&) { return true; });
    fetcher->cancelPreviousCount();
    release->set_value();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(delegate->counts().empty());
    // A count cancelled while it runs stops at its next step.
    fetcher->countElementsMatchingBlock([this](const SPTElementPtr&) {
        fetcher->cancelPreviousCount();
        return true;
    });
    ASSERT_TRUE(idle());
    EXPECT_TRUE(delegate->counts().empty());
}

// Sizes by step: B1 to B301 are 301, the front marker makes 302, B302 to B601 make 602, and the
// last 99 buttons with the back marker make 702. The first report, with finished set, comes from
// the call itself on the caller's thread and does not mean that the retrieval is done;
// retrievingAllElements tells that.
TEST_F(SPTElementFetcherTest, RetrievingAllElementsIn300ElementSteps) {
    addButtons(700);
    fetcher->retrieveElementsWithElement(b(1));
    fetcher->retrieveElementsWithElement(b(1));  // ignored while one runs
    ASSERT_TRUE(idle());
    auto reports = delegate->retrieved();
    ASSERT_GE(reports.size(), 1u);
    EXPECT_TRUE(reports[0].ids.empty()) << "the cache as it was, at once";
    EXPECT_TRUE(reports[0].finished);
    EXPECT_EQ(reports[0].thread, "");
    ASSERT_EQ(reports.size(), 3u);  // the forward step and the end of the pass
    EXPECT_EQ(reports[1].ids.size(), 1u + 300u);  // B1, B2..B301
    EXPECT_FALSE(reports[1].finished);
    EXPECT_EQ(reports[2].ids.size(), 1u + 1u + 300u);
    EXPECT_EQ(reports[2].ids.front(), 0u) << "nothing lies before B1";
    EXPECT_FALSE(reports[2].finished);
    EXPECT_EQ(reports[2].thread, "SPTElementFetcher");
    EXPECT_TRUE(fetcher->retrievingAllElements());

    // The step is due at exactly 250 ms of the manual clock: after 249 nothing may have arrived,
    // and one more millisecond releases it.
    advance(249ms);
    ASSERT_TRUE(idle());
    EXPECT_EQ(delegate->retrieved().size(), 3u) << "the next step waits 0.25 s";
    advance(1ms);
    ASSERT_TRUE(idle());
    EXPECT_EQ(delegate->retrieved().back().ids.size(), 602u);
    EXPECT_FALSE(delegate->retrieved().back().finished);
    advance(250ms);
    ASSERT_TRUE(idle());
    auto last = delegate->retrieved().back();
    EXPECT_TRUE(last.finished);
    ASSERT_EQ(last.ids.size(), 702u);
    EXPECT_EQ(last.ids.front(), 0u);
    EXPECT_EQ(last.ids[1], 1u);
    EXPECT_EQ(last.ids[700], 700u);
    EXPECT_EQ(last.ids.back(), 0u);
    EXPECT_FALSE(fetcher->retrievingAllElements());
    // Once finished, no further step may be pending; a leftover timer would fire within this
    // second.
    advance(1s);
    ASSERT_TRUE(idle());
    EXPECT_EQ(delegate->retrieved().back().ids.size(), 702u);
}

// The window around B400 is B398 to B402. Backwards, the first step adds B98 to B397; the second
// finds only B1 to B97, fewer than 300, so that side gets its marker as well: 700 buttons and two
// markers.
TEST_F(SPTElementFetcherTest, RetrievingGrowsBothWaysFromTheWindow) {
    addButtons(700);
    focus(400);
    fetcher->retrieveElementsWithElement(b(400));
    ASSERT_TRUE(idle());
    // Forwards 300 from B402 reach B700 with 2 short: closed; backwards 300 from B398 come back
    // in full, so the step runs again.
    auto after = delegate->retrieved().back();
    EXPECT_EQ(after.ids.back(), 0u);
    EXPECT_EQ(after.ids.front(), 98u);
    advance(250ms);
    ASSERT_TRUE(idle());
    auto last = delegate->retrieved().back();
    EXPECT_TRUE(last.finished);
    ASSERT_EQ(last.ids.size(), 702u);
    EXPECT_EQ(last.ids.front(), 0u);
}

TEST_F(SPTElementFetcherTest, ASearchEndsARetrieval) {
    addButtons(700);
    fetcher->retrieveElementsWithElement(b(1));
    ASSERT_TRUE(idle());
    // Cancelling a search also ends a retrieval, and at once, since the flag is checked without
    // idle(). The second that passes afterwards is longer than the 0.25 s between steps, so a step
    // still scheduled would show up as another report.
    fetcher->cancelPreviousSearch();
    EXPECT_FALSE(fetcher->retrievingAllElements());
    const size_t reports = delegate->retrieved().size();
    advance(1s);
    ASSERT_TRUE(idle());
    EXPECT_EQ(delegate->retrieved().size(), reports);
}

TEST_F(SPTElementFetcherTest, ForcedUpdatesAndFilledCaches) {
    addButtons(6);
    focus(3);
    EXPECT_FALSE(cache().empty());
    // Empties the cache without refilling it. fillCacheWithElements below works directly, without
    // idle(), and puts markers at both ends even though B4 lies in front of B5 on the screen.
    fetcher->forceUpdate();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(cache().empty());
    fetcher->fillCacheWithElements({b(5), b(6)});
    EXPECT_EQ(cache(), (std::vector<uint64_t>{0, 5, 6, 0}));
}

namespace {

constexpr ax::AXAttribute kIsOpaqueProvider = 2065;
constexpr ax::AXAttribute kOpaqueParent = 2066;
// Asked with an array: entry 0 is the direction, where 1 means forward, and entry 2 is the element
// to start from, or null. The hook in SetUp answers with an array holding one element reference or
// none.
constexpr ax::AXAttribute kOpaqueElementInDirection = 95222;

// B1, the provider W (children C1, C2, C3 handed out one at a time, not in the reading order), B5.
class SPTElementFetcherOpaqueTest : public SPTElementFetcherTest {
protected:
    void SetUp() override {
        SPTElementFetcherTest::SetUp();
        b1 = app->add("B1", ax::AXRect{0, 0, 100, 20});
        w = app->add("Web", ax::AXRect{0, 20, 100, 200}, 0);
        c1 = app->add("C1", ax::AXRect{0, 20, 100, 20});
        c2 = app->add("C2", ax::AXRect{0, 40, 100, 20});
        c3 = app->add("C3", ax::AXRect{0, 60, 100, 20});
        b5 = app->add("B5", ax::AXRect{0, 240, 100, 20});
        app->set(w, kIsOpaqueProvider, kestros::plist::Value(true));
        // Taken out of the reading order, the children cannot be met by the ordinary walk; they
        // are reachable only by asking W. Their parent attribute is what ties them back to W.
        for (uint64_t c : {c1, c2, c3}) {
            app->removeFromOrder(c);
            app->set(c, kOpaqueParent, ax::AXElementRef{7311, w}.toValue());
        }
        children = {c1, c2, c3};
        app->setParameterizedHook([this](uint64_t element, ax::AXAttribute attribute,
                                         const kestros::plist::Value& parameter) -> std::optional<kestros::plist::Value> {
            // nullopt leaves the question to the application. An empty array, in contrast, is W's
            // own answer that there is no further child.
            if (element != w || attribute != kOpaqueElementInDirection) return std::nullopt;
            ++asked;
            const bool forward = parameter.getInt(size_t{0}) == 1;
            std::optional<uint64_t> start;
            if (const auto* s = parameter.get(size_t{2}); s && !s->isNull())
                if (auto ref = ax::AXElementRef::fromValue(*s)) start = ref->elementID;
            std::optional<uint64_t> answer;
            // An override wins over the natural order. Otherwise C2 forward gives C3, C3 forward
            // gives nothing, and no start gives the first child going forward or the last going
            // back.
            if (start && answers.count(*start)) {
                answer = answers[*start];
            } else {
                auto it = start ? std::find(children.begin(), children.end(), *start) : children.end();
                if (!start) {
                    if (!children.empty()) answer = forward ? children.front() : children.back();
                } else if (it != children.end()) {
                    if (forward && it + 1 != children.end()) answer = *(it + 1);
                    if (!forward && it != children.begin()) answer = *(it - 1);
                }
            }
            std::vector<kestros::plist::Value> refs;
            if (answer) refs.push_back(ax::AXElementRef{7311, *answer}.toValue());
            return kestros::plist::Value::array(std::move(refs));
        });
    }
    static SPTElementMatchBlock any() {
        return [](const SPTElementPtr&) { return true; };
    }

    // The labels do not match the ids here, as W and its children are added between B1 and B5, so
    // the tests use these stored ids.
    uint64_t b1 = 0, w = 0, c1 = 0, c2 = 0, c3 = 0, b5 = 0;
    // children and answers are plain containers that the hook reads on the searching thread, so a
    // test changes them before it starts any work.
    std::vector<uint64_t> children;
    std::map<uint64_t, uint64_t> answers;  // start -> answer, overriding the order above
    std::atomic<int> asked{0};
};

}  // namespace

TEST_F(SPTElementFetcherOpaqueTest, AProviderInTheWindowHandsOutItsFirstChild) {
    focus(b1);
    fetcher->searchForElementInDirection(kSPTDirectionNext, b(b1), any(), 0);
    ASSERT_TRUE(idle());
    EXPECT_EQ(delegate->foundIds(), std::vector<uint64_t>{c1});
    EXPECT_GE(delegate->opaqueSearches.load(), 1);
    // With every trait bit the walk takes the provider as an element; found, it still hands out
    // its first child.
    fetcher->searchForElementInDirection(kSPTDirectionNext, b(b1), any(), ~uint64_t{0});
    ASSERT_TRUE(idle());
    EXPECT_EQ(delegate->foundIds(), (std::vector<uint64_t>{c1, c1}));
}

// C1 forward gives C2. C3 has no next child, so the search leaves W and finds B5; C1 backward has
// no previous one and finds B1.
TEST_F(SPTElementFetcherOpaqueTest, InsideTheProviderItsChildrenComeOneByOneThenTheSearchMovesPast) {
    focus(b1);
    fetcher->searchForElementInDirection(kSPTDirectionNext, b(c1), any(), 0);
    ASSERT_TRUE(idle());
    fetcher->searchForElementInDirection(kSPTDirectionNext, b(c3), any(), 0);
    ASSERT_TRUE(idle());
    fetcher->searchForElementInDirection(kSPTDirectionPrevious, b(c1), any(), 0);
    ASSERT_TRUE(idle());
    EXPECT_EQ(delegate->foundIds(), (std::vector<uint64_t>{c2, b5, b1}));
}

TEST_F(SPTElementFetcherOpaqueTest, AProviderAnsweringItselfLeadsToAHitTestAtTheStart) {
    // For C1 the provider answers itself; at C1's centre now lies C2 (drawn on top of it).
    answers[c1] = w;
    // C1 covers y 20 to 40 with its centre at 30. C2's new frame covers 20 to 60, and its layer
    // puts it in front, so the hit test returns C2 and not C1.
    app->setFrame(c2, ax::AXRect{0, 20, 100, 40});
    app->setLayer(c2, 100);
    focus(b1);
    fetcher->searchForElementInDirection(kSPTDirectionNext, b(c1), any(), 0);
    ASSERT_TRUE(idle());
    // The search restarted from C2, whose next child is C3.
    EXPECT_EQ(delegate->foundIds(), std::vector<uint64_t>{c3});
}

// Every trait bit is passed so that the walk accepts W itself as a result. With no child to hand
// out in its place, the search goes on behind W to B5.
TEST_F(SPTElementFetcherOpaqueTest, AResultThatIsAnEmptyProviderStartsANewSearchPastIt) {
    children.clear();
    focus(b1);
    fetcher->searchForElementInDirection(kSPTDirectionNext, b(b1), true, any(), ~uint64_t{0});
    ASSERT_TRUE(idle());
    auto found = delegate->found();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, b5);
    EXPECT_FALSE(found[0].needsForceCacheUpdate) << "the new search past the provider runs with the flag off";
}

TEST_F(SPTElementFetcherTest, AContinuingSearchNeverSupersedesANewerOne) {
    addButtons(20);
    focus(10);
    // While the first search walks its window, the manager asks for another one; the first
    // search's continuation past the window must not push the newer request out of the queue.
    std::atomic<bool> asked{false};
    fetcher->searchForElementInDirection(kSPTDirectionNext, b(10), [&](const SPTElementPtr& e) {
        // Queues the second search once only; without the exchange each element tested would queue
        // another one. B17 is not in the window B8 to B12, so the first search needs the
        // continuation that is at stake here.
        if (!asked.exchange(true))
            fetcher->searchForElementInDirection(kSPTDirectionPrevious, b(10), labelIs("B7"), 0);
        return e->originalLabel() == "B17";
    }, 0);
    ASSERT_TRUE(idle());
    EXPECT_EQ(delegate->foundIds(), std::vector<uint64_t>{7});
}

// There is no idle() because both searches run on the test's own thread. Continuations have to be
// worked off in a loop there, and both directions cross the whole screen to prove it.
TEST_F(SPTElementFetcherTest, ASynchronousSearchAcrossALongScreenDoesNotNest) {
    // One continuation per slide of the window: nested, they overflow the caller's stack.
    addButtons(20000);
    focus(1);
    fetcher->setShouldPerformSearchSynchronously(true);
    fetcher->searchForElementInDirection(kSPTDirectionNext, b(1), labelIs("B20000"), 0);
    EXPECT_EQ(delegate->foundIds(), std::vector<uint64_t>{20000});
    fetcher->searchForElementInDirection(kSPTDirectionPrevious, b(20000), labelIs("B1"), 0);
    EXPECT_EQ(delegate->foundIds(), (std::vector<uint64_t>{20000, 1}));
}

TEST_F(SPTElementFetcherTest, AContinuationInItsRoundTripsNeverDropsANewerSearch) {
    addButtons(20);
    focus(10);
    // The search for B13 walks past its window (B8..B12) and continues from B12. The continuation
    // has taken its generation and asks the application where B12 lies; right then the wearer
    // flicks back. The newer search is queued first; the continuation, queued after it, must
    // neither drop it nor answer for the old request (B13 lies in its next window).
    auto held = holdRead(12, ax::kAXFrameAttribute);
    fetcher->searchForElementInDirection(kSPTDirectionNext, b(10), labelIs("B13"), 0);
    const bool reached = held->waitReached();
    if (reached) fetcher->searchForElementInDirection(kSPTDirectionPrevious, b(10), labelIs("B7"), 0);
    // Released before the assertion on purpose. A fatal failure returns from the test, and
    // TearDown waits for the filler thread, which would still be stuck in the hook.
    held->release.set_value();
    ASSERT_TRUE(reached) << "the continuation never read B12's frame";
    ASSERT_TRUE(idle());
    EXPECT_EQ(delegate->foundIds(), std::vector<uint64_t>{7}) << "only the newest request answers, once";
}

// The hold sits in the match block at B11, with B12 next in the same window. A search that did not
// notice the newer request would go on to B12 and answer 12 as well.
TEST_F(SPTElementFetcherTest, ARunningSearchThatANewerOneSupersedesStopsWithoutAnswering) {
    addButtons(20);
    focus(10);
    auto held = std::make_shared<HeldCall>();
    fetcher->searchForElementInDirection(kSPTDirectionNext, b(10), [held](const SPTElementPtr& e) {
        if (e->originalLabel() == "B11") held->hold();
        return e->originalLabel() == "B12";
    }, 0);
    const bool reached = held->waitReached();
    if (reached) fetcher->searchForElementInDirection(kSPTDirectionPrevious, b(10), labelIs("B7"), 0);
    held->release.set_value();
    ASSERT_TRUE(reached);
    ASSERT_TRUE(idle());
    EXPECT_EQ(delegate->foundIds(), std::vector<uint64_t>{7});
}

TEST_F(SPTElementFetcherTest, ACacheSlideNeverDropsTheRequestWaitingBeforeIt) {
    // The found handler of one flick slides the window while the next request already waits on
    // the filler thread: that request still answers.
    addButtons(20);
    struct Row {
        const char* name;
        std::function<void()> start;
        std::function<void(RecordingFetchDelegate&)> check;
    };
    const std::vector<Row> rows = {
        {"search", [&] { fetcher->searchForElementInDirection(kSPTDirectionNext, b(10), labelIs("B11"), 0); },
         [](RecordingFetchDelegate& d) { EXPECT_EQ(d.foundIds(), std::vector<uint64_t>{11}); }},
        {"count", [&] { fetcher->countElementsMatchingBlock(labelIs("B11")); },
         [](RecordingFetchDelegate& d) { EXPECT_EQ(d.counts(), std::vector<int32_t>{1}); }},
        {"retrieval", [&] { fetcher->retrieveElementsWithElement(b(10)); },
         [&](RecordingFetchDelegate& d) {
             EXPECT_FALSE(fetcher->retrievingAllElements()) << "a dropped retrieval never ends";
             ASSERT_FALSE(d.retrieved().empty());
             // 20 buttons and two markers. Both directions run out within the first 300-element
             // step, so the clock need not be advanced for the retrieval to end.
             EXPECT_EQ(d.retrieved().back().ids.size(), 22u) << "the whole screen with both end markers";
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts afresh: its own recorder, and an emptied cache that focus(10) fills with
        // B8 to B12 again. Otherwise the next row would begin with the window around B5 that the
        // previous one left behind.
        auto recorder = std::make_shared<RecordingFetchDelegate>();
        fetcher->setDelegate(recorder);
        fetcher->forceUpdate();
        focus(10);
        auto release = holdFillerThread();
        row.start();
        // B5 lies outside B8 to B12, so this really queues a slide, behind the request that
        // row.start() has just queued.
        fetcher->updateCacheWithElement(b(5));
        release->set_value();
        ASSERT_TRUE(idle());
        row.check(*recorder);
    }
}

// The reverse order of the test before: here the slide waits first and the search comes after it,
// and now the older one has to give way.
TEST_F(SPTElementFetcherTest, ANewerSearchDropsAWaitingSlide) {
    addButtons(20);
    // Gives B18 the direct-touch trait only so that a slide around it would leave a trace in the
    // reports.
    app->set(18, ax::kAXTraitsAttribute,
             kestros::plist::Value::unsignedNumber(ax::kAXTraitAllowsDirectInteraction, kestros::plist::NumberKind::ULongLong));
    focus(10);
    auto release = holdFillerThread();
    fetcher->updateCacheWithElement(b(18));
    fetcher->searchForElementInDirection(kSPTDirectionNext, b(10), labelIs("B11"), 0);
    release->set_value();
    ASSERT_TRUE(idle());
    EXPECT_EQ(delegate->foundIds(), std::vector<uint64_t>{11});
    // The slide around B18 would have reported B18 as a direct-touch element.
    for (const auto& report : delegate->directTouch()) EXPECT_EQ(report, std::nullopt);
}
