/*
 * Tests the country cache against plist tables written into the default bundle folder of the test
 * device, then the bounded cache and the network-code rules by themselves. The recurring method is
 * to look a code up, rewrite the table with a different answer and look again: the old answer
 * proves a cached value, the new one a fresh read. Most cache tests use the fixture's own cache_,
 * which is not connected to the bundle event and so gets its changes by direct calls. One test
 * uses the shared instance and fires the real event.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/Utilities/IsoMccCache.h"
#include "kestros/plist/Serialization.h"
#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "kestros/testing/DeviceTest.h"

namespace plist = kestros::plist;

namespace {

class IsoMccCacheTest : public kestros::testing::DeviceTest {
protected:
    // The folder is the one the shared instance reads too, so a table written by a test serves
    // both caches.
    void SetUp() override {
        DeviceTest::SetUp();
        capture_ = carrier::testing::LogCapture::attach();
        dir_ = CarrierBundleHandler::instance().getDefaultBundleDirectory();
        ASSERT_FALSE(dir_.empty());
        std::filesystem::create_directories(dir_);
    }
    void writeTable(const char* file, const plist::Value& value) {
        ASSERT_TRUE(plist::writeFile(dir_ + "/" + file, value, plist::Format::Xml).ok());
    }
    void writeMccTable(std::vector<plist::Entry> entries) {
        writeTable("MCC2ISO.plist", plist::Value::dictionary(std::move(entries)));
    }
    bool logged(std::string_view text) {
        // Queued work has to run first, or a line still on its way would be missed.
        drain();
        return capture_->contains(text);
    }
    std::shared_ptr<carrier::testing::LogCapture> capture_;
    // dir_ is declared after cache_ and filled in SetUp; that works because the provider reads it
    // only when a table is loaded.
    IsoMccCache cache_{[this] { return dir_; }};
    std::string dir_;
};

TEST_F(IsoMccCacheTest, DefaultBundleLivesInTheMobileLibrary) {
    EXPECT_EQ(dir_, (root() / "var/mobile/Library/CarrierDefault.bundle").string());
}

TEST_F(IsoMccCacheTest, AMissIsRememberedAndTheTableIsNotReadAgain) {
    writeMccTable({{"310", "us"}});
    EXPECT_EQ(cache_.lookup("999"), "");
    writeMccTable({{"310", "us"}, {"999", "zz"}});
    EXPECT_EQ(cache_.lookup("999"), "");
    // "310" was not asked before, so this answer comes from the second table and shows that the
    // rewritten file is readable.
    EXPECT_EQ(cache_.lookup("310"), "us");
}

TEST_F(IsoMccCacheTest, HoldsFiveMccsAndAHitDoesNotRefresh) {
    writeMccTable({{"310", "us"}, {"208", "fr"}, {"262", "de"}, {"234", "gb"}, {"214", "es"}, {"222", "it"}});
    EXPECT_EQ(cache_.lookup("310"), "us");
    writeMccTable({{"310", "xx"}, {"208", "fr"}, {"262", "de"}, {"234", "gb"}, {"214", "es"}, {"222", "it"}});
    // With "310" these four fill the five places without pushing anything out.
    for (const char* mcc : {"208", "262", "234", "214"}) cache_.lookup(mcc);
    EXPECT_EQ(cache_.lookup("310"), "us") << "still cached: four others asked";
    cache_.lookup("222");  // the fifth other pushes out the oldest, the hit above did not refresh it
    EXPECT_EQ(cache_.lookup("310"), "xx");
}

TEST_F(IsoMccCacheTest, NumericLookupKeepsAllDigits) {
    writeMccTable({{"123", "aa"}, {"310", "us"}});
    EXPECT_EQ(cache_.lookup(310u), "us");
    // The table has "123" on purpose: an answer of "aa" would mean the last digit had been cut
    // off.
    EXPECT_EQ(cache_.lookup(1234u), "");
}

TEST_F(IsoMccCacheTest, BadTablesGiveTheDefaultAnswer) {
    // Root not a dictionary, wrong value types, a broken file, no file.
    writeTable("MCC2ISO.plist", plist::Value::array({"310", "us"}));
    EXPECT_EQ(cache_.lookup("310"), "");
    // "us" has a string where an array is expected, and "ca" has a number among its strings; the
    // first gives nothing, the second only loses the number.
    writeTable("ISO2MCC.plist", plist::Value::dictionary({{"us", "310"}, {"ca", plist::Value::array({"302", 7, "303"})}}));
    EXPECT_TRUE(cache_.lookupMccs("us").empty());
    EXPECT_EQ(cache_.lookupMccs("ca"), (std::vector<std::string>{"302", "303"}));
    {
        // The temporary stream is closed at the end of this statement, so the cut-off file is
        // complete on disk before the lookup.
        std::ofstream(dir_ + "/EUISO.plist") << "<plist><dict><key>eu-countries";
    }
    EXPECT_FALSE(cache_.isEuCountry("fr"));
    EXPECT_TRUE(logged("Failed to load the file: "));
}

// The first file lacks the "eu-countries" key, which leaves an empty set in place. The second file
// has "fr" but stays unread until a change other than NoChange arrives, so the same question is
// asked three times with the answer false before it turns true.
TEST_F(IsoMccCacheTest, EuListIsReadOncePerBundle) {
    writeTable("EUISO.plist", plist::Value::dictionary({{"other", 1}}));
    EXPECT_FALSE(cache_.isEuCountry("fr"));
    writeTable("EUISO.plist", plist::Value::dictionary({{"eu-countries", plist::Value::array({"fr", 3, "de"})}}));
    EXPECT_FALSE(cache_.isEuCountry("fr"));
    cache_.handleBundleChange(BundleChangeType::kBundleChangeTypeNoChange);
    EXPECT_FALSE(cache_.isEuCountry("fr"));
    cache_.handleBundleChange(BundleChangeType::kBundleChangeTypeUnknown);
    EXPECT_TRUE(cache_.isEuCountry("fr"));
    EXPECT_FALSE(cache_.isEuCountry("FR")) << "codes are used exactly as spelled";
}

TEST_F(IsoMccCacheTest, BundleChangeEmptiesTheCaches) {
    writeMccTable({{"310", "us"}});
    EXPECT_EQ(cache_.lookup("310"), "us");
    writeMccTable({{"310", "pr"}});
    cache_.handleBundleChange(BundleChangeType::kBundleChangeTypeNoChange);
    EXPECT_EQ(cache_.lookup("310"), "us");
    cache_.handleBundleChange(BundleChangeType::kBundleChangeTypeUpdate);
    EXPECT_EQ(cache_.lookup("310"), "pr");
}

TEST_F(IsoMccCacheTest, SharedCacheForgetsOnTheDefaultBundleEvent) {
    // Taken before any event is fired, since the first call to instance() is what connects the
    // slot.
    IsoMccCache& shared = IsoMccCache::instance();
    // The shared instance outlives each test, so answers left by an earlier one are cleared first.
    event::carrier::default_bundle_setup.fire(BundleChangeType::kBundleChangeTypeInitialSetUp);
    // The slot runs on a queue; without draining, the next lookup could come before the caches are
    // emptied.
    drain();
    writeMccTable({{"310", "us"}});
    EXPECT_EQ(shared.lookup("310"), "us");
    writeMccTable({{"310", "pr"}});
    event::carrier::default_bundle_setup.fire(BundleChangeType::kBundleChangeTypeNoChange);
    drain();
    EXPECT_EQ(shared.lookup("310"), "us");
    event::carrier::default_bundle_setup.fire(BundleChangeType::kBundleChangeTypeCarrierChange);
    drain();
    EXPECT_EQ(shared.lookup("310"), "pr");
}

// The loader would give 5, so -1 shows that the default is returned without asking it.
TEST(BoundedCacheTest, ZeroCapacityNeverLoads) {
    int loads = 0;
    BoundedCache<int> cache(0, -1, [&](const std::string&) { ++loads; return std::optional<int>(5); });
    EXPECT_EQ(cache.get("a"), -1);
    EXPECT_EQ(loads, 0);
}

// The short IMSIs test missing digits: "33011" lacks the sixth character and fails against "110",
// "72207" is settled by two digits, and "310" needs none. "738020" has the right digits in the
// wrong order for "002".
TEST(ThreeDigitMncTest, FromImsi) {
    struct Case { unsigned mcc; const char* imsi; bool three; };
    const Case cases[] = {
        {334, "334020123456789", true}, {334, "334030123456789", false},
        {405, "405025123456789", true}, {405, "405045123456789", true}, {405, "405015123456789", false},
        {405, "405480000000000", false}, {405, "40532", true}, {405, nullptr, true},
        {310, "310", true}, {310, nullptr, true}, {208, "208150000000000", false},
        {722, "72207", false}, {722, "722310000000000", true},
        {330, "330110", true}, {330, "33011", false}, {738, "738002", true}, {738, "738020", false},
        {101, "101FAC", true}, {101, "101123", false}, {0, "000FAC", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isThreeDigitMncCountry(c.mcc, c.imsi), c.three) << c.mcc << " " << (c.imsi ? c.imsi : "(null)");
}

// The 405 rows sit on both sides of each limit: 24 and 25, then 48, 70 and 71. For 316 the country
// decides alone, so even code 0 answers true.
TEST(ThreeDigitMncTest, FromMncValue) {
    struct Case { unsigned mcc; unsigned mnc; bool three; };
    const Case cases[] = {
        {405, 24, false}, {405, 25, true}, {405, 48, false}, {405, 70, false}, {405, 71, true},
        {334, 20, true}, {334, 30, false}, {722, 7, false}, {722, 310, true}, {738, 2, true},
        {330, 110, true}, {316, 0, true}, {208, 150, false},
    };
    for (const auto& c : cases) EXPECT_EQ(isThreeDigitMncCountry(c.mcc, c.mnc), c.three) << c.mcc << "/" << c.mnc;
}

}  // namespace
