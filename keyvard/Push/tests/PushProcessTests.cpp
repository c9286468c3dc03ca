// keyvard under the launcher, with the identity server on loopback and the shell's notification
// service in the test process: a push command sent with `kestrosctl push send`, as another
// process would, shows a notification for the signed-in account, and the answer is acknowledged
// to the server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "keyvard/Accounts/VRLAccountManager.h"
#include "kestros/account/VRLAccountStore.h"
#include "kestros/account/VRLURLBag.h"
#include "kestros/account/VRLURLSession.h"
#include "kestros/account/testing/IdentityServer.h"
#include "kestros/net/PushConnection.h"
#include "kestros/qpc/Api.h"
#include "kestros/root/Root.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/usernotif/Testing.h"
#include "kestros/usernotif/UserNotification.h"

namespace {

using namespace std::chrono_literals;
using kestros::plist::Value;
namespace acct = kestros::account;
namespace un = kestros::usernotif;

constexpr const char* kLabel = "com.quillon.keyvard";
constexpr const char* kAltDSID = "001877.brennhalde";
constexpr auto kWait = 20s;

class PushProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        acct::testing::IdentityServer::Options options;
        options.urlBagPath = kestros::root::path(acct::kVRLURLBagPath).string();
        server_ = std::make_unique<acct::testing::IdentityServer>(options);
        ASSERT_TRUE(server_->ok());
        notices_ = un::testing::TestService::start();
        ASSERT_TRUE(notices_);
        seedSignedInAccount();
        auto job = kestros::testing::ProcessHarness::jobFromTemplate("keyvard/jobs/com.quillon.keyvard.plist",
                                                                     KEYVARD_BINARY);
        ASSERT_TRUE(job.ok()) << job.error().description();
        job->runAtLoad = true;  // the push connection is made at start; nothing else asks for the daemon here
        ASSERT_TRUE(harness_.install(*job).ok());
    }
    void TearDown() override {
        if (notices_) notices_->stop();
        const std::string report = harness_.stopAndFindReport(kLabel);
        EXPECT_TRUE(report.empty()) << report;
        server_.reset();
        ThreadedDeviceTest::TearDown();
    }

    // A Tessary account as a sign-in leaves it (altDSID, heartbeat token, an in-use mark) and the
    // Nimbrel account of the same person.
    void seedSignedInAccount() {
        auto store = acct::VRLAccountStore::defaultStore();
        auto tessary = acct::VRLAccount::create(
            store->accountTypeWithAccountTypeIdentifier(acct::VRLAccountTypeIdentifierIdentityManagement));
        tessary->setUsername("lena@brennhalde.example");
        tessary->setAccountProperty(Value(std::string(kAltDSID)), "altDSID");
        // In use by one service: an unused account would be removed when the daemon starts.
        keyvard::VRLAccountManager::sharedInstance()->setAccount(tessary, true, 1);
        auto credential = acct::VRLAccountCredential::create();
        credential->setCredentialItem(std::string("hb-token-secret"), acct::VRLCredentialItemHeartbeatToken);
        tessary->setCredential(credential);
        save(store, tessary);
        auto nimbrel =
            acct::VRLAccount::create(store->accountTypeWithAccountTypeIdentifier(acct::VRLAccountTypeIdentifierNimbrel));
        nimbrel->setUsername("lena@brennhalde.example");
        nimbrel->setAccountProperty(Value(std::string(kAltDSID)), "altDSID");
        nimbrel->setAccountProperty(Value::integer(int64_t(1)), "primaryAccount");
        save(store, nimbrel);
    }
    static void save(const acct::VRLAccountStorePtr& store, const acct::VRLAccountPtr& account) {
        std::mutex m;
        std::condition_variable cv;
        std::optional<bool> saved;
        store->saveVerifiedAccount(account, [&](bool ok, std::optional<kestros::Error>) {
            std::lock_guard l(m);
            saved = ok;
            cv.notify_all();
        });
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, kWait, [&] { return saved.has_value(); }));
        ASSERT_TRUE(*saved);
    }

    // kestrosctl on the device root: its exit status and its standard output, with its standard
    // error too when asked (which the test's own otherwise shows).
    static kestros::testing::ToolRun kestrosctl(std::vector<std::string> arguments, bool withErrors = false) {
        arguments.insert(arguments.begin(), {"--root", kestros::root::path("/").string()});
        return kestros::testing::ChildProcess::run(KESTROSCTL_BINARY, arguments, {.mergeStandardError = withErrors});
    }
    static std::string daemonLog() {
        std::string all;
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(kestros::root::path("/var/log"), ec)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path());
            all += "== " + entry.path().string() + "\n" + std::string(std::istreambuf_iterator<char>(in), {});
        }
        return all;
    }
    // Bounded wait until the daemon's push connection has the topic enabled, read from outside.
    bool waitForTopicEnabled(const std::string& topic) {
        const std::string name = kestros::net::pushTopicStateName(kestros::net::kPushEnvironmentProduction, topic);
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            const int pid = harness_.pid(kLabel);
            const std::string out = kestrosctl({"notify", "get-state", name}).output;
            if (pid > 0 && out == std::to_string(pid) + "\n") return true;
            kestrosctl({"notify", "wait", name, "--timeout", "1"}, true);  // its complaints unshown
        }
        return false;
    }
    // Bounded wait until the shell was asked to show a notice; its identifier.
    std::optional<uint64_t> waitForNotice() {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& r : notices_->requests())
                if (r.getString("kRequest") == "display") return r.getUInt("kIdentifier");
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

    kestros::testing::ProcessHarness harness_;
    std::unique_ptr<acct::testing::IdentityServer> server_;
    std::shared_ptr<un::testing::TestService> notices_;
};

TEST_F(PushProcessTest, APushCommandForTheSignedInAccountIsShownAndTheAnswerAcknowledged) {
    ASSERT_TRUE(harness_.start().ok());
    ASSERT_TRUE(waitForTopicEnabled("com.quillon.tessaryauth")) << harness_.output(kLabel) << daemonLog();

    const std::string command = R"({"cmd":200,"txnid":"T-4711","adsid":"001877.brennhalde",)"
                                R"("qpn":{"alert":{"title":"New sign-in","body":"Review your trusted devices"}}})";
    ASSERT_EQ(kestrosctl({"push", "send", "com.quillon.tessaryauth", command}).status, 0);
    auto notice = waitForNotice();
    ASSERT_TRUE(notice) << daemonLog();
    const Value request = notices_->requests().back();
    EXPECT_EQ(request["kContents"].getString(un::kAlertHeaderKey), "New sign-in");
    EXPECT_EQ(request["kContents"].getString(un::kAlertMessageKey), "Review your trusted devices");

    server_->clearRequests();
    ASSERT_TRUE(notices_->respond(*notice, un::kAlertDefaultResponse));
    ASSERT_TRUE(server_->waitForRequests(1, std::chrono::duration_cast<std::chrono::milliseconds>(kWait)))
        << daemonLog();
    const auto acks = server_->requests(acct::VRLURLBagKeyNotificationAckURL);
    ASSERT_EQ(acks.size(), 1u) << daemonLog();
    EXPECT_EQ(acks[0].bodyValue()["Request"],
              Value::dictionary({{"txnid", Value(std::string("T-4711"))}, {"cmd", Value::integer(int64_t(200))}}));
    EXPECT_TRUE(acks[0].header(acct::VRLHeaderAuthorization));
}

}  // namespace
