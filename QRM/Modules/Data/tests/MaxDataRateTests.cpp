// The 3G/LTE switches: which is offered, what the user chose, and what the radio is told.
#include <gtest/gtest.h>

#include <map>

#include "QRM/Modules/Data/MaxDataRateManager.h"
#include "QRM/Modules/Data/tests/DataContextsTestSupport.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "kestros/qpc/Testing.h"
#include "kestros/usernotif/Alert.h"
#include "kestros/usernotif/Testing.h"

namespace dctxtest {
namespace {

using kestros::plist::Value;

// Stands in for what the model asks of its surroundings: the product, the carrier bundle, the
// stored settings and the radio. Outgoing calls are recorded for the tests to compare. As it
// stands, with an empty bundle, the LTE switch is not valid and the 3G switch is supported.
struct FakeDevice : MaxDataRateDevice {
    int32_t core = 1;
    bool lteCapable = true;
    bool systemSelection = false;
    bool bundleReady = true;
    bool userAccepts = true;
    std::map<std::string, Value> bundle;
    // A missing key means that nothing was chosen, which differs from a stored 0. Tests therefore
    // use count() where absence matters, since indexing would insert the key.
    std::map<std::string, uint8_t> bytes;
    std::vector<std::string> radio;  // what the registration model was told, in order
    int cellularDataInfo = 0;
    int warnings = 0;
    // Mutable because carrierValue is const and still has to note which domain was asked.
    mutable std::vector<std::string> domains;
    bool metricsConnected = false;
    std::vector<std::pair<uint32_t, int32_t>> metrics;
    std::vector<bool> ltePrefEvents;

