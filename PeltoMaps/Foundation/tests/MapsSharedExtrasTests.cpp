/*
 * Exercises the shared helpers: coalesced updates, cancellation errors, minute rounding,
 * word-prefix search, first-match search and shuffling. The update tests mark methods on a
 * Counter, then call drain() to run the main queue and look at what was called and what is still
 * marked. The other tests pass values straight in and compare the answers.
 */
#include "PeltoMaps/Foundation/MapsSharedExtras.h"

#include <algorithm>
#include <map>

#include "PeltoMaps/Foundation/tests/MapsTestSupport.h"

namespace {

using namespace peltomaps;
using namespace peltomaps::MapsSharedExtras;
using kestros::strings::Range;

// Counts the calls of its methods "refresh", "relayout" and "again" (which marks itself again).
class Counter : public MapsUpdatable, public std::enable_shared_from_this<Counter> {
public:
    std::map<std::string, int> calls;
    int flushPasses = 0;
    // Answers false for a name it does not implement, without counting it, so a test can mark an
    // unknown method and see that no call is recorded.
    bool performUpdateSelector(std::string_view selector) override {
        if (selector != "refresh" && selector != "relayout" && selector != "again") return false;
        ++calls[std::string(selector)];
        // Marks itself while its own call is still running, which is the case the self-marking
        // test needs. shared_from_this() requires the Counter to be owned by a shared_ptr, so the
        // tests create it with make_shared.
        if (selector == "again") _maps_setNeedsUpdateWithSelector(shared_from_this(), "again");
        return true;
    }
};

class MapsSharedExtrasTest : public mapstest::MapsTest {};

// Five marks, three of them for the same method, end in one queued flush. The unknown method is
// marked too and must not disturb the other two.
TEST_F(MapsSharedExtrasTest, MarksInOnePassEndInOneCallOfEachOnALaterPass) {
    auto counter = std::make_shared<Counter>();
    for (int i = 0; i < 3; ++i) _maps_setNeedsUpdateWithSelector(counter, "refresh");
    _maps_setNeedsUpdateWithSelector(counter, "relayout");
    _maps_setNeedsUpdateWithSelector(counter, "notImplemented");
    EXPECT_TRUE(counter->calls.empty()) << "nothing runs before the main queue turns";
    EXPECT_EQ(drain(), 1u) << "one flush queued for all the marks";
    EXPECT_EQ(counter->calls, (std::map<std::string, int>{{"refresh", 1}, {"relayout", 1}}));
    EXPECT_FALSE(_maps_needsUpdateWithSelector(*counter, "refresh"));
    // A second drain finds nothing queued, so the flush did not queue another.
    EXPECT_EQ(drain(), 0u);
}

TEST_F(MapsSharedExtrasTest, AnUnmarkedMethodDoesNotRunAndTheFlushStillHappens) {
    auto counter = std::make_shared<Counter>();
    _maps_setNeedsUpdate(counter, false, "refresh");  // never marked: nothing happens
    EXPECT_EQ(drain(), 0u);
    _maps_setNeedsUpdateWithSelector(counter, "refresh");
    EXPECT_TRUE(_maps_needsUpdateWithSelector(*counter, "refresh"));
    // Clearing the mark does not take the queued flush back: the drain below still runs one block,
    // but it finds no method to call.
    _maps_setNeedsUpdate(counter, false, "refresh");
    EXPECT_FALSE(_maps_needsUpdateWithSelector(*counter, "refresh"));
    EXPECT_EQ(drain(), 1u);
    EXPECT_TRUE(counter->calls.empty());
}

// The mark made inside the call is gone after the flush and queues no further one, otherwise a
// method like this would run on every turn of the queue. The second drain would show such a repeat
// as a count of 2.
TEST_F(MapsSharedExtrasTest, AMethodThatMarksItselfDuringTheFlushIsNotCalledAgain) {
    auto counter = std::make_shared<Counter>();
    _maps_setNeedsUpdateWithSelector(counter, "again");
    drain();
    drain();
    EXPECT_EQ(counter->calls["again"], 1);
    EXPECT_FALSE(_maps_needsUpdateWithSelector(*counter, "again"));
    _maps_setNeedsUpdateWithSelector(counter, "refresh");
    drain();
    EXPECT_EQ(counter->calls["refresh"], 1) << "a later mark queues a new flush";
}

TEST_F(MapsSharedExtrasTest, TheQueuedFlushKeepsItsObjectAlive) {
    std::weak_ptr<Counter> weak;
    {
        auto counter = std::make_shared<Counter>();
        weak = counter;
        _maps_setNeedsUpdateWithSelector(counter, "refresh");
    }
    // The local shared_ptr has gone out of scope, so what still holds the Counter is the queued
    // flush. Once that has run, the object must be released.
    ASSERT_FALSE(weak.expired());
    drain();
    EXPECT_TRUE(weak.expired());
}

// Domain and code must both match. The last check drops one letter from the domain's end, so a
// comparison by prefix would fail it.
TEST(MapsCancellationErrorTest, OnlyTheFoundationDomainsCode3072IsACancellation) {
    const kestros::Error cancelled = _maps_cancellationError();
    EXPECT_EQ(cancelled.domain(), kestros::Error::kCocoaDomain);
    EXPECT_EQ(cancelled.code(), 3072);
    EXPECT_TRUE(cancelled.userInfo().empty());
    EXPECT_TRUE(_maps_isCancellation(cancelled));
    EXPECT_FALSE(_maps_isCancellation(kestros::Error("PLMDeviceConnectionErrorDomain", 3072)));
    EXPECT_FALSE(_maps_isCancellation(kestros::Error(kestros::Error::kCocoaDomain, 3073)));
    EXPECT_TRUE(_maps_isErrorOfDomain(cancelled, kestros::Error::kCocoaDomain, 3072));
    EXPECT_FALSE(_maps_isErrorOfDomain(cancelled, "NSCocoaErrorDomai", 3072));
}

TEST(MapsMinutesTest, RoundsToWholeMinutesWithHalvesAwayFromZero) {
    struct Case {
        double in;
        double out;
    };
    // 89 seconds is 1.48 minutes and gives 60; 90 is 1.5 and goes up to 120, with -90 its mirror.
    // Huge values stop at the limits of a 32-bit count of minutes, and NaN gives 0. The comparison
    // treats -0.0 and 0 as equal, so the sign of zero is not tested.
    const Case cases[] = {{89, 60},   {90, 120},  {-90, -120}, {29.9, 0},          {30, 60},
                          {0, 0},     {-29, -0.0}, {1e300, 2147483647.0 * 60}, {-1e300, -2147483648.0 * 60},
                          {NAN, 0}};
    for (const auto& c : cases) EXPECT_EQ(_maps_timeIntervalRoundedToMinutesFromTimeInterval(c.in), c.out) << c.in;
}

class MapsPrefixMatchTest : public mapstest::MapsTest {};

TEST_F(MapsPrefixMatchTest, EachSearchWordFindsTheFirstWordItBegins) {
    struct Case {
        const char* receiver;
        const char* search;
        std::optional<std::vector<Range>> expected;
    };
    // Ranges are start and length, in the order of the search words: "st ma" gives Street at 5,
    // then Main at 0. A matched word can match again, as "s s" shows. One word without a match
    // makes the whole answer nothing, while a search with no words gives an empty list. Positions
    // count characters, not UTF-8 bytes: "Öberg" starts at 5 although "Ä" takes two bytes.
    const Case cases[] = {
        {"Main Street Station", "st ma", std::vector<Range>{{5, 2}, {0, 2}}},
        {"Main Street Station", "STA", std::vector<Range>{{12, 3}}},
        {"Main Street Station", "st x", std::nullopt},
        {"Main Street Station", "", std::vector<Range>{}},
        {"Main Street Station", "  , ", std::vector<Range>{}},
        {"Main Street Station", "s s", std::vector<Range>{{5, 1}, {5, 1}}},
        {"Ärla Öberg-Vass", "öb vA", std::vector<Range>{{5, 2}, {11, 2}}},
        {"", "a", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_maps_prefixMatchesForSearchString(c.receiver, c.search), c.expected)
            << c.receiver << " / " << c.search;
    }
}

TEST(MapsFirstObjectTest, AnswersTheFirstPassingElementOrNothing) {
    const std::vector<int> numbers{3, 8, 5, 10};
    using Test = std::function<bool(const int&, size_t, bool&)>;
    EXPECT_EQ(_maps_firstObjectPassingTest<int>(numbers, Test([](const int& n, size_t, bool&) { return n % 2 == 0; })), 8);
    EXPECT_EQ(_maps_firstObjectPassingTest<int>(numbers, Test([](const int& n, size_t, bool&) { return n > 99; })),
              std::nullopt);
    // An empty function is accepted and finds nothing, rather than being called.
    EXPECT_EQ(_maps_firstObjectPassingTest<int>(numbers, Test()), std::nullopt);
    size_t seen = 0;
    // The test stops at the first element without accepting it. Had the search gone on, seen would
    // end at 3, the last index.
    EXPECT_EQ(_maps_firstObjectPassingTest<int>(numbers, Test([&](const int&, size_t i, bool& stop) {
                  seen = i;
                  stop = true;
                  return false;
              })),
              std::nullopt);
    EXPECT_EQ(seen, 0u) << "the stop flag ends the search";
}

// Empty and single-element lists come first, as they have just one order and must come back
// unchanged.
TEST(MapsShuffleTest, KeepsEveryElementOnceAndReachesOtherOrders) {
    std::vector<int> empty;
    Shuffling::shuffle(empty);
    EXPECT_TRUE(empty.empty());
    std::vector<int> one{7};
    Shuffling::shuffle(one);
    EXPECT_EQ(one, std::vector<int>{7});
    std::vector<int> original(20);
    for (int i = 0; i < 20; ++i) original[size_t(i)] = i;
    bool reordered = false;
    // 20! orders: staying in order ten times running is beyond chance.
    for (int round = 0; round < 10; ++round) {
        auto shuffled = original;
        Shuffling::shuffle(shuffled);
        // Sorting a copy and comparing it with the original shows that no element was lost or
        // doubled, whatever the order.
        auto sorted = shuffled;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, original);
        reordered = reordered || shuffled != original;
    }
    EXPECT_TRUE(reordered);
}

}  // namespace
