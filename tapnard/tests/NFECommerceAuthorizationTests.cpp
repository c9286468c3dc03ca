#include <gtest/gtest.h>

#include "kestros/nfc/NFMTXLogger.h"
#include "kestros/testing/DeviceTest.h"
#include "tapnard/QPC/Objects/NFECommercePaymentRequest.h"
#include "tapnard/SecureElementWrapper/NFECommercePaymentRequestEncoder.h"
#include "tapnard/SecureElementWrapper/NFQVTWrapper.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"
#include "tapnard/tests/NFScriptedSecureElementHandle.h"

using namespace tapnard;
using namespace tapnard::testing;
using kestros::nfc::NFMTXLogger;

namespace {

// What the user-authentication service answers in these tests, and what it was asked.
struct ScriptedQVT {
    std::optional<Bytes> challenge = hex("C0C1C2C3C4C5C6C7");
    uint8_t pinKind = 1;
    std::optional<Bytes> cryptogram = hex("A1A2A3A4A5A6A7A8");
    std::optional<uint8_t> validation = 1;
    std::optional<Bytes> encryptedPIN;

    struct Authorize {
        int32_t type;
        Bytes handle, seid, challenge, response;
    };
    std::vector<Authorize> authorizeCalls;
    std::vector<Bytes> pinKindCalls;
};
ScriptedQVT gQVT;

}  // namespace

// The service's client as the wrapper calls it, answered from the script above.
namespace tapnard {
std::optional<NFQVTWrapper::Bytes> NFQVTWrapper::qvtGetHostChallenge() { return gQVT.challenge; }
std::optional<NFQVTWrapper::Bytes> NFQVTWrapper::qvtAuthorize(int32_t type, const Bytes& handle, const Bytes& seid,
                                                              const Bytes& challenge, const Bytes& response,
                                                              uint8_t* validation, std::optional<Bytes>* encryptedPIN) {
    gQVT.authorizeCalls.push_back({type, handle, seid, challenge, response});
    if (validation && gQVT.validation) *validation = *gQVT.validation;
    if (encryptedPIN) *encryptedPIN = type == 5 ? gQVT.encryptedPIN : std::nullopt;
    return gQVT.cryptogram;
}
bool NFQVTWrapper::qvtGetAuthorizationTimeout(const Bytes&, const Bytes&, const Bytes&, uint16_t*, Bytes*) { return false; }
bool NFQVTWrapper::qvtResetAuthRandom(const Bytes&, Bytes*, Bytes*) { return false; }
uint8_t NFQVTWrapper::kvqGetZmeraType(const Bytes& context) {
    gQVT.pinKindCalls.push_back(context);
    return gQVT.pinKind;
}
}  // namespace tapnard

namespace {

constexpr const char* kSelectCRS = "00A4040009A0000001514352530000";
constexpr const char* kAuthenticate = "80F8000008C0C1C2C3C4C5C6C700";
constexpr const char* kAuthenticateAnswer = "00112233445566778899AABBCCDDEEFF9000";
constexpr const char* kECommercePrefix = "80F404";
constexpr const char* kSerial = "0102030405060708";
// 2016-03-05 at noon UTC, seconds since 2001.
constexpr double kMarchFifth2016 = 478872000.0;
// The registry's answer: a transaction template with its identifier, and the two data objects it
// may add.
constexpr const char* kAnswer = "E104 8202 0A0B 9F1601 AA 5F3701 BB";

std::shared_ptr<NFECommercePaymentRequest> request(const char* aid = "A0000000031010") {
    auto r = std::make_shared<NFECommercePaymentRequest>();
    r->setAppletIdentifier(aid);
    r->setMerchantData(hex("6D657263682E6F72672E66656C6473"));
    r->setCountryCode("DE");
    r->setTransactionDate(kMarchFifth2016);
    r->setCurrencyCode("EUR");
    r->setTransactionAmount(DecimalNumber::fromString("12.34"));
    r->setUnpredictableNumber(0x01020304);
    r->setMerchantCapabilities(3);
    return r;
}

class NFECommerceAuthorizationTest : public kestros::testing::DeviceTest {
public:
    void SetUp() override {
        DeviceTest::SetUp();
        gQVT = ScriptedQVT();
        NFMTXLogger::resetForTests();
        handle_ = std::make_shared<NFScriptedSecureElementHandle>();
        handle_->setInfo(makeInfo(SecureElementFacts().serial(kSerial)));
        handle_->on(kSelectCRS, {"9000"});
        handle_->on(kAuthenticate, {kAuthenticateAnswer});
        registryAnswers({std::string(kAnswer) + "9000"});
        wrapper_ = NFSecureElementWrapper::initWithHandle(handle_);
    }
    void TearDown() override {
        wrapper_.reset();
        handle_.reset();
        DeviceTest::TearDown();
    }
    void registryAnswers(std::vector<std::string> answers) { handle_->onPrefix(kECommercePrefix, std::move(answers)); }
    uint32_t authorize(const std::shared_ptr<NFECommercePaymentRequest>& r = request()) {
        return wrapper_->authorizeEcommerceTransaction(hex("4A4B"), r, &response_);
    }
    size_t eCommerceCommands() const { return handle_->countSentWithPrefix(kECommercePrefix); }
    size_t eCommerceMetrics() const {
        return NFMTXLogger::sharedMTXLogger().recordsNamed("postMTXCRSAuthECommerceWithParameters:").size();
    }

