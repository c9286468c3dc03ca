#include "QRM/Modules/Data/DataNotificationDispatch.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "QRM/Modules/Common/SpecialNumbers.h"
#include "QRM/Modules/Common/SettingsModel.h"
#include "QRM/Modules/Common/tests/QuietSettingsModel.h"
#include "QRM/Modules/Data/tests/DataTestSupport.h"
#include "QRM/Modules/Data/tests/RecordingRadioModule.h"
#include "Telvane/Source/AirplaneMode/PVNSettings.h"
#include "kestros/prefs/SystemConfigPreferences.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "kestros/notify/Notify.h"
#include "kestros/root/Root.h"

namespace datatest {
namespace {

class DataNotificationDispatchTranslate : public DataServiceTest {
protected:
    bool withTunnel() const override { return false; }
};

using Event = DataNotificationDispatch::ClientEvent;

TEST_F(DataNotificationDispatchTranslate, InternalNotificationsBecomeTheirClientEvents) {
    struct Case {
        DataQRMEvent in;
        std::vector<Event> out;
    };
    const Case cases[] = {
        {{213, {5, 6, 55}}, {{55, {5, 6}}}},          // the last value names the client event
        {{213, {}}, {}},                               // nothing to name: dropped
        {{0, {1, 2}}, {}},
        {{194, {3, 3}}, {{135, {3, 3}}}},
        {{157, {7}}, {{109, {7, 3}}}},                 // one value more than received
        {{158, {7, 9}}, {{109, {7, 2, 0}}}},
        {{212, {1, 2, 3, 4, 5, 6, 7}}, {{148, {1, 2, 3, 4, 5}}}},
        {{212, {1, 2}}, {{148, {1, 2, 0, 0, 0}}}},     // always five, unsent ones read 0
        {{99, {1}}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(DataNotificationDispatch::translate(c.in), c.out) << c.in.number;
}

TEST_F(DataNotificationDispatchTranslate, NeverCarriesOrReadsMoreThanSixteenValues) {
    DataQRMEvent many{157, std::vector<int32_t>(20, 4)};
    std::vector<Event> out = DataNotificationDispatch::translate(many);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].values.size(), 16u);  // 16 received (of 20) plus one would read a 17th
    EXPECT_EQ(out[0].values[1], 3);

    DataQRMEvent wide{38, std::vector<int32_t>(30, 1)};
    EXPECT_EQ(DataNotificationDispatch::translate(wide)[0].values.size(), 16u);
}

// Call-setting answers: value 0 reads 12, and a waiting special-number session (flag 4) gets
// event 13 after the answer, once.
TEST_F(DataNotificationDispatchTranslate, CallSettingAnswersFollowAWaitingSpecialNumberSession) {
    struct Case {
        DataQRMEvent in;
        bool waiting;
        std::vector<Event> out;
    };
    const Case cases[] = {
        {{75, {3, 9}}, true, {{57, {12}}, {13, {}}}},
        {{75, {3, 9}}, false, {{57, {12}}}},
        {{76, {1}}, true, {{58, {12}}, {13, {}}}},
        {{77, {}}, false, {{59, {12}}}},
        {{78, {1}}, true, {{60, {12}}, {13, {}}}},
    };
    for (const Case& c : cases) {
        if (c.waiting) setSpecialNumberSessionFlags(4);
        EXPECT_EQ(DataNotificationDispatch::translate(c.in), c.out) << c.in.number;
        EXPECT_EQ(getSpecialNumberSessionFlags() & 4, 0u) << c.in.number;
    }
}

TEST_F(DataNotificationDispatchTranslate, ACallControlErrorReactivatesAssertedConnections) {
    for (const DataQRMEvent& n : {DataQRMEvent{9, {-1}}, DataQRMEvent{9, {1, 2, 3, 4}}}) {
        clearLogged();
        EXPECT_TRUE(DataNotificationDispatch::translate(n).empty());
        drain();
        EXPECT_TRUE(logged(" due to kCallControlError 1")) << n;  // no such call
    }
}

// A settings model that keeps only a voicemail number.
class VoicemailOnlySettings : public QuietSettingsModel {
public:
    explicit VoicemailOnlySettings(std::optional<std::string> number) : number_(std::move(number)) {}
    bool getVoicemailNumber(QRMPhoneNumber& out) override {
        if (!number_) return false;
        out = QRMPhoneNumber(*number_);
        return true;
    }

private:
    std::optional<std::string> number_;
};

// A setting answer carries the number the radio's settings model keeps, when it keeps one.
TEST_F(DataNotificationDispatchTranslate, ASettingAnswerCarriesTheSettingsModelNumber) {
    struct Case {
        bool model;
        std::optional<std::string> number;
        std::string text;
    };
    const Case cases[] = {
        {true, "5550142", "5550142"},
        {true, std::nullopt, ""},
        {false, std::nullopt, ""},
    };
    RecordingRadioModule radio;
    for (const Case& c : cases) {
        radio.settings = c.model ? std::make_shared<VoicemailOnlySettings>(c.number) : nullptr;
        std::vector<Event> out = DataNotificationDispatch::translate({75, {3}});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], (Event{57, {12}, c.text}));
        // The other setting answers carry no text.
        EXPECT_EQ(DataNotificationDispatch::translate({76, {3}})[0].first, "");
    }
}