    int32_t radioCoreType() const override { return core; }
    bool isLTECapable() const override { return lteCapable; }
    bool isLTESwitchBlacklisted() const override { return false; }
    bool threeGSwitch = true;
    int32_t category = 0;
    bool supports3GSwitch() const override { return threeGSwitch; }
    bool supportsEnable3GInSystemSelection() const override { return systemSelection; }
    int32_t hardwareCategory() const override { return category; }
    std::optional<Value> carrierValue(const std::string& domain, const std::string& key) const override {
        domains.push_back(domain);
        // The domain is noted but plays no part in the lookup, so both carrier domains see the
        // same values.
        auto it = bundle.find(key);
        return it == bundle.end() ? std::nullopt : std::optional<Value>(it->second);
    }
    std::optional<uint8_t> readByte(const std::string& key) const override {
        auto it = bytes.find(key);
        return it == bytes.end() ? std::nullopt : std::optional<uint8_t>(it->second);
    }
    void writeByte(const std::string& key, uint8_t value) override { bytes[key] = value; }
    void removeKey(const std::string& key) override { bytes.erase(key); }
    void setRATSelection(uint32_t selection) override { radio.push_back("rat " + std::to_string(selection)); }
    // The number is the source passed in, not the state of the switch. Turning a switch on and off
    // can therefore record the same text.
    void sendLTEEnabledSetting(int32_t source) override { radio.push_back("lte " + std::to_string(source)); }
    void send3GEnabledSetting(int32_t source) override { radio.push_back("3g " + std::to_string(source)); }
    void showLTEWarning(std::function<void(bool)> answer) override {
        ++warnings;
        // The answer comes before this call returns, so a test can check the outcome right after
        // setMaxDataRate.
        answer(userAccepts);
    }
    void sendCellularDataInfo() override { ++cellularDataInfo; }
    void lteEnablePrefChanged(bool enabled) override { ltePrefEvents.push_back(enabled); }
    bool hasMetricsConnection() const override { return metricsConnected; }
    void submitSwitchMetric(uint32_t id, int32_t state) override { metrics.emplace_back(id, state); }
};

class MaxDataRateTest : public DataContextsTest {
protected:
    // The model keeps using this device, so the device is declared first and destroyed last.
    FakeDevice device;
    MaxDataRateModel model{device};
    void start() {
        // The order matters: the bundle is noted as ready, the model is bootstrapped, then the
        // switches are evaluated. Without the note the LTE switch stays undecided. Tests fill in
        // the device before calling start().
        if (device.bundleReady) model.noteBundleSetup(MaxDataRateModel::kPrimaryBundle, 1);
        model.bootstrap();
        model.evaluateSwitches(false);
    }
};

TEST_F(MaxDataRateTest, SwitchSupportFollowsTheCoreAndTheCarrier) {
    using S = DataRateSwitchSupport;
    struct Case {
        int32_t core;
        bool lteCapable;
        std::map<std::string, Value> bundle;
        S lte, threeG;
    };
    // The rows differ in small steps. LTE shown and on by default removes the 3G switch, and
    // Show3GSwitchWith4G brings it back. A false Show4GSwitch gives kNotSupported, while a missing
    // one gives kNotValid. A device without LTE gets kNotValid whatever the carrier says, and core
    // 3 has no valid 3G switch.
    const Case cases[] = {
        {1, true, {{"Show4GSwitch", Value(true)}, {"Enable4GByDefault", Value(true)}}, S::kSupported, S::kNotSupported},
        {1, true, {{"Show4GSwitch", Value(true)}, {"Enable4GByDefault", Value(true)}, {"Show3GSwitchWith4G", Value(true)}},
         S::kSupported, S::kSupported},
        {1, true, {{"Show4GSwitch", Value(false)}}, S::kNotSupported, S::kSupported},
        {1, true, {}, S::kNotValid, S::kSupported},
        {1, false, {{"Show4GSwitch", Value(true)}}, S::kNotValid, S::kSupported},
        {3, true, {{"Show4GSwitch", Value(true)}}, S::kSupported, S::kNotValid},
        {1, true, {{"Show3GSwitch", Value(false)}}, S::kNotValid, S::kNotSupported},
    };
    for (const Case& k : cases) {
        // A fresh device and model per row keep stored bytes and radio calls from one row out of
        // the next.
        FakeDevice d;
        d.core = k.core;
        d.lteCapable = k.lteCapable;
        d.bundle = k.bundle;
        MaxDataRateModel m(d);
        m.noteBundleSetup(MaxDataRateModel::kPrimaryBundle, 1);
        m.bootstrap();
        m.evaluateSwitches(false);
        EXPECT_EQ(m.lteSupport(), k.lte) << "core " << k.core;
        EXPECT_EQ(m.threeGSupport(), k.threeG) << "core " << k.core;
        // The decision is also stored, as the number of the enum value.
        EXPECT_EQ(d.bytes[MaxDataRateModel::kLTESupportKey], static_cast<uint8_t>(k.lte));
        // The first evaluation re-sends the rate when the LTE switch is known (or the 3G one can be
        // sent on its own, which this device cannot).
        const bool lteKnown = k.lte == S::kSupported || k.lte == S::kNotSupported;
        // For example, the row with an empty bundle ends with LTE kNotValid and must leave the
        // radio list empty, while the row with a false Show4GSwitch must not.
        EXPECT_EQ(d.radio.empty(), !lteKnown) << "core " << k.core;
    }
}

TEST_F(MaxDataRateTest, WithoutAKnownRadioCoreNothingIsDecidedOrSent) {
    device.core = 0;  // the radio without a baseband
    device.bundle = {{"Show4GSwitch", Value(true)}};
    start();
    // The bundle is ready and shows the LTE switch, but the core comes first. An unknown result is
    // neither stored nor sent, so existing settings stay as they are.
    EXPECT_EQ(model.threeGSupport(), DataRateSwitchSupport::kUnknown);
    EXPECT_TRUE(device.radio.empty());
    EXPECT_TRUE(device.bytes.empty());
    EXPECT_TRUE(logged("Device type is still unknown, not allowing 3G switch"));
}

TEST_F(MaxDataRateTest, AHiddenLteSwitchStillLetsThreeGTurnLteOff) {
    device.bundle = {{"Show4GSwitch", Value(false)}};
    start();
    // Hiding the switch does not turn LTE off: the current rate is 4G although the offered rates
    // end at 3G.
    ASSERT_EQ(model.getCurrentMaxDataRate(), kDataRate4G);
    EXPECT_EQ(model.getSupportedDataRates(), (std::vector<int32_t>{kDataRate2G, kDataRate3G}));
    // The first evaluation has already sent the rate, so the list is emptied to show just what the
    // next calls send.
    device.radio.clear();
    EXPECT_FALSE(model.setMaxDataRate(kDataRate4G)) << "not offered";
    // With no LTE switch of its own to use, the choice of 3G is stored as LTE off. The radio gets
    // the RAT selection first and the LTE setting after it.
    EXPECT_TRUE(model.setMaxDataRate(kDataRate3G));
    EXPECT_EQ(device.bytes[MaxDataRateModel::kLTEKey], 0);
    EXPECT_EQ(device.radio, (std::vector<std::string>{"rat 4883", "lte 1"}));
    EXPECT_TRUE(logged("LTE capable device, disabling LTE"));
}

TEST_F(MaxDataRateTest, ANonLteDeviceMovesBetweenTwoAndThreeGAndRefusesWhatItCannotSet) {
    // Without LTE the 3G switch alone decides; with the system-selection option the choice goes
    // down as the 3G enabled setting, otherwise as a RAT selection.
    struct Case {
        // This flag picks the route to the radio for the same user choice, and the two lists hold
        // what each direction must send.
        bool systemSelection;
        std::vector<std::string> to2G, to3G;
    };
    const Case cases[] = {
        {false, {"rat " + std::to_string(MaxDataRateDevice::kRatGsm)},
         {"rat " + std::to_string(MaxDataRateDevice::kRatDualUmtsPreferred)}},
        {true, {"3g 1"}, {"3g 1"}},
    };
    // Both routes run through the same steps, so just the recorded radio calls may differ.
    for (const Case& c : cases) {
        FakeDevice d;
        d.lteCapable = false;
        d.systemSelection = c.systemSelection;
        MaxDataRateModel m(d);
        m.noteBundleSetup(MaxDataRateModel::kPrimaryBundle, 1);
        m.bootstrap();
        m.evaluateSwitches(false);
        ASSERT_EQ(m.lteSupport(), DataRateSwitchSupport::kNotValid);
        ASSERT_EQ(m.threeGSupport(), DataRateSwitchSupport::kSupported);
        // A first evaluation re-sends the 3G switch on its own only with the system-selection option.
        EXPECT_EQ(d.radio.empty(), !c.systemSelection) << c.systemSelection;
        d.radio.clear();

        // Asking for the current rate succeeds without sending anything, while a rate that cannot
        // be set is refused with false. Neither touches the radio.
        EXPECT_TRUE(m.setMaxDataRate(kDataRate3G));
        EXPECT_TRUE(d.radio.empty()) << "already the current rate";
        EXPECT_TRUE(logged("Provided data rate kDataRate3G is already one the device has been set to, bailing out"));
        EXPECT_FALSE(m.setMaxDataRate(kDataRate4G));
        EXPECT_TRUE(logged("Provided data rate kDataRate4G is not valid"));
        EXPECT_TRUE(d.radio.empty());

        // With the system-selection option both directions record "3g 1", because the 1 is the
        // source. The stored byte, 0 here and 1 after the way back, tells them apart.
        EXPECT_TRUE(m.setMaxDataRate(kDataRate2G));
        EXPECT_EQ(d.radio, c.to2G) << c.systemSelection;
        EXPECT_EQ(d.bytes[MaxDataRateModel::k3GKey], 0);
        EXPECT_EQ(m.getCurrentMaxDataRate(), kDataRate2G);
        d.radio.clear();
        EXPECT_TRUE(m.setMaxDataRate(kDataRate3G));
        EXPECT_EQ(d.radio, c.to3G) << c.systemSelection;
        EXPECT_EQ(d.bytes[MaxDataRateModel::k3GKey], 1);
        EXPECT_TRUE(logged("LTE non-capable devices, Setting max data rate to 3G"));
        // Indexing would create the key and hide the point, so count() is used to show that the
        // LTE choice was not written.
        EXPECT_EQ(d.bytes.count(MaxDataRateModel::kLTEKey), 0u) << "the LTE choice is not touched";
    }
    EXPECT_TRUE(logged("Device supports enable 3G option in system selection, sending it down with 3G set to 0"));
}

TEST_F(MaxDataRateTest, TheThreeGSwitchFollowsTheProductTheHardwareAndTheLteDefault) {
    using S = DataRateSwitchSupport;
    // Each row gives the conditions, the expected 3G decision and, where there is one to check,
    // the log line that names the reason.
    struct Case {
        bool threeGSwitch;
        int32_t category;
        std::map<std::string, Value> bundle;
        S threeG;
        const char* line;
    };
    // Category 10 and 14 hardware obeys a false Show3GSwitchOnCat10HW, category 12 ignores it, and
    // without the key category 10 keeps the switch. In the last row Show3GSwitchWith4G is a text,
    // not a boolean, so it does not bring the 3G switch back.
    const Case cases[] = {
        {false, 0, {}, S::kNotSupported, "Tabrel device, not supporting 3G switch"},
        {true, 10, {{"Show3GSwitchOnCat10HW", Value(false)}}, S::kNotSupported, nullptr},
        {true, 14, {{"Show3GSwitchOnCat10HW", Value(false)}}, S::kNotSupported, nullptr},
        {true, 12, {{"Show3GSwitchOnCat10HW", Value(false)}}, S::kSupported, nullptr},
        {true, 10, {}, S::kSupported, nullptr},
        {true, 0, {{"Show4GSwitch", Value(true)}, {"Enable4GByDefault", Value(false)}}, S::kSupported,
         "LTE switch is supported, but it is off by default, 3G switch is allowed"},
        // Here a default that is not a boolean counts as off.
        {true, 0, {{"Show4GSwitch", Value(true)}, {"Enable4GByDefault", Value("yes")}}, S::kSupported,
         "LTE switch is supported, but it is off by default, 3G switch is allowed"},
        {true, 0, {{"Show4GSwitch", Value(true)}, {"Enable4GByDefault", Value(true)}, {"Show3GSwitchWith4G", Value("yes")}},
         S::kNotSupported, "LTE switch is supported, hence 3G switch is no more supported"},
    };
    for (const Case& k : cases) {
        FakeDevice d;
        d.threeGSwitch = k.threeGSwitch;
        d.category = k.category;
        d.bundle = k.bundle;
        MaxDataRateModel m(d);
        m.noteBundleSetup(MaxDataRateModel::kPrimaryBundle, 1);
        m.bootstrap();
        m.evaluateSwitches(false);
        EXPECT_EQ(m.threeGSupport(), k.threeG) << "category " << k.category;
        // Rows with a null line check the decision alone.
        if (k.line) {
            EXPECT_TRUE(logged(k.line)) << k.line;
        }
    }
}

TEST_F(MaxDataRateTest, BeforeTheCarrierBundleIsSetUpTheLteSwitchIsUndecided) {
    // This keeps start() from reporting the setup. The bundle value can already be read, but the
    // decision waits for the setup and not for the key to appear.
    device.bundleReady = false;
    device.bundle = {{"Show4GSwitch", Value(true)}};
    start();
    EXPECT_EQ(model.lteSupport(), DataRateSwitchSupport::kUnknown);
    EXPECT_TRUE(logged("Carrier bundle is not set up yet, cannot decide whether carrier supports LTE"));
    EXPECT_TRUE(device.radio.empty());
    EXPECT_TRUE(device.bytes.empty()) << "nothing is stored before both switches are known";
}

TEST_F(MaxDataRateTest, LosingTheLteSwitchForgetsTheUsersChoice) {
    device.bundle = {{"Show4GSwitch", Value(true)}, {"Enable4GByDefault", Value(false)}};
    start();
    ASSERT_EQ(model.lteSupport(), DataRateSwitchSupport::kSupported);
    // Stands for a user who turned LTE off while the switch was visible.
    device.bytes[MaxDataRateModel::kLTEKey] = 0;
    device.bundle["Show4GSwitch"] = Value(false);
    // The second evaluation compares with what the first one found, so the drop from supported to
    // not supported is noticed here.
    model.evaluateSwitches(false);
    EXPECT_EQ(model.lteSupport(), DataRateSwitchSupport::kNotSupported);
    EXPECT_TRUE(logged("Support for LTE switch has been lost"));
    EXPECT_TRUE(logged("Data rate needs to be set to at least kDataRate4G"));
    // The key is removed, not set to 0. A kept 0 would leave LTE off with no switch offered to
    // turn it on again.
    EXPECT_EQ(device.bytes.count(MaxDataRateModel::kLTEKey), 0u);
}

TEST_F(MaxDataRateTest, ACancelledLteWarningTellsTheClientOnBothPaths) {
    // Both switches offered: the combined path.
    device.bundle = {{"Show4GSwitch", Value(true)},
                     {"Enable4GByDefault", Value(true)},
                     {"Show3GSwitchWith4G", Value(true)},
                     {"ShowLTEWarningUnsupportedCarrier", Value(true)}};
    // The stored 0 makes 3G the current rate, so asking for 4G below is a real change and reaches
    // the warning.
    device.bytes[MaxDataRateModel::kLTEKey] = 0;
    start();
    ASSERT_EQ(model.getCurrentMaxDataRate(), kDataRate3G);
    device.userAccepts = false;
    device.radio.clear();
    // A copy of the stored settings shows afterwards that cancelling wrote nothing at all.
    const auto stored = device.bytes;
    // The call returns true even though the user cancels, so the result does not say that the rate
    // changed. The client learns the outcome from the cellular data information that is sent.
    EXPECT_TRUE(model.setMaxDataRate(kDataRate4G));
    EXPECT_EQ(device.warnings, 1);
    EXPECT_EQ(device.cellularDataInfo, 1);
    EXPECT_TRUE(device.radio.empty());
    EXPECT_EQ(device.bytes, stored);

    // Only the LTE switch offered: the single-switch path.
    FakeDevice d;
    // Without Show3GSwitchWith4G the 3G switch is dropped, which leaves LTE as the one switch and
    // leads through the other path.
    d.bundle = {{"Show4GSwitch", Value(true)}, {"Enable4GByDefault", Value(true)}, {"ShowLTEWarningUnsupportedCarrier", Value(true)}};
    d.bytes[MaxDataRateModel::kLTEKey] = 0;
    MaxDataRateModel m(d);
    m.noteBundleSetup(MaxDataRateModel::kPrimaryBundle, 1);
    m.bootstrap();
    m.evaluateSwitches(false);
    d.userAccepts = false;
    d.radio.clear();
    EXPECT_TRUE(m.setMaxDataRate(kDataRate4G));
    EXPECT_EQ(d.cellularDataInfo, 1);
    EXPECT_EQ(d.bytes[MaxDataRateModel::kLTEKey], 0);
    EXPECT_TRUE(d.radio.empty());

    // The same request with an accepting user now stores 1, so the earlier cancel left nothing
    // behind that blocks it.
    d.userAccepts = true;
    EXPECT_TRUE(m.setMaxDataRate(kDataRate4G));
    EXPECT_EQ(d.bytes[MaxDataRateModel::kLTEKey], 1);
    EXPECT_EQ(m.getCurrentMaxDataRate(), kDataRate4G);
}

TEST_F(MaxDataRateTest, AResetTurnsDisabledSwitchesBackOnThreeGFirst) {
    device.bundle = {{"Show4GSwitch", Value(true)}, {"Enable4GByDefault", Value(false)}};
    // With both switches stored as off the starting rate is 2G, so the reset has both to turn on.
    device.bytes[MaxDataRateModel::k3GKey] = 0;
    device.bytes[MaxDataRateModel::kLTEKey] = 0;
    start();
    ASSERT_EQ(model.getCurrentMaxDataRate(), kDataRate2G);
    // The reset writes 1 for both switches instead of removing the keys. That is why the rate ends
    // at 4G although the carrier has LTE off by default.
    model.resetNetworkSettings();
    EXPECT_EQ(device.bytes[MaxDataRateModel::k3GKey], 1);
    EXPECT_EQ(device.bytes[MaxDataRateModel::kLTEKey], 1);
    EXPECT_EQ(model.getCurrentMaxDataRate(), kDataRate4G);
    // Both searches run over one snapshot of the log, so comparing the iterators compares the
    // positions of the lines.
    auto all = lines();
    auto at = [&](const std::string& t) {
        return std::find_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(t) != std::string::npos; });
    };
    EXPECT_LT(at("3G was disabled, resetting the preference"), at("LTE was disabled, resetting the preference"));
}

