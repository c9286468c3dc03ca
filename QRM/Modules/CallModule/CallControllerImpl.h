/*
 * Keeps the list of calls and decides how each one is dialed, answered, merged, redialed or ended,
 * over IMS or a circuit-switched driver. Requests come in three ways: client operations, system
 * inputs such as radio and registration changes, and callbacks from drivers and call states, whose
 * bodies are the private handlers. They share the call list and the cached device state, which no
 * mutex guards, so work from elsewhere has to move to the controller's queue before touching
 * either. Create the object through the factory, which leaves it owned by a shared pointer.
 */
#pragma once
// The owner of the cellular call list. Everything here runs on the serial queue "CallController",
// which the calls, their state machines and DTMF queues and the IMS command driver share; the
// client service's synchronous operations wait for that queue.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QRM/Modules/CallModule/Call.h"
#include "QRM/Modules/CallModule/CallAudioDriver.h"
#include "QRM/Modules/CallModule/CallController.h"
#include "QRM/Modules/CallModule/CallNotificationsHandler.h"
#include "QRM/Modules/CallModule/EmergencyCallManager.h"
#include "QRM/Modules/CallModule/IMSCommandDriver.h"
#include "QRM/Modules/CallModule/USSDService.h"
#include "kestros/fku/RestModule.h"

#include <boost/signals2/connection.hpp>

// Deriving from enable_shared_from_this lets deferred work and delegates hold a weak or shared
// reference to the controller. That works only while a shared_ptr owns the object, so an instance
// on the stack or in a unique_ptr would break it.
class CallControllerImpl : public CallController, public std::enable_shared_from_this<CallControllerImpl> {
public:
    // The ten wiring steps: queue, delegates, drivers, property bus, published defaults.
    struct Options {
        // The data service's emergency connection; without one the emergency manager falls back.
        std::shared_ptr<e911::EmergencyPdnService> emergencyPdn;
        // The circuit-switched driver slot; empty on this device (tests may fill it).
        std::shared_ptr<CallCommandDriver> csDriver;
        // The product has a logical radio mode (single-radio emergency calls).
        bool logicalRadioMode = false;
    };
    // The agent may be null at creation because setAgentClient can supply it once the IMS client
    // is ready.
    static std::shared_ptr<CallControllerImpl> create(AgentPtr agent = nullptr);
    // A separate overload is needed: a default argument of Options{} would use the member
    // initializers of the nested struct before the enclosing class is complete, which compilers
    // reject.
    static std::shared_ptr<CallControllerImpl> create(AgentPtr agent, Options options);
    ~CallControllerImpl() override;

    // Returns a reference to the member, so it is valid only as long as the controller. Code that
    // may outlive the controller must copy the pointer.
    const kestros::dispatch::QueuePtr& getQueue() const { return queue_; }
    // Returned by value, so the caller shares ownership and can keep the driver alive after the
    // controller is gone.
    std::shared_ptr<IMSCommandDriver> getIMSDriver() const { return imsDriver_; }
    // Hands the agent's client to the IMS driver (the IMS client is ready).
    void setAgentClient(AgentPtr agent);

    // ---- CallController (client service) ----
    CurrentCallInfo dial(const std::string& number, const std::string& source, bool emergency, int32_t externalId,
                         const std::string& originalNumber, int64_t mode) override;
    std::vector<CurrentCallInfo> copyCurrentCallInfos() override;
    // The answer describes the moment of the check. A call can end before the client acts on true,
    // so a later operation with the same uuid may find no such call.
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
    // Client operations that wait for the queue must not be called from work already running on
    // it: a serial queue cannot start the inner work until the outer work returns, so the wait
    // would never end. Code on the queue uses the counterparts ending in _sync, here
    // swapCalls_sync.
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

