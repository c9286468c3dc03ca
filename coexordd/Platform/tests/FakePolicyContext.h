/*
 * Gives channel-map and antenna code a policy context whose platform data is real and whose radios
 * are fakes. The constructor loads the static policy for a platform id and copies its active
 * policies and WCI-2 word into public fields that a test may change. Code under test reads link
 * and radio state from plain fields, and its calls to Wi-Fi and Bluetooth are recorded for the
 * test to compare.
 */
#pragma once

// The policy manager as the channel-map and antenna operations see it, over recording radios.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TestLogSink.h"
#include "coexordd/Platform/CXN_CoexPolicyContext.h"

namespace coexordd::testing {

struct FakeCellular final : CXN_CellularLinkState {
    double ul = 0, ulBW = 0, dl = 0, dlBW = 0, cachedUL = 0, cachedULBW = 0;
    bool tdd = false;
    int32_t bandInfo = kBandInfoLTE;
    bool inCoexBand = false;

    // An FDD link whose uplink is also the cached one.
    void setLink(double u, double ub, double d, double db) {
        // Leaves tdd, bandInfo and inCoexBand as they were. A test that needs the cached uplink to
        // differ from the current one sets cachedUL afterwards.
        ul = cachedUL = u;
        ulBW = cachedULBW = ub;
        dl = d;
        dlBW = db;
    }
    double ulCenterFreq() const override { return ul; }
    double dlCenterFreq() const override { return dl; }
    double dlBandwidth() const override { return dlBW; }
    double cachedULCenterFreq() const override { return cachedUL; }
    double cachedULBandwidth() const override { return cachedULBW; }
    bool tddBand() const override { return tdd; }
    int32_t bandInfoType() const override { return bandInfo; }
    bool isInCoexBand() const override { return inCoexBand; }
};

struct FakeWiFi final : CXN_WiFiCoexControl {
    bool powered = true;
    int32_t state = kWiFiStateOn;
    int32_t channel = 0;
    int32_t hotspotChannel = 0;

    // One vector for each setter, with one entry for each call: the size shows how often a setter
    // ran, but the order between different setters is not kept.
    std::vector<CXN_ChannelList> avoided;
    std::vector<std::pair<bool, CXN_ChannelList>> wci2;
    std::vector<int64_t> thresholds;
    std::vector<std::pair<bool, CXN_ChannelList>> tdd;
    std::vector<std::pair<CXN_AntennaConfig, int64_t>> preferences;
    std::vector<CXN_AntennaSelectionWords> selections;

    bool powerState() const override { return powered; }
    bool isAssociatedOn2G() const override { return state == kWiFiStateAssociated2G; }
    int32_t getWiFiAssociatedChannel() const override { return channel; }
    int32_t getRadioState() const override { return state; }
    int32_t hsChannel() const override { return hotspotChannel; }
    void setChannelMapToAvoid(const CXN_ChannelList& c) override { avoided.push_back(c); }
    void configureWCI2(bool on, const CXN_ChannelList& c) override { wci2.emplace_back(on, c); }
    void setWiFiRxPriorityThreshold(int64_t t) override { thresholds.push_back(t); }
    void setTDDModeWithLTE(bool on, const CXN_ChannelList& c) override { tdd.emplace_back(on, c); }
    void updateAntennaPreference(const CXN_AntennaConfig& c, int64_t p) override { preferences.emplace_back(c, p); }
    void updateAntennaSelection(const CXN_AntennaSelectionWords& w) override { selections.push_back(w); }
};

// The calls go into one list as text, so their order across methods can be checked; a policy call
// with 1, 2 and 3 becomes "policy 1 2 3".
struct FakeBT final : CXN_BTAntennaControl {
    std::vector<std::string> calls;
    void setAntennaRSSIOffset() override { calls.push_back("offset"); }
    void setDefaultBTAntenna(int32_t a) override { calls.push_back("default " + std::to_string(a)); }
    void setBTAntennaSelectionPolicy(int32_t p, int32_t a, int32_t b) override {
        calls.push_back("policy " + std::to_string(p) + " " + std::to_string(a) + " " + std::to_string(b));
    }
};

class FakePolicyContext final : public CXN_CoexPolicyContext {
public:
    // The id has to be set first, since the policies that are loaded depend on it. active and
    // wci2Policy are copies: a later change through mutablePlatform reaches platform() but not
    // them.
    explicit FakePolicyContext(uint64_t platformId) : platform_(sink) {
        platform_.setCxoPlaformId(platformId);
        platform_.loadStaticPolicy();
        platform_.configureSupportedPlatform();
        active = platform_.cxoCoexActivePolicies();
        wci2Policy = platform_.cxoWCI2CoexPolicy();
    }

    CXN_PlatformManager& mutablePlatform() { return platform_; }
    const CXN_PlatformManager& platform() const override { return platform_; }
    const CXN_CellularLinkState* cellular() const override { return cellularRegistered ? &cell : nullptr; }
    CXN_WiFiCoexControl* wifi() override { return wifiRegistered ? &wifiRadio : nullptr; }
    CXN_BTAntennaControl* bluetooth() override { return btRegistered ? &bt : nullptr; }
    int64_t getCellularCoexBand() const override { return band; }
    bool isActivePolicy(std::string_view name) const override { return active.contains(std::string(name)); }
    uint64_t wci2CoexPolicy() const override { return wci2Policy; }
    // Changes only the context's copy. The platform's own word stays as loaded, so the two can
    // still be compared after a mode was switched on and off.
    void setWCI2CoexPolicy(uint64_t p) override { wci2Policy = p; }
    void updateMonitorForBand(int64_t b) override { monitoredBands.push_back(b); }

    // Declared before platform_ because members are built in order of declaration and platform_ is
    // built from it.
    std::shared_ptr<TestLogSink> sink = std::make_shared<TestLogSink>();
    FakeCellular cell;
    FakeWiFi wifiRadio;
    FakeBT bt;
    bool cellularRegistered = true, wifiRegistered = true, btRegistered = true;
    int64_t band = kCoexBandNone;
    std::set<std::string> active;
    uint64_t wci2Policy = 0;
    std::vector<int64_t> monitoredBands;

private:
    CXN_PlatformManager platform_;
};

}  // namespace coexordd::testing
