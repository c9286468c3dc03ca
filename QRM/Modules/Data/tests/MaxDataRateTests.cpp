// The 3G/LTE switches: which is offered, what the user chose, and what the radio is told.
#include <gtest/gtest.h>

#include <map>

#include "QRM/Modules/Data/MaxDataRateManager.h"
#include "QRM/Modules/Data/tests/DataContextsTestSupport.h"

namespace dctxtest {
namespace {

using kestros::plist::Value;

struct FakeDevice : MaxDataRateDevice {
    int32_t core = 1;
    bool lteCapable = true;
    bool systemSelection = false;
    bool bundleReady = true;
    bool userAccepts = true;
    std::map<std::string, Value> bundle;
    std::map<std::string, uint8_t> bytes;
    std::vector<std::string> radio;  // what the registration model was told, in order
    int cellularDataInfo = 0;
    int warnings = 0;

    int32_t radioCoreType() const override { return core; }
    bool isLTECapable() const override { return lteCapable; }
    bool isLTESwitchBlacklisted() const override { return false; }
    bool supports3GSwitch() const override { return true; }
    bool supportsEnable3GInSystemSelection() const override { return systemSelection; }
    int32_t hardwareCategory() const override { return 0; }
    std::optional<Value> carrierValue(const std::string& key) const override {
        auto it = bundle.find(key);
        return it == bundle.end() ? std::nullopt : std::optional<Value>(it->second);
    }
    bool isBundleReady() const override { return bundleReady; }
    std::optional<uint8_t> readByte(const std::string& key) const override {
        auto it = bytes.find(key);
        return it == bytes.end() ? std::nullopt : std::optional<uint8_t>(it->second);
    }
    void writeByte(const std::string& key, uint8_t value) override { bytes[key] = value; }
    void removeKey(const std::string& key) override { bytes.erase(key); }
    void setRATSelection(uint32_t selection) override { radio.push_back("rat " + std::to_string(selection)); }
    void sendLTEEnabledSetting(int32_t source) override { radio.push_back("lte " + std::to_string(source)); }
    void send3GEnabledSetting(int32_t source) override { radio.push_back("3g " + std::to_string(source)); }
    void showLTEWarning(std::function<void(bool)> answer) override {
        ++warnings;
        answer(userAccepts);
    }
    void sendCellularDataInfo() override { ++cellularDataInfo; }
    void lteEnablePrefChanged(bool) override {}
};

class MaxDataRateTest : public DataContextsTest {
protected:
    FakeDevice device;
    MaxDataRateModel model{device};
    void start() {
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
        FakeDevice d;
        d.core = k.core;
        d.lteCapable = k.lteCapable;
        d.bundle = k.bundle;
        MaxDataRateModel m(d);
        m.bootstrap();
        m.evaluateSwitches(false);
        EXPECT_EQ(m.lteSupport(), k.lte) << "core " << k.core;
        EXPECT_EQ(m.threeGSupport(), k.threeG) << "core " << k.core;
        EXPECT_EQ(d.bytes[MaxDataRateModel::kLTESupportKey], static_cast<uint8_t>(k.lte));
        // The first evaluation re-sends the rate when the LTE switch is known (or the 3G one can be
        // sent on its own, which this device cannot).
        const bool lteKnown = k.lte == S::kSupported || k.lte == S::kNotSupported;
        EXPECT_EQ(d.radio.empty(), !lteKnown) << "core " << k.core;
    }
}

TEST_F(MaxDataRateTest, WithoutAKnownRadioCoreNothingIsDecidedOrSent) {
    device.core = 0;  // the radio without a baseband
    device.bundle = {{"Show4GSwitch", Value(true)}};
    start();
    EXPECT_EQ(model.threeGSupport(), DataRateSwitchSupport::kUnknown);
    EXPECT_TRUE(device.radio.empty());
    EXPECT_TRUE(device.bytes.empty());
    EXPECT_TRUE(logged("Device type is still unknown, not allowing 3G switch"));
}

TEST_F(MaxDataRateTest, AHiddenLteSwitchStillLetsThreeGTurnLteOff) {
    device.bundle = {{"Show4GSwitch", Value(false)}};
    start();
    ASSERT_EQ(model.getCurrentMaxDataRate(), kDataRate4G);
    EXPECT_EQ(model.getSupportedDataRates(), (std::vector<int32_t>{kDataRate2G, kDataRate3G}));
    device.radio.clear();
    EXPECT_FALSE(model.setMaxDataRate(kDataRate4G)) << "not offered";
    EXPECT_TRUE(model.setMaxDataRate(kDataRate3G));
    EXPECT_EQ(device.bytes[MaxDataRateModel::kLTEKey], 0);
    EXPECT_EQ(device.radio, (std::vector<std::string>{"rat 4883", "lte 1"}));
    EXPECT_TRUE(logged("LTE capable device, disabling LTE"));
}

TEST_F(MaxDataRateTest, LosingTheLteSwitchForgetsTheUsersChoice) {
    device.bundle = {{"Show4GSwitch", Value(true)}, {"Enable4GByDefault", Value(false)}};
    start();
    ASSERT_EQ(model.lteSupport(), DataRateSwitchSupport::kSupported);
    device.bytes[MaxDataRateModel::kLTEKey] = 0;
    device.bundle["Show4GSwitch"] = Value(false);
    model.evaluateSwitches(false);
    EXPECT_EQ(model.lteSupport(), DataRateSwitchSupport::kNotSupported);
    EXPECT_TRUE(logged("Support for LTE switch has been lost"));
    EXPECT_TRUE(logged("Data rate needs to be set to at least kDataRate4G"));
    EXPECT_EQ(device.bytes.count(MaxDataRateModel::kLTEKey), 0u);
}

TEST_F(MaxDataRateTest, ACancelledLteWarningTellsTheClientOnBothPaths) {
    // Both switches offered: the combined path.
    device.bundle = {{"Show4GSwitch", Value(true)},
                     {"Enable4GByDefault", Value(true)},
                     {"Show3GSwitchWith4G", Value(true)},
                     {"ShowLTEWarningUnsupportedCarrier", Value(true)}};
    device.bytes[MaxDataRateModel::kLTEKey] = 0;
    start();
    ASSERT_EQ(model.getCurrentMaxDataRate(), kDataRate3G);
    device.userAccepts = false;
    device.radio.clear();
    const auto stored = device.bytes;
    EXPECT_TRUE(model.setMaxDataRate(kDataRate4G));
    EXPECT_EQ(device.warnings, 1);
    EXPECT_EQ(device.cellularDataInfo, 1);
    EXPECT_TRUE(device.radio.empty());
    EXPECT_EQ(device.bytes, stored);

    // Only the LTE switch offered: the single-switch path.
    FakeDevice d;
    d.bundle = {{"Show4GSwitch", Value(true)}, {"Enable4GByDefault", Value(true)}, {"ShowLTEWarningUnsupportedCarrier", Value(true)}};
    d.bytes[MaxDataRateModel::kLTEKey] = 0;
    MaxDataRateModel m(d);
    m.bootstrap();
    m.evaluateSwitches(false);
    d.userAccepts = false;
    d.radio.clear();
    EXPECT_TRUE(m.setMaxDataRate(kDataRate4G));
    EXPECT_EQ(d.cellularDataInfo, 1);
    EXPECT_EQ(d.bytes[MaxDataRateModel::kLTEKey], 0);
    EXPECT_TRUE(d.radio.empty());

    d.userAccepts = true;
    EXPECT_TRUE(m.setMaxDataRate(kDataRate4G));
    EXPECT_EQ(d.bytes[MaxDataRateModel::kLTEKey], 1);
    EXPECT_EQ(m.getCurrentMaxDataRate(), kDataRate4G);
}

TEST_F(MaxDataRateTest, AResetTurnsDisabledSwitchesBackOnThreeGFirst) {
    device.bundle = {{"Show4GSwitch", Value(true)}, {"Enable4GByDefault", Value(false)}};
    device.bytes[MaxDataRateModel::k3GKey] = 0;
    device.bytes[MaxDataRateModel::kLTEKey] = 0;
    start();
    ASSERT_EQ(model.getCurrentMaxDataRate(), kDataRate2G);
    model.resetNetworkSettings();
    EXPECT_EQ(device.bytes[MaxDataRateModel::k3GKey], 1);
    EXPECT_EQ(device.bytes[MaxDataRateModel::kLTEKey], 1);
    EXPECT_EQ(model.getCurrentMaxDataRate(), kDataRate4G);
    auto all = lines();
    auto at = [&](const std::string& t) {
        return std::find_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(t) != std::string::npos; });
    };
    EXPECT_LT(at("3G was disabled, resetting the preference"), at("LTE was disabled, resetting the preference"));
}

}  // namespace
}  // namespace dctxtest
