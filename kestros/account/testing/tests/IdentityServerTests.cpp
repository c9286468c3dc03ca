#include "kestros/account/testing/IdentityServer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "AuthSupportWire.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/security/Encoding.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::account::testing {
namespace {

constexpr char kUser[] = "ottoline@wrenfield.example";
constexpr char kAltDSID[] = "001822-07-4b1e-wren";

std::string text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

std::optional<std::string> field(const wire::HttpAnswer& a, const std::string& name) {
    for (const auto& [k, v] : a.headers)
        if (::strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return std::nullopt;
}

plist::Value bodyOf(const wire::HttpAnswer& a) {
    auto v = plist::decode(std::span<const uint8_t>(a.body.data(), a.body.size()));
    return v ? *v : plist::Value();
}

class IdentityServerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        IdentityServer::Options options;
        options.urlBagPath = root::path("/var/mobile/Library/Verilo/URLBag.plist").string();
        options.pushEnvironment = "sandbox";
        server_ = std::make_unique<IdentityServer>(options);
        ASSERT_TRUE(server_->ok());
        IdentityServer::Account account;
        account.username = kUser;
        account.password = "hazel-7-lantern";
        account.altDSID = kAltDSID;
        account.dsid = 81000417;
        account.kelvo2Eligible = true;
        account.loginCode = 482913;
        account.securityLevel = 4;
        account.serviceTokens = {{"com.wrenfield.notes", "notes-token-1"}, {"com.wrenfield.photos", "photos-token-1"}};
        server_->addAccount(account);
    }
    void TearDown() override {
        server_.reset();
        DeviceTest::TearDown();
    }

    wire::HttpAnswer post(const std::string& key, const std::vector<std::pair<std::string, std::string>>& headers = {},
                          const std::string& body = {}, const std::string& suffix = {}) {
        auto a = wire::postPlist(server_->urlForKey(key) + suffix, std::vector<uint8_t>(body.begin(), body.end()), headers);
        EXPECT_TRUE(a.ok()) << key;
        return a.ok() ? *a : wire::HttpAnswer{};
    }

    std::unique_ptr<IdentityServer> server_;
};

TEST_F(IdentityServerTest, WritesTheBagWithEveryKeyAndTheAnchor) {
    auto bag = plist::readFile(root::path("/var/mobile/Library/Verilo/URLBag.plist"));
    ASSERT_TRUE(bag.ok());
    for (const char* key : kIdentityServerBagKeys) EXPECT_EQ(bag->getString(key), server_->urlForKey(key)) << key;
    EXPECT_EQ(bag->getString("QPNEnvironment"), "sandbox");
    server_->addPage("secondaryAuthURL");
    bag = plist::readFile(root::path("/var/mobile/Library/Verilo/URLBag.plist"));
    EXPECT_EQ(bag->getString("secondaryAuthURL"), server_->urlForKey("secondaryAuthURL"));
    auto anchors = root::readFile(root::path("/System/Library/Kestros/TrustAnchors.pem"));
    ASSERT_TRUE(anchors.ok());
    EXPECT_NE(anchors->find(server_->rootCertificatePem()), std::string::npos);
}

