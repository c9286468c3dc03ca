#pragma once

// The decision centre of the daemon: it holds the controller of each radio client (Wi-Fi, video
// call, cellular baseband, Bluetooth), works out whether the cellular link sits in a band that
// disturbs the 2.4 GHz radios, and pushes the resulting configuration back through the controllers
// (AFH map and role, WCI-2 on or off, the cellular WCI-2 policy and limits, Wi-Fi channel maps and
// antennas, the video-call bit rate) and into the monitor counters. It builds no wire message
// itself. It has no lock: everything but the video-call evaluation runs on the server queue.

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "coexordd/Coex/CXN_CoexMonitor.h"
#include "coexordd/Platform/CXN_CoexAntennas.h"
#include "coexordd/Platform/CXN_CoexPolicyContext.h"
#include "coexordd/Platform/CXN_PlatformManager.h"
#include "coexordd/Platform/CXN_WiFiChannelMaps.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"

class CXN_Controller;
class CXN_CellularController;
class CXN_BTController;
class CXN_WiFiController;
class CXN_VSRController;

// Controller events the policy manager understands.
inline constexpr uint64_t kCXNEventWiFiState = 100;
inline constexpr uint64_t kCXNEventWiFiPower = 103;
inline constexpr uint64_t kCXNEventVSRConfig = 200;
inline constexpr uint64_t kCXNEventCellularConfig = 300;
inline constexpr uint64_t kCXNEventBTConnection = 500;
inline constexpr uint64_t kCXNEventBTAudio = 501;
inline constexpr uint64_t kCXNEventBTLocalState = 506;

// The operator preference that switches WCI-2 off.
inline constexpr const char* kCXNOperatorDomain = "com.quillon.operator";
inline constexpr const char* kCXNDisableCoexKey = "DisableCoex";

class CXN_PolicyManager : public coexordd::CXN_CoexPolicyContext {
public:
    CXN_PolicyManager(const CXN_PolicyManager&) = delete;
    CXN_PolicyManager& operator=(const CXN_PolicyManager&) = delete;
    ~CXN_PolicyManager() override;

    // Entry points of the sessions and controllers. Virtual so that the session tests can watch
    // what the service tells the manager.
    virtual bool coexSupported() { return mCoexSupported != 0; }
    virtual bool iRATSupported() { return mIRATSupported != 0; }
    // Queued onto the server queue; none means the kind's client went away.
    virtual void updateControllerSession(std::shared_ptr<CXN_Controller> controller, int64_t kind);
    // Queued onto the server queue: the client that owned this controller went away. The kind's
    // reference is cleared only when it holds this controller, not another client's of that kind.
    virtual void releaseControllerSession(std::shared_ptr<CXN_Controller> controller, int64_t kind);
    // Queued onto the server queue.
    virtual void updateControllerState(uint64_t event);
    // At once, on the caller's thread (the video-call controller's message handling).
    virtual void handleSessionNotification(uint64_t event);
    // Queued onto the server queue.
    virtual void handleErrorReport(int32_t condition);
    // The new-operator notification: re-reads the operator preference on the server queue.
    void updateOnOperatorBundleChanged();
    // Hands the message to the first session of that client kind.
    void sendMessage(int64_t kind, const kestros::qpc::qpc_object_t& message);

    // The steps the entry points run on the server queue; public so that each can be shown alone.
    void handleUpdateControllerSession(std::shared_ptr<CXN_Controller> controller, int64_t kind);
    void handleReleaseControllerSession(const std::shared_ptr<CXN_Controller>& controller, int64_t kind);
    void handleControllerAvailability(int64_t kind);
    void handleOperatorBundleChanged();
    void handleVSRCall();
    void handleCellularNetworkUpdate();
    void handleWiFiPowerStateChange();
    void handleWiFiConfigChange();
    void handleBTPowerStateChange();
    void handleBTAvailability();
    void initOnBTAvailability();
    void configureAllWCI2(bool enable);
    void enableAllWCI2();
    void disableAllWCI2();
    void updateCoexMonitorState(int64_t band);

    bool isInCoexCondition();

    // The policy context of the channel-map and antenna operations.
    const coexordd::CXN_PlatformManager& platform() const override { return *mPlatformInfo; }
    const coexordd::CXN_CellularLinkState* cellular() const override;
    coexordd::CXN_WiFiCoexControl* wifi() override;
    coexordd::CXN_BTAntennaControl* bluetooth() override;
    int64_t getCellularCoexBand() const override;
    bool isActivePolicy(std::string_view name) const override { return mActivePolicies.contains(std::string(name)); }
    uint64_t wci2CoexPolicy() const override { return mWCI2CoexPolicy; }
    void setWCI2CoexPolicy(uint64_t policy) override { mWCI2CoexPolicy = policy; }
    void updateMonitorForBand(int64_t band) override { updateCoexMonitorState(band); }

