#pragma once
// One call's state machine: twelve states of its own, twenty-four events, and a table of rows
// with guards and actions that reach the controller only through DelegateBase. An event raised
// from inside a guard or action on the same machine waits behind the current one, so it is
// handled in the state the current row moves to. Used on the controller's queue only.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "QRM/Modules/CallModule/CallInfo.h"

class Call;

class CallStatusState {
public:
    enum class State : int32_t {
        Idle = 0,
        Ringing,
        WaitingToDial,
        Dialing,
        DialingCallEnded,
        Alerting,
        Active,
        Waiting,
        UserAnswered,
        Held,
        WaitingToDisconnect,
        Disconnected,
    };
    enum class EventKind : int32_t {
        OkToDial,
        UserDialed,
        Redial,
        STKCallDialing,
        CallAlerting,
        CallActive,
        ActiveCallHeldWaitingCallAccepted,
        ActiveCallEndedWaitingCallAccepted,
        CallIncoming,
        CallIncomingWithAltCall,
        CallWaiting,
        CallAnswered,
        HeldCallEnded,
        ActiveCallEnded,
        EndPressed,
        EndAllPressed,
        CallEnded,
        CallIgnored,
        CallHeld,
        CallHoldFailure,
        SendDTMFDigit,
        StopDTMFDigit,
        ExpectDisconnection,
        GotCallId,
    };
    struct Event {
        EventKind kind;
        std::optional<CallUuid> uuid;
        std::weak_ptr<Call> call;
        std::string source;
        int* endedCount = nullptr;  // the caller's counter; lives until the outermost event returns
        uint8_t digit = 0;
    };

    // What the machine asks of its owner, in the owner's order of operations.
    class DelegateBase {
    public:
        using Uuid = std::optional<CallUuid>;
        virtual void handleDialRequest(const Uuid& uuid) = 0;
        virtual bool shouldDial(const Uuid& uuid) = 0;
        virtual void dial(const Uuid& uuid) = 0;
        virtual void updateCallStatus(CallStatus status, const Uuid& uuid) = 0;
        virtual void updateCallStatusForCall(CallStatus status, const std::shared_ptr<Call>& call) = 0;
        virtual void handleAnswerWaitingHoldOther(const Uuid& uuid, const std::string& source) = 0;
        virtual void handleAnswerWaitingEndActive(const Uuid& uuid, const std::string& source, int& endedCount) = 0;
        virtual void handleAnswerCall(const Uuid& uuid, const std::string& source) = 0;
        virtual void processCallDisconnect(const Uuid& uuid, bool endAudio, bool mobileOriginatedEnd) = 0;
        virtual void endThisCall(const Uuid& uuid) = 0;
        virtual void sendToVoicemail(const std::shared_ptr<Call>& call, bool userTriggered) = 0;
        virtual void sendEndingAudioTones(const Uuid& uuid) = 0;
        virtual void setStartTime(const Uuid& uuid) = 0;
        virtual void setAudioSource(const Uuid& uuid, const std::string& source) = 0;
        virtual bool hasValidCallId(const Uuid& uuid) = 0;
        virtual bool isCallVisible(const Uuid& uuid) = 0;
        virtual void handleCallsEnded() = 0;
        virtual void handleCallWentActive(const Uuid& uuid) = 0;
        virtual void startDTMFDigit(const std::shared_ptr<Call>& call, uint8_t digit) = 0;
        virtual void stopDTMFDigit(const std::shared_ptr<Call>& call) = 0;
        virtual void removeEndedCall(const std::shared_ptr<Call>& call) = 0;
        virtual void playCallWaitingTones(bool restart) = 0;
        virtual void setCallStatus(CallStatus status, const std::shared_ptr<Call>& call);
        virtual void submitHandoverMetric(bool success, const std::shared_ptr<Call>& call) = 0;
        virtual void submitUncipheredConnectionMetric() = 0;
        // Called with an empty pointer too (the call may be gone).
        virtual void sendAudioToneRelay(const std::shared_ptr<Call>& call) = 0;

    protected:
        ~DelegateBase() = default;
    };

    explicit CallStatusState(std::shared_ptr<DelegateBase> delegate);

    void processEvent(const Event& event);
    State currentState() const { return state_; }

    static const char* stateName(int32_t id);  // "" outside 0-11
    static const char* eventName(EventKind kind);

private:
    void handle(const Event& event);
    bool guardVisible(const Event& e);
    bool guardCallId(const Event& e);

    std::shared_ptr<DelegateBase> delegate_;
    State state_ = State::Idle;
    bool processing_ = false;
    std::deque<Event> queue_;
};
