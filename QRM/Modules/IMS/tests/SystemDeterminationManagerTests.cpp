#include "QRM/Modules/IMS/SystemDeterminationManager.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QRM/Modules/IMS/IMSConnectivityHelperWifi.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "Telvane/Source/IPTelephony/TelephonyPreferences.h"
#include "Telvane/Source/Location/FNKLocationBasedCountryDetermination.h"
#include "Telvane/Source/Location/FNKLocationManager.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/Logging/tests/LoggingTestSupport.h"
#include "Telvane/Source/ServiceManager/ServiceManager.h"
#include "Telvane/Source/SystemObserver/tests/GlueTestSupport.h"
#include "kestros/prefs/Preferences.h"

namespace {

using kestros::plist::Value;
using std::chrono::seconds;
namespace prefs = kestros::prefs;
using Kind = SDRegistrationStateKind;

class SystemDeterminationManagerTest : public glue::testing::GlueTest {
protected:
    void SetUp() override {
        GlueTest::SetUp();
        writer = std::make_shared<RecordingWriter>();
        FNKLogServer::instance()->addWriter(writer);
    }
    void TearDown() override {
        FNKLocationManager::resetForTests();
        GlueTest::TearDown();
    }

    std::shared_ptr<SystemDeterminationManager> manager() {
        auto m = SystemDeterminationManager::sharedInstance();
        drain();
        return m;
    }
    // Runs f on the manager's queue, as the system determination's own work does.
    template <class F>
    void onQueue(F f) {
        auto m = manager();
        m->execute_async([m, f] { f(*m); });
        drain();
    }
    void store(const char* key, std::optional<Value> value) {
        ASSERT_TRUE(prefs::setValue(key, std::move(value), kTelephonyPrefsDomain, prefs::kCurrentUser, prefs::kAnyHost));
    }
    // The texts the manager logged at level, in order.
    std::vector<std::string> linesAt(fku::LogLevel level) {
        drain();
        std::vector<std::string> out;
        for (const auto& l : writer->lines())
            if (l.name == "5wi" && l.level == level) out.push_back(l.text);
        return out;
    }
    bool has(fku::LogLevel level, const std::string& text) {
        drain();
        return writer->has(level, text);
    }

