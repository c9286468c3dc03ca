/*
 * Checks the cache of bundle and ICCID pairs: how entries are added, trimmed and removed, how the
 * plist is staged and then installed by the mobile helper, and when a carrier plist asks for an
 * ICCID to be saved. The fake helper's responder does the copy from the staging folder to the
 * cache path, so leaving out the responder or the helper shows how a failed install is handled.
 * Tests read the installed plist back instead of relying on the cache class alone. The last test
 * stands apart and pins three integer code conversions.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "Telvane/Helper/Shared/Client/TVNHelper.h"
#include "Telvane/Helper/Shared/Client/tests/HelperTestSupport.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleCacheUtil.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "kestros/plist/Serialization.h"

namespace plist = kestros::plist;
namespace fs = std::filesystem;
using tvnhelper::testing::Action;
using tvnhelper::testing::FakeHelper;
using tvnhelper::testing::Received;
using tvnhelper::testing::Reply;

namespace {

// The mobile helper copies the staged file into place, as the real one does, keeping its mode
// unless the test asks for another.
class CarrierBundleCacheUtilTest : public tvnhelper::testing::HelperTest {
protected:
    void SetUp() override {
        HelperTest::SetUp();
        fs::create_directories(CarrierBundleCacheUtil::stagingFolder());
        fs::create_directories(CarrierBundleCacheUtil::cacheFolder());
        capture_ = carrier::testing::LogCapture::attach();
    }
    bool logged(std::string_view text) {
        drain();
        return capture_->contains(text);
    }
    std::shared_ptr<carrier::testing::LogCapture> capture_;
    FakeHelper& installingHelper(std::optional<fs::perms> mode = std::nullopt) {
        FakeHelper& helper = fake(kTVNMobileHelperService);
        // The mode is captured by value because the responder runs after installingHelper() has
        // returned. A failed copy stays in the error code and is not thrown, so the code under
        // test has to notice by itself that nothing was installed.
        helper.setResponder([mode](const Received&, Reply&) {
            const std::string from = CarrierBundleCacheUtil::stagingFolder() + "ICCIDCache.plist";
            const std::string to = CarrierBundleCacheUtil::cacheFilePath();
            std::error_code ec;
            fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
            if (!ec && mode) fs::permissions(to, *mode, ec);
            return Action::Default;
        });
        return helper;
    }
    // A missing file, a missing key and an empty list all read as an empty vector here.
    // hasEntriesKey() tells an empty list from a key that is gone.
    std::vector<std::string> stored() {
        auto dict = readPlistDictionaryFile(CarrierBundleCacheUtil::cacheFilePath());
        std::vector<std::string> out;
        if (!dict) return out;
        if (const plist::Value* list = dict->get(CarrierBundleCacheUtil::kEntriesKey))
            for (const auto& e : list->elements()) out.push_back(e.stringValue());
        return out;
    }
    bool hasEntriesKey() {
        auto dict = readPlistDictionaryFile(CarrierBundleCacheUtil::cacheFilePath());
        return dict && dict->contains(CarrierBundleCacheUtil::kEntriesKey);
    }
};

TEST_F(CarrierBundleCacheUtilTest, FirstEntryCreatesAPrivateFile) {
    installingHelper();
    CarrierBundleCacheUtil entry("8901", "com.a");
    EXPECT_FALSE(entry.containsEntry());
    entry.addEntry();
    EXPECT_TRUE(entry.containsEntry());
    // The stored text puts the bundle before the ICCID, the reverse of the constructor's argument
    // order.
    EXPECT_EQ(stored(), (std::vector<std::string>{"com.a:8901"}));
    struct stat st {};
    ASSERT_EQ(::stat(CarrierBundleCacheUtil::cacheFilePath().c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions. The copy keeps the
    // staged file's mode, so that file must already be readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(logged("The generated file has proper permissions"));
    // The responder copies and does not move, so the staged file has to be removed as a separate
    // step.
    EXPECT_FALSE(fs::exists(CarrierBundleCacheUtil::stagingFolder() + "ICCIDCache.plist"));
}

TEST_F(CarrierBundleCacheUtilTest, SixthIccidKeepsTheFourNewestPlusTheNewOne) {
    installingHelper();
    // The entries 1 to 5 fill the list. Adding 6 drops com.a:1, keeps 2 to 5 in their order and
    // appends 6, so the oldest entry stands first.
    for (int i = 1; i <= 6; ++i) CarrierBundleCacheUtil(std::to_string(i), "com.a").addEntry();
    EXPECT_EQ(stored(), (std::vector<std::string>{"com.a:2", "com.a:3", "com.a:4", "com.a:5", "com.a:6"}));
}

TEST_F(CarrierBundleCacheUtilTest, RemovingABundleLeavesBundlesThatShareItsPrefix) {
    installingHelper();
    CarrierBundleCacheUtil("1", "com.a").addEntry();
    CarrierBundleCacheUtil("2", "com.ab").addEntry();
    CarrierBundleCacheUtil("3", "com.a").addEntry();
    // ICCID 9 was never added. Removal goes by the bundle and ignores the ICCID, so com.a:1 and
    // com.a:3 both go, while com.ab:2 stays because the name is compared up to its end.
    CarrierBundleCacheUtil("9", "com.a").removeBundleEntries();
    EXPECT_EQ(stored(), (std::vector<std::string>{"com.ab:2"}));
    EXPECT_FALSE(CarrierBundleCacheUtil("9", "com.a").containsBundle());
    CarrierBundleCacheUtil("2", "com.ab").removeBundleEntries();
    EXPECT_FALSE(hasEntriesKey()) << "the key goes with its last entry";
}

TEST_F(CarrierBundleCacheUtilTest, InstalledFileReadableByOthersIsAFailure) {
    // The installed file ends up with mode 0604. A success answer from the helper is not enough:
    // the mode is checked again at the final path.
    installingHelper(fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    CarrierBundleCacheUtil entry("8901", "com.a");
    EXPECT_FALSE(entry.writeCache(plist::Value::dictionary({})));
    EXPECT_TRUE(logged("The generated file does not have proper permissions"));
}

TEST_F(CarrierBundleCacheUtilTest, HelperThatInstallsNothingIsAFailure) {
    fake(kTVNMobileHelperService);  // answers success without copying
    CarrierBundleCacheUtil entry("8901", "com.a");
    entry.addEntry();
    // The helper's answer alone would hide the failure, which shows first when the installed path
    // is looked up with stat.
    EXPECT_TRUE(logged("The generated file could not be accessed through stat: "));
    EXPECT_TRUE(logged("Failed to write the dictionary to cache plist "));
    EXPECT_FALSE(entry.containsEntry());
}

TEST_F(CarrierBundleCacheUtilTest, NoHelperIsAFailure) {
    CarrierBundleCacheUtil entry("8901", "com.a");
    // No fake is registered in this test, so the write must fail when the helper is created,
    // whatever the dictionary holds.
    EXPECT_FALSE(entry.writeCache(plist::Value::dictionary({})));
    EXPECT_TRUE(logged("Failed to create mobile helper to move the generated overlay files"));
}

TEST_F(CarrierBundleCacheUtilTest, UnreadableCacheIsLeftAlone) {
    installingHelper();
    // A cache that exists but cannot be parsed is not taken for an empty one. The installing
    // helper is in place, so a fresh list written over the file would show up in the text read
    // below.
    std::ofstream(CarrierBundleCacheUtil::cacheFilePath()) << "not a plist";
    CarrierBundleCacheUtil("1", "com.a").addEntry();
    std::ifstream in(CarrierBundleCacheUtil::cacheFilePath());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "not a plist");
}

TEST_F(CarrierBundleCacheUtilTest, SaveSwitchMustBeATrueBoolean) {
    const std::string path = (root() / "carrier.plist").string();
    // The file has not been written yet, so this covers a missing plist.
    EXPECT_FALSE(CarrierBundleCacheUtil::shouldSaveIccid(path));
    struct Case { plist::Value value; bool save; };
    const Case cases[] = {{plist::Value(true), true}, {plist::Value(false), false}, {plist::Value("true"), false},
                          {plist::Value(1), false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(plist::writeFile(path, plist::Value::dictionary({{"SaveICCIDToCache", c.value}}),
                                     plist::Format::Xml).ok());
        EXPECT_EQ(CarrierBundleCacheUtil::shouldSaveIccid(path), c.save);
    }
    // Here the root of the plist is an array, which has no place for the key.
    ASSERT_TRUE(plist::writeFile(path, plist::Value::array({true}), plist::Format::Xml).ok());
    EXPECT_FALSE(CarrierBundleCacheUtil::shouldSaveIccid(path));
}

TEST(BundleMetricCodeTest, Conversions) {
    // The index is the input: 3 gives 2, 4 gives 4, 5 gives 3, and the other inputs give 1.
    const int first[] = {1, 1, 1, 2, 4, 3, 1};  // inputs 0..6
    for (int i = 0; i <= 6; ++i) EXPECT_EQ(convertBundleMetricCode1(i), first[i]) << i;
    for (int i = 0; i <= 5; ++i) EXPECT_EQ(convertBundleMetricCode2(i), i + 1);
    // Inputs outside 0 to 5 fall back to 1, the same result as for input 0.
    EXPECT_EQ(convertBundleMetricCode2(6), 1);
    EXPECT_EQ(convertBundleMetricCode2(-1), 1);
    // Inputs 0, 1 and 2 move up by one, 6 gives 5, 7 gives 4, and the rest fall back to 1.
    const int third[] = {1, 2, 3, 1, 1, 1, 5, 4, 1};  // inputs 0..8
    for (int i = 0; i <= 8; ++i) EXPECT_EQ(convertBundleMetricCode3(i), third[i]) << i;
    EXPECT_EQ(convertBundleMetricCode3(-1), 1);
}

}  // namespace
