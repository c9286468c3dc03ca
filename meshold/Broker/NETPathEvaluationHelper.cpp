#include "meshold/Broker/NETPathEvaluationHelper.h"

#include <chrono>
#include <cstdlib>

#include "kestros/dispatch/Queue.h"
#include "kestros/net/ClientPathEvaluator.h"
#include "kestros/net/ConnectionDictionary.h"
#include "kestros/plist/Value.h"
#include "meshold/Broker/NETClient.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Power/NETPowerManager.h"
#include "meshold/Pvn/pvn.h"
#include "meshold/Util/trelvo_description.h"
#include "meshold/Util/trelvo_log.h"

using namespace kestros;
using namespace kestros::qpc;

namespace {

std::set<std::shared_ptr<NETPathEvaluationHelper>>& liveHelpers() {
    static auto* helpers = new std::set<std::shared_ptr<NETPathEvaluationHelper>>();
    return *helpers;
}

std::string takeText(char* text) {
    if (!text) return {};
    std::string out(text);
    free(text);
    return out;
}

}  // namespace

const std::set<std::shared_ptr<NETPathEvaluationHelper>>& NETPathEvaluationHelper::allHelpers() {
    return liveHelpers();
}

std::shared_ptr<NETPathEvaluationHelper> NETPathEvaluationHelper::self() {
    return std::static_pointer_cast<NETPathEvaluationHelper>(shared_from_this());
}

std::string NETPathEvaluationHelper::clientName() const {
    auto owner = client();
    return owner ? owner->name() : std::string();
}

int32_t NETPathEvaluationHelper::helperClientPID() const {
    auto owner = client();
    return owner ? owner->pid() : 0;
}

std::shared_ptr<NETPathEvaluationHelper> NETPathEvaluationHelper::initWithEndpoint(const qpc_object_t& endpoint,
                                                                                   const qpc_object_t& parameters,
                                                                                   const qpc_object_t& pathResult,
                                                                                   const std::shared_ptr<NETClient>& client,
                                                                                   uint64_t endpointID) {
    static const char* const kName = "NETPathEvaluationHelper::initWithEndpoint";
    if (!parameters) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null parametersDictionary", kName);
        return nullptr;
    }
    std::shared_ptr<NETPathEvaluationHelper> helper(new NETPathEvaluationHelper());
    if (!helper->initWithClient(client, endpointID)) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s super initWithClient:endpointID: failed", kName);
        return nullptr;
    }
    if (!helper->readStartObjects(kName, endpoint, parameters, helper->endpoint_)) return nullptr;
    auto params = helper->networkParameters();
    helper->path_ = net::nw_path_create_from_dictionary(pathResult, helper->endpoint_, params);

    liveHelpers().insert(helper);
    if (auto interfaces = NETInterfaceManager::sharedInterfaceManager()) interfaces->registerChangeHandler(helper);
    if (auto policy = NETPolicyManager::sharedPolicyManager()) policy->registerChangeHandler(helper);
    if (auto agents = NETAgentManager::sharedAgentManager()) agents->registerChangeHandler(helper);
    NETProxyLookup::registerChangeHandler(helper);
    if (auto power = NETPowerManager::sharedPowerManager()) power->registerChangeHandlerIfNeededByParameters(helper, params);
    if (auto protection = NETDataProtectionManager::sharedNETDataProtectionManager())
        protection->registerChangeHandlerIfNeededByParameters(helper, params);
    if (auto quality = NETQualityManager::sharedManager()) quality->registerChangeHandler(helper, params);

    helper->ccTimer_ = nullptr;
    if (params->conditionalConnection) helper->setupConditionalConnectionEvents();
    helper->resetProxyLookup(false);
    helper->setupBrisel();
    helper->coalescedEvaluatePending_ = 0;
    if (trelvo_log_debug_enabled()) {
        std::string text = takeText(trelvo_copy_endpoint_description(helper->endpoint_));
        trelvo_log(TRELVO_LOG_DEBUG, "%s Created new NETPathEvaluationHelper: %s to %s", kName,
                   client->description().c_str(), text.c_str());
    }
    return helper;
}

