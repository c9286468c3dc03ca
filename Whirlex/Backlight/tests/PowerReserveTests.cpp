// Power reserve: what the eco-mode service is told and when, how long a power-down waits for it,
// and who may ask the shell to shut down into it.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Whirlex/Backlight/WLXEcoModeManager.h"
#include "Whirlex/Backlight/WLXEcoShutdownServicesServer.h"
#include "kestros/wlx/WLXSEcoModeShutdown.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/SystemEvents.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSConstants.h"

namespace {

using namespace whirlex;
using namespace kestros;
using Service = wlx::WLXSEcoModeClient::Service;

class PowerReserveTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        const char* tz = std::getenv("TZ");
        // Copied into a string because the pointer from getenv may not survive the setenv that
        // follows. The optional stays empty when TZ was not set, and TearDown then unsets it
        // instead of making it an empty value.
        if (tz) savedTZ_ = tz;
        // One hour east of UTC, as POSIX writes it.
        ::setenv("TZ", "XST-1", 1);
        ::tzset();
    }
    void TearDown() override {
        if (savedTZ_) ::setenv("TZ", savedTZ_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
        // The orientation is one shared object, so an inverted device would carry over into the
        // next test.
        wlx::WLXSDeviceOrientation::sharedDeviceOrientation().setInverted(false);
        DeviceTest::TearDown();
    }
    static void setLocale(const char* locale) {
        ASSERT_TRUE(prefs::setAppValue("QuillonLocale", plist::Value(locale), prefs::kAnyApplication));
    }
    static Service service() { return wlx::WLXSEcoModeClient::service(); }
    std::optional<std::string> savedTZ_;
};

TEST_F(PowerReserveTest, TheCommittedStateCarriesTheHourFormatTheRotationAndTheOffsetWithTheFacesTimeOffset) {
    WLXEcoModeManager manager;
    // The fraction tells cutting from rounding: 3600 + 300.7 is 3900.7, which would round to 3901.
    PKCClockViewController::sharedInstance()->setTimeOffset(300.7);
    struct Case {
        const char* locale;
        bool inverted;
        bool twentyFour;
    };
    // The second row changes both the locale and the rotation, so the values of the first row
    // cannot pass for it.
    for (const Case& c : {Case{"en_US", false, false}, Case{"de_DE", true, true}}) {
        SCOPED_TRACE(c.locale);
        setLocale(c.locale);
        wlx::WLXSDeviceOrientation::sharedDeviceOrientation().setInverted(c.inverted);
        bool done = false;
        manager.commitCurrentEcoModeStateWithCompletion([&] { done = true; });
        EXPECT_FALSE(done) << "the service answers on the client's own queue";
        drain();
        EXPECT_TRUE(done);
        EXPECT_EQ(service().twentyFourHour, c.twentyFour);
        EXPECT_EQ(service().deviceRotatedUp, !c.inverted);
        EXPECT_EQ(service().utcOffset, 3900) << "3600 s of the zone and the face's 300 s, cut to whole seconds";
    }
}

TEST_F(PowerReserveTest, EachChangeIsToldAsItHappens) {
    WLXEcoModeManager manager;
    PKCClockViewController::sharedInstance()->setTimeOffset(300);
    // Sets the starting point, with the face's offset included: 3600 + 300 = 3900. No completion
    // is needed here.
    manager.commitCurrentEcoModeStateWithCompletion(nullptr);
    drain();
    ASSERT_EQ(service().utcOffset, 3900);

    ::setenv("TZ", "YST-2", 1);
    // POSIX counts zones westward, so -2 is two hours east, 7200 s. There is no drain() before the
    // checks: the service must have been told by the time post() returns.
    notify::NotificationCenter::defaultCenter().post(ui::kSignificantTimeChangeNotification);
    EXPECT_EQ(service().utcOffset, 7200) << "a time-zone change alone sends the zone without the face's offset";
    EXPECT_EQ(service().requests.back(), "setUtcOffset:7200");

    setLocale("de_DE");
    notify::NotificationCenter::defaultCenter().post(ui::kCurrentLocaleDidChangeNotification);
    EXPECT_TRUE(service().twentyFourHour);

    wlx::WLXSDeviceOrientation::sharedDeviceOrientation().setInverted(true);
    EXPECT_FALSE(service().deviceRotatedUp);
    // The number of requests is taken after the first turn. Setting the same orientation again
    // must leave it unchanged.
    const auto told = service().requests.size();
    wlx::WLXSDeviceOrientation::sharedDeviceOrientation().setInverted(true);
    EXPECT_EQ(service().requests.size(), told) << "no change, nothing told";

    notify::NotificationCenter::defaultCenter().post(kWLXPairedDeviceRegistryDeviceDidPairNotification);
    // The full commit puts the face's offset back: 7200 + 300.
    EXPECT_EQ(service().utcOffset, 7500) << "a new pairing commits everything again";
}

