#pragma once

// The installation service's fixture: a client connection with every operation granted, the helper
// answering in-process, a signing identity, and the calls the tests make.
#include <sys/xattr.h>
#include <utime.h>
#include <future>
#include "kestros/device/DeviceInfo.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/Notify.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "placerd/daemon/InstallationLocks.h"
#include "placerd/daemon/PLNContainer.h"
#include "placerd/daemon/PLNExecutableBundle.h"
#include "placerd/daemon/PLNGlobalConfiguration.h"
#include "placerd/daemon/PLNUninstalledAppList.h"
#include "placerd/daemon/service/PLNArchitecture.h"
#include "placerd/daemon/service/PLNClientConnection.h"
#include "placerd/daemon/service/PLNDaemonLog.h"
#include "placerd/daemon/service/PLNHelperService.h"
#include "placerd/daemon/service/PLNHelperServiceClient.h"
#include "placerd/daemon/service/PLNInstallable.h"
#include "placerd/daemon/service/PLNServices.h"
#include "placerd/daemon/service/PLNStartup.h"
#include "placerd/daemon/service/PLNTransactionLog.h"
#include "placerd/daemon/service/tests/ServiceTestSupport.h"

namespace servicetest {


using kestros::plist::Dictionary;

inline const Value kAllOperations = Value::array({Value("InstallForOpenrail"), Value("UninstallForOpenrail"), Value("LookupUninstalled"),
                                           Value("ClearUninstalled"), Value("CopyInstalledAppsForOpenrail"),
                                           Value("CopyDiskUsageForOpenrail"), Value("RegisterSafeHarbor"), Value("RemoveSafeHarbor"),
                                           Value("CopySafeHarbors"), Value("SnapshotVNKApp"), Value("InstallForDataMigrator"),
                                           Value("CopyInstalledDeveloperAppsForOpenrail")});

struct Answer {
    Value result;
    std::optional<kestros::Error> error;
};

class ServiceTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        authority = *cs::createAuthority("Test Authority", false);
        ASSERT_TRUE(cs::trustAuthority(*authority));
        identity = *cs::issueIdentity(*authority, "CN=Test Developer");
        PLNHelperServiceClient::setInProcessServiceForTests(std::make_shared<PLNHelperService>());
        peer = std::make_shared<PLNClientConnection::TestPeer>();
        peer->allowedSPI = kAllOperations;
        peer->progress = [this](const Value& r) {
            std::lock_guard l(progressMutex);
            progress.push_back(r);
        };
        client = std::make_shared<PLNClientConnection>();
        client->setTestPeerForTests(peer);
        kestros::metrics::recorder().clear();
        PLNTransactionLog::clearForTests();
        inbox = kestros::root::path("/var/mobile/Media/Downloads");
        fs::create_directories(inbox);
    }
    void TearDown() override {
        drain();
        PLNHelperServiceClient::setInProcessServiceForTests(nullptr);
        PLNDaemonLog::closeForTests();  // start-up opened it on this root
        PLNInstallableBundle::setFailAfterSwapForTests(false);
        PLNUninstallNotifier::setDestroyForTests(nullptr);
        client.reset();
        ThreadedDeviceTest::TearDown();
    }

    // The device path of a host path under the root, as a client names it.
    std::string devicePath(const fs::path& p) { return "/" + fs::relative(p, root()).string(); }

    Answer install(const fs::path& package, Value options = Value::dictionary({})) {
        std::promise<Answer> done;
        client->installPath(Value(devicePath(package)), options,
                            [&](Value r, Value e) { done.set_value({r, PLNErrorFromValue(e)}); });
        auto f = done.get_future();
        EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        drain();
        return f.get();
    }
    Answer uninstall(Value ids, Value options = Value::dictionary({})) {
        Answer a;
        client->uninstallIdentifiers(ids, options, [&](Value r, Value e) { a = {r, PLNErrorFromValue(e)}; });
        drain();
        return a;
    }
    fs::path appPackage(const AppSpec& spec, const std::string& folder = "pkg") {
        fs::path dir = inbox / folder / "Payload";
        fs::remove_all(inbox / folder);
        makeApp(dir, spec, *identity);
        return inbox / folder;
    }
    std::shared_ptr<PLNBundleContainer> installed(const std::string& id) {
        auto c = PLNBundleContainer::appBundleContainerWithIdentifier(id, false, nullptr);
        return c ? *c : nullptr;
    }
    std::vector<std::string> statuses() {
        std::lock_guard l(progressMutex);
        std::vector<std::string> out;
        for (auto& p : progress) out.push_back(p.getString("Status").value_or("") + " " + std::to_string(p.getInt("PercentComplete").value_or(-1)));
        return out;
    }
    bool stagingEmpty() {
        auto dir = PLNGlobalConfiguration::sharedInstance().stagingRoot();
        return fs::is_empty(dir);
    }
    void touchSyncMarker() {
        fs::path marker = kestros::root::path("/var/mobile/Library/ApplicationSync");
        fs::create_directories(marker);
        utime(marker.c_str(), nullptr);
    }

    std::optional<cs::Authority> authority;
    std::optional<cs::SigningIdentity> identity;
    std::shared_ptr<PLNClientConnection::TestPeer> peer;
    std::shared_ptr<PLNClientConnection> client;
    std::mutex progressMutex;
    std::vector<Value> progress;
    fs::path inbox;
};

}  // namespace servicetest
