// The secure element's transaction payloads, decoded by the driver wrapper and handed to its
// delegate and the metrics logger.
#include <gtest/gtest.h>

#include <mutex>

#include "NFDriverWrapperTestSupport.h"
#include "kestros/nfc/NFData.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/nfc/NFMTXLogger.h"
#include "kestros/nfc/NFPreferenceObserver.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/nfc/TerminalSimulator.h"
#include "tapnard/QPC/Objects/NFContactlessPaymentEndEvent.h"
#include "tapnard/QPC/Objects/NFContactlessPaymentStartEvent.h"

using namespace kestros;
using namespace tapnard;
using kestros::nfc::NFMTXLogger;
using kestros::plist::Bytes;

namespace {

// Drops spaces so that payloads can be written in groups. Text that does not parse fails the test
// and yields no bytes, so the caller can carry on.
Bytes hex(std::string_view text) {
    std::string compact;
    for (char c : text)
        if (c != ' ') compact += c;
    auto bytes = nfc::NF_dataWithHexString(compact);
    EXPECT_TRUE(bytes) << text;
    return bytes.value_or(Bytes());
}

// The two identifiers part at the fifth byte, 03 against 04, which is as far as the refund rule
// looks.
const Bytes kVisaLike = hex("A0000000031010");
const Bytes kOtherScheme = hex("A0000000041010");
const std::string kTransactionId(64, 'C');  // 32 bytes of CC

// A 42-byte end header: type 2, version, status, command 0x0001, 32 bytes CC, result, informative.
Bytes endPayload(uint16_t status, uint16_t result, uint16_t informative, std::string_view tlv = "",
                 uint8_t version = 1) {
    // Numbers are written high byte first, so 0x9000 becomes 90 00. The sizes are 6 bytes up to
    // the command, 32 for the identifier and 2 each for result and informative, 42 in all; the
    // template therefore starts at offset 42.
    Bytes b = {0x02, version, uint8_t(status >> 8), uint8_t(status), 0x00, 0x01};
    b.insert(b.end(), 32, 0xCC);
    for (uint16_t v : {result, informative}) {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    }
    // With the default empty text nothing is appended, and the record is a bare header without a
    // template.
    Bytes rest = hex(tlv);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

// Keeps the records, not only the calls.
class TransactionDelegate : public NFDriverWrapperDelegate {
public:
    void handleHardwareReset() override {}
    void handleSecureElementEnteredRestrictedMode() override {}
    void handleFieldChanged(bool) override {}
    void handleTechnologyDetected(std::shared_ptr<NFTechnologyEvent>) override {}
    void handleFieldReset() override {}
    void handleSelectEvent(const std::string&) override {}
    void handleButtonActivationEvent(const std::string& aid) override { add("button " + aid); }
    void handleTimerExpiredEvent(const std::string& aid) override { add("timer " + aid); }
    void handleTransactionStartEvent(std::shared_ptr<NFContactlessPaymentStartEvent> event) override {
        std::lock_guard l(m);
        starts.push_back(event);
        calls.push_back("start");
    }
    void handleTransactionEndEvent(std::shared_ptr<NFContactlessPaymentEndEvent> event) override {
        std::lock_guard l(m);
        ends.push_back(event);
        calls.push_back("end");
    }
    void handleHostCardReaderDetected(std::shared_ptr<NFHostCardEmulationDeviceHandle>) override {}
    void handleSecureElementEndOfOperation() override {}

    void add(std::string line) {
        std::lock_guard l(m);
        calls.push_back(std::move(line));
    }
    // Public, because the tests read the vectors directly. After deliver(), which runs on the
    // test's own thread, they do so without the lock; after an event from the simulated controller
    // the test takes it first.
    std::mutex m;
    std::vector<std::string> calls;
    std::vector<std::shared_ptr<NFContactlessPaymentStartEvent>> starts;
    std::vector<std::shared_ptr<NFContactlessPaymentEndEvent>> ends;
};

// Hands payloads straight to the wrapper's callback method without opening a session, so the
// decoding is tested apart from the controller.
class NFDriverWrapperTransactionsTest : public testsupport::DriverWrapperTest {
protected:
    void SetUp() override {
        DriverWrapperTest::SetUp();
        // Built here and not through make(), which would install the recording delegate, and that
        // one keeps no start or end records.
        wrapper = NFDriverWrapper::init();
        wrapper->setDelegate(events);
    }
    void deliver(std::optional<Bytes> aid, std::optional<Bytes> payload) {
        wrapper->driverSecureElementTransaction(std::move(aid), std::move(payload));
    }
    // Runs the decoder alone and returns its record, whereas deliver() goes on to the delegate and
    // the metrics.
    std::shared_ptr<NFContactlessPaymentEndEvent> end(const Bytes& aid, const Bytes& payload) {
        return wrapper->_decodeTransactionForAppletEndEvent(aid, payload);
    }
    std::vector<NFMTXLogger::Record> metrics(const std::string& name) {
        return NFMTXLogger::sharedMTXLogger().recordsNamed(name);
    }

    std::shared_ptr<TransactionDelegate> events = std::make_shared<TransactionDelegate>();
};

TEST_F(NFDriverWrapperTransactionsTest, EndEventOutcomes) {
    struct Case {
        const char* name;
        // The refund rule compares the first five bytes: A000000003 alone is enough, while the
        // four bytes A0000000 are too few to match.
        Bytes aid;
        Bytes payload;
        uint16_t type;
        uint16_t result;
        // In these rows a status other than 0x9000 is an error whatever the type. With status
        // 0x9000, a purchase (type 0x00) or a record without a type is an error unless its result
        // is 0x0040, and type 0x09 is none even with result 0x0100.
        bool didError;
        const char* logged = nullptr;
    };
    // 0xFFFF is what type() and result() give when no value is kept. In "E1 03 9C 01 09" the
    // template E1 holds 3 bytes: tag 9C, length 1, value 09, which becomes the type. The first row
    // has no type, status 0x9000, result 0 and informative 0x0100, so it turns into type 0x20,
    // loses its result and is no error. With informative 0, or with a type present, the same
    // record stays as it was and counts as an error.
    const Case cases[] = {
        {"refund re-typed", kVisaLike, endPayload(0x9000, 0x0000, 0x0100), 0x20, 0xFFFF, false, "Re-typing as refund..."},
        {"other scheme not re-typed", kOtherScheme, endPayload(0x9000, 0x0000, 0x0100), 0xFFFF, 0x0000, true},
        {"refund needs the EMV bit", kVisaLike, endPayload(0x9000, 0x0000, 0x0000), 0xFFFF, 0x0000, true},
        {"refund needs a prefix of five", hex("A000000003"), endPayload(0x9000, 0x0000, 0x0100), 0x20, 0xFFFF, false, "Re-typing as refund..."},
        {"short identifier", hex("A0000000"), endPayload(0x9000, 0x0000, 0x0100), 0xFFFF, 0x0000, true},
        {"status error", kOtherScheme, endPayload(0x6A82, 0x0040, 0x0000, "E1 03 9C 01 09"), 0x09, 0xFFFF, true},
        {"purchase failed", kOtherScheme, endPayload(0x9000, 0x0100, 0x0000, "E1 03 9C 01 00"), 0x00, 0x0100, true},
        {"purchase approved", kOtherScheme, endPayload(0x9000, 0x0040, 0x0000, "E1 03 9C 01 00"), 0x00, 0x0040, false},
        {"typed failure keeps no result", kOtherScheme, endPayload(0x9000, 0x0100, 0x0000, "E1 03 9C 01 09"), 0x09, 0xFFFF, false},
        {"a type stops the refund rule", kVisaLike, endPayload(0x9000, 0x0000, 0x0100, "E1 03 9C 01 00"), 0x00, 0x0000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        auto e = end(c.aid, c.payload);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->type(), c.type);
        EXPECT_EQ(e->result(), c.result);
        EXPECT_EQ(e->didError(), c.didError);
        EXPECT_EQ(e->appletIdentifier(), nfc::NF_asHexString(c.aid));
        EXPECT_EQ(e->transactionIdentifier(), kTransactionId);
        EXPECT_EQ(e->command(), 0x0001);
        // A record of exactly 42 bytes has no template, which is reported as absent, not as empty
        // data.
        EXPECT_EQ(e->tlv().has_value(), c.payload.size() > 42);
        // A row without an expected message also has to show that the refund rule kept out of it.
        if (c.logged) EXPECT_TRUE(logs().contains(c.logged));
        else EXPECT_FALSE(logs().contains("Re-typing"));
    }
}

TEST_F(NFDriverWrapperTransactionsTest, AmountsAreExactInTheCurrencysMinorUnits) {
    struct Case {
        const char* name;
        const char* tlv;
        std::optional<std::string> currency;
        std::optional<std::string> amount;
        // Null leaves the log unchecked; it does not claim that nothing was logged.
        const char* logged = nullptr;
    };
    // Tag 9F02 holds the amount as decimal digits, two to a byte, and 5F2A the currency number.
    // The digits 12345 become 123.45 with the two minor digits of EUR, 12345 with none for JPY and
    // 12.345 with three for BHD. Without a usable currency the amount stays in minor units. In the
    // "largest amount" row the leading zero does not count, so 19 digits remain, and
    // 9999999999999999999 still fits in an unsigned 64-bit number.
    const Case cases[] = {
        {"euro cents", "E1 0E 9F02 06 000000012345 5F2A 02 0978", "EUR", "123.45"},
        {"no minor unit", "E1 0E 9F02 06 000000012345 5F2A 02 0392", "JPY", "12345"},
        {"three minor units", "E1 0E 9F02 06 000000012345 5F2A 02 0048", "BHD", "12.345"},
        {"no currency", "E1 09 9F02 06 000000012345", std::nullopt, "12345", "Missing currency"},
        {"zero currency", "E1 0E 9F02 06 000000012345 5F2A 02 0000", std::nullopt, "12345", "Missing currency"},
        {"unknown currency", "E1 0E 9F02 06 000000000100 5F2A 02 0001", std::nullopt, "100", "Unknown currency: 0001"},
        {"largest amount", "E1 0D 9F02 0A 09999999999999999999", std::nullopt, "9999999999999999999"},
        // Twenty digits may not fit in 64 bits: counted before conversion and left out.
        {"too many digits", "E1 0D 9F02 0A 99999999999999999999", std::nullopt, std::nullopt, "Invalid amount"},
        {"not BCD", "E1 09 9F02 06 0000000123AB", std::nullopt, std::nullopt, "Invalid amount"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        auto e = end(kOtherScheme, endPayload(0x9000, 0x0040, 0x0000, c.tlv));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->currency(), c.currency);
        // Compared as text, so the place of the decimal point is checked without floating-point
        // rounding, and a missing amount stays distinct from zero.
        EXPECT_EQ(e->amount() ? std::optional(e->amount()->description()) : std::nullopt, c.amount);
        if (c.logged) {
            EXPECT_TRUE(logs().contains(c.logged));
        }
    }
}

TEST_F(NFDriverWrapperTransactionsTest, TheSimulatedTerminalsPaymentDecodesToItsAmount) {
    nfc::PaymentScript payment;
    payment.aid = kOtherScheme;
    payment.amount = 1234;
    payment.currency = 978;
    // The simulator's encoder and the wrapper's decoder have to agree on the layout. The script's
    // plain numbers 1234 and 978 come back as 12.34 and EUR, with the result of an approved
    // purchase.
    auto e = end(payment.aid, nfc::transactionEndPayload(payment));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->currency(), "EUR");
    ASSERT_TRUE(e->amount());
    EXPECT_EQ(e->amount()->description(), "12.34");
    EXPECT_EQ(e->type(), 0x00);
    EXPECT_EQ(e->result(), 0x0040);
    EXPECT_FALSE(e->didError());
}

TEST_F(NFDriverWrapperTransactionsTest, DataThatIsNotATemplateIsLoggedAndTheRecordStillBuilt) {
    // Three ways to be no template: another outer tag (70), a length of 5 with only two bytes
    // behind it, and a lone byte with no length at all.
    for (const char* tlv : {"70 03 9C 01 09", "E1 05 9C 01", "FF"}) {
        SCOPED_TRACE(tlv);
        // The counts below are meant for one payload, so the metrics and the log start afresh for
        // each. The delegate's list is not cleared, which is why the newest record is taken from
        // its back.
        NFMTXLogger::resetForTests();
        logs().clear();
        Bytes payload = endPayload(0x9000, 0x0040, 0x0000, tlv);
        deliver(kOtherScheme, payload);
        ASSERT_FALSE(events->ends.empty());
        auto e = events->ends.back();
        EXPECT_FALSE(e->tlv());
        EXPECT_EQ(e->type(), 0xFFFF);
        EXPECT_EQ(logs().count("Invalid TLV"), 2u) << "once by the decoder, once by the metrics";
        auto posted = metrics("postMTXHCIEndOfTransactionEventWithParameters:");
        ASSERT_EQ(posted.size(), 1u);
        // The header's values and the identifier are posted even so, while a value that would come
        // from the template is left out, not sent as zero.
        EXPECT_TRUE(posted[0].params.contains("aid"));
        EXPECT_FALSE(posted[0].params.contains("amount"));
    }
}

TEST_F(NFDriverWrapperTransactionsTest, EndMetricsCarryTheHeaderAndTheTemplatesValues) {
    // The length 0x29 is 41, the sum of the eight objects: 9 + 5 + 6 + 5 + 3 + 4 + 6 + 3 bytes. An
    // object added here has to be counted in it, or the template no longer matches its length.
    Bytes payload = endPayload(0x9000, 0x0040, 0x8001,
                               "E1 29 9F02 06 000000012345 5F2A 02 0978 9F71 03 3F0002 9F50 02 0102 CF 01 07 C1 02 0102 "
                               "DF51 03 0A0B0C 9C 01 00",
                               1);
    deliver(kOtherScheme, payload);
    auto posted = metrics("postMTXHCIEndOfTransactionEventWithParameters:");
    ASSERT_EQ(posted.size(), 1u);
    const auto& p = posted[0].params;
    EXPECT_EQ(p.getInt("version"), 1);
    EXPECT_EQ(p.getInt("status"), 0x9000);
    EXPECT_EQ(p.getInt("command"), 0x0001);
    EXPECT_EQ(p.getInt("transactionStatus"), 0x0040);
    EXPECT_EQ(p.getInt("informative"), 0x8001);
    EXPECT_EQ(p.getData("aid"), kOtherScheme);
    EXPECT_EQ(p.getData("transactionId"), Bytes(32, 0xCC));
    // The amount is read as decimal digits and posted as the number 12345, in minor units and
    // without the currency's decimal point.
    EXPECT_EQ(p.getInt("amount"), 12345);
    // Unlike the amount, the currency keeps its two bytes as they are: 09 78 is posted as 0x0978,
    // not as 978.
    EXPECT_EQ(p.getInt("currencyCode"), 0x0978);
    EXPECT_EQ(p.getInt("mobileCVMResult"), 0x3F0002);
    EXPECT_EQ(p.getData("cdi"), hex("0102"));
    EXPECT_EQ(p.getData("maid"), hex("07"));
    EXPECT_EQ(p.getInt("msc"), 0x0102);
    EXPECT_EQ(p.getData("mcii"), hex("0A0B0C"));
    ASSERT_EQ(events->ends.size(), 1u);
    // The record keeps the template whole, with its E1 tag and length, from offset 42 to the end.
    EXPECT_EQ(events->ends[0]->tlv(), Bytes(payload.begin() + 42, payload.end()));
}

TEST_F(NFDriverWrapperTransactionsTest, StartEventClearsTheFlagsAndReportsTheSelectStatus) {
    uint32_t status = 0;
    // The status is given twice, through the pointer and in the record; the next call shows that
    // the pointer may be null.
    auto direct = wrapper->_decodeTransactionForAppletStartEvent(kOtherScheme, hex("01 01 6A 82"), &status);
    ASSERT_TRUE(direct);
    EXPECT_EQ(status, 0x6A82u);
    EXPECT_EQ(direct->selectStatus(), 0x6A82);
    EXPECT_EQ(wrapper->_decodeTransactionForAppletStartEvent(kOtherScheme, hex("01 01 90 00"), nullptr)->selectStatus(),
              0x9000);

    // Both flags are raised first, since a cleared flag proves nothing unless it was set.
    wrapper->driverSecureElementEndOfOperation();
    wrapper->driverSecureElementRADPUSent();
    ASSERT_TRUE(wrapper->hasTransactionEnded() && wrapper->hasSentRAPDU());
    deliver(kOtherScheme, hex("01 01 90 00"));
    EXPECT_FALSE(wrapper->hasTransactionEnded());
    EXPECT_FALSE(wrapper->hasSentRAPDU());
    ASSERT_EQ(events->starts.size(), 1u);
    EXPECT_EQ(events->starts[0]->appletIdentifier(), "A0000000041010");
    auto posted = metrics("postMTXHCIStartOfTransactionEventWithVersion:withStatus:");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].params.getInt("version"), 1);
    EXPECT_EQ(posted[0].params.getInt("status"), 0x9000);

    // An end clears only the ended flag.
    wrapper->driverSecureElementEndOfOperation();
    // Both flags stand again before the end record arrives, so the one it leaves alone can be told
    // from the one it clears.
    wrapper->driverSecureElementRADPUSent();
    deliver(kOtherScheme, endPayload(0x9000, 0x0040, 0));
    EXPECT_FALSE(wrapper->hasTransactionEnded());
    EXPECT_TRUE(wrapper->hasSentRAPDU());
}

