/*
 * Implements the property list value: scalars sit inside the Value, while strings, data, arrays
 * and dictionaries live in heap nodes. A node is either allocated on its own and freed by
 * Value::destroy, or placed in an arena whose chunks share one reference count and are released
 * together. An arena is filled through its string, data, array and dictionary calls, each
 * dictionary is closed with finishDictionary, and finish hands the document to its root Value. On
 * top of this come typed access, equality with a matching hash, a readable description, and the
 * Array and Dictionary builders.
 */
#include "kestros/plist/Value.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <variant>

#include "Internal.h"

namespace kestros::plist {

using detail::ValueAccess;

namespace {
// Dictionaries larger than this get a hash index; smaller ones are searched linearly.
constexpr size_t kIndexThreshold = 16;

// Compares the whole key without regard to case: "Password" matches, "password2" does not. Only
// describe asks, to keep the value out of printed text; stored and encoded values are unaffected.
bool keyIsSecret(std::string_view key) {
    static constexpr std::string_view kSecret = "password";
    if (key.size() != kSecret.size()) return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(key[i])) != kSecret[i]) return false;
    return true;
}

size_t hashKey(std::string_view k) { return std::hash<std::string_view>()(k); }
}  // namespace

namespace {
struct ArenaState {
    // Must stay the first member: Value::destroy gets from a chunk only the address of this count
    // and casts it back to the ArenaState. It starts at 1, held by the Arena until finish passes
    // it to the root.
    std::atomic<uint32_t> refs{1};
    ValueAccess::ArenaChunk* chunks = nullptr;
};

constexpr size_t kChunkMax = 256 * 1024;  // offsets in 8-byte units fit the node's 16 bits
// Also bounds waste: a node that does not fit the current chunk leaves less than this much of it
// unused.
constexpr size_t kOwnChunk = 32 * 1024;   // larger nodes get a chunk of their own

// Gives a power of two, so that cap - 1 works as a mask, and at least twice the count, so that
// half the slots stay empty and a probe always ends. 17 entries need 34 and get 64 slots.
size_t indexCapFor(size_t count) {
    size_t cap = 32;
    while (cap < count * 2) cap *= 2;
    return cap;
}
}  // namespace


// Raises no count: the Value takes over the reference the caller holds on the node.
Value ValueAccess::wrap(Type t, Value::Node* n) {
    Value r;
    r.type_ = t;
    r.node_ = n;
    return r;
}



// Overwrites the fields without releasing what was there, so the target must not hold a counted
// node.
void ValueAccess::place(Value* at, Raw r) {
    at->type_ = r.type;
    at->kind_ = r.kind;
    at->u_ = r.bits;
}

// Header and elements share one block from ::operator new, which is why Value::destroy runs the
// destructors by hand and frees the block the same way. The source elements are left moved-from
// for the caller to destroy.
Value ValueAccess::arrayFrom(Value* first, size_t n) {
    void* mem = ::operator new(sizeof(ArrayNode) + n * sizeof(Value));
    auto* node = new (mem) ArrayNode();
    Value* el = node->el();
    for (size_t i = 0; i < n; ++i) new (el + i) Value(std::move(first[i]));
    node->n = uint32_t(n);
    return wrap(Type::Array, node);
}

namespace {
// Cheap stand-in for comparing two short keys: equal keys always have equal tags.
inline uint32_t keyTag(const std::string& k) {
    // "ab" gives 0x026162: length 2, then 'a', then 'b'. Different keys can share a tag, as "axb"
    // and "ayb" do, so a match must still be confirmed by comparing the strings.
    size_t n = k.size();
    return n == 0 ? 0 : uint32_t(n) << 16 ^ uint32_t(uint8_t(k[0])) << 8 ^ uint8_t(k[n - 1]);
}

// Moves entry values without counting: both places belong to the same node.
inline void moveValueRaw(Value& to, Value& from) {
    // The old bits of the target are dropped without a release, which holds only inside an arena,
    // where nested values own no reference. The source is reset so that the node is not named
    // twice.
    ValueAccess::place(&to, ValueAccess::raw(from));
    ValueAccess::place(&from, {});
}
}  // namespace

