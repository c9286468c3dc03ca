#include "kestros/plist/Value.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <variant>

#include "Internal.h"

namespace kestros::plist {

namespace {
// Dictionaries larger than this get a hash index; smaller ones are searched linearly.
constexpr size_t kIndexThreshold = 16;

struct DictStorage {
    std::vector<Entry> entries;
    std::unique_ptr<std::unordered_map<std::string_view, size_t>> index;
};

bool keyIsSecret(std::string_view key) {
    static constexpr std::string_view kSecret = "password";
    if (key.size() != kSecret.size()) return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(key[i])) != kSecret[i]) return false;
    return true;
}
}  // namespace

struct Value::Node {
    std::variant<std::string, Bytes, std::vector<Value>, DictStorage> v;
};

bool isFloatKind(NumberKind k) { return k == NumberKind::Float || k == NumberKind::Double; }

bool isUnsignedKind(NumberKind k) {
    return k == NumberKind::UChar || k == NumberKind::UShort || k == NumberKind::UInt || k == NumberKind::ULong ||
           k == NumberKind::ULongLong;
}

const char* typeName(Type t) {
    switch (t) {
        case Type::Null: return "null";
        case Type::Bool: return "boolean";
        case Type::Number: return "number";
        case Type::String: return "string";
        case Type::Date: return "date";
        case Type::Data: return "data";
        case Type::Array: return "array";
        case Type::Dictionary: return "dictionary";
        case Type::Uid: return "UID";
    }
    return "?";
}

Value::Value(std::string s) : type_(Type::String) {
    node_ = std::make_shared<const Node>(Node{std::move(s)});
}

Value Value::number(int64_t v, NumberKind kind) {
    if (isFloatKind(kind)) return real(static_cast<double>(v), kind);
    if (isUnsignedKind(kind)) return unsignedNumber(static_cast<uint64_t>(v), kind);
    Value r;
    r.type_ = Type::Number;
    r.kind_ = kind;
    r.i_ = v;
    return r;
}

Value Value::unsignedNumber(uint64_t v, NumberKind kind) {
    if (isFloatKind(kind)) return real(static_cast<double>(v), kind);
    if (!isUnsignedKind(kind)) return number(static_cast<int64_t>(v), kind);
    Value r;
    r.type_ = Type::Number;
    r.kind_ = kind;
    r.u_ = v;
    return r;
}

Value Value::real(double v, NumberKind kind) {
    Value r;
    r.type_ = Type::Number;
    r.kind_ = kind == NumberKind::Float ? NumberKind::Float : NumberKind::Double;
    r.d_ = kind == NumberKind::Float ? static_cast<float>(v) : v;
    return r;
}

Value Value::integer(int64_t v) {
    NumberKind k = NumberKind::LongLong;
    if (v >= INT8_MIN && v <= INT8_MAX) k = NumberKind::Char;
    else if (v >= INT16_MIN && v <= INT16_MAX) k = NumberKind::Short;
    else if (v >= INT32_MIN && v <= INT32_MAX) k = NumberKind::Int;
    return number(v, k);
}

Value Value::integer(uint64_t v) {
    if (v <= static_cast<uint64_t>(INT64_MAX)) return integer(static_cast<int64_t>(v));
    return unsignedNumber(v, NumberKind::ULongLong);
}

Value Value::date(double t) {
    Value r;
    r.type_ = Type::Date;
    r.d_ = t;
    return r;
}

Value Value::data(Bytes bytes) {
    Value r;
    r.type_ = Type::Data;
    r.node_ = std::make_shared<const Node>(Node{std::move(bytes)});
    return r;
}

Value Value::uid(uint64_t v) {
    Value r;
    r.type_ = Type::Uid;
    r.u_ = v;
    return r;
}

Value Value::array(std::vector<Value> elements) {
    Value r;
    r.type_ = Type::Array;
    r.node_ = std::make_shared<const Node>(Node{std::move(elements)});
    return r;
}

