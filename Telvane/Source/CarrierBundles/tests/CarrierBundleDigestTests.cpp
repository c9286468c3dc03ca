// The file digest of a bundle archive: streamed in full, each failure named in the system log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Telvane/Source/CarrierBundles/CarrierBundleDigest.h"
#include "kestros/log/Sink.h"
#include "kestros/root/Root.h"
#include "kestros/security/Digest.h"
#include "kestros/testing/DeviceTest.h"

namespace {

class CarrierBundleDigestTest : public kestros::testing::DeviceTest {};

TEST_F(CarrierBundleDigestTest, FileDigestCoversEveryChunkAndNamesItsFailures) {
    const auto dir = kestros::root::path("/var/tmp/digest");
    std::filesystem::create_directories(dir);
    // 10000 bytes: two full chunks and a short one.
    std::string content;
    for (int i = 0; i < 10000; ++i) content.push_back(static_cast<char>('a' + i % 26));
    const std::string file = (dir / "archive.zip").string();
    std::ofstream(file, std::ios::binary) << content;
    // The reference is computed in one call over the text in memory, so a chunk lost, repeated or
    // cut short while streaming gives a different digest.
    const auto expected = kestros::security::digest(kestros::security::DigestAlgorithm::Sha1, std::string_view(content));
    auto [status, digest] = computeFileDigest(file);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), digest.begin()));

    auto capture = kestros::log::CaptureSink::install();
    struct Case {
        std::string path;
        const char* error;
    };
    // The folder exists but cannot be read as a file, so it must end in another error code than
    // the missing path.
    const Case cases[] = {{(dir / "missing.zip").string(), "Error CB1"}, {dir.string(), "Error CB3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Without this, a message from the case before could satisfy the check.
        capture->clear();
        EXPECT_EQ(computeFileDigest(c.path).first, -1);
        EXPECT_TRUE(capture->contains(c.error));
    }
    capture->uninstall();
}

TEST_F(CarrierBundleDigestTest, IntegerArraysAreSortedExactly) {
    namespace plist = kestros::plist;
    // The key and the values stay the same between two calls that are compared, so the digests can
    // differ only through the order of the array.
    auto d = [](std::initializer_list<plist::Value> a) {
        return computeDictionaryDigest(plist::Value::dictionary({{"k", plist::Value::array(a)}}));
    };
    // Beyond 2^53 a double no longer tells neighbours apart.
    const int64_t big = int64_t(1) << 53;
    // As doubles, 2^53 and 2^53 + 1 are the same number. A comparison through doubles would call
    // them equal and could let the input order reach the digest.
    EXPECT_EQ(d({plist::Value(big + 1), plist::Value(big)}).second, d({plist::Value(big), plist::Value(big + 1)}).second);
    // This is 2^64 - 1, beyond the range of int64_t. It and its lower neighbour both round to 2^64
    // as doubles.
    const uint64_t top = ~uint64_t(0);
    EXPECT_EQ(d({plist::Value(top), plist::Value(top - 1)}).second, d({plist::Value(top - 1), plist::Value(top)}).second);
    EXPECT_EQ(d({2, 1}).second, d({1, 2}).second);
    // Two failed digests could also compare equal, so the status is checked as well.
    EXPECT_EQ(d({2, 1}).first, 0);
}

TEST_F(CarrierBundleDigestTest, TextsThatAreNotUtf8FailTheDigest) {
    namespace plist = kestros::plist;
    const std::string bad = "caf\xc3";  // cut inside a character
    EXPECT_EQ(computeDictionaryDigest(plist::Value::dictionary({{"k", plist::Value(bad)}})).first, -1);
    EXPECT_EQ(computeDictionaryDigest(plist::Value::dictionary({{bad, 1}})).first, -1);
    // The bad text follows a good one, so the check must go through the whole array. The line
    // above covers a bad key.
    EXPECT_EQ(computeDictionaryDigest(plist::Value::dictionary({{"k", plist::Value::array({"ok", plist::Value(bad)})}})).first,
              -1);
    // The same lead byte with its second byte is a whole character, so bytes above 0x7f are not
    // refused as such.
    EXPECT_EQ(computeDictionaryDigest(plist::Value::dictionary({{"k", plist::Value("caf\xc3\xa9")}})).first, 0);
}

}  // namespace
