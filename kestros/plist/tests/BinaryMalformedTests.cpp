// Hand-made malformed binary property lists: each must give a clear error, never a crash, a
// hang or a huge allocation.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "kestros/plist/Serialization.h"

namespace kestros::plist {
namespace {

Bytes hex(std::string_view h) {
    Bytes out;
    for (size_t i = 0; i < h.size();) {
        if (h[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Writes the low n bytes of v, most significant first, so putBE(b, 0x0102, 2) appends 01 02.
// Higher bytes are dropped without notice, which lets a test pick a field width without regard to
// the value; n must not exceed 8.
void putBE(Bytes& b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Objects given as hex, laid out one after the other; the trailer is right unless a test
// changes it.
struct Plist {
    Plist(std::vector<std::string> o = {}) : objects(std::move(o)) {}
    // An object's position here is the number that references use. References inside the hex are
    // plain digits, so a test that sets refSize must also write them in that width.
    std::vector<std::string> objects;
    int offSize = 1, refSize = 1;
    // Left unset, these take the values that bytes() works out from the layout; set, they go into
    // the trailer as given, whatever the layout is.
    std::optional<uint64_t> numObjects, top, tableOffset;
    // Pairs of object number and the offset to put in the table in place of the real one.
    std::vector<std::pair<size_t, uint64_t>> offsetOverrides;
    std::string header = "bplist00";

    // Lays out header, objects, offset table and a 32-byte trailer. For "a2 01 02", "51 61", "10
    // 01" the objects start at 8, 11 and 13, the table 08 0b 0d starts at 15, and the trailer
    // follows at 18, giving 50 bytes.
    Bytes bytes() const {
        Bytes b(header.begin(), header.end());
        std::vector<uint64_t> offsets;
        for (const auto& o : objects) {
            offsets.push_back(b.size());
            Bytes ob = hex(o);
            b.insert(b.end(), ob.begin(), ob.end());
        }
        // Overrides come after the objects are placed, so only the table entry changes and the
        // objects stay where they were. The number must name an existing object, since it indexes
        // offsets directly.
        for (auto [i, off] : offsetOverrides) offsets[i] = off;
        uint64_t table = b.size();
        // The table has one entry for each object given, even when numObjects claims another
        // count.
        for (uint64_t off : offsets) putBE(b, off, offSize);
        putBE(b, 0, 6);
        b.push_back(0);
        b.push_back(static_cast<uint8_t>(offSize));
        b.push_back(static_cast<uint8_t>(refSize));
        putBE(b, numObjects.value_or(objects.size()), 8);
        putBE(b, top.value_or(0), 8);
        putBE(b, tableOffset.value_or(table), 8);
        return b;
    }
};

TEST(PlistBinaryMalformed, BuilderMakesValidDocuments) {
    // The baseline the cases below break: ["a", 1].
    auto v = decodeBinary(Plist{{"a2 01 02", "51 61", "10 01"}}.bytes());
    ASSERT_TRUE(v) << v.error().description();
    EXPECT_EQ(*v, Value::array({"a", 1}));
}

TEST(PlistBinaryMalformed, RejectsEachMalformedLayout) {
    // Each call starts from a fresh copy of the valid document and breaks one thing, so no change
    // carries over to another case.
    auto with = [](std::function<void(Plist&)> change) {
        Plist p{{"a2 01 02", "51 61", "10 01"}};
        change(p);
        return p.bytes();
    };
    struct Case {
        const char* name;
        Bytes bytes;
        ErrorCode code;
        // A fragment that must occur in the error text, which tells apart cases sharing the code
        // Corrupt. The huge counts are picked to wrap: UINT64_MAX / 2 + 2 is 2^63 + 1, which
        // doubled for two-byte offsets becomes 2, and the UTF-16 count 0x8000000000000001 doubled
        // also becomes 2, just the bytes that are present. A bound checked after multiplying would
        // accept both.
        const char* message;
    } cases[] = {
        {"TruncatedToHeader", hex("62706c6973743030"), ErrorCode::Corrupt, "truncated"},
        {"UnknownVersion", with([](Plist& p) { p.header = "bplist01"; }), ErrorCode::Unsupported, "bplist00"},
        {"OffsetSizeThree", with([](Plist& p) { p.offSize = 3; }), ErrorCode::Corrupt, "offset size"},
        {"ReferenceSizeZero", with([](Plist& p) { p.refSize = 0; }), ErrorCode::Corrupt, "reference size"},
        {"OffsetTablePastTheEnd", with([](Plist& p) { p.tableOffset = 1u << 20; }), ErrorCode::Corrupt,
         "offset table offset"},
        {"OffsetTableInsideHeader", with([](Plist& p) { p.tableOffset = 3; }), ErrorCode::Corrupt,
         "offset table offset"},
        {"ObjectCountLargerThanTheData", with([](Plist& p) { p.numObjects = uint64_t(1) << 61; }),
         ErrorCode::Corrupt, "object count"},
        {"ObjectCountWrapsWhenMultiplied", with([](Plist& p) { p.numObjects = UINT64_MAX / 2 + 2; p.offSize = 2; }),
         ErrorCode::Corrupt, "object count"},
        {"ZeroObjects", with([](Plist& p) { p.numObjects = 0; }), ErrorCode::Corrupt, "object count"},
        {"TopObjectOutOfRange", with([](Plist& p) { p.top = 3; }), ErrorCode::Corrupt, "top object"},
        {"ObjectOffsetPastTheObjects", with([](Plist& p) { p.offsetOverrides = {{1, 200}}; }), ErrorCode::Corrupt,
         "offset"},
        {"ObjectOffsetInsideHeader", with([](Plist& p) { p.offsetOverrides = {{2, 2}}; }), ErrorCode::Corrupt,
         "offset"},
        {"ReferenceOutOfRange", with([](Plist& p) { p.objects[0] = "a2 01 07"; }), ErrorCode::Corrupt,
         "reference 7"},
        {"ArrayContainsItself", with([](Plist& p) { p.objects[0] = "a2 01 00"; }), ErrorCode::Corrupt,
         "contains itself"},
        {"IndirectCycle", Plist{{"a1 01", "a1 00"}}.bytes(), ErrorCode::Corrupt, "contains itself"},
        {"DictionaryKeyNotAString", Plist{{"d1 01 01", "10 01"}}.bytes(), ErrorCode::Corrupt, "key"},
        {"ArrayCountRunsPastTheData", with([](Plist& p) { p.objects[0] = "af 10 40 01 02"; }), ErrorCode::Corrupt,
         "runs past"},
        {"HugeStringCount", Plist{{"5f 13 7fffffffffffffff 61"}}.bytes(), ErrorCode::Corrupt, "runs past"},
        {"HugeUtf16CountOverflowsWhenDoubled", Plist{{"6f 13 8000000000000001 0061"}}.bytes(), ErrorCode::Corrupt,
         "runs past"},
        {"DictionaryCountOverflowsWhenDoubled", Plist{{"df 13 8000000000000000 01 02"}}.bytes(), ErrorCode::Corrupt,
         "runs past"},
        {"SizeIsNotAnInteger", Plist{{"5f 51 61"}}.bytes(), ErrorCode::Corrupt, "not an integer"},
        {"TruncatedInteger", with([](Plist& p) { p.objects[2] = "13 01"; }), ErrorCode::Corrupt, "truncated"},
        {"IntegerOfThirtyTwoBytes", with([](Plist& p) { p.objects[2] = "15 01"; }), ErrorCode::Corrupt, "integer"},
        {"IntegerBeyondSixtyFourBits", Plist{{"14 0000000000000001 0000000000000000"}}.bytes(),
         ErrorCode::Unsupported, "64 bits"},
        {"RealOfOneByte", Plist{{"20 01"}}.bytes(), ErrorCode::Corrupt, "real"},
        {"UnknownMarker", Plist{{"70 00"}}.bytes(), ErrorCode::Corrupt, "marker"},
        {"FillByte", Plist{{"0f"}}.bytes(), ErrorCode::Corrupt, "marker"},
        {"Set", Plist{{"c1 01", "10 01"}}.bytes(), ErrorCode::Unsupported, "sets"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decodeBinary(c.bytes);
        // Ends the whole test at the first case that decodes, because error() is read next. The
        // EXPECT checks below let the remaining cases run.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().domain(), kErrorDomain);
        EXPECT_EQ(r.error().code(), int64_t(c.code)) << r.error().description();
        EXPECT_NE(r.error().localizedDescription().find(c.message), std::string::npos)
            << r.error().localizedDescription();
    }
}

TEST(PlistBinaryMalformed, RejectsNestingDeeperThanTheLimit) {
    Plist p;
    p.refSize = 2;
    // Both widths are two bytes because the chain can outgrow one: at three bytes an array, object
    // 83 would start at 8 + 249 = 257. The four hex digits printed below match refSize.
    p.offSize = 2;
    char buf[16];
    // Objects 0 to kMaxDepth each hold only the next object, and the empty array added after the
    // loop ends the chain. That makes kMaxDepth + 2 nested arrays with valid references and no
    // cycle, so depth is the only ground for refusal.
    for (int i = 0; i <= kMaxDepth; ++i) {
        std::snprintf(buf, sizeof buf, "a1 %04x", i + 1);
        p.objects.push_back(buf);
    }
    p.objects.push_back("a0");
    auto r = decodeBinary(p.bytes());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), int64_t(ErrorCode::TooDeep));
}

TEST(PlistBinaryMalformed, ReadsSharedObjectsOnceSoDiamondsStayCheap) {
    // 16 levels of [next, next]: 16 arrays and a leaf, 2^16 paths. Read once each, the decoded
    // arrays share their storage, so the distinct arrays count the arrays built; read once per
    // path they would be 2^16 - 1 (and a deeper file would never finish).
    constexpr int kLevels = 16;
    Plist p;
    char buf[16];
    for (int i = 0; i < kLevels; ++i) {
        // Both slots refer to the next object. The last array, number 15, refers to object 16, the
        // integer appended after the loop.
        std::snprintf(buf, sizeof buf, "a2 %02x %02x", i + 1, i + 1);
        p.objects.push_back(buf);
    }
    p.objects.push_back("10 07");
    auto r = decodeBinary(p.bytes());
    ASSERT_TRUE(r) << r.error().description();
    std::set<const Value*> arrays;
    std::function<void(const Value&)> walk = [&](const Value& v) {
        // An array is identified by the address of its element storage, and one seen before is not
        // entered again. This keeps the walk itself short too: without it, it would follow all
        // 2^16 paths. The addresses stay valid because r outlives the walk.
        if (!v.isArray() || !arrays.insert(v.elements().data()).second) return;
        for (const Value& e : v.elements()) walk(e);
    };
    walk(*r);
    EXPECT_EQ(arrays.size(), size_t(kLevels));
    const Value* leaf = &*r;
    // Following the second slot through all 16 levels must end at the integer 7, so the repeated
    // reference has to be filled in as well as the first.
    for (int i = 0; i < kLevels; ++i) leaf = leaf->get(size_t(1));
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->asInt64(), 7);
}

TEST(PlistBinaryMalformed, EveryTruncationOfAValidDocumentIsAnError) {
    // The 40 data bytes exceed the 14 that fit in a marker, so their count is stored as a separate
    // integer, and the accented key needs UTF-16. Cuts therefore fall inside several kinds of
    // object.
    Value v = Value::dictionary({{"name", "value"}, {"list", Value::array({1, 2.5, Value::data(Bytes(40, 9))})},
                                 {"when", Value::date(3)}, {"\xC3\xA9", true}});
    Bytes full = *encodeBinary(v);
    // Starts at the empty input and stops one byte short of the full document. The trailer is
    // found from the end, so even a cut of one byte shifts all its fields.
    for (size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(decodeBinary(std::span(full.data(), n)));
    }
    // Flipping any single byte may or may not stay valid, but must never crash.
    for (size_t i = 0; i < full.size(); ++i) {
        Bytes b = full;
        // Inverts all eight bits of one byte in a fresh copy, so damage does not add up. Markers,
        // counts, references, offsets and the trailer are each hit in turn, and the result is
        // dropped because either outcome is allowed.
        b[i] ^= 0xFF;
        (void)decodeBinary(b);
    }
}

}  // namespace
}  // namespace kestros::plist
