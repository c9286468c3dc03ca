// Two devices on one radio medium, as a wearer has them: two device roots, each with its own
// launcher running trailmand from its job description, and the medium broker between them. Apps
// and clients are processes of their device (their device root in their environment).
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/activity/TrailmarkInfo.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/testing/TwoDevicesTest.h"

namespace {

namespace fs = std::filesystem;
using kestros::plist::Value;
using Clock = std::chrono::steady_clock;
using kestros::testing::ChildProcess;
using kestros::testing::installedProgram;
using kestros::testing::TestDevice;
using kestros::testing::TwoDevicesTest;

constexpr const char* kLabel = "com.quillon.trailmand";
constexpr const char* kTeam = "FERNWOOD01";
constexpr const char* kBundle = "com.quillon.Maps";
constexpr const char* kActivityType = "com.quillon.maps.route";
constexpr const char* kLockState = "com.quillon.leapdeck.lockstate";
// The lock grace period that A is given ("DeviceLockAdvertisementDelay"), shorter than the default.
constexpr int kLockGraceMilliseconds = 2000;
// The ordinary user that a root test runs its unprivileged callers as.
constexpr uid_t kNobody = 65534;
// Only a hung program reaches it.
constexpr auto kWait = kestros::testing::ProcessHarness::kWait;

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A program of the device, as an ordinary user when the test runs as root ("nobody"), as the
// test's user otherwise; its standard error joins its standard output.
ChildProcess::Options unprivileged(const TestDevice& d) {
    ChildProcess::Options o = d.options(true);
    if (::geteuid() == 0) o.user = kNobody;
    return o;
}

class TrailmandTwoDevicesTest : public TwoDevicesTest {
protected:
    TrailmandTwoDevicesTest()
        : TwoDevicesTest({"trailmand-two", kLabel, KESTROS_LAUNCHER_PROGRAM, KESTROS_RADIO_MEDIUM_PROGRAM}) {}

    void SetUp() override {
        // B is the wearer's phone, of a build that reads the newer user-info encoding, so that
        // A hands the app's user info over as the app encoded it.
        deviceInfoOfB_ = Value::dictionary({{"DeviceClass", Value("Handros")},
                                            {"ProductType", Value("Phone9,1")},
                                            {"BuildVersion", Value("15A402")}});
        TwoDevicesTest::SetUp();
    }
    void beforeLaunch() override {
        ctl(a, {"defaults", "write", "com.quillon.basilane.trailmand", "DeviceLockAdvertisementDelay", "-real",
                std::to_string(kLockGraceMilliseconds / 1000.0)});
        // Read once at start-up: written before the daemons start.
        if (pinging_)
            for (TestDevice* d : {&a, &b})
                ctl(*d, {"defaults", "write", "com.quillon.basilane.trailmand", "DEBUGEnablePinging", "-bool", "true"});
    }
    void waitUntilReady(TestDevice& d) override {
        ASSERT_TRUE(d.waitForLog(": Starting up, ")) << d.name << ":\n" << d.log();
    }
    void stopPrograms() override {
        for (auto* c : {&app_, &client_})
            if (*c) {
                (*c)->closeInput();
                (*c)->waitForExit();
            }
    }
    void showOutputOnFailure() override {
        if (app_) std::cerr << "--- app on A ---\n" << app_->output() << "\n";
        if (client_) std::cerr << "--- best-app client on B ---\n" << client_->output() << "\n";
    }

    // trailmand's job, the wearer's app installed on both devices.
    void layOut(const TestDevice& d) override {
        d.installJob("trailmand/jobs/com.quillon.trailmand.plist", TRAILMAND_BINARY);
        if (HasFatalFailure()) return;
        if (&d == &b && deviceInfoOfB_) {
            auto info = d.root / "System/Library/Kestros/DeviceInfo.plist";
            fs::create_directories(info.parent_path());
            ASSERT_TRUE(kestros::plist::writeFile(info, *deviceInfoOfB_, kestros::plist::Format::Xml));
        }
        auto registry = d.root / "var/db/activity/applications.plist";
        fs::create_directories(registry.parent_path());
        Value app = Value::dictionary({{"CFBundleIdentifier", Value(kBundle)},
                                       {"TeamIdentifier", Value(kTeam)},
                                       {"ActivityIdentifiers", Value::array({Value(std::string(kTeam) + ":" + kActivityType)})}});
        ASSERT_TRUE(kestros::plist::writeFile(registry, Value::dictionary({{"Applications", Value::array({app})}}),
                                              kestros::plist::Format::Xml));
    }