// Moves the entries into one block with room for all of them, though fewer may remain after
// merging: a=1, b=2, a=3 becomes a=3, b=2.
Value ValueAccess::dictFrom(Entry* first, size_t count) {
    // Duplicate keys keep their first position and their last value.
    void* mem = ::operator new(sizeof(DictNode) + count * sizeof(Entry));
    auto* node = new (mem) DictNode();
    node->cap = uint32_t(count);
    Entry* en = node->en();
    size_t n = 0;
    if (count <= kIndexThreshold) {
        // Tags of the entries kept so far, parallel to en, so most mismatches are settled without
        // touching the strings.
        uint32_t tags[kIndexThreshold];
        for (size_t i = 0; i < count; ++i) {
            Entry& e = first[i];
            uint32_t tag = keyTag(e.first);
            size_t at = n;
            for (size_t j = 0; j < n; ++j)
                if (tags[j] == tag && en[j].first == e.first) {
                    at = j;
                    break;
                }
            if (at < n) {
                en[at].second = std::move(e.second);
            } else {
                new (en + n) Entry(std::move(e));
                tags[n++] = tag;
            }
        }
    } else {
        size_t cap = indexCapFor(count);
        // The index is a block of its own here, unlike in an arena, and Value::destroy frees it
        // separately.
        void* imem = ::operator new(sizeof(DictIndex) + cap * sizeof(uint32_t));
        auto* index = new (imem) DictIndex{cap - 1};
        uint32_t* slots = index->slots();
        std::memset(slots, 0, cap * sizeof(uint32_t));
        node->index = index;
        for (size_t i = 0; i < count; ++i) {
            Entry& e = first[i];
            size_t h = hashKey(e.first) & index->mask;
            for (;; h = (h + 1) & index->mask) {
                uint32_t s = slots[h];
                // A slot holds the entry's position plus one, leaving 0 to mean empty; hence the
                // memset above and the s - 1 below.
                if (s == 0) {
                    new (en + n) Entry(std::move(e));
                    slots[h] = uint32_t(++n);
                    break;
                }
                if (en[s - 1].first == e.first) {
                    en[s - 1].second = std::move(e.second);
                    break;
                }
            }
        }
    }
    node->n = uint32_t(n);
    return wrap(Type::Dictionary, node);
}

// ---------------------------------------------------------------- arena

ValueAccess::Arena::Arena(size_t expected) : expected_(expected) {}

ValueAccess::Arena::~Arena() {
    // The state is still here when finish was never reached, as after a failed decode, or when the
    // root was a scalar. Otherwise the root Value owns it.
    if (state_) destroyArena(state_);
}

// Hands out room from the current chunk and reports that chunk through chunkOf, which adopt needs.
// The caller must build a node there at once, because destroyArena reads a type at each position
// below used.
void* ValueAccess::Arena::alloc(size_t bytes, Value::Node*& chunkOf) {
    // Keeps nodes on 8-byte steps, so 20 becomes 24; destroyArena rounds the same way to find the
    // next node.
    bytes = (bytes + 7) & ~size_t(7);
    if (!state_) state_ = new ArenaState();
    auto* st = static_cast<ArenaState*>(state_);
    ArenaChunk* c = st->chunks;
    if (bytes > kOwnChunk || !c || c->size - c->used < bytes) {
        size_t size;
        if (bytes > kOwnChunk) {
            size = bytes;
        } else {
            // Chunks grow from a guess at the document's size, so a small one stays small.
            size = next_ ? next_ : std::clamp<size_t>(expected_, 512, kChunkMax);
            if (size < bytes) size = bytes;
            // With 3000 bytes expected, the chunks are 3000, 6000, 12000 and so on up to
            // kChunkMax, as long as no node forces a larger one.
            next_ = std::min(size * 2, kChunkMax);
        }
        void* mem = ::operator new(sizeof(ArenaChunk) + size);
        // Each chunk begins with a pointer to the shared count, so any node can reach it through
        // its own chunk.
        auto* fresh = new (mem) ArenaChunk{{&st->refs}, nullptr, 0, uint32_t(size)};
        if (bytes > kOwnChunk && c) {
            // Keep filling the current chunk: the big node's chunk goes behind it.
            fresh->next = c->next;
            c->next = fresh;
        } else {
            // A large node that comes first also lands here. Its chunk is full from the start, so
            // the next request opens a new one in front.
            fresh->next = c;
            st->chunks = fresh;
        }
        c = fresh;
    }
    void* p = c->start() + c->used;
    c->used += uint32_t(bytes);
    chunkOf = reinterpret_cast<Value::Node*>(c);
    return p;
}

