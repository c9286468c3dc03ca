#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ostream>
#include <string>

#include "kestros/security/CertificateRequest.h"
#include "kestros/security/Key.h"
#include "kestros/security/Status.h"

namespace kestros::security {

// Readable in the test list instead of the enum's bytes (found by argument lookup, so here and
// not in the unnamed namespace).
static void PrintTo(KeyType type, std::ostream* os) { *os << (type == KeyType::Rsa ? "RSA" : "EC P-256"); }

namespace {

using Bytes = std::vector<uint8_t>;

// A fixed 2048-bit RSA test key (PKCS#8): making one takes long, and only the signature test
// needs a fresh one.
constexpr const char* kRsaTestKeyPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIIEvgIBADANBgkqhkiG9w0BAQEFAASCBKgwggSkAgEAAoIBAQC2twabyu6yCnW6\n"
    "HAf9rbRLhNbeNbsA2wpr2+cYsclL+DxBJdKg3drxYYB1BRQzpr77qMKIJsO6JkkS\n"
    "cmfGQDbl+AICd6XWkSI/KflrJ/ys7icgXiOHuC2qr7G5bdJZ7mGF7HwdcLxzdlvi\n"
    "YkUU90H1M2rWKR/8eVTGbn+p7cwa9lDJS4OAJW+uLKmnAYKAitU/ZF9zI+A+Eiyr\n"
    "b520g0cAofxXflMS1ov9PY279EzGBifBmXYJFOUwGzhpGhkEhUDK+AkD4iaFyIsN\n"
    "Y2Rv5UJARKXwipNfE/UIOU064XcQMBJGyCmHQQ+JbOiXhSZQu89j4KJA4yqDqKTZ\n"
    "SvoHpKlfAgMBAAECggEAUpbdkltC1NB8kYDtLcIwPniPxUalPkhEaCewyI1IT6In\n"
    "3kzR7ewKdNRdQ8flb0l+h3OrZu6ax1BZ9FApT0gkaIPXqLTbjebxg3qeJs0e3i4S\n"
    "GoPi7IyYe9BJ9ebJz+O8SlRwb8BPNqO3+dbwof733fV9Y8uYDT/szXsSEsYN3dtX\n"
    "3MK9Ikxn6RrZHgR8b6eySpGceF56udDH6Q29x/31bP+a+oxOljaFB01YDvtTXSqK\n"
    "GGurJ26LtmOn+CbM8TwUGqMyu1ChN0gcyvcYTeEmwxtWCMXVJpD/sBBKS5PU6iU+\n"
    "//OPUppPXQqp+yeU1GF0c6NuEaM895PaWj3Kpr1mdQKBgQDqB2uaHTIu087vcsHc\n"
    "rJ/z3LB+gJuqrEfGd8r5sL5lUhUToGzmfsHvbSQzWsKI8vyccwihjtm3BNyFmP+C\n"
    "gA5Z6yyVliVJQvXGPufv93vMip46TpI5voF8c4je7l+Xz2N6w+MewqloLWMAyEiT\n"
    "WHYECZi4PclNYb/RpJDr72YgnQKBgQDH3lb/FNdQCD4+T/C6Hy+zIwE/j+qvmP5V\n"
    "nGXHBUVKZQ5axb1GCBUnZ0SHU715RqtoK3OuO3xZ5II6BQhQaAP4xzKVR0dXDO4n\n"
    "abuhgMBs2pR1D1iXDLOD2Ef3QC/2AdRUTWs2S5NzJsU98rcGKBJ9T+uhiGkxyxdf\n"
    "5u+9IA07KwKBgQDMggt/s3/E+AbfrFLIunlUq0f4Y/6kWMSoJMrVA6R9+gq9CfXg\n"
    "PmjPB3sY/Xj+IAir1sJ2G9UZYEAs5xRxP+JKpX5igcC3krIfuZ0JUCV5CrFWlo6l\n"
    "s1qIHJZA6eHTUcHG6CMzIDzV8sOPTXZOfIE06gXxCt08p+zuEHcsFhoS6QKBgQCi\n"
    "Xo08UrkManXud1DwU0+T7vcfpRIaL2dHM3Q3d5+v7WL4+TVnhD9zMGCqs6v0ryWm\n"
    "zc3/mJHQEWR+MAJuF+JKI8GDJlHddUKwQCRO8uLgS75ZTutAYvAfRwBH7BxKdXgC\n"
    "OJbFmCYkYTXRurFXTgyfQuMA6mnTKtNFdL4EXdqB2wKBgDkHApsnD7Iaq9yKtkoa\n"
    "g/GgGRi0Y+pjFEL94fQrUj91S6SJ5g0g3S5FE4zabWtUj87T/QMBCN67y53siIZk\n"
    "KmYISoCK4rERN5gEng4vW/9OwAbhti684LvVBvTLOTP+/Kg6gHfhAHgqThZlVDvU\n"
    "ibaRrWy9vrDveDK1vDuKHK5z\n"
    "-----END PRIVATE KEY-----\n";

Key generate(KeyType type) {
    auto key = type == KeyType::Rsa ? Key::generateRsa(2048) : Key::generateEcP256();
    EXPECT_TRUE(key.ok());
    return std::move(key).value();
}

// The fixed key for RSA, a fresh one for EC (cheap to make).
Key fixedOrFresh(KeyType type) {
    if (type != KeyType::Rsa) return generate(type);
    auto key = Key::privateKeyFromPem(kRsaTestKeyPem);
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
    Key key = fixedOrFresh(GetParam());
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
    Key key = fixedOrFresh(GetParam());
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
