// Binary property lists: "bplist00", objects, offset table, 32-byte trailer.

#include <bit>
#include <cstring>
#include <unordered_map>

#include "Internal.h"
#include "kestros/plist/Serialization.h"

namespace kestros::plist {

namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kTrailerSize = 32;
constexpr uint32_t kInProgress = UINT32_MAX;

enum Marker : uint8_t {
    kNull = 0x00, kFalse = 0x08, kTrue = 0x09, kInt = 0x10, kReal = 0x20, kDate = 0x33, kData = 0x40,
    kAscii = 0x50, kUtf16 = 0x60, kUid = 0x80, kArray = 0xA0, kSet = 0xC0, kDict = 0xD0
};

uint64_t readBE(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

int bytesFor(uint64_t v) { return v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFFFFu ? 4 : 8; }

// ---------------------------------------------------------------- writer

class Writer {
public:
    Result<Bytes> run(const Value& root) {
        if (!collect(root, 0)) return std::move(*error_);
        return write();
    }

private:
    struct Obj {
        const Value* value;      // null for dictionary keys
        const std::string* key;  // the key string when value is null
        uint32_t firstChild;
        uint32_t childCount;
    };
    struct ScalarKey {
        uint64_t tag, bits;
        bool operator==(const ScalarKey&) const = default;
    };
    struct ScalarHash {
        size_t operator()(const ScalarKey& k) const { return std::hash<uint64_t>()(k.bits * 31 + k.tag); }
    };

    // Scalars are uniqued by the bytes they are written as, so two number kinds that write the
    // same bytes share an object.
    static ScalarKey scalarKey(const Value& v) {
        switch (v.type()) {
            case Type::Null: return {1, 0};
            case Type::Bool: return {2, v.boolValue()};
            case Type::Date: return {3, std::bit_cast<uint64_t>(v.dateValue())};
            case Type::Uid: return {4, v.uidValue()};
            default: break;
        }
        NumberKind k = v.numberKind();
        if (k == NumberKind::Float) return {5, std::bit_cast<uint32_t>(static_cast<float>(v.asDouble()))};
        if (k == NumberKind::Double) return {6, std::bit_cast<uint64_t>(v.asDouble())};
        if (isUnsignedKind(k) && v.asUInt64() > static_cast<uint64_t>(INT64_MAX)) return {7, v.asUInt64()};
        return {8, static_cast<uint64_t>(v.asInt64())};
    }

    uint64_t stringId(const std::string& s, const Value* value) {
        auto [it, fresh] = strings_.try_emplace(std::string_view(s), objs_.size());
        if (fresh) objs_.push_back({value, value ? nullptr : &s, 0, 0});
        return it->second;
    }

    bool collect(const Value& v, int depth) {
        last_ = collectOne(v, depth);
        return !error_;
    }

    uint64_t collectOne(const Value& v, int depth) {
        switch (v.type()) {
            case Type::String: return stringId(v.stringValue(), &v);
            case Type::Data:
                // Repeated data is rare and hashing it costs; each is written as its own object.
                objs_.push_back({&v, nullptr, 0, 0});
                return objs_.size() - 1;
            case Type::Array:
            case Type::Dictionary: {
                if (depth >= kMaxDepth) {
                    error_ = makeError(ErrorCode::TooDeep, "nesting deeper than " + std::to_string(kMaxDepth));
                    return 0;
                }
                uint64_t id = objs_.size();
                objs_.push_back({&v, nullptr, 0, 0});
                // Child ids gather on a scratch stack; nested containers move theirs out before
                // returning, so ours stay contiguous.
                size_t base = scratch_.size();
                if (v.isArray()) {
                    for (const auto& e : v.elements()) {
                        uint64_t child = collectOne(e, depth + 1);
                        if (error_) return 0;
                        scratch_.push_back(child);
                    }
                } else {
                    for (const auto& e : v.entries()) scratch_.push_back(stringId(e.first, nullptr));
                    for (const auto& e : v.entries()) {
                        uint64_t child = collectOne(e.second, depth + 1);
                        if (error_) return 0;
                        scratch_.push_back(child);
                    }
                }
                objs_[id].firstChild = static_cast<uint32_t>(children_.size());
                objs_[id].childCount = static_cast<uint32_t>(scratch_.size() - base);
                children_.insert(children_.end(), scratch_.begin() + static_cast<std::ptrdiff_t>(base), scratch_.end());
                scratch_.resize(base);
                return id;
            }
            default: {
                auto [it, fresh] = scalars_.try_emplace(scalarKey(v), objs_.size());
                if (fresh) objs_.push_back({&v, nullptr, 0, 0});
                return it->second;
            }
        }
    }

    void putBE(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }

    void putUnsignedInt(uint64_t v) {
        int n = bytesFor(v);
        if (n == 8 && v > static_cast<uint64_t>(INT64_MAX)) {
            out_.push_back(kInt | 4);
            putBE(0, 8);
            putBE(v, 8);
            return;
        }
        out_.push_back(static_cast<uint8_t>(kInt | std::countr_zero(static_cast<unsigned>(n))));
        putBE(v, n);
    }

    void putMarker(uint8_t type, uint64_t count) {
        if (count < 15) {
            out_.push_back(static_cast<uint8_t>(type | count));
        } else {
            out_.push_back(type | 0x0F);
            putUnsignedInt(count);
        }
    }

    void putNumber(const Value& v) {
        NumberKind k = v.numberKind();
        if (k == NumberKind::Float) {
            out_.push_back(kReal | 2);
            putBE(std::bit_cast<uint32_t>(static_cast<float>(v.asDouble())), 4);
        } else if (k == NumberKind::Double) {
            out_.push_back(kReal | 3);
            putBE(std::bit_cast<uint64_t>(v.asDouble()), 8);
        } else if (isUnsignedKind(k)) {
            putUnsignedInt(v.asUInt64());
        } else if (v.asInt64() < 0) {
            out_.push_back(kInt | 3);
            putBE(static_cast<uint64_t>(v.asInt64()), 8);
        } else {
            putUnsignedInt(static_cast<uint64_t>(v.asInt64()));
        }
    }

    void putString(const std::string& s) {
        if (detail::isAscii(s)) {
            putMarker(kAscii, s.size());
            out_.insert(out_.end(), s.begin(), s.end());
            return;
        }
        std::u16string u = detail::utf8ToUtf16(s);
        putMarker(kUtf16, u.size());
        for (char16_t c : u) putBE(c, 2);
    }

    void putObject(const Obj& o) {
        if (!o.value) {
            putString(*o.key);
            return;
        }
        const Value& v = *o.value;
        switch (v.type()) {
            case Type::Null: out_.push_back(kNull); break;
            case Type::Bool: out_.push_back(v.boolValue() ? kTrue : kFalse); break;
            case Type::Number: putNumber(v); break;
            case Type::Date:
                out_.push_back(kDate);
                putBE(std::bit_cast<uint64_t>(v.dateValue()), 8);
                break;
            case Type::Data: {
                const auto& d = v.dataValue();
                putMarker(kData, d.size());
                out_.insert(out_.end(), d.begin(), d.end());
                break;
            }
            case Type::String: putString(v.stringValue()); break;
            case Type::Uid: {
                int n = bytesFor(v.uidValue());
                out_.push_back(static_cast<uint8_t>(kUid | (n - 1)));
                putBE(v.uidValue(), n);
                break;
            }
            case Type::Array:
            case Type::Dictionary: {
                putMarker(v.isArray() ? kArray : kDict, v.size());
                for (uint32_t i = 0; i < o.childCount; ++i) putBE(children_[o.firstChild + i], refSize_);
                break;
            }
        }
    }

    Result<Bytes> write() {
        uint64_t count = objs_.size();
        refSize_ = bytesFor(count - 1);
        out_.reserve(count * 8 + 64);
        out_.insert(out_.end(), {'b', 'p', 'l', 'i', 's', 't', '0', '0'});
        std::vector<uint64_t> offsets;
        offsets.reserve(count);
        for (const auto& o : objs_) {
            offsets.push_back(out_.size());
            putObject(o);
        }
        uint64_t tableOffset = out_.size();
        int offSize = bytesFor(offsets.empty() ? 0 : offsets.back());
        for (uint64_t off : offsets) putBE(off, offSize);
        putBE(0, 6);
        out_.push_back(0);  // sort version
        out_.push_back(static_cast<uint8_t>(offSize));
        out_.push_back(static_cast<uint8_t>(refSize_));
        putBE(count, 8);
        putBE(last_, 8);  // top object
        putBE(tableOffset, 8);
        return std::move(out_);
    }

    std::vector<Obj> objs_;
    std::vector<uint64_t> children_;
    std::vector<uint64_t> scratch_;
    std::unordered_map<std::string_view, uint64_t> strings_;
    std::unordered_map<ScalarKey, uint64_t, ScalarHash> scalars_;
    std::optional<Error> error_;
    uint64_t last_ = 0;
    int refSize_ = 1;
    Bytes out_;
};

// ---------------------------------------------------------------- reader

class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}

