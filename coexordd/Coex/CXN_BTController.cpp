#include "coexordd/Coex/CXN_BTController.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_Message.h"
#include "coexordd/Coex/CXN_CellularController.h"
#include "coexordd/Coex/CXN_PolicyManager.h"
#include "coexordd/Platform/CXN_PlatformManager.h"
#include "kestros/bt/WakeDevice.h"

using namespace kestros::qpc;

namespace {

long long ll(uint64_t v) { return static_cast<long long>(v); }
unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

constexpr const char* kAddressKey = "kCXNBTConnectionConfiguration_Address";
// The policy manager's coexistence condition of Bluetooth.
constexpr int32_t kBTCoexCondition = 0;
// The stack's event and result numbers of a connection indication.
constexpr uint64_t kServiceConnected = 11;
constexpr uint64_t kServiceDisconnected = 12;
constexpr uint64_t kDisconnectCoexFailure = 307;

std::string addressOf(const qpc_object_t& args) {
    const char* a = qpc_dictionary_get_string(args, kAddressKey);
    return a ? std::string(a) : std::string();
}

qpc_object_t u64Array(std::initializer_list<uint64_t> values) {
    qpc_object_t a = qpc_array_create();
    for (uint64_t v : values) qpc_array_append_value(a, qpc_uint64_create(v));
    return a;
}

// The bytes of a data entry (at most limit); none when the entry is missing or not data.
bool readBytes(const qpc_object_t& args, const char* key, size_t limit, std::vector<uint8_t>* out, bool* present) {
    qpc_object_t v = qpc_dictionary_get_value(args, key);
    *present = v && qpc_get_type(v) == Type::Data;
    if (!*present) return false;
    size_t n = std::min(limit, qpc_data_get_length(v));
    const auto* p = static_cast<const uint8_t*>(qpc_data_get_bytes_ptr(v));
    out->assign(p, p + n);
    return n > 0;
}

std::string hexOf(const uint8_t* bytes, size_t n) {
    std::string text = "<";
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", bytes[i]);
        text += b;
        if (i % 4 == 3 && i + 1 < n) text += ' ';
    }
    return text + ">";
}

}  // namespace

// ---- one connected device ----

CXN_BTConnection::CXN_BTConnection(const std::string& address) : mAddress(address) {
    CXN_Logging::logLevel(COEX_Warning, "New BT connection with address %s", mAddress.c_str());
}

CXN_BTConnection::~CXN_BTConnection() {
    CXN_Logging::logLevel(COEX_Warning, "Releasing BT Connection Addr: %s", mAddress.c_str());
}

void CXN_BTConnection::updateConnectionInfo(const qpc_object_t& args) {
    mConnectedServices |= qpc_dictionary_get_uint64(args, "kCXNBTConnectionConfiguration_ServiceId");
    mDeviceType = qpc_dictionary_get_uint64(args, "kCXNBTConnectionConfiguration_DeviceType");
    mRole = static_cast<uint8_t>(qpc_dictionary_get_uint64(args, "kCXNBTConnectionConfiguration_Role"));
    mMode = static_cast<uint8_t>(qpc_dictionary_get_uint64(args, "kCXNBTConnectionConfiguration_Mode"));
    mConnTO = static_cast<uint16_t>(qpc_dictionary_get_uint64(args, "kCXNBTConnectionConfiguration_ConnTo"));
    mConnIntr = static_cast<uint16_t>(qpc_dictionary_get_uint64(args, "kCXNBTConnectionConfiguration_ConnIntrvl"));
    mLatency = static_cast<uint16_t>(qpc_dictionary_get_uint64(args, "kCXNBTConnectionConfiguration_Latncy"));
    ++mConnectedServicesCount;
}

void CXN_BTConnection::printInfo() const {
    CXN_Logging::logLevel(COEX_Detail,
                          "Address: %s Services: %llu (%d), Device Type: %llu, Role: %d, Mode: %d, Connection TimeOunt: "
                          "%d, Connection Intr: %d",
                          mAddress.c_str(), ull(mConnectedServices), int(mConnectedServicesCount), ull(mDeviceType),
                          int(mRole), int(mMode), int(mConnTO), int(mConnIntr));
}

std::string CXN_BTConnection::description() const {
    char text[256];
    std::snprintf(text, sizeof text,
                  "BDA: %s Services: %llu (%d), Device Type: %llu, Role: %d, Mode: %d, ConnTO: %d, Connection Intr: %d",
                  mAddress.c_str(), ull(mConnectedServices), int(mConnectedServicesCount), ull(mDeviceType), int(mRole),
                  int(mMode), int(mConnTO), int(mConnIntr));
    return text;
}

// ---- the controller ----

CXN_BTController::CXN_BTController() {
    mCurrentAFHMap.fill(0xFF);
    CXN_Logging::logLevel(COEX_Detail, "BTController Init");
}