Value Value::dictionary(std::vector<Entry> entries) {
    // Duplicate keys keep their first position and their last value.
    auto node = std::make_shared<Node>(Node{DictStorage{}});
    auto& d = std::get<DictStorage>(node->v);
    if (entries.size() <= kIndexThreshold) {
        d.entries.reserve(entries.size());
        for (auto& e : entries) {
            bool replaced = false;
            for (auto& have : d.entries)
                if (have.first == e.first) {
                    have.second = std::move(e.second);
                    replaced = true;
                    break;
                }
            if (!replaced) d.entries.push_back(std::move(e));
        }
    } else {
        // Keys are hashed only once they sit in their final place, so the views stay valid.
        d.entries = std::move(entries);
        d.index = std::make_unique<std::unordered_map<std::string_view, size_t>>();
        d.index->reserve(d.entries.size());
        bool duplicates = false;
        for (size_t i = 0; i < d.entries.size(); ++i)
            if (!d.index->emplace(d.entries[i].first, i).second) duplicates = true;
        if (duplicates) {
            std::vector<Entry> unique;
            std::unordered_map<std::string, size_t> pos;
            for (auto& e : d.entries) {
                auto [it, fresh] = pos.emplace(e.first, unique.size());
                if (fresh) unique.push_back(std::move(e));
                else unique[it->second].second = std::move(e.second);
            }
            d.entries = std::move(unique);
            d.index->clear();
            for (size_t i = 0; i < d.entries.size(); ++i) d.index->emplace(d.entries[i].first, i);
        }
    }
    Value r;
    r.type_ = Type::Dictionary;
    r.node_ = std::move(node);
    return r;
}

int64_t Value::asInt64() const {
    if (type_ == Type::Bool) return i_;
    if (type_ != Type::Number) return 0;
    if (isFloatKind(kind_)) {
        if (std::isnan(d_)) return 0;
        if (d_ >= 9.2233720368547758e18) return INT64_MAX;
        if (d_ <= -9.2233720368547758e18) return INT64_MIN;
        return static_cast<int64_t>(d_);
    }
    return i_;  // unsigned kinds wrap, as a C cast would
}

uint64_t Value::asUInt64() const {
    if (type_ == Type::Bool) return static_cast<uint64_t>(i_);
    if (type_ != Type::Number) return 0;
    if (isFloatKind(kind_)) {
        if (std::isnan(d_)) return 0;
        if (d_ < 0) return static_cast<uint64_t>(asInt64());
        if (d_ >= 1.8446744073709552e19) return UINT64_MAX;
        return static_cast<uint64_t>(d_);
    }
    return u_;
}

double Value::asDouble() const {
    if (type_ == Type::Bool) return static_cast<double>(i_);
    if (type_ != Type::Number) return 0;
    if (isFloatKind(kind_)) return d_;
    return isUnsignedKind(kind_) ? static_cast<double>(u_) : static_cast<double>(i_);
}

bool Value::truthValue() const {
    if (type_ == Type::Bool) return i_ != 0;
    if (type_ != Type::Number) return false;
    return isFloatKind(kind_) ? d_ != 0 : u_ != 0;
}

const std::string& Value::stringValue() const {
    static const std::string empty;
    return type_ == Type::String ? std::get<std::string>(node_->v) : empty;
}

const Bytes& Value::dataValue() const {
    static const Bytes empty;
    return type_ == Type::Data ? std::get<Bytes>(node_->v) : empty;
}

std::span<const Value> Value::elements() const {
    if (type_ != Type::Array) return {};
    return std::get<std::vector<Value>>(node_->v);
}

std::span<const Entry> Value::entries() const {
    if (type_ != Type::Dictionary) return {};
    return std::get<DictStorage>(node_->v).entries;
}

size_t Value::size() const {
    if (type_ == Type::Array) return elements().size();
    if (type_ == Type::Dictionary) return entries().size();
    return 0;
}

const Value* Value::get(std::string_view key) const {
    if (type_ != Type::Dictionary) return nullptr;
    const auto& d = std::get<DictStorage>(node_->v);
    if (d.index) {
        auto it = d.index->find(key);
        return it == d.index->end() ? nullptr : &d.entries[it->second].second;
    }
    for (const auto& e : d.entries)
        if (e.first == key) return &e.second;
    return nullptr;
}

const Value* Value::get(size_t index) const {
    auto el = elements();
    return index < el.size() ? &el[index] : nullptr;
}

const Value& Value::operator[](std::string_view key) const {
    static const Value null{};
    const Value* v = get(key);
    return v ? *v : null;
}

const Value& Value::operator[](size_t index) const {
    static const Value null{};
    const Value* v = get(index);
    return v ? *v : null;
}

