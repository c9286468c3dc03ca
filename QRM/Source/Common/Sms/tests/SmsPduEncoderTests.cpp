// SMS-SUBMIT and relay-layer encoding: octets written out by hand from TS 23.040 9.2.2.2 and
// TS 24.011 7.3, and every text encoding read back by the DELIVER decoder.
#include <gtest/gtest.h>

#include <string>

#include "QRM/Source/Common/Sms/SmsPduDecoder.h"
#include "QRM/Source/Common/Sms/SmsPduEncoder.h"
#include "kestros/fku/TextConverter.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using sms::TextEncoding;

class SmsPduEncoderTest : public kestros::testing::DeviceTest {};

// With options, the caller's encoder keeps what was set on it beforehand, such as concatenation,
// validity or reply address, and this helper adds just the destination and text. Without options a
// fresh encoder is used, so nothing carries over between calls. The TPDU length from getPdu is
// dropped here.
std::string submit(const std::string& destination, const std::string& text, TextEncoding encoding,
                   SmsPduEncoder* options = nullptr) {
    SmsPduEncoder local;
    SmsPduEncoder& e = options ? *options : local;
    e.setDestAddress(QRMPhoneNumber(destination));
    e.encode(text, encoding);
    int length = 0;
    return e.getPdu(length);
}

TEST_F(SmsPduEncoderTest, WritesTheSubmitOctets) {
    // Octets in order: empty service centre 00, first octet 01, message reference 00, destination,
    // PID 00, DCS 00, then a user-data length of 3 septets. The destination starts with its digit
    // count 08 and type 91, and each digit pair is swapped, so 12 becomes 21. Packing 61 62 63
    // moves the low bits of each septet into the top of the octet before it: 61, 31|c0 = f1, 18.
    EXPECT_EQ(submit("+12345678", "abc", TextEncoding::kGsm7), "00" "01" "00" "089121436587" "00" "00" "03" "61f118");
    // Seven digits leave the last octet half empty: 7 goes in the low nibble and the filler f in
    // the high one, giving f7, while the count stays 07.
    EXPECT_EQ(submit("+1234567", "abc", TextEncoding::kGsm7), "00010007912143" "65f7" "000003" "61f118");
}

TEST_F(SmsPduEncoderTest, ReportsTheTpduLengthWithoutTheServiceCentre) {
    SmsPduEncoder e;
    e.setDestAddress(QRMPhoneNumber("+12345678"));
    e.encode("abc", TextEncoding::kGsm7);
    int length = 0;
    const std::string pdu = e.getPdu(length);
    // The hex text has two characters per octet. An empty service centre still takes one octet
    // (00), so 15 octets in all give a length of 14.
    EXPECT_EQ(length, static_cast<int>(pdu.size() / 2) - 1);

    SmsPduEncoder withCentre;
    withCentre.setSmscAddress(QRMPhoneNumber("+1234"));
    withCentre.setDestAddress(QRMPhoneNumber("+12345678"));
    withCentre.encode("abc", TextEncoding::kGsm7);
    const std::string full = withCentre.getPdu(length);
    // The service-centre length counts octets (type 91 plus two digit octets = 3), whereas the
    // destination length counts digits.
    EXPECT_EQ(full.substr(0, 8), "03912143");
    // The service-centre field now takes four octets, 03 91 21 43, and the reported length stays
    // that of the TPDU alone: 18 - 4 = 14.
    EXPECT_EQ(length, static_cast<int>(full.size() / 2) - 4);
}

TEST_F(SmsPduEncoderTest, WritesTheConcatenationHeaderAndFillBit) {
    SmsPduEncoder e;
    // The arguments are the total, this part's number and the reference; in the header they come
    // out as reference 2a, total 03, part 02.
    e.setConcatenation(3, 2, 0x2A);
    const std::string pdu = submit("+12345678", "abc", TextEncoding::kGsm7, &e);
    // first octet 41, UDL 3 + 7, UDHL 5, element 00 03 2a 03 02, then "abc" after one fill bit.
    EXPECT_EQ(pdu, "00410008912143658700000a" "050003" "2a0302" "c2e231");
}

