#include "QRM/Source/Common/QRMPersistentProperties.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "QRM/Source/Common/QRMFlatFileNvpStore.h"
#include "kestros/base/Singleton.h"
#include "kestros/root/Files.h"
#include "kestros/root/Users.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace fs = std::filesystem;

class QRMPersistentPropertiesTest : public kestros::testing::DeviceTest {
protected:
    fs::path file() const { return kestros::root::homePath("_wireless", "Library/Preferences/qrmdata"); }
    std::string contents() const {
        auto r = kestros::root::readFile(file());
        return r.ok() ? r.value() : std::string("<missing>");
    }
    void writeFile(const std::string& text) {
        fs::create_directories(file().parent_path());
        std::ofstream(file()) << text;
    }
    static std::string read(const std::string& key) {
        std::string value = "<absent>";
        QRMPersistentProperties::getString(key, value);
        return value;
    }
};

TEST_F(QRMPersistentPropertiesTest, MissingFileLoadsEmptyAndFirstSetWritesOneLine) {
    EXPECT_TRUE(QRMPersistentProperties::instance().loadedCleanly());
    EXPECT_EQ(read("QRMLog::fWriteGlobalLogs"), "<absent>");
    ASSERT_TRUE(QRMPersistentProperties::setByte("QRMLog::fWriteGlobalLogs", true));
    EXPECT_EQ(contents(), "QRMLog::fWriteGlobalLogs=0x1\n");
}

TEST_F(QRMPersistentPropertiesTest, ExistingKeyKeepsItsPositionAndValueWithEqualsRoundTrips) {
    auto& p = QRMPersistentProperties::instance();
    ASSERT_TRUE(p.set("b", "1"));
    ASSERT_TRUE(p.set("a", "x=y=z"));
    ASSERT_TRUE(p.set("b", "2"));
    EXPECT_EQ(contents(), "b=2\na=x=y=z\n");

    kestros::resetSingletonsForTests();
    EXPECT_EQ(read("a"), "x=y=z");
    EXPECT_EQ(read("b"), "2");
}

TEST_F(QRMPersistentPropertiesTest, BadLineIsReportedAndDroppedByNextSetWithoutLosingOthers) {
    writeFile("one=1\ntwo=2\nno equals here\nfour=4");
    auto& p = QRMPersistentProperties::instance();
    EXPECT_FALSE(p.loadedCleanly());
    EXPECT_EQ(read("one"), "1");
    EXPECT_EQ(read("two"), "2");
    EXPECT_EQ(read("four"), "4");  // a last line without a line feed counts, as the rewrite keeps it
    ASSERT_TRUE(p.set("five", "5"));
    EXPECT_EQ(contents(), "one=1\ntwo=2\nfour=4\nfive=5\n");
}

TEST_F(QRMPersistentPropertiesTest, RefusesValuesThatCannotBeOneLine) {
    auto& p = QRMPersistentProperties::instance();
    ASSERT_TRUE(p.set("keep", "me"));
    const std::string key300(300, 'k');
    struct Case {
        std::string key;
        std::string value;
        bool accepted;
    };
    const Case cases[] = {
        {key300, std::string(210, 'v'), true},
        {key300, std::string(211, 'v'), false},
        {"TraceModuleExtreme::QRMLog:KeepScratchLogs", "1\nevil=1", false},
        {"k", "carriage\rreturn", false},
        {"k=x", "1", false},
        {"k", std::string("nul\0byte", 8), false},
    };
    for (const Case& c : cases) {
        std::string before = contents();
        EXPECT_EQ(p.set(c.key, c.value), c.accepted) << c.key.size() << "+" << c.value.size();
        if (!c.accepted) {
            EXPECT_EQ(contents(), before);
            EXPECT_EQ(read(c.key), c.key == key300 ? std::string(210, 'v') : "<absent>");
        }
    }
    kestros::resetSingletonsForTests();
    EXPECT_TRUE(QRMPersistentProperties::instance().loadedCleanly());
    EXPECT_EQ(read("keep"), "me");
}

