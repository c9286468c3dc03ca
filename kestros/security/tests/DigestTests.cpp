#include <gtest/gtest.h>

#include <string>

#include "kestros/security/Digest.h"
#include "kestros/security/Encoding.h"
#include "kestros/security/Random.h"

namespace kestros::security {
namespace {

std::span<const uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

struct DigestCase {
    DigestAlgorithm algorithm;
    const char* input;
    const char* hex;
};

TEST(DigestTest, MatchesKnownAnswers) {
    const DigestCase cases[] = {
        {DigestAlgorithm::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {DigestAlgorithm::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DigestAlgorithm::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {DigestAlgorithm::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {DigestAlgorithm::Sha384, "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {DigestAlgorithm::Sha512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        Bytes d = digest(c.algorithm, std::string_view(c.input));
        EXPECT_EQ(hexEncode(d), c.hex);
        EXPECT_EQ(d.size(), digestSize(c.algorithm));
    }
}

TEST(DigestTest, IncrementalHasherMatchesOneShotAndRestarts) {
    Hasher h(DigestAlgorithm::Sha256);
    h.update(std::string_view("a"));
    h.update(std::string_view("bc"));
    EXPECT_EQ(hexEncode(h.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexEncode(h.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(HmacTest, MatchesKnownAnswers) {
    // The "Jefe" vectors of the HMAC test suites.
    const DigestCase cases[] = {
        {DigestAlgorithm::Md5, "", "750c783e6ab0b503eaa86e310a5db738"},
        {DigestAlgorithm::Sha1, "", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {DigestAlgorithm::Sha256, "", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {DigestAlgorithm::Sha512, "",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
         "caeab1a34d4a6b4b636e070a38bce737"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(hexEncode(hmac(c.algorithm, bytesOf("Jefe"), bytesOf("what do ya want for nothing?"))), c.hex);
    }
}

TEST(ConstantTimeEqualTest, ComparesContentAndLength) {
    const uint8_t a[] = {1, 2, 3}, b[] = {1, 2, 4};
    EXPECT_TRUE(constantTimeEqual(a, a));
    EXPECT_FALSE(constantTimeEqual(a, b));
    EXPECT_FALSE(constantTimeEqual(std::span(a, 2), a));
}

TEST(RandomTest, GivesRequestedSizeAndDiffersBetweenCalls) {
    auto a = randomBytes(32), b = randomBytes(32);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(*a, *b);
    EXPECT_FALSE(randomBytes(size_t(1) << 40).ok());
}

TEST(EncodingTest, Base64RoundTripsAndWraps) {
    struct Case {
        const char* plain;
        const char* encoded;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode(bytesOf(c.plain)), c.encoded);
        auto back = base64Decode(c.encoded);
        ASSERT_TRUE(back);
        EXPECT_EQ(std::string(back->begin(), back->end()), c.plain);
    }
    EXPECT_EQ(base64Encode(bytesOf("foobar"), 4), "Zm9v\nYmFy");
    EXPECT_TRUE(base64Decode("Zm9v\nYmFy\n"));
}

TEST(EncodingTest, RejectsMalformedText) {
    for (const char* bad : {"Zg=", "Z", "Zm9v!", "Zg==Zg==", "Zg==="})
        EXPECT_FALSE(base64Decode(bad)) << bad;
    for (const char* bad : {"abc", "zz", "0g"}) EXPECT_FALSE(hexDecode(bad)) << bad;
    auto h = hexDecode("00FFa5");
    ASSERT_TRUE(h);
    EXPECT_EQ(*h, (Bytes{0x00, 0xff, 0xa5}));
}

}  // namespace
}  // namespace kestros::security