    // Takes over a call of another relay-calling device ("*11" or the carrier's number).
    CallInfo pullCallFromOtherDevice(const std::string& number, const std::string& name, uint32_t duration,
                                     CallDirection direction, const std::optional<CallUuid>& otherUuid);
    // Client form of the overload above, with plain integers for duration and direction. The
    // duration is signed here and unsigned there, so a bare conversion would turn -1 into
    // 4294967295 seconds.
    CurrentCallInfo pullCallFromOtherDevice(const std::string& number, const std::string& name,
                                            int32_t durationSeconds, int32_t direction,
                                            const std::optional<CallUuid>& uuid) override;
    CurrentCallInfo dialVoicemail(const std::string& number, const std::string& source, int64_t mode) override;
    void createPrivateConversation(const CallUuid& uuid) override;
    void setVoicePrivacy(bool enabled) override;
    void switchCallSource(const CallUuid& uuid, int64_t mode) override;
    void switchAllCallsSource(int64_t mode) override;
    void answerWaitingCallEndingHeld(int64_t mode) override;
    void sendDtmfDigitsNow() override;
    // Gives two results: the digits as the return value and, through readyToSend, whether they can
    // be sent.
    std::string copyDtmfHardPauseDigits(bool& readyToSend) override;
    void cancelDtmfHardPause() override;
    void setDtmfType(int64_t type) override;
    int64_t getDtmfType() override;
    void setSilentHours(bool enabled, const kestros::qpc::qpc_connection_t& connection) override;
    bool isVoicePrivacyActive() override;
    bool getCallMediaStatus() override;
    void setSupportsVoiceCall(bool supports) override;

    // ---- system inputs (any queue) ----
    void setAirplaneMode(bool on);
    void setRadioOn(bool on);  // "on" / "off"
    void handleBasebandReset();
    void setIMSRegistration(bool registeredForVoice, bool overWifi);
    void setTransportMode(bool iwlan);
    // Both masks have the same type, so swapping the arguments compiles silently; LTE comes first,
    // Wi-Fi second.
    void setImsFeatures(int32_t voLTEMask, int32_t voWiFiMask);
    void setRegistrationStatus(int32_t status);
    void setRadioLogicalMode(uint8_t mode);  // 1 kModeOne (single radio), 2 kModeTwo
    void setEmergencyCallbackMode(CurrentEmergencyCallBackMode mode);
    void setDataWifiAvailable(bool available);
    void setCipherDomain(int32_t domain);  // "/tvn/props/cipher_domain"
    void handleStkUpcomingCall(const std::string& number, const std::string& name);
    void handleE911ReadyToDial(bool overSip, bool overWifi);
    void handleConnectionConfigChanged();

    const std::shared_ptr<e911::EmergencyCallManager>& getEmergencyCallManager() const { return emergencyManager_; }

    // ---- state for tests and the dump (controller queue) ----
    std::vector<std::shared_ptr<Call>> calls_sync() const { return calls_; }
    bool silentHoursEnabled_sync() const { return silentHoursEnabled_; }
    // This and the next two getters convert a delegate to its base class, which needs the complete
    // delegate type. The delegates are only forward-declared here, so these bodies cannot be
    // inline like their neighbours.
    std::shared_ptr<CommandDriverDelegateBase> commandDriverDelegate_sync() const;
    std::shared_ptr<CallStatusState::DelegateBase> callStatusDelegate_sync() const;
    std::shared_ptr<CallAudioDriver::DelegateBase> audioDriverDelegate_sync() const;
    // Returns a reference to the member without taking a share in it; use it on the controller
    // queue and copy the pointer to keep it longer.
    const std::shared_ptr<CallAudioDriver>& audioDriver_sync() const { return audioDriver_; }
    CallStateSummary publishedCallState_sync() const { return callState_; }
    kestros::qpc::qpc_object_t publishedCurrentCalls_sync() const { return currentCalls_; }
    const std::shared_ptr<USSDService>& ussdService_sync() const { return ussdService_; }
    std::string dumpState_sync();
    void dumpState();  // the dump, logged between its start and end lines
    bool switchCommandDriver(const std::shared_ptr<CallCommandDriver>& driver, bool forceCleanUp);
    // The carrier's "BlockCallsOverCS"; reads only carrier settings, on the caller's thread.
    static bool isBlockCallsOverCSEnabled(bool override);

