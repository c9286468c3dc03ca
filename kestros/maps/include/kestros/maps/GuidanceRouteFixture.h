#pragma once

// A guidance route written by hand: route details and a route status described in JSON, what the
// simulated phone serves and what tests build routes from (fixtures/guidance/ holds a drive, a
// walk and a transit trip). The layout, every member optional unless said:
//
//   { "routeID": "text (its UTF-8 bytes)", "name": "...", "transportType": 0|1|2,
//     "canNavigate": true, "synthetic": false, "distance": metres, "expectedTime": seconds,
//     "origin": PLACE, "destination": PLACE, "coordinates": [[lat, lng], ...],
//     "steps": [ { "id": n, "road": "...", "intersection": "...", "toward": "...",
//                  "destinationName": "...", "exit": "...", "distance": m, "time": s, "start": point,
//                  "maneuver": { "kind": "walk"|"drive"|"ferry", "type": n, "transport": n,
//                                "junctionType": n, "junction": [[angle, kind, flags], ...],
//                                "drivingSide": n, "shieldType": n, "shieldText": "..." } } ],
//     "transit": { "legs": [ { "kind": "driving"|"walking"|"trip"|"other", "start": n, "count": n,
//                              "selected": n, "rides": [ RIDE ] } ],
//                  "steps": [ { "kind": "ordinary"|"trip"|"walking"|"station", "id": n,
//                               "transport": n, "maneuver": n, "instructions": SET,
//                               "timeZone": "...", "artwork": [ ARTWORK ], "originStop": muid,
//                               "arrival": 0|1|2, "start": point, "distance": m } ],
//                  "stops": [ { "muid": n, "station": muid, "name": "..." } ],
//                  "stations": [ { "muid": n, "name": "..." } ] },
//     "status": { "feedbackType": n, "stepID": n, "effectiveStepID": n, "timestamp": seconds
//                 since 2001, "selectedRides": [n, ...], "coordinateIndex": point,
//                 "distanceToManeuver": m, "remainingDistance": m, "remainingTime": s } }
//
//   PLACE    { "name": "...", "lat": x, "lng": y, "muid": n }
//   RIDE     { "line": "...", "artworks": [ ARTWORK ], "boarding": SET, "departure": seconds }
//   SET      { "sign": LINES, "list": LINES, "departureBar": TEXT, "countStops": TEXT }
//   LINES    { "commands": [ TEXT ], "details": [ TEXT ], "notices": [ TEXT ] }
//   TEXT     "plain format" or { "format": "...", "tokens": [ { "type": n, "token": "{0}",
//            "value1": n, "value2": n, "price": { "currency": "EUR", "value": x } } ] }
//   ARTWORK  { "sourceType": n, "shield": { "text": "...", "color": "...", "type": n },
//              "icon": { "cartoID": n, "transitType": n }, "incident": bool }
//
// The status takes the details' route identifier. A member of the wrong type, a list past the
// records' caps or a file larger than kMaxGuidanceFixtureBytes is an error naming the member.

#include <cstddef>
#include <string>
#include <string_view>

#include "kestros/base/Error.h"
#include "kestros/maps/CompanionRoute.h"

namespace kestros::maps {

inline constexpr size_t kMaxGuidanceFixtureBytes = 4u << 20;

struct GuidanceRouteFixture {
    GeoCompanionRouteDetails details;
    GeoCompanionRouteStatus status;

    static Result<GuidanceRouteFixture> parse(std::string_view json);
    // A file given by its path on the host (tests) or under the device root (the phone stand-in
    // passes root::path of its argument).
    static Result<GuidanceRouteFixture> load(const std::string& path);

    // A drive of stepCount steps through invented streets, guidance started at its first step:
    // the long route benchmarks use. Deterministic; the JSON text and the parsed fixture.
    static std::string longDriveJson(size_t stepCount);
    static GuidanceRouteFixture longDrive(size_t stepCount);
};

}  // namespace kestros::maps
