/*
 * Tells a client which of its network descriptions the current path satisfies. initWithEndpoint()
 * builds the helper and registers it with the managers, whose callbacks lead, at once or through a
 * coalescing timer, to evaluate() and on to evaluateStartingAtIndex(). That walk can stop at a
 * description that needs a probe; probe() then fetches the URL on a utility queue, and
 * probeCompleted() re-enters the walk at the same index. The probe's UUID and URL, the interface
 * index and the last result sent carry the state from one walk to the next.
 */
#include "meshold/Broker/NETMonitorHelper.h"

#include <chrono>
#include <cstdlib>

#include "kestros/dispatch/Queue.h"
#include "kestros/net/ClientPathEvaluator.h"
#include "kestros/net/ConnectionDictionary.h"
#include "kestros/net/HttpGet.h"
#include "meshold/Broker/NETClient.h"
#include "meshold/Power/NETPowerManager.h"
#include "meshold/Util/trelvo_description.h"
#include "meshold/Util/trelvo_log.h"

using namespace kestros;
using namespace kestros::qpc;

namespace {

// The set owns its helpers: each stays alive from the end of initWithEndpoint() until destroy()
// erases it. It is allocated once and never freed, so no destructor runs over it at process exit.
std::set<std::shared_ptr<NETMonitorHelper>>& liveHelpers() {
    static auto* helpers = new std::set<std::shared_ptr<NETMonitorHelper>>();
    return *helpers;
}

// Takes over a C string and frees it after copying, so the pointer must come from malloc and must
// not be used afterwards. Null gives an empty string.
std::string takeText(char* text) {
    if (!text) return {};
    std::string out(text);
    free(text);
    return out;
}

// Line breaks become ", ", tabs go.
std::string oneLine(const std::string& text) {
    // For example "a\n\tb" becomes "a, b": the newline gives the separator and the tab after it
    // vanishes.
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += ", ";
        else if (c != '\t')
            out += c;
    }
    return out;
}

std::string collapseWhiteSpace(const std::string& text) {
    std::string out;
    bool inSpace = false;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
        if (space) {
            if (!inSpace) out += ' ';
            inSpace = true;
        } else {
            out += c;
            inSpace = false;
        }
    }
    return out;
}

}  // namespace

const std::set<std::shared_ptr<NETMonitorHelper>>& NETMonitorHelper::allHelpers() { return liveHelpers(); }

std::shared_ptr<NETMonitorHelper> NETMonitorHelper::self() {
    return std::static_pointer_cast<NETMonitorHelper>(shared_from_this());
}

int32_t NETMonitorHelper::clientPID() const {
    auto owner = client();
    return owner ? owner->pid() : 0;
}

std::shared_ptr<NETMonitorHelper> NETMonitorHelper::initWithEndpoint(const qpc_object_t& endpoint,
                                                                     const qpc_object_t& parameters,
                                                                     const qpc_object_t& networkDescriptionArray,
                                                                     const std::shared_ptr<NETClient>& client,
                                                                     uint64_t endpointID) {
    static const char* const kName = "NETMonitorHelper::initWithEndpoint";
    if (!parameters) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null parametersDictionary", kName);
        return nullptr;
    }
    if (!networkDescriptionArray || qpc_get_type(networkDescriptionArray) != QPC_TYPE_ARRAY) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null networkDescriptionArray", kName);
        return nullptr;
    }
    // Every failure below returns before the helper enters liveHelpers() or is handed to a
    // manager, so a rejected request leaves no change handler behind.
    std::shared_ptr<NETMonitorHelper> helper(new NETMonitorHelper());
    if (!helper->initWithClient(client, endpointID)) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s super initWithClient:endpointID: failed", kName);
        return nullptr;
    }
    if (!helper->readStartObjects(kName, endpoint, parameters, helper->endpoint_)) return nullptr;
    auto params = helper->networkParameters();
    bool powerPreference = false, probing = false;
    size_t failedIndex = 0;
    if (!readNetworkDescriptionArray(networkDescriptionArray, helper->networkDescriptionArray_, probing,
                                     powerPreference, failedIndex)) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s network description conversion failed at index %zu", kName,
                             failedIndex);
        return nullptr;
    }
    // One description with a probe URL turns coalescing off for the helper's interface changes;
    // the other change callbacks still go through the timer.
    helper->shouldCoalesce_ = !probing;
    // No walk produces UINT64_MAX, so the first one to finish sends its result even when that is
    // 0.
    helper->monitorResult_ = UINT64_MAX;
    helper->coalescedEvaluatePending_ = 0;

    liveHelpers().insert(helper);
    if (auto interfaces = NETInterfaceManager::sharedInterfaceManager()) interfaces->registerChangeHandler(helper);
    if (auto policy = NETPolicyManager::sharedPolicyManager()) policy->registerChangeHandler(helper);
    if (auto agents = NETAgentManager::sharedAgentManager()) agents->registerChangeHandler(helper);
    if (auto power = NETPowerManager::sharedPowerManager()) {
        if (powerPreference)
            power->registerChangeHandler(helper);
        else
            power->registerChangeHandlerIfNeededByParameters(helper, params);
    }
    if (auto protection = NETDataProtectionManager::sharedNETDataProtectionManager())
        protection->registerChangeHandlerIfNeededByParameters(helper, params);
    return helper;
}

