// OMA-DM sessions through doubles of the DM helper, the activation service and the data path, on
// the manual clock: the wait for configuration and data with its 60 s limit, refusals that answer
// false, exactly one completion per request, session kinds and their helper requests, files
// recorded only inside the DM folder and removed at the end, notices, heartbeat, network-initiated
// alerts and the credentials lines.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierServices/OMADMFiles.h"
#include "Telvane/Source/CarrierServices/tests/LogCapture.h"
#include "Telvane/Source/DeviceManagement/DMManager.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "Telvane/Source/Utilities/FNKTimerService.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;

struct HelperCalls {
    std::vector<std::pair<int32_t, int32_t>> starts;
    std::vector<std::vector<uint8_t>> niSessions;
    int configurations = 0;
    int opened = 0;
    std::function<void()> onDeath;
};

class FakeHelper : public DMHelperConnection {
public:
    FakeHelper(HelperCalls* calls, bool accept) : calls_(calls), accept_(accept) {}
    bool setAccountDetails(const Value&) override {
        ++calls_->configurations;
        return accept_;
    }
    void startSession(int32_t a, int32_t b) override { calls_->starts.emplace_back(a, b); }
    void startNISession(const std::vector<uint8_t>& p) override { calls_->niSessions.push_back(p); }
    std::optional<Value> copyProperty(const std::string&, int64_t* result) override {
        *result = 0;
        return Value::array({Value("apn")});
    }

private:
    HelperCalls* calls_;
    bool accept_;
};

class DMManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKLogServer::instance()->addWriter(log_);
        makeStaticLogger("dm").setLevel(fku::level::kTrace);
        completions_ = event::dm::omadmComplete.connect([this](bool ok) { completed_.push_back(ok); });
    }
    void TearDown() override {
        completions_.disconnect();
        dm_.reset();
        drain();
        DeviceTest::TearDown();
    }
    void start() {
        DMManager::Environment e;
        e.usingOMADM = [this] { return usingOMADM_; };
        e.useAPNValuesFromOMADM = [] { return false; };
        e.openHelper = [this](std::function<void()> onDeath) -> std::unique_ptr<DMHelperConnection> {
            if (!helperAvailable_) return nullptr;
            ++calls_.opened;
            if (onDeath) calls_.onDeath = onDeath;
            return std::make_unique<FakeHelper>(&calls_, accept_);
        };
        e.reachableByWiFi = reachableByWiFi_;
        e.activation = [this] { return activation_; };
        e.requiresHeartbeat = [this] { return heartbeatRequired_; };
        e.setHeartbeat = [this](bool on, uint32_t s) {
            heartbeats_.emplace_back(on, s);
            return true;
        };
        e.showNotice = [this](const std::string& header, const std::string& button,
                              double timeout) -> std::shared_ptr<void> {
            notices_.emplace_back(header, timeout);
            buttons_.push_back(button);
            return std::shared_ptr<void>(new int(0), [this](void* p) {
                ++cancelledNotices_;
                delete static_cast<int*>(p);
            });
        };
        e.localize = localize_;
        e.preserveGeneratedFiles = [this] { return preserve_; };
        e.copyLocalStoreValue = [this](const std::string& key) -> std::optional<Value> {
            auto it = store_.find(key);
            return it == store_.end() ? std::nullopt : std::optional<Value>(it->second);
        };
        e.setLocalStoreValue = [this](const std::string& key, std::optional<Value> v) {
            if (v) store_[key] = *v;
            else store_.erase(key);
        };
        e.removeFile = [](const std::string& path) { return removeDMFile(path); };
        e.takePowerAssertion = [this]() -> std::shared_ptr<void> {
            ++assertions_;
            return std::shared_ptr<void>(new int(0), [this](void* p) {
                --assertions_;
                delete static_cast<int*>(p);
            });
        };
        e.fireFailedSessionEvent = [this] { ++failedEvents_; };
        e.timers = FNKTimerService::instance();
        dm_ = DMManager::create(e);
        drain();
    }
    // Configuration accepted, attached with data modes, a call-free device.
    void configureAndAttach() {
        dm_->applyDMConfig(Value::dictionary({{"server", Value("dm.example")}}));
        drain();
        event::global::dataAttached.fire();
        event::global::dataModeChanged.fire(kLTE, kLTE);
        drain();
    }
    bool logged(const std::string& text) {
        drain();
        return log_->contains(text);
    }

    bool usingOMADM_ = true, helperAvailable_ = true, accept_ = true, heartbeatRequired_ = false, preserve_ = false;
    std::optional<DMManager::Activation> activation_ = DMManager::Activation{true, true};
    std::function<bool()> reachableByWiFi_ = [] { return false; };
    HelperCalls calls_;
    std::vector<std::pair<bool, uint32_t>> heartbeats_;
    std::vector<std::pair<std::string, double>> notices_;
    std::vector<std::string> buttons_;
    std::function<std::string(const std::string&)> localize_;
    int cancelledNotices_ = 0, assertions_ = 0, failedEvents_ = 0;
    std::map<std::string, Value> store_;
    std::vector<bool> completed_;
    boost::signals2::connection completions_;
    std::shared_ptr<carrier_services_testing::CapturingWriter> log_ =
        std::make_shared<carrier_services_testing::CapturingWriter>();
    std::shared_ptr<DMManager> dm_;
};

