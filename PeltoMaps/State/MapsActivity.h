#pragma once

// The app state record: what the app shows, in a form another device or a later launch can
// rebuild. It is the hand-over payload (compressed, MapsActivityExtras.h) and the saved state
// (MapsSavedState.h).
//
// Wire (protocol buffers; each field only when present, in number order):
//   1 displayOptions (URL options), 2 collectionsMode (varint, signed 32-bit, sign-extended),
//   3 searchString, 4 searchPlaces (map-item storage, one field per element, in list order),
//   5 selectedPlaceIndex (varint, unsigned 64-bit), 6 isPresentingSelectedPlace (varint bool),
//   7 directionsPlan, 8 droppedPin, 9 isDroppedPinSelected, 10 isDroppedPinPresented (varint
//   bools), 11 presentedMapItem (map-item storage), 12 searchCategoryStorage,
//   13 selectedTransitFeatureID (varint, unsigned 64-bit), 14 selectedTransitLineName.
// A present embedded record without content is still written (length 0); an empty list is not.
// Reading takes fields 1 to 14 by these encodings whatever wire type their key states; a field
// that comes twice keeps the last value, except field 4, whose elements are appended; an
// end-group key stops it; other fields are skipped by their wire type. Truncated data, an
// embedded record that does not read, a skip that fails or more than kMaxSearchPlaces places fail
// the read; the fields read before stay.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "PeltoMaps/State/DirectionsPlan.h"
#include "kestros/base/Error.h"
#include "kestros/base/Object.h"
#include "kestros/maps/GeoRecords.h"
#include "kestros/pb/Wire.h"
#include "kestros/plist/Value.h"

namespace peltomaps {

// What an assembled record holds: each bit asks for one kind of content.
using MapsActivityFidelity = uint32_t;
inline constexpr MapsActivityFidelity MapsActivityFidelityPlaces = 0x1;          // places and the dropped pin
inline constexpr MapsActivityFidelity MapsActivityFidelityDisplayOptions = 0x2;  // camera, map type, tracking
inline constexpr MapsActivityFidelity MapsActivityFidelityFullPlaceData = 0x10;  // places with their optional data
// The saved state holds everything; the hand-over everything but full place data (and 0x20).
inline constexpr MapsActivityFidelity MapsActivityFidelityAll = 0x0FFFFFFF;
inline constexpr MapsActivityFidelity MapsActivityFidelityHandover = 0x0FFFFFCF;

// The stored form of a place at a fidelity: stripped of its optional data unless the fidelity
// asks for full place data.
kestros::maps::MapItemStorage MapsActivityPlaceStorage(const kestros::maps::GeoMapItem& place,
                                                       MapsActivityFidelity fidelity);

// Which list was open.
enum MapsActivityCollectionsMode : int32_t {
    MapsActivityCollectionsModeNone = 0,
    MapsActivityCollectionsModeBookmarks = 1,
    MapsActivityCollectionsModeRecents = 2,
    MapsActivityCollectionsModeContacts = 3,
};
// "None", "Bookmarks", "Recents", "Contacts"; "(unknown: N)" for any other value.
std::string MapsActivityCollectionsModeName(int32_t mode);

// Errors of the record's byte forms.
inline constexpr char kMapsActivityErrorDomain[] = "MapsActivityErrorDomain";
enum MapsActivityErrorCode : int64_t {
    kMapsActivityErrorBadRecord = 1,            // bytes that do not read as a record
    kMapsActivityErrorBadCompressedData = 2,    // bytes that are not one whole bzip2 stream
    kMapsActivityErrorDecompressedTooLarge = 3, // a stream that unpacks to more than the cap
};

class MapsActivity : public kestros::Object {
public:
    // More places than any list of results shows; a record from outside cannot hold more.
    static constexpr size_t kMaxSearchPlaces = kestros::maps::kMaxRecordListCount;

    MapsActivity() = default;

    // Serialize and parse (the parse fails when the bytes do not read; see above).
    std::vector<uint8_t> data() const;
    static kestros::Result<MapsActivity> initWithData(std::span<const uint8_t> bytes);
    bool readFrom(kestros::pb::Reader& reader);
    void writeTo(kestros::pb::Writer& writer) const;