TEST_F(MaxDataRateTest, SwitchChangesReportTheirStateToTheMetricsService) {
    using M = MaxDataRateModel;
    // The LTE switch alone.
    device.bundle = {{"Show4GSwitch", Value(true)}, {"Enable4GByDefault", Value(true)}};
    start();
    // Without a connection to the metrics service the rate still changes, and the metric is
    // replaced by a log line.
    EXPECT_TRUE(model.setMaxDataRate(kDataRate3G));
    EXPECT_TRUE(logged("Not Submitting the metric for LTE switch support: DataRateSwitchSupport::kSupported, and LTE switch "
                       "user preference: DataRateUserPreference::kDisabled"));
    EXPECT_TRUE(device.metrics.empty());
    device.metricsConnected = true;
    EXPECT_TRUE(model.setMaxDataRate(kDataRate4G));
    EXPECT_EQ(device.metrics, (std::vector<std::pair<uint32_t, int32_t>>{{M::kMetricLTESwitch, M::kSwitchEnabled}}));
    // Preference events do not depend on the metrics connection. They come from the first
    // evaluation, the change to 3G and the change to 4G, in that order.
    EXPECT_EQ(device.ltePrefEvents, (std::vector<bool>{true, false, true})) << "the first evaluation sends the rate too";
    EXPECT_TRUE(logged(", with switch state set to kSwitchEnabled"));

    // The 3G switch alone.
    FakeDevice g;
    // With an empty bundle this device has the 3G switch alone, so the change to 2G reports one
    // metric.
    g.metricsConnected = true;
    MaxDataRateModel threeG(g);
    threeG.noteBundleSetup(M::kPrimaryBundle, 1);
    threeG.bootstrap();
    threeG.evaluateSwitches(false);
    EXPECT_TRUE(threeG.setMaxDataRate(kDataRate2G));
    EXPECT_EQ(g.metrics, (std::vector<std::pair<uint32_t, int32_t>>{{M::kMetric3GSwitch, M::kSwitchDisabled}}));

    // Both switches offered: a client's choice reports both, 3G first.
    FakeDevice d;
    d.metricsConnected = true;
    d.bundle = {{"Show4GSwitch", Value(true)}, {"Enable4GByDefault", Value(true)}, {"Show3GSwitchWith4G", Value(true)}};
    MaxDataRateModel m(d);
    m.noteBundleSetup(M::kPrimaryBundle, 1);
    m.bootstrap();
    m.evaluateSwitches(false);
    // Choosing 2G turns both switches off, so both are reported as disabled from one call.
    EXPECT_TRUE(m.setMaxDataRate(kDataRate2G));
    EXPECT_EQ(d.metrics, (std::vector<std::pair<uint32_t, int32_t>>{{M::kMetric3GSwitch, M::kSwitchDisabled},
                                                                      {M::kMetricLTESwitch, M::kSwitchDisabled}}));
    d.metrics.clear();
    m.submitMetric(kDataRate3G);
    FakeDevice none;
    none.metricsConnected = true;
    // This model was neither bootstrapped nor evaluated. The 4G argument selects the LTE metric,
    // and the undecided switch is reported as invalid.
    MaxDataRateModel unknown(none);
    unknown.submitMetric(kDataRate4G);
    EXPECT_EQ(none.metrics, (std::vector<std::pair<uint32_t, int32_t>>{{M::kMetricLTESwitch, M::kSwitchInvalid}}));
}