TEST_F(DMManagerTest, InstanceIsNoneWithoutOMADM) { EXPECT_FALSE(DMManager::instance()); }

TEST_F(DMManagerTest, UnconfiguredRequestWaitsSixtySecondsThenFailsOnce) {
    start();
    EXPECT_TRUE(dm_->startDMSession(true, false));
    EXPECT_TRUE(logged("Delaying DM session waiting for DM to be configured"));
    EXPECT_EQ(dm_->pendingSession(), kDMPendingUser);
    EXPECT_EQ(assertions_, 1);
    // A second request is refused, and says so.
    EXPECT_FALSE(dm_->startDMSession(true, false));
    EXPECT_TRUE(logged("Already in active DM session (type:0 || pending:2). Ignoring new request"));

    advance(std::chrono::seconds(59));
    EXPECT_TRUE(completed_.empty());
    advance(std::chrono::seconds(1));
    EXPECT_EQ(completed_, std::vector<bool>{false});
    EXPECT_EQ(failedEvents_, 1);
    EXPECT_EQ(assertions_, 0);
    EXPECT_EQ(dm_->pendingSession(), kDMPendingNone);
    EXPECT_TRUE(logged("Data attach wait timer expired, aborting pending session"));
    advance(std::chrono::seconds(120));
    EXPECT_EQ(completed_.size(), 1u);
}

TEST_F(DMManagerTest, PendingRequestStartsWhenConfiguredAndAttached) {
    start();
    EXPECT_TRUE(dm_->startDMSession(false, false));
    EXPECT_EQ(dm_->pendingSession(), kDMPendingUpdate);
    configureAndAttach();
    EXPECT_TRUE(logged("Starting pending session"));
    EXPECT_EQ(dm_->sessionType(), kDMSessionFUMO);
    EXPECT_EQ(calls_.starts, (std::vector<std::pair<int32_t, int32_t>>{{3, 2}}));
    EXPECT_EQ(assertions_, 0);
    advance(std::chrono::seconds(120));
    EXPECT_TRUE(completed_.empty());
    dm_->sessionComplete(1);
    EXPECT_EQ(completed_, std::vector<bool>{true});
    EXPECT_EQ(failedEvents_, 0);
    EXPECT_EQ(dm_->sessionType(), kDMSessionNone);
}