    Result<Value> run() {
        if (n_ < kHeaderSize + 2 + kTrailerSize)
            return makeError(ErrorCode::Corrupt, "binary property list truncated: " + std::to_string(n_) + " bytes");
        if (std::memcmp(p_, "bplist00", kHeaderSize) != 0)
            return makeError(ErrorCode::Unsupported, "not a bplist00 binary property list");
        const uint8_t* t = p_ + n_ - kTrailerSize;
        offSize_ = t[6];
        refSize_ = t[7];
        uint64_t numObjects = readBE(t + 8, 8);
        uint64_t top = readBE(t + 16, 8);
        tableOffset_ = readBE(t + 24, 8);
        auto validSize = [](unsigned s) { return s == 1 || s == 2 || s == 4 || s == 8; };
        if (!validSize(offSize_)) return corrupt("trailer offset size " + std::to_string(offSize_) + " is invalid");
        if (!validSize(refSize_)) return corrupt("trailer reference size " + std::to_string(refSize_) + " is invalid");
        uint64_t tableEnd = n_ - kTrailerSize;
        if (tableOffset_ < kHeaderSize + 1 || tableOffset_ >= tableEnd)
            return corrupt("offset table offset " + std::to_string(tableOffset_) + " is outside the data");
        if (numObjects == 0) return corrupt("object count is zero");
        if (numObjects > (tableEnd - tableOffset_) / offSize_)
            return corrupt("object count " + std::to_string(numObjects) + " is larger than the offset table holds");
        if (top >= numObjects) return corrupt("top object " + std::to_string(top) + " is out of range");
        numObjects_ = numObjects;
        slot_.assign(numObjects, 0);
        Value root;
        if (!read(top, 0, root)) return std::move(*error_);
        return root;
    }

private:
    Error corrupt(std::string message) { return makeError(ErrorCode::Corrupt, "binary property list: " + message); }

