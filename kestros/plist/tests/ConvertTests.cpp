// convertFile: a binary file to binary form is re-encoded from the input without values; the
// bytes and errors must be those of decoding and encoding again.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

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

void putBE(Bytes& b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A binary document of the objects given as hex, object 0 on top, 1-byte offsets and references.
Bytes document(const std::vector<std::string>& objects) {
    Bytes b{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint64_t> offsets;
    for (const auto& o : objects) {
        offsets.push_back(b.size());
        Bytes ob = hex(o);
        b.insert(b.end(), ob.begin(), ob.end());
    }
    uint64_t table = b.size();
    int offSize = table > 0xFF ? 2 : 1;
    for (uint64_t off : offsets) putBE(b, off, offSize);
    putBE(b, 0, 6);
    b.push_back(static_cast<uint8_t>(offSize));
    b.push_back(1);
    putBE(b, objects.size(), 8);
    putBE(b, 0, 8);
    putBE(b, table, 8);
    return b;
}

// A dictionary of 20 keys ("k0".."k19", "k3" given twice) over 2-byte offsets: the indexed path.
Bytes largeDictionaryWithRepeat() {
    std::vector<std::string> objects;
    std::string dict = "df 10 15";
    for (int i = 0; i < 21; ++i) dict += " " + std::string(1, "0123456789abcdef"[(1 + i) >> 4]) + "0123456789abcdef"[(1 + i) & 15];
    for (int i = 0; i < 21; ++i) dict += " " + std::string(1, "0123456789abcdef"[(22 + i) >> 4]) + "0123456789abcdef"[(22 + i) & 15];
    objects.push_back(dict);
    for (int i = 0; i < 21; ++i) {
        std::string k = "k" + std::to_string(i == 20 ? 3 : i);
        std::string h = k.size() == 2 ? "52" : "53";
        for (char c : k) {
            char buf[4];
            std::snprintf(buf, sizeof buf, " %02x", static_cast<unsigned char>(c));
            h += buf;
        }
        objects.push_back(h);
    }
    for (int i = 0; i < 21; ++i) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "10 %02x", i);
        objects.push_back(buf);
    }
    return document(objects);
}

class PlistConvert : public testing::DeviceTest {
protected:
    std::filesystem::path put(const Bytes& b, const char* name = "/in.plist") {
        auto p = root::path(name);
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        return p;
    }
    static Bytes contents(const std::filesystem::path& p) {
        std::ifstream f(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), {});
    }
};

TEST_F(PlistConvert, BinaryToBinaryWritesWhatDecodingAndEncodingWould) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        // [d, d] with one shared dictionary {"k": 1}: written twice, as the decoded value is.
        {"SharedContainer", document({"a2 01 01", "d1 02 03", "51 6b", "10 01"})},
        // {"a": 1, "b": 2, "a": 3}: the repeat keeps the first place and the last value.
        {"RepeatedKey", document({"d3 01 02 01 03 04 05", "51 61", "51 62", "10 01", "10 02", "10 03"})},
        // The same key as an 8-bit and as a UTF-16 string.
        {"RepeatedKeyAcrossEncodings", document({"d2 01 02 03 04", "51 61", "61 00 61", "10 01", "10 02"})},
        {"RepeatedKeyLargeDictionary", largeDictionaryWithRepeat()},
        // Latin-1 bytes in an 8-bit string, a UTF-16 string that is ASCII, non-ASCII UTF-16.
        {"StringEncodings", document({"a3 01 02 03", "52 e9 41", "62 00 68 00 69", "61 26 03"})},
        // Equal integers of different widths, a 16-byte unsigned and a 16-byte negative one.
        {"Integers",
         document({"a5 01 02 03 04 01", "10 05", "11 00 05", "14 00 00 00 00 00 00 00 00 ff ff ff ff ff ff ff ff",
                   "14 ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff fe"})},
        // Float, double, date, UID, null, true, false and shared data.
        {"Scalars",
         document({"a9 01 02 03 04 05 06 07 08 08", "22 3f c0 00 00", "23 3f f8 00 00 00 00 00 00",
                   "33 41 c0 00 00 00 00 00 00", "80 05", "00", "09", "08", "42 01 02"})},
        // A top scalar, and nesting three deep.
        {"TopScalar", document({"51 78"})},
        {"Nested", document({"a1 01", "a1 02", "a2 03 03", "d1 04 04", "51 6b"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decodeBinary(c.bytes);
        ASSERT_TRUE(decoded) << decoded.error().description();
        auto expected = encodeBinary(*decoded);
        ASSERT_TRUE(expected);
        auto out = root::path("/out.bplist");
        bool inputFailed = true;
        auto done = convertFile(put(c.bytes), out, Format::Binary, &inputFailed);
        ASSERT_TRUE(done) << done.error().description();
        EXPECT_FALSE(inputFailed);
        EXPECT_EQ(contents(out), *expected);
    }
}

TEST_F(PlistConvert, BadBinaryInputFailsAsTheDecoderDoesAndKeepsTheTarget) {
    const Bytes cases[] = {
        document({"a1 00"}),                 // contains itself
        document({"d1 01 01", "10 01"}),     // a key that is not a string
        document({"a1 05"}),                 // reference out of range
        document({"a1 01", "5f 10 09 61"}),  // string runs past the object area
    };
    auto out = root::path("/out.bplist");
    for (const auto& bytes : cases) {
        ASSERT_TRUE(writeFile(out, Value("old"), Format::Binary));
        auto decoded = decodeBinary(bytes);
        ASSERT_FALSE(decoded);
        bool inputFailed = false;
        auto done = convertFile(put(bytes), out, Format::Binary, &inputFailed);
        ASSERT_FALSE(done);
        EXPECT_TRUE(inputFailed);
        EXPECT_EQ(done.error().code(), decoded.error().code());
        EXPECT_EQ(done.error().localizedDescription(), decoded.error().localizedDescription());
        EXPECT_EQ(readFile(out)->stringValue(), "old");
    }
    // No temporary is left beside the target.
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(root::path("/"))) files += e.is_regular_file();
    EXPECT_EQ(files, 2u);  // in.plist, out.bplist
}

TEST_F(PlistConvert, OtherFormsGoThroughTheValue) {
    Value v = Value::dictionary({{"name", "x"}, {"list", Value::array({true, 1.5})}});
    auto in = root::path("/in.xml");
    ASSERT_TRUE(writeFile(in, v, Format::Xml));
    for (Format f : {Format::Binary, Format::Json, Format::Xml}) {
        SCOPED_TRACE(formatName(f));
        auto out = root::path("/out");
        ASSERT_TRUE(convertFile(in, out, f));
        Format seen{};
        EXPECT_EQ(*readFile(out, &seen), v);
        EXPECT_EQ(seen, f);
    }
    bool inputFailed = false;
    EXPECT_FALSE(convertFile(root::path("/missing"), root::path("/out"), Format::Binary, &inputFailed));
    EXPECT_TRUE(inputFailed);
    EXPECT_FALSE(convertFile(in, root::path("/no/such/dir/out"), Format::Binary, &inputFailed));
    EXPECT_FALSE(inputFailed);
}

}  // namespace
}  // namespace kestros::plist