TEST_F(IdentityServerTest, RecordsEveryRequestWithItsRoute) {
    post("checkInURL", {{"X-Wren-Trace", "7"}}, "<plist version=\"1.0\"><dict><key>Request</key><dict/></dict></plist>");
    post("notificationAckURL");
    post("nowhere");
    auto all = server_->requests();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].method, "POST");
    EXPECT_EQ(all[0].path, "/checkInURL");
    EXPECT_EQ(all[0].route, "checkInURL");
    EXPECT_EQ(all[0].header("x-wren-trace"), "7");
    EXPECT_TRUE(all[0].bodyValue().isDictionary());
    EXPECT_EQ(all[1].route, "notificationAckURL");
    EXPECT_EQ(all[2].route, "");
    EXPECT_EQ(server_->requests("checkInURL").size(), 1u);
    server_->clearRequests();
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(IdentityServerTest, DefaultAnswersPerRoute) {
    EXPECT_EQ(bodyOf(post("checkInURL")).getInt("ec"), 0);
    EXPECT_EQ(bodyOf(post("configurationInfoURL")).getInt("ec"), 0);
    EXPECT_EQ(post("nowhere").status, 404);
    auto page = post("RecalloURL", {}, {}, "?prs_account_nm=otto%2Bline");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(text(page.body).find("<html>"), std::string::npos);
    EXPECT_EQ(server_->requests("RecalloURL").back().target, "/RecalloURL?prs_account_nm=otto%2Bline");

    auto eligible = post("upgradeEligibilityCheckURL", {{"Authorization", kAltDSID}});
    EXPECT_EQ(bodyOf(eligible).getBool("isKELVO2Eligible"), true);
    auto unknown = post("upgradeEligibilityCheckURL");
    EXPECT_FALSE(bodyOf(unknown).contains("isKELVO2Eligible"));
}

TEST_F(IdentityServerTest, PageLastStepCarriesItsSignalAndAFinishedOneTheTokens) {
    auto done = post("RecalloURL", {{"Authorization", "Basic " + security::base64Encode(std::span<const uint8_t>(
                                                          reinterpret_cast<const uint8_t*>("001822-07-4b1e-wren:x"), 21))}},
                     {}, "?prs_account_nm=otto&signal=done");
    EXPECT_EQ(field(done, "X-Quillon-I-Action-Signal"), "done");
    EXPECT_EQ(field(done, kHeaderAltDSID), kAltDSID);
    EXPECT_TRUE(field(done, kHeaderIdentityToken));
    auto skipped = post("createQuillonIDURL", {}, {}, "?signal=skip");
    EXPECT_EQ(field(skipped, "X-Quillon-I-Action-Signal"), "skip");
    EXPECT_FALSE(field(skipped, kHeaderIdentityToken));
    EXPECT_FALSE(field(post("RecalloURL"), "X-Quillon-I-Action-Signal"));
}