TEST_F(DMManagerTest, PendingRequestThatCannotStartCompletesAsFailed) {
    start();
    EXPECT_TRUE(dm_->startDMSession(true, false));
    dm_->applyDMConfig(Value::dictionary({{"server", Value("dm.example")}}));
    drain();
    EXPECT_TRUE(dm_->isConfigured());
    EXPECT_TRUE(completed_.empty());
    // The carrier bundle stops using OMA-DM while the request waits: its restart cannot start.
    usingOMADM_ = false;
    event::global::dataAttached.fire();
    event::global::dataModeChanged.fire(kLTE, kLTE);
    drain();
    EXPECT_EQ(completed_, std::vector<bool>{false});
    EXPECT_EQ(dm_->pendingSession(), kDMPendingNone);
    EXPECT_EQ(assertions_, 0);
    advance(std::chrono::seconds(60));
    EXPECT_EQ(completed_.size(), 1u);
}

TEST_F(DMManagerTest, SessionKindsAndTheirHelperRequests) {
    struct Case {
        const char* name;
        bool user, force, provisioned;
        int32_t type;
        std::vector<std::pair<int32_t, int32_t>> starts;
    };
    const Case cases[] = {
        {"not provisioned", false, false, false, kDMSessionHFA, {{1, 3}, {2, 3}, {3, 3}}},
        {"forced", true, true, true, kDMSessionHFA, {{1, 3}, {2, 3}, {3, 3}}},
        {"user", true, false, true, kDMSessionCIDC, {{1, 1}, {2, 1}, {3, 1}}},
        {"update check", false, false, true, kDMSessionFUMO, {{3, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls_ = {};
        notices_.clear();
        activation_ = DMManager::Activation{true, c.provisioned};
        start();
        configureAndAttach();
        EXPECT_TRUE(dm_->startDMSession(c.user, c.force));
        EXPECT_EQ(dm_->sessionType(), c.type);
        EXPECT_EQ(calls_.starts, c.starts);
        EXPECT_EQ(notices_.size(), c.user ? 1u : 0u);
        dm_->sessionComplete(1);
        // Only a CI DC session tells the user how it went.
        const bool status = c.type == kDMSessionCIDC;
        EXPECT_EQ(notices_.size(), (c.user ? 1u : 0u) + (status ? 1u : 0u));
        if (status) {
            EXPECT_EQ(notices_.back(), std::make_pair(std::string("Service Update Complete"), 120.0));
        }
    }
    EXPECT_EQ(cancelledNotices_, 3);  // the two start notices and the status notice, all released
}

TEST_F(DMManagerTest, NoticesShowTheirLocalizedTexts) {
    localize_ = [](const std::string& key) { return "<" + key + ">"; };
    start();
    configureAndAttach();
    ASSERT_TRUE(dm_->startDMSession(true, false));
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0], std::make_pair(std::string("<Starting Service Update>"), 0.0));
    dm_->sessionComplete(0);
    ASSERT_EQ(notices_.size(), 2u);
    EXPECT_EQ(notices_[1], std::make_pair(std::string("<Service Update Failed>"), 120.0));
    EXPECT_EQ(buttons_, (std::vector<std::string>{"<OK>", "<OK>"}));
}

TEST_F(DMManagerTest, PendingCheckNamesTheDataModesAndRemovalNamesTheFile) {
    const std::filesystem::path dir = omadmDirectory();
    ASSERT_FALSE(dir.empty());
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "prl.bin") << "x";
    const std::string file = "/" + std::filesystem::relative(dir / "prl.bin", root()).string();
    start();
    configureAndAttach();
    const std::string lte = getDataModeName(kLTE);
    EXPECT_TRUE(logged("attached:1, actualMode:" + lte + ", adjustedMode:" + lte + ", DM configured"));
    ASSERT_TRUE(dm_->startDMSession(false, false));
    dm_->addExpectedFileType(3, file);
    dm_->sessionComplete(1);
    EXPECT_TRUE(logged("Removing DM file: " + file));
}