TEST_F(MaxDataRateTest, TheCarrierDomainFollowsTheRadioSimMode) {
    model.noteBundleSetup(MaxDataRateModel::kPrimaryBundle, 1);
    EXPECT_TRUE(model.isBundleReady());
    // Readiness is kept per bundle. Mode 2 makes the secondary one current, so the setup noted for
    // the primary no longer counts.
    model.setRadioSimMode(2);
    EXPECT_FALSE(model.isBundleReady()) << "the secondary bundle has not been set up";
    model.noteBundleSetup(MaxDataRateModel::kSecondaryBundle, 1);
    EXPECT_TRUE(model.isBundleReady());
    // Earlier lookups are forgotten, so the list holds just those made after the change of mode.
    device.domains.clear();
    model.bootstrap();
    model.evaluateSwitches(false);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(device.domains.empty());
    for (const auto& d : device.domains) EXPECT_EQ(d, "com.quillon.carrier_2");
}

// The manager around the model: its queue, the bundle events, the properties and the metrics.
class MaxDataRateManagerTest : public DataContextsTest {
protected:
    void TearDown() override {
        // The manager goes first, while the radio model mask and the metrics it relies on are
        // still in place.
        manager.reset();
        clearRadioModelMask();
        mtx::metrics::resetMTXMetricsForTests();
        DataContextsTest::TearDown();
    }
    FakeDevice* make(MaxDataRateManager::Options options, std::map<std::string, Value> bundle) {
        // Ownership moves to the manager. The raw pointer lets a test inspect the device, but it
        // is valid only as long as that manager lives.
        auto d = std::make_unique<FakeDevice>();
        d->bundle = std::move(bundle);
        FakeDevice* raw = d.get();
        manager = MaxDataRateManager::create(std::move(d), options);
        // Creation leaves work on the queue, so it is drained before the test sends its first
        // event.
        drain();
        return raw;
    }
    static void fireSetup(bool secondary) {
        (secondary ? event::carrier::secondary_carrier_bundle_setup : event::carrier::carrier_bundle_setup)
            .fire(BundleChangeType::kBundleChangeTypeCarrierChange, WirelessTechnologyList{}, kBundleTechnologySimBased);
    }
    std::shared_ptr<MaxDataRateManager> manager;
};

