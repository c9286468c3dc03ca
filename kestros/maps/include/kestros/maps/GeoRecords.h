#pragma once

// The geo services' records: what a place, a search category, a map camera, the map's display
// options, a dropped pin and a planned route look like when they are stored or handed to another
// device. Each record is a protocol-buffer message of our own layout (field numbers below), read
// by the rules of kestros::pb: unknown fields are skipped, a field that comes twice keeps the last
// value (lists append), a known field with another wire type is skipped, an end-group key stops
// the record, truncated input fails. Lists and category nesting are bounded, so hostile bytes
// cannot make a record of unbounded size or depth.
//
// Every record has data() and fromData(), readFrom() over an existing record (what an embedding
// message uses for its length-delimited field), equality and hash (of the encoded bytes, which
// are canonical: fields in number order, lists in order), mergeFrom() (the other record's fields
// over this one, lists appended) and a dictionary form for descriptions.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/maps/Geometry.h"
#include "kestros/pb/Wire.h"
#include "kestros/plist/Value.h"

namespace kestros::maps {

// Error domain of the geo services (bad records, service answers).
inline constexpr char kGeoErrorDomain[] = "GeoErrorDomain";
enum GeoErrorCode : int64_t {
    kGeoErrorBadRecord = -1,          // bytes that are not a record of the kind asked for
    kGeoErrorServiceUnavailable = -2, // the service's data could not be read
    kGeoErrorCancelled = -3,
    kGeoErrorNetworkUnavailable = -8, // the paired phone (and so the network) cannot be reached
    kGeoErrorNoResults = -901,        // nothing matched the request
};

// Bounds of what a record may hold.
inline constexpr size_t kMaxRecordListCount = 1000;
inline constexpr int kMaxCategoryDepth = 8;

// The shared part of every record: encode, decode, compare, merge.
template <class Derived>
class GeoRecord {
public:
    std::vector<uint8_t> data() const {
        pb::Writer w;
        self().writeTo(w);
        return w.take();
    }
    static Result<Derived> fromData(std::span<const uint8_t> bytes) {
        Derived r;
        if (!r.readFrom(bytes))
            return Error(kGeoErrorDomain, kGeoErrorBadRecord, std::string("Not a ") + Derived::kRecordName + " record");
        return r;
    }
    // A hidden friend, so that optional<Derived> and the compilers' rewritten forms all find it.
    friend bool operator==(const Derived& a, const Derived& b) { return a.data() == b.data(); }
    uint32_t hash() const {
        uint32_t h = 2166136261u;  // FNV-1a over the canonical bytes
        for (uint8_t b : data()) h = (h ^ b) * 16777619u;
        return h;
    }
    // The other record's present fields over this one; lists are appended.
    void mergeFrom(const Derived& other) {
        const auto bytes = other.data();
        static_cast<Derived&>(*this).readFrom(bytes);
    }

private:
    const Derived& self() const { return static_cast<const Derived&>(*this); }
};

// The drawing style of a place or category: (attribute, value) pairs, kept sorted by attribute
// with one value each.
class StyleAttributes : public GeoRecord<StyleAttributes> {
public:
    static constexpr const char* kRecordName = "style attributes";
    using Attribute = std::pair<uint32_t, uint32_t>;

    StyleAttributes() = default;
    explicit StyleAttributes(std::vector<Attribute> attributes);

    const std::vector<Attribute>& attributes() const { return attributes_; }
    std::optional<uint32_t> valueForKey(uint32_t key) const;
    bool isEmpty() const { return attributes_.empty(); }
    // 0 when both hold the same pairs; otherwise -1 or 1 in a fixed order.
    int compare(const StyleAttributes& other) const;

    // Wire: 1 repeated {1 attribute varint, 2 value varint}.
    void writeTo(pb::Writer& w) const;
    bool readFrom(std::span<const uint8_t> bytes);
    plist::Value dictionaryRepresentation() const;

private:
    void set(uint32_t key, uint32_t value);
    std::vector<Attribute> attributes_;
};

// A postal address. The dictionary form uses the contacts' keys "Street", "City", "State",
// "ZIP", "Country" and "CountryCode".
struct GeoAddress {
    std::optional<std::string> street;
    std::optional<std::string> locality;
    std::optional<std::string> administrativeArea;
    std::optional<std::string> postalCode;
    std::optional<std::string> country;
    std::optional<std::string> countryCode;  // ISO 3166 two letters, as given

