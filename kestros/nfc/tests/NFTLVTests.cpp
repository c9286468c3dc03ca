#include <gtest/gtest.h>

#include "kestros/nfc/NFData.h"
#include "kestros/nfc/NFTLV.h"

using namespace kestros::nfc;

namespace {
Bytes hex(const char* text) { return *NF_dataWithHexString(text); }
}  // namespace

TEST(NFTLVParsing, ReadsTagsAndLengthsOfEveryForm) {
    struct Case {
        const char* data;
        uint32_t tag;
        const char* value;
    };
    const Case cases[] = {
        {"4F07A0000000041010", 0x4F, "A0000000041010"},
        {"9F0206000000012345", 0x9F02, "000000012345"},        // two-byte tag is one number
        {"DF8120020102", 0xDF8120, "0102"},                    // three-byte tag
        {"C1810401020304", 0xC1, "01020304"},                  // long form, one length byte
        {"C182000401020304", 0xC1, "01020304"},                // long form, two length bytes
        {"5A00", 0x5A, ""},
        {"0000", 0x00, ""},
    };
    for (const auto& c : cases) {
        auto tlv = NFTLV::TLVWithData(hex(c.data));
        ASSERT_TRUE(tlv) << c.data;
        EXPECT_EQ(tlv->tag(), c.tag) << c.data;
        EXPECT_EQ(NF_asHexString(tlv->value()), c.value) << c.data;
    }
}

TEST(NFTLVParsing, RefusesWhatRunsPastTheDataOrHasNoLength) {
    for (const char* data : {
             "",
             "9F",            // a tag that continues into nothing
             "9F02",          // no length
             "9F0210AABB",    // a length past the data
             "C18201",        // a long length cut short
             "E180",          // indefinite length
             "C18501020304050607",  // five length bytes
             "9F81818101AA",  // a tag of five bytes
         }) {
        EXPECT_FALSE(NFTLV::TLVWithData(hex(data))) << data;
        EXPECT_TRUE(NFTLV::TLVsWithData(hex(data)).empty()) << data;
    }
}

TEST(NFTLVParsing, ListsTopLevelItemsUpToTheFirstThatDoesNotParse) {
    auto all = NFTLV::TLVsWithData(hex("4F01AA" "9F1A020250" "5F2A"));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].tag(), 0x4Fu);
    EXPECT_EQ(all[1].tag(), 0x9F1Au);

    auto found = NFTLV::TLVWithTagFromData(0x9F1A, hex("4F01AA" "9F1A020250"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->value(), hex("0250"));
    EXPECT_FALSE(NFTLV::TLVWithTagFromData(0x5F2A, hex("4F01AA" "9F1A020250")));
    // Only top-level items count.
    EXPECT_FALSE(NFTLV::TLVWithTagFromData(0x4F, hex("E1034F01AA")));
}

TEST(NFTLVParsing, ReadsConstructedValuesAsChildren) {
    // A registry entry: identifier, family, and a nested state template.
    auto tlv = NFTLV::TLVWithData(hex("610F" "4F03A00001" "870101" "A2059F70020701"));
    ASSERT_TRUE(tlv);
    EXPECT_TRUE(tlv->isConstructed());
    ASSERT_EQ(tlv->children().size(), 3u);
    ASSERT_TRUE(tlv->childWithTag(0x87));
    EXPECT_EQ(tlv->childWithTag(0x87)->valueAsUnsignedLong(), 1u);
    auto state = tlv->childWithTag(0xA2);
    ASSERT_TRUE(state);
    ASSERT_TRUE(state->childWithTag(0x9F70));
    EXPECT_EQ(state->childWithTag(0x9F70)->value(), hex("0701"));
    EXPECT_FALSE(tlv->childWithTag(0x9F70));  // not a direct child

    auto template70 = NFTLV::TLVWithData(hex("700A" "9F2A020102" "9F2A020304"));
    ASSERT_TRUE(template70);
    auto repeated = template70->childrenWithTag(0x9F2A);
    ASSERT_EQ(repeated.size(), 2u);
    EXPECT_EQ(repeated[1].value(), hex("0304"));

    // A primitive item's value is never read as items.
    auto primitive = NFTLV::TLVWithData(hex("4F034F01AA"));
    ASSERT_TRUE(primitive);
    EXPECT_TRUE(primitive->children().empty());
}