TEST_F(DMManagerTest, ExpectedFileLinesNameTheBasebandFileType) {
    const std::filesystem::path dir = omadmDirectory();
    ASSERT_FALSE(dir.empty());
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "gri.bin") << "x";
    const std::string file = "/" + std::filesystem::relative(dir / "gri.bin", root()).string();
    start();
    configureAndAttach();
    ASSERT_TRUE(dm_->startDMSession(false, false));
    dm_->addExpectedFileType(7, file);
    dm_->addExpectedFileType(14, "/outside.bin");
    EXPECT_TRUE(logged("DMManager::addExpectedFileType_noLock(FileType::FILETYPE_GRI, " + file + ")"));
    EXPECT_TRUE(logged("DMManager::addExpectedFileType_noLock(Unknown file type): not a file of the DM folder"));
}

TEST_F(DMManagerTest, NoActivationServiceOrNoHelperRefuses) {
    activation_.reset();
    start();
    configureAndAttach();
    EXPECT_FALSE(dm_->startDMSession(false, false));
    EXPECT_TRUE(logged("Activation Service not available"));
    activation_ = DMManager::Activation{true, true};
    helperAvailable_ = false;
    EXPECT_FALSE(dm_->startDMSession(false, false));
    usingOMADM_ = false;
    helperAvailable_ = true;
    EXPECT_FALSE(dm_->startDMSession(false, false));
    EXPECT_EQ(dm_->sessionType(), kDMSessionNone);
    EXPECT_TRUE(completed_.empty());
}

TEST_F(DMManagerTest, CallKeepsWiFiOutAndHelperDeathEndsTheSession) {
    start();
    dm_->applyDMConfig(Value::dictionary({{"server", Value("dm.example")}}));
    drain();
    event::global::active.fire();
    drain();
    EXPECT_TRUE(dm_->startDMSession(false, false));
    EXPECT_TRUE(logged("Delaying DM session waiting for data attached"));
    event::global::dataAttached.fire();
    event::global::dataModeChanged.fire(kLTE, kLTE);
    drain();
    EXPECT_EQ(dm_->sessionType(), kDMSessionFUMO);
    ASSERT_TRUE(calls_.onDeath);
    calls_.onDeath();
    EXPECT_EQ(completed_, std::vector<bool>{false});
    EXPECT_EQ(dm_->sessionType(), kDMSessionNone);
}

