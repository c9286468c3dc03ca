// What the sign-in reads from the identity server's answers and what it sends with a sign-in,
// each on its own values.

#include <gtest/gtest.h>

#include "keyvard/Authentication/VRLSignInExchanges.h"
#include "kestros/account/VRLErrors.h"
#include "kestros/account/VRLURLSession.h"
#include "kestros/testing/DeviceTest.h"

namespace keyvard {
namespace {

using kestros::plist::Value;
namespace acc = kestros::account;

class SignInExchangesTest : public kestros::testing::DeviceTest {};

Value body(std::initializer_list<kestros::plist::Entry> entries) { return Value::dictionary(entries); }

TEST_F(SignInExchangesTest, TokenUpgradeAnswersMapToTheirOutcome) {
    struct Case {
        const char* name;
        bool isHTTP;
        int64_t status;
        std::optional<Value> body;
        bool success;
        bool keepsResponse;
        int64_t code;  // 0: no error
        const char* description;
        const char* log = nullptr;
    };
    const Case cases[] = {
        {"not HTTP", false, 0, std::nullopt, false, false, -7029, nullptr, "Server response is not of expected class!"},
        {"no body", true, 200, std::nullopt, false, true, -7010, nullptr, "No body parameters found in server response!"},
        {"body is no dictionary", true, 200, Value::array({Value(1)}), false, true, -7010, nullptr,
         "No body parameters found in server response!"},
        {"409 asks for a page", true, 409, body({{"ec", Value(0)}}), false, true, -7052, nullptr,
         "Request completed with HTTP Status Code 409"},
        {"500 is a failed request", true, 500, body({{"ec", Value(0)}}), false, true, -7029, nullptr,
         "Request completed with HTTP Status Code 500"},
        {"200 without ec", true, 200, body({{"em", Value("x")}}), false, true, -7010, nullptr,
         "Missing key ec in server response."},
        {"ec of a type without a code", true, 200, body({{"ec", Value::array({})}}), false, true, -7010, nullptr},
        {"ec refused with a message", true, 200, body({{"ec", Value(-20101)}, {"em", Value("Token expired")}}), false,
         true, -7051, "Token expired"},
        {"ec refused without a message", true, 200, body({{"ec", Value(5)}}), false, true, -7051, nullptr},
        {"ec as text", true, 200, body({{"ec", Value("-3")}}), false, true, -7051, nullptr},
        {"ec 0", true, 200, body({{"ec", Value(0)}}), true, true, 0, nullptr,
         "Short-lived token upgrade request successful!"},
        {"ec 0 as text", true, 200, body({{"ec", Value("0")}}), true, true, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        auto out = interpretTokenUpgradeAnswer(std::nullopt, c.isHTTP, c.status, c.body);
        if (c.log) {
            EXPECT_TRUE(logs().contains(c.log)) << c.log;
        }
        EXPECT_EQ(out.success, c.success);
        EXPECT_EQ(out.keepsResponse, c.keepsResponse);
        if (c.code == 0) {
            EXPECT_FALSE(out.error.has_value());
        } else {
            ASSERT_TRUE(out.error.has_value());
            EXPECT_TRUE(out.error->is(acc::VRLQuillonIDAuthenticationErrorDomain, c.code)) << out.error->description();
            if (c.description) {
                EXPECT_EQ(out.error->localizedDescription(), c.description);
            }
        }
    }
}

TEST_F(SignInExchangesTest, TokenUpgradeTransportErrorGoesBackUnchangedWithoutResponse) {
    const kestros::Error transport(acc::VRLURLErrorDomain, -1004, "could not connect");
    auto out = interpretTokenUpgradeAnswer(transport, false, 0, std::nullopt);
    EXPECT_FALSE(out.success);
    EXPECT_FALSE(out.keepsResponse);
    ASSERT_TRUE(out.error.has_value());
    EXPECT_EQ(*out.error, transport);
}

TEST_F(SignInExchangesTest, TokenUpgradeBodyComesThroughTheResponseParser) {
    // The body as the server sends it: an XML property list.
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>ec</key><integer>-7</integer>"
        "<key>em</key><string>Slow down</string></dict></plist>";
    auto parsed = acc::vrl_parseResponseData(std::span(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()));
    auto out = interpretTokenUpgradeAnswer(std::nullopt, true, 200, parsed);
    ASSERT_TRUE(out.error.has_value());
    EXPECT_EQ(out.error->code(), -7051);
    EXPECT_EQ(out.error->localizedDescription(), "Slow down");
}

TEST_F(SignInExchangesTest, AppTokenAnswerKeepsOnlyAskedServicesWithATextToken) {
    const Value answer = body({
        {"svc.a", body({{"token", Value("tok-a")}, {"duration", Value(60)}})},
        {"svc.b", body({{"token", Value(12)}})},
        {"svc.c", Value("not a dictionary")},
        {"svc.unasked", body({{"token", Value("tok-x")}})},
    });
    auto tokens = serviceTokensFromAppTokenAnswer({"svc.a", "svc.b", "svc.c", "svc.d"}, answer);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens.at("svc.a"), "tok-a");
    EXPECT_TRUE(logs().contains("Unable to find info for token with ID: svc.d"));
}

TEST_F(SignInExchangesTest, DermikIsRequiredForExactlyOneServiceID) {
    EXPECT_TRUE(isDermikRequiredForServiceTokenID("com.quillon.kwt.nimbrel.storage.buy"));
    EXPECT_FALSE(isDermikRequiredForServiceTokenID("com.quillon.kwt.nimbrel.storage.buy.more"));
    EXPECT_FALSE(isDermikRequiredForServiceTokenID("com.quillon.kwt.nimbrel.storage.Buy"));
    EXPECT_FALSE(isDermikRequiredForServiceTokenID("com.quillon.kwt.nimbrel.storage"));
}

// Which credential entries each kind of sign-in sends.
TEST_F(SignInExchangesTest, CredentialEntriesFollowWhatTheSignInBrings) {
    namespace k = client_data;
    struct Case {
        const char* name;
        bool password, continuationToken, passcode;
        std::optional<std::string> prk;
        std::vector<const char*> present, absent;
    };
    const Case cases[] = {
        {"password, no passcode, nothing stored", true, false, false, std::nullopt,
         {k::kBootstrap, k::kContinuationTokenGeneration},
         {k::kPasswordResetTokenGeneration, k::kPasswordResetToken, k::kContinuationTokenAuth}},
        {"password with a passcode asks for a reset token", true, false, true, std::nullopt,
         {k::kBootstrap, k::kContinuationTokenGeneration, k::kPasswordResetTokenGeneration},
         {k::kPasswordResetToken, k::kContinuationTokenAuth}},
        {"password with a stored reset token sends it", true, true, true, std::string("prk-1"),
         {k::kBootstrap, k::kPasswordResetToken},
         {k::kContinuationTokenGeneration, k::kPasswordResetTokenGeneration, k::kContinuationTokenAuth}},
        {"continuation token", false, true, true, std::string("prk-1"),
         {k::kContinuationTokenAuth, k::kPasswordResetToken},
         {k::kBootstrap, k::kContinuationTokenGeneration, k::kPasswordResetTokenGeneration}},
        {"token fetch brings neither", false, false, true, std::nullopt, {},
         {k::kBootstrap, k::kContinuationTokenGeneration, k::kPasswordResetTokenGeneration, k::kContinuationTokenAuth,
          k::kPasswordResetToken}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VRLClientDataInputs in;
        in.hasPassword = c.password;
        in.hasContinuationToken = c.continuationToken;
        in.currentDeviceHasPasscode = c.passcode;
        in.passwordResetToken = c.prk;
        const Value data = buildClientProvidedData(in);
        for (const char* key : c.present) EXPECT_TRUE(data.contains(key)) << key;
        for (const char* key : c.absent) EXPECT_FALSE(data.contains(key)) << key;
        if (c.prk) {
            EXPECT_EQ(data.getString(k::kPasswordResetToken), c.prk);
        }
        // Flags are the value true, never false.
        for (const auto& [key, value] : data.entries()) {
            if (value.isBool()) {
                EXPECT_TRUE(value.boolValue()) << key;
            }
        }
    }
}

TEST_F(SignInExchangesTest, DeviceEntriesGoUnderTheirOwnKeys) {
    namespace k = client_data;
    VRLClientDataInputs in;
    in.clientIdentifier = "6A1B7C2D-0000-4000-8000-00000000C0DE";
    in.currentDevice = {std::string("udid-watch"), std::string("colour-1"), std::string("enclosure-1"),
                        std::string("en_GB")};
    in.currentDeviceIsMultiUser = true;
    in.clientTime = "2026-12-31T11:00:00Z";
    in.isEphemeral = true;
    in.shouldRequestConfigurationInfo = true;
    in.proxiedDevice = VRLDeviceFacts{std::string("udid-phone"), std::string("colour-2"), std::string("enclosure-2"),
                                      std::string("fr_FR")};
    in.companionDevice = VRLDeviceFacts{std::string("udid-companion"), std::nullopt, std::nullopt, std::nullopt};
    const Value data = buildClientProvidedData(in);
    EXPECT_EQ(data.getString(k::kClientIdentifier), in.clientIdentifier);
    EXPECT_EQ(data.getString(k::kDeviceID), "udid-watch");
    // The device's colour goes under "dec" and its enclosure colour under "dc"; for the proxied
    // device the colour goes under "pdc" and the enclosure colour under "pdec".
    EXPECT_EQ(data.getString(k::kColor), "colour-1");
    EXPECT_EQ(data.getString("dec"), "colour-1");
    EXPECT_EQ(data.getString("dc"), "enclosure-1");
    EXPECT_EQ(data.getString("loc"), "en_GB");
    EXPECT_EQ(data.getBool("mu"), true);
    EXPECT_EQ(data.getString("X-Quillon-I-Client-Time"), "2026-12-31T11:00:00Z");
    EXPECT_EQ(data.getBool("X-Quillon-Ephemeral-Auth"), true);
    EXPECT_EQ(data.getBool("fcd"), true);
    EXPECT_EQ(data.getString("X-Nubo-Proxied-Device-Id"), "udid-phone");
    EXPECT_EQ(data.getString("pdc"), "colour-2");
    EXPECT_EQ(data.getString("pdec"), "enclosure-2");
    EXPECT_EQ(data.getString("ploc"), "fr_FR");
    EXPECT_EQ(data.getString("X-Nubo-Companion-Device-Id"), "udid-companion");
    EXPECT_FALSE(data.contains("slt"));
    EXPECT_FALSE(data.contains("X-Quillon-Password-Only"));
    EXPECT_FALSE(data.contains("X-Quillon-Offer-Security-Upgrade"));
}

TEST_F(SignInExchangesTest, WithoutOtherDevicesNoneOfTheirEntriesIsSent) {
    VRLClientDataInputs in;
    in.currentDevice.uniqueDeviceIdentifier = "udid-watch";
    const Value data = buildClientProvidedData(in);
    for (const char* key : {"X-Nubo-Companion-Device-Id", "X-Nubo-Proxied-Device-Id", "pdc", "pdec", "ploc"}) {
        EXPECT_FALSE(data.contains(key)) << key;
    }
    EXPECT_FALSE(data.contains("QuillonIDClientIdentifier"));
}

}  // namespace
}  // namespace keyvard
