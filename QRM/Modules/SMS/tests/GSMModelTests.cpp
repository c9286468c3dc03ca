// Outgoing SMS: encoding choice, segmentation, reference numbers and the size queries, read back
// through the DELIVER decoder; and the carrier-bundle helpers.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "QRM/Modules/SMS/SmsHelpers.h"
#include "QRM/Modules/SMS/tests/MessagingLogCapture.h"
#include "QRM/Modules/SMS/Source/Technology/GSMModel.h"
#include "QRM/Source/Common/Sms/SmsPduDecoder.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;
using sms::GSMModel;
using sms::TextEncoding;

// Builds outgoing messages from a body, an encoding and a fake carrier, encodes them to PDUs, and
// reads them back by rewriting the SUBMIT as a DELIVER that the decoder accepts. The fixture and
// its models share one carrier object, so a test can change a bundle value between two calls and
// see the effect. Other tests go the opposite way: they decode a fixed hex PDU and construct a
// received model from it. The helpers for gateways, EMS support and segment cutting are called
// directly, and a derived fixture resets the metrics around the tests that count send-start and
// send-end records.
class FakeCarrier : public CarrierSettingsBase {
public:
    std::map<std::string, Value> values;
    std::optional<Value> copyValue(const std::string& domain, const std::string& key, const std::optional<Value>& def,
                                   bool) const override {
        // A read from another domain gets the default even when the key is present, so code that
        // asks in the wrong domain does not find the test's value.
        if (domain != kCarrierBundleDomain) return def;
        auto it = values.find(key);
        return it == values.end() ? def : std::optional<Value>(it->second);
    }
};

// The SUBMIT as the receiver's DELIVER (empty service centre, no validity period).
std::string asDeliver(const std::string& submit) {
    // Skips the one-octet empty service centre. Positions count hex digits, two for an octet.
    size_t at = 2;
    const int first = std::stoi(submit.substr(at, 2), nullptr, 16);
    // Passes the first octet and the message reference; a DELIVER has no reference, so it is left
    // out of the result.
    at += 4;
    const int digits = std::stoi(submit.substr(at, 2), nullptr, 16);
    // The length and type octets take four hex digits, and two address digits share an octet,
    // rounded up. The 11 digits of +15551234567 give 4 + 2 * 6 = 16.
    const size_t addressHex = 4 + 2 * static_cast<size_t>((digits + 1) / 2);
    const std::string address = submit.substr(at, addressHex);
    at += addressHex;
    char f[3];
    // The header bit 0x40 has to survive, or the decoder would read a concatenation header as
    // text. The other SUBMIT flags are dropped, and 0x04 marks a DELIVER with no more messages
    // waiting.
    std::snprintf(f, sizeof f, "%02x", (first & 0x40) | 0x04);
    // Between the coding scheme and the user-data length a DELIVER carries a seven-octet
    // timestamp, so a fixed one is inserted after the four hex digits of protocol identifier and
    // coding scheme.
    return std::string(f) + address + submit.substr(at, 4) + "21309251619580" + submit.substr(at + 4);
}

struct Decoded {
    std::string body;
    // Stays -1 when the PDU has no concatenation header, which tells a single message from a
    // segment whose reference happens to be 0.
    int reference = -1;
    int sequence = 0;
    int total = 0;
};

std::vector<Decoded> decodeAll(const GSMModel& m) {
    std::vector<Decoded> out;
    for (const auto& pdu : m.pdus()) {
        SmsPduDecoder d;
        // A failed decode is recorded without ending the loop, so the result still has one entry
        // for each PDU and the indexes match. The false says that no service centre leads the PDU,
        // since asDeliver removed it.
        EXPECT_TRUE(d.decode(asDeliver(pdu.hex), false)) << pdu.hex;
        Decoded x;
        x.body = d.getBody();
        if (d.isConcatenated()) {
            x.reference = d.getConcatenationReference();
            x.sequence = d.getConcatenationSequence();
            x.total = d.getConcatenationTotal();
        }
        out.push_back(x);
    }
    return out;
}

