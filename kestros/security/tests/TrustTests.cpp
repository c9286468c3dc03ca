// Chains judged under the SSL server policy against the device's anchors, and the test CA that
// issues the relay's leaves.
#include <gtest/gtest.h>

#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/security/TestCertificateAuthority.h"
#include "kestros/security/Trust.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros::security;

namespace {

// Builds trust objects from freshly issued leaf certificates and checks how they evaluate under
// the SSL policy. Each test gets its own authority from SetUp, issues a leaf, and supplies the
// root either through the anchors file under the test's device root or directly on the trust
// object. The remaining cases cover malformed certificates, missing arguments and reading the
// public key out of a leaf.
class TrustTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        auto created = TestCertificateAuthority::create();
        ASSERT_TRUE(created);
        // A fresh authority per test means that a root written by one test cannot vouch for a leaf
        // of another.
        ca = std::make_unique<TestCertificateAuthority>(std::move(*created));
    }
    TrustRef trustFor(const CertificateDer& der, std::optional<std::string> host) {
        TrustRef trust;
        // The chain holds the leaf alone, so evaluation can succeed only if the issuing root is
        // found among the anchors. EXPECT is used because ASSERT cannot return from a function
        // that yields a value.
        EXPECT_EQ(Trust::create({certificateCreateWithData(der)}, policyCreateSSL(true, std::move(host)), &trust), 0);
        return trust;
    }
    void writeAnchors(const std::string& pem) {
        // The folder has to exist before the anchors file can be written into it. ASSERT here
        // leaves only this helper, not the test that called it.
        ASSERT_TRUE(kestros::root::createDirectories(kestros::root::path("/System/Library/Kestros")));
        ASSERT_TRUE(kestros::root::writeFileAtomically(kestros::root::path(kTrustAnchorsPath), pem));
    }
    std::unique_ptr<TestCertificateAuthority> ca;
};

TEST_F(TrustTest, AnchorsComeFromTheDeviceRootOnly) {
    auto leaf = ca->issue({.dnsNames = {"relay.tallowmere.test"}});
    ASSERT_TRUE(leaf);
    // No anchors file: nothing is trusted, not even by the build machine's own store.
    EXPECT_EQ(trustFor(leaf->der, "relay.tallowmere.test")->evaluate(), TrustResult::RecoverableTrustFailure);
    writeAnchors(ca->rootPem());
    // A second trust object is built after the anchors are written, so the result does not depend
    // on whether the first one keeps what it found.
    auto trust = trustFor(leaf->der, "relay.tallowmere.test");
    EXPECT_EQ(trust->evaluate(), TrustResult::Unspecified);
    EXPECT_EQ(trust->result(), TrustResult::Unspecified);
    EXPECT_TRUE(trust->failureReason().empty());
}

TEST_F(TrustTest, HostNameIsCheckedOnlyWhenGiven) {
    auto leaf = ca->issue({.dnsNames = {"relay.tallowmere.test", "alt.tallowmere.test"}});
    ASSERT_TRUE(leaf);
    writeAnchors(ca->rootPem());
    EXPECT_EQ(trustFor(leaf->der, "alt.tallowmere.test")->evaluate(), TrustResult::Unspecified);
    // With no host the same leaf passes on its chain alone, although no name was compared.
    EXPECT_EQ(trustFor(leaf->der, std::nullopt)->evaluate(), TrustResult::Unspecified);
    auto wrong = trustFor(leaf->der, "elsewhere.test");
    EXPECT_EQ(wrong->evaluate(), TrustResult::RecoverableTrustFailure);
    EXPECT_FALSE(wrong->failureReason().empty());
}

TEST_F(TrustTest, AsyncEvaluationReportsOnTheGivenQueue) {
    auto leaf = ca->issue({.dnsNames = {"relay.tallowmere.test"}, .extendedValidation = true});
    ASSERT_TRUE(leaf);
    auto trust = trustFor(leaf->der, "relay.tallowmere.test");
    // The root is handed over in memory, so this test needs no anchors file. It has to be set
    // before evaluation starts.
    trust->setAnchorCertificates({certificateCreateWithData(ca->rootDer())});
    EXPECT_FALSE(trust->copyResultDetails());
    std::optional<TrustResult> got;
    ASSERT_EQ(trust->evaluateAsync(kestros::dispatch::Queue::main(), [&](const TrustRef&, TrustResult r) { got = r; }), 0);
    // Even on the main queue the callback does not run inside evaluateAsync; it waits until
    // drain() runs the queue. The lambda holds got by reference, so got must outlive that call.
    EXPECT_FALSE(got);
    drain();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, TrustResult::Unspecified);
    auto details = trust->copyResultDetails();
    ASSERT_TRUE(details);
    EXPECT_TRUE(details->extendedValidation);
    EXPECT_EQ(details->organization, "Tallowmere Relay Works");
    EXPECT_EQ(trust->evaluateAsync(nullptr, [](auto&&...) {}), errSecParam);
}

TEST_F(TrustTest, CertificatesMustBeWholeDer) {
    auto leaf = ca->issue({.dnsNames = {"relay.tallowmere.test"}});
    ASSERT_TRUE(leaf);
    EXPECT_TRUE(certificateCreateWithData(leaf->der));
    auto longer = leaf->der;
    // The certificate itself is still intact; one byte after its end is enough for refusal.
    longer.push_back(0);
    EXPECT_FALSE(certificateCreateWithData(longer));
    EXPECT_FALSE(certificateCreateWithData(CertificateDer(leaf->der.begin(), leaf->der.begin() + 40)));
    EXPECT_FALSE(certificateCreateWithData({}));
    TrustRef trust;
    EXPECT_EQ(Trust::create({}, policyCreateSSL(true, std::nullopt), &trust), errSecParam);
    EXPECT_EQ(Trust::create({certificateCreateWithData(leaf->der)}, nullptr, &trust), errSecParam);
}

TEST_F(TrustTest, KeysOfBothKinds) {
    auto rsa = ca->issue({.dnsNames = {"a.test"}});
    auto ec = ca->issue({.dnsNames = {"b.test"}, .ecKey = true});
    ASSERT_TRUE(rsa && ec);
    auto rsaKey = trustFor(rsa->der, std::nullopt)->copyKey();
    ASSERT_TRUE(rsaKey);
    EXPECT_EQ(rsaKey->algorithm, kKeyAlgorithmRsa);
    // 2048 bits are 256 bytes. DER would put a zero byte before a modulus whose top bit is set,
    // making 257, so this also shows that the padding is removed.
    EXPECT_EQ(rsaKey->modulus.size(), 256u);
    // The usual exponent 65537, big-endian: 1 * 65536 + 0 * 256 + 1.
    EXPECT_EQ(rsaKey->exponent, (std::vector<uint8_t>{0x01, 0x00, 0x01}));
    auto ecKey = trustFor(ec->der, std::nullopt)->copyKey();
    ASSERT_TRUE(ecKey);
    EXPECT_EQ(ecKey->algorithm, kKeyAlgorithmEc);
    EXPECT_EQ(ecKey->namedCurve, kNamedCurveP256);
    // An uncompressed P-256 point is the marker 0x04 followed by X and Y of 32 bytes each: 1 + 32
    // + 32 = 65.
    ASSERT_EQ(ecKey->keyBits.size(), 65u);
    EXPECT_EQ(ecKey->keyBits[0], 0x04);
}

}  // namespace