    // As nested classes, the delegates can reach the controller's private members, so they can
    // forward straight to the private handlers.
    class CallStatusDelegate;
    class CommandDriverDelegate;
    class USSDCallControlDelegate;

private:
    // Private, so that outside code has to go through create. Inside the constructor no shared_ptr
    // owns the object yet and shared_from_this would throw, so wiring that needs a reference to
    // the controller belongs in wire.
    CallControllerImpl();
    void wire(AgentPtr agent);
    void subscribeToDaemonEvents();
    static bool isDataWifiAvailableNow();
    // The work receives the controller as its argument, so a closure need not capture this.
    // Anything it captures by reference must still exist when the work runs.
    void post(std::function<void(CallControllerImpl&)> work);

    // Emergency routing and silent redial.
    bool shouldDialEmergencyOverIMS(bool isRedial, const std::shared_ptr<Call>& call);
    bool carrierSupportsAndE911OverWifiAvailable() const;
    bool emCallActiveOnSoSWhenCarrierSupportsWifiCalling() const;
    bool carrierSupportsWifiCalling() const;
    void updateCallSubTypeForDriver(const std::shared_ptr<Call>& call);
    void updateCallSubType(const std::shared_ptr<Call>& call, PhoneCallSubType type);
    void setCallSubTypeForAllCalls(PhoneCallSubType type);
    void setEmergencyCallStatus(bool status, const std::shared_ptr<Call>& call);
    bool checkEmergencyMode();
    void endNonEmergencyCalls(const std::shared_ptr<Call>& call, bool overWifi);
    void endCallsBeforeEmergencyDial(const std::shared_ptr<Call>& call);
    bool redialCallOverCS(const std::shared_ptr<Call>& call, SilentRedialOverCSReason reason);
    bool isBlockSilentRedialOverCS() const;
    bool moveCallToCS(const std::shared_ptr<Call>& call, bool isRedial);
    void submitRedialOverCSMetric(const std::shared_ptr<Call>& call, SilentRedialOverCSReason reason);
    void triggerSilentRedialOverCS(const CallInfo& info, SilentRedialOverCSReason reason);
    void triggerSilentRedialOverIMS(const CallInfo& info, SilentRedialOverIMSReason reason);
    void continueAfterCallEnded();
    std::shared_ptr<Call> findEmergencyCall() const;
    void handleEmergencyDialRequest(const std::shared_ptr<Call>& call);
    void submitUncipheredConnectionMetric();
    void updateCallsAudioInterruptionSetup();
    void switchCallSource_sync(const std::shared_ptr<Call>& call, int64_t mode);