// Expected octets follow four scales: 5-minute steps up to 12 hours (720 / 5 - 1 = 143 = 8f),
// 30-minute steps up to a day (143 + 720 / 30 = 167 = a7), then days (166 + 2 = a8) and weeks (192
// + 5 = c5). Values between steps round down, as 721 does, and anything below 5 minutes gives 00.
TEST_F(SmsPduEncoderTest, ValidityPeriodsEncodeRelative) {
    struct Case {
        int minutes;
        uint8_t octet;
    } cases[] = {{0, 0x00}, {4, 0x00}, {5, 0x00}, {720, 0x8F}, {721, 0x8F}, {1440, 0xA7},
                 {2880, 0xA8}, {50400, 0xC5}};
    for (const auto& c : cases) EXPECT_EQ(SmsPduEncoder::validityOctet(c.minutes), c.octet) << c.minutes;

    SmsPduEncoder e;
    e.setValidityPeriod(1440);
    // A validity period sets bit 10 in the first octet (01 becomes 11) and puts its octet a7
    // between the DCS and the user-data length.
    EXPECT_EQ(submit("+12345678", "abc", TextEncoding::kGsm7, &e), "00110008912143658700" "00" "a7" "0361f118");
}

TEST_F(SmsPduEncoderTest, TurkishTextCarriesTheSingleShiftElement) {
    // The header takes four octets, 32 bits, which fill five septets with three bits to spare; the
    // escape and the letter add two more, so the user-data length is 07.
    const std::string pdu = submit("+12345678", "\xc4\x9f", TextEncoding::kISOLatin5);
    // first 41, UDL 5 + 2, UDHL 3, 24 01 01, escape + 0x67 packed after three fill bits.
    EXPECT_EQ(pdu.substr(0, 2 * 13), "00410008912143658700000703");
    EXPECT_EQ(pdu.substr(2 * 13, 6), "240101");
}

// With binary data (DCS 04) the user-data length counts octets, so an empty text still gives 07:
// the header-length octet plus the six octets it announces.
TEST_F(SmsPduEncoderTest, WritesTheReplyAddressElement) {
    SmsPduEncoder e;
    e.setReplyAddress("+1234");
    const std::string pdu = submit("+12345678", "", TextEncoding::kBinary, &e);
    // UDHL = 4 + 2, element 22 04 then the address 04 91 21 43.
    EXPECT_EQ(pdu, "0041" "00" "089121436587" "00" "04" "07" "06" "2204" "04912143");
}

TEST_F(SmsPduEncoderTest, RelayMessagesUseTheSharedReference) {
    // The counter is shared by AgentSmsPduEncoder objects and is advanced before use, so starting
    // from 7 the first message carries 08 and the SMMA after it 09.
    AgentSmsPduEncoder::setRpMessageReferenceCounterForTesting(7);
    AgentSmsPduEncoder a;
    a.setSmscAddress(QRMPhoneNumber("+1234"));
    const std::vector<uint8_t> tpdu(20, 0x11);
    a.encodeRpDataWithTpdu(tpdu, 20);
    int length = 0;
    const std::string rp = a.getPdu(length);
    // Type 00, reference 08, an empty originator 00, the service centre as destination, then the
    // TPDU length 14 hex = 20.
    EXPECT_EQ(rp.substr(0, 16), "0008000391214314");
    EXPECT_EQ(rp.size(), 16u + 40u);
    a.encodeRpSmma();
    EXPECT_EQ(a.getPdu(length), "0609");
    // Acknowledgements and errors answer a received message, so they carry the reference passed
    // in, 05, rather than one from the counter.
    a.encodeRpAck(5, {0xAB});
    EXPECT_EQ(a.getPdu(length), "02054101ab");
    a.encodeRpError(5, 0x2A);
    EXPECT_EQ(a.getPdu(length), "0405" "4202" "2a00");
    EXPECT_EQ(a.getPduBytes(), (std::vector<uint8_t>{0x04, 0x05, 0x42, 0x02, 0x2A, 0x00}));
}

TEST_F(SmsPduEncoderTest, AgentEncodeWrapsTheTpduWithoutServiceCentreField) {
    AgentSmsPduEncoder::setRpMessageReferenceCounterForTesting(0);
    AgentSmsPduEncoder a;
    a.setSmscAddress(QRMPhoneNumber("+1234"));
    a.setDestAddress(QRMPhoneNumber("+12345678"));
    a.encode("abc", TextEncoding::kGsm7);
    int length = 0;
    // RP-DATA header with reference 1 and user-data length 14 (0e), then the TPDU (no 00 SC field).
    EXPECT_EQ(a.getPdu(length), "000100039121430e" "0100089121436587000003" "61f118");
}

