// SMS-DELIVER decoding. The vectors name the clause of the transfer-layer specification (TS 23.040)
// or the alphabet specification (TS 23.038) whose encoding rule they exercise.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "QRM/Source/Common/Sms/SmsPduDecoder.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "kestros/fku/LogWriter.h"
#include "kestros/fku/TextConverter.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using fku::TextConverter;

// Packs raw GSM septets after the fill bits of `phase`, as hex.
std::string packSeptets(const std::string& septets, int phase) {
    // The phase is the bit position within a septet at which the text starts, so the fill is 7
    // minus the phase: 6 leaves one fill bit, 4 leaves three and 0 leaves none.
    TextConverter c;
    c.setSource(septets);
    c.pushConversion(TextConverter::kSeptetsToOctets, phase);
    c.pushConversion(TextConverter::kOctetsToHex);
    return c.readChars();
}

// The digits of each octet are swapped, so 21 43 reads 1234. The leading 0a counts digits, not
// octets.
constexpr const char* kOa = "0a912143658709";       // 9.1.2.5: 10 digits, international, 1234567890
// Swapped the same way: 21 is year 12, 30 is month 03, and the last octet 80 reads 08, which is
// eight quarter hours.
constexpr const char* kScts = "21309251619580";     // 9.2.3.11: 2012-03-29 15:16:59, +2 h

class SmsPduDecoderTest : public kestros::testing::DeviceTest {};

TEST_F(SmsPduDecoderTest, DecodesTheDeliverWithServiceCentreAndDefaultAlphabet) {
    // 9.2.2.1 SMS-DELIVER with the 24.011 service-centre field; body packed per 23.038 6.1.2.1.
    SmsPduDecoder d;
    // The leading 07 counts the octets of the service centre, type included, while 0B counts the
    // digits of the sender. Both numbers have 11 digits, so an F fills the last octet of each. The
    // text length 0A is in septets: 70 bits, held in 9 octets.
    ASSERT_TRUE(d.decode("07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37", true));
    EXPECT_EQ(d.getServiceCenterAddress().getDigits(), "27381000015");
    EXPECT_EQ(d.getServiceCenterAddress().getTypeOfNumber(), 0x91);
    EXPECT_EQ(d.getOriginatingAddress().getDigits(), "27838890001");
    EXPECT_EQ(d.getOriginatingAddress().getTypeOfNumber(), 0xC8);
    EXPECT_EQ(d.getTimestamp(), (SmsDecodedTimestamp{15, 16, 59, 29, 3, 1999, 120, false}));
    EXPECT_EQ(d.getBody(), "hellohello");
    EXPECT_EQ(d.getEncoding(), TextConverter::kGsm7);
    EXPECT_FALSE(d.isConcatenated());
}

// The service centre of a decoded PDU is reported at the information level, not among the field dumps.
TEST_F(SmsPduDecoderTest, ReportsTheServiceCentreAtTheInformationLevel) {
    // Collects the level and text of each line written; the mutex guards the list between
    // writeMessage() and the count at the end of the test.
    class Lines : public fku::LogWriter {
    public:
        std::vector<std::pair<fku::LogLevel, std::string>> lines;
        std::mutex mutex;

    protected:
        void writeMessage(const fku::LogMessage& m) override {
            std::lock_guard lock(mutex);
            lines.emplace_back(m.level, m.text);
        }
    };
    auto lines = std::make_shared<Lines>();
    // The level and the writer must be in place before the decode, or the line looked for would
    // not be captured.
    FNKLogServer::instance()->setDomainLevel("sms", fku::level::kInfo);
    FNKLogServer::instance()->addWriter(lines);
    SmsPduDecoder d;
    ASSERT_TRUE(d.decode(std::string("07917283010010f5") + "04" + kOa + "0000" + kScts + "00", true));
    drain();
    std::lock_guard lock(lines->mutex);
    size_t found = 0;
    for (const auto& [level, text] : lines->lines) {
        // rfind with position 0 can match only at the start of the text, so this is a prefix test.
        if (text.rfind("SMSC address: ", 0) != 0) continue;
        ++found;
        EXPECT_EQ(level, fku::level::kInfo);
        EXPECT_EQ(text.find("27381000015"), std::string::npos) << "digits are not logged";
    }
    // Guards the loop above, whose checks would pass unnoticed if no line matched, and also
    // catches a line logged twice.
    EXPECT_EQ(found, 1u);
}

