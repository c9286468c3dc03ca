#pragma once

// The stored reference to one postal address of a contact: the contact's record number and the
// address's identifier within the contact's list, with a sort position and a sync identifier
// that travel with it.
//
// Wire (protocol buffers; each field only when present, in this order):
//   1 recordID varint (int32, sign-extended: -1 takes ten bytes), 2 addressID varint (the same),
//   3 syncIdentifier length-delimited UTF-8, 4 position 64-bit little-endian double.
// Reading takes tags 1 to 4 by these encodings whatever wire type their key states; an end-group
// key stops it; other tags are skipped by their wire type, and a skip that fails fails the read.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/base/Object.h"
#include "kestros/pb/Wire.h"
#include "kestros/plist/Value.h"

namespace peltomaps {

class PersistentAddressBookAddress : public kestros::Object {
public:
    PersistentAddressBookAddress() = default;

    double position() const { return position_; }
    void setPosition(double position) {
        position_ = position;
        has_.position = true;
    }
    bool hasPosition() const { return has_.position; }
    void setHasPosition(bool has) { has_.position = has; }

    int32_t addressID() const { return addressID_; }
    void setAddressID(int32_t addressID) {
        addressID_ = addressID;
        has_.addressID = true;
    }
    bool hasAddressID() const { return has_.addressID; }
    void setHasAddressID(bool has) { has_.addressID = has; }

    int32_t recordID() const { return recordID_; }
    void setRecordID(int32_t recordID) {
        recordID_ = recordID;
        has_.recordID = true;
    }
    bool hasRecordID() const { return has_.recordID; }
    void setHasRecordID(bool has) { has_.recordID = has; }

    const std::optional<std::string>& syncIdentifier() const { return syncIdentifier_; }
    void setSyncIdentifier(std::optional<std::string> syncIdentifier) { syncIdentifier_ = std::move(syncIdentifier); }
    bool hasSyncIdentifier() const { return syncIdentifier_.has_value(); }

    // False when the reader reports an error or a skip fails; the fields read so far stay set.
    bool readFrom(kestros::pb::Reader& reader);
    void writeTo(kestros::pb::Writer& writer) const;
    std::vector<uint8_t> data() const;

    // Every present field into other / every field present in other into this one.
    void copyTo(PersistentAddressBookAddress& other) const;
    void mergeFrom(const PersistentAddressBookAddress& other);
    // A new object of the receiver's class with the present fields.
    virtual std::shared_ptr<PersistentAddressBookAddress> copy() const;

    // Equal only to an object of exactly the same class with the same present fields.
    bool isEqual(const kestros::Object& other) const override;
    std::size_t hash() const override;
    // The present fields under "recordID", "addressID", "syncIdentifier" and "position".
    kestros::plist::Value dictionaryRepresentation() const;
    // "<base description> <dictionary>".
    std::string description() const override;

protected:
    bool sameFields(const PersistentAddressBookAddress& other) const;

private:
    struct Has {
        bool position : 1 = false;
        bool addressID : 1 = false;
        bool recordID : 1 = false;
    };
    double position_ = 0;
    int32_t addressID_ = 0;
    int32_t recordID_ = 0;
    std::optional<std::string> syncIdentifier_;
    Has has_;
};

}  // namespace peltomaps