CXN_BTController::~CXN_BTController() {
    CXN_Logging::logLevel(COEX_Detail, "BTController Dealloc");
    if (mBTWake > 0) {
        CXN_Logging::logLevel(COEX_Trace, "Letting BT go to sleep.");
        kestros::bt::closeWakeDevice(mBTWake);
        mBTWake = 0;
    }
    mBTConnection.clear();
}

void CXN_BTController::handleMessage(const qpc_object_t& message) {
    // A signed identifier is served as the session served it.
    uint64_t id = CXN_Message::idOf(message);
    CXN_Logging::logLevel(COEX_Trace, "BT controller received message-id %lld", ll(id));
    switch (id) {
    case kCXNBTConnectionConfigMessage: handleConnectionConfig(message); break;
    case kCXNBTAudioConfigMessage: handleAudioConfig(message); break;
    case kCXNBTScanStartMessage: handleScanStart(message); break;
    case kCXNBTScanStopMessage: handleScanStop(message); break;
    case kCXNBTLinkQualityMessage: handleLinkQaulity(message); break;
    case kCXNBTLTELinkQualityMessage: handleLTELinkQuality(message); break;
    case kCXNBTLocalDeviceStateMessage: handleLocalDeviceState(message); break;
    case kCXNBTAFHMapMessage: handelAFHMap(message); break;
    case kCXNBTRawRSSIMessage: handleRawRSSI(message); break;
    case kCXNBTAntennaResponseMessage: handleAntennaPreferenceBResponse(message); break;
    case kCXNBTAntennaSwitchMessage: handleAntennaSwitchNotification(message); break;
    default: CXN_Logging::logLevel(COEX_Error, "BT controller dropping message-id %lld", ll(id)); break;
    }
}

void CXN_BTController::handleConnectionConfig(const qpc_object_t& message) {
    qpc_object_t args = qpc_dictionary_get_dictionary(message, kCXNMessageArgs);
    uint64_t event = qpc_dictionary_get_uint64(args, "kCXNBTConnectionConfiguration_EventId");
    uint64_t result = qpc_dictionary_get_uint64(args, "kCXNBTConnectionConfiguration_Result");
    CXN_Logging::logLevel(COEX_Trace, "Received BT connection indication, event Type %llu, result %llu", ull(event),
                          ull(result));
    if (event == kServiceDisconnected) {
        if (result == kDisconnectCoexFailure) CXN_PolicyManagerSingleton().handleErrorReport(kBTCoexCondition);
        removeBTConnection(args);
    } else if (event == kServiceConnected && result == 0) {
        addBTConnection(args);
    }
    CXN_PolicyManagerSingleton().updateControllerState(kCXNBTConnectionConfigMessage);
}

void CXN_BTController::handleAudioConfig(const qpc_object_t& message) {
    qpc_object_t args = qpc_dictionary_get_dictionary(message, kCXNMessageArgs);
    {
        std::lock_guard lock(mControllerLock);
        mAudioConfig = args ? qpc_copy(args) : nullptr;
    }
    if (args)
        CXN_Logging::logLevel(COEX_Info, "Audio config: role %llu, state: %llu, type: %llu, packet type: %llu",
                              ull(qpc_dictionary_get_uint64(args, "kCXNBTAudioConfiguration_Role")),
                              ull(qpc_dictionary_get_uint64(args, "kCXNBTAudioConfiguration_ConnectionState")),
                              ull(qpc_dictionary_get_uint64(args, "kCXNBTAudioConfiguration_Type")),
                              ull(qpc_dictionary_get_uint64(args, "kCXNBTAudioConfiguration_PacketType")));
    CXN_PolicyManagerSingleton().updateControllerState(kCXNBTAudioConfigMessage);
}

