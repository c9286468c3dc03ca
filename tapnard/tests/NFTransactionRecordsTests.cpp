#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestros/device/DeviceInfo.h"
#include "kestros/nfc/NFPreferenceObserver.h"
#include "kestros/plist/PlistError.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/DeviceTest.h"
#include "tapnard/QPC/Objects/NFApplet.h"
#include "tapnard/QPC/Objects/NFContactlessPaymentEndEvent.h"
#include "tapnard/QPC/Objects/NFContactlessPaymentStartEvent.h"
#include "tapnard/QPC/Objects/NFDecimalNumber.h"
#include "tapnard/QPC/Objects/NFTechnologyEvent.h"

namespace tapnard {
namespace {

using kestros::plist::Value;

class NFTransactionRecordsTest : public kestros::testing::DeviceTest {
protected:
    // The detail switch and the kind of build together decide what the records show.
    void setDetails(bool on, bool internalBuild) {
        kestros::prefs::UserDefaults domain(kestros::nfc::kNFPreferenceDomain);
        domain.setBool(on, "LogTransactionDetails");
        domain.synchronize();
        kestros::device::setAnswerForTests("InternalBuild", Value(internalBuild));
    }
};

template <class T>
Bytes archive(const std::shared_ptr<T>& record) {
    auto data = kestros::plist::archivedData(std::static_pointer_cast<const kestros::plist::Archivable>(record));
    EXPECT_TRUE(data.ok()) << (data.ok() ? "" : data.error().description());
    return data.ok() ? *data : Bytes{};
}

// What follows the object's own "<Class: 0x...>" prefix.
std::string body(const kestros::Object& o) {
    std::string d = o.description();
    return d.substr(d.find('>') + 1);
}

Value purchase() {
    return Value::dictionary({
        {"appletIdentifier", "A0000000041010"},
        {"transactionIdentifier", "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF"},
        {"command", 0x80AE},
        {"status", 0x9000},
        {"type", 0x09},
        {"result", 0x0040},
        {"informative", 0x8103},
        {"didError", false},
        {"amount", "123.45"},
        {"currency", "EUR"},
        {"tlv", Value::data(Bytes{0xE1, 0x03, 0x9C, 0x01, 0x09})},
    });
}

TEST_F(NFTransactionRecordsTest, TechnologyEventDescribesEachBitAndTheModeAndSurvivesArchiving) {
    struct Case {
        uint32_t mask, mode;
        const char* text;
    } cases[] = {
        {0x0D, 0x02, " { A=1 B=0, F=1, VAS=1, VAS Mode = 0x0002 }"},
        {0x02, 0x1FF, " { A=0 B=1, F=0, VAS=0, VAS Mode = 0x00ff }"},
        {0xFFFFFFF0, 0, " { A=0 B=0, F=0, VAS=0, VAS Mode = 0x0000 }"},
    };
    for (const auto& c : cases) {
        auto e = NFTechnologyEvent::initWithTechnology(c.mask, c.mode);
        EXPECT_EQ(body(*e), c.text);
        auto back = NFTechnologyEvent::unarchive(archive(e));
        ASSERT_TRUE(back.ok() && *back);
        EXPECT_EQ((*back)->technology(), c.mask);
        EXPECT_EQ((*back)->valueAddedServiceMode(), uint8_t(c.mode));
    }
}

TEST_F(NFTransactionRecordsTest, StartEventKeepsItsSelectStatusButNotItsAppletAcrossArchiving) {
    auto e = NFContactlessPaymentStartEvent::initWithDictionary(
        Value::dictionary({{"appletIdentifier", "A0000000041010"}, {"selectStatus", 0x19000}}));
    EXPECT_EQ(e->selectStatus(), 0x9000);  // cut to 16 bits
    e->_setApplet(NFApplet::initWithDictionary(Value::dictionary({{"identifier", "A0000000041010"}})));
    ASSERT_TRUE(e->applet());
    EXPECT_EQ(body(*e), " { applet=A0000000041010 select=0x9000 }");
    EXPECT_EQ(e->asDictionary(), Value::dictionary({{"applet", "A0000000041010"}, {"selectStatus", uint16_t(0x9000)}}));

    auto back = NFContactlessPaymentStartEvent::unarchive(archive(e));
    ASSERT_TRUE(back.ok() && *back);
    EXPECT_EQ((*back)->appletIdentifier(), "A0000000041010");
    EXPECT_EQ((*back)->selectStatus(), 0x9000);
    EXPECT_FALSE((*back)->applet());

    auto bare = NFContactlessPaymentStartEvent::initWithDictionary(Value::dictionary({{"selectStatus", 0x6A82}}));
    EXPECT_EQ(bare->asDictionary(), Value::dictionary({}));
}

TEST_F(NFTransactionRecordsTest, EndEventTextsOfTypeResultAndInformative) {
    struct Case {
        uint16_t value;
        const char* type;
        const char* result;
        std::string informative;
    } cases[] = {
        {0x0000, "Purchase", "offline/declined", ""},
        {0x0001, "Cashback", "UNKNOWN", "PINRequired"},
        {0x0002, "VoidRefund", "UNKNOWN", "WarningPresent"},
        {0x0009, "PurchaseWithCashback", "UNKNOWN", "PINRequired,PINAttemptsExceeded"},
        {0x0020, "RefundPurchase", "UNKNOWN", ""},
        {0x0021, "UNKNOWN", "UNKNOWN", "PINRequired"},
        {0x0022, "VoidPurchase", "UNKNOWN", "WarningPresent"},
        {0x0040, "UNKNOWN", "offline/approved", ""},
        {0x0041, "UNKNOWN", "UNKNOWN", "PINRequired"},
        {0x0080, "UNKNOWN", "online/pending", ""},
        {0x0100, "UNKNOWN", "failed", "EMVTransaction"},
        {0x8103, "UNKNOWN", "UNKNOWN", "PINRequired,WarningPresent,EMVTransaction,ActionNeeded"},
        {0xF000, "UNKNOWN", "failed/field tear", "ActionNeeded"},
        {0x00F0, "UNKNOWN", "UNKNOWN", ""},
        {0xFFFF, "UNKNOWN", "UNKNOWN", "PINRequired,WarningPresent,ContactIssuer,PINAttemptsExceeded,EMVTransaction,ActionNeeded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(NFContactlessPaymentTypeString(c.value), c.type);
        EXPECT_STREQ(NFContactlessPaymentResultString(c.value), c.result);
        EXPECT_EQ(NFContactlessPaymentInformativeString(c.value), c.informative);
    }
}

TEST_F(NFTransactionRecordsTest, EndEventDescriptionAndDictionaryShowDetailsOnlyWhenSwitchedOnInAnInternalBuild) {
    struct Case {
        const char* name;
        bool on, internal, shown;
    } cases[] = {
        {"unset", false, true, false},
        {"set, customer build", true, false, false},
        {"set, internal build", true, true, true},
    };
    auto e = NFContactlessPaymentEndEvent::initWithDictionary(purchase());
    const std::string head =
        " { applet=A0000000041010 didError=NO command=0x80ae status=0x9000 type=0x0009(PurchaseWithCashback) "
        "result=0x0040(offline/approved) informative=0x8103(PINRequired,WarningPresent,EMVTransaction,ActionNeeded) "
        "currency=EUR ";
    const std::string details = "transID=00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF "
                                "amount=123.45 tlv=" +
                                Value::data(Bytes{0xE1, 0x03, 0x9C, 0x01, 0x09}).description() + " ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setDetails(c.on, c.internal);
        EXPECT_EQ(NFContactlessPaymentEndEvent::logsTransactionDetails(), c.shown);
        EXPECT_EQ(body(*e), head + (c.shown ? details : "") + "}");
        auto d = e->asDictionary();
        EXPECT_EQ(d.getString("currency"), "EUR");
        EXPECT_EQ(d.getString("typeStr"), "PurchaseWithCashback");
        EXPECT_EQ(d.getString("informativeStr"), "PINRequired,WarningPresent,EMVTransaction,ActionNeeded");
        ASSERT_TRUE(d.getString("details"));
        EXPECT_EQ(d.getString("details")->find("transID") != std::string::npos, c.shown);
        EXPECT_EQ(e->description().find("transID=") != std::string::npos, c.shown);
    }
    setDetails(true, true);
    auto d = e->asDictionary();
    EXPECT_EQ(d.getString("details"),
              R"(, "transID" : 00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF, "amount" : 123.45, "tlv" : )" +
                  Value::data(Bytes{0xE1, 0x03, 0x9C, 0x01, 0x09}).description() + ", ");
}

TEST_F(NFTransactionRecordsTest, FieldLossSubstituteAndAnEventWithoutAmountOrCurrency) {
    setDetails(true, true);
    auto e = NFContactlessPaymentEndEvent::initWithDictionary(Value::dictionary({
        {"appletIdentifier", "A0000000041010"},
        {"didError", true},
        {"result", 0xF000},
        {"type", 0},
    }));
    EXPECT_EQ(body(*e),
              " { applet=A0000000041010 didError=YES command=0x0000 status=0x0000 type=0x0000(Purchase) "
              "result=0xf000(failed/field tear) informative=0x0000() currency=NOT_PRESENT "
              "transID=(null) amount=NOT_PRESENT tlv=(null) }");
    // Without a currency the dictionary ends before it.
    auto d = e->asDictionary();
    EXPECT_FALSE(d.get("currency"));
    EXPECT_FALSE(d.get("details"));
    EXPECT_EQ(d.getString("resultStr"), "failed/field tear");
    EXPECT_EQ(NFContactlessPaymentEndEvent::initWithDictionary(Value::dictionary({}))->asDictionary(),
              Value::dictionary({}));
}

TEST_F(NFTransactionRecordsTest, EndEventRoundTripsEveryFieldButTheApplet) {
    struct Case {
        const char* name;
        Value dictionary;
    } cases[] = {
        {"full", purchase()},
        {"bare", Value::dictionary({})},
        {"whole amount, no tlv",
         Value::dictionary({{"appletIdentifier", "A0000000031010"}, {"amount", 12345}, {"status", 0x6A82},
                            {"didError", true}})},
        {"16-bit cut", Value::dictionary({{"command", 0x1FFFF}, {"informative", 0x28103}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = NFContactlessPaymentEndEvent::initWithDictionary(c.dictionary);
        e->_setApplet(NFApplet::initWithDictionary(Value::dictionary({{"identifier", "A0000000041010"}})));
        auto back = NFContactlessPaymentEndEvent::unarchive(archive(e));
        ASSERT_TRUE(back.ok() && *back) << (back.ok() ? "nil" : back.error().description());
        const auto& b = **back;
        EXPECT_EQ(b.appletIdentifier(), e->appletIdentifier());
        EXPECT_EQ(b.didError(), e->didError());
        EXPECT_EQ(b.command(), e->command());
        EXPECT_EQ(b.status(), e->status());
        EXPECT_EQ(b.type(), e->type());
        EXPECT_EQ(b.result(), e->result());
        EXPECT_EQ(b.informative(), e->informative());
        EXPECT_EQ(b.transactionIdentifier(), e->transactionIdentifier());
        EXPECT_EQ(b.currency(), e->currency());
        EXPECT_EQ(b.tlv(), e->tlv());
        ASSERT_EQ(bool(b.amount()), bool(e->amount()));
        if (e->amount()) {
            EXPECT_TRUE(b.amount()->isEqual(*e->amount()));
        }
        EXPECT_FALSE(b.applet());
    }
    auto cut = NFContactlessPaymentEndEvent::initWithDictionary(cases[3].dictionary);
    EXPECT_EQ(cut->command(), 0xFFFF);
    EXPECT_EQ(cut->informative(), 0x8103);
}

// Claims to be an end event but carries another record where the amount belongs.
struct ImpostorEndEvent : kestros::plist::Archivable {
    std::shared_ptr<const kestros::plist::Archivable> inside;
    std::string className() const override { return kNFContactlessPaymentEndEventClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override {
        coder.encodeString("appletIdentifier", "A0000000041010");
        coder.encodeObject("amount", inside);
    }
};

TEST_F(NFTransactionRecordsTest, DecodersRefuseOtherClassesAndWrongTypes) {
    auto refused = [](const auto& r) {
        return !r.ok() && r.error().code() == int64_t(kestros::plist::ErrorCode::ClassRefused);
    };
    auto tech = NFTechnologyEvent::initWithTechnology(1, 0);
    auto start = NFContactlessPaymentStartEvent::initWithDictionary(Value::dictionary({{"appletIdentifier", "A0"}}));
    auto end = NFContactlessPaymentEndEvent::initWithDictionary(purchase());
    EXPECT_TRUE(refused(NFContactlessPaymentStartEvent::unarchive(archive(tech))));
    EXPECT_TRUE(refused(NFContactlessPaymentEndEvent::unarchive(archive(start))));
    EXPECT_TRUE(refused(NFTechnologyEvent::unarchive(archive(end))));  // holds a decimal too

    auto impostor = std::make_shared<ImpostorEndEvent>();
    impostor->inside = tech;
    EXPECT_TRUE(refused(NFContactlessPaymentEndEvent::unarchive(archive(impostor))));

    // A text where a decimal number belongs.
    struct TextAmount : kestros::plist::Archivable {
        std::string className() const override { return kNFContactlessPaymentEndEventClassName; }
        void encodeWithCoder(kestros::plist::Archiver& coder) const override {
            coder.encodeString("amount", "123.45");
            coder.encodeString("currency", "EUR");
        }
    };
    EXPECT_FALSE(NFContactlessPaymentEndEvent::unarchive(archive(std::make_shared<TextAmount>())).ok());
    Bytes garbage{0x62, 0x70, 0x6C, 0x69, 0x73, 0x74};
    EXPECT_FALSE(NFContactlessPaymentEndEvent::unarchive(garbage).ok());
}

TEST_F(NFTransactionRecordsTest, DecimalAmountsAreExact) {
    struct Case {
        uint64_t mantissa;
        int16_t exponent;
        bool negative;
        const char* text;
    } cases[] = {
        {12345, -2, false, "123.45"}, {12345, 0, false, "12345"},   {5, -3, false, "0.005"},
        {7, 2, false, "700"},         {0, -2, true, "0"},           {150, -2, true, "-1.50"},
        {UINT64_MAX, 0, false, "18446744073709551615"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto n = NFDecimalNumber::make(c.mantissa, c.exponent, c.negative);
        EXPECT_EQ(n->description(), c.text);
    }
    EXPECT_TRUE(NFDecimalNumber::fromString("1.50")->isEqual(*NFDecimalNumber::make(15, -1)));
    EXPECT_EQ(NFDecimalNumber::fromString("0.005")->exponent(), -3);
    for (const char* bad : {"", "-", "1.2.3", "12a", "12345678901234567890", "1e5"})
        EXPECT_FALSE(NFDecimalNumber::fromString(bad)) << bad;
}

}  // namespace
}  // namespace tapnard