TEST_F(MaxDataRateManagerTest, OnlyTheCurrentBundlesSetupEvaluatesTheSwitches) {
    // The cases combine the option for radio SIM modes with a mode: the secondary bundle counts
    // only when the option is on and the mode is 2.
    struct Case {
        bool radioSimModes;
        int64_t mode;
        bool secondaryEvaluates;
    } cases[] = {{false, 1, false}, {true, 1, false}, {true, 2, true}};
    for (const Case& c : cases) {
        FakeDevice* d = make({c.radioSimModes, false}, {{"Show4GSwitch", Value(true)}});
        manager->radioSimModeChanged(c.mode);
        drain();
        // The log grows over all three cases, so the counts are taken before and compared as
        // differences.
        const size_t secondaryBefore = loggedCount("Secondary Carrier Bundle setup event received");
        const size_t primaryBefore =
            loggedCount("Primary Carrier Bundle setup event received, evaluating state of switches and user preferences");
        // The secondary event comes first on purpose. In the first two cases LTE must still be
        // undecided after it, and the primary event then settles it.
        fireSetup(true);
        drain();
        EXPECT_EQ(manager->lteSupport() == DataRateSwitchSupport::kSupported, c.secondaryEvaluates) << c.mode;
        EXPECT_EQ(loggedCount("Secondary Carrier Bundle setup event received") - secondaryBefore, c.secondaryEvaluates ? 1u : 0u);
        fireSetup(false);
        drain();
        EXPECT_EQ(loggedCount("Primary Carrier Bundle setup event received, evaluating state of switches and user preferences") -
                      primaryBefore,
                  c.mode == 1 ? 1u : 0u);
        // In the last case the secondary event already decided this, and the primary one is
        // ignored, as its count of 0 shows.
        EXPECT_EQ(manager->lteSupport(), DataRateSwitchSupport::kSupported) << c.mode;
        EXPECT_FALSE(d->radio.empty()) << "the first evaluation sends the rate";
        // The old manager is released before the next case, so it cannot answer that case's events
        // as well.
        manager.reset();
        drain();
    }
}

