/*
 * Turns a JSON text into the map service's canned data and answers lookups from it: places by
 * muid, results for categories, queries and geocodes, the place nearest a coordinate, and travel
 * estimates. load reads the text and hands it to parse, which walks the decoded tree with the
 * helpers here and stops at the first error, naming the path of the offending member. Places are
 * read before the sections that refer to them, so a muid in a result list can be checked on the
 * spot. The lookups are const and scan the parsed members without changing them.
 */
#include "kestros/maps/ServiceFixture.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::maps {

namespace {

using plist::Value;

// The default cap of list() and the fixed cap of dictionary(). The top-level places list passes
// its own limit instead.
constexpr size_t kMaxListCount = 1000;

// Every parse failure has the same domain and code, so the text is what tells one from another:
// "where" holds the path of the member, such as "places[3].rating".
Error bad(const std::string& where, const std::string& what) {
    return Error(kGeoErrorDomain, kGeoErrorServiceUnavailable, "Map service fixture: " + where + ": " + what);
}

// Lowers byte by byte. The cast to unsigned char is needed because std::tolower is undefined for a
// negative char, which bytes of 0x80 and above can be.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The result is a view into the caller's text, so it must not outlive that text. A text of white
// space alone comes back with no characters.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Optional typed members: absent is fine, present with another type is an error.
Status optString(const Value& d, const char* key, const std::string& where, std::optional<std::string>& out) {
    const Value* v = d.get(key);
    if (!v) return {};
    if (!v->isString()) return bad(where + "." + key, "not a string");
    out = v->stringValue();
    return {};
}

// Leaves "out" untouched when the member is absent. Infinities and NaN are refused here, so the
// range checks of the callers compare finite numbers.
Status optNumber(const Value& d, const char* key, const std::string& where, std::optional<double>& out) {
    const Value* v = d.get(key);
    if (!v) return {};
    if (!v->isNumber() || !std::isfinite(v->asDouble())) return bad(where + "." + key, "not a finite number");
    out = v->asDouble();
    return {};
}

Status optInt32(const Value& d, const char* key, const std::string& where, std::optional<int32_t>& out) {
    std::optional<double> n;
    KESTROS_RETURN_IF_ERROR(optNumber(d, key, where, n));
    if (!n) return {};
    // The range is tested before the cast below, since converting a double that does not fit an
    // int32_t is undefined behaviour.
    if (*n != std::floor(*n) || *n < INT32_MIN || *n > INT32_MAX) return bad(where + "." + key, "not a 32-bit integer");
    out = int32_t(*n);
    return {};
}

// Reads a muid that a double can carry exactly. The upper bound is 2^53, past which neighbouring
// integers begin to share one double and two places could be confused. Zero, negatives and
// fractions are refused.
Result<uint64_t> muidOf(const Value& v, const std::string& where) {
    if (!v.isNumber()) return bad(where, "not a place number");
    const double d = v.asDouble();
    if (d < 1 || d != std::floor(d) || d > 9007199254740992.0) return bad(where, "not a place number");
    return v.asUInt64();
}

// An absent member is a success that holds a null pointer, so callers test twice: "!x" for an
// error, then "!*x" for absence. The pointer leads into the decoded tree and holds no share in it,
// so the tree must outlive its use.
Result<const Value*> list(const Value& d, const char* key, const std::string& where, size_t max = kMaxListCount) {
    const Value* v = d.get(key);
    if (!v) return static_cast<const Value*>(nullptr);
    if (!v->isArray()) return bad(where + "." + key, "not a list");
    if (v->size() > max) return bad(where + "." + key, "more than " + std::to_string(max) + " entries");
    return v;
}

// Follows the same two-step convention as list(): an error, a null pointer for an absent member,
// or a pointer into the tree.
Result<const Value*> dictionary(const Value& d, const char* key, const std::string& where) {
    const Value* v = d.get(key);
    if (!v) return static_cast<const Value*>(nullptr);
    if (!v->isDictionary()) return bad(where + "." + key, "not an object");
    if (v->size() > kMaxListCount) return bad(where + "." + key, "too many entries");
    return v;
}

// {"<transport>": amount} maps of travel times and distances.
Result<std::vector<std::pair<int32_t, uint32_t>>> transportMap(const Value& d, const char* key, const std::string& where) {
    std::vector<std::pair<int32_t, uint32_t>> out;
    auto m = dictionary(d, key, where);
    if (!m) return m.error();
    if (!*m) return out;
    for (const auto& [k, v] : (*m)->entries()) {
        char* end = nullptr;
        const long t = std::strtol(k.c_str(), &end, 10);
        // strtol stops at the first character it cannot use, so "3x" leaves end on the "x" and is
        // refused. A key with no characters also leaves end on the terminator, hence the separate
        // test for it.
        if (k.empty() || *end != '\0' || t < 0 || t > 16) return bad(where + "." + key, "bad transport type \"" + k + "\"");
        // 4294967295 is the largest uint32_t. Range and wholeness are settled before the cast
        // below, which would otherwise drop a fraction silently or be undefined.
        if (!v.isNumber() || v.asDouble() < 0 || v.asDouble() > 4294967295.0 || v.asDouble() != std::floor(v.asDouble()))
            return bad(where + "." + key + "." + k, "not a whole number");
        out.emplace_back(int32_t(t), uint32_t(v.asDouble()));
    }
    return out;
}

// A missing style is not an error and gives default attributes. Both the keys and the amounts have
// to fit 32 bits, as they are stored as pairs of uint32_t.
Result<StyleAttributes> styleOf(const Value& d, const std::string& where) {
    auto m = dictionary(d, "style", where);
    if (!m) return m.error();
    if (!*m) return StyleAttributes();
    const Value* v = *m;
    std::vector<StyleAttributes::Attribute> attributes;
    for (const auto& [k, val] : v->entries()) {
        char* end = nullptr;
        const unsigned long key = std::strtoul(k.c_str(), &end, 10);
        if (k.empty() || *end != '\0' || key > 0xffffffffUL) return bad(where + ".style", "bad attribute \"" + k + "\"");
        if (!val.isNumber() || val.asDouble() < 0 || val.asDouble() > 4294967295.0 || val.asDouble() != std::floor(val.asDouble()))
            return bad(where + ".style." + k, "not a whole number");
        attributes.emplace_back(uint32_t(key), uint32_t(val.asDouble()));
    }
    return StyleAttributes(std::move(attributes));
}

// Calls itself for subcategories, with a path that grows at each level, as in
// "categories[0].subcategories[2]". The top level has depth 0, so kMaxCategoryDepth levels are
// accepted, and the test comes first so that a deeper file cannot exhaust the stack.
Result<SearchCategoryPtr> categoryOf(const Value& v, const std::string& where, int depth) {
    if (depth >= kMaxCategoryDepth) return bad(where, "categories nested too deep");
    if (!v.isDictionary()) return bad(where, "not an object");
    SearchCategory::Fields f;
    std::optional<std::string> id, name, shortName;
    KESTROS_RETURN_IF_ERROR(optString(v, "id", where, id));
    KESTROS_RETURN_IF_ERROR(optString(v, "name", where, name));
    KESTROS_RETURN_IF_ERROR(optString(v, "shortName", where, shortName));
    if (!name) return bad(where, "a category without a name");
    f.identifier = id.value_or("");
    f.displayString = *name;
    f.shortDisplayString = shortName;
    auto style = styleOf(v, where);
    if (!style) return style.error();
    f.styleAttributes = std::move(*style);
    auto subs = list(v, "subcategories", where);
    if (!subs) return subs.error();
    if (*subs) {
        size_t i = 0;
        for (const Value& s : (*subs)->elements()) {
            auto c = categoryOf(s, where + ".subcategories[" + std::to_string(i++) + "]", depth + 1);
            if (!c) return c.error();
            f.subcategories.push_back(std::move(*c));
        }
    }
    return SearchCategory::create(std::move(f));
}

// Builds one place. The muid is the one required member; the others may be absent, but a member
// that is present and malformed fails the whole place instead of being dropped.
Result<GeoMapItem> placeOf(const Value& v, const std::string& where) {
    if (!v.isDictionary()) return bad(where, "not an object");
    GeoMapItem g;
    const Value* muid = v.get("muid");
    if (!muid) return bad(where, "a place without a muid");
    auto m = muidOf(*muid, where + ".muid");
    if (!m) return m.error();
    g.muid = *m;
    KESTROS_RETURN_IF_ERROR(optString(v, "name", where, g.name));
    std::optional<double> lat, lng;
    KESTROS_RETURN_IF_ERROR(optNumber(v, "latitude", where, lat));
    KESTROS_RETURN_IF_ERROR(optNumber(v, "longitude", where, lng));
    // From here on a latitude implies a longitude, which is why the block below tests lat alone
    // before it reads both.
    if (lat.has_value() != lng.has_value()) return bad(where, "a latitude without a longitude or the reverse");
    if (lat) {
        g.center = Coordinate{*lat, *lng};
        if (!isValidCoordinate(*g.center)) return bad(where, "a coordinate out of range");
    }
    auto address = dictionary(v, "address", where);
    if (!address) return address.error();
    if (*address) {
        // The values are checked one by one before the conversion, so that an error can name the
        // exact address key.
        for (const auto& [k, val] : (*address)->entries())
            if (!val.isString()) return bad(where + ".address." + k, "not a string");
        g.address = GeoAddress::fromAddressDictionary(**address);
    }
    KESTROS_RETURN_IF_ERROR(optString(v, "phone", where, g.phoneNumber));
    auto cats = list(v, "categories", where);
    if (!cats) return cats.error();
    if (*cats)
        for (const Value& c : (*cats)->elements()) {
            if (!c.isString()) return bad(where + ".categories", "not a list of strings");
            g.categoryNames.push_back(c.stringValue());
        }
    std::optional<double> rating;
    KESTROS_RETURN_IF_ERROR(optNumber(v, "rating", where, rating));
    if (rating) {
        // The rating is kept on its 0 to 5 scale and merely narrowed to float; 4.5 is stored as
        // 4.5.
        if (*rating < 0 || *rating > 5) return bad(where + ".rating", "not within 0 to 5");
        g.normalizedUserRatingScore = float(*rating);
    }
    auto times = transportMap(v, "travelTimes", where);
    if (!times) return times.error();
    for (const auto& [t, s] : *times) g.travelTimes.push_back({t, s});
    auto distances = transportMap(v, "travelDistances", where);
    if (!distances) return distances.error();
    for (const auto& [t, d] : *distances) g.travelDistances.push_back({t, d});
    KESTROS_RETURN_IF_ERROR(optInt32(v, "recommendedTransportType", where, g.recommendedTransportType));
    KESTROS_RETURN_IF_ERROR(optString(v, "attribution", where, g.attributionProvider));
    auto region = dictionary(v, "displayRegion", where);
    if (!region) return region.error();
    if (*region) {
        std::optional<double> n, s, e, w;
        const std::string rw = where + ".displayRegion";
        KESTROS_RETURN_IF_ERROR(optNumber(**region, "north", rw, n));
        KESTROS_RETURN_IF_ERROR(optNumber(**region, "south", rw, s));
        KESTROS_RETURN_IF_ERROR(optNumber(**region, "east", rw, e));
        KESTROS_RETURN_IF_ERROR(optNumber(**region, "west", rw, w));
        // The region is all or nothing: leaving out displayRegion is fine, but an object with
        // three of the four edges is an error.
        if (!n || !s || !e || !w) return bad(rw, "needs north, south, east and west");
        g.displayRegion = MapRegion{*n, *s, *e, *w};
    }
    auto style = styleOf(v, where);
    if (!style) return style.error();
    g.styleAttributes = std::move(*style);
    return g;
}

// Needs f.places to be filled already, since each listed muid is looked up there. An entry without
// a places list is valid and gives empty results, which the lookups return as a real answer.
Result<ServiceFixture::Results> resultsOf(const Value& v, const std::string& where, const ServiceFixture& f) {
    if (!v.isDictionary()) return bad(where, "not an object");
    ServiceFixture::Results r;
    KESTROS_RETURN_IF_ERROR(optString(v, "header", where, r.header));
    auto places = list(v, "places", where);
    if (!places) return places.error();
    if (*places) {
        size_t i = 0;
        for (const Value& p : (*places)->elements()) {
            const std::string pw = where + ".places[" + std::to_string(i++) + "]";
            auto m = muidOf(p, pw);
            if (!m) return m.error();
            // Refusing unknown muids here means that a misspelt number shows up when the file is
            // parsed and not later as a result that is quietly missing.
            if (!f.place(*m)) return bad(pw, "names no place of the file");
            r.places.push_back(*m);
        }
    }
    return r;
}

// Appends to "out", which parse passes as a member of the same f; f itself is used here just to
// look up places. File order is kept, and it matters: the lookups take the first entry whose query
// matches.
Status searchesOf(const Value& root, const char* key, ServiceFixture& f, std::vector<ServiceFixture::Search>& out) {
    auto l = list(root, key, key);
    if (!l) return l.error();
    if (!*l) return {};
    size_t i = 0;
    for (const Value& s : (*l)->elements()) {
        const std::string where = std::string(key) + "[" + std::to_string(i++) + "]";
        if (!s.isDictionary()) return bad(where, "not an object");
        std::optional<std::string> query;
        KESTROS_RETURN_IF_ERROR(optString(s, "query", where, query));
        if (!query) return bad(where, "an entry without a query");
        auto r = resultsOf(s, where, f);
        if (!r) return r.error();
        out.push_back({*query, std::move(*r)});
    }
    return {};
}

}  // namespace