    bool fail(ErrorCode code, std::string message) {
        if (!error_) error_ = makeError(code, "binary property list: " + message);
        return false;
    }

    bool objectOffset(uint64_t ref, uint64_t& off) {
        off = readBE(p_ + tableOffset_ + ref * offSize_, offSize_);
        if (off < kHeaderSize || off >= tableOffset_)
            return fail(ErrorCode::Corrupt, "object " + std::to_string(ref) + " offset " + std::to_string(off) +
                                                " is outside the object area");
        return true;
    }

    // A count following a marker: the low nibble, or an int object after 0xF.
    bool readCount(uint64_t& pos, uint8_t marker, uint64_t& count) {
        count = marker & 0x0F;
        if (count != 0x0F) return true;
        if (pos >= tableOffset_) return fail(ErrorCode::Corrupt, "truncated object size");
        uint8_t m = p_[pos++];
        if ((m & 0xF0) != kInt || (m & 0x0F) > 3) return fail(ErrorCode::Corrupt, "object size is not an integer");
        size_t n = size_t(1) << (m & 0x0F);
        if (n > tableOffset_ - pos) return fail(ErrorCode::Corrupt, "truncated object size");
        count = readBE(p_ + pos, n);
        pos += n;
        return true;
    }

    // Room for `count` items of `unit` bytes between pos and the offset table.
    bool fits(uint64_t pos, uint64_t count, uint64_t unit, const char* what) {
        if (count > (tableOffset_ - pos) / unit)
            return fail(ErrorCode::Corrupt, std::string(what) + " of " + std::to_string(count) +
                                                " items runs past the object area");
        return true;
    }