TEST(NFTLVParsing, StopsReadingChildrenPastTheNestingLimit) {
    // 40 nested E1 templates around one 4F item.
    Bytes data = hex("4F01AA");
    for (int i = 0; i < 40; ++i) {
        Bytes outer{0xE1, static_cast<uint8_t>(data.size())};
        outer.insert(outer.end(), data.begin(), data.end());
        data = outer;
    }
    auto tlv = NFTLV::TLVWithData(data);
    ASSERT_TRUE(tlv);
    int depth = 0;
    const NFTLV* at = &*tlv;
    while (!at->children().empty()) {
        at = &at->children()[0];
        ++depth;
    }
    EXPECT_EQ(depth, NFTLV::kMaxDepth);
    EXPECT_EQ(at->tag(), 0xE1u);
    EXPECT_FALSE(at->value().empty());
}

TEST(NFTLVValues, ReadNumbersInTheirOwnByteOrders) {
    auto tlv = NFTLV::TLVWithTagValue(0xC1, hex("01020304"));
    EXPECT_EQ(tlv.valueAsUnsignedLong(), 0x01020304u);  // most significant first
    EXPECT_EQ(tlv.valueAsUnsignedShort(), 0x0201u);     // first byte least significant
    EXPECT_EQ(NFTLV::TLVWithTagValue(0xC1, hex("05")).valueAsUnsignedShort(), 5u);
    EXPECT_EQ(NFTLV::TLVWithTagValue(0xC1, {}).valueAsUnsignedShort(), 0u);
    EXPECT_EQ(NFTLV::TLVWithTagValue(0xC1, {}).valueAsUnsignedLong(), 0u);
    EXPECT_EQ(NFTLV::TLVWithTagValue(0xC1, hex("0102030405")).valueAsUnsignedLong(), 0x02030405u);

    // Built least significant first, read back most significant first.
    auto built = NFTLV::TLVWithTagUnsignedLongValue(0xDF21, 0x11223344);
    EXPECT_EQ(NF_asHexString(built.asData()), "DF210444332211");
    EXPECT_EQ(built.valueAsUnsignedLong(), 0x44332211u);
}

TEST(NFTLVValues, ReadTextOnlyWhenItIsUtf8) {
    EXPECT_EQ(NFTLV::TLVWithTagValue(0x50, hex("546170706556")).valueAsString(), "TappeV");
    EXPECT_EQ(NFTLV::TLVWithTagValue(0x50, hex("C3A9")).valueAsString(), "\xC3\xA9");
    EXPECT_FALSE(NFTLV::TLVWithTagValue(0x50, hex("C3")).valueAsString());
    EXPECT_FALSE(NFTLV::TLVWithTagValue(0x50, hex("FF41")).valueAsString());
}

TEST(NFTLVEncoding, WritesTheShortestFormsAndAnEmptyValueAsTagAndZero) {
    struct Case {
        uint32_t tag;
        size_t length;
        const char* head;  // tag and length bytes
    };
    const Case cases[] = {
        {0x4F, 0, "4F00"},       {0x00, 0, "0000"},        {0x9F02, 6, "9F0206"},
        {0xC1, 127, "C17F"},     {0xC1, 128, "C18180"},    {0xC1, 255, "C181FF"},
        {0xC1, 256, "C1820100"}, {0xDF8120, 1, "DF812001"}, {0xC1, 70000, "C183011170"},
    };
    for (const auto& c : cases) {
        auto tlv = NFTLV::TLVWithTagValue(c.tag, Bytes(c.length, 0x5A));
        Bytes encoded = tlv.asData();
        Bytes head = hex(c.head);
        ASSERT_EQ(encoded.size(), head.size() + c.length) << c.head;
        EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + head.size()), head) << c.head;
        auto back = NFTLV::TLVWithData(encoded);
        ASSERT_TRUE(back) << c.head;
        EXPECT_EQ(*back, tlv) << c.head;
    }
}

TEST(NFTLVEncoding, BuildsTemplatesFromChildrenInOrder) {
    auto e2 = NFTLV::TLVWithTagChildren(
        0xE2, {NFTLV::TLVWithTagValue(0x9F1A, hex("0250")), NFTLV::TLVWithTagValue(0x5F2A, hex("0978")),
               NFTLV::TLVWithTagChildren(0xE3, {})});
    EXPECT_EQ(NF_asHexString(e2.asData()), "E20C" "9F1A020250" "5F2A020978" "E300");
    ASSERT_EQ(e2.children().size(), 3u);
    auto back = NFTLV::TLVWithData(e2.asData());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->children().size(), 3u);
    EXPECT_EQ(back->childWithTag(0x5F2A)->value(), hex("0978"));
    // A constructed item built from its value bytes reads them as children too.
    EXPECT_EQ(NFTLV::TLVWithTagValue(0xE1, hex("9C0100")).childWithTag(0x9C)->valueAsUnsignedLong(), 0u);
}