// Decodes and checks the whole file. The order of the sections is fixed by their references:
// places must come before categorySearches, searches, geocodes and etas. A failure returns the
// error alone, never a partly filled fixture.
Result<ServiceFixture> ServiceFixture::parse(std::string_view json) {
    if (json.size() > kMaxFixtureBytes) return bad("file", "larger than " + std::to_string(kMaxFixtureBytes) + " bytes");
    auto decoded = plist::decodeJson(json);
    if (!decoded) return bad("file", decoded.error().localizedDescription());
    const Value& root = *decoded;
    if (!root.isDictionary()) return bad("file", "not a JSON object");

    ServiceFixture f;
    auto cats = list(root, "categories", "categories");
    if (!cats) return cats.error();
    if (*cats) {
        size_t i = 0;
        for (const Value& c : (*cats)->elements()) {
            auto cat = categoryOf(c, "categories[" + std::to_string(i++) + "]", 0);
            if (!cat) return cat.error();
            f.categories.push_back(std::move(*cat));
        }
    }
    auto places = list(root, "places", "places", kMaxFixturePlaces);
    if (!places) return places.error();
    if (*places) {
        size_t i = 0;
        for (const Value& p : (*places)->elements()) {
            const std::string where = "places[" + std::to_string(i++) + "]";
            auto place = placeOf(p, where);
            if (!place) return place.error();
            // place() returns the first match, so a second place with the same muid could never be
            // reached by number. The test must run before the push, or the place would find
            // itself.
            if (f.place(place->muid)) return bad(where, "a second place with muid " + std::to_string(place->muid));
            f.places.push_back(std::move(*place));
        }
    }
    auto catSearches = dictionary(root, "categorySearches", "file");
    if (!catSearches) return catSearches.error();
    if (*catSearches)
        for (const auto& [id, v] : (*catSearches)->entries()) {
            auto r = resultsOf(v, "categorySearches." + id, f);
            if (!r) return r.error();
            f.categorySearches[id] = std::move(*r);
        }
    KESTROS_RETURN_IF_ERROR(searchesOf(root, "searches", f, f.searches));
    KESTROS_RETURN_IF_ERROR(searchesOf(root, "geocodes", f, f.geocodes));
    std::optional<double> radius;
    KESTROS_RETURN_IF_ERROR(optNumber(root, "reverseGeocodeRadius", "file", radius));
    if (radius) {
        // The radius is an upper limit on a distance, so a negative one could match nothing. Zero
        // is accepted.
        if (*radius < 0) return bad("reverseGeocodeRadius", "negative");
        f.reverseGeocodeRadius = *radius;
    }
    auto etas = dictionary(root, "etas", "file");
    if (!etas) return etas.error();
    if (*etas)
        for (const auto& [key, v] : (*etas)->entries()) {
            const std::string where = "etas." + key;
            // "default" is the fallback list that estimatesFor uses for a place without its own;
            // other keys must be the number of a place read above.
            if (key != "default") {
                char* end = nullptr;
                const unsigned long long m = std::strtoull(key.c_str(), &end, 10);
                if (key.empty() || *end != '\0' || !f.place(m)) return bad(where, "names no place of the file");
            }
            if (!v.isArray() || v.size() > 16) return bad(where, "not a list of at most 16 estimates");
            std::vector<ETAEstimate> list;
            for (const Value& e : v.elements()) {
                if (!e.isDictionary()) return bad(where, "an estimate that is not an object");
                std::optional<int32_t> type, status;
                std::optional<double> seconds;
                KESTROS_RETURN_IF_ERROR(optInt32(e, "transportType", where, type));
                KESTROS_RETURN_IF_ERROR(optNumber(e, "seconds", where, seconds));
                KESTROS_RETURN_IF_ERROR(optInt32(e, "status", where, status));
                if (!type) return bad(where, "an estimate without a transport type");
                // A fraction is allowed here, unlike in travelTimes: 90.7 becomes 90 in the cast
                // below. Missing seconds and a missing status both become 0, while the transport
                // type is required.
                if (seconds && (*seconds < 0 || *seconds > 4294967295.0)) return bad(where, "seconds out of range");
                list.push_back({*type, uint32_t(seconds.value_or(0)), status.value_or(0)});
            }
            f.etas[key] = std::move(list);
        }
    return f;
}