TEST_F(MaxDataRateManagerTest, TheRateIsResentOnceTheDataDriverFollowsTheRadioSimMode) {
    FakeDevice* d = make({true, false}, {{"Show4GSwitch", Value(true)}});
    fireSetup(false);
    drain();
    d->radio.clear();
    // Mode 0 is the unknown state between two modes, so the manager waits for the mode that
    // follows.
    manager->radioSimModeChanged(0);
    drain();
    EXPECT_TRUE(d->radio.empty()) << "in the middle of a transition nothing is resent";
    // The resend comes at once, with no data driver instance reported yet in this test.
    manager->radioSimModeChanged(1);
    drain();
    EXPECT_TRUE(logged("Radio SIM mode changing: kUnknown -> kModeOne"));
    EXPECT_TRUE(logged("Radio SIM mode and registration data driver have switched, resending preference to BB"));
    EXPECT_TRUE(logged("Force sending the max data rate kDataRate4G to baseband"));
    EXPECT_FALSE(d->radio.empty());

    d->radio.clear();
    // A resend needs the mode and the instance to agree. Mode 1 with instance 2 does not, so the
    // radio hears nothing.
    manager->regDataDriverInstanceChanged(2);
    drain();
    EXPECT_TRUE(logged("Registration data driver instance is "));
    EXPECT_TRUE(d->radio.empty()) << "instance two does not match mode one";
    // A completed refresh is ignored with argument 1, while the same call with 2 below is acted
    // on.
    manager->pdcRefreshCompleted(1);
    drain();
    EXPECT_FALSE(logged("PDC refresh has completed"));
    // Instance 0 and then 1 brings the data driver back in line with mode 1, which allows the rate
    // to go out again.
    manager->regDataDriverInstanceChanged(0);
    manager->regDataDriverInstanceChanged(1);
    manager->pdcRefreshCompleted(2);
    drain();
    EXPECT_TRUE(logged("Registration data driver instance changing: "));
    EXPECT_TRUE(logged("PDC refresh has completed, checking radio SIM mode state"));
    EXPECT_FALSE(d->radio.empty());
}