class GSMModelTest : public kestros::testing::DeviceTest {
protected:
    GSMModel model(const std::string& body, TextEncoding e) {
        GSMModel m(carrier_);
        m.setDestAddress("+15551234567");
        // Text and encoding go in together because the encoding decides whether trailing blanks
        // are cut; the stored body can be shorter than the argument.
        m.setBody(body, e);
        return m;
    }
    std::shared_ptr<FakeCarrier> carrier_ = std::make_shared<FakeCarrier>();
};

std::string repeat(const std::string& unit, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += unit;
    return s;
}

struct SplitCase {
    const char* name;
    std::string unit;
    // Counts copies of the unit, not octets: \xd0\x96 is two octets of UTF-8 but a single UCS-2
    // character.
    size_t count;
    TextEncoding encoding;
    std::vector<size_t> characters;  // per segment, in units
};

// The user data holds 140 octets, which is 160 septets or 70 UCS-2 characters. A six-octet
// concatenation header leaves 134, so 153 septets or 67 characters. The Latin5 rows also carry a
// language element: a four-octet header takes 5 septets and leaves 155, a nine-octet one takes 11
// and leaves 149, and \xc4\x9f costs two septets. The binary row is cut at 133 octets: 133 + 133 +
// 34 = 300.
const SplitCase kSplits[] = {
    {"Gsm7Fits", "a", 160, TextEncoding::kGsm7, {160}},
    {"Gsm7Splits", "a", 161, TextEncoding::kGsm7, {153, 8}},
    {"Latin5Fits", "\xc4\x9f", 77, TextEncoding::kISOLatin5, {77}},  // 154 septets + the header
    {"Latin5Splits", "a", 156, TextEncoding::kISOLatin5, {149, 7}},
    {"Latin5FitsPlain", "a", 155, TextEncoding::kISOLatin5, {155}},
    {"Ucs2Fits", "\xd0\x96", 70, TextEncoding::kUnicode, {70}},
    {"Ucs2Splits", "\xd0\x96", 71, TextEncoding::kUnicode, {67, 4}},
    {"BinarySplits", "\x01", 300, TextEncoding::kBinary, {133, 133, 34}},
};

// Joins the fixture, which supplies model() and the device setup, with gtest's parameter access,
// so a row of the table runs as a test of its own.
class Segmentation : public GSMModelTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(Segmentation, CutsTheBodyIntoTpdus) {
    const SplitCase& c = GetParam();
    GSMModel m = model(repeat(c.unit, c.count), c.encoding);
    ASSERT_EQ(m.encodePdus(false), GSMModel::kNoError);
    const auto decoded = decodeAll(m);
    // Has to stop the test on a mismatch, because the loop below indexes the expected counts by
    // the decoded position.
    ASSERT_EQ(decoded.size(), c.characters.size());
    for (size_t i = 0; i < decoded.size(); ++i) {
        EXPECT_EQ(decoded[i].body, repeat(c.unit, c.characters[i])) << i;
        if (decoded.size() > 1) {
            EXPECT_EQ(decoded[i].sequence, static_cast<int>(i + 1));
            EXPECT_EQ(decoded[i].total, static_cast<int>(decoded.size()));
            // The receiver joins segments by their common reference, so a differing one would
            // split the message. Sequence numbers start at 1, hence i + 1 above.
            EXPECT_EQ(decoded[i].reference, decoded[0].reference);
        } else {
            // A message that fits one PDU must not spend room on a concatenation header.
            EXPECT_EQ(decoded[i].reference, -1);
        }
    }
}

// The names become part of the gtest test names, so they must be unique and contain no blanks or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Encodings, Segmentation, ::testing::ValuesIn(kSplits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GSMModelTest, EveryLongMessageGetsItsOwnReference) {
    GSMModel a = model(repeat("a", 200), TextEncoding::kGsm7);
    GSMModel b = model(repeat("b", 200), TextEncoding::kGsm7);
    a.encodePdus(false);
    b.encodePdus(false);
    const auto da = decodeAll(a);
    const auto db = decodeAll(b);
    ASSERT_EQ(da.size(), 2u);
    ASSERT_EQ(db.size(), 2u);
    EXPECT_NE(da[0].reference, db[0].reference);
    // The reference occupies one octet and wraps. The casts keep the comparison true when the
    // first message got 255 and the second 0.
    EXPECT_EQ(static_cast<uint8_t>(da[0].reference + 1), static_cast<uint8_t>(db[0].reference));
}