    bool read(uint64_t ref, int depth, Value& out) {
        if (ref >= numObjects_)
            return fail(ErrorCode::Corrupt, "object reference " + std::to_string(ref) + " is out of range");
        uint32_t s = slot_[ref];
        if (s == kInProgress) return fail(ErrorCode::Corrupt, "object " + std::to_string(ref) + " contains itself");
        if (s != 0) {
            out = cache_[s - 1];
            return true;
        }
        uint64_t pos;
        if (!objectOffset(ref, pos)) return false;
        uint8_t marker = p_[pos++];
        uint8_t low = marker & 0x0F;
        auto need = [&](uint64_t n) {
            if (n > tableOffset_ - pos) return fail(ErrorCode::Corrupt, "object " + std::to_string(ref) + " is truncated");
            return true;
        };
        switch (marker & 0xF0) {
            case 0x00:
                if (marker == kNull) out = Value();
                else if (marker == kFalse) out = Value(false);
                else if (marker == kTrue) out = Value(true);
                else return fail(ErrorCode::Corrupt, "unknown object marker " + hex(marker));
                return true;
            case kInt: {
                if (low > 4) return fail(ErrorCode::Corrupt, "integer of 2^" + std::to_string(low) + " bytes");
                size_t n = size_t(1) << low;
                if (!need(n)) return false;
                if (n == 16) {
                    uint64_t hi = readBE(p_ + pos, 8), lo = readBE(p_ + pos + 8, 8);
                    if (hi == 0) out = Value::integer(lo);
                    else if (hi == UINT64_MAX && static_cast<int64_t>(lo) < 0) out = Value::integer(static_cast<int64_t>(lo));
                    else return fail(ErrorCode::Unsupported, "integer does not fit in 64 bits");
                } else if (n == 8) {
                    out = Value::integer(static_cast<int64_t>(readBE(p_ + pos, 8)));
                } else {
                    out = Value::integer(static_cast<int64_t>(readBE(p_ + pos, n)));
                }
                return true;
            }
            case kReal:
                if (low == 2) {
                    if (!need(4)) return false;
                    out = Value(std::bit_cast<float>(static_cast<uint32_t>(readBE(p_ + pos, 4))));
                } else if (low == 3) {
                    if (!need(8)) return false;
                    out = Value(std::bit_cast<double>(readBE(p_ + pos, 8)));
                } else {
                    return fail(ErrorCode::Corrupt, "real of 2^" + std::to_string(low) + " bytes");
                }
                return true;
            case 0x30:
                if (marker != kDate) return fail(ErrorCode::Corrupt, "unknown object marker " + hex(marker));
                if (!need(8)) return false;
                out = Value::date(std::bit_cast<double>(readBE(p_ + pos, 8)));
                return true;
            case kUid:
                if (!need(low + 1u)) return false;
                out = Value::uid(readBE(p_ + pos, low + 1u));
                return true;
            case kData:
            case kAscii:
            case kUtf16: {
                uint64_t count;
                if (!readCount(pos, marker, count)) return false;
                uint64_t unit = (marker & 0xF0) == kUtf16 ? 2 : 1;
                if (!fits(pos, count, unit, "string or data")) return false;
                const uint8_t* b = p_ + pos;
                if ((marker & 0xF0) == kData) {
                    out = Value::data(Bytes(b, b + count));
                } else if ((marker & 0xF0) == kAscii) {
                    std::string s(reinterpret_cast<const char*>(b), count);
                    if (!detail::isAscii(s)) {
                        // Bytes above 0x7F in an 8-bit string are read as Latin-1.
                        std::u16string u(s.begin(), s.end());
                        for (size_t i = 0; i < s.size(); ++i) u[i] = static_cast<uint8_t>(s[i]);
                        s = detail::utf16ToUtf8(u.data(), u.size());
                    }
                    out = Value(std::move(s));
                } else {
                    std::u16string u(count, u'\0');
                    for (uint64_t i = 0; i < count; ++i) u[i] = static_cast<char16_t>(readBE(b + 2 * i, 2));
                    out = Value(detail::utf16ToUtf8(u.data(), u.size()));
                }
                remember(ref, out);
                return true;
            }
            case kArray:
            case kDict: {
                bool dict = (marker & 0xF0) == kDict;
                uint64_t count;
                if (!readCount(pos, marker, count)) return false;
                if (!fits(pos, count, refSize_ * (dict ? 2u : 1u), dict ? "dictionary" : "array")) return false;
                if (depth >= kMaxDepth)
                    return fail(ErrorCode::TooDeep, "nesting deeper than " + std::to_string(kMaxDepth));
                slot_[ref] = kInProgress;
                const uint8_t* refs = p_ + pos;
                if (!dict) {
                    std::vector<Value> elements(count);
                    for (uint64_t i = 0; i < count; ++i)
                        if (!read(readBE(refs + i * refSize_, refSize_), depth + 1, elements[i])) return false;
                    out = Value::array(std::move(elements));
                } else {
                    std::vector<Entry> entries(count);
                    const uint8_t* vals = refs + count * refSize_;
                    for (uint64_t i = 0; i < count; ++i) {
                        Value key;
                        if (!read(readBE(refs + i * refSize_, refSize_), depth + 1, key)) return false;
                        if (!key.isString())
                            return fail(ErrorCode::Corrupt, "dictionary key is a " + std::string(typeName(key.type())));
                        entries[i].first = key.stringValue();
                        if (!read(readBE(vals + i * refSize_, refSize_), depth + 1, entries[i].second)) return false;
                    }
                    out = Value::dictionary(std::move(entries));
                }
                slot_[ref] = 0;
                remember(ref, out);
                return true;
            }
            case kSet: return fail(ErrorCode::Unsupported, "sets are not supported");
            default: return fail(ErrorCode::Corrupt, "unknown object marker " + hex(marker));
        }
    }

    void remember(uint64_t ref, const Value& v) {
        cache_.push_back(v);
        slot_[ref] = static_cast<uint32_t>(cache_.size());
    }

    static std::string hex(uint8_t b) {
        static const char d[] = "0123456789abcdef";
        return std::string("0x") + d[b >> 4] + d[b & 15];
    }

    const uint8_t* p_;
    size_t n_;
    unsigned offSize_ = 0, refSize_ = 0;
    uint64_t tableOffset_ = 0, numObjects_ = 0;
    // Per object: 0 not read yet, kInProgress while its container is being read (a reference
    // back to it is a cycle), else 1 + its index in cache_ (shared objects are read once).
    std::vector<uint32_t> slot_;
    std::vector<Value> cache_;
    std::optional<Error> error_;
};

}  // namespace

Result<Bytes> encodeBinary(const Value& value) { return Writer().run(value); }

Result<Value> decodeBinary(std::span<const uint8_t> bytes) {
    if (bytes.size() > UINT32_MAX - 2)
        return makeError(ErrorCode::Unsupported, "binary property list larger than 4 GiB");
    return Reader(bytes.data(), bytes.size()).run();
}

}  // namespace kestros::plist
