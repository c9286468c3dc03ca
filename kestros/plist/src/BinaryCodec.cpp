// Binary property lists: "bplist00", objects, offset table, 32-byte trailer.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>
#include <unordered_map>

#include <sys/mman.h>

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

std::string stringAt(const uint8_t* b, uint64_t count, bool utf16) {
    if (!utf16) {
        std::string s(reinterpret_cast<const char*>(b), count);
        if (!detail::isAscii(s)) {
            // Bytes above 0x7F in an 8-bit string are read as Latin-1.
            std::u16string u(s.size(), u'\0');
            for (size_t i = 0; i < s.size(); ++i) u[i] = static_cast<uint8_t>(s[i]);
            s = detail::utf16ToUtf8(u.data(), u.size());
        }
        return s;
    }
    std::u16string u(count, u'\0');
    for (uint64_t i = 0; i < count; ++i) u[i] = static_cast<char16_t>(readBE(b + 2 * i, 2));
    return detail::utf16ToUtf8(u.data(), u.size());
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

// A growable array of plain values. A large one lives in its own mapping and grows by remapping
// its pages instead of copying them, and goes back to the system as soon as it is released, so
// the writer's tables are touched once and a re-encoding's peak is the sum of what it holds.
template <class T>
class PodVec {
    static_assert(std::is_trivially_copyable_v<T>);
    static constexpr size_t kMapAbove = 256 * 1024;
    static constexpr size_t kPage = 4096;

public:
    PodVec() = default;
    PodVec(const PodVec&) = delete;
    PodVec& operator=(const PodVec&) = delete;
    ~PodVec() { release(); }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    T* data() { return p_; }
    T* begin() { return p_; }
    T* end() { return p_ + n_; }
    T& operator[](size_t i) { return p_[i]; }
    const T& operator[](size_t i) const { return p_[i]; }
    T& back() { return p_[n_ - 1]; }
    void push_back(const T& v) {
        if (n_ == ready_) more(n_ + 1);
        p_[n_++] = v;
    }
    void append(const T* first, size_t count) {
        if (n_ + count > ready_) more(n_ + count);
        if (count) std::memcpy(p_ + n_, first, count * sizeof(T));
        n_ += count;
    }
    void resize(size_t n) {  // shrinking only
        n_ = std::min(n, n_);
    }
    void swapWith(PodVec& o) {
        std::swap(p_, o.p_);
        std::swap(n_, o.n_);
        std::swap(cap_, o.cap_);
        std::swap(ready_, o.ready_);
        std::swap(mapped_, o.mapped_);
    }
    // n zeroed elements (fresh pages come zeroed without being touched).
    void assignZero(size_t n) {
        release();
        size_t bytes = n * sizeof(T);
        if (bytes >= kMapAbove) {
            mapBytes(roundUp(bytes));
            populate(p_, roundUp(bytes));  // every page of a table is touched
        } else {
            p_ = static_cast<T*>(std::calloc(n ? n : 1, sizeof(T)));
            if (!p_) throw std::bad_alloc();
        }
        n_ = cap_ = ready_ = n;
    }
    void release() {
        if (mapped_) ::munmap(p_, roundUp(cap_ * sizeof(T)));
        else std::free(p_);
        p_ = nullptr;
        n_ = cap_ = ready_ = 0;
        mapped_ = false;
    }

    // Faults pages in a batch rather than one trap each as they are first written.
    static void populate(void* p, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
        auto a = reinterpret_cast<uintptr_t>(p);
        uintptr_t from = (a + kPage - 1) & ~(kPage - 1), to = (a + bytes) & ~(kPage - 1);
        if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
        (void)p;
        (void)bytes;
#endif
    }

private:
    static constexpr size_t kReadyStep = kMapAbove / sizeof(T);
    // Past the populated part of a mapping: populate the next step, growing first when needed.
    void more(size_t need) {
        if (need > cap_) grow(need);
        if (!mapped_) {
            ready_ = cap_;
            return;
        }
        size_t ready = std::min(cap_, std::max(need, ready_ + kReadyStep));
        populate(p_ + ready_, (ready - ready_) * sizeof(T));
        ready_ = ready;
    }
    static size_t roundUp(size_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }
    void mapBytes(size_t bytes) {
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        p_ = static_cast<T*>(p);
        mapped_ = true;
    }
    void grow(size_t need) {
        size_t cap = std::max<size_t>({need, cap_ * 2, 64});
        size_t bytes = cap * sizeof(T);
        if (bytes < kMapAbove) {
            void* p = std::realloc(p_, bytes);
            if (!p) throw std::bad_alloc();
            p_ = static_cast<T*>(p);
        } else if (mapped_) {
            void* p = ::mremap(p_, roundUp(cap_ * sizeof(T)), roundUp(bytes), MREMAP_MAYMOVE);
            if (p == MAP_FAILED) throw std::bad_alloc();
            p_ = static_cast<T*>(p);
        } else {
            T* old = p_;
            mapBytes(roundUp(bytes));
            if (n_) std::memcpy(p_, old, n_ * sizeof(T));
            std::free(old);
        }
        cap_ = cap;
        if (!mapped_) ready_ = cap_;  // a remapping keeps the pages populated so far
    }
    T* p_ = nullptr;
    size_t n_ = 0, cap_ = 0;
    size_t ready_ = 0;  // elements that can be written without a fault (all of a heap block)
    bool mapped_ = false;
};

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
            if (out.capacity() - out.size() >= n) PodVec<uint8_t>::populate(out.data() + out.size(), n);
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

    // The input's layout, as the checking reader found it.
    struct Input {
        const uint8_t* p;
        unsigned offSize, refSize;
        uint64_t tableOffset, numObjects, top;
    };

    // Re-encodes a checked binary document: the objects come from the input as the values read
    // from it would give them, so the output is what encoding the decoded value writes.
    template <class Sink>
    Status transcodeInto(const Input& in, Sink&& sink) {
        in_ = in;
        memo_.assignZero(in.numObjects);
        last_ = collectRef(in.top, 0);
        memo_.release();
        vals_.release();
        if (!finishCollect()) return std::move(*error_);
        if (!write(sink, nullptr)) return makeError(ErrorCode::FileError, "write failed");
        return {};
    }

private:
    // What an object is: a value (low bits clear), an input object (bit 1, its number above), a
    // scalar (bit 2, its key's tag above, its bits in the child fields) or a string (bits 2 and
    // 0, its size above, its text's address in the child fields). Scalars and strings are thus
    // written without going back to a value and its node, long gone from the cache by then.
    // Once the object is written the same word holds its offset.
    struct Obj {
        uintptr_t what;
        uint32_t firstChild;
        uint32_t childCount;
    };
    static_assert(sizeof(Obj) == 16);

    const Value* valueOf(const Obj& o) const { return reinterpret_cast<const Value*>(o.what); }
    static constexpr uintptr_t kInline = 4, kText = 1;
    static Obj textObj(std::string_view s) {
        auto at = reinterpret_cast<uintptr_t>(s.data());
        return {uintptr_t(s.size()) << 3 | kInline | kText, uint32_t(at), uint32_t(uint64_t(at) >> 32)};
    }
    static const char* textOf(const Obj& o) {
        return reinterpret_cast<const char*>(uintptr_t(uint64_t(o.childCount) << 32 | o.firstChild));
    }
    static std::string_view stringOf(const Obj& o) { return {textOf(o), size_t(o.what >> 3)}; }
    static uintptr_t inputTag(uint64_t ref) { return uintptr_t(ref) << 2 | 2; }

    struct ScalarSlot {
        uint32_t hash;
        uint32_t idPlus1;
    };
    // A string's slot keeps its text beside it: a repeat is then confirmed without reading its
    // object and value first, two cache misses each on a big document. (Scalars are mostly
    // unique, and a wider slot there costs more in probes than it saves.)
    struct StringSlot {
        uint32_t hash;
        uint32_t idPlus1;
        const char* text;
        size_t size;
    };

    // An open-addressed set of object numbers (+1; 0 is empty), with a 32-bit hash beside each.
    template <class Slot>
    struct Table {
        PodVec<Slot> slots;
        size_t cap = 0, used = 0;
        // The slot for the hash: a match for which eq holds, or the empty one to fill.
        template <class Eq>
        Slot& find(uint32_t hash, Eq&& eq) {
            if ((used + 1) * 4 > cap * 3) grow();  // at most three quarters full
            size_t mask = cap - 1;
            for (size_t i = hash & mask;; i = (i + 1) & mask) {
                Slot& s = slots[i];
                if (s.idPlus1 == 0 || (s.hash == hash && eq(s))) return s;
            }
        }
        void clear() {
            slots.release();
            cap = used = 0;
        }
        void grow() {
            size_t fresh = cap ? cap * 2 : 64;
            PodVec<Slot> old;
            old.swapWith(slots);
            slots.assignZero(fresh);
            size_t mask = fresh - 1;
            for (size_t k = 0; k < cap; ++k) {
                const Slot& s = old[k];
                if (!s.idPlus1) continue;
                size_t i = s.hash & mask;
                while (slots[i].idPlus1) i = (i + 1) & mask;
                slots[i] = s;
            }
            cap = fresh;
        }
    };

    struct ScalarKey {
        uint64_t tag, bits;
        bool operator==(const ScalarKey&) const = default;
    };

    // Scalars are uniqued by the bytes they are written as, so two number kinds that write the
    // same bytes share an object. Read from the value's bits: integers of every kind keep theirs
    // in the same word, a float keeps the double it converts to.
    static ScalarKey scalarKey(const Value& v) {
        auto r = detail::ValueAccess::raw(v);
        switch (r.type) {
            case Type::Null: return {1, 0};
            case Type::Bool: return {2, r.bits};
            case Type::Date: return {3, r.bits};
            case Type::Uid: return {4, r.bits};
            default: break;
        }
        if (r.kind == NumberKind::Float) return {5, std::bit_cast<uint32_t>(static_cast<float>(std::bit_cast<double>(r.bits)))};
        if (r.kind == NumberKind::Double) return {6, r.bits};
        if (isUnsignedKind(r.kind) && r.bits > static_cast<uint64_t>(INT64_MAX)) return {7, r.bits};
        return {8, r.bits};
    }

    static Obj scalarObj(const ScalarKey& k) {
        return {uintptr_t(k.tag) << 3 | kInline, uint32_t(k.bits), uint32_t(k.bits >> 32)};
    }
    static ScalarKey scalarKeyOf(const Obj& o) { return {o.what >> 3, uint64_t(o.childCount) << 32 | o.firstChild}; }

    // Equality without a library call for the short strings most keys and values are.
    static bool same(std::string_view a, std::string_view b) {
        size_t n = a.size();
        if (n != b.size()) return false;
        const char *p = a.data(), *q = b.data();
        auto load8 = [](const char* x) {
            uint64_t w;
            std::memcpy(&w, x, 8);
            return w;
        };
        auto load4 = [](const char* x) {
            uint32_t w;
            std::memcpy(&w, x, 4);
            return w;
        };
        if (n >= 8 && n <= 16) return load8(p) == load8(q) && load8(p + n - 8) == load8(q + n - 8);
        if (n >= 4 && n < 8) return load4(p) == load4(q) && load4(p + n - 4) == load4(q + n - 4);
        if (n < 4) {
            for (size_t i = 0; i < n; ++i)
                if (p[i] != q[i]) return false;
            return true;
        }
        return std::memcmp(p, q, n) == 0;
    }

    // Word at a time: most strings here are keys and short values.
    static uint32_t hashString(std::string_view s) {
        const char* p = s.data();
        size_t n = s.size();
        uint64_t h = n * 0x9E3779B97F4A7C15ULL;
        for (; n >= 8; p += 8, n -= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            h = (h ^ w) * 0xff51afd7ed558ccdULL;
            h ^= h >> 29;
        }
        if (n) {
            uint64_t w = 0;
            std::memcpy(&w, p, n);
            h = (h ^ w) * 0xc4ceb9fe1a85ec53ULL;
        }
        return uint32_t(mix64(h));
    }

    uint32_t add(uintptr_t what) {
        objs_.push_back({what, 0, 0});
        return uint32_t(objs_.size() - 1);
    }

    uint32_t stringId(std::string_view s) {
        uint32_t h = hashString(s);
        // Keys and common values repeat from one record to the next: a small table of recent
        // strings answers them from the cache, without the walk through the big table.
        Recent& r = recent_[(h ^ h >> 16) & (kRecent - 1)];
        if (r.used && r.hash == h && same(r.s, s)) return r.id;
        StringSlot& slot = strings_.find(h, [&](const StringSlot& o) { return same({o.text, o.size}, s); });
        if (slot.idPlus1 == 0) {
            // The text stays where it is (a value, a key or the input) until the writing is done.
            objs_.push_back(textObj(s));
            slot = {h, uint32_t(objs_.size()), s.data(), s.size()};
            ++strings_.used;
            bound_ += 10 + 2 * s.size();
        }
        r = {h, slot.idPlus1 - 1, true, {slot.text, slot.size}};
        return slot.idPlus1 - 1;
    }

    static void prefetchNode(const Value& v) {
        switch (v.type()) {
            case Type::String:
            case Type::Data:
            case Type::Array:
            case Type::Dictionary: __builtin_prefetch(detail::ValueAccess::node(v)); return;
            default: return;
        }
    }

    void prefetchSlot(const Value& v) {
        switch (v.type()) {
            case Type::Array:
            case Type::Dictionary:
            case Type::Data: return;
            case Type::String:
                if (strings_.cap) __builtin_prefetch(&strings_.slots[hashString(detail::ValueAccess::string(v)) & (strings_.cap - 1)]);
                return;
            default: {
                if (!scalars_.cap) return;
                ScalarKey k = scalarKey(v);
                __builtin_prefetch(&scalars_.slots[uint32_t(mix64(k.bits * 31 + k.tag)) & (scalars_.cap - 1)]);
            }
        }
    }

    uint32_t scalarId(const Value& v) {
        ScalarKey k = scalarKey(v);
        uint32_t h = uint32_t(mix64(k.bits * 31 + k.tag));
        ScalarSlot& slot = scalars_.find(h, [&](const ScalarSlot& o) { return scalarKeyOf(objs_[o.idPlus1 - 1]) == k; });
        if (slot.idPlus1 == 0) {
            objs_.push_back(scalarObj(k));
            slot = {h, uint32_t(objs_.size())};
            ++scalars_.used;
            bound_ += 17;
        }
        return slot.idPlus1 - 1;
    }

    bool collect(const Value& root) {
        last_ = collectOne(root, 0);
        return finishCollect();
    }

    bool finishCollect() {
        if (error_) return false;
        if (objs_.size() > UINT32_MAX - 1) {
            error_ = makeError(ErrorCode::Unsupported, "too many objects for a binary property list");
            return false;
        }
        // Only the objects and their references are needed from here on.
        strings_.clear();
        scalars_.clear();
        scratch_.release();
        return true;
    }

    uint32_t collectOne(const Value& v, int depth) {
        switch (v.type()) {
            case Type::String: return stringId(detail::ValueAccess::string(v));
            case Type::Data:
                // Repeated data is rare and hashing it costs; each is written as its own object.
                bound_ += 10 + detail::ValueAccess::data(v).size();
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
                    auto elements = detail::ValueAccess::elements(v);
                    for (size_t i = 0; i < elements.size(); ++i) {
                        if (i + 4 < elements.size()) prefetchNode(elements[i + 4]);
                        uint32_t child = collectOne(elements[i], depth + 1);
                        if (error_) return 0;
                        scratch_.push_back(child);
                    }
                } else {
                    auto entries = detail::ValueAccess::entries(v);
                    // The values' nodes and table slots are far apart in memory: ask for them all
                    // before the first is needed.
                    for (const auto& e : entries) prefetchNode(e.second);
                    for (const auto& e : entries) prefetchSlot(e.second);
                    for (const auto& e : entries)
                        scratch_.push_back(stringId(e.first));
                    for (const auto& e : entries) {
                        uint32_t child = collectOne(e.second, depth + 1);
                        if (error_) return 0;
                        scratch_.push_back(child);
                    }
                }
                objs_[id].firstChild = uint32_t(children_.size());
                objs_[id].childCount = uint32_t(scratch_.size() - base);
                bound_ += 10 + 4 * (scratch_.size() - base);
                children_.append(scratch_.data() + base, scratch_.size() - base);
                scratch_.resize(base);
                return id;
            }
            default: return scalarId(v);
        }
    }

    // ---- the input of a re-encoding (checked already, so read without checks)

    uint64_t inOffset(uint64_t ref) const { return readBE(in_.p + in_.tableOffset + ref * in_.offSize, in_.offSize); }
    uint64_t inCount(uint64_t& pos, uint8_t marker) const {
        uint64_t count = marker & 0x0F;
        if (count != 0x0F) return count;
        size_t n = size_t(1) << (in_.p[pos++] & 0x0F);
        count = readBE(in_.p + pos, n);
        pos += n;
        return count;
    }
    uint64_t inRef(const uint8_t* refs, uint64_t i) const { return readBE(refs + i * in_.refSize, in_.refSize); }

    // The text of an input string: the bytes themselves when they are ASCII, else the converted
    // copy made when the string was first met.
    std::string_view inputString(uint32_t ref) const {
        uint64_t pos = inOffset(ref);
        uint8_t m = in_.p[pos++];
        uint64_t count = inCount(pos, m);
        if ((m & 0xF0) == kAscii) {
            std::string_view v(reinterpret_cast<const char*>(in_.p + pos), count);
            if (detail::isAscii(v)) return v;
        }
        return converted_.find(ref)->second;
    }
    std::string_view meetString(uint64_t ref) {
        uint64_t pos = inOffset(ref);
        uint8_t m = in_.p[pos++];
        uint64_t count = inCount(pos, m);
        if ((m & 0xF0) == kAscii) {
            std::string_view v(reinterpret_cast<const char*>(in_.p + pos), count);
            if (detail::isAscii(v)) return v;
        }
        auto [it, fresh] = converted_.try_emplace(uint32_t(ref));
        if (fresh) it->second = stringAt(in_.p + pos, count, (m & 0xF0) == kUtf16);
        return it->second;
    }

    // A scalar as the reader makes it.
    Value scalarAt(uint64_t pos) const {
        const uint8_t* p = in_.p;
        uint8_t m = p[pos++];
        uint8_t low = m & 0x0F;
        switch (m & 0xF0) {
            case 0x00: return m == kNull ? Value() : Value(m == kTrue);
            case kInt: {
                size_t n = size_t(1) << low;
                if (n == 16) {
                    uint64_t hi = readBE(p + pos, 8), lo = readBE(p + pos + 8, 8);
                    return hi == 0 ? Value::integer(lo) : Value::integer(static_cast<int64_t>(lo));
                }
                return Value::integer(static_cast<int64_t>(readBE(p + pos, n)));
            }
            case kReal:
                if (low == 2) return Value(std::bit_cast<float>(static_cast<uint32_t>(readBE(p + pos, 4))));
                return Value(std::bit_cast<double>(readBE(p + pos, 8)));
            case 0x30: return Value::date(std::bit_cast<double>(readBE(p + pos, 8)));
            default: return Value::uid(readBE(p + pos, low + 1u));
        }
    }

    uint32_t inputStringId(uint64_t ref) {
        if (memo_[ref]) return memo_[ref] - 1;
        uint32_t id = stringId(meetString(ref));
        memo_[ref] = id + 1;
        return id;
    }

    // collectOne for an input object: the same objects in the same order.
    uint32_t collectRef(uint64_t ref, int depth) {
        uint64_t pos = inOffset(ref);
        uint8_t m = in_.p[pos];
        switch (m & 0xF0) {
            case kAscii:
            case kUtf16: return inputStringId(ref);
            case kData: {
                ++pos;
                bound_ += 10 + inCount(pos, m);
                return add(inputTag(ref));
            }
            case kArray:
            case kDict: {
                if (depth >= kMaxDepth) {
                    error_ = makeError(ErrorCode::TooDeep, "nesting deeper than " + std::to_string(kMaxDepth));
                    return 0;
                }
                uint32_t id = add(inputTag(ref));
                ++pos;
                uint64_t count = inCount(pos, m);
                const uint8_t* refs = in_.p + pos;
                size_t base = scratch_.size();
                if ((m & 0xF0) == kArray) {
                    for (uint64_t i = 0; i < count; ++i) {
                        uint32_t child = collectRef(inRef(refs, i), depth + 1);
                        if (error_) return 0;
                        scratch_.push_back(child);
                    }
                } else {
                    // As a decoded dictionary: a repeated key keeps its first place and its last value.
                    size_t vbase = vals_.size();
                    const uint8_t* valRefs = refs + count * in_.refSize;
                    std::unordered_map<uint32_t, size_t> seen;  // only for large dictionaries
                    for (uint64_t i = 0; i < count; ++i) {
                        uint32_t key = inputStringId(inRef(refs, i));
                        uint64_t val = inRef(valRefs, i);
                        size_t kept = scratch_.size() - base, at = kept;
                        if (count <= 16) {
                            for (size_t j = 0; j < kept; ++j)
                                if (scratch_[base + j] == key) {
                                    at = j;
                                    break;
                                }
                        } else {
                            auto [it, fresh] = seen.try_emplace(key, kept);
                            at = it->second;
                        }
                        if (at < kept) {
                            vals_[vbase + at] = val;
                        } else {
                            scratch_.push_back(key);
                            vals_.push_back(val);
                        }
                    }
                    size_t kept = scratch_.size() - base;
                    for (size_t j = 0; j < kept; ++j) {
                        uint32_t child = collectRef(vals_[vbase + j], depth + 1);
                        if (error_) return 0;
                        scratch_.push_back(child);
                    }
                    vals_.resize(vbase);
                }
                objs_[id].firstChild = uint32_t(children_.size());
                objs_[id].childCount = uint32_t(scratch_.size() - base);
                bound_ += 10 + 4 * (scratch_.size() - base);
                children_.append(scratch_.data() + base, scratch_.size() - base);
                scratch_.resize(base);
                return id;
            }
            default: {
                if (memo_[ref]) return memo_[ref] - 1;
                uint32_t id = scalarId(scalarAt(pos));
                memo_[ref] = id + 1;
                return id;
            }
        }
    }

    void putInput(const Obj& o) {
        uint64_t ref = o.what >> 2;
        uint64_t pos = inOffset(ref);
        uint8_t m = in_.p[pos];
        switch (m & 0xF0) {
            case kAscii:
            case kUtf16: putString(inputString(uint32_t(ref))); break;
            case kData: {
                ++pos;
                uint64_t count = inCount(pos, m);
                putMarker(kData, count);
                putBytes(in_.p + pos, count);
                break;
            }
            case kArray:
                putMarker(kArray, o.childCount);
                putRefs(children_.data() + o.firstChild, o.childCount);
                break;
            case kDict:
                putMarker(kDict, o.childCount / 2);
                putRefs(children_.data() + o.firstChild, o.childCount);
                break;
            default: putValue(scalarAt(pos), o); break;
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
        auto r = detail::ValueAccess::raw(v);
        if (r.kind == NumberKind::Float) {
            uint8_t* p = room(5);
            p[0] = kReal | 2;
            putBE(p + 1, std::bit_cast<uint32_t>(static_cast<float>(std::bit_cast<double>(r.bits))), 4);
        } else if (r.kind == NumberKind::Double) {
            uint8_t* p = room(9);
            p[0] = kReal | 3;
            putBE(p + 1, r.bits, 8);
        } else if (isUnsignedKind(r.kind) || static_cast<int64_t>(r.bits) >= 0) {
            putUnsignedInt(r.bits);
        } else {
            uint8_t* p = room(9);
            p[0] = kInt | 3;
            putBE(p + 1, r.bits, 8);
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

    void putString(std::string_view s) {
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

    // A scalar as its key says: the tags are scalarKey's.
    void putScalar(const ScalarKey& k) {
        switch (k.tag) {
            case 1: put(kNull); return;
            case 2: put(k.bits ? kTrue : kFalse); return;
            case 3: {
                uint8_t* p = room(9);
                p[0] = kDate;
                putBE(p + 1, k.bits, 8);
                return;
            }
            case 4: {
                int n = bytesFor(k.bits);
                uint8_t* p = room(size_t(n) + 1);
                p[0] = static_cast<uint8_t>(kUid | (n - 1));
                putBE(p + 1, k.bits, n);
                return;
            }
            case 5: {
                uint8_t* p = room(5);
                p[0] = kReal | 2;
                putBE(p + 1, k.bits, 4);
                return;
            }
            case 6: {
                uint8_t* p = room(9);
                p[0] = kReal | 3;
                putBE(p + 1, k.bits, 8);
                return;
            }
            default:
                if (k.tag == 8 && static_cast<int64_t>(k.bits) < 0) {
                    uint8_t* p = room(9);
                    p[0] = kInt | 3;
                    putBE(p + 1, k.bits, 8);
                } else {
                    putUnsignedInt(k.bits);
                }
                return;
        }
    }

    void putObject(const Obj& o) {
        if (o.what & 2) {
            putInput(o);
            return;
        }
        if (o.what & kInline) {
            if (o.what & kText) putString(stringOf(o));
            else putScalar(scalarKeyOf(o));
            return;
        }
        putValue(*valueOf(o), o);
    }

    void putValue(const Value& v, const Obj& o) {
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
                const auto& d = detail::ValueAccess::data(v);
                putMarker(kData, d.size());
                putBytes(d.data(), d.size());
                break;
            }
            case Type::String: putString(detail::ValueAccess::string(v)); break;
            case Type::Uid: {
                int n = bytesFor(v.uidValue());
                uint8_t* p = room(size_t(n) + 1);
                p[0] = static_cast<uint8_t>(kUid | (n - 1));
                putBE(p + 1, v.uidValue(), n);
                break;
            }
            case Type::Array:
            case Type::Dictionary: {
                putMarker(v.isArray() ? kArray : kDict, v.isArray() ? o.childCount : o.childCount / 2);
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
        // The bound is mostly untouched address space: the pages written are the encoding's.
        if (whole) whole->reserve(bound_ + count * 8 + 64);
        // No bigger than the encoding can be: zeroing a whole chunk for a small message cost
        // more than the rest of its encoding.
        buf_.resize(std::min<size_t>(kChunk, bound_ + count * 8 + 64));
        std::memcpy(room(kHeaderSize), "bplist00", kHeaderSize);
        // The objects' values lie all over the document: ask for each a few objects ahead, and
        // for the node of a string or data (its text) a little later, once the value is at hand.
        const size_t n = objs_.size();
        for (size_t i = 0; i < n; ++i) {
            if (i + 16 < n) {
                const Obj& ahead = objs_[i + 16];
                if (!(ahead.what & 7)) __builtin_prefetch(valueOf(ahead));
                else if ((ahead.what & (kInline | kText)) == (kInline | kText)) __builtin_prefetch(textOf(ahead));
            }
            if (i + 8 < n && !(objs_[i + 8].what & 7)) {
                const Value& ahead = *valueOf(objs_[i + 8]);
                if (ahead.type() == Type::Data) __builtin_prefetch(detail::ValueAccess::node(ahead));
            }
            Obj& o = objs_[i];
            uint64_t at = pos_;
            putObject(o);
            o.what = uintptr_t(at);
        }
        children_.release();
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

    struct Recent {
        uint32_t hash = 0;
        uint32_t id = 0;
        bool used = false;
        std::string_view s;
    };
    static constexpr size_t kRecent = 256;
    std::array<Recent, kRecent> recent_{};
    PodVec<Obj> objs_;
    PodVec<uint32_t> children_;
    PodVec<uint32_t> scratch_;
    // Re-encoding: the input, each string's and scalar's object number (+1) by input object,
    // the value references of the dictionaries being gathered, non-ASCII strings' text.
    Input in_{};
    PodVec<uint32_t> memo_;
    PodVec<uint64_t> vals_;
    std::unordered_map<uint32_t, std::string> converted_;
    Table<StringSlot> strings_;
    Table<ScalarSlot> scalars_;
    std::optional<Error> error_;
    uint32_t last_ = 0;
    size_t bound_ = kHeaderSize + kTrailerSize + 1;  // the encoding is no longer than this
    int refSize_ = 1;
    std::function<bool(const uint8_t*, size_t)> sink_;
    Bytes buf_;
    size_t len_ = 0;
    uint64_t pos_ = 0;
    bool ok_ = true;
};

// ---------------------------------------------------------------- reader

// Reads a document into values; with kBuild false it only checks it (the same checks, in the same
// order, with the same errors) without making any value, for the re-encoder below.
template <bool kBuild>
class Reader {
    using Access = detail::ValueAccess;
    using Raw = Access::Raw;

public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n), arena_(kBuild ? n * 3 : 0) {}

    struct Layout {
        unsigned offSize, refSize;
        uint64_t tableOffset, numObjects, top;
    };
    Layout layout() const { return {offSize_, refSize_, tableOffset_, numObjects_, top_}; }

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
        top_ = top;
        slot_.assign(numObjects, 0);
        Raw root;
        if (!read(top, 0, root)) return std::move(*error_);
        if constexpr (kBuild) return arena_.finish(root);
        else return Value();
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

    // A dictionary key: its text is copied out of the (cached) string object.
    bool readKey(uint64_t ref, int depth, std::string& out) {
        Raw key;
        if (!read(ref, depth, key)) return false;
        if (key.type != Type::String)
            return fail(ErrorCode::Corrupt, "dictionary key is a " + std::string(typeName(key.type)));
        if constexpr (kBuild) out = Access::stringOf(reinterpret_cast<const void*>(key.bits));
        return true;
    }

    static Raw scalar(const Value& v) { return Access::raw(v); }

    bool read(uint64_t ref, int depth, Raw& out) {
        if (ref >= numObjects_)
            return fail(ErrorCode::Corrupt, "object reference " + std::to_string(ref) + " is out of range");
        uint32_t s = slot_[ref];
        if (s == kInProgress) return fail(ErrorCode::Corrupt, "object " + std::to_string(ref) + " contains itself");
        if (s != 0) {
            if constexpr (kBuild) out = cache_[s - 1];
            else out = Raw{Type(s - 1)};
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
                if (marker == kNull) out = Raw{};
                else if (marker == kFalse) out = scalar(Value(false));
                else if (marker == kTrue) out = scalar(Value(true));
                else return fail(ErrorCode::Corrupt, "unknown object marker " + hex(marker));
                return true;
            case kInt: {
                if (low > 4) return fail(ErrorCode::Corrupt, "integer of 2^" + std::to_string(low) + " bytes");
                size_t n = size_t(1) << low;
                if (!need(n)) return false;
                if (n == 16) {
                    uint64_t hi = readBE(p_ + pos, 8), lo = readBE(p_ + pos + 8, 8);
                    if (hi == 0) out = scalar(Value::integer(lo));
                    else if (hi == UINT64_MAX && static_cast<int64_t>(lo) < 0)
                        out = scalar(Value::integer(static_cast<int64_t>(lo)));
                    else return fail(ErrorCode::Unsupported, "integer does not fit in 64 bits");
                } else {
                    out = scalar(Value::integer(static_cast<int64_t>(readBE(p_ + pos, n))));
                }
                return true;
            }
            case kReal:
                if (low == 2) {
                    if (!need(4)) return false;
                    out = scalar(Value(std::bit_cast<float>(static_cast<uint32_t>(readBE(p_ + pos, 4)))));
                } else if (low == 3) {
                    if (!need(8)) return false;
                    out = scalar(Value(std::bit_cast<double>(readBE(p_ + pos, 8))));
                } else {
                    return fail(ErrorCode::Corrupt, "real of 2^" + std::to_string(low) + " bytes");
                }
                return true;
            case 0x30:
                if (marker != kDate) return fail(ErrorCode::Corrupt, "unknown object marker " + hex(marker));
                if (!need(8)) return false;
                out = scalar(Value::date(std::bit_cast<double>(readBE(p_ + pos, 8))));
                return true;
            case kUid:
                if (!need(low + 1u)) return false;
                out = scalar(Value::uid(readBE(p_ + pos, low + 1u)));
                return true;
            case kData:
            case kAscii:
            case kUtf16: {
                uint64_t count;
                if (!readCount(pos, marker, count)) return false;
                uint64_t unit = (marker & 0xF0) == kUtf16 ? 2 : 1;
                if (!fits(pos, count, unit, "string or data")) return false;
                const uint8_t* b = p_ + pos;
                if constexpr (!kBuild)
                    out = Raw{(marker & 0xF0) == kData ? Type::Data : Type::String};
                else if ((marker & 0xF0) == kData)
                    out = Access::rawNode(Type::Data, arena_.data(Bytes(b, b + count)));
                else
                    out = Access::rawNode(Type::String, arena_.string(stringAt(b, count, (marker & 0xF0) == kUtf16)));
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
                // Elements are read straight into the container's node.
                if constexpr (!kBuild) {
                    std::string ignored;
                    const uint8_t* vals = refs + count * refSize_;
                    for (uint64_t i = 0; i < count; ++i) {
                        Raw v;
                        if (dict && !readKey(readBE(refs + i * refSize_, refSize_), depth + 1, ignored)) return false;
                        if (!read(readBE((dict ? vals : refs) + i * refSize_, refSize_), depth + 1, v)) return false;
                    }
                    out = Raw{dict ? Type::Dictionary : Type::Array};
                } else if (!dict) {
                    auto* node = arena_.array(count);
                    Value* el = Access::elementsOf(node);
                    for (uint64_t i = 0; i < count; ++i) {
                        Raw v;
                        if (!read(readBE(refs + i * refSize_, refSize_), depth + 1, v)) return false;
                        Access::place(el + i, v);
                    }
                    out = Access::rawNode(Type::Array, node);
                } else {
                    auto* node = arena_.dictionary(count);
                    Entry* en = Access::entriesOf(node);
                    const uint8_t* vals = refs + count * refSize_;
                    for (uint64_t i = 0; i < count; ++i) {
                        if (!readKey(readBE(refs + i * refSize_, refSize_), depth + 1, en[i].first)) return false;
                        Raw v;
                        if (!read(readBE(vals + i * refSize_, refSize_), depth + 1, v)) return false;
                        Access::place(&en[i].second, v);
                    }
                    Access::Arena::finishDictionary(node);
                    out = Access::rawNode(Type::Dictionary, node);
                }
                slot_[ref] = 0;
                remember(ref, out);
                return true;
            }
            case kSet: return fail(ErrorCode::Unsupported, "sets are not supported");
            default: return fail(ErrorCode::Corrupt, "unknown object marker " + hex(marker));
        }
    }

    void remember(uint64_t ref, Raw v) {
        if constexpr (!kBuild) {
            slot_[ref] = 1 + uint32_t(v.type);  // checking needs only the type of what was read
            return;
        }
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
    uint64_t tableOffset_ = 0, numObjects_ = 0, top_ = 0;
    // Per object: 0 not read yet, kInProgress while its container is being read (a reference
    // back to it is a cycle), else 1 + its index in cache_ (shared objects are read once); when
    // only checking, 1 + its type.
    std::vector<uint32_t> slot_;
    std::vector<Raw> cache_;
    std::optional<Error> error_;
    Access::Arena arena_;
};

}  // namespace

Result<Bytes> encodeBinary(const Value& value) { return Writer().run(value); }

namespace detail {
Status encodeBinaryTo(const Value& value, const std::function<bool(const uint8_t*, size_t)>& sink) {
    return Writer().runInto(value, sink);
}
}  // namespace detail

namespace detail {
Status transcodeBinaryTo(std::span<const uint8_t> bytes, const std::function<bool(const uint8_t*, size_t)>& sink) {
    if (bytes.size() > UINT32_MAX - 2)
        return makeError(ErrorCode::Unsupported, "binary property list larger than 4 GiB");
    Writer::Input in;
    {
        Reader<false> check(bytes.data(), bytes.size());
        auto checked = check.run();
        if (!checked) return checked.error();
        auto l = check.layout();
        in = {bytes.data(), l.offSize, l.refSize, l.tableOffset, l.numObjects, l.top};
    }
    return Writer().transcodeInto(in, sink);
}
}  // namespace detail

Result<Value> decodeBinary(std::span<const uint8_t> bytes) {
    if (bytes.size() > UINT32_MAX - 2)
        return makeError(ErrorCode::Unsupported, "binary property list larger than 4 GiB");
    return Reader<true>(bytes.data(), bytes.size()).run();
}

}  // namespace kestros::plist