void ValueAccess::Arena::adopt(Value::Node* node, Value::Node* chunk) {
    // The chunk header comes before the first node, so the offset is never 0, the value that marks
    // a node outside any arena. At most 32768 units plus the header fit 16 bits, and a node in its
    // own chunk sits right behind the header whatever its size.
    node->arenaOffset = uint16_t((reinterpret_cast<char*>(node) - reinterpret_cast<char*>(chunk)) / 8);
}

ValueAccess::StringNode* ValueAccess::Arena::string(std::string s) {
    Value::Node* chunk;
    // The string object lies in the chunk but may own a buffer elsewhere, so destroyArena has to
    // run its destructor; the same goes for data nodes.
    auto* node = new (alloc(sizeof(StringNode), chunk)) StringNode(std::move(s));
    adopt(node, chunk);
    return node;
}

ValueAccess::DataNode* ValueAccess::Arena::data(Bytes b) {
    Value::Node* chunk;
    auto* node = new (alloc(sizeof(DataNode), chunk)) DataNode(std::move(b));
    adopt(node, chunk);
    return node;
}

// Returns the node with null elements for the caller to fill. The count is final: destroyArena
// derives the node's size from n, so changing it would make the walk lose the next node.
ValueAccess::ArrayNode* ValueAccess::Arena::array(size_t count) {
    Value::Node* chunk;
    auto* node = new (alloc(sizeof(ArrayNode) + count * sizeof(Value), chunk)) ArrayNode();
    adopt(node, chunk);
    Value* el = node->el();
    for (size_t i = 0; i < count; ++i) new (el + i) Value();
    node->n = uint32_t(count);
    return node;
}

ValueAccess::DictNode* ValueAccess::Arena::dictionary(size_t count) {
    // Node, entries and index form one allocation. 20 entries get 64 slots, which is 256 bytes
    // plus the DictIndex; up to 16 get no index.
    size_t indexBytes = count > kIndexThreshold ? sizeof(DictIndex) + indexCapFor(count) * sizeof(uint32_t) : 0;
    Value::Node* chunk;
    auto* node = new (alloc(sizeof(DictNode) + count * sizeof(Entry) + indexBytes, chunk)) DictNode();
    adopt(node, chunk);
    Entry* en = node->en();
    for (size_t i = 0; i < count; ++i) new (en + i) Entry();
    // n may shrink when duplicates merge, while cap keeps the allocated count from which
    // destroyArena computes the size.
    node->n = node->cap = uint32_t(count);
    if (indexBytes) {
        size_t cap = indexCapFor(count);
        node->index = new (en + count) DictIndex{cap - 1};
        std::memset(node->index->slots(), 0, cap * sizeof(uint32_t));
    }
    return node;
}