// An element that cannot be read empties out again, so callers never see part of a list: with a
// bad second element of three, failedIndex becomes 1. failedIndex is left alone when array itself
// is missing or not an array. An empty array succeeds with no descriptions.
bool NETMonitorHelper::readNetworkDescriptionArray(const qpc_object_t& array,
                                                   std::vector<std::shared_ptr<NETNetworkDescription>>& out,
                                                   bool& probing, bool& powerPreference, size_t& failedIndex) {
    out.clear();
    probing = powerPreference = false;
    if (!array || qpc_get_type(array) != QPC_TYPE_ARRAY) return false;
    const size_t count = qpc_array_get_count(array);
    for (size_t i = 0; i < count; ++i) {
        auto description = NETNetworkDescription::createFromDictionary(qpc_array_get_value(array, i));
        if (!description) {
            failedIndex = i;
            out.clear();
            return false;
        }
        if (description->probeURL()) probing = true;
        if (description->powerAttached() != 0) powerPreference = true;
        out.push_back(std::move(description));
    }
    return true;
}

// me keeps the helper alive to the end, as erasing it from liveHelpers() may drop the last other
// reference. Power is unregistered even though initWithEndpoint() may not have registered for it.
void NETMonitorHelper::destroy(bool clientRemoved) {
    auto me = self();
    NETHelperEndpoint::destroy(clientRemoved);
    if (auto interfaces = NETInterfaceManager::sharedInterfaceManager()) interfaces->unregisterChangeHandler(me);
    if (auto policy = NETPolicyManager::sharedPolicyManager()) policy->unregisterChangeHandler(me);
    if (auto agents = NETAgentManager::sharedAgentManager()) agents->unregisterChangeHandler(me);
    if (auto power = NETPowerManager::sharedPowerManager()) power->unregisterChangeHandler(me);
    if (auto protection = NETDataProtectionManager::sharedNETDataProtectionManager())
        protection->unregisterChangeHandler(me);
    liveHelpers().erase(me);
    // The timer block of coalescedEvaluate() holds its own reference and still fires after this;
    // the new generation makes it return without evaluating.
    ++coalesceGeneration_;
    coalescedEvaluatePending_ = 0;
}

void NETMonitorHelper::handleInterfaceChangeArray(const NETChangeArray&) {
    // A probing monitor answers at once: its client waits for the probe's network.
    if (shouldCoalesce_)
        coalescedEvaluate();
    else
        evaluate();
}

// Changes that arrive while the client is suspended are dropped, not queued; resume() starts a
// coalesced evaluation that catches up.
void NETMonitorHelper::evaluate() {
    auto owner = client();
    if (owner && owner->isSuspended()) return;
    evaluateStartingAtIndex(0, std::nullopt, false);
}

void NETMonitorHelper::coalescedEvaluate() {
    auto owner = client();
    if (owner && owner->isSuspended()) return;
    // Only the first call of a window starts the timer; later ones just count. Changes at 0, 50
    // and 150 ms give a single evaluation at about 200 ms.
    if (coalescedEvaluatePending_++ != 0) return;
    auto me = self();
    const uint64_t generation = coalesceGeneration_;
    dispatch::Queue::main()->after(std::chrono::milliseconds(kCoalesceMilliseconds), [me, generation] {
        if (generation != me->coalesceGeneration_) return;  // destroyed meanwhile
        // Cleared before evaluating, so that a change reported from here on opens a new window
        // instead of being counted into this one.
        me->coalescedEvaluatePending_ = 0;
        me->evaluate();
    });
}