TEST_F(DataNotificationDispatchTranslate, ADataAccountMigrationGoesToTheRadio) {
    RecordingRadioModule radio;
    EXPECT_TRUE(DataNotificationDispatch::translate({180, {}}).empty());
    EXPECT_EQ(radio.calls, (std::vector<std::string>{"migrate Data account migration 0"}));
}

// The cellular data plan's word on the internet connection: its throttling is reset first unless
// the second value is 1.
TEST_F(DataNotificationDispatchTranslate, TheDataPlanResetsInternetThrottlingUnlessToldToKeepIt) {
    struct Case {
        std::vector<int32_t> values;
        bool reset;
        const char* state;
    };
    const Case cases[] = {
        {{1, 0}, true, "active"},
        {{0, 1}, false, "inactive"},
        {{1, 1}, false, "active"},
        {{0}, true, "inactive"},  // an unsent second value reads 0
    };
    for (const Case& c : cases) {
        clearLogged();
        EXPECT_TRUE(DataNotificationDispatch::translate({179, c.values}).empty());
        drain();
        EXPECT_TRUE(logged(std::string("Cellular Data Plan is telling the internet context to go: ") + c.state));
        EXPECT_EQ(logged("Clearing throttle timer"), c.reset) << c.values.size() << " " << c.values[0];
    }
}

class DataNotificationDispatchTest : public DataServiceTest {};

TEST_F(DataNotificationDispatchTest, ActivationErrorsReachClientsAsEventFiftyFive) {
    auto client = connect({"spi"});
    client->registerFor(55);
    event::data::notifyClientsOfQRMEvent.fire(DataQRMEvent{213, {0, 0, 1, -3, 1, 55}});
    drain();
    std::vector<qpc_object_t> events = client->eventsOf(55);
    ASSERT_EQ(events.size(), 1u);
    qpc_object_t args = qpc_dictionary_get_value(events[0], "kArgs");
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(qpc_array_get_count(args), 5u);
    EXPECT_EQ(qpc_int64_get_value(qpc_array_get_value(args, 3)), -3);
}

TEST_F(DataNotificationDispatchTest, StoppedDispatchFollowsNoMoreNotifications) {
    auto client = connect({"spi"});
    client->registerFor(135);
    DataNotificationDispatch::instance().stop();
    EXPECT_TRUE(logged("Notification dispatch shutting down"));
    event::data::notifyClientsOfQRMEvent.fire(DataQRMEvent{194, {1, 3}});
    drain();
    EXPECT_TRUE(client->eventsOf(135).empty());
}

// A client notification posted while the dispatch does not run waits for its next start, and
// goes out before what is posted afterwards.
TEST_F(DataNotificationDispatchTest, NotificationsPostedWhileStoppedWaitForTheNextStart) {
    auto client = connect({"spi"});
    client->registerFor(135);
    DataNotificationDispatch& dispatch = DataNotificationDispatch::instance();
    dispatch.stop();
    dispatch.postNotification(135, {1});
    drain();
    EXPECT_TRUE(client->eventsOf(135).empty());
    dispatch.start();
    dispatch.postNotification(135, {2});
    drain();
    std::vector<qpc_object_t> events = client->eventsOf(135);
    ASSERT_EQ(events.size(), 2u);
    for (int64_t i = 0; i < 2; ++i) {
        qpc_object_t args = qpc_dictionary_get_value(events[static_cast<size_t>(i)], "kArgs");
        ASSERT_NE(args, nullptr);
        EXPECT_EQ(qpc_int64_get_value(qpc_array_get_value(args, 0)), i + 1);
    }
}

