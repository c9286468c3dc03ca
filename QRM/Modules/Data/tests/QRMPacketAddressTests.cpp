#include <gtest/gtest.h>

#include <cstring>

#include "QRM/Modules/Data/QRMPacketAddress.h"

namespace {

std::string hex(const QRMPacketAddress& a) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : a.bytes()) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

TEST(QRMPacketAddressTest, ParsesBothFamiliesAndFailsToTheEmptyIPv4Address) {
    struct Case {
        const char* text;
        bool v6;
        const char* bytes;  // 16 bytes in hex
    } cases[] = {
        {"10.1.2.3", false, "0a010203000000000000000000000000"},
        {"2001:db8::1", true, "20010db8000000000000000000000001"},
        {"fe80::1%en0", false, "00000000000000000000000000000000"},  // a scope is not an address
        {"10.1.2", false, "00000000000000000000000000000000"},
        {"", false, "00000000000000000000000000000000"},
        {"garbage", false, "00000000000000000000000000000000"},
    };
    for (const Case& c : cases) {
        QRMPacketAddress a(c.text);
        EXPECT_EQ(a.isIPv6Address(), c.v6) << c.text;
        EXPECT_EQ(hex(a), c.bytes) << c.text;
        EXPECT_EQ(a.getPrefixLength(), QRMPacketAddress::kNoPrefix);
    }
    EXPECT_TRUE(QRMPacketAddress("0.0.0.0").isIPAddressEmpty());
    EXPECT_TRUE(QRMPacketAddress("::").isIPAddressEmpty());
    EXPECT_EQ(QRMPacketAddress("2001:db8::1").ipAddressToString(), "2001:db8::1");
    EXPECT_EQ(QRMPacketAddress("2001:db8::1").ipv4Value(), 0xFFFFFFFFu);
    uint32_t v = QRMPacketAddress("10.1.2.3").ipv4Value();
    EXPECT_EQ(std::memcmp(&v, "\x0a\x01\x02\x03", 4), 0);
}

TEST(QRMPacketAddressTest, PrefixesClampClearAndCount) {
    QRMPacketAddress v4("10.1.255.9");
    v4.applyPrefixLength(20);
    EXPECT_EQ(v4.ipAddressToString(), "10.1.240.0");
    EXPECT_EQ(v4.getPrefixLength(), 20);
    QRMPacketAddress v6("2001:db8:1:2:3:4:5:6");
    QRMPacketAddress same = v6;
    same.applyPrefixLength(200);
    EXPECT_EQ(same.getPrefixLength(), 128);
    EXPECT_TRUE(same == v6);
    v6.applyPrefixLength(64);
    EXPECT_EQ(v6.ipAddressToString(), "2001:db8:1:2::");
    EXPECT_EQ(QRMPacketAddress("255.255.255.0").prefixLengthFromMask(), 24);
    EXPECT_EQ(QRMPacketAddress("255.255.0.255").prefixLengthFromMask(), 16);
    EXPECT_EQ(QRMPacketAddress("255.255.255.255").prefixLengthFromMask(), 32);
}

TEST(QRMPacketAddressTest, EqualityIgnoresThePrefixButSubnetsDoNot) {
    QRMPacketAddress a("2001:db8::1"), b("2001:db8::1");
    a.setPrefixLength(64);
    b.setPrefixLength(56);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a.isSameSubnet(b));
    QRMPacketAddress c("2001:db8::ffff");
    c.setPrefixLength(64);
    EXPECT_TRUE(a.isSameSubnet(c));
    QRMPacketAddress d("10.0.0.1"), e("10.0.0.2");  // prefix 255: every bit counts, within 32
    EXPECT_FALSE(d.isSameSubnet(e));
    EXPECT_TRUE(d.isSameSubnet(QRMPacketAddress("10.0.0.1")));
    EXPECT_TRUE(c.copyInterfaceIdentifier(QRMPacketAddress("fe80::abcd")));
    EXPECT_EQ(c.ipAddressToString(), "2001:db8::abcd");
    EXPECT_FALSE(d.copyInterfaceIdentifier(c));
}

TEST(QRMPacketAddressTest, TlvLengthCheckNamesWhatWasMissing) {
    const uint8_t buf[4] = {};
    EXPECT_NO_THROW(tlv::checkLength(buf, buf + 2, 2));
    try {
        tlv::checkLength(buf + 3, buf + 4, 2);
        FAIL() << "no exception";
    } catch (const tlv::TlvParseException& e) {
        EXPECT_STREQ(e.what(), "TLV parsing failed; expected 2 bytes; got 1 bytes.");
    }
}

}  // namespace
