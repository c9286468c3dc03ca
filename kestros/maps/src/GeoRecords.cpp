/*
 * Converts map items, search categories, URL options, dropped pins and stored route requests to
 * and from a tagged binary record, and to property list dictionaries. Writers emit numbered
 * fields, and readers hand each field to a callback that reports it as handled, skipped or failed.
 * The field numbers are the contract between a type's writer and reader, so they must change
 * together or not at all. Reading adds to what an object already holds, so a fresh object is
 * needed for an exact result, and a failed read can leave it partly filled.
 */
#include "kestros/maps/GeoRecords.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "RecordReading.h"

namespace kestros::maps {

namespace {

using pb::Reader;
using pb::Writer;

using detail::readDouble;
using detail::readRecord;
using detail::Step;
using detail::writeDouble;
using detail::writeEmbedded;
using detail::writeString;

// Every list of a record stops at the same count.
template <class T, class ReadOne>
Step readListElement(uint8_t wire, Reader& r, std::vector<T>& list, ReadOne&& readOne) {
    return detail::readListElement(wire, r, list, kMaxRecordListCount, std::forward<ReadOne>(readOne));
}

// Copies the bytes as they are, without checking the text encoding.
std::string toString(std::span<const uint8_t> s) { return std::string(s.begin(), s.end()); }

// The readers below share one pattern: a wrong wire type returns Skip before anything is consumed,
// and a reader error returns Fail before the output is changed.
Step readString(uint8_t wire, Reader& r, std::optional<std::string>& out) {
    if (wire != pb::kWireLengthDelimited) return Step::Skip;
    auto s = r.readLengthDelimited();
    if (r.hasError()) return Step::Fail;
    out = toString(s);
    return Step::Handled;
}

Step readInt32(uint8_t wire, Reader& r, std::optional<int32_t>& out) {
    if (wire != pb::kWireVarint) return Step::Skip;
    const uint64_t v = r.readVarint();
    if (r.hasError()) return Step::Fail;
    // For example, a varint with all 64 bits set becomes -1.
    out = int32_t(uint32_t(v));  // the low 32 bits, as a 32-bit field is read
    return Step::Handled;
}

Step readUInt32(uint8_t wire, Reader& r, uint32_t& out) {
    if (wire != pb::kWireVarint) return Step::Skip;
    const uint64_t v = r.readVarint();
    if (r.hasError()) return Step::Fail;
    out = uint32_t(v);
    return Step::Handled;
}

// An embedded record of the same kind as a field already read is read over it.
template <class R>
Step readEmbedded(uint8_t wire, Reader& r, std::optional<R>& out) {
    if (wire != pb::kWireLengthDelimited) return Step::Skip;
    auto s = r.readLengthDelimited();
    if (r.hasError()) return Step::Fail;
    // The value is created before its content is read, so after a failure the optional can hold a
    // partly read record. Callers that must avoid this read into a temporary, as the address field
    // of a map item does.
    if (!out) out.emplace();
    return out->readFrom(s) ? Step::Handled : Step::Fail;
}

// Absent values leave no key in the dictionary, while an empty string that is present does.
void putString(std::vector<plist::Entry>& e, const char* key, const std::optional<std::string>& s) {
    if (s) e.emplace_back(key, plist::Value(*s));
}

void putDouble(std::vector<plist::Entry>& e, const char* key, const std::optional<double>& d) {
    if (d) e.emplace_back(key, plist::Value(*d));
}

// ---- small embedded values ----

void writeCoordinate(Writer& w, uint32_t field, const Coordinate& c) {
    writeEmbedded(w, field, [&](Writer& in) {
        in.writeDouble(1, c.latitude);
        in.writeDouble(2, c.longitude);
    });
}

// A field missing from the bytes leaves that half of the coordinate as the caller set it. Callers
// use this to read over an earlier value.
bool readCoordinate(std::span<const uint8_t> bytes, Coordinate& c) {
    return readRecord(bytes, [&](uint32_t n, uint8_t wire, Reader& r) {
        if (n == 1) return readDouble(wire, r, c.latitude);
        if (n == 2) return readDouble(wire, r, c.longitude);
        return Step::Skip;
    });
}

// Gives the plain address struct the readFrom() that readEmbedded() calls. Its field numbers must
// match writeAddress().
struct AddressRecord {
    GeoAddress a;
    bool readFrom(std::span<const uint8_t> bytes) {
        return readRecord(bytes, [&](uint32_t n, uint8_t wire, Reader& r) {
            switch (n) {
                case 1: return readString(wire, r, a.street);
                case 2: return readString(wire, r, a.locality);
                case 3: return readString(wire, r, a.administrativeArea);
                case 4: return readString(wire, r, a.postalCode);
                case 5: return readString(wire, r, a.country);
                case 6: return readString(wire, r, a.countryCode);
                default: return Step::Skip;
            }
        });
    }
};

void writeAddress(Writer& w, uint32_t field, const GeoAddress& a) {
    writeEmbedded(w, field, [&](Writer& in) {
        writeString(in, 1, a.street);
        writeString(in, 2, a.locality);
        writeString(in, 3, a.administrativeArea);
        writeString(in, 4, a.postalCode);
        writeString(in, 5, a.country);
        writeString(in, 6, a.countryCode);
    });
}

// The same kind of wrapper for a map region. The matching writer is the displayRegion part of
// MapItemStorage::writeTo(), with north, south, east and west as 1 to 4.
struct RegionRecord {
    MapRegion m;
    bool readFrom(std::span<const uint8_t> bytes) {
        return readRecord(bytes, [&](uint32_t n, uint8_t wire, Reader& r) {
            switch (n) {
                case 1: return readDouble(wire, r, m.northLat);
                case 2: return readDouble(wire, r, m.southLat);
                case 3: return readDouble(wire, r, m.eastLng);
                case 4: return readDouble(wire, r, m.westLng);
                default: return Step::Skip;
            }
        });
    }
};

// {1 transport type, 2 amount}: travel times and distances share the layout.
bool readTransportPair(std::span<const uint8_t> bytes, int32_t& transport, uint32_t& amount) {
    return readRecord(bytes, [&](uint32_t n, uint8_t wire, Reader& r) {
        if (n == 1) {
            // Read through a temporary optional because readInt32() fills one. The caller's value
            // changes only when a number was really read.
            std::optional<int32_t> t;
            Step s = readInt32(wire, r, t);
            if (t) transport = *t;
            return s;
        }
        if (n == 2) return readUInt32(wire, r, amount);
        return Step::Skip;
    });
}

void writeTransportPair(Writer& w, uint32_t field, int32_t transport, uint32_t amount) {
    writeEmbedded(w, field, [&](Writer& in) {
        in.writeInt32(1, transport);
        in.writeUInt32(2, amount);
    });
}

plist::Value addressValue(const GeoAddress& a) { return a.addressDictionary(); }

}  // namespace

// ---- StyleAttributes ----

StyleAttributes::StyleAttributes(std::vector<Attribute> attributes) {
    // Goes through set() so that attributes given in any order, or with repeated keys, end up
    // sorted and unique.
    for (const auto& [k, v] : attributes) set(k, v);
}

// Keeps the list sorted by key with one entry per key; compare() relies on it. Setting 5 to 1, 2
// to 7 and then 5 to 3 leaves (2,7), (5,3).
void StyleAttributes::set(uint32_t key, uint32_t value) {
    auto it = std::lower_bound(attributes_.begin(), attributes_.end(), key,
                               [](const Attribute& a, uint32_t k) { return a.first < k; });
    if (it != attributes_.end() && it->first == key) it->second = value;
    else attributes_.insert(it, {key, value});
}

std::optional<uint32_t> StyleAttributes::valueForKey(uint32_t key) const {
    for (const auto& [k, v] : attributes_)
        if (k == key) return v;
    return std::nullopt;
}

// Since the lists are sorted, two sets with the same content are equal whatever order they were
// filled in. Otherwise the first differing pair decides, key before value, and a list that is a
// prefix of the other comes first.
int StyleAttributes::compare(const StyleAttributes& other) const {
    if (attributes_ == other.attributes_) return 0;
    return attributes_ < other.attributes_ ? -1 : 1;
}

void StyleAttributes::writeTo(Writer& w) const {
    for (const auto& [key, value] : attributes_) {
        writeEmbedded(w, 1, [&, k = key, v = value](Writer& in) {
            in.writeUInt32(1, k);
            in.writeUInt32(2, v);
        });
    }
}

bool StyleAttributes::readFrom(std::span<const uint8_t> bytes) {
    return readRecord(bytes, [&](uint32_t n, uint8_t wire, Reader& r) {
        if (n != 1) return Step::Skip;
        if (wire != pb::kWireLengthDelimited) return Step::Skip;
        auto s = r.readLengthDelimited();
        // The limit is tested before the key is known, so once the list is full a further
        // attribute fails the read even if it would only replace a value.
        if (r.hasError() || attributes_.size() >= kMaxRecordListCount) return Step::Fail;
        // A key or value missing from the bytes counts as 0. When a key is repeated across
        // attributes, the last value wins through set().
        uint32_t key = 0, value = 0;
        bool ok = readRecord(s, [&](uint32_t m, uint8_t w2, Reader& r2) {
            if (m == 1) return readUInt32(w2, r2, key);
            if (m == 2) return readUInt32(w2, r2, value);
            return Step::Skip;
        });
        if (!ok) return Step::Fail;
        set(key, value);
        return Step::Handled;
    });
}

plist::Value StyleAttributes::dictionaryRepresentation() const {
    std::vector<plist::Entry> e;
    // Keys are turned into decimal text, as in "5" for key 5, because dictionary keys here are
    // strings.
    for (const auto& [k, v] : attributes_) e.emplace_back(std::to_string(k), plist::Value(v));
    return plist::Value::dictionary(std::move(e));
}

// ---- GeoAddress ----

GeoAddress GeoAddress::fromAddressDictionary(const plist::Value& d) {
    // The key names must stay the same as in addressDictionary(), which does the reverse.
    // Otherwise an address would lose parts on the way through a dictionary.
    GeoAddress a;
    a.street = d.getString("Street");
    a.locality = d.getString("City");
    a.administrativeArea = d.getString("State");
    a.postalCode = d.getString("ZIP");
    a.country = d.getString("Country");
    a.countryCode = d.getString("CountryCode");
    return a;
}

plist::Value GeoAddress::addressDictionary() const {
    std::vector<plist::Entry> e;
    putString(e, "Street", street);
    putString(e, "City", locality);
    putString(e, "State", administrativeArea);
    putString(e, "ZIP", postalCode);
    putString(e, "Country", country);
    putString(e, "CountryCode", countryCode);
    return plist::Value::dictionary(std::move(e));
}

std::string GeoAddress::singleLineAddress(bool withCountry) const {
    std::string out;
    auto add = [&](const std::optional<std::string>& part) {
        // Missing and empty parts are both passed over before the separator is added, so no stray
        // comma appears. Street "1 High St", no locality, area "CA" and code "94000" give "1 High
        // St, CA, 94000".
        if (!part || part->empty()) return;
        if (!out.empty()) out += ", ";
        out += *part;
    };
    add(street);
    add(locality);
    add(administrativeArea);
    add(postalCode);
    if (withCountry) add(country);
    return out;
}

// ---- GeoMapItem ----

bool GeoMapItem::hasTravelTimeForTransportType(int32_t t) const {
    return std::any_of(travelTimes.begin(), travelTimes.end(), [&](const TravelTime& x) { return x.transportType == t; });
}

uint32_t GeoMapItem::travelTimeForTransportType(int32_t t) const {
    // The first entry for the type wins. A result of 0 can mean either a stored zero or no entry,
    // and hasTravelTimeForTransportType() tells them apart.
    for (const auto& x : travelTimes)
        if (x.transportType == t) return x.seconds;
    return 0;
}

uint32_t GeoMapItem::travelDistanceForTransportType(int32_t t) const {
    for (const auto& x : travelDistances)
        if (x.transportType == t) return x.metres;
    return 0;
}

GeoMapItem GeoMapItem::stripped() const {
    // Works on a copy, so the item itself is unchanged. Rating, travel figures, recommended
    // transport and attribution go, while identity, place, contact, category, region and style
    // data stay.
    GeoMapItem s = *this;
    s.normalizedUserRatingScore.reset();
    s.travelTimes.clear();
    s.recommendedTransportType.reset();
    s.travelDistances.clear();
    s.attributionProvider.reset();
    return s;
}

// ---- MapItemStorage ----

void MapItemStorage::writeTo(Writer& w) const {
    const GeoMapItem& g = item_;
    // An ID of 0 stands for no ID and is not written, nor does it appear in the dictionary form.
    // Optional fields depend on presence instead, so a rating of 0 is still handed to the writer.
    if (g.muid != 0) w.writeUInt64(1, g.muid);
    writeString(w, 2, g.name);
    if (g.center) writeCoordinate(w, 3, *g.center);
    if (g.address) writeAddress(w, 4, *g.address);
    writeString(w, 5, g.phoneNumber);
    // Lists are written as one field per element under the same number, and the reader appends
    // them in the order they arrive.
    for (const auto& c : g.categoryNames) w.writeString(6, c);
    if (g.normalizedUserRatingScore) w.writeFloat(7, *g.normalizedUserRatingScore);
    for (const auto& t : g.travelTimes) writeTransportPair(w, 8, t.transportType, t.seconds);
    if (g.recommendedTransportType) w.writeInt32(9, *g.recommendedTransportType);
    for (const auto& d : g.travelDistances) writeTransportPair(w, 10, d.transportType, d.metres);
    writeString(w, 11, g.attributionProvider);
    if (g.displayRegion) {
        writeEmbedded(w, 12, [&](Writer& in) {
            in.writeDouble(1, g.displayRegion->northLat);
            in.writeDouble(2, g.displayRegion->southLat);
            in.writeDouble(3, g.displayRegion->eastLng);
            in.writeDouble(4, g.displayRegion->westLng);
        });
    }
    if (!g.styleAttributes.isEmpty()) writeEmbedded(w, 13, [&](Writer& in) { g.styleAttributes.writeTo(in); });
}

bool MapItemStorage::readFrom(std::span<const uint8_t> bytes) {
    GeoMapItem& g = item_;
    return readRecord(bytes, [&](uint32_t n, uint8_t wire, Reader& r) -> Step {
        switch (n) {
            case 1:
                if (wire != pb::kWireVarint) return Step::Skip;
                g.muid = r.readVarint();
                return r.hasError() ? Step::Fail : Step::Handled;
            case 2: return readString(wire, r, g.name);
            case 3: {
                if (wire != pb::kWireLengthDelimited) return Step::Skip;
                auto s = r.readLengthDelimited();
                if (r.hasError()) return Step::Fail;
                // Starts from the earlier centre, if there is one, so a repeated field carrying
                // only a latitude keeps the longitude already read. The item is updated only after
                // the whole coordinate has been read.
                Coordinate c = g.center.value_or(Coordinate{});
                if (!readCoordinate(s, c)) return Step::Fail;
                g.center = c;
                return Step::Handled;
            }
            case 4: {
                // The wrapper is seeded with the current address, so a repeated field overwrites
                // only the parts it carries. Copying back on success alone means a failed or
                // skipped field leaves the address as it was.
                std::optional<AddressRecord> rec;
                if (g.address) rec = AddressRecord{*g.address};
                Step s = readEmbedded(wire, r, rec);
                if (s == Step::Handled) g.address = rec->a;
                return s;
            }
            case 5: return readString(wire, r, g.phoneNumber);
            case 6: {
                if (wire != pb::kWireLengthDelimited) return Step::Skip;
                auto s = r.readLengthDelimited();
                // The limit is checked before the append, so the list cannot grow past
                // kMaxRecordListCount, and a record with more names is refused instead of cut.
                if (r.hasError() || g.categoryNames.size() >= kMaxRecordListCount) return Step::Fail;
                g.categoryNames.push_back(toString(s));
                return Step::Handled;
            }
            case 7: {
                if (wire != pb::kWireFixed32) return Step::Skip;
                const uint32_t bits = r.readFixed32();
                if (r.hasError()) return Step::Fail;
                // Reinterprets the 32 bits as a float; a numeric conversion would turn the bit
                // pattern into a huge whole number.
                g.normalizedUserRatingScore = std::bit_cast<float>(bits);
                return Step::Handled;
            }
            case 8:
                // Both travel lists use the common pair layout, and the lambda only says which
                // members receive the type and the amount.
                return readListElement(wire, r, g.travelTimes, [](std::span<const uint8_t> s, TravelTime& t) {
                    return readTransportPair(s, t.transportType, t.seconds);
                });
            case 9: return readInt32(wire, r, g.recommendedTransportType);
            case 10:
                return readListElement(wire, r, g.travelDistances, [](std::span<const uint8_t> s, TravelDistance& d) {
                    return readTransportPair(s, d.transportType, d.metres);
                });
            case 11: return readString(wire, r, g.attributionProvider);
            case 12: {
                // Same approach as for the address: seed from the current region, then copy back
                // only on success.
                std::optional<RegionRecord> rec;
                if (g.displayRegion) rec = RegionRecord{*g.displayRegion};
                Step s = readEmbedded(wire, r, rec);
                if (s == Step::Handled) g.displayRegion = rec->m;
                return s;
            }
            case 13: {
                if (wire != pb::kWireLengthDelimited) return Step::Skip;
                auto s = r.readLengthDelimited();
                if (r.hasError()) return Step::Fail;
                // Read straight into the item's attributes, so repeated style fields add up, and a
                // failure part way leaves those already read.
                return g.styleAttributes.readFrom(s) ? Step::Handled : Step::Fail;
            }
            default: return Step::Skip;
        }
    });
}

plist::Value MapItemStorage::dictionaryRepresentation() const {
    const GeoMapItem& g = item_;
    std::vector<plist::Entry> e;
    if (g.muid != 0) e.emplace_back("muid", plist::Value(g.muid));
    putString(e, "name", g.name);
    if (g.center)
        e.emplace_back("center", plist::Value::dictionary({{"lat", plist::Value(g.center->latitude)},
                                                           {"lng", plist::Value(g.center->longitude)}}));
    if (g.address) e.emplace_back("address", addressValue(*g.address));
    putString(e, "phoneNumber", g.phoneNumber);
    // Empty lists leave no key, so a reader of the dictionary cannot tell an empty list from a
    // missing one.
    if (!g.categoryNames.empty()) {
        std::vector<plist::Value> names(g.categoryNames.begin(), g.categoryNames.end());
        e.emplace_back("categoryNames", plist::Value::array(std::move(names)));
    }
    if (g.normalizedUserRatingScore) e.emplace_back("rating", plist::Value(*g.normalizedUserRatingScore));
    if (!g.travelTimes.empty()) {
        std::vector<plist::Value> list;
        for (const auto& t : g.travelTimes)
            list.push_back(plist::Value::dictionary(
                {{"transportType", plist::Value(t.transportType)}, {"seconds", plist::Value(t.seconds)}}));
        e.emplace_back("travelTimes", plist::Value::array(std::move(list)));
    }
    if (g.recommendedTransportType) e.emplace_back("recommendedTransportType", plist::Value(*g.recommendedTransportType));
    if (!g.travelDistances.empty()) {
        std::vector<plist::Value> list;
        for (const auto& d : g.travelDistances)
            list.push_back(plist::Value::dictionary(
                {{"transportType", plist::Value(d.transportType)}, {"metres", plist::Value(d.metres)}}));
        e.emplace_back("travelDistances", plist::Value::array(std::move(list)));
    }
    putString(e, "attributionProvider", g.attributionProvider);
    if (g.displayRegion)
        e.emplace_back("displayRegion", plist::Value::dictionary({{"north", plist::Value(g.displayRegion->northLat)},
                                                                  {"south", plist::Value(g.displayRegion->southLat)},
                                                                  {"east", plist::Value(g.displayRegion->eastLng)},
                                                                  {"west", plist::Value(g.displayRegion->westLng)}}));
    if (!g.styleAttributes.isEmpty()) e.emplace_back("style", g.styleAttributes.dictionaryRepresentation());
    return plist::Value::dictionary(std::move(e));
}

// ---- SearchCategoryStorage ----

void SearchCategoryStorage::writeTo(Writer& w) const {
    writeString(w, 1, identifier);
    writeString(w, 2, displayString);
    writeString(w, 3, shortDisplayString);
    // An empty style set is left out, which reads back as the same empty set.
    if (!styleAttributes.isEmpty()) writeEmbedded(w, 4, [&](Writer& in) { styleAttributes.writeTo(in); });
    // Each subcategory is written as a nested record of the same type, so the whole tree follows
    // by recursion.
    for (const auto& sub : subcategories) writeEmbedded(w, 5, [&](Writer& in) { sub.writeTo(in); });
}

// The outermost category counts as depth 0.
bool SearchCategoryStorage::readFrom(std::span<const uint8_t> bytes) { return readFrom(bytes, 0); }

bool SearchCategoryStorage::readFrom(std::span<const uint8_t> bytes, int depth) {
    return readRecord(bytes, [&](uint32_t n, uint8_t wire, Reader& r) -> Step {
        switch (n) {
            case 1: return readString(wire, r, identifier);
            case 2: return readString(wire, r, displayString);
            case 3: return readString(wire, r, shortDisplayString);
            case 4: {
                if (wire != pb::kWireLengthDelimited) return Step::Skip;
                auto s = r.readLengthDelimited();
                if (r.hasError()) return Step::Fail;
                return styleAttributes.readFrom(s) ? Step::Handled : Step::Fail;
            }
            case 5:
                // Deeper nesting than any category list has is refused, not followed.
                if (depth + 1 >= kMaxCategoryDepth && wire == pb::kWireLengthDelimited) return Step::Fail;
                return readListElement(wire, r, subcategories,
                                       [&](std::span<const uint8_t> s, SearchCategoryStorage& sub) {
                                           return sub.readFrom(s, depth + 1);
                                       });
            default: return Step::Skip;
        }
    });
}

plist::Value SearchCategoryStorage::dictionaryRepresentation() const {
    std::vector<plist::Entry> e;
    putString(e, "identifier", identifier);
    putString(e, "displayString", displayString);
    putString(e, "shortDisplayString", shortDisplayString);
    if (!styleAttributes.isEmpty()) e.emplace_back("style", styleAttributes.dictionaryRepresentation());
    if (!subcategories.empty()) {
        std::vector<plist::Value> list;
        // Recurses through the tree, and the subcategories keep their order.
        for (const auto& s : subcategories) list.push_back(s.dictionaryRepresentation());
        e.emplace_back("subcategories", plist::Value::array(std::move(list)));
    }
    return plist::Value::dictionary(std::move(e));
}

// ---- SearchCategory ----

SearchCategoryPtr SearchCategory::create(Fields fields) { return std::make_shared<const SearchCategory>(std::move(fields)); }

Result<SearchCategoryPtr> SearchCategory::fromStorage(const SearchCategoryStorage& storage) {
    // The display string is the one required field. The check also runs for nested categories.
    if (!storage.displayString)
        return Error(kGeoErrorDomain, kGeoErrorBadRecord, "A search category record without a display string");
    Fields f;
    // A missing identifier becomes an empty string, and storage() turns an empty one back into a
    // missing field, so the two directions agree.
    f.identifier = storage.identifier.value_or("");
    f.displayString = *storage.displayString;
    f.shortDisplayString = storage.shortDisplayString;
    f.styleAttributes = storage.styleAttributes;
    for (const auto& sub : storage.subcategories) {
        auto c = fromStorage(sub);
        // One bad subcategory fails the whole conversion; no partial tree is returned.
        if (!c) return c.error();
        f.subcategories.push_back(std::move(*c));
    }
    return create(std::move(f));
}

SearchCategoryStorage SearchCategory::storage() const {
    SearchCategoryStorage s;
    if (!f_.identifier.empty()) s.identifier = f_.identifier;
    // Always set, even when empty, because fromStorage() refuses a record without it.
    s.displayString = f_.displayString;
    s.shortDisplayString = f_.shortDisplayString;
    s.styleAttributes = f_.styleAttributes;
    for (const auto& sub : f_.subcategories) s.subcategories.push_back(sub->storage());
    return s;
}

bool SearchCategory::isEqual(const SearchCategory& other) const {
    if (this == &other) return true;
    // Compares the cheap fields and the subcategory count before going into the tree. The equal
    // counts also keep the indexed loop below within both lists. Order matters: the same
    // subcategories in another order are not equal.
    if (f_.identifier != other.f_.identifier || f_.displayString != other.f_.displayString ||
        f_.shortDisplayString != other.f_.shortDisplayString || f_.styleAttributes.compare(other.f_.styleAttributes) != 0 ||
        f_.subcategories.size() != other.f_.subcategories.size())
        return false;
    for (size_t i = 0; i < f_.subcategories.size(); ++i)
        if (!SearchCategoryEqual{}(f_.subcategories[i], other.f_.subcategories[i])) return false;
    return true;
}

uint32_t SearchCategory::hash() const {
    // The identifier and names are enough to spread categories; equal ones hash alike.
    uint32_t h = 2166136261u;
    auto mix = [&](std::string_view s) {
        for (unsigned char c : s) h = (h ^ c) * 16777619u;
        // Ends each string with an extra byte, so that "ab" with "c" and "a" with "bc" feed
        // different sequences into the hash. The byte 0xff does not occur in valid UTF-8.
        h = (h ^ 0xff) * 16777619u;
    };
    mix(f_.identifier);
    mix(f_.displayString);
    return h;
}

// ---- URLCamera, URLOptions, DroppedPin ----

void URLCamera::writeTo(Writer& w) const {
    // The field order and numbers here are repeated in readFrom(), and each value is optional on
    // its own, so a camera can carry only a heading, for example.
    writeDouble(w, 1, latitude);
    writeDouble(w, 2, longitude);
    writeDouble(w, 3, heading);
    writeDouble(w, 4, pitch);
    writeDouble(w, 5, altitude);
}

bool URLCamera::readFrom(std::span<const uint8_t> bytes) {
    return readRecord(bytes, [&](uint32_t n, uint8_t wire, Reader& r) {
        switch (n) {
            // A repeated field replaces the earlier value, and a field that does not appear leaves
            // its member as it was.
            case 1: return readDouble(wire, r, latitude);
            case 2: return readDouble(wire, r, longitude);
            case 3: return readDouble(wire, r, heading);
            case 4: return readDouble(wire, r, pitch);
            case 5: return readDouble(wire, r, altitude);
            default: return Step::Skip;
        }
    });
}

plist::Value URLCamera::dictionaryRepresentation() const {
    std::vector<plist::Entry> e;
    putDouble(e, "latitude", latitude);
    putDouble(e, "longitude", longitude);
    putDouble(e, "heading", heading);
    putDouble(e, "pitch", pitch);
    putDouble(e, "altitude", altitude);
    return plist::Value::dictionary(std::move(e));
}

void URLOptions::writeTo(Writer& w) const {
    // Presence alone decides what is written. A map type of 0 is therefore still handed to the
    // writer and differs from having no map type.
    if (camera) writeEmbedded(w, 1, [&](Writer& in) { camera->writeTo(in); });
    if (mapType) w.writeInt32(2, *mapType);
    if (userTrackingMode) w.writeInt32(3, *userTrackingMode);
}

bool URLOptions::readFrom(std::span<const uint8_t> bytes) {
    return readRecord(bytes, [&](uint32_t n, uint8_t wire, Reader& r) {
        switch (n) {
            // A second camera field is read over the first, so the two combine: values found only
            // in the first one remain.
            case 1: return readEmbedded(wire, r, camera);
            case 2: return readInt32(wire, r, mapType);
            case 3: return readInt32(wire, r, userTrackingMode);
            default: return Step::Skip;
        }
    });
}

plist::Value URLOptions::dictionaryRepresentation() const {
    std::vector<plist::Entry> e;
    if (camera) e.emplace_back("camera", camera->dictionaryRepresentation());
    if (mapType) e.emplace_back("mapType", plist::Value(*mapType));
    if (userTrackingMode) e.emplace_back("userTrackingMode", plist::Value(*userTrackingMode));
    return plist::Value::dictionary(std::move(e));
}

void DroppedPin::writeTo(Writer& w) const {
    // The pin is converted to a Coordinate so that it shares the layout of a map item's centre.
    // Without a position the record has no fields.
    if (latLng) writeCoordinate(w, 1, Coordinate{latLng->lat, latLng->lng});
}

bool DroppedPin::readFrom(std::span<const uint8_t> bytes) {
    return readRecord(bytes, [&](uint32_t n, uint8_t wire, Reader& r) {
        if (n != 1 || wire != pb::kWireLengthDelimited) return Step::Skip;
        auto s = r.readLengthDelimited();
        if (r.hasError()) return Step::Fail;
        // Starts from the current position so that a field with only one of the two values keeps
        // the other. The pin changes only after the coordinate has been read in full.
        Coordinate c = latLng ? Coordinate{latLng->lat, latLng->lng} : Coordinate{};
        if (!readCoordinate(s, c)) return Step::Fail;
        latLng = LatLng{c.latitude, c.longitude};
        return Step::Handled;
    });
}

plist::Value DroppedPin::dictionaryRepresentation() const {
    std::vector<plist::Entry> e;
    if (latLng)
        e.emplace_back("latLng", plist::Value::dictionary({{"lat", plist::Value(latLng->lat)},
                                                           {"lng", plist::Value(latLng->lng)}}));
    return plist::Value::dictionary(std::move(e));
}

// ---- StoredRouteRequest ----

void StoredRouteRequest::writeTo(Writer& w) const {
    for (const auto& p : waypoints) {
        // A nested record is written for every waypoint, even one with neither flag nor place,
        // because the order and number of waypoints define the route.
        writeEmbedded(w, 1, [&](Writer& in) {
            // The flag is written only when true, so on reading its absence leaves the waypoint's
            // default.
            if (p.isCurrentLocation) in.writeBool(1, true);
            if (p.place) writeEmbedded(in, 2, [&](Writer& in2) { p.place->writeTo(in2); });
        });
    }
    if (transportType) w.writeInt32(2, *transportType);
}

bool StoredRouteRequest::readFrom(std::span<const uint8_t> bytes) {
    return readRecord(bytes, [&](uint32_t n, uint8_t wire, Reader& r) {
        if (n == 1)
            return readListElement(wire, r, waypoints, [](std::span<const uint8_t> s, Waypoint& p) {
                // Each waypoint is a record of its own with separate numbering: inside it, 2 is
                // the place, while in the outer record 2 is the transport type.
                return readRecord(s, [&](uint32_t m, uint8_t w2, Reader& r2) {
                    if (m == 1) {
                        if (w2 != pb::kWireVarint) return Step::Skip;
                        // Whatever non-zero number arrives counts as true. The error test follows
                        // the read, and a failure there rejects the whole request.
                        p.isCurrentLocation = r2.readVarint() != 0;
                        return r2.hasError() ? Step::Fail : Step::Handled;
                    }
                    if (m == 2) return readEmbedded(w2, r2, p.place);
                    return Step::Skip;
                });
            });
        if (n == 2) return readInt32(wire, r, transportType);
        return Step::Skip;
    });
}

plist::Value StoredRouteRequest::dictionaryRepresentation() const {
    std::vector<plist::Entry> e;
    if (!waypoints.empty()) {
        std::vector<plist::Value> list;
        for (const auto& p : waypoints) {
            // A waypoint without content still adds an empty dictionary, so positions in the list
            // match those in the request.
            std::vector<plist::Entry> we;
            if (p.isCurrentLocation) we.emplace_back("isCurrentLocation", plist::Value(true));
            if (p.place) we.emplace_back("place", p.place->dictionaryRepresentation());
            list.push_back(plist::Value::dictionary(std::move(we)));
        }
        e.emplace_back("waypoints", plist::Value::array(std::move(list)));
    }
    if (transportType) e.emplace_back("transportType", plist::Value(*transportType));
    return plist::Value::dictionary(std::move(e));
}

}  // namespace kestros::maps
