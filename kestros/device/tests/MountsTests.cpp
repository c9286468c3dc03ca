#include <gtest/gtest.h>

#include <fstream>

#include "kestros/device/Mounts.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::device {
namespace {

class MountsTest : public testing::DeviceTest {
protected:
    void writeTable(const std::string& text) {
        auto p = root::path(kMountTableDevicePath);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
};

TEST_F(MountsTest, NoTableIsNoMounts) {
    auto t = mountedFileSystems();
    ASSERT_TRUE(t.ok()) << t.error().description();
    EXPECT_TRUE(t->empty());
}

TEST_F(MountsTest, WrittenTableReadsBackInOrder) {
    ASSERT_TRUE(writeMountTable({{"/dev/disk4", "/Developer", "hfs"}, {"/dev/disk5s1", "/private/var/debug_mount", ""}}));
    auto t = mountedFileSystems();
    ASSERT_TRUE(t.ok());
    ASSERT_EQ(t->size(), 2u);
    EXPECT_EQ((*t)[0].from, "/dev/disk4");
    EXPECT_EQ((*t)[0].on, "/Developer");
    EXPECT_EQ((*t)[0].type, "hfs");
    EXPECT_EQ((*t)[1].on, "/private/var/debug_mount");
}

TEST_F(MountsTest, BlockSizesReadBackAndAbsentOrUnlikelyOnesAre4096) {
    ASSERT_TRUE(writeMountTable({{"/dev/disk1s2", "/private/var", "apfs", 16384}}));
    auto t = mountedFileSystems();
    ASSERT_TRUE(t.ok());
    ASSERT_EQ(t->size(), 1u);
    EXPECT_EQ((*t)[0].blockSize, 16384u);

    writeTable("<plist><array>"
               "<dict><key>from</key><string>/dev/a</string><key>on</key><string>/a</string></dict>"
               "<dict><key>from</key><string>/dev/b</string><key>on</key><string>/b</string>"
               "<key>blockSize</key><integer>-1</integer></dict>"
               "<dict><key>from</key><string>/dev/c</string><key>on</key><string>/c</string>"
               "<key>blockSize</key><string>big</string></dict></array></plist>");
    t = mountedFileSystems();
    ASSERT_TRUE(t.ok());
    ASSERT_EQ(t->size(), 3u);
    for (const auto& m : *t) EXPECT_EQ(m.blockSize, 4096u) << m.on;
}

TEST_F(MountsTest, BrokenTablesAreErrorsAndBadRowsAreSkipped) {
    writeTable("not a property list");
    EXPECT_FALSE(mountedFileSystems().ok());
    writeTable("<plist><dict/></plist>");
    EXPECT_FALSE(mountedFileSystems().ok());
    writeTable("<plist><array><string>x</string><dict><key>from</key><string>/dev/d1</string></dict>"
               "<dict><key>from</key><string>/dev/d2</string><key>on</key><string>/mnt</string></dict></array></plist>");
    auto t = mountedFileSystems();
    ASSERT_TRUE(t.ok());
    ASSERT_EQ(t->size(), 1u);
    EXPECT_EQ((*t)[0].from, "/dev/d2");
}

}  // namespace
}  // namespace kestros::device