// A change passes no UUID and starts at 0; a probe's answer passes its UUID and the index it was
// sent for, so descriptions already passed over are not tested again. The walk either returns
// silently at a description that waits for a probe, or ends with a result.
void NETMonitorHelper::evaluateStartingAtIndex(size_t startIndex, const std::optional<UUID>& probeUUID,
                                               bool probeWasSuccessful) {
    static const char* const kName = "NETMonitorHelper::evaluateStartingAtIndex";
    std::optional<UUID> probe = probeUUID;
    if (probe) {
        // An optional without a value differs from any UUID, so an answer is also stale when no
        // probe is outstanding, for instance because a later walk finished without it.
        if (probe != lastProbeUUID_) {
            trelvo_log(TRELVO_LOG_DEBUG, "%s NETMonitor received stale probe %s (current one is %s)", kName,
                       probe->string().c_str(), lastProbeUUID_ ? lastProbeUUID_->string().c_str() : "(null)");
            return;
        }
        trelvo_log(TRELVO_LOG_DEBUG, "%s NETMonitor received valid probe %s", kName, probe->string().c_str());
    }

    auto owner = client();
    auto params = networkParameters();
    net::nw_parameters_t derived;
    if (auto manager = NETInterfaceManager::sharedInterfaceManager()) derived = manager->deriveParameters(params);
    if (!derived) derived = params;
    auto evaluator = net::ClientPathEvaluator::create(endpoint_, derived, eid(), clientPID());
    auto path = evaluator ? evaluator->path() : nullptr;
    if (path) net::nw_path_set_has_fallback_activity(path, owner && owner->fallbackConnectionCount() != 0);

    // Probe outcomes hold only for the interface they were obtained on. When it changes, or the
    // path is not satisfied, the answer in hand is discarded and the walk restarts at 0: an answer
    // for description 2 fetched on interface 4 counts for nothing once the path is on interface 7.
    // Clearing lastProbeURL_ lets the same URL be fetched again.
    const uint32_t previousInterface = interfaceIndex_;
    interfaceIndex_ = net::nw_path_get_interface_index(path);
    if (net::nw_path_get_status(path) != net::kPathStatusSatisfied || interfaceIndex_ != previousInterface) {
        lastProbeUUID_.reset();
        lastProbeURL_.reset();
        for (auto& description : networkDescriptionArray_) description->setState(NETNetworkDescription::kStateUnknown);
        probe.reset();
        startIndex = 0;
    }

    std::optional<uint64_t> result;
    for (size_t i = startIndex; i < networkDescriptionArray_.size() && !result; ++i) {
        auto& description = *networkDescriptionArray_[i];
        description.updateStateWithPath(path);
        switch (description.state()) {
        case NETNetworkDescription::kStateSatisfied:
            // The base keeps index 0 apart from the 0 that means none: description 0 yields
            // 1000000, description 2 yields 1000002.
            result = kResultBase + i;
            break;
        case NETNetworkDescription::kStateMustProbe:
            if (probe) {
                const std::string text = probe->string();
                probe.reset();  // the answer belongs to the first description that waits
                if (probeWasSuccessful) {
                    description.setState(NETNetworkDescription::kStateSatisfied);
                    trelvo_log(TRELVO_LOG_DEBUG, "%s NETMonitor received successful probe %s", kName, text.c_str());
                    result = kResultBase + i;
                } else {
                    // A failed probe leaves result empty, so the walk goes on to the descriptions
                    // after it; one of them may need a probe of its own.
                    description.setState(NETNetworkDescription::kStateProbeFailed);
                    trelvo_log(TRELVO_LOG_DEBUG, "%s NETMonitor received unsuccessful probe %s", kName, text.c_str());
                }
                break;
            }
            if (!description.probeURL()) {
                trelvo_log(TRELVO_LOG_ERR, "%s NETMonitor description %zu must be probed but has no probe URL", kName,
                           i);
                break;
            }
            // Equal to the last one: that probe is still under way or already failed on this path.
            if (description.probeURL() != lastProbeURL_) this->probe(i);
            // The result stays open here: the client keeps the last one it was sent, and later
            // descriptions are not tried ahead of the answer.
            return;
        default:
            break;
        }
    }

    // The walk no longer waits for a probe; one still in flight will be rejected as stale when it
    // answers.
    lastProbeUUID_.reset();
    lastProbeURL_.reset();
    const uint64_t value = result.value_or(0);
    if (value == monitorResult_) return;
    auto message = qpc_dictionary_create();
    qpc_dictionary_set_uint64(message, "type", kMessageMonitorResult);
    qpc_dictionary_set_uint64(message, "monitor_result", value);
    sendMessageReplyHandler(message, [](qpc_object_t) {});
    monitorResult_ = value;
}

