/*
 * Checks the byte format of an ace stream: its header, the items that follow and the compression
 * around them. An item is a type byte, a four-byte length with the highest byte first, and the
 * payload. The tests encode with the library, cut the bytes at many points and parse them again,
 * so that running short of data is kept apart from data that is wrong. The parsers report how much
 * they consumed, and the caller moves forward by that amount.
 */
#include <gtest/gtest.h>

#include "kestros/af/AFAceSerialization.h"

namespace {

using namespace kestros;
using namespace kestros::af;

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

plist::Value sampleObject() {
    return plist::Value::dictionary({{"class", plist::Value("StartRequest")},
                                     {"group", plist::Value("com.quillon.ace.system")},
                                     {"aceId", plist::Value("6D1C0A3E-0000-4000-8000-000000000001")},
                                     {"properties", plist::Value::dictionary({{"utterance", plist::Value("wake me at six")}})}});
}

// Reads a stream the way a connection does: whatever a read leaves over waits for the next one.
std::vector<AFAceParsedData> readInTwo(const Bytes& stream, size_t split) {
    std::vector<AFAceParsedData> items;
    Bytes pending;
    // A split of 0, or of the whole size, makes one of the two parts empty, so a read that brings
    // nothing is covered as well.
    for (auto part : {std::span<const uint8_t>(stream).first(split), std::span<const uint8_t>(stream).subspan(split)}) {
        pending.insert(pending.end(), part.begin(), part.end());
        // This is a view into pending, so pending must not change until the inner loop is done.
        std::span<const uint8_t> rest(pending);
        for (;;) {
            size_t used = 0;
            auto parsed = AFAceSerialization::tryParsingPacketData(rest, &used);
            if (!parsed) {
                // Asking for more data is the normal end of a read. Any other error fails the
                // test, and the loop still ends.
                EXPECT_EQ(parsed.error().code(), kAFAceSerializationNeedMoreData) << parsed.error().description();
                break;
            }
            items.push_back(*parsed);
            rest = rest.subspan(used);
        }
        // Builds a new buffer before replacing pending, since rest points into the old one.
        pending = Bytes(rest.begin(), rest.end());
    }
    EXPECT_TRUE(pending.empty());
    return items;
}

TEST(AceSerializationTest, TheHeaderNamesItsCompressionAndAShortPrefixAsksForMore) {
    Bytes header = AFAceSerialization::aceDataForStreamHeaderWithCompressionType(2);
    ASSERT_EQ(header.size(), kAFAceHeaderBytes);
    size_t read = 0;
    // The two extra bytes show that the parser takes the header alone and leaves what follows to
    // the next stage.
    Bytes withMore = concat({header, {0x01, 0x02}});
    auto type = AFAceSerialization::tryParsingAceHeaderData(withMore, &read);
    ASSERT_TRUE(type);
    EXPECT_EQ(*type, 2);
    EXPECT_EQ(read, kAFAceHeaderBytes);
    // Tries each proper prefix, from no bytes to one short of the header. The success above left
    // read at the header size, so the parser has to set it back to 0 itself.
    for (size_t n = 0; n < header.size(); ++n) {
        auto partial = AFAceSerialization::tryParsingAceHeaderData(std::span(header).first(n), &read);
        ASSERT_FALSE(partial);
        EXPECT_EQ(partial.error().code(), kAFAceSerializationNeedMoreData) << n;
        EXPECT_EQ(read, 0u);
    }
    // No bytes at all, as after a response header that ended its read.
    auto none = AFAceSerialization::tryParsingAceHeaderData(std::span<const uint8_t>(), &read);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code(), kAFAceSerializationNeedMoreData);
    // A wrong start is a lasting error, not a shortage that more bytes could cure.
    Bytes wrong = {0x48, 0x54, 0x54, 0x50};
    auto bad = AFAceSerialization::tryParsingAceHeaderData(wrong, &read);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), kAFAceSerializationBadHeader);
}

TEST(AceSerializationTest, EveryItemKindRoundTripsAtEverySplitPoint) {
    auto object = AFAceSerialization::aceDataForObjectDictionary(sampleObject());
    ASSERT_TRUE(object);
    // Type 9 with a length of 2 and two payload bytes. A type the library does not know must still
    // be stepped over by its length and returned with its number, so that the end item behind it
    // is found.
    Bytes unknown = {9, 0, 0, 0, 2, 0xde, 0xad};
    // The pong's identifier has its top bit set, which would show up if it were read as a signed
    // number.
    Bytes stream = concat({AFAceSerialization::aceDataForNop(), *object, AFAceSerialization::aceDataForPing(7),
                           AFAceSerialization::aceDataForPong(0xfffffffe), unknown, AFAceSerialization::aceDataForEnd()});
    for (size_t split = 0; split <= stream.size(); ++split) {
        SCOPED_TRACE(split);
        auto items = readInTwo(stream, split);
        ASSERT_EQ(items.size(), 6u);
        EXPECT_EQ(items[0].type, kAFAceItemNop);
        EXPECT_EQ(items[1].type, kAFAceItemObject);
        ASSERT_TRUE(items[1].object);
        EXPECT_EQ(*items[1].object, sampleObject());
        EXPECT_EQ(items[2].type, kAFAceItemPing);
        EXPECT_EQ(items[2].identifier, 7u);
        EXPECT_EQ(items[3].type, kAFAceItemPong);
        EXPECT_EQ(items[3].identifier, 0xfffffffeu);
        EXPECT_EQ(items[4].type, 9);
        EXPECT_EQ(items[5].type, kAFAceItemEnd);
    }
}

