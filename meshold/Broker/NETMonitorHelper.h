#pragma once

// Watches which of a client's ordered network descriptions the current network satisfies for a
// destination and parameters, and tells the client the first one (message 3200, 1000000 plus
// its index; 0 for none) whenever that changes. A description may ask that its probe URL answer
// first: the monitor fetches it (refusing redirects) and goes on with the walk when it answers.
// Re-evaluates on interface, agent, policy, power and data-protection changes. Main queue only.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/base/UUID.h"
#include "kestros/net/ConnectionPath.h"
#include "kestros/net/Endpoint.h"
#include "kestros/qpc/Api.h"
#include "meshold/Broker/NETHelperEndpoint.h"
#include "meshold/Broker/NETNetworkDescription.h"
#include "meshold/InterfaceManager/NETInterfaceManager.h"
#include "meshold/Policy/NETAgentManager.h"
#include "meshold/Policy/NETDataProtectionManager.h"
#include "meshold/Policy/NETPolicyManager.h"
#include "meshold/Power/NETPowerManagerDelegate.h"

class NETMonitorHelper : public NETHelperEndpoint,
                         public NETInterfaceManagerDelegate,
                         public NETAgentManagerDelegate,
                         public NETPolicyManagerDelegate,
                         public NETPowerManagerDelegate,
                         public NETDataProtectionManagerDelegate {
public:
    static constexpr uint64_t kMessageMonitorResult = 3200;
    static constexpr uint64_t kResultBase = 1000000;
    static constexpr int64_t kCoalesceMilliseconds = 200;

    // Null when the parameters or descriptions are missing, the client refuses the id, or the
    // endpoint, parameters or any description cannot be read. The caller adds it to the client.
    static std::shared_ptr<NETMonitorHelper> initWithEndpoint(const kestros::qpc::qpc_object_t& endpoint,
                                                              const kestros::qpc::qpc_object_t& parameters,
                                                              const kestros::qpc::qpc_object_t& networkDescriptionArray,
                                                              const std::shared_ptr<NETClient>& client,
                                                              uint64_t endpointID);
    ~NETMonitorHelper() override = default;
    // The client's descriptions, in order; false (and failedIndex set) when an element cannot be
    // read. probing: some description has a probe URL; powerPreference: some prefers power.
    static bool readNetworkDescriptionArray(const kestros::qpc::qpc_object_t& array,
                                            std::vector<std::shared_ptr<NETNetworkDescription>>& out, bool& probing,
                                            bool& powerPreference, size_t& failedIndex);

    void destroy(bool clientRemoved) override;
    void evaluate() override;
    void coalescedEvaluate();
    void resume() override { coalescedEvaluate(); }
    // probeUUID: the probe whose answer this is (none: a change); the walk starts at startIndex.
    void evaluateStartingAtIndex(size_t startIndex, const std::optional<kestros::UUID>& probeUUID,
                                 bool probeWasSuccessful);
    std::string description() const override;

    void handleInterfaceChangeArray(const NETChangeArray&) override;
    void handleAgentChange(const std::shared_ptr<NETAgentChange>&) override { coalescedEvaluate(); }
    void handlePolicyChange() override { coalescedEvaluate(); }
    void handlePowerChange() override { coalescedEvaluate(); }
    void handleDataProtectionChange() override { coalescedEvaluate(); }

    bool shouldCoalesce() const { return shouldCoalesce_; }
    const std::vector<std::shared_ptr<NETNetworkDescription>>& networkDescriptionArray() const {
        return networkDescriptionArray_;
    }
    uint64_t monitorResult() const { return monitorResult_; }
    uint32_t coalescedEvaluatePending() const { return coalescedEvaluatePending_; }
    const std::optional<kestros::UUID>& lastProbeUUID() const { return lastProbeUUID_; }
    const std::optional<std::string>& lastProbeURL() const { return lastProbeURL_; }

    static const std::set<std::shared_ptr<NETMonitorHelper>>& allHelpers();

private:
    NETMonitorHelper() = default;
    std::shared_ptr<NETMonitorHelper> self();
    int32_t clientPID() const;
    void probe(size_t index);
    void probeCompleted(size_t index, const kestros::UUID& uuid, const std::string& url, const void* data, int status,
                        bool redirectRefused, const std::string& response);

    bool shouldCoalesce_ = true;
    std::vector<std::shared_ptr<NETNetworkDescription>> networkDescriptionArray_;
    kestros::net::nw_endpoint_t endpoint_;
    uint32_t coalescedEvaluatePending_ = 0;
    uint64_t coalesceGeneration_ = 0;  // a destroyed helper's pending evaluation sees a newer one
    std::optional<kestros::UUID> lastProbeUUID_;
    std::optional<std::string> lastProbeURL_;
    uint32_t interfaceIndex_ = 0;
    uint64_t monitorResult_ = UINT64_MAX;
};