TEST_F(DMManagerTest, FilesOnlyInsideTheDMFolderAndRemovedAtTheEnd) {
    const std::filesystem::path dir = omadmDirectory();
    ASSERT_FALSE(dir.empty());
    std::filesystem::create_directories(dir);
    auto devicePath = [&](const char* name) { return "/" + std::filesystem::relative(dir / name, root()).string(); };
    for (const char* f : {"prl.bin", "dc.xml", "dc2.xml"}) std::ofstream(dir / f) << "x";
    const auto outside = root() / "secret.txt";
    std::ofstream(outside) << "keep";

    start();
    dm_->addExpectedFileType(3, devicePath("prl.bin"));  // no session: not recorded
    configureAndAttach();
    ASSERT_TRUE(dm_->startDMSession(false, false));
    dm_->addExpectedFileType(3, devicePath("prl.bin"));
    dm_->addExpectedFileType(2, devicePath("dc.xml"));
    dm_->addExpectedFileType(2, devicePath("dc2.xml"));  // the first path of a type stays
    dm_->addExpectedFileType(4, "/secret.txt");
    dm_->addExpectedFileType(5, devicePath("../../../../secret.txt"));
    dm_->sessionComplete(1);
    EXPECT_FALSE(std::filesystem::exists(dir / "prl.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir / "dc.xml"));
    EXPECT_TRUE(std::filesystem::exists(dir / "dc2.xml"));
    EXPECT_TRUE(std::filesystem::exists(outside));

    // Preserved on request.
    std::ofstream(dir / "prl.bin") << "x";
    preserve_ = true;
    configureAndAttach();
    ASSERT_TRUE(dm_->startDMSession(false, false));
    dm_->addExpectedFileType(3, devicePath("prl.bin"));
    dm_->sessionComplete(0);
    EXPECT_TRUE(std::filesystem::exists(dir / "prl.bin"));
}

TEST_F(DMManagerTest, HeartbeatAlertsAndAPNList) {
    heartbeatRequired_ = true;
    start();
    dm_->queueNIAlert({1, 2, 3});
    dm_->queueNIAlert({});
    dm_->queueNIAlert({4});
    configureAndAttach();
    EXPECT_EQ(calls_.niSessions, (std::vector<std::vector<uint8_t>>{{1, 2, 3}, {4}}));
    ASSERT_TRUE(dm_->startDMSession(false, false));
    dm_->sessionComplete(1);
    EXPECT_EQ(heartbeats_, (std::vector<std::pair<bool, uint32_t>>{{true, 240}, {false, 0}}));

    heartbeatRequired_ = false;
    heartbeats_.clear();
    configureAndAttach();
    ASSERT_TRUE(dm_->startDMSession(false, false));
    dm_->sessionComplete(1);
    EXPECT_EQ(heartbeats_, (std::vector<std::pair<bool, uint32_t>>{{false, 0}}));
    // OMA-DM APNs are not in use: no list.
    EXPECT_FALSE(dm_->copyDMHelperAPNList());
    dm_->handleOMAAPNArray(Value::array({}));
    EXPECT_TRUE(logged("OMA APN array arrived while we do not support OMADM APNs"));
}

TEST_F(DMManagerTest, ChangedCarrierTreeReplacesTheLiveTreeAndResendsTheConfiguration) {
    const OMADMTreePaths paths = OMADMTreePaths::defaults();
    for (auto& [path, text] : {std::pair{paths.carrierTree, "new tree"}, std::pair{paths.prototype, "old tree"},
                               std::pair{paths.liveTree, "live"}}) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    start();
    configureAndAttach();
    ASSERT_EQ(calls_.configurations, 1);
    dm_->refreshTree();
    drain();
    EXPECT_FALSE(std::filesystem::exists(paths.liveTree));
    std::ifstream proto(paths.prototype);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(proto), {}), "new tree");
    EXPECT_EQ(calls_.configurations, 2);
    EXPECT_TRUE(dm_->isConfigured());

    // Through a carrier-bundle change: a change of type 0 refreshes nothing, an update does.
    auto connection = DMManager::connectTreeRefreshOnBundleChange([this] { return dm_; });
    std::ofstream(paths.carrierTree) << "newer tree";
    std::ofstream(paths.liveTree) << "live";
    event::carrier::carrier_bundle_setup.fire(BundleChangeType::kBundleChangeTypeNoChange, WirelessTechnologyList{},
                                              kBundleTechnologySimBased);
    drain();
    EXPECT_EQ(calls_.configurations, 2);
    event::carrier::carrier_bundle_setup.fire(BundleChangeType::kBundleChangeTypeUpdate, WirelessTechnologyList{},
                                              kBundleTechnologySimBased);
    drain();
    EXPECT_EQ(calls_.configurations, 3);
    EXPECT_FALSE(std::filesystem::exists(paths.liveTree));
    connection.disconnect();
}

TEST_F(DMManagerTest, CredentialLinesBySlotKeepEmptyFields) {
    start();
    EXPECT_FALSE(dm_->parseVoWiFiCredentials());
    EXPECT_FALSE(dm_->hasIMSCredentials());
    dm_->storeTreeValue("IMSCredentials", Value::array({Value("2,a,b"), Value("1,c,,d")}));
    EXPECT_TRUE(dm_->hasIMSCredentials());
    auto list = dm_->parseVoWiFiCredentials();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0]->values, (std::array<std::string, 5>{"c", "", "d", "", ""}));
    EXPECT_EQ((*list)[1]->values, (std::array<std::string, 5>{"a", "b", "", "", ""}));

    dm_->storeTreeValue("IMSCredentials", Value::array({Value("0,x"), Value("4,y"), Value("2,p,q,r,s,t,u")}));
    list = dm_->parseVoWiFiCredentials();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]->values, (std::array<std::string, 5>{"p", "q", "r", "s", "t"}));
    EXPECT_TRUE(logged("OMADM VoWiFi payload has 4 ID on line 1 of payload - ignored"));
    for (const char* secret : {"p,q", "\"y\"", ",a,b"}) EXPECT_FALSE(log_->contains(secret));
}