Result<ServiceFixture> ServiceFixture::load() {
    const auto path = root::path(kMapServiceFixturePath);
    // The limit passed is one byte above what parse accepts: a file of exactly kMaxFixtureBytes is
    // still read whole, and a text one byte longer is refused there by size.
    auto text = root::readFile(path, kMaxFixtureBytes + 1);
    if (!text)
        return Error(kGeoErrorDomain, kGeoErrorServiceUnavailable,
                     "Map service fixture " + path.string() + " cannot be read: " + text.error().localizedDescription());
    return parse(*text);
}

// A linear scan that returns null for an unknown muid. The pointer leads into the places vector,
// so it must not be kept across a change to that vector or beyond the life of the fixture.
const GeoMapItem* ServiceFixture::place(uint64_t muid) const {
    for (const auto& p : places)
        if (p.muid == muid) return &p;
    return nullptr;
}

// Returns copies in the order of the request. A muid listed twice gives two items, and an unknown
// one is passed over, so the result can be shorter than the request.
std::vector<GeoMapItem> ServiceFixture::placesFor(const std::vector<uint64_t>& muids) const {
    std::vector<GeoMapItem> out;
    for (uint64_t m : muids)
        if (const GeoMapItem* p = place(m)) out.push_back(*p);
    return out;
}