    // kestrosctl on the device; asserts that it succeeds.
    void ctl(const TestDevice& d, std::vector<std::string> words) {
        words.insert(words.begin(), {"--root", d.root.string()});
        auto tool = ChildProcess::spawn(KESTROSCTL_PROGRAM, words, d.options());
        ASSERT_TRUE(tool);
        ASSERT_EQ(tool->waitForExit(), 0) << words[2] << " " << words[3];
    }

    // The device's administrative tool, as an ordinary user of the device; its exit status, with
    // what it printed (standard error too) in output.
    int adminTool(const TestDevice& d, const std::vector<std::string>& words, std::string* output = nullptr) {
        auto tool = ChildProcess::spawn(installedProgram(TRAILMANDCTL_PROGRAM, d.root), words, unprivileged(d));
        EXPECT_TRUE(tool);
        if (!tool) return -1;
        const int status = tool->waitForExit();
        tool->drain();
        if (output) *output = tool->output();
        return status;
    }

    // The wearer's app on A, with its activity current. It counts as the front app by its
    // entitlements (front for eligibility, picked from the background).
    void startAppOnA(const std::string& uuid, const std::string& title, const std::string& userInfo) {
        a.entitle("trailmand_test_app",
                  Value::dictionary({{"application-identifier", Value(std::string(kTeam) + ":" + kBundle)},
                                     {"dedozeduzede-team-identifier", Value(kTeam)},
                                     {"com.quillon.private.basilane.isdefaultfrontmostapp", Value(true)},
                                     {"com.quillon.private.basilane.alwaysEligibleEvenWhenInBackground", Value(true)}}));
        app_ = ChildProcess::spawn(installedProgram(TEST_APP_PROGRAM, a.root),
                            {"--uuid", uuid, "--type", kActivityType, "--team", kTeam, "--title", title, "--user-info-hex",
                             hex(userInfo)},
                            a.options());
        ASSERT_TRUE(app_);
        auto current = app_->lineStartingWith("current ");
        ASSERT_TRUE(current) << app_->output();
        ASSERT_EQ(*current, "current 0");
    }

    // The shell's side on B: told of best-app changes, may fetch any item.
    void startClientOnB() {
        b.entitle("trailmand_test_bestapp_client",
                  Value::dictionary({{"com.quillon.private.basilane.lstrailmand.bestappsuggestion", Value(true)},
                                     {"com.quillon.private.basilane.canmodifyanysuggestedaction", Value(true)}}));
        client_ = ChildProcess::spawn(installedProgram(TEST_BESTAPP_CLIENT_PROGRAM, b.root), {}, b.options());
        ASSERT_TRUE(client_);
        ASSERT_TRUE(client_->lineStartingWith("listening")) << client_->output();
    }

    // Waits (bounded) until B's client is told of a best app of that bundle and activity type ("-"
    // for none); the UUID that B gave the item, or none.
    std::optional<std::string> clientToldOf(const std::string& bundle, const std::string& type,
                                            std::chrono::milliseconds timeout = kWait) {
        const auto until = Clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto line = client_->lineStartingWith("best ", left);
            if (!line) return std::nullopt;
            std::istringstream words(line->substr(5));
            std::string uuid, toldBundle, toldType;
            words >> uuid >> toldBundle >> toldType;
            if (toldBundle == bundle && toldType == type) return uuid;
        }
    }

    // Both daemons with the debug ping switched on.
    bool pinging_ = false;
    // Answers of B's device-information service that differ from the built-in ones.
    std::optional<Value> deviceInfoOfB_;
    std::unique_ptr<ChildProcess> app_, client_;
};

constexpr const char* kRouteUUID = "5D2C7E10-4B8A-4F3E-9A61-0C8B2E7F4D93";