    // An id can outlive its call, because the call may end between the request and the work on the
    // queue. Test the returned pointer before using it.
    std::shared_ptr<Call> findCall(const std::optional<CallUuid>& uuid) const;
    std::shared_ptr<Call> findCallByCallId(uint32_t callId) const;
    bool checkCanDial();
    // Only this queue-side form has a default mode; the client's dial must pass one explicitly.
    std::shared_ptr<Call> dial_sync(const std::string& number, const std::string& source, bool emergency,
                                    int32_t externalId, const std::string& originalNumber,
                                    int64_t mode = kTVNCallSourceModeNormal);
    bool checkCallConditions(const std::shared_ptr<Call>& call);
    bool handleUssdOrMmi(const std::shared_ptr<Call>& call);
    // A priority (WPS) call while calls exist asks the user first; false when it waits for the answer.
    bool allowCallAfterWPSCheck(const std::shared_ptr<Call>& call);
    void continueWPSCall(const std::shared_ptr<Call>& call);
    void moveWPSCallToCS(const std::shared_ptr<Call>& call);
    // The record is taken by value, so it can be completed here without changing the caller's
    // copy.
    void addNewCall(const std::shared_ptr<Call>& call, CallInfo record);
    void sendCallControlError(const std::shared_ptr<Call>& call, int32_t error);
    void cleanUpCall(const std::optional<CallUuid>& uuid);
    void setCallerId(const CallInfo& record);
    std::shared_ptr<Call> createIncomingCall();
    void addNewIncomingCall(const CallInfo& record);
    std::shared_ptr<Call> addCallWaitingCall_sync(const CallInfo& record);
    void addCallBySwapping(const std::shared_ptr<Call>& newCall, CallInfo record);
    void swapCall(const std::shared_ptr<Call>& oldCall, const std::shared_ptr<Call>& newCall);
    void sendIncomingCallerIdEvent(const std::shared_ptr<Call>& call);
    void checkIncomingCall(const std::shared_ptr<Call>& call);
    // The shared pointer keeps the call object alive until the answer is handled, but not its
    // place in the call list; the caller may have hung up meanwhile.
    void handleIncomingCallCheckResponse(const std::shared_ptr<Call>& call, bool allow, bool blocked);
    void sendClientEvent(int32_t event, const std::shared_ptr<Call>& call);
    void updateRestCallValues();
    std::map<CapabilityKey, int32_t> buildCallManagementState() const;
    void sendCallManagementStateChange();
    // Const, so it can only work out the answer; storing it in pullCallPossible_ has to happen in
    // a non-const method such as updatePullCallPossible.
    bool computePullCallPossible() const;
    bool isEmergencyWifiCallCapable() const;
    void updatePullCallPossible();
    void publishCallState();
    void cleanUpAllCalls();
    std::shared_ptr<Call> newCall(CallDirection direction, int32_t externalId, const std::string& source,
                                  const std::string& originalNumber);

    // Status-delegate bodies.
    void handleDialRequest(const std::optional<CallUuid>& uuid);
    void dialCall(const std::optional<CallUuid>& uuid);
    void updateCallStatus(CallStatus status, const std::shared_ptr<Call>& call);
    // The two adjacent flags have the same type, so exchanged arguments compile without a warning;
    // check their order at each call.
    void processCallDisconnect(const std::optional<CallUuid>& uuid, bool endAudio, bool moEnd);
    void writeDisconnectStats(const CallInfo& record);
    void checkDisconnectedErrorCode(const std::shared_ptr<Call>& call);
    void sendAudioToneRelay(AudioToneRelayFlag flag, const std::shared_ptr<Call>& call);
    void endThisCall(const std::optional<CallUuid>& uuid);
    void answerIncomingCall_sync(const std::optional<CallUuid>& uuid, const std::string& source);
    void answerWaitingHoldOther_sync(const std::optional<CallUuid>& uuid);
    void endAllCalls_sync();
    void endActiveCall_sync(const std::string& source, int64_t mode);
    void endCall_sync(const std::optional<CallUuid>& uuid);
    void holdOrUnholdCall_sync(const std::optional<CallUuid>& uuid);
    void createPrivateConversation_sync(const std::optional<CallUuid>& uuid);
    bool mergeCalls_sync();
    bool swapCalls_sync(const std::optional<CallUuid>& uuid);
    void sendCallToVoicemail(const std::shared_ptr<Call>& call, bool userTriggered);
    void handleCallWentActive(const std::optional<CallUuid>& uuid);

    // Driver-delegate bodies.
    void handleCallDialing(const CallInfo& info);
    void handleDialFailed(const std::optional<CallUuid>& uuid);
    // Works on its own copy of the record, so corrections made here do not reach the driver's.
    void handleCallEnded(CallInfo info, bool fallbackAllowed);
    void handleCallDialedByDriver(const CallInfo& info);
    void handleIncomingCallIndication(const CallInfo& info, const std::shared_ptr<CallCommandDriver>& driver);
    void updateClientNeedsAudioInterruptionSetup(bool needed, const std::shared_ptr<Call>& call);
    // Returns a list because a radio call id need not be unique, unlike a uuid. With calls
    // carrying ids 3, 3 and 5, a search for 3 has room for both, while findCallByCallId can return
    // just one.
    std::vector<std::shared_ptr<Call>> callsWithRadioCallId(uint32_t callId) const;
    void handleIncomingCall(const CallInfo& info);
    void handleCallWaiting(const CallInfo& info);
    void handleUSSDIndication(bool responseRequested, const std::string& text, USSDEncoding encoding, bool success);
    // Returns copies of the call records, so changing a result does not change the call itself.
    std::vector<CallInfo> callsWithStatus(std::initializer_list<CallStatus> statuses) const;
    void setMediaStatus(bool active);
    void playCallWaitingTones(bool restart);

