/*
 * Checks the parser of the bar-separated bundle tables, the SID lookup cache on top of it and the
 * rule for table file names. The tests write small files under the device root and compare the
 * parsed lists, the number of table reads and the log. Log checks go through logged(), which
 * drains pending work before it searches the capture.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "Telvane/Source/CarrierBundles/BundleTables.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "kestros/testing/DeviceTest.h"

namespace {

class BundleTablesTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        capture_ = carrier::testing::LogCapture::attach();
    }
    bool logged(std::string_view text) {
        drain();
        return capture_->contains(text);
    }
    std::shared_ptr<carrier::testing::LogCapture> capture_;
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = (root() / name).string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the path can be read at once.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

TEST_F(BundleTablesTest, TheFirstLineIsSkippedAndAMissIsRemembered) {
    SidTableCache cache;
    // The sole line stands where the version line belongs, so 1234 is missing although it looks
    // like an entry. The second lookup must miss without a second read.
    cache.setPath(write("sid.txt", "1234|A\n"));
    EXPECT_FALSE(cache.lookup(1234).has_value());
    EXPECT_FALSE(cache.lookup(1234).has_value());
    EXPECT_EQ(cache.tableReads(), 1u);
}

TEST_F(BundleTablesTest, ParsesNamesAndSkipsBadLines) {
    const std::string path = write("sid.txt",
                                   "version 3\n"
                                   "4139|CarrierA , \"CarrierB\"\n"
                                   "  # comment\n"
                                   "\n"
                                   "no bar here\n"
                                   "\"\"|X\n"
                                   "77|\"\"\n"
                                   "78|, ,\n"
                                   "5|Old\n"
                                   "5|New|ignored\n");
    const BundleTable table = loadBundleTable(path);
    EXPECT_EQ(table.at("4139"), (std::vector<std::string>{"CarrierA", "CarrierB"}));
    // A later line for the same key replaces the earlier one, and text after a second bar is
    // dropped.
    EXPECT_EQ(table.at("5"), (std::vector<std::string>{"New"}));
    EXPECT_TRUE(table.at("78").empty()) << "the list is kept even when every name was empty";
    EXPECT_EQ(table.count("77"), 0u);
    // The keys 4139, 78 and 5 remain. The blank line, the comment, the line without a bar, the
    // empty key and the empty field of 77 add nothing.
    EXPECT_EQ(table.size(), 3u);
    EXPECT_TRUE(logged("Not able to parse the line no bar here in the "));
    // The quotes are stripped before the test for emptiness, so the key written as two quotes is
    // logged as ().
    EXPECT_TRUE(logged("Empty strings in the file (), (X)"));
    EXPECT_TRUE(logged("Empty Bundle Name value"));
}

TEST_F(BundleTablesTest, SidLookupHitsAndPathChangeEmptiesTheCache) {
    SidTableCache cache;
    cache.setPath(write("a.txt", "v\n4139|A,B\n"));
    EXPECT_EQ(cache.lookup(4139), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(cache.lookup(4139), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(cache.tableReads(), 1u);
    // Both files hold 4139, so C can come back only if setPath() dropped what was read from a.txt.
    cache.setPath(write("b.txt", "v\n4139|C\n"));
    EXPECT_EQ(cache.lookup(4139), (std::vector<std::string>{"C"}));
    cache.setPath((root() / "missing.txt").string());
    EXPECT_FALSE(cache.lookup(4139).has_value());
    EXPECT_TRUE(logged("Failed to open the file "));
}

TEST_F(BundleTablesTest, BundleFileNamesMustBePlain) {
    const std::string folder = CarrierBundleHandler::instance().getCarrierBundleDirectory();
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/sid.txt") << "v\n";
    EXPECT_EQ(bundleTableFilePath(folder, "sid.txt", "SID Table"), folder + "/sid.txt");
    // The name a..b stays inside the folder, yet no path may come back for it either.
    for (const char* bad : {"", "../sid.txt", "sub/sid.txt", "..", "/etc/passwd", "a..b"})
        EXPECT_FALSE(bundleTableFilePath(folder, bad, "SID Table").has_value()) << bad;
    EXPECT_FALSE(bundleTableFilePath(folder, "absent.txt", "SID Table").has_value());
    EXPECT_TRUE(logged("does not exist"));
}

}  // namespace
