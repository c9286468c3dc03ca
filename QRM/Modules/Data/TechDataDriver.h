#pragma once
// The Wi-Fi data driver: one Wi-Fi context per packet-data context index and the settings that
// bind each to its APN. Runs on the data service's queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QRM/Modules/CallModule/DataSettingsUpdateReason.h"
#include "QRM/Modules/Data/DataContext.h"
#include "QRM/Modules/Data/DataSettings.h"

// What the driver tells the data service.
class DataDriverObserver {
public:
    virtual ~DataDriverObserver() = default;
    // Hands a kind the settings of this transport (none to take them away).
    virtual void setDataSettingsForConnection(DataConnectionType type, const std::shared_ptr<DataSettings>& settings) = 0;
    virtual void pdpContextDownCheck() = 0;
};

class TechDataDriver {
public:
    // The kinds the second (IMS) context serves; every other kind rides on the first.
    static constexpr uint32_t kImsContextMask =
        (1u << kDataConnectionIM) | (1u << kDataConnectionEm) | (1u << kDataConnectionUT);

    TechDataDriver(DataDriverObserver& observer, int32_t contextCount);
    ~TechDataDriver();

    void refreshAllDataSettings(DataSettingsUpdateReason reason);
    void deactivateAllContexts(DataContextDeactivateReason reason);
    int countActiveContexts() const;
    // Deactivates the contexts that no asserted connection wants; how many it started to tear down.
    int deactivateNonAsserted();
    void shutdown();
    void releaseQos(int32_t index);
    void dumpState() const;
    // Nothing of the Wi-Fi path waits on a call or a link change yet; the driver records them.
    void iRatChanged(int32_t appType, int32_t linkType, int32_t reasonCode);
    void setCallActive(bool active) { callActive_ = active; }
    bool isCallActive() const { return callActive_; }
    void policyChanged(uint32_t typeMask, bool enabled);
    uint32_t getPolicyMask() const { return policyMask_; }
    // Merged into the policy sets; nothing re-evaluates them until a tunnel exists.
    void updateTechPolicyNames(const std::set<std::string>& names) { policyNames_.insert(names.begin(), names.end()); }
    void updateTechPolicyIds(const std::set<int32_t>& ids) { policyIds_.insert(ids.begin(), ids.end()); }
    const std::set<std::string>& getTechPolicyNames() const { return policyNames_; }
    const std::set<int32_t>& getTechPolicyIds() const { return policyIds_; }
    // No tunnel to quiesce: completes at once with true.
    void enterLowPower(const std::function<void(bool)>& completion);

    int32_t getContextCount() const { return static_cast<int32_t>(contexts_.size()); }
    TechDataContext* getContext(int32_t pdpId) const;

private:
    DataDriverObserver& observer_;
    std::vector<std::unique_ptr<TechDataContext>> contexts_;
    std::vector<std::shared_ptr<TechDataSettings>> settings_;
    bool shutDown_ = false;
    bool callActive_ = false;
    uint32_t policyMask_ = 0;
    std::set<std::string> policyNames_;
    std::set<int32_t> policyIds_;
};