TEST_F(QRMPersistentPropertiesTest, EraseRemovesEveryLineOfKeyAndMissingKeyLeavesFileAlone) {
    writeFile("a=1\nb=2\na=3\n");
    auto& p = QRMPersistentProperties::instance();
    EXPECT_EQ(read("a"), "3");  // a later line wins
    fs::file_time_type before = fs::last_write_time(file());
    EXPECT_TRUE(p.erase("zzz"));
    EXPECT_EQ(fs::last_write_time(file()), before);
    EXPECT_TRUE(p.erase("a"));
    EXPECT_EQ(contents(), "b=2\n");
    EXPECT_EQ(read("a"), "<absent>");
    EXPECT_TRUE(p.eraseAll());
    EXPECT_EQ(contents(), "");
    EXPECT_EQ(read("b"), "<absent>");
}

TEST_F(QRMPersistentPropertiesTest, FailedWriteLeavesMapAsFile) {
    auto& p = QRMPersistentProperties::instance();
    ASSERT_TRUE(p.set("a", "1"));
    // The file's place taken by a folder: the rewrite cannot replace it.
    fs::remove(file());
    fs::create_directories(file() / "x");
    EXPECT_FALSE(p.set("a", "2"));
    EXPECT_EQ(read("a"), "1");
}

TEST_F(QRMPersistentPropertiesTest, TypedAccessorsConvertHexText) {
    writeFile("u8=0x1ff\nbyte=0x100\nzero=0x0\nu32=0xffffffff\nbad=hello\nd=2.5\n");
    struct Case {
        const char* key;
        uint8_t u8;
        bool byte;
        uint32_t u32;
    };
    const Case cases[] = {
        {"u8", 0xff, true, 0x1ff},
        {"byte", 0x00, true, 0x100},
        {"zero", 0, false, 0},
        {"u32", 0xff, true, 0xffffffffu},
        {"bad", 0, false, 0},
    };
    for (const Case& c : cases) {
        uint8_t u8 = 7;
        bool byte = false;
        uint32_t u32 = 7;
        ASSERT_TRUE(QRMPersistentProperties::getUInt8(c.key, u8));
        ASSERT_TRUE(QRMPersistentProperties::getByte(c.key, byte));
        ASSERT_TRUE(QRMPersistentProperties::getUInt32(c.key, u32));
        EXPECT_EQ(u8, c.u8) << c.key;
        EXPECT_EQ(byte, c.byte) << c.key;
        EXPECT_EQ(u32, c.u32) << c.key;
    }
    double d = 0;
    EXPECT_TRUE(QRMPersistentProperties::getDouble("d", d));
    EXPECT_DOUBLE_EQ(d, 2.5);
    uint32_t untouched = 42;
    EXPECT_FALSE(QRMPersistentProperties::getUInt32("absent", untouched));
    EXPECT_EQ(untouched, 42u);
    ASSERT_TRUE(QRMPersistentProperties::setInt32("neg", -1));
    EXPECT_EQ(read("neg"), "0xffffffff");
}

TEST_F(QRMPersistentPropertiesTest, GetWithoutLockIsAProgrammingError) {
    std::string v;
    EXPECT_THROW(QRMPersistentProperties::instance().get("a", v), kestros::AssertionFailure);
    QRMLockGuard guard(QRMPersistentProperties::lock());
    EXPECT_FALSE(QRMPersistentProperties::instance().get("a", v));
}

TEST_F(QRMPersistentPropertiesTest, UsesSharedFileOnlyWhenOthersMayReadIt) {
    fs::path shared = root() / "Library/Preferences/qrmdata";
    fs::create_directories(shared.parent_path());
    std::ofstream(shared) << "shared=1\n";
    fs::permissions(shared, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read("shared"), "<absent>");
    kestros::resetSingletonsForTests();
    fs::permissions(shared, fs::perms::others_read, fs::perm_options::add);
    EXPECT_EQ(read("shared"), "1");
}

}  // namespace