// Tries the identifier first and the display name second, both as exact, case-sensitive keys.
// nullopt means that no entry exists, which differs from an entry whose place list is empty.
std::optional<ServiceFixture::Results> ServiceFixture::resultsForCategory(const SearchCategory& category) const {
    if (!category.identifier().empty()) {
        auto it = categorySearches.find(category.identifier());
        if (it != categorySearches.end()) return it->second;
    }
    auto it = categorySearches.find(category.displayString());
    if (it != categorySearches.end()) return it->second;
    return std::nullopt;
}

// An entry of searches whose query matches apart from case and outer white space wins outright,
// even with no places. Otherwise places are matched by substring: " Roma " becomes "roma" and
// finds a place named "Cafe Roma" or one with such a category name.
ServiceFixture::Results ServiceFixture::resultsForQuery(std::string_view query) const {
    const std::string q = lower(trim(query));
    for (const auto& s : searches)
        if (lower(trim(s.query)) == q) return s.results;
    Results r;
    // A blank query has to stop here, because find() locates an empty string at position 0 of any
    // text and every named place would match.
    if (q.empty()) return r;
    for (const auto& p : places) {
        bool match = p.name && lower(*p.name).find(q) != std::string::npos;
        for (const auto& c : p.categoryNames) match = match || lower(c).find(q) != std::string::npos;
        if (match) r.places.push_back(p.muid);
    }
    return r;
}