    std::shared_ptr<NFScriptedSecureElementHandle> handle_;
    std::shared_ptr<NFSecureElementWrapper> wrapper_;
    std::shared_ptr<NFECommercePaymentResponse> response_;
};

TEST_F(NFECommerceAuthorizationTest, PaysWithoutPINThroughTheHandshakeAndTheRegistry) {
    ASSERT_EQ(authorize(), 0u);
    auto encoded = NFECommercePaymentRequestEncoder::encodeRequest(*request(), std::nullopt);
    ASSERT_TRUE(encoded);
    Bytes data = *encoded;
    Bytes cryptogram = hex("A1A2A3A4A5A6A7A8");
    data.insert(data.end(), cryptogram.begin(), cryptogram.end());
    // select, authenticate with the challenge, then 80 F4 04 <validation> Lc request+cryptogram 00
    EXPECT_EQ(handle_->sentHex(), (std::vector<std::string>{kSelectCRS, kAuthenticate,
                                                            "80F40401" + hexOf(Bytes{uint8_t(data.size())}) + hexOf(data) + "00"}));
    ASSERT_EQ(gQVT.authorizeCalls.size(), 1u);
    EXPECT_EQ(gQVT.authorizeCalls[0].type, 3);
    EXPECT_EQ(hexOf(gQVT.authorizeCalls[0].handle), "4A4B");
    EXPECT_EQ(hexOf(gQVT.authorizeCalls[0].seid), kSerial);
    EXPECT_EQ(hexOf(gQVT.authorizeCalls[0].challenge), "C0C1C2C3C4C5C6C7");
    EXPECT_EQ(hexOf(gQVT.authorizeCalls[0].response), "00112233445566778899AABBCCDDEEFF");

    ASSERT_TRUE(response_);
    EXPECT_EQ(response_->transactionIdentifier(), "0A0B");
    EXPECT_EQ(response_->transactionData(), hex(kAnswer));

    auto metrics = NFMTXLogger::sharedMTXLogger().recordsNamed("postMTXCRSAuthECommerceWithParameters:");
    ASSERT_EQ(metrics.size(), 1u);
    const auto& p = metrics[0].params;
    EXPECT_EQ(p.getUInt("status"), 0x9000u);
    EXPECT_EQ(p.getUInt("method"), 7u);
    EXPECT_EQ(p.getData("aid"), hex("A0000000031010"));
    EXPECT_EQ(p.getData("merchantID"), hex("6D657263682E6F72672E66656C6473"));
    EXPECT_EQ(p.getInt("fractionDigits"), 2);
    EXPECT_DOUBLE_EQ(p.getDouble("transactionTotal").value_or(0), 12.34);
    EXPECT_EQ(p.getUInt("merchantCapabilities"), 3u);
}

TEST_F(NFECommerceAuthorizationTest, PINHandlesPayWithThePINBlockOnTheProvidersApplets) {
    gQVT.pinKind = 2;
    gQVT.validation = 5;
    gQVT.encryptedPIN = hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF");
    ASSERT_EQ(authorize(request("A0000000031010")), 0u);
    ASSERT_EQ(gQVT.authorizeCalls.size(), 1u);
    EXPECT_EQ(gQVT.authorizeCalls[0].type, 5);
    const std::string sent = handle_->sentHex().back();
    EXPECT_EQ(sent.substr(0, 8), "80F40405");
    EXPECT_NE(sent.find("9910F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFFA1A2A3A4A5A6A7A800"), std::string::npos) << sent;
    auto metrics = NFMTXLogger::sharedMTXLogger().recordsNamed("postMTXCRSAuthECommerceWithParameters:");
    ASSERT_EQ(metrics.size(), 1u);
    EXPECT_EQ(metrics[0].params.getUInt("method"), 8u);
}

TEST_F(NFECommerceAuthorizationTest, RefusalsReturnTheirCodeAndLeaveTheResponseAlone) {
    struct Case {
        const char* name;
        std::function<void(NFECommerceAuthorizationTest&)> arrange;
        uint32_t code;
        const char* logged;
        size_t sent;  // commands that reached the secure element
    } cases[] = {
        {"no challenge", [](auto&) { gQVT.challenge.reset(); }, 6, "Failed to get host challenge", 0},
        {"short challenge", [](auto&) { gQVT.challenge = hex("01020304050607"); }, 13,
         "Invalid host challenge length: 7", 0},
        {"registry restricted", [](auto& t) { t.handle_->on(kSelectCRS, {"66A5"}); }, 24, "Failed to select CRS: 0x66a5", 1},
        {"registry missing", [](auto& t) { t.handle_->on(kSelectCRS, {"6A82"}); }, 16, "Failed to select CRS: 0x6a82", 1},
        {"PIN on another provider", [](auto&) { gQVT.pinKind = 2; }, 14, "PIN not supported on A0000000041010", 1},
        {"no PIN policy", [](auto&) { gQVT.pinKind = 0; }, 13, "Unknown transaction type: 0", 1},
        {"authenticate refused", [](auto& t) { t.handle_->on(kAuthenticate, {"6982"}); }, 8,
         "Failed to authenticate err=8 \"Security Violation\"", 2},
        {"authenticate short", [](auto& t) { t.handle_->on(kAuthenticate, {"00112233445566778899AABBCCDDEE9000"}); },
         13, "Invalid authenticate response length: 15", 2},
        {"no cryptogram", [](auto&) { gQVT.cryptogram.reset(); }, 8, "Failed to generate cryptogram", 2},
        {"short cryptogram", [](auto&) { gQVT.cryptogram = hex("01020304050607"); }, 13, "Invalid cryptogram length: 7", 2},
        {"short PIN block", [](auto&) { gQVT.validation = 5; }, 10, "Failed to authorize for type=5", 2},
        {"registry refuses", [](auto& t) { t.registryAnswers({"6A80"}); }, 10, "Returned err=10 \"Invalid Parameter\"", 3},
        {"answer without identifier", [](auto& t) { t.registryAnswers({"9F1601AA5F3701BB9000"}); }, 23,
         "Missing transaction ID", 3},
        {"answer not data objects", [](auto& t) { t.registryAnswers({"E1FF9000"}); }, 23, "Missing/invalid value", 3},
    };
    for (const auto& c : cases) {
        SetUp();
        c.arrange(*this);
        auto r = request(std::string(c.name) == "PIN on another provider" ? "A0000000041010" : "A0000000031010");
        // Whatever the caller's slot held before stays there.
        const auto earlier = std::make_shared<NFECommercePaymentResponse>();
        response_ = earlier;
        EXPECT_EQ(authorize(r), c.code) << c.name;
        EXPECT_TRUE(logs().contains(c.logged)) << c.name << ": " << c.logged;
        EXPECT_EQ(handle_->sent().size(), c.sent) << c.name;
        EXPECT_EQ(response_, earlier) << c.name;
        EXPECT_EQ(eCommerceMetrics(), 0u) << c.name;
        TearDown();
    }
    SetUp();
    EXPECT_EQ(wrapper_->authorizeEcommerceTransaction(std::nullopt, request(), &response_), 9u);
    EXPECT_TRUE(logs().contains("Missing QVT handle"));
    EXPECT_TRUE(handle_->sent().empty());
}

TEST_F(NFECommerceAuthorizationTest, PINIsRefusedOnShortOrMissingIdentifiersBeforeTheRegistryAuthenticates) {
    gQVT.pinKind = 2;
    for (std::optional<std::string> aid : {std::optional<std::string>(), std::optional<std::string>("A0000000"),
                                           std::optional<std::string>("A00000"), std::optional<std::string>("XYZ")}) {
        handle_->clearSent();
        auto r = request();
        r->setAppletIdentifier(aid);
        EXPECT_EQ(authorize(r), 14u) << aid.value_or("none");
        EXPECT_EQ(handle_->countSentWithPrefix("80F8"), 0u);
    }
    // Five bytes of the provider are enough.
    gQVT.validation = 6;
    gQVT.encryptedPIN = hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF");
    auto r = request();
    r->setAppletIdentifier("A000000003");
    EXPECT_EQ(authorize(r), 0u);
}

TEST_F(NFECommerceAuthorizationTest, EncodingFailuresSendNoPaymentCommand) {
    auto r = request();
    r->setCurrencyCode("JPY");
    EXPECT_EQ(authorize(r), 22u);
    EXPECT_EQ(handle_->countSentWithPrefix("80F8"), 1u);  // the handshake went out
    EXPECT_EQ(eCommerceCommands(), 0u);
    EXPECT_EQ(wrapper_->authorizeEcommerceTransaction(hex("4A4B"), nullptr, &response_), 22u);
    // Command data that would not fit one command is refused before it is sent.
    r = request();
    r->setMerchantData(Bytes(240, 0x6D));
    EXPECT_EQ(authorize(r), 10u);
    EXPECT_EQ(eCommerceCommands(), 0u);
    EXPECT_FALSE(response_);
}

TEST_F(NFECommerceAuthorizationTest, StatusWordsMapToCodes) {
    const std::pair<const char*, uint32_t> cases[] = {{"6982", 8}, {"6985", 8}, {"6A81", 14}, {"6984", 23},
                                                      {"6A80", 10}, {"6A88", 9},  {"6987", 9},  {"6F00", 6}};
    for (auto [sw, code] : cases) {
        registryAnswers({sw});
        logs().clear();
        uint32_t status = 0;
        Bytes output = hex("EE");
        EXPECT_EQ(wrapper_->crs_authorizeForECommerceInputOutputSwStatus(1, hex("0102"), &output, &status), code) << sw;
        EXPECT_EQ(status, std::stoul(sw, nullptr, 16)) << sw;
        EXPECT_EQ(output, hex("EE")) << "output written on " << sw;
        std::string lower(sw);
        for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(logs().contains("Returned error: 0x" + lower)) << sw;
    }
    registryAnswers({""});
    EXPECT_EQ(wrapper_->crs_authorizeForECommerceInputOutputSwStatus(1, hex("0102"), nullptr, nullptr), 16u);
    EXPECT_TRUE(logs().contains("Command failed"));
}

TEST_F(NFECommerceAuthorizationTest, LongAnswersAreCollectedWithGetResponse) {
    registryAnswers({"E104 8202 6120"});
    handle_->on("80C0000020", {"0A0B 9000"});
    Bytes output;
    uint32_t status = 0;
    ASSERT_EQ(wrapper_->crs_authorizeForECommerceInputOutputSwStatus(2, hex("0102"), &output, &status), 0u);
    EXPECT_EQ(hexOf(output), "E10482020A0B");
    EXPECT_EQ(status, 0x9000u);
    EXPECT_EQ(handle_->sentHex().back(), "80C0000020");

    // 61xx again asks with the new length; a refusal on the way maps as the first answer would.
    handle_->on("80C0000020", {"AA 6102"});
    handle_->on("80C0000002", {"6A80"});
    EXPECT_EQ(wrapper_->crs_authorizeForECommerceInputOutputSwStatus(2, hex("0102"), &output, &status), 10u);
    EXPECT_EQ(status, 0x6A80u);

    // A registry that always has more is cut off instead of holding the queue.
    handle_->clearSent();
    handle_->on("80C0000020", {"AA 6120"});
    EXPECT_EQ(wrapper_->crs_authorizeForECommerceInputOutputSwStatus(2, hex("0102"), &output, &status), 16u);
    EXPECT_EQ(handle_->countSentWithPrefix("80C0"), size_t(64));
    handle_->on("80C0000020", {""});
    EXPECT_EQ(wrapper_->crs_authorizeForECommerceInputOutputSwStatus(2, hex("0102"), &output, &status), 16u);
}

TEST_F(NFECommerceAuthorizationTest, TheLastTransactionTemplateNamesTheTransaction) {
    struct Case {
        const char* answer;
        std::optional<std::string> identifier;
        size_t warnings;
    } cases[] = {
        {"E1048202 0A0B", "0A0B", 0},
        {"C001FF E1048202 0A0B", "0A0B", 1},  // an unknown tag first is only noted
        {"E1048202 0A0B E1038201 CC", "CC", 0},
        {"E1038201 CC E103 9F1600", std::nullopt, 0},  // a template without an identifier clears it
        {"", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        logs().clear();
        auto record = wrapper_->crs_decodeResponseTLV(hex(c.answer));
        EXPECT_EQ(record ? record->transactionIdentifier() : std::nullopt, c.identifier) << c.answer;
        if (record) {
            EXPECT_EQ(record->transactionData(), hex(c.answer));
        }
        EXPECT_EQ(logs().count("Unknown tag: 0xc0"), c.warnings) << c.answer;
    }
    // The answer itself never reaches the log.
    logs().clear();
    EXPECT_FALSE(wrapper_->crs_decodeResponseTLV(hex("E1FFDEADBEEF")));
    EXPECT_TRUE(logs().contains("Missing/invalid value: <6 bytes>"));
    EXPECT_FALSE(logs().contains("DEADBEEF"));
}

TEST_F(NFECommerceAuthorizationTest, TheCommandLogsItsEntryQuietlyAndItsRefusalsAsErrors) {
    // The level of the first line that holds `text`; -1 for none.
    auto levelOf = [this](const std::string& text) {
        const auto messages = logs().messages();
        const auto levels = logs().priorities();
        for (size_t i = 0; i < messages.size() && i < levels.size(); ++i)
            if (messages[i].find(text) != std::string::npos) return levels[i];
        return -1;
    };
    registryAnswers({"6A80"});
    logs().clear();
    wrapper_->crs_authorizeForECommerceInputOutputSwStatus(1, hex("0102"), nullptr, nullptr);
    const auto messages = logs().messages();
    ASSERT_EQ(messages.size(), 2u);
    // The entry line is the prefix alone, ending with the line number.
    EXPECT_NE(messages[0].find("crs_authorizeForECommerceInputOutputSwStatus]:"), std::string::npos) << messages[0];
    EXPECT_EQ(messages[0].back(), ' ') << messages[0];
    EXPECT_EQ(logs().priorities()[0], 6);
    EXPECT_EQ(levelOf("Returned error: 0x6a80"), 3);

    logs().clear();
    ASSERT_TRUE(wrapper_->crs_decodeResponseTLV(hex("C001FF E1048202 0A0B")));
    EXPECT_EQ(levelOf("Unknown tag: 0xc0"), 4);
    logs().clear();
    EXPECT_FALSE(wrapper_->crs_decodeResponseTLV(hex("9F1601AA")));
    EXPECT_EQ(levelOf("Missing transaction ID"), 3);
}

TEST_F(NFECommerceAuthorizationTest, TheStepsAfterTheHandshakeCheckTheirInputs) {
    const Bytes cryptogram = hex("A1A2A3A4A5A6A7A8");
    // Validation 5 and 6 need a 16-byte PIN block before anything is encoded or sent.
    for (uint8_t validation : {5, 6}) {
        EXPECT_EQ(wrapper_->crs_authorizeForECommerceCryptogramEncryptedPINRequestResponse(
                      validation, cryptogram, hex("000102030405060708090A0B0C0D0E"), request(), &response_),
                  10u);
        EXPECT_EQ(wrapper_->crs_authorizeForECommerceCryptogramEncryptedPINRequestResponse(validation, cryptogram, std::nullopt,
                                                                                            request(), &response_),
                  10u);
    }
    EXPECT_EQ(wrapper_->crs_authorizeForECommerceCryptogramEncryptedPINRequestResponse(2, hex("A1A2"), std::nullopt,
                                                                                        request(), &response_),
              10u);
    EXPECT_EQ(eCommerceCommands(), 0u);
    EXPECT_EQ(wrapper_->crs_authorizeForECommerceCryptogramEncryptedPINRequestResponse(1, cryptogram, std::nullopt,
                                                                                        request(), nullptr),
              10u);
    EXPECT_TRUE(logs().contains("Invalid parameter not satisfying: theResponse != nil"));
    // Validation 1 hands no PIN to the encoder.
    EXPECT_EQ(wrapper_->crs_authorizeForECommerceCryptogramEncryptedPINRequestResponse(1, cryptogram, std::nullopt,
                                                                                        request(), &response_),
              0u);
    EXPECT_EQ(handle_->sentHex().back().find("9910"), std::string::npos);
}

}  // namespace
