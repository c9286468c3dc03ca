// Renewing and checking the registry's authorization, and signing by the controlling authority
// security domain, against a scripted secure element and a scripted user-authentication service.
#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "tapnard/HardwareManager/NFHardwareManagerError.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"
#include "tapnard/tests/NFScriptedAuthorizationResetClient.h"
#include "tapnard/tests/NFScriptedSecureElementHandle.h"

using namespace tapnard;
using namespace tapnard::testing;

namespace {

constexpr const char* kSelectCRS = "00A4040009A000000151435253 00 00";
constexpr const char* kMarkAll = "80F60000024F0000";
// D8 10 random, ZEZ.
constexpr const char* kSetRandom =
    "80E2B000 1A D810 5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A 2E2E2E2E2E2E2E2E 00";
constexpr const char* kAuthenticate = "80F80000 08 C1C2C3C4C5C6C7C8 00";
// D2 0A time-out (300), challenge, ZEZ.
constexpr const char* kSetTimeout = "80E2B000 14 D20A 012C C1C2C3C4C5C6C7C8 7E7E7E7E7E7E7E7E 00";
constexpr const char* kSelectCASD = "00A404000C A000000151535043415344 00 00";
const std::string kAuthenticateAnswer = "00112233445566778899AABBCCDDEEFF 9000";

class NFSecureElementWrapperResetTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        handle_ = std::make_shared<NFScriptedSecureElementHandle>();
        handle_->setInfo(makeInfo(SecureElementFacts().serial("04A1")));
        wrapper_ = NFSecureElementWrapper::initWithHandle(handle_);
    }
    void TearDown() override {
        wrapper_.reset();
        handle_.reset();
        DeviceTest::TearDown();
    }
    // A registry that accepts every step of a reset.
    void registryAcceptsReset() {
        handle_->on(kSelectCRS, {"9000"});
        handle_->on(kMarkAll, {"9000"});
        handle_->on(kSetRandom, {"9000"});
        handle_->on(kAuthenticate, {kAuthenticateAnswer});
        handle_->on(kSetTimeout, {"9000"});
    }
    // The level of the first line holding the text; -1 when there is none.
    int levelOf(std::string_view text) {
        auto messages = logs().messages();
        auto priorities = logs().priorities();
        for (size_t i = 0; i < messages.size(); ++i)
            if (messages[i].find(text) != std::string::npos) return priorities[i];
        return -1;
    }
    std::vector<std::string> sent() const { return handle_->sentHex(); }
    static std::string h(const char* text) { return hexOf(hex(text)); }

    ScopedAuthorizationResetClient service_;
    std::shared_ptr<NFScriptedSecureElementHandle> handle_;
    std::shared_ptr<NFSecureElementWrapper> wrapper_;
};

TEST_F(NFSecureElementWrapperResetTest, AResetSelectsOnceMarksAllAndInstallsRandomAndTimeout) {
    registryAcceptsReset();
    EXPECT_EQ(wrapper_->effaceAuthorization(), kNFResultSuccess);
    EXPECT_EQ(sent(), (std::vector<std::string>{h(kSelectCRS), h(kMarkAll), h(kSetRandom), h(kAuthenticate),
                                                h(kSetTimeout)}));
    EXPECT_EQ(service_->asked, (std::vector<std::string>{
                                   "reset 04A1", "challenge",
                                   "timeout 04A1 C1C2C3C4C5C6C7C8 00112233445566778899AABBCCDDEEFF"}));
    // Each authorization command opens with its own line: the random's bare, the time-out's with it.
    EXPECT_EQ(levelOf("[NFSecureElementWrapper crs_setAuthorizationRandom]"), 5);
    EXPECT_EQ(levelOf("[NFSecureElementWrapper crs_setAuthorizationTimeout]"), 6);
    EXPECT_EQ(levelOf("t=300"), 6);
}

TEST_F(NFSecureElementWrapperResetTest, ARefusedMarkAllDoesNotStopTheReset) {
    registryAcceptsReset();
    handle_->on(kMarkAll, {"6985"});
    EXPECT_EQ(wrapper_->effaceAuthorization(), kNFResultSuccess);
    EXPECT_EQ(levelOf("Failed to mark-all-for-delete"), 4);
    EXPECT_EQ(handle_->countSentWithPrefix("80E2B000"), 2u);
}

