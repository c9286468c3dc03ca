/*
 * Checks how the keychain treats its key file: it is created on first use, read again later, and
 * refused when its mode, size or type is wrong or when it is missing although items are stored.
 * The tests call closeForTests to drop the open store, because the key file is looked at again
 * only when a store is opened. A refusal must leave the disk as it was found.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "KeychainTestSupport.h"
#include "kestros/keychain/Keychain.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::keychain {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The members are public because the case lambdas reach them through a KeyFileTest&, which
// protected access would not allow from a derived test class.
class KeyFileTest : public testing::DeviceTest {
public:
    fs::path dir() const { return root() / "var/Keychains"; }
    fs::path keyPath() const { return dir() / "keychain.key"; }

    void writeKey(size_t size, fs::perms perms) {
        fs::create_directories(dir());
        std::ofstream(keyPath(), std::ios::binary) << std::string(size, 'k');
        // Setting the mode explicitly after the write keeps the umask from deciding it.
        fs::permissions(keyPath(), perms);
    }
    std::string keyBytes() const {
        std::ifstream in(keyPath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(KeyFileTest, CreatesAPrivate32ByteKeyOnFirstUse) {
    ASSERT_EQ(add(item("a", "1")), errSecSuccess);
    struct stat st {};
    // lstat does not follow links, so a symbolic link would fail the regular-file check.
    ASSERT_EQ(lstat(keyPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);

    // A later process reads the same key and so the same data.
    std::string key = keyBytes();
    closeForTests();
    plist::Value result;
    ASSERT_EQ(copyMatching(byAccount("a"), &result), errSecSuccess);
    EXPECT_EQ(text(result), "1");
    EXPECT_EQ(keyBytes(), key);
}

TEST_F(KeyFileTest, RefusesUnsafeKeyFilesWithoutReplacingThem) {
    struct Case {
        const char* what;
        std::function<void(KeyFileTest&)> prepare;
        // Part of the expected log line. All cases return the same status, so only the log tells
        // whether the refusal had the right reason.
        const char* logged;
    } cases[] = {
        {"mode 0644", [](KeyFileTest& t) { t.writeKey(32, fs::perms(0644)); }, "wider than 0600"},
        {"mode 0640", [](KeyFileTest& t) { t.writeKey(32, fs::perms(0640)); }, "wider than 0600"},
        {"31 bytes", [](KeyFileTest& t) { t.writeKey(31, fs::perms(0600)); }, "not 32"},
        {"33 bytes", [](KeyFileTest& t) { t.writeKey(33, fs::perms(0600)); }, "not 32"},
        {"symbolic link",
         [](KeyFileTest& t) {
             // The link's target is itself a valid key file, 32 bytes with mode 0600, which leaves
             // the link as the only reason to refuse.
             t.writeKey(32, fs::perms(0600));
             fs::rename(t.keyPath(), t.dir() / "elsewhere");
             fs::create_symlink(t.dir() / "elsewhere", t.keyPath());
         },
         "symbolic link"},
        {"directory",
         [](KeyFileTest& t) { fs::create_directories(t.keyPath()); },
         "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        closeForTests();
        // Clearing the directory and the log keeps leftovers of one case from deciding the next.
        fs::remove_all(dir());
        logs().clear();
        c.prepare(*this);
        auto before = fs::symlink_status(keyPath()).type();
        // is_regular_file follows links, so the link case compares the target's bytes. A directory
        // gives an empty string, and the comparison below is skipped.
        std::string bytesBefore = fs::is_regular_file(keyPath()) ? keyBytes() : "";

        EXPECT_EQ(add(item("a", "1")), errSecNotAvailable);
        EXPECT_EQ(copyMatching(byAccount("a"), nullptr), errSecNotAvailable);
        EXPECT_TRUE(logs().contains("keychain not available")) << ::testing::PrintToString(logs().lines());
        EXPECT_TRUE(logs().contains(c.logged));
        EXPECT_EQ(fs::symlink_status(keyPath()).type(), before);
        if (!bytesBefore.empty()) {
            EXPECT_EQ(keyBytes(), bytesBefore);
        }
    }
}

TEST_F(KeyFileTest, MissingKeyWithStoredItemsIsRefusedNotRegenerated) {
    ASSERT_EQ(add(item("a", "1")), errSecSuccess);
    closeForTests();
    fs::remove(keyPath());
    EXPECT_EQ(copyMatching(byAccount("a"), nullptr), errSecNotAvailable);
    // A new key could not open the data already sealed with the old one, so none may appear here.
    EXPECT_FALSE(fs::exists(keyPath()));
}

}  // namespace
}  // namespace kestros::keychain
