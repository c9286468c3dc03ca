#pragma once
// The command driver that carries calls over the IMS agent: dialling with its options dictionary,
// the call operations, the agent's call indications mapped to the controller's delegate, and the
// IMS call status reported to the baseband's NAS service. Runs on the controller's queue.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QRM/Modules/CallModule/CallCommandDriver.h"
#include "QRM/Modules/CallModule/ImsCallAgent.h"
#include "QRM/Modules/CallModule/MavServiceDriver.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleTypes.h"
#include "kestros/fku/DispatchTimerService.h"
#include "kestros/qmi/Client.h"

namespace e911 {
class EmergencyCallManager;
}

class IMSCommandDriver : public CallCommandDriver {
public:
    using DelegateBase = CommandDriverDelegateBase;
    static constexpr uint32_t kImsAgentHealthMetric = 524485;

    static std::shared_ptr<IMSCommandDriver> create(kestros::dispatch::QueuePtr queue,
                                                    std::shared_ptr<DelegateBase> delegate);
    ~IMSCommandDriver() override;

    // The agent's client is ready: the driver registers for the agent's events through it.
    void handleClientReady(AgentPtr agent);
    void handleDaemonReady();
    void handleDaemonCrashed();
    // "E911StateExitCompleted": the agent left its emergency mode.
    void handleEmergencyStateExitCompleted();
    // The carrier bundle changed: the merge capability follows its conference server.
    void handleCarrierBundleSetup_sync(BundleChangeType type);
    bool isReady() const { return agent_ && daemonReady_; }

    void setWifiMode(bool on);
    bool isWifiMode() const { return wifiMode_; }
    void setEmergencyOverIWLAN(bool on);
    // The emergency PDN's application id and transport for the emergency start-call parameters.
    void setEmergencyCallManager(std::weak_ptr<e911::EmergencyCallManager> manager) {
        emergencyManager_ = std::move(manager);
    }
    bool isEmergencyOverIWLAN() const { return emergencyOverIWLAN_; }
    // The agent's media stack for the IMS PDN over Wi-Fi or cellular (emergency: the SOS PDN's).
    void setPreferredMediaStack(bool overWifi, bool emergency);
    // With the carrier's "enableATCommandMode" the baseband's call commands come in through an
    // AT-command handler.
    void enableATCommandMode();
    const std::shared_ptr<MavServiceDriver>& getATCommandHandler() const { return atHandler_; }
    // An emergency call the baseband asked for: the controller creates and dials it, and the
    // next start-call request carries this baseband call id.
    void dialATCommandEmergencyCall(const CallInfo& info, uint8_t basebandCallId);
    uint8_t getATEmergencyBasebandCallId() const { return atEmergencyBbCallId_; }
    // The device's TTY mode (1: on), asked at each dial; the daemon's own query answers off here.
    void setTTYModeQuery(std::function<int32_t()> query) { ttyModeQuery_ = std::move(query); }
    // The card's call control on the dialled number (with a SIM toolkit model), then the
    // civic-location check.
    void performSimCallControlAndDial(const CallInfo& info);

    // ---- CallCommandDriver ----
    void start() override;
    bool isReadyToDial(bool allCallsEnded) override;
    bool prepareToDial(CallInfo info) override;
    void dial(const CallInfo& info) override;
    void answerWaitingHoldOther(const std::optional<CallUuid>& uuid) override;
    void answerWaitingEndActive(int& endedCount) override;
    void answerIncomingCall(const CallInfo& info) override;
    void holdUnHoldActiveCall(const std::optional<CallUuid>& uuid) override;
    void swapCalls(const std::optional<CallUuid>& uuid) override;
    void mergeCalls() override;
    void sendToVoicemail(const std::optional<CallUuid>& uuid, VoicemailReason reason) override;
    void endHeldCalls() override;
    void endThisCall(const CallInfo& info) override;
    void endCallDueToHandover(const CallInfo& info) override;
    void endAllCalls() override;
    void enableVoicePrivacy(bool enable) override;
    void writeDisconnectStats(const CallInfo& info) override;
    void applyCallSource(const CallInfo& info) override;
    void sendDTMFDigits(const std::vector<char>& digits, uint32_t radioCallId) override;
    void startDTMF(uint8_t digit, uint32_t radioCallId, int32_t dtmfType) override;
    void stopDTMF(uint32_t radioCallId, int32_t dtmfType) override;
    void cancelUssdSession() override;
    void sendUSSDProcedure(const std::string& text) override;
    void sendUSSDUserReply(const std::string& text) override;
    bool isUSSDSupported() override;
    bool ussdEnabled() override;
    CallCommandDriverType getType() const override { return CallCommandDriverType::IMS; }
    std::string dumpState() override;
    void sendCallStatus(nas::ImsCallStatus status, int32_t error) override;
    bool areVoiceCallsAllowedRightNow() override;

