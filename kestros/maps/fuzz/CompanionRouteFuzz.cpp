// Route details and status come from the paired phone and route fixtures from files: any bytes
// decode or are refused, what decodes encodes to bytes that decode to the same record, and a
// route composed from decoded details answers every look-up. The first byte picks the input:
// details, a status, or a fixture's JSON text.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "FuzzSupport.h"
#include "kestros/maps/ComposedRoute.h"
#include "kestros/maps/GuidanceRouteFixture.h"

namespace {

using namespace kestros::maps;

// Feeds arbitrary bytes to the companion route decoders and walks whatever they accept. The entry
// point below uses the first byte to choose a decoder, checks that the encoded form can be read
// again, and passes details, alone or with a fixture's status, to this function. Here a route is
// composed, its look-ups are called for crashes alone, ride choices are applied to a copy, and the
// copy is matched against the status.
void exerciseRoute(const GeoCompanionRouteDetails& details, const GeoCompanionRouteStatus& status) {
    const auto route = GeoComposedRoute::initWithCompanionRoute(details);
    for (const auto& step : route->steps()) {
        (void)step->instructions();
        (void)step->steppingArtwork();
        if (auto stop = step->originStop()) (void)route->stationForStop(*stop);
        (void)step->leg();
        (void)step->tripLeg();
        const GeoCompanionStep companion(*step, *route);
        (void)companion.geoStep();
    }
    for (const auto& s : details.steps()) (void)s->geoStep();
    // Ride choices are set on a copy, so the original keeps its selections for the count
    // comparison below.
    const auto chosen = route->copy();
    uint32_t i = 0;
    for (const auto& leg : chosen->mutableLegs()) {
        (void)leg->steps();
        (void)leg->firstStep();
        (void)leg->lastStep();
        if (auto* trip = leg->asTransitTripLeg()) {
            // The counter advances only on transit legs: with walk, trip, walk, trip the two trips
            // read indexes 0 and 1. The status may hold too few entries or an index no ride has,
            // and both must be tolerated.
            trip->setSelectedRideOptionIndex(status.selectedRideIndexAtIndex(i++));
            (void)trip->clusteredVehicleItems();
        }
    }
    if (chosen->rideSelections().size() != route->rideSelections().size()) kestros::fuzz::fail("ride selections lost in the copy");
    const GeoRouteMatch match(chosen, status);
    if (match.step() && match.step()->stepIndex() != match.stepIndex()) kestros::fuzz::fail("match step and index differ");
    // A route without points has no valid index, so it is skipped; with 5 points the index must be
    // 0 to 4.
    if (chosen->pointCount() > 0 && match.routeCoordinateIndex() >= chosen->pointCount()) kestros::fuzz::fail("match point past the route");
    (void)match.locationCoordinate();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The empty case must go first, since data[0] and size - 1 below need at least one byte.
    if (size == 0 || size > kestros::fuzz::kMaxInput) return 0;
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0: {
            const auto d = GeoCompanionRouteDetails::initWithData(bytes);
            if (!d) return 0;
            const auto encoded = d->data();
            const auto again = GeoCompanionRouteDetails::initWithData(encoded);
            // Encodings are compared, not records. An empty encoding is exempt, so the decoder may
            // refuse empty input.
            if (!encoded.empty() && (!again || again->data() != encoded)) kestros::fuzz::fail("details do not read back");
            exerciseRoute(*d, GeoCompanionRouteStatus{});
            break;
        }
        case 1: {
            const auto s = GeoCompanionRouteStatus::initWithData(bytes);
            if (!s) return 0;
            const auto encoded = s->data();
            const auto again = GeoCompanionRouteStatus::initWithData(encoded);
            if (!encoded.empty() && (!again || again->data() != encoded)) kestros::fuzz::fail("status does not read back");
            (void)s->isNavigating();
            break;
        }
        default: {
            auto f = GuidanceRouteFixture::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            if (!f) return 0;
            const auto encoded = f->details.data();
            // These details were built from JSON, so this is the first time their encoding meets
            // the decoder.
            if (!encoded.empty() && !GeoCompanionRouteDetails::initWithData(encoded)) kestros::fuzz::fail("fixture details do not decode");
            exerciseRoute(f->details, f->status);
            break;
        }
    }
    return 0;
}
