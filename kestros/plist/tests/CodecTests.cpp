/*
 * Checks that values survive being written and read back in the binary, XML and JSON forms, and
 * that each form refuses what it cannot hold. The round-trip tests share one sample dictionary, to
 * which the binary and JSON tests add a null that XML cannot carry. Comparing values is not enough
 * on its own, so key order and number kinds are checked separately. Other tests compare against
 * fixed bytes or text, which catches a mistake that writer and reader have in common. The last
 * tests run all three forms through the general encode and decode calls, where the reader has to
 * recognise the form itself.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kestros/plist/Serialization.h"

namespace kestros::plist {
namespace {

Bytes fromHex(std::string_view hex) {
    Bytes out;
    // Needs two characters left, so a lone digit at the end is ignored. Spaces may stand between
    // bytes but not inside a pair.
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

// One of everything the XML form carries (no null object).
Value everyKind() {
    Bytes blob(300);
    // The product is cut to eight bits, so blob[37] is 259 - 256 = 3. As 7 is odd, the first 256
    // entries take every byte value once, and 300 bytes also need a two-byte count in the binary
    // form.
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 7);
    // Keys are deliberately out of alphabetical order, also inside "nested", so a codec that
    // sorted them would be noticed. The "\r\n" matters for XML, where a parser turns a raw pair
    // into "\n"; it survives only if the carriage return is written as a character reference. The
    // last character of "unicode" needs two UTF-16 units, and the date's half second is exact in a
    // double.
    return Value::dictionary({
        {"string", "plain"},
        {"escaped", "<a & b>\r\n\t\"q\""},
        {"unicode", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"empty", ""},
        {"int", 42},
        {"negative", int64_t(-9000000000)},
        {"min", INT64_MIN},
        {"unsignedMax", UINT64_MAX},
        {"real", 0.1},
        {"float", 1.5f},
        {"true", true},
        {"false", false},
        {"date", Value::date(694224000.5)},
        {"data", Value::data(blob)},
        {"emptyData", Value::data(Bytes{})},
        {"uid", Value::uid(70000)},
        {"array", Value::array({1, "two", Value::array({}), Value::dictionary({})})},
        {"nested", Value::dictionary({{"z", 1}, {"a", Value::dictionary({{"deep", "yes"}})}})},
    });
}

void expectSameOrder(const Value& a, const Value& b) {
    // Stops this helper before the loop could index past the shorter dictionary; the calling test
    // goes on. Only the top-level keys are compared.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a.entries()[i].first, b.entries()[i].first);
}

TEST(PlistBinary, RoundTripsEveryKindWithKinds) {
    Dictionary d(everyKind());
    // A frozen value is copied into a Dictionary to be changed and then frozen again. New keys go
    // to the end, so the order check covers them too.
    d.set("null", Value());
    d.set("long", Value::number(-5, NumberKind::Long));
    Value v = d.freeze();
    auto bytes = encodeBinary(v);
    ASSERT_TRUE(bytes) << bytes.error().description();
    auto back = decodeBinary(*bytes);
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ(*back, v);
    expectSameOrder(*back, v);
    // Equality does not show the kind: the XML round trip below finds the values equal although
    // its float returns as a Double. The kinds therefore need checks of their own.
    EXPECT_EQ((*back)["float"].numberKind(), NumberKind::Float);
    EXPECT_EQ((*back)["real"].numberKind(), NumberKind::Double);
    EXPECT_EQ((*back)["unsignedMax"].numberKind(), NumberKind::ULongLong);
    EXPECT_EQ((*back)["unsignedMax"].asUInt64(), UINT64_MAX);
    EXPECT_EQ((*back)["min"].asInt64(), INT64_MIN);
    EXPECT_TRUE((*back)["null"].isNull());
    EXPECT_TRUE((*back)["uid"].isUid());
    EXPECT_EQ((*back)["date"].dateValue(), 694224000.5);
}

TEST(PlistBinary, ReadsIntegersBackAsTheSmallestKindThatHoldsThem) {
    // The kind follows from the value and not from the type it was written with: 70000u comes back
    // as a signed Int, and ULongLong appears only from 2^63 up. Nor does it follow the stored
    // width, since -1 takes eight bytes in the file and still reads as Char. Reals keep the width
    // they were written in.
    struct Case {
        Value written;
        NumberKind read;
    } cases[] = {
        {Value(5), NumberKind::Char},
        {Value(-1), NumberKind::Char},
        {Value(300), NumberKind::Short},
        {Value(70000u), NumberKind::Int},
        {Value(int64_t(1) << 40), NumberKind::LongLong},
        {Value(uint64_t(INT64_MAX)), NumberKind::LongLong},
        {Value(uint64_t(INT64_MAX) + 1), NumberKind::ULongLong},
        {Value(0.25f), NumberKind::Float},
        {Value(0.25), NumberKind::Double},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written.description());
        auto back = decodeBinary(*encodeBinary(c.written));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->numberKind(), c.read);
        EXPECT_EQ(*back, c.written);
    }
}

TEST(PlistBinary, WritesTheExpectedBytes) {
    // {"a": 1}: dict(key ref 1, value ref 2), "a", int 1; 1-byte offsets and refs.
    Value v = Value::dictionary({{"a", 1}});
    // In the trailer the two 01 bytes are the offset and reference sizes, followed by three
    // objects, top object 0 and the table position 0x0f, which is 15.
    Bytes expected = fromHex(
        "62706c6973743030 d1 01 02 51 61 10 01"  // header, objects at 8, 11, 13
        " 08 0b 0d"                               // offset table at 15
        " 000000000000 00 01 01 0000000000000003 0000000000000000 000000000000000f");
    EXPECT_EQ(*encodeBinary(v), expected);
    // Reads the fixed bytes and not the writer's output, so the reader is tested independently.
    EXPECT_EQ(*decodeBinary(expected), v);
}

TEST(PlistBinary, WritesEveryScalarKindInItsOwnForm) {
    // Scalars are uniqued by the bytes they are written as: 7 and 7u share an object, -1 appears
    // once; non-negative integers take the fewest bytes, negative ones eight, an unsigned above
    // the signed range sixteen.
    Value v = Value::array({Value(), true, false, 0, 255, 256, -1, INT64_MIN, UINT64_MAX, uint64_t(INT64_MAX), 1.5f,
                            1.5, Value::date(694224000.5), Value::uid(70000), Value::uid(3), 7, uint64_t(7),
                            "caf\xC3\xA9", -1});
    // 19 does not fit in the marker's low four bits, so the array starts af 10 13, with the count
    // as an integer object. Those 3 bytes and 19 references fill 22 bytes from offset 8, which
    // puts the first scalar at 30, or 0x1e. A change in the size of any object moves all later
    // offsets and the table position 0x7d.
    Bytes expected = fromHex(
        "62706c6973743030 af 10 13 0102030405060708090a0b0c0d0e0f10 10 11 07"  // header, array of 19
        " 00 09 08 1000 10ff 110100 13ffffffffffffffff 138000000000000000"        // null .. INT64_MIN
        " 14 0000000000000000 ffffffffffffffff 137fffffffffffffff"                  // UINT64_MAX, INT64_MAX
        " 223fc00000 233ff8000000000000 3341c4b08240400000 8300011170 8003 1007"    // reals, date, uids, 7
        " 64 0063 0061 0066 00e9"                                                   // UTF-16 text
        " 08 1e 1f 20 21 23 25 28 31 3a 4b 54 59 62 6b 70 72 74"                    // offset table
        " 000000000000 00 01 01 0000000000000012 0000000000000000 000000000000007d");
    EXPECT_EQ(*encodeBinary(v), expected);
}

TEST(PlistBinary, UniquesEqualStringsAndNumbers) {
    Array a;
    // The dictionaries are equal but each is still written as its own object; only their strings
    // and numbers are shared. With no sharing there would be 100 * 5 + 1 = 501 objects.
    for (int i = 0; i < 100; ++i) a.append(Value::dictionary({{"name", "same"}, {"n", 7}}));
    auto bytes = *encodeBinary(a.freeze());
    // 100 dictionaries + "name" + "same" + "n" + 7 + the array.
    uint64_t count = 0;
    // The object count is a big-endian number in bytes 8 to 15 of the 32-byte trailer, so it
    // begins 24 bytes before the end.
    for (int i = 0; i < 8; ++i) count = (count << 8) | bytes[bytes.size() - 24 + i];
    EXPECT_EQ(count, 105u);
}

TEST(PlistBinary, HandlesLongCountsWideReferencesAndOffsets) {
    Array many;
    // The numbers must all differ, as equal ones would share an object and the references would
    // stay narrow.
    for (int i = 0; i < 70000; ++i) many.append(i);  // > 65536 objects: 4-byte references
    // The other entries exercise long counts. "utf16" has 21 UTF-16 units but 22 bytes of UTF-8,
    // so a count taken in the wrong unit would not read back equal.
    Value v = Value::dictionary({{"many", many.freeze()},
                                 {"long", std::string(100000, 'x')},
                                 {"utf16", std::string(20, 'y').append("\xC3\xA9")},
                                 {"bigdata", Value::data(Bytes(70000, 1))}});
    auto back = decodeBinary(*encodeBinary(v));
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ(*back, v);
}

TEST(PlistXml, RoundTripsEveryKind) {
    Value v = everyKind();
    auto xml = encodeXml(v);
    ASSERT_TRUE(xml) << xml.error().description();
    auto back = decodeXml(*xml);
    // The document is printed on failure, since the error alone does not show what was written.
    ASSERT_TRUE(back) << back.error().description() << "\n" << *xml;
    EXPECT_EQ(*back, v);
    expectSameOrder(*back, v);
    // This value is above the signed 64-bit range, so the reader must not go through int64_t.
    EXPECT_EQ((*back)["unsignedMax"].asUInt64(), UINT64_MAX);
    EXPECT_EQ((*back)["float"].numberKind(), NumberKind::Double);  // XML carries no kind
}

TEST(PlistXml, WritesTabIndentedDocumentWithoutDoctype) {
    Value v = Value::dictionary({{"name", "a<b"}, {"list", Value::array({1, 2.5, true})},
                                 {"when", Value::date(0)}, {"empty", Value::array({})},
                                 {"bytes", Value::data(Bytes{0, 1, 2})}});
    // The text is compared exactly, so indentation and key order are part of what is fixed. The
    // outer dict is not indented within plist, base64 lines stand at the same depth as their data
    // tag, an empty array becomes a single tag, and date 0 is the start of 2001 in UTC.
    EXPECT_EQ(*encodeXml(v),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "\t<key>name</key>\n"
              "\t<string>a&lt;b</string>\n"
              "\t<key>list</key>\n"
              "\t<array>\n"
              "\t\t<integer>1</integer>\n"
              "\t\t<real>2.5</real>\n"
              "\t\t<true/>\n"
              "\t</array>\n"
              "\t<key>when</key>\n"
              "\t<date>2001-01-01T00:00:00Z</date>\n"
              "\t<key>empty</key>\n"
              "\t<array/>\n"
              "\t<key>bytes</key>\n"
              "\t<data>\n"
              "\tAAEC\n"
              "\t</data>\n"
              "</dict>\n"
              "</plist>\n");
}

TEST(PlistXml, WrapsLongDataLines) {
    // 200 bytes make 67 groups of four, 268 base64 characters, so a limit of 68 needs at least
    // four lines.
    std::string xml = *encodeXml(Value::data(Bytes(200, 0xff)));
    size_t longest = 0, start = 0;
    // Measures each line that ends in a newline, tabs included; nl - start leaves out the newline
    // itself.
    for (size_t nl; (nl = xml.find('\n', start)) != std::string::npos; start = nl + 1)
        longest = std::max(longest, nl - start);
    EXPECT_LE(longest, 68u);
}

TEST(PlistXml, ReadsDocumentsWithDoctypeAndHexIntegers) {
    auto v = decodeXml(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST 1.0//EN\" \"http://example.invalid/plist.dtd\">\n"
        "<plist version=\"1.0\"><dict><key>a</key><integer> 0x10 </integer>"
        "<key>b</key><real>-infinity</real><key>c</key><string>x &amp; y</string></dict></plist>");
    ASSERT_TRUE(v) << v.error().description();
    // Covers both the 0x prefix and the blanks around the number: " 0x10 " is 16.
    EXPECT_EQ(v->getInt("a"), 16);
    EXPECT_EQ(v->getDouble("b"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(v->getString("c"), "x & y");
}

TEST(PlistXml, ReadsAUidDictionaryWithARepeatedKeyAsTheUidItWritesBack) {
    // The key's last value wins, as in any dictionary; the result is the shape of a UID.
    auto v = decodeXml(
        "<plist version=\"1.0\"><dict><key>CF$UID</key><integer>8</integer>"
        "<key>CF$UID</key><integer>3</integer></dict></plist>");
    ASSERT_TRUE(v) << v.error().description();
    ASSERT_TRUE(v->isUid());
    EXPECT_EQ(v->uidValue(), 3u);
    // The repeated key has collapsed to one entry, so writing the value and reading it again must
    // give the same UID.
    auto xml = encodeXml(*v);
    ASSERT_TRUE(xml);
    EXPECT_EQ(decodeXml(*xml).value(), *v);
    // Other keys beside it keep it a dictionary.
    auto d = decodeXml(
        "<plist version=\"1.0\"><dict><key>CF$UID</key><integer>8</integer>"
        "<key>other</key><integer>3</integer></dict></plist>");
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->isDictionary());
}

TEST(PlistXml, RefusesWhatItCannotCarry) {
    // XML property lists have no element for null, and XML 1.0 forbids the character 7 even as a
    // reference, so both must be refused and not dropped or altered.
    EXPECT_EQ(encodeXml(Value()).error().code(), int64_t(ErrorCode::Unsupported));
    EXPECT_EQ(encodeXml(Value("bell\x07")).error().code(), int64_t(ErrorCode::Unsupported));
}

TEST(PlistJson, RoundTripsWhatJsonCarries) {
    Dictionary d(everyKind());
    d.set("null", Value());
    Value v = d.freeze();
    auto json = encodeJson(v);
    ASSERT_TRUE(json) << json.error().description();
    auto back = decodeJson(*json);
    ASSERT_TRUE(back) << back.error().description();
    expectSameOrder(*back, v);
    // Dates and data come back as their text forms.
    EXPECT_EQ(back->getString("date"), "2023-01-01T00:00:00.5Z");
    EXPECT_EQ(back->getString("emptyData"), "");
    // JSON has no date or data type, so the expected value is the original with those three
    // entries replaced by strings. Replacing them leaves everything else to be compared unchanged,
    // including the UID, which must come back as a UID and not as a plain dictionary.
    Dictionary expected(v);
    expected.set("date", "2023-01-01T00:00:00.5Z");
    expected.set("data", *back->getString("data"));
    expected.set("emptyData", "");
    EXPECT_EQ(*back, expected.freeze());
    EXPECT_TRUE((*back)["null"].isNull());
    EXPECT_TRUE((*back)["uid"].isUid());
    EXPECT_TRUE((*back)["true"].isBool());
    EXPECT_EQ((*back)["unsignedMax"].asUInt64(), UINT64_MAX);
}

TEST(PlistJson, KeepsIntegersRealsAndBooleansApart) {
    auto v = decodeJson(R"({"i": 1, "r": 1.0, "b": true, "n": null})");
    ASSERT_TRUE(v);
    EXPECT_FALSE(isFloatKind((*v)["i"].numberKind()));
    EXPECT_TRUE(isFloatKind((*v)["r"].numberKind()));
    EXPECT_TRUE((*v)["b"].isBool());
    EXPECT_TRUE((*v)["n"].isNull());
    // The real must be written as 1.0, because a bare 1 would be read back as an integer. Passing
    // false gives the compact form without spaces or line breaks.
    EXPECT_EQ(*encodeJson(*v, false), R"({"i":1,"r":1.0,"b":true,"n":null})");
}

TEST(PlistJson, ReportsParseErrorsAndDepth) {
    // In turn: an unclosed object, a trailing comma, a missing colon, a cut-off literal and an
    // unclosed string.
    for (const char* bad : {"{", "[1,]", "{\"a\" 1}", "nul", "\"unterminated"}) {
        SCOPED_TRACE(bad);
        auto r = decodeJson(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().domain(), kErrorDomain);
    }
    // The brackets balance, so nothing but the depth can be at fault; this relies on kMaxDepth
    // being below 600.
    std::string deep = std::string(600, '[') + std::string(600, ']');
    EXPECT_EQ(decodeJson(deep).error().code(), int64_t(ErrorCode::TooDeep));
    // JSON has no way to write NaN.
    EXPECT_FALSE(encodeJson(Value(std::nan(""))));
}

TEST(PlistCodecs, RefuseNestingDeeperThanTheLimit) {
    // The empty array counts as depth 1 and each pass wraps it once more, so nested(3) is [[[]]].
    auto nested = [](int depth) {
        Value v = Value::array({});
        for (int i = 1; i < depth; ++i) v = Value::array({v});
        return v;
    };
    // The two values sit on either side of the limit: a depth of exactly kMaxDepth must work in
    // both directions, and one more must be refused by every writer.
    Value ok = nested(kMaxDepth), tooDeep = nested(kMaxDepth + 1);
    for (Format f : {Format::Xml, Format::Binary, Format::Json}) {
        SCOPED_TRACE(formatName(f));
        auto bytes = encode(ok, f);
        ASSERT_TRUE(bytes) << bytes.error().description();
        auto back = decode(*bytes);
        ASSERT_TRUE(back) << back.error().description();
        EXPECT_EQ(*back, ok);
        EXPECT_EQ(encode(tooDeep, f).error().code(), int64_t(ErrorCode::TooDeep));
    }
    // Opens kMaxDepth + 1 arrays and closes none. The reader has to report the depth as the tags
    // open; if it noticed only at the end of the input, the error would be about the missing
    // closing tags.
    std::string xml = "<plist>" + std::string("<array>") + "";
    for (int i = 0; i < kMaxDepth; ++i) xml += "<array>";
    EXPECT_EQ(decodeXml(xml).error().code(), int64_t(ErrorCode::TooDeep));
}

TEST(PlistCodecs, SniffsTheFormFromTheFirstBytes) {
    // A byte order mark and leading blanks are skipped before the first character decides, and
    // input with nothing left after that has no form. Only the beginning counts: none of the
    // samples except "[1]" and the JSON object is a complete document.
    struct Case {
        std::string bytes;
        std::optional<Format> format;
    } cases[] = {
        {"bplist00....", Format::Binary},
        {"\xEF\xBB\xBF  <?xml", Format::Xml},
        {"\n<plist>", Format::Xml},
        {" {\"a\":1}", Format::Json},
        {"[1]", Format::Json},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"hello", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(sniffFormat(std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size())), c.format);
    }
    Value v = Value::dictionary({{"k", Value::array({1, "x"})}});
    for (Format f : {Format::Xml, Format::Binary, Format::Json}) {
        Format seen{};
        // The form is not passed to decode; it is recognised from the bytes and reported through
        // the second argument.
        auto back = decode(*encode(v, f), &seen);
        ASSERT_TRUE(back);
        EXPECT_EQ(seen, f);
        EXPECT_EQ(*back, v);
    }
    // Input of no known form gives an error and is not tried as one of the three.
    EXPECT_FALSE(decode(std::string_view("hello")));
}

}  // namespace
}  // namespace kestros::plist