TEST_F(GSMModelTest, ResolvesTheEncoding) {
    struct Case {
        const char* text;
        TextEncoding asked;
        TextEncoding used;
    } cases[] = {
        {"Hello", TextEncoding::kBestGuess, TextEncoding::kGsm7},
        {"Hello \xe4\xb8\xad", TextEncoding::kBestGuess, TextEncoding::kUnicode},
        {"\xea\xb0\x80", TextEncoding::kKorean, TextEncoding::kKorean},
        {"plain", TextEncoding::kKorean, TextEncoding::kGsm7},
        {"caf\xc3\xa1", TextEncoding::kISOLatin1, TextEncoding::kISOLatin1},
        {"\xe4\xb8\xad", TextEncoding::kGsm7, TextEncoding::kGsm7},  // never examined
    };
    // Best guess goes by content: "Hello" stays in GSM-7, while one Chinese character moves the
    // whole text to Unicode. A Korean request falls back to GSM-7 for "plain", which has no Korean
    // character, and Latin-1 is kept for the accented word.
    for (const auto& c : cases) {
        GSMModel m = model(c.text, c.asked);
        EXPECT_EQ(m.resolveEncoding(c.asked, c.text), c.used) << c.text;
    }
    // Resolving the encoding does not show what goes on the wire, so the text also makes the full
    // trip: it must be marked for the decoder as KS C 5601 and convert back to the same UTF-8.
    GSMModel korean = model("\xea\xb0\x80\xea\xb0\x80", TextEncoding::kKorean);
    ASSERT_EQ(korean.encodePdus(false), GSMModel::kNoError);
    ASSERT_EQ(korean.getPduCount(), 1u);
    SmsPduDecoder d;
    ASSERT_TRUE(d.decode(asDeliver(korean.pdus()[0].hex), false));
    EXPECT_EQ(d.getEncoding(), fku::TextConverter::kKsc5601);
    EXPECT_EQ(d.getBody(), "\xea\xb0\x80\xea\xb0\x80");
}

TEST_F(GSMModelTest, ReplyAddressGoesInTheFirstSegmentOnly) {
    GSMModel m = model(repeat("a", 300), TextEncoding::kGsm7);
    m.setReplyAddress("+12345");
    ASSERT_EQ(m.encodePdus(true), GSMModel::kNoError);
    // With 145 characters in the first segment and 153 in the next, 298 of the 300 are covered, so
    // a further segment is needed; the checks look at the first two.
    ASSERT_GE(m.getPduCount(), 2u);
    SmsPduDecoder first;
    ASSERT_TRUE(first.decode(asDeliver(m.pdus()[0].hex), false));
    EXPECT_TRUE(first.hasReplyAddress());
    EXPECT_EQ(first.getReplyAddress().getDigits(), "12345");
    // The reply element takes 7 octets: element type, element length, digit count, address type
    // and three octets for five digits. In integers 127 * 8 / 7 is 145, against 153 in a segment
    // without it.
    EXPECT_EQ(first.getBody().size(), 127u * 8 / 7);  // 134 - 7 octets of packed text
    SmsPduDecoder second;
    ASSERT_TRUE(second.decode(asDeliver(m.pdus()[1].hex), false));
    EXPECT_FALSE(second.hasReplyAddress());
}