void CXN_BTController::handleLTELinkQuality(const qpc_object_t& message) {
    qpc_object_t args = qpc_dictionary_get_dictionary(message, kCXNMessageArgs);
    CXN_Logging::logLevel(COEX_Info, "Received BT LTE LinkQuality Message");
    uint64_t type = qpc_dictionary_get_uint64(args, "kCXNBTLTELinkQuality_Type");
    CXN_Logging::logLevel(COEX_Info, "Link Quality Type = %d", int(type));
    qpc_object_t map = qpc_dictionary_get_array(args, "kCXNBTLTELinkQuality_ChannelMap");
    if (!map) {
        CXN_Logging::logLevel(COEX_Error, "Error getting Channel Map array");
        return;
    }
    size_t count = qpc_array_get_count(map);
    CXN_Logging::logLevel(COEX_Info, "Link Quality Type = %d, Channel Map Count = %d", int(type), int(count));
    static const char* const kLabels[] = {
        nullptr,
        " Average RSSI - LTE TX ACTIVE",
        " Average RSSI - LTE TX NOT-ACTIVE",
        " Rx Error Count - LTE Tx ACTIVE",
        " Rx Total Count - LTE Tx ACTIVE",
        " Rx Error Count - LTE Tx NOT-ACTIVE",
        " Rx Total Count - LTE Tx NOT-ACTIVE",
        "Tx Rexmit Count - LTE Tx ACTIVE",
        "Tx Total Count - LTE Tx ACTIVE",
        "Tx Rexmit Count - LTE Tx NOT-ACTIVE",
        "Tx Total Count - LTE Tx NOT-ACTIVE",
        " Background RSSI - LTE TX NOT-ACTIVE",
    };
    if (type >= 1 && type <= 11) CXN_Logging::logLevel(COEX_Info, "%s", kLabels[type]);
    else CXN_Logging::logLevel(COEX_Info, " Invalid Link Quality Type Message %d", int(type));
    bool counts = type >= 3 && type <= 10;
    bool rssi = type == 1 || type == 2 || type == 11;
    if (!counts && !rssi) return;
    // The values are formatted only when the line would be written.
    if (!CXN_Logging::checkLevelEnabled(COEX_Info)) return;
    std::string line;
    size_t first = 0;
    char cell[32];
    for (size_t i = 0; i < count; ++i) {
        uint64_t v = qpc_uint64_get_value(qpc_array_get_value(map, i));
        if (counts) {
            if (v == 65535) std::snprintf(cell, sizeof cell, "  .  ");
            else std::snprintf(cell, sizeof cell, " %3lld ", ll(v));
        } else {
            if (v == 128) std::snprintf(cell, sizeof cell, "  .  ");
            else std::snprintf(cell, sizeof cell, "-%3lld ", ll(v));
        }
        line += cell;
        if (i % 8 == 7 || i + 1 == count) {
            CXN_Logging::logLevel(COEX_Info, "Channel [%2d - %2d]: %s", int(first), int(i), line.c_str());
            line.clear();
            first = i + 1;
        }
    }
}

void CXN_BTController::handleLocalDeviceState(const qpc_object_t& message) {
    qpc_object_t args = qpc_dictionary_get_dictionary(message, kCXNMessageArgs);
    if (!args) {
        CXN_Logging::logLevel(COEX_Error, "Error Getting Args");
        return;
    }
    uint64_t state = qpc_dictionary_get_uint64(args, "kCXNBTLocalDeviceState");
    if (state != 0) {
        setBtPowerState(true);
    } else {
        setBtPowerState(false);
        resetOnPowerOff();
    }
    CXN_Logging::logLevel(COEX_Info, "BT Power State Changed to: %d", int(mBtPowerState));
    CXN_PolicyManagerSingleton().updateControllerState(kCXNBTLocalDeviceStateMessage);
}

void CXN_BTController::resetOnPowerOff() {
    mScanState = 0;
    {
        std::lock_guard lock(mControllerLock);
        mAudioConfig = nullptr;
    }
    mCurrentRole = 3;
    mRequestedRole = 255;
    mCurrentAFHMap.fill(0xFF);
    setDefaultAntenna(4);
    setCurrentAntennaConfig(4);
    setAntennaUpdates(false);
    setRssiOffsetConfigured(false);
    mCurrentMWSEnable = false;
    setBtWCI2State(false);
}

void CXN_BTController::handelAFHMap(const qpc_object_t& message) {
    qpc_object_t args = qpc_dictionary_get_dictionary(message, kCXNMessageArgs);
    if (!args) {
        CXN_Logging::logLevel(COEX_Error, "Error Getting Args");
        return;
    }
    if (CXN_Logging::checkLevelEnabled(COEX_Info))
        CXN_Logging::logLevel(COEX_Info, "Received AFH Map Message %s", qpc_copy_description(args).c_str());
    CXN_Logging::logLevel(COEX_Info, "Received AFH Mode %d", int(qpc_dictionary_get_uint64(args, "kCXNBTAFHMode")));
    std::vector<uint8_t> bytes;
    bool present = false;
    if (!readBytes(args, "kCXNBTAFHBDA", 6, &bytes, &present)) {
        CXN_Logging::logLevel(COEX_Error, present ? "Error Getting BDA" : "Invalid BDA Obj");
        return;
    }
    if (!readBytes(args, "kCXNBTAFHChannelMap", kCXNBTAFHMapLength, &bytes, &present)) {
        CXN_Logging::logLevel(COEX_Error, present ? "Error Getting afhMap" : "Invalid Map Obj");
        return;
    }
    printAFHMap(bytes.data(), bytes.size());
}

void CXN_BTController::handleRawRSSI(const qpc_object_t& message) {
    qpc_object_t args = qpc_dictionary_get_dictionary(message, kCXNMessageArgs);
    if (!args) {
        CXN_Logging::logLevel(COEX_Error, "Error Getting Args");
        return;
    }
    if (CXN_Logging::checkLevelEnabled(COEX_Info))
        CXN_Logging::logLevel(COEX_Info, "Received RAW RSSI Message %s", qpc_copy_description(args).c_str());
    uint64_t raw = qpc_dictionary_get_uint64(args, "kCXNBTRAWRSSI");
    CXN_Logging::logLevel(COEX_Info, "Received RSSI -%d\n", int(128 - (raw & 0x7F)));
    std::vector<uint8_t> bda;
    bool present = false;
    if (!readBytes(args, "kCXNBTRSSIBDA", 6, &bda, &present)) {
        CXN_Logging::logLevel(COEX_Error, present ? "Error Getting BDA" : "Invalid BDA Obj");
        return;
    }
    bda.resize(6, 0);
    CXN_Logging::logLevel(COEX_Info, "RSSI BDA = %2x:%2x:%2x:%2x:%2x:%2x\n", bda[0], bda[1], bda[2], bda[3], bda[4], bda[5]);
}

