#pragma once
// The owner of the cellular call list. Everything here runs on the serial queue "CallController",
// which the calls, their state machines and DTMF queues and the IMS command driver share; the
// client service's synchronous operations wait for that queue.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QRM/Modules/CallModule/Call.h"
#include "QRM/Modules/CallModule/CallController.h"
#include "QRM/Modules/CallModule/CallNotificationsHandler.h"
#include "QRM/Modules/CallModule/IMSCommandDriver.h"
#include "QRM/Modules/CallModule/USSDService.h"
#include "kestros/fku/RestModule.h"

class CallControllerImpl : public CallController, public std::enable_shared_from_this<CallControllerImpl> {
public:
    // The ten wiring steps: queue, delegates, drivers, property bus, published defaults.
    static std::shared_ptr<CallControllerImpl> create(AgentPtr agent = nullptr);
    ~CallControllerImpl() override;

    const kestros::dispatch::QueuePtr& getQueue() const { return queue_; }
    std::shared_ptr<IMSCommandDriver> getIMSDriver() const { return imsDriver_; }
    // Hands the agent's client to the IMS driver (the IMS client is ready).
    void setAgentClient(AgentPtr agent);

    // ---- CallController (client service) ----
    CurrentCallInfo dial(const std::string& number, const std::string& source, bool emergency, int32_t externalId,
                         const std::string& originalNumber, int64_t mode) override;
    std::vector<CurrentCallInfo> copyCurrentCallInfos() override;
    bool hasCall(const CallUuid& uuid) override;
    bool anyCallsConnected(uint32_t mask) override;
    bool isAnyCallActiveOrHeld() override;
    std::string getUssdString() override;
    bool isUssdResponseRequested() override;
    int32_t getMultiPartyCallCountMaximum() override;
    bool isEmergencyCallActive() override;
    bool isPullCallPossible() override;
    bool isEmergencyCallActiveForCallType(PhoneCallSubType type) override;
    void getCallManagementState(CallManagementState& state) override;
    bool swapCalls(const CallUuid& uuid) override;
    bool addHeldToMultiPartyCall() override;
    void answerCall(const CallUuid& uuid, const std::string& source, int64_t mode) override;
    void endActiveCall(const std::string& source, int64_t mode) override;
    void endCall(const CallUuid& uuid) override;
    void endCallWithCause(const CallUuid& uuid, int32_t cause) override;
    void endAllCalls() override;
    void sendToVoicemail(const CallUuid& uuid) override;
    void holdOrUnholdCall(const CallUuid& uuid) override;
    void sendUssdResponse(const std::string& text) override;
    void cancelUssdSession() override;
    void startDtmfTone(uint32_t digit) override;
    void stopDtmfTone() override;

    // ---- system inputs (any queue) ----
    void setAirplaneMode(bool on);
    void setRadioOn(bool on);
    void setIMSRegistration(bool registeredForVoice, bool overWifi);

    // ---- state for tests and the dump (controller queue) ----
    std::vector<std::shared_ptr<Call>> calls_sync() const { return calls_; }
    CallStateSummary publishedCallState_sync() const { return callState_; }
    kestros::qpc::qpc_object_t publishedCurrentCalls_sync() const { return currentCalls_; }
    std::string dumpState_sync();
    bool switchCommandDriver(const std::shared_ptr<CallCommandDriver>& driver, bool forceCleanUp);

    class CallStatusDelegate;
    class CommandDriverDelegate;
    class USSDCallControlDelegate;

private:
    CallControllerImpl();
    void wire(AgentPtr agent);

    std::shared_ptr<Call> findCall(const std::optional<CallUuid>& uuid) const;
    std::shared_ptr<Call> findCallByCallId(uint32_t callId) const;
    bool checkCanDial();
    std::shared_ptr<Call> dial_sync(const std::string& number, const std::string& source, bool emergency,
                                    int32_t externalId, const std::string& originalNumber);
    bool checkCallConditions(const std::shared_ptr<Call>& call);
    bool handleUssdOrMmi(const std::shared_ptr<Call>& call);
    // A priority (WPS) call while calls exist asks the user first; false when it waits for the answer.
    bool allowCallAfterWPSCheck(const std::shared_ptr<Call>& call);
    void continueWPSCall(const std::shared_ptr<Call>& call);
    void addNewCall(const std::shared_ptr<Call>& call, CallInfo record);
    void sendCallControlError(const std::shared_ptr<Call>& call, int32_t error);
    void cleanUpCall(const std::optional<CallUuid>& uuid);
    void setCallerId(const CallInfo& record);
    void checkIncomingCall(const std::shared_ptr<Call>& call);
    void handleIncomingCallCheckResponse(const std::shared_ptr<Call>& call, bool allow, bool blocked);
    void sendClientEvent(int32_t event, const std::shared_ptr<Call>& call);
    void updateRestCallValues();
    std::map<CapabilityKey, int32_t> buildCallManagementState() const;
    void sendCallManagementStateChange();
    bool computePullCallPossible() const;
    void updatePullCallPossible();
    void publishCallState();
    void cleanUpAllCalls();
    std::shared_ptr<Call> newCall(CallDirection direction, int32_t externalId, const std::string& source,
                                  const std::string& originalNumber);

    // Status-delegate bodies.
    void handleDialRequest(const std::optional<CallUuid>& uuid);
    void dialCall(const std::optional<CallUuid>& uuid);
    void updateCallStatus(CallStatus status, const std::shared_ptr<Call>& call);
    void processCallDisconnect(const std::optional<CallUuid>& uuid, bool endAudio, bool moEnd);
    void endThisCall(const std::optional<CallUuid>& uuid);
    void sendCallToVoicemail(const std::shared_ptr<Call>& call, bool userTriggered);
    void handleCallWentActive(const std::optional<CallUuid>& uuid);

    // Driver-delegate bodies.
    void handleCallDialing(const CallInfo& info);
    void handleDialFailed(const std::optional<CallUuid>& uuid);
    void handleCallEnded(CallInfo info);
    void handleIncomingCall(const CallInfo& info);
    void handleCallWaiting(const CallInfo& info);
    void handleUSSDIndication(bool responseRequested, const std::string& text, bool success);
    std::vector<CallInfo> callsWithStatus(std::initializer_list<CallStatus> statuses) const;

    kestros::dispatch::QueuePtr queue_;
    std::vector<std::shared_ptr<Call>> calls_;
    std::shared_ptr<CallStatusDelegate> statusDelegate_;
    std::shared_ptr<CommandDriverDelegate> driverDelegate_;
    std::shared_ptr<USSDCallControlDelegate> ussdDelegate_;
    std::shared_ptr<USSDService> ussdService_;
    std::shared_ptr<IMSCommandDriver> imsDriver_;
    std::shared_ptr<CallCommandDriver> csDriver_;  // no circuit-switched bearer on this device
    std::shared_ptr<CallCommandDriver> preferredDriver_;
    std::shared_ptr<CallNotificationsHandler> notifications_;
    std::unique_ptr<kestros::fku::RestModule> rest_;

    bool airplaneMode_ = false;
    bool radioOn_ = true;
    bool imsRegisteredForVoice_ = false;
    bool pdpActiveOnIWLAN_ = false;
    CallStateSummary callState_;
    bool pullCallPossible_ = false;
    kestros::qpc::qpc_object_t currentCalls_;
};
