// A client connection's voluntary agent triggers for failed attempts, its conditional-connection
// timer and its sleep holds while a path reply is awaited.

#include <algorithm>

#include "kestros/net/ClientPathEvaluator.h"
#include "meshold/Broker/NETClient.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/InterfaceManager/NETInterfaceManager.h"
#include "meshold/Policy/NETAgentChange.h"
#include "meshold/Power/NETPowerManager.h"
#include "meshold/Util/trelvo_log.h"

using kestros::qpc::qpc_object_t;
namespace net = kestros::net;

namespace {

// std::includes walks both sets in step, so they must iterate in the same sorted order. An empty a
// is a subset of anything; {A} is a subset of {A, B}, {A, C} is not.
bool isSubset(const NETClientConnection::UUIDSet& a, const NETClientConnection::UUIDSet& b) {
    return std::includes(b.begin(), b.end(), a.begin(), a.end());
}

}  // namespace

// Answers the stored request without forgetting it, so callers clear the pending state afterwards.
// If the client is already gone no answer goes out, yet the callers' cleanup still runs.
void NETClientConnection::answerPendingRequest(uint64_t response, uint32_t interfaceIndex) {
    if (!pendingTriggerAgentMessage_) return;
    if (auto owner = client())
        owner->respondToRequestResponseIfindexDelay(pendingTriggerAgentMessage_, response, interfaceIndex, 0);
}

// Drops the request without answering it, so any reply owed must go out first. The interface index
// and restart flag keep their old values; startNetworkAgentsForEndpoint overwrites them before it
// stores another message.
void NETClientConnection::clearPendingTrigger() {
    pendingTriggerAgentMessage_ = nullptr;
    pendingTriggerAgentUUIDs_.reset();
    receivedTriggerAgentUUIDs_.reset();
    setPendingTriggerAgentShouldSendMessage(false);
}

// Returns true once the message is stored for a later answer. On false this message is neither
// stored nor answered here, and an earlier pending request stays as it was.
bool NETClientConnection::startNetworkAgentsForEndpoint(const net::nw_endpoint_t& endpoint, const qpc_object_t& message,
                                                        bool sendRestartOnSuccess, bool resetCurrentPath) {
    net::nw_parameters_t derived;
    if (auto manager = NETInterfaceManager::sharedInterfaceManager())
        derived = manager->deriveParameters(networkParameters());
    if (!derived) derived = net::nw_parameters_copy(networkParameters());
    auto evaluator = makeEvaluator(endpoint, derived);
    auto path = evaluator->path();
    // Happens before the status check, so currentPath_ is replaced even when the method goes on to
    // return false.
    if (resetCurrentPath) currentPath_ = path;
    auto voluntary = net::nw_path_copy_inactive_agent_uuids(path, true);
    if (net::nw_path_get_status(path) != net::kPathStatusSatisfied || voluntary.empty()) return false;

    trelvo_log(TRELVO_LOG_DEBUG, "%s Triggering voluntary network agents", __func__);
    // There is room for one pending request, so the earlier one is told to give up before its
    // message is overwritten and can no longer be answered.
    if (pendingTriggerAgentMessage_) answerPendingRequest(kResponseGiveUp, 0);
    clearPendingTrigger();
    setPendingTriggerAgentIFIndex(net::nw_path_get_scoped_interface_index(path));
    setPendingTriggerAgentRestartOnSuccess(sendRestartOnSuccess);
    pendingTriggerAgentMessage_ = message;

    auto me = self();
    // The message is stored before this call because the callback compares against it to notice
    // that it was replaced.
    evaluator->triggerVoluntaryPathAgents([me, evaluator, message](std::optional<std::string> error, UUIDSet agents) {
        // A newer request replaced this one meanwhile; it was answered when it was replaced.
        if (me->pendingTriggerAgentMessage_ != message) return;
        if (!error) {
            // Until this set has a value, handleAgentChangeForPendingMessage ignores agent
            // changes, as it cannot tell which agents belong to the request.
            me->pendingTriggerAgentUUIDs_ = std::move(agents);
            me->receivedTriggerAgentUUIDs_ = UUIDSet{};
            return;
        }
        trelvo_log(TRELVO_LOG_DEBUG, "%s Failed to trigger voluntary agents: %s", "startNetworkAgentsForEndpoint",
                   error->c_str());
        me->answerPendingRequest(kResponseGiveUp, 0);
        me->pendingTriggerAgentMessage_ = nullptr;
        me->pendingTriggerAgentUUIDs_.reset();
        me->receivedTriggerAgentUUIDs_.reset();
    });
    return true;
}

