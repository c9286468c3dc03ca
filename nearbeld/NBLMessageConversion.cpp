/*
 * Converts payload values in both directions by recursing through arrays and dictionaries. A value
 * with no counterpart comes back as none or nullptr, and the enclosing container leaves it out, so
 * one odd element does not spoil the rest. The trip is not symmetric: every number leaves as a
 * signed 64-bit integer, and an attribute UUID leaves as plain data.
 */
#include "nearbeld/NBLMessageConversion.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nearbeld/NBLLog.h"

namespace nearbeld {

using namespace kestros::qpc;

Object convertMessageToObject(const qpc_object_t& message) {
    switch (qpc_get_type(message)) {
    case QPC_TYPE_INT64: return Object::int64(qpc_int64_get_value(message));
    case QPC_TYPE_UINT64: return Object::uint64(qpc_uint64_get_value(message));
    case QPC_TYPE_BOOL: return Object::boolean(qpc_bool_get_value(message));
    case QPC_TYPE_STRING:
        // The explicit length keeps NUL bytes inside a string value, unlike dictionary keys, which
        // are cut at the first NUL.
        return Object::text(std::string(qpc_string_get_string_ptr(message), qpc_string_get_length(message)));
    case QPC_TYPE_DATA: {
        const auto* p = static_cast<const uint8_t*>(qpc_data_get_bytes_ptr(message));
        return Object::bytes(std::vector<uint8_t>(p, p + qpc_data_get_length(message)));
    }
    case QPC_TYPE_UUID: return Object::uuid(qpc_uuid_get_bytes(message));
    case QPC_TYPE_ARRAY: {
        std::vector<Object> items;
        for (size_t i = 0, n = qpc_array_get_count(message); i < n; ++i) {
            Object item = convertMessageToObject(qpc_array_get_value(message, i));
            // Skipping closes the gap: three elements with an unknown one in the middle give an
            // array of two, so later indexes shift down.
            if (!item.isNone()) items.push_back(std::move(item));
        }
        return Object::array(std::move(items));
    }
    case QPC_TYPE_DICTIONARY: {
        // A message's keys are distinct, so entries are taken as they come rather than searched one
        // by one. Only a key holding a NUL can clash, once cut to its text: the later value then
        // replaces the earlier one in place.
        std::vector<std::pair<Object, Object>> entries;
        entries.reserve(message->entries().size());
        std::unordered_map<std::string, size_t> cut;
        bool anyCut = false;
        for (const auto& [k, value] : message->entries()) {
            Object v = convertMessageToObject(value);
            // Dropped before the key is looked at, so an unknown value never replaces an earlier
            // one under the same cut key.
            if (v.isNone()) continue;
            std::string key(k.c_str());
            if (key.size() != k.size() && !anyCut) {
                anyCut = true;
                // The index is built only when the first shortened key turns up, from the entries
                // taken so far; ordinary messages never pay for it.
                for (size_t i = 0; i < entries.size(); ++i) cut.emplace(entries[i].first.textValue(), i);
            }
            if (anyCut) {
                // entries.size() is the position the new entry is about to take. With keys "a",
                // "b\0x" and "b", the second is cut to "b" and stored at 1; the third then fails
                // to insert and overwrites the value at 1.
                auto [it, added] = cut.emplace(key, entries.size());
                if (!added) {
                    entries[it->second].second = std::move(v);
                    continue;
                }
            }
            entries.emplace_back(Object::text(std::move(key)), std::move(v));
        }
        return Object::dictionaryOf(std::move(entries));
    }
    default:
        NBLLog(kNBLLogError, "Unknown QPC type: {}", static_cast<const void*>(message.get()));
        return Object();
    }
}

qpc_object_t convertObjectToMessage(const Object& object) {
    switch (object.kind()) {
    case Object::Kind::Text: return qpc_string_create(object.textValue().c_str());
    case Object::Kind::Bytes:
    case Object::Kind::AttributeUuid:
        return qpc_data_create(object.bytesValue().data(), object.bytesValue().size());
    // No length is passed; Object::uuid is the one factory for this kind and it stores exactly 16
    // bytes.
    case Object::Kind::Uuid: return qpc_uuid_create(object.bytesValue().data());
    case Object::Kind::Int64:
    case Object::Kind::UInt64:
    case Object::Kind::Bool:
    // int64Value does the narrowing: a double 2.9 is sent as 2, and an unsigned 2^64-1 as -1.
    case Object::Kind::Double: return qpc_int64_create(object.int64Value());
    case Object::Kind::Array: {
        auto a = qpc_array_create();
        for (const auto& item : object.items())
            if (auto v = convertObjectToMessage(item)) qpc_array_append_value(a, v);
        return a;
    }
    case Object::Kind::Dictionary: {
        auto d = qpc_dictionary_create();
        for (size_t i = 0; i < object.count(); ++i) {
            // Message keys are strings, so an entry under any other kind of key is left out
            // together with its value.
            if (object.keyAt(i).kind() != Object::Kind::Text) continue;
            if (auto v = convertObjectToMessage(object.valueAt(i)))
                qpc_dictionary_set_value(d, object.keyAt(i).textValue().c_str(), v);
        }
        return d;
    }
    // Reached by none and Other.
    default: return nullptr;
    }
}

}  // namespace nearbeld