// Works like resultsForQuery, but the fallback compares the whole address, in either of its two
// single-line forms, so part of an address finds nothing.
ServiceFixture::Results ServiceFixture::resultsForGeocode(std::string_view query) const {
    const std::string q = lower(trim(query));
    for (const auto& s : geocodes)
        if (lower(trim(s.query)) == q) return s.results;
    Results r;
    if (q.empty()) return r;
    for (const auto& p : places)
        if (p.address && (lower(p.address->singleLineAddress()) == q || lower(p.address->singleLineAddress(true)) == q))
            r.places.push_back(p.muid);
    return r;
}

// Places without a center are passed over. With a radius of 100 m and places at 120, 80 and 80 m,
// the first is too far and the second is returned: the strict "<" keeps the earlier of two equals.
// Null means that none lies within the radius, whose edge counts as inside.
const GeoMapItem* ServiceFixture::nearestPlace(const Coordinate& coordinate) const {
    const GeoMapItem* best = nullptr;
    double bestDistance = 0;
    const auto at = location::Location{coordinate};
    for (const auto& p : places) {
        if (!p.center) continue;
        const double d = at.distanceFrom(location::Location{*p.center});
        if (d <= reverseGeocodeRadius && (!best || d < bestDistance)) {
            best = &p;
            bestDistance = d;
        }
    }
    return best;
}

// Looks up the muid as decimal text, then "default". A place with its own empty list gets that
// empty list, not the fallback.
std::vector<ETAEstimate> ServiceFixture::estimatesFor(uint64_t muid) const {
    auto it = etas.find(std::to_string(muid));
    if (it == etas.end()) it = etas.find("default");
    return it == etas.end() ? std::vector<ETAEstimate>{} : it->second;
}

}  // namespace kestros::maps