void CXN_BTController::handleAntennaPreferenceBResponse(const qpc_object_t& message) {
    CXN_Logging::logLevel(COEX_Detail, "Received BT Antenna PreferenceB Response");
    qpc_object_t args = qpc_dictionary_get_dictionary(message, kCXNMessageArgs);
    if (!args) return;
    int32_t action = static_cast<int32_t>(qpc_dictionary_get_uint64(args, "kCXNBTAntennaAction"));
    uint64_t status = qpc_dictionary_get_uint64(args, "kCXNBTStatus");
    uint64_t current = qpc_dictionary_get_uint64(args, "kCXNBTCurrentAntenna");
    uint64_t previous = qpc_dictionary_get_uint64(args, "kCXNBTPreviousAntenna");
    CXN_Logging::logLevel(COEX_Detail, "Status=%ld, Action=%d, CurrentAnt: %ld, PreviousAnt: %ld", long(status), int(action),
                          long(current), long(previous));
    if (action != 0) return;
    if (auto reply = apiReply()) {
        setApiReply(nullptr);
        reply(static_cast<int32_t>(current));
    }
}

void CXN_BTController::handleAntennaSwitchNotification(const qpc_object_t& message) {
    CXN_Logging::logLevel(COEX_Trace, "Received BT Antenna Switch Notification");
    qpc_object_t args = qpc_dictionary_get_dictionary(message, kCXNMessageArgs);
    if (!args) return;
    int32_t current = static_cast<int32_t>(qpc_dictionary_get_uint64(args, "kCXNBTCurrentAntenna"));
    int32_t handle = static_cast<int32_t>(qpc_dictionary_get_uint64(args, "kCXNBTConnectionHandle"));
    CXN_Logging::logLevel(COEX_Info, "Handle: 0x%x Current Antenna: %d", unsigned(handle), int(current));
    if (auto reply = apiAntennaUpdateReply()) reply(current, handle);
}

// ---- queries ----

int CXN_BTController::getBTState() {
    int state = !mBtPowerState ? 0 : mBTConnection.empty() ? 1 : 2;
    CXN_Logging::logLevel(COEX_Trace, "BT Power = %d Connections are: %d", int(mBtPowerState), int(mBTConnection.size()));
    return state;
}

int CXN_BTController::getAudioConnectionType() {
    std::lock_guard lock(mControllerLock);
    if (!mAudioConfig) return 0;
    uint64_t type = qpc_dictionary_get_uint64(mAudioConfig, "kCXNBTAudioConfiguration_Type");
    uint64_t packet = qpc_dictionary_get_uint64(mAudioConfig, "kCXNBTAudioConfiguration_PacketType");
    uint64_t state = qpc_dictionary_get_uint64(mAudioConfig, "kCXNBTAudioConfiguration_ConnectionState");
    if (state == 0) return 0;
    switch (type) {
    case 1: return packet == 0 ? 1 : packet == 2 ? 2 : 3;
    case 2: return 4;
    case 3: return 5;
    default: return 0;
    }
}

int CXN_BTController::getBTRole() const {
    if (mBTConnection.empty()) return 3;
    if (mBTConnection.size() == 1) return mBTConnection.front()->getRole() != 0 ? 1 : 0;
    for (const auto& c : mBTConnection)
        if (c->getRole() != 0) return 2;
    return 0;
}

// ---- connection records ----

void CXN_BTController::addBTConnection(const qpc_object_t& args) {
    if (!qpc_dictionary_get_string(args, kAddressKey)) {
        CXN_Logging::logLevel(COEX_Error, "Nil BD address in addBTConnection");
        return;
    }
    std::string address = addressOf(args);
    if (CXN_BTConnection* c = getBTConnectionWithID(address)) {
        c->updateConnectionInfo(args);
    } else {
        auto record = std::make_unique<CXN_BTConnection>(address);
        CXN_Logging::logLevel(COEX_Detail, "Adding New BT Connection");
        record->updateConnectionInfo(args);
        mBTConnection.push_back(std::move(record));
    }
    printBTConnInfo();
}

