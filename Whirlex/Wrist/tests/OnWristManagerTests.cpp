// The on-wrist manager: how the reading, the charger and the settings fold into the effective
// state, what follows a change (the "wrist" assertion, the lock, the notices, the clients), the
// first detection after start, and who may ask for a detection.
#include <filesystem>
#include <vector>

#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"
#include "Whirlex/Notifications/WLXTidrelSystemStateProvider.h"
#include "Whirlex/Wrist/WLXUIOnWristManager.h"
#include "Whirlex/Wrist/tests/WristTestSupport.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSOnWrist.h"

namespace {

using namespace whirlex;
using namespace kestros;
using whirlextest::WristTest;

// A client program of the service, in this process.
struct Client : wlx::WLXOnWristClientExportedInterface {
    std::vector<int64_t> states;
    void onWristStateChanged(int64_t state) override { states.push_back(state); }
};

class OnWristManagerTest : public WristTest {
protected:
    void SetUp() override {
        WristTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kSeriousError | wlx::WLXLogCategory::kOnWrist);
        for (const char* name : {kWLXUIOnWristStateDidChange, kWLXUIOnWristDetectionStateDidChangeNotification})
            tokens_.push_back(notify::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const notify::Notification& n) {
                    posts_.push_back(n.name == kWLXUIOnWristStateDidChange
                                         ? "state " + std::to_string(n.userInfo.getInt("state").value_or(-1))
                                         : std::string("detection"));
                }));
        notify::notify_register_check(wlx::kWLXSOnWristStateDidChangeNotification, &changedToken_);
    }
    void TearDown() override {
        for (auto& c : connections_) c->invalidate();
        connections_.clear();
        drain();
        for (auto& t : tokens_) notify::NotificationCenter::defaultCenter().removeObserver(t);
        notify::notify_cancel(changedToken_);
        wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kSeriousError);
        WristTest::TearDown();
    }
    std::shared_ptr<WLXUIOnWristManager> start() {
        auto m = WLXUIOnWristManager::sharedInstance();
        drain();
        return m;
    }
    std::shared_ptr<WLXUIOnWristManager> startOffWrist() {
        startManagerOffWrist();
        return WLXUIOnWristManager::sharedInstance();
    }
    static void setCharger(bool on) {
        HDRSHLBatteryStatus::sharedInstance()->updateBatteryState(
            plist::Value::dictionary({{"ExternalConnected", plist::Value(on)}}));
        notify::NotificationCenter::defaultCenter().post("kHDRSHLACStatusChangeNotification");
    }
    static void setShellDefault(const char* key, std::optional<plist::Value> v) {
        prefs::UserDefaults d(wlx::kWLXSPreferencesDomain);
        if (v) d.setObject(*v, key);
        else d.removeObject(key);
    }
    // The device-management restriction that requires wrist detection.
    static void setRestriction(bool on) {
        auto path = prefs::managedPath("com.quillon.managedconfiguration.restrictions");
        ASSERT_TRUE(path);
        std::filesystem::create_directories(path->parent_path());
        ASSERT_TRUE(plist::writeFile(*path, plist::Value::dictionary({{"forceWristDetectionEnabled", plist::Value(on)}}),
                                     plist::Format::Xml));
    }
    bool wristStateChangedPosted() {
        int check = 0;
        notify::notify_check(changedToken_, &check);
        return check != 0;
    }
    std::shared_ptr<Client> connect(std::optional<plist::Value> entitlements = std::nullopt) {
        auto id = qpc::testing::selfIdentity();
        id.entitlements = entitlements ? *entitlements : plist::Value::dictionary({});
        qpc::testing::setNextClientIdentity(id);
        auto c = qpc::ObjectConnection::toService(wlx::kWLXSOnWristMonitorServiceName);
        auto client = std::make_shared<Client>();
        c->setRemoteObjectInterface(wlx::WLXOnWristServerInterface());
        c->setExportedInterface(wlx::WLXOnWristClientInterface());
        c->setExportedObject<wlx::WLXOnWristClientExportedInterface>(client);
        c->resume();
        connections_.push_back(c);
        drain();
        return client;
    }
    void forceUpdate(size_t client) {
        connections_[client]->remoteObjectProxy<wlx::WLXOnWristServerExportedInterface>()
            .call<&wlx::WLXOnWristServerExportedInterface::forceOnWristUpdate>();
        drain();
    }

    std::vector<notify::ObserverToken> tokens_;
    std::vector<std::string> posts_;
    std::vector<std::shared_ptr<qpc::ObjectConnection>> connections_;
    int changedToken_ = -1;
};

