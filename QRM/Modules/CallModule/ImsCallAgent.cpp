#include "QRM/Modules/CallModule/ImsCallAgent.h"

#include <map>
#include <mutex>

#include "kestros/notify/Notify.h"

using namespace kestros::qpc;

const char* IMSClientEventToString(int32_t event) {
    static const char* names[] = {"EventDaemonCrashed",
                                  "EventDaemonReady",
                                  "EventError",
                                  "EventClientRegistered",
                                  "EventAuthenticate",
                                  "EventCallStatusChanged",
                                  "EventCallControlError",
                                  "EventCallBurstDtmfSendComplete",
                                  "EventSMSSendSuccess",
                                  "EventSMSSendFailure",
                                  "EventSMSMessageReceived",
                                  "EventRegistrationActive",
                                  "EventRegistrationTerminated",
                                  "EventRegistrationError",
                                  "EventXResponse",
                                  "EventDumpMessage",
                                  "EventEmergencyStateExited",
                                  "EventIncomingUSSDData",
                                  "EventRegistrationModeNormal",
                                  "EventMediaStackSwitchComplete",
                                  "EventPDNResetRequested",
                                  "EventInputFrequencyLevelUpdated",
                                  "EventOutputFrequencyLevelUpdated",
                                  "EventExtCallStatusChanged",
                                  "EventVocoderInfo"};
    return event >= 0 && event <= 24 ? names[event] : "EventUnknown";
}

namespace {

qpc_object_t request(const char* name) {
    auto d = qpc_dictionary_create();
    qpc_dictionary_set_string(d, "request", name);
    return d;
}

bool sendTo(const AgentPtr& a, const qpc_object_t& d) { return a && a->send(d); }

void setOptions(const qpc_object_t& d, const qpc_object_t& options) {
    if (options && qpc_get_type(options) == QPC_TYPE_DICTIONARY && qpc_dictionary_get_count(options) > 0)
        qpc_dictionary_set_value(d, "kCallOptions", options);
}

const char* endReasonText(ims::CallEndReason r) {
    switch (r) {
    case ims::CallEndReason::DoNotDisturb: return "kCallEndReasonDoNotDisturb";
    case ims::CallEndReason::CallWaitingDisabled: return "kCallEndReasonCallWaitingDisabled";
    case ims::CallEndReason::Continuing: return "kCallEndReasonContinuing";
    case ims::CallEndReason::DeferToSecondaryDevice: return "kCallEndReasonDeferToSecondaryDevice";
    case ims::CallEndReason::Blocked: return "kCallEndReasonBlocked";
    default: return "kCallEndReasonUserTriggered";
    }
}

// The library over a QPC connection to the agent's service.
class QpcImsCallAgent : public ImsCallAgent, public std::enable_shared_from_this<QpcImsCallAgent> {
public:
    QpcImsCallAgent(kestros::dispatch::QueuePtr clientQueue, std::string service)
        : clientQueue_(std::move(clientQueue)),
          service_(std::move(service)),
          queue_(kestros::dispatch::Queue::createSerial(service_ + ".client")) {}

    ~QpcImsCallAgent() override {
        if (notifyToken_ >= 0) kestros::notify::notify_cancel(notifyToken_);
        std::lock_guard lock(mutex_);
        if (connection_) qpc_connection_cancel(connection_);
    }

    void start() {
        std::weak_ptr<QpcImsCallAgent> weak = weak_from_this();
        // A restarted agent announces itself; reconnect then.
        kestros::notify::notify_register_dispatch(service_.c_str(), &notifyToken_, queue_, [weak](int) {
            auto self = weak.lock();
            if (!self) return;
            bool hadConnection;
            {
                std::lock_guard lock(self->mutex_);
                hadConnection = self->connection_ != nullptr;
            }
            // A new start of the agent: whatever the old connection carried is gone, even when its
            // end has not reached us yet.
            if (hadConnection) self->deliver(kIMSEventDaemonCrashed, nullptr);
            self->connect();
        });
        connect();
    }

