// Emergency-only countries and voicemail notification persistence, over an in-memory store in
// place of the mobile helper.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "QRM/Modules/SMS/VisualVoicemailModel.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleMetrics.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleSOSHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/CarrierBundles/EmergencyCallContext.h"
#include "Telvane/Source/CarrierBundles/MobileHelperStore.h"
#include "Telvane/Source/CarrierBundles/VVMNotificationStore.h"
#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "Telvane/Source/CarrierBundles/tests/CarrierBundleFixture.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/telephony/TelephonyCenter.h"
#include "kestros/testing/DeviceTest.h"

namespace plist = kestros::plist;

namespace {

class MemoryStore : public MobileHelperStore {
public:
    bool available() override { return true; }
    int copyPreference(const std::string& domain, const std::string& key, std::optional<plist::Value>* out) override {
        if (failReads) return 5;
        auto it = prefs.find(domain + "|" + key);
        if (it != prefs.end()) *out = it->second;
        return 0;
    }
    int setPreference(const std::string& domain, const std::string& key, const plist::Value* value) override {
        if (value) prefs[domain + "|" + key] = *value;
        else prefs.erase(domain + "|" + key);
        ++writes;
        return 0;
    }
    int copyToken(const std::optional<std::string>& name, std::optional<std::string>* out) override {
        auto it = tokens.find(name.value_or(""));
        if (it == tokens.end()) return 5;
        *out = it->second;
        return 0;
    }
    int storeToken(const std::optional<std::string>& name, const std::string& token) override {
        // The helper's fixed arrays hold at most 255 bytes.
        if (failStores || token.size() > 255) return 5;
        tokens[name.value_or("")] = token;
        return 0;
    }
    std::map<std::string, plist::Value> prefs;
    std::map<std::string, std::string> tokens;
    bool failReads = false;
    bool failStores = false;
    int writes = 0;
};

class PeripheryTest : public cbtest::CarrierBundleTest {
protected:
    void SetUp() override {
        CarrierBundleTest::SetUp();
        logs_ = carrier::testing::LogCapture::attach();
        setMobileHelperStoreForTesting(store_);
        setVVMIndicatorSinkForTesting([this](const std::string& url) { announced_.push_back(url); });
    }
    void TearDown() override {
        setVVMIndicatorSinkForTesting(nullptr);
        setMobileHelperStoreForTesting(nullptr);
        // The process-wide settings outlive the test: later tests must not read this carrier file.
        CarrierSettings::getInstance()->unloadAll();
        CarrierBundleTest::TearDown();
    }
    bool logged(std::string_view text) {
        drain();
        return logs_->contains(text);
    }

    // The carrier domain's file with the bundle's countries (none: no SOS settings at all).
    void carrierCountries(std::optional<std::vector<std::string>> countries) {
        plist::Dictionary d;
        if (countries) {
            std::vector<plist::Value> list;
            for (const auto& c : *countries) list.emplace_back(c);
            d.set("DisplaySOSForEmergencyOnly", plist::Value::dictionary({{"Countries", plist::Value::array(list)}}));
        }
        const std::string path = (root() / ("carrier" + std::to_string(++files_) + ".plist")).string();
        writePlist(path, d.freeze());
        CarrierSettings::getInstance()->reloadPreferences(kCarrierBundleDomain, path);
        CarrierSettings::getInstance()->flush();
    }
    void shellList(std::vector<std::string> list) {
        std::vector<plist::Value> v;
        for (const auto& c : list) v.emplace_back(c);
        store_->prefs[std::string(kShellDomain) + "|" + kShellSOSCountriesKey] = plist::Value::array(v);
    }
    std::optional<plist::Value> shell() {
        auto it = store_->prefs.find(std::string(kShellDomain) + "|" + kShellSOSCountriesKey);
        return it == store_->prefs.end() ? std::nullopt : std::optional<plist::Value>(it->second);
    }
    std::optional<plist::Value> saved() { return copyPreferenceValue("com.quillon.telvane", kSavedSOSCountriesKey, std::nullopt); }
    void bundleChanged(BundleChangeType change = BundleChangeType::kBundleChangeTypeCarrierChange) {
        auto sos = CarrierBundleSOSHandler::create(true);
        drain();
        sos->queue()->sync([&] { sos->handleBundleSetupInfo(kBundleTechnologySimBased, change); });
        drain();
    }
    static plist::Value list(std::initializer_list<const char*> items) {
        std::vector<plist::Value> v;
        for (auto i : items) v.emplace_back(i);
        return plist::Value::array(v);
    }