TEST_F(PowerReserveTest, EcoModeIsSwitchedThroughTheClientAndItsAnswerComesOnTheMainQueue) {
    WLXEcoModeManager manager;
    bool done = false;
    // The two flags are eco mode and the thermal trap, as the checks on the service show. The
    // service has both as soon as the call returns, but the completion runs only once the main
    // queue is drained.
    manager.setEcoMode(true, true, [&] {
        EXPECT_TRUE(dispatch::Queue::main()->isCurrent());
        done = true;
    });
    EXPECT_TRUE(service().ecoMode);
    EXPECT_TRUE(service().thermalTrap);
    drain();
    EXPECT_TRUE(done);
    EXPECT_TRUE(manager.ecoMode());
}

TEST_F(PowerReserveTest, APowerDownWaitsForTheServiceButNoLongerThanTenSeconds) {
    WLXEcoModeManager manager;
    const double start = time::uptimeSeconds();
    // The call blocks until the service has answered or the wait runs out, and
    // lastPowerDownState() tells which of the two it was.
    manager.prepareForPowerDown();
    EXPECT_TRUE(manager.lastPowerDownState().committed);
    EXPECT_LT(time::uptimeSeconds() - start, 1) << "it returns as soon as the service has answered";

    // From here the service stays silent, so the next call has to use up its full 10 s and report
    // that nothing was committed. It still counts as a preparation, which makes two.
    wlx::WLXSEcoModeClient::setServiceAnswersForTests(false);
    const double hung = time::uptimeSeconds();
    manager.prepareForPowerDown();
    EXPECT_FALSE(manager.lastPowerDownState().committed);
    EXPECT_NEAR(time::uptimeSeconds() - hung, 10, 0.01);
    EXPECT_EQ(manager.powerDownPreparations(), 2);
}

// Client and server share the test process. An accepted request shows itself as a notification,
// which is recorded in requests_, so the server's decision can be tested without shutting anything
// down.
class EcoShutdownServiceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Set before a connection is made, so that both ends use the in-process transport.
        qpc::testing::useInProcessTransport(true);
        wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kSeriousError | wlx::WLXLogCategory::kEcoMode);
        token_ = notify::NotificationCenter::defaultCenter().addObserver(
            wlx::kWLXSShutdownForEcoModeRequestNotification, nullptr,
            [this](const notify::Notification& n) { requests_.push_back(n.userInfo); });
    }
    void TearDown() override {
        // The connections are closed and the queue emptied while the observer, which captures
        // this, is still registered and the fixture still whole.
        for (auto& c : connections_) c->invalidate();
        drain();
        notify::NotificationCenter::defaultCenter().removeObserver(token_);
        wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kSeriousError);
        DeviceTest::TearDown();
    }
    // Makes one request as a client with the given entitlement value, or with an empty dictionary
    // when there is none. The identity applies to the next client, so it is set before connecting,
    // and each request opens its own connection. When drain() returns, the request has been
    // judged.
    void ask(std::optional<plist::Value> entitlement) {
        auto id = qpc::testing::selfIdentity();
        id.entitlements = entitlement ? plist::Value::dictionary({{wlx::kWLXSEcoShutdownEntitlement, *entitlement}})
                                      : plist::Value::dictionary({});
        qpc::testing::setNextClientIdentity(id);
        auto c = qpc::ObjectConnection::toService(wlx::kWLXSEcoShutdownQPCName);
        c->setRemoteObjectInterface(wlx::WLXSEcoModeShutdownInterface());
        c->resume();
        connections_.push_back(c);
        c->remoteObjectProxy<wlx::WLXSEcoModeShutdownServer>().call<&wlx::WLXSEcoModeShutdownServer::shutdownForEcoMode>(
            plist::Value::dictionary({{wlx::kWLXSEcoModeUserShutdownKey, plist::Value(true)}}));
        drain();
    }
    notify::ObserverToken token_;
    std::vector<plist::Value> requests_;
    std::vector<std::shared_ptr<qpc::ObjectConnection>> connections_;
};

TEST_F(EcoShutdownServiceTest, OnlyAnEntitledProgramCanShutTheShellDownIntoPowerReserve) {
    // Called for its effect: the service has to exist before a client asks for it.
    WLXEcoShutdownServicesServer::sharedInstance();
    // Missing, false and the string "yes" are all refused: the value must be the boolean true.
    for (auto refused : {std::optional<plist::Value>(), std::optional<plist::Value>(plist::Value(false)),
                         std::optional<plist::Value>(plist::Value("yes"))}) {
        ask(refused);
        EXPECT_TRUE(requests_.empty());
    }
    // One line for each refusal shows that the three requests reached the server and were turned
    // down there, not lost on the way.
    EXPECT_EQ(logs().count("No entitlement com.quillon.systemapp.allowsShutdown"), 3u);
    ask(plist::Value(true));
    ASSERT_EQ(requests_.size(), 1u);
    // The client's options come through to the notification unchanged.
    EXPECT_EQ(requests_[0].getBool(wlx::kWLXSEcoModeUserShutdownKey), std::optional<bool>(true));
    EXPECT_TRUE(logs().contains("Listener!"));
}

}  // namespace
