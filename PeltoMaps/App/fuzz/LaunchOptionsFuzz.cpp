// Launch options come from whoever opened the app: any property list (read in any of its forms)
// makes at most the requests the handler knows, each with values inside their bounds, and never a
// fault.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PeltoMaps/App/PeltoLaunchHandler.h"
#include "kestros/plist/Serialization.h"

namespace {

// Stands in for the chrome and checks the handler's promises: each override fails the run when an
// argument breaks a bound the handler should have enforced.
class Checked : public peltomaps::PeltoLaunchRequests {
public:
    // False keeps the locate fallback out, so a tracking request can only come from the input's
    // own "trackingMode".
    bool topModeSupportsLocateOnLaunch() override { return false; }
    void showMapWithTrackingMode(int mode) override {
        if (mode < 0 || mode > 2) kestros::fuzz::fail("tracking mode out of range");
    }
    void showMapCenteredAt(kestros::maps::Coordinate c, std::optional<double> zoom) override {
        // Written as a negated "within bounds" test so that NaN, for which every comparison is
        // false, fails too.
        if (!(std::fabs(c.latitude) <= 90 && std::fabs(c.longitude) <= 180)) kestros::fuzz::fail("centre off the map");
        if (zoom && !(*zoom >= 0 && *zoom <= 22)) kestros::fuzz::fail("zoom out of range");
    }
    void showMapRegion(const kestros::maps::MapRegion& r) override {
        if (!(r.southLat <= r.northLat && std::fabs(r.northLat) <= 90 && std::fabs(r.eastLng) <= 180))
            kestros::fuzz::fail("region off the map");
    }
    void search(const std::string& q) override {
        if (q.empty() || q.size() > peltomaps::PeltoLaunchHandler::kMaxSearchQueryBytes) kestros::fuzz::fail("query size");
    }
    void showSearchResults(const std::vector<uint64_t>& muids) override {
        // Two is the least, because a single result has to arrive through showPlaceCard.
        if (muids.size() < 2 || muids.size() > peltomaps::PeltoLaunchHandler::kMaxSearchResults)
            kestros::fuzz::fail("result count");
    }
    void showPlaceCard(uint64_t muid) override {
        if (muid == 0) kestros::fuzz::fail("no place");
    }
    void showLoading(const std::string& m) override {
        if (m.empty()) kestros::fuzz::fail("empty message");
    }
    void launchInto(const std::string& d) override {
        // Repeats the handler's list of destinations; one added there must be added here, or valid
        // input will fail.
        if (d != "home" && d != "work" && d != "nearby" && d != "search") kestros::fuzz::fail("unknown destination");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    // The static's initializer runs once per process, at the first input that passes the size
    // check.
    static const bool ready = [] {
        (void)kestros::fuzz::temporaryRoot();
        return true;
    }();
    (void)ready;
    auto value = kestros::plist::decode(std::span<const uint8_t>(data, size));
    // Bytes that do not decode to a property list are a normal outcome, not a failure.
    if (!value) return 0;
    peltomaps::PeltoLaunchHandler handler(std::make_shared<Checked>());
    handler.handleLaunchOptions(*value);
    // handleLaunchOptions does not read the voice task, so the same value is put through this
    // second entry point.
    if (auto task = peltomaps::PeltoLaunchHandler::veloraTaskFromOptions(*value)) {
        // A search task carries no point, so the point is checked only when present.
        if (task->point && !(std::fabs(task->point->latitude) <= 90 && std::fabs(task->point->longitude) <= 180))
            kestros::fuzz::fail("voice task point off the map");
        if (task->kind == peltomaps::PeltoVeloraTask::Kind::Search &&
            (task->query.empty() || task->query.size() > peltomaps::PeltoLaunchHandler::kMaxSearchQueryBytes))
            kestros::fuzz::fail("voice query size");
    }
    return 0;
}
