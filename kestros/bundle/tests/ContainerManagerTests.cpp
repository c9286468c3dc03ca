// The container manager stand-in: temporary and live containers, metadata, replacement, the
// signing-information store and the emulated protection classes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "kestros/bundle/ContainerManager.h"
#include "kestros/bundle/DataProtection.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros;
using namespace kestros::bundle;
namespace fs = std::filesystem;
using plist::Value;

namespace {
class ContainerManagerTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        setDeviceLocked(false);
        DeviceTest::TearDown();
    }
    ContainerManager& cm = ContainerManager::shared();
};
}  // namespace

TEST_F(ContainerManagerTest, TemporaryContainerIsFoundOnlyAfterReplacement) {
    auto t = cm.temporaryContainer(ContentClass::AppData, "com.example.a");
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->existed);
    EXPECT_TRUE(fs::is_directory(t->container->path() / "Library/Caches"));
    EXPECT_TRUE(cm.temporaryContainer(ContentClass::AppData, "com.example.a")->existed);
    auto none = cm.lookup(ContentClass::AppData, "com.example.a");
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().is(kContainerErrorDomain, kNoSuchContainer));

    int deleted = 0;
    ASSERT_TRUE(cm.replace(nullptr, t->container, [&](std::optional<Error> e) { deleted += !e; }));
    drain();
    EXPECT_EQ(deleted, 1);
    auto live = cm.lookup(ContentClass::AppData, "com.example.a");
    ASSERT_TRUE(live);
    EXPECT_EQ((*live)->path(), t->container->path());
    EXPECT_FALSE((*live)->isTemporary());

    // A second generation replaces the first, whose folder goes.
    auto t2 = cm.temporaryContainer(ContentClass::AppData, "com.example.a");
    ASSERT_TRUE(cm.replace(*live, t2->container, nullptr));
    drain();
    EXPECT_FALSE(fs::exists((*live)->path()));
    EXPECT_EQ(cm.containers(ContentClass::AppData)->size(), 1u);
}

TEST_F(ContainerManagerTest, ANewDirectoryIdMovesTheContentAndKeepsTheMetadata) {
    auto t = cm.temporaryContainer(ContentClass::PluginData, "com.example.a.face");
    ASSERT_TRUE(t);
    ASSERT_TRUE(cm.replace(nullptr, t->container, nullptr));
    drain();
    auto live = *cm.lookup(ContentClass::PluginData, "com.example.a.face");
    ASSERT_TRUE(live->setMetadataValue("Parent", Value("com.example.a")));
    std::ofstream(live->path() / "Documents/kept.txt") << "mine";
    auto moved = cm.regenerateDirectoryUUID(live);
    ASSERT_TRUE(moved) << moved.error().description();
    EXPECT_NE((*moved)->uuid(), live->uuid());
    EXPECT_FALSE(fs::exists(live->path()));
    EXPECT_TRUE(fs::exists((*moved)->path() / "Documents/kept.txt"));
    EXPECT_EQ(*(*moved)->metadataValue("Parent").value(), Value("com.example.a"));
    auto found = cm.lookup(ContentClass::PluginData, "com.example.a.face");
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)->path(), (*moved)->path());
    EXPECT_EQ(cm.containers(ContentClass::PluginData)->size(), 1u);
    // The old record is gone, so the old object names nothing any more.
    auto again = cm.regenerateDirectoryUUID(live);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(kContainerErrorDomain, kNoSuchContainer));
}

TEST_F(ContainerManagerTest, HostileIdentifiersNeverBecomePaths) {
    for (const char* id : {"../../escape", "/etc", "a/b", "x\ny"}) {
        auto t = cm.temporaryContainer(ContentClass::AppBundle, id);
        ASSERT_TRUE(t) << id;
        EXPECT_EQ(t->container->path().parent_path(), cm.baseDirectory() / "Bundle/Application") << id;
        EXPECT_EQ(t->container->identifier(), id);
    }
    EXPECT_FALSE(fs::exists(root() / "escape"));
}

TEST_F(ContainerManagerTest, MetadataAndSigningInfoRoundTrip) {
    auto t = cm.temporaryContainer(ContentClass::PluginData, "com.example.a.ext");
    auto& c = t->container;
    ASSERT_TRUE(c->setMetadataValue("com.quillon.Placeron.ParentBundleID", Value("com.example.a")));
    EXPECT_EQ(c->metadataValue("com.quillon.Placeron.ParentBundleID").value()->stringValue(), "com.example.a");
    ASSERT_TRUE(c->setMetadataValue("com.quillon.Placeron.ParentBundleID", std::nullopt));
    EXPECT_FALSE(c->metadataValue("com.quillon.Placeron.ParentBundleID").value());

    EXPECT_TRUE(cm.codeSigningInfo("com.example.a").error().is(kContainerErrorDomain, kNoSuchContainer));
    ASSERT_TRUE(cm.setCodeSigningInfo("com.example.a", Value::dictionary({{"SignerIdentity", Value("CN=x")}}),
                                      Value::dictionary({})));
    EXPECT_EQ(cm.codeSigningInfo("com.example.a")->getString("SignerIdentity"), "CN=x");
    ASSERT_TRUE(cm.clearCodeSigningCache());
    EXPECT_FALSE(cm.codeSigningInfo("com.example.a"));
}

TEST_F(ContainerManagerTest, WipeKeepsTheStructureAndProtectionClassesHonourTheLock) {
    auto t = cm.temporaryContainer(ContentClass::AppData, "com.example.w");
    std::ofstream(t->container->path() / "Documents/file") << "data";
    ASSERT_TRUE(t->container->wipe());
    EXPECT_FALSE(fs::exists(t->container->path() / "Documents/file"));
    EXPECT_TRUE(fs::is_directory(t->container->path() / "Documents"));

    fs::path f = root() / "f";
    std::ofstream(f) << "x";
    int fd = ::open(f.c_str(), O_RDONLY);
    EXPECT_EQ(protectionClassOfDescriptor(fd).value(), 0);
    ASSERT_TRUE(setProtectionClassOfDescriptor(fd, 3));
    EXPECT_EQ(protectionClassOfDescriptor(fd).value(), 3);
    setDeviceLocked(true);
    auto st = setProtectionClassOfDescriptor(fd, 1);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().isPosix(EPERM));
    EXPECT_TRUE(setProtectionClassOfDescriptor(fd, 3));  // no change needs no key
    ::close(fd);
}