TEST_F(OnWristManagerTest, TheEffectiveStateFollowsForcedThenChargerThenDisabledThenSensor) {
    struct Case {
        bool forced, charger, disabled;
        int64_t sensor, expected;
    };
    for (const Case& c : {Case{true, true, false, 2, 1}, Case{false, true, true, 1, 0}, Case{false, false, true, 2, 1},
                          Case{false, false, false, 2, 2}, Case{false, false, false, 1, 1}}) {
        WLXOnWristDeviceState s;
        s.setForceOnWristEnabled(c.forced);
        s.setDeviceOnCharger(c.charger);
        s.setWristDetectDisabled(c.disabled);
        s.setSensorOnWristState(c.sensor);
        EXPECT_EQ(s.onWristState(), c.expected) << s.description();
        WLXOnWristDeviceState other = s;
        EXPECT_TRUE(other == s);
        other.setDeviceOnCharger(!c.charger);
        EXPECT_FALSE(other == s);
        EXPECT_NE(other.hash(), s.hash());
    }
    WLXOnWristDeviceState s;
    s.setSensorOnWristState(1);
    s.setDeviceOnCharger(true);
    EXPECT_EQ(s.hash(), 0x11u);
    EXPECT_EQ(s.description().find("onWristState: charging"), s.description().find("onWristState"));
}

TEST_F(OnWristManagerTest, PuttingOnAndTakingOffTheWristChangesTheStateEveryoneSees) {
    setPasscode(true);
    auto m = startOffWrist();
    auto client = connect();
    ASSERT_EQ(m->clientConnectionCount(), 1u);
    EXPECT_EQ(m->onWristState(), 2);
    const int before = lockAssertions();
    (void)wristStateChangedPosted();
    posts_.clear();

    report(true);
    EXPECT_EQ(m->onWristState(), 1);
    EXPECT_EQ(lockAssertions(), before + 1) << "the wrist assertion keeps the worn device from locking";
    EXPECT_TRUE(wristStateChangedPosted());
    EXPECT_EQ(posts_, (std::vector<std::string>{"state 1"}));
    EXPECT_EQ(client->states, (std::vector<int64_t>{1}));
    EXPECT_FALSE(WLXDeviceLockManager::sharedInstance()->isPasscodeLocked());

    report(false);
    EXPECT_EQ(m->onWristState(), 2);
    EXPECT_EQ(lockAssertions(), before);
    EXPECT_TRUE(WLXDeviceLockManager::sharedInstance()->isPasscodeLocked()) << "leaving the wrist locks";
    EXPECT_TRUE(logs().contains("Went from on-wrist to off-wrist.  Attempting to passcode lock now."));
    EXPECT_TRUE(wristStateChangedPosted());
    EXPECT_EQ(client->states, (std::vector<int64_t>{1, 2}));
    auto all = metrics::recorder().ofKind(metrics::Kind::PowerLog);
    std::vector<metrics::Record> events;
    for (auto& e : all)
        if (e.name == "onWristDetect") events.push_back(e);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back().payload.getString("event"), std::optional<std::string>("offWrist"));

    metrics::setPowerLogAcceptsRegisteredEvents(42, "onWristDetect", false);
    const size_t logged = metrics::recorder().ofKind(metrics::Kind::PowerLog).size();
    report(true);
    EXPECT_EQ(client->states, (std::vector<int64_t>{1, 2, 1}));
    EXPECT_EQ(metrics::recorder().ofKind(metrics::Kind::PowerLog).size(), logged) << "the power log turned the event away";
}

