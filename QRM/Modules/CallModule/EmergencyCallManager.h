#pragma once
// Prepares an emergency call over IMS: announces the emergency state, brings up the emergency
// packet data connection (IPv6 first, then IPv4, as the carrier allows), tells the controller
// whether to dial over IMS or fall back, and keeps the SIP emergency mode (the emergency
// callback mode) after the call until the agent leaves it. Everything runs on its queue
// "EmergencyCallManager".
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QRM/Modules/CallModule/CallInfo.h"
#include "QRM/Modules/CallModule/ImsCallAgent.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fku/DispatchTimerService.h"
#include "kestros/fku/RestModule.h"

#include <boost/signals2/connection.hpp>

namespace e911 {

enum class EmergencyCallState : int32_t { kIdle = 0, kEnter, kReady, kPendingActivation, kDialed };
const char* toString(EmergencyCallState s);  // "EmergencyCallState::kIdle"; "Unknown" above 4

inline constexpr uint32_t kEmergencyConnectionMask = 0x40000;
inline constexpr int32_t kPacketStateInactive = 0;
inline constexpr int32_t kPacketStateActive = 2;
inline constexpr int32_t kDataModeLTEiTech = 16;

// The data service's emergency connection as the manager needs it.
class EmergencyPdnService {
public:
    virtual ~EmergencyPdnService() = default;
    virtual void setContextActiveByMask(uint32_t mask, bool activate, int32_t ipFamily, const std::string& reason) = 0;
    // Fills the context's transport (0 baseband, 1 Wi-Fi) and answers whether it is active.
    virtual bool getActiveByMask(uint32_t mask, int32_t& contextType) = 0;
    virtual bool getContextConfiguredByMask(uint32_t mask, int32_t contextType) = 0;
    virtual std::string getNetworkInterface(int32_t connectionType) = 0;
};

class EmergencyCallManager : public std::enable_shared_from_this<EmergencyCallManager> {
public:
    struct Listener {
        // "E911ReadyToDial": dial over IMS (over Wi-Fi or not), or fall back.
        std::function<void(bool overIms, bool overWifi)> readyToDial;
        std::function<void(bool redial)> stateEnter;
        std::function<void()> stateExit;
    };

    static std::shared_ptr<EmergencyCallManager> create(std::shared_ptr<EmergencyPdnService> data, Listener listener);

    // Queued.
    void prepareForCall(bool redial);
    // "E911StateReady": the network side is ready before the search timer ran out.
    void handleE911StateReady();
    void handleEmergencyCallEnded();
    void handleImsClientReady(AgentPtr agent);
    void handleCSCallDuringE911State();
    void handleEmergencyCallConnected();
    void setDataWifiAvailable(bool available);
    // The data service's events for the emergency connection (others are ignored).
    void handlePdpContextState(int32_t state, uint32_t mask, const std::vector<std::pair<int32_t, uint32_t>>& modes);
    void handlePdpActivateError(int32_t contextId, int32_t error, uint32_t mask, int32_t ipFamily);
    void handleProxyUpdate(const std::vector<std::string>& addresses, uint32_t mask);
    void handleAppIdChanged(int32_t appId, uint32_t mask);

    // Synchronous; never from the manager's own queue.
    bool getEmergencyMode();
    bool isEmergencyCallOngoing();
    bool isEmergencyPdnOverWifi();
    uint8_t getEmergencyAppId();
    // The emergency PDN as an emergency start-call names it.
    struct EmergencyPdnInfo {
        uint8_t appId = 1;
        std::string networkInterface;
        std::vector<std::string> proxies;
    };
    EmergencyPdnInfo getEmergencyPdnInfo();
    EmergencyCallState getState();
    CurrentEmergencyCallBackMode getCallbackMode();
    const kestros::dispatch::QueuePtr& getQueue() const { return queue_; }

private:
    EmergencyCallManager(std::shared_ptr<EmergencyPdnService> data, Listener listener);
    void post(std::function<void(EmergencyCallManager&)> work);
    void setState(EmergencyCallState s);
    void prepareE911State(bool redial);
    void handleE911StateReady_sync();
    void bringupEmergencyPdn();
    void readyToDial(bool overIms);
    void exitE911State();
    void fullExit();
    void deactivateEmergencyPdn();
    void setSipEmergencyMode(bool mode);
    void publishCallbackMode();
    void subscribe();
    int32_t allowedPdpTypeMask() const;

    kestros::dispatch::QueuePtr queue_;
    std::shared_ptr<EmergencyPdnService> data_;
    Listener listener_;
    AgentPtr agent_;
    EmergencyCallState state_ = EmergencyCallState::kIdle;
    uint8_t appId_ = 1;
    int32_t emPdnState_ = kPacketStateInactive;
    bool emPdnOverWifi_ = false;
    std::vector<std::string> proxies_;
    std::unique_ptr<kestros::fku::Timer> tlteTimer_;
    std::unique_ptr<kestros::fku::Timer> searchTimer_;
    bool sipEmergencyMode_ = false;
    bool dataWifiAvailable_ = false;
    std::unique_ptr<kestros::fku::RestModule> rest_;
    CurrentEmergencyCallBackMode callbackMode_;
    // The data service's and the network's events about the emergency connection.
    std::vector<boost::signals2::scoped_connection> connections_;
};

}  // namespace e911