bool NETClientConnection::startNetworkAgentsForMessage(const qpc_object_t& message, bool sendRestartOnSuccess) {
    return startNetworkAgentsForEndpoint(networkEndpoint_, message, sendRestartOnSuccess, true);
}

// Counts the first change of an awaited agent and drops unknown agents and repeats. The answer
// goes out through evaluate(), whose final decrementEvaluateOutstanding can reach
// sendPendingAgentMessage, so the should-send flag must be set before it.
void NETClientConnection::handleAgentChangeForPendingMessage(const std::shared_ptr<NETAgentChange>& change) {
    if (!change || !pendingTriggerAgentMessage_ || !pendingTriggerAgentUUIDs_) return;
    const auto uuid = change->agentUUID();
    if (!pendingTriggerAgentUUIDs_->count(uuid)) return;
    if (receivedTriggerAgentUUIDs_ && receivedTriggerAgentUUIDs_->count(uuid)) return;
    trelvo_log(TRELVO_LOG_DEBUG, "%s Agent %s changed, triggering re-evaluation", __func__, uuid.string().c_str());
    if (!receivedTriggerAgentUUIDs_) receivedTriggerAgentUUIDs_ = UUIDSet{};
    receivedTriggerAgentUUIDs_->insert(uuid);
    setPendingTriggerAgentShouldSendMessage(true);
    evaluate();
}

void NETClientConnection::sendPendingAgentMessage() {
    if (!pendingTriggerAgentMessage_ || !pendingTriggerAgentShouldSendMessage()) return;
    // Say A and B were triggered. If the path now lists just B as inactive, the client is told to
    // retry or restart. If both are still inactive and A alone has reported, the request keeps
    // waiting; once both have reported, it is told to give up.
    auto stillInactive = net::nw_path_copy_inactive_agent_uuids(currentPath_, true);
    const UUIDSet triggered = pendingTriggerAgentUUIDs_.value_or(UUIDSet{});
    if (!isSubset(triggered, stillInactive)) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s Agent changed, telling client to retry", __func__);
        answerPendingRequest(pendingTriggerAgentRestartOnSuccess() ? kResponseRestart : kResponseRetry,
                             pendingTriggerAgentIFIndex());
    } else if (isSubset(triggered, receivedTriggerAgentUUIDs_.value_or(UUIDSet{}))) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s Agent failed to trigger, telling client to give up", __func__);
        answerPendingRequest(kResponseGiveUp, 0);
    } else {
        trelvo_log(TRELVO_LOG_DEBUG, "%s Agent failed to trigger, waiting for more agents to respond", __func__);
        return;
    }
    clearPendingTrigger();
}

bool NETClientConnection::voluntaryAgentsMatchAddress() {
    if (!currentPath_ || !reportedAddress_) return false;
    return net::nw_path_unsatisfied_voluntary_agent_matches_address(currentPath_, reportedAddress_, false);
}

void NETClientConnection::setupConditionalConnectionEvents() {
    auto params = networkParameters();
    auto power = NETPowerManager::sharedPowerManager();
    if (!params || !power) return;
    const uint64_t start = params->startTime;
    const uint64_t duration = params->duration;
    auto me = self();
    // start and duration are captured now, so the callback hands these same values back to the
    // power manager even if the connection's parameters have changed since.
    ccTimer_ = power->updatePowerPolicyTimer(nullptr, start, duration, [me, start, duration] {
        if (auto manager = NETPowerManager::sharedPowerManager())
            me->ccTimer_ = manager->updatePowerPolicyTimer(me->ccTimer_, start, duration, nullptr);
        me->evaluate();
    });
    if (params->powerNap)
        if (auto owner = client()) owner->reschedulePowerNapForEligibleEndpoints();
}

void NETClientConnection::cancelConditionalConnectionEvents() {
    if (ccTimer_) {
        if (auto power = NETPowerManager::sharedPowerManager())
            ccTimer_ = power->cancelPowerPolicyTimer(ccTimer_);
        else
            ccTimer_ = nullptr;
    }
    auto params = networkParameters();
    if (params && params->powerNap)
        if (auto owner = client()) owner->reschedulePowerNapForEligibleEndpoints();
}

void NETClientConnection::incrementSleepAssertion() {
    // The endpoint is registered on the step from 0 to 1 and removed on the step from 1 to 0. With
    // two replies awaited the count is 2, and the first reply leaves the hold in place.
    if (++sleepAssertionOutstanding_ == 1)
        if (auto owner = client()) owner->addSleepAssertEndpoint(shared_from_this());
}

void NETClientConnection::decrementSleepAssertion() {
    if (sleepAssertionOutstanding_ == 0) return;
    if (--sleepAssertionOutstanding_ == 0)
        if (auto owner = client()) owner->removeSleepAssertEndpoint(shared_from_this());
}