TEST_F(SmsPduDecoderTest, TheServiceCentreFlagMustMatchTheText) {
    SmsPduDecoder d;
    // Without the flag, 07 is taken as the first octet of the TPDU and 91 as a sender length of
    // 145 digits. Only the body is checked, not the result.
    d.decode("07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37", false);
    EXPECT_NE(d.getBody(), "hellohello");
}

struct BodyCase {
    const char* name;
    std::string pdu;
    const char* body;
    TextConverter::MessageEncoding encoding;
};

// Fixes the sender, a protocol identifier of 00 and the timestamp, so a case gives only what
// varies. `first` is 04 without a user data header and 44 with one; `rest` starts with the user
// data length.
std::string deliver(const std::string& first, const std::string& dcs, const std::string& rest) {
    return first + kOa + "00" + dcs + kScts + rest;
}

// Lengths are septets for the default alphabet and octets otherwise. In TurkishSingleShift the 4
// header octets and 3 fill bits make 35 bits or 5 septets, and 3 septets of text bring the length
// to 08. Literals such as "\x49" "a" are split because a hex escape would otherwise take in the
// letter a as another digit.
const BodyCase kBodies[] = {
    // 23.038 4: DCS 08 is UCS-2.
    {"Ucs2", deliver("04", "08", "0400480069"), "Hi", TextConverter::kUcs2},
    // 23.038 6.2.1.2.4 / 23.040 9.2.3.24.16: Turkish single shift (UDHL 3, three fill bits).
    {"TurkishSingleShift", deliver("44", "00", "0803240101" + packSeptets("\x1b\x49" "a", 4)), "\xc4\xb0" "a",
     TextConverter::kGsm7},
    // 9.2.3.24.17: Portuguese locking shift.
    {"PortugueseLockingShift", deliver("44", "00", "0703250103" + packSeptets("\x04\x7b", 4)), "\xc3\xaa\xc3\xa3",
     TextConverter::kGsm7},
    // A national table id that does not exist reads with the default tables.
    {"UnknownNationalTable", deliver("44", "00", "0803240104" + packSeptets("\x1b\x65" "a", 4)), "\xe2\x82\xac" "a",
     TextConverter::kGsm7},
    // DCS 84: KS C 5601 text.
    {"Korean", deliver("04", "84", "02b0a1"), "\xea\xb0\x80", TextConverter::kKsc5601},
    // 9.2.3.16: UDL 0 is an empty body.
    {"EmptyBody", deliver("04", "00", "00"), "", TextConverter::kGsm7},
};

class DecodesBodies : public kestros::testing::DeviceTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(DecodesBodies, InEveryAlphabet) {
    const BodyCase& c = GetParam();
    SmsPduDecoder d;
    ASSERT_TRUE(d.decode(c.pdu, false)) << c.pdu;
    EXPECT_EQ(d.getBody(), c.body);
    EXPECT_EQ(d.getEncoding(), c.encoding);
}

// The case name becomes part of the test name, so it must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Alphabets, DecodesBodies, ::testing::ValuesIn(kBodies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SmsPduDecoderTest, ConcatenatedSeptetTextStartsAfterOneFillBit) {
    // 9.2.3.24.1: UDHL 5 with an 8-bit reference; UDL 160 leaves 153 septets.
    std::string text;
    // Lower-case letters have the same codes in the GSM alphabet as in ASCII, so the string serves
    // both as septets to pack and as the expected body. The changing letters would show a shift or
    // a lost septet.
    for (int i = 0; i < 153; ++i) text.push_back(static_cast<char>('a' + i % 26));
    // The header takes 6 octets or 48 bits; one fill bit makes 49, which is 7 septets, and 7 + 153
    // = 160 (a0). Phase 6 gives that single fill bit.
    const std::string pdu = deliver("44", "00", "a0" "050003" "2a" "03" "02" + packSeptets(text, 6));
    SmsPduDecoder d;
    ASSERT_TRUE(d.decode(pdu, false));
    EXPECT_EQ(d.getBody(), text);
    EXPECT_TRUE(d.isConcatenated());
    EXPECT_EQ(d.getConcatenationReference(), 0x2A);
    EXPECT_EQ(d.getConcatenationTotal(), 3);
    EXPECT_EQ(d.getConcatenationSequence(), 2);
}