// Call it once all entries are filled in, as the index is empty until then. Entries are compacted
// in place: for a, b, a, c the third value moves to position 0 and c moves from 3 to 2, leaving n
// at 3.
void ValueAccess::Arena::finishDictionary(DictNode* node) {
    // Duplicate keys keep their first position and their last value, as dictFrom.
    Entry* en = node->en();
    size_t count = node->n, n = 0;
    if (!node->index) {
        uint32_t tags[kIndexThreshold];
        for (size_t i = 0; i < count; ++i) {
            uint32_t tag = keyTag(en[i].first);
            size_t at = n;
            for (size_t j = 0; j < n; ++j)
                if (tags[j] == tag && en[j].first == en[i].first) {
                    at = j;
                    break;
                }
            if (at < n) {
                moveValueRaw(en[at].second, en[i].second);
            } else {
                // Skipped while nothing has been merged: moving an entry onto itself would end
                // with moveValueRaw clearing its value.
                if (n != i) {
                    en[n].first = std::move(en[i].first);
                    moveValueRaw(en[n].second, en[i].second);
                }
                tags[n++] = tag;
            }
        }
    } else {
        uint32_t* slots = node->index->slots();
        size_t mask = node->index->mask;
        for (size_t i = 0; i < count; ++i) {
            // The hash is taken before the key moves, and positions below n are final, so the
            // slots written here stay right as compaction goes on.
            for (size_t h = hashKey(en[i].first) & mask;; h = (h + 1) & mask) {
                uint32_t s = slots[h];
                if (s == 0) {
                    if (n != i) {
                        en[n].first = std::move(en[i].first);
                        moveValueRaw(en[n].second, en[i].second);
                    }
                    slots[h] = uint32_t(++n);
                    break;
                }
                if (en[s - 1].first == en[i].first) {
                    moveValueRaw(en[s - 1].second, en[i].second);
                    break;
                }
            }
        }
    }
    // destroyArena destroys only the first n keys, so the leftover ones must go now. Their values
    // were moved out above and need nothing.
    for (size_t i = n; i < count; ++i) en[i].first.~basic_string();
    node->n = uint32_t(n);
}

// Wraps the root without raising a count, so the root must be a scalar or a node of this arena.
Value ValueAccess::Arena::finish(Raw root) {
    Value v;
    place(&v, root);
    if (v.onHeap()) {
        state_ = nullptr;  // the document's count now belongs to the root
    }
    // A scalar root holds no node: the arena (empty or not) goes at once.
    return v;
}

// Walks each chunk node by node, with no list of them kept. The size worked out per type must
// equal what the matching Arena call requested, or the next read would land in the middle of a
// node.
void ValueAccess::destroyArena(void* state) noexcept {
    auto* st = static_cast<ArenaState*>(state);
    for (ArenaChunk* c = st->chunks; c;) {
        char* p = c->start();
        char* end = p + c->used;
        while (p < end) {
            auto* n = reinterpret_cast<Value::Node*>(p);
            size_t size = 0;
            switch (n->type) {
                case Type::String:
                    static_cast<StringNode*>(n)->~StringNode();
                    size = sizeof(StringNode);
                    break;
                case Type::Data:
                    static_cast<DataNode*>(n)->~DataNode();
                    size = sizeof(DataNode);
                    break;
                case Type::Array: {
                    // Elements are scalars or nodes of this arena: nothing of theirs to release.
                    auto* a = static_cast<ArrayNode*>(n);
                    size = sizeof(ArrayNode) + a->n * sizeof(Value);
                    break;
                }
                case Type::Dictionary: {
                    auto* d = static_cast<DictNode*>(n);
                    Entry* en = d->en();
                    // Before finishDictionary n still equals the allocated count, so an arena
                    // dropped halfway through a document releases all keys too.
                    for (uint32_t i = 0; i < d->n; ++i) en[i].first.~basic_string();
                    size = sizeof(DictNode) + d->cap * sizeof(Entry);
                    if (d->index) size += sizeof(DictIndex) + (d->index->mask + 1) * sizeof(uint32_t);
                    break;
                }
                default: size = c->used; break;  // not reached: only nodes live here
            }
            p += (size + 7) & ~size_t(7);
        }
        // Read before the chunk is freed, since the link lies inside it.
        ArenaChunk* next = c->next;
        ::operator delete(c);
        c = next;
    }
    delete st;
}


