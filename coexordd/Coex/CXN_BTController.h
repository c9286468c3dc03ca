#pragma once

// The Bluetooth stack's controller (kind 4). It keeps what the coexistence policy needs to know of
// Bluetooth (power, the connected devices and their roles, the audio link), reports changes to the
// policy manager, and turns the manager's decisions into the stack's commands (1406 to 1422),
// each sent only when it differs from what was sent last; antenna commands only while powered.
// Everything runs on the server queue; commands leave from it directly, in call order.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "coexordd/Coex/CXN_Controller.h"
#include "coexordd/Platform/CXN_CoexPolicyContext.h"

// The baseband client's link as the MWS commands read it (the cellular controller).
class CXN_BasebandSource;

// Messages from the stack.
enum : uint64_t {
    kCXNBTConnectionConfigMessage = 500,
    kCXNBTAudioConfigMessage = 501,
    kCXNBTScanStartMessage = 502,
    kCXNBTScanStopMessage = 503,
    kCXNBTLinkQualityMessage = 504,
    kCXNBTLTELinkQualityMessage = 505,
    kCXNBTLocalDeviceStateMessage = 506,
    kCXNBTAFHMapMessage = 507,
    kCXNBTRawRSSIMessage = 508,
    kCXNBTAntennaResponseMessage = 510,
    kCXNBTAntennaSwitchMessage = 511,
};

// Commands to the stack.
enum : uint64_t {
    kCXNBTSetLocalDeviceStateCommand = 1406,
    kCXNBTRoleSwitchCommand = 1407,
    kCXNBTSetAFHMapCommand = 1408,
    kCXNBTSetMWSChannelParametersCommand = 1410,
    kCXNBTSetMWSExternalConfigCommand = 1411,
    kCXNBTSetMWSSignalingCommand = 1412,
    kCXNBTSetWCI2ModeCommand = 1413,
    kCXNBTAntennaCommand = 1421,
    kCXNBTSetMWSScanFrequencyTableCommand = 1422,
};

inline constexpr size_t kCXNBTAFHMapLength = 10;
using CXN_BTAFHMap = std::array<uint8_t, kCXNBTAFHMapLength>;

// One connected remote device, known by its address.
class CXN_BTConnection {
public:
    CXN_BTConnection() = default;
    explicit CXN_BTConnection(const std::string& address);
    ~CXN_BTConnection();
    CXN_BTConnection(const CXN_BTConnection&) = delete;
    CXN_BTConnection& operator=(const CXN_BTConnection&) = delete;

    // One connect event of one of the device's services.
    void updateConnectionInfo(const kestros::qpc::qpc_object_t& args);
    void manageServiceDisconnection() { --mConnectedServicesCount; }

    const std::string& getAddress() const { return mAddress; }
    uint64_t getDeviceType() const { return mDeviceType; }
    uint8_t getRole() const { return mRole; }
    uint8_t getMode() const { return mMode; }
    uint64_t getServices() const { return mConnectedServices; }
    uint16_t getServiceCount() const { return mConnectedServicesCount; }
    void printInfo() const;
    std::string description() const;

private:
    std::string mAddress;
    uint64_t mConnectedServices = 0;
    uint64_t mDeviceType = 0;
    uint8_t mRole = 0;
    uint8_t mMode = 0;
    uint16_t mConnTO = 0;
    uint16_t mConnIntr = 0;
    uint16_t mLatency = 0;
    uint16_t mConnectedServicesCount = 0;
};

class CXN_BTController : public CXN_RadioController, public coexordd::CXN_BTAntennaControl {
public:
    CXN_BTController();
    // Releases the wake device if Bluetooth is still held awake, so that a stack that goes away
    // does not keep the chip awake.
    ~CXN_BTController() override;

    void handleMessage(const kestros::qpc::qpc_object_t& message) override;
    void handleConnectionConfig(const kestros::qpc::qpc_object_t& message);
    void handleAudioConfig(const kestros::qpc::qpc_object_t& message);
    void handleScanStart(const kestros::qpc::qpc_object_t&) { mScanState = 1; }
    void handleScanStop(const kestros::qpc::qpc_object_t&) { mScanState = 0; }
    void handleLinkQaulity(const kestros::qpc::qpc_object_t&) {}
    void handleLTELinkQuality(const kestros::qpc::qpc_object_t& message);
    void handleLocalDeviceState(const kestros::qpc::qpc_object_t& message);
    void handelAFHMap(const kestros::qpc::qpc_object_t& message);
    void handleRawRSSI(const kestros::qpc::qpc_object_t& message);
    void handleAntennaPreferenceBResponse(const kestros::qpc::qpc_object_t& message);
    void handleAntennaSwitchNotification(const kestros::qpc::qpc_object_t& message);

    // Queries of the policy manager.
    int getBTState();
    int getAudioConnectionType();
    size_t getBTConnectionCount() const { return mBTConnection.size(); }
    int getBTRole() const;
    bool btPowerState() const { return mBtPowerState; }
    void setBtPowerState(bool on) { mBtPowerState = on; }