// The registration data driver's instance arrives as its published dictionary with a decimal text.
TEST_F(MaxDataRateManagerTest, ThePublishedDataDriverInstanceIsReadFromItsDictionary) {
    using namespace kestros::qpc;
    make({true, false}, {{"Show4GSwitch", Value(true)}});
    fireSetup(false);
    manager->radioSimModeChanged(1);
    drain();
    const std::string two = std::string("Registration data driver instance is ") + getNetworkInstanceName(NetworkInstance::kTwo);
    // A bare number is not accepted even though it names the same instance, so the manager keeps
    // what it had.
    manager->regDataDriverInstancePublished(qpc_int64_create(2));  // not the published form: kept
    drain();
    EXPECT_FALSE(logged(two));
    qpc_object_t published = qpc_dictionary_create();
    // The instance is read as text and converted, which is why 2 is written as a string.
    qpc_dictionary_set_string(published, "instance", "2");
    manager->regDataDriverInstancePublished(published);
    drain();
    EXPECT_TRUE(logged(two));
}

TEST_F(MaxDataRateManagerTest, ClientCallsNeedTheRegistrationModel) {
    // LTE is offered but off by default, which keeps the 3G switch too. That gives three rates to
    // choose from and a current rate of 3G.
    FakeDevice* d = make({false, false}, {{"Show4GSwitch", Value(true)}, {"Enable4GByDefault", Value(false)}});
    fireSetup(false);
    drain();
    std::vector<int32_t> rates;
    // Without the registration model each of the four client calls falls back to a neutral result:
    // an empty list, an unknown rate, false, and a reset that does nothing. Each leaves one log
    // line, which makes four.
    manager->getSupportedDataRates(rates);
    EXPECT_TRUE(rates.empty());
    EXPECT_EQ(manager->getMaxDataRate(), kDataRateUnknown);
    EXPECT_FALSE(manager->setMaxDataRate(kDataRate4G));
    kestros::dispatch::Group group;
    manager->resetNetworkSettings(group);
    EXPECT_EQ(loggedCount("Registration model is not running?"), 4u);
    EXPECT_FALSE(logged("Resetting Enable 3G/LTE switch preferences"));

    // The same manager now answers, so the mask is looked up per call and not fixed at creation.
    setRadioModelMask(MaxDataRateManager::kRegistrationModel);
    manager->getSupportedDataRates(rates);
    EXPECT_EQ(rates, (std::vector<int32_t>{kDataRate2G, kDataRate3G, kDataRate4G}));
    EXPECT_EQ(manager->getMaxDataRate(), kDataRate3G);
    EXPECT_TRUE(manager->setMaxDataRate(kDataRate4G));
    EXPECT_EQ(manager->getMaxDataRate(), kDataRate4G);
    EXPECT_EQ(d->bytes[MaxDataRateModel::kLTEKey], 1);
    // The stored choice is changed behind the manager's back, so the reset finds a disabled switch
    // to turn on.
    d->bytes[MaxDataRateModel::kLTEKey] = 0;
    manager->resetNetworkSettings(group);
    drain();
    // A wait of zero succeeds only if the group is already empty, so the reset must have left it
    // by the end of the drain.
    EXPECT_TRUE(group.wait(kestros::dispatch::Duration::zero()));
    EXPECT_TRUE(logged("Resetting Enable 3G/LTE switch preferences as network settings have been reset"));
}