    std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
    std::shared_ptr<carrier::testing::LogCapture> logs_;
    std::vector<std::string> announced_;
    int files_ = 0;
};

TEST_F(PeripheryTest, BundleCountriesAreAddedToTheShellAndRestoredLater) {
    carrierCountries(std::vector<std::string>{"US", "CA"});
    shellList({"CA", "MX"});
    bundleChanged();
    EXPECT_EQ(shell(), list({"US", "CA", "MX"}));
    EXPECT_EQ(saved(), list({"CA", "MX"}));

    // A later bundle without the settings puts the shell's own list back and forgets the copy.
    carrierCountries(std::nullopt);
    bundleChanged();
    EXPECT_EQ(shell(), list({"CA", "MX"}));
    EXPECT_FALSE(saved());
    // With no copy left, the restore does nothing.
    const int writes = store_->writes;
    bundleChanged();
    EXPECT_EQ(store_->writes, writes);
    EXPECT_TRUE(logged("Did not find TVNCountryCodesShowingEmergencyOnly key to restore"));
}

TEST_F(PeripheryTest, SupersetsNoChangesAndUnreadableShellLists) {
    carrierCountries(std::vector<std::string>{"CA"});
    shellList({"CA", "MX"});
    bundleChanged();
    EXPECT_TRUE(logged("Leapdeck SOS country list is a superset of our carrier bundle, no change required"));
    EXPECT_TRUE(logged("No countries to save"));
    EXPECT_EQ(store_->writes, 0);

    // No change: nothing is evaluated.
    carrierCountries(std::vector<std::string>{"US"});
    bundleChanged(BundleChangeType::kBundleChangeTypeNoChange);
    EXPECT_EQ(store_->writes, 0);

    // An empty shell list takes the bundle's; the copy kept is the empty list.
    shellList({});
    bundleChanged(BundleChangeType::kBundleChangeTypeUnknown);
    EXPECT_EQ(shell(), list({"US"}));
    EXPECT_EQ(saved(), list({}));

    // An unreadable shell list counts as none: the bundle's list is written, the copy removed.
    store_->failReads = true;
    carrierCountries(std::vector<std::string>{"GB"});
    bundleChanged();
    EXPECT_EQ(shell(), list({"GB"}));
    EXPECT_FALSE(saved());
}

// The handler hears bundle changes through the set-up event, and only on carrier or internal builds.
TEST_F(PeripheryTest, BundleChangesArriveThroughTheSetupEventOnCarrierBuildsOnly) {
    carrierCountries(std::vector<std::string>{"US"});
    shellList({"CA"});
    auto fire = [] {
        event::carrier::carrier_bundle_setup_info.fire(kBundleTechnologySimBased,
                                                       BundleChangeType::kBundleChangeTypeCarrierChange,
                                                       plist::Value::dictionary({}), plist::Value::dictionary({}));
    };
    auto idle = CarrierBundleSOSHandler::create(false);
    drain();
    fire();
    drain();
    idle->queue()->sync([] {});
    EXPECT_EQ(shell(), list({"CA"}));
    idle.reset();
    drain();

    auto active = CarrierBundleSOSHandler::create(true);
    drain();
    fire();
    drain();
    active->queue()->sync([] {});
    EXPECT_EQ(shell(), list({"US", "CA"}));
    EXPECT_EQ(saved(), list({"CA"}));

    // A second, longer list: the copy kept is the shell's list just before this write.
    carrierCountries(std::vector<std::string>{"US", "GB"});
    fire();
    drain();
    active->queue()->sync([] {});
    EXPECT_EQ(shell(), list({"GB", "US", "CA"}));
    EXPECT_EQ(saved(), list({"US", "CA"}));

    // A destroyed handler is no longer called.
    active.reset();
    drain();
    carrierCountries(std::vector<std::string>{"FR"});
    fire();
    drain();
    EXPECT_EQ(shell(), list({"GB", "US", "CA"}));
}

TEST_F(PeripheryTest, OnlyTheNewestVoicemailNotificationIsKept) {
    NetworkNotification first("STATE?state=new;m=3");
    EXPECT_TRUE(persistVVMNotification(first, 100));
    ASSERT_TRUE(store_->tokens.count("STATE"));
    EXPECT_NE(store_->tokens["STATE"].find("_timestamp=100"), std::string::npos);
    ASSERT_EQ(announced_.size(), 1u);

    // An older one is dropped, yet the call itself succeeded.
    NetworkNotification older("STATE?state=old");
    EXPECT_TRUE(persistVVMNotification(older, 90));
    EXPECT_TRUE(logged("Not persisting the VVM notification, there is a more recent notification present"));
    EXPECT_EQ(announced_.size(), 1u);
    EXPECT_NE(store_->tokens["STATE"].find("state=new"), std::string::npos);

    NetworkNotification same("STATE?state=same");
    EXPECT_TRUE(persistVVMNotification(same, 100));
    EXPECT_NE(store_->tokens["STATE"].find("state=same"), std::string::npos);
    EXPECT_EQ(announced_.size(), 2u);

    // A stored value without a stamp never blocks; negative stamps keep their sign.
    store_->tokens["STATE"] = "STATE?state=x";
    NetworkNotification negative("STATE?state=neg");
    EXPECT_TRUE(persistVVMNotification(negative, -5));
    EXPECT_NE(store_->tokens["STATE"].find("_timestamp=-5"), std::string::npos);
}

TEST_F(PeripheryTest, UnparsedTextsAndStorageFailures) {
    NetworkNotification url("https://vvm.example.net/inbox");
    EXPECT_TRUE(persistVVMNotification(url, 1));
    EXPECT_EQ(store_->tokens[""], "https://vvm.example.net/inbox");
    EXPECT_EQ(announced_, std::vector<std::string>{"https://vvm.example.net/inbox"});

    // Text that makes no URL is stored but not announced.
    NetworkNotification words("not a notification");
    EXPECT_TRUE(persistVVMNotification(words, 2));
    EXPECT_EQ(store_->tokens[""], "not a notification");
    EXPECT_EQ(announced_.size(), 1u);
    EXPECT_TRUE(logged("Failed to convert the notification text to URL"));

    // Nothing kept: only logged, the clients still hear of it.
    store_->failStores = true;
    NetworkNotification lost("STATE?state=lost");
    EXPECT_TRUE(persistVVMNotification(lost, 3));
    EXPECT_TRUE(logged("Failed to store the VVM notification"));
    EXPECT_EQ(announced_.size(), 2u);
}

TEST_F(PeripheryTest, AnUnnamedNotificationBecomesTheIndicatorsUrlText) {
    // Without an installed indicator only the URL-text update is skipped.
    ASSERT_EQ(VoicemailIndicatorState::instance(), nullptr);
    NetworkNotification early("https://vvm.example.net/early");
    EXPECT_TRUE(persistVVMNotification(early, 1));
    EXPECT_EQ(announced_, std::vector<std::string>{"https://vvm.example.net/early"});
    EXPECT_EQ(VoicemailIndicatorState::instance(), nullptr) << "asking for the indicator never makes one";

    auto state = VoicemailIndicatorState::install();
    ASSERT_EQ(VoicemailIndicatorState::instance(), state);
    EXPECT_EQ(VoicemailIndicatorState::install(), state) << "one indicator per process";
    EXPECT_EQ(getVisualVoicemailModel(), state) << "the client service reads the same indicator";
    EXPECT_FALSE(state->isAvailable());
    EXPECT_FALSE(state->isCountKnown());
    EXPECT_EQ(state->getCount(), 0);
    EXPECT_EQ(state->copyUrlText(), "");

    NetworkNotification named("STATE?state=new");
    EXPECT_TRUE(persistVVMNotification(named, 2));
    EXPECT_EQ(state->copyUrlText(), "") << "a named notification is no URL text";
    NetworkNotification unnamed("https://vvm.example.net/box");
    EXPECT_TRUE(persistVVMNotification(unnamed, 3));
    // The setter only queues; a reader after it on the same queue sees the text.
    EXPECT_EQ(state->copyUrlText(), "https://vvm.example.net/box");
    EXPECT_EQ(state->copyVoicemailUrl(), "https://vvm.example.net/box");
    // Text that makes no URL is still the indicator's text.
    NetworkNotification words("no url here");
    EXPECT_TRUE(persistVVMNotification(words, 4));
    EXPECT_EQ(state->copyUrlText(), "no url here");
    EXPECT_FALSE(state->isAvailable());
    setVisualVoicemailModel(nullptr);
}

TEST_F(PeripheryTest, WithoutTheMobileHelperNothingIsStoredOrAnnounced) {
    struct Unavailable : MemoryStore {
        bool available() override { return false; }
    };
    setMobileHelperStoreForTesting(std::make_shared<Unavailable>());
    NetworkNotification n("STATE?state=new");
    EXPECT_TRUE(persistVVMNotification(n, 1));
    EXPECT_TRUE(logged("Failed to create mobile helper object"));
    EXPECT_TRUE(announced_.empty());
    setMobileHelperStoreForTesting(store_);
}

}  // namespace

