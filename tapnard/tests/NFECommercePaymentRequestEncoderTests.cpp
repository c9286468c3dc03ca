#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "kestros/nfc/NFTLV.h"
#include "kestros/plist/Value.h"
#include "kestros/testing/DeviceTest.h"
#include "tapnard/QPC/Objects/NFECommercePaymentRequest.h"
#include "tapnard/SecureElementWrapper/NFECommercePaymentRequestEncoder.h"
#include "tapnard/tests/NFScriptedSecureElementHandle.h"

using namespace tapnard;
using namespace tapnard::testing;
using Encoder = tapnard::NFECommercePaymentRequestEncoder;
using kestros::nfc::NFTLV;
using kestros::plist::Value;

namespace {

// 2016-03-05 at noon UTC, seconds since 2001: the same calendar day in every time zone.
constexpr double kMarchFifth2016 = 478872000.0;
// The fifteen bytes a merchant identifies itself by.
constexpr const char* kMerchant = "6D657263682E6F72672E66656C6473";

DecimalNumber decimal(const char* text) {
    auto d = DecimalNumber::fromString(text);
    EXPECT_TRUE(d) << text;
    return d.value_or(DecimalNumber());
}

std::shared_ptr<NFECommercePaymentRequest> exampleRequest() {
    auto r = std::make_shared<NFECommercePaymentRequest>();
    r->setAppletIdentifier("A0000000010203");
    r->setMerchantData(hex(kMerchant));
    r->setCountryCode("DE");
    r->setTransactionDate(kMarchFifth2016);
    r->setCurrencyCode("EUR");
    r->setTransactionAmount(decimal("12.34"));
    r->setUnpredictableNumber(0x01020304);
    r->setMerchantCapabilities(3);
    return r;
}

std::string encoded(const std::optional<NFTLV>& tlv) { return tlv ? hexOf(tlv->asData()) : "(none)"; }

class NFECommercePaymentRequestEncoderTest : public kestros::testing::DeviceTest {};

TEST_F(NFECommercePaymentRequestEncoderTest, EncodesTheWorkedExampleByteForByte) {
    auto out = Encoder::encodeRequest(*exampleRequest(), std::nullopt);
    ASSERT_TRUE(out);
    // 4F AID, 9F16 merchant, E2 {country DE, date, EUR, 12.34, random, capabilities 3}
    EXPECT_EQ(hexOf(*out), hexOf(hex("4F 07 A0 00 00 00 01 02 03"
                                     "9F 16 0F 6D657263682E6F72672E66656C6473"
                                     "E2 23 9F 1A 02 02 76 9A 03 16 03 05 5F 2A 02 09 78"
                                     "9F 02 06 00 00 00 00 12 34 9F 37 04 01 02 03 04 9F 35 01 83")));
}

TEST_F(NFECommercePaymentRequestEncoderTest, PINDataIsTheLastChildOfTheTemplate) {
    Bytes pin = hex("00112233445566778899AABBCCDDEEFF");
    auto out = Encoder::encodeRequest(*exampleRequest(), pin);
    ASSERT_TRUE(out);
    auto items = NFTLV::TLVsWithData(*out);
    ASSERT_EQ(items.size(), 3u);
    ASSERT_EQ(items[2].tag(), 0xE2u);
    ASSERT_EQ(items[2].children().size(), 7u);
    EXPECT_EQ(items[2].children().back().tag(), 0x99u);
    EXPECT_EQ(items[2].children().back().value(), pin);
}

TEST_F(NFECommercePaymentRequestEncoderTest, AmountsInMinorUnits) {
    struct Case {
        const char* amount;
        int32_t digits;
        const char* expected;  // 9F02 value, or the log line of the refusal
    } cases[] = {
        {"0", 2, "000000000000"},
        {"-0", 2, "000000000000"},
        {"1", 2, "000000000100"},
        {"1", 3, "000000001000"},
        {"12.34", 2, "000000001234"},
        {"12.345", 2, "000000001235"},  // halves go away from zero
        {"12.344", 2, "000000001234"},
        {"0.005", 2, "000000000001"},
        {"1.234", 3, "000000001234"},   // a three-digit currency scales by 1000
        {"9999999999.99", 2, "999999999999"},
        {"9999999999.995", 2, "Size of mantissa > provided buffer size."},  // rounds up to 13 digits
        {"10000000000.00", 2, "Size of mantissa > provided buffer size."},
        // 2^64 + 1234 hundredths: a 64-bit mantissa would wrap to 12.34 and pass.
        {"184467440737095528.50", 2, "Size of mantissa > provided buffer size."},
        {"1E30", 2, "Size of mantissa > provided buffer size."},
        {"-0.01", 2, "Value is negative"},
    };
    for (const auto& c : cases) {
        logs().clear();
        auto tlv = Encoder::_tlvForAmount(decimal(c.amount), c.digits);
        if (tlv) {
            EXPECT_EQ(tlv->tag(), 0x9F02u) << c.amount;
            EXPECT_EQ(hexOf(tlv->value()), c.expected) << c.amount;
        } else {
            EXPECT_TRUE(logs().contains(c.expected)) << c.amount << " refused without \"" << c.expected << "\"";
        }
        EXPECT_EQ(tlv.has_value(), std::string(c.expected).size() == 12 && c.expected[0] != 'S') << c.amount;
    }
    logs().clear();
    EXPECT_FALSE(Encoder::_tlvForAmount(DecimalNumber::notANumber(), 2));
    EXPECT_TRUE(logs().contains("Value is NaN"));
    EXPECT_FALSE(Encoder::_tlvForAmount(std::nullopt, 2));
    EXPECT_TRUE(logs().contains("Invalid parameter"));
}

TEST_F(NFECommercePaymentRequestEncoderTest, CurrenciesByTheirNumericCodes) {
    struct Case {
        std::optional<std::string> code;
        const char* expected;  // the encoding, or the log line of the refusal
        int32_t digits;
    } cases[] = {
        {"EUR", "5F2A020978", 2},
        {"BHD", "5F2A020048", 3},
        {"USD", "5F2A020840", 2},
        {"JPY", "Invalid fractional digits: 0x0", 0},  // no minor units
        {"EU", "Invalid parameter length", 0},
        {"EURO", "Invalid parameter length", 0},
        {std::nullopt, "Invalid parameter length", 0},
        {"QQQ", "Unable to determine ISO currency code for QQQ", 0},
    };
    for (const auto& c : cases) {
        logs().clear();
        int32_t digits = -1;
        auto tlv = Encoder::_tlvForCurrency(c.code, &digits);
        if (c.digits) {
            EXPECT_EQ(encoded(tlv), c.expected) << c.code.value_or("none");
            EXPECT_EQ(digits, c.digits);
        } else {
            EXPECT_FALSE(tlv) << c.code.value_or("none");
            EXPECT_TRUE(logs().contains(c.expected)) << c.code.value_or("none");
            EXPECT_EQ(digits, -1) << "digits written on failure";
        }
    }
    EXPECT_TRUE(Encoder::_tlvForCurrency("EUR", nullptr));
}

TEST_F(NFECommercePaymentRequestEncoderTest, CountriesByExactOfficialCode) {
    struct Case {
        std::optional<std::string> code;
        const char* expected;
    } cases[] = {
        {"US", "9F1A020840"},
        {"DE", "9F1A020276"},
        {"AF", "9F1A020004"},
        {"AE", "9F1A020784"},
        {"AX", "9F1A020248"},
        {"SS", "9F1A020728"},
        {"UM", "9F1A020581"},
        {"us", "Invalid country code, us"},
        {"XK", "Invalid country code, XK"},  // user-assigned, not official
        {"USA", "Country code length too small"},
        {"U", "Country code length too small"},
        {std::nullopt, "Country code length too small"},
    };
    for (const auto& c : cases) {
        logs().clear();
        auto tlv = Encoder::_tlvForCountryCode(c.code);
        if (c.expected[0] == '9') {
            EXPECT_EQ(encoded(tlv), c.expected) << c.code.value_or("none");
        } else {
            EXPECT_FALSE(tlv) << c.code.value_or("none");
            EXPECT_TRUE(logs().contains(c.expected)) << c.code.value_or("none");
        }
    }
}

TEST_F(NFECommercePaymentRequestEncoderTest, MerchantCapabilitiesNeedOneOfTheTwoLowBitsAndNoOther) {
    for (auto [caps, expected] : std::initializer_list<std::pair<uint8_t, const char*>>{
             {1, "9F350181"}, {2, "9F350182"}, {3, "9F350183"}, {0, nullptr}, {4, nullptr}, {0x83, nullptr}, {7, nullptr}}) {
        logs().clear();
        auto tlv = Encoder::_tlvForMerchantCapabilities(caps);
        if (expected) {
            EXPECT_EQ(encoded(tlv), expected);
        } else {
            EXPECT_FALSE(tlv) << int(caps);
            EXPECT_TRUE(logs().contains(fmt::format("Invalid merchant capabilities 0x{:x}", caps)));
        }
    }
}

TEST_F(NFECommercePaymentRequestEncoderTest, DatesAreTwoDigitYearMonthDayInBCD) {
    EXPECT_EQ(encoded(Encoder::_tlvForDate(kMarchFifth2016)), "9A03160305");
    // 2009-12-31 at noon UTC.
    EXPECT_EQ(encoded(Encoder::_tlvForDate(283953600.0)), "9A03091231");
    for (std::optional<double> bad : {std::optional<double>(), std::optional<double>(std::nan("")),
                                      std::optional<double>(HUGE_VAL)}) {
        logs().clear();
        EXPECT_FALSE(Encoder::_tlvForDate(bad));
        EXPECT_TRUE(logs().contains("Invalid parameter"));
    }
}

TEST_F(NFECommercePaymentRequestEncoderTest, TheDateIsTheCalendarDayInTheLocalTimeZone) {
    const char* previous = getenv("TZ");
    const std::string saved = previous ? previous : "";
    // 2016-03-05 at 23:30 UTC is already the 6th two hours east, still the 5th five hours west.
    constexpr double kLateOnMarchFifth = 478913400.0;
    const std::pair<const char*, const char*> cases[] = {
        {"UTC0", "9A03160305"}, {"EET-2", "9A03160306"}, {"EST5", "9A03160305"}};
    for (auto [zone, expected] : cases) {
        setenv("TZ", zone, 1);
        tzset();
        EXPECT_EQ(encoded(Encoder::_tlvForDate(kLateOnMarchFifth)), expected) << zone;
    }
    // 2017-01-01 at 01:00 UTC is still the old year five hours west.
    setenv("TZ", "EST5", 1);
    tzset();
    EXPECT_EQ(encoded(Encoder::_tlvForDate(504925200.0)), "9A03161231");
    if (previous)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(NFECommercePaymentRequestEncoderTest, ApplicationIdentifiersAreHexText) {
    EXPECT_EQ(encoded(Encoder::_tlvForApplicationIdentifier("a0000000031010")), "4F07A0000000031010");
    EXPECT_FALSE(Encoder::_tlvForApplicationIdentifier("A00G"));
    EXPECT_TRUE(logs().contains("Invalid identifier: A00G"));
    EXPECT_FALSE(Encoder::_tlvForApplicationIdentifier(std::nullopt));
    EXPECT_TRUE(logs().contains("Invalid parameter length"));
    EXPECT_EQ(encoded(Encoder::_tlvForNonce(0xCAFE0001)), "9F3704CAFE0001");
}

TEST_F(NFECommercePaymentRequestEncoderTest, FailuresStopAtTheFirstElementAndTheIdentifierComesLast) {
    struct Case {
        const char* name;
        std::function<void(NFECommercePaymentRequest&)> change;
        std::vector<const char*> logged;
        std::vector<const char*> notLogged;
    } cases[] = {
        {"no merchant data",
         [](auto& r) {
             r.setMerchantData(std::nullopt);
             r.setCountryCode("us");
             r.setAppletIdentifier("XYZ");
         },
         {"Invalid parameter"},
         {"Invalid country code", "Invalid identifier"}},
        {"bad country and identifier",
         [](auto& r) {
             r.setCountryCode("us");
             r.setAppletIdentifier("XYZ");
         },
         {"Invalid country code, us"},
         {"Invalid identifier"}},
        {"bad identifier after everything else",
         [](auto& r) { r.setAppletIdentifier("XYZ"); },
         {"Invalid identifier: XYZ"},
         {}},
        {"yen", [](auto& r) { r.setCurrencyCode("JPY"); }, {"Invalid fractional digits: 0x0"}, {"Value is"}},
        {"capabilities after the amount",
         [](auto& r) {
             r.setMerchantCapabilities(0);
             r.setTransactionAmount(decimal("-1"));
         },
         {"Value is negative"},
         {"Invalid merchant capabilities"}},
    };
    for (const auto& c : cases) {
        logs().clear();
        auto request = exampleRequest();
        c.change(*request);
        EXPECT_FALSE(Encoder::encodeRequest(*request, std::nullopt)) << c.name;
        for (const char* line : c.logged) EXPECT_TRUE(logs().contains(line)) << c.name << ": " << line;
        for (const char* line : c.notLogged) EXPECT_FALSE(logs().contains(line)) << c.name << ": " << line;
        EXPECT_EQ(logs().lines().size(), 1u) << c.name;
    }
}

TEST_F(NFECommercePaymentRequestEncoderTest, IntegersAreWrittenBigEndianIntoExactlyTheLength) {
    EXPECT_EQ(hexOf(Encoder::dataWithInteger(0x0102, 4)), "00000102");
    EXPECT_EQ(hexOf(Encoder::dataWithInteger(0x0102030405060708ull, 10)), "00000102030405060708");
    EXPECT_EQ(hexOf(Encoder::dataWithInteger(0x0102, 1)), "02");
    EXPECT_TRUE(Encoder::dataWithInteger(5, 0).empty());
    EXPECT_TRUE(Encoder::dataWithInteger(5, -3).empty());
}

TEST_F(NFECommercePaymentRequestEncoderTest, RequestsReadFromDictionariesAndArchives) {
    auto d = Value::dictionary({{"merchantCapabilities", Value(uint32_t(0x103))},
                                {"appletIdentifier", "A0000000010203"},
                                {"merchantData", Value::data(hex(kMerchant))},
                                {"currencyCode", "EUR"},
                                {"countryCode", "DE"},
                                {"transactionAmount", "12.34"},
                                {"transactionDate", Value::date(kMarchFifth2016)},
                                {"unpredictableNumber", Value(int64_t(0x101020304))}});
    auto request = NFECommercePaymentRequest::initWithDictionary(d);
    EXPECT_EQ(request->merchantCapabilities(), 3);  // cut to 8 bits
    EXPECT_EQ(request->unpredictableNumber(), 0x01020304u);  // cut to 32 bits
    EXPECT_EQ(Encoder::encodeRequest(*request, std::nullopt), Encoder::encodeRequest(*exampleRequest(), std::nullopt));
    // A number for the amount is taken as the decimal it reads as.
    auto fromNumber = NFECommercePaymentRequest::initWithDictionary(Value::dictionary({{"transactionAmount", 12.34}}));
    EXPECT_EQ(fromNumber->transactionAmount(), decimal("12.34"));

    auto archived = kestros::plist::archivedData(std::static_pointer_cast<const kestros::plist::Archivable>(request));
    ASSERT_TRUE(archived);
    auto decoded = NFECommercePaymentRequest::unarchive(*archived);
    ASSERT_TRUE(decoded && *decoded) << (decoded ? "nil" : decoded.error().description());
    EXPECT_EQ((*decoded)->transactionAmount(), decimal("12.34"));
    EXPECT_EQ((*decoded)->transactionDate(), kMarchFifth2016);
    EXPECT_EQ(Encoder::encodeRequest(**decoded, std::nullopt), Encoder::encodeRequest(*exampleRequest(), std::nullopt));
    // Only the request's own classes decode.
    EXPECT_FALSE(kestros::plist::unarchive<NFECommercePaymentRequest>(*archived, {kNFECommercePaymentRequestClassName}));

    auto response = NFECommercePaymentResponse::initWithDictionary(
        Value::dictionary({{"transactionIdentifier", "0A0B"}, {"transactionData", Value::data(hex("E1 03 82 01 0A"))}}));
    auto responseArchive = kestros::plist::archivedData(std::static_pointer_cast<const kestros::plist::Archivable>(response));
    ASSERT_TRUE(responseArchive);
    auto back = NFECommercePaymentResponse::unarchive(*responseArchive);
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->transactionIdentifier(), "0A0B");
    EXPECT_EQ((*back)->transactionData(), hex("E1 03 82 01 0A"));
}

TEST_F(NFECommercePaymentRequestEncoderTest, DecimalTextIsReadExactly) {
    struct Case {
        const char* text;
        const char* value;  // none: refused
    } cases[] = {
        {"12.34", "12.34"}, {"-0.50", "-0.5"}, {"1E3", "1000"}, {"0012.3400", "12.34"}, {"+7", "7"},
        {".5", "0.5"},      {"", nullptr},     {".", nullptr},  {"1.2.3", nullptr},     {"12a", nullptr},
        {"1E", nullptr},    {"1E999", nullptr}, {"123456789012345678901234567890123456789", nullptr},
    };
    for (const auto& c : cases) {
        auto d = DecimalNumber::fromString(c.text);
        if (c.value) {
            ASSERT_TRUE(d) << c.text;
            EXPECT_EQ(d->stringValue(), c.value) << c.text;
        } else {
            EXPECT_FALSE(d) << c.text;
        }
    }
}

}  // namespace
