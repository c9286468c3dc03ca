// The pace of login-code tries: against the local identity server, which knows the account's
// right code, with time on the manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "keyvard/Accounts/VRLMasterToken.h"
#include "keyvard/Daemon/VRLClient.h"
#include "keyvard/Daemon/VRLLoginCodeBackoff.h"
#include "keyvard/Daemon/VRLQuillonIDAuthenticationService.h"
#include "kestros/account/VRLAccountStore.h"
#include "kestros/account/VRLErrors.h"
#include "kestros/account/VRLURLBag.h"
#include "kestros/account/testing/IdentityServer.h"
#include "kestros/base/Singleton.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

using namespace keyvard;
namespace ka = kestros::account;
namespace plist = kestros::plist;
namespace prefs = kestros::prefs;
using Answer = ka::testing::IdentityServer::Answer;
using std::chrono::seconds;

namespace {

constexpr auto kWait = std::chrono::seconds(20);
constexpr uint32_t kRightCode = 271828;

struct Outcome {
    bool valid = false;
    std::optional<kestros::Error> error;
};

struct Person {
    const char* name;
    const char* altDSID;
};
constexpr Person kAna{"ana@example.test", "adsid-ana"};
constexpr Person kBo{"bo@example.test", "adsid-bo"};

class LoginCodeBackoffTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        ka::testing::IdentityServer::Options options;
        options.urlBagPath = kestros::root::path(ka::kVRLURLBagPath).string();
        server = std::make_unique<ka::testing::IdentityServer>(options);
        ASSERT_TRUE(server->ok());
        ka::VRLURLBag::sharedBag().reload();
        // Counted as they come: the server's list of requests is copied at each look.
        server->setScript([checks = codeChecks](const ka::testing::IdentityServer::Request& r) {
            if (r.route == "validateCodeURL") checks->fetch_add(1);
            return std::optional<Answer>();
        });
        store = ka::VRLAccountStore::defaultStore();
        addAccount(kAna);
        addAccount(kBo);
        service = newService();
    }
    void TearDown() override {
        service.reset();
        server.reset();
        ThreadedDeviceTest::TearDown();
    }

    static std::shared_ptr<VRLQuillonIDAuthenticationService> newService() {
        VRLClient::TestIdentity identity;
        identity.pid = 4242;
        identity.name = "guesser";
        identity.entitlements = plist::Value::dictionary({{kVRLPublicEntitlement, plist::Value(true)}});
        return VRLQuillonIDAuthenticationService::initWithClient(VRLClient::makeForTesting(identity));
    }

    // The account on the server (which takes kRightCode) and signed in on the device.
    void addAccount(const Person& p) {
        ka::testing::IdentityServer::Account account;
        account.username = p.name;
        account.password = "pw";
        account.altDSID = p.altDSID;
        account.loginCode = kRightCode;
        server->addAccount(account);

        auto local = ka::VRLAccount::create(
            store->accountTypeWithAccountTypeIdentifier(ka::VRLAccountTypeIdentifierIdentityManagement));
        local->setUsername(std::string(p.name));
        local->setAccountProperty(plist::Value(p.altDSID), "altDSID");
        auto credential = ka::VRLAccountCredential::create();
        VRLMasterToken master{std::string(p.name), std::string(p.altDSID)};
        master.setStringValue(std::string("identity-") + p.altDSID);
        credential->setToken(master.externalizedVersionString());
        local->setCredential(credential);
        std::promise<bool> saved;
        store->saveVerifiedAccount(local, [&](bool ok, std::optional<kestros::Error>) { saved.set_value(ok); });
        auto f = saved.get_future();
        ASSERT_EQ(f.wait_for(kWait), std::future_status::ready);
        ASSERT_TRUE(f.get());
    }

    static void setLimits(int64_t freeTries, int64_t firstDelay, int64_t maximumDelay) {
        for (auto [key, value] : {std::pair{kVRLLoginCodeFreeTriesKey, freeTries},
                                  std::pair{kVRLLoginCodeFirstDelayKey, firstDelay},
                                  std::pair{kVRLLoginCodeMaximumDelayKey, maximumDelay}})
            ASSERT_TRUE(prefs::setValue(key, plist::Value(value), kVRLPreferencesDomain, prefs::kCurrentUser,
                                        prefs::kAnyHost)
                            .ok());
    }

    Outcome validate(uint32_t code, const Person& p = kAna) {
        auto done = std::make_shared<std::promise<Outcome>>();
        auto calls = std::make_shared<std::atomic<int>>(0);
        service->validateLoginCode(code, p.name, [done, calls](bool valid, std::optional<kestros::Error> error) {
            if (calls->fetch_add(1) == 0) done->set_value({valid, error});
        });
        auto f = done->get_future();
        EXPECT_EQ(f.wait_for(kWait), std::future_status::ready);
        return f.get();
    }
    // The codes the server was asked to check.
    size_t checked() const { return codeChecks->load(); }
    static int64_t now() { return kestros::time::wallNanoseconds(); }
    static bool refused(const Outcome& o) { return !o.valid && ka::vrl_isError(o.error, ka::VRLErrorMaximumLoginAttempts); }

    std::shared_ptr<std::atomic<size_t>> codeChecks = std::make_shared<std::atomic<size_t>>(0);
    std::unique_ptr<ka::testing::IdentityServer> server;
    ka::VRLAccountStorePtr store;
    std::shared_ptr<VRLQuillonIDAuthenticationService> service;
};