TEST_F(MaxDataRateManagerTest, MetricQueriesSubmitTheSwitchState) {
    // The metrics connection has to exist before the manager is created, since the manager
    // registers its query callbacks there.
    mtx::metrics::initMTXMetrics(8);
    FakeDevice* d = make({false, false}, {{"Show4GSwitch", Value(true)}});
    d->metricsConnected = true;
    fireSetup(false);
    drain();
    auto metrics = mtx::metrics::getMetricsServerConnection();
    ASSERT_TRUE(metrics->hasQueryCallback(MaxDataRateModel::kMetricLTESwitch));
    ASSERT_TRUE(metrics->hasQueryCallback(MaxDataRateModel::kMetric3GSwitch));
    metrics->query(MaxDataRateModel::kMetricLTESwitch);
    drain();
    // The bundle has no Enable4GByDefault key, and LTE is reported as enabled, so a missing
    // default counts as on. The query returns its own switch and leaves out 3G.
    EXPECT_EQ(d->metrics, (std::vector<std::pair<uint32_t, int32_t>>{{MaxDataRateModel::kMetricLTESwitch,
                                                                       MaxDataRateModel::kSwitchEnabled}}));
    manager.reset();
    drain();
    metrics->query(MaxDataRateModel::kMetric3GSwitch);  // the manager is gone: nothing happens
    drain();
}

TEST_F(MaxDataRateManagerTest, TheLteWarningAsksWithTheDialogStringsAndDropsALateAnswer) {
    kestros::qpc::testing::useInProcessTransport(true);
    // The cases cover accepting, cancelling, and accepting after the asker has gone.
    struct Case {
        int32_t response;
        bool alive;
        std::vector<bool> answers;
    } cases[] = {{kestros::usernotif::kAlertDefaultResponse, true, {true}},
                 {kestros::usernotif::kAlertAlternateResponse, true, {false}},
                 {kestros::usernotif::kAlertDefaultResponse, false, {}}};
    for (const Case& c : cases) {
        // The service answers with the same fixed response for the whole case, so a new one is
        // started for each.
        auto ui = kestros::usernotif::testing::TestService::start(c.response);
        ASSERT_NE(ui, nullptr);
        std::vector<bool> answers;
        auto queue = kestros::dispatch::Queue::createSerial("answers");
        // The callbacks capture locals of this loop round, so the queue is drained before the
        // round ends.
        showMaxDataRateLTEWarning(queue, [&] { return c.alive; }, [&](bool yes) { answers.push_back(yes); });
        drain();
        EXPECT_EQ(answers, c.answers);
        auto shown = ui->requests();
        // The dialog appears in the third case too: the alive check holds back the answer, not the
        // question.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]["kContents"]["AlertHeader"].stringValue(), "Enable LTE");
        EXPECT_EQ(shown[0]["kContents"]["AlternateButtonTitle"].stringValue(), "Cancel");
        EXPECT_TRUE(logged("Showing pop-up for LTE enable warning"));
        EXPECT_TRUE(logged("response flags: "));
        // The service is stopped and the queue drained before the next case starts its own, so
        // late work cannot reach the new one.
        ui->stop();
        drain();
    }
    kestros::qpc::testing::useInProcessTransport(false);
}

}  // namespace
}  // namespace dctxtest
