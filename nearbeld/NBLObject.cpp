/*
 * Implements a tagged value: each factory sets the kind and fills the one storage member that kind
 * uses, leaving the others at their defaults. Equality depends on that, since it compares every
 * member. Dictionaries share the items vector with arrays, storing key and value side by side, and
 * lookups scan it in order.
 */
#include "nearbeld/NBLObject.h"

#include <fmt/format.h>

namespace nearbeld {

Object Object::int64(int64_t v) {
    Object o;
    o.kind_ = Kind::Int64;
    o.i_ = v;
    return o;
}
Object Object::uint64(uint64_t v) {
    Object o;
    o.kind_ = Kind::UInt64;
    o.u_ = v;
    return o;
}
Object Object::boolean(bool v) {
    Object o;
    o.kind_ = Kind::Bool;
    // Stored as 1 or 0 in the integer member, so int64Value and description treat it like an
    // Int64.
    o.i_ = v ? 1 : 0;
    return o;
}
Object Object::real(double v) {
    Object o;
    o.kind_ = Kind::Double;
    o.d_ = v;
    return o;
}
Object Object::text(std::string v) {
    Object o;
    o.kind_ = Kind::Text;
    o.text_ = std::move(v);
    return o;
}
Object Object::bytes(std::vector<uint8_t> v) {
    Object o;
    o.kind_ = Kind::Bytes;
    o.bytes_ = std::move(v);
    return o;
}
Object Object::uuid(const uint8_t bytes[16]) {
    Object o;
    o.kind_ = Kind::Uuid;
    o.bytes_.assign(bytes, bytes + 16);
    return o;
}
Object Object::attributeUuid(std::vector<uint8_t> v) {
    Object o;
    o.kind_ = Kind::AttributeUuid;
    o.bytes_ = std::move(v);
    return o;
}
Object Object::array(std::vector<Object> items) {
    Object o;
    o.kind_ = Kind::Array;
    o.items_ = std::move(items);
    return o;
}
Object Object::dictionary(std::initializer_list<std::pair<std::string, Object>> entries) {
    Object o;
    o.kind_ = Kind::Dictionary;
    // Goes through set, so a repeated key keeps its first position and takes the last value.
    for (const auto& [k, v] : entries) o.set(k, v);
    return o;
}
// Keys are not checked for duplicates, so the caller must pass distinct ones; get would find only
// the first of two equal texts.
Object Object::dictionaryOf(std::vector<std::pair<Object, Object>> entries) {
    Object o;
    o.kind_ = Kind::Dictionary;
    for (auto& [k, v] : entries) {
        o.items_.push_back(std::move(k));
        o.items_.push_back(std::move(v));
    }
    return o;
}
Object Object::other(std::string className) {
    Object o;
    o.kind_ = Kind::Other;
    o.text_ = std::move(className);
    return o;
}

// Anything that is not a number reads as 0. An unsigned value above the signed range turns
// negative: 2^64-1 gives -1.
int64_t Object::int64Value() const {
    switch (kind_) {
    case Kind::Int64:
    case Kind::Bool: return i_;
    case Kind::UInt64: return int64_t(u_);
    case Kind::Double: return int64_t(d_);
    default: return 0;
    }
}

uint64_t Object::uint64Value() const { return kind_ == Kind::UInt64 ? u_ : uint64_t(int64Value()); }

// The pointer refers into this object's own storage, so a later set that adds an entry can
// invalidate it.
const Object* Object::get(std::string_view key) const {
    if (kind_ != Kind::Dictionary) return nullptr;
    for (size_t i = 0; i + 1 < items_.size(); i += 2)
        if (items_[i].kind_ == Kind::Text && items_[i].text_ == key) return &items_[i + 1];
    return nullptr;
}

std::optional<std::string> Object::textFor(std::string_view key) const {
    const Object* v = get(key);
    if (!v || v->kind_ != Kind::Text) return std::nullopt;
    return v->text_;
}

// A double 1.0 does not count, nor does any other non-zero integer.
bool Object::isTrue() const { return isNumber() && kind_ != Kind::Double && int64Value() == 1; }

void Object::set(std::string key, Object value) {
    // Lets a default-constructed object become a dictionary on its first set.
    if (kind_ == Kind::None) kind_ = Kind::Dictionary;
    for (size_t i = 0; i + 1 < items_.size(); i += 2)
        if (items_[i].kind_ == Kind::Text && items_[i].text_ == key) {
            items_[i + 1] = std::move(value);
            return;
        }
    items_.push_back(text(std::move(key)));
    items_.push_back(std::move(value));
}

// The kind must match too, so int64(1), uint64(1) and boolean(true) all differ. Entry order
// counts: equal pairs inserted in another order compare unequal.
bool Object::operator==(const Object& o) const {
    return kind_ == o.kind_ && i_ == o.i_ && u_ == o.u_ && d_ == o.d_ && text_ == o.text_ && bytes_ == o.bytes_ &&
           items_ == o.items_;
}

std::string Object::description() const {
    switch (kind_) {
    case Kind::None: return "(null)";
    case Kind::Int64:
    case Kind::Bool: return std::to_string(i_);
    case Kind::UInt64: return std::to_string(u_);
    case Kind::Double: return fmt::format("{}", d_);
    case Kind::Text: return text_;
    case Kind::Bytes:
    case Kind::AttributeUuid: {
        std::string s = "<";
        // A space goes before every fifth byte, so 01 02 03 04 05 prints as <01020304 05>.
        for (size_t i = 0; i < bytes_.size(); ++i) s += fmt::format("{}{:02x}", i && i % 4 == 0 ? " " : "", bytes_[i]);
        return s + ">";
    }
    case Kind::Uuid: {
        std::string s;
        for (size_t i = 0; i < bytes_.size(); ++i) {
            // Dashes before these bytes give the usual 8-4-4-4-12 grouping.
            if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
            s += fmt::format("{:02X}", bytes_[i]);
        }
        return s;
    }
    case Kind::Array: {
        std::string s = "(";
        for (size_t i = 0; i < items_.size(); ++i) s += (i ? ", " : "") + items_[i].description();
        return s + ")";
    }
    case Kind::Dictionary: {
        std::string s = "{";
        for (size_t i = 0; i + 1 < items_.size(); i += 2)
            s += (i ? "; " : "") + items_[i].description() + " = " + items_[i + 1].description();
        return s + "}";
    }
    case Kind::Other: return "<" + text_ + ">";
    }
    return {};
}

}  // namespace nearbeld
