// OMA-DM's keychain store (load, one-time migration from prefs, retry on keychain errors other
// than "not found") and its files (delivered-file paths confined to the OMA-DM folder without
// links, the tree refresh).
#include <gtest/gtest.h>

#include <fstream>

#include "Telvane/Source/CarrierServices/OMADMFiles.h"
#include "Telvane/Source/CarrierServices/OMADMLocalStore.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace fs = std::filesystem;
namespace prefs = kestros::prefs;
using kestros::plist::Value;
using ReadStatus = OMADMLocalStore::ReadStatus;

const Value kCredentials = Value::array({Value("1,a,b,c,d,e;")});

class OMADMLocalStoreTest : public kestros::testing::DeviceTest {
protected:
    // The real keychain, with OMA-DM in use; the read can be scripted.
    OMADMLocalStore::Backend backend() {
        auto b = OMADMLocalStore::defaultBackend();
        b.usingOMADM = [this] { return using_; };
        auto real = b.read;
        b.read = [this, real](std::optional<Value>* data) {
            ++reads_;
            return scripted_ ? *scripted_ : real(data);
        };
        auto realWrite = b.write;
        b.write = [this, realWrite](const Value& data) {
            ++writes_;
            return realWrite(data);
        };
        b.simulatedStatus = [this] { return simulated_; };
        return b;
    }
    void setOldPrefs(const Value& values) {
        prefs::setMultiple(values, {}, kOMADMStoreName, prefs::kCurrentUser, prefs::kCurrentHost);
        prefs::synchronize(kOMADMStoreName, prefs::kCurrentUser, prefs::kCurrentHost);
    }
    std::vector<std::string> oldKeys() {
        return prefs::copyKeyList(kOMADMStoreName, prefs::kCurrentUser, prefs::kCurrentHost);
    }

    bool using_ = true;
    int reads_ = 0;
    int writes_ = 0;
    std::optional<ReadStatus> scripted_;
    std::optional<int> simulated_;
};

TEST_F(OMADMLocalStoreTest, MigratesOldPrefsOnceWhenNoItemExists) {
    setOldPrefs(Value::dictionary({{"IMSCredentials", kCredentials}, {"Other", Value(3)}}));
    auto store = OMADMLocalStore::create(backend());
    EXPECT_TRUE(store->isLoaded());
    EXPECT_EQ(store->copyValue("IMSCredentials"), kCredentials);
    EXPECT_TRUE(oldKeys().empty());
    EXPECT_EQ(writes_, 1);

    // The saved item now wins over a domain that holds keys again.
    setOldPrefs(Value::dictionary({{"Late", Value("x")}}));
    auto reloaded = OMADMLocalStore::create(backend());
    EXPECT_EQ(reloaded->copyValue("IMSCredentials"), kCredentials);
    EXPECT_EQ(reloaded->copyValue("Other"), Value(3));
    EXPECT_FALSE(reloaded->copyValue("Late"));
    EXPECT_EQ(oldKeys(), (std::vector<std::string>{"Late"}));
}

TEST_F(OMADMLocalStoreTest, KeychainErrorsOtherThanNotFoundRetryWithoutMigrating) {
    setOldPrefs(Value::dictionary({{"IMSCredentials", kCredentials}}));
    struct Case {
        const char* name;
        std::optional<ReadStatus> read;
        std::optional<int> simulated;
    };
    for (const Case& c : {Case{"keychain unavailable", ReadStatus::kRetry, std::nullopt},
                          Case{"simulated status 2", std::nullopt, 2}, Case{"simulated status 5", std::nullopt, 5}}) {
        SCOPED_TRACE(c.name);
        scripted_ = c.read;
        simulated_ = c.simulated;
        reads_ = writes_ = 0;
        auto store = OMADMLocalStore::create(backend());
        EXPECT_FALSE(store->isLoaded());
        EXPECT_FALSE(store->copyValue("IMSCredentials"));
        EXPECT_FALSE(store->copyValue("IMSCredentials"));
        EXPECT_EQ(reads_, 3);  // creation and each access
        EXPECT_EQ(writes_, 0);
        EXPECT_EQ(oldKeys().size(), 1u);
    }
    // Once the keychain answers, the domain moves in.
    scripted_.reset();
    simulated_.reset();
    auto store = OMADMLocalStore::create(backend());
    EXPECT_EQ(store->copyValue("IMSCredentials"), kCredentials);
    EXPECT_TRUE(oldKeys().empty());
}

TEST_F(OMADMLocalStoreTest, ItemThatIsNotADictionaryLoadsEmptyWithoutMigrating) {
    setOldPrefs(Value::dictionary({{"IMSCredentials", kCredentials}}));
    auto b = backend();
    auto bytes = kestros::plist::encodeBinary(Value::array({Value(1)}));
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(b.write(Value::data(*bytes)));
    writes_ = 0;
    auto store = OMADMLocalStore::create(b);
    EXPECT_TRUE(store->isLoaded());
    EXPECT_FALSE(store->copyValue("IMSCredentials"));
    EXPECT_EQ(oldKeys().size(), 1u);
    EXPECT_EQ(writes_, 0);
}

TEST_F(OMADMLocalStoreTest, SetAndRemoveSaveAtOnce) {
    auto store = OMADMLocalStore::create(backend());
    store->setValue("IMSCredentials", kCredentials);
    EXPECT_EQ(OMADMLocalStore::create(backend())->copyValue("IMSCredentials"), kCredentials);
    store->setValue("IMSCredentials", std::nullopt);
    EXPECT_FALSE(store->copyValue("IMSCredentials"));
    EXPECT_FALSE(OMADMLocalStore::create(backend())->copyValue("IMSCredentials"));
}