// A radio with model bits 0x1020 sends its internal notifications through a sender the running
// dispatch hands it, and loses it when the dispatch stops.
TEST_F(DataNotificationDispatchTest, ARadioThatSendsItsOwnNotificationsGetsASenderWhileRunning) {
    struct Case {
        uint32_t models;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {0x1020, {"no sender", "sender", "no sender"}},
        {0x1000, {}},
    };
    for (const Case& c : cases) {
        auto client = connect({"spi"});
        client->registerFor(135);
        DataNotificationDispatch& dispatch = DataNotificationDispatch::instance();
        RecordingRadioModule radio;
        setRadioModelMask(c.models);
        dispatch.stop();
        dispatch.start();
        if (radio.sender) radio.sender(194, {4, 2});
        drain();
        EXPECT_EQ(client->eventsOf(135).size(), c.models == 0x1020 ? 1u : 0u) << c.models;
        dispatch.stop();
        EXPECT_EQ(radio.calls, c.calls) << c.models;
        EXPECT_FALSE(radio.sender);
        dispatch.start();
        setRadioModelMask(0);
    }
}

// The running dispatch follows the airplane-mode setting on its platform-event thread.
TEST_F(DataNotificationDispatchTest, TheRunningDispatchFollowsTheAirplaneModeSetting) {
    DataNotificationDispatch& dispatch = DataNotificationDispatch::instance();
    dispatch.stop();
    auto writer = kestros::prefs::SCPreferences::create("test", kRadiosPreferencesId);
    writer->setValue("AirplaneMode", Value(true));
    ASSERT_TRUE(writer->commitChanges());
    clearLogged();
    dispatch.start();
    EXPECT_TRUE(logged("PVNSettings: current plist values are AirplaneMode=true"));
    EXPECT_TRUE(PVNSettings::instance().getModeStatus());
    dispatch.stop();
    writer->setValue("AirplaneMode", std::nullopt);
    ASSERT_TRUE(writer->commitChanges());
    PVNSettings::resetForTests();
}

// The running dispatch follows the system's zone link on a significant time change, and tells
// the modules even when the link cannot be read.
class DataNotificationDispatchTimeZone : public DataServiceTest {
protected:
    bool withTunnel() const override { return false; }
    void SetUp() override {
        DataServiceTest::SetUp();
        if (const char* tz = std::getenv("TZ")) savedTZ_ = tz;
        fired_ = event::global::significantTimeChange.connect([this] { ++fired; });
    }
    void TearDown() override {
        fired_.disconnect();
        if (savedTZ_) ::setenv("TZ", savedTZ_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
        DataServiceTest::TearDown();
    }
    int fired = 0;

private:
    std::optional<std::string> savedTZ_;
    boost::signals2::connection fired_;
};

TEST_F(DataNotificationDispatchTimeZone, ASignificantTimeChangeFollowsTheZoneLink) {
    struct Case {
        const char* link;  // none: no link at all
        uint32_t models;
        const char* tz;    // expected TZ afterwards
    };
    const Case cases[] = {
        {"/usr/share/zoneinfo/Oceanic/Veltra", 0x2000, "/usr/share/zoneinfo/Oceanic/Veltra"},
        {nullptr, 0x2000, "UNCHANGED"},
        {"/usr/share/zoneinfo/Oceanic/Morrow", 0, "UNCHANGED"},  // the radio does not keep the zone
    };
    const auto link = kestros::root::path("/var/db/timezone/localtime");
    std::filesystem::create_directories(link.parent_path());
    for (const Case& c : cases) {
        std::filesystem::remove(link);
        if (c.link) std::filesystem::create_symlink(c.link, link);
        setRadioModelMask(c.models);
        ::setenv("TZ", "UNCHANGED", 1);
        fired = 0;
        kestros::notify::notify_post("SignificantTimeChangeNotification");
        drain();
        EXPECT_EQ(fired, 1) << (c.link ? c.link : "no link");
        EXPECT_STREQ(std::getenv("TZ"), c.tz);
    }
}

TEST_F(DataNotificationDispatchTimeZone, ALanguageChangeReachesTheLocalizationHandler) {
    kestros::notify::notify_post("com.quillon.language.changed");
    drain();
    EXPECT_TRUE(logged("Received call back that language has changed in the system"));
}

}  // namespace
}  // namespace datatest