void CXN_BTController::removeBTConnection(const qpc_object_t& args) {
    if (!qpc_dictionary_get_string(args, kAddressKey)) {
        CXN_Logging::logLevel(COEX_Error, "Nil address in removeBTConnection");
        return;
    }
    std::string address = addressOf(args);
    auto it = std::find_if(mBTConnection.begin(), mBTConnection.end(),
                           [&](const auto& c) { return c->getAddress() == address; });
    if (it != mBTConnection.end()) {
        (*it)->manageServiceDisconnection();
        if ((*it)->getServiceCount() == 0) {
            CXN_Logging::logLevel(COEX_Detail, "Removing BT Connection %s", (*it)->description().c_str());
            mBTConnection.erase(it);
        }
    }
    if (mBTConnection.empty()) mCurrentRole = 3;
    printBTConnInfo();
}

CXN_BTConnection* CXN_BTController::getBTConnectionWithID(const std::string& address) {
    for (auto& c : mBTConnection)
        if (c->getAddress() == address) return c.get();
    return nullptr;
}

void CXN_BTController::printBTConnInfo() const {
    CXN_Logging::logLevel(COEX_Detail, "Active BT Connections: %lu", static_cast<unsigned long>(mBTConnection.size()));
    if (!CXN_Logging::checkLevelEnabled(COEX_Detail)) return;
    for (const auto& c : mBTConnection) c->printInfo();
}

void CXN_BTController::printAFHMap(const uint8_t* map, size_t length) const {
    if (!CXN_Logging::checkLevelEnabled(COEX_Detail)) return;
    for (size_t j = 0; j < length; ++j) {
        std::string cells;
        for (int i = 0; i < 8; ++i) {
            char cell[8];
            std::snprintf(cell, sizeof cell, "  %c  ", (map[j] >> i) & 1 ? 'X' : '.');
            cells += cell;
        }
        CXN_Logging::logLevel(COEX_Detail, "AFH Map [%2d - %2d]: %s", int(8 * j), int(8 * j + 8), cells.c_str());
    }
}

// ---- commands ----

void CXN_BTController::updatePreferredAFHMap(const std::vector<uint8_t>& map) {
    // A short map would be read past its end; the map last sent stays in force.
    if (map.size() < kCXNBTAFHMapLength) {
        CXN_Logging::logLevel(COEX_Error, "AFH map of %lu bytes is too short, keeping the current map",
                              static_cast<unsigned long>(map.size()));
        return;
    }
    if (std::equal(mCurrentAFHMap.begin(), mCurrentAFHMap.end(), map.begin())) {
        CXN_Logging::logLevel(COEX_Detail, "AFH Already set");
        return;
    }
    printAFHMap(mCurrentAFHMap.data(), mCurrentAFHMap.size());
    if (CXN_Logging::checkLevelEnabled(COEX_Info))
        CXN_Logging::logLevel(COEX_Info, "AFH Needs update to: %s", hexOf(map.data(), map.size()).c_str());
    std::copy_n(map.begin(), kCXNBTAFHMapLength, mCurrentAFHMap.begin());
    printAFHMap(mCurrentAFHMap.data(), mCurrentAFHMap.size());
    setBTChannelMap(mCurrentAFHMap);
}

void CXN_BTController::setBTChannelMap(const CXN_BTAFHMap& map) {
    sendMessage(kCXNBTSetAFHMapCommand, qpc_data_create(map.data(), map.size()));
}

void CXN_BTController::updatePreferredRole(uint8_t preferredRole) {
    CXN_Logging::logLevel(COEX_Info, "Preferred Role = %d (%d)", int(preferredRole), int(mRequestedRole));
    if (!isBTRoleSwitchRequired(preferredRole)) return;
    CXN_Logging::logLevel(COEX_Info, "Role Needs update to %d", int(preferredRole));
    requestRoleSwitch(preferredRole);
}

bool CXN_BTController::isBTRoleSwitchRequired(uint8_t preferredRole) {
    mCurrentRole = static_cast<uint8_t>(getBTRole());
    bool required = (mCurrentRole == 0 || mCurrentRole == 1) && preferredRole != mCurrentRole &&
                    preferredRole != mRequestedRole;
    if (required)
        CXN_Logging::logLevel(COEX_Detail, "(Requested Was: %d) Role Switch requried from current role %d Preferred =%d",
                              int(mRequestedRole), int(mCurrentRole), int(preferredRole));
    else
        CXN_Logging::logLevel(COEX_Detail, " Not requesting Role Switch : Current = %d, Prefered = %d, Requested = %d",
                              int(mCurrentRole), int(preferredRole), int(mRequestedRole));
    return required;
}

void CXN_BTController::requestRoleSwitch(uint8_t role) {
    if (mBTConnection.empty()) {
        CXN_Logging::logLevel(COEX_Detail, "No connection not requesting newRole: %d", int(role));
        return;
    }
    CXN_Logging::logLevel(COEX_Detail, "RS Request preferredRole = %d", int(role));
    sendMessage(kCXNBTRoleSwitchCommand, qpc_uint64_create(role));
    mRequestedRole = role;
}

