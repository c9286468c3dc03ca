/*
 * Presents one cellular connection type to the network stack as an agent: its identity, its state
 * flags and its answer to a start request. A start passes the entitlement check first, then the
 * weakly held controller is taken and given the options, so false can mean a refusal, no
 * controller or the controller's own answer. The type is fixed at construction and travels as four
 * bytes, written by copyAgentData() and read back by agentFromData(). The UUID and the controller
 * share one mutex; the flags are atomics outside it.
 */
#include "QRM/Modules/Data/DataConnectionNetworkAgent.h"

#include "QRM/Modules/Data/DataConnectionAgent.h"
#include "QRM/Modules/Data/DataTypes.h"
#include "QRM/Source/Common/QRMLogModule.h"

namespace {

// Indexed directly by connection type, so the order must follow the enum. Too many entries fail to
// compile, but a missing one leaves a null pointer at the end, from which agentType() would build
// a std::string.
constexpr const char* kTypeTexts[kDataConnectionTotal] = {
    "Internet", "VVM", "MMS", "PushEmail", "WirelessModemTraffic", "WirelessModemAuthentication",
    "CellularDataPlanProvisioning", "Metrix", "DataTest", "OTAActivation", "3GVisoralTraffic",
    "3GVisoralAuthentication", "OMADM", "OTAInternet", "ZeroRated", "EntitlementTraffic", "InternalDataProbe",
    "3GVisoralAudio", "Em", "BootstrapProvisioning", "UT", "BootstrapRoamingInternetBypass"};

bool needsBootstrapEntitlement(int32_t type) {
    return type == kDataConnectionBootstrap || type == kDataConnectionBootstrapRoamingInternetBypass;
}

}  // namespace

DataConnectionNetworkAgent::DataConnectionNetworkAgent(int32_t connectionType) : connectionType_(connectionType) {}

const char* DataConnectionNetworkAgent::agentTypeFor(int32_t type) {
    return type >= 0 && type < kDataConnectionTotal ? kTypeTexts[type] : kBaseType;
}

std::shared_ptr<DataConnectionNetworkAgent> DataConnectionNetworkAgent::agentFromData(const std::vector<uint8_t>& data) {
    if (data.size() != 4) return nullptr;
    // Low byte first: 03 00 00 00 gives 3, and FF FF FF FF gives -1, which the range check
    // rejects. Each byte is widened to unsigned before the shift, since a top byte of 0x80 or more
    // would not fit a signed int after << 24.
    uint32_t raw = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                   static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    int32_t type = static_cast<int32_t>(raw);
    // The type later becomes 1 << type: a value from the stack's storage must name a connection.
    if (type < 0 || type >= kDataConnectionTotal) return nullptr;
    return std::make_shared<DataConnectionNetworkAgent>(type);
}

bool DataConnectionNetworkAgent::isPersistent() const { return connectionType_ == kDataConnectionInternet; }

void DataConnectionNetworkAgent::setDataAgent(std::weak_ptr<DataConnectionAgent> controller) {
    std::lock_guard<std::mutex> lock(mutex_);
    controller_ = std::move(controller);
}

void DataConnectionNetworkAgent::setAgentUUID(const kestros::UUID& uuid) {
    std::lock_guard<std::mutex> lock(mutex_);
    uuid_ = uuid;
}

kestros::UUID DataConnectionNetworkAgent::agentUUID() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return uuid_;
}

std::string DataConnectionNetworkAgent::agentDescription() const { return std::string("Telvane: ") + agentType(); }

std::vector<uint8_t> DataConnectionNetworkAgent::copyAgentData() const {
    // Must stay the exact inverse of agentFromData(), low byte first: type 12 is stored as 0C 00
    // 00 00.
    uint32_t v = static_cast<uint32_t>(connectionType_);
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

kestros::net::AgentFlags DataConnectionNetworkAgent::agentFlags() const {
    // Each flag is loaded on its own, so a setter running at the same time can leave a mix of old
    // and new values in the result.
    kestros::net::AgentFlags f;
    f.active = active_;
    f.userActivated = userActivated_;
    f.voluntary = voluntary_;
    f.networkProvider = networkProvider_;
    f.specificUseOnly = specificUseOnly_;
    return f;
}

bool DataConnectionNetworkAgent::allowStartAgentForOptions(const kestros::net::AgentStartOptions& options) {
    if (!needsBootstrapEntitlement(connectionType_)) return true;
    // Read from what the stack attached for the requesting process, never looked up again by pid:
    // the pid may have been reused since the request.
    std::optional<kestros::plist::Value> value = options.entitlement(kBootstrapEntitlement);
    // A missing entitlement, a value of another type and a plain false all end in the refusal
    // below.
    if (value && value->isBool() && value->boolValue()) return true;
    makeStaticLogger(kQRMLogModuleData).log(fku::level::kInfo,
                                 "NWAgent Bootstrap start forbidden as originating process is not entitled.");
    return false;
}

bool DataConnectionNetworkAgent::startAgentWithOptions(const kestros::net::AgentStartOptions& options) {
    // Checked again here, so a start does not depend on the caller having asked
    // allowStartAgentForOptions() before.
    if (!allowStartAgentForOptions(options)) return false;
    std::shared_ptr<DataConnectionAgent> controller;
    {
        // The lock covers only the step from weak to shared pointer. The controller is called
        // without it, so it may call setDataAgent() or setAgentUUID() on this agent without
        // deadlocking, and the shared pointer keeps it alive until the call returns.
        std::lock_guard<std::mutex> lock(mutex_);
        controller = controller_.lock();
    }
    return controller && controller->startDataAgentWithOptions(options);
}