void NETPathEvaluationHelper::destroy(bool clientRemoved) {
    auto me = self();
    auto owner = client();
    NETHelperEndpoint::destroy(clientRemoved);
    if (auto interfaces = NETInterfaceManager::sharedInterfaceManager()) interfaces->unregisterChangeHandler(me);
    if (auto policy = NETPolicyManager::sharedPolicyManager()) policy->unregisterChangeHandler(me);
    if (auto agents = NETAgentManager::sharedAgentManager()) agents->unregisterChangeHandler(me);
    if (auto power = NETPowerManager::sharedPowerManager()) power->unregisterChangeHandler(me);
    if (auto protection = NETDataProtectionManager::sharedNETDataProtectionManager())
        protection->unregisterChangeHandler(me);
    if (auto quality = NETQualityManager::sharedManager()) quality->unregisterChangeHandler(me);
    NETProxyLookup::unregisterChangeHandler(me);
    liveHelpers().erase(me);
    ++coalesceGeneration_;
    coalescedEvaluatePending_ = 0;
    cancelConditionalConnectionEvents();
    if (proxyLookup_) {
        proxyLookup_->cancel();
        proxyLookup_->delegate.reset();
        proxyLookup_ = nullptr;
    }
    if (briselGate_) {
        briselGate_->cancel();
        briselGate_->setDelegate({});
        briselGate_ = nullptr;
    }
    if (trelvo_log_debug_enabled()) {
        std::string text = takeText(trelvo_copy_endpoint_description(endpoint_));
        trelvo_log(TRELVO_LOG_DEBUG, "%s Destroyed NETPathEvaluationHelper: %s to %s",
                   "NETPathEvaluationHelper::destroy", owner ? owner->description().c_str() : "(null)", text.c_str());
    }
}

void NETPathEvaluationHelper::evaluate() {
    auto owner = client();
    if (owner && owner->isSuspended()) return;
    auto params = networkParameters();
    net::nw_parameters_t derived;
    if (auto manager = NETInterfaceManager::sharedInterfaceManager()) derived = manager->deriveParameters(params);
    if (!derived) derived = params;
    auto evaluator = net::ClientPathEvaluator::create(endpoint_, derived, eid(), helperClientPID());
    auto path = evaluator ? evaluator->path() : nullptr;
    if (path) net::nw_path_set_has_fallback_activity(path, owner && owner->fallbackConnectionCount() != 0);
    // This client only asks which path it would get and never connects through the path's
    // proxies, so their credentials stay with the lookup; what it already holds is compared in
    // the same form, so a change of credentials alone is no news to it.
    auto serialised = NETProxyPathWithoutCredentials(net::nw_path_copy_dictionary(path));
    auto previous = NETProxyPathWithoutCredentials(net::nw_path_copy_dictionary(path_));
    const bool changed = path && path_ ? !qpc_equal(serialised, previous) : bool(path) != bool(path_);
    if (changed && !net::nw_path_is_helper_waiting(path)) {
        auto message = serialised ? qpc_dictionary_create() : qpc_object_t{};
        if (message) {
            qpc_dictionary_set_uint64(message, "type", kMessagePathUpdate);
            qpc_dictionary_set_value(message, "path_result", serialised);
            sendMessageReplyHandler(message, [](qpc_object_t) {});
        }
    }
    path_ = path;
}

void NETPathEvaluationHelper::coalescedEvaluate() {
    auto owner = client();
    if (owner && owner->isSuspended()) return;
    if (coalescedEvaluatePending_++ != 0) return;
    auto me = self();
    const uint64_t generation = coalesceGeneration_;
    dispatch::Queue::main()->after(std::chrono::nanoseconds(kCoalesceNanoseconds), [me, generation] {
        if (generation != me->coalesceGeneration_) return;  // destroyed meanwhile
        me->coalescedEvaluatePending_ = 0;
        me->evaluate();
    });
}