TEST_F(OnWristManagerTest, AWornDeviceGoingOntoTheChargerLocksAndTellsItsClients) {
    setPasscode(true);
    auto m = startOffWrist();
    auto client = connect();
    report(true);
    const int worn = lockAssertions();
    setCharger(true);
    drain();
    EXPECT_EQ(m->onWristState(), 0);
    EXPECT_EQ(lockAssertions(), worn - 1);
    EXPECT_TRUE(WLXDeviceLockManager::sharedInstance()->isPasscodeLocked());
    EXPECT_EQ(client->states, (std::vector<int64_t>{1, 0}));
    // On the charger the sensor no longer counts.
    report(false);
    report(true);
    EXPECT_EQ(m->onWristState(), 0);
}

// On the charger a detection starts only when "allowWristDetectWhileCharging" is on.
TEST_F(OnWristManagerTest, OnTheChargerNoDetectionStarts) {
    setShellDefault("allowWristDetectWhileCharging", plist::Value(false));
    setCharger(true);
    report(false);
    auto m = start();
    m->forceOnWristDetect();
    drain();
    EXPECT_FALSE(m->isDetectingOnWrist());
    EXPECT_EQ(m->onWristState(), 0) << "the charger wins over the sensor";
}

TEST_F(OnWristManagerTest, OnTheChargerTheSettingLetsADetectionStart) {
    setShellDefault("allowWristDetectWhileCharging", plist::Value(true));
    setCharger(true);
    report(false);
    auto m = start();
    m->forceOnWristDetect();
    drain();
    EXPECT_TRUE(m->isDetectingOnWrist());
    EXPECT_EQ(m->onWristState(), 0);
}

TEST_F(OnWristManagerTest, TheRestrictionOverridesTheWearersDisabledSetting) {
    setShellDefault("DisableWristDetection", plist::Value(true));
    auto m = start();
    EXPECT_EQ(m->onWristState(), 1) << "a switched-off detection counts as worn";
    EXPECT_TRUE(m->onWristDeviceState().isWristDetectDisabled());
    EXPECT_EQ(counter("com.quillon.accessibility.wristDetection.enabled"), 0);
    bool disabled = true;
    m->requestWristDetectionDisabledStatusWithCompletion([&](bool d, std::string error) {
        disabled = d;
        EXPECT_TRUE(error.empty());
    });
    EXPECT_TRUE(disabled);

    setRestriction(true);
    m->profileConnectionDidReceiveRestrictionChangedNotification();
    EXPECT_TRUE(m->onWristDeviceState().isWristDetectDisabled()) << "the change is applied on the main queue";
    drain();
    EXPECT_FALSE(m->onWristDeviceState().isWristDetectDisabled());
    EXPECT_EQ(m->onWristState(), 2);
    EXPECT_EQ(counter("com.quillon.accessibility.wristDetection.enabled"), 1);
    m->requestWristDetectionDisabledStatusWithCompletion([&](bool d, std::string) { disabled = d; });
    EXPECT_FALSE(disabled);
}

TEST_F(OnWristManagerTest, ANewlyStartedDeviceThatIsWornNeedsNoDetection) {
    auto m = start();
    EXPECT_EQ(m->onWristState(), 1) << "the sensor reports contact when asked";
    EXPECT_FALSE(m->isDetectingOnWrist());
}

TEST_F(OnWristManagerTest, TheDisabledSettingIsReloadedWhenItsNotificationIsPosted) {
    auto m = startOffWrist();
    int disabledToken = -1;
    notify::notify_register_check(wlx::kWLXSWristDetectionDisabledDidChangeNotification, &disabledToken);
    int check = 0;
    notify::notify_check(disabledToken, &check);
    setShellDefault("DisableWristDetection", plist::Value(true));
    notify::notify_post("WLXDisableWristDetectionChangedNotification");
    drain();
    EXPECT_EQ(m->onWristState(), 1);
    notify::notify_check(disabledToken, &check);
    EXPECT_EQ(check, 1) << "clients hear that the disabled setting changed";
    notify::notify_cancel(disabledToken);
}

