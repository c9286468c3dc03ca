/*
 * Turns launch options into calls on the PeltoLaunchRequests object. handleLaunchOptions first
 * lets optionsWithMapAddress merge a map address into the options, then checks each option in a
 * fixed order and makes its request at once, so one launch can make several. An option that fails
 * its check is logged and skipped while the rest still count. veloraTaskFromOptions is a separate
 * path that only returns a task and makes no request.
 */
#include "PeltoMaps/App/PeltoLaunchHandler.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "kestros/log/Log.h"

namespace peltomaps {

namespace {

// None covers a missing key, a value of another type, and NaN or infinity alike, so callers test
// one optional before their range checks.
std::optional<double> finiteNumber(const kestros::plist::Value& options, const char* key) {
    const auto* v = options.get(key);
    if (!v || !v->isNumber() || !std::isfinite(v->asDouble())) return std::nullopt;
    return v->asDouble();
}

bool validLatitude(double v) { return v >= -90 && v <= 90; }
bool validLongitude(double v) { return v >= -180 && v <= 180; }

// Only logs: the caller must skip the value itself. The text names the option and leaves its value
// out of the log.
void drop(const char* key) { KESTROS_LOG(kestros::log::kNotice, "PeltoLaunchHandler: dropping bad launch option \"{}\"", key); }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" and "+" decoded; a broken escape stays as it stands.
std::string percentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Before the escape case, so a literal plus has to arrive as "%2B".
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            // "%2C" gives 2 * 16 + 12 = 44, a comma. The test above has already ruled out
            // hexDigit's -1 for both digits.
            out.push_back(char(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The whole text as a finite number, or none.
std::optional<double> parsedNumber(const std::string& text) {
    // The empty check is needed: strtod would convert nothing and leave end at the start, which is
    // also the end of an empty text, so it would pass as 0.
    if (text.empty() || text.size() > 32) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // "12abc" stops strtod after two characters and is refused, as is a text with a zero byte
    // decoded from "%00". "1e999" overflows to infinity and fails the finite test.
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Only the text is folded, so the prefix must be given in lower case. The cast matters because
// tolower is undefined for negative char values.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

}  // namespace

// Numbers are only parsed here, not range-checked; handleLaunchOptions does that for address parts
// and given keys alike.
kestros::plist::Value PeltoLaunchHandler::optionsWithMapAddress(const kestros::plist::Value& options) {
    const auto* url = options.isDictionary() ? options.get("URL") : nullptr;
    if (!url) return options;
    if (!url->isString() || url->stringValue().size() > kMaxMapAddressBytes || !startsWithNoCase(url->stringValue(), "maps:")) {
        drop("URL");
        return options;
    }
    std::string_view rest(url->stringValue());
    const auto question = rest.find('?');
    if (question == std::string_view::npos) return options;
    rest.remove_prefix(question + 1);
    // Cuts a fragment off first, so it does not end up in the last part's value.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    kestros::plist::Dictionary out(options);
    // Tests the given options rather than the ones collected so far, so an explicit "searchQuery"
    // beats the address's "q".
    auto add = [&](const char* key, kestros::plist::Value v) {
        if (!options.get(key)) out.set(key, std::move(v));
    };
    // Each '&' ends a part, so the loop is bounded by the address's length.
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        std::string_view part = rest.substr(0, amp);
        // The last part has no '&'. Without the npos case, npos + 1 would wrap to 0, rest would
        // stay whole and the loop would not end.
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const auto eq = part.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = part.substr(0, eq);
        // Decoded only after the split, so "q=a%26b" gives the query "a&b" instead of breaking at
        // the ampersand.
        const std::string value = percentDecoded(part.substr(eq + 1));
        // "ll=60.5,24.9" splits at index 4 into 60.5 and 24.9. Both must parse, or neither is
        // added.
        if (key == "ll") {
            const auto comma = value.find(',');
            auto lat = comma == std::string::npos ? std::nullopt : parsedNumber(value.substr(0, comma));
            auto lng = comma == std::string::npos ? std::nullopt : parsedNumber(value.substr(comma + 1));
            if (lat && lng) {
                add("latitude", kestros::plist::Value(*lat));
                add("longitude", kestros::plist::Value(*lng));
            } else {
                drop("URL ll");
            }
        } else if (key == "z") {
            if (auto zoom = parsedNumber(value)) add("zoom", kestros::plist::Value(*zoom));
            else drop("URL z");
        } else if (key == "q") {
            add("searchQuery", kestros::plist::Value(value));
        }
    }
    return out.freeze();
}

std::optional<PeltoVeloraTask> PeltoLaunchHandler::veloraTaskFromOptions(const kestros::plist::Value& options) {
    const auto* t = options.isDictionary() ? options.get("PeltoVeloraTask") : nullptr;
    if (!t) return std::nullopt;
    const auto* kind = t->isDictionary() ? t->get("kind") : nullptr;
    if (!kind || !kind->isString()) {
        drop("PeltoVeloraTask");
        return std::nullopt;
    }
    PeltoVeloraTask task;
    if (kind->stringValue() == "search") {
        const auto* q = t->get("query");
        if (!q || !q->isString() || q->stringValue().empty() || q->stringValue().size() > kMaxSearchQueryBytes) {
            drop("PeltoVeloraTask query");
            return std::nullopt;
        }
        task.kind = PeltoVeloraTask::Kind::Search;
        task.query = q->stringValue();
        return task;
    }
    if (kind->stringValue() != "mark" && kind->stringValue() != "directions") {
        drop("PeltoVeloraTask kind");
        return std::nullopt;
    }
    // Only "mark" and "directions" get this far, so anything but "mark" is directions.
    task.kind = kind->stringValue() == "mark" ? PeltoVeloraTask::Kind::MarkLocation : PeltoVeloraTask::Kind::Directions;
    auto lat = finiteNumber(*t, "latitude"), lng = finiteNumber(*t, "longitude");
    if (!lat || !lng || !validLatitude(*lat) || !validLongitude(*lng)) {
        drop("PeltoVeloraTask point");
        return std::nullopt;
    }
    task.point = kestros::maps::Coordinate{*lat, *lng};
    // Optional: without it the task keeps 0. A bad value refuses the whole task, and the range
    // test comes before the narrowing to 32 bits.
    if (const auto* type = t->get("transportType")) {
        if (!type->isNumber() || type->asInt64() < 0 || type->asInt64() > 4) {
            drop("PeltoVeloraTask transportType");
            return std::nullopt;
        }
        task.transportType = int32_t(type->asInt64());
    }
    return task;
}

bool PeltoLaunchHandler::handleLaunchOptions(const kestros::plist::Value& given) {
    if (!requests_) return false;
    kestros::plist::Value options = optionsWithMapAddress(given);
    // Null options are normal and pass silently; another type is logged. Both go on as an empty
    // dictionary, so the launch can still end in locating the wearer.
    if (!options.isDictionary()) {
        if (!options.isNull()) drop("(options)");
        options = kestros::plist::Value::dictionary({});
    }
    // Set only when a request is made, so a launch whose options were all dropped counts as asking
    // for nothing.
    bool asked = false;

    if (const auto* into = options.get("launchInto")) {
        static constexpr const char* kDestinations[] = {"home", "work", "nearby", "search"};
        bool known = false;
        if (into->isString())
            for (const char* d : kDestinations) known = known || into->stringValue() == d;
        if (known) {
            requests_->launchInto(into->stringValue());
            // A known destination ends the handling: no other option is looked at. An unknown one
            // is logged and the rest are still tried.
            return true;
        }
        drop("launchInto");
    }
    if (const auto* message = options.get("loadingMessage")) {
        if (message->isString() && !message->stringValue().empty() && message->stringValue().size() <= kMaxSearchQueryBytes) {
            requests_->showLoading(message->stringValue());
            asked = true;
        } else {
            drop("loadingMessage");
        }
    }
    if (const auto* results = options.get("searchResults")) {
        std::vector<uint64_t> muids;
        bool good = results->isArray() && results->size() > 0 && results->size() <= kMaxSearchResults;
        if (good)
            for (const auto& e : results->elements()) {
                // One bad entry refuses the whole list; the muids gathered before it are not used.
                if (!e.isNumber() || e.asInt64() <= 0) {
                    good = false;
                    break;
                }
                muids.push_back(e.asUInt64());
            }
        if (good) {
            // A list of one opens that place's card, so showSearchResults gets 2 to
            // kMaxSearchResults entries.
            if (muids.size() == 1) requests_->showPlaceCard(muids[0]);
            else requests_->showSearchResults(muids);
            asked = true;
        } else {
            drop("searchResults");
        }
    }
    if (const auto* query = options.get("searchQuery")) {
        if (query->isString() && !query->stringValue().empty() && query->stringValue().size() <= kMaxSearchQueryBytes) {
            requests_->search(query->stringValue());
            asked = true;
        } else {
            drop("searchQuery");
        }
    }
    if (const auto* region = options.get("region")) {
        auto n = finiteNumber(*region, "north"), s = finiteNumber(*region, "south");
        auto e = finiteNumber(*region, "east"), w = finiteNumber(*region, "west");
        // South may equal north but not exceed it. East and west are checked for range only, with
        // no order between them.
        if (region->isDictionary() && n && s && e && w && validLatitude(*n) && validLatitude(*s) && *s <= *n &&
            validLongitude(*e) && validLongitude(*w)) {
            // A region may cross the date line: its west edge is then east of its east edge.
            kestros::maps::MapRegion r;
            r.northLat = *n;
            r.southLat = *s;
            r.eastLng = *e;
            r.westLng = *w;
            requests_->showMapRegion(r);
            asked = true;
        } else {
            drop("region");
        }
    }
    // Either key alone enters, so half a coordinate is logged as dropped. A zoom without both
    // coordinates has no effect.
    if (options.get("latitude") || options.get("longitude")) {
        auto lat = finiteNumber(options, "latitude"), lng = finiteNumber(options, "longitude");
        auto zoom = finiteNumber(options, "zoom");
        if (zoom && !(*zoom >= 0 && *zoom <= 22)) {
            drop("zoom");
            // A zoom of 25 is forgotten but the centre is still shown, with no zoom passed on.
            zoom.reset();
        }
        if (lat && lng && validLatitude(*lat) && validLongitude(*lng)) {
            requests_->showMapCenteredAt({*lat, *lng}, zoom);
            asked = true;
        } else {
            drop("latitude/longitude");
        }
    }
    if (const auto* tracking = options.get("trackingMode")) {
        // Checked at 64 bits before the cast, since a large number could narrow to a valid mode.
        if (tracking->isNumber() && tracking->asInt64() >= 0 && tracking->asInt64() <= 2) {
            requests_->showMapWithTrackingMode(int(tracking->asInt64()));
            asked = true;
        } else {
            drop("trackingMode");
        }
    }
    // The fallback comes last because it depends on every option above having had its chance.
    if (!asked && requests_->topModeSupportsLocateOnLaunch()) {
        requests_->locateWearerAtLaunch();
        asked = true;
    }
    return asked;
}

}  // namespace peltomaps