TEST_F(NFSecureElementWrapperResetTest, TheRegistrysSelectionDecidesBeforeAnythingElse) {
    struct Case {
        const char* answer;
        uint32_t code;
    } cases[] = {{"66A5", kNFResultRestrictedMode}, {"6A82", kNFResultCommandError}, {"", kNFResultCommandError}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        handle_->clearSent();
        handle_->on(kSelectCRS, {c.answer});
        EXPECT_EQ(wrapper_->effaceAuthorization(), c.code);
        EXPECT_EQ(handle_->sent().size(), 1u);
        EXPECT_TRUE(service_->asked.empty());
    }
}

TEST_F(NFSecureElementWrapperResetTest, ARefusedNewRandomStopsAfterTheMarks) {
    registryAcceptsReset();
    service_->resetAccepted = false;
    EXPECT_EQ(wrapper_->effaceAuthorization(), kNFResultUnknownError);
    EXPECT_TRUE(logs().contains("Failed to reset auth random"));
    EXPECT_EQ(sent(), (std::vector<std::string>{h(kSelectCRS), h(kMarkAll)}));
}

TEST_F(NFSecureElementWrapperResetTest, TheRandomCommandsAnswerIsTheResetsCode) {
    struct Case {
        const char* answer;
        uint32_t code;
        const char* line;
    } cases[] = {{"6982", kNFResultSecurityViolation, "Returned error: 0x6982"},
                 {"6985", kNFResultSecurityViolation, "Returned error: 0x6985"},
                 {"6882", kNFResultUnknownError, "Returned error: 0x6882"},
                 {"6A80", kNFResultUnknownError, "Returned error: 0x6a80"},
                 {"", kNFResultCommandError, "Command failed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        logs().clear();
        handle_->clearSent();
        registryAcceptsReset();
        handle_->on(kSetRandom, {c.answer});
        EXPECT_EQ(wrapper_->effaceAuthorization(), c.code);
        EXPECT_TRUE(logs().contains(c.line));
        EXPECT_TRUE(logs().contains(std::string("Failed to set auth random err=") + std::to_string(c.code)));
        // Nothing follows a refused random.
        EXPECT_EQ(handle_->countSentWithPrefix("80F8"), 0u);
    }
}

TEST_F(NFSecureElementWrapperResetTest, AFailedTimeoutStepStillCompletesTheReset) {
    struct Case {
        const char* name;
        bool serviceAccepts;
        const char* registryAnswer;
        const char* line;
    } cases[] = {
        {"service refuses", false, "9000", "Failed to get auth timeout"},
        {"registry answers 6982", true, "6982", "Failed to set auth timeout = 300"},
        // Refused as a security violation here, where the random command calls it unknown.
        {"registry answers 6882", true, "6882", "Failed to set auth timeout = 300"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        handle_->clearSent();
        registryAcceptsReset();
        service_->timeoutAccepted = c.serviceAccepts;
        handle_->on(kSetTimeout, {c.registryAnswer});
        EXPECT_EQ(wrapper_->effaceAuthorization(), kNFResultSuccess);
        EXPECT_EQ(levelOf(c.line), 4);
        if (c.serviceAccepts) {
            EXPECT_EQ(levelOf("Returned err=8 \"Security Violation\""), 3);
        } else {
            EXPECT_EQ(handle_->countSentWithPrefix("80E2B00014"), 0u);
        }
    }
}

TEST_F(NFSecureElementWrapperResetTest, TheHandshakeOfAResetFollowsTheRandomWithoutASecondSelection) {
    struct Case {
        const char* name;
        std::optional<Bytes> challenge;
        const char* authenticateAnswer;
        uint32_t code;
        const char* line;
    } cases[] = {
        {"no challenge", std::nullopt, "", kNFResultUnknownError, "Failed to get host challenge"},
        {"short challenge", Bytes(7, 0xC1), "", kNFResultUnexpectedResult, "Invalid host challenge length: 7"},
        {"authenticate refused", Bytes{0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8}, "6985",
         kNFResultSecurityViolation, "Failed to authenticate err=8 \"Security Violation\""},
        {"authenticate unanswered", Bytes{0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8}, "",
         kNFResultCommandError, "Failed to authenticate err=16 \"Commmand Error\""},
        {"short response", Bytes{0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8},
         "00112233445566778899AABBCCDDEE 9000", kNFResultUnexpectedResult, "Invalid authenticate response length: 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        handle_->clearSent();
        registryAcceptsReset();
        service_->challenge = c.challenge;
        handle_->on(kAuthenticate, {c.authenticateAnswer});
        EXPECT_EQ(wrapper_->effaceAuthorization(), c.code);
        EXPECT_TRUE(logs().contains(c.line));
        EXPECT_EQ(handle_->countSentWithPrefix("00A404"), 1u);
        EXPECT_EQ(handle_->countSentWithPrefix("80E2B00014"), 0u);
    }
}

TEST_F(NFSecureElementWrapperResetTest, APairingCheckAsksForTheChallengeSelectsAndLetsTheServiceJudge) {
    handle_->on(kSelectCRS, {"9000"});
    handle_->on(kAuthenticate, {kAuthenticateAnswer});
    EXPECT_EQ(wrapper_->validateSEAndDVXPairing(), kNFResultSuccess);
    EXPECT_EQ(sent(), (std::vector<std::string>{h(kSelectCRS), h(kAuthenticate)}));
    EXPECT_EQ(service_->asked, (std::vector<std::string>{
                                   "challenge", "timeout 04A1 C1C2C3C4C5C6C7C8 00112233445566778899AABBCCDDEEFF"}));

    // Refused by the service: a security violation, and nothing more goes to the secure element.
    handle_->clearSent();
    service_->timeoutAccepted = false;
    EXPECT_EQ(wrapper_->validateSEAndDVXPairing(), kNFResultSecurityViolation);
    EXPECT_TRUE(logs().contains("Failed to validate challenge response"));
    EXPECT_EQ(sent(), (std::vector<std::string>{h(kSelectCRS), h(kAuthenticate)}));
}

TEST_F(NFSecureElementWrapperResetTest, APairingCheckStopsAtAFailedHandshake) {
    struct Case {
        const char* name;
        std::optional<Bytes> challenge;
        const char* selectAnswer;
        uint32_t code;
        size_t sent;
    } cases[] = {
        {"no challenge: nothing selected", std::nullopt, "9000", kNFResultUnknownError, 0},
        {"restricted mode", Bytes(8, 0xC1), "66A5", kNFResultRestrictedMode, 1},
        {"no registry", Bytes(8, 0xC1), "6A82", kNFResultCommandError, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handle_->clearSent();
        service_->challenge = c.challenge;
        handle_->on(kSelectCRS, {c.selectAnswer});
        EXPECT_EQ(wrapper_->validateSEAndDVXPairing(), c.code);
        EXPECT_EQ(handle_->sent().size(), c.sent);
    }
}

TEST_F(NFSecureElementWrapperResetTest, SigningSelectsTheControllingAuthorityFirst) {
    handle_->on(kSelectCASD, {"9000"});
    handle_->on("0088F003 04 01020304 00", {"5A5B5C 9000"});
    Bytes signature;
    EXPECT_EQ(wrapper_->signChallenge(std::span<const uint8_t>(hex("01020304")), &signature), kNFResultSuccess);
    EXPECT_EQ(hexOf(signature), "5A5B5C");
    EXPECT_EQ(sent(), (std::vector<std::string>{h(kSelectCASD), h("0088F003 04 01020304 00")}));
}

TEST_F(NFSecureElementWrapperResetTest, SigningFailures) {
    struct Case {
        const char* name;
        bool challenge;
        const char* selectAnswer;
        const char* signAnswer;
        uint32_t code;
        const char* line;
    } cases[] = {
        {"missing challenge", false, "9000", "5A 9000", kNFResultInvalidParameter, "Invalid challenge string"},
        {"restricted mode", true, "66A5", "5A 9000", kNFResultRestrictedMode, "Failed to select CASD: 0x66a5"},
        {"no domain", true, "6A82", "5A 9000", kNFResultCommandError, "Failed to select CASD: 0x6a82"},
        {"no answer to the selection", true, "", "5A 9000", kNFResultCommandError, "Failed to select CASD: 0x0000"},
        {"signature refused", true, "9000", "6982", kNFResultCommandError, "Failed to get signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        handle_->clearSent();
        handle_->on(kSelectCASD, {c.selectAnswer});
        handle_->onPrefix("0088F003", {c.signAnswer});
        Bytes signature{0xEE};
        const Bytes challenge = hex("01020304");
        auto code = c.challenge ? wrapper_->signChallenge(std::span<const uint8_t>(challenge), &signature)
                                : wrapper_->signChallenge(std::nullopt, &signature);
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(logs().contains(c.line));
        EXPECT_EQ(signature, Bytes{0xEE});
        if (!c.challenge) {
            EXPECT_TRUE(handle_->sent().empty());
        }
    }
}

TEST_F(NFSecureElementWrapperResetTest, AnEmptyChallengeStillGoesToTheDomain) {
    handle_->on(kSelectCASD, {"9000"});
    handle_->onPrefix("0088F003", {"5A 9000"});
    Bytes signature;
    EXPECT_EQ(wrapper_->signChallenge(std::span<const uint8_t>(), &signature), kNFResultSuccess);
    EXPECT_EQ(handle_->countSentWithPrefix("00A404000C"), 1u);
}

}  // namespace