void CXN_BTController::configureWCI2(bool on) {
    if (on == mBtWCI2State) return;
    setBtWCI2State(on);
    uint64_t value = on ? 255 : 0;
    CXN_Logging::logLevel(COEX_Trace, "ConfigureWCI2 mode : RX=%lld, TX=%lld", ll(value), ll(value));
    qpc_object_t args = qpc_dictionary_create();
    qpc_dictionary_set_uint64(args, "kCXNBTSetWCI2Mode_ReceiveMessage", value);
    qpc_dictionary_set_uint64(args, "kCXNBTSetWCI2Mode_SendMessage", value);
    sendMessage(kCXNBTSetWCI2ModeCommand, args);
}

void CXN_BTController::setLocalDeviceState(bool on) {
    CXN_Logging::logLevel(COEX_Trace, "Set BT local device state %s", on ? "ON" : "OFF");
    sendMessage(kCXNBTSetLocalDeviceStateCommand, qpc_uint64_create(on ? 1 : 0));
}

qpc_object_t CXN_BTController::createChannelParameters(const CXN_BasebandSource* s) const {
    uint64_t enable = s ? 1 : 0;
    CXN_Logging::logLevel(COEX_Trace, "Creating MWS_ChannelParameter: %d", int(enable));
    auto truncated = [](double v) { return static_cast<uint64_t>(v); };
    qpc_object_t p = qpc_dictionary_create();
    qpc_dictionary_set_uint64(p, "kCXNBTSetMWSChannelParameters_Enable", enable);
    qpc_dictionary_set_uint64(p, "kCXNBTSetMWSChannelParameters_RxCenterFrequency", s ? truncated(s->dlCenterFreq()) : 0);
    qpc_dictionary_set_uint64(p, "kCXNBTSetMWSChannelParameters_TxCenterFrequency",
                              s ? truncated(s->cachedULCenterFreq()) : 0);
    qpc_dictionary_set_uint64(p, "kCXNBTSetMWSChannelParameters_RxChannelBandwidth", s ? truncated(s->dlBandwidth()) : 0);
    qpc_dictionary_set_uint64(p, "kCXNBTSetMWSChannelParameters_TxChannelBandwidth",
                              s ? truncated(s->cachedULBandwidth()) : 0);
    qpc_dictionary_set_uint64(p, "kCXNBTSetMWSChannelParameters_Type", s ? static_cast<uint64_t>(s->mwsChannelType()) : 0);
    return p;
}

void CXN_BTController::updateMWSChannelParameters(const CXN_BasebandSource* s) {
    bool enable = s != nullptr;
    if (!enable && !mCurrentMWSEnable) {
        CXN_Logging::logLevel(COEX_Detail, "MWS already disabled");
        return;
    }
    double ulFreq = s ? s->cachedULCenterFreq() : 0, ulBw = s ? s->cachedULBandwidth() : 0;
    double dlFreq = s ? s->dlCenterFreq() : 0, dlBw = s ? s->dlBandwidth() : 0;
    if (enable && mCurrentMWSEnable && ulFreq == btMWSUlCenterFreq() && ulBw == btMWSUlBandwidth() &&
        dlFreq == btMWSDlCenterFreq() && dlBw == btMWSDlBandwidth()) {
        CXN_Logging::logLevel(COEX_Detail, "Same MWS Enabled - NOT Updtaing");
        return;
    }
    CXN_Logging::logLevel(COEX_Detail, "MWS needs Enabling - Something Changed");
    setBtMWSUlCenterFreq(ulFreq);
    setBtMWSUlBandwidth(ulBw);
    setBtMWSDlCenterFreq(dlFreq);
    setBtMWSDlBandwidth(dlBw);
    mCurrentMWSEnable = enable;
    sendMessage(kCXNBTSetMWSChannelParametersCommand, createChannelParameters(s));
}

qpc_object_t CXN_BTController::createBTHCIExternalFrameConfigParams(const CXN_BasebandSource*) const {
    const coexordd::CXN_PlatformManager* platform = &CXN_PolicyManagerSingleton().getPlatformInfo();
    qpc_object_t p = qpc_dictionary_create();
    qpc_dictionary_set_uint64(p, "kCXNBTSetMWSExternalConfig_ExtFrameDuration", 10000);
    qpc_dictionary_set_int64(p, "kCXNBTSetMWSExternalConfig_ExtFrameSyncAssertOffset",
                             platform->cxoWCI2FrameSyncAssertOffset());
    qpc_dictionary_set_uint64(p, "kCXNBTSetMWSExternalConfig_ExtFrameSyncAssertJitter",
                              platform->cxoWCI2FrameSyncAssertJitter());
    qpc_dictionary_set_uint64(p, "kCXNBTSetMWSExternalConfig_ExtNumPeriods", 1);
    qpc_dictionary_set_value(p, "kCXNBTSetMWSExternalConfig_ExtPeriodDuration", u64Array({10000}));
    qpc_dictionary_set_value(p, "kCXNBTSetMWSExternalConfig_ExtPeriodType", u64Array({2}));
    return p;
}