    // Declared first and so destroyed last: the controller's share of the queue outlasts its
    // calls, delegates and drivers.
    kestros::dispatch::QueuePtr queue_;
    // Adding or erasing an entry invalidates iterators, so a loop whose body may end or remove
    // calls should run over a copy, such as the one calls_sync returns. The copy still shares the
    // same Call objects.
    std::vector<std::shared_ptr<Call>> calls_;
    std::shared_ptr<CallStatusDelegate> statusDelegate_;
    std::shared_ptr<CommandDriverDelegate> driverDelegate_;
    std::shared_ptr<USSDCallControlDelegate> ussdDelegate_;
    std::shared_ptr<USSDService> ussdService_;
    std::shared_ptr<IMSCommandDriver> imsDriver_;
    std::shared_ptr<CallAudioDriver> audioDriver_;
    // Empty unless the options supply a driver, so test it before use.
    std::shared_ptr<CallCommandDriver> csDriver_;  // no circuit-switched bearer on this device
    std::shared_ptr<CallCommandDriver> preferredDriver_;
    std::shared_ptr<CallNotificationsHandler> notifications_;
    std::unique_ptr<kestros::fku::RestModule> rest_;

    std::shared_ptr<e911::EmergencyCallManager> emergencyManager_;
    std::shared_ptr<e911::EmergencyPdnService> emergencyPdn_;
    // A scoped connection disconnects when destroyed or reassigned. Members are destroyed in
    // reverse order, so these connections go before the emergency manager and the drivers declared
    // above them. Disconnecting does not wait for a slot already running on another thread.
    boost::signals2::scoped_connection e911ReadyConnection_;
    std::vector<boost::signals2::scoped_connection> daemonEventConnections_;
    // Says whether the product has the logical radio mode at all; radioLogicalMode_ holds the mode
    // itself.
    bool logicalRadioModeCapable_ = false;

    bool voiceCallsAllowed_ = true;
    bool silentHoursEnabled_ = false;  // stored only: the setting is deprecated
    bool mediaStatusActive_ = false;
    int32_t callWaitingToneCount_ = 1;
    int32_t callWaitingTonesLeft_ = 1;
    bool airplaneMode_ = false;
    // The radio counts as on until a system input says otherwise.
    bool radioOn_ = true;
    bool imsEnabled_ = false;
    bool emergencyCallActive_ = false;
    bool emergencyRadioAssertion_ = false;  // the single-radio mode asked for an emergency call
    bool dataWifiAvailable_ = false;
    int32_t registrationStatus_ = 0;
    // Starts at 0, which is neither of the two modes (1 and 2), so it stands for no mode reported
    // yet.
    uint8_t radioLogicalMode_ = 0;
    int32_t cipherDomain_ = 0;
    bool autoAnswer_ = false;
    CurrentEmergencyCallBackMode emergencyCallbackMode_;
    std::string stkCallNumber_;
    std::string stkCallName_;
    // Kept apart from the transport and the Wi-Fi link, since each arrives through its own input
    // and can change without the others: Wi-Fi may be available while IMS is not registered for
    // voice.
    bool imsRegisteredForVoice_ = false;
    bool pdpActiveOnIWLAN_ = false;
    bool wifiCallingForcedOff_ = false;  // a TTY call forced the IMS context to the baseband
    // With currentCalls_, the state handed out as published. It can lag behind the call list until
    // the next publication, so decisions about calls should read calls_.
    CallStateSummary callState_;
    bool pullCallPossible_ = false;
    kestros::qpc::qpc_object_t currentCalls_;
};