    std::shared_ptr<RecordingWriter> writer;
};

TEST_F(SystemDeterminationManagerTest, StartsWithUnknownRecordsDisarmedTimersAndBothHelpers) {
    auto m = manager();
    EXPECT_EQ(m->getLogger().getDomain(), "5wi");
    EXPECT_TRUE(has(fku::level::kInfo, "Constructor: fCountrySetFlag set to 0"));

    const struct {
        Kind kind;
        const char* name;
    } records[] = {{Kind::kCurrent, "CURRENT"},
                   {Kind::kAttempted, "ATTEMPTED"},
                   {Kind::kLastRegistered, "LAST_REGISTERED"},
                   {Kind::kNotified, "NOTIFIED"}};
    for (const auto& r : records) {
        IMSRegistrationState s = m->getRegistrationState(r.kind);
        EXPECT_EQ(s.name, r.name);
        EXPECT_EQ(s.dataMode, kDataModeUnknown) << r.name;
        EXPECT_EQ(s.services, 0u) << r.name;
        EXPECT_FALSE(s.registered) << r.name;
    }

    m->execute_sync([&] {
        EXPECT_EQ(m->getLastRegisteredNetwork_sync(), RegisteredNetworkInfo{});
        EXPECT_EQ(m->getRFBandType_sync(), RFBandType::kUnknown);
        EXPECT_FALSE(m->isCountrySet_sync());
        EXPECT_FALSE(m->isNotificationSmsPending_sync());
    });
    EXPECT_FALSE(m->notificationSmsHysteresisTimer().isArmed());
    EXPECT_FALSE(m->registrationFailureTimer().isArmed());
    EXPECT_FALSE(m->countryLookupTimer().isArmed());

    const auto& helpers = m->getConnectivityHelpers();
    ASSERT_EQ(helpers.size(), 2u);
    EXPECT_EQ(helpers[0]->getTransport(), kIMSTransportCellular) << "the cellular helper comes first";
    EXPECT_EQ(helpers[1]->getTransport(), kIMSTransportWifi);
    auto* wifi = dynamic_cast<IMSConnectivityHelperWifi*>(helpers[1].get());
    ASSERT_NE(wifi, nullptr);
    EXPECT_EQ(wifi->getLogger().getDomain(), "5wi.wifi");
    EXPECT_EQ(wifi->getQueue(), m->getQueue());

    EXPECT_EQ(m->getPropertyModule().getName(), "SystemDeterminationManager");
    EXPECT_EQ(m->getPropertyModule().getQueue(), m->getQueue());
    EXPECT_TRUE(m->getPropertyModule().isConnected());

    bool registered = true, wifiContext = true;
    uint64_t mask = 1;
    int transport = 1;
    m->isAPRegistered(registered, mask, wifiContext, transport, 1);
    EXPECT_FALSE(registered);
    EXPECT_EQ(mask, 0u);
    EXPECT_FALSE(wifiContext);
    EXPECT_EQ(transport, 0);
    EXPECT_FALSE(m->isVoLTEEnabled());
    EXPECT_EQ(m->getAgentClient(), nullptr);
}

TEST_F(SystemDeterminationManagerTest, IsAPRegisteredReadsTheCurrentOrTheNotifiedRecord) {
    onQueue([](SystemDeterminationManager& m) {
        IMSRegistrationState wifi;
        wifi.registered = true;
        wifi.services = 3;
        wifi.wifiContext = true;
        wifi.transport = kIMSTransportWifi;
        wifi.name = "ignored";
        m.setRegistrationState_sync(Kind::kCurrent, wifi);
    });
    auto m = manager();
    EXPECT_EQ(m->getRegistrationState(Kind::kCurrent).name, "CURRENT") << "a record keeps its name";

    const struct {
        int which;
        bool registered;
        uint64_t mask;
        const char* line;
    } cases[] = {{1, true, 3, "isAPRegistered Current State = 1"},
                 {0, false, 0, "isAPRegistered Last Notified State = 0"},
                 {2, false, 0, "isAPRegistered Last Notified State = 0"}};
    for (const auto& c : cases) {
        bool registered = false, wifiContext = false;
        uint64_t mask = 0;
        int transport = 0;
        m->isAPRegistered(registered, mask, wifiContext, transport, c.which);
        EXPECT_EQ(registered, c.registered) << c.which;
        EXPECT_EQ(mask, c.mask) << c.which;
        EXPECT_EQ(wifiContext, c.registered) << c.which;
        EXPECT_EQ(transport, c.registered ? 1 : 0) << c.which;
        EXPECT_TRUE(has(fku::level::kInfo, c.line)) << c.line;
    }
}

TEST_F(SystemDeterminationManagerTest, OneInstanceIsCreatedAndItsTimersStopAtShutdownBegin) {
    SystemDeterminationManager& first = SystemDeterminationManager::instance();
    EXPECT_EQ(&first, &SystemDeterminationManager::instance());
    EXPECT_EQ(&first, SystemDeterminationManager::sharedInstance().get());

    onQueue([](SystemDeterminationManager& m) {
        m.startNotificationSmsHysteresisTimer_sync(30);
        m.startRegistrationFailureTimer_sync();
        m.startCountryLookupTimer_sync();
    });
    auto m = manager();
    ASSERT_TRUE(m->registrationFailureTimer().isArmed());

    ASSERT_TRUE(ServiceManager::instance()->shutdown().wait(seconds(600)));
    drain();
    EXPECT_TRUE(writer->mentions("---- Shutdown stage kShutdownBegin: Notify :: 1 interested parties"))
        << "registered for the first stage only";
    EXPECT_FALSE(writer->mentions("---- Shutdown stage kQpcServices"));
    EXPECT_FALSE(m->notificationSmsHysteresisTimer().isArmed());
    EXPECT_FALSE(m->registrationFailureTimer().isArmed());
    EXPECT_FALSE(m->countryLookupTimer().isArmed());
    writer = std::make_shared<RecordingWriter>();
    FNKLogServer::instance()->addWriter(writer);
    advance(seconds(200));
    EXPECT_TRUE(linesAt(fku::level::kWarning).empty()) << "no expiry after shutdown";
    EXPECT_FALSE(writer->mentions("handleCountryOfOrigination_timer fired"));
}

TEST_F(SystemDeterminationManagerTest, HysteresisExpirySendsThePendingSmsOnlyInANotificationModeOrOnACall) {
    const char* notPending = "No need to send notification sms. Not pending anymore.";
    const std::string notSent = std::string("Notification sms Hysteresis timed out but current DataMode [") +
                                getDataModeName(kWCDMA) +
                                "] is not a notification sms Data Mode AND we are not on a CS Call";
    const std::string sent = "Sending Notification SMS[CS:None]";
    const struct Case {
        const char* what;
        bool pending;
        DataMode lastMode;
        bool csCall;
        std::string expected;
        bool pendingAfter;
    } cases[] = {
        {"not pending", false, kLTE, false, notPending, false},
        {"pending in a notification mode", true, kLTE, false, sent, false},
        {"pending on a CS call", true, kWCDMA, true, sent, false},
        {"pending elsewhere", true, kWCDMA, false, notSent, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SystemDeterminationManager::resetInstanceForTests();
        ServiceManager::resetInstanceForTests();
        writer = std::make_shared<RecordingWriter>();
        FNKLogServer::instance()->addWriter(writer);
        onQueue([&c](SystemDeterminationManager& m) {
            RegisteredNetworkInfo info;
            info.dataMode = c.lastMode;
            m.setLastRegisteredNetwork_sync(info);
            m.setNotificationSmsDataModes_sync({kLTE, kHSDPA});
            m.setNotificationSmsPending_sync(c.pending);
            m.setCSCallActive_sync(c.csCall);
            m.startNotificationSmsHysteresisTimer_sync(20);
        });
        advance(seconds(19));
        auto m = manager();
        EXPECT_TRUE(m->notificationSmsHysteresisTimer().isArmed());
        EXPECT_TRUE(linesAt(fku::level::kInfo).size() == 1u) << "only the constructor line before expiry";
        advance(seconds(1));
        EXPECT_FALSE(m->notificationSmsHysteresisTimer().isArmed());
        EXPECT_TRUE(has(fku::level::kInfo, c.expected)) << c.expected;
        m->execute_sync([&] { EXPECT_EQ(m->isNotificationSmsPending_sync(), c.pendingAfter); });
    }
}

TEST_F(SystemDeterminationManagerTest, RegistrationFailureExpiryInformsTheBasebandWithTheAttemptedDataMode) {
    const struct Case {
        const char* what;
        std::optional<Value> threshold;
        uint32_t seconds;
    } cases[] = {
        {"absent", std::nullopt, 100},
        {"a number", Value(45), 45},
        {"stored as a string", Value("45"), 100},
        {"negative", Value(-5), 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SystemDeterminationManager::resetInstanceForTests();
        ServiceManager::resetInstanceForTests();
        writer = std::make_shared<RecordingWriter>();
        FNKLogServer::instance()->addWriter(writer);
        store(kDomainSelectionRegFailureThresholdKey, c.threshold);
        onQueue([](SystemDeterminationManager& m) {
            IMSRegistrationState attempted;
            attempted.dataMode = kLTE;
            attempted.services = 1;
            m.setRegistrationState_sync(Kind::kAttempted, attempted);
            m.startRegistrationFailureTimer_sync();
        });
        auto m = manager();
        EXPECT_EQ(m->registrationFailureTimer().getSeconds(), c.seconds);
        advance(seconds(c.seconds - 1));
        EXPECT_FALSE(writer->mentions("Registration didn't succeed"));
        advance(seconds(1));
        EXPECT_FALSE(m->registrationFailureTimer().isArmed());
        EXPECT_TRUE(has(fku::level::kWarning, "Registration didn't succeed in " + std::to_string(c.seconds) +
                                                  " seconds. Inform Baseband"));
        EXPECT_TRUE(has(fku::level::kInfo, std::string("Informing baseband of status - DataMode:") +
                                               getDataModeName(kLTE) + ", Services: 0"))
            << "no services, whatever the attempt had";
    }
    EXPECT_TRUE(writer->mentions("Ignoring negative domainSelectionRegFailureThreshold -5"));
}

TEST_F(SystemDeterminationManagerTest, RegistrationFailureInWifiModeLeavesTheBasebandAlone) {
    onQueue([](SystemDeterminationManager& m) {
        IMSRegistrationState current;
        current.wifiContext = true;
        current.transport = kIMSTransportWifi;
        m.setRegistrationState_sync(Kind::kCurrent, current);
        m.startRegistrationFailureTimer_sync();
    });
    advance(seconds(100));
    EXPECT_TRUE(writer->mentions("Registration didn't succeed in 100 seconds. Inform Baseband"));
    EXPECT_FALSE(writer->mentions("Informing baseband"));
}

TEST_F(SystemDeterminationManagerTest, CountryLookupExpiryReadsTheLastKnownCountry) {
    // The address arrives before the manager exists, so only the timer brings it in.
    FNKLocationBasedCountryDetermination::instance()->setCivicInfo("US", "", "", "");
    drain();
    store(kCountryLookupThresholdKey, Value(7));
    onQueue([](SystemDeterminationManager& m) { m.requestCountryOfOrigination_sync(); });
    auto m = manager();
    EXPECT_EQ(m->countryLookupTimer().getSeconds(), 7u);
    advance(seconds(6));
    m->execute_sync([&] { EXPECT_FALSE(m->isCountrySet_sync()); });
    advance(seconds(1));
    EXPECT_TRUE(has(fku::level::kInfo, "handleCountryOfOrigination_timer fired"));
    m->execute_sync([&] {
        EXPECT_TRUE(m->isCountrySet_sync());
        EXPECT_EQ(m->getCountryCode_sync(), "US");
    });
}

TEST_F(SystemDeterminationManagerTest, CountryLookupDefaultsToThreeSecondsAndAnUnknownCountryStillSetsTheFlag) {
    onQueue([](SystemDeterminationManager& m) { m.requestCountryOfOrigination_sync(); });
    auto m = manager();
    EXPECT_EQ(m->countryLookupTimer().getSeconds(), 3u);
    advance(seconds(3));
    EXPECT_TRUE(has(fku::level::kInfo, "handleCountryOfOrigination_timer fired"));
    // No country within the threshold: registration goes ahead without one.
    m->execute_sync([&] {
        EXPECT_TRUE(m->isCountrySet_sync());
        EXPECT_EQ(m->getCountryCode_sync(), "");
    });
}

TEST_F(SystemDeterminationManagerTest, ACountryRequestAsksTheHelperForTheCurrentAddressWithoutAPositionLookup) {
    auto civic = FNKLocationBasedCountryDetermination::instance();
    drain();
    onQueue([](SystemDeterminationManager& m) { m.requestCountryOfOrigination_sync(); });
    drain();
    EXPECT_TRUE(writer->mentions("FNKLocationBasedCountryDetermination Requesting Current Civic Info"));
    EXPECT_FALSE(writer->mentions("FNKLocationBasedCountryDetermination::requestCivicInfo"))
        << "the country is asked for even while location services cannot be used";
    EXPECT_FALSE(civic->isLocationRequested());
}

TEST_F(SystemDeterminationManagerTest, CountryOfOriginationEventUpdatesTheCountryLikeTheTimer) {
    auto m = manager();
    FNKLocationBasedCountryDetermination::instance()->setCivicInfo("GB", "", "", "");
    drain();
    EXPECT_FALSE(writer->mentions("handleCountryOfOrigination_timer fired"));
    EXPECT_TRUE(writer->mentions("handleCountryOfOrigination_available fired"));
    m->execute_sync([&] {
        EXPECT_FALSE(m->isCountrySet_sync()) << "nobody asked: the country is only kept";
        EXPECT_EQ(m->getCountryCode_sync(), "GB");
    });
    onQueue([](SystemDeterminationManager& sd) { sd.requestCountryOfOrigination_sync(); });
    FNKLocationBasedCountryDetermination::instance()->setCivicInfo("IE", "", "", "");
    drain();
    m->execute_sync([&] {
        EXPECT_TRUE(m->isCountrySet_sync());
        EXPECT_EQ(m->getCountryCode_sync(), "IE");
        EXPECT_FALSE(m->countryLookupTimer().isArmed()) << "the answer ends the lookup";
    });
}

}  // namespace