TEST_F(GSMModelTest, SizeQueriesFollowTheCarrierLimit) {
    GSMModel m = model(repeat("a", 200), TextEncoding::kGsm7);
    // Starting at -1 makes an output that was never written show up as a failure.
    int size = -1;
    int threshold = -1;
    m.getMessageSizeInEncodedCharactersAndSplitThreshold(size, threshold);
    EXPECT_EQ(size, 200);
    EXPECT_EQ(threshold, 160);
    // The limit is in octets and the threshold in characters: 100 * 8 / 7 is 114 in integers. The
    // model was built earlier and still sees the new value, so the limit is read when asked.
    carrier_->values["SMSSizeInBytesSentAsMMSInstead"] = Value(100);
    m.getMessageSizeInEncodedCharactersAndSplitThreshold(size, threshold);
    EXPECT_EQ(threshold, 114);
    // The body is measured packed: 200 septets take 175 octets and exceed 140. The 160 septets of
    // the next model take exactly 140, and an exact fit does not exceed.
    EXPECT_TRUE(m.encodedMessageBodyExceedsSizeInBytes(140));
    GSMModel small = model(repeat("a", 160), TextEncoding::kGsm7);
    EXPECT_FALSE(small.encodedMessageBodyExceedsSizeInBytes(140));
}

TEST_F(GSMModelTest, TrailingBlanksGoExceptForBinary) {
    GSMModel t = model("hi  ", TextEncoding::kGsm7);
    EXPECT_EQ(t.getBody(), "hi");
    // In binary data a blank is an octet of the payload, so cutting it would change the content.
    GSMModel b = model("hi  ", TextEncoding::kBinary);
    EXPECT_EQ(b.getBody(), "hi  ");
}

TEST_F(GSMModelTest, ReceivedModelTakesTheDecodedFields) {
    auto log = messaging::testing::LogCapture::attach();
    SmsPduDecoder d;
    // The true says that a service centre address leads this PDU; with false, as for asDeliver's
    // output, decoding would start at the first octet of the message itself.
    ASSERT_TRUE(d.decode("07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37", true));
    GSMModel m(-1, d, false);
    drain();
    EXPECT_TRUE(log->contains("MT SMS Message details:"));
    EXPECT_TRUE(log->contains("MC Timestamp:\t922720619"));  // 1999-03-29 15:16:59 as UTC
    // The details are logged without the message text or the sender's number. The last check of
    // the test repeats this for the fixture's general log, which is captured separately.
    EXPECT_FALSE(log->contains("hellohello"));
    EXPECT_FALSE(log->contains("27838890001"));
    EXPECT_FALSE(m.isOutgoing());
    EXPECT_EQ(m.getBody(), "hellohello");
    EXPECT_EQ(m.getEncoding(), TextEncoding::kGsm7);
    EXPECT_EQ(m.getTimestamp().year, 1999);
    EXPECT_FALSE(logs().contains("hellohello"));
}

// The protocol identifier, reply path, ports and service centre of a received PDU are readable on its model.
TEST_F(GSMModelTest, ReceivedModelAnswersTheDecodedFlags) {
    // DELIVER with TP-RP and a header of 16-bit ports 2948 and 9200; 8-bit data "hi".
    auto pdu = [](const char* pid) {
        // The length 09 counts octets because the data is 8-bit: seven of header and two of text.
        // Inside the header 0B84 is 2948, the destination port, and 23F0 is 9200, the source port.
        return std::string("07917283010010F5") + "C40B917238880900F1" + pid + "04" + "99309251619580" + "09" +
               "0605040B8423F06869";
    };
    struct Case {
        const char* pid;
        bool type0;
        int replace;
        bool returnCall;
    } cases[] = {{"00", false, 0, false}, {"40", true, 0, false}, {"43", false, 3, false}, {"5F", false, 0, true}};
    for (const auto& c : cases) {
        SmsPduDecoder d;
        ASSERT_TRUE(d.decode(pdu(c.pid), true)) << c.pid;
        GSMModel m(-1, d, false);
        EXPECT_EQ(m.getProtocolIdentifier(), std::stoi(c.pid, nullptr, 16)) << c.pid;
        EXPECT_EQ(m.isShortMessageType0(), c.type0) << c.pid;
        // Replace types occupy the identifiers 0x41 to 0x47, so 43 gives 3; 0 means that the
        // message replaces nothing.
        EXPECT_EQ(m.getReplaceType(), c.replace) << c.pid;
        EXPECT_EQ(m.isReturnCallMessage(), c.returnCall) << c.pid;
        EXPECT_TRUE(m.isReplyPath());
        EXPECT_EQ(m.getDestinationPort(), 2948);
        EXPECT_EQ(m.getSourcePort(), 9200);
        EXPECT_EQ(m.getServiceCenterAddress().getDigits(), "27381000015");
        EXPECT_EQ(m.getDirectionKind(), 1);
        // On a received model the sender is the address, so a later setSender replaces what the
        // PDU gave.
        m.setSender("+15550100");
        EXPECT_EQ(m.getAddress(), "+15550100");
    }
    GSMModel out;
    out.setDestAddress("5550100");
    // On an outgoing model the address is the destination, and setting a sender must leave it
    // alone.
    out.setSender("+15550199");
    EXPECT_EQ(out.getDirectionKind(), 0);
    EXPECT_EQ(out.getAddress(), "5550100");
}

