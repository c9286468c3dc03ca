#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>

#include "kestros/security/CertificateRequest.h"
#include "kestros/security/Key.h"
#include "kestros/security/Status.h"

namespace kestros::security {
namespace {

using Bytes = std::vector<uint8_t>;

Key generate(KeyType type) {
    auto key = type == KeyType::Rsa ? Key::generateRsa(2048) : Key::generateEcP256();
    EXPECT_TRUE(key.ok());
    return std::move(key).value();
}

class KeyTypeTest : public ::testing::TestWithParam<KeyType> {};

TEST_P(KeyTypeTest, SignatureVerifiesAndAlteredDataDoesNot) {
    Key key = generate(GetParam());
    EXPECT_EQ(key.type(), GetParam());
    EXPECT_EQ(key.bits(), GetParam() == KeyType::Rsa ? 2048 : 256);
    Bytes data = {'h', 'e', 'l', 'l', 'o'};
    auto sig = key.sign(DigestAlgorithm::Sha256, data);
    ASSERT_TRUE(sig.ok());
    EXPECT_TRUE(key.verify(DigestAlgorithm::Sha256, data, *sig).ok());

    // The exported public key alone verifies, and only the original data.
    auto pub = Key::publicKeyFromDer(key.publicKeyDer());
    ASSERT_TRUE(pub.ok());
    EXPECT_FALSE(pub->hasPrivateKey());
    EXPECT_TRUE(pub->verify(DigestAlgorithm::Sha256, data, *sig).ok());
    data[0] ^= 1;
    auto bad = pub->verify(DigestAlgorithm::Sha256, data, *sig);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(statusOf(bad.error()), errSecVerifyFailed);
    EXPECT_FALSE(pub->sign(DigestAlgorithm::Sha256, data).ok());
}

TEST_P(KeyTypeTest, PemFormsRoundTrip) {
    Key key = generate(GetParam());
    std::string pem = key.publicKeyPem();
    EXPECT_EQ(pem.rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
    auto pub = Key::publicKeyFromPem(pem);
    ASSERT_TRUE(pub.ok());
    EXPECT_EQ(pub->publicKeyDer(), key.publicKeyDer());

    auto priv = key.privateKeyPem();
    ASSERT_TRUE(priv.ok());
    auto back = Key::privateKeyFromPem(*priv);
    ASSERT_TRUE(back.ok());
    Bytes data = {1, 2, 3};
    auto sig = back->sign(DigestAlgorithm::Sha384, data);
    ASSERT_TRUE(sig.ok());
    EXPECT_TRUE(key.verify(DigestAlgorithm::Sha384, data, *sig).ok());
}

TEST_P(KeyTypeTest, CertificateRequestParsesBackWithSubjectAndValidSignature) {
    Key key = generate(GetParam());
    auto pem = certificateRequestPem({{"CN", "relay-identity"}, {"O", "Quillon"}, {"C", "US"}}, key);
    ASSERT_TRUE(pem.ok());
    EXPECT_EQ(pem->rfind("-----BEGIN CERTIFICATE REQUEST-----", 0), 0u);

    BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
    X509_REQ* req = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(req, nullptr);
    EVP_PKEY* reqKey = X509_REQ_get0_pubkey(req);
    ASSERT_NE(reqKey, nullptr);
    EXPECT_EQ(X509_REQ_verify(req, reqKey), 1);
    char cn[64] = {};
    X509_NAME_get_text_by_NID(X509_REQ_get_subject_name(req), NID_commonName, cn, sizeof cn);
    EXPECT_STREQ(cn, "relay-identity");
    unsigned char* der = nullptr;
    int len = i2d_PUBKEY(reqKey, &der);
    EXPECT_EQ(Bytes(der, der + len), key.publicKeyDer());
    OPENSSL_free(der);
    X509_REQ_free(req);
}

INSTANTIATE_TEST_SUITE_P(Types, KeyTypeTest, ::testing::Values(KeyType::Rsa, KeyType::EcP256),
                         [](const auto& info) { return info.param == KeyType::Rsa ? "Rsa" : "EcP256"; });

TEST(KeyTest, RejectsBadInput) {
    EXPECT_EQ(statusOf(Key::generateRsa(1024).error()), errSecParam);
    EXPECT_EQ(statusOf(Key::publicKeyFromDer(Bytes{0x30, 0x03, 0x02, 0x01}).error()), errSecDecode);
    EXPECT_FALSE(Key::publicKeyFromPem("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n").ok());
    EXPECT_FALSE(Key::privateKeyFromPem("not a key").ok());
    Key key = generate(KeyType::EcP256);
    EXPECT_EQ(statusOf(certificateRequestPem({}, key).error()), errSecParam);
    EXPECT_EQ(statusOf(certificateRequestPem({{"XX", "v"}}, key).error()), errSecParam);
    EXPECT_EQ(statusOf(certificateRequestPem({{"CN", "v"}}, key.publicKey()).error()), errSecParam);
}

}  // namespace
}  // namespace kestros::security