    // ---- object fields: present when set ----
    const std::optional<kestros::maps::URLOptions>& displayOptions() const { return displayOptions_; }
    void setDisplayOptions(std::optional<kestros::maps::URLOptions> v) { displayOptions_ = std::move(v); }
    bool hasDisplayOptions() const { return displayOptions_.has_value(); }

    const std::optional<std::string>& searchString() const { return searchString_; }
    void setSearchString(std::optional<std::string> v) { searchString_ = std::move(v); }
    bool hasSearchString() const { return searchString_.has_value(); }

    const std::optional<DirectionsPlan>& directionsPlan() const { return directionsPlan_; }
    void setDirectionsPlan(std::optional<DirectionsPlan> v) { directionsPlan_ = std::move(v); }
    bool hasDirectionsPlan() const { return directionsPlan_.has_value(); }

    const std::optional<kestros::maps::DroppedPin>& droppedPin() const { return droppedPin_; }
    void setDroppedPin(std::optional<kestros::maps::DroppedPin> v) { droppedPin_ = std::move(v); }
    bool hasDroppedPin() const { return droppedPin_.has_value(); }

    const std::optional<kestros::maps::MapItemStorage>& presentedMapItem() const { return presentedMapItem_; }
    void setPresentedMapItem(std::optional<kestros::maps::MapItemStorage> v) { presentedMapItem_ = std::move(v); }
    bool hasPresentedMapItem() const { return presentedMapItem_.has_value(); }

    const std::optional<kestros::maps::SearchCategoryStorage>& searchCategoryStorage() const {
        return searchCategoryStorage_;
    }
    void setSearchCategoryStorage(std::optional<kestros::maps::SearchCategoryStorage> v) {
        searchCategoryStorage_ = std::move(v);
    }
    bool hasSearchCategoryStorage() const { return searchCategoryStorage_.has_value(); }

    const std::optional<std::string>& selectedTransitLineName() const { return selectedTransitLineName_; }
    void setSelectedTransitLineName(std::optional<std::string> v) { selectedTransitLineName_ = std::move(v); }
    bool hasSelectedTransitLineName() const { return selectedTransitLineName_.has_value(); }

    // ---- the places of the shown result list ----
    const std::vector<kestros::maps::MapItemStorage>& searchPlaces() const { return searchPlaces_; }
    void setSearchPlaces(std::vector<kestros::maps::MapItemStorage> v) { searchPlaces_ = std::move(v); }
    void addSearchPlaces(kestros::maps::MapItemStorage place) { searchPlaces_.push_back(std::move(place)); }
    void clearSearchPlaces() { searchPlaces_.clear(); }
    size_t searchPlacesCount() const { return searchPlaces_.size(); }
    // None for an index past the list.
    const kestros::maps::MapItemStorage* searchPlacesAtIndex(uint64_t index) const {
        return index < searchPlaces_.size() ? &searchPlaces_[size_t(index)] : nullptr;
    }
    void removeLastSearchPlace() {
        if (!searchPlaces_.empty()) searchPlaces_.pop_back();
    }
    // The place at selectedPlaceIndex, checked against the list: none when the index is absent or
    // past the list (a record from another device may carry any number).
    const kestros::maps::MapItemStorage* selectedSearchPlace() const {
        return has_.selectedPlaceIndex ? searchPlacesAtIndex(selectedPlaceIndex_) : nullptr;
    }

    // ---- scalars: a presence flag set by the setter and the reader ----
    // 0 (none) whenever its flag is clear.
    int32_t collectionsMode() const { return has_.collectionsMode ? collectionsMode_ : 0; }
    void setCollectionsMode(int32_t v) { collectionsMode_ = v, has_.collectionsMode = true; }
    bool hasCollectionsMode() const { return has_.collectionsMode; }
    void setHasCollectionsMode(bool has) { has_.collectionsMode = has; }

