#pragma once

// The real policy manager behind the service (platform 6, the device's default product type),
// a Wi-Fi manager client double that records every driver setting in order, and the baseband's
// message 300.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "coexordd/Coex/CXN_PolicyManager.h"
#include "coexordd/Coex/CXN_WiFiServiceInterface.h"
#include "coexordd/Coex/tests/CoexTestSupport.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"

namespace coexordd_testing {

// The manager as the daemon makes it, nothing overridden.
class RealPolicyManager : public CXN_PolicyManager {
public:
    RealPolicyManager() = default;
};

// One driver setting: its key and value as the Wi-Fi manager client would write them.
struct DriverWrite {
    std::string key;
    kestros::plist::Value value;
};

class RecordingWiFiService : public CXN_WiFiServiceInterface {
public:
    bool isPoweredOn() override { return powered; }
    bool isAssociated() override { return associated; }
    void setChannelMapToAvoid(const std::vector<int64_t>& channels) override;
    void setWCI2ChannelMap(const std::vector<int64_t>& channels) override;
    void setRxPriThreshold(int64_t threshold) override;
    void setRxAntennaPreference(uint32_t preference) override;
    void setTxAntennaPreference(uint32_t preference) override;
    void setAntennaCellPolicy(uint32_t policy) override;
    void setAntennaSelection(const std::vector<int64_t>& words) override;
    void setScanFrequencyProtectionWithChannels(const std::vector<std::vector<int64_t>>& entries) override;
    void setTDDModeWithLTE(const std::vector<int64_t>& channels) override;
    std::string description() const override { return "recording Wi-Fi client"; }

    // The value of the last write of key, or none.
    const kestros::plist::Value* last(const std::string& key) const;
    size_t count(const std::string& key) const;

    bool powered = true;
    bool associated = false;
    std::vector<DriverWrite> writes;
};

// [{"MWS_Channel_Number": n}, ...], the driver's channel-list form.
kestros::plist::Value channelListValue(const std::vector<int64_t>& channels);

// Arguments of a message 300 with one LTE band information set (kHz and Hz) and, optionally, the
// TDD key spelled as given.
struct LTELink {
    int64_t ulKHz = 0;
    double ulHz = 0;
    int64_t dlKHz = 0;
    double dlHz = 0;
    const char* tddKey = nullptr;
};
kestros::qpc::qpc_object_t networkConfigArgs(const LTELink& link);

class PolicyTest : public CoexTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Installs a fresh real manager (after the operator preference was written, say).
    void installRealManager();
    CXN_PolicyManager& manager() { return *real; }
    // A client of the kind whose controller the manager now holds.
    Client registered(int64_t kind);

    std::shared_ptr<RealPolicyManager> real;
    std::shared_ptr<RecordingWiFiService> wifiService;
};

}  // namespace coexordd_testing