TEST(AceSerializationTest, AShortItemReportsTheBytesItNeedsAndHas) {
    Bytes ping = AFAceSerialization::aceDataForPing(1);
    // Starts at 99 so that the final check proves a failed parse writes 0 and does not just leave
    // the value alone.
    size_t read = 99;
    auto r = AFAceSerialization::tryParsingPacketData(std::span(ping).first(6), &read);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), kAFAceSerializationNeedMoreData);
    // Five bytes of type and length plus a four-byte identifier make 9. Six bytes already include
    // the whole length, so the full need can be stated.
    EXPECT_EQ(r.error().integerInfo(AFAceSerializationErrorUserInfoBytesNeededKey), 9);
    EXPECT_EQ(r.error().integerInfo(AFAceSerializationErrorUserInfoBytesAvailableKey), 6);
    EXPECT_EQ(read, 0u);
}

TEST(AceSerializationTest, MalformedItemsAreErrorsNotShortages) {
    struct Case {
        const char* name;
        Bytes bytes;
        int64_t code;
    } cases[] = {
        {"object that is no property list", {1, 0, 0, 0, 3, 'a', 'b', 'c'}, kAFAceSerializationBadPacket},
        {"object that is an array", concat({{2, 0, 0, 0, 0}}), kAFAceSerializationBadPacket},
        {"ping of two bytes", {3, 0, 0, 0, 2, 0, 1}, kAFAceSerializationBadPacket},
        {"end with a payload", {255, 0, 0, 0, 1, 0}, kAFAceSerializationBadPacket},
        {"item larger than allowed", {1, 0x7f, 0xff, 0xff, 0xff}, kAFAceSerializationItemTooLarge},
    };
    for (const auto& c : cases) {
        size_t read = 0;
        auto r = AFAceSerialization::tryParsingPacketData(c.bytes, &read);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code(), c.code) << c.name;
    }
    // The encoder holds to the same rule: only a dictionary becomes an object item.
    EXPECT_FALSE(AFAceSerialization::aceDataForObjectDictionary(plist::Value("not a dictionary")));
}

TEST(AceSerializationTest, OneCompressorStreamDecompressesInAnyPiecesAcrossCalls) {
    // One compressor serves all twenty items, so later chunks depend on the state left by earlier
    // ones and cannot be decompressed alone.
    AFZlibDataCompressor compressor;
    Bytes plain, compressed;
    for (uint32_t i = 0; i < 20; ++i) {
        Bytes item = AFAceSerialization::aceDataForPing(i);
        plain.insert(plain.end(), item.begin(), item.end());
        auto chunk = compressor.compressedDataForData(item);
        ASSERT_TRUE(chunk);
        // Each chunk is complete on its own: a reader need not wait for the next item.
        compressed.insert(compressed.end(), chunk->begin(), chunk->end());
        // A fresh decompressor reads everything from the start. After three items it must give 27
        // bytes, three pings of 9, with nothing held back in the compressor.
        AFZlibDataDecompressor sofar;
        auto out = sofar.decompressedDataForData(compressed);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->size(), plain.size());
    }
    for (size_t split = 0; split <= compressed.size(); split += 3) {
        AFZlibDataDecompressor d;
        // Both pieces go through the same decompressor, which has to keep its state when a cut
        // falls inside a chunk. The first round passes an empty piece, which must succeed too.
        auto a = d.decompressedDataForData(std::span(compressed).first(split));
        auto b = d.decompressedDataForData(std::span(compressed).subspan(split));
        ASSERT_TRUE(a && b) << split;
        Bytes joined = concat({*a, *b});
        EXPECT_EQ(joined, plain) << split;
    }
}

TEST(AceSerializationTest, BrokenZlibIsAnErrorAndTypeOneIsPassedThrough) {
    AFZlibDataDecompressor d;
    Bytes garbage = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_FALSE(d.decompressedDataForData(garbage));
    auto none = AFDecompressorForCompressionType(1);
    EXPECT_STREQ(none->name(), "AFDataDecompressor");
    // The very bytes that zlib refused come back unchanged, so type 1 does not look at its input.
    // Types 0 and 2 both select zlib.
    auto same = none->decompressedDataForData(garbage);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, garbage);
    EXPECT_STREQ(AFDecompressorForCompressionType(2)->name(), "AFZlibDataDecompressor");
    EXPECT_STREQ(AFDecompressorForCompressionType(0)->name(), "AFZlibDataDecompressor");
}

}  // namespace