    static GeoAddress fromAddressDictionary(const plist::Value& dictionary);
    plist::Value addressDictionary() const;
    // The non-empty parts joined by ", ": street, locality, administrative area and postal code,
    // then the country when withCountry.
    std::string singleLineAddress(bool withCountry = false) const;
    bool operator==(const GeoAddress&) const = default;
};

struct TravelTime {
    int32_t transportType = 0;  // 0 automobile, 1 transit, 2 walking
    uint32_t seconds = 0;
    bool operator==(const TravelTime&) const = default;
};

struct TravelDistance {
    int32_t transportType = 0;
    uint32_t metres = 0;
    bool operator==(const TravelDistance&) const = default;
};

// One place as the geo services describe it.
struct GeoMapItem {
    uint64_t muid = 0;  // the place's identifier; 0 for a place the services do not know
    std::optional<std::string> name;
    std::optional<Coordinate> center;
    std::optional<GeoAddress> address;
    std::optional<std::string> phoneNumber;
    std::vector<std::string> categoryNames;  // localized, the main category first
    // Optional data, dropped by stripped():
    std::optional<float> normalizedUserRatingScore;  // 0 to 5 stars
    std::vector<TravelTime> travelTimes;
    std::optional<int32_t> recommendedTransportType;
    std::vector<TravelDistance> travelDistances;
    std::optional<std::string> attributionProvider;
    // Kept by stripped():
    std::optional<MapRegion> displayRegion;
    StyleAttributes styleAttributes;

    bool hasTravelTimeForTransportType(int32_t transportType) const;
    // 0 when there is none.
    uint32_t travelTimeForTransportType(int32_t transportType) const;
    uint32_t travelDistanceForTransportType(int32_t transportType) const;
    std::optional<MapRegion> displayMapRegionOrNil() const { return displayRegion; }
    // The same place without its optional data (what a hand-over without full place data carries).
    GeoMapItem stripped() const;
};

// The stored form of one place.
// Wire: 1 muid varint, 2 name, 3 center {1 lat double, 2 lng double}, 4 address {1 street,
// 2 locality, 3 administrative area, 4 postal code, 5 country, 6 country code}, 5 phone number,
// 6 category names (repeated), 7 rating float, 8 travel times (repeated {1 transport, 2 seconds}),
// 9 recommended transport, 10 travel distances (repeated {1 transport, 2 metres}),
// 11 attribution provider, 12 display region {1 north, 2 south, 3 east, 4 west doubles},
// 13 style attributes.
class MapItemStorage : public GeoRecord<MapItemStorage> {
public:
    static constexpr const char* kRecordName = "map item storage";

    MapItemStorage() = default;
    explicit MapItemStorage(GeoMapItem item) : item_(std::move(item)) {}
    static MapItemStorage mapItemStorageForGEOMapItem(const GeoMapItem& item) { return MapItemStorage(item); }
    // A search or geocode answer's place: the same record (places and geo map items are one type).
    static MapItemStorage mapItemStorageForPlace(const GeoMapItem& place) { return MapItemStorage(place); }

    const GeoMapItem& geoMapItem() const { return item_; }
    GeoMapItem& geoMapItem() { return item_; }
    MapItemStorage stripped() const { return MapItemStorage(item_.stripped()); }

    void writeTo(pb::Writer& w) const;
    bool readFrom(std::span<const uint8_t> bytes);
    plist::Value dictionaryRepresentation() const;

private:
    GeoMapItem item_;
};

// The stored form of a search category, with its sub-categories (at most kMaxCategoryDepth
// levels). Wire: 1 identifier, 2 display string, 3 short display string, 4 style attributes,
// 5 sub-categories (repeated, the same record).
class SearchCategoryStorage : public GeoRecord<SearchCategoryStorage> {
public:
    static constexpr const char* kRecordName = "search category storage";

    std::optional<std::string> identifier;
    std::optional<std::string> displayString;
    std::optional<std::string> shortDisplayString;
    StyleAttributes styleAttributes;
    std::vector<SearchCategoryStorage> subcategories;

