#include <gtest/gtest.h>

#include <string>

#include "keyvard/Accounts/VRLHTTPResponseFields.h"
#include "keyvard/Accounts/VRLMasterToken.h"
#include "keyvard/Accounts/VRLToken.h"
#include "kestros/plist/Serialization.h"
#include "kestros/security/Encoding.h"
#include "kestros/log/Log.h"
#include "kestros/testing/DeviceTest.h"

namespace plist = kestros::plist;
using kestros::time::absoluteTime;

using namespace keyvard;

namespace {

std::string b64(std::string_view text) {
    return kestros::security::base64Encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

class VRLTokenTest : public kestros::testing::DeviceTest {};

TEST_F(VRLTokenTest, WireFormGivesNameAndValueUpToTheSecondColon) {
    struct Case {
        std::optional<std::string> wire;
        std::optional<std::string> name;
        std::optional<std::string> value;
    } cases[] = {
        {b64("svc:abc"), "svc", "abc"},
        {b64("svc:abc:def"), "svc", "abc"},
        {b64("svc:"), "svc", ""},
        {b64("com.quillon.kwt.tessary.hb:h\xC3\xA9"), "com.quillon.kwt.tessary.hb", "h\xC3\xA9"},
        {b64("svc"), std::nullopt, std::nullopt},
        {std::string(""), std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {std::string("not base64 !"), std::nullopt, std::nullopt},
        {b64("svc:\xFF\xFE"), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire.value_or("<none>"));
        auto token = VRLToken::tokenWithBase64String(c.wire);
        if (!c.name) {
            EXPECT_EQ(token, nullptr);
            continue;
        }
        ASSERT_NE(token, nullptr);
        EXPECT_EQ(token->name(), c.name);
        EXPECT_EQ(token->stringValue(), c.value);
        EXPECT_FALSE(token->expirationDate());
    }
}

TEST_F(VRLTokenTest, InvalidWireFormIsLoggedWithoutItsText) {
    kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
    EXPECT_EQ(VRLToken::tokenWithBase64String(b64("secretvalue")), nullptr);
    ASSERT_FALSE(logs().lines().empty());
    for (const auto& line : logs().lines()) {
        EXPECT_EQ(line.find("secretvalue"), std::string::npos) << line;
        EXPECT_EQ(line.find(b64("secretvalue")), std::string::npos) << line;
    }
}

TEST_F(VRLTokenTest, LifetimeSetsExpiryFromThePlatformClock) {
    double now = absoluteTime();
    auto token = VRLToken::tokenWithValue("v", 3600);
    ASSERT_TRUE(token->expirationDate());
    EXPECT_DOUBLE_EQ(*token->expirationDate(), now + 3600);
    EXPECT_FALSE(VRLToken::tokenWithValue("")->expirationDate());
    EXPECT_EQ(VRLToken::tokenWithValue("")->stringValue(), "");
}

VRLHTTPResponseFields headers(std::initializer_list<plist::Entry> fields, int status = 200) {
    return VRLHTTPResponseFields{status, plist::Value::dictionary(fields)};
}

TEST_F(VRLTokenTest, MasterTokenTakesItsValueAndKeysFromTheHeaders) {
    VRLMasterToken token("ana@example.test", "adsid-1");
    ASSERT_TRUE(token.updateWithHTTPURLResponse(headers({
        {"X-Quillon-Identity-Token", b64("adsid-1:identity-value")},
        {"x-quillon-session-key", b64("sk")},
        {"X-Quillon-Encrypted-Session-Key", b64("esk")},
    })));
    EXPECT_EQ(token.stringValue(), "identity-value");
    EXPECT_EQ(token.sessionKey(), (plist::Bytes{'s', 'k'}));
    EXPECT_EQ(token.encryptedSessionKey(), (plist::Bytes{'e', 's', 'k'}));
    EXPECT_EQ(token.quillonID(), "ana@example.test");
    EXPECT_EQ(token.altDSID(), "adsid-1");
}

TEST_F(VRLTokenTest, MasterTokenUpdateChangesNothingWithoutAllThreeHeaders) {
    struct Case {
        const char* missing;
        const char* logged;
    } cases[] = {
        {"X-Quillon-Identity-Token", "Value for X-Quillon-Identity-Token is missing/invalid!"},
        {"X-Quillon-Session-Key", "Nil value for expected header: X-Quillon-Session-Key"},
        {"X-Quillon-Encrypted-Session-Key", "Nil value for expected header: X-Quillon-Encrypted-Session-Key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        logs().clear();
        VRLMasterToken token;
        token.setStringValue("old");
        plist::Dictionary fields;
        fields.set("X-Quillon-Identity-Token", b64("a:new"));
        fields.set("X-Quillon-Session-Key", b64("sk"));
        fields.set("X-Quillon-Encrypted-Session-Key", b64("esk"));
        fields.remove(c.missing);
        EXPECT_FALSE(token.updateWithHTTPURLResponse({200, std::move(fields).freeze()}));
        EXPECT_EQ(token.stringValue(), "old");
        EXPECT_FALSE(token.sessionKey());
        EXPECT_FALSE(token.encryptedSessionKey());
        EXPECT_TRUE(logs().contains(c.logged));
    }
}

TEST_F(VRLTokenTest, ExternalizedStringRoundTripsNonAsciiNames) {
    VRLMasterToken token("J\xC3\xBCrgen.\xE6\x9D\xB1@example.test", "adsid-\xC3\xA9");
    token.setStringValue("value");
    token._setSessionKey(plist::Bytes{1, 2, 3});
    token._setEncryptedSessionKey(plist::Bytes{4, 5});
    auto text = token.externalizedVersionString();
    ASSERT_TRUE(text);
    auto back = VRLMasterToken::tokenWithExternalizedVersionString(text);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->properties(), token.properties());
    EXPECT_EQ(back->quillonID(), "J\xC3\xBCrgen.\xE6\x9D\xB1@example.test");
}

TEST_F(VRLTokenTest, ExternalizedVersionIsXmlAndEmptyPropertiesGiveNone) {
    VRLMasterToken token("ana@example.test", std::nullopt);
    auto data = token.externalizedVersion();
    ASSERT_TRUE(data);
    EXPECT_EQ(plist::sniffFormat(*data), plist::Format::Xml);
    EXPECT_FALSE(VRLMasterToken().externalizedVersion());
    EXPECT_FALSE(VRLMasterToken().externalizedVersionString());
}

TEST_F(VRLTokenTest, ExternalizedDataOfAnyFormReadsBackAndOtherDataIsRefused) {
    VRLMasterToken source;
    source.setStringValue("v");
    auto binary = plist::encodeBinary(source.properties()).value();
    auto token = VRLMasterToken::tokenWithExternalizedVersion(binary, 60);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->stringValue(), "v");
    EXPECT_TRUE(token->expirationDate());

    auto array = plist::encodeXml(plist::Value::array({"v"})).value();
    std::string garbage = "<plist><dict><key>x</key>";
    for (const std::string& bad : {array, garbage, std::string()}) {
        logs().clear();
        EXPECT_EQ(VRLMasterToken::tokenWithExternalizedVersionString(bad), nullptr);
        EXPECT_TRUE(logs().contains("malformed"));
    }
}

TEST_F(VRLTokenTest, SettersGivenNothingKeepTheEntry) {
    VRLMasterToken token;
    token.setStringValue("v");
    token._setSessionKey(plist::Bytes{1});
    token.setStringValue(std::nullopt);
    token._setSessionKey(std::nullopt);
    EXPECT_EQ(token.stringValue(), "v");
    EXPECT_EQ(token.sessionKey(), plist::Bytes{1});
}

}  // namespace
