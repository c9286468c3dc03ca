#pragma once

// The controls of the simulated NFC controller behind Driver.h: one per process. Tests and the
// control socket (DriverControl.h) load a scenario, inject controller events, script readers and
// faults, and read the trace of every driver call.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/nfc/Driver.h"
#include "kestros/nfc/DriverScenario.h"

namespace kestros::nfc {

// One NFDriverSetConfiguration call as the controller received it.
struct DriverConfigurationCall {
    bool fieldDetect = false;
    int32_t reserved = 0;
    NFRoutingTable table{};
    uint8_t chinaFlag = 0;
    bool accepted = false;
};

struct DriverCounts {
    uint32_t open = 0;
    uint32_t load = 0;
    uint32_t unload = 0;
    uint32_t close = 0;
};

// An event for the callbacks, delivered in order on the driver thread.
struct DriverEvent {
    uint32_t slot = 0;
    uint32_t fieldPresent = 0;                        // slot 1
    std::optional<Bytes> aid;                         // slots 2, 3
    std::optional<Bytes> payload;                     // slot 3
    uint8_t technology[4] = {0, 0, 0, 0};             // slot 6: A, B, F, value-added service
    std::optional<Bytes> technologyBytes;             // slot 6
    std::vector<Bytes> readerCommands;                // slot 5: what the reader will send
};

// Default scenario file, read when the controller is first used.
inline constexpr const char* kDriverScenarioPath = "/System/Library/Kestros/NFC/Scenario.plist";

class DriverSimulator {
public:
    static DriverSimulator& shared();

    // Replaces the controller and secure element; the element's state starts from the scenario's.
    void load(const DriverScenario& scenario);
    DriverScenario scenario() const;

    // Event injection. False (nothing queued) while no stack is loaded.
    bool inject(DriverEvent event);
    bool fieldChanged(bool present);
    // Queues a reader that sends these commands, in order, then leaves.
    bool readerArrives(std::vector<Bytes> commands);
    // The current reader leaves at once: a blocked receive returns null.
    void readerLeaves();
    // What the host answered the readers, in order.
    std::vector<Bytes> readerResponses() const;
    // Waits, at most `timeout` of real time (the host answers on threads of its own), until every
    // reader has left: its last command answered, or told to go. False on the time-out.
    bool waitUntilReadersLeft(std::chrono::milliseconds timeout);

    // Waits until the driver thread has fired every event queued so far (or the stack unloaded).
    void waitUntilDelivered();
    // True while a callback runs on the driver thread that calls this.
    static bool onDriverThread();

    // Fault injection: the next n calls fail.
    void failNextOpens(uint32_t n);
    void failNextLoads(uint32_t n);
    void refuseNextConfigurations(uint32_t n);
    // The next n information or RF settings reads (controller, secure element, booster, RF).
    void failNextQueries(uint32_t n);
    // The same, after the next `passing` calls succeed: fails a call later in a sequence.
    void failOpensAfter(uint32_t passing, uint32_t n = 1);
    void refuseConfigurationsAfter(uint32_t passing, uint32_t n = 1);
    void failQueriesAfter(uint32_t passing, uint32_t n = 1);
    void setRestrictedMode(bool on);
    void setBooster(bool fitted);

    // Records for tests and `kestrosctl nfc trace`.
    DriverCounts counts() const;
    std::vector<DriverConfigurationCall> configurations() const;
    std::vector<std::string> trace() const;
    std::optional<uint32_t> lastCrashCode() const;
    bool stackLoaded() const;
    bool alwaysOn() const;
    std::vector<uint8_t> delayedWakes() const;
    std::string stateValue(const std::string& key) const;

    // Back to an empty controller, for tests (driver must be closed).
    void reset();

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    DriverSimulator();
    std::unique_ptr<Impl> impl_;
};

// The text of a command APDU as the driver logs and traces it: the data of commands whose
// instruction carries payment or signing secrets (F4, E2, 88) is never shown, only its length.
std::string describeCommandAPDU(std::span<const uint8_t> apdu);

}  // namespace kestros::nfc