void NETPathEvaluationHelper::resetProxyLookup(bool update) {
    static const char* const kName = "NETPathEvaluationHelper::resetProxyLookup";
    auto owner = client();
    const int32_t pid = helperClientPID();
    const char* suffix = update ? " due to update" : "";
    auto params = networkParameters();
    const std::string name = clientName();
    if (pvn_get_proxy_count() != 0 && meshold_settings_get_bool_with_default("tcp_connect_use_proxies", true)) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s %s.%d path %llu: Set up proxy lookup%s", kName, name.c_str(), pid,
                   (unsigned long long)eid(), suffix);
        std::optional<UUID> uuid = params ? params->effectiveProcessUUID : std::nullopt;
        if (!uuid && owner) uuid = owner->uuid();
        proxyLookup_ = NETProxyLookup::initWithParameters(params, endpoint_, eid(), pid);
        if (proxyLookup_) {
            if (uuid) proxyLookup_->euuid = qpc_uuid_create(uuid->bytes().data());
            proxyLookup_->pollForChanges();
            proxyLookup_->delegate = self();
        }
        if (update) coalescedEvaluate();
    } else if (proxyLookup_) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s %s.%d path %llu: Remove proxy lookup%s", kName, name.c_str(), pid,
                   (unsigned long long)eid(), suffix);
        proxyLookup_->cancel();
        proxyLookup_->delegate.reset();
        proxyLookup_ = nullptr;
        if (update) coalescedEvaluate();
    }
}

void NETPathEvaluationHelper::setupBrisel() {
    auto params = networkParameters();
    if (!params || !params->useBriselGate) return;
    const uint32_t interfaceIndex = net::nw_path_get_interface_index(path_);
    if (params->accountTicket) {
        briselGate_ = NETBriselGate::initWithTicket(*params->accountTicket, interfaceIndex);
    } else {
        std::optional<std::string> bundle = params->effectiveBundleId;
        if (!bundle && params->effectiveProcessUUID) bundle = NETClient::copyBundleForQPCConnection(nullptr, params->pid);
        if (!bundle)
            if (auto owner = client()) bundle = owner->bundle();
        briselGate_ = bundle ? NETBriselGate::initWithBundleID(plist::Value(*bundle), interfaceIndex) : nullptr;
    }
    if (briselGate_) briselGate_->setDelegate(self());
}

void NETPathEvaluationHelper::setupConditionalConnectionEvents() {
    auto params = networkParameters();
    auto power = NETPowerManager::sharedPowerManager();
    if (!params || !power) return;
    const uint64_t start = params->startTime;
    const uint64_t duration = params->duration;
    std::weak_ptr<NETPathEvaluationHelper> weak = self();
    ccTimer_ = power->updatePowerPolicyTimer(nullptr, start, duration, [weak, start, duration] {
        auto me = weak.lock();
        if (!me) return;
        if (auto manager = NETPowerManager::sharedPowerManager())
            me->ccTimer_ = manager->updatePowerPolicyTimer(me->ccTimer_, start, duration, nullptr);
        me->evaluate();
    });
    if (params->powerNap)
        if (auto owner = client()) owner->reschedulePowerNapForEligibleEndpoints();
}

void NETPathEvaluationHelper::cancelConditionalConnectionEvents() {
    if (ccTimer_) {
        auto power = NETPowerManager::sharedPowerManager();
        ccTimer_ = power ? power->cancelPowerPolicyTimer(ccTimer_) : nullptr;
    }
    auto params = networkParameters();
    if (params && params->powerNap)
        if (auto owner = client()) owner->reschedulePowerNapForEligibleEndpoints();
}

std::string NETPathEvaluationHelper::description() const {
    auto owner = client();
    std::string parameters = takeText(trelvo_copy_network_parameters_description(nullptr, 0, networkParameters()));
    std::string path = takeText(trelvo_copy_path_description(path_, nullptr));
    return trelvo_format("NETPathEvaluatorHelper %s.%d.%llu\n\tparameters: %s\n\tpath: %s", clientName().c_str(),
                         helperClientPID(), (unsigned long long)eid(), parameters.c_str(), path.c_str());
}

std::shared_ptr<NETHelperEndpoint> NETClient::createPathEvaluationHelper(const NETStartRequest& start) {
    return NETPathEvaluationHelper::initWithEndpoint(start.networkEndpoint, start.parameters, start.pathResult,
                                                     shared_from_this(), start.endpointID);
}
