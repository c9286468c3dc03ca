#pragma once

// The latency-diagnostic configuration the server sets, kept on the queue it is given (the
// command centre's).
//
// What is here so far: the queue and the configuration last set. No latency report is made yet,
// so an update answers with none.

#include <functional>
#include <memory>
#include <optional>

#include "kestros/dispatch/Queue.h"
#include "kestros/vco/VCOClasses.h"

class VLDDiagnosticsManager {
public:
    static std::shared_ptr<VLDDiagnosticsManager> initWithQueue(kestros::dispatch::QueuePtr queue) {
        return std::make_shared<VLDDiagnosticsManager>(std::move(queue));
    }
    explicit VLDDiagnosticsManager(kestros::dispatch::QueuePtr queue) : queue_(std::move(queue)) {}
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

    // Keeps the configuration; the completion gets the report command, on the queue.
    void updateLatencyDiagnosticConfiguration(
        const std::shared_ptr<kestros::vco::VCODIAGSetLatencyDiagnosticConfiguration>& command,
        std::function<void(kestros::vco::AceObjectPtr report)> completion) {
        configuration_ = command ? command->configuration() : std::nullopt;
        if (completion) queue_->async([completion = std::move(completion)] { completion(nullptr); });
    }
    const std::optional<kestros::plist::Value>& latencyDiagnosticConfiguration() const { return configuration_; }

private:
    kestros::dispatch::QueuePtr queue_;
    std::optional<kestros::plist::Value> configuration_;
};