TEST(LoginCodeBackoffScheduleTest, TheDefaultsAndTheirDoubling) {
    const VRLLoginCodeBackoff::Limits defaults;
    EXPECT_EQ(defaults.freeTries, 3);
    EXPECT_EQ(defaults.firstDelay, seconds(30));
    EXPECT_EQ(defaults.maximumDelay, seconds(3600));
    const std::vector<int64_t> expected = {0, 0, 0, 30, 60, 120, 240, 480, 960, 1920, 3600, 3600};
    for (size_t n = 0; n < expected.size(); ++n)
        EXPECT_EQ(VRLLoginCodeBackoff::delayAfter(int64_t(n), defaults), seconds(expected[n])) << n;
    EXPECT_EQ(VRLLoginCodeBackoff::delayAfter(1000000, defaults), seconds(3600));
}

TEST_F(LoginCodeBackoffTest, TheLimitsAreTheDaemonsPreferencesAndBadValuesAreTheDefaults) {
    auto limits = VRLLoginCodeBackoff::currentLimits();
    EXPECT_EQ(limits.freeTries, 3);
    EXPECT_EQ(limits.firstDelay, seconds(30));
    EXPECT_EQ(limits.maximumDelay, seconds(3600));
    setLimits(5, 2, 600);
    limits = VRLLoginCodeBackoff::currentLimits();
    EXPECT_EQ(limits.freeTries, 5);
    EXPECT_EQ(limits.firstDelay, seconds(2));
    EXPECT_EQ(limits.maximumDelay, seconds(600));
    for (const plist::Value& bad :
         {plist::Value("5"), plist::Value(-1), plist::Value(2.5), plist::Value(int64_t(1) << 40)}) {
        ASSERT_TRUE(prefs::setValue(kVRLLoginCodeFirstDelayKey, bad, kVRLPreferencesDomain, prefs::kCurrentUser,
                                    prefs::kAnyHost)
                        .ok());
        EXPECT_EQ(VRLLoginCodeBackoff::currentLimits().firstDelay, seconds(30)) << bad.description();
    }
    EXPECT_TRUE(logs().contains("Ignoring the setting LoginCodeFirstDelay of com.quillon.keyvard"));
}