namespace {

class SimulatedNumberTest : public kestros::testing::DeviceTest {};

// The simulated number is an outside text: only a plausible dialable number is taken.
TEST_F(SimulatedNumberTest, OnlyPlausibleNumbersAreTaken) {
    namespace prefs = kestros::prefs;
    struct Case {
        std::optional<plist::Value> value;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {plist::Value("+15550104477"), "+15550104477"},
        {plist::Value("5550104"), "5550104"},
        {plist::Value("+"), std::nullopt},
        {plist::Value("12"), std::nullopt},
        {plist::Value("555-0104"), std::nullopt},
        {plist::Value("++15550104477"), std::nullopt},
        {plist::Value(std::string(21, '5')), std::nullopt},
        {plist::Value(""), std::nullopt},
        {plist::Value::integer(int64_t(5550104)), std::nullopt},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(prefs::setValue(kSimulatedPhoneNumberKey, c.value, kNetworkSimulationDomain, prefs::kCurrentUser,
                                    prefs::kAnyHost)
                        .ok());
        EXPECT_EQ(copySimulatedPhoneNumber(), c.expected) << (c.value ? c.value->description() : "absent");
    }
}

}  // namespace

namespace {

// The emergency context event: the type always, each flag only when the record carries it.
TEST(EmergencyCallContextTest, CarriesTheTypeAndOnlyTheFlagsGiven) {
    using namespace kestros::qpc;
    struct Case {
        EmergencyCallContextRecord record;
        bool sent;
        std::optional<bool> status;
        std::optional<bool> callbackMode;
    };
    const Case cases[] = {
        {{1, std::nullopt, std::nullopt}, false, std::nullopt, std::nullopt},
        {{2, true, std::nullopt}, true, true, std::nullopt},
        {{1, std::nullopt, false}, true, std::nullopt, false},
        {{3, false, true}, true, false, true},
        {{0, true, std::nullopt}, true, true, std::nullopt},
        {{-7, std::nullopt, true}, true, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record.type);
        auto dict = makeEmergencyCallContextQpc(c.record);
        ASSERT_EQ(dict.has_value(), c.sent);
        if (!dict) continue;
        EXPECT_EQ(qpc_dictionary_get_int64(*dict, "kFNKEmergencyCallType"), c.record.type);
        EXPECT_EQ(qpc_dictionary_get_count(*dict), 1u + (c.status ? 1 : 0) + (c.callbackMode ? 1 : 0));
        if (c.status) {
            EXPECT_EQ(qpc_dictionary_get_bool(*dict, "kFNKEmergencyCallStatus"), *c.status);
        }
        if (c.callbackMode) {
            EXPECT_EQ(qpc_dictionary_get_bool(*dict, kFNKEmergencyCallBackMode), *c.callbackMode);
        }
        EXPECT_FALSE(qpc_dictionary_get_value(*dict, "kFNKEmergencyCallContextType"));
    }
}

// What the call controller's event path receives: event 103 with the record's dictionary, once.
TEST(EmergencyCallContextTest, TheNotificationGoesOutAsTheEmergencyContextEvent) {
    using namespace kestros::qpc;
    std::vector<std::pair<int32_t, qpc_object_t>> sent;
    auto send = [&sent](int32_t event, const qpc_object_t& n) { sent.emplace_back(event, n); };
    buildEmergencyCallStatusQpc({2, std::nullopt, std::nullopt}, send);
    EXPECT_TRUE(sent.empty()) << "neither a status nor a mode: nothing is sent";
    buildEmergencyCallStatusQpc({3, true, false}, send);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, 103);
    EXPECT_EQ(qpc_dictionary_get_count(sent[0].second), 3u);
    EXPECT_EQ(qpc_dictionary_get_int64(sent[0].second, "kFNKEmergencyCallType"), 3);
    EXPECT_TRUE(qpc_dictionary_get_bool(sent[0].second, "kFNKEmergencyCallStatus"));
    EXPECT_FALSE(qpc_dictionary_get_bool(sent[0].second, kFNKEmergencyCallBackMode));
}

}  // namespace