// The caller must have checked that v is a dictionary; nothing here tests it.
const Value* ValueAccess::find(const Value& v, std::string_view key) {
    auto* d = static_cast<DictNode*>(v.node_);
    Entry* en = d->en();
    if (d->index) {
        uint32_t* slots = d->index->slots();
        for (size_t h = hashKey(key) & d->index->mask;; h = (h + 1) & d->index->mask) {
            uint32_t s = slots[h];
            // Insertion takes the first empty slot on the same path and entries are never removed
            // from a node, so an empty slot proves the key absent.
            if (s == 0) return nullptr;
            if (en[s - 1].first == key) return &en[s - 1].second;
        }
    }
    for (size_t i = 0; i < d->n; ++i)
        if (en[i].first == key) return &en[i].second;
    return nullptr;
}

void Value::destroy(Node* n) noexcept {
    if (n->arenaOffset != 0) {
        // An offset of 3 means the chunk starts 24 bytes before the node. The whole document goes
        // at once, whichever of its nodes led here.
        auto* head = reinterpret_cast<ArenaHead*>(reinterpret_cast<char*>(n) - size_t(n->arenaOffset) * 8);
        ValueAccess::destroyArena(reinterpret_cast<ArenaState*>(head->refs));
        return;
    }
    switch (n->type) {
        case Type::String: delete static_cast<ValueAccess::StringNode*>(n); return;
        case Type::Data: delete static_cast<ValueAccess::DataNode*>(n); return;
        case Type::Array: {
            auto* a = static_cast<ValueAccess::ArrayNode*>(n);
            // Destroying the elements drops their references first, which can bring further nodes
            // here, one level of recursion per level of nesting.
            std::destroy_n(a->el(), a->n);
            a->~ArrayNode();
            ::operator delete(a);
            return;
        }
        case Type::Dictionary: {
            auto* d = static_cast<ValueAccess::DictNode*>(n);
            std::destroy_n(d->en(), d->n);
            if (d->index) ::operator delete(d->index);
            d->~DictNode();
            ::operator delete(d);
            return;
        }
        default: return;
    }
}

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

Value::Value(std::string s) : type_(Type::String) { node_ = new ValueAccess::StringNode(std::move(s)); }

// The kind chooses the storage and is not checked against the value: 300 as Char stays 300, and -1
// with an unsigned kind is stored as the largest uint64_t. It and unsignedNumber pass on each
// other's kinds, so the exchange ends after one step.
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
    // Kinds other than Float become Double. A Float is rounded to single precision before it is
    // stored, so 0.1 reads back as about 0.100000001.
    r.kind_ = kind == NumberKind::Float ? NumberKind::Float : NumberKind::Double;
    r.d_ = kind == NumberKind::Float ? static_cast<float>(v) : v;
    return r;
}

// Picks the narrowest of four signed kinds: 100 gives Char, 200 Short, 40000 Int and 3000000000
// LongLong.
Value Value::integer(int64_t v) {
    NumberKind k = NumberKind::LongLong;
    if (v >= INT8_MIN && v <= INT8_MAX) k = NumberKind::Char;
    else if (v >= INT16_MIN && v <= INT16_MAX) k = NumberKind::Short;
    else if (v >= INT32_MIN && v <= INT32_MAX) k = NumberKind::Int;
    return number(v, k);
}

Value Value::integer(uint64_t v) {
    // Values that fit int64_t take the signed route, so both overloads give the same kind for the
    // same number.
    if (v <= static_cast<uint64_t>(INT64_MAX)) return integer(static_cast<int64_t>(v));
    return unsignedNumber(v, NumberKind::ULongLong);
}

Value Value::date(double t) {
    Value r;
    r.type_ = Type::Date;
    r.d_ = t;
    return r;
}

Value Value::data(Bytes bytes) { return ValueAccess::wrap(Type::Data, new ValueAccess::DataNode(std::move(bytes))); }

Value Value::uid(uint64_t v) {
    Value r;
    r.type_ = Type::Uid;
    r.u_ = v;
    return r;
}

Value Value::array(std::vector<Value> elements) { return ValueAccess::arrayFrom(elements.data(), elements.size()); }

