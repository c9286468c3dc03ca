// Arming and disarming the contactless registry: the handshake with the user-authentication
// service, the exact commands on the wire, their status words and metrics events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestros/nfc/NFMTXLogger.h"
#include "kestros/testing/DeviceTest.h"
#include "tapnard/HardwareManager/NFHardwareManagerError.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"
#include "tapnard/tests/NFScriptedSecureElementHandle.h"
#include "tapnard/tests/NFScriptedUserAuthenticationClient.h"

using namespace tapnard;
using namespace tapnard::testing;
using kestros::nfc::NFMTXLogger;

namespace {

constexpr const char* kSelectCRS = "00A4040009A00000015143525300 00";
constexpr const char* kAuthenticate = "80F80000 08 0102030405060708 00";
constexpr const char* kAuthenticateAnswer = "A0A1A2A3A4A5A6A7 B0B1B2B3B4B5B6B7";
constexpr const char* kAuthorizeRemote = "80F40183 08 C1C2C3C4C5C6C7C8 00";
constexpr const char* kDeauthorize = "80F4018100";

class NFContactlessAuthorizationTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        NFMTXLogger::resetForTests();
        handle_ = std::make_shared<NFScriptedSecureElementHandle>();
        handle_->setInfo(makeInfo(SecureElementFacts().serial("04A1B2C3D4")));
        wrapper_ = NFSecureElementWrapper::initWithHandle(handle_);
    }
    void TearDown() override {
        wrapper_.reset();
        handle_.reset();
        DeviceTest::TearDown();
    }
    // The registry selects and answers the handshake.
    void registryAuthenticates() {
        handle_->on(kSelectCRS, {"9000"});
        handle_->on(kAuthenticate, {std::string(kAuthenticateAnswer) + "9000"});
    }
    static std::vector<NFMTXLogger::Record> records(const char* name) {
        return NFMTXLogger::sharedMTXLogger().recordsNamed(name);
    }
    static uint64_t field(const NFMTXLogger::Record& r, const char* key) { return r.params.getUInt(key).value_or(999); }

    ScopedUserAuthenticationClient client_;
    std::shared_ptr<NFScriptedSecureElementHandle> handle_;
    std::shared_ptr<NFSecureElementWrapper> wrapper_;
};

TEST_F(NFContactlessAuthorizationTest, ArmingWithoutLocalAuthorizationCarriesTheHandshakeToTheServiceAndTheCryptogramBack) {
    registryAuthenticates();
    handle_->on(kAuthorizeRemote, {"9000"});
    EXPECT_EQ(wrapper_->authorizeContactlessPayment(hex("CAFE01"), false), kNFResultSuccess);

    EXPECT_EQ(handle_->sentHex(), (std::vector<std::string>{hexOf(hex(kSelectCRS)), hexOf(hex(kAuthenticate)),
                                                            hexOf(hex(kAuthorizeRemote))}));
    ASSERT_EQ(client_->authorizeCalls.size(), 1u);
    const auto& call = client_->authorizeCalls[0];
    EXPECT_EQ(call.type, 1);
    EXPECT_EQ(hexOf(call.handle), "CAFE01");
    EXPECT_EQ(hexOf(call.seid), "04A1B2C3D4");
    EXPECT_EQ(hexOf(call.challenge), "0102030405060708");
    EXPECT_EQ(hexOf(call.response), hexOf(hex(kAuthenticateAnswer)));

    auto init = records("postMTXCRSAuthInitEventWithStatus:");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(field(init[0], "status"), 0x9000u);
    auto auth = records("postMTXCRSAuthWithStatus:withMethod:");
    ASSERT_EQ(auth.size(), 1u);
    EXPECT_EQ(field(auth[0], "method"), 1u);
}

TEST_F(NFContactlessAuthorizationTest, LocalValidationGoesIntoP2AndPicksTheMetricsMethod) {
    struct Case {
        uint8_t validation;
        const char* apdu;
        uint64_t method;
    } cases[] = {
        {2, "80F40202 08 C1C2C3C4C5C6C7C8 00", 6},
        {1, "80F40201 08 C1C2C3C4C5C6C7C8 00", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.validation));
        NFMTXLogger::resetForTests();
        handle_->clearSent();
        client_->authorizeCalls.clear();
        registryAuthenticates();
        handle_->on(c.apdu, {"9000"});
        client_->validation = c.validation;
        EXPECT_EQ(wrapper_->authorizeContactlessPayment(hex("CAFE01"), true), kNFResultSuccess);
        ASSERT_EQ(client_->authorizeCalls.size(), 1u);
        EXPECT_EQ(client_->authorizeCalls[0].type, 2);
        EXPECT_EQ(handle_->sentHex().back(), hexOf(hex(c.apdu)));
        auto auth = records("postMTXCRSAuthWithStatus:withMethod:");
        ASSERT_EQ(auth.size(), 1u);
        EXPECT_EQ(field(auth[0], "method"), c.method);
    }
}

