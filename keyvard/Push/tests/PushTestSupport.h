#pragma once

// What the check-in and push tests share: real worker threads (the URL session and the
// notification waiters block), the local identity server on loopback with its URL bag written
// under the device root, the user-notification test service on the in-process transport, an
// in-process push broker, and stored Tessary and Nimbrel accounts.

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "keyvard/Accounts/VRLAccountManager.h"
#include "keyvard/Push/VRLQuillonIDCheckInHelperService.h"
#include "keyvard/Push/VRLQuillonIDPushHelperService.h"
#include "kestros/account/VRLAccountStore.h"
#include "kestros/account/VRLDevice.h"
#include "kestros/account/VRLURLBag.h"
#include "kestros/account/testing/IdentityServer.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/log/Log.h"
#include "kestros/location/Geocoder.h"
#include "kestros/net/PushConnection.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/usernotif/Testing.h"

namespace keyvard::testing {

namespace acct = kestros::account;
using kestros::plist::Value;
using IdentityServer = acct::testing::IdentityServer;

inline constexpr std::chrono::seconds kLimit{20};

// Waits, bounded in real time, until pred holds: for work on other threads.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = kLimit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One completion's (success, error), handed over between threads.
struct Outcome {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    bool success = false;
    std::optional<kestros::Error> error;
    VRLCheckInCompletion completion() {
        return [this](bool ok, std::optional<kestros::Error> e) {
            std::lock_guard l(m);
            ++calls;
            success = ok;
            error = std::move(e);
            cv.notify_all();
        };
    }
    bool wait() {
        std::unique_lock l(m);
        return cv.wait_for(l, kLimit, [this] { return calls > 0; });
    }
};

class PushTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        kestros::usernotif::testing::startRecording();
        broker = kestros::net::PushBroker::createInProcess();
        kestros::net::PushBroker::setDefaultBrokerForTests(broker);
        IdentityServer::Options options;
        options.urlBagPath = kestros::root::path(acct::kVRLURLBagPath).string();
        server = std::make_unique<IdentityServer>(options);
        ASSERT_TRUE(server->ok());
        acct::VRLURLBag::sharedBag().reload();
        // Debug lines too, so that what they must not show is checked.
        previousLogMask = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
        // Not unlocked since the last check-in: heartbeats a test did not ask for stay away.
        device()->setHasBeenUnlockedSinceLastCheckIn(false);
    }
    void TearDown() override {
        // Notices still waiting hear that no answer comes; their waiters (each holding a
        // transaction) finish before what they use goes.
        if (notices) notices->stop();
        EXPECT_TRUE(eventually([] { return kestros::launch::transactionCount() == 0; }));
        // Check-ins under way finish against the server before it goes.
        auto idle = std::make_shared<std::atomic<bool>>(false);
        VRLQuillonIDCheckInHelperService::sharedService()->checkInQueue()->async([idle] { *idle = true; });
        EXPECT_TRUE(eventually([&] {
            drain();
            return idle->load();
        }));
        VRLQuillonIDPushHelperService::resetSharedServiceForTests();
        server.reset();
        kestros::net::PushBroker::setDefaultBrokerForTests(nullptr);
        kestros::qpc::testing::useInProcessTransport(false);
        kestros::log::setlogmask(previousLogMask);
        ThreadedDeviceTest::TearDown();
    }

    static std::shared_ptr<acct::VRLDevice> device() { return acct::VRLDevice::currentDevice(); }
    static std::shared_ptr<VRLAccountManager> manager() { return VRLAccountManager::sharedInstance(); }

    // The bag with one key changed (none removes it).
    void setBagEntry(const std::string& key, std::optional<std::string> value) {
        kestros::plist::Dictionary bag;
        const Value current = server->urlBag();
        for (const auto& [k, v] : current.entries())
            if (k != key) bag.set(k, v);
        if (value) bag.set(key, *value);
        ASSERT_TRUE(acct::VRLURLBag::writeBag(bag.freeze()).ok());
    }

    struct AccountSpec {
        std::string username;
        std::optional<std::string> altDSID;
        std::optional<std::string> heartbeatToken;
        std::set<int64_t> marks;
        std::optional<std::string> passwordResetToken;
    };
    acct::VRLAccountPtr addTessaryAccount(std::string username, std::optional<std::string> altDSID,
                                          std::optional<std::string> heartbeatToken = "hb-token-secret",
                                          std::set<int64_t> marks = {},
                                          std::optional<std::string> passwordResetToken = std::nullopt) {
        return addTessaryAccount(AccountSpec{std::move(username), std::move(altDSID), std::move(heartbeatToken),
                                             std::move(marks), std::move(passwordResetToken)});
    }
    acct::VRLAccountPtr addTessaryAccount(const AccountSpec& spec) {
        auto m = manager();
        auto account = acct::VRLAccount::create(m->veriloAccountType());
        account->setUsername(spec.username);
        if (spec.altDSID) m->setAltDSID(spec.altDSID, account);
        for (int64_t s : spec.marks) m->setAccount(account, true, s);
        auto credential = acct::VRLAccountCredential::create();
        if (spec.heartbeatToken) credential->setCredentialItem(spec.heartbeatToken, acct::VRLCredentialItemHeartbeatToken);
        if (spec.passwordResetToken)
            credential->setCredentialItem(spec.passwordResetToken, acct::VRLCredentialItemPasswordResetToken);
        account->setCredential(credential);
        save(account);
        return m->veriloAccountWithQuillonID(spec.username);
    }
    // A Nimbrel account with the altDSID; primary or not.
    acct::VRLAccountPtr addNimbrelAccount(const std::string& username, const std::string& altDSID, bool primary) {
        auto m = manager();
        auto account = acct::VRLAccount::create(m->_NimbrelAccountType());
        account->setUsername(username);
        account->setAccountProperty(Value(altDSID), "altDSID");
        account->setAccountProperty(Value(primary ? 1 : 0), "primaryAccount");
        save(account);
        return m->NimbrelAccountForAltDSID(altDSID);
    }
    void save(const acct::VRLAccountPtr& account) {
        Outcome saved;
        manager()->store()->saveVerifiedAccount(account, saved.completion());
        ASSERT_TRUE(saved.wait());
        ASSERT_TRUE(saved.success);
    }

    // The "Request" dictionaries of the check-ins the server received, in order.
    std::vector<Value> checkIns() const {
        std::vector<Value> out;
        for (const auto& r : server->requests(acct::VRLURLBagKeyCheckInURL)) out.push_back(r.bodyValue()["Request"]);
        return out;
    }
    static std::vector<std::string> keysOf(const Value& dictionary) {
        std::vector<std::string> keys;
        for (const auto& e : dictionary.entries()) keys.push_back(e.first);
        return keys;
    }

    // The notices shown (not cancels), in order.
    static std::vector<kestros::usernotif::testing::RecordedNotice> shownNotices() {
        std::vector<kestros::usernotif::testing::RecordedNotice> out;
        for (auto& n : kestros::usernotif::testing::recordedNotices())
            if (!n.cancel && n.result == kestros::usernotif::kResultSuccess) out.push_back(n);
        return out;
    }
    static bool wasCancelled(uint64_t identifier) {
        for (auto& n : kestros::usernotif::testing::recordedNotices())
            if (n.cancel && n.identifier == identifier) return true;
        return false;
    }
    void serveNotices() {
        notices = kestros::usernotif::testing::TestService::start();
        ASSERT_TRUE(notices);
    }

    bool logged(const std::string& text) { return logs().contains(text); }

    // Starts the push service and waits until the heartbeat of its first token is over.
    void startPush() {
        const size_t before = logs().count("Current device has not been unlocked since last check-in. Skipping!");
        VRLQuillonIDPushHelperService::sharedService()->start();
        EXPECT_TRUE(eventually([&] {
            drain();
            return logs().count("Current device has not been unlocked since last check-in. Skipping!") > before;
        }));
    }

    int previousLogMask = 0;
    std::shared_ptr<kestros::net::PushBroker> broker;
    std::unique_ptr<IdentityServer> server;
    std::shared_ptr<kestros::usernotif::testing::TestService> notices;
};

// A daemon line with its method and level: "<method>:<line> [<level>] <text>", text matched from
// its start.
inline bool loggedAt(const kestros::log::CaptureSink& logs, std::string_view method, int level,
                     std::string_view text) {
    const std::string tag = " [" + std::to_string(level) + "] ";
    for (const auto& m : logs.messages()) {
        if (!m.starts_with(method) || m.size() <= method.size() || m[method.size()] != ':') continue;
        const size_t at = m.find(tag);
        if (at != std::string::npos && std::string_view(m).substr(at + tag.size()).starts_with(text)) return true;
    }
    return false;
}

}  // namespace keyvard::testing
