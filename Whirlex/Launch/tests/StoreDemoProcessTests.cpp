// The running shell in a demo program tells the demo host, another process, what it shows.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/mach/Port.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/PairedPreferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/wlx/RetailDemoSupport.h"
#include "kestros/wlx/WLXSMachClient.h"

namespace {

using namespace kestros;

class StoreDemoProcessTest : public whirlextest::ShellProcessTest {
protected:
    // The launcher first, then this process on its broker as the demo host, then the shell.
    void startShellHeardByTheHost() {
        auto job = kestros::testing::ProcessHarness::jobFromTemplate("Whirlex/jobs/com.quillon.whirlex.plist",
                                                                     WHIRLEX_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        job->runAtLoad = false;
        job->keepAlive = false;
        ASSERT_TRUE(harness_->install(*job));
        ASSERT_TRUE(harness_->start());
        auto broker = notify::SocketBroker::connect();
        ASSERT_TRUE(broker) << broker.error().description();
        notify::setBroker(*broker);
        auto token = notify::DistributedCenter::defaultCenter().addImmediateObserver(
            retaildemo::kRetailDemoShellEventNotification, std::nullopt, [this](const notify::DistributedNotification& n) {
                auto e = n.userInfo.getString("event").value_or("?");
                if (auto a = n.userInfo.getString("argument")) e += *a;
                std::lock_guard lock(m_);
                events_.push_back(e);
                cv_.notify_all();
            });
        ASSERT_TRUE(token);
        ASSERT_TRUE(harness_->launcher().startJob(kLabel));
        ASSERT_TRUE(harness_->waitForOutput(kLabel, "launch finished; serving")) << output();
    }
    void TearDown() override {
        harness_.reset();
        notify::setBroker(nullptr);
        wlx::WLXSResetPortCacheForTests();
        mach::resetForTests();
        ShellProcessTest::TearDown();
    }
    // Waits (at most 20 s) until the host has heard the event.
    bool hostHeard(const std::string& event) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::find(events_.begin(), events_.end(), event) != events_.end();
        });
    }
    std::string heard() {
        std::lock_guard lock(m_);
        std::string s;
        for (auto& e : events_) s += e + "; ";
        return s;
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

TEST_F(StoreDemoProcessTest, TheStandAloneDemoTellsTheHostItBringsTheDemoApplicationUp) {
    prefs::UserDefaults demo("com.quillon.demo-settings");
    demo.setInteger(201, "FProgramNumber");
    demo.synchronize();
    // The demo application is installed (its program need not start for the report).
    ASSERT_TRUE(installApp("PeltoDemo.app", "com.quillon.PeltoDemo", "PeltoDemo"));
    startShellHeardByTheHost();
    EXPECT_TRUE(hostHeard("whirlexLaunchingAppWithBundleID:com.quillon.PeltoDemo")) << heard() << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

TEST_F(StoreDemoProcessTest, TheStandAloneDemoPutsTheIconFieldBackToItsDefaultArrangementAndSendsItToThePhone) {
    prefs::UserDefaults demo("com.quillon.demo-settings");
    demo.setInteger(201, "FProgramNumber");
    demo.synchronize();
    std::filesystem::create_directories(root::path("/System/Library/Whirlex"));
    ASSERT_TRUE(plist::writeFile(root::path("/System/Library/Whirlex/DefaultIconPositions.plist"),
                                 plist::Value::dictionary({{"com.quillon.whirlex.clock", plist::Value::array({plist::Value(0), plist::Value(0)})},
                                                           {"com.example.weather", plist::Value::array({plist::Value(0), plist::Value(1)})}}),
                                 plist::Format::Xml));
    // The weather app is installed: an arrangement naming an app that is not would be corrected
    // (the app dropped) as soon as the shell takes it.
    ASSERT_TRUE(installApp("Weather.app", "com.example.weather", "Weather"));
    // This process stands in for the paired-preferences sync service: it hears the backup request.
    // Shared with the observer: a late notification may still come after this test has ended.
    struct Heard {
        std::mutex m;
        std::condition_variable cv;
        std::vector<plist::Value> backups;
    };
    auto heard = std::make_shared<Heard>();
    auto job = kestros::testing::ProcessHarness::jobFromTemplate("Whirlex/jobs/com.quillon.whirlex.plist", WHIRLEX_BINARY);
    ASSERT_TRUE(job) << job.error().description();
    job->runAtLoad = false;
    job->keepAlive = false;
    ASSERT_TRUE(harness_->install(*job));
    ASSERT_TRUE(harness_->start());
    auto broker = notify::SocketBroker::connect();
    ASSERT_TRUE(broker) << broker.error().description();
    notify::setBroker(*broker);
    ASSERT_TRUE(notify::DistributedCenter::defaultCenter().addImmediateObserver(
        prefs::kPairedPreferencesBackupNotification, std::nullopt, [heard](const notify::DistributedNotification& n) {
            std::lock_guard lock(heard->m);
            heard->backups.push_back(n.userInfo);
            heard->cv.notify_all();
        }));
    ASSERT_TRUE(harness_->launcher().startJob(kLabel));
    {
        std::unique_lock lock(heard->m);
        ASSERT_TRUE(heard->cv.wait_for(lock, std::chrono::seconds(20), [&] { return !heard->backups.empty(); })) << output();
        EXPECT_EQ(heard->backups[0].getString("domain"), "com.quillon.Whirlex");
        EXPECT_EQ(heard->backups[0]["keys"], plist::Value::array({plist::Value("IconPositions")}));
    }
    // The arrangement the phone is sent: a keyed archive naming both apps. The shell may save
    // (and announce) the clock alone before its application store has listed the weather app,
    // so wait for the arrangement that names both, within a bound.
    auto storedNames = [] {
        prefs::UserDefaults shell("com.quillon.Whirlex");
        shell.synchronize();
        std::vector<std::string> strings;
        auto stored = shell.objectForKey("IconPositions");
        if (!stored || !stored->isData()) return strings;
        auto archive = plist::decode(stored->dataValue());
        if (!archive) return strings;
        if (auto* objects = archive->get("$objects"))
            for (auto& o : objects->elements())
                if (o.isString()) strings.push_back(o.stringValue());
        return strings;
    };
    auto namesBoth = [](const std::vector<std::string>& strings) {
        return std::find(strings.begin(), strings.end(), "com.example.weather") != strings.end() &&
               std::find(strings.begin(), strings.end(), "com.quillon.whirlex.clock") != strings.end();
    };
    std::vector<std::string> strings = storedNames();
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !namesBoth(strings) && std::chrono::steady_clock::now() < until; strings = storedNames())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(std::find(strings.begin(), strings.end(), "com.example.weather"), strings.end()) << output();
    EXPECT_NE(std::find(strings.begin(), strings.end(), "com.quillon.whirlex.clock"), strings.end()) << output();
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "launch finished; serving")) << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
