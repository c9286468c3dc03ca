#pragma once

// What must be sent again when the server session fails in the middle of a request: the commands
// of the one retryable request outstanding, headed by the restart command that names it, and the
// retryable commands sent outside any request ("naked" commands). It never sends anything: the
// command centre asks it what to send. Used on the command centre's queue only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestros/vco/VCOClasses.h"

// Whether a command of this class is kept for a replay: request commands and the speech and sync
// streams are not (a request is restarted as a whole, streams cannot be resumed).
bool vld_isRetryableCommand(const kestros::vco::AceObject& command);

class VLDRetryManager {
public:
    using Commands = std::vector<kestros::vco::AceObjectPtr>;

    // A request that may be retried begins; one still outstanding is dropped.
    void beginRetryableRequest(const kestros::vco::AceObjectPtr& request);
    // A further command sent to the server; only retryable ones are kept.
    void appendCommandToRequest(const kestros::vco::AceObjectPtr& command);
    // A server command of the current request: a restart tells the server where the client stands.
    void setLastReceivedCommand(const kestros::vco::AceObject& command);
    bool shouldRetryOnConnectionFailure() const { return retryCount_ < kMaxRetries; }
    // Counts one more replay; the naked commands, then the request's (restart or request first).
    Commands commandsToRetry();
    // Ends the current request when the command is none, is or answers it, or answers the restart.
    void endRetryableRequestForCommand(const kestros::vco::AceObject* command);
    bool commandRefsRestartCommand(const kestros::vco::AceObject& command) const;

    std::optional<std::string> originalRequestId() const;
    std::optional<std::string> retryRequestId() const;
    std::optional<std::string> latestMappedRequestId() const;
    void setLatestMappedRequestId(std::optional<std::string> identifier) { latestMappedRequestId_ = std::move(identifier); }

    void setNeedsToRetryNakedCommands() { needsToRetryNakedCommands_ = true; }
    // The naked commands while a replay of them is due, else none.
    std::optional<Commands> nakedCommandsToRetry() const;
    void clearNakedCommands();

    int32_t retryCount() const { return retryCount_; }
    bool hasOutstandingRequest() const { return requestCommands_.has_value(); }

    void _clearRequestCommands();

private:
    static constexpr int32_t kMaxRetries = 3;

    std::shared_ptr<kestros::vco::VCORestartRequest> restartCommand() const;

    int32_t retryCount_ = 0;
    std::optional<Commands> requestCommands_;  // [0] is the restart command
    bool needsToRetryNakedCommands_ = false;
    std::optional<Commands> nakedCommands_;
    kestros::vco::AceObjectPtr originalRequest_;
    std::optional<std::string> latestMappedRequestId_;
};