std::optional<std::string> Value::asString(const Value* v) {
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
}
std::optional<int64_t> Value::asInt(const Value* v) {
    if (!v || !v->isNumber()) return std::nullopt;
    return v->asInt64();
}
std::optional<uint64_t> Value::asUInt(const Value* v) {
    if (!v || !v->isNumber()) return std::nullopt;
    return v->asUInt64();
}
std::optional<bool> Value::asBool(const Value* v) {
    if (!v || !v->isBool()) return std::nullopt;
    return v->boolValue();
}
std::optional<double> Value::asReal(const Value* v) {
    if (!v || !v->isNumber()) return std::nullopt;
    return v->asDouble();
}
std::optional<double> Value::asDate(const Value* v) {
    if (!v || !v->isDate()) return std::nullopt;
    return v->dateValue();
}
std::optional<Bytes> Value::asData(const Value* v) {
    if (!v || !v->isData()) return std::nullopt;
    return v->dataValue();
}
std::optional<Value> Value::ofType(const Value* v, Type t) {
    if (!v || v->type() != t) return std::nullopt;
    return *v;
}

namespace {

bool sameReal(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Numbers compare by mathematical value across kinds.
bool sameNumber(const Value& a, const Value& b) {
    bool af = isFloatKind(a.numberKind()), bf = isFloatKind(b.numberKind());
    if (af || bf) return sameReal(a.asDouble(), b.asDouble());
    bool an = !isUnsignedKind(a.numberKind()) && a.asInt64() < 0;
    bool bn = !isUnsignedKind(b.numberKind()) && b.asInt64() < 0;
    if (an != bn) return false;
    return a.asUInt64() == b.asUInt64();
}

size_t mix(size_t h, size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

size_t hashReal(double d) {
    if (std::isnan(d)) return 0x7ff8;
    if (d == 0) return 0;  // +0 and -0 are equal
    if (d == std::floor(d) && d >= -9.2e18 && d <= 9.2e18) return std::hash<int64_t>()(static_cast<int64_t>(d));
    return std::hash<double>()(d);
}

}  // namespace

bool Value::operator==(const Value& o) const {
    if (type_ != o.type_) return false;
    switch (type_) {
        case Type::Null: return true;
        case Type::Bool: return i_ == o.i_;
        case Type::Number: return sameNumber(*this, o);
        case Type::Date: return sameReal(d_, o.d_);
        case Type::Uid: return u_ == o.u_;
        case Type::String: return node_ == o.node_ || stringValue() == o.stringValue();
        case Type::Data: return node_ == o.node_ || dataValue() == o.dataValue();
        case Type::Array: {
            if (node_ == o.node_) return true;
            auto a = elements(), b = o.elements();
            if (a.size() != b.size()) return false;
            for (size_t i = 0; i < a.size(); ++i)
                if (!(a[i] == b[i])) return false;
            return true;
        }
        case Type::Dictionary: {
            // Equal dictionaries hold the same keys with equal values, in any order.
            if (node_ == o.node_) return true;
            if (size() != o.size()) return false;
            for (const auto& [k, v] : entries()) {
                const Value* w = o.get(k);
                if (!w || !(v == *w)) return false;
            }
            return true;
        }
    }
    return false;
}

size_t Value::hash() const {
    size_t h = static_cast<size_t>(type_) * 0x100000001b3ULL;
    switch (type_) {
        case Type::Null: return h;
        case Type::Bool: return mix(h, static_cast<size_t>(i_));
        case Type::Number:
            if (isFloatKind(kind_)) return mix(h, hashReal(d_));
            if (isUnsignedKind(kind_) && u_ > static_cast<uint64_t>(INT64_MAX)) return mix(h, std::hash<uint64_t>()(u_));
            return mix(h, std::hash<int64_t>()(i_));
        case Type::Date: return mix(h, hashReal(d_));
        case Type::Uid: return mix(h, std::hash<uint64_t>()(u_));
        case Type::String: return mix(h, std::hash<std::string>()(stringValue()));
        case Type::Data: {
            const auto& d = dataValue();
            return mix(h, std::hash<std::string_view>()(
                              std::string_view(reinterpret_cast<const char*>(d.data()), d.size())));
        }
        case Type::Array:
            for (const auto& v : elements()) h = mix(h, v.hash());
            return h;
        case Type::Dictionary: {
            // Order-independent, to agree with ==.
            size_t sum = 0;
            for (const auto& [k, v] : entries()) sum += mix(std::hash<std::string>()(k), v.hash());
            return mix(h, sum);
        }
    }
    return h;
}

namespace {

bool needsQuotes(std::string_view s) {
    if (s.empty()) return true;
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '_' || c == '$' || c == '.' || c == '/' || c == ':' || c == '-')) return true;
    }
    return false;
}

void describeString(std::string& out, std::string_view s) {
    if (!needsQuotes(s)) {
        out += s;
        return;
    }
    out += '"';
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    out += '"';
}

