#include "Marionel/MarionelCommon/MRNProtoSerializer.h"

#include "Marionel/Generated/MRNCacheMessage.h"
#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/MarionelCommon/MRNUtils.h"

namespace marionel {

using kestros::plist::NumberKind;
using kestros::plist::Value;

namespace {

constexpr const char* kReadDictionary = "MRNProtoSerializer::dictionaryWithMRNPlist";
constexpr const char* kReadArray = "MRNProtoSerializer::arrayWithMRNPlist";
// Lists from the phone nest lists in their bytes; a bound keeps a hostile one from exhausting the
// stack or memory (each level holds a copy of what lies below it).
constexpr int kMaxNesting = 32;

Value readDictionary(const MRNProtoMarionelPlist* plist, int depth);
Value readArray(const MRNProtoMarionelPlist* plist, int depth);

// A value that cannot be encoded, at any depth, fails the whole list: a message sent without
// some of its entries would tell the receiver something other than what was meant.
std::optional<MRNProtoMarionelObject> elementFor(const Value& v, const std::optional<std::string>& key) {
    if (v.isString()) return MRNProtoSerializer::protoMRNObjectWithString(v.stringValue(), key);
    if (v.isNumber() || v.isBool()) return MRNProtoSerializer::protoMRNObjectWithNumber(v, key);
    if (v.isData()) return MRNProtoSerializer::protoMRNObjectWithData(v.dataValue(), key);
    if (v.isDictionary() || v.isArray()) {
        auto nested = v.isDictionary() ? MRNProtoSerializer::encodedDictionary(v) : MRNProtoSerializer::encodedArray(v);
        if (!nested) return std::nullopt;
        MRNProtoMarionelObject o;
        o.setType(v.isDictionary() ? MRNProtoSerializerTypeDictionary : MRNProtoSerializerTypeArray);
        if (key) o.setKey(*key);
        o.setObject(nested->data());
        return o;
    }
    // Anything else travels as its keyed archive. Of the rest only a date reads back on the other
    // side: a null or an archive reference would arrive as nothing, so it is not encodable either.
    auto archive = v.isDate() ? MRNUtils::serializeObject(v) : std::nullopt;
    if (!archive) {
        MRNLog(kMRNLogError, "MRNProtoSerializer: cannot encode the value {} of key {}", v.description(),
               key.value_or("(none)"));
        return std::nullopt;
    }
    return MRNProtoSerializer::protoMRNObjectWithObject(*archive, key);
}

std::optional<MRNProtoMarionelPlist> nestedList(const MRNProtoMarionelObject& o) {
    return MRNProtoMarionelPlist::fromData(o.object());
}

// The value of one element, or none when it is skipped.
std::optional<Value> valueOf(const MRNProtoMarionelObject& o, const char* operation, int depth) {
    switch (o.type()) {
        case MRNProtoSerializerTypeString:
            if (!o.hasText()) {
                MRNLog(kMRNLogError, "{}, MRNProtoSerializerTypeString, text field is empty", operation);
                return std::nullopt;
            }
            return Value(o.text());
        case MRNProtoSerializerTypeNumber:
            return MRNProtoSerializer::numberWithMRNProtoMarionelObject(o);
        case MRNProtoSerializerTypeData:
            if (!o.hasObject()) {
                MRNLog(kMRNLogError, "{}, MRNProtoSerializerTypeData, object field is empty", operation);
                return std::nullopt;
            }
            return Value::data(o.object());
        case MRNProtoSerializerTypeArray:
        case MRNProtoSerializerTypeDictionary: {
            if (!o.hasObject()) {
                MRNLog(kMRNLogError, "{}, MRNProtoSerializerTypeData, object field is empty", operation);
                return std::nullopt;
            }
            // Bytes that do not decode, and lists nested too deeply, give an empty container in
            // their place.
            std::optional<MRNProtoMarionelPlist> list;
            if (depth < kMaxNesting) list = nestedList(o);
            else MRNLog(kMRNLogError, "{}, lists nested deeper than {} levels left empty", operation, kMaxNesting);
            const MRNProtoMarionelPlist* p = list ? &*list : nullptr;
            return o.type() == MRNProtoSerializerTypeArray ? readArray(p, depth + 1) : readDictionary(p, depth + 1);
        }
        case MRNProtoSerializerTypeObject:
            if (!o.hasObject()) {
                MRNLog(kMRNLogError, "{}, MRNProtoSerializerTypeObject, object field is empty", operation);
                return std::nullopt;
            }
            return MRNUtils::deserializeObject(o.object());
        default:
            return std::nullopt;
    }
}

Value readDictionary(const MRNProtoMarionelPlist* plist, int depth) {
    kestros::plist::Dictionary out;
    if (!plist) return out.freeze();
    for (const auto& o : plist->objects()) {
        if (!o.hasKey()) continue;  // no value is stored under an absent key
        auto v = valueOf(o, kReadDictionary, depth);
        if (!v) continue;
        out.set(o.key(), std::move(*v));  // a later element replaces an earlier one
    }
    return out.freeze();
}

Value readArray(const MRNProtoMarionelPlist* plist, int depth) {
    std::vector<Value> out;
    if (plist)
        for (const auto& o : plist->objects())
            if (auto v = valueOf(o, kReadArray, depth)) out.push_back(std::move(*v));
    return Value::array(std::move(out));
}

}  // namespace

std::optional<MRNProtoMarionelPlist> MRNProtoSerializer::encodedDictionary(const Value& dictionary) {
    MRNProtoMarionelPlist list;
    for (const auto& [key, value] : dictionary.entries()) {
        auto e = elementFor(value, key);
        if (!e) return std::nullopt;
        list.addObject(std::move(*e));
    }
    return list;
}

std::optional<MRNProtoMarionelPlist> MRNProtoSerializer::encodedArray(const Value& array) {
    MRNProtoMarionelPlist list;
    for (const auto& value : array.elements()) {
        auto e = elementFor(value, std::nullopt);
        if (!e) return std::nullopt;
        list.addObject(std::move(*e));
    }
    return list;
}

MRNProtoMarionelPlist MRNProtoSerializer::mrnPlistWithDictionary(const Value& dictionary) {
    return encodedDictionary(dictionary).value_or(MRNProtoMarionelPlist());
}

MRNProtoMarionelPlist MRNProtoSerializer::mrnPlistWithArray(const Value& array) {
    return encodedArray(array).value_or(MRNProtoMarionelPlist());
}

Value MRNProtoSerializer::dictionaryWithMRNPlist(const MRNProtoMarionelPlist* plist) { return readDictionary(plist, 0); }

Value MRNProtoSerializer::arrayWithMRNPlist(const MRNProtoMarionelPlist* plist) { return readArray(plist, 0); }

namespace {
MRNProtoMarionelObject element(int32_t type, const std::optional<std::string>& key) {
    MRNProtoMarionelObject o;
    o.setType(type);
    if (key) o.setKey(*key);
    return o;
}
}  // namespace

MRNProtoMarionelObject MRNProtoSerializer::protoMRNObjectWithString(const std::string& value,
                                                                    const std::optional<std::string>& key) {
    auto o = element(MRNProtoSerializerTypeString, key);
    o.setText(value);
    return o;
}

MRNProtoMarionelObject MRNProtoSerializer::protoMRNObjectWithData(const std::vector<uint8_t>& value,
                                                                  const std::optional<std::string>& key) {
    auto o = element(MRNProtoSerializerTypeData, key);
    o.setObject(value);
    return o;
}

MRNProtoMarionelObject MRNProtoSerializer::protoMRNObjectWithObject(const std::vector<uint8_t>& archive,
                                                                    const std::optional<std::string>& key) {
    auto o = element(MRNProtoSerializerTypeObject, key);
    o.setObject(archive);
    return o;
}

MRNProtoMarionelObject MRNProtoSerializer::protoMRNObjectWithNumber(const Value& n, const std::optional<std::string>& key) {
    auto o = element(MRNProtoSerializerTypeNumber, key);
    if (n.isBool()) {
        o.setSubtype(MRNProtoSerializerTypeBool);
        o.setNbool(n.boolValue());
        return o;
    }
    switch (n.numberKind()) {
        case NumberKind::Int:
            o.setSubtype(MRNProtoSerializerTypeInt);
            o.setNint64(int64_t(int32_t(n.asInt64())));
            break;
        case NumberKind::UInt:
            o.setSubtype(MRNProtoSerializerTypeUnsignedInt);
            o.setNuint64(uint64_t(uint32_t(n.asUInt64())));
            break;
        case NumberKind::Char:
            o.setSubtype(MRNProtoSerializerTypeChar);
            o.setNint32(int32_t(int8_t(n.asInt64())));
            break;
        case NumberKind::Short:
            o.setSubtype(MRNProtoSerializerTypeShort);
            o.setNint32(int32_t(int16_t(n.asInt64())));
            break;
        case NumberKind::Long:  // 32-bit on this device
            o.setSubtype(MRNProtoSerializerTypeLong);
            o.setNint64(int64_t(int32_t(n.asInt64())));
            break;
        case NumberKind::Float:
            o.setSubtype(MRNProtoSerializerTypeFloat);
            o.setNfloat(float(n.asDouble()));
            break;
        case NumberKind::Double:
            o.setSubtype(MRNProtoSerializerTypeDouble);
            o.setNdouble(n.asDouble());
            break;
        default:  // 64-bit and the other unsigned kinds, as a signed 64-bit integer
            o.setSubtype(MRNProtoSerializerTypeLongLong);
            o.setNint64(isUnsignedKind(n.numberKind()) ? int64_t(n.asUInt64()) : n.asInt64());
            break;
    }
    return o;
}

MRNProtoMarionelObject MRNProtoSerializer::protoMRNObjectWithDictionary(const Value& dictionary,
                                                                        const std::optional<std::string>& key) {
    auto o = element(MRNProtoSerializerTypeDictionary, key);
    o.setObject(mrnPlistWithDictionary(dictionary).data());  // empty when it cannot be encoded
    return o;
}

MRNProtoMarionelObject MRNProtoSerializer::protoMRNObjectWithArray(const Value& array,
                                                                   const std::optional<std::string>& key) {
    auto o = element(MRNProtoSerializerTypeArray, key);
    o.setObject(mrnPlistWithArray(array).data());  // empty when it cannot be encoded
    return o;
}

Value MRNProtoSerializer::numberWithMRNProtoMarionelObject(const MRNProtoMarionelObject& o) {
    // The has-flags are not looked at: a missing field reads as 0.
    switch (o.subtype()) {
        case MRNProtoSerializerTypeBool: return Value(o.nbool());
        case MRNProtoSerializerTypeInt: return Value(o.nint64());
        case MRNProtoSerializerTypeUnsignedInt: return Value(o.nuint64());
        case MRNProtoSerializerTypeChar: return Value::number(int8_t(o.nint32()), NumberKind::Char);
        case MRNProtoSerializerTypeShort: return Value::number(int16_t(o.nint32()), NumberKind::Short);
        case MRNProtoSerializerTypeFloat: return Value(o.nfloat());
        case MRNProtoSerializerTypeDouble: return Value(o.ndouble());
        default: return Value(o.nint64());  // 11, 12, 15 and every unknown subtype
    }
}

std::optional<std::vector<uint8_t>> MRNProtoSerializer::dataWithObject(const MRNCacheMessage* message) {
    if (!message) return std::nullopt;
    auto o = element(MRNProtoSerializerTypeCacheMessage, std::nullopt);
    o.setCacheMessage(message->toProto());
    return o.data();
}

std::optional<MRNCacheMessage> MRNProtoSerializer::objectWithData(std::span<const uint8_t> bytes) {
    auto o = MRNProtoMarionelObject::fromData(bytes);
    if (!o || o->type() != MRNProtoSerializerTypeCacheMessage) return std::nullopt;
    return MRNCacheMessage::fromProto(o->cacheMessage());
}

}  // namespace marionel