    // Commands of the policy manager.
    // A map shorter than 10 bytes is refused and the map last sent stays.
    void updatePreferredAFHMap(const std::vector<uint8_t>& map);
    void updatePreferredRole(uint8_t preferredRole);
    void configureWCI2(bool on);
    void setLocalDeviceState(bool on);
    void updateMWSChannelParameters(const CXN_BasebandSource* source);
    void configureWCI2Nudging(const CXN_BasebandSource* source);
    void configureMWSSignaling();
    void keepBTAwake(bool on);
    bool isBTRoleSwitchRequired(uint8_t preferredRole);
    void requestRoleSwitch(uint8_t role);
    void setBTChannelMap(const CXN_BTAFHMap& map);
    void getCurrentBTAntennaSetting();
    void getCurrentBTAntennaSettingWithReply(std::function<void(int32_t)> reply);
    void configureBTAntennaUpdates(bool on);
    void configureBTAntennaUpdatesWithReply(bool on, std::function<void(int32_t, int32_t)> reply);
    void setBTAntennaSelectionPolicy(int32_t policy, int32_t param1, int32_t param2) override;
    void setDefaultBTAntenna(int32_t antenna) override;
    void setAntennaRSSIOffset() override;
    void setMWSScanFrequencyTable(const std::vector<std::pair<int64_t, int64_t>>& frequencies);

    void addBTConnection(const kestros::qpc::qpc_object_t& args);
    void removeBTConnection(const kestros::qpc::qpc_object_t& args);
    CXN_BTConnection* getBTConnectionWithID(const std::string& address);
    void printAFHMap(const uint8_t* map, size_t length) const;
    void printBTConnInfo() const;

    // Sent from the calling queue at once (the base queues its sends).
    void sendMessage(uint64_t messageId, kestros::qpc::qpc_object_t args);
    std::string description() const override;

    // State the policy decisions read back.
    uint8_t scanState() const { return mScanState; }
    uint8_t currentRole() const { return mCurrentRole; }
    uint8_t requestedRole() const { return mRequestedRole; }
    const CXN_BTAFHMap& currentAFHMap() const { return mCurrentAFHMap; }
    bool currentMWSEnable() const { return mCurrentMWSEnable; }
    bool btWCI2State() const { return mBtWCI2State; }
    void setBtWCI2State(bool on) { mBtWCI2State = on; }
    bool antennaUpdates() const { return mAntennaUpdates; }
    void setAntennaUpdates(bool on) { mAntennaUpdates = on; }
    bool rssiOffsetConfigured() const { return mRssiOffsetConfigured; }
    void setRssiOffsetConfigured(bool on) { mRssiOffsetConfigured = on; }
    int32_t currentAntennaConfig() const { return mCurrentAntennaConfig; }
    void setCurrentAntennaConfig(int32_t c) { mCurrentAntennaConfig = c; }
    int32_t defaultAntenna() const { return mDefaultAntenna; }
    void setDefaultAntenna(int32_t a) { mDefaultAntenna = a; }
    int btWake() const { return mBTWake; }
    double btMWSUlCenterFreq() const { return mBtMWSUlCenterFreq; }
    void setBtMWSUlCenterFreq(double v) { mBtMWSUlCenterFreq = v; }
    double btMWSUlBandwidth() const { return mBtMWSUlBandwidth; }
    void setBtMWSUlBandwidth(double v) { mBtMWSUlBandwidth = v; }
    double btMWSDlCenterFreq() const { return mBtMWSDlCenterFreq; }
    void setBtMWSDlCenterFreq(double v) { mBtMWSDlCenterFreq = v; }
    double btMWSDlBandwidth() const { return mBtMWSDlBandwidth; }
    void setBtMWSDlBandwidth(double v) { mBtMWSDlBandwidth = v; }
    std::function<void(int32_t)> apiReply() const;
    void setApiReply(std::function<void(int32_t)> reply);
    std::function<void(int32_t, int32_t)> apiAntennaUpdateReply() const;
    void setApiAntennaUpdateReply(std::function<void(int32_t, int32_t)> reply);

private:
    void resetOnPowerOff();
    kestros::qpc::qpc_object_t createChannelParameters(const CXN_BasebandSource* source) const;
    kestros::qpc::qpc_object_t createBTHCIExternalFrameConfigParams(const CXN_BasebandSource* source) const;
    void sendAntennaAction(uint64_t action, std::initializer_list<std::pair<const char*, int32_t>> values);

    std::vector<std::unique_ptr<CXN_BTConnection>> mBTConnection;
    kestros::qpc::qpc_object_t mAudioConfig;  // under mControllerLock
    uint8_t mScanState = 0;
    int mBTWake = 0;
    uint8_t mCurrentRole = 3;
    uint8_t mRequestedRole = 255;
    CXN_BTAFHMap mCurrentAFHMap;
    bool mCurrentMWSEnable = false;
    kestros::qpc::qpc_object_t mBtMWSFrameConfig;
    bool mBtWCI2State = false;
    bool mBtPowerState = false;
    bool mAntennaUpdates = false;
    bool mRssiOffsetConfigured = false;
    int32_t mCurrentAntennaConfig = 4;
    int32_t mDefaultAntenna = 4;
    mutable std::mutex mCallbackLock;
    std::function<void(int32_t)> mApiReply;
    std::function<void(int32_t, int32_t)> mApiAntennaUpdateReply;
    std::atomic<double> mBtMWSUlCenterFreq{0};
    std::atomic<double> mBtMWSUlBandwidth{0};
    std::atomic<double> mBtMWSDlCenterFreq{0};
    std::atomic<double> mBtMWSDlBandwidth{0};
};
