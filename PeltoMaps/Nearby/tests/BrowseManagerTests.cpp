/*
 * Checks the browse list from fetch to file and back, together with the category searches,
 * selection state and icon pre-caching built on it. A manager sends requests and holds the
 * selection, while the list lives in a content cache shared by the managers of one key.
 * Completions do not run inside the call that asks, so the tests first ask, then use answer() for
 * service replies or drain() for queued work, and only then look at the result. Counting the
 * service's tickets tells a cached answer from a fetched one. A restart is played by resetting the
 * singletons, which leaves the file in place.
 */
#include "PeltoMaps/Nearby/BrowseManager.h"

#include <filesystem>
#include <fstream>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/location/SimulatedLocation.h"
#include "kestros/maps/UsageLog.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Serialization.h"
#include "PeltoMaps/Foundation/MapsNotifications.h"
#include "PeltoMaps/Foundation/MapsSharedExtras.h"
#include "PeltoMaps/Nearby/BrowseImageManager.h"
#include "PeltoMaps/Nearby/tests/NearbyTestSupport.h"

namespace peltomaps::nearbytest {
namespace {

class BrowseManagerTest : public NearbyTest {
protected:
    // The map service's list, fetched through a manager of the key.
    BrowseManagerPtr fetched(std::optional<std::string> key, const Traits& traits) {
        // The traits are set before the list is asked for, so the request is made for that place.
        auto manager = BrowseManager::create(std::move(key));
        manager->setTraits(traits);
        // The completion writes into this local, so it has to run before the function returns;
        // answer() sees to that.
        Listed l;
        manager->getCategoriesWithCompletion(into(l));
        answer();
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(l.calls, 1);
        EXPECT_FALSE(l.error) << l.error->description();
        return manager;
    }
    // at() throws when the fixture lacks the row, so a wrong index fails the test and does not
    // read past the end.
    static kestros::maps::SearchCategoryPtr subcategory(const BrowseManagerPtr& m, size_t top, size_t sub) {
        return m->cachedCategories().at(top)->subCategories().at(sub)->category();
    }
};

TEST_F(BrowseManagerTest, ManagersOfOneKeyShareTheListAndEachKeyHasItsFile) {
    auto first = fetched(std::nullopt, traitsAt(61.5, 23.76));
    // This manager gets no traits and sends no request, so the names it lists below can only come
    // from the shared cache.
    auto second = BrowseManager::create(std::string(kBrowseManagerDefaultContentCacheKey));
    EXPECT_EQ(second->contentCache(), first->contentCache()) << "none and the default key are one cache";
    EXPECT_EQ(names(second->cachedCategories()), (std::vector<std::string>{"Eateries", "Places to Stay", "Getting About"}));
    EXPECT_NE(BrowseManager::create(std::string(kBrowseMapRegionCacheKey))->contentCache(), first->contentCache());

    EXPECT_EQ(categoriesCacheFileURL(std::nullopt), defaultFile());
    EXPECT_EQ(categoriesCacheFileURL(std::string(kBrowseManagerDefaultContentCacheKey)), defaultFile());
    EXPECT_EQ(categoriesCacheFileURL(std::string(kBrowseMapRegionCacheKey)), regionFile());
    EXPECT_TRUE(std::filesystem::exists(defaultFile()));
    // A manager of the region key was created above but never fetched, and creating one writes no
    // file.
    EXPECT_FALSE(std::filesystem::exists(regionFile()));
    EXPECT_FALSE(categoriesCacheFileURL(std::string("../../escape"))) << "a key never names a path";

    // An empty optional stands for a platform that gives no caches folder. Callers must therefore
    // be ready for a missing URL even with the default key.
    setBrowseCachesFolderForTesting(std::optional<std::filesystem::path>());
    EXPECT_FALSE(categoriesCacheFileURL(std::nullopt)) << "no caches folder, no file";
}

TEST_F(BrowseManagerTest, TraitsMarkARefreshWhenTheRegionOrTheMapModeChangesButNotWhenTheWearerMoves) {
    struct Case {
        const char* name;
        std::optional<Traits> before, after;
        bool refresh;
    };
    auto withMode = [](Traits t, int32_t mode) {
        t.mode = mode;
        return t;
    };
    const Traits region = traitsForRegion(61.6, 61.4, 23.9, 23.6);
    // Neither side of the first case has a region, so the different coordinates alone do not
    // count. Region edges are compared closely: 23.6 against 23.600001 is already a change. Traits
    // without a place count as none, which differs from the place before.
    const Case cases[] = {
        {"the wearer moves", traitsAt(61.5, 23.76), traitsAt(61.9, 24.2), false},
        {"the same region", region, traitsForRegion(61.6, 61.4, 23.9, 23.6), false},
        {"the region moves a little", region, traitsForRegion(61.6, 61.4, 23.9, 23.600001), true},
        {"a region comes", traitsAt(61.5, 23.76), region, true},
        {"the map mode changes", traitsAt(61.5, 23.76), withMode(traitsAt(61.5, 23.76), 4), true},
        {"traits without a place", traitsAt(61.5, 23.76), Traits{}, true},
        {"no traits before", std::nullopt, traitsAt(61.5, 23.76), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = BrowseManagerContentCache::create(std::nullopt);
        cache->setLatestTraits(c.before);
        // Setting the first traits may itself mark a refresh. Storing a list, even an empty one,
        // clears the mark, so what is read at the end comes from the second traits alone.
        cache->setGeoCategories(std::vector<kestros::maps::SearchCategoryPtr>{});
        ASSERT_FALSE(cache->needsRefresh());
        cache->setLatestTraits(c.after);
        EXPECT_EQ(cache->needsRefresh(), c.refresh);
    }

    auto cache = BrowseManagerContentCache::create(std::nullopt);
    cache->setLatestTraits(Traits{});
    EXPECT_FALSE(cache->latestTraits()) << "traits without a place are stored as none";
    cache->setLatestTraits(traitsAt(61.5, 23.76));
    ASSERT_TRUE(cache->latestTraits());
    EXPECT_EQ(cache->latestTraits()->photosCount, 1u);
}

TEST_F(BrowseManagerTest, TheCachedListAnswersOnTheNextTurnWithoutAskingTheService) {
    auto manager = fetched(std::nullopt, traitsAt(61.5, 23.76));
    // Counted after the first fetch, so an equal count at the end means that the second request
    // sent nothing.
    const size_t tickets = service().submittedTicketCount();
    Listed l;
    manager->getCategoriesWithCompletion(into(l));
    EXPECT_EQ(l.calls, 0) << "never from inside the call";
    drain();
    EXPECT_EQ(l.calls, 1);
    EXPECT_EQ(l.names.size(), 3u);
    EXPECT_EQ(service().submittedTicketCount(), tickets);
}

TEST_F(BrowseManagerTest, ASupersededListRequestEndsWithTheCancellationErrorAndOnlyTheLaterOneIsStored) {
    auto manager = BrowseManager::create();
    manager->setTraits(traitsAt(61.5, 23.76));
    Listed first, second;
    manager->getCategoriesWithCompletion(into(first));
    // The second request goes out while the first is still open, and that is what supersedes it.
    // One answer() then ends both.
    manager->getCategoriesWithCompletion(into(second));
    answer();
    ASSERT_EQ(first.calls, 1);
    // The error must be there before it is dereferenced on the next line, hence ASSERT.
    ASSERT_TRUE(first.error);
    EXPECT_TRUE(MapsSharedExtras::_maps_isCancellation(*first.error));
    EXPECT_TRUE(first.names.empty());
    ASSERT_EQ(second.calls, 1);
    EXPECT_FALSE(second.error);
    EXPECT_EQ(second.names.size(), 3u);
    // Both requests count, the superseded one too.
    EXPECT_EQ(manager->requestCount(), 2u);
}

TEST_F(BrowseManagerTest, AFailedFetchKeepsTheFileAndTheListItHadAndAsksAgainNextTime) {
    auto manager = fetched(std::nullopt, traitsAt(61.5, 23.76));
    // The bytes are kept to show later that the failed fetch did not rewrite the file, not even
    // with an equal list in another form.
    const auto before = fileBytes(defaultFile());
    ASSERT_TRUE(before);

    service().setOffline(true);
    manager->setTraits(traitsForRegion(64.1, 63.9, 26.2, 25.8));  // another place: the cache needs a refresh
    ASSERT_TRUE(manager->needsRefresh());
    Listed l;
    manager->getCategoriesWithCompletion(into(l));
    answer();
    ASSERT_EQ(l.calls, 1);
    ASSERT_TRUE(l.error);
    EXPECT_TRUE(l.error->is(kestros::maps::kGeoErrorDomain, kestros::maps::kGeoErrorNetworkUnavailable));
    // Error and list come together here, so a caller must not take an error to mean that there is
    // nothing to show.
    EXPECT_EQ(l.names.size(), 3u) << "the wearer still sees the list it had";
    EXPECT_EQ(fileBytes(defaultFile()), before) << "the file keeps the last good list";
    EXPECT_TRUE(manager->needsRefresh()) << "so that the next request asks the service again";

    const size_t tickets = service().submittedTicketCount();
    // A request without a completion is still sent. The ticket is counted at submission, so being
    // offline does not matter.
    manager->getCategoriesWithCompletion(nullptr);
    EXPECT_EQ(service().submittedTicketCount(), tickets + 1);
}

TEST_F(BrowseManagerTest, AfterARestartWithTheServiceOfflineTheFileStillShowsTheCategoriesInOrder) {
    fetched(std::nullopt, traitsAt(61.5, 23.76));
    // Lets work that is still queued finish before the singletons are reset.
    drain();
    ASSERT_TRUE(std::filesystem::exists(defaultFile()));

    // A new process: no cache, no shared manager, the phone out of reach.
    kestros::resetSingletonsForTests();
    writeFixture(kFixture);
    // The fixture and the offline state are set after the reset, so that they hold for what the
    // new manager uses.
    service().setOffline(true);

    auto manager = BrowseManager::create();
    manager->readCategoriesFromDisk();
    EXPECT_EQ(names(manager->cachedCategories()), (std::vector<std::string>{"Eateries", "Places to Stay", "Getting About"}));
    EXPECT_FALSE(manager->needsRefresh()) << "the file's list serves until the traits differ";
    EXPECT_EQ(manager->cachedCategories()[0]->subCategories().size(), 2u);
    EXPECT_EQ(manager->cachedCategories()[0]->alternativeName(), "Eat");

    // The first traits of the process differ from none, so the list is asked for again, fails,
    // and the file's list is what the wearer sees.
    EXPECT_FALSE(manager->cachedCategoriesForTraits(traitsAt(61.5, 23.76)));
    Listed l;
    manager->getCategoriesWithCompletion(into(l));
    answer();
    ASSERT_EQ(l.calls, 1);
    EXPECT_TRUE(l.error);
    EXPECT_EQ(l.names, (std::vector<std::string>{"Eateries", "Places to Stay", "Getting About"}));
}

TEST_F(BrowseManagerTest, ADamagedFileIsALoggedDropNeverACrash) {
    // Gives the stored bytes of a valid category, the form in which each element of the file's
    // array holds one.
    auto good = [](const char* id) {
        kestros::maps::SearchCategory::Fields f;
        f.identifier = id;
        f.displayString = std::string("Name of ") + id;
        return kestros::maps::SearchCategory::create(std::move(f))->storage().data();
    };
    auto fileOf = [](std::vector<kestros::plist::Value> elements) {
        return *kestros::plist::encodeXml(kestros::plist::Value::array(std::move(elements)));
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> names;
    };
    // The cut list keeps its first 60 bytes and so loses its closing tags. Among the bad entries,
    // 0x7f announces 127 bytes where none follow. A file that is damaged as a whole gives no rows,
    // while a bad entry costs only itself and the good ones keep their order.
    const Case cases[] = {
        {"not a property list", "\x01\x02garbage<", {}},
        {"a truncated list", fileOf({kestros::plist::Value::data(good("a"))}).substr(0, 60), {}},
        {"a dictionary root", *kestros::plist::encodeXml(kestros::plist::Value::dictionary({})), {}},
        {"an empty list", fileOf({}), {}},
        {"bad entries among good ones",
         fileOf({kestros::plist::Value::data(good("a")), kestros::plist::Value(std::string("text")),
                 kestros::plist::Value::data(std::vector<uint8_t>{0x0a, 0x7f}),  // a length past the end
                 kestros::plist::Value::data(std::vector<uint8_t>{0x0a, 0x01, 'x'}),  // no display string
                 kestros::plist::Value::data(good("b"))}),
         {"Name of a", "Name of b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a message logged for an earlier case would satisfy the check for a later
        // one.
        logs().clear();
        // Nothing has been fetched in this test, so the folder may not exist yet.
        ASSERT_TRUE(kestros::root::createDirectories(defaultFile().parent_path()));
        ASSERT_TRUE(kestros::root::writeFileAtomically(defaultFile(), c.bytes));
        // A cache as a new process makes it.
        auto cache = BrowseManagerContentCache::create(std::nullopt);
        cache->readCategoriesFromDisk();
        std::vector<std::string> got;
        for (const auto& row : cache->categories()) got.push_back(row->name());
        EXPECT_EQ(got, c.names);
        EXPECT_FALSE(cache->needsRefresh()) << "a file that exists is the list, however short";
        // An empty list is a whole and valid file, so there is no drop to log.
        if (std::string(c.name) != "an empty list") {
            EXPECT_TRUE(logs().contains("Browse categories file")) << "the drop is logged";
        }
    }

    std::filesystem::remove(defaultFile());
    auto cache = BrowseManagerContentCache::create(std::nullopt);
    cache->readCategoriesFromDisk();
    EXPECT_TRUE(cache->needsRefresh()) << "no file, no list";
    // The list is unset here, not empty. That is the difference between no file and a file without
    // usable categories.
    EXPECT_FALSE(cache->geoCategories());
}

TEST_F(BrowseManagerTest, TheFileRoundTripKeepsNamesStylesAndSubcategories) {
    auto manager = fetched(std::string(kBrowseMapRegionCacheKey), traitsForRegion(61.6, 61.4, 23.9, 23.6));
    drain();
    // The list was fetched through the region key, so it is that key's file which is read.
    auto bytes = fileBytes(regionFile());
    ASSERT_TRUE(bytes);
    const auto decoded = decodeCategoriesFile(*bytes);
    const auto original = manager->contentCache()->geoCategories();
    ASSERT_TRUE(original);
    // The sizes must match before the loop indexes both lists.
    ASSERT_EQ(decoded.size(), original->size());
    for (size_t i = 0; i < decoded.size(); ++i) EXPECT_TRUE(decoded[i]->isEqual(*(*original)[i])) << i;
    // Encoding the decoded list gives the same bytes again, so reading and writing a file does not
    // alter it.
    EXPECT_EQ(encodeCategoriesFile(decoded), *bytes);

    // The background read hands the same list to the main queue.
    std::optional<std::vector<kestros::maps::SearchCategoryPtr>> read;
    bool onMain = false;
    // The callback writes to locals by reference, so drain() has to run it before the test ends.
    // The flag starts false, so a callback that never comes cannot pass for one on the main queue.
    manager->contentCache()->readCategories([&](auto list) {
        read = std::move(list);
        onMain = kestros::dispatch::Queue::main()->isCurrent();
    });
    drain();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), decoded.size());
    EXPECT_TRUE(onMain);
}

TEST_F(BrowseManagerTest, CategorySearchesAreCachedPerCategoryAndAnsweredOnTheNextTurn) {
    auto manager = fetched(std::nullopt, traitsAt(61.5, 23.76));
    const auto noodles = subcategory(manager, 0, 0);
    struct Found {
        int calls = 0;
        std::vector<std::string> names;
        std::optional<std::string> header;
        std::optional<kestros::Error> error;
    };
    // Hides the list helper of the same name in this test, because a search completion takes
    // items, a header and an error. The names are cleared on each call, so a second call would
    // replace the first one's and not add to them.
    auto into = [](Found& f) {
        return [&f](std::optional<std::vector<kestros::maps::MapItemPtr>> items, std::optional<std::string> header,
                    std::optional<kestros::Error> error) {
            ++f.calls;
            f.names.clear();
            if (items)
                for (const auto& i : *items) f.names.push_back(i->name().value_or("?"));
            f.header = std::move(header);
            f.error = std::move(error);
        };
    };
    EXPECT_FALSE(manager->searchForCategory(noodles, 2, nullptr)) << "no completion, no request";

    Found first;
    auto ticket = manager->searchForCategory(noodles, 2, into(first));
    ASSERT_TRUE(ticket);
    // The 2 given to searchForCategory() travels in the traits of the ticket.
    EXPECT_EQ(ticket->traits()->source, 2);
    answer();
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(first.names, (std::vector<std::string>{"Saaristo Noodle House"}));
    EXPECT_EQ(first.header, "Noodles near Vaskiranta");
    EXPECT_EQ(manager->nearbyHeaderStringForCategory(noodles), "Noodles near Vaskiranta");

    Found again;
    const size_t tickets = service().submittedTicketCount();
    EXPECT_FALSE(manager->searchForCategory(noodles, 2, into(again))) << "a cached answer has no ticket";
    EXPECT_EQ(again.calls, 0);
    drain();
    EXPECT_EQ(again.calls, 1);
    EXPECT_EQ(again.names, first.names);
    // A cached answer brings the items without a header. The header of the first search remains
    // available from nearbyHeaderStringForCategory().
    EXPECT_FALSE(again.header);
    EXPECT_EQ(service().submittedTicketCount(), tickets);

    kestros::maps::SearchCategory::Fields unknown;
    // A well-formed category for which the service finds nothing, so the failure comes from the
    // search and not from a broken category.
    unknown.identifier = "eat.sushi";
    unknown.displayString = "Sushi";
    const auto sushi = kestros::maps::SearchCategory::create(std::move(unknown));
    Found failed;
    manager->searchForCategory(sushi, 2, into(failed));
    answer();
    ASSERT_TRUE(failed.error);
    EXPECT_TRUE(failed.error->is(kestros::maps::kGeoErrorDomain, kestros::maps::kGeoErrorNoResults));
    EXPECT_FALSE(manager->categoryResultsForCategory(sushi)) << "nothing is cached for a failed search";

    Found cancelled;
    // This subcategory has not been searched yet, so there is a ticket to call cancel() on. A
    // cancelled search never calls its completion, unlike a superseded list request, which ends
    // with an error.
    manager->searchForCategory(subcategory(manager, 0, 1), 2, into(cancelled))->cancel();
    answer();
    EXPECT_EQ(cancelled.calls, 0);

    // Without traits the search is sent without any, and the manager invents none.
    manager->setTraits(std::nullopt);
    Found bare;
    // The only earlier search for this category was cancelled and left no results, so a new
    // request is sent and a ticket comes back.
    auto bareTicket = manager->searchForCategory(subcategory(manager, 0, 1), 2, into(bare));
    ASSERT_TRUE(bareTicket);
    EXPECT_FALSE(bareTicket->traits());
    EXPECT_FALSE(manager->traits());
}

TEST_F(BrowseManagerTest, AnEarlierPlacesResultsGoWhenTheTraitsNeedARefreshEvenIfTheNewListComes) {
    auto manager = fetched(std::nullopt, traitsAt(61.5, 23.76));
    const auto noodles = subcategory(manager, 0, 0);
    // The completion does nothing but has to be there, because a search without one is not sent.
    manager->searchForCategory(noodles, 2, [](auto, auto, auto) {});
    answer();
    // Makes sure that there were results to lose; otherwise the checks below would pass for
    // nothing.
    ASSERT_TRUE(manager->categoryResultsForCategory(noodles));

    manager->setTraits(traitsForRegion(61.6, 61.4, 23.9, 23.6));
    EXPECT_FALSE(manager->categoryResultsForCategory(noodles)) << "stale while the refresh is due";
    manager->getCategoriesWithCompletion(nullptr);
    answer();
    EXPECT_FALSE(manager->needsRefresh());
    // Checked again once the refresh is no longer due: the results must have been removed, not
    // just hidden while it was.
    EXPECT_FALSE(manager->categoryResultsForCategory(noodles)) << "the other place's results are gone";
}

TEST_F(BrowseManagerTest, MemoryPressureEmptiesOnlyTheResults) {
    auto manager = fetched(std::nullopt, traitsAt(61.5, 23.76));
    const auto noodles = subcategory(manager, 0, 0);
    manager->searchForCategory(noodles, 2, [](auto, auto, auto) {});
    answer();
    kestros::notify::NotificationCenter::defaultCenter().post(kMapsDidReceiveMemoryWarningNotification);
    EXPECT_FALSE(manager->categoryResultsForCategory(noodles));
    // The headers and the list outlive the warning. The results can be had again by another
    // search.
    EXPECT_EQ(manager->nearbyHeaderStringForCategory(noodles), "Noodles near Vaskiranta");
    EXPECT_EQ(manager->cachedCategories().size(), 3u);
}

TEST_F(BrowseManagerTest, AvailabilityWaitsAtMostThirtySecondsForALocation) {
    // With a place in the traits, at once from the service.
    std::optional<bool> available;
    BrowseManager::checkIfNearbyIsAvailableForTraits(traitsAt(61.5, 23.76),
                                                     [&](bool a, std::optional<kestros::Error>) { available = a; });
    answer();
    EXPECT_EQ(available, true);
    // A static call with no manager at hand, so the check above must have left its list where
    // later callers find it.
    EXPECT_TRUE(BrowseManager::alreadyHasCategoriesForTraits(traitsAt(61.5, 23.76)));

    // Without one, it waits for a fix; none comes.
    kestros::resetSingletonsForTests();
    writeFixture(kFixture);
    std::optional<bool> late;
    std::optional<kestros::Error> error;
    BrowseManager::checkIfNearbyIsAvailableForTraits(Traits{}, [&](bool a, std::optional<kestros::Error> e) {
        late = a;
        error = std::move(e);
    });
    // The clock is moved by hand: at 29 seconds there is no answer yet, and one more second makes
    // the 30.
    advance(29s);
    EXPECT_FALSE(late);
    advance(1s);
    ASSERT_TRUE(late);
    EXPECT_FALSE(*late) << "nothing known about the place";
    EXPECT_TRUE(error);

    // A fix that comes in time runs the check with the traits given.
    std::optional<bool> withFix;
    BrowseManager::checkIfNearbyIsAvailableForTraits(Traits{}, [&](bool a, std::optional<kestros::Error>) { withFix = a; });
    kestros::location::SimulatedLocation::shared().deliverLocation(61.5, 23.76, 100);
    // The fix is passed on first, which sends the check to the service; only then is there
    // something to answer.
    drain();
    answer();
    // Only the arrival of an answer is checked here, not which one it is.
    EXPECT_TRUE(withFix.has_value());
}

TEST_F(BrowseManagerTest, SelectionStateFilterAndItsFallbackImageAndColour) {
    auto manager = BrowseManager::create();
    // The bytes E2 80 8B are a zero-width space in UTF-8. Both are taken out and the rest is
    // lowercased, so the text becomes one word. The R is not a hex digit, so it ends the escape
    // before it.
    manager->setFilter(std::string("Tea\xE2\x80\x8BROOM\xE2\x80\x8B"));
    EXPECT_EQ(manager->filter(), "tearoom");
    // No category is selected yet, so this is the fallback colour.
    EXPECT_EQ(manager->categoryColor().red, 0.77);
    EXPECT_EQ(manager->categoryColor().alpha, 1.0);
    EXPECT_FALSE(manager->categoryImageForCell()) << "no category, no cell image";

    manager = fetched(std::nullopt, traitsAt(61.5, 23.76));
    const auto tea = subcategory(manager, 0, 1);
    // Set only so that there is a filter for the selection on the next line to clear.
    manager->setFilter(std::string("x"));
    manager->setCurrentSearchCategory(tea);
    EXPECT_FALSE(manager->filter());
    EXPECT_TRUE(manager->showsCategoryResults());
    EXPECT_TRUE(manager->categoryImage());
    EXPECT_TRUE(manager->categoryImageForCell());
    manager->setOldSelectedCategory(tea);
    ASSERT_TRUE(manager->parentNearbyCategory());
    // The selected row is a subcategory of the first top-level row, whose identifier is the one
    // expected here.
    EXPECT_EQ(manager->parentNearbyCategory()->identifier(), "eat");

    // Changes within one turn reach an observer once, on the next turn.
    struct Observer : BrowseManagerObserver {
        int updates = 0;
        void browseManagerStateUpdated(BrowseManager&) override { ++updates; }
    };
    // Delivers the updates still due from the changes above, so that they are not counted for the
    // new observer.
    drain();
    auto observer = std::make_shared<Observer>();
    manager->addObserver(observer);
    manager->setCurrentSearchCategory(nullptr);
    manager->setCurrentNearbyCategory(tea);
    EXPECT_EQ(observer->updates, 0);
    drain();
    EXPECT_EQ(observer->updates, 1);
    EXPECT_TRUE(manager->showsNearby());
}

TEST_F(BrowseManagerTest, PreCachingFetchesTheListAndRendersBothIconsOfEveryRowInTheBackground) {
    auto manager = BrowseManager::create();
    manager->preCacheWithTraits(traitsAt(61.5, 23.76));
    // Pre-caching returns before the list has come, so the refresh is still due here.
    EXPECT_TRUE(manager->needsRefresh());
    answer();
    // The reply only brings the list; the icons are rendered in work queued after it.
    drain();
    EXPECT_EQ(manager->cachedCategories().size(), 3u);
    // Three rows, each in its plain and its in-car form.
    EXPECT_EQ(BrowseImageManager::cachedImageCount(), 6u);

    // With the file's list at hand the icons are rendered at once, without asking the service.
    BrowseImageManager::didReceiveMemoryWarning();
    const size_t tickets = service().submittedTicketCount();
    manager->preCacheWithTraits(traitsAt(61.5, 23.76));
    drain();
    EXPECT_EQ(BrowseImageManager::cachedImageCount(), 6u);
    EXPECT_EQ(service().submittedTicketCount(), tickets);
}

TEST_F(BrowseManagerTest, BrowseUsageIsReportedOnceAfterTheListWasAskedFor) {
    // Reports left by anything earlier would spoil the count of one.
    kestros::maps::usage::clear();
    auto manager = fetched(std::nullopt, traitsAt(61.5, 23.76));
    manager->submitBrowseUsageIfNeeded();
    manager->submitBrowseUsageIfNeeded();
    const auto reports = kestros::maps::usage::readReports();
    // ASSERT, because the next line reads the first report.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].action, 244);
}

}  // namespace
}  // namespace peltomaps::nearbytest

namespace peltomaps::nearbytest {
namespace {

// Runs the decoder alone over stored files, without a manager or the service. A file that cannot
// be read as a list gives an empty one, so a count of 0 stands for a damaged file as well as for a
// valid empty list.
TEST_F(BrowseManagerTest, TheSeedFilesReadAsTheirNamesSay) {
    struct Case {
        const char* file;
        size_t categories;
    };
    const Case cases[] = {
        {"three-categories", 3}, {"empty-list", 0}, {"not-a-plist", 0}, {"dictionary-root", 0},
        {"bad-entries-among-good", 2}, {"too-deep", 0}, {"truncated", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The folder comes from a macro that the build must define. The file has to be found
        // before it is decoded, or a missing seed could pass for one with no categories.
        auto bytes = kestros::root::readFile(std::filesystem::path(PELTOMAPS_NEARBY_CORPUS) / c.file);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(decodeCategoriesFile(*bytes).size(), c.categories);
    }
}

}  // namespace
}  // namespace peltomaps::nearbytest
