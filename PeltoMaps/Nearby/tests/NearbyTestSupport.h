/*
 * Puts a small fixture of categories, places and canned searches where the simulated map service
 * looks for it, and gives nearby tests a base class around it. SetUp writes the JSON after the
 * base class has prepared itself; a test then builds traits, makes a request with into() as its
 * completion, and calls answer() to move the clock by the service's delay. The outcome lands in a
 * Listed, to be checked afterwards. The free functions serve test classes that have a different
 * base.
 */
#pragma once

// The nearby tests run against the simulated map service with a small fixture of their own, the
// app's real string tables and a caches folder in the test's device root.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "kestros/location/LocationManager.h"
#include "kestros/maps/MapService.h"
#include "kestros/maps/ServiceFixture.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "PeltoMaps/Foundation/tests/MapsTestSupport.h"
#include "PeltoMaps/Nearby/BrowseManager.h"

namespace peltomaps::nearbytest {

using namespace std::chrono_literals;
using kestros::maps::Traits;

// Tests address rows by index, so order matters here. The gaps matter too: "stay" has no
// shortName, "stay.inn" has a search that finds nothing, and "move.ferry" has no search at all,
// which the service answers with an error.
inline constexpr const char* kFixture = R"({
  "categories": [
    {"id": "eat", "name": "Eateries", "shortName": "Eat", "style": {"1": 3, "2": 40},
     "subcategories": [
       {"id": "eat.noodle", "name": "Noodle Bars", "style": {"1": 3, "2": 41}},
       {"id": "eat.tea", "name": "Tea Rooms", "shortName": "Tea", "style": {"1": 3, "2": 42}}
     ]},
    {"id": "stay", "name": "Places to Stay", "style": {"1": 6, "2": 60},
     "subcategories": [{"id": "stay.inn", "name": "Inns", "style": {"1": 6, "2": 61}}]},
    {"id": "move", "name": "Getting About", "shortName": "Travel", "style": {"1": 9, "2": 80},
     "subcategories": [{"id": "move.ferry", "name": "Ferry Piers", "style": {"1": 9, "2": 81}}]}
  ],
  "places": [
    {"muid": 9101, "name": "Saaristo Noodle House", "latitude": 61.501, "longitude": 23.761, "style": {"1": 3, "2": 41}},
    {"muid": 9102, "name": "Kallio Tea Room", "latitude": 61.502, "longitude": 23.762, "style": {"1": 3, "2": 42}},
    {"muid": 9103, "name": "Vaskiranta Inn", "latitude": 61.503, "longitude": 23.763, "style": {"1": 6, "2": 61}}
  ],
  "categorySearches": {
    "eat.noodle": {"header": "Noodles near Vaskiranta", "places": [9101]},
    "eat.tea": {"header": "Tea near Vaskiranta", "places": [9102]},
    "stay.inn": {"header": "Inns", "places": []}
  }
})";

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves this function alone, not
// the caller, though the test is marked as failed.
inline void writeServiceFixture(std::string_view text) {
    const auto path = kestros::root::path(kestros::maps::kMapServiceFixturePath);
    ASSERT_TRUE(kestros::root::createDirectories(path.parent_path()));
    ASSERT_TRUE(kestros::root::writeFileAtomically(path, text));
}
inline std::filesystem::path defaultCategoriesFile() {
    return kestros::root::path("/var/mobile/Library/Caches/Maps/cat.dat");
}
inline std::filesystem::path regionCategoriesFile() {
    return kestros::root::path("/var/mobile/Library/Caches/Maps/cat_Pelto_MapRegion.dat");
}

class NearbyTest : public mapstest::MapsTest {
protected:
    void SetUp() override {
        MapsTest::SetUp();
        writeFixture(kFixture);
    }

    static void writeFixture(std::string_view text) { writeServiceFixture(text); }
    static kestros::maps::MapService& service() { return kestros::maps::MapService::sharedService(); }
    // Lets every submitted ticket answer (and the background file work finish).
    void answer() { advance(kestros::maps::MapService::kDefaultAnswerDelay); }

    static Traits traitsAt(double latitude, double longitude) {
        Traits t;
        t.deviceLocation = kestros::location::Location::make(latitude, longitude, 50);
        return t;
    }
    // The order is north, south, east, west, not two corners. The device location stays unset.
    static Traits traitsForRegion(double north, double south, double east, double west) {
        Traits t;
        t.mapRegion = kestros::maps::MapRegion{north, south, east, west};
        return t;
    }
    // Collects the full names in row order, so a row displayed as "Eat" appears here as
    // "Eateries".
    static std::vector<std::string> names(const std::vector<BrowseCategoryPtr>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r->name());
        return out;
    }
    static std::filesystem::path defaultFile() { return defaultCategoriesFile(); }
    static std::filesystem::path regionFile() { return regionCategoriesFile(); }
    // A failed read gives nullopt, which keeps a missing file apart from an empty one.
    static std::optional<std::string> fileBytes(const std::filesystem::path& p) {
        auto bytes = kestros::root::readFile(p);
        if (!bytes) return std::nullopt;
        return *bytes;
    }

    // What one category-list request reported.
    struct Listed {
        // Separates a completion that never ran (0) from one that ran twice (2).
        int calls = 0;
        std::vector<std::string> names;
        std::optional<kestros::Error> error;
    };
    // The completion holds a reference, so the Listed must outlive the request. A repeated call
    // overwrites names and error but still raises the count.
    static BrowseManager::CategoriesCompletion into(Listed& l) {
        return [&l](std::vector<BrowseCategoryPtr> rows, std::optional<kestros::Error> error) {
            ++l.calls;
            l.names = names(rows);
            l.error = std::move(error);
        };
    }
};

}  // namespace peltomaps::nearbytest
