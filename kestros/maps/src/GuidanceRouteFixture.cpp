/*
 * Turns a JSON description of a route into route details plus a guidance status, and can also
 * generate such JSON for a synthetic drive of a chosen length. Loading from disk and generating a
 * drive both end in parse, which walks the decoded tree through helpers that share one JsonIn.
 * That reader holds the first error; after it, reads yield nothing and the helpers fill in
 * defaults until parse checks the error at its end. Helpers may therefore return half-filled
 * objects, and parse must not hand out a result before that check. The status is built last
 * because it needs the route ID already stored in the details.
 */
#include "kestros/maps/GuidanceRouteFixture.h"

#include <cmath>
#include <cstdio>

#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"

namespace kestros::maps {

namespace {

using plist::Value;

// Reads members of the JSON tree; the first problem is kept, with the member's path, and later
// reads do nothing.
class JsonIn {
public:
    const std::optional<Error>& error() const { return error_; }

    // Later failures are dropped, so a caller may report a follow-on problem without hiding the
    // root cause. The where argument is a path such as "transit.legs[2].rides[0].line", built up
    // by the callers as they descend.
    void fail(const std::string& where, const std::string& what) {
        if (!error_) error_ = Error(kGeoErrorDomain, kGeoErrorBadRecord, "Guidance fixture: " + where + ": " + what);
    }

    // The single gate that makes errors sticky for reads by key: once one is recorded, each keyed
    // reader gets null here and returns early.
    const Value* member(const Value& d, const char* key) {
        if (error_ || !d.isDictionary()) return nullptr;
        return d.get(key);
    }

    std::optional<std::string> string(const Value& d, const char* key, const std::string& where) {
        const Value* v = member(d, key);
        if (!v) return std::nullopt;
        // The comma operator runs fail, which returns nothing, and then yields the empty result;
        // the same form is used in the readers below.
        if (!v->isString()) return fail(where + "." + key, "not a string"), std::nullopt;
        // The limit counts bytes, not characters, so a letter that takes two bytes in UTF-8 counts
        // twice.
        if (v->stringValue().size() > kMaxCompanionTextBytes)
            return fail(where + "." + key, "longer than " + std::to_string(kMaxCompanionTextBytes) + " bytes"), std::nullopt;
        return v->stringValue();
    }

    std::optional<double> number(const Value& d, const char* key, const std::string& where) {
        const Value* v = member(d, key);
        if (!v) return std::nullopt;
        return numberOf(*v, where + "." + key);
    }

    // Takes a value directly, for array elements that have no key. It doesn't go through member,
    // so it has to test error_ itself.
    std::optional<double> numberOf(const Value& v, const std::string& where) {
        if (error_) return std::nullopt;
        if (!v.isNumber() || !std::isfinite(v.asDouble())) return fail(where, "not a finite number"), std::nullopt;
        return v.asDouble();
    }

    // A whole number within [lo, hi].
    std::optional<int64_t> integerOf(const Value& v, const std::string& where, double lo, double hi) {
        auto n = numberOf(v, where);
        if (!n) return std::nullopt;
        if (*n != std::floor(*n) || *n < lo || *n > hi) return fail(where, "not an integer in range"), std::nullopt;
        return int64_t(*n);
    }

    std::optional<int32_t> int32(const Value& d, const char* key, const std::string& where) {
        const Value* v = member(d, key);
        if (!v) return std::nullopt;
        auto n = integerOf(*v, where + "." + key, -2147483648.0, 2147483647.0);
        return n ? std::optional<int32_t>(int32_t(*n)) : std::nullopt;
    }

    std::optional<uint32_t> uint32(const Value& d, const char* key, const std::string& where) {
        const Value* v = member(d, key);
        if (!v) return std::nullopt;
        auto n = integerOf(*v, where + "." + key, 0, 4294967295.0);
        return n ? std::optional<uint32_t>(uint32_t(*n)) : std::nullopt;
    }

    std::optional<uint64_t> uint64(const Value& d, const char* key, const std::string& where) {
        const Value* v = member(d, key);
        if (!v) return std::nullopt;
        // The upper bound is 2^53, the point up to which a double holds every whole number
        // exactly. Larger identifiers are refused instead of being silently rounded to a
        // neighbour.
        auto n = integerOf(*v, where + "." + key, 0, 9007199254740992.0);
        return n ? std::optional<uint64_t>(uint64_t(*n)) : std::nullopt;
    }

