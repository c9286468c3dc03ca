#pragma once

// Latency diagnostics the server asks for: one HTTP request per configured action, each timed
// from its start to its completion, answered with one report. Nothing is kept between
// configurations.
//
// The server names the URLs, so only what a latency probe needs is let through: https, GET or
// HEAD, hosts equal to or under the trusted server domain, a few actions, each bounded in time.
// A refused action is logged and left out of the report like a failed one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/vco/VCOClasses.h"

struct VLDDiagnosticsPolicy {
    static constexpr size_t kDefaultMaxActions = 8;
    // Hosts an action may name: this domain or one under it. Empty: the trusted server domain.
    std::string trustedDomain;
    size_t maxActions = kDefaultMaxActions;
    std::chrono::seconds timeout{10};
    // Plain http to 127.0.0.1 only; for a loopback test server.
    bool allowLoopbackHttp = false;
};

class VLDDiagnosticsManager : public std::enable_shared_from_this<VLDDiagnosticsManager> {
public:
    static std::shared_ptr<VLDDiagnosticsManager> initWithQueue(kestros::dispatch::QueuePtr queue,
                                                                VLDDiagnosticsPolicy policy = {});
    VLDDiagnosticsManager(kestros::dispatch::QueuePtr queue, VLDDiagnosticsPolicy policy);
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

    // The completion runs once, on the queue, after every request has ended, with the report.
    void updateLatencyDiagnosticConfiguration(
        const std::shared_ptr<kestros::vco::VCODIAGSetLatencyDiagnosticConfiguration>& command,
        std::function<void(kestros::vco::AceObjectPtr report)> completion);

    struct Action {
        std::string uri;
        std::string verb;
    };
    // The actions of a configuration, in order; those without a text uri or verb read as empty.
    static std::vector<Action> _actionsFromConfiguration(
        const std::shared_ptr<kestros::vco::VCODIAGSetLatencyDiagnosticConfiguration>& command);
    // Why an action may not run; none when it may.
    std::optional<std::string> _refusalForAction(const std::string& uri, const std::string& verb) const;
    // Elapsed seconds as whole microseconds, held at the 32-bit bounds instead of wrapping.
    static int32_t _latencyMicroseconds(double seconds);

private:
    kestros::dispatch::QueuePtr queue_;
    kestros::dispatch::QueuePtr sessionQueue_;
    VLDDiagnosticsPolicy policy_;
};
