#pragma once

// The Bluetooth stack's side of the coexistence service: the stack registers as the service's
// Bluetooth client, reports its power, connections and audio link, and applies the commands the
// service sends back (AFH channel map, role, WCI-2 signalling, the cellular channel and frame
// parameters, scan frequencies, antenna actions). The stack is outside this system; the
// CoexistenceClient stands in for it (tests, the device simulator), keeps what it was told and can
// follow the simulated radio's power and connections.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"

namespace kestros::bt {

inline constexpr const char* kCoexistenceServiceName = "com.quillon.Coexnet";
inline constexpr int64_t kCoexistenceClientKind = 4;

// The cellular channel the stack protects (command 1410).
struct MWSChannel {
    bool enabled = false;
    uint64_t rxCenterFrequency = 0, txCenterFrequency = 0, rxBandwidth = 0, txBandwidth = 0, type = 0;
    bool operator==(const MWSChannel&) const = default;
};

// What the service told the stack, the latest of each.
struct CoexistenceCommands {
    std::optional<bool> localDeviceState;
    std::optional<uint64_t> requestedRole;
    std::optional<std::array<uint8_t, 10>> afhMap;
    std::optional<bool> wci2;
    std::optional<MWSChannel> mwsChannel;
    // External frame configurations (1411) and signalling sets (1412) applied.
    uint64_t frameConfigurations = 0;
    uint64_t signalingConfigurations = 0;
    std::vector<std::pair<uint64_t, uint64_t>> scanFrequencies;
    // Antenna actions in arrival order.
    std::vector<uint64_t> antennaActions;
    // Commands refused as malformed or unknown.
    uint64_t refused = 0;
};

// Applies one message of the service; a malformed or unknown one is counted as refused and
// changes nothing else.
bool applyCoexistenceCommand(CoexistenceCommands& commands, const qpc::qpc_object_t& message);

class CentralManager;

class CoexistenceClient : public std::enable_shared_from_this<CoexistenceClient> {
public:
    // Connects to the service and registers as its Bluetooth client; none when the service name
    // cannot be reached.
    static std::shared_ptr<CoexistenceClient> connect(dispatch::QueuePtr queue);
    ~CoexistenceClient();
    CoexistenceClient(const CoexistenceClient&) = delete;
    CoexistenceClient& operator=(const CoexistenceClient&) = delete;

    void reportPower(bool on);
    // One service of one device connected or disconnected.
    void reportConnection(const std::string& address, uint64_t serviceId, uint8_t role, bool connected);
    void reportAudio(uint64_t type, uint64_t packetType, bool connected);
    // Reports the simulated radio's power now and at every change, and its connections as they
    // come and go.
    void followRadio();

    CoexistenceCommands commands() const;
    bool closed() const;
    void disconnect();

private:
    explicit CoexistenceClient(dispatch::QueuePtr queue);
    void send(uint64_t id, const qpc::qpc_object_t& args);
    void received(const qpc::qpc_object_t& event);

    const dispatch::QueuePtr queue_;
    qpc::qpc_connection_t connection_;
    mutable std::mutex m_;
    CoexistenceCommands commands_;
    bool closed_ = false;
    std::shared_ptr<CentralManager> central_;
    std::shared_ptr<void> follower_;
};

}  // namespace kestros::bt
