// The work the daemon's start-up does after an upgrade of the system, and restored containers as a
// client asks for them.
#include <sys/xattr.h>

#include <algorithm>

#include "PlacerdTestSupport.h"
#include "placerd/daemon/PLNContainer.h"
#include "placerd/daemon/PLNDataContainer.h"
#include "placerd/daemon/PLNFileManager.h"
#include "placerd/daemon/service/PLNClientConnection.h"
#include "placerd/daemon/service/PLNHelperService.h"
#include "placerd/daemon/service/PLNHelperServiceClient.h"
#include "placerd/daemon/service/PLNServiceProtocols.h"
#include "placerd/daemon/service/PLNStartup.h"

using namespace placerdtest;

namespace {
class UpgradeStartupTest : public PlacerdTest {
protected:
    void SetUp() override {
        PlacerdTest::SetUp();
        PLNHelperServiceClient::setInProcessServiceForTests(std::make_shared<PLNHelperService>());
    }
    void TearDown() override {
        drain();
        PLNHelperServiceClient::setInProcessServiceForTests(nullptr);
        PlacerdTest::TearDown();
    }
    size_t lineOf(const std::string& text) {
        auto lines = logs().messages();
        auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
        return size_t(it - lines.begin());
    }
};
}  // namespace

TEST_F(UpgradeStartupTest, FirstStartAfterAnUpgradeMigratesOldDataThenRemovesOvertakenCopies) {
    fs::path clock = makeBundle(config().systemAppsDirectory(), "Clock.app", "com.quillon.clock");
    sign(clock, "com.quillon.clock", Value::dictionary({{"com.quillon.private.security.container-required", Value(true)}}));
    fs::path old = config().oldContainerPath() / "clock-data";
    fs::create_directories(old / "Documents");
    std::ofstream(old / "Documents/note") << "n";
    fs::create_symlink(clock, old / "Clock.app");
    std::string id = "com.quillon.clock";
    ASSERT_EQ(::lsetxattr(old.c_str(), PLNContainerBundleIDAttribute, id.c_str(), id.size() + 1, 0), 0);

    makeBundle(config().systemAppsDirectory(), "Maps.app", "com.quillon.maps", {{"CFBundleVersion", Value("10.0")}});
    auto copy = *PLNBundleContainer::tempAppBundleContainerWithIdentifier("com.quillon.maps");
    makeBundle(copy->containerURL(), "Maps.app", "com.quillon.maps", {{"CFBundleVersion", Value("9.1")}});
    ASSERT_TRUE(copy->makeContainerLive());

    ASSERT_TRUE(PLNPrepareDaemon());
    drain();
    EXPECT_FALSE(fs::exists(old));
    auto data = PLNContainer::containerWithIdentifier<PLNDataContainer>(id, 2, false, nullptr);
    ASSERT_TRUE(data);
    EXPECT_TRUE(fs::exists((*data)->containerURL() / "Documents/note"));
    EXPECT_FALSE(PLNBundleContainer::appBundleContainerWithIdentifier("com.quillon.maps", false, nullptr));
    // Migration first, then the clean-up.
    EXPECT_LT(lineOf("Migration complete"), lineOf("removing containerized version"));
    EXPECT_LT(lineOf("removing containerized version"), logs().messages().size());

    // A later reboot into the same system does neither.
    fs::remove(PLNFirstBootMarkerPath());
    fs::path again = config().oldContainerPath() / "again";
    fs::create_directories(again);
    fs::create_symlink(clock, again / "Clock.app");
    logs().clear();
    ASSERT_TRUE(PLNPrepareDaemon());
    EXPECT_FALSE(logs().contains("Migrating system app data containers"));
    EXPECT_TRUE(fs::exists(again / "Clock.app"));
}

TEST_F(UpgradeStartupTest, ClientsRestoredContainersAreRefreshedOrTheFailureAnswered) {
    auto d = *PLNContainer::tempContainerWithIdentifier(std::string("com.example.restored"), 2);
    ASSERT_TRUE(d->makeContainerLive());
    std::ofstream(d->containerURL() / "Documents/keep") << "x";
    fs::remove_all(d->containerURL() / "tmp");

    auto client = std::make_shared<PLNClientConnection>();
    auto peer = std::make_shared<PLNClientConnection::TestPeer>();
    peer->allowedSPI = Value::array({Value("ProcessRestoredContainer")});
    client->setTestPeerForTests(peer);
    auto restore = [&](const std::string& identifier) {
        std::optional<Error> answer;
        bool answered = false;
        client->processRestoredContainer(Value(identifier), Value(int64_t(2)), Value::dictionary({}), [&](Value e) {
            answered = true;
            answer = PLNErrorFromValue(e);
        });
        drain();
        EXPECT_TRUE(answered) << identifier;
        return answer;
    };
    EXPECT_FALSE(restore("com.example.restored"));
    EXPECT_TRUE(fs::is_directory(d->containerURL() / "tmp"));
    EXPECT_TRUE(fs::exists(d->containerURL() / "Documents/keep"));

    auto missing = restore("com.example.none");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code(), 26);
    EXPECT_TRUE(logs().contains("Process Restored Container failed"));
}