TEST_F(SmsPduDecoderTest, ReadsSixteenBitReferencesAndPorts) {
    // 9.2.3.24.8 (16-bit concatenation) and 9.2.3.24.4 (16-bit ports) with 8-bit data.
    const std::string pdu = deliver("44", "04", "10" "0c" "0804beef0201" "05040b8423f0" "010203");
    // The length 10 is 16 octets: the header length octet, 12 header octets made of two 6-octet
    // elements, and 3 of data. No fill bits are needed with 8-bit data.
    SmsPduDecoder d;
    ASSERT_TRUE(d.decode(pdu, false));
    EXPECT_EQ(d.getConcatenationReference(), 0xBEEF);
    EXPECT_EQ(d.getConcatenationSequence(), 1);
    // The destination port comes first in the element: 0b84 is 2948, then 23f0 is 9200.
    EXPECT_EQ(d.getDestinationPort(), 2948);
    EXPECT_EQ(d.getSourcePort(), 9200);
    EXPECT_EQ(d.getBody(), std::string("\x01\x02\x03"));
}

TEST_F(SmsPduDecoderTest, TimestampsFollowTheCenturyAndZoneRules) {
    struct Case {
        const char* scts;
        int year;
        // Expected offset in minutes, at 15 per quarter hour: 40 reads as 04 quarters, so 60, and
        // -28 quarters give -420.
        int zone;
    } cases[] = {
        {"59309251619500", 2095, 0},    // 95 -> 2095
        {"69309251619500", 1996, 0},    // 96 -> 1996
        {"0030925161958a", 2000, -420},  // 0x8A: bit 3 set, 2 tens, 8 units: -28 quarters
        {"00309251619540", 2000, 60},
    };
    for (const auto& c : cases) {
        SmsPduDecoder d;
        ASSERT_TRUE(d.decode(std::string("04") + kOa + "0000" + c.scts + "00", false)) << c.scts;
        EXPECT_EQ(d.getTimestamp().year, c.year) << c.scts;
        EXPECT_EQ(d.getTimestamp().timeZoneMinutes, c.zone) << c.scts;
    }
}

TEST_F(SmsPduDecoderTest, ReadsCphsAndSpecialMessageIndications) {
    struct Case {
        const char* name;
        std::string pdu;
        bool present;
        bool active;
        bool addressEmpty;  // the CPHS form carries no digits
    } cases[] = {
        {"CphsActive", std::string("04") + "04d01100" + "0000" + kScts + "00", true, true, true},
        {"CphsInactive", std::string("04") + "04d01000" + "0000" + kScts + "00", true, false, true},
        {"CphsOtherOctets", std::string("04") + "04d01101" + "0000" + kScts + "00", false, false, true},
        // 9.2.3.24.2 special SMS message indication: voice, 3 messages.
        {"SpecialIndication", deliver("44", "00", "06" "04" "01020003"), true, true, false},
        // 23.038 4: DCS C8 is a discarded active voice-mail indication.
        {"DcsGroup", deliver("04", "c8", "00"), true, true, false},
    };
    // In the three CPHS cases the sender address holds two octets in place of a name: 11 00 is
    // active, 10 00 inactive, and 11 01 is no indication at all. SpecialIndication has length 06
    // because its 5 header octets and 2 fill bits make 42 bits or 6 septets, which leaves an empty
    // text.
    for (const auto& c : cases) {
        SmsPduDecoder d;
        ASSERT_TRUE(d.decode(c.pdu, false)) << c.name;
        EXPECT_EQ(d.isMessageWaitingPresent(), c.present) << c.name;
        EXPECT_EQ(d.isMessageWaitingActive(), c.active) << c.name;
        EXPECT_EQ(d.getOriginatingAddress().getDigits().empty(), c.addressEmpty) << c.name;
    }
}

TEST_F(SmsPduDecoderTest, DecodesAlphanumericAndReplyAddresses) {
    // 9.1.2.5: type of number 101 is alphanumeric, packed in septets.
    SmsPduDecoder d;
    // The length 04 counts semi-octets, so there are 2 octets holding two septets. 41 gives A; the
    // low bits of 21 moved up by one, with the top bit of 41 below them, give 42, which is B.
    ASSERT_TRUE(d.decode(std::string("04") + "04d14121" + "0000" + kScts + "00", false));
    EXPECT_EQ(d.getOriginatingAddress().getDigits(), "AB");
    // 9.2.3.24.10.1.17 reply address element.
    SmsPduDecoder r;
    // The user data is 8 octets: the header length, a 6-octet reply element and the body 41.
    // Inside the element 04 is the digit count, 91 the type, and 21 43 the digits.
    ASSERT_TRUE(r.decode(deliver("44", "04", "08" "06" "2204" "0491" "2143" "41"), false));
    EXPECT_TRUE(r.hasReplyAddress());
    EXPECT_EQ(r.getReplyAddress().getDigits(), "1234");
    EXPECT_EQ(r.getBody(), "A");
}

