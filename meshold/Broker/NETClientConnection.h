#pragma once

// What every client connection (and path evaluation) of the broker shares: the class-wide list of
// live connections, and the coalesced re-evaluation that the daemon's state watchers ask for when
// something changed. The connection endpoints themselves derive from this. Main queue only.

#include <cstdint>
#include <functional>
#include <memory>

#include "meshold/Broker/NETHelperEndpoint.h"

class NETClientConnection : public NETHelperEndpoint {
public:
    // Delay of the re-evaluation that handleChange schedules.
    static constexpr int64_t kChangeDelayMilliseconds = 200;

    ~NETClientConnection() override;

    // When connections exist and none is pending, re-evaluates every connection 200 ms later;
    // calls before it runs add nothing. caller and line name the change in the log.
    static void handleChange(const char* caller, int line);
    static void forEach(const std::function<void(const std::shared_ptr<NETClientConnection>&)>& block);
    static size_t count();

    // The daemon-wide connection counters (total, successful, fallback); a connection counts
    // itself as its attempt ends.
    static void countConnection(bool successful, bool fallback);
    // Copies the three counters into report and sets them to 0; false for a null report.
    static bool fetchAndResetMesholdConnectionStats(uint64_t* report);

    // The network agent of that identifier changed; the base evaluates again.
    virtual void handleAgentChange(const uint8_t agentIdentifier[16]) {
        (void)agentIdentifier;
        evaluate();
    }
    // Tests: forgets the pending re-evaluation.
    static void resetForTesting();

    bool attemptedAndFailed() const { return attemptedAndFailed_; }
    void setAttemptedAndFailed(bool value) { attemptedAndFailed_ = value; }

protected:
    NETClientConnection() = default;
    // Lists the connection once its base is initialised; false as for the base.
    bool initWithClient(const std::shared_ptr<NETClient>& client, uint64_t endpointID);

private:
    bool attemptedAndFailed_ = false;
    bool listed_ = false;
};