    uint64_t selectedPlaceIndex() const { return selectedPlaceIndex_; }
    void setSelectedPlaceIndex(uint64_t v) { selectedPlaceIndex_ = v, has_.selectedPlaceIndex = true; }
    bool hasSelectedPlaceIndex() const { return has_.selectedPlaceIndex; }
    void setHasSelectedPlaceIndex(bool has) { has_.selectedPlaceIndex = has; }

    bool isPresentingSelectedPlace() const { return isPresentingSelectedPlace_; }
    void setIsPresentingSelectedPlace(bool v) { isPresentingSelectedPlace_ = v, has_.isPresentingSelectedPlace = true; }
    bool hasIsPresentingSelectedPlace() const { return has_.isPresentingSelectedPlace; }
    void setHasIsPresentingSelectedPlace(bool has) { has_.isPresentingSelectedPlace = has; }

    bool isDroppedPinSelected() const { return isDroppedPinSelected_; }
    void setIsDroppedPinSelected(bool v) { isDroppedPinSelected_ = v, has_.isDroppedPinSelected = true; }
    bool hasIsDroppedPinSelected() const { return has_.isDroppedPinSelected; }
    void setHasIsDroppedPinSelected(bool has) { has_.isDroppedPinSelected = has; }

    bool isDroppedPinPresented() const { return isDroppedPinPresented_; }
    void setIsDroppedPinPresented(bool v) { isDroppedPinPresented_ = v, has_.isDroppedPinPresented = true; }
    bool hasIsDroppedPinPresented() const { return has_.isDroppedPinPresented; }
    void setHasIsDroppedPinPresented(bool has) { has_.isDroppedPinPresented = has; }

    uint64_t selectedTransitFeatureID() const { return selectedTransitFeatureID_; }
    void setSelectedTransitFeatureID(uint64_t v) { selectedTransitFeatureID_ = v, has_.selectedTransitFeatureID = true; }
    bool hasSelectedTransitFeatureID() const { return has_.selectedTransitFeatureID; }
    void setHasSelectedTransitFeatureID(bool has) { has_.selectedTransitFeatureID = has; }

    // ---- message operations ----
    // This record's present fields over other's; its places replace other's when it has any.
    void copyTo(MapsActivity& other) const;
    // Embedded records present in both are merged; other present fields of other replace these;
    // other's places are appended.
    void mergeFrom(const MapsActivity& other);
    std::shared_ptr<MapsActivity> copy() const { return std::make_shared<MapsActivity>(*this); }

    // Equal only to a record of exactly this class with the same present fields.
    bool isEqual(const kestros::Object& other) const override;
    std::size_t hash() const override;
    // One entry per present field under its name (the places only when there are any).
    kestros::plist::Value dictionaryRepresentation() const;
    // "<base description> <dictionary>".
    std::string description() const override;

private:
    bool sameFields(const MapsActivity& other) const;

    struct Has {
        bool collectionsMode : 1 = false;
        bool selectedPlaceIndex : 1 = false;
        bool isPresentingSelectedPlace : 1 = false;
        bool isDroppedPinSelected : 1 = false;
        bool isDroppedPinPresented : 1 = false;
        bool selectedTransitFeatureID : 1 = false;
    };
    std::optional<kestros::maps::URLOptions> displayOptions_;
    int32_t collectionsMode_ = 0;
    std::optional<std::string> searchString_;
    std::vector<kestros::maps::MapItemStorage> searchPlaces_;
    uint64_t selectedPlaceIndex_ = 0;
    bool isPresentingSelectedPlace_ = false;
    std::optional<DirectionsPlan> directionsPlan_;
    std::optional<kestros::maps::DroppedPin> droppedPin_;
    bool isDroppedPinSelected_ = false;
    bool isDroppedPinPresented_ = false;
    std::optional<kestros::maps::MapItemStorage> presentedMapItem_;
    std::optional<kestros::maps::SearchCategoryStorage> searchCategoryStorage_;
    uint64_t selectedTransitFeatureID_ = 0;
    std::optional<std::string> selectedTransitLineName_;
    Has has_;
};

}  // namespace peltomaps
