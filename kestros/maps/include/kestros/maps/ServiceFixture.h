#pragma once

// The data behind the simulated map service: one JSON file under the device root
// (kMapServiceFixturePath) listing the category list, the places, and what each kind of request
// finds. The file comes from outside the program (a developer or a test writes it), so it is read
// strictly: a value of the wrong type, a list over its bound or a nesting too deep refuses the
// whole file with an error naming the first bad entry.
//
//   {
//     "categories": [{"id": "food", "name": "Food & Drink", "shortName": "Food",
//                     "style": {"1": 7}, "subcategories": [...]}],
//     "places": [{"muid": 1001, "name": "...", "latitude": 61.2, "longitude": 24.1,
//                 "address": {"Street": "...", "City": "...", "CountryCode": "FI"},
//                 "phone": "...", "categories": ["Cafe"], "rating": 4.5,
//                 "travelTimes": {"0": 420}, "travelDistances": {"0": 2100},
//                 "recommendedTransportType": 0, "attribution": "...",
//                 "displayRegion": {"north": 61.3, "south": 61.1, "east": 24.2, "west": 24.0},
//                 "style": {"1": 7}}],
//     "categorySearches": {"<category id>": {"header": "...", "places": [1001]}},
//     "searches": [{"query": "harbour", "header": "...", "places": [1001]}],
//     "geocodes": [{"query": "4 Quay Row, Tarnholm", "places": [1002]}],
//     "reverseGeocodeRadius": 1500,
//     "etas": {"default": [{"transportType": 0, "seconds": 600, "status": 0}], "1001": [...]}
//   }
//
// Every key is optional; numbers of muids must name places of the file.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/maps/GeoRecords.h"

namespace kestros::maps {

inline constexpr char kMapServiceFixturePath[] = "/System/Library/Maps/Fixtures/service.json";
inline constexpr size_t kMaxFixtureBytes = 4 * 1024 * 1024;
inline constexpr size_t kMaxFixturePlaces = 10000;

// One estimate of the directions service.
struct ETAEstimate {
    int32_t transportType = 0;
    uint32_t travelTimeBestEstimate = 0;  // seconds
    int32_t status = 0;                   // 0: the place can be reached this way
    bool operator==(const ETAEstimate&) const = default;
};

struct ServiceFixture {
    struct Results {
        std::optional<std::string> header;
        std::vector<uint64_t> places;  // muids, in answer order
    };
    struct Search {
        std::string query;
        Results results;
    };

    std::vector<SearchCategoryPtr> categories;
    std::vector<GeoMapItem> places;
    std::map<std::string, Results> categorySearches;  // by category identifier
    std::vector<Search> searches;
    std::vector<Search> geocodes;
    double reverseGeocodeRadius = 1000.0;  // metres
    std::map<std::string, std::vector<ETAEstimate>> etas;  // by muid as text, or "default"

    static Result<ServiceFixture> parse(std::string_view json);
    // Reads kMapServiceFixturePath of the device root.
    static Result<ServiceFixture> load();

    const GeoMapItem* place(uint64_t muid) const;
    std::vector<GeoMapItem> placesFor(const std::vector<uint64_t>& muids) const;
    // A category's results: by its identifier, else by its display string.
    std::optional<Results> resultsForCategory(const SearchCategory& category) const;
    // A text search: the entry of "searches" whose query equals the text (ignoring ASCII case and
    // surrounding white space), else every place whose name or a category name contains it.
    Results resultsForQuery(std::string_view query) const;
    // A forward geocode: the "geocodes" entry for the text, else the places whose single-line
    // address equals it.
    Results resultsForGeocode(std::string_view query) const;
    // The nearest place within reverseGeocodeRadius, if any.
    const GeoMapItem* nearestPlace(const Coordinate& coordinate) const;
    // The estimates for a destination: its own entry, else "default"; empty without either.
    std::vector<ETAEstimate> estimatesFor(uint64_t muid) const;
};

}  // namespace kestros::maps