TEST_F(TrailmandTwoDevicesTest, AnAppInFrontByWhatAsShellPublishesIsOfferedOnB) {
    startClientOnB();
    if (HasFatalFailure()) return;
    // No right to be front or to be picked from the background: only what A's shell publishes
    // makes the app eligible.
    a.entitle("trailmand_test_app", Value::dictionary({{"application-identifier", Value(std::string(kTeam) + ":" + kBundle)},
                                                       {"dedozeduzede-team-identifier", Value(kTeam)}}));
    app_ = ChildProcess::spawn(installedProgram(TEST_APP_PROGRAM, a.root),
                        {"--uuid", kRouteUUID, "--type", kActivityType, "--team", kTeam, "--title", "Route to Ostby Hill",
                         "--user-info-hex", "", "--in-front", "yes"},
                        a.options());
    ASSERT_TRUE(app_);
    auto current = app_->lineStartingWith("current ");
    ASSERT_TRUE(current) << app_->output();
    ASSERT_EQ(*current, "current 0");

    // A's shell, in processes of its own: the app's process in front, then the layout with it.
    // Only a program with the right to publish them is heard.
    for (const char* publisher : {"kestros-appstate-publisher", "kestros-layout-publisher"})
        a.entitle(publisher, Value::dictionary({{"com.quillon.scene.publisher", Value(true)}}));
    auto states = ChildProcess::spawn(installedProgram(APPSTATE_PUBLISHER_PROGRAM, a.root),
                               {"--hold", std::to_string(app_->pid()) + "=foreground:" + kBundle},
                               a.options());
    ASSERT_TRUE(states);
    ASSERT_TRUE(states->lineStartingWith("published"));
    auto layout = ChildProcess::spawn(installedProgram(LAYOUT_PUBLISHER_PROGRAM, a.root), {kBundle}, a.options());
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->waitForExit(), 0);

    ASSERT_TRUE(clientToldOf(kBundle, kActivityType)) << client_->output();
    states->closeInput();
    EXPECT_EQ(states->waitForExit(), 0);
}

TEST_F(TrailmandTwoDevicesTest, AnActivityCurrentOnAIsOfferedOnBAndFetchedByteForByte) {
    startClientOnB();
    if (HasFatalFailure()) return;
    // User info in the newer encoding, as an app's library sends it; bytes the daemon passes on.
    auto packed = kestros::activity::packUserInfo(
        Value::dictionary({{"route", Value("Harlow Quay to Ostby Hill")}, {"stops", Value(int64_t(3))}}));
    ASSERT_TRUE(packed);
    const std::string userInfo(packed->begin(), packed->end());
    const std::string title = "Route to Ostby Hill \xc3\xa9tape 2";

    startAppOnA(kRouteUUID, title, userInfo);
    if (HasFatalFailure()) return;
    const auto made = Clock::now();
    // The wait is for the first answer; the advertisement must have crossed within a second.
    auto told = clientToldOf(kBundle, kActivityType);
    ASSERT_TRUE(told) << client_->output();
    EXPECT_LE(Clock::now() - made, std::chrono::seconds(1)) << "B's client was told only after a second";

    client_->send("fetch " + *told);
    auto fetched = client_->lineStartingWith("fetched ");
    ASSERT_TRUE(fetched) << client_->output();
    EXPECT_EQ(*fetched, "fetched 0 " + hex(title) + " " + hex(userInfo));
}

TEST_F(TrailmandTwoDevicesTest, LockingAWithdrawsTheAdvertisementAfterTheGraceAndBDropsAsItems) {
    startClientOnB();
    if (HasFatalFailure()) return;
    startAppOnA(kRouteUUID, "Route to Harlow Quay", "");
    if (HasFatalFailure()) return;
    auto told = clientToldOf(kBundle, kActivityType);
    ASSERT_TRUE(told) << client_->output();

    // As the shell says it: the lock state, then the post.
    const auto locked = Clock::now();
    ctl(a, {"notify", "set-state", kLockState, "1"});
    ctl(a, {"notify", "post", kLockState});
    if (HasFatalFailure()) return;
    // Told that there is no best app any more: B dropped the item of A.
    ASSERT_TRUE(clientToldOf("-", "-")) << client_->output();
    EXPECT_GE(Clock::now() - locked, std::chrono::milliseconds(kLockGraceMilliseconds))
        << "withdrawn before the grace period ended";
    client_->send("fetch " + *told);
    auto fetched = client_->lineStartingWith("fetched ");
    ASSERT_TRUE(fetched) << client_->output();
    EXPECT_NE(fetched->rfind("fetched 0 ", 0), 0u) << *fetched;
}

