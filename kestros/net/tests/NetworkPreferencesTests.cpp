/*
 * Tests that edits made in one preferences session reach the next one through the stored file, and
 * that locking, committing and opening refuse when they must. The tests that write run a session
 * through open, lock, edit and commit, then unlock it if another session has to take over.
 * Failures can be armed through a static call, so they belong to the process rather than to one
 * session, and the fixture clears them after each test.
 */
#include <gtest/gtest.h>

#include "kestros/net/NetworkPreferences.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::net {
namespace {

using Prefs = NetworkPreferences;

class NetworkPreferencesTest : public testing::DeviceTest {
protected:
    void TearDown() override {
        Prefs::clearFailures();
        testing::DeviceTest::TearDown();
    }

    // A set made current with one service of the given device name; committed.
    std::string addService(Prefs& prefs, const std::string& device) {
        // The edits stay in the session passed in: the caller takes the lock before this call and
        // commits after it. A set is created, given its defaults and made current just when the
        // session has none.
        std::optional<std::string> set = prefs.copyCurrentSet();
        if (!set) {
            set = prefs.createSet();
            EXPECT_TRUE(prefs.setSetName(*set, "Automatic"));
            EXPECT_TRUE(prefs.establishDefaultConfiguration(*set));
            EXPECT_TRUE(prefs.setCurrentSet(*set));
        }
        std::optional<std::string> id = prefs.createService({"com.quillon.Example", device});
        EXPECT_TRUE(id);
        EXPECT_TRUE(prefs.addServiceToSet(*set, *id));
        return *id;
    }
};

TEST_F(NetworkPreferencesTest, CommittedServicesAreReadBackByTheNextSession) {
    auto prefs = Prefs::open("test:write");
    ASSERT_TRUE(prefs);
    EXPECT_FALSE(prefs->copyCurrentSet());
    ASSERT_TRUE(prefs->lock());
    std::string id = addService(*prefs, "ip1");
    ASSERT_TRUE(prefs->setInterfaceConfiguration(id, plist::Value::dictionary({{"Version", plist::Value(20)}})));
    ASSERT_TRUE(prefs->setPrimaryRank(id, Prefs::Rank::kNever));
    ASSERT_TRUE(prefs->addProtocol(id, Prefs::kProxiesProtocol));
    ASSERT_TRUE(prefs->setProtocolConfiguration(id, Prefs::kProxiesProtocol,
                                                plist::Value::dictionary({{"HTTPEnable", plist::Value(1)}})));
    ASSERT_TRUE(prefs->commit());
    prefs->unlock();

    EXPECT_TRUE(std::filesystem::exists(root::deviceRoot() / "var/wireless/Library/Preferences/SystemConfiguration/preferences.plist"));
    // Opened after the commit, so what it reads comes from the stored preferences and not from the
    // memory of the writing session.
    auto again = Prefs::open("test:read");
    ASSERT_TRUE(again);
    std::optional<std::string> set = again->copyCurrentSet();
    ASSERT_TRUE(set);
    // Comparing the whole list also shows that establishing the default configuration put no
    // service of its own in the set.
    ASSERT_EQ(again->copyServices(*set), std::vector<std::string>{id});
    auto iface = again->copyServiceInterface(id);
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->type, "com.quillon.Example");
    EXPECT_EQ(iface->deviceName, "ip1");
    EXPECT_EQ(again->copyInterfaceConfiguration(id)->getInt("Version"), 20);
    EXPECT_EQ(again->copyPrimaryRank(id), Prefs::Rank::kNever);
    EXPECT_EQ(again->copyProtocolConfiguration(id, Prefs::kProxiesProtocol)->getInt("HTTPEnable"), 1);
    // This session never locked, yet the removal succeeds and the session sees it at once; nothing
    // is committed here.
    EXPECT_TRUE(again->removeProtocol(id, Prefs::kProxiesProtocol));
    EXPECT_FALSE(again->hasProtocol(id, Prefs::kProxiesProtocol));
}

TEST_F(NetworkPreferencesTest, AStaleSessionCannotLockUntilItSynchronizes) {
    auto first = Prefs::open("test:first");
    // Both sessions must be open before the first one commits, or the second would start with the
    // new content and not be stale.
    auto second = Prefs::open("test:second");
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->lock());
    addService(*first, "ip1");
    ASSERT_TRUE(first->commit());
    first->unlock();

    // The first session has already unlocked, so this refusal comes from staleness and not from a
    // lock still held.
    EXPECT_FALSE(second->lock());  // would overwrite the first session's service
    EXPECT_NE(second->lastErrorText(), "Success");
    second->synchronize();
    ASSERT_TRUE(second->lock());
    EXPECT_EQ(second->copyAllServices().size(), 1u);
}

TEST_F(NetworkPreferencesTest, CommitNeedsTheLockAndInjectedFailuresHappenOnce) {
    auto prefs = Prefs::open("test:failures");
    ASSERT_TRUE(prefs);
    EXPECT_FALSE(prefs->commit());
    Prefs::failNext(Prefs::Operation::kLock);
    EXPECT_FALSE(prefs->lock());
    ASSERT_TRUE(prefs->lock());
    Prefs::failNext(Prefs::Operation::kCommit);
    // The failed commit does not give up the lock: the next commit succeeds without locking again.
    EXPECT_FALSE(prefs->commit());
    EXPECT_TRUE(prefs->commit());
    Prefs::failNext(Prefs::Operation::kOpen);
    EXPECT_FALSE(Prefs::open("test:open"));
}

TEST_F(NetworkPreferencesTest, AFileThatIsNotADictionaryCannotBeOpened) {
    std::filesystem::path p = Prefs::filePath();
    std::filesystem::create_directories(p.parent_path());
    // The file is a well-formed plist whose root is an array, so opening fails on the root's type
    // and not on parsing.
    ASSERT_TRUE(plist::writeFile(p, plist::Value::array({plist::Value(1)}), plist::Format::Xml).ok());
    EXPECT_FALSE(Prefs::open("test:bad"));
}

TEST_F(NetworkPreferencesTest, InterfacesNeedATypeAndADeviceName) {
    EXPECT_FALSE(Prefs::interfaceFromEntity(plist::Value::dictionary({{"Type", plist::Value("x")}})));
    EXPECT_FALSE(Prefs::interfaceFromEntity(plist::Value(3)));
    auto iface = Prefs::interfaceFromEntity(
        plist::Value::dictionary({{"Type", plist::Value("x")}, {"DeviceName", plist::Value("ip2")}}));
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->deviceName, "ip2");
}

}  // namespace
}  // namespace kestros::net
