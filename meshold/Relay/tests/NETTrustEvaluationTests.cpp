// Chains judged for a host name on the trust queue, with the verdict and the key fields that
// come back on the caller's queue.
#include <gtest/gtest.h>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/security/TestCertificateAuthority.h"
#include "kestros/security/Trust.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Relay/NETTrustEvaluation.h"

namespace q = kestros::qpc;
namespace sec = kestros::security;

namespace {

q::qpc_object_t chainOf(const std::vector<sec::CertificateDer>& ders) {
    q::qpc_object_t chain = q::qpc_array_create();
    for (const auto& d : ders) q::qpc_array_append_value(chain, q::qpc_data_create(d.data(), d.size()));
    return chain;
}

struct Outcome {
    bool called = false;
    NETTrustRef trust;
    int32_t verdict = -1;
    q::qpc_object_t keys;
};

class TrustEvaluationTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        auto created = sec::TestCertificateAuthority::create();
        ASSERT_TRUE(created);
        ca = std::make_unique<sec::TestCertificateAuthority>(std::move(*created));
        // The device's anchors, as the platform reads them.
        ASSERT_TRUE(kestros::root::createDirectories(kestros::root::path("/System/Library/Kestros")));
        ASSERT_TRUE(kestros::root::writeFileAtomically(kestros::root::path(sec::kTrustAnchorsPath), ca->rootPem()));
    }
    void TearDown() override {
        NETTrustEvaluation::setAnchorsForTesting({});
        DeviceTest::TearDown();
    }
    sec::TestLeaf leaf(sec::TestLeafOptions options) {
        auto issued = ca->issue(options);
        EXPECT_TRUE(issued);
        return issued ? *issued : sec::TestLeaf{};
    }
    int32_t evaluate(const q::qpc_object_t& chain, const char* host, Outcome* out) {
        q::qpc_object_t name = host ? q::qpc_string_create(host) : nullptr;
        const int32_t status = NETTrustEvaluation::evaluateTrustForCertificate(
            chain, name, kestros::dispatch::Queue::main(), [out](const NETTrustRef& t, int32_t v, const q::qpc_object_t& k) {
                out->called = true;
                out->trust = t;
                out->verdict = v;
                out->keys = k;
            });
        drain();
        return status;
    }
    std::unique_ptr<sec::TestCertificateAuthority> ca;
};

TEST_F(TrustEvaluationTest, TrustedRsaLeafGivesModulusExponentAndVerdictZero) {
    auto rsa = leaf({.dnsNames = {"relay.tallowmere.test"}});
    Outcome out;
    ASSERT_EQ(evaluate(chainOf({rsa.der, ca->rootDer()}), "relay.tallowmere.test", &out), 0);
    ASSERT_TRUE(out.called);
    EXPECT_EQ(out.verdict, 0);
    ASSERT_TRUE(out.keys);
    EXPECT_NE(q::qpc_dictionary_get_value(out.keys, kNETTrustKeyModulus), nullptr);
    const auto exponent = q::qpc_dictionary_get_value(out.keys, kNETTrustKeyExponent);
    ASSERT_NE(exponent, nullptr);
    const auto* e = static_cast<const uint8_t*>(q::qpc_data_get_bytes_ptr(exponent));
    ASSERT_EQ(q::qpc_data_get_length(exponent), 3u);
    EXPECT_EQ((e[0] << 16) | (e[1] << 8) | e[2], 65537);
    EXPECT_EQ(q::qpc_data_get_length(q::qpc_dictionary_get_value(out.keys, kNETTrustKeyModulus)), 256u);
    EXPECT_EQ(q::qpc_dictionary_get_value(out.keys, kNETTrustKeyBits), nullptr);
}

TEST_F(TrustEvaluationTest, EcLeafGivesCurveAndBitsWithoutModulus) {
    auto ec = leaf({.dnsNames = {"relay.tallowmere.test"}, .ecKey = true});
    Outcome out;
    ASSERT_EQ(evaluate(chainOf({ec.der}), "relay.tallowmere.test", &out), 0);
    ASSERT_TRUE(out.keys);
    EXPECT_EQ(out.verdict, 0);
    EXPECT_EQ(q::qpc_dictionary_get_int64(out.keys, kNETTrustKeyNamedCurve), sec::kNamedCurveP256);
    EXPECT_EQ(q::qpc_data_get_length(q::qpc_dictionary_get_value(out.keys, kNETTrustKeyBits)), 65u);
    EXPECT_EQ(q::qpc_dictionary_get_value(out.keys, kNETTrustKeyModulus), nullptr);
}