    // Queries and accessors.
    coexordd::CXN_PlatformManager& getPlatformInfo() { return *mPlatformInfo; }
    const std::shared_ptr<CXN_CellularController>& getCellularController() const { return mCellular; }
    const std::shared_ptr<CXN_WiFiController>& getWiFiController() const { return mWiFi; }
    const std::shared_ptr<CXN_VSRController>& getVSRController() const { return mVSR; }
    const std::shared_ptr<CXN_BTController>& getBTController() const { return mBT; }
    CXN_CoexMonitor* monitor() const { return mMonitor.get(); }
    const std::set<std::string>& activePolicies() const { return mActivePolicies; }
    void setActivePolicies(std::set<std::string> names) { mActivePolicies = std::move(names); }
    bool isWCI2DisabledForOperator() const { return mIsWCI2DisabledForOperator; }
    const coexordd::CXN_AFHMap& preferredBTAFHMap() const { return mPreferredBTAFHMap; }
    void setPreferredBTAFHMap(coexordd::CXN_AFHMap map) { mPreferredBTAFHMap = std::move(map); }
    uint8_t preferredBTRole() const { return mPreferredBTRole; }
    void setPreferredBTRole(uint8_t role) { mPreferredBTRole = role; }
    const coexordd::CXN_ChannelList& wifiBlackListedChannels() const { return mChannelMaps.wifiBlackListedChannels(); }
    const coexordd::CXN_ChannelList& wifiWCI2EnabledChannels() const { return mChannelMaps.wifiWCI2EnabledChannels(); }
    const coexordd::CXN_ChannelList& wifiBlacklistChannelsForGPS() const {
        return mChannelMaps.wifiBlacklistChannelsForGPS();
    }
    const coexordd::CXN_ChannelList& wifiBlacklistChannelsFor3Fo() const {
        return mChannelMaps.wifiBlacklistChannelsFor3Fo();
    }
    const coexordd::CXN_ChannelList& wifiBlacklistChannelsForIMD3Cell() const {
        return mChannelMaps.wifiBlacklistChannelsForIMD3Cell();
    }
    int64_t wifiRxPriThreshold() const { return mChannelMaps.wifiRxPriThreshold(); }
    bool isLoggingEnabled() const { return mLoggingEnabled; }
    bool isLoggingToFileEnabled() const { return mLoggingToFileEnabled; }

protected:
    // Creation goes through CXN_PolicyManagerSingleton (and the session tests' watcher).
    CXN_PolicyManager();
    friend CXN_PolicyManager& CXN_PolicyManagerSingleton();

private:
    // The operator preference, read fresh: none when absent.
    static std::optional<kestros::plist::Value> readDisableCoex();
    bool wifiPowered() const;
    // The controller held for a radio kind (1 to 4), or none.
    std::shared_ptr<CXN_Controller> heldController(int64_t kind) const;
    int32_t btState() const;

    std::shared_ptr<CXN_CellularController> mCellular;
    std::shared_ptr<CXN_BTController> mBT;
    std::shared_ptr<CXN_WiFiController> mWiFi;
    std::shared_ptr<CXN_VSRController> mVSR;
    std::unique_ptr<coexordd::CXN_PlatformManager> mPlatformInfo;
    std::unique_ptr<CXN_CoexMonitor> mMonitor;
    bool mIsWCI2DisabledForOperator = false;
    std::set<std::string> mActivePolicies;
    uint64_t mCoexSupported = 0;
    uint64_t mIRATSupported = 0;
    uint64_t mWCI2CoexPolicy = 0;
    coexordd::CXN_AFHMap mPreferredBTAFHMap;
    uint8_t mPreferredBTRole = 255;
    bool mLoggingEnabled = false;
    bool mLoggingToFileEnabled = false;
    coexordd::CXN_WiFiChannelMaps mChannelMaps{*this};
    coexordd::CXN_CoexAntennas mAntennas{*this};
};

// The one instance, created on first call (platform identification and policy load) and
// registered for the new-operator notification.
CXN_PolicyManager& CXN_PolicyManagerSingleton();
// Installs a manager in place of the one instance (the session tests' watcher).
void CXN_InstallPolicyManager(std::shared_ptr<CXN_PolicyManager> manager);