// Turns a SUBMIT (empty service centre, no validity) into the DELIVER the receiver would see.
std::string asDeliver(const std::string& submitPdu) {
    // The offsets below count hex characters, two per octet. They hold just for a SUBMIT with an
    // empty service centre and no validity octet; a validity octet would be taken for the
    // user-data length.
    size_t at = 2;  // service-centre field 00
    const int first = std::stoi(submitPdu.substr(at, 2), nullptr, 16);
    at += 4;  // first octet and TP-MR
    const int digits = std::stoi(submitPdu.substr(at, 2), nullptr, 16);
    // Length and type octets take four characters; the digits take one octet per pair, rounded up
    // for an odd count. Eight digits give 4 + 8 = 12.
    const size_t addressHex = 4 + 2 * static_cast<size_t>((digits + 1) / 2);
    const std::string address = submitPdu.substr(at, addressHex);
    at += addressHex;
    const std::string pidDcs = submitPdu.substr(at, 4);
    at += 4;
    char deliverFirst[3];
    // Keeps the user-data-header bit 40, without which the decoder would read a concatenation
    // header as text, and sets 04; the low two bits stay 0, which marks a DELIVER.
    std::snprintf(deliverFirst, sizeof deliverFirst, "%02x", (first & 0x40) | 0x04);
    // The fourteen digits inserted are the seven-octet time stamp that a DELIVER has before its
    // user data and a SUBMIT lacks.
    return std::string(deliverFirst) + address + pidDcs + "21309251619580" + submitPdu.substr(at);
}

struct RoundTrip {
    const char* name;
    TextEncoding encoding;
    const char* text;
    // Null means the text must come back unchanged.
    const char* decoded;  // what the receiver reads (folded or converted)
};

// Rows with a decoded text change on the way: Latin-1 drops the accent of "á", Greek small letters
// come back as capitals, with alpha as a Latin A, and the Korean bytes b0 a1, which are not UTF-8,
// come back as one UTF-8 syllable.
const RoundTrip kRoundTrips[] = {
    {"Gsm7", TextEncoding::kGsm7, "Hello {world} \xe2\x82\xac 5", nullptr},
    {"Unicode", TextEncoding::kUnicode, "\xd0\x9f\xd1\x80\xd0\xb8 \xf0\x9f\x98\x80", nullptr},
    {"Latin1Folds", TextEncoding::kISOLatin1, "caf\xc3\xa1", "cafa"},
    {"Latin5", TextEncoding::kISOLatin5, "\xc4\x9f\xc5\x9f" "a", nullptr},
    {"Greek", TextEncoding::kISOLatinGreek, "\xce\xb1\xce\xbb", "A\xce\x9b"},
    {"Ascii", TextEncoding::k7BitAscii, "plain", nullptr},
    {"BestGuess", TextEncoding::kBestGuess, "guess", nullptr},
    {"Binary", TextEncoding::kBinary, "\x01\x02\x03", nullptr},
    {"Korean", TextEncoding::kKorean, "\xb0\xa1", "\xea\xb0\x80"},
};

class EncodingRoundTrip : public kestros::testing::DeviceTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(EncodingRoundTrip, DecodesToTheSameText) {
    const RoundTrip& c = GetParam();
    // Each row runs with and without a concatenation header, because the header moves the start of
    // the text and, for packed septets, adds fill bits.
    for (bool concatenated : {false, true}) {
        SmsPduEncoder e;
        if (concatenated) e.setConcatenation(2, 1, 0x99);
        const std::string pdu = submit("+12345678", c.text, c.encoding, &e);
        SmsPduDecoder d;
        ASSERT_TRUE(d.decode(asDeliver(pdu), false)) << pdu;
        EXPECT_EQ(d.getBody(), c.decoded ? c.decoded : c.text) << pdu;
        EXPECT_EQ(d.isConcatenated(), concatenated);
        if (concatenated) {
            EXPECT_EQ(d.getConcatenationReference(), 0x99);
        }
    }
}

// The row names become test names, so they must be unique and hold just letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Encodings, EncodingRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