    std::optional<bool> boolean(const Value& d, const char* key, const std::string& where) {
        const Value* v = member(d, key);
        if (!v) return std::nullopt;
        if (!v->isBool()) return fail(where + "." + key, "not true or false"), std::nullopt;
        return v->boolValue();
    }

    // The elements of a list member (none when absent or wrong).
    std::span<const Value> list(const Value& d, const char* key, const std::string& where, size_t cap) {
        const Value* v = member(d, key);
        if (!v) return {};
        if (!v->isArray()) return fail(where + "." + key, "not a list"), std::span<const Value>{};
        if (v->size() > cap) return fail(where + "." + key, "more than " + std::to_string(cap) + " entries"), std::span<const Value>{};
        return v->elements();
    }

    const Value* object(const Value& d, const char* key, const std::string& where) {
        const Value* v = member(d, key);
        if (!v) return nullptr;
        if (!v->isDictionary()) return fail(where + "." + key, "not an object"), nullptr;
        return v;
    }

    // A false result means that an error is now recorded, either this one or an earlier one. Loops
    // rely on that when they break out without reporting anything themselves.
    bool isObject(const Value& v, const std::string& where) {
        if (error_) return false;
        if (!v.isDictionary()) return fail(where, "not an object"), false;
        return true;
    }

private:
    // Never cleared, so one JsonIn serves one parse.
    std::optional<Error> error_;
};

// Builds the path of a list entry: where "transit", key "legs" and i = 2 give "transit.legs[2]".
std::string at(const std::string& where, const char* key, size_t i) { return where + "." + key + "[" + std::to_string(i) + "]"; }

GeoMapItemStorage placeOf(JsonIn& in, const Value& v, const std::string& where) {
    GeoMapItem item;
    if (!in.isObject(v, where)) return GeoMapItemStorage(item);
    item.name = in.string(v, "name", where);
    item.muid = in.uint64(v, "muid", where).value_or(0);
    auto lat = in.number(v, "lat", where);
    auto lng = in.number(v, "lng", where);
    // The position is set only as a pair, and both may be left out. If one of them was present but
    // malformed, its own error is already stored and the message about the missing partner is
    // dropped.
    if (lat && lng) item.center = Coordinate{*lat, *lng};
    else if (lat || lng) in.fail(where, "needs both lat and lng");
    return GeoMapItemStorage(std::move(item));
}

// Accepts two forms: a plain string becomes a format string without tokens, and an object supplies
// "format" with optional "tokens". A long plain string is still copied after the failure, which
// has no effect because parse then returns the error.
GeoFormattedString textOf(JsonIn& in, const Value& v, const std::string& where) {
    GeoFormattedString f;
    if (v.isString()) {
        if (v.stringValue().size() > kMaxCompanionTextBytes) in.fail(where, "longer than " + std::to_string(kMaxCompanionTextBytes) + " bytes");
        f.formatString = v.stringValue();
        return f;
    }
    if (!in.isObject(v, where)) return f;
    f.formatString = in.string(v, "format", where).value_or("");
    size_t i = 0;
    for (const Value& t : in.list(v, "tokens", where, kMaxFormatTokens)) {
        const std::string tw = at(where, "tokens", i++);
        // Leaving the loop is enough here, because isObject has recorded the problem and further
        // reads would return nothing.
        if (!in.isObject(t, tw)) break;
        GeoFormatToken token;
        token.type = in.int32(t, "type", tw).value_or(0);
        token.token = in.string(t, "token", tw).value_or("");
        token.value1 = in.uint32(t, "value1", tw).value_or(0);
        token.value2 = in.uint32(t, "value2", tw).value_or(0);
        // The price stays unset when the member is absent. When it is present, a missing currency
        // becomes an empty string and a missing value becomes 0.
        if (const Value* p = in.object(t, "price", tw))
            token.priceValue = GeoFormatPrice{in.string(*p, "currency", tw + ".price").value_or(""), in.number(*p, "value", tw + ".price").value_or(0)};
        f.formatTokens.push_back(std::move(token));
    }
    return f;
}

// An absent member gives nullopt, while an empty object gives an instruction with three empty
// lists, so the two remain distinguishable to the consumer.
std::optional<GeoTransitInstruction> linesOf(JsonIn& in, const Value& d, const char* key, const std::string& where) {
    const Value* v = in.object(d, key, where);
    if (!v) return std::nullopt;
    const std::string w = where + "." + key;
    GeoTransitInstruction lines;
    // The counter lives inside the lambda, so the indices in error paths restart at 0 for each of
    // the three lists.
    auto fill = [&](const char* k, std::vector<GeoFormattedString>& out) {
        size_t i = 0;
        for (const Value& t : in.list(*v, k, w, kMaxFormattedStrings)) out.push_back(textOf(in, t, at(w, k, i++)));
    };
    fill("commands", lines.commands);
    fill("details", lines.details);
    fill("notices", lines.notices);
    return lines;
}

std::optional<GeoInstructionSet> setOf(JsonIn& in, const Value& d, const char* key, const std::string& where) {
    const Value* v = in.object(d, key, where);
    if (!v) return std::nullopt;
    const std::string w = where + "." + key;
    GeoInstructionSet set;
    set.transitSignInstruction = linesOf(in, *v, "sign", w);
    set.transitListInstruction = linesOf(in, *v, "list", w);
    // Fetched with member rather than object because textOf also takes a plain string; the type
    // check is left to it.
    if (const Value* t = in.member(*v, "departureBar")) set.departureBar = textOf(in, *t, w + ".departureBar");
    if (const Value* t = in.member(*v, "countStops")) set.countStops = textOf(in, *t, w + ".countStops");
    return set;
}

std::vector<GeoArtworkDataSource> artworksOf(JsonIn& in, const Value& d, const char* key, const std::string& where) {
    std::vector<GeoArtworkDataSource> out;
    size_t i = 0;
    for (const Value& a : in.list(d, key, where, kMaxArtworks)) {
        const std::string w = at(where, key, i++);
        if (!in.isObject(a, w)) break;
        GeoArtworkDataSource art;
        art.artworkSourceType = in.int32(a, "sourceType", w).value_or(0);
        // Shield and icon are read independently, so one entry may carry both, either or neither.
        if (const Value* s = in.object(a, "shield", w))
            art.shieldDataSource = GeoShieldDataSource{in.string(*s, "text", w + ".shield").value_or(""),
                                                       in.string(*s, "color", w + ".shield").value_or(""),
                                                       in.int32(*s, "type", w + ".shield").value_or(0)};
        if (const Value* s = in.object(a, "icon", w))
            art.iconDataSource = GeoIconDataSource{in.uint32(*s, "cartoID", w + ".icon").value_or(0),
                                                   in.uint32(*s, "transitType", w + ".icon").value_or(0)};
        art.hasRoutingIncidentBadge = in.boolean(a, "incident", w).value_or(false);
        out.push_back(std::move(art));
    }
    return out;
}

std::optional<GeoCompanionManeuverStep> maneuverOf(JsonIn& in, const Value& d, const std::string& where) {
    const Value* v = in.object(d, "maneuver", where);
    if (!v) return std::nullopt;
    const std::string w = where + ".maneuver";
    GeoCompanionManeuverStep m;
    // The kind must be settled before the transport type is read, because it decides the default:
    // a "walk" maneuver without "transport" gets kGeoTransportWalking. "drive" assigns nothing and
    // leaves the kind at its initial value; an unknown word is an error, not a fallback.
    const auto kind = in.string(*v, "kind", w).value_or("drive");
    if (kind == "walk") m.kind = GeoCompanionManeuverKind::Walk;
    else if (kind == "ferry") m.kind = GeoCompanionManeuverKind::Ferry;
    else if (kind != "drive") in.fail(w + ".kind", "not walk, drive or ferry");
    m.transportType = in.int32(*v, "transport", w).value_or(m.kind == GeoCompanionManeuverKind::Walk ? kGeoTransportWalking : kGeoTransportAutomobile);
    // Kept optional, as are the other fields without value_or, so that an absent member stays
    // distinct from an explicit 0.
    m.maneuverType = in.int32(*v, "type", w);
    m.junctionType = in.int32(*v, "junctionType", w);
    size_t i = 0;
    for (const Value& e : in.list(*v, "junction", w, kMaxJunctionElements)) {
        const std::string ew = at(w, "junction", i++);
        if (!e.isArray() || e.size() != 3) {
            in.fail(ew, "not [angle, kind, flags]");
            break;
        }
        // Each range matches the cast made below: [90, 1, 0] becomes an angle of 90, kind 1 and
        // flags 0, while flags of 256 would be refused before they could wrap to 0 in a byte.
        auto angle = in.integerOf(e[0], ew + "[0]", -2147483648.0, 2147483647.0);
        auto k = in.integerOf(e[1], ew + "[1]", 0, 4294967295.0);
        auto flags = in.integerOf(e[2], ew + "[2]", 0, 255);
        if (angle && k && flags) m.junctionElements.push_back(GeoJunctionElement::make(int32_t(*angle), uint32_t(*k), uint8_t(*flags)));
    }
    m.drivingSide = in.int32(*v, "drivingSide", w);
    m.shieldType = in.int32(*v, "shieldType", w);
    m.shieldText = in.string(*v, "shieldText", w);
    return m;
}

// Collects the values in a mutable Fields object, then moves them into a shared step that is const
// from then on. Null is returned only when the entry isn't an object or an error was already
// recorded; a bad member inside still yields a step, which parse later discards.
GeoCompanionStepPtr stepOf(JsonIn& in, const Value& v, const std::string& where) {
    GeoCompanionStep::Fields f;
    if (!in.isObject(v, where)) return nullptr;
    f.stepID = in.uint32(v, "id", where);
    f.roadName = in.string(v, "road", where);
    f.intersectionName = in.string(v, "intersection", where);
    f.towardName = in.string(v, "toward", where);
    f.destinationName = in.string(v, "destinationName", where);
    f.exitNumber = in.string(v, "exit", where);
    f.distance = in.number(v, "distance", where).value_or(0);
    f.expectedTime = in.number(v, "time", where).value_or(0);
    f.startCoordinateIndex = in.uint32(v, "start", where);
    f.maneuverStep = maneuverOf(in, v, where);
    return std::make_shared<const GeoCompanionStep>(std::move(f));
}

// Reads four parallel lists: legs, steps, stops and stations. Without a "transit" object the route
// has no transit part, and none of the lists is required when there is one.
std::optional<GeoCompanionTransitRoute> transitOf(JsonIn& in, const Value& root) {
    const Value* t = in.object(root, "transit", "file");
    if (!t) return std::nullopt;
    const std::string w = "transit";
    GeoCompanionTransitRoute route;
    size_t i = 0;
    for (const Value& l : in.list(*t, "legs", w, kMaxTransitLegs)) {
        const std::string lw = at(w, "legs", i++);
        if (!in.isObject(l, lw)) break;
        GeoCompanionTransitLeg leg;
        // The default is "walking" for a leg but "trip" for a step further down, so an omitted
        // kind means different things in the two lists.
        const auto kind = in.string(l, "kind", lw).value_or("walking");
        if (kind == "driving") leg.kind = GeoComposedRouteLegKind::Driving;
        else if (kind == "walking") leg.kind = GeoComposedRouteLegKind::Walking;
        else if (kind == "trip") leg.kind = GeoComposedRouteLegKind::TransitTrip;
        else if (kind == "other") leg.kind = GeoComposedRouteLegKind::Other;
        else in.fail(lw + ".kind", "not driving, walking, trip or other");
        leg.startStepIndex = in.uint32(l, "start", lw).value_or(0);
        leg.stepCount = in.uint32(l, "count", lw).value_or(0);
        leg.selectedRideOptionIndex = in.uint32(l, "selected", lw).value_or(0);
        size_t j = 0;
        // The ride counter is separate from the leg counter, so a fault in the second ride of the
        // first leg is reported under "transit.legs[0].rides[1]".
        for (const Value& r : in.list(l, "rides", lw, kMaxRideOptions)) {
            const std::string rw = at(lw, "rides", j++);
            if (!in.isObject(r, rw)) break;
            GeoTransitRideOption ride;
            ride.lineName = in.string(r, "line", rw);
            ride.routeDetailArtworks = artworksOf(in, r, "artworks", rw);
            ride.boardingInstructions = setOf(in, r, "boarding", rw);
            ride.departureTime = in.number(r, "departure", rw);
            leg.rideOptions.push_back(std::move(ride));
        }
        route.legs.push_back(std::move(leg));
    }
    // The counter is shared by the remaining lists and must be reset before each, or error paths
    // would go on from the previous list's length.
    i = 0;
    for (const Value& s : in.list(*t, "steps", w, kMaxCompanionSteps)) {
        const std::string sw = at(w, "steps", i++);
        if (!in.isObject(s, sw)) break;
        GeoCompanionTransitStep step;
        const auto kind = in.string(s, "kind", sw).value_or("trip");
        if (kind == "ordinary") step.kind = GeoComposedRouteStepKind::Ordinary;
        else if (kind == "trip") step.kind = GeoComposedRouteStepKind::TransitTrip;
        else if (kind == "walking") step.kind = GeoComposedRouteStepKind::TransitWalking;
        else if (kind == "station") step.kind = GeoComposedRouteStepKind::TransitStation;
        else in.fail(sw + ".kind", "not ordinary, trip, walking or station");
        step.stepID = in.uint32(s, "id", sw);
        // This default depends on step.kind, so it has to stay after the kind has been decoded:
        // walking steps get the walking type, and the other kinds get the transit type.
        step.transportType = in.int32(s, "transport", sw)
                                 .value_or(step.kind == GeoComposedRouteStepKind::TransitWalking ? kGeoTransportWalking : kGeoTransportTransit);
        step.maneuver = in.int32(s, "maneuver", sw).value_or(0);
        step.instructions = setOf(in, s, "instructions", sw);
        step.timeZone = in.string(s, "timeZone", sw);
        step.steppingArtwork = artworksOf(in, s, "artwork", sw);
        step.originStopID = in.uint64(s, "originStop", sw);
        if (auto a = in.int32(s, "arrival", sw)) step.arrivalInfo = GeoTransitArrivalInfo{*a};
        step.startCoordinateIndex = in.uint32(s, "start", sw);
        step.distance = in.number(s, "distance", sw).value_or(0);
        route.steps.push_back(std::move(step));
    }
    i = 0;
    for (const Value& s : in.list(*t, "stops", w, kMaxTransitStops)) {
        const std::string sw = at(w, "stops", i++);
        if (!in.isObject(s, sw)) break;
        route.stops.push_back({in.uint64(s, "muid", sw).value_or(0), in.uint64(s, "station", sw), in.string(s, "name", sw)});
    }
    i = 0;
    for (const Value& s : in.list(*t, "stations", w, kMaxTransitStops)) {
        const std::string sw = at(w, "stations", i++);
        if (!in.isObject(s, sw)) break;
        route.stations.push_back({in.uint64(s, "muid", sw).value_or(0), in.string(s, "name", sw)});
    }
    return route;
}

// Always yields a status tied to the given route ID. Without a "status" object it carries nothing
// beyond what initWithRouteID sets up.
GeoCompanionRouteStatus statusOf(JsonIn& in, const Value& root, const std::vector<uint8_t>& routeID) {
    auto s = GeoCompanionRouteStatus::initWithRouteID(routeID);
    const Value* v = in.object(root, "status", "file");
    if (!v) return s;
    const std::string w = "status";
    // These setters are called only for members that are present, so an absent one keeps the value
    // from initWithRouteID. The optional setters at the end of the function are called either way
    // and receive an empty value instead.
    if (auto t = in.int32(*v, "feedbackType", w)) s.setFeedbackType(*t);
    if (auto id = in.uint32(*v, "stepID", w)) s.setStepID(*id);
    if (auto id = in.uint32(*v, "effectiveStepID", w)) s.setEffectiveStepID(*id);
    if (auto t = in.number(*v, "timestamp", w)) s.setTimestamp(*t);
    std::vector<uint32_t> rides;
    size_t i = 0;
    for (const Value& r : in.list(*v, "selectedRides", w, kMaxRideIndices))
        if (auto n = in.integerOf(r, at(w, "selectedRides", i++), 0, 4294967295.0)) rides.push_back(uint32_t(*n));
    s.setSelectedRideIndices(std::move(rides));
    s.setRouteCoordinateIndex(in.uint32(*v, "coordinateIndex", w));
    s.setDistanceToManeuver(in.number(*v, "distanceToManeuver", w));
    s.setRemainingDistance(in.number(*v, "remainingDistance", w));
    s.setRemainingTime(in.number(*v, "remainingTime", w));
    return s;
}

}  // namespace

// Returns either a complete fixture or the first error, never a partly read route.
Result<GuidanceRouteFixture> GuidanceRouteFixture::parse(std::string_view json) {
    // Checked before decoding, so oversized input costs no parsing work.
    if (json.size() > kMaxGuidanceFixtureBytes)
        return Error(kGeoErrorDomain, kGeoErrorBadRecord, "Guidance fixture: larger than " + std::to_string(kMaxGuidanceFixtureBytes) + " bytes");
    auto decoded = plist::decodeJson(json);
    if (!decoded) return Error(kGeoErrorDomain, kGeoErrorBadRecord, "Guidance fixture: " + decoded.error().localizedDescription());
    const Value& root = *decoded;
    JsonIn in;
    // Dereferencing the error is valid because the reader is new, so a false result can only come
    // from the failure just recorded.
    if (!in.isObject(root, "file")) return *in.error();

    GuidanceRouteFixture f;
    auto& d = f.details;
    const std::string id = in.string(root, "routeID", "file").value_or("");
    if (id.size() > kMaxRouteIDBytes) in.fail("file.routeID", "longer than " + std::to_string(kMaxRouteIDBytes) + " bytes");
    // The ID is the raw bytes of the JSON text, with no decoding: "AB" gives the two bytes 0x41
    // and 0x42. A missing ID gives an empty vector.
    d.setRouteID(std::vector<uint8_t>(id.begin(), id.end()));
    d.setName(in.string(root, "name", "file"));
    d.setTransportType(in.int32(root, "transportType", "file").value_or(kGeoTransportAutomobile));
    d.setCanNavigate(in.boolean(root, "canNavigate", "file").value_or(false));
    d.setIsSyntheticRoute(in.boolean(root, "synthetic", "file").value_or(false));
    d.setDistance(in.number(root, "distance", "file"));
    d.setExpectedTime(in.number(root, "expectedTime", "file"));
    if (const Value* o = in.member(root, "origin")) d.setOrigin(placeOf(in, *o, "origin"));
    if (const Value* o = in.member(root, "destination")) d.setDestination(placeOf(in, *o, "destination"));

    std::vector<double> coordinates;
    size_t i = 0;
    // The cap is halved because each pair adds two numbers to the flat list, which is ordered lat,
    // lng, lat, lng. Two points therefore produce four entries.
    for (const Value& c : in.list(root, "coordinates", "file", kMaxCompanionCoordinates / 2)) {
        const std::string cw = at("file", "coordinates", i++);
        if (!c.isArray() || c.size() != 2) {
            in.fail(cw, "not [lat, lng]");
            break;
        }
        auto lat = in.numberOf(c[0], cw + "[0]");
        auto lng = in.numberOf(c[1], cw + "[1]");
        // Stopping before either push keeps the list at an even length, with latitudes at even
        // positions.
        if (!lat || !lng) break;
        coordinates.push_back(*lat);
        coordinates.push_back(*lng);
    }
    d.setCoordinates(std::move(coordinates));

    std::vector<GeoCompanionStepPtr> steps;
    i = 0;
    for (const Value& s : in.list(root, "steps", "file", kMaxCompanionSteps))
        if (auto step = stepOf(in, s, at("file", "steps", i++))) steps.push_back(std::move(step));
    d.setSteps(std::move(steps));
    d.setTransitRoute(transitOf(in, root));
    // Must come after setRouteID above, since the status takes its ID from the details.
    f.status = statusOf(in, root, d.routeID());
    // The one place where problems met since the root check become a failed result. New reads
    // belong above this line, or their errors would be lost.
    if (in.error()) return *in.error();
    return f;
}

Result<GuidanceRouteFixture> GuidanceRouteFixture::load(const std::string& path) {
    // The limit is one byte more than parse accepts, so a text that fills it is refused for its
    // size rather than read as if it were complete.
    auto text = root::readFile(path, kMaxGuidanceFixtureBytes + 1);
    if (!text)
        return Error(kGeoErrorDomain, kGeoErrorBadRecord, "Guidance fixture " + path + " cannot be read: " + text.error().localizedDescription());
    return parse(*text);
}

// Produces the same text for the same count, with no randomness or clock involved. Counts above
// kMaxCompanionSteps are lowered to it; 0 gives one coordinate and an empty step list.
std::string GuidanceRouteFixture::longDriveJson(size_t stepCount) {
    stepCount = std::min(stepCount, kMaxCompanionSteps);
    // Each step covers four points heading north-east from the start; street names cycle through
    // invented names with a running number so that every step reads differently.
    static const char* const kStreets[] = {"Kuusirinteentie", "Paatsamakuja", "Lumikorventie", "Haapalahdenkatu", "Kivisillantie",
                                           "Routavaarantie", "Sammalpolku", "Tervaniemenkatu"};
    static const int kTypes[] = {2, 1, 3, 0, 6, 7};  // turns and continues
    std::string json;
    // A rough size to cut down on reallocations; the string still grows if the text is longer.
    json.reserve(stepCount * 220 + 256);
    // Reused for each piece. snprintf cuts off text that doesn't fit, which would leave broken
    // JSON, so any single formatted piece must stay under 512 bytes.
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "{\"routeID\":\"long-drive-%zu\",\"name\":\"Long drive\",\"transportType\":0,\"canNavigate\":true,"
                  "\"origin\":{\"name\":\"Routavaara depot\",\"lat\":62.5,\"lng\":26.1},"
                  "\"destination\":{\"name\":\"Lumikorpi gate\",\"lat\":%.6f,\"lng\":%.6f},\"coordinates\":[",
                  stepCount, 62.5 + 0.0004 * double(stepCount * 4), 26.1 + 0.0006 * double(stepCount * 4));
    json += buf;
    // Four points per step plus a closing one: two steps give nine points, and the steps start at
    // indices 0 and 4.
    const size_t points = stepCount * 4 + 1;
    for (size_t p = 0; p < points; ++p) {
        std::snprintf(buf, sizeof buf, "%s[%.6f,%.6f]", p ? "," : "", 62.5 + 0.0004 * double(p), 26.1 + 0.0006 * double(p));
        json += buf;
    }
    json += "],\"steps\":[";
    for (size_t s = 0; s < stepCount; ++s) {
        // The first and last steps get their own types, and those between cycle through kTypes, so
        // step 7 takes kTypes[1], which is 1. With a single step the first test wins and the type
        // is 17.
        const int type = s == 0 ? 17 : s + 1 == stepCount ? 18 : kTypes[s % 6];
        std::snprintf(buf, sizeof buf,
                      "%s{\"id\":%zu,\"road\":\"%s %zu\",\"toward\":\"Lumikorpi\",\"distance\":%zu,\"time\":%zu,\"start\":%zu,"
                      "\"maneuver\":{\"kind\":\"drive\",\"type\":%d,\"junctionType\":1,\"junction\":[[0,2,4],[90,1,0],[-90,1,0]],"
                      "\"drivingSide\":0%s}}",
                      s ? "," : "", s, kStreets[s % 8], s / 8 + 1, 150 + (s * 37) % 900, 20 + (s * 7) % 90, s * 4, type,
                      s % 10 == 5 ? ",\"shieldType\":3,\"shieldText\":\"45\"" : "");
        json += buf;
    }
    // The status stands at the start of the route, and its 150 to the maneuver equals the distance
    // of step 0. The remaining totals use flat rates per step, so ten steps give 5000 and 550;
    // they aren't sums of the step values.
    std::snprintf(buf, sizeof buf,
                  "],\"status\":{\"feedbackType\":1,\"stepID\":0,\"effectiveStepID\":0,\"timestamp\":820000000,"
                  "\"coordinateIndex\":0,\"distanceToManeuver\":150,\"remainingDistance\":%zu,\"remainingTime\":%zu}}",
                  stepCount * 500, stepCount * 55);
    json += buf;
    return json;
}

// Goes through parse, so a generated route meets the same limits as one read from disk. If parse
// refuses the text, the caller gets a default-constructed fixture and no error.
GuidanceRouteFixture GuidanceRouteFixture::longDrive(size_t stepCount) {
    auto f = parse(longDriveJson(stepCount));
    return f ? std::move(*f) : GuidanceRouteFixture{};
}

}  // namespace kestros::maps
