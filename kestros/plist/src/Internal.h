#pragma once

// Helpers shared by the codecs of this module.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestros/plist/Value.h"

namespace kestros::plist::detail {

// The binary encoding handed to sink in pieces as it is made (false from the sink stops it), so
// that a file is written without the whole encoding in memory.
Status encodeBinaryTo(const Value& value, const std::function<bool(const uint8_t*, size_t)>& sink);
// A binary document re-encoded the same way, object by object, without making its values: the
// bytes are what encodeBinaryTo writes for decodeBinary's value, and the errors decodeBinary's.
Status transcodeBinaryTo(std::span<const uint8_t> bytes, const std::function<bool(const uint8_t*, size_t)>& sink);

// decodeXml reads with its own scanner and falls back to expat for what the scanner does not take;
// these run one of the two alone (nullopt: the scanner did not take the text).
Result<Value> decodeXmlWithExpat(std::string_view text);
std::optional<Value> decodeXmlWithScanner(std::string_view text);

// The codecs' and Value's own access to value nodes: containers built straight from a range of
// elements (moved from), without a vector in between.
struct ValueAccess {
    struct StringNode;
    struct DataNode;
    struct ArrayNode;
    struct DictIndex;
    struct DictNode;

    struct ArenaChunk;

    // A value's bits without its count: what the decoders pass around inside one document.
    struct Raw {
        Type type = Type::Null;
        NumberKind kind = NumberKind::Int;
        uint64_t bits = 0;
    };
    static Raw raw(const Value& v) { return {v.type_, v.kind_, v.u_}; }
    // Sets a Value (null or scalar before) to r without taking a count.
    static void place(Value* at, Raw r);
    static Raw rawNode(Type t, const void* node) { return {t, NumberKind::Int, reinterpret_cast<uintptr_t>(node)}; }
    static void destroyArena(void* state) noexcept;

    // The nodes of one decoded document, allocated together and freed together once no value
    // refers to any of them. Nodes made here refer to each other without counts, and only to
    // each other (and scalars); the finished root holds the document's one count. Destroying an
    // unfinished arena frees what was made.
    class Arena {
    public:
        // expected: a guess at the document's size in bytes (the encoded size serves).
        explicit Arena(size_t expected);
        ~Arena();
        Arena(const Arena&) = delete;
        Arena& operator=(const Arena&) = delete;

        StringNode* string(std::string s);
        DataNode* data(Bytes b);
        // Containers of count null elements (or entries with empty keys), to be filled in place.
        ArrayNode* array(size_t count);
        DictNode* dictionary(size_t count);
        // Applies the duplicate-key rule and fills the key index.
        static void finishDictionary(DictNode* node);
        Value finish(Raw root);

    private:
        void* alloc(size_t bytes, Value::Node*& chunk);
        static void adopt(Value::Node* node, Value::Node* chunk);
        void* state_ = nullptr;
        size_t expected_;
        size_t next_ = 0;
    };
    static Value* elementsOf(ArrayNode* a);
    static Entry* entriesOf(DictNode* d);
    static const std::string& stringOf(const void* stringNode);
    static Value::Node* node(const Value& v) { return v.node_; }

    static Value wrap(Type t, Value::Node* n);
    static Value arrayFrom(Value* first, size_t n);
    static Value dictFrom(Entry* first, size_t n);
    static const std::string& string(const Value& v);
    static const Bytes& data(const Value& v);
    static std::span<const Value> elements(const Value& v);
    static std::span<const Entry> entries(const Value& v);
    static const Value* find(const Value& v, std::string_view key);
};

// Node layouts. Containers keep their elements right behind the node header, in one allocation.
struct ValueAccess::StringNode : Value::Node {
    explicit StringNode(std::string v) : Node(Type::String), s(std::move(v)) {}
    std::string s;
};

struct ValueAccess::DataNode : Value::Node {
    explicit DataNode(Bytes v) : Node(Type::Data), b(std::move(v)) {}
    Bytes b;
};

struct alignas(8) ValueAccess::ArrayNode : Value::Node {
    ArrayNode() : Node(Type::Array) {}
    uint32_t n = 0;
    Value* el() { return reinterpret_cast<Value*>(this + 1); }
};
static_assert(sizeof(ValueAccess::ArrayNode) == 16);


// Open-addressed positions (index + 1) of the keys of a large dictionary.
struct ValueAccess::DictIndex {
    size_t mask;
    uint32_t* slots() { return reinterpret_cast<uint32_t*>(this + 1); }
};

struct ValueAccess::DictNode : Value::Node {
    DictNode() : Node(Type::Dictionary) {}
    uint32_t n = 0;    // entries in use
    uint32_t cap = 0;  // entries the node was made for (an arena node's size)
    DictIndex* index = nullptr;
    Entry* en() { return reinterpret_cast<Entry*>(this + 1); }
};
static_assert(sizeof(ValueAccess::DictNode) % 8 == 0);

// An arena is a list of chunks; each starts with this head. The document's count is the first
// member of the state, which the first chunk was allocated with.
struct ValueAccess::ArenaChunk {
    Value::ArenaHead head;
    ArenaChunk* next;
    uint32_t used;  // bytes after the head
    uint32_t size;
    char* start() { return reinterpret_cast<char*>(this + 1); }
};
static_assert(sizeof(ValueAccess::ArenaChunk) % 8 == 0);


inline Value* ValueAccess::elementsOf(ArrayNode* a) { return a->el(); }
inline Entry* ValueAccess::entriesOf(DictNode* d) { return d->en(); }
inline const std::string& ValueAccess::stringOf(const void* n) { return static_cast<const StringNode*>(n)->s; }
inline const std::string& ValueAccess::string(const Value& v) { return static_cast<StringNode*>(node(v))->s; }
inline const Bytes& ValueAccess::data(const Value& v) { return static_cast<DataNode*>(node(v))->b; }
inline std::span<const Value> ValueAccess::elements(const Value& v) {
    auto* a = static_cast<ArrayNode*>(node(v));
    return {a->el(), a->n};
}
inline std::span<const Entry> ValueAccess::entries(const Value& v) {
    auto* d = static_cast<DictNode*>(node(v));
    return {d->en(), d->n};
}

std::string base64Encode(const uint8_t* data, size_t size, size_t lineLength = 0,
                         std::string_view linePrefix = {});
// Ignores whitespace; nullopt on any other character outside the alphabet or bad padding.
std::optional<Bytes> base64Decode(std::string_view text);

// "2001-01-01T00:00:00Z" (a fraction only when the time has one).
std::string isoDate(double absoluteTime);
// Accepts "YYYY-MM-DDTHH:MM:SS[.fff]Z".
std::optional<double> parseIsoDate(std::string_view text);
// "2001-01-01 00:00:00 +0000" as descriptions show dates.
std::string descriptionDate(double absoluteTime);

// Shortest text that reads back as the same double.
std::string formatReal(double d);

// UTF-8 -> UTF-16 units; invalid sequences become U+FFFD.
std::u16string utf8ToUtf16(std::string_view s);
// UTF-16 units -> UTF-8; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(const char16_t* units, size_t count);
bool isAscii(std::string_view s);

}  // namespace kestros::plist::detail