TEST_F(TrailmandTwoDevicesTest, BsAdministrativeServiceRefusesTheUnentitledAndServesAnAdministrator) {
    // The device's administrative tool, as an ordinary user of B; its exit status, with what it
    // printed (standard error too) in output.
    auto trailmandctl = [&](std::vector<std::string> words, std::string* output = nullptr) {
        return adminTool(b, std::move(words), output);
    };

    // Not root and without the entitlement: refused, and the daemon says so.
    std::string said;
    EXPECT_EQ(trailmandctl({"nop", "hello"}, &said), 1) << said;
    EXPECT_EQ(said.find("hello"), std::string::npos) << said;
    EXPECT_TRUE(b.waitForLog("*** Attempt to access adminstrative interface fror process pid=")) << b.log();

    b.entitle("trailmandctl", Value::dictionary({{"com.quillon.private.basilane.lstrailmand.admininterface", Value(true)}}));
    EXPECT_EQ(trailmandctl({"status"}, &said), 0) << said;
    EXPECT_EQ(said.rfind("Manager status: pid=", 0), 0u) << said;

    constexpr const char* kInjected = "0F3B9A2E-6C71-4D58-B0E4-7A19C2D85F36";
    EXPECT_EQ(trailmandctl({"inject", kInjected, "1", kActivityType, "Injected route", "00", "0"}, &said), 0) << said;
    EXPECT_EQ(trailmandctl({"find", "best"}, &said), 0) << said;
    EXPECT_EQ(said, std::string(kInjected) + "\n");

    EXPECT_EQ(trailmandctl({"terminate"}, &said), 0) << said;
    // The daemon ended by itself, with status 0.
    std::optional<std::string> exited;
    while ((exited = b.launcher->lineContaining(std::string(kLabel) + " (pid ")) &&
           exited->find(" exited ") == std::string::npos && exited->find(" signal ") == std::string::npos) {
    }
    ASSERT_TRUE(exited) << b.launcher->output();
    EXPECT_NE(exited->find(" exited 0"), std::string::npos) << *exited;
}

class TrailmandPingingTwoDevicesTest : public TrailmandTwoDevicesTest {
protected:
    TrailmandPingingTwoDevicesTest() { pinging_ = true; }
};

TEST_F(TrailmandPingingTwoDevicesTest, APingFromAIsAnsweredByBWhosePongPayloadMatches) {
    a.entitle("trailmandctl", Value::dictionary({{"com.quillon.private.basilane.lstrailmand.admininterface", Value(true)}}));
    auto onA = [&](std::vector<std::string> words, std::string* output = nullptr) {
        return adminTool(a, std::move(words), output);
    };

    // The ping lasts as long as the administrator's connection: the tool stays until its input ends.
    auto pinging =
        ChildProcess::spawn(installedProgram(TRAILMANDCTL_PROGRAM, a.root), {"start-ping", "1"}, unprivileged(a));
    ASSERT_TRUE(pinging);
    ASSERT_TRUE(pinging->lineStartingWith("pinging until the end of input")) << pinging->output();

    // B hears the ping and pongs; A records B and checks the pong's payload fetched from B. The
    // peers are asked over the pinging tool's own connection: any administrative connection that
    // ends while a ping is on stops it.
    const auto until = Clock::now() + kWait;
    bool matched = false;
    while (!matched && Clock::now() < until) {
        pinging->send("");
        ASSERT_TRUE(pinging->lineStartingWith("pings: ")) << pinging->output();
        matched = pinging->output().find(" - Phone9,1 - ") != std::string::npos &&
                  pinging->output().find(": status 1") != std::string::npos;
    }
    EXPECT_TRUE(matched) << pinging->output();
    EXPECT_TRUE(b.waitForLog("Debug advertisement ")) << b.log();
    EXPECT_EQ(a.log().find("--Stopping Pings"), std::string::npos) << a.log();

    // The end of input stops the ping.
    pinging->closeInput();
    EXPECT_EQ(pinging->waitForExit(), 0);

    // Kept after the ping; fetched with clear once, then an empty record.
    std::string said;
    EXPECT_EQ(onA({"peers", "--clear"}, &said), 0) << said;
    EXPECT_NE(said.find(": status 1"), std::string::npos) << said;
    EXPECT_EQ(onA({"peers"}, &said), 0) << said;
    EXPECT_EQ(said.find(": status"), std::string::npos) << said;
}

}  // namespace
