// AES-128-GCM with caller-laid-out IV and tag: a published known answer, and every kind of
// tampering refused.
#include <gtest/gtest.h>

#include "kestros/security/Aes128Gcm.h"
#include "kestros/security/Encoding.h"
#include "kestros/security/Status.h"

namespace kestros::security {
namespace {

std::vector<uint8_t> hex(const char* text) { return *hexDecode(text); }

TEST(Aes128Gcm, MatchesKnownAnswer) {
    // The published GCM test vector 4 (key feffe9..., 60-byte plaintext, 20-byte AAD).
    auto key = hex("feffe9928665731c6d6a8f9467308308");
    auto iv = hex("cafebabefacedbaddecaf888");
    auto plain = hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
                     "b16aedf5aa0de657ba637b39");
    auto aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    auto out = aes128GcmEncrypt(key, iv, plain, aad);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(hexEncode(out->ciphertext),
              "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b39"
              "6a0aac973d58e091");
    EXPECT_EQ(hexEncode(out->tag), "5bc94fbc3221a5db94fae95ae7121a47");
    auto back = aes128GcmDecrypt(key, iv, out->ciphertext, out->tag, aad);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, plain);
}

TEST(Aes128Gcm, RefusesAnyAlteredPart) {
    auto key = hex("000102030405060708090a0b0c0d0e0f");
    auto iv = hex("101112131415161718191a1b");
    std::vector<uint8_t> plain = {'r', 'e', 'c', 'o', 'r', 'd'};
    std::vector<uint8_t> aad = {'a', 'a', 'd'};
    auto out = aes128GcmEncrypt(key, iv, plain, aad);
    ASSERT_TRUE(out.ok());
    auto failsWith = [&](std::vector<uint8_t> k, std::vector<uint8_t> v, std::vector<uint8_t> c,
                         std::array<uint8_t, 16> t, std::vector<uint8_t> a) {
        auto r = aes128GcmDecrypt(k, v, c, t, a);
        return !r.ok() && r.error().code() == errSecAuthFailed;
    };
    auto c = out->ciphertext;
    c[0] ^= 1;
    EXPECT_TRUE(failsWith(key, iv, c, out->tag, aad));
    auto t = out->tag;
    t[15] ^= 0x80;
    EXPECT_TRUE(failsWith(key, iv, out->ciphertext, t, aad));
    auto v = iv;
    v[11] ^= 1;
    EXPECT_TRUE(failsWith(key, v, out->ciphertext, out->tag, aad));
    EXPECT_TRUE(failsWith(key, iv, out->ciphertext, out->tag, {'a', 'a', 'e'}));
    auto k = key;
    k[0] ^= 1;
    EXPECT_TRUE(failsWith(k, iv, out->ciphertext, out->tag, aad));
}

TEST(Aes128Gcm, RefusesWrongSizes) {
    std::vector<uint8_t> key32(32), key16(16), iv12(12), iv16(16);
    EXPECT_EQ(aes128GcmEncrypt(key32, iv12, {}).error().code(), errSecParam);
    EXPECT_EQ(aes128GcmEncrypt(key16, iv16, {}).error().code(), errSecParam);
    std::vector<uint8_t> shortTag(12);
    EXPECT_EQ(aes128GcmDecrypt(key16, iv12, {}, shortTag).error().code(), errSecParam);
}

}  // namespace
}  // namespace kestros::security
