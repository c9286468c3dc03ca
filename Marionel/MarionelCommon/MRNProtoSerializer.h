#pragma once

// Property lists to and from the typed-value tree that carries them to the phone
// (MRNProtoMarionelPlist of MRNProtoMarionelObject), and cache messages to and from one typed
// value. Stateless.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Marionel/Generated/MRNProtoMarionelObject.h"
#include "Marionel/Generated/MRNProtoMarionelPlist.h"
#include "kestros/plist/Value.h"

namespace marionel {

struct MRNCacheMessage;

enum MRNProtoSerializerType : int32_t {
    MRNProtoSerializerTypeCacheMessage = 1,
    MRNProtoSerializerTypeString = 2,
    MRNProtoSerializerTypeObject = 3,
    MRNProtoSerializerTypeData = 4,
    MRNProtoSerializerTypeNumber = 5,
    MRNProtoSerializerTypeBool = 6,
    MRNProtoSerializerTypeInt = 7,
    MRNProtoSerializerTypeUnsignedInt = 8,
    MRNProtoSerializerTypeChar = 9,
    MRNProtoSerializerTypeShort = 10,
    MRNProtoSerializerTypeReserved = 11,
    MRNProtoSerializerTypeLong = 12,
    MRNProtoSerializerTypeFloat = 13,
    MRNProtoSerializerTypeDouble = 14,
    MRNProtoSerializerTypeLongLong = 15,
    MRNProtoSerializerTypeDictionary = 16,
    MRNProtoSerializerTypeArray = 17,
};

class MRNProtoSerializer {
public:
    // One keyed element per entry, in the dictionary's order; empty for an empty or absent one.
    // None when any value, at any depth, cannot be encoded (logged): nothing is sent in part.
    static std::optional<MRNProtoMarionelPlist> encodedDictionary(const kestros::plist::Value& dictionary);
    static std::optional<MRNProtoMarionelPlist> encodedArray(const kestros::plist::Value& array);
    // As above, with the empty list for one that cannot be encoded: a caller that sends a
    // non-empty dictionary and gets no bytes has nothing to send.
    static MRNProtoMarionelPlist mrnPlistWithDictionary(const kestros::plist::Value& dictionary);
    static MRNProtoMarionelPlist mrnPlistWithArray(const kestros::plist::Value& array);
    // Elements that cannot be read are skipped (logged where their value field is empty).
    static kestros::plist::Value dictionaryWithMRNPlist(const MRNProtoMarionelPlist* plist);
    static kestros::plist::Value arrayWithMRNPlist(const MRNProtoMarionelPlist* plist);

    static MRNProtoMarionelObject protoMRNObjectWithString(const std::string& value, const std::optional<std::string>& key);
    static MRNProtoMarionelObject protoMRNObjectWithData(const std::vector<uint8_t>& value, const std::optional<std::string>& key);
    static MRNProtoMarionelObject protoMRNObjectWithObject(const std::vector<uint8_t>& archive, const std::optional<std::string>& key);
    // A number (a boolean included), its subtype chosen from its kind.
    static MRNProtoMarionelObject protoMRNObjectWithNumber(const kestros::plist::Value& number, const std::optional<std::string>& key);
    static MRNProtoMarionelObject protoMRNObjectWithDictionary(const kestros::plist::Value& dictionary, const std::optional<std::string>& key);
    static MRNProtoMarionelObject protoMRNObjectWithArray(const kestros::plist::Value& array, const std::optional<std::string>& key);
    static kestros::plist::Value numberWithMRNProtoMarionelObject(const MRNProtoMarionelObject& object);

    // The bytes of a type-1 element carrying the cache message's peer form.
    static std::optional<std::vector<uint8_t>> dataWithObject(const MRNCacheMessage* message);
    // The cache message of bytes that decode to a type-1 element; none otherwise.
    static std::optional<MRNCacheMessage> objectWithData(std::span<const uint8_t> bytes);
};

}  // namespace marionel
