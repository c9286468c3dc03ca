// RSA PKCS#1 v1.5 over a caller's SHA-1 digest, PKCS#1 key DER, and the streamed file digest.
#include <gtest/gtest.h>

#include <fstream>

#include "kestros/security/Digest.h"
#include "kestros/security/Encoding.h"
#include "kestros/security/RsaDigest.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros::security;

namespace {

// Exercises signing and verifying with a SHA-1 digest that the caller has already computed, and
// hashing a file into the same kind of digest. The signature tests share one RSA key and take it
// through signing, export as DER, import and verification, then change one input at a time to see
// each refused. The file test compares the hash of a file on disk with the hash of the same bytes
// in memory.
class RsaDigestTest : public kestros::testing::DeviceTest {
protected:
    static const Key& key() {
        // Made at the first call and kept for the whole run, because generating 2048-bit RSA is
        // slow. Tests get it as const, so none can alter it for the next.
        static const Key* k = new Key(*Key::generateRsa(2048));
        return *k;
    }
};

TEST_F(RsaDigestTest, SignedDigestVerifiesThroughItsPkcs1PublicKey) {
    const Bytes digest = kestros::security::digest(DigestAlgorithm::Sha1, std::string_view("versions"));
    auto signature = signRsaSha1Digest(key(), digest);
    ASSERT_TRUE(signature);
    const auto der = rsaPublicKeyPkcs1Der(key());
    ASSERT_FALSE(der.empty());
    auto pub = rsaPublicKeyFromPkcs1Der(der);
    ASSERT_TRUE(pub);
    EXPECT_FALSE(pub->hasPrivateKey());
    EXPECT_TRUE(verifyRsaSha1Digest(*pub, digest, *signature));
    // The SubjectPublicKeyInfo form is taken too.
    auto spki = rsaPublicKeyFromPkcs1Der(key().publicKeyDer());
    ASSERT_TRUE(spki);
    EXPECT_TRUE(verifyRsaSha1Digest(*spki, digest, *signature));
}

TEST_F(RsaDigestTest, RefusesChangedDigestSignatureOtherKeyAndBadInput) {
    const Bytes digest = kestros::security::digest(DigestAlgorithm::Sha1, std::string_view("versions"));
    auto signature = *signRsaSha1Digest(key(), digest);
    Bytes otherDigest = digest;
    // Flipping one bit keeps the length right, so the refusal has to come from the comparison and
    // not from a size check.
    otherDigest[0] ^= 1;
    Bytes otherSignature = signature;
    otherSignature.back() ^= 1;
    auto other = *Key::generateRsa(2048);
    auto ec = *Key::generateEcP256();
    EXPECT_FALSE(verifyRsaSha1Digest(key(), otherDigest, signature));
    EXPECT_FALSE(verifyRsaSha1Digest(key(), digest, otherSignature));
    EXPECT_FALSE(verifyRsaSha1Digest(other, digest, signature));
    EXPECT_FALSE(verifyRsaSha1Digest(ec, digest, signature));
    // A SHA-1 digest has 20 bytes, so 19 is one too short.
    EXPECT_FALSE(verifyRsaSha1Digest(key(), Bytes(19, 0), signature));
    EXPECT_FALSE(verifyRsaSha1Digest(key(), digest, {}));
    EXPECT_FALSE(signRsaSha1Digest(key().publicKey(), digest));
    EXPECT_FALSE(rsaPublicKeyFromPkcs1Der(Bytes{0x30, 0x03, 0x02, 0x01, 0x01}));
    EXPECT_FALSE(rsaPublicKeyFromPkcs1Der({}));
}

TEST_F(RsaDigestTest, FileDigestStreamsWholeFileAndFailsForMissingFile) {
    const auto path = root() / "ten-thousand";
    std::string content(10000, 'x');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is hashed.
    std::ofstream(path, std::ios::binary) << content;
    auto d = sha1OfFile(path);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, kestros::security::digest(DigestAlgorithm::Sha1, std::string_view(content)));
    std::ofstream(root() / "empty", std::ios::binary);
    // An empty file is valid input and gives the SHA-1 of no bytes; an empty optional is kept for
    // failure, as with the missing file below.
    EXPECT_EQ(hexEncode(*sha1OfFile(root() / "empty")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_FALSE(sha1OfFile(root() / "missing"));
}

}  // namespace
