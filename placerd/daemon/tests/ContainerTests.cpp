// Containers, data containers and protection classes.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "PlacerdTestSupport.h"
#include "kestros/notify/DistributedCenter.h"
#include "placerd/daemon/PLNContainer.h"
#include "placerd/daemon/PLNDataContainer.h"
#include "placerd/daemon/PLNDataProtection.h"
#include "placerd/daemon/PLNExecutableBundle.h"
#include "placerd/daemon/PLNFileManager.h"

using namespace placerdtest;
namespace kb = kestros::bundle;

namespace {
class ContainerTest : public PlacerdTest {
protected:
    int classOf(const fs::path& p) { return PLNFileManager::defaultManager().dataProtectionClassOfItemAtURL(p).valueOr(-1); }
    void setClass(const fs::path& p, int c) { ASSERT_TRUE(PLNFileManager::defaultManager().setDataProtectionClassOfItemAtURL(p, c)); }
};
}  // namespace

TEST_F(ContainerTest, StaleTemporaryContainerIsReplacedByAFreshOne) {
    auto first = PLNContainer::tempContainerWithIdentifier(std::string("com.example.a"), 2);
    ASSERT_TRUE(first);
    auto second = PLNContainer::tempContainerWithIdentifier(std::string("com.example.a"), 2);
    ASSERT_TRUE(second);
    EXPECT_NE((*first)->containerURL(), (*second)->containerURL());
    EXPECT_EQ((*second)->status(), PLNContainerTemporary);
    drain();
    EXPECT_FALSE(fs::exists((*first)->containerURL()));
}

TEST_F(ContainerTest, FindOrCreateAndMakingLive) {
    bool created = true;
    auto none = PLNContainer::containerWithIdentifier(std::string("com.example.b"), 2, false, &created);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().is(kb::kContainerErrorDomain, kb::kNoSuchContainer));
    EXPECT_FALSE(created);
    auto c = PLNContainer::containerWithIdentifier(std::string("com.example.b"), 2, true, &created);
    ASSERT_TRUE(c);
    EXPECT_TRUE(created);
    auto bad = (*c)->makeContainerLiveReplacingContainer(nullptr, PLNReplaceForUpdate);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), 4);
    ASSERT_TRUE((*c)->makeContainerLive());
    EXPECT_EQ((*c)->status(), PLNContainerLive);
    fs::remove_all((*c)->containerURL() / "Documents");
    ASSERT_TRUE((*c)->makeContainerLive());  // live again: only the structure comes back
    EXPECT_TRUE(fs::is_directory((*c)->containerURL() / "Documents"));
    auto found = PLNContainer::containerWithIdentifier(std::string("com.example.b"), 2, true, &created);
    EXPECT_FALSE(created);
    EXPECT_EQ((*found)->containerURL(), (*c)->containerURL());
    EXPECT_FALSE(PLNContainer::containerWithIdentifier(std::string("x"), 9, true, nullptr));
}

TEST_F(ContainerTest, DemotionToPlaceholderPostsOnceAfterTheOldContainerIsGone) {
    std::atomic<int> posted{0};
    auto token = kestros::notify::DistributedCenter::defaultCenter().addImmediateObserver(
        PLNDemotionCompleteNotification, std::nullopt, [&](const auto& n) {
            posted++;
            EXPECT_EQ(n.userInfo.getString("CFBundleIdentifier"), "com.example.app");
        });
    ASSERT_TRUE(token);
    auto old = *PLNContainer::tempContainerWithIdentifier(std::string("com.example.app"), 1);
    ASSERT_TRUE(old->makeContainerLive());
    drain();
    auto update = *PLNContainer::tempContainerWithIdentifier(std::string("com.example.app"), 1);
    ASSERT_TRUE(update->makeContainerLiveReplacingContainer(old, PLNReplaceForUpdate));
    drain();
    EXPECT_EQ(posted, 0);
    auto placeholder = *PLNContainer::tempContainerWithIdentifier(std::string("com.example.app"), 1);
    ASSERT_TRUE(placeholder->makeContainerLiveReplacingContainer(update, PLNReplaceForPlaceholder));
    EXPECT_EQ(posted, 0);
    drain();
    EXPECT_EQ(posted, 1);
    EXPECT_FALSE(fs::exists(update->containerURL()));
    kestros::notify::DistributedCenter::defaultCenter().removeObserver(*token);
}

TEST_F(ContainerTest, SafeHarborBecomesLiveAndBundleContainersCannotBePurged) {
    auto c = *PLNContainer::tempContainerWithIdentifier(std::string("com.example.h"), 2);
    ASSERT_TRUE(c->container()->setMetadataValue(PLNSafeHarborInfoKey, Value(true)));
    ASSERT_TRUE(c->makeContainerLive());
    EXPECT_EQ(c->status(), PLNContainerSafeHarbor);
    ASSERT_TRUE(c->makeContainerLive());
    EXPECT_EQ(c->status(), PLNContainerLive);
    EXPECT_FALSE(*c->container()->metadataValue(PLNSafeHarborInfoKey));

    auto b = *PLNContainer::tempContainerWithIdentifier(std::string("com.example.h"), 1);
    std::ofstream(b->containerURL() / "keep") << "x";
    auto st = b->purgeContent();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 4);
    EXPECT_TRUE(fs::exists(b->containerURL() / "keep"));
}