void CXN_BTController::configureWCI2Nudging(const CXN_BasebandSource* source) {
    if (!source) return;
    qpc_object_t config = createBTHCIExternalFrameConfigParams(source);
    if (mBtMWSFrameConfig && qpc_equal(mBtMWSFrameConfig, config)) {
        CXN_Logging::logLevel(COEX_Detail, "Same FrameConfig - NOT Updtaing");
        return;
    }
    mBtMWSFrameConfig = qpc_copy(config);
    CXN_Logging::logLevel(COEX_Detail, "Updating FrameConfig");
    sendMessage(kCXNBTSetMWSExternalConfigCommand, config);
}

void CXN_BTController::configureMWSSignaling() {
    qpc_object_t p = qpc_dictionary_create();
    qpc_dictionary_set_int64(p, "kCXNBTSetMWSSignaling_MWSRxAssertOffset", -40);
    qpc_dictionary_set_uint64(p, "kCXNBTSetMWSSignaling_MWSRxAssertJitter", 4);
    qpc_dictionary_set_uint64(p, "kCXNBTSetMWSSignaling_MWSRxDeAssertJitter", 4);
    qpc_dictionary_set_int64(p, "kCXNBTSetMWSSignaling_MWSTxAssertOffset", -50);
    qpc_dictionary_set_uint64(p, "kCXNBTSetMWSSignaling_MWSTxAssertJitter", 4);
    qpc_dictionary_set_int64(p, "kCXNBTSetMWSSignaling_MWSTxDeAssertOffset", -50);
    qpc_dictionary_set_uint64(p, "kCXNBTSetMWSSignaling_MWSTxDeAssertJitter", 4);
    qpc_dictionary_set_int64(p, "kCXNBTSetMWSSignaling_MWSPatternAssertOffset", 0);
    qpc_dictionary_set_uint64(p, "kCXNBTSetMWSSignaling_MWSPatternAssertJitter", 0);
    qpc_dictionary_set_int64(p, "kCXNBTSetMWSSignaling_MWSInactivityAssertOffset", 6790);
    qpc_dictionary_set_uint64(p, "kCXNBTSetMWSSignaling_MWSInactivityAssertJitter", 192);
    qpc_dictionary_set_int64(p, "kCXNBTSetMWSSignaling_MWSScanFrequencyAssertOffset", 0);
    qpc_dictionary_set_uint64(p, "kCXNBTSetMWSSignaling_MWSScanFrequencyAssertJitter", 0);
    qpc_dictionary_set_uint64(p, "kCXNBTSetMWSSignaling_MWSPriorityAssertOffsetRequest", 500);
    sendMessage(kCXNBTSetMWSSignalingCommand, p);
}

void CXN_BTController::keepBTAwake(bool on) {
    if (on) {
        if (mBTWake > 0) return;
        CXN_Logging::logLevel(COEX_Info, "Keeping BT awake.");
        // A failed open stays stored (-1), so the next request tries again.
        int fd = kestros::bt::openWakeDevice();
        if (fd == 0) {
            // 0 stands for "not held": a descriptor 0 would never be closed.
            int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
            kestros::bt::closeWakeDevice(fd);
            fd = moved;
        }
        mBTWake = fd;
        if (mBTWake < 0)
            CXN_Logging::logLevel(COEX_Error, "Cannot open the BT wake device %s: %s", kestros::bt::wakeDevicePath().c_str(),
                                  std::strerror(errno));
    } else {
        if (mBTWake < 1) return;
        CXN_Logging::logLevel(COEX_Trace, "Letting BT go to sleep.");
        kestros::bt::closeWakeDevice(mBTWake);
        mBTWake = 0;
    }
}

void CXN_BTController::sendAntennaAction(uint64_t action, std::initializer_list<std::pair<const char*, int32_t>> values) {
    qpc_object_t p = qpc_dictionary_create();
    qpc_dictionary_set_uint64(p, "kCXNBTAntennaAction", action);
    // The 32-bit values go out as unsigned, widened to 64 bits.
    for (const auto& [key, v] : values) qpc_dictionary_set_uint64(p, key, static_cast<uint32_t>(v));
    sendMessage(kCXNBTAntennaCommand, p);
}

void CXN_BTController::getCurrentBTAntennaSetting() { sendAntennaAction(0, {}); }

void CXN_BTController::getCurrentBTAntennaSettingWithReply(std::function<void(int32_t)> reply) {
    if (apiReply()) {
        if (reply) reply(255);
        return;
    }
    setApiReply(std::move(reply));
    sendAntennaAction(0, {});
}

void CXN_BTController::configureBTAntennaUpdatesWithReply(bool on, std::function<void(int32_t, int32_t)> reply) {
    setApiAntennaUpdateReply(on ? std::move(reply) : nullptr);
    configureBTAntennaUpdates(on);
}


