/*
 * Exercises the map service against a JSON fixture file written into the device root: tickets for
 * categories, searches, places and geocodes, then travel estimates, reachability and the usage
 * log. A test makes a ticket, submits it with a handler and advances time by the answer delay,
 * after which the handler has run on the main queue with either items or an error. The service is
 * a shared object and reads its fixture from disk, so a test changes its answers by rewriting that
 * file, calling setOffline or placing the flag file. The directions and usage tests build on the
 * same set-up.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "kestros/dispatch/Queue.h"
#include "kestros/maps/Directions.h"
#include "kestros/maps/MapService.h"
#include "kestros/maps/ServiceFixture.h"
#include "kestros/maps/UsageLog.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::maps {
namespace {

using namespace std::chrono_literals;

// Records what a ticket's handler received. The call count tells a missing or repeated answer from
// a right one, and items stays an optional because an empty list and no list are different
// answers: the first is a success, the second comes with an error.
struct Answer {
    int calls = 0;
    bool onMain = false;
    std::optional<std::vector<MapItemPtr>> items;
    std::optional<Error> error;

    // Gives an empty list both for no items and for an empty answer, so a test that cares about
    // the difference has to look at items too. A place without a name shows up as "?" and keeps
    // its position.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        if (items)
            for (const auto& i : *items) out.push_back(i->name().value_or("?"));
        return out;
    }
};

class MapServiceTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        installSampleFixture();
    }
    void installSampleFixture() {
        auto text = root::readFile(std::filesystem::path(MAPS_FIXTURES_DIR) / "service.json");
        ASSERT_TRUE(text);
        writeFixture(*text);
    }
    // Replaces the whole fixture, creating its directory first because the write needs one. The
    // ASSERT macros return from this helper alone, so a test that calls it goes on after a failure
    // here.
    void writeFixture(std::string_view text) {
        const auto path = root::path(kMapServiceFixturePath);
        ASSERT_TRUE(root::createDirectories(path.parent_path()));
        ASSERT_TRUE(root::writeFileAtomically(path, text));
    }
    // The handler keeps a reference to the Answer, which therefore has to outlive the ticket's
    // answer or its cancellation.
    MapItemsTicket::Handler into(Answer& a) {
        return [&a](std::optional<std::vector<MapItemPtr>> items, std::optional<Error> error) {
            ++a.calls;
            a.onMain = dispatch::Queue::main()->isCurrent();
            a.items = std::move(items);
            a.error = std::move(error);
        };
    }
    // Submits the ticket and moves time on by exactly the default delay, so the answer is in
    // before the local Answer is returned. A test that sets a longer delay has to submit and
    // advance by itself, since the handler would otherwise still be waiting when this returns.
    Answer run(const MapItemsTicketPtr& ticket) {
        Answer a;
        ticket->submitWithHandler(into(a));
        advance(MapService::kDefaultAnswerDelay);
        return a;
    }
    MapService& service() { return MapService::sharedService(); }

    // Makes a category from an identifier alone, with the same text as its display string. Nothing
    // else is taken from the fixture, so headers such as "Cafes near Tarnholm" in the answers must
    // come from the service.
    SearchCategoryPtr categoryNamed(const std::string& id) {
        SearchCategory::Fields f;
        f.identifier = id;
        f.displayString = id;
        return SearchCategory::create(std::move(f));
    }
};

TEST_F(MapServiceTest, CategoryListAnswersTheFixtureOnTheMainQueueAfterTheDelay) {
    int calls = 0;
    bool onMain = false;
    std::vector<SearchCategoryPtr> got;
    auto ticket = service().ticketForCategoryListWithTraits(service().defaultTraits());
    ticket->submitWithHandler([&](std::optional<std::vector<SearchCategoryPtr>> categories, std::optional<Error> error) {
        ++calls;
        onMain = dispatch::Queue::main()->isCurrent();
        EXPECT_FALSE(error);
        if (categories) got = *categories;
    });
    drain();
    // Stopping 1 ms short and then taking the last step pins the answer to the delay itself: an
    // early answer fails the first check and a late one the second.
    advance(MapService::kDefaultAnswerDelay - 1ms);
    EXPECT_EQ(calls, 0);
    advance(1ms);
    ASSERT_EQ(calls, 1);
    EXPECT_TRUE(onMain);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]->displayString(), "Food & Drink");
    EXPECT_EQ(got[0]->shortDisplayString(), "Food");
    ASSERT_EQ(got[0]->subcategories().size(), 2u);
    EXPECT_EQ(got[0]->subcategories()[0]->identifier(), "food.cafe");
    EXPECT_EQ(got[2]->displayString(), "Getting Around");
    advance(10s);
    EXPECT_EQ(calls, 1);  // one answer per ticket
}

TEST_F(MapServiceTest, AnswerDelayIsConfigurable) {
    service().setAnswerDelay(2s);
    Answer a;
    service().ticketForSearchQuery("coffee", 20, std::nullopt)->submitWithHandler(into(a));
    // 1999 ms plus 1 ms make up the 2 s just set, so the new delay has to hold for a ticket made
    // after the change.
    advance(1999ms);
    EXPECT_EQ(a.calls, 0);
    advance(1ms);
    EXPECT_EQ(a.calls, 1);
}

TEST_F(MapServiceTest, EachKindOfTicketAnswersWhatTheFixtureFinds) {
    auto& s = service();
    // An errorCode means that the ticket must fail with that code and give no list; without one it
    // must give a list, even if empty. The header is compared in both cases, and nullopt there
    // means the ticket has none.
    struct Case {
        const char* name;
        MapItemsTicketPtr ticket;
        std::vector<std::string> names;
        std::optional<int64_t> errorCode;
        std::optional<std::string> header;
    };
    const GeoAddress harbour{"18 Satamakatu", "Tarnholm", std::nullopt, "40990", std::nullopt, "FI"};
    // The cases show the rules for matching. A known category without places succeeds with an
    // empty list, while an unknown one is an error. Spaces around a query and its letter case do
    // not matter. Places asked for by identifier come back in the order asked, and unknown ones
    // are left out: 7003, 99, 7001 gives two places and no error. The tickets are made here but
    // submitted one at a time in the loop below.
    Case cases[] = {
        {"category", s.ticketForCategory(categoryNamed("food.cafe"), 20, std::nullopt),
         {"Lintukoto Coffee Loft", "Harbour Bean", "Ruislimppu Bakery"}, std::nullopt, "Cafes near Tarnholm"},
        {"category capped at max results", s.ticketForCategory(categoryNamed("food.cafe"), 2, std::nullopt),
         {"Lintukoto Coffee Loft", "Harbour Bean"}, std::nullopt, "Cafes near Tarnholm"},
        {"category with no places", s.ticketForCategory(categoryNamed("transport.station"), 20, std::nullopt), {},
         std::nullopt, "Stations near Tarnholm"},
        {"category the service does not know", s.ticketForCategory(categoryNamed("food.sushi"), 20, std::nullopt), {},
         kGeoErrorNoResults, std::nullopt},
        {"listed search", s.ticketForSearchQuery("  COFFEE ", 20, std::nullopt),
         {"Lintukoto Coffee Loft", "Harbour Bean"}, std::nullopt, "Coffee"},
        {"search by category name", s.ticketForSearchQuery("bakery", 20, std::nullopt), {"Ruislimppu Bakery"},
         std::nullopt, std::nullopt},
        {"search without match", s.ticketForSearchQuery("ski lift", 20, std::nullopt), {}, kGeoErrorNoResults,
         std::nullopt},
        {"places by identifier", s.ticketForMUIDs({7003, 99, 7001}, false, std::nullopt),
         {"Ruislimppu Bakery", "Lintukoto Coffee Loft"}, std::nullopt, std::nullopt},
        {"geocode of a listed text", s.ticketForForwardGeocodeString("home", std::nullopt), {"Kuusi Market"},
         std::nullopt, std::nullopt},
        {"geocode of an address", s.ticketForForwardGeocodeAddress(harbour, std::nullopt), {"Harbour Bean"},
         std::nullopt, std::nullopt},
        {"geocode without match", s.ticketForForwardGeocodeString("1 Nowhere Lane", std::nullopt), {},
         kGeoErrorNoResults, std::nullopt},
        {"reverse geocode near a place", s.ticketForReverseGeocodeCoordinate({62.1106, 25.0262}, std::nullopt),
         {"Tarnholm Central Station"}, std::nullopt, std::nullopt},
        {"reverse geocode far from every place", s.ticketForReverseGeocodeCoordinate({40.0, 3.0}, std::nullopt), {},
         kGeoErrorNoResults, std::nullopt},
        {"reverse geocode of an invalid coordinate", s.ticketForReverseGeocodeCoordinate({95.0, 3.0}, std::nullopt), {},
         kGeoErrorNoResults, std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = run(c.ticket);
        ASSERT_EQ(a.calls, 1);
        EXPECT_TRUE(a.onMain);
        EXPECT_EQ(a.names(), c.names);
        if (c.errorCode) {
            ASSERT_TRUE(a.error);
            EXPECT_TRUE(a.error->is(kGeoErrorDomain, *c.errorCode));
            // An error and a list exclude each other, so a handler can decide by looking at either
            // one.
            EXPECT_FALSE(a.items);
        } else {
            EXPECT_FALSE(a.error) << a.error->description();
            EXPECT_TRUE(a.items);
        }
        // The header belongs to the ticket and not to the handler's arguments, so it is read from
        // the ticket once the answer has come.
        EXPECT_EQ(c.ticket->sectionHeader(), c.header);
    }
}

TEST_F(MapServiceTest, RefinedHandlerGetsTheResultsAsItsFirstList) {
    int calls = 0;
    // The handler takes two lists, and just one of them is filled: the places arrive in the
    // refined list while the plain one is absent, not empty.
    service().ticketForCategory(categoryNamed("food.bakery"), 20, std::nullopt)
        ->submitWithRefinedHandler([&](auto refined, auto plain, auto error) {
            ++calls;
            ASSERT_TRUE(refined);
            EXPECT_EQ(refined->size(), 1u);
            EXPECT_FALSE(plain);
            EXPECT_FALSE(error);
        });
    advance(MapService::kDefaultAnswerDelay);
    EXPECT_EQ(calls, 1);
}

TEST_F(MapServiceTest, PlaceLookupWithEstimatesAddsTravelTimesThePlaceLacks) {
    Answer a = run(service().ticketForMUIDs({7003, 7001}, true, std::nullopt));
    ASSERT_EQ(a.names().size(), 2u);
    const auto& bakery = (*a.items)[0]->geoMapItem();  // has its own transit and driving times
    // The first two times are the bakery's own and must not be overwritten. The third, 2100, is
    // filled in from the default estimates, the same figure that the directions tests expect for
    // place 7001.
    EXPECT_EQ(bakery.travelTimeForTransportType(1), 780u);
    EXPECT_EQ(bakery.travelTimeForTransportType(0), 300u);
    EXPECT_EQ(bakery.travelTimeForTransportType(2), 2100u);
    const auto& loft = (*a.items)[1]->geoMapItem();
    // This place has no driving time of its own, as the plain look-up below shows, so the 540 can
    // only come from the estimates.
    EXPECT_EQ(loft.travelTimeForTransportType(0), 540u);

    Answer plain = run(service().ticketForMUIDs({7001}, false, std::nullopt));
    EXPECT_TRUE((*plain.items)[0]->geoMapItem().travelTimes.empty());
}

TEST_F(MapServiceTest, CancelledTicketNeverAnswersAndLetsItsHandlerGo) {
    // The handler holds a copy of this pointer. Once the test drops its own, the weak pointer
    // expires exactly when the handler is destroyed, which shows that cancelling releases it while
    // the ticket itself is still alive.
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    int calls = 0;
    std::vector<bool> activity;
    auto ticket = service().ticketForSearchQuery("coffee", 20, std::nullopt);
    ticket->submitWithHandler([&calls, held](auto, auto) { ++calls; },
                              [&activity](bool active) { activity.push_back(active); });
    held.reset();
    advance(100ms);
    ticket->cancel();
    EXPECT_TRUE(ticket->isCancelled());
    EXPECT_TRUE(watch.expired());
    advance(10s);
    EXPECT_EQ(calls, 0);
    // Cancelling also ends the activity, so a caller that shows a busy sign on true still gets the
    // matching false although no answer comes.
    EXPECT_EQ(activity, (std::vector<bool>{true, false}));

    // A ticket cancelled before it is submitted sends nothing at all.
    auto early = service().ticketForSearchQuery("coffee", 20, std::nullopt);
    early->cancel();
    // Taken after the cancel and before the submit, so the later comparison shows that the submit
    // did not reach the service.
    const size_t before = service().submittedTicketCount();
    early->submitWithHandler([&calls](auto, auto) { ++calls; });
    advance(10s);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(service().submittedTicketCount(), before);
}

TEST_F(MapServiceTest, AnswerKeepsTheTicketAliveAndReportsActivityAroundIt) {
    Answer a;
    std::vector<bool> activity;
    // The test keeps no pointer to this ticket. It would be gone at the end of the statement if
    // nothing held it until its answer.
    service().ticketForSearchQuery("coffee", 20, std::nullopt)->submitWithHandler(into(a), [&](bool on) {
        activity.push_back(on);
    });
    // Activity starts within the submit call, before any time has passed; the false follows only
    // with the answer.
    EXPECT_EQ(activity, (std::vector<bool>{true}));
    advance(MapService::kDefaultAnswerDelay);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(activity, (std::vector<bool>{true, false}));
}

TEST_F(MapServiceTest, OfflineServiceAnswersNetworkUnavailable) {
    service().setOffline(true);
    // Being offline does not shorten the wait: the error is delivered through the same handler as
    // a normal answer.
    Answer a = run(service().ticketForSearchQuery("coffee", 20, std::nullopt));
    ASSERT_EQ(a.calls, 1);
    ASSERT_TRUE(a.error);
    EXPECT_TRUE(a.error->is(kGeoErrorDomain, kGeoErrorNetworkUnavailable));

    std::optional<Error> listError;
    // Category lists use a different kind of ticket, so their error is checked separately. This
    // one also passes no traits.
    service().ticketForCategoryListWithTraits(std::nullopt)->submitWithHandler([&](auto categories, auto error) {
        EXPECT_FALSE(categories);
        listError = error;
    });
    advance(MapService::kDefaultAnswerDelay);
    ASSERT_TRUE(listError);
    EXPECT_EQ(listError->code(), kGeoErrorNetworkUnavailable);

    service().setOffline(false);
    EXPECT_EQ(run(service().ticketForSearchQuery("coffee", 20, std::nullopt)).names().size(), 2u);
}

TEST_F(MapServiceTest, FlagFileTakesEveryProcessOffline) {
    const auto flag = root::path(kMapServiceOfflineFlagPath);
    ASSERT_TRUE(root::createDirectories(flag.parent_path()));
    // The file is empty because its presence alone counts. No call to setOffline is made, so the
    // service has to find the flag by itself.
    ASSERT_TRUE(root::writeFileAtomically(flag, ""));
    EXPECT_TRUE(service().isOffline());
    EXPECT_FALSE(GeoNetworkObserver::sharedNetworkObserver().isNetworkReachable());
    Answer a = run(service().ticketForMUIDs({7001}, false, std::nullopt));
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code(), kGeoErrorNetworkUnavailable);

    std::filesystem::remove(flag);
    // Removing the file is enough to be reachable again, with no call to the service and no time
    // passing in between.
    EXPECT_TRUE(GeoNetworkObserver::sharedNetworkObserver().isNetworkReachable());
    EXPECT_EQ(run(service().ticketForMUIDs({7001}, false, std::nullopt)).names().size(), 1u);
}

TEST_F(MapServiceTest, ReachabilityObserversHearChangesOnMainUntilRemovedOrGone) {
    auto& observer = GeoNetworkObserver::sharedNetworkObserver();
    // The integers only stand for the observers' owners, and their values are never read. A
    // registration follows the life of its owner, so dropping the pointer ends it without a call
    // to remove.
    auto kept = std::make_shared<int>(0);
    auto dropped = std::make_shared<int>(0);
    std::vector<bool> keptHeard, droppedHeard;
    bool onMain = true;
    observer.addNetworkReachableObserver(kept, [&](bool reachable) {
        keptHeard.push_back(reachable);
        // Combined with the earlier value, so one call off the main queue is enough to fail the
        // check at the end.
        onMain = onMain && dispatch::Queue::main()->isCurrent();
    });
    observer.addNetworkReachableObserver(dropped, [&](bool reachable) { droppedHeard.push_back(reachable); });

    service().setOffline(true);
    service().setOffline(true);  // no change, no call
    // The calls are waiting on the main queue at this point. Draining before the owner is dropped
    // lets its observer hear the first change, so that it ends up with one entry and the kept one
    // with two.
    drain();
    dropped.reset();
    service().setOffline(false);
    drain();
    EXPECT_EQ(keptHeard, (std::vector<bool>{false, true}));
    EXPECT_EQ(droppedHeard, (std::vector<bool>{false}));
    EXPECT_TRUE(onMain);

    // Removal goes by the owner's address. The owner is still alive here, so the silence that
    // follows is due to the removal alone.
    observer.removeNetworkReachableObserver(kept.get());
    service().setOffline(true);
    drain();
    EXPECT_EQ(keptHeard.size(), 2u);
}

TEST_F(MapServiceTest, MissingOrBadFixtureAnswersServiceUnavailableNamingTheFault) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // none: no file at all
        const char* mentions;
    };
    // Each entry breaks the file in one way and names the text that the error has to contain,
    // mostly the path of the faulty member, such as places[0].rating. The ticket is always a
    // search, yet faults among categories or estimates make it fail too: one bad member makes the
    // whole file unusable.
    const Case cases[] = {
        {"no file", std::nullopt, "cannot be read"},
        {"not JSON", "{\"places\": [", "file"},
        {"not an object", "[1, 2]", "not a JSON object"},
        {"place without muid", R"({"places": [{"name": "x"}]})", "places[0]"},
        {"name of the wrong type", R"({"places": [{"muid": 1, "name": 5}]})", "places[0].name"},
        {"rating out of range", R"({"places": [{"muid": 1, "rating": 9}]})", "places[0].rating"},
        {"coordinate out of range", R"({"places": [{"muid": 1, "latitude": 91, "longitude": 0}]})", "out of range"},
        {"two places with one muid", R"({"places": [{"muid": 1}, {"muid": 1}]})", "places[1]"},
        {"search naming an unknown place", R"({"searches": [{"query": "a", "places": [4]}]})", "searches[0].places[0]"},
        {"category without a name", R"({"categories": [{"id": "a"}]})", "categories[0]"},
        {"estimates for an unknown place", R"({"etas": {"12": []}})", "etas.12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // The previous round's file has to go first, or the case without a file would read that
        // one. The error code form does not throw if the removal fails.
        std::filesystem::remove(root::path(kMapServiceFixturePath), ec);
        if (c.file) writeFixture(*c.file);
        Answer a = run(service().ticketForSearchQuery("coffee", 20, std::nullopt));
        ASSERT_EQ(a.calls, 1);
        ASSERT_TRUE(a.error);
        EXPECT_TRUE(a.error->is(kGeoErrorDomain, kGeoErrorServiceUnavailable));
        EXPECT_NE(a.error->localizedDescription().find(c.mentions), std::string::npos) << a.error->localizedDescription();
    }
    // The next answer reads the file again.
    installSampleFixture();
    EXPECT_EQ(run(service().ticketForSearchQuery("coffee", 20, std::nullopt)).names().size(), 2u);
}

TEST_F(MapServiceTest, FixtureNestingAndSizeAreBounded) {
    std::string deep = R"({"name": "leaf"})";
    // Each round wraps the category in one more parent, starting from a leaf, which gives
    // kMaxCategoryDepth + 1 levels: a limit of 2 would make n, n, leaf. That is the smallest depth
    // that has to be refused.
    for (int i = 0; i < kMaxCategoryDepth; ++i) deep = R"({"name": "n", "subcategories": [)" + deep + "]}";
    auto parsed = ServiceFixture::parse("{\"categories\": [" + deep + "]}");
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().localizedDescription().find("too deep"), std::string::npos);

    EXPECT_FALSE(ServiceFixture::parse(std::string(kMaxFixtureBytes + 1, ' ')));
}

// The counterpart of Answer for travel estimates. The list stays empty when no response came, so
// the error has to be checked to tell a failure from a response without estimates.
struct ETAResult {
    int calls = 0;
    bool onMain = false;
    std::vector<ETA> etas;
    std::optional<Error> error;
};

class DirectionsTest : public MapServiceTest {
protected:
    // Asks for the way from the current location by car, plus the additional types. The
    // destination carries nothing but its identifier, so the estimates have to be found by that.
    // As in run, the default delay must be in force, because the handler writes to a local.
    ETAResult calculate(uint64_t destinationMuid, std::vector<int32_t> additional = {kTransportWalking, kTransportTransit}) {
        GeoMapItem g;
        g.muid = destinationMuid;
        auto d = Directions::create({MapItem::mapItemForCurrentLocation(), MapItem::create(g), kTransportAutomobile,
                                     std::move(additional)});
        ETAResult r;
        d->calculateETAWithCompletionHandler([&r](std::optional<ETAResponse> response, std::optional<Error> error) {
            ++r.calls;
            r.onMain = dispatch::Queue::main()->isCurrent();
            if (response) r.etas = response->sortedETAs();
            r.error = std::move(error);
        });
        advance(MapService::kDefaultAnswerDelay);
        return r;
    }
};

TEST_F(DirectionsTest, EstimatesComeQuickestFirstWithUnreachableOnesLast) {
    struct Case {
        const char* name;
        uint64_t muid;
        std::vector<int32_t> additional;
        std::vector<ETA> expected;
    };
    // An estimate reads as transport type, travel time and a status that is 0 when the time
    // counts. Known times are sorted upwards: 540, 1260, 2100. Those without a time carry 0 but go
    // last and not first, so type 7 follows the 540. For place 7007 the two unreachable types stay
    // in the order in which they were asked, walking before transit.
    const Case cases[] = {
        {"default estimates", 7001, {kTransportWalking, kTransportTransit}, {{0, 540, 0}, {1, 1260, 0}, {2, 2100, 0}}},
        {"a place's own entry", 7007, {kTransportWalking, kTransportTransit}, {{0, 30600, 0}, {2, 0, 2}, {1, 0, 2}}},
        {"only the types asked", 7001, {}, {{0, 540, 0}}},
        {"a type without an estimate", 7001, {7}, {{0, 540, 0}, {7, 0, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = calculate(c.muid, c.additional);
        ASSERT_EQ(r.calls, 1);
        EXPECT_TRUE(r.onMain);
        EXPECT_FALSE(r.error);
        EXPECT_EQ(r.etas, c.expected);
    }
}

TEST_F(DirectionsTest, CancelledOrOverlappingCalculationsAndErrors) {
    GeoMapItem g;
    g.muid = 7001;
    // The source may be null; the calculation still starts, as the check on isCalculating shows.
    auto d = Directions::create({nullptr, MapItem::create(g), kTransportAutomobile, {}});
    int first = 0;
    std::optional<Error> second;
    d->calculateETAWithCompletionHandler([&](auto, auto) { ++first; });
    EXPECT_TRUE(d->isCalculating());
    // One object runs one calculation at a time. The second call is turned down through its own
    // handler and leaves the first one running, which is what the cancel below then ends.
    d->calculateETAWithCompletionHandler([&](auto response, auto error) {
        EXPECT_FALSE(response);
        second = error;
    });
    ASSERT_TRUE(second);  // at once, not after the delay
    EXPECT_EQ(second->code(), kGeoErrorCancelled);
    d->cancel();
    EXPECT_FALSE(d->isCalculating());
    advance(10s);
    // A cancelled calculation drops its handler without calling it, unlike the overlapping one,
    // whose handler is told.
    EXPECT_EQ(first, 0);

    service().setOffline(true);
    auto offline = calculate(7001);
    ASSERT_TRUE(offline.error);
    EXPECT_EQ(offline.error->code(), kGeoErrorNetworkUnavailable);
    service().setOffline(false);

    // The same fixture file feeds tickets and estimates, so a broken one fails both with the same
    // code.
    writeFixture("nonsense");
    auto bad = calculate(7001);
    ASSERT_TRUE(bad.error);
    EXPECT_EQ(bad.error->code(), kGeoErrorServiceUnavailable);
}

class UsageTest : public MapServiceTest {};

TEST_F(UsageTest, EveryReportIsRecordedForOtherReadersInOrder) {
    // The log is emptied first because the test relies on the exact number of reports and on their
    // positions.
    usage::clear();
    auto& s = service();
    // Gives the service a position, so that each report can be checked for saying that there is
    // one, and the raw log for not saying where.
    s.setDefaultDeviceLocation(location::Location{{62.1131, 25.0214}, 0, 10});
    GeoMapItem g;
    g.muid = 7001;
    g.name = "Lintukoto Coffee Loft";
    auto item = MapItem::create(g);
    SearchCategory::Fields cafes;
    cafes.displayString = "Cafes";
    auto selected = SearchCategory::create(cafes);

    s.submitUsageForTraitsWithAction(244);
    s.submitUsageForTraitsWithActionMapItem(21, item);
    s.submitUsageForTraitsWithActionCategoriesDisplayedCategorySelected(253, {selected}, selected);
    // A separate Traits value, changed for this one report. Its action ends up as the report's
    // action, just as the number passed to the shorter calls does.
    Traits t = s.defaultTraits();
    t.action = 73;
    t.mapZoomLevel = 15;
    s.submitUsageForTraits(t, item, 0.0, -1);
    s.submitUserActionEventKeyEventValue(item, 46, "3 Results");
    // This goes through a different service object but lands in the same log, after the others.
    // Its event key is a text, while the user action above has a number.
    GeoMapService::sharedService().submitUsageForTraits(s.defaultTraits(), "GO_BACK", std::nullopt, std::nullopt, 0);

    const auto reports = usage::readReports();
    // Has to stop the test on a mismatch, because the loop below uses the number of reports to
    // index the six expected entries.
    ASSERT_EQ(reports.size(), 6u);
    struct Expected {
        const char* kind;
        std::optional<int32_t> action;
    };
    const Expected expected[] = {{"action", 244}, {"actionMapItem", 21}, {"actionCategories", 253},
                                 {"traitsMapItem", 73}, {"userAction", std::nullopt}, {"geoEvent", std::nullopt}};
    for (size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE(expected[i].kind);
        EXPECT_EQ(reports[i].kind, expected[i].kind);
        EXPECT_EQ(reports[i].action, expected[i].action);
        EXPECT_EQ(reports[i].pid, int64_t(::getpid()));
        EXPECT_EQ(reports[i].traits.getBool("hasDeviceLocation"), true);
    }
    EXPECT_EQ(reports[1].muid, 7001u);
    EXPECT_EQ(reports[1].itemName, "Lintukoto Coffee Loft");
    EXPECT_EQ(reports[2].categoriesDisplayed, (std::vector<std::string>{"Cafes"}));
    EXPECT_EQ(reports[2].categorySelected, "Cafes");
    // The index -1 is recorded as given and is not turned into a missing value.
    EXPECT_EQ(reports[3].resultIndex, -1);
    EXPECT_EQ(reports[3].traits.getDouble("mapZoomLevel"), 15.0);
    EXPECT_EQ(reports[4].eventKeyNumber, 46);
    EXPECT_EQ(reports[4].eventValue, "3 Results");
    EXPECT_EQ(reports[5].eventKey, "GO_BACK");
    EXPECT_FALSE(reports[5].eventValue);
    EXPECT_EQ(reports[5].providerId, 0);

    // Where the wearer is stays out of the record.
    auto text = root::readFile(root::path(kMapUsageLogPath));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("62.11"), std::string::npos);
    EXPECT_EQ(text->find("25.02"), std::string::npos);
}

TEST_F(UsageTest, LinesThatAreNotReportsArePassedOver) {
    usage::clear();
    service().submitUsageForTraitsWithAction(1);
    const auto path = root::path(kMapUsageLogPath);
    auto text = root::readFile(path);
    ASSERT_TRUE(text);
    // Puts three bad lines before the real report: one that is not JSON, one that is JSON but not
    // an object, and one whose kind is a number. The last piece has no end, as a write cut short
    // would leave it. The reader has to skip all four and still return the report between them.
    ASSERT_TRUE(root::writeFileAtomically(path, "garbage\n[1]\n{\"kind\": 3}\n" + *text + "{\"kind\": \"act"));
    const auto reports = usage::readReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].action, 1);
}

}  // namespace
}  // namespace kestros::maps