TEST_F(IdentityServerTest, TokenUpgradeAnswersWithTheAccountsTokenHeaders) {
    // The account is named by its altDSID in a header, plainly or as "<altDSID>:<token>" in base64.
    const std::string auth = security::base64Encode(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>((std::string(kAltDSID) + ":slt-1").data()), std::string(kAltDSID).size() + 6));
    auto answer = post("tokenUpgradeURL", {{"X-Wren-Token", auth}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(bodyOf(answer).getInt("ec"), 0);
    auto issued = server_->issuedTokens(kUser);
    ASSERT_TRUE(issued);
    EXPECT_EQ(field(answer, kHeaderAltDSID), kAltDSID);
    EXPECT_EQ(field(answer, kHeaderDSID), "81000417");
    auto identity = security::base64Decode(*field(answer, kHeaderIdentityToken));
    EXPECT_EQ(text(*identity), std::string(kAltDSID) + ":" + issued->identityToken);
    EXPECT_EQ(field(answer, kHeaderSessionKey), security::base64Encode(issued->sessionKey));
    EXPECT_TRUE(field(answer, kHeaderEncryptedSessionKey));
    EXPECT_EQ(text(*security::base64Decode(*field(answer, kHeaderContinuationToken))), issued->continuationToken);
    EXPECT_EQ(text(*security::base64Decode(*field(answer, kHeaderHeartbeatToken))),
              "com.quillon.kwt.tessary.hb:" + issued->heartbeatToken);
    const std::string kwt = *field(answer, kHeaderServiceTokens);
    EXPECT_NE(kwt.find(", "), std::string::npos);
    EXPECT_EQ(field(answer, kHeaderAuthType), "kelvo2");

    EXPECT_EQ(bodyOf(post("tokenUpgradeURL")).getInt("ec"), -20101);
}

TEST_F(IdentityServerTest, CannedAnswersComeInTurnThenTheSetOneThenTheDefault) {
    server_->setAnswer("tokenUpgradeURL", IdentityServer::Answer::plist(500, plist::Value::dictionary({{"ec", 1}})));
    server_->queueAnswer("tokenUpgradeURL", IdentityServer::Answer::plist(409, plist::Value::dictionary({{"ec", 0}}),
                                                                         {{kHeaderActionURLKey, "secondaryAuthURL"}}));
    server_->queueAnswer("tokenUpgradeURL", IdentityServer::Answer::plist(200, plist::Value::dictionary({{"ec", 0}})));
    auto first = post("tokenUpgradeURL", {{"X", kAltDSID}});
    EXPECT_EQ(first.status, 409);
    EXPECT_EQ(field(first, kHeaderActionURLKey), "secondaryAuthURL");
    EXPECT_EQ(post("tokenUpgradeURL").status, 200);
    EXPECT_EQ(post("tokenUpgradeURL").status, 500);
    EXPECT_EQ(post("tokenUpgradeURL").status, 500);
    server_->clearAnswers("tokenUpgradeURL");
    auto fallback = post("tokenUpgradeURL", {{"X", kAltDSID}});
    EXPECT_EQ(fallback.status, 200);
    EXPECT_TRUE(field(fallback, kHeaderIdentityToken));
    EXPECT_EQ(server_->requests("tokenUpgradeURL").size(), 5u);

    server_->setScript([](const IdentityServer::Request& r) -> std::optional<IdentityServer::Answer> {
        if (r.route != "checkInURL") return std::nullopt;
        IdentityServer::Answer a;
        a.status = 204;
        return a;
    });
    EXPECT_EQ(post("checkInURL").status, 204);
    EXPECT_EQ(post("notificationAckURL").status, 200);
}

TEST_F(IdentityServerTest, LoginCodeIsCheckedAgainstTheAccount) {
    struct Case {
        std::string code;
        int64_t ec;
        bool headers;
    } cases[] = {{"482913", 0, true}, {"482914", -21669, false}, {"", -21669, false}};
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers = {{"X", kAltDSID}};
        if (!c.code.empty()) headers.emplace_back("security-code", c.code);
        auto answer = post("validateCodeURL", headers);
        EXPECT_EQ(bodyOf(answer).getInt("ec"), c.ec) << c.code;
        EXPECT_EQ(field(answer, kHeaderIdentityToken).has_value(), c.headers) << c.code;
    }
    EXPECT_EQ(server_->requests("validateCodeURL")[0].header("security-code"), "482913");
}

TEST_F(IdentityServerTest, DroppedAnswerClosesTheConnection) {
    IdentityServer::Answer drop;
    drop.drop = true;
    server_->setAnswer("checkInURL", drop);
    auto a = wire::postPlist(server_->urlForKey("checkInURL"), {});
    EXPECT_FALSE(a.ok());
    EXPECT_EQ(server_->requests("checkInURL").size(), 1u);
}

std::string pair(const std::string& a, const std::string& b) {
    const std::string t = a + ":" + b;
    return security::base64Encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(t.data()), t.size()));
}

