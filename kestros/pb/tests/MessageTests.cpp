/*
 * Checks SampleMessage by setting fields, encoding with data(), decoding with initWithData() and
 * comparing, while hand-written bytes probe how unknown, mistyped and cut-off input is handled.
 * Two tests share full(), which sets every tag, so changing its values can break expectations in
 * both.
 */
#include <gtest/gtest.h>

#include "SampleMessage.h"
#include "kestros/pb/Wire.h"

using namespace kestros::pb;
using kestros::pb::testing::SampleMessage;

namespace {

// 300 needs a two-byte varint, the 1 << 40 values do not fit in 32 bits, the negatives exercise
// sign extension, and the blob holds a zero byte.
SampleMessage full() {
    SampleMessage m;
    m.setBool(1, true);
    m.setUInt(2, 300);
    m.setUInt(3, 1ull << 40);
    m.setInt(4, -7);
    m.setInt(5, -(1ll << 40));
    m.setDouble(6, 51.4779);
    m.setString(7, std::string("Marrow Lane"));
    m.setBytes(8, std::vector<uint8_t>{0, 1, 2, 255});
    return m;
}

}  // namespace

TEST(PbMessage, EveryFieldTypeReadsBackAndEmitsInTagOrder) {
    auto m = full();
    auto bytes = m.data();
    auto back = SampleMessage::cls().initWithData(bytes);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(m));
    auto& s = static_cast<SampleMessage&>(*back);
    EXPECT_EQ(s.getInt(4), -7);
    EXPECT_EQ(s.getInt(5), -(1ll << 40));
    EXPECT_DOUBLE_EQ(s.getDouble(6), 51.4779);
    // Tag 1 (bool, varint) comes first, tag 8 (bytes) last.
    EXPECT_EQ(bytes.front(), 0x08);
    // The tail is key, length and four blob bytes, 42 04 00 01 02 ff, so the key sits six from the
    // end.
    EXPECT_EQ(bytes[bytes.size() - 6], (8u << 3) | 2);
}

TEST(PbMessage, OnlyPresentFieldsAreWrittenAndAbsentOnesReadAsNone) {
    SampleMessage m;
    EXPECT_TRUE(m.data().empty());
    m.setBool(1, false);  // a set NO is present
    EXPECT_EQ(m.data(), (std::vector<uint8_t>{0x08, 0x00}));
    auto back = SampleMessage::cls().initWithData(std::vector<uint8_t>{});
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEmpty());
    EXPECT_FALSE(static_cast<SampleMessage&>(*back).getString(7));
}

TEST(PbMessage, ReaderSkipsUnknownStopsAtEndGroupAndRefusesTruncation) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool decodes;
        bool hasName;
    };
    // In the second case 0x0c is tag 1 with the end-group wire type: decoding stops there
    // successfully and the name after it stays unread. In the last, 0x3d is tag 7 as fixed32,
    // which must not fail the decode but leaves the name absent.
    std::vector<Case> cases = {
        // tag 20 varint, tag 21 fixed32, tag 22 bytes, then tag 7 "ab"
        {"unknown tags", {0xa0, 0x01, 0x05, 0xad, 0x01, 1, 2, 3, 4, 0xb2, 0x01, 1, 9, 0x3a, 2, 'a', 'b'}, true, true},
        {"end group stops", {0x0c, 0x3a, 2, 'a', 'b'}, true, false},
        {"truncated text", {0x3a, 5, 'a'}, false, false},
        {"truncated varint", {0x10, 0x80}, false, false},
        {"known tag, wrong wire type", {0x3d, 1, 2, 3, 4}, true, false},
    };
    for (auto& c : cases) {
        auto m = SampleMessage::cls().initWithData(c.bytes);
        EXPECT_EQ(bool(m), c.decodes) << c.name;
        if (m) {
            EXPECT_EQ(m->has(7), c.hasName) << c.name;
        }
    }
}

TEST(PbMessage, CopyMergeEqualityHashAndDictionary) {
    auto a = full();
    auto c = a.copy();
    EXPECT_TRUE(c->isEqual(a));
    EXPECT_EQ(c->hash(), a.hash());

    SampleMessage b;
    b.setUInt(2, 9);
    EXPECT_FALSE(b.isEqual(a));
    SampleMessage onlyCount;
    onlyCount.setUInt(2, 9);
    // Pins the exact hash of a lone count of 9; the cast keeps the low 32 bits of the product,
    // 2415085369.
    EXPECT_EQ(onlyCount.hash(), uint32_t(9u * 2654435761u));
    // b holds a count of 9 where a has 300, so equality afterwards shows that merging overwrites
    // as well as adds.
    b.mergeFrom(a);
    EXPECT_TRUE(b.isEqual(a));

    SampleMessage keepsName;
    keepsName.setString(7, std::string("kept"));
    SampleMessage none;
    keepsName.mergeFrom(none);  // absent text does not clear
    EXPECT_EQ(keepsName.getString(7), "kept");

    auto d = a.dictionaryRepresentation();
    EXPECT_EQ(d.getString("name"), "Marrow Lane");
    EXPECT_FALSE(SampleMessage().dictionaryRepresentation().getString("name"));
    EXPECT_NE(a.description().find("SampleMessage"), std::string::npos);
    EXPECT_TRUE(SampleMessage::cls().isSubclassOf(&PBRequest::requestBaseClass()));
}