TEST_F(GSMModelTest, ReceivedImsModelCarriesTheMessageWaitingIndication) {
    // A DELIVER whose header holds a voice special-message indication with count 3; text "hi".
    const std::string pdu = "440B917238880900F1000099309251619580" "08" "0401020003" "A0D3";
    // The length 08 counts septets, header included: five header octets are 40 bits, padded to 42
    // or six septets, which leaves two for "hi".
    SmsPduDecoder d;
    ASSERT_TRUE(d.decode(pdu, false));
    ASSERT_EQ(d.getBody(), "hi");
    GSMModel ims(-1, d, true);
    EXPECT_TRUE(ims.hasMessageWaitingIndication());
    EXPECT_TRUE(ims.isMessageWaiting());
    EXPECT_TRUE(ims.hasMessageWaitingCount());
    EXPECT_EQ(ims.getMessageWaitingCount(), 3);
    // Built from the same decoded PDU with only the last argument changed. The indication is taken
    // over for IMS alone; the radio model answers as if there were none, with a count of 0.
    GSMModel radio(-1, d, false);
    EXPECT_FALSE(radio.hasMessageWaitingIndication());
    EXPECT_FALSE(radio.isMessageWaiting());
    EXPECT_FALSE(radio.hasMessageWaitingCount());
    EXPECT_EQ(radio.getMessageWaitingCount(), 0);
}

TEST_F(GSMModelTest, GatewayAddresses) {
    FakeCarrier c;
    EXPECT_FALSE(sms::getPnrGatewayAddress(c));
    c.values["PhoneNumberRegistrationGatewayAddress"] = Value::array({});
    EXPECT_FALSE(sms::getPnrGatewayAddress(c));  // an empty array means no gateway
    c.values["PhoneNumberRegistrationGatewayAddress"] = Value::array({Value("111"), Value("222")});
    // The fixed seed makes the run repeatable. The checks accept either number, since what matters
    // is that the pick comes from the array.
    std::mt19937 random(7);
    for (int i = 0; i < 10; ++i) {
        auto a = sms::getPnrGatewayAddress(c, &random);
        ASSERT_TRUE(a);
        EXPECT_TRUE(*a == "111" || *a == "222");
    }
    // Membership is tested against the whole array, not against the entry that a random pick
    // returned.
    EXPECT_TRUE(sms::isPnrGatewayAddress(c, "222"));
    EXPECT_FALSE(sms::isPnrGatewayAddress(c, "333"));
    // An entry that is not text is no address, so an array holding just a number behaves like
    // having no gateway.
    c.values["PhoneNumberRegistrationGatewayAddress"] = Value::array({Value(5)});
    EXPECT_FALSE(sms::getPnrGatewayAddress(c));
    c.values["PhoneNumberRegistrationGatewayAddress"] = Value("999");
    EXPECT_EQ(sms::getPnrGatewayAddress(c), "999");
    drain();
    EXPECT_TRUE(logs().contains("Carrier bundle value for recipient address: 999"));
}

