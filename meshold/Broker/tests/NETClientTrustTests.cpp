// Request 500 from a client process: the chain and host name in, the verdict and the server's
// key fields out, or an error at once for a request that cannot be evaluated.
#include <algorithm>

#include <gtest/gtest.h>

#include "BrokerTestSupport.h"
#include "kestros/security/TestCertificateAuthority.h"
#include "meshold/Relay/NETTrustEvaluation.h"

using namespace brokertest;
namespace sec = kestros::security;

namespace {

class ClientTrustTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        auto created = sec::TestCertificateAuthority::create();
        ASSERT_TRUE(created);
        ca = std::make_unique<sec::TestCertificateAuthority>(std::move(*created));
        NETTrustEvaluation::setAnchorsForTesting({ca->rootDer()});
    }
    void TearDown() override {
        NETTrustEvaluation::setAnchorsForTesting({});
        BrokerTest::TearDown();
    }
    q::qpc_object_t chainOf(std::initializer_list<sec::CertificateDer> ders) {
        auto chain = q::qpc_array_create();
        for (const auto& d : ders) q::qpc_array_append_value(chain, q::qpc_data_create(d.data(), d.size()));
        return chain;
    }
    sec::CertificateDer leaf(const char* host, bool ec = false) {
        auto issued = ca->issue({.dnsNames = {host}, .ecKey = ec});
        EXPECT_TRUE(issued);
        return issued ? issued->der : sec::CertificateDer{};
    }
    std::unique_ptr<sec::TestCertificateAuthority> ca;
};

TEST_F(ClientTrustTest, MalformedRequestsAreAnsweredAtOnce) {
    auto& peer = connect(5100);
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, q::qpc_object_t>> keys;
        int64_t error;
        const char* line;
    } cases[] = {
        {"no subject", {{"tls_cert_chain", chainOf({leaf("a.tallowmere.test")})}}, -50,
         "certificate validation failed for NULL with error -50"},
        {"no chain", {{"tls_cert_subject_name", str("b.tallowmere.test")}}, -50,
         "certificate validation failed for b.tallowmere.test with error -50"},
        {"chain not an array", {{"tls_cert_chain", str("x")}, {"tls_cert_subject_name", str("c.tallowmere.test")}}, -50,
         "certificate validation failed for c.tallowmere.test with error -50"},
        {"unreadable certificate",
         {{"tls_cert_chain", chainOf({sec::CertificateDer{0x30, 0x00}})}, {"tls_cert_subject_name", str("d.tallowmere.test")}},
         -108, "certificate validation failed for d.tallowmere.test with error -108"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto entries = c.keys;
        entries.push_back({"type", u64(500)});
        auto reply = request(peer, entries);
        ASSERT_TRUE(reply);
        EXPECT_EQ(q::qpc_dictionary_get_uint64(reply, "type"), 10000u);
        EXPECT_EQ(q::qpc_get_type(q::qpc_dictionary_get_value(reply, "error")), q::QPC_TYPE_INT64);
        EXPECT_EQ(q::qpc_dictionary_get_int64(reply, "error"), c.error);
        EXPECT_TRUE(logs().contains(c.line));
    }
}

TEST_F(ClientTrustTest, VerdictAndKeyFields) {
    auto& peer = connect(5101);
    struct Case {
        const char* what;
        sec::CertificateDer der;
        const char* host;
        int64_t verdict;
        bool rsa;
    } cases[] = {
        {"trusted RSA", leaf("relay.tallowmere.test"), "relay.tallowmere.test", 0, true},
        {"untrusted name still gives the key", leaf("relay.tallowmere.test"), "elsewhere.test", 4, true},
        {"EC leaf", leaf("relay.tallowmere.test", true), "relay.tallowmere.test", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = request(peer, {{"type", u64(500)},
                                    {"tls_cert_chain", chainOf({c.der, ca->rootDer()})},
                                    {"tls_cert_subject_name", str(c.host)}});
        ASSERT_TRUE(reply);
        EXPECT_EQ(q::qpc_dictionary_get_value(reply, "error"), nullptr);
        EXPECT_EQ(q::qpc_dictionary_get_int64(reply, "tls_cert_trust_result"), c.verdict);
        EXPECT_EQ(q::qpc_dictionary_get_value(reply, "tls_public_key_modulus") != nullptr, c.rsa);
        EXPECT_EQ(q::qpc_dictionary_get_value(reply, "tls_public_key_exponent") != nullptr, c.rsa);
        EXPECT_EQ(q::qpc_dictionary_get_value(reply, "tls_ec_named_curve") != nullptr, !c.rsa);
        EXPECT_EQ(q::qpc_dictionary_get_value(reply, "tls_public_key_bits") != nullptr, !c.rsa);
    }
}

// A key of a kind the evaluation cannot describe gives the verdict alone; no key at all gives an
// empty reply.
TEST_F(ClientTrustTest, KeysThatCannotBeDescribed) {
    auto& peer = connect(5103);
    auto issued = ca->issue({.dnsNames = {"relay.tallowmere.test"}, .ed25519Key = true});
    ASSERT_TRUE(issued);
    auto reply = request(peer, {{"type", u64(500)},
                                {"tls_cert_chain", chainOf({issued->der, ca->rootDer()})},
                                {"tls_cert_subject_name", str("relay.tallowmere.test")}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(q::qpc_dictionary_get_value(reply, "error"), nullptr);
    EXPECT_TRUE(q::qpc_dictionary_get_value(reply, "tls_cert_trust_result"));
    for (const char* key : {"tls_public_key_modulus", "tls_public_key_exponent", "tls_ec_named_curve", "tls_public_key_bits"})
        EXPECT_EQ(q::qpc_dictionary_get_value(reply, key), nullptr) << key;
    EXPECT_TRUE(logs().contains("unknown algorithm ID"));
}

TEST_F(ClientTrustTest, ALeafWithoutAReadablePublicKeyGetsTheEmptyReply) {
    auto& peer = connect(5104);
    auto issued = ca->issue({.dnsNames = {"relay.tallowmere.test"}});
    ASSERT_TRUE(issued);
    // The key's algorithm made unknown: the certificate still parses, its key does not.
    std::vector<uint8_t> der = issued->der;
    const std::vector<uint8_t> rsaEncryption = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
    auto at = std::search(der.begin(), der.end(), rsaEncryption.begin(), rsaEncryption.end());
    ASSERT_NE(at, der.end());
    at[rsaEncryption.size() - 1] = 0x7f;
    auto reply = request(peer, {{"type", u64(500)},
                                {"tls_cert_chain", chainOf({der, ca->rootDer()})},
                                {"tls_cert_subject_name", str("relay.tallowmere.test")}});
    ASSERT_TRUE(reply) << "answered all the same";
    EXPECT_EQ(q::qpc_dictionary_get_count(reply), 0u) << "no verdict without a key dictionary";
    EXPECT_TRUE(logs().contains("no public key from"));
    EXPECT_TRUE(logs().contains("payload is nil"));
}

TEST_F(ClientTrustTest, ABrokerGoneDuringEvaluationGetsNoAnswer) {
    auto& peer = connect(5102);
    auto message = dictionary({{"type", u64(500)},
                               {"tls_cert_chain", chainOf({leaf("relay.tallowmere.test")})},
                               {"tls_cert_subject_name", str("relay.tallowmere.test")}});
    peer.broker->handleRequest(message);
    peer.broker->handleRemove();
    peer.broker.reset();
    NETClient::resetForTesting();
    drain();
    EXPECT_TRUE(logs().contains("client is gone during async certificate validation operation"));
}

}  // namespace