    bool registerForNotification(int32_t event, bool enable, Callback callback) override {
        bool replay = false;
        {
            std::lock_guard lock(mutex_);
            if (!enable) {
                callbacks_.erase(event);
                return true;
            }
            callbacks_[event] = callback;
            // A subscriber that comes after the agent answered still learns that it is up.
            replay = (event == kIMSEventClientRegistered || event == kIMSEventDaemonReady) && connection_ && registered_;
        }
        if (replay) clientQueue_->async([callback, event] { callback(event, nullptr); });
        return true;
    }

    bool send(const qpc_object_t& request) override {
        std::lock_guard lock(mutex_);
        if (!connection_) return false;
        qpc_connection_send_message(connection_, request);
        return true;
    }

private:
    void connect() {
        std::weak_ptr<QpcImsCallAgent> weak = weak_from_this();
        auto c = qpc_connection_create_mach_service(service_.c_str(), queue_, 0);
        qpc_connection_set_event_handler(c, [weak, c](const qpc_object_t& message) {
            if (auto self = weak.lock()) self->handleMessage(c, message);
        });
        qpc_connection_resume(c);
        {
            std::lock_guard lock(mutex_);
            if (connection_) qpc_connection_cancel(connection_);
            connection_ = c;
            registered_ = false;
        }
        qpc_connection_send_message_with_reply(c, request("kRegistration"), queue_, [weak, c](const qpc_object_t& reply) {
            auto self = weak.lock();
            if (!self || qpc_get_type(reply) != QPC_TYPE_DICTIONARY) return;
            {
                std::lock_guard lock(self->mutex_);
                if (self->connection_ != c) return;
                self->registered_ = true;
            }
            self->deliver(kIMSEventClientRegistered, nullptr);
        });
    }

    void handleMessage(const qpc_connection_t& c, const qpc_object_t& message) {
        if (qpc_get_type(message) == QPC_TYPE_ERROR) {
            {
                std::lock_guard lock(mutex_);
                if (connection_ != c) return;
                connection_.reset();
                registered_ = false;
            }
            // The agent went away: its calls are gone with it.
            deliver(kIMSEventDaemonCrashed, nullptr);
            return;
        }
        if (qpc_get_type(message) != QPC_TYPE_DICTIONARY) return;
        auto eventValue = qpc_dictionary_get_value(message, "kEventKey");
        if (!eventValue || qpc_get_type(eventValue) != QPC_TYPE_INT64) return;  // not an event: dropped
        auto dict = qpc_dictionary_get_value(message, "kEventDictKey");
        if (dict && qpc_get_type(dict) != QPC_TYPE_DICTIONARY) dict = nullptr;
        deliver(static_cast<int32_t>(qpc_int64_get_value(eventValue)), dict);
    }

    void deliver(int32_t event, const qpc_object_t& dict) {
        Callback cb;
        {
            std::lock_guard lock(mutex_);
            auto it = callbacks_.find(event);
            if (it == callbacks_.end()) return;
            cb = it->second;
        }
        clientQueue_->async([cb, event, dict] { cb(event, dict); });
    }

    kestros::dispatch::QueuePtr clientQueue_;
    std::string service_;
    kestros::dispatch::QueuePtr queue_;
    std::mutex mutex_;
    qpc_connection_t connection_;
    std::map<int32_t, Callback> callbacks_;
    bool registered_ = false;  // the current connection's registration was answered
    int notifyToken_ = -1;
};

}  // namespace

std::shared_ptr<ImsCallAgent> IMSClientCreate(kestros::dispatch::QueuePtr clientQueue, const std::string& serviceName) {
    auto agent = std::make_shared<QpcImsCallAgent>(std::move(clientQueue), serviceName);
    agent->start();
    return agent;
}

bool IMSStartCall(const AgentPtr& a, const std::string& number, const qpc_object_t& options) {
    auto d = request("kCallStart");
    qpc_dictionary_set_string(d, "kCallDialedNumber", number.c_str());
    setOptions(d, options);
    return sendTo(a, d);
}

bool IMSPullCall(const AgentPtr& a, const std::string& extCallId, const qpc_object_t& options) {
    auto d = request("kCallPull");
    qpc_dictionary_set_string(d, "kExtCallId", extCallId.c_str());
    setOptions(d, options);
    return sendTo(a, d);
}