void describe(std::string& out, const Value& v, int depth) {
    static constexpr size_t kDataShown = 32;
    auto indent = [&](int d) { out.append(static_cast<size_t>(d) * 4, ' '); };
    switch (v.type()) {
        case Type::Null: out += "<null>"; return;
        case Type::Bool: out += v.boolValue() ? "true" : "false"; return;
        case Type::Number:
            if (isFloatKind(v.numberKind())) out += detail::formatReal(v.asDouble());
            else if (isUnsignedKind(v.numberKind())) out += std::to_string(v.asUInt64());
            else out += std::to_string(v.asInt64());
            return;
        case Type::String: describeString(out, v.stringValue()); return;
        case Type::Date: out += detail::descriptionDate(v.dateValue()); return;
        case Type::Uid: out += "<UID " + std::to_string(v.uidValue()) + ">"; return;
        case Type::Data: {
            static const char hex[] = "0123456789abcdef";
            const auto& d = v.dataValue();
            size_t shown = d.size() > 2 * kDataShown ? kDataShown : d.size();
            out += '<';
            for (size_t i = 0; i < shown; ++i) {
                if (i && i % 4 == 0) out += ' ';
                out += hex[d[i] >> 4];
                out += hex[d[i] & 15];
            }
            if (shown < d.size()) out += " ... (" + std::to_string(d.size()) + " bytes)";
            out += '>';
            return;
        }
        case Type::Array: {
            if (v.size() == 0) {
                out += "()";
                return;
            }
            out += "(\n";
            auto el = v.elements();
            for (size_t i = 0; i < el.size(); ++i) {
                indent(depth + 1);
                describe(out, el[i], depth + 1);
                out += i + 1 < el.size() ? ",\n" : "\n";
            }
            indent(depth);
            out += ')';
            return;
        }
        case Type::Dictionary: {
            if (v.size() == 0) {
                out += "{}";
                return;
            }
            out += "{\n";
            for (const auto& [k, val] : v.entries()) {
                indent(depth + 1);
                describeString(out, k);
                out += " = ";
                if (keyIsSecret(k)) out += "<hidden>";
                else describe(out, val, depth + 1);
                out += ";\n";
            }
            indent(depth);
            out += '}';
            return;
        }
    }
}

}  // namespace

std::string Value::description() const {
    std::string out;
    describe(out, *this, 0);
    return out;
}

// ---- builders ----

Array::Array(const Value& from) {
    auto el = from.elements();
    elements_.assign(el.begin(), el.end());
}

Array& Array::set(size_t index, Value v) {
    if (index < elements_.size()) elements_[index] = std::move(v);
    return *this;
}

Array& Array::remove(size_t index) {
    if (index < elements_.size()) elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(index));
    return *this;
}

Dictionary::Dictionary(const Value& from) {
    for (const auto& e : from.entries()) set(e.first, e.second);
}

std::ptrdiff_t Dictionary::find(std::string_view key) const {
    if (!index_.empty()) {
        auto it = index_.find(std::string(key));
        return it == index_.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
    }
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].first == key) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

Dictionary& Dictionary::set(std::string key, Value v) {
    auto at = find(key);
    if (at >= 0) {
        entries_[static_cast<size_t>(at)].second = std::move(v);
        return *this;
    }
    if (!index_.empty()) index_.emplace(key, entries_.size());
    entries_.emplace_back(std::move(key), std::move(v));
    if (index_.empty() && entries_.size() > kIndexThreshold)
        for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
    return *this;
}

Dictionary& Dictionary::remove(std::string_view key) {
    auto at = find(key);
    if (at < 0) return *this;
    entries_.erase(entries_.begin() + at);
    index_.clear();
    if (entries_.size() > kIndexThreshold)
        for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
    return *this;
}

const Value* Dictionary::get(std::string_view key) const {
    auto at = find(key);
    return at < 0 ? nullptr : &entries_[static_cast<size_t>(at)].second;
}

// ---- Error user information ----

Value userInfoToValue(const Error::UserInfo& info) {
    Dictionary d;
    for (const auto& entry : info)
        std::visit([&](const auto& x) { d.set(entry.first, Value(x)); }, entry.second);
    return std::move(d).freeze();
}

Error::UserInfo valueToUserInfo(const Value& dict) {
    Error::UserInfo info;
    for (const auto& [k, v] : dict.entries()) {
        switch (v.type()) {
            case Type::String: info[k] = v.stringValue(); break;
            case Type::Bool: info[k] = v.boolValue(); break;
            case Type::Number:
                if (isFloatKind(v.numberKind())) info[k] = v.asDouble();
                else info[k] = v.asInt64();
                break;
            default: break;
        }
    }
    return info;
}

}  // namespace kestros::plist
