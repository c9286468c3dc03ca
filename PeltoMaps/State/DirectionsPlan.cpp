/*
 * Turns a directions plan and its transit preferences into field-numbered bytes and back, and
 * merges, hashes and prints them. Presence drives all of it: an empty optional is not written, not
 * listed and overwrites nothing in a merge. writeTo emits the fields in one fixed order and data()
 * wraps it; both hashes and the plan's equality work on those bytes, so a change to the encoding
 * changes them too. Reading goes through records::readFields, whose callback switches on the field
 * number and fills the matching optional.
 */
#include "PeltoMaps/State/DirectionsPlan.h"

#include "PeltoMaps/State/MapsRecordReading.h"

namespace peltomaps {

using kestros::pb::Reader;
using kestros::pb::Writer;
using kestros::plist::Entry;
using kestros::plist::Value;
using records::Step;

namespace {

// Wire numbers shared by writeTo and DirectionsPlanReadFrom. Changing one makes bytes written
// earlier land in the wrong field or be skipped, so a new field needs a number not yet taken.
enum : uint32_t {
    kPlanRouteRequestStorage = 1,
    kPlanOriginString = 2,
    kPlanDestinationString = 3,
    kPlanDepartureTime = 4,
    kPlanArrivalTime = 5,
    kPlanCurrentRouteIndex = 6,
    kPlanCurrentRouteStep = 7,
    kPlanDisplayMethod = 8,
    kPlanTransitPreferences = 9,
    kPlanRoutesPerInitialPage = 10,
    kPlanEarlierPagesLoaded = 11,
    kPlanLaterPagesLoaded = 12,
    kPlanRoutesPerEarlierPage = 13,
    kPlanRoutesPerLaterPage = 14,
    kPlanTransitPrioritization = 15,
    kPlanIsPlayingTrace = 404,
};

// Nothing is stored when the value cannot be read, and Next is returned even so: the reader keeps
// the error, and the whole read ends up false because of it. The same holds for the number and
// string helpers below. A varint other than 0 counts as true, so 2 reads as true.
Step readBool(Reader& r, std::optional<bool>& field) {
    if (auto v = records::readVarint(r)) field = *v != 0;
    return Step::Next;
}

// Keeps the low 32 bits: 4294967297 reads as 1.
Step readUInt32(Reader& r, std::optional<uint32_t>& field) {
    if (auto v = records::readVarint(r)) field = uint32_t(*v);
    return Step::Next;
}

// A negative number arrives sign-extended to 64 bits. For -1 the low half is 0xFFFFFFFF, which
// converts back to -1; the step through uint32_t drops the upper half first.
Step readInt32(Reader& r, std::optional<int32_t>& field) {
    if (auto v = records::readVarint(r)) field = int32_t(uint32_t(*v));
    return Step::Next;
}

Step readUInt64(Reader& r, std::optional<uint64_t>& field) {
    if (auto v = records::readVarint(r)) field = *v;
    return Step::Next;
}

Step readDouble(Reader& r, std::optional<double>& field) {
    if (auto v = records::readDouble(r)) field = *v;
    return Step::Next;
}

Step readString(Reader& r, std::optional<std::string>& field) {
    if (auto v = records::readString(r)) field = std::move(*v);
    return Step::Next;
}

// An absent field gets no key at all, while a present false or 0 is listed, so the printed form
// keeps the difference.
template <class T>
void put(std::vector<Entry>& entries, const char* key, const std::optional<T>& value) {
    if (value) entries.emplace_back(key, Value(*value));
}

// A present value wins even when it is false or 0, so a merge can set a field but never clear one.
template <class T>
void replace(std::optional<T>& field, const std::optional<T>& other) {
    if (other) field = other;
}

}  // namespace

// ---- DirectionsPlanTransitPreferences ----

void DirectionsPlanTransitPreferences::writeTo(Writer& w) const {
    // Tests the optional, not the bool inside: an explicit false is written and stays distinct
    // from no preference.
    if (avoidBusRoutes) w.writeBool(1, *avoidBusRoutes);
    if (avoidMetroLightRailRoutes) w.writeBool(2, *avoidMetroLightRailRoutes);
    if (avoidRailRoutes) w.writeBool(3, *avoidRailRoutes);
    if (avoidFerryRoutes) w.writeBool(4, *avoidFerryRoutes);
}

std::vector<uint8_t> DirectionsPlanTransitPreferences::data() const {
    Writer w;
    writeTo(w);
    return w.take();
}

void DirectionsPlanTransitPreferences::mergeFrom(const DirectionsPlanTransitPreferences& other) {
    replace(avoidBusRoutes, other.avoidBusRoutes);
    replace(avoidMetroLightRailRoutes, other.avoidMetroLightRailRoutes);
    replace(avoidRailRoutes, other.avoidRailRoutes);
    replace(avoidFerryRoutes, other.avoidFerryRoutes);
}

uint32_t DirectionsPlanTransitPreferences::hash() const { return records::fnv32(data()); }

Value DirectionsPlanTransitPreferences::dictionaryRepresentation() const {
    std::vector<Entry> e;
    put(e, "avoidBusRoutes", avoidBusRoutes);
    put(e, "avoidMetroLightRailRoutes", avoidMetroLightRailRoutes);
    put(e, "avoidRailRoutes", avoidRailRoutes);
    put(e, "avoidFerryRoutes", avoidFerryRoutes);
    return Value::dictionary(std::move(e));
}

// Numbers 1 to 4 here do not clash with the plan's own 1 to 4, because the plan's reader passes in
// a reader over just the embedded bytes.
bool DirectionsPlanTransitPreferencesReadFrom(DirectionsPlanTransitPreferences& t, Reader& reader) {
    return records::readFields(reader, [&](uint32_t number, uint8_t wire) {
        switch (number) {
        case 1: return readBool(reader, t.avoidBusRoutes);
        case 2: return readBool(reader, t.avoidMetroLightRailRoutes);
        case 3: return readBool(reader, t.avoidRailRoutes);
        case 4: return readBool(reader, t.avoidFerryRoutes);
        // Unknown numbers are stepped over and not kept, so they are gone when the record is
        // written again.
        default: return records::skip(reader, number, wire);
        }
    });
}

// ---- DirectionsPlan ----

void DirectionsPlan::writeTo(Writer& w) const {
    if (routeRequestStorage) w.writeBytes(kPlanRouteRequestStorage, routeRequestStorage->data());
    if (originString) w.writeString(kPlanOriginString, *originString);
    if (destinationString) w.writeString(kPlanDestinationString, *destinationString);
    if (departureTime) w.writeDouble(kPlanDepartureTime, *departureTime);
    if (arrivalTime) w.writeDouble(kPlanArrivalTime, *arrivalTime);
    if (currentRouteIndex) w.writeUInt64(kPlanCurrentRouteIndex, *currentRouteIndex);
    if (currentRouteStep) w.writeUInt64(kPlanCurrentRouteStep, *currentRouteStep);
    if (displayMethod) w.writeInt32(kPlanDisplayMethod, *displayMethod);
    // Preferences with none of their four fields set still go out, as a zero-length field, which
    // tells them apart from no preferences.
    if (transitPreferences) w.writeBytes(kPlanTransitPreferences, transitPreferences->data());
    if (routesPerInitialPage) w.writeUInt32(kPlanRoutesPerInitialPage, *routesPerInitialPage);
    if (earlierPagesLoaded) w.writeUInt32(kPlanEarlierPagesLoaded, *earlierPagesLoaded);
    if (laterPagesLoaded) w.writeUInt32(kPlanLaterPagesLoaded, *laterPagesLoaded);
    if (routesPerEarlierPage) w.writeUInt32(kPlanRoutesPerEarlierPage, *routesPerEarlierPage);
    if (routesPerLaterPage) w.writeUInt32(kPlanRoutesPerLaterPage, *routesPerLaterPage);
    if (transitPrioritization) w.writeInt32(kPlanTransitPrioritization, *transitPrioritization);
    if (isPlayingTrace) w.writeBool(kPlanIsPlayingTrace, *isPlayingTrace);
}

std::vector<uint8_t> DirectionsPlan::data() const {
    Writer w;
    writeTo(w);
    return w.take();
}

void DirectionsPlan::mergeFrom(const DirectionsPlan& other) {
    if (other.routeRequestStorage) {
        if (routeRequestStorage) routeRequestStorage->mergeFrom(*other.routeRequestStorage);
        else routeRequestStorage = other.routeRequestStorage;
    }
    replace(originString, other.originString);
    replace(destinationString, other.destinationString);
    replace(departureTime, other.departureTime);
    replace(arrivalTime, other.arrivalTime);
    replace(currentRouteIndex, other.currentRouteIndex);
    replace(currentRouteStep, other.currentRouteStep);
    replace(displayMethod, other.displayMethod);
    // Preferences on both sides are merged field by field: avoidBusRoutes here and
    // avoidFerryRoutes in other leave both set. If just other has them, they are copied whole.
    if (other.transitPreferences) {
        if (transitPreferences) transitPreferences->mergeFrom(*other.transitPreferences);
        else transitPreferences = other.transitPreferences;
    }
    replace(routesPerInitialPage, other.routesPerInitialPage);
    replace(earlierPagesLoaded, other.earlierPagesLoaded);
    replace(laterPagesLoaded, other.laterPagesLoaded);
    replace(routesPerEarlierPage, other.routesPerEarlierPage);
    replace(routesPerLaterPage, other.routesPerLaterPage);
    replace(transitPrioritization, other.transitPrioritization);
    replace(isPlayingTrace, other.isPlayingTrace);
}

// Hashes the same bytes that operator== compares, so equal plans hash alike, even with a NaN time.
uint32_t DirectionsPlan::hash() const { return records::fnv32(data()); }

Value DirectionsPlan::dictionaryRepresentation() const {
    std::vector<Entry> e;
    if (routeRequestStorage) e.emplace_back("routeRequestStorage", routeRequestStorage->dictionaryRepresentation());
    put(e, "originString", originString);
    put(e, "destinationString", destinationString);
    put(e, "departureTime", departureTime);
    put(e, "arrivalTime", arrivalTime);
    put(e, "currentRouteIndex", currentRouteIndex);
    put(e, "currentRouteStep", currentRouteStep);
    put(e, "displayMethod", displayMethod);
    if (transitPreferences) e.emplace_back("transitPreferences", transitPreferences->dictionaryRepresentation());
    put(e, "routesPerInitialPage", routesPerInitialPage);
    put(e, "earlierPagesLoaded", earlierPagesLoaded);
    put(e, "laterPagesLoaded", laterPagesLoaded);
    put(e, "routesPerEarlierPage", routesPerEarlierPage);
    put(e, "routesPerLaterPage", routesPerLaterPage);
    put(e, "transitPrioritization", transitPrioritization);
    put(e, "isPlayingTrace", isPlayingTrace);
    return Value::dictionary(std::move(e));
}

// Fields are filled in on top of what d already holds; nothing is cleared first. If a scalar
// occurs twice, the later one wins.
bool DirectionsPlanReadFrom(DirectionsPlan& d, Reader& reader) {
    return records::readFields(reader, [&](uint32_t number, uint8_t wire) {
        switch (number) {
        case kPlanRouteRequestStorage: {
            const auto bytes = records::readEmbedded(reader);
            if (!bytes) return Step::Fail;
            // emplace() drops a record read earlier, so a repeated field replaces it whole where
            // mergeFrom would combine the two. The new record is stored before its bytes are read,
            // so a failed read can leave it partly filled.
            auto& stored = d.routeRequestStorage.emplace();
            return stored.readFrom(*bytes) ? Step::Next : Step::Fail;
        }
        case kPlanOriginString: return readString(reader, d.originString);
        case kPlanDestinationString: return readString(reader, d.destinationString);
        case kPlanDepartureTime: return readDouble(reader, d.departureTime);
        case kPlanArrivalTime: return readDouble(reader, d.arrivalTime);
        case kPlanCurrentRouteIndex: return readUInt64(reader, d.currentRouteIndex);
        case kPlanCurrentRouteStep: return readUInt64(reader, d.currentRouteStep);
        case kPlanDisplayMethod: return readInt32(reader, d.displayMethod);
        case kPlanTransitPreferences: {
            const auto bytes = records::readEmbedded(reader);
            if (!bytes) return Step::Fail;
            auto& preferences = d.transitPreferences.emplace();
            // A reader of its own confines the nested read to these bytes, so it cannot run on
            // into the plan's next fields.
            Reader inner(*bytes);
            return DirectionsPlanTransitPreferencesReadFrom(preferences, inner) ? Step::Next : Step::Fail;
        }
        case kPlanRoutesPerInitialPage: return readUInt32(reader, d.routesPerInitialPage);
        case kPlanEarlierPagesLoaded: return readUInt32(reader, d.earlierPagesLoaded);
        case kPlanLaterPagesLoaded: return readUInt32(reader, d.laterPagesLoaded);
        case kPlanRoutesPerEarlierPage: return readUInt32(reader, d.routesPerEarlierPage);
        case kPlanRoutesPerLaterPage: return readUInt32(reader, d.routesPerLaterPage);
        case kPlanTransitPrioritization: return readInt32(reader, d.transitPrioritization);
        case kPlanIsPlayingTrace: return readBool(reader, d.isPlayingTrace);
        default: return records::skip(reader, number, wire);
        }
    });
}

}  // namespace peltomaps
