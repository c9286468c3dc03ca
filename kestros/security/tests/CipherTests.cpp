#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kestros/security/Cipher.h"
#include "kestros/security/Encoding.h"
#include "kestros/security/Status.h"

namespace kestros::security {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(AesGcmTest, MatchesKnownAnswerForZeroKeyAndNonce) {
    // AES-256-GCM with an all-zero key and nonce over one zero block.
    Bytes key(32, 0), plain(16, 0);
    std::array<uint8_t, 12> nonce{};
    auto box = aesGcmSealWithNonce(key, nonce, plain);
    ASSERT_TRUE(box.ok());
    EXPECT_EQ(hexEncode(box->ciphertext), "cea7403d4d606b6e074ec5d3baf39d18");
    EXPECT_EQ(hexEncode(box->tag), "d0d1c8a799996bf0265b98b5d48ab919");
}

TEST(AesGcmTest, RoundTripsThroughCombinedForm) {
    Bytes key(32, 7), aad = {1, 2, 3};
    std::string text = "correct horse battery staple";
    auto box = aesGcmSeal(key, Bytes(text.begin(), text.end()), aad);
    ASSERT_TRUE(box.ok());
    Bytes stored = box->combined();
    EXPECT_EQ(stored.size(), 12 + text.size() + 16);
    auto parsed = SealedBox::fromCombined(stored);
    ASSERT_TRUE(parsed.ok());
    auto opened = aesGcmOpen(key, *parsed, aad);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(std::string(opened->begin(), opened->end()), text);
}

TEST(AesGcmTest, FreshNonceEachSeal) {
    Bytes key(32, 1), plain = {9, 9, 9};
    auto a = aesGcmSeal(key, plain), b = aesGcmSeal(key, plain);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a->nonce, b->nonce);
    EXPECT_NE(a->ciphertext, b->ciphertext);
}

TEST(AesGcmTest, DetectsEveryKindOfTampering) {
    Bytes key(32, 3), aad = {'r', 'o', 'w'};
    auto sealed = aesGcmSeal(key, Bytes{'s', 'e', 'c', 'r', 'e', 't'}, aad);
    ASSERT_TRUE(sealed.ok());
    struct Case {
        const char* what;
        std::function<void(SealedBox&, Bytes&, Bytes&)> alter;
    } cases[] = {
        {"ciphertext", [](SealedBox& b, Bytes&, Bytes&) { b.ciphertext[0] ^= 1; }},
        {"tag", [](SealedBox& b, Bytes&, Bytes&) { b.tag[15] ^= 0x80; }},
        {"nonce", [](SealedBox& b, Bytes&, Bytes&) { b.nonce[0] ^= 1; }},
        {"associated data", [](SealedBox&, Bytes&, Bytes& a) { a[0] = 'x'; }},
        {"missing associated data", [](SealedBox&, Bytes&, Bytes& a) { a.clear(); }},
        {"key", [](SealedBox&, Bytes& k, Bytes&) { k[31] ^= 1; }},
        {"truncated ciphertext", [](SealedBox& b, Bytes&, Bytes&) { b.ciphertext.pop_back(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SealedBox box = *sealed;
        Bytes k = key, a = aad;
        c.alter(box, k, a);
        auto opened = aesGcmOpen(k, box, a);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(statusOf(opened.error()), errSecAuthFailed);
    }
}

TEST(AesGcmTest, RejectsBadKeySizeAndShortBox) {
    auto box = aesGcmSeal(Bytes(16, 0), Bytes{1});
    ASSERT_FALSE(box.ok());
    EXPECT_EQ(statusOf(box.error()), errSecParam);
    auto parsed = SealedBox::fromCombined(Bytes(27, 0));
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(statusOf(parsed.error()), errSecDecode);
}

}  // namespace
}  // namespace kestros::security
