#include <gtest/gtest.h>

#include "kestros/nfc/NFData.h"

using namespace kestros::nfc;

TEST(NFDataRecords, CopyTheBytesAndRefuseANullSourceWithALength) {
    const uint8_t bytes[] = {0x00, 0xA4, 0x04, 0x00};
    NFData* record = NFDataCreateWithBytes(bytes, sizeof bytes);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->length, 4u);
    EXPECT_NE(record->bytes, bytes);
    EXPECT_EQ(Bytes(record->bytes, record->bytes + record->length), Bytes(bytes, bytes + 4));
    NFDataRelease(record);

    EXPECT_EQ(NFDataCreateWithBytes(nullptr, 3), nullptr);
    NFData* empty = NFDataCreateWithBytes(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->length, 0u);
    EXPECT_EQ(empty->bytes, nullptr);
    NFDataRelease(empty);
    NFDataRelease(nullptr);
}

TEST(NFHexText, PrintsUpperCaseDigitsAndReadsEitherCase) {
    EXPECT_EQ(NF_asHexString(Bytes{0xA0, 0x00, 0x00, 0x01, 0x51, 0x43, 0x52, 0x53, 0x00}), "A000000151435253" "00");
    EXPECT_EQ(NF_asHexString(Bytes{}), "");

    struct Case {
        const char* text;
        std::optional<Bytes> bytes;
    };
    const Case cases[] = {
        {"A0000001510000", Bytes{0xA0, 0x00, 0x00, 0x01, 0x51, 0x00, 0x00}},
        {"d2760000855465", Bytes{0xD2, 0x76, 0x00, 0x00, 0x85, 0x54, 0x65}},
        {"", Bytes{}},
        {"A00", std::nullopt},        // odd number of digits
        {"A0 00", std::nullopt},      // a blank between bytes
        {"0x12", std::nullopt},       // a prefix
        {"G0", std::nullopt},
        {"12\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(NF_dataWithHexString(c.text), c.bytes) << c.text;
}
