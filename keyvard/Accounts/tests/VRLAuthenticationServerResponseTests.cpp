#include <gtest/gtest.h>

#include <string>

#include "keyvard/Accounts/VRLAuthenticationServerResponse.h"
#include "kestros/account/VRLURLSession.h"
#include "kestros/plist/Serialization.h"
#include "kestros/security/Encoding.h"
#include "kestros/log/Log.h"
#include "kestros/testing/DeviceTest.h"

namespace plist = kestros::plist;

using namespace keyvard;

namespace {

std::string b64(std::string_view text) {
    return kestros::security::base64Encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}
std::string b64(const plist::Bytes& data) { return kestros::security::base64Encode(data); }

class VRLAuthenticationServerResponseTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
    }
    // Every line of the test is free of the given secrets.
    void expectNoSecretLogged(std::initializer_list<std::string> secrets) {
        ASSERT_FALSE(logs().lines().empty());
        for (const auto& line : logs().lines())
            for (const auto& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
};

plist::Dictionary fullHeaders() {
    plist::Dictionary h;
    h.set("X-Quillon-Alternate-Id", "adsid-7");
    h.set("X-Quillon-DSID", "12345");
    h.set("X-Quillon-Identity-Token", b64("adsid-7:identity-secret"));
    h.set("X-Quillon-Session-Key", b64("session-secret"));
    h.set("X-Quillon-Encrypted-Session-Key", b64("encrypted-secret"));
    h.set("X-Quillon-PE-Token", b64("com.quillon.kwt.tessary.pet:pet-secret"));
    h.set("X-Quillon-HB-Token", b64("com.quillon.kwt.tessary.hb:hb-secret"));
    h.set("X-Quillon-KWT-Token", b64("com.quillon.svc.a:a-secret") + ", " + b64("com.quillon.svc.b:b-secret"));
    h.set("X-Quillon-I-CK", b64("ck-secret"));
    h.set("X-Quillon-I-PRK", b64("prk-secret"));
    h.set("X-Quillon-VRL-Auth-Type", "kelvo2");
    h.set("X-Quillon-I-AURL", "secondaryActionURL");
    return h;
}

TEST_F(VRLAuthenticationServerResponseTest, ReadsEveryHeaderOfAFullAnswer) {
    auto r = VRLAuthenticationServerResponse::initWithServerResponse({409, fullHeaders().freeze()}, "ana@example.test");
    EXPECT_EQ(r->altDSID(), "adsid-7");
    EXPECT_EQ(r->dsid(), plist::Value(12345));
    EXPECT_TRUE(r->dsid().isNumber());
    ASSERT_TRUE(r->isUpdateable());
    EXPECT_EQ(r->masterToken()->stringValue(), "identity-secret");
    EXPECT_EQ(r->masterToken()->quillonID(), "ana@example.test");
    EXPECT_EQ(r->passwordEquivalentToken()->stringValue(), "pet-secret");
    EXPECT_EQ(r->heartbeatToken()->stringValue(), "hb-secret");
    ASSERT_TRUE(r->serviceTokens().count("com.quillon.svc.a"));
    ASSERT_TRUE(r->serviceTokens().count("com.quillon.svc.b"));
    EXPECT_EQ(r->serviceTokens().at("com.quillon.svc.b")->stringValue(), "b-secret");
    EXPECT_EQ(r->continuationToken()->stringValue(), "ck-secret");
    EXPECT_EQ(r->passwordResetToken()->stringValue(), "prk-secret");
    EXPECT_EQ(r->quillonIDSecurityLevel(), 4u);
    EXPECT_TRUE(r->isSecondaryActionRequired());
    EXPECT_EQ(r->secondaryActionURLKey(), "secondaryActionURL");
    expectNoSecretLogged({"identity-secret", "session-secret", "encrypted-secret", "pet-secret", "hb-secret",
                          "a-secret", "b-secret", "ck-secret", "prk-secret", b64("ck-secret")});
}

TEST_F(VRLAuthenticationServerResponseTest, FrameworkResponseReadsWithTheFirstFieldOfEachName) {
    kestros::account::VRLHTTPURLResponse response(
        "https://127.0.0.1/secondaryAuthURL", 409,
        {{"x-quillon-alternate-id", "adsid-7"},
         {"X-Quillon-Alternate-Id", "adsid-second"},
         {"X-Quillon-DSID", "12345"},
         {"X-Quillon-Identity-Token", b64("adsid-7:identity")},
         {"X-Quillon-Session-Key", b64("sk")},
         {"X-Quillon-Encrypted-Session-Key", b64("esk")},
         {"X-Quillon-PE-Token", b64("com.quillon.kwt.tessary.pet:p")}});
    auto r = VRLAuthenticationServerResponse::initWithServerResponse(response, "ana@example.test");
    EXPECT_EQ(r->altDSID(), "adsid-7");
    EXPECT_EQ(r->dsid(), plist::Value(12345));
    EXPECT_EQ(r->masterToken()->stringValue(), "identity");
    EXPECT_TRUE(r->isSecondaryActionRequired());
    EXPECT_TRUE(r->updateWithSecondaryAuthenticationResponse(response));
}

TEST_F(VRLAuthenticationServerResponseTest, UpdateResultNeedsTheMasterTokenAndThePET) {
    struct Case {
        const char* name;
        std::optional<std::string> pet;  // none: header removed
        const char* removed;
        bool expected;
    } cases[] = {
        {"all there", b64("com.quillon.kwt.tessary.pet:p"), nullptr, true},
        {"empty PET header", std::string(""), nullptr, false},
        {"PET without colon", b64("p"), nullptr, false},
        {"no encrypted session key", b64("com.quillon.kwt.tessary.pet:p"), "X-Quillon-Encrypted-Session-Key", false},
        {"no heartbeat token", b64("com.quillon.kwt.tessary.pet:p"), "X-Quillon-HB-Token", true},
        {"no service tokens", b64("com.quillon.kwt.tessary.pet:p"), "X-Quillon-KWT-Token", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VRLAuthenticationServerResponse r = *VRLAuthenticationServerResponse::initWithServerResponse(
            {200, plist::Value::dictionary({{"X-Quillon-Alternate-Id", "adsid-7"}})}, "ana@example.test");
        auto h = fullHeaders();
        h.set("X-Quillon-Identity-Token", b64("adsid-7:new"));
        if (c.pet) h.set("X-Quillon-PE-Token", *c.pet);
        if (c.removed) h.remove(c.removed);
        EXPECT_EQ(r.updateWithSecondaryAuthenticationResponse({200, std::move(h).freeze()}), c.expected);
        bool keysRemoved = c.removed && std::string(c.removed) == "X-Quillon-Encrypted-Session-Key";
        EXPECT_EQ(r.masterToken()->stringValue(), keysRemoved ? std::nullopt : std::optional<std::string>("new"));
    }
}

TEST_F(VRLAuthenticationServerResponseTest, UpdateWithoutMasterTokenFailsAndSaysSo) {
    auto r = VRLAuthenticationServerResponse::initWithServerResponse({200, fullHeaders().freeze()}, std::nullopt);
    EXPECT_FALSE(r->isUpdateable());
    EXPECT_TRUE(logs().contains("No Quillon ID for auth server response. Could be bad."));
    EXPECT_TRUE(logs().contains("Trying to update an auth response without an existing _masterToken."));
    EXPECT_FALSE(r->updateWithSecondaryAuthenticationResponse({200, fullHeaders().freeze()}));
    // The other tokens are still taken.
    EXPECT_EQ(r->heartbeatToken()->stringValue(), "hb-secret");
}

TEST_F(VRLAuthenticationServerResponseTest, DSIDHeaderTypes) {
    struct Case {
        plist::Value dsid;
        plist::Value expected;
        const char* logged;
    } cases[] = {
        {plist::Value("12345"), plist::Value(12345), nullptr},
        {plist::Value(int64_t(9000000001)), plist::Value(int64_t(9000000001)), nullptr},
        {plist::Value("not a number"), plist::Value(), "No DSID for auth server response. Could be bad."},
        {plist::Value::array({"12345"}), plist::Value(), "Invalid type for DSID value:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dsid.description());
        logs().clear();
        auto r = VRLAuthenticationServerResponse::initWithServerResponse(
            {200, plist::Value::dictionary({{"X-Quillon-DSID", c.dsid}})}, "ana@example.test");
        EXPECT_EQ(r->dsid(), c.expected);
        if (c.logged) {
            EXPECT_TRUE(logs().contains(c.logged));
        }
        EXPECT_TRUE(logs().contains("No altDSID for auth server response. Could be bad."));
    }
}

TEST_F(VRLAuthenticationServerResponseTest, AuthTypeAndKWTParts) {
    struct Case {
        const char* type;
        uint32_t level;
    } cases[] = {{"kelvo2", 4}, {"kelvo1", 3}, {"sa", 2}, {"other", 0}};
    for (const auto& c : cases) {
        auto r = VRLAuthenticationServerResponse::initWithServerResponse(
            {200, plist::Value::dictionary({{"X-Quillon-VRL-Auth-Type", c.type}})}, std::nullopt);
        EXPECT_EQ(r->quillonIDSecurityLevel(), c.level) << c.type;
    }
    logs().clear();
    auto r = VRLAuthenticationServerResponse::initWithServerResponse(
        {200, plist::Value::dictionary({{"X-Quillon-KWT-Token", b64("svc.a:1") + ", " + b64("nocolon") + ", " + b64("svc.c:3")},
                                        {"X-Quillon-I-AURL", 7}})},
        std::nullopt);
    EXPECT_EQ(r->serviceTokens().size(), 2u);
    EXPECT_TRUE(r->serviceTokens().count("svc.c"));
    EXPECT_TRUE(logs().contains("Updating token for service ID svc.a."));
    EXPECT_TRUE(logs().contains("holds a part of invalid format"));
    EXPECT_TRUE(logs().contains("Invalid value type for key: X-Quillon-I-AURL"));
    EXPECT_FALSE(r->secondaryActionURLKey());
    EXPECT_FALSE(r->isSecondaryActionRequired());
}

plist::Value srpProvidedData() {
    auto config = plist::encodeBinary(plist::Value::dictionary({{"k", 1}})).value();
    auto notDict = plist::encodeXml(plist::Value::array({1})).value();
    return plist::Value::dictionary({
        {"DsPrsId", int64_t(4242)},
        {"adsid", "adsid-9"},
        {"alias", plist::Value::array({"ana@alias.test", 7})},
        {"acname", "ana@example.test"},
        {"ut", 3},
        {"t", plist::Value::dictionary({{"com.quillon.svc.a", plist::Value::dictionary({{"token", "a"}, {"duration", 60}})},
                                        {"com.quillon.svc.bad", "nope"}})},
        {"duration", 120},
        {"mu", true},
        {"uireq", 1},
        {"fn", "Ana"},
        {"ln", "Lopes"},
        {"imu", "https://img.example.test/a.png"},
        {"sm", "Check your phone"},
        {"ck", "ck-value"},
        {"cd", plist::Value::dictionary({{"good", b64(config)}, {"notbase64", "!!"}, {"array", b64(std::string(notDict.begin(), notDict.end()))}})},
    });
}

TEST_F(VRLAuthenticationServerResponseTest, ReadsTheDictionariesOfAnSRPExchange) {
    VRLMasterToken identity("ana@example.test", "adsid-9");
    identity.setStringValue("identity");
    double now = kestros::time::absoluteTime();
    auto r = VRLAuthenticationServerResponse::initWithQuillonIDAuthContext(
        srpProvidedData(), plist::Value::dictionary({{"hsc", 409}, {"au", "page"}, {"em", "oops"}, {"ec", "-21669"}}),
        identity.externalizedVersion());
    EXPECT_EQ(r->dsid(), plist::Value(4242));
    EXPECT_EQ(r->altDSID(), "adsid-9");
    EXPECT_EQ(r->aliases(), (std::vector<std::string>{"ana@alias.test", "ana@example.test"}));
    EXPECT_EQ(r->quillonIDSecurityLevel(), 3u);
    ASSERT_TRUE(r->serviceTokens().count("com.quillon.svc.a"));
    EXPECT_DOUBLE_EQ(*r->serviceTokens().at("com.quillon.svc.a")->expirationDate(), now + 60);
    EXPECT_FALSE(r->serviceTokens().count("com.quillon.svc.bad"));
    ASSERT_NE(r->masterToken(), nullptr);
    EXPECT_EQ(r->masterToken()->stringValue(), "identity");
    EXPECT_DOUBLE_EQ(*r->masterToken()->expirationDate(), now + 120);
    EXPECT_TRUE(r->isManagedQuillonID());
    EXPECT_FALSE(r->isAuditLogin());
    EXPECT_TRUE(r->isServerUIRequired());
    EXPECT_EQ(r->firstName(), "Ana");
    EXPECT_EQ(r->imageURLString(), "https://img.example.test/a.png");
    EXPECT_TRUE(r->isSecondaryActionRequired());
    EXPECT_EQ(r->secondaryActionURLKey(), "page");
    EXPECT_EQ(r->secondaryActionMessage(), "Check your phone");
    EXPECT_EQ(r->errorMessage(), "oops");
    EXPECT_EQ(r->errorCode(), -21669);
    EXPECT_EQ(r->continuationToken()->stringValue(), "ck-value");
    ASSERT_NE(r->passwordResetToken(), nullptr);
    EXPECT_EQ(r->passwordResetToken()->stringValue(), "");
    EXPECT_EQ(r->configurationInfo().size(), 1u);
    EXPECT_EQ(r->configurationInfo()["good"]["k"], plist::Value(1));
    EXPECT_TRUE(logs().contains("Got malformed \"notbase64\" configuration info!"));
    EXPECT_TRUE(logs().contains("Got malformed \"array\" configuration info!"));
    expectNoSecretLogged({"ck-value", "identity<"});
}

TEST_F(VRLAuthenticationServerResponseTest, SRPFieldsOfTheWrongTypeAreLoggedAndLeftEmpty) {
    auto r = VRLAuthenticationServerResponse::initWithQuillonIDAuthContext(
        plist::Value::dictionary({{"acname", "ana@example.test"}, {"ut", "4"}, {"alias", "x"}}),
        plist::Value::dictionary({{"hsc", "409"}, {"au", 3}, {"ec", plist::Value::array({})}}), std::nullopt);
    EXPECT_EQ(r->aliases(), std::vector<std::string>{"ana@example.test"});
    EXPECT_EQ(r->quillonIDSecurityLevel(), 0u);
    EXPECT_FALSE(r->isSecondaryActionRequired());
    EXPECT_FALSE(r->secondaryActionURLKey());
    EXPECT_EQ(r->errorCode(), 0);
    EXPECT_FALSE(r->isUpdateable());
    EXPECT_TRUE(logs().contains("Invalid/missing value for key alias:"));
    EXPECT_TRUE(logs().contains("Invalid value for key ut:"));
    EXPECT_TRUE(logs().contains("Invalid value type for key: hsc"));
    EXPECT_TRUE(logs().contains("Invalid value type for key: au"));
    EXPECT_TRUE(logs().contains("No identity token came for the auth context."));
    // "hsc" other than 409 leaves the flag clear.
    auto other = VRLAuthenticationServerResponse::initWithQuillonIDAuthContext(
        plist::Value::dictionary({}), plist::Value::dictionary({{"hsc", 200}}), std::nullopt);
    EXPECT_FALSE(other->isSecondaryActionRequired());
    EXPECT_TRUE(logs().contains("Invalid/missing value for key acname:"));
}

}  // namespace