// The description must have a probe URL, since the optional is dereferenced unchecked. Recording
// the new UUID makes the answer to any older probe stale, and recording the URL stops further
// evaluations from fetching it again meanwhile.
void NETMonitorHelper::probe(size_t index) {
    const UUID uuid = UUID::random();
    const std::string url = *networkDescriptionArray_[index]->probeURL();
    lastProbeUUID_ = uuid;
    lastProbeURL_ = url;
    trelvo_log(TRELVO_LOG_DEBUG, "%s NETMonitor sending out probe %s to %s for description %lu",
               "NETMonitorHelper::probe", uuid.string().c_str(), url.c_str(), (unsigned long)index);
    std::weak_ptr<NETMonitorHelper> weak = self();
    // One fetch per probe, off the main queue; its answer comes back on the main queue.
    dispatch::Queue::global(dispatch::Priority::Utility)->async([weak, uuid, url, index] {
        auto refused = std::make_shared<bool>(false);
        net::HttpGetOptions options;
        options.httpsOnly = false;
        options.maxBodyBytes = size_t(1) << 20;
        options.truncateAtCap = true;  // a large answer still answers: only its status counts
        options.willRedirect = [refused](const std::string&, const std::string&) {
            *refused = true;
            return false;
        };
        auto got = net::httpGet(url, options);
        // data is null only when the fetch itself failed. A response with an empty body still
        // gives a pointer, to an empty vector, so it can count as success.
        auto data = got ? std::make_shared<std::vector<uint8_t>>(std::move(got->body)) : nullptr;
        const int status = got ? got->status : 0;
        const std::string response =
            got ? "<HTTP " + std::to_string(status) + " " + got->finalUrl + ">" : "(null): " + got.error().description();
        dispatch::Queue::main()->async([weak, uuid, url, index, data, status, refused, response] {
            if (auto me = weak.lock()) me->probeCompleted(index, uuid, url, data.get(), status, *refused, response);
        });
    });
}

void NETMonitorHelper::probeCompleted(size_t index, const UUID& uuid, const std::string& url, const void* data,
                                      int status, bool redirectRefused, const std::string& response) {
    static const char* const kName = "NETMonitorHelper::probeCompleted";
    // A successful lock() is not enough, as a pending coalescing block can still hold a destroyed
    // helper; membership of the set decides.
    if (!liveHelpers().count(self())) return;  // destroyed while the probe was out
    auto owner = client();
    if (owner && owner->isSuspended()) {
        // A suspended client hears nothing: forget the probe so that resuming probes afresh.
        trelvo_log(TRELVO_LOG_DEBUG, "%s NETMonitor dropped probe %s while the client is suspended", kName,
                   uuid.string().c_str());
        if (lastProbeUUID_ == uuid) {
            lastProbeUUID_.reset();
            lastProbeURL_.reset();
        }
        return;
    }
    if (redirectRefused)
        trelvo_log(TRELVO_LOG_NOTICE, "%s NETMonitor got a redirect on probe URL request, not following redirect", kName);
    trelvo_log(TRELVO_LOG_DEBUG,
               "%s NETMonitor received response for probe %s to %s for description %lu: data = %p, response = %s",
               kName, uuid.string().c_str(), url.c_str(), (unsigned long)index, data, response.c_str());
    // Needs both a response and a 2xx status: 204 with no body succeeds, 302 and 404 do not.
    const bool success = data && status >= 200 && status <= 299;
    evaluateStartingAtIndex(index, uuid, success);
}

std::string NETMonitorHelper::description() const {
    auto owner = client();
    // The newlines and tabs written here do not survive: collapseWhiteSpace() at the end puts the
    // whole text on one line.
    std::string text = trelvo_format("NETMonitorHelper %s.%d.%llu\n\t", owner ? owner->name().c_str() : "",
                                     clientPID(), (unsigned long long)eid());
    std::string endpoint = takeText(trelvo_copy_endpoint_description(endpoint_));
    text += trelvo_format("result: %llu endpoint: %s", (unsigned long long)monitorResult_,
                          endpoint.empty() ? "(null)" : endpoint.c_str());
    std::string parameters = takeText(trelvo_copy_network_parameters_description(nullptr, 0, networkParameters()));
    text += " parameters: " + oneLine(parameters);
    text += "\n\tdescriptions: (";
    for (const auto& description : networkDescriptionArray_) text += description->description() + ", ";
    text += ")";
    return collapseWhiteSpace(text);
}

std::shared_ptr<NETHelperEndpoint> NETClient::createMonitorHelper(const NETStartRequest& start) {
    return NETMonitorHelper::initWithEndpoint(start.networkEndpoint, start.parameters, start.networkDescriptionArray,
                                              shared_from_this(), start.endpointID);
}