TEST_F(OMADMLocalStoreTest, NothingHappensWhenOMADMIsNotInUse) {
    setOldPrefs(Value::dictionary({{"IMSCredentials", kCredentials}}));
    using_ = false;
    auto store = OMADMLocalStore::create(backend());
    store->setValue("IMSCredentials", kCredentials);
    EXPECT_FALSE(store->copyValue("IMSCredentials"));
    EXPECT_FALSE(store->isLoaded());
    EXPECT_EQ(reads_, 0);
    EXPECT_EQ(writes_, 0);
    EXPECT_EQ(oldKeys().size(), 1u);
}

class OMADMFilesTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        dir_ = kestros::root::path("/var/mobile/Library/omadm");
        fs::create_directories(dir_ / "sub");
        fs::create_directories(kestros::root::path("/var/mobile/Other"));
    }
    static void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir_;
};

TEST_F(OMADMFilesTest, OnlyUnlinkedFilesInsideTheFolderAreAccepted) {
    write(dir_ / "a.xml", "a");
    write(dir_ / "sub" / "b.xml", "b");
    write(kestros::root::path("/var/mobile/Other/secret"), "s");
    fs::create_symlink(kestros::root::path("/var/mobile/Other/secret"), dir_ / "link.xml");
    fs::create_symlink(kestros::root::path("/var/mobile/Other"), dir_ / "linkdir");
    struct Case {
        const char* path;
        bool accepted;
    };
    for (const Case& c : {Case{"/var/mobile/Library/omadm/a.xml", true},
                          Case{"/var/mobile/Library/omadm/sub/b.xml", true},
                          Case{"/var/mobile/Library/omadm/missing.xml", false},
                          Case{"/var/mobile/Library/omadm/sub", false},
                          Case{"/var/mobile/Library/omadm", false},
                          Case{"/var/mobile/Library/omadm/../omadm/a.xml", false},
                          Case{"/var/mobile/Library/omadm/./a.xml", false},
                          Case{"/var/mobile/Other/secret", false},
                          Case{"/var/mobile/Library/omadm/link.xml", false},
                          Case{"/var/mobile/Library/omadm/linkdir/secret", false},
                          Case{"var/mobile/Library/omadm/a.xml", false}, Case{"", false}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(canonicalDMFilePath(c.path, dir_).has_value(), c.accepted);
    }
    EXPECT_FALSE(removeDMFile("/var/mobile/Library/omadm/linkdir/secret", dir_));
    EXPECT_FALSE(removeDMFile("/var/mobile/Library/omadm/link.xml", dir_));
    EXPECT_EQ(read(kestros::root::path("/var/mobile/Other/secret")), "s");
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.xml"));
    EXPECT_TRUE(removeDMFile("/var/mobile/Library/omadm/a.xml", dir_));
    EXPECT_FALSE(fs::exists(dir_ / "a.xml"));

    // A folder that is itself a link is refused as a whole.
    fs::path linkedDir = kestros::root::path("/var/mobile/Library/omadm2");
    fs::create_directory_symlink(dir_, linkedDir);
    EXPECT_FALSE(canonicalDMFilePath("/var/mobile/Library/omadm2/sub/b.xml", linkedDir));
}

TEST_F(OMADMFilesTest, TreeRefresh) {
    OMADMTreePaths paths{kestros::root::path("/var/mobile/Library/Carrier Bundle.bundle/tree.xml"),
                         dir_ / "tree.xml", dir_ / "tree.xml.proto"};
    int resent = 0;
    auto refresh = [&] { return refreshOMADMTree(paths, [&] { ++resent; }); };

    // First carrier tree: only the prototype is written.
    write(paths.carrierTree, "v1");
    write(paths.liveTree, "live");
    EXPECT_TRUE(refresh());
    EXPECT_EQ(read(paths.prototype), "v1");
    EXPECT_EQ(read(paths.liveTree), "live");
    EXPECT_EQ(resent, 0);

    // Same tree again: nothing changes.
    EXPECT_FALSE(refresh());
    EXPECT_EQ(read(paths.liveTree), "live");

    // A changed tree replaces the prototype and drops the live tree.
    write(paths.carrierTree, "v2");
    EXPECT_TRUE(refresh());
    EXPECT_EQ(read(paths.prototype), "v2");
    EXPECT_FALSE(fs::exists(paths.liveTree));
    EXPECT_EQ(resent, 1);

    // Changed again with no live tree yet: only the prototype.
    write(paths.carrierTree, "v3");
    EXPECT_TRUE(refresh());
    EXPECT_EQ(read(paths.prototype), "v3");
    EXPECT_EQ(resent, 1);

    // A prototype that is a link is replaced, not written through.
    fs::remove(paths.prototype);
    write(kestros::root::path("/var/mobile/Other/target"), "keep");
    fs::create_symlink(kestros::root::path("/var/mobile/Other/target"), paths.prototype);
    EXPECT_TRUE(refresh());
    EXPECT_FALSE(fs::is_symlink(paths.prototype));
    EXPECT_EQ(read(paths.prototype), "v3");
    EXPECT_EQ(read(kestros::root::path("/var/mobile/Other/target")), "keep");
}

}  // namespace