TEST_F(IdentityServerTest, JudgesCredentialsAgainstWhatItHandedOut) {
    auto headers = server_->signInHeaders(kUser);
    ASSERT_FALSE(headers.empty());
    auto issued = *server_->issuedTokens(kUser);
    using C = IdentityServer::Request::Credentials;
    struct Case {
        const char* name;
        std::string header;
        std::string value;
        C expected;
    } cases[] = {
        {"identity token", "Authorization", "Basic " + pair(kAltDSID, issued.identityToken), C::Valid},
        {"heartbeat token", "Authorization", "Heartbeat " + pair(kAltDSID, issued.heartbeatToken), C::Valid},
        {"short-lived token", "X-Quillon-Short-Lived-Token", pair(kAltDSID, issued.identityToken), C::Valid},
        {"heartbeat as identity", "Authorization", "Basic " + pair(kAltDSID, issued.heartbeatToken), C::Invalid},
        {"stale token", "Authorization", "Basic " + pair(kAltDSID, "it-0000"), C::Invalid},
        {"other account", "Authorization", "Heartbeat " + pair("000999-wren", issued.heartbeatToken), C::Invalid},
        {"not base64", "Authorization", "Basic ***", C::Invalid},
        {"none", "X-Wren-Trace", "1", C::None},
    };
    for (const auto& c : cases) {
        server_->clearRequests();
        post("checkInURL", {{c.header, c.value}});
        auto r = server_->requests("checkInURL");
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].credentials, c.expected) << c.name;
        EXPECT_EQ(r[0].credentialsAccount, c.expected == C::Valid ? kUser : "") << c.name;
    }
}

TEST_F(IdentityServerTest, RequiredAuthorizationRefusesRequestsWithoutValidCredentials) {
    IdentityServer::Options options;
    options.requireAuthorization = true;
    server_.reset();
    server_ = std::make_unique<IdentityServer>(options);
    IdentityServer::Account account;
    account.username = kUser;
    account.password = "hazel-7-lantern";
    account.altDSID = kAltDSID;
    server_->addAccount(account);
    server_->signInHeaders(kUser);
    const auto issued = *server_->issuedTokens(kUser);
    EXPECT_EQ(post("checkInURL").status, 401);
    EXPECT_EQ(post("checkInURL", {{"Authorization", "Heartbeat " + pair(kAltDSID, "hb-0")}}).status, 401);
    EXPECT_EQ(post("checkInURL", {{"Authorization", "Heartbeat " + pair(kAltDSID, issued.heartbeatToken)}}).status, 200);
    // The altDSID alone no longer names the account.
    EXPECT_EQ(post("tokenUpgradeURL", {{"X", kAltDSID}}).status, 401);
    auto upgraded = post("tokenUpgradeURL", {{"X-Quillon-Short-Lived-Token", pair(kAltDSID, issued.identityToken)}});
    EXPECT_EQ(upgraded.status, 200);
    EXPECT_EQ(bodyOf(upgraded).getInt("ec"), 0);
    // Pages and the sign-in itself take none.
    EXPECT_EQ(post("RecalloURL").status, 200);
}

TEST(IdentityServerRequestTest, ReadsRequestsAsTheyArrive) {
    struct Case {
        std::string bytes;
        bool error;
        bool complete;
        std::string path;
        std::string body;
    } cases[] = {
        {"POST /basicAuthURL HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloEXTRA", false, true, "/basicAuthURL", "hello"},
        {"GET /RecalloURL?prs_account_nm=a HTTP/1.1\r\nHost: x\r\n\r\n", false, true, "/RecalloURL", ""},
        {"POST /checkInURL HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", false, false, "", ""},
        {"POST /checkInURL HTTP/1.1\r\nContent-Le", false, false, "", ""},
        {"POST /checkInURL HTTP/1.1\r\nContent-Length: -3\r\n\r\n", true, false, "", ""},
        {"POST /checkInURL HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", true, false, "", ""},
        {"POST /checkInURL HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", true, false, "", ""},
        {"\x16\x03\x01\x02\x01\r\n\r\n", true, false, "", ""},
    };
    for (const auto& c : cases) {
        auto r = parseIdentityServerRequest(std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
        ASSERT_EQ(!r.ok(), c.error) << c.bytes;
        if (c.error) continue;
        ASSERT_EQ(r->has_value(), c.complete) << c.bytes;
        if (!c.complete) continue;
        EXPECT_EQ((*r)->request.path, c.path);
        EXPECT_EQ(text((*r)->request.body), c.body);
        EXPECT_EQ((*r)->consumed, c.bytes.size() - (c.body.empty() ? 0 : 5));
    }
}

}  // namespace
}  // namespace kestros::account::testing
