// Binary property lists: "bplist00", objects, offset table, 32-byte trailer.

#include <bit>
#include <cstring>
#include <functional>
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
    switch (n) {
        case 1: return p[0];
        case 2: return uint64_t(p[0]) << 8 | p[1];
        case 4: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return __builtin_bswap32(v);
        }
        case 8: {
            uint64_t v;
            std::memcpy(&v, p, 8);
            return __builtin_bswap64(v);
        }
        default: break;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

int bytesFor(uint64_t v) { return v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFFFFu ? 4 : 8; }

// ---------------------------------------------------------------- writer

inline uint64_t mix64(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// Writes the objects in the order they were first met (containers before their children,
// dictionary keys before values), uniquing strings and scalars by the bytes they are written as.
// The bookkeeping is a few flat arrays: 16 bytes per object, 4 per reference, and two
// open-addressed tables of object numbers.
class Writer {
public:
    Result<Bytes> run(const Value& root) {
        if (!collect(root)) return std::move(*error_);
        Bytes out;
        auto append = [&](const uint8_t* p, size_t n) {
            out.insert(out.end(), p, p + n);
            return true;
        };
        write(append, &out);
        return out;
    }

    // Streams the encoding to sink(bytes, count) in pieces; false from the sink stops.
    template <class Sink>
    Status runInto(const Value& root, Sink&& sink) {
        if (!collect(root)) return std::move(*error_);
        if (!write(sink, nullptr)) return makeError(ErrorCode::FileError, "write failed");
        return {};
    }

private:
    // What an object is: a value (low bit clear) or a dictionary key string (low bit set). Once
    // the object is written the same word holds its offset.
    struct Obj {
        uintptr_t what;
        uint32_t firstChild;
        uint32_t childCount;
    };
    static_assert(sizeof(Obj) == 16);

    const Value* valueOf(const Obj& o) const { return reinterpret_cast<const Value*>(o.what); }
    static const std::string& stringOf(const Obj& o) {
        if (o.what & 1) return *reinterpret_cast<const std::string*>(o.what & ~uintptr_t(1));
        return reinterpret_cast<const Value*>(o.what)->stringValue();
    }

    // An open-addressed set of object numbers (+1; 0 is empty), with a 32-bit hash beside each.
    struct Table {
        std::vector<uint64_t> slots;  // hash << 32 | (id + 1)
        size_t used = 0;
        void init(size_t cap) { slots.assign(cap, 0); }
        template <class Eq>
        uint32_t findOrAdd(uint32_t hash, uint32_t freshId, Eq&& eq) {
            if ((used + 1) * 2 > slots.size()) grow();
            size_t mask = slots.size() - 1;
            for (size_t i = hash & mask;; i = (i + 1) & mask) {
                uint64_t s = slots[i];
                if (s == 0) {
                    slots[i] = uint64_t(hash) << 32 | (uint64_t(freshId) + 1);
                    ++used;
                    return freshId;
                }
                if (uint32_t(s >> 32) == hash && eq(uint32_t(s) - 1)) return uint32_t(s) - 1;
            }
        }
        void grow() {
            std::vector<uint64_t> old(slots.empty() ? 64 : slots.size() * 2, 0);
            old.swap(slots);
            size_t mask = slots.size() - 1;
            for (uint64_t s : old) {
                if (!s) continue;
                size_t i = uint32_t(s >> 32) & mask;
                while (slots[i]) i = (i + 1) & mask;
                slots[i] = s;
            }
        }
    };

    struct ScalarKey {
        uint64_t tag, bits;
        bool operator==(const ScalarKey&) const = default;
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

    uint32_t add(uintptr_t what) {
        objs_.push_back({what, 0, 0});
        return uint32_t(objs_.size() - 1);
    }

    uint32_t stringId(const std::string& s, uintptr_t what) {
        uint32_t h = uint32_t(std::hash<std::string_view>()(s));
        uint32_t fresh = uint32_t(objs_.size());
        uint32_t id = strings_.findOrAdd(h, fresh, [&](uint32_t other) { return stringOf(objs_[other]) == s; });
        if (id == fresh) add(what);
        return id;
    }

    uint32_t scalarId(const Value& v) {
        ScalarKey k = scalarKey(v);
        uint32_t h = uint32_t(mix64(k.bits * 31 + k.tag));
        uint32_t fresh = uint32_t(objs_.size());
        uint32_t id = scalars_.findOrAdd(h, fresh, [&](uint32_t other) { return scalarKey(*valueOf(objs_[other])) == k; });
        if (id == fresh) add(reinterpret_cast<uintptr_t>(&v));
        return id;
    }

    bool collect(const Value& root) {
        last_ = collectOne(root, 0);
        if (error_) return false;
        if (objs_.size() > UINT32_MAX - 1) {
            error_ = makeError(ErrorCode::Unsupported, "too many objects for a binary property list");
            return false;
        }
        // Only the objects and their references are needed from here on.
        strings_ = Table();
        scalars_ = Table();
        scratch_ = std::vector<uint32_t>();
        return true;
    }

    uint32_t collectOne(const Value& v, int depth) {
        switch (v.type()) {
            case Type::String: return stringId(v.stringValue(), reinterpret_cast<uintptr_t>(&v));
            case Type::Data:
                // Repeated data is rare and hashing it costs; each is written as its own object.
                return add(reinterpret_cast<uintptr_t>(&v));
            case Type::Array:
            case Type::Dictionary: {
                if (depth >= kMaxDepth) {
                    error_ = makeError(ErrorCode::TooDeep, "nesting deeper than " + std::to_string(kMaxDepth));
                    return 0;
                }
                uint32_t id = add(reinterpret_cast<uintptr_t>(&v));
                // Child ids gather on a scratch stack; nested containers move theirs out before
                // returning, so ours stay contiguous.
                size_t base = scratch_.size();
                if (v.isArray()) {
                    for (const auto& e : v.elements()) {
                        uint32_t child = collectOne(e, depth + 1);
                        if (error_) return 0;
                        scratch_.push_back(child);
                    }
                } else {
                    auto entries = v.entries();
                    for (const auto& e : entries)
                        scratch_.push_back(stringId(e.first, reinterpret_cast<uintptr_t>(&e.first) | 1));
                    for (const auto& e : entries) {
                        uint32_t child = collectOne(e.second, depth + 1);
                        if (error_) return 0;
                        scratch_.push_back(child);
                    }
                }
                objs_[id].firstChild = uint32_t(children_.size());
                objs_[id].childCount = uint32_t(scratch_.size() - base);
                children_.insert(children_.end(), scratch_.begin() + std::ptrdiff_t(base), scratch_.end());
                scratch_.resize(base);
                return id;
            }
            default: return scalarId(v);
        }
    }

    // Output goes through a buffer that is handed on whenever it fills.
    static constexpr size_t kChunk = size_t(1) << 20;

    uint8_t* room(size_t n) {
        if (buf_.size() - len_ < n) {
            flush();
            if (buf_.size() < n) buf_.resize(n);
        }
        uint8_t* p = buf_.data() + len_;
        len_ += n;
        pos_ += n;
        return p;
    }
    void flush() {
        if (len_ && ok_) ok_ = sink_(buf_.data(), len_);
        len_ = 0;
    }

    static void putBE(uint8_t* p, uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) *p++ = static_cast<uint8_t>(v >> (8 * i));
    }
    void put(uint8_t b) { *room(1) = b; }
    void putBE(uint64_t v, int n) { putBE(room(size_t(n)), v, n); }

    void putUnsignedInt(uint64_t v) {
        int n = bytesFor(v);
        if (n == 8 && v > static_cast<uint64_t>(INT64_MAX)) {
            uint8_t* p = room(17);
            p[0] = kInt | 4;
            putBE(p + 1, 0, 8);
            putBE(p + 9, v, 8);
            return;
        }
        uint8_t* p = room(size_t(n) + 1);
        p[0] = static_cast<uint8_t>(kInt | std::countr_zero(static_cast<unsigned>(n)));
        putBE(p + 1, v, n);
    }

    void putMarker(uint8_t type, uint64_t count) {
        if (count < 15) {
            put(static_cast<uint8_t>(type | count));
        } else {
            put(type | 0x0F);
            putUnsignedInt(count);
        }
    }

    void putNumber(const Value& v) {
        NumberKind k = v.numberKind();
        if (k == NumberKind::Float) {
            uint8_t* p = room(5);
            p[0] = kReal | 2;
            putBE(p + 1, std::bit_cast<uint32_t>(static_cast<float>(v.asDouble())), 4);
        } else if (k == NumberKind::Double) {
            uint8_t* p = room(9);
            p[0] = kReal | 3;
            putBE(p + 1, std::bit_cast<uint64_t>(v.asDouble()), 8);
        } else if (isUnsignedKind(k)) {
            putUnsignedInt(v.asUInt64());
        } else if (v.asInt64() < 0) {
            uint8_t* p = room(9);
            p[0] = kInt | 3;
            putBE(p + 1, static_cast<uint64_t>(v.asInt64()), 8);
        } else {
            putUnsignedInt(static_cast<uint64_t>(v.asInt64()));
        }
    }

    void putBytes(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        while (n > 0) {
            size_t take = std::min(n, kChunk);
            std::memcpy(room(take), p, take);
            p += take;
            n -= take;
        }
    }

    void putString(const std::string& s) {
        if (detail::isAscii(s)) {
            putMarker(kAscii, s.size());
            putBytes(s.data(), s.size());
            return;
        }
        std::u16string u = detail::utf8ToUtf16(s);
        putMarker(kUtf16, u.size());
        for (char16_t c : u) putBE(c, 2);
    }

    void putRefs(const uint32_t* refs, uint32_t n) {
        if (refSize_ == 1) {
            uint8_t* p = room(n);
            for (uint32_t i = 0; i < n; ++i) p[i] = uint8_t(refs[i]);
        } else if (refSize_ == 2) {
            uint8_t* p = room(size_t(n) * 2);
            for (uint32_t i = 0; i < n; ++i) {
                p[2 * i] = uint8_t(refs[i] >> 8);
                p[2 * i + 1] = uint8_t(refs[i]);
            }
        } else {
            uint8_t* p = room(size_t(n) * 4);
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t be = __builtin_bswap32(refs[i]);
                std::memcpy(p + 4 * i, &be, 4);
            }
        }
    }

    void putObject(const Obj& o) {
        if (o.what & 1) {
            putString(stringOf(o));
            return;
        }
        const Value& v = *valueOf(o);
        switch (v.type()) {
            case Type::Null: put(kNull); break;
            case Type::Bool: put(v.boolValue() ? kTrue : kFalse); break;
            case Type::Number: putNumber(v); break;
            case Type::Date: {
                uint8_t* p = room(9);
                p[0] = kDate;
                putBE(p + 1, std::bit_cast<uint64_t>(v.dateValue()), 8);
                break;
            }
            case Type::Data: {
                const auto& d = v.dataValue();
                putMarker(kData, d.size());
                putBytes(d.data(), d.size());
                break;
            }
            case Type::String: putString(v.stringValue()); break;
            case Type::Uid: {
                int n = bytesFor(v.uidValue());
                uint8_t* p = room(size_t(n) + 1);
                p[0] = static_cast<uint8_t>(kUid | (n - 1));
                putBE(p + 1, v.uidValue(), n);
                break;
            }
            case Type::Array:
            case Type::Dictionary: {
                putMarker(v.isArray() ? kArray : kDict, v.size());
                putRefs(children_.data() + o.firstChild, o.childCount);
                break;
            }
        }
    }

    template <class Sink>
    bool write(Sink& sink, Bytes* whole) {
        sink_ = [&](const uint8_t* p, size_t n) { return sink(p, n); };
        uint64_t count = objs_.size();
        refSize_ = bytesFor(count - 1);
        if (whole) whole->reserve(count * 8 + 64);
        buf_.resize(kChunk);
        std::memcpy(room(kHeaderSize), "bplist00", kHeaderSize);
        for (auto& o : objs_) {
            uint64_t at = pos_;
            putObject(o);
            o.what = uintptr_t(at);
        }
        children_ = std::vector<uint32_t>();
        uint64_t tableOffset = pos_;
        int offSize = bytesFor(objs_.empty() ? 0 : uint64_t(objs_.back().what));
        for (const auto& o : objs_) putBE(uint64_t(o.what), offSize);
        // One zero byte of padding after the table, then the trailer: five unused bytes, the sort
        // version, the two sizes, count, top object and table offset.
        uint8_t* t = room(kTrailerSize + 1) + 1;
        std::memset(t - 1, 0, 7);
        t[6] = static_cast<uint8_t>(offSize);
        t[7] = static_cast<uint8_t>(refSize_);
        putBE(t + 8, count, 8);
        putBE(t + 16, last_, 8);  // top object
        putBE(t + 24, tableOffset, 8);
        flush();
        return ok_;
    }

    std::vector<Obj> objs_;
    std::vector<uint32_t> children_;
    std::vector<uint32_t> scratch_;
    Table strings_, scalars_;
    std::optional<Error> error_;
    uint32_t last_ = 0;
    int refSize_ = 1;
    std::function<bool(const uint8_t*, size_t)> sink_;
    Bytes buf_;
    size_t len_ = 0;
    uint64_t pos_ = 0;
    bool ok_ = true;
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

    // A dictionary key: its text is copied out of the (cached) string object, with no count taken
    // on the object itself.
    bool readKey(uint64_t ref, int depth, std::string& out) {
        const Value* key;
        Value fresh;
        if (ref < numObjects_ && slot_[ref] != 0 && slot_[ref] != kInProgress) {
            key = &cache_[slot_[ref] - 1];
        } else {
            if (!read(ref, depth, fresh)) return false;
            key = &fresh;
        }
        if (!key->isString())
            return fail(ErrorCode::Corrupt, "dictionary key is a " + std::string(typeName(key->type())));
        out = key->stringValue();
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
                    size_t base = values_.size();
                    values_.resize(base + count);
                    for (uint64_t i = 0; i < count; ++i) {
                        Value v;
                        if (!read(readBE(refs + i * refSize_, refSize_), depth + 1, v)) return false;
                        values_[base + i] = std::move(v);
                    }
                    out = detail::ValueAccess::arrayFrom(values_.data() + base, count);
                    values_.resize(base);
                } else {
                    size_t base = entries_.size();
                    entries_.resize(base + count);
                    const uint8_t* vals = refs + count * refSize_;
                    for (uint64_t i = 0; i < count; ++i) {
                        std::string key;
                        if (!readKey(readBE(refs + i * refSize_, refSize_), depth + 1, key)) return false;
                        Value v;
                        if (!read(readBE(vals + i * refSize_, refSize_), depth + 1, v)) return false;
                        Entry& e = entries_[base + i];
                        e.first = std::move(key);
                        e.second = std::move(v);
                    }
                    out = detail::ValueAccess::dictFrom(entries_.data() + base, count);
                    entries_.resize(base);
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
    // Elements of the containers being read, innermost last.
    std::vector<Value> values_;
    std::vector<Entry> entries_;
    std::optional<Error> error_;
};

}  // namespace

Result<Bytes> encodeBinary(const Value& value) { return Writer().run(value); }

namespace detail {
Status encodeBinaryTo(const Value& value, const std::function<bool(const uint8_t*, size_t)>& sink) {
    return Writer().runInto(value, sink);
}
}  // namespace detail

Result<Value> decodeBinary(std::span<const uint8_t> bytes) {
    if (bytes.size() > UINT32_MAX - 2)
        return makeError(ErrorCode::Unsupported, "binary property list larger than 4 GiB");
    return Reader(bytes.data(), bytes.size()).run();
}

}  // namespace kestros::plist