TEST_F(GSMModelTest, GatewayArrayRefusesADestinationThatIsNotText) {
    auto log = messaging::testing::LogCapture::attach();
    FakeCarrier c;
    // Two literals are needed: in a single one the hex escape would also swallow the digits 1 and
    // 2.
    const std::string notUtf8 = "\xff" "12";
    c.values["PhoneNumberRegistrationGatewayAddress"] = Value::array({Value("28444"), Value(notUtf8)});
    // The array holds exactly these octets, yet the answer is no, because the destination must
    // convert to text before it is compared with array entries.
    EXPECT_FALSE(sms::isPnrGatewayAddress(c, notUtf8));
    EXPECT_TRUE(sms::isPnrGatewayAddress(c, "28444"));
    // A single text is compared octet by octet.
    c.values["PhoneNumberRegistrationGatewayAddress"] = Value(notUtf8);
    EXPECT_TRUE(sms::isPnrGatewayAddress(c, notUtf8));
    drain();
    // Three questions were asked and one failed to convert; the octet comparison with a single
    // text logs nothing.
    EXPECT_EQ(log->count("Unable to convert destination to string"), 1u);
}

TEST_F(GSMModelTest, EmsOnCdmaTechnologiesFollowsTheCarrier) {
    struct Case {
        int32_t rat;
        std::optional<Value> onC2k;  // none: no "SupportsEMSOnC2K"
        bool withSettings;
        bool expected;
    } cases[] = {
        {kRatCDMA1x, Value(false), true, false},   {kRatCDMAEVDO, Value(false), true, false},
        {kRatCDMAHybrid, Value(false), true, false}, {kRat1xLTE, Value(false), true, false},
        {kRatLTE, Value(false), true, true},       {kRatGSM, Value(false), true, true},
        {kRatCDMA1x, Value(true), true, true},     {kRatCDMA1x, std::nullopt, true, true},
        {kRatCDMA1x, Value("NO"), true, true},     {kRatCDMA1x, Value(false), false, true},
    };
    // Support is denied only when three things meet: one of the four CDMA technologies, a
    // "SupportsEMSOnC2K" key, and a real boolean false in it. The text "NO", a missing key or
    // missing settings leave it on.
    for (const auto& k : cases) {
        FakeCarrier c;
        if (k.withSettings) {
            std::vector<kestros::plist::Entry> settings{{"SupportsEMS", Value(true)}};
            if (k.onC2k) settings.emplace_back("SupportsEMSOnC2K", *k.onC2k);
            c.values["SMSSettings"] = Value::dictionary(settings);
        }
        EXPECT_EQ(sms::smsSupportsEmsOnRat(c, k.rat), k.expected) << k.rat;
    }
}

TEST_F(GSMModelTest, Segmenters) {
    // 66 basic-plane characters and an emoji (4 units) fit 134 - 0.
    const std::string text = repeat("\xd0\x96", 66) + "\xf0\x9f\x98\x80" + "x";
    // The 66 characters take 132 octets of UCS-2 and the emoji's surrogate pair 4 more, 136
    // against 134, so the cut falls before the emoji and never between its halves. The results are
    // lengths in the UTF-8 text: 66 * 2, then 4 + 1.
    const auto ucs2 = sms::splitUcs2Segments(text, 134, 2, 0);
    ASSERT_EQ(ucs2.size(), 2u);
    EXPECT_EQ(ucs2[0], 66u * 2);
    EXPECT_EQ(ucs2[1], 4u + 1u);

    const std::string words = repeat("abcdefghi ", 17);  // 170 characters, a blank every tenth
    const auto w = sms::splitAtBreakCharacter(words, 160, 1, 0, ' ', 2);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], 160u);  // the 160th character is a blank: the cut comes right after it
    const auto noBlank = sms::splitAtBreakCharacter(repeat("a", 170), 160, 1, 0, ' ', 2);
    ASSERT_EQ(noBlank.size(), 2u);
    EXPECT_EQ(noBlank[0], 160u);
    const auto early = sms::splitAtBreakCharacter("ab " + repeat("c", 170), 160, 1, 0, ' ', 2);
    EXPECT_EQ(early[0], 160u);  // a blank in the first half is not used
    // The blank at offset 100 lies in the second half of the 160, so the cut moves back to just
    // behind it. The first segment keeps the blank, which makes 101.
    const auto late = sms::splitAtBreakCharacter(repeat("c", 100) + " " + repeat("d", 100), 160, 1, 0, ' ', 2);
    EXPECT_EQ(late[0], 101u);
}