    void writeTo(pb::Writer& w) const;
    bool readFrom(std::span<const uint8_t> bytes);
    plist::Value dictionaryRepresentation() const;

private:
    bool readFrom(std::span<const uint8_t> bytes, int depth);
};

class SearchCategory;
using SearchCategoryPtr = std::shared_ptr<const SearchCategory>;

// A search category as the map service lists it: an immutable object shared by reference, so
// that callers may compare identity as well as equality.
class SearchCategory {
public:
    struct Fields {
        std::string identifier;
        std::string displayString;
        std::optional<std::string> shortDisplayString;
        StyleAttributes styleAttributes;
        std::vector<SearchCategoryPtr> subcategories;
    };
    static SearchCategoryPtr create(Fields fields);
    // The category of a storage record; an error when the record has no display string.
    static Result<SearchCategoryPtr> fromStorage(const SearchCategoryStorage& storage);
    SearchCategoryStorage storage() const;

    const std::string& identifier() const { return f_.identifier; }
    const std::string& displayString() const { return f_.displayString; }
    const std::optional<std::string>& shortDisplayString() const { return f_.shortDisplayString; }
    const StyleAttributes& styleAttributes() const { return f_.styleAttributes; }
    const std::vector<SearchCategoryPtr>& subcategories() const { return f_.subcategories; }

    // Equal fields, sub-categories compared the same way.
    bool isEqual(const SearchCategory& other) const;
    uint32_t hash() const;

    explicit SearchCategory(Fields f) : f_(std::move(f)) {}

private:
    Fields f_;
};

// Hash-map helpers for tables keyed by search category (the category's own equality and hash).
struct SearchCategoryHash {
    size_t operator()(const SearchCategoryPtr& c) const { return c ? c->hash() : 0; }
};
struct SearchCategoryEqual {
    bool operator()(const SearchCategoryPtr& a, const SearchCategoryPtr& b) const {
        return a == b || (a && b && a->isEqual(*b));
    }
};

// The camera of a map URL. Wire: 1 latitude, 2 longitude, 3 heading, 4 pitch, 5 altitude (doubles).
class URLCamera : public GeoRecord<URLCamera> {
public:
    static constexpr const char* kRecordName = "URL camera";
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> heading;
    std::optional<double> pitch;
    std::optional<double> altitude;

    void writeTo(pb::Writer& w) const;
    bool readFrom(std::span<const uint8_t> bytes);
    plist::Value dictionaryRepresentation() const;
};

// How the map is shown. Wire: 1 camera, 2 map type varint, 3 user tracking mode varint.
class URLOptions : public GeoRecord<URLOptions> {
public:
    static constexpr const char* kRecordName = "URL options";
    std::optional<URLCamera> camera;
    std::optional<int32_t> mapType;
    std::optional<int32_t> userTrackingMode;

    void writeTo(pb::Writer& w) const;
    bool readFrom(std::span<const uint8_t> bytes);
    plist::Value dictionaryRepresentation() const;
};

struct LatLng {
    double lat = 0;
    double lng = 0;
    bool operator==(const LatLng&) const = default;
};

// A dropped pin. Wire: 1 latLng {1 lat double, 2 lng double}.
class DroppedPin : public GeoRecord<DroppedPin> {
public:
    static constexpr const char* kRecordName = "dropped pin";
    std::optional<LatLng> latLng;

    void writeTo(pb::Writer& w) const;
    bool readFrom(std::span<const uint8_t> bytes);
    plist::Value dictionaryRepresentation() const;
};

// A planned route request: its waypoints in order and the transport type.
// Wire: 1 waypoints (repeated {1 is-current-location bool, 2 place map item storage}),
// 2 transport type varint.
class StoredRouteRequest : public GeoRecord<StoredRouteRequest> {
public:
    static constexpr const char* kRecordName = "stored route request";
    struct Waypoint {
        bool isCurrentLocation = false;
        std::optional<MapItemStorage> place;
    };
    std::vector<Waypoint> waypoints;
    std::optional<int32_t> transportType;

    void writeTo(pb::Writer& w) const;
    bool readFrom(std::span<const uint8_t> bytes);
    plist::Value dictionaryRepresentation() const;
};

}  // namespace kestros::maps
