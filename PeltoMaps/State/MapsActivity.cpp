/*
 * Keeps the app state record: reads and writes it as field-numbered bytes, and copies, merges,
 * compares, hashes and prints it. Presence is tracked by optionals for strings and embedded
 * records and by has_ flags for the plain scalars, while the place list counts as present when it
 * is not empty. initWithData runs readFrom over a fresh record, and data() runs writeTo. A field
 * added to the record has to be handled in each of these operations, or it is lost in a copy,
 * ignored by equality or missing from the bytes.
 */
#include "PeltoMaps/State/MapsActivity.h"

#include <fmt/format.h>

#include <typeinfo>

#include "PeltoMaps/State/MapsRecordReading.h"

namespace peltomaps {

using kestros::maps::DroppedPin;
using kestros::maps::MapItemStorage;
using kestros::maps::SearchCategoryStorage;
using kestros::maps::URLOptions;
using kestros::pb::Reader;
using kestros::pb::Writer;
using kestros::plist::Entry;
using kestros::plist::Value;
using records::Step;

namespace {

// writeTo and readFrom have to agree on these numbers, and bytes already stored carry them, so an
// existing number must keep its meaning.
enum : uint32_t {
    kDisplayOptions = 1,
    kCollectionsMode = 2,
    kSearchString = 3,
    kSearchPlaces = 4,
    kSelectedPlaceIndex = 5,
    kIsPresentingSelectedPlace = 6,
    kDirectionsPlan = 7,
    kDroppedPin = 8,
    kIsDroppedPinSelected = 9,
    kIsDroppedPinPresented = 10,
    kPresentedMapItem = 11,
    kSearchCategoryStorage = 12,
    kSelectedTransitFeatureID = 13,
    kSelectedTransitLineName = 14,
};

// Odd, so multiplying by it modulo 2^32 maps different 32-bit values to different results.
constexpr uint32_t kHashMultiplier = 2654435761u;

// Uses the low 32 bits of the value, and the product wraps: 1 gives 2654435761 and 2 gives
// 1013904226. Absent gives 0, and so does a present 0; the two may share a hash, since sameFields
// still tells them apart.
uint32_t scalarHash(bool present, uint64_t value) { return present ? uint32_t(value) * kHashMultiplier : 0; }

// Reads an embedded geo record into the field: created empty and stored, then read.
template <class Record>
Step readGeoRecord(Reader& reader, std::optional<Record>& field) {
    const auto bytes = records::readEmbedded(reader);
    if (!bytes) return Step::Fail;
    // emplace() discards an earlier record, so when a field number occurs twice the last one
    // counts and the two are not merged.
    return field.emplace().readFrom(*bytes) ? Step::Next : Step::Fail;
}

// Merges into a record that is already there and copies other's if there is none, so nested fields
// that other lacks can survive.
template <class Record>
void mergeRecord(std::optional<Record>& field, const std::optional<Record>& other) {
    if (!other) return;
    if (field) field->mergeFrom(*other);
    else field = other;
}

}  // namespace

// Fidelity is tested as a bit mask, so other bits may be set alongside. The storage is built in
// full either way and cut down by stripped() when the full-data bit is missing.
MapItemStorage MapsActivityPlaceStorage(const kestros::maps::GeoMapItem& place, MapsActivityFidelity fidelity) {
    MapItemStorage full = MapItemStorage::mapItemStorageForGEOMapItem(place);
    return (fidelity & MapsActivityFidelityFullPlaceData) ? full : full.stripped();
}

// Accepts any int32_t, because readFrom passes the mode on without a range check; a value without
// a name here is printed with its number.
std::string MapsActivityCollectionsModeName(int32_t mode) {
    switch (mode) {
    case MapsActivityCollectionsModeNone: return "None";
    case MapsActivityCollectionsModeBookmarks: return "Bookmarks";
    case MapsActivityCollectionsModeRecents: return "Recents";
    case MapsActivityCollectionsModeContacts: return "Contacts";
    default: return fmt::format("(unknown: {})", mode);
    }
}

// ---- byte form ----

void MapsActivity::writeTo(Writer& w) const {
    // Fields go out in ascending number order, whatever order they were set in, so the byte form
    // does not depend on how the record was filled.
    if (displayOptions_) w.writeBytes(kDisplayOptions, displayOptions_->data());
    // The flag decides, not the value: a mode of 0 that was set is still written.
    if (has_.collectionsMode) w.writeInt32(kCollectionsMode, collectionsMode_);
    if (searchString_) w.writeString(kSearchString, *searchString_);
    // One field 4 per place, in list order. An empty list writes nothing, so empty and never
    // filled look the same in the bytes.
    for (const auto& place : searchPlaces_) w.writeBytes(kSearchPlaces, place.data());
    if (has_.selectedPlaceIndex) w.writeUInt64(kSelectedPlaceIndex, selectedPlaceIndex_);
    if (has_.isPresentingSelectedPlace) w.writeBool(kIsPresentingSelectedPlace, isPresentingSelectedPlace_);
    if (directionsPlan_) w.writeBytes(kDirectionsPlan, directionsPlan_->data());
    if (droppedPin_) w.writeBytes(kDroppedPin, droppedPin_->data());
    if (has_.isDroppedPinSelected) w.writeBool(kIsDroppedPinSelected, isDroppedPinSelected_);
    if (has_.isDroppedPinPresented) w.writeBool(kIsDroppedPinPresented, isDroppedPinPresented_);
    if (presentedMapItem_) w.writeBytes(kPresentedMapItem, presentedMapItem_->data());
    if (searchCategoryStorage_) w.writeBytes(kSearchCategoryStorage, searchCategoryStorage_->data());
    if (has_.selectedTransitFeatureID) w.writeUInt64(kSelectedTransitFeatureID, selectedTransitFeatureID_);
    if (selectedTransitLineName_) w.writeString(kSelectedTransitLineName, *selectedTransitLineName_);
}

std::vector<uint8_t> MapsActivity::data() const {
    Writer w;
    writeTo(w);
    return w.take();
}

// Adds to the record as it stands: fields not in the bytes keep their values, and places are
// appended. On false, what was read before the failure stays set. A varint or string that cannot
// be read returns Next and leaves the error with the reader, which makes the whole read fail.
bool MapsActivity::readFrom(Reader& reader) {
    return records::readFields(reader, [&](uint32_t number, uint8_t wire) {
        switch (number) {
        case kDisplayOptions: return readGeoRecord(reader, displayOptions_);
        case kCollectionsMode:
            // The low 32 bits of the varint, so a sign-extended negative reads back as itself.
            if (auto v = records::readVarint(reader)) setCollectionsMode(int32_t(uint32_t(*v)));
            return Step::Next;
        case kSearchString:
            if (auto v = records::readString(reader)) searchString_ = std::move(*v);
            return Step::Next;
        case kSearchPlaces: {
            const auto bytes = records::readEmbedded(reader);
            // The limit is checked before the place is added, and places already in the record
            // count toward it. One place too many fails the whole read; the list is not cut short.
            if (!bytes || searchPlaces_.size() >= kMaxSearchPlaces) return Step::Fail;
            return searchPlaces_.emplace_back().readFrom(*bytes) ? Step::Next : Step::Fail;
        }
        case kSelectedPlaceIndex:
            // Goes through the setter, like the other scalars: writeTo and sameFields look at the
            // has_ flag, which a bare assignment to the member would leave unchanged.
            if (auto v = records::readVarint(reader)) setSelectedPlaceIndex(*v);
            return Step::Next;
        case kIsPresentingSelectedPlace:
            if (auto v = records::readVarint(reader)) setIsPresentingSelectedPlace(*v != 0);
            return Step::Next;
        case kDirectionsPlan: {
            const auto bytes = records::readEmbedded(reader);
            if (!bytes) return Step::Fail;
            Reader inner(*bytes);
            return DirectionsPlanReadFrom(directionsPlan_.emplace(), inner) ? Step::Next : Step::Fail;
        }
        case kDroppedPin: return readGeoRecord(reader, droppedPin_);
        case kIsDroppedPinSelected:
            if (auto v = records::readVarint(reader)) setIsDroppedPinSelected(*v != 0);
            return Step::Next;
        case kIsDroppedPinPresented:
            if (auto v = records::readVarint(reader)) setIsDroppedPinPresented(*v != 0);
            return Step::Next;
        case kPresentedMapItem: return readGeoRecord(reader, presentedMapItem_);
        case kSearchCategoryStorage: return readGeoRecord(reader, searchCategoryStorage_);
        case kSelectedTransitFeatureID:
            if (auto v = records::readVarint(reader)) setSelectedTransitFeatureID(*v);
            return Step::Next;
        case kSelectedTransitLineName:
            if (auto v = records::readString(reader)) selectedTransitLineName_ = std::move(*v);
            return Step::Next;
        default: return records::skip(reader, number, wire);
        }
    });
}

// Reads into a local record, so a failure part way gives the caller an error and no half-filled
// record.
kestros::Result<MapsActivity> MapsActivity::initWithData(std::span<const uint8_t> bytes) {
    MapsActivity record;
    Reader reader(bytes);
    if (!record.readFrom(reader))
        return kestros::Error(kMapsActivityErrorDomain, kMapsActivityErrorBadRecord,
                              fmt::format("{} bytes do not read as an app state record", bytes.size()));
    return record;
}

// ---- copy and merge ----

void MapsActivity::copyTo(MapsActivity& other) const {
    // Overlays this record on other: absent fields leave other's alone, and present ones replace
    // them whole, embedded records included. Copying onto a fresh record carries over all that is
    // set; onto a used one it yields a mix.
    if (displayOptions_) other.displayOptions_ = displayOptions_;
    if (has_.collectionsMode) other.setCollectionsMode(collectionsMode_);
    if (searchString_) other.searchString_ = searchString_;
    // An empty list here does not clear the places that other has.
    if (!searchPlaces_.empty()) other.searchPlaces_ = searchPlaces_;
    if (has_.selectedPlaceIndex) other.setSelectedPlaceIndex(selectedPlaceIndex_);
    if (has_.isPresentingSelectedPlace) other.setIsPresentingSelectedPlace(isPresentingSelectedPlace_);
    if (directionsPlan_) other.directionsPlan_ = directionsPlan_;
    if (droppedPin_) other.droppedPin_ = droppedPin_;
    if (has_.isDroppedPinSelected) other.setIsDroppedPinSelected(isDroppedPinSelected_);
    if (has_.isDroppedPinPresented) other.setIsDroppedPinPresented(isDroppedPinPresented_);
    if (presentedMapItem_) other.presentedMapItem_ = presentedMapItem_;
    if (searchCategoryStorage_) other.searchCategoryStorage_ = searchCategoryStorage_;
    if (has_.selectedTransitFeatureID) other.setSelectedTransitFeatureID(selectedTransitFeatureID_);
    if (selectedTransitLineName_) other.selectedTransitLineName_ = selectedTransitLineName_;
}

// Differs from copyTo in two points: embedded records present on both sides are combined, and
// places are appended instead of replaced. Scalars and strings present in other win.
void MapsActivity::mergeFrom(const MapsActivity& other) {
    mergeRecord(displayOptions_, other.displayOptions_);
    if (other.has_.collectionsMode) setCollectionsMode(other.collectionsMode_);
    if (other.searchString_) searchString_ = other.searchString_;
    // [A, B] merged with [C, A] becomes [A, B, C, A]: order is kept and duplicates stay.
    searchPlaces_.insert(searchPlaces_.end(), other.searchPlaces_.begin(), other.searchPlaces_.end());
    if (other.has_.selectedPlaceIndex) setSelectedPlaceIndex(other.selectedPlaceIndex_);
    if (other.has_.isPresentingSelectedPlace) setIsPresentingSelectedPlace(other.isPresentingSelectedPlace_);
    mergeRecord(directionsPlan_, other.directionsPlan_);
    mergeRecord(droppedPin_, other.droppedPin_);
    if (other.has_.isDroppedPinSelected) setIsDroppedPinSelected(other.isDroppedPinSelected_);
    if (other.has_.isDroppedPinPresented) setIsDroppedPinPresented(other.isDroppedPinPresented_);
    mergeRecord(presentedMapItem_, other.presentedMapItem_);
    mergeRecord(searchCategoryStorage_, other.searchCategoryStorage_);
    if (other.has_.selectedTransitFeatureID) setSelectedTransitFeatureID(other.selectedTransitFeatureID_);
    if (other.selectedTransitLineName_) selectedTransitLineName_ = other.selectedTransitLineName_;
}

// ---- equality, hash, printing ----

bool MapsActivity::sameFields(const MapsActivity& o) const {
    // Two absent scalars are equal whatever the members hold; the values are compared just when
    // both are present.
    auto scalar = [](bool hasA, auto a, bool hasB, auto b) { return hasA == hasB && (!hasA || a == b); };
    return displayOptions_ == o.displayOptions_ && scalar(has_.collectionsMode, collectionsMode_,
                                                          o.has_.collectionsMode, o.collectionsMode_) &&
           searchString_ == o.searchString_ && searchPlaces_ == o.searchPlaces_ &&
           scalar(has_.selectedPlaceIndex, selectedPlaceIndex_, o.has_.selectedPlaceIndex, o.selectedPlaceIndex_) &&
           scalar(has_.isPresentingSelectedPlace, isPresentingSelectedPlace_, o.has_.isPresentingSelectedPlace,
                  o.isPresentingSelectedPlace_) &&
           directionsPlan_ == o.directionsPlan_ && droppedPin_ == o.droppedPin_ &&
           scalar(has_.isDroppedPinSelected, isDroppedPinSelected_, o.has_.isDroppedPinSelected,
                  o.isDroppedPinSelected_) &&
           scalar(has_.isDroppedPinPresented, isDroppedPinPresented_, o.has_.isDroppedPinPresented,
                  o.isDroppedPinPresented_) &&
           presentedMapItem_ == o.presentedMapItem_ && searchCategoryStorage_ == o.searchCategoryStorage_ &&
           scalar(has_.selectedTransitFeatureID, selectedTransitFeatureID_, o.has_.selectedTransitFeatureID,
                  o.selectedTransitFeatureID_) &&
           selectedTransitLineName_ == o.selectedTransitLineName_;
}

bool MapsActivity::isEqual(const kestros::Object& other) const {
    // The types must match exactly, so an object of a derived class is unequal to a plain
    // MapsActivity, and the cast below is valid.
    if (typeid(other) != typeid(*this)) return false;
    return sameFields(static_cast<const MapsActivity&>(other));
}

// Combines one 32-bit hash per present field with XOR. The presence rules are those of sameFields
// and absent fields add 0, so a leftover value behind a cleared flag cannot make equal records
// hash differently.
std::size_t MapsActivity::hash() const {
    uint32_t h = 0;
    if (displayOptions_) h ^= displayOptions_->hash();
    h ^= scalarHash(has_.collectionsMode, uint32_t(collectionsMode_));
    if (searchString_) h ^= records::fnv32(*searchString_);
    if (!searchPlaces_.empty()) {
        uint32_t list = 0;
        // Multiplying by 31 makes the order of places count, as it does in sameFields: place
        // hashes 1 and 2 give 33, while 2 and 1 give 63. Overflow wraps in uint32_t.
        for (const auto& place : searchPlaces_) list = list * 31 + place.hash();
        h ^= list;
    }
    h ^= scalarHash(has_.selectedPlaceIndex, selectedPlaceIndex_);
    h ^= scalarHash(has_.isPresentingSelectedPlace, isPresentingSelectedPlace_);
    if (directionsPlan_) h ^= directionsPlan_->hash();
    if (droppedPin_) h ^= droppedPin_->hash();
    h ^= scalarHash(has_.isDroppedPinSelected, isDroppedPinSelected_);
    h ^= scalarHash(has_.isDroppedPinPresented, isDroppedPinPresented_);
    if (presentedMapItem_) h ^= presentedMapItem_->hash();
    if (searchCategoryStorage_) h ^= searchCategoryStorage_->hash();
    h ^= scalarHash(has_.selectedTransitFeatureID, selectedTransitFeatureID_);
    if (selectedTransitLineName_) h ^= records::fnv32(*selectedTransitLineName_);
    return h;
}

Value MapsActivity::dictionaryRepresentation() const {
    std::vector<Entry> e;
    if (displayOptions_) e.emplace_back("displayOptions", displayOptions_->dictionaryRepresentation());
    // The mode appears as text, or as the unknown form with its number, unlike the byte form,
    // which carries the integer.
    if (has_.collectionsMode) e.emplace_back("collectionsMode", Value(MapsActivityCollectionsModeName(collectionsMode_)));
    if (searchString_) e.emplace_back("searchString", Value(*searchString_));
    if (!searchPlaces_.empty()) {
        std::vector<Value> places;
        places.reserve(searchPlaces_.size());
        for (const auto& place : searchPlaces_) places.push_back(place.dictionaryRepresentation());
        e.emplace_back("searchPlaces", Value::array(std::move(places)));
    }
    if (has_.selectedPlaceIndex) e.emplace_back("selectedPlaceIndex", Value(selectedPlaceIndex_));
    if (has_.isPresentingSelectedPlace) e.emplace_back("isPresentingSelectedPlace", Value(isPresentingSelectedPlace_));
    if (directionsPlan_) e.emplace_back("directionsPlan", directionsPlan_->dictionaryRepresentation());
    if (droppedPin_) e.emplace_back("droppedPin", droppedPin_->dictionaryRepresentation());
    if (has_.isDroppedPinSelected) e.emplace_back("isDroppedPinSelected", Value(isDroppedPinSelected_));
    if (has_.isDroppedPinPresented) e.emplace_back("isDroppedPinPresented", Value(isDroppedPinPresented_));
    if (presentedMapItem_) e.emplace_back("presentedMapItem", presentedMapItem_->dictionaryRepresentation());
    if (searchCategoryStorage_)
        e.emplace_back("searchCategoryStorage", searchCategoryStorage_->dictionaryRepresentation());
    if (has_.selectedTransitFeatureID) e.emplace_back("selectedTransitFeatureID", Value(selectedTransitFeatureID_));
    if (selectedTransitLineName_) e.emplace_back("selectedTransitLineName", Value(*selectedTransitLineName_));
    return Value::dictionary(std::move(e));
}

// The base class's text comes first, then the dictionary, so a printed record shows just the
// fields that are set.
std::string MapsActivity::description() const {
    return Object::description() + " " + dictionaryRepresentation().description();
}

}  // namespace peltomaps
