/*
 * Reads, writes, copies, compares and hashes an address reference in which any field may be
 * absent. Numbers mark their presence with a flag in has_, the sync identifier by being an
 * optional, and writing, copying, comparing, hashing and the dictionary all check that before
 * using a value. What writeTo emits, readFrom takes back through setters that raise the flags. A
 * new field has to be added to each of these methods, and hash must stay in step with sameFields.
 */
#include "PeltoMaps/Contacts/PersistentAddressBookAddress.h"

#include <bit>
#include <cmath>
#include <functional>
#include <typeinfo>

namespace peltomaps {

namespace {
// These numbers are part of the stored bytes, so changing one makes existing records misread.
enum : uint32_t { kTagRecordID = 1, kTagAddressID = 2, kTagSyncIdentifier = 3, kTagPosition = 4 };
// Unsigned, so the product wraps modulo 2^32 instead of overflowing: an identifier of -1 gives
// 1640531535.
constexpr uint32_t kHashMultiplier = 2654435761u;
}  // namespace

// Nothing is cleared first, so reading into a filled object merges, and a repeated tag keeps its
// last value.
bool PersistentAddressBookAddress::readFrom(kestros::pb::Reader& reader) {
    while (reader.hasMoreData() && !reader.hasError()) {
        uint32_t field = 0;
        uint8_t wire = 0;
        if (!reader.readKey(field, wire)) break;
        if (wire == kestros::pb::kWireEndGroup) break;
        // A value that runs past the end sets no field: those read before it stay.
        switch (field) {
        case kTagRecordID: {
            const uint64_t v = reader.readVarint();
            // Keeps the low 32 bits, which undoes the sign extension: 0xFFFFFFFFFFFFFFFF becomes
            // -1.
            if (!reader.hasError()) setRecordID(int32_t(uint32_t(v)));
            break;
        }
        case kTagAddressID: {
            const uint64_t v = reader.readVarint();
            if (!reader.hasError()) setAddressID(int32_t(uint32_t(v)));
            break;
        }
        case kTagSyncIdentifier: {
            const auto bytes = reader.readLengthDelimited();
            // An empty value still counts as present, unlike a missing tag.
            if (!reader.hasError()) syncIdentifier_ = std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            break;
        }
        case kTagPosition: {
            const uint64_t v = reader.readFixed64();
            if (!reader.hasError()) setPosition(std::bit_cast<double>(v));
            break;
        }
        default:
            if (!reader.skip(field, wire)) return false;
        }
    }
    return !reader.hasError();
}

void PersistentAddressBookAddress::writeTo(kestros::pb::Writer& writer) const {
    if (has_.recordID) writer.writeInt32(kTagRecordID, recordID_);
    if (has_.addressID) writer.writeInt32(kTagAddressID, addressID_);
    if (syncIdentifier_) writer.writeString(kTagSyncIdentifier, *syncIdentifier_);
    if (has_.position) writer.writeDouble(kTagPosition, position_);
}

std::vector<uint8_t> PersistentAddressBookAddress::data() const {
    kestros::pb::Writer writer;
    writeTo(writer);
    return writer.take();
}

// Fields absent here leave those of other alone: a position of 2 there survives when this one has
// none.
void PersistentAddressBookAddress::copyTo(PersistentAddressBookAddress& other) const {
    if (has_.position) other.setPosition(position_);
    if (has_.addressID) other.setAddressID(addressID_);
    if (has_.recordID) other.setRecordID(recordID_);
    if (syncIdentifier_) other.setSyncIdentifier(syncIdentifier_);
}

void PersistentAddressBookAddress::mergeFrom(const PersistentAddressBookAddress& other) { other.copyTo(*this); }

// Makes the base class whatever the receiver is, so a subclass must override it to keep its type.
std::shared_ptr<PersistentAddressBookAddress> PersistentAddressBookAddress::copy() const {
    auto made = std::make_shared<PersistentAddressBookAddress>();
    copyTo(*made);
    return made;
}

// A value left behind a lowered flag is ignored. A NaN position makes a record unequal even to
// itself.
bool PersistentAddressBookAddress::sameFields(const PersistentAddressBookAddress& other) const {
    if (has_.position != other.has_.position || (has_.position && position_ != other.position_)) return false;
    if (has_.addressID != other.has_.addressID || (has_.addressID && addressID_ != other.addressID_)) return false;
    if (has_.recordID != other.has_.recordID || (has_.recordID && recordID_ != other.recordID_)) return false;
    return syncIdentifier_ == other.syncIdentifier_;
}

bool PersistentAddressBookAddress::isEqual(const kestros::Object& other) const {
    // The exact class match also makes the downcast below valid.
    if (typeid(other) != typeid(*this)) return false;
    return sameFields(static_cast<const PersistentAddressBookAddress&>(other));
}

std::size_t PersistentAddressBookAddress::hash() const {
    // Absent fields add nothing, so an empty record hashes to 0.
    std::size_t h = 0;
    if (has_.recordID) h ^= std::size_t(uint32_t(recordID_) * kHashMultiplier);
    if (has_.addressID) h ^= std::size_t(uint32_t(addressID_) * kHashMultiplier);
    if (syncIdentifier_) h ^= std::hash<std::string>()(*syncIdentifier_);
    // Equal values hash alike: 0 and -0 compare equal.
    if (has_.position) h ^= std::hash<double>()(position_ == 0 ? 0.0 : position_);
    return h;
}

kestros::plist::Value PersistentAddressBookAddress::dictionaryRepresentation() const {
    std::vector<kestros::plist::Entry> entries;
    if (has_.recordID) entries.push_back({"recordID", kestros::plist::Value(recordID_)});
    if (has_.addressID) entries.push_back({"addressID", kestros::plist::Value(addressID_)});
    if (syncIdentifier_) entries.push_back({"syncIdentifier", kestros::plist::Value(*syncIdentifier_)});
    if (has_.position) entries.push_back({"position", kestros::plist::Value(position_)});
    return kestros::plist::Value::dictionary(std::move(entries));
}

std::string PersistentAddressBookAddress::description() const {
    // The qualified call bypasses virtual dispatch; unqualified, this method would call itself
    // without end.
    return Object::description() + " " + dictionaryRepresentation().description();
}

}  // namespace peltomaps