namespace {

class BundleMetricsTest : public cbtest::CarrierBundleTest {
protected:
    void SetUp() override {
        CarrierBundleTest::SetUp();
        mtx::metrics::resetMTXMetricsForTests();
        mtx::metrics::initMTXMetrics(8);
        kestros::metrics::recorder().clear();
    }
    void TearDown() override {
        mtx::metrics::resetMTXMetricsForTests();
        CarrierBundleTest::TearDown();
    }
    static std::vector<kestros::metrics::Record> sent(uint32_t id) {
        std::vector<kestros::metrics::Record> out;
        for (const auto& r : kestros::metrics::recorder().submissions())
            if (r.metricId == id) out.push_back(r);
        return out;
    }
};

// Each result goes to its own metric with its own fields; no update and unknown send nothing.
TEST_F(BundleMetricsTest, UpdateResultsGoToTheirOwnMetrics) {
    struct Case {
        BundleUpdateResult result;
        bool notice;
        uint32_t id;                       // 0: nothing sent
        std::vector<plist::Value> tail;    // the values after the bundle entry
    };
    const Case cases[] = {
        {BundleUpdateResult::kNoUpdate, false, 0, {}},
        {BundleUpdateResult::kUnknown, false, 0, {}},
        {BundleUpdateResult::kNewUpdateRefused, true, kMetricBundleUpdateDeclined, {}},
        {BundleUpdateResult::kNewUpdateFailed, true, kMetricBundleUpdateFailed, {plist::Value(int64_t(4)), plist::Value(true)}},
        {BundleUpdateResult::kDownloadFailed, false, kMetricBundleUpdateFailed, {plist::Value(int64_t(5)), plist::Value(false)}},
        {BundleUpdateResult::kNewUpdate, true, kMetricBundleUpdateInstalled, {plist::Value(true)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toString(c.result));
        kestros::metrics::recorder().clear();
        submitUpdateResultMetric(c.result, BundleType::kBootstrap, "Example", "Example.qcfg", "2.0", c.notice);
        const auto all = kestros::metrics::recorder().submissions();
        if (!c.id) {
            EXPECT_TRUE(all.empty());
            continue;
        }
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].metricId, c.id);
        const plist::Value* entry = all[0].payload.get("v0");
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->getString("file"), "Example.qcfg");
        EXPECT_EQ(entry->getString("version"), "2.0");
        for (size_t i = 0; i < c.tail.size(); ++i) {
            const plist::Value* v = all[0].payload.get("v" + std::to_string(i + 1));
            ASSERT_TRUE(v) << i;
            EXPECT_EQ(*v, c.tail[i]) << i;
        }
        EXPECT_FALSE(all[0].payload.get("v" + std::to_string(c.tail.size() + 1)));
    }
}