// A chain the platform does not trust still hands back the key; only the verdict changes.
TEST_F(TrustEvaluationTest, UntrustedChainsKeepKeyFieldsWithVerdictFour) {
    auto other = sec::TestCertificateAuthority::create("Marrowdale Other Root");
    ASSERT_TRUE(other);
    auto stranger = other->issue({.dnsNames = {"relay.tallowmere.test"}});
    ASSERT_TRUE(stranger);
    auto good = leaf({.dnsNames = {"relay.tallowmere.test"}});
    auto expired = leaf({.dnsNames = {"relay.tallowmere.test"}, .notBefore = 1000000000, .lifetimeSeconds = 86400});
    struct Case {
        const char* what;
        sec::CertificateDer der;
        const char* host;
    } cases[] = {
        {"unknown root", stranger->der, "relay.tallowmere.test"},
        {"wrong host", good.der, "other.tallowmere.test"},
        {"expired", expired.der, "relay.tallowmere.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome out;
        ASSERT_EQ(evaluate(chainOf({c.der}), c.host, &out), 0);
        ASSERT_TRUE(out.called);
        EXPECT_EQ(out.verdict, 4);
        ASSERT_TRUE(out.keys);
        EXPECT_NE(q::qpc_dictionary_get_value(out.keys, kNETTrustKeyModulus), nullptr);
    }
}

TEST_F(TrustEvaluationTest, MalformedInputsAreRefusedBeforeEvaluation) {
    auto good = leaf({.dnsNames = {"relay.tallowmere.test"}});
    q::qpc_object_t notData = q::qpc_array_create();
    q::qpc_array_append_value(notData, q::qpc_string_create("certificate"));
    const uint8_t junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    q::qpc_object_t brokenCert = chainOf({good.der, sec::CertificateDer(junk, junk + sizeof junk)});
    struct Case {
        const char* what;
        q::qpc_object_t chain;
        q::qpc_object_t name;
        int32_t status;
    } cases[] = {
        {"chain not an array", q::qpc_string_create("x"), q::qpc_string_create("h"), -50},
        {"name not a string", chainOf({good.der}), q::qpc_int64_create(3), -50},
        {"empty chain", q::qpc_array_create(), q::qpc_string_create("h"), -108},
        {"element not data", notData, q::qpc_string_create("h"), -108},
        {"one element unreadable", brokenCert, q::qpc_string_create("h"), -108},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool called = false;
        EXPECT_EQ(NETTrustEvaluation::evaluateTrustForCertificate(c.chain, c.name, kestros::dispatch::Queue::main(),
                                                                  [&](auto&&...) { called = true; }),
                  c.status);
        drain();
        EXPECT_FALSE(called);
    }
}

TEST_F(TrustEvaluationTest, VerdictMapping) {
    const std::pair<int32_t, int32_t> table[] = {{0, 4}, {1, 0}, {3, 4}, {4, 0}, {5, 4}, {6, 4}, {7, 4}};
    for (auto [result, verdict] : table) EXPECT_EQ(NETTrustEvaluation::verdictForTrustResult(result), verdict) << result;
}

// The details the relay reads: extended validation only for a verified chain with the policy.
TEST_F(TrustEvaluationTest, DetailsCarryExtendedValidationAndOrganization) {
    auto ev = leaf({.dnsNames = {"relay.tallowmere.test"}, .organization = "Quenby Relay Guild", .extendedValidation = true});
    auto plain = leaf({.dnsNames = {"relay.tallowmere.test"}});
    auto other = sec::TestCertificateAuthority::create("Marrowdale Other Root");
    ASSERT_TRUE(other);
    auto strangerEv = other->issue({.dnsNames = {"relay.tallowmere.test"}, .extendedValidation = true});
    ASSERT_TRUE(strangerEv);
    struct Case {
        const char* what;
        sec::CertificateDer der;
        bool ev;
    } cases[] = {{"ev", ev.der, true}, {"plain", plain.der, false}, {"ev under an unknown root", strangerEv->der, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome out;
        ASSERT_EQ(evaluate(chainOf({c.der}), "relay.tallowmere.test", &out), 0);
        ASSERT_TRUE(out.trust);
        auto details = out.trust->copyResultDetails();
        ASSERT_TRUE(details);
        EXPECT_EQ(details->extendedValidation, c.ev);
    }
    Outcome out;
    evaluate(chainOf({ev.der}), "relay.tallowmere.test", &out);
    EXPECT_EQ(out.trust->copyResultDetails()->organization, "Quenby Relay Guild");
}

TEST_F(TrustEvaluationTest, EvaluationsRunOnTheNamedSerialQueue) {
    auto queue = NETTrustEvaluation::getTrustEvaluationQueue();
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->label(), "com.quillon.meshold.trustEvaluation");
    EXPECT_EQ(queue->kind(), kestros::dispatch::QueueKind::Serial);
    EXPECT_EQ(queue, NETTrustEvaluation::getTrustEvaluationQueue());
}

}  // namespace