TEST_F(LoginCodeBackoffTest, ATryDuringTheDelayIsRefusedUncheckedAndSaysWhenToTryAgain) {
    for (uint32_t code : {1u, 2u, 3u}) {
        const Outcome o = validate(code);
        EXPECT_FALSE(o.valid);
        EXPECT_FALSE(o.error) << o.error->description();
    }
    EXPECT_EQ(checked(), 3u);

    // The right code too is not taken during the delay: it is not even sent.
    const Outcome early = validate(kRightCode);
    ASSERT_TRUE(refused(early)) << (early.error ? early.error->description() : "no error");
    EXPECT_EQ(early.error->localizedDescription(),
              "Too many wrong login codes. Try again in 30 seconds (at 2026-01-01 00:00:30 UTC).");
    EXPECT_EQ(checked(), 3u);
    EXPECT_TRUE(logs().contains("Refusing a login code for adsid-ana unchecked: 3 wrong codes in a row"));

    clock().advance(seconds(29));
    EXPECT_TRUE(refused(validate(kRightCode)));
    EXPECT_EQ(checked(), 3u);
    clock().advance(seconds(1));
    const Outcome right = validate(kRightCode);
    EXPECT_TRUE(right.valid);
    EXPECT_FALSE(right.error);
    EXPECT_EQ(checked(), 4u);

    // A right code clears the count: three wrong ones are free again.
    for (uint32_t code : {4u, 5u, 6u}) EXPECT_FALSE(validate(code).error);
    EXPECT_EQ(checked(), 7u);
    for (const auto& line : logs().lines()) EXPECT_EQ(line.find(std::to_string(kRightCode)), std::string::npos) << line;
}

TEST_F(LoginCodeBackoffTest, WrongTriesAreCountedPerAccount) {
    for (uint32_t code : {1u, 2u, 3u}) validate(code, kAna);
    EXPECT_TRUE(refused(validate(4, kAna)));
    const Outcome bo = validate(kRightCode, kBo);
    EXPECT_TRUE(bo.valid);
    EXPECT_FALSE(bo.error);
    EXPECT_TRUE(refused(validate(kRightCode, kAna)));
}

TEST_F(LoginCodeBackoffTest, TriesSentTogetherAreCountedBeforeTheFirstAnswer) {
    // Ten tries at once: each is counted when let through, so only the free ones reach the server.
    std::vector<std::future<Outcome>> answers;
    for (uint32_t code = 10; code < 20; ++code) {
        auto done = std::make_shared<std::promise<Outcome>>();
        answers.push_back(done->get_future());
        service->validateLoginCode(code, kAna.name, [done](bool valid, std::optional<kestros::Error> error) {
            done->set_value({valid, error});
        });
    }
    size_t refusedCount = 0;
    for (auto& a : answers) {
        ASSERT_EQ(a.wait_for(kWait), std::future_status::ready);
        const Outcome o = a.get();
        EXPECT_FALSE(o.valid);
        if (refused(o)) ++refusedCount;
    }
    EXPECT_EQ(refusedCount, 7u);
    EXPECT_EQ(checked(), 3u);
}

TEST_F(LoginCodeBackoffTest, AnAnswerThatSaysNothingOfTheCodeGivesTheTryBack) {
    for (int i = 0; i < 5; ++i) server->queueAnswer("validateCodeURL", Answer{503, {}, {}, "text/plain", false});
    for (int i = 0; i < 5; ++i) {
        const Outcome o = validate(uint32_t(100 + i));
        EXPECT_TRUE(ka::vrl_isError(o.error, ka::VRLErrorRequestFailed)) << (o.error ? o.error->description() : "");
    }
    EXPECT_EQ(checked(), 5u);
    EXPECT_EQ(VRLLoginCodeBackoff::sharedInstance()->wrongTries(kAna.altDSID), 0);
    EXPECT_FALSE(validate(kRightCode).error);
}