Value Value::dictionary(std::vector<Entry> entries) { return ValueAccess::dictFrom(entries.data(), entries.size()); }

int64_t Value::asInt64() const {
    if (type_ == Type::Bool) return i_;
    if (type_ != Type::Number) return 0;
    if (isFloatKind(kind_)) {
        if (std::isnan(d_)) return 0;
        // The literal is 2^63, as INT64_MAX has no exact double. Casting a value outside the range
        // would be undefined, hence the clamping; inside it the fraction is cut, so -2.7 gives -2.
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
        // Negative reals go through int64_t so that they wrap as negative integers do: -1.0 and -1
        // both give UINT64_MAX.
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
    // Testing u_ works for signed kinds as well, because only a zero has no bits set. NaN differs
    // from 0 and so counts as true.
    return isFloatKind(kind_) ? d_ != 0 : u_ != 0;
}

// Other types give a shared empty string, so the reference can be used without checking the type.
// For a real string it points into the node and lasts only as long as that does.
const std::string& Value::stringValue() const {
    static const std::string empty;
    return type_ == Type::String ? ValueAccess::string(*this) : empty;
}

const Bytes& Value::dataValue() const {
    static const Bytes empty;
    return type_ == Type::Data ? ValueAccess::data(*this) : empty;
}

std::span<const Value> Value::elements() const {
    if (type_ != Type::Array) return {};
    return ValueAccess::elements(*this);
}

std::span<const Entry> Value::entries() const {
    if (type_ != Type::Dictionary) return {};
    return ValueAccess::entries(*this);
}

// Counts elements or entries only; strings and data report 0 whatever their length.
size_t Value::size() const {
    if (type_ == Type::Array) return elements().size();
    if (type_ == Type::Dictionary) return entries().size();
    return 0;
}

const Value* Value::get(std::string_view key) const {
    if (type_ != Type::Dictionary) return nullptr;
    return ValueAccess::find(*this, key);
}

const Value* Value::get(size_t index) const {
    auto el = elements();
    return index < el.size() ? &el[index] : nullptr;
}

// A miss or a wrong type yields a shared null, so lookups chain without checks, as in
// v["a"]["b"][0]. A stored null looks the same as a missing key; get tells them apart.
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

// This and the helpers below accept the pointer from get directly: a null pointer or another type
// gives nullopt, with no conversion between types.
std::optional<std::string> Value::asString(const Value* v) {
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
}
std::optional<int64_t> Value::asInt(const Value* v) {
    // Stricter than asInt64, which also accepts a Bool. A real still passes as a number and is
    // truncated, so 2.9 gives 2.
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

// Treating NaN as equal to NaN lets a value that contains one equal its own copy.
bool sameReal(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Numbers compare by mathematical value across kinds.
bool sameNumber(const Value& a, const Value& b) {
    bool af = isFloatKind(a.numberKind()), bf = isFloatKind(b.numberKind());
    if (af || bf) return sameReal(a.asDouble(), b.asDouble());
    // The sign has to be settled first: -1 and the unsigned UINT64_MAX have the same 64 bits, and
    // the last comparison alone would call them equal.
    bool an = !isUnsignedKind(a.numberKind()) && a.asInt64() < 0;
    bool bn = !isUnsignedKind(b.numberKind()) && b.asInt64() < 0;
    if (an != bn) return false;
    return a.asUInt64() == b.asUInt64();
}

// The result depends on the order of the calls, which arrays rely on and dictionaries have to work
// around.
size_t mix(size_t h, size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

size_t hashReal(double d) {
    // NaNs can differ in their bits yet compare equal here, so they share one hash.
    if (std::isnan(d)) return 0x7ff8;
    if (d == 0) return 0;  // +0 and -0 are equal
    // Whole numbers hash as int64_t so that 3.0 agrees with the integer 3, which == calls equal.
    // The bounds keep the cast within range.
    if (d == std::floor(d) && d >= -9.2e18 && d <= 9.2e18) return std::hash<int64_t>()(static_cast<int64_t>(d));
    return std::hash<double>()(d);
}

}  // namespace

bool Value::operator==(const Value& o) const {
    // Types are never converted, so true differs from 1, and a date differs from a number holding
    // the same double.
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
            // One direction is enough: the sizes match and keys are unique within a node, so
            // finding each key of one side in the other covers both.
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
        // The number kind is left out on purpose, since 1 as Char, as UInt and as Double are equal
        // and must hash alike.
        case Type::Number:
            if (isFloatKind(kind_)) return mix(h, hashReal(d_));
            // Smaller unsigned values have the same bits as the signed number, so they fall
            // through and share its hash.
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
            // Addition gives the same sum in any order, even when it wraps. Each key is mixed with
            // its own value first, so swapping the values of two keys changes the result.
            for (const auto& [k, v] : entries()) sum += mix(std::hash<std::string>()(k), v.hash());
            return mix(h, sum);
        }
    }
    return h;
}

namespace {

bool needsQuotes(std::string_view s) {
    // Without quotes an empty string would vanish from the output.
    if (s.empty()) return true;
    for (char c : s) {
        // The character functions are undefined for negative values, which a plain char can hold.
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
            // Other bytes, including those of UTF-8 sequences, are copied as they are.
            default: out += c;
        }
    }
    out += '"';
}

// Appends at the current position, so the caller indents the first line; depth applies to the
// lines that follow and to the closing bracket. Containers recurse with depth + 1.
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
            // Up to 64 bytes are shown in full. From 65 on, only the first 32 appear, followed by
            // the total length, so the shortened form never hides just a few bytes.
            size_t shown = d.size() > 2 * kDataShown ? kDataShown : d.size();
            out += '<';
            for (size_t i = 0; i < shown; ++i) {
                // Groups the digits by four bytes: 01 02 03 04 05 prints as <01020304 05>.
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
                // Tested at each level of nesting, and it replaces the value whatever its type, so
                // nothing inside a hidden container is printed either.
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
    // A value that is not an array has no elements, so the builder starts empty.
    auto el = from.elements();
    elements_.assign(el.begin(), el.end());
}

// Replaces an existing element only; an index at or past the end is ignored and does not grow the
// array. remove treats such an index the same way.
Array& Array::set(size_t index, Value v) {
    if (index < elements_.size()) elements_[index] = std::move(v);
    return *this;
}

Array& Array::remove(size_t index) {
    if (index < elements_.size()) elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(index));
    return *this;
}