bool IMSAnswerCall(const AgentPtr& a, uint8_t callId, const qpc_object_t& options) {
    auto d = request("kCallAnswer");
    qpc_dictionary_set_int64(d, "kCallIdentifier", callId);
    setOptions(d, options);
    return sendTo(a, d);
}

bool IMSActivateCall(const AgentPtr& a, uint8_t callId, bool exclusive) {
    auto d = request("kCallActivate");
    qpc_dictionary_set_int64(d, "kCallIdentifier", callId);
    qpc_dictionary_set_bool(d, "kCallActivateExclusiveFlag", exclusive);
    return sendTo(a, d);
}

bool IMSDeactivateCall(const AgentPtr& a, uint8_t callId) {
    auto d = request("kCallDeactivate");
    qpc_dictionary_set_int64(d, "kCallIdentifier", callId);
    return sendTo(a, d);
}

bool IMSEndCallWithReason(const AgentPtr& a, uint8_t callId, ims::CallEndReason reason) {
    auto d = request("kCallEnd");
    qpc_dictionary_set_int64(d, "kCallIdentifier", callId);
    qpc_dictionary_set_string(d, "kCallEndReason", endReasonText(reason));
    if (reason == ims::CallEndReason::DeferToSecondaryDevice)
        qpc_dictionary_set_bool(d, "kCallEndReasonDeferToSecondaryDevice", true);
    if (reason == ims::CallEndReason::Continuing) qpc_dictionary_set_bool(d, "kCallEndReasonContinuing", true);
    return sendTo(a, d);
}

bool IMSEndCall(const AgentPtr& a, uint8_t callId, bool continuing, bool deferToSecondary) {
    return IMSEndCallWithReason(a, callId,
                                continuing         ? ims::CallEndReason::Continuing
                                : deferToSecondary ? ims::CallEndReason::DeferToSecondaryDevice
                                                   : ims::CallEndReason::UserTriggered);
}

bool IMSEndConferenceCall(const AgentPtr& a, uint8_t callId) {
    auto d = request("kConferenceCallEnd");
    qpc_dictionary_set_int64(d, "kCallIdentifier", callId);
    return sendTo(a, d);
}

bool IMSMergeCalls(const AgentPtr& a, const std::vector<uint8_t>&) { return sendTo(a, request("kCallMerge")); }

bool IMSStartTone(const AgentPtr& a, uint8_t digit) {
    auto d = request("kCallStartTone");
    qpc_dictionary_set_int64(d, "kCallDtmfDigit", digit);
    return sendTo(a, d);
}

bool IMSStopTone(const AgentPtr& a) { return sendTo(a, request("kCallStopTone")); }

bool IMSSendBurstDtmf(const AgentPtr& a, const std::vector<uint8_t>& digits) {
    auto d = request("kCallSendBurstDtmf");
    qpc_dictionary_set_data(d, "kCallDtmfDigitVector", digits.data(), digits.size());
    return sendTo(a, d);
}

bool IMSSetPreferredMediaStack(const AgentPtr& a, const qpc_object_t& info) {
    auto d = request("kSetPreferredMediaStack");
    qpc_dictionary_set_value(d, "kSetPreferredMediaStackInfo", info);
    return sendTo(a, d);
}

bool IMSSetRelayMode(const AgentPtr& a, uint8_t callId, const qpc_object_t& options) {
    auto d = request("kSetRelayMode");
    qpc_dictionary_set_int64(d, "kCallIdentifier", callId);
    setOptions(d, options);
    return sendTo(a, d);
}

bool IMSClientSendUSSDData(const AgentPtr& a, const std::string& text) {
    auto d = request("kSendUSSDData");
    auto inner = qpc_dictionary_create();
    qpc_dictionary_set_string(inner, "kUSSDData", text.c_str());
    qpc_dictionary_set_value(d, "kUSSDData", inner);
    return sendTo(a, d);
}

bool IMSClientCancelUSSDSession(const AgentPtr& a) { return sendTo(a, request("kCancelUSSDSession")); }
bool IMSClientResetEmergencyState(const AgentPtr& a) { return sendTo(a, request("kResetEmergencyState")); }

bool IMSClientRegisterForNotification(const AgentPtr& a, int32_t event, bool enable, ImsCallAgent::Callback callback) {
    return a && a->registerForNotification(event, enable, std::move(callback));
}