TEST_F(LoginCodeBackoffTest, TheCountOutlivesARestartOfTheDaemon) {
    for (uint32_t code : {1u, 2u, 3u}) validate(code);
    clock().advance(seconds(30));
    validate(4);
    const int64_t allowedAt = VRLLoginCodeBackoff::sharedInstance()->nextTryAllowedAt(kAna.altDSID);
    EXPECT_EQ(allowedAt, now() + int64_t(60) * 1000000000);
    auto file = prefs::domainPath(kVRLLoginCodeTriesDomain);
    ASSERT_TRUE(file);
    EXPECT_TRUE(std::filesystem::exists(*file)) << file->string();

    // The daemon starts again: nothing of the process is left but its files.
    service.reset();
    kestros::resetSingletonsForTests();
    prefs::resetForTests();
    ka::VRLURLBag::sharedBag().reload();
    service = newService();
    EXPECT_EQ(VRLLoginCodeBackoff::sharedInstance()->wrongTries(kAna.altDSID), 4);
    EXPECT_EQ(VRLLoginCodeBackoff::sharedInstance()->nextTryAllowedAt(kAna.altDSID), allowedAt);
    const size_t before = checked();
    EXPECT_TRUE(refused(validate(kRightCode)));
    EXPECT_EQ(checked(), before);
    clock().advance(seconds(60));
    EXPECT_TRUE(validate(kRightCode).valid);
}

TEST_F(LoginCodeBackoffTest, AThousandWrongCodesAreSlowedAsTheSettingSaysAndNeverAccepted) {
    constexpr int64_t kFree = 5, kFirst = 2, kCap = 600;
    setLimits(kFree, kFirst, kCap);
    // When each try may be taken: the free ones at once, then a delay after each wrong one that
    // doubles from the first delay up to the cap.
    const int64_t start = now();
    std::vector<int64_t> schedule = {start};
    for (int64_t wrong = 1; wrong < 1000; ++wrong) {
        int64_t delay = 0;
        if (wrong >= kFree) delay = std::min<int64_t>(kCap, kFirst << std::min<int64_t>(wrong - kFree, 20));
        schedule.push_back(schedule.back() + delay * 1000000000);
    }

    std::vector<int64_t> takenAt;
    size_t refusals = 0;
    for (uint32_t i = 0; i < 1000; ++i) {
        const uint32_t code = 100000 + i;  // never the right one
        const size_t before = checked();
        if (now() < schedule[i]) {
            // Right away, and a second before its time, the next code is refused and not sent.
            for (const int64_t at : {now(), schedule[i] - 1000000000}) {
                clock().advance(std::chrono::nanoseconds(at - now()));
                const Outcome o = validate(code);
                ASSERT_TRUE(refused(o)) << i << (o.error ? o.error->description() : " accepted");
                const int64_t wait = (schedule[i] - now()) / 1000000000;
                EXPECT_NE(o.error->localizedDescription().find("Try again in " + std::to_string(wait) + " second"),
                          std::string::npos)
                    << o.error->localizedDescription();
                ASSERT_EQ(checked(), before) << i;
                ++refusals;
            }
            clock().advance(std::chrono::nanoseconds(schedule[i] - now()));
        }
        const Outcome o = validate(code);
        ASSERT_FALSE(o.valid) << i;
        ASSERT_FALSE(o.error) << i << " " << o.error->description();
        ASSERT_EQ(checked(), before + 1) << i;
        takenAt.push_back(now());
    }
    EXPECT_EQ(takenAt, schedule);
    EXPECT_EQ(refusals, 2u * (1000 - kFree));
    // The last delay is the cap: more than 99 hours of tries for 1000 codes.
    EXPECT_GT(schedule.back() - start, int64_t(99) * 3600 * 1000000000);

    // The right code, once the delay has passed, is taken.
    clock().advance(seconds(kCap));
    const Outcome right = validate(kRightCode);
    EXPECT_TRUE(right.valid);
    EXPECT_FALSE(right.error);
    EXPECT_EQ(checked(), 1001u);
    EXPECT_EQ(VRLLoginCodeBackoff::sharedInstance()->wrongTries(kAna.altDSID), 0);
}

}  // namespace