// A reply address that cannot be read is refused even when the originating address already failed.
TEST_F(SmsPduDecoderTest, AnUnreadableReplyAddressIsNeverStored) {
    SmsPduDecoder d;
    // Both address lengths exceed the limit of 32: 0x22 is 34 for the sender and 0x21 is 33 for
    // the reply. As the decode has already failed on the sender, the failure flag alone cannot
    // tell whether the reply address was read.
    EXPECT_FALSE(d.decode(std::string("44") + "2291" + "0000" + kScts + "0a" + "05" "2203" "219100" + "0000", false));
    EXPECT_FALSE(d.hasReplyAddress());
}

struct FailCase {
    const char* name;
    std::string pdu;
};

// Each text is meant to break one rule. AddressLongerThan32 supplies all 17 octets that 33 digits
// need, so the limit refuses it and not the end of the text. AddressPastTheEnd announces 16 digits
// and has 4. BodyShorterThanItsLength announces 10 septets, which need 9 octets, and has 3.
const FailCase kFailures[] = {
    {"ConcatenationSequenceZero", deliver("44", "00", "0a" "050003" "2a0200" "00000000")},
    {"PortElementOfLengthThree", deliver("44", "04", "07" "05" "0403010203" "00")},
    {"AddressLongerThan32", std::string("04") + "21" "91" + std::string(34, '1') + "0000" + kScts + "00"},
    {"AddressPastTheEnd", std::string("04") + "1091" "2143"},
    {"ElementPastTheEnd", deliver("44", "00", "0a" "05" "0010" "00")},
    {"BodyShorterThanItsLength", deliver("04", "00", "0ae8329b")},
    {"Ucs2BodyShorterThanItsLength", deliver("04", "08", "040048")},
    {"NoUserDataLength", deliver("04", "00", "")},
    {"NotHex", std::string("04zz")},
    {"Empty", std::string()},
};

