#include "kestros/bt/Coexistence.h"

#include <algorithm>

#include "kestros/bt/Bluetooth.h"
#include "kestros/bt/Simulator.h"

namespace kestros::bt {

using namespace qpc;

namespace {

qpc_object_t argsOf(const qpc_object_t& message) { return qpc_dictionary_get_dictionary(message, "kMessageArgs"); }

bool isUInt64(const qpc_object_t& d, const char* key) {
    return qpc_get_type(qpc_dictionary_get_value(d, key)) == Type::UInt64;
}

std::optional<std::vector<std::pair<uint64_t, uint64_t>>> scanTable(const qpc_object_t& args) {
    qpc_object_t list = qpc_dictionary_get_array(args, "kCXNBTScanFrequencies");
    if (!list || !isUInt64(args, "kCXNBTNumScanFrequencies")) return std::nullopt;
    size_t n = qpc_array_get_count(list);
    if (qpc_dictionary_get_uint64(args, "kCXNBTNumScanFrequencies") != n) return std::nullopt;
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (size_t i = 0; i < n; ++i) {
        qpc_object_t pair = qpc_array_get_value(list, i);
        if (qpc_get_type(pair) != Type::Array || qpc_array_get_count(pair) != 2) return std::nullopt;
        qpc_object_t a = qpc_array_get_value(pair, 0), b = qpc_array_get_value(pair, 1);
        if (qpc_get_type(a) != Type::UInt64 || qpc_get_type(b) != Type::UInt64) return std::nullopt;
        out.emplace_back(qpc_uint64_get_value(a), qpc_uint64_get_value(b));
    }
    return out;
}

}  // namespace

bool applyCoexistenceCommand(CoexistenceCommands& c, const qpc_object_t& message) {
    auto refuse = [&] {
        ++c.refused;
        return false;
    };
    if (qpc_get_type(message) != Type::Dictionary) return refuse();
    qpc_object_t value = qpc_dictionary_get_value(message, "kMessageArgs");
    qpc_object_t args = argsOf(message);
    switch (qpc_dictionary_get_uint64(message, "kMessageId")) {
    case 1406:
        if (qpc_get_type(value) != Type::UInt64) return refuse();
        c.localDeviceState = qpc_uint64_get_value(value) != 0;
        return true;
    case 1407:
        if (qpc_get_type(value) != Type::UInt64) return refuse();
        c.requestedRole = qpc_uint64_get_value(value);
        return true;
    case 1408: {
        if (qpc_get_type(value) != Type::Data || qpc_data_get_length(value) != 10) return refuse();
        std::array<uint8_t, 10> map{};
        const auto* bytes = static_cast<const uint8_t*>(qpc_data_get_bytes_ptr(value));
        std::copy(bytes, bytes + 10, map.begin());
        c.afhMap = map;
        return true;
    }
    case 1410: {
        const char* keys[] = {"kCXNBTSetMWSChannelParameters_Enable", "kCXNBTSetMWSChannelParameters_RxCenterFrequency",
                              "kCXNBTSetMWSChannelParameters_TxCenterFrequency",
                              "kCXNBTSetMWSChannelParameters_RxChannelBandwidth",
                              "kCXNBTSetMWSChannelParameters_TxChannelBandwidth", "kCXNBTSetMWSChannelParameters_Type"};
        for (const char* k : keys)
            if (!isUInt64(args, k)) return refuse();
        c.mwsChannel = MWSChannel{qpc_dictionary_get_uint64(args, keys[0]) != 0, qpc_dictionary_get_uint64(args, keys[1]),
                                  qpc_dictionary_get_uint64(args, keys[2]),      qpc_dictionary_get_uint64(args, keys[3]),
                                  qpc_dictionary_get_uint64(args, keys[4]),      qpc_dictionary_get_uint64(args, keys[5])};
        return true;
    }
    case 1411:
        if (!isUInt64(args, "kCXNBTSetMWSExternalConfig_ExtFrameDuration")) return refuse();
        ++c.frameConfigurations;
        return true;
    case 1412:
        if (!args) return refuse();
        ++c.signalingConfigurations;
        return true;
    case 1413: {
        if (!isUInt64(args, "kCXNBTSetWCI2Mode_ReceiveMessage") || !isUInt64(args, "kCXNBTSetWCI2Mode_SendMessage"))
            return refuse();
        c.wci2 = qpc_dictionary_get_uint64(args, "kCXNBTSetWCI2Mode_ReceiveMessage") != 0;
        return true;
    }
    case 1421:
        if (!isUInt64(args, "kCXNBTAntennaAction") || qpc_dictionary_get_uint64(args, "kCXNBTAntennaAction") > 5)
            return refuse();
        c.antennaActions.push_back(qpc_dictionary_get_uint64(args, "kCXNBTAntennaAction"));
        return true;
    case 1422: {
        auto table = scanTable(args);
        if (!table) return refuse();
        c.scanFrequencies = std::move(*table);
        return true;
    }
    default: return refuse();
    }
}

// ---- the stand-in stack ----

namespace {

qpc_object_t message(uint64_t id, const qpc_object_t& args) {
    qpc_object_t m = qpc_dictionary_create();
    qpc_dictionary_set_uint64(m, "kMessageId", id);
    if (args) qpc_dictionary_set_value(m, "kMessageArgs", args);
    return m;
}

// Reports the simulated radio's power and connection changes to the service.
struct RadioFollower final : CentralManagerDelegate {
    std::weak_ptr<CoexistenceClient> client;
    std::vector<std::string> connected;
    void centralManagerDidUpdateState(CentralManager& central) override {
        if (auto c = client.lock()) c->reportPower(central.state() == ManagerState::PoweredOn);
        if (central.state() != ManagerState::PoweredOn) connected.clear();
    }
    void centralManagerDidUpdatePeripheralConnectionState(CentralManager&, const Peripheral& p) override {
        auto c = client.lock();
        if (!c) return;
        std::string address = p.identifier.string();
        auto now = simulator::connectedPeripherals();
        bool isConnected = std::any_of(now.begin(), now.end(), [&](const Peripheral& q) { return q.identifier == p.identifier; });
        auto known = std::find(connected.begin(), connected.end(), address);
        if (isConnected && known == connected.end()) {
            connected.push_back(address);
            c->reportConnection(address, 1, 0, true);
        } else if (!isConnected && known != connected.end()) {
            connected.erase(known);
            c->reportConnection(address, 1, 0, false);
        }
    }
};

}  // namespace

CoexistenceClient::CoexistenceClient(dispatch::QueuePtr queue) : queue_(std::move(queue)) {}

CoexistenceClient::~CoexistenceClient() {
    if (connection_) qpc_connection_cancel(connection_);
}

std::shared_ptr<CoexistenceClient> CoexistenceClient::connect(dispatch::QueuePtr queue) {
    if (!queue) queue = dispatch::Queue::main();
    std::shared_ptr<CoexistenceClient> client(new CoexistenceClient(queue));
    client->connection_ = qpc_connection_create_mach_service(kCoexistenceServiceName, queue, 0);
    if (!client->connection_) return nullptr;
    std::weak_ptr<CoexistenceClient> weak = client;
    qpc_connection_set_event_handler(client->connection_, [weak](qpc_object_t event) {
        if (auto self = weak.lock()) self->received(event);
    });
    qpc_connection_resume(client->connection_);
    qpc_object_t args = qpc_dictionary_create();
    qpc_dictionary_set_int64(args, "kCXNRegisterProcess_ProcessId", kCoexistenceClientKind);
    client->send(1, args);
    return client;
}

void CoexistenceClient::received(const qpc_object_t& event) {
    std::lock_guard l(m_);
    if (qpc_get_type(event) == Type::Dictionary) applyCoexistenceCommand(commands_, event);
    else closed_ = true;
}

void CoexistenceClient::send(uint64_t id, const qpc_object_t& args) {
    if (connection_) qpc_connection_send_message(connection_, message(id, args));
}

void CoexistenceClient::reportPower(bool on) {
    qpc_object_t args = qpc_dictionary_create();
    qpc_dictionary_set_uint64(args, "kCXNBTLocalDeviceState", on ? 1 : 0);
    send(506, args);
}

void CoexistenceClient::reportConnection(const std::string& address, uint64_t serviceId, uint8_t role, bool connected) {
    qpc_object_t args = qpc_dictionary_create();
    qpc_dictionary_set_uint64(args, "kCXNBTConnectionConfiguration_EventId", connected ? 11 : 12);
    qpc_dictionary_set_uint64(args, "kCXNBTConnectionConfiguration_Result", 0);
    qpc_dictionary_set_string(args, "kCXNBTConnectionConfiguration_Address", address.c_str());
    qpc_dictionary_set_uint64(args, "kCXNBTConnectionConfiguration_ServiceId", serviceId);
    qpc_dictionary_set_uint64(args, "kCXNBTConnectionConfiguration_Role", role);
    send(500, args);
}

void CoexistenceClient::reportAudio(uint64_t type, uint64_t packetType, bool connected) {
    qpc_object_t args = qpc_dictionary_create();
    qpc_dictionary_set_uint64(args, "kCXNBTAudioConfiguration_Type", type);
    qpc_dictionary_set_uint64(args, "kCXNBTAudioConfiguration_PacketType", packetType);
    qpc_dictionary_set_uint64(args, "kCXNBTAudioConfiguration_ConnectionState", connected ? 1 : 0);
    send(501, args);
}

void CoexistenceClient::followRadio() {
    auto follower = std::make_shared<RadioFollower>();
    follower->client = weak_from_this();
    central_ = CentralManager::create(follower, queue_, {.showPowerAlert = false, .receiveSystemEvents = true});
    follower_ = follower;
    // The power as it is now, on the queue the changes arrive on.
    std::weak_ptr<CoexistenceClient> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock())
            if (self->central_) self->reportPower(self->central_->state() == ManagerState::PoweredOn);
    });
}

CoexistenceCommands CoexistenceClient::commands() const {
    std::lock_guard l(m_);
    return commands_;
}

bool CoexistenceClient::closed() const {
    std::lock_guard l(m_);
    return closed_;
}

void CoexistenceClient::disconnect() {
    if (connection_) qpc_connection_cancel(connection_);
    connection_.reset();
}

}  // namespace kestros::bt