// The service's queries reach the handler they were registered for, and nothing once it is gone.
TEST_F(BundleMetricsTest, QueriesHoldTheHandlerWeakly) {
    makeBundle(systemLocation(), "Default.bundle", "com.quillon.default", "1.0",
               plist::Value::dictionary({{"Name", "default"}}));
    CarrierBundleHandler::Options o;
    o.settings = CarrierSettings::create();
    o.subscribeEvents = false;
    o.withSOSHandler = false;
    auto handler = CarrierBundleHandler::createForTesting(std::move(o));
    handler->start();
    handler->flush();
    registerBundleMetricCallbacks(*handler);
    auto connection = mtx::metrics::getMetricsServerConnection();
    ASSERT_TRUE(connection->hasQueryCallback(kMetricBundleStateDefault));
    EXPECT_FALSE(connection->hasQueryCallback(kMetricBundleStateCarrier + 100));
    kestros::metrics::recorder().clear();
    connection->query(kMetricBundleStateDefault);
    handler->flush();
    auto states = sent(kMetricBundleStateDefault);
    ASSERT_EQ(states.size(), 1u);
    const plist::Value* details = states[0].payload.get("v0");
    ASSERT_TRUE(details && details->isArray() && details->size() == 1u);
    EXPECT_EQ(details->elements()[0].getString("matched"), "Default.bundle");

    handler.reset();
    kestros::metrics::recorder().clear();
    connection->query(kMetricBundleStateDefault);
    connection->query(kMetricBundleUpdateSchedule);
    drain();
    EXPECT_TRUE(kestros::metrics::recorder().submissions().empty());
}

}  // namespace