TEST_F(OnWristManagerTest, TheForcedOnWristSettingIsIgnoredOutsideInternalBuilds) {
    auto m = startOffWrist();
    setShellDefault("FakeAlwaysOnWrist", plist::Value(true));
    notify::notify_post("com.quillon.Whirlex.fakeAlwaysOnWrist");
    drain();
    EXPECT_EQ(m->onWristState(), 2);
    EXPECT_EQ(counter("com.quillon.Whirlex.forceAlwaysOnWrist.enabled"), 0);
}

TEST_F(OnWristManagerTest, TheForcedOnWristSettingMakesAnInternalDeviceWorn) {
    device::setAnswerForTests("quillon-internal-install", plist::Value(true));
    auto m = startOffWrist();
    ASSERT_EQ(m->onWristState(), 2);
    setShellDefault("FakeAlwaysOnWrist", plist::Value(true));
    notify::notify_post("com.quillon.Whirlex.fakeAlwaysOnWrist");
    drain();
    EXPECT_EQ(m->onWristState(), 1);
    EXPECT_EQ(counter("com.quillon.Whirlex.forceAlwaysOnWrist.enabled"), 1);
    report(false);
    EXPECT_EQ(m->onWristState(), 1) << "whatever the sensor says";
}

TEST_F(OnWristManagerTest, ChargingWhileForcedOnWristChangesTheDeviceStateOnly) {
    device::setAnswerForTests("quillon-internal-install", plist::Value(true));
    setShellDefault("FakeAlwaysOnWrist", plist::Value(true));
    setPasscode(true);
    auto m = start();
    auto client = connect();
    ASSERT_EQ(m->onWristState(), 1);
    report(false);
    m->forceOnWristDetect();
    drain();
    EXPECT_FALSE(m->isDetectingOnWrist()) << "a worn device needs no detection";
    posts_.clear();
    metrics::recorder().clear();
    setCharger(true);
    drain();
    EXPECT_TRUE(m->onWristDeviceState().isDeviceOnCharger());
    EXPECT_EQ(counter("com.quillon.Whirlex.forceAlwaysOnWrist.enabled"), 1) << "the observers were told";
    EXPECT_TRUE(posts_.empty());
    EXPECT_TRUE(client->states.empty());
    EXPECT_FALSE(WLXDeviceLockManager::sharedInstance()->isPasscodeLocked());
}

TEST_F(OnWristManagerTest, AStartOffTheWristLocksOnceTheFirstDetectionFindsNoWrist) {
    setPasscode(true);
    report(false);
    auto m = start();
    ASSERT_TRUE(m->isDetectingOnWrist());
    EXPECT_EQ(posts_, (std::vector<std::string>{"detection"}));
    advanceSeconds(10);
    EXPECT_FALSE(WLXDeviceLockManager::sharedInstance()->isPasscodeLocked());
    advanceSeconds(1);
    EXPECT_FALSE(m->isDetectingOnWrist());
    EXPECT_TRUE(WLXDeviceLockManager::sharedInstance()->isPasscodeLocked());
    EXPECT_EQ(posts_, (std::vector<std::string>{"detection", "detection"}));
}

TEST_F(OnWristManagerTest, AStartOnTheWristDoesNotLock) {
    setPasscode(true);
    report(true);
    auto m = start();
    EXPECT_EQ(m->onWristState(), 1);
    advanceSeconds(20);
    EXPECT_FALSE(WLXDeviceLockManager::sharedInstance()->isPasscodeLocked());
    report(true);
    EXPECT_FALSE(WLXDeviceLockManager::sharedInstance()->isPasscodeLocked());
}