TEST_F(NFContactlessAuthorizationTest, AMissingHandleIsRefusedBeforeAnyTraffic) {
    registryAuthenticates();
    EXPECT_EQ(wrapper_->authorizeContactlessPayment(std::nullopt, false), kNFResultMissingParameter);
    EXPECT_TRUE(handle_->sent().empty());
    EXPECT_EQ(client_->challengeCalls, 0);
    EXPECT_TRUE(logs().contains("Missing QVT handle"));
}

TEST_F(NFContactlessAuthorizationTest, TheHandshakeStopsAtTheFirstBadStep) {
    struct Case {
        const char* name;
        std::optional<Bytes> challenge;
        std::optional<std::string> select;        // none: the registry is not answered
        std::optional<std::string> authenticate;  // none: not scripted
        uint32_t code;
        size_t sent;
        const char* line;
    } cases[] = {
        {"no challenge", std::nullopt, "9000", {}, kNFResultUnknownError, 0, "Failed to get host challenge"},
        {"7-byte challenge", hex("01020304050607"), "9000", {}, kNFResultUnexpectedResult, 0,
         "Invalid host challenge length: 7"},
        {"9-byte challenge", hex("010203040506070809"), "9000", {}, kNFResultUnexpectedResult, 0,
         "Invalid host challenge length: 9"},
        {"restricted registry", hex("0102030405060708"), "66A5", {}, kNFResultRestrictedMode, 1,
         "Failed to select CRS: 0x66a5"},
        {"registry not found", hex("0102030405060708"), "6A82", {}, kNFResultCommandError, 1,
         "Failed to select CRS: 0x6a82"},
        {"registry silent", hex("0102030405060708"), std::nullopt, {}, kNFResultCommandError, 1,
         "Failed to select CRS: 0x0000"},
        {"authenticate refused", hex("0102030405060708"), "9000", "6982", kNFResultSecurityViolation, 2,
         "Failed to authenticate err=8 \"Security Violation\""},
        {"authenticate unanswered", hex("0102030405060708"), "9000", std::nullopt, kNFResultCommandError, 2,
         "Command failed"},
        {"15-byte answer", hex("0102030405060708"), "9000", "A0A1A2A3A4A5A6A7B0B1B2B3B4B5B6 9000",
         kNFResultUnexpectedResult, 2, "Invalid authenticate response length: 15"},
        {"17-byte answer", hex("0102030405060708"), "9000", "A0A1A2A3A4A5A6A7B0B1B2B3B4B5B6B7B8 9000",
         kNFResultUnexpectedResult, 2, "Invalid authenticate response length: 17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handle_ = std::make_shared<NFScriptedSecureElementHandle>();
        handle_->setInfo(makeInfo(SecureElementFacts().serial("04A1B2C3D4")));
        wrapper_ = NFSecureElementWrapper::initWithHandle(handle_);
        client_->authorizeCalls.clear();
        client_->challenge = c.challenge;
        logs().clear();
        handle_->on(kSelectCRS, {c.select.value_or("")});
        handle_->on(kAuthenticate, {c.authenticate.value_or("")});
        EXPECT_EQ(wrapper_->authorizeContactlessPayment(hex("CAFE01"), false), c.code);
        EXPECT_EQ(handle_->sent().size(), c.sent);
        EXPECT_TRUE(client_->authorizeCalls.empty());
        EXPECT_TRUE(logs().contains(c.line)) << c.line;
    }
}

TEST_F(NFContactlessAuthorizationTest, TheCryptogramAndTheAuthorizeAnswerDecideTheResult) {
    struct Case {
        const char* name;
        std::optional<Bytes> cryptogram;
        const char* answer;
        uint32_t code;
        std::vector<const char*> lines;
        std::vector<const char*> absent;
    } cases[] = {
        {"no cryptogram", std::nullopt, "9000", kNFResultSecurityViolation, {"Failed to generate cryptogram"}, {}},
        {"7-byte cryptogram", hex("C1C2C3C4C5C6C7"), "9000", kNFResultUnexpectedResult,
         {"Invalid cryptogram length: 7"}, {}},
        {"pending", hex("C1C2C3C4C5C6C7C8"), "6983", kNFResultPending, {}, {"Returned", "Failed to authorize"}},
        {"security not satisfied", hex("C1C2C3C4C5C6C7C8"), "6982", kNFResultSecurityViolation,
         {"Returned error: 0x6982", "Failed to authorize with for type=1", "Returned err=8 \"Security Violation\""}, {}},
        {"conditions not satisfied", hex("C1C2C3C4C5C6C7C8"), "6985", kNFResultSecurityViolation,
         {"Returned error: 0x6985"}, {}},
        {"other", hex("C1C2C3C4C5C6C7C8"), "6F00", kNFResultUnknownError,
         {"Returned error: 0x6f00", "Returned err=6 \"Unknown Error\""}, {}},
        {"unanswered", hex("C1C2C3C4C5C6C7C8"), "", kNFResultCommandError,
         {"Command failed", "Returned err=16 \"Commmand Error\""}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        handle_->clearSent();
        registryAuthenticates();
        client_->cryptogram = c.cryptogram;
        std::string apdu = "80F40183 08 " + (c.cryptogram ? hexOf(*c.cryptogram) : std::string()) + " 00";
        handle_->on(apdu, {c.answer});
        EXPECT_EQ(wrapper_->authorizeContactlessPayment(hex("CAFE01"), false), c.code);
        for (const char* line : c.lines) EXPECT_TRUE(logs().contains(line)) << line;
        for (const char* line : c.absent) EXPECT_FALSE(logs().contains(line)) << line;
        // A cryptogram of the wrong length never reaches the registry.
        if (!c.cryptogram || c.cryptogram->size() != 8) {
            EXPECT_EQ(handle_->countSentWithPrefix("80F401"), 0u);
        }
    }
}

TEST_F(NFContactlessAuthorizationTest, EachArmingRunsAFreshHandshake) {
    registryAuthenticates();
    handle_->on(kAuthorizeRemote, {"9000"});
    EXPECT_EQ(wrapper_->authorizeContactlessPayment(hex("CAFE01"), false), kNFResultSuccess);
    EXPECT_EQ(wrapper_->authorizeContactlessPayment(hex("CAFE01"), false), kNFResultSuccess);
    EXPECT_EQ(client_->challengeCalls, 2);
    EXPECT_EQ(handle_->countSentWithPrefix("80F80000"), 2u);
}

TEST_F(NFContactlessAuthorizationTest, DisarmingSucceedsWhateverTheRegistryAnswers) {
    struct Case {
        const char* answer;
        uint64_t status;
        const char* line;
    } cases[] = {
        {"9000", 0x9000, nullptr},
        {"6985", 0x6985, "Returned error: 0x6985"},
        {"", 0, "Command failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        NFMTXLogger::resetForTests();
        logs().clear();
        handle_->clearSent();
        handle_->on(kSelectCRS, {"9000"});
        handle_->on(kDeauthorize, {c.answer});
        EXPECT_EQ(wrapper_->deauthorizeContactlessPayment(), kNFResultSuccess);
        EXPECT_EQ(handle_->sentHex().back(), kDeauthorize);
        auto deauth = records("postMTXCRSDeAuthWithStatus:");
        ASSERT_EQ(deauth.size(), 1u);
        EXPECT_EQ(field(deauth[0], "status"), c.status);
        if (c.line) {
            EXPECT_TRUE(logs().contains(c.line));
        }
    }
}

TEST_F(NFContactlessAuthorizationTest, DisarmingSendsNothingWhenTheRegistryCannotBeSelected) {
    handle_->on(kSelectCRS, {"66A5"});
    EXPECT_EQ(wrapper_->deauthorizeContactlessPayment(), kNFResultRestrictedMode);
    handle_->on(kSelectCRS, {"6A82"});
    EXPECT_EQ(wrapper_->deauthorizeContactlessPayment(), kNFResultCommandError);
    EXPECT_EQ(handle_->countSentWithPrefix("80F4"), 0u);
    EXPECT_TRUE(records("postMTXCRSDeAuthWithStatus:").empty());
}

TEST_F(NFContactlessAuthorizationTest, AuthenticateWithoutAnOutSlotStillSucceedsAndPosts) {
    handle_->on(kAuthenticate, {std::string(kAuthenticateAnswer) + "9000"});
    EXPECT_EQ(wrapper_->crs_authenticate(hex("0102030405060708"), nullptr), kNFResultSuccess);
    EXPECT_EQ(records("postMTXCRSAuthInitEventWithStatus:").size(), 1u);
    // 6983 is an error for the handshake, not a pending answer.
    handle_->on(kAuthenticate, {"6983"});
    EXPECT_EQ(wrapper_->crs_authenticate(hex("0102030405060708"), nullptr), kNFResultUnknownError);
    EXPECT_TRUE(logs().contains("Returned error: 0x6983"));
}

}  // namespace