Dictionary::Dictionary(const Value& from) {
    // Going through set builds the index along the way when there are enough entries.
    for (const auto& e : from.entries()) set(e.first, e.second);
}

std::ptrdiff_t Dictionary::find(std::string_view key) const {
    // An empty index_ means the entries are few enough for a linear search, so index_ must cover
    // all entries or none.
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
        // Replacing keeps the entry's position, so the index needs no update.
        entries_[static_cast<size_t>(at)].second = std::move(v);
        return *this;
    }
    // Must come before the append: the key is moved away there, and the size read here is the
    // position the new entry will get.
    if (!index_.empty()) index_.emplace(key, entries_.size());
    entries_.emplace_back(std::move(key), std::move(v));
    // The 17th entry triggers this, and all entries are indexed at once; later ones are added one
    // by one above.
    if (index_.empty() && entries_.size() > kIndexThreshold)
        for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
    return *this;
}

Dictionary& Dictionary::remove(std::string_view key) {
    auto at = find(key);
    if (at < 0) return *this;
    entries_.erase(entries_.begin() + at);
    // Erasing shifts the later entries down by one, so their stored positions are stale and the
    // index is rebuilt. At 16 entries or fewer it stays empty and find searches linearly again.
    index_.clear();
    if (entries_.size() > kIndexThreshold)
        for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
    return *this;
}

// The pointer leads into the builder's own storage, so a later set or remove may invalidate it.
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

// Keeps strings, booleans and numbers, with reals as double and other numbers as int64_t. Entries
// of other types are left out, and a value that is not a dictionary gives an empty result.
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