    // ---- indications (on the queue) ----
    void handleImsEvent(int32_t event, const kestros::qpc::qpc_object_t& dict);
    void handleCallStatusChanged(const kestros::qpc::qpc_object_t& dict);
    void addCallInfoForId(const CallInfo& info, uint8_t callId);
    bool getCallInfoForId(uint8_t callId, CallInfo& out) const;

    // Short codes dialled over Wi-Fi wait up to 30 s for civic location, each call on its own.
    // basebandOriginated: a SIM toolkit or baseband call, bound to its IMS call id by the
    // agent's DIALING without a UUID.
    void checkCivicLocationAndDial(const CallInfo& info, uint8_t basebandOriginated = 0,
                                   uint8_t basebandCallId = 255);
    // "civicStateAvailable": the location-based country determination holds an address; the
    // waiting short-code calls go out with it.
    void handleCivicInfoUpdate();
    size_t pendingShortCodeCalls() const;

    // The options dictionary of a start-call request (without the short-code location).
    kestros::qpc::qpc_object_t buildStartCallOptions(const CallInfo& info, uint8_t basebandCallId = 255);
    size_t basebandDialedCalls() const { return bbDialedCalls_.size(); }
    // The carrier's outgoing prefix rules ("OutgoingCallPrefix": "Local", "International").
    std::string applyOutgoingPrefix(const std::string& number) const;

private:
    IMSCommandDriver(kestros::dispatch::QueuePtr queue, std::shared_ptr<DelegateBase> delegate);
    void initialize();
    void fillUpDefaultCallCapabilities();
    bool endCall(const CallInfo& info);
    bool notReady() const;
    void post(std::function<void(IMSCommandDriver&)> work);
    void handleExtCallStatusChanged(const kestros::qpc::qpc_object_t& dict);
    bool needsCivicLocation(const CallInfo& info) const;
    void handleShortCodeTimerExpired(uint64_t key);
    void pullCall(const CallInfo& info, uint8_t basebandOriginated, uint8_t basebandCallId);
    // withCivicLocation: a short-code call that waited for civic location and got it.
    void performDial(const CallInfo& info, bool withCivicLocation, uint8_t basebandOriginated, uint8_t basebandCallId);
    void handleDialBBCallResponse(uint8_t callId);
    kestros::qpc::qpc_object_t answerOptions(const CallInfo& info) const;
    bool testEmergencyPSAPSupported() const;
    int32_t ttyMode() const;
    void fillDictWithEmergencyParams(const kestros::qpc::qpc_object_t& options, uint32_t emergencyCategory) const;
    void handleFrequencyLevel(const kestros::qpc::qpc_object_t& dict, bool input);
    void showNoEmergencyLocationNotice();

    struct PendingShortCode {
        CallInfo info;
        uint8_t basebandOriginated = 0;
        uint8_t basebandCallId = 255;
        std::unique_ptr<kestros::fku::Timer> timer;
    };
    // Keyed by the order the calls began to wait, not by UUID: SIM toolkit and baseband calls
    // come without one and must not take each other's place. Civic information dials them in order.
    std::map<uint64_t, PendingShortCode> shortCodeCalls_;
    uint64_t nextShortCodeKey_ = 0;

    std::shared_ptr<DelegateBase> delegate_;
    std::weak_ptr<e911::EmergencyCallManager> emergencyManager_;
    AgentPtr agent_;
    bool daemonReady_ = false;
    std::map<uint8_t, CallInfo> callInfoById_;
    // SIM toolkit and baseband calls sent to the agent, oldest first, until their DIALING.
    std::deque<CallInfo> bbDialedCalls_;
    uint8_t atEmergencyBbCallId_ = 255;
    bool wifiMode_ = false;
    bool emergencyOverIWLAN_ = false;
    std::vector<std::pair<std::string, std::string>> relayCalls_;
    std::shared_ptr<kestros::qmi::Client> nas_;
    std::shared_ptr<MavServiceDriver> atHandler_;
    std::function<int32_t()> ttyModeQuery_;
};
