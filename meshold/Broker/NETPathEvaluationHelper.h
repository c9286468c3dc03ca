#pragma once

// A client that wants to know which path it would get for a destination, without connecting:
// the daemon evaluates the path for it and sends the new path (message 3100) each time a change
// of network state gives a different one. Change bursts are coalesced to one evaluation per
// 200 ms. It shares the client connections' proxy lookup, admission gate and conditional-connection
// timer in reduced form. Main queue only.

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "kestros/net/ConnectionPath.h"
#include "kestros/net/Endpoint.h"
#include "kestros/qpc/Api.h"
#include "meshold/Broker/NETHelperEndpoint.h"
#include "meshold/Broker/NETProxyLookup.h"
#include "meshold/InterfaceManager/NETInterfaceManager.h"
#include "meshold/Managers/NETQualityManager.h"
#include "meshold/Policy/NETAgentManager.h"
#include "meshold/Policy/NETBriselGate.h"
#include "meshold/Policy/NETDataProtectionManager.h"
#include "meshold/Policy/NETPolicyManager.h"
#include "meshold/Power/NETPowerManagerDelegate.h"

namespace kestros::dispatch {
class TimerSource;
}

class NETPathEvaluationHelper : public NETHelperEndpoint,
                                public NETInterfaceManagerDelegate,
                                public NETAgentManagerDelegate,
                                public NETPolicyManagerDelegate,
                                public NETProxyLookupDelegate,
                                public NETBriselGateDelegate,
                                public NETPowerManagerDelegate,
                                public NETDataProtectionManagerDelegate,
                                public NETQualityManagerDelegate {
public:
    static constexpr uint64_t kMessagePathUpdate = 3100;
    static constexpr int64_t kCoalesceNanoseconds = 200'000'000;

    // Null (and nothing registered) when the parameters are missing or unreadable, the endpoint
    // dictionary is unreadable, or the client refuses the id. The caller adds it to the client.
    static std::shared_ptr<NETPathEvaluationHelper> initWithEndpoint(const kestros::qpc::qpc_object_t& endpoint,
                                                                     const kestros::qpc::qpc_object_t& parameters,
                                                                     const kestros::qpc::qpc_object_t& pathResult,
                                                                     const std::shared_ptr<NETClient>& client,
                                                                     uint64_t endpointID);
    ~NETPathEvaluationHelper() override = default;

    void destroy(bool clientRemoved) override;
    void evaluate() override;
    void coalescedEvaluate();
    void resume() override { coalescedEvaluate(); }
    void resetProxyLookup(bool update);
    void setupBrisel();
    void setupConditionalConnectionEvents();
    void cancelConditionalConnectionEvents();
    uint64_t helperClientID() const override { return eid(); }
    int32_t helperClientPID() const override;
    std::string description() const override;

    void handleInterfaceChangeArray(const NETChangeArray&) override { coalescedEvaluate(); }
    void handleAgentChange(const std::shared_ptr<NETAgentChange>&) override { coalescedEvaluate(); }
    void handlePolicyChange() override { coalescedEvaluate(); }
    void handlePowerChange() override { coalescedEvaluate(); }
    void handleDataProtectionChange() override { coalescedEvaluate(); }
    void handleNetworkQualityChange(NETQualityManager&) override { coalescedEvaluate(); }
    void proxyLookupComplete(const std::shared_ptr<NETProxyLookup>&) override { coalescedEvaluate(); }
    void handleProxyChange() override { resetProxyLookup(true); }
    void briselGateChanged(const std::shared_ptr<NETBriselGate>&) override { coalescedEvaluate(); }

    kestros::net::nw_endpoint_t endpoint() const { return endpoint_; }
    kestros::net::nw_path_t path() const { return path_; }
    uint32_t coalescedEvaluatePending() const { return coalescedEvaluatePending_; }
    std::shared_ptr<kestros::dispatch::TimerSource> ccTimer() const { return ccTimer_; }
    std::shared_ptr<NETProxyLookup> proxyLookup() const { return proxyLookup_; }
    std::shared_ptr<NETBriselGate> briselGate() const { return briselGate_; }

    // The live helpers, from creation until destroy.
    static const std::set<std::shared_ptr<NETPathEvaluationHelper>>& allHelpers();

private:
    NETPathEvaluationHelper() = default;
    std::shared_ptr<NETPathEvaluationHelper> self();
    std::string clientName() const;

    kestros::net::nw_endpoint_t endpoint_;
    kestros::net::nw_path_t path_;
    uint32_t coalescedEvaluatePending_ = 0;
    uint64_t coalesceGeneration_ = 0;  // a destroyed helper's pending evaluation sees a newer one
    std::shared_ptr<kestros::dispatch::TimerSource> ccTimer_;
    std::shared_ptr<NETProxyLookup> proxyLookup_;
    std::shared_ptr<NETBriselGate> briselGate_;
};