class RefusesBadPdus : public kestros::testing::DeviceTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(RefusesBadPdus, WithAFailedDecode) {
    SmsPduDecoder d;
    EXPECT_FALSE(d.decode(GetParam().pdu, false)) << GetParam().pdu;
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusesBadPdus, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A decoder that claims octets of the user data for itself, as a carrier-specific subclass would.
class ClaimingDecoder : public SmsPduDecoder {
public:
    explicit ClaimingDecoder(int claimed) : claimed_(claimed) {}
    // Returns the claim as given, even a negative or oversized one, so that the decoder's own
    // range check is what the test exercises.
    int getCustomUserDataSize() override { return claimed_; }

private:
    int claimed_;
};

TEST_F(SmsPduDecoderTest, UserDataBranches) {
    const std::string hello = "0ae8329bfd4697d9ec37";  // 10 septets: hellohello
    struct Case {
        const char* name;
        int claimed;
        std::string pdu;
        bool ok;
        std::string body;
    } cases[] = {
        {"EmptyUserData", 0, deliver("04", "00", "00"), true, ""},
        // 23.038 4: bit 5 of a general DCS marks compressed text, which is not read.
        {"CompressedTextIsNotRead", 0, deliver("04", "20", hello), true, ""},
        {"ClaimedOctetsShortenTheText", 5, deliver("04", "00", hello), true, "hello"},
        {"NegativeClaimIsRefused", -1, deliver("04", "00", hello), false, ""},
        {"ClaimLargerThanTheDataIsRefused", 11, deliver("04", "00", hello), false, ""},
    };
    // A claim comes off the text length: 10 less 5 leaves the first five letters, while 11 exceeds
    // the 10 available and fails. Compressed text is different, since the decode succeeds with an
    // empty body.
    for (const auto& c : cases) {
        ClaimingDecoder d(c.claimed);
        EXPECT_EQ(d.decode(c.pdu, false), c.ok) << c.name;
        EXPECT_EQ(d.getBody(), c.body) << c.name;
    }
}

TEST_F(SmsPduDecoderTest, ASecondDecodeKeepsTheFailureAndAnEightBitBody) {
    SmsPduDecoder d;
    ASSERT_TRUE(d.decode(deliver("04", "04", "026869"), false));
    EXPECT_EQ(d.getBody(), "hi");
    // 6f6b spells ok, yet the body stays hi although the decode reports success. Use a new decoder
    // for each PDU.
    EXPECT_TRUE(d.decode(deliver("04", "04", "026f6b"), false));
    EXPECT_EQ(d.getBody(), "hi");
    SmsPduDecoder f;
    EXPECT_FALSE(f.decode(deliver("44", "00", "0a" "050003" "2a0200" "00000000"), false));
    // This PDU is valid by itself; it is refused because the failure of the first decode stays
    // set.
    EXPECT_FALSE(f.decode(deliver("04", "04", "026869"), false));
}

TEST_F(SmsPduDecoderTest, EveryTruncationOfAPduFails) {
    const std::string pdu = "07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37";
    // Stops one short of the full text, which is valid. Odd values of n cut an octet in half, and
    // 0 gives an empty text. Losing just the last digit must fail too, as the 70 bits of text
    // reach into the ninth octet.
    for (size_t n = 0; n < pdu.size(); n += 1) {
        SmsPduDecoder d;
        EXPECT_FALSE(d.decode(pdu.substr(0, n), true)) << n;
    }
}

TEST_F(SmsPduDecoderTest, ReadsProtocolIdentifierFlags) {
    struct Case {
        const char* pid;
        bool type0;
        int replace;
        bool returnCall;
        bool simDownload;
    } cases[] = {{"40", true, 0, false, false}, {"43", false, 3, false, false},
                 {"5f", false, 0, true, false}, {"7f", false, 0, false, true}};
    for (const auto& c : cases) {
        SmsPduDecoder d;
        // Put together by hand because deliver() fixes the protocol identifier at 00.
        ASSERT_TRUE(d.decode(std::string("04") + kOa + c.pid + "00" + kScts + "00", false));
        EXPECT_EQ(d.isShortMessageType0(), c.type0);
        EXPECT_EQ(d.getReplaceType(), c.replace);
        EXPECT_EQ(d.isReturnCallMessage(), c.returnCall);
        EXPECT_EQ(d.isSimDataDownload(), c.simDownload);
    }
}

}  // namespace

namespace {

TEST_F(SmsPduDecoderTest, MutatedAndRandomPdusNeverCrash) {
    // Starting from well-formed PDUs lets the edits reach the header, address and alphabet code
    // that random text would seldom get to.
    const std::string seeds[] = {
        "07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37",
        deliver("44", "00", "a0" "050003" "2a" "03" "02" + packSeptets(std::string(153, 'a'), 6)),
        deliver("44", "04", "10" "0c" "0804beef0201" "05040b8423f0" "010203"),
        deliver("44", "04", "08" "06" "2204" "0491" "2143" "41"),
        deliver("04", "08", "0400480069"),
    };
    static const char kHex[] = "0123456789abcdef";
    // The fixed seed makes each run try the same texts, so a crash can be repeated.
    std::mt19937 random(99);
    for (int i = 0; i < 20000; ++i) {
        // The 5 must match the number of seeds; a seed added without raising it would not be
        // picked.
        std::string pdu = seeds[random() % 5];
        const int edits = 1 + static_cast<int>(random() % 4);
        // An erase can empty the text, and the modulo below would then divide by zero.
        for (int e = 0; e < edits && !pdu.empty(); ++e) {
            const size_t at = random() % pdu.size();
            switch (random() % 3) {
            case 0: pdu[at] = kHex[random() % 16]; break;
            // Removing an odd number of digits shifts all later octets by half. erase() stops at
            // the end of the text if fewer digits are left.
            case 1: pdu.erase(at, 1 + random() % 4); break;
            default: pdu.insert(at, 2, kHex[random() % 16]); break;
            }
        }
        SmsPduDecoder d;
        // The result is ignored, since an edited PDU may still be valid. One text in seven is read
        // as starting with a service centre, whichever seed it came from.
        d.decode(pdu, i % 7 == 0);
    }
    for (int i = 0; i < 5000; ++i) {
        // Lengths run from 0 to 199 digits, so empty and odd-length texts can occur too.
        std::string pdu(random() % 200, '0');
        for (char& c : pdu) c = kHex[random() % 16];
        SmsPduDecoder d;
        d.decode(pdu, i & 1);
    }
}

}  // namespace