// The daemon's own environment asks the radio module's registration for the cellular data path; a
// module without a baseband is never attached.
TEST_F(DMManagerTest, DaemonEnvironmentAsksTheRegistrationForTheDataPath) {
    auto names = std::make_shared<carrier_services_testing::NameCapture>();
    FNKLogServer::instance()->addWriter(names);
    auto e = DMManager::defaultEnvironment();
    ASSERT_TRUE(e.reachableByCell);
    EXPECT_FALSE(e.reachableByCell());
    drain();
    EXPECT_TRUE(names->has("NOBB:NoBBRegistration_NOSUPPORT:isDataAttached"));
}

// Wi-Fi counts as a data path when the configured host answers as reachable; without a host it
// never does.
TEST_F(DMManagerTest, DaemonEnvironmentAsksTheConfiguredHostsReachabilityForWiFi) {
    auto& net = kestros::net::SimulatedNetwork::shared();
    net.setReachable(true, false);
    auto e = DMManager::defaultEnvironment();
    ASSERT_TRUE(e.reachableByWiFi);
    EXPECT_FALSE(e.reachableByWiFi()) << "no host set";

    auto setHost = [](const Value& host) {
        kestros::prefs::setValue(kDMReachabilityHostKey, host, kDMReachabilityHostDomain, kestros::prefs::kCurrentUser,
                                 kestros::prefs::kAnyHost);
        kestros::prefs::synchronize(kDMReachabilityHostDomain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    };
    setHost(Value("dm.carrier.example"));
    EXPECT_TRUE(e.reachableByWiFi());
    net.setReachable(false, false);
    EXPECT_FALSE(e.reachableByWiFi());
    net.setReachable(true, false);
    net.setFlagsReadable(false);
    EXPECT_FALSE(e.reachableByWiFi()) << "no flags: not reachable";
    net.setFlagsReadable(true);
    setHost(Value(7));
    EXPECT_FALSE(e.reachableByWiFi()) << "a host that is no text";
    setHost(Value(""));
    EXPECT_FALSE(e.reachableByWiFi());

    // A host another process sets is seen at the next question.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setHost(Value("dm.carrier.example"));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(e.reachableByWiFi());
}

// Not attached to a cellular network, a configured device starts its session over Wi-Fi once the
// daemon's reachability host answers.
TEST_F(DMManagerTest, ARequestRunsOverWiFiWhenTheReachabilityHostAnswers) {
    kestros::net::SimulatedNetwork::shared().setReachable(true, false);
    kestros::prefs::setValue(kDMReachabilityHostKey, Value("dm.carrier.example"), kDMReachabilityHostDomain,
                             kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    kestros::prefs::synchronize(kDMReachabilityHostDomain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    reachableByWiFi_ = DMManager::defaultEnvironment().reachableByWiFi;
    start();
    dm_->applyDMConfig(Value::dictionary({{"server", Value("dm.example")}}));
    drain();
    EXPECT_TRUE(dm_->startDMSession(false, false));
    EXPECT_FALSE(logged("Delaying DM session waiting for data attached"));
    EXPECT_TRUE(logged("networkReachableByWiFi: yes"));
    EXPECT_EQ(dm_->sessionType(), kDMSessionFUMO);
    EXPECT_EQ(calls_.starts.size(), 1u);
}

}  // namespace
