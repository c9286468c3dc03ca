#pragma once

// Turns the options the app was opened with (from the shell, another app or a map address) into
// requests of the chrome's mode coordinator. The options are outside input: values of the wrong
// type or out of range are dropped with a log line, never acted on.
//
// Launch options (a dictionary; every key optional):
//   "trackingMode" (integer 0-2)         show the map following the wearer as asked
//   "latitude", "longitude" (reals)      show the map centred there; "zoom" (real 0-22) with them
//   "region" {"north","south","east","west"} (reals, degrees)   show the map on that region
//   "searchQuery" (text, 1-256 bytes)     search for it
//   "searchResults" (array of muids)      show those places as results; one: its place card
//   "loadingMessage" (text)               a loading screen
//   "launchInto" ("home", "work", "nearby", "search")   the four launch-into requests
//   "URL" (text)                          a map address, "maps:?ll=LAT,LNG&z=ZOOM&q=QUERY": its
//                                         parts stand for the keys above that are not given
//   "PeltoVeloraTask" {"kind": "search"|"mark"|"directions", "query", "latitude", "longitude",
//                      "transportType" (0-4)}   a voice-assistant task (with "PeltoLaunchKind" "voiceTask")
// Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/maps/Geometry.h"
#include "kestros/plist/Value.h"

namespace peltomaps {

// A voice-assistant task: what the wearer asked the maps app for.
struct PeltoVeloraTask {
    enum class Kind { Search, MarkLocation, Directions };
    Kind kind = Kind::Search;
    std::string query;                                   // Search
    std::optional<kestros::maps::Coordinate> point;      // MarkLocation, Directions
    int32_t transportType = 0;                           // Directions
};

// What the launch handler asks for; the chrome's coordinator carries it out.
class PeltoLaunchRequests {
public:
    virtual ~PeltoLaunchRequests() = default;
    // Whether the top mode may centre the map on the wearer at launch (its supportsLocateOnLaunch,
    // true when it does not say).
    virtual bool topModeSupportsLocateOnLaunch() { return true; }
    // Centres the map on the wearer at a launch that asked for nothing else.
    virtual void locateWearerAtLaunch() { showMapWithTrackingMode(1); }
    virtual void showMapWithTrackingMode(int trackingMode) = 0;
    virtual void showMapCenteredAt(kestros::maps::Coordinate center, std::optional<double> zoom) = 0;
    virtual void showMapRegion(const kestros::maps::MapRegion& region) = 0;
    virtual void search(const std::string& query) = 0;
    virtual void showSearchResults(const std::vector<uint64_t>& muids) = 0;
    virtual void showPlaceCard(uint64_t muid) = 0;
    virtual void showLoading(const std::string& message) = 0;
    virtual void launchInto(const std::string& destination) = 0;
};

class PeltoLaunchHandler {
public:
    static constexpr size_t kMaxSearchQueryBytes = 256;
    static constexpr size_t kMaxSearchResults = 100;
    static constexpr size_t kMaxMapAddressBytes = 2048;

    explicit PeltoLaunchHandler(std::shared_ptr<PeltoLaunchRequests> requests) : requests_(std::move(requests)) {}

    // Carries out the options; answers whether any request was made. Nothing asked: the map
    // follows the wearer when the top mode allows locating at launch.
    bool handleLaunchOptions(const kestros::plist::Value& options);

    const std::shared_ptr<PeltoLaunchRequests>& requests() const { return requests_; }

    // The options with the parts of their map address ("URL") added under the keys they stand
    // for, keys already given winning; the options unchanged without a usable map address.
    static kestros::plist::Value optionsWithMapAddress(const kestros::plist::Value& options);
    // The voice-assistant task the options carry, or none when there is none or it is unusable.
    static std::optional<PeltoVeloraTask> veloraTaskFromOptions(const kestros::plist::Value& options);

private:
    std::shared_ptr<PeltoLaunchRequests> requests_;
};

}  // namespace peltomaps