TEST_F(ContainerTest, AllContainersOfABuiltInAppWithoutABundleContainer) {
    makeBundle(config().systemAppsDirectory(), "Clock.app", "com.quillon.clock");
    sign(config().systemAppsDirectory() / "Clock.app", "com.quillon.clock",
         Value::dictionary({{"com.quillon.private.security.container-required", Value(true)}}));
    auto data = PLNContainer::containerWithIdentifier<PLNDataContainer>(std::string("com.quillon.clock"), 2, true, nullptr);
    ASSERT_TRUE((*data)->makeContainerLive());
    auto two = PLNContainer::allContainersForIdentifier("com.quillon.clock", PLNContainerOptionData);
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 1u);
    EXPECT_EQ((*two)[0]->contentClass(), 2);
    auto six = PLNContainer::allContainersForIdentifier("com.quillon.clock", PLNContainerOptionData | PLNContainerOptionRequireBundleContainer);
    ASSERT_FALSE(six);
    EXPECT_EQ(six.error().code(), 26);
    EXPECT_TRUE(PLNContainer::allContainersForIdentifier("com.quillon.clock", 0)->empty());
}

TEST_F(ContainerTest, DataContainerMetadataIsCachedOnlyWhenRead) {
    auto c = *PLNContainer::tempContainerWithIdentifier<PLNDataContainer>(std::string("com.example.d"), 2);
    EXPECT_EQ(c->contentProtectionClass(), 3);
    ASSERT_TRUE(c->container()->setMetadataValue(PLNContentProtectionClassKey, Value(0)));
    EXPECT_EQ(c->contentProtectionClass(), 0);
    ASSERT_TRUE(c->container()->setMetadataValue(PLNContentProtectionClassKey, Value(2)));
    EXPECT_EQ(c->contentProtectionClass(), 2);  // 0 is "not read yet", so it read again
    c->setContentProtectionClass(1);
    EXPECT_EQ(c->contentProtectionClass(), 1);

    auto p = *PLNContainer::tempContainerWithIdentifier<PLNPluginDataContainer>(std::string("com.example.d.ext"), 4);
    EXPECT_FALSE(p->parentBundleID());
    p->setParentBundleID("com.example.d");
    EXPECT_EQ(p->parentBundleID(), "com.example.d");
    auto g = PLNGroupContainer::groupContainerWithIdentifier("group.com.example", true);
    ASSERT_TRUE(g);
    EXPECT_EQ((*g)->status(), PLNContainerLive);
}

TEST_F(ContainerTest, ProtectionChangeWalkRules) {
    fs::path t = root() / "pkg";
    fs::create_directories(t / "dir");
    for (const char* f : {"c1", "c2", "c4", "none"}) std::ofstream(t / "dir" / f) << "x";
    setClass(t / "dir/c1", 1);
    setClass(t / "dir/c2", 2);
    setClass(t / "dir/c4", 4);
    setClass(t / "dir", 2);

    auto op = PLNDataProtectionChangeOperation::dataProtectionChangeOperationForURL(t, 3, PLNChangeFiles | PLNNeverWeakenFiles);
    int calls = 0;
    op->setCompletionBlock([&](bool locked, std::optional<Error> e) {
        calls++;
        EXPECT_FALSE(locked);
        EXPECT_FALSE(e);
    });
    op->performChangeOperation();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(classOf(t / "dir/c1"), 1);  // never weakened
    EXPECT_EQ(classOf(t / "dir/c2"), 2);  // class 2 is never touched
    EXPECT_EQ(classOf(t / "dir/c4"), 3);
    EXPECT_EQ(classOf(t / "dir"), 2);     // files only

    auto zero = PLNDataProtectionChangeOperation::dataProtectionChangeOperationForURL(t, 0, PLNChangeFiles | PLNChangeDirectories);
    bool locked = true;
    std::optional<Error> e;
    ASSERT_TRUE(zero->runChangeOperation(&locked, &e));
    EXPECT_EQ(classOf(t / "dir/none"), 3);
    EXPECT_EQ(classOf(t), 0);
    EXPECT_EQ(classOf(t / "dir"), 2);

    kb::setDeviceLocked(true);
    auto four = PLNDataProtectionChangeOperation::dataProtectionChangeOperationForURL(t, 4, PLNChangeFiles);
    ASSERT_TRUE(four->runChangeOperation(&locked, &e));
    EXPECT_TRUE(locked);
    EXPECT_FALSE(e);

    auto missing = PLNDataProtectionChangeOperation::dataProtectionChangeOperationForURL(root() / "nope", 4, 3);
    ASSERT_TRUE(missing->runChangeOperation(&locked, &e));
    EXPECT_FALSE(locked);
}

TEST_F(ContainerTest, EntitlementValuesMapToClasses) {
    EXPECT_EQ(PLNGetDataProtectionClass("FileProtectionNone"), 4);
    EXPECT_EQ(PLNGetDataProtectionClass("FileProtectionComplete"), 1);
    EXPECT_EQ(PLNGetDataProtectionClass("FileProtectionWriteOnly"), 2);
    EXPECT_EQ(PLNGetDataProtectionClass("Sometimes"), 0);
    EXPECT_TRUE(logs().contains("Unknown value for DataProtectionClass entitlement: Sometimes"));
}