TEST_F(NFDriverWrapperTransactionsTest, ActivationEventsNameTheLastListedApplet) {
    const std::string ppse = "4F 0E 325041592E5359532E4444463031";
    struct Case {
        const char* name;
        Bytes payload;
        std::optional<std::string> aid;
        bool invalid = false;
    };
    // Lengths follow from the entries: the directory takes 16 bytes and an applet 9, so both
    // together are 25, or 0x19. The last applet wins, and the directory is not reported even when
    // it stands alone. A bare header and an empty template are valid and simply name no applet;
    // only the last two rows are logged as invalid.
    const Case cases[] = {
        {"directory then applet", hex("03 01 90 00 E1 19 " + ppse + " 4F 07 A0000000041010"), "A0000000041010"},
        {"two applets", hex("03 01 90 00 E1 12 4F 07 A0000000031010 4F 07 A0000000041010"), "A0000000041010"},
        {"directory alone", hex("03 01 90 00 E1 10 " + ppse), std::nullopt},
        {"header alone", hex("03 01 90 00"), std::nullopt},
        {"empty template", hex("03 01 90 00 E1 00"), std::nullopt},
        {"not a template", hex("03 01 90 00 4F 07 A0000000041010"), std::nullopt, true},
        {"template cut", hex("03 01 90 00 E1 09 4F 07 A0"), std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        EXPECT_EQ(wrapper->_decodeButtonActivationEvent(c.payload), c.aid);
        EXPECT_EQ(logs().contains("Invalid TLV"), c.invalid);
        // The same bytes become a timer record by changing the type to 04 and the status to 00 07,
        // so both decoders are held to the same choice of applet.
        Bytes timer = c.payload;
        timer[0] = 0x04;
        timer[2] = 0x00;
        timer[3] = 0x07;
        uint32_t status = 0;
        EXPECT_EQ(wrapper->_decodeTimerExpiredEvent(timer, &status), c.aid);
        // The status is read from the header, so it is filled in even for the rows whose template
        // is rejected.
        EXPECT_EQ(status, 7u);
    }

    deliver(std::nullopt, hex("03 01 90 00 E1 09 4F 07 A0000000041010"));
    deliver(std::nullopt, hex("04 01 00 05 E1 09 4F 07 A0000000031010"));
    // A timer record without a template still reaches the delegate, as the line "timer " with
    // nothing after it.
    deliver(std::nullopt, hex("04 01 00 06"));
    EXPECT_EQ(events->calls, (std::vector<std::string>{"button A0000000041010", "timer A0000000031010", "timer "}));
    auto posted = metrics("postMTXCRSActivationTimerExpiredWithVersion:withStatus:");
    // Two records for the two timer payloads; the button payload posts nothing under this name.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].params.getInt("status"), 5);
    EXPECT_EQ(posted[1].params.getInt("status"), 6);
}

TEST_F(NFDriverWrapperTransactionsTest, PayloadsTooShortOrUnknownAreLoggedAndDropped) {
    struct Case {
        const char* name;
        std::optional<Bytes> aid;
        std::optional<Bytes> payload;
        const char* logged;
    };
    Bytes shortEnd = endPayload(0x9000, 0x0040, 0);
    // Leaves 41 bytes, one short of the header, to test the limit itself.
    shortEnd.pop_back();
    // An identifier of no bytes is treated like none at all, as the two "Missing applet
    // identifier" rows show. Their payloads are long enough, so the length check does not answer
    // first.
    const Case cases[] = {
        {"none", kOtherScheme, std::nullopt, "Invalid length: (null)"},
        {"empty", kOtherScheme, Bytes{}, "Invalid length: "},
        {"one byte", kOtherScheme, hex("02"), "Invalid length: "},
        {"start without status", kOtherScheme, hex("01 01 90"), "Invalid length: "},
        {"end of 41 bytes", kOtherScheme, shortEnd, "Invalid length: "},
        {"button without status", kOtherScheme, hex("03 01"), "Invalid length: "},
        {"timer without status", kOtherScheme, hex("04 01 00"), "Invalid length: "},
        {"start without applet", std::nullopt, hex("01 01 90 00"), "Missing applet identifier"},
        {"end without applet", Bytes{}, endPayload(0x9000, 0x0040, 0), "Missing applet identifier"},
        {"unknown type", kOtherScheme, hex("05 01 90 00"), "Unknown type: 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Raised anew for every row, so that a dropped start or end record that still cleared a
        // flag would be noticed.
        wrapper->driverSecureElementEndOfOperation();
        wrapper->driverSecureElementRADPUSent();
        // Has to follow the two driver calls above, because they post metrics of their own and the
        // row expects none at all.
        NFMTXLogger::resetForTests();
        logs().clear();
        deliver(c.aid, c.payload);
        EXPECT_TRUE(logs().contains(c.logged));
        // Never cleared between rows, so a call made by an earlier row would show here as well;
        // the end-of-operation handler of this delegate records nothing.
        EXPECT_TRUE(events->calls.empty());
        EXPECT_TRUE(NFMTXLogger::sharedMTXLogger().records().empty());
        // Nothing of a dropped payload changes the transaction's state.
        EXPECT_TRUE(wrapper->hasTransactionEnded());
        EXPECT_TRUE(wrapper->hasSentRAPDU());
    }
}

TEST_F(NFDriverWrapperTransactionsTest, ADroppedPayloadsBytesAreLoggedOnlyWithTransactionDetails) {
    Bytes cut = endPayload(0x9000, 0x0040, 0);
    // 20 bytes are too few for an end record but include 14 of the identifier's CC bytes, so a
    // dump of the contents could not be missed.
    cut.resize(20);
    deliver(kOtherScheme, cut);
    EXPECT_TRUE(logs().contains("Invalid length: {length = 20}"));
    EXPECT_FALSE(logs().contains("CCCC"));

    kestros::prefs::UserDefaults domain(kestros::nfc::kNFPreferenceDomain);
    domain.setBool(true, "LogTransactionDetails");
    domain.synchronize();
    // Set together with the preference; the test does not show that either would be enough alone.
    kestros::device::setAnswerForTests("InternalBuild", kestros::plist::Value(true));
    logs().clear();
    deliver(kOtherScheme, cut);
    // The two literals join into one: type 02, version 01, status 9000, command 0001 and the first
    // CC bytes. The text stops before the closing brace, so only the start of the dump is
    // compared.
    EXPECT_TRUE(logs().contains("Invalid length: {length = 20, bytes = 0x02019000" "0001CCCC"));
}

TEST_F(NFDriverWrapperTransactionsTest, AnUnsupportedVersionIsLoggedAndStillDelivered) {
    deliver(kOtherScheme, endPayload(0x9000, 0x0040, 0, "", 2));
    // The seven bytes logged are the applet identifier, not the payload.
    EXPECT_TRUE(logs().contains("Unsupport version 2: {length = 7, bytes = 0xA0000000041010}"));
    EXPECT_EQ(events->calls, std::vector<std::string>{"end"});
    // The metrics carry the version as received, so such records can be told apart afterwards.
    EXPECT_EQ(metrics("postMTXHCIEndOfTransactionEventWithParameters:").at(0).params.getInt("version"), 2);
}

TEST_F(NFDriverWrapperTransactionsTest, TheControllersCallbackReachesTheDelegate) {
    // Finds the wrapper that SetUp() built, so make() does not run and no recording delegate takes
    // the place of events.
    open();
    wrapper->setDelegate(events);
    nfc::DriverEvent e;
    e.slot = nfc::kNFCallbackTransaction;
    e.aid = kVisaLike;
    e.payload = endPayload(0x9000, 0x0000, 0x0100);
    fire(std::move(e));
    // This time the delegate was called through the simulated controller and not directly by the
    // test, so the list is read under the handler's lock.
    std::lock_guard l(events->m);
    ASSERT_EQ(events->ends.size(), 1u);
    // The record meets the refund rule, so type 0x20 shows that identifier and payload both came
    // through the callback intact.
    EXPECT_EQ(events->ends[0]->type(), 0x20);
}

}  // namespace
