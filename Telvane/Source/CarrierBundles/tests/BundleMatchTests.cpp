// Bundle names, scores, the supported-devices check, carrier-ID matching and ranking.
#include <gtest/gtest.h>

#include <filesystem>

#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/CarrierBundles/BundleMatch.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleTypes.h"
#include "Telvane/Source/CarrierBundles/tests/CarrierBundleFixture.h"
#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "Telvane/Source/Entitlements/EntitlementLogMasking.h"

namespace plist = kestros::plist;
namespace fs = std::filesystem;

namespace {

class BundleMatchTest : public cbtest::CarrierBundleTest {
protected:
    // Puts a listing of the system location into the content cache, in the order given.
    void cacheListing(std::initializer_list<const char*> names) {
        std::vector<plist::Value> list;
        for (const char* n : names) list.emplace_back(std::string(n));
        std::string key = systemLocation();
        while (key.size() > 1 && key.back() == '/') key.pop_back();
        setCarrierBundlePreference(key, plist::Value::array(std::move(list)));
    }
    std::string named(const BundleMatchCandidate& c) { return fs::path(c.candidate).filename().string(); }
};

plist::Value sim(std::initializer_list<plist::Entry> extra = {}) {
    plist::Dictionary d;
    d.set(kMatchIMSI, plist::Value("310410123456789"));
    for (const auto& [k, v] : extra) d.set(k, v);
    return d.freeze();
}

TEST_F(BundleMatchTest, ScoreTable) {
    struct Case {
        const char* name;
        plist::Value info;
        double score;
    };
    const Case cases[] = {
        {"310410", sim(), 53.6},
        {"310410_GID1-ab", sim({{kMatchGID1, "ABCD"}}), 68.6},
        {"310410_GID1-ab", sim(), 0},
        {"310410_GID1-ab", sim({{kMatchGID1, "CD"}}), 0},
        {"310410", sim({{kMatchGID1, "AB"}, {kMatchGID2, "01"}}), 53.6},
        {"310410_GID2-01_GID1-02", sim({{kMatchGID1, "02FF"}, {kMatchGID2, "01"}}), 83.6},
        {"310410_ID-8901", sim(), 0},
        {"310410_ID-8901", sim({{kMatchICCID, "89014103211118510720"}}), 63.6},
        {"310410_XYZ", sim(), 53.6},
        {"310", sim(), 50 + 9 * 3.0 / 15},
        {"310411", sim(), 0},
        {"Unknown.bundle", plist::Value::dictionary({{kMatchIMSI, "Unknown.bundle"}}), 59},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parseCarrierBundleName(c.name);
        ASSERT_TRUE(parsed);
        EXPECT_NEAR(scoreCarrierBundleName(*parsed, c.info), c.score, 1e-9);
    }
    EXPECT_FALSE(parseCarrierBundleName(""));
    // The first occurrence of a tag wins.
    EXPECT_EQ(parseCarrierBundleName("1_GID1-A_gid1-B")->getString(kMatchGID1), "A");
}

TEST_F(BundleMatchTest, PrefixAndBootstrapInformation) {
    EXPECT_EQ(copyMatchPrefix(sim({{kMatchCarrierID, "1187"}})), "1187");
    EXPECT_EQ(copyMatchPrefix(sim()), "310410123456789");
    EXPECT_FALSE(copyMatchPrefix(plist::Value::dictionary({{kMatchIMSI, 5}})));
    EXPECT_EQ(makeBootstrapMatchingInfo(sim()).getString(kMatchIMSI), "bs-310410123456789");
    const plist::Value odd = plist::Value::dictionary({{kMatchIMSI, 5}});
    EXPECT_EQ(makeBootstrapMatchingInfo(odd), odd);
}

TEST_F(BundleMatchTest, SupportedDevicesFile) {
    const std::string product = getProductType();
    ASSERT_FALSE(product.empty());
    const std::string prefix = product.substr(0, std::min<size_t>(3, product.size()));
    struct Case {
        const char* name;
        plist::Value file;
        bool allowed;
    };
    const Case cases[] = {
        {"prefix any case", plist::Value::dictionary({{"SupportedDevices", plist::Value::array({plist::Value(prefix)})}}), true},
        {"exact only", plist::Value::dictionary({{"SupportedDevicesExactMatch", plist::Value::array({plist::Value(prefix)})}}),
         product == prefix},
        {"other device", plist::Value::dictionary({{"SupportedDevices", plist::Value::array({"Nothing9"})}}), false},
        {"no lists", plist::Value::dictionary({{"Other", 1}}), true},
        {"override replaces both lists",
         plist::Value::dictionary({{"SupportedDevices", plist::Value::array({plist::Value(prefix)})},
                                   {"SupportedSIMOverrides",
                                    plist::Value::dictionary({{"310410", plist::Value::dictionary(
                                                                                    {{"SupportedDevicesExactMatch",
                                                                                      plist::Value::array({"Nothing9"})}})}})}}),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = makeBundle(systemLocation(), "310410", "com.example", "1.0", plist::Value::dictionary({}));
        writePlist(dir + "/supported_devices.plist", c.file);
        EXPECT_EQ(isCandidateSupportedOnDevice(dir), c.allowed);
    }
    const std::string plain = makeBundle(systemLocation(), "310", "com.example3", "1.0", plist::Value::dictionary({}));
    EXPECT_TRUE(isCandidateSupportedOnDevice(plain));
}

TEST_F(BundleMatchTest, CarrierIdNeedsAUniqueCandidate) {
    const plist::Value info = plist::Value::dictionary({{kMatchCarrierID, "1187"}});
    const plist::Value one = plist::Value::dictionary({{"1187", 1}, {"22", 2}});
    auto m = findBestMatchInCollection(std::string("1187"), info, one, true);
    EXPECT_EQ(m.allowedMatch.candidate, "1187");
    EXPECT_EQ(m.cookieMatch.score, 50.0);
    const plist::Value two = plist::Value::dictionary({{"11", 1}, {"1187", 2}});
    m = findBestMatchInCollection(std::string("1187"), info, two, true);
    EXPECT_TRUE(m.allowedMatch.empty());
    EXPECT_TRUE(m.cookieMatch.empty());
}

TEST_F(BundleMatchTest, LocationSearchScoresValidBundlesAndFirstWinsATie) {
    makeBundle(systemLocation(), "310410", "com.a", "1.0", plist::Value::dictionary({}));
    makeBundle(systemLocation(), "310410_GID1-AB", "com.b", "1.0", plist::Value::dictionary({}));
    fs::create_directories(systemLocation() + "/310");  // no Info.plist: not a bundle
    auto m = findBestMatch(std::string("310410123456789"), sim({{kMatchGID1, "ABCD"}}), systemLocation(), false);
    EXPECT_EQ(fs::path(m.allowedMatch.candidate).filename(), "310410_GID1-AB");
    m = findBestMatch(std::string("310410123456789"), sim(), systemLocation(), false);
    EXPECT_EQ(fs::path(m.allowedMatch.candidate).filename(), "310410");
    // A listing read back from preferences cannot name a path outside the location.
    EXPECT_FALSE(findCarrierBundleCandidates("310", "")) ;
}

TEST_F(BundleMatchTest, RankingByScoreThenVersionThenCookie) {
    const std::string a = makeBundle(systemLocation(), "1.bundle", "com.a", "10.9", plist::Value::dictionary({}));
    const std::string b = makeBundle(userLocation(), "1.bundle", "com.a", "10.10", plist::Value::dictionary({}));
    EXPECT_TRUE(isBetterBundleMatch({a, 50, false}, {a, 51, false}));
    EXPECT_FALSE(isBetterBundleMatch({a, 51, false}, {a, 50, false}));
    EXPECT_TRUE(isBetterBundleMatch({a, 50, false}, {b, 50, false}));
    EXPECT_FALSE(isBetterBundleMatch({b, 50, false}, {a, 50, false}));
    EXPECT_TRUE(isBetterBundleMatch({a, 50, true}, {a, 50, false}));
    EXPECT_FALSE(isBetterBundleMatch({a, 50, false}, {a, 50, true}));
}

TEST_F(BundleMatchTest, UnsupportedBetterBundleIsOnlyTheCookieMatch) {
    makeBundle(systemLocation(), "310410", "com.a", "1.0", plist::Value::dictionary({}));
    const std::string better = makeBundle(systemLocation(), "310410_GID1-AB", "com.b", "1.0", plist::Value::dictionary({}));
    writePlist(better + "/supported_devices.plist",
               plist::Value::dictionary({{"SupportedDevices", plist::Value::array({"Nothing9"})}}));
    cacheListing({"310410", "310410_GID1-AB"});  // the new file breaks the seal: keep the scan out of it
    const auto info = sim({{kMatchGID1, "ABCD"}});
    auto m = findBestMatch(std::string("310410123456789"), info, systemLocation(), false);
    EXPECT_EQ(named(m.allowedMatch), "310410");
    EXPECT_NEAR(m.allowedMatch.score, 53.6, 1e-9);
    EXPECT_EQ(named(m.cookieMatch), "310410_GID1-AB");
    EXPECT_NEAR(m.cookieMatch.score, 68.6, 1e-9);
    // Skipping the device check lets the better bundle be the allowed one too.
    m = findBestMatch(std::string("310410123456789"), info, systemLocation(), true);
    EXPECT_EQ(named(m.allowedMatch), "310410_GID1-AB");
}

TEST_F(BundleMatchTest, FirstListedCandidateWinsATie) {
    // Both names score 53.6: the unparsable part does not count.
    makeBundle(systemLocation(), "310410", "com.a", "1.0", plist::Value::dictionary({}));
    makeBundle(systemLocation(), "310410_XYZ", "com.b", "1.0", plist::Value::dictionary({}));
    struct Case {
        std::initializer_list<const char*> listing;
        const char* winner;
    };
    const Case cases[] = {{{"310410_XYZ", "310410"}, "310410_XYZ"}, {{"310410", "310410_XYZ"}, "310410"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.winner);
        cacheListing(c.listing);
        const auto m = findBestMatch(std::string("310410123456789"), sim(), systemLocation(), false);
        EXPECT_EQ(named(m.allowedMatch), c.winner);
        EXPECT_EQ(named(m.cookieMatch), c.winner);
    }
}

TEST_F(BundleMatchTest, InvalidBetterScoringEntryIsIgnored) {
    makeBundle(systemLocation(), "310410", "com.a", "1.0", plist::Value::dictionary({}));
    fs::create_directories(systemLocation() + "/310410_GID1-AB");  // no Info.plist: not a bundle
    cacheListing({"310410_GID1-AB", "310410"});
    const auto m = findBestMatch(std::string("310410123456789"), sim({{kMatchGID1, "ABCD"}}), systemLocation(), false);
    EXPECT_EQ(named(m.allowedMatch), "310410");
    EXPECT_EQ(named(m.cookieMatch), "310410");
}

TEST_F(BundleMatchTest, CachedListingCannotNameAPathOutsideTheLocation) {
    makeBundle(systemLocation(), "310410", "com.a", "1.0", plist::Value::dictionary({}));
    cacheListing({"310_/../../outside", "", ".", "310410_a/b", "310410"});
    std::string base = systemLocation();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const auto candidates = findCarrierBundleCandidates("310410123456789", systemLocation());
    ASSERT_TRUE(candidates);
    EXPECT_EQ(*candidates, std::vector<std::string>{base + "/310410"});
}

TEST_F(BundleMatchTest, MatchPrefixIsLoggedMasked) {
    auto capture = carrier::testing::LogCapture::attach();
    makeBundle(systemLocation(), "310410", "com.a", "1.0", plist::Value::dictionary({}));
    const std::string imsi = "310410123456789";
    findBestMatch(imsi, sim(), systemLocation(), false);
    findBestMatchInCollection(imsi, sim(), plist::Value::dictionary({{"310410", 1}}), false);
    drain();
    const std::string masked = entitlements::maskIdentifier(imsi);
    EXPECT_TRUE(capture->contains("Provided match prefix to search based on SIM information: " + masked));
    EXPECT_TRUE(capture->contains("Searching for candidates matching prefix: " + masked));
    for (const auto& line : capture->lines()) EXPECT_EQ(line.find(imsi), std::string::npos) << line;
}

}  // namespace