void CXN_BTController::configureBTAntennaUpdates(bool on) {
    if (!mBtPowerState) {
        CXN_Logging::logLevel(COEX_Error, "BT OFF not setting update: %d", int(on));
        return;
    }
    if (on == mAntennaUpdates) return;
    setAntennaUpdates(on);
    CXN_Logging::logLevel(COEX_Info, "Configuring for Antenna updates: %d", int(on));
    sendAntennaAction(3, {{"kCXNBTAntennaConfiguration", on ? 1 : 0}});
}

void CXN_BTController::setBTAntennaSelectionPolicy(int32_t policy, int32_t param1, int32_t param2) {
    if (!mBtPowerState) {
        CXN_Logging::logLevel(COEX_Error, "BT OFF not setting antenna selection policy antennaConfig(%d)", int(policy));
        return;
    }
    if (policy == mCurrentAntennaConfig) return;
    CXN_Logging::logLevel(COEX_Info, "Setting BT Antenna Policy: %d", int(policy));
    setCurrentAntennaConfig(policy);
    sendAntennaAction(1, {{"kCXNBTAntennaConfiguration", policy}});
    if (policy == 2) {
        CXN_Logging::logLevel(COEX_Info, "Configure WCI2 Antenna Policy: Param1(%d) Param2(%d)", int(param1), int(param2));
        sendAntennaAction(4, {{"kCXNBTAntennaParam1", param1}, {"kCXNBTAntennaParam2", param2}});
    }
}

void CXN_BTController::setDefaultBTAntenna(int32_t antenna) {
    if (!mBtPowerState) {
        CXN_Logging::logLevel(COEX_Error, "BT OFF not setting default antenna antennaConfig(%d)", int(antenna));
        return;
    }
    if (antenna == mDefaultAntenna) return;
    if (antenna != 0 && antenna != 1) {
        CXN_Logging::logLevel(COEX_Error, "Trying to set default BT antenna to invalid antennaConfig(%d)", int(antenna));
        return;
    }
    CXN_Logging::logLevel(COEX_Info, "Setting Default BT Antenna :%d", int(antenna));
    setDefaultAntenna(antenna);
    sendAntennaAction(2, {{"kCXNBTAntennaConfiguration", antenna}});
}

void CXN_BTController::setAntennaRSSIOffset() {
    if (!mBtPowerState || mRssiOffsetConfigured) return;
    setRssiOffsetConfigured(true);
    CXN_Logging::logLevel(COEX_Info, "Setting BT Antenna Offsets: %d, %d", 15, 0);
    sendAntennaAction(5, {{"kCXNBTAntennaParam1", 15}, {"kCXNBTAntennaParam2", 0}});
}

void CXN_BTController::setMWSScanFrequencyTable(const std::vector<std::pair<int64_t, int64_t>>& frequencies) {
    qpc_object_t table = qpc_array_create();
    for (const auto& [first, second] : frequencies)
        qpc_array_append_value(table, u64Array({static_cast<uint64_t>(first), static_cast<uint64_t>(second)}));
    qpc_object_t p = qpc_dictionary_create();
    qpc_dictionary_set_uint64(p, "kCXNBTNumScanFrequencies", frequencies.size());
    qpc_dictionary_set_value(p, "kCXNBTScanFrequencies", table);
    CXN_Logging::logLevel(COEX_Info, "Setting BT MWS Scan Freq Table");
    sendMessage(kCXNBTSetMWSScanFrequencyTableCommand, p);
}

void CXN_BTController::sendMessage(uint64_t messageId, qpc_object_t args) {
    qpc_object_t message = CXN_MakeMessage(messageId, args);
    const qpc_connection_t& c = connection();
    if (!c) {
        CXN_Logging::logLevel(COEX_Trace, "No QPC connection !");
        return;
    }
    CXN_Logging::logLevel(COEX_Trace, "Sending message id:%lld", ll(messageId));
    if (CXN_Logging::checkLevelEnabled(COEX_Detail))
        CXN_Logging::logLevel(COEX_Detail, "Sending Message :%s", qpc_copy_description(message).c_str());
    qpc_connection_send_message(c, message);
}

std::function<void(int32_t)> CXN_BTController::apiReply() const {
    std::lock_guard lock(mCallbackLock);
    return mApiReply;
}

void CXN_BTController::setApiReply(std::function<void(int32_t)> reply) {
    std::lock_guard lock(mCallbackLock);
    mApiReply = std::move(reply);
}

std::function<void(int32_t, int32_t)> CXN_BTController::apiAntennaUpdateReply() const {
    std::lock_guard lock(mCallbackLock);
    return mApiAntennaUpdateReply;
}

void CXN_BTController::setApiAntennaUpdateReply(std::function<void(int32_t, int32_t)> reply) {
    std::lock_guard lock(mCallbackLock);
    mApiAntennaUpdateReply = std::move(reply);
}

std::string CXN_BTController::description() const {
    char text[96];
    std::snprintf(text, sizeof text, "BT Power: %d Connections: %lu", int(mBtPowerState),
                  static_cast<unsigned long>(mBTConnection.size()));
    return text;
}
