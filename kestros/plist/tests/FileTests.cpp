/*
 * Exercises writeFile and readFile against real files placed under root::path. Successful writes
 * are read back to compare both the value and the detected format, and failing ones are followed
 * by a read that shows what remains on disk. Errors are told apart by code: FileError for the file
 * system, Corrupt for contents that do not decode.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::plist {
namespace {

class PlistFiles : public testing::DeviceTest {};

TEST_F(PlistFiles, WritesAtomicallyAndReadsBackEveryFormat) {
    auto dir = root::path("/var/mobile/Library/Preferences");
    std::filesystem::create_directories(dir);
    Value v = Value::dictionary({{"name", "x"}, {"n", 3}, {"list", Value::array({true, 1.5})}});
    for (Format f : {Format::Xml, Format::Binary, Format::Json}) {
        SCOPED_TRACE(formatName(f));
        auto path = dir / "com.example.test.plist";
        // Puts a different value at the path first, so the second write has to replace an existing
        // file. All three formats share this path, which is why one directory entry is expected
        // after the loop.
        ASSERT_TRUE(writeFile(path, Value("old"), f));
        ASSERT_TRUE(writeFile(path, v, f));
        Format seen{};
        auto back = readFile(path, &seen);
        ASSERT_TRUE(back) << back.error().description();
        EXPECT_EQ(*back, v);
        EXPECT_EQ(seen, f);
    }
    // Nothing but the file itself is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

TEST_F(PlistFiles, FailedEncodingLeavesTheOldFileInPlace) {
    auto path = root::path("/keep.plist");
    ASSERT_TRUE(writeFile(path, Value("old"), Format::Xml));
    EXPECT_FALSE(writeFile(path, Value(), Format::Xml));  // XML has no null
    EXPECT_EQ(readFile(path)->stringValue(), "old");
}

TEST_F(PlistFiles, ReportsFileErrors) {
    auto missing = readFile(root::path("/no/such.plist"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), int64_t(ErrorCode::FileError));
    ASSERT_TRUE(missing.error().underlying());
    // The errno of the failed open travels as the underlying error, beneath the general FileError
    // code.
    EXPECT_EQ(missing.error().underlying()->code(), ENOENT);
    // writeFile does not create missing parent directories; the write fails instead.
    EXPECT_FALSE(writeFile(root::path("/no/such/dir/x.plist"), Value(1), Format::Binary));
    auto dir = readFile(root::path("/"));
    EXPECT_FALSE(dir);
    std::ofstream(root::path("/garbage.plist")) << "not a plist";
    auto garbage = readFile(root::path("/garbage.plist"));
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().code(), int64_t(ErrorCode::Corrupt));
}

}  // namespace
}  // namespace kestros::plist