TEST_F(GSMModelTest, DestinationTakesTheCarrierOutgoingPrefix) {
    carrier_->values["SMSSettings"] = Value::dictionary(
        {{"OutgoingSMSPrefix", Value::dictionary({{"Local", "1"}, {"International", "011"}})}});
    GSMModel m(carrier_);
    // The bundle value has to be in place before this call: getAddress already shows the prefix
    // before anything is encoded. The "+" gives way to "011" and the digits follow unchanged.
    m.setDestAddress("+4412345678901");
    EXPECT_EQ(m.getAddress(), "0114412345678901");
    m.setBody("hi", TextEncoding::kGsm7);
    ASSERT_EQ(m.encodePdus(false), GSMModel::kNoError);
    SmsPduDecoder d;
    ASSERT_TRUE(d.decode(asDeliver(m.pdus()[0].hex), false));
    EXPECT_EQ(d.getOriginatingAddress().getDigits(), "0114412345678901");

    // Without a carrier there is no prefix to look up, and the international form stays as given.
    GSMModel plain(nullptr);
    plain.setDestAddress("+4412345678901");
    EXPECT_EQ(plain.getAddress(), "+4412345678901");
}

class GSMModelMetricsTest : public GSMModelTest {
protected:
    // The recorder and the metrics are shared by the whole process, so what earlier tests left is
    // dropped before the metrics are started again.
    void SetUp() override {
        GSMModelTest::SetUp();
        mtx::metrics::resetMTXMetricsForTests();
        kestros::metrics::recorder().clear();
        mtx::metrics::initMTXMetrics(8);
    }
    // Runs in reverse of SetUp: the metrics are reset while the device fixture still exists.
    void TearDown() override {
        mtx::metrics::resetMTXMetricsForTests();
        kestros::metrics::recorder().clear();
        GSMModelTest::TearDown();
    }
    // Filters by identifier because the one recorder collects submissions of different metrics.
    static std::vector<kestros::metrics::Record> submissionsOf(uint32_t id) {
        std::vector<kestros::metrics::Record> out;
        for (auto& r : kestros::metrics::recorder().submissions()) {
            if (r.metricId == id) out.push_back(r);
        }
        return out;
    }
};

TEST_F(GSMModelMetricsTest, QueuedPdusReportTheSendStart) {
    GSMModel m = model(repeat("a", 161), TextEncoding::kGsm7);
    ASSERT_EQ(m.encodePdus(false), GSMModel::kNoError);
    ASSERT_EQ(m.getPduCount(), 2u);
    const auto starts = submissionsOf(mtx::metrics::kMetricSmsSendStart);
    // Two PDUs make one record: v1 carries the length of the first PDU and v2 the number of PDUs.
    // Nothing was sent, so no end record may exist yet.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].payload.getInt("v1"), m.pdus().front().length);
    EXPECT_EQ(starts[0].payload.getInt("v2"), 2);
    EXPECT_TRUE(submissionsOf(mtx::metrics::kMetricSmsSendEnd).empty());
}

TEST_F(GSMModelMetricsTest, UnconvertibleKoreanTextReportsTheSendEnd) {
    // These two octets are not valid UTF-8, so the conversion to the Korean character set has to
    // fail.
    GSMModel m = model("\xff\xfe", TextEncoding::kKorean);
    EXPECT_EQ(m.encodePdus(false), GSMModel::kDataCodingSchemeNotSupported);
    EXPECT_TRUE(m.kscConversionFailed());
    // The failure leaves no partial PDU behind. The end record therefore comes without a start
    // record, and code that pairs the two must allow for that.
    EXPECT_FALSE(m.hasPdus());
    EXPECT_TRUE(submissionsOf(mtx::metrics::kMetricSmsSendStart).empty());
    const auto ends = submissionsOf(mtx::metrics::kMetricSmsSendEnd);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].payload.getInt("v1"), 46);
    EXPECT_EQ(ends[0].payload.getInt("v2"), 95);
}

}  // namespace