TEST_F(OnWristManagerTest, AStartWhileLockedRunsNoInitialDetection) {
    setPasscode(true);
    setLocked(true);
    report(false);
    auto m = start();
    EXPECT_FALSE(m->isDetectingOnWrist());
    setLocked(false);
    // A screen-off asks for a detection, but its end is not the initial one.
    notify::NotificationCenter::defaultCenter().post("WLXPIBacklightWillTurnOff");
    drain();
    ASSERT_TRUE(m->isDetectingOnWrist());
    advanceSeconds(20);
    // The dark screen may lock the device in its own time; what must not come is the immediate
    // lock of an initial detection that found no wrist.
    EXPECT_FALSE(logs().contains("Locking device IMMEDIATELY"));
}

TEST_F(OnWristManagerTest, ItsStartClientsAndDetectionRequestsAreLoggedInItsOwnWords) {
    setPasscode(true);
    auto m = startOffWrist();
    connect();
    notify::NotificationCenter::defaultCenter().post("WLXPIBacklightWillTurnOff");
    drain();
    report(true);
    report(false);
    for (const char* line : {"Initializing OnWristManager.  Allows detection while charging: ", "Adding on wrist client ",
                             "State changed - attempting to trigger wrist detect.", "setOnWristDeviceState: ",
                             "Device locked state changed to locked", "Device locked state changed to unlocked"})
        EXPECT_TRUE(logs().contains(line)) << line;
}

TEST_F(OnWristManagerTest, OnlyAClientEntitledToForceADetectionGetsOne) {
    report(false);
    setLocked(true);  // no initial detection
    auto m = start();
    setLocked(false);
    connect();
    connect(plist::Value::dictionary({{"com.quillon.whirlex.onWristMonitor.actions",
                                       plist::Value::array({plist::Value("somethingElse")})}}));
    connect(plist::Value::dictionary({{"com.quillon.whirlex.onWristMonitor.actions", plist::Value("forceWristDetect")}}));
    connect(plist::Value::dictionary({{"com.quillon.whirlex.onWristMonitor.actions",
                                       plist::Value::array({plist::Value("forceWristDetect")})}}));
    for (size_t i = 0; i < 3; ++i) forceUpdate(i);
    EXPECT_FALSE(m->isDetectingOnWrist());
    EXPECT_EQ(logs().count("does not have entitlements for OnWristMonitor actions \"com.quillon.whirlex.onWristMonitor.actions\""), 2u);
    EXPECT_EQ(logs().count("is missing entitlement forceWristDetect from com.quillon.whirlex.onWristMonitor.actions"), 1u);
    forceUpdate(3);
    EXPECT_TRUE(m->isDetectingOnWrist());
}

TEST_F(OnWristManagerTest, AClientReadsTheStateAndAGoneClientIsDropped) {
    report(true);
    auto m = start();
    connect();
    int64_t state = -1;
    connections_[0]->remoteObjectProxy<wlx::WLXOnWristServerExportedInterface>()
        .call<&wlx::WLXOnWristServerExportedInterface::getOnWristState>(std::function<void(int64_t)>([&](int64_t s) { state = s; }));
    drain();
    EXPECT_EQ(state, 1);
    connections_[0]->invalidate();
    for (int i = 0; i < 50 && m->clientConnectionCount() != 0; ++i) drain();
    EXPECT_EQ(m->clientConnectionCount(), 0u);
    EXPECT_TRUE(logs().contains("Removing on wrist client"));
    report(false);
    EXPECT_EQ(m->onWristState(), 2) << "a change after the client went reaches nobody and breaks nothing";
}

TEST_F(OnWristManagerTest, TheBulletinPoliciesAskTheManagerWhetherTheDeviceIsWorn) {
    auto inputs = WLXTidrelSystemStateProvider::defaultInputs();
    EXPECT_EQ(inputs.onWristState(), 1) << "before the manager runs: taken as worn";
    auto m = startOffWrist();
    EXPECT_EQ(inputs.onWristState(), 2);
    report(true);
    EXPECT_EQ(inputs.onWristState(), 1);
}

}  // namespace
