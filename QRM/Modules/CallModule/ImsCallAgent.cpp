#include "QRM/Modules/CallModule/ImsCallAgent.h"

#include <map>
#include <mutex>

#include "kestros/log/Log.h"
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

bool shouldSuppressLoggingOfEvent(int32_t event) {
    return event == kIMSEventInputFrequencyLevelUpdated || event == kIMSEventOutputFrequencyLevelUpdated;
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

// Keys of a peer message, for log lines: the message itself may carry identities or challenge
// data and is never written out.
std::string keysOf(const qpc_object_t& message) {
    std::string keys;
    if (!message || qpc_get_type(message) != QPC_TYPE_DICTIONARY) return "(not a dictionary)";
    qpc_dictionary_apply(message, [&keys](const char* key, const qpc_object_t&) {
        if (!keys.empty()) keys += ",";
        keys += key;
        return true;
    });
    return keys;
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
            kestros::log::syslog(kestros::log::kNotice, "received daemon re-start notification for service %s\n",
                                 self->service_.c_str());
            self->handleAgentStart();
        });
        connect();
    }

    // The answer tells whether the agent was told: an unsubscription always goes out, a
    // subscription only for the event's first follower above the library's own events. A follower
    // recorded without a connection is subscribed on the next one.
    bool registerForNotification(int32_t event, bool enable, Callback callback) override {
        bool replay = false;
        bool subscribe = false;
        qpc_connection_t c;
        {
            std::lock_guard lock(mutex_);
            if (!enable) {
                callbacks_.erase(event);
                subscribe = true;
            } else {
                if (!callback) return false;
                auto& list = callbacks_[event];
                // The agent's error event (2) is its to send like any above 3; 0, 1 and 3 are ours.
                subscribe = list.empty() && (event == kIMSEventError || event > kIMSEventClientRegistered);
                list.push_back(callback);
                // A subscriber that comes after the agent answered still learns that it is up.
                replay = (event == kIMSEventClientRegistered || event == kIMSEventDaemonReady) && connection_ &&
                         registered_;
            }
            c = connection_;
        }
        if (subscribe && c) qpc_connection_send_message(c, subscription(event, enable));
        if (replay) clientQueue_->async([callback, event] { callback(event, nullptr); });
        return subscribe && c;
    }

    bool send(const qpc_object_t& request) override {
        std::lock_guard lock(mutex_);
        if (!connection_) return false;
        qpc_connection_send_message(connection_, request);
        return true;
    }

    bool hasConnection() const override {
        std::lock_guard lock(mutex_);
        return connection_ != nullptr;
    }

    uint64_t droppedEvents() const override {
        std::lock_guard lock(mutex_);
        return dropped_;
    }

private:
    static qpc_object_t subscription(int32_t event, bool enable) {
        auto d = request("kSubscribeForNotification");
        qpc_dictionary_set_bool(d, "kEventEnableKey", enable);
        qpc_dictionary_set_int64(d, "kEventKey", event);
        return d;
    }

    void connect() {
        std::weak_ptr<QpcImsCallAgent> weak = weak_from_this();
        auto c = qpc_connection_create_mach_service(service_.c_str(), queue_, 0);
        if (!c) {
            kestros::log::syslog(kestros::log::kNotice, "Could not register with daemon immediately, will retry later\n");
            return;
        }
        qpc_connection_set_event_handler(c, [weak, c](const qpc_object_t& message) {
            if (auto self = weak.lock()) self->handleMessage(c, message);
        });
        qpc_connection_resume(c);
        std::vector<int32_t> events;
        {
            std::lock_guard lock(mutex_);
            if (connection_) qpc_connection_cancel(connection_);
            connection_ = c;
            registered_ = false;
            interrupted_ = false;
            events = subscribedEvents_locked();
        }
        registerWith(c);
        // Every new connection is a new agent (or one that lost its state): it knows none of our
        // subscriptions, however the previous connection ended.
        for (int32_t event : events) qpc_connection_send_message(c, subscription(event, true));
    }

    std::vector<int32_t> subscribedEvents_locked() const {
        std::vector<int32_t> events;
        for (const auto& [event, list] : callbacks_)
            if (event > kIMSEventClientRegistered && !list.empty()) events.push_back(event);
        return events;
    }

    void registerWith(const qpc_connection_t& c) {
        std::weak_ptr<QpcImsCallAgent> weak = weak_from_this();
        qpc_connection_send_message_with_reply(c, request("kRegistration"), queue_, [weak, c](const qpc_object_t& reply) {
            if (qpc_get_type(reply) == QPC_TYPE_ERROR) {
                kestros::log::syslog(kestros::log::kNotice, "handleQPCEvent: %s\n ", qpc_copy_description(reply).c_str());
            } else if (qpc_get_type(reply) == QPC_TYPE_DICTIONARY) {
                kestros::log::syslog(kestros::log::kNotice, "Got a dictionary for reply handler");
            } else {
                kestros::log::syslog(kestros::log::kNotice, "Ignoring unexpected event\n");
                return;
            }
            auto self = weak.lock();
            if (!self) return;
            if (qpc_get_type(reply) != QPC_TYPE_DICTIONARY) {
                kestros::log::syslog(kestros::log::kNotice,
                                     "Received no reply to client registration request. Daemon may not be running\n");
                return;
            }
            {
                std::lock_guard lock(self->mutex_);
                if (self->connection_ != c) return;
                self->registered_ = true;
            }
            kestros::log::syslog(kestros::log::kNotice,
                                 "Received a reply to client registration request. Sending event %s\n",
                                 IMSClientEventToString(kIMSEventClientRegistered));
            self->deliver(kIMSEventClientRegistered, nullptr);
        });
    }

    void handleMessage(const qpc_connection_t& c, const qpc_object_t& message) {
        if (qpc_get_type(message) == QPC_TYPE_ERROR) {
            if (message == QPC_ERROR_CONNECTION_INTERRUPTED) {
                handleInterruption(c);
                return;
            }
            if (message != QPC_ERROR_CONNECTION_INVALID) return;
            kestros::log::syslog(kestros::log::kNotice, "Connection invalid!\n");
            {
                std::lock_guard lock(mutex_);
                if (connection_ != c) return;
                connection_.reset();
                registered_ = false;
            }
            // No agent behind the name (or the connection was cancelled): requests answer false
            // until its start notification brings the next connection. A crash shows as an
            // interruption instead.
            return;
        }
        if (qpc_get_type(message) != QPC_TYPE_DICTIONARY) {
            kestros::log::syslog(kestros::log::kNotice, "Got unexpected event\n");
            return;
        }
        // Only the keys are logged: agent messages may carry identities or challenge data.
        auto name = qpc_dictionary_get_value(message, "request");
        if (!name) {
            kestros::log::syslog(kestros::log::kNotice, "got no key named 'request'; got: %s\n", keysOf(message).c_str());
            return;
        }
        if (qpc_get_type(name) != QPC_TYPE_STRING) {
            kestros::log::syslog(kestros::log::kNotice, "got empty request, dropping; got: %s\n", keysOf(message).c_str());
            return;
        }
        if (qpc_dictionary_create_reply(message)) {
            // The client answers nothing the agent asks: such a message is not an event.
            kestros::log::syslog(kestros::log::kNotice, "Unhandled message for request: %s\n", keysOf(message).c_str());
            return;
        }
        auto eventValue = qpc_dictionary_get_value(message, "kEventKey");
        if (!eventValue || qpc_get_type(eventValue) != QPC_TYPE_INT64) {
            // Not an event; taking it for a crash would tear down a live registration.
            kestros::log::syslog(kestros::log::kNotice, "Ignored agent message %s without an event number; keys: %s\n",
                                 qpc_string_get_string_ptr(name), keysOf(message).c_str());
            return;
        }
        auto dict = qpc_dictionary_get_value(message, "kEventDictKey");
        if (dict && qpc_get_type(dict) != QPC_TYPE_DICTIONARY) dict = nullptr;
        int64_t event = qpc_int64_get_value(eventValue);
        if (event < INT32_MIN || event > INT32_MAX) return;
        if (!shouldSuppressLoggingOfEvent(static_cast<int32_t>(event)))
            kestros::log::syslog(kestros::log::kNotice, "Sending Event notification for %s\n",
                                 IMSClientEventToString(static_cast<int32_t>(event)));
        deliver(static_cast<int32_t>(event), dict);
    }

    // The agent went away. The connection stays (its next message reaches the agent again, one
    // started on demand included); the callers learn that the agent's calls went with it. The new
    // agent knows nothing of us: its start notification makes us register and subscribe again.
    void handleInterruption(const qpc_connection_t& c) {
        kestros::log::syslog(kestros::log::kNotice, "Connection interrupted!\n");
        std::vector<int32_t> events;
        {
            std::lock_guard lock(mutex_);
            if (connection_ != c) return;
            registered_ = false;
            interrupted_ = true;
            events = subscribedEvents_locked();
        }
        // An agent started again on demand gets these at once; one that announces its start gets
        // them again then.
        for (int32_t event : events) qpc_connection_send_message(c, subscription(event, true));
        deliver(kIMSEventDaemonCrashed, nullptr);
    }

    void handleAgentStart() {
        qpc_connection_t c;
        bool interrupted;
        std::vector<int32_t> events;
        {
            std::lock_guard lock(mutex_);
            c = connection_;
            interrupted = std::exchange(interrupted_, false);
            events = subscribedEvents_locked();
        }
        if (c && interrupted) {
            // The loss was reported with the interruption; the kept connection reaches the new agent.
            registerWith(c);
            for (int32_t event : events) qpc_connection_send_message(c, subscription(event, true));
            return;
        }
        // A new start while the connection still looks live: the old agent's end has not reached
        // us yet, and whatever that connection carried is gone.
        if (c) deliver(kIMSEventDaemonCrashed, nullptr);
        connect();
    }

    void deliver(int32_t event, const qpc_object_t& dict) {
        std::vector<Callback> cbs;
        {
            std::lock_guard lock(mutex_);
            // Registration, call and USSD events (0-20) carry state that nothing repeats: they
            // always go through. The frequent level and status updates above may be shed under a
            // burst, but never silently.
            if (inDelivery_ > kMaxInDelivery && event > kLastEssentialEvent) {
                ++dropped_;
                kestros::log::syslog(kestros::log::kNotice, "Dropped event %s: %d events in delivery (%llu dropped)\n",
                                     IMSClientEventToString(event), inDelivery_,
                                     static_cast<unsigned long long>(dropped_));
                return;
            }
            auto it = callbacks_.find(event);
            if (it == callbacks_.end()) return;
            cbs = it->second;
            ++inDelivery_;
        }
        std::weak_ptr<QpcImsCallAgent> weak = weak_from_this();
        clientQueue_->async([weak, cbs = std::move(cbs), event, dict] {
            // A client released meanwhile hears nothing more.
            auto self = weak.lock();
            if (!self) return;
            for (const auto& cb : cbs) cb(event, dict);
            std::lock_guard lock(self->mutex_);
            --self->inDelivery_;
        });
    }

    static constexpr int kMaxInDelivery = 10;
    static constexpr int32_t kLastEssentialEvent = 20;

    kestros::dispatch::QueuePtr clientQueue_;
    std::string service_;
    kestros::dispatch::QueuePtr queue_;
    mutable std::mutex mutex_;
    qpc_connection_t connection_;
    std::map<int32_t, std::vector<Callback>> callbacks_;
    bool registered_ = false;  // the current connection's registration was answered
    bool interrupted_ = false;  // the current connection lost its agent; not registered again yet
    int inDelivery_ = 0;       // posted to the client queue, callbacks not yet finished
    uint64_t dropped_ = 0;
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

bool IMSMergeCalls(const AgentPtr& a, const std::vector<uint8_t>& callIds) {
    // The agent needs to know which calls to merge.
    auto d = request("kCallMerge");
    auto list = qpc_array_create();
    for (uint8_t id : callIds) qpc_array_append_value(list, qpc_int64_create(id));
    qpc_dictionary_set_value(d, "kCallIdentifierList", list);
    return sendTo(a, d);
}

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

namespace {
bool sendWithDict(const AgentPtr& a, const char* name, const char* key, const qpc_object_t& dict) {
    if (!dict || qpc_get_type(dict) != QPC_TYPE_DICTIONARY) return false;
    auto d = request(name);
    qpc_dictionary_set_value(d, key, dict);
    return sendTo(a, d);
}
}  // namespace

bool IMSClientResetState(const AgentPtr& a) { return sendTo(a, request("kResetState")); }

bool IMSClientDumpState(const AgentPtr& a, const std::string& reason, const std::string& path) {
    auto d = request("kDumpState");
    qpc_dictionary_set_string(d, "kDumpStateReasonKey", reason.c_str());
    qpc_dictionary_set_string(d, "kDumpStatePathKey", path.c_str());
    return sendTo(a, d);
}

bool IMSClientSetLoggingEnabled(const AgentPtr& a, bool enabled) {
    auto d = request("kSetLoggingEnabled");
    qpc_dictionary_set_bool(d, "kLoggingEnable", enabled);
    return sendTo(a, d);
}

bool IMSClientSetDrumvelEnabled(const AgentPtr& a, bool enabled) {
    auto d = request("kSetDrumvelEnabled");
    qpc_dictionary_set_bool(d, "kDrumvelEnable", enabled);
    return sendTo(a, d);
}

bool IMSSendRegInfo(const AgentPtr& a, const qpc_object_t& info) {
    return sendWithDict(a, "kRegSendInfo", "kRegSendInfo", info);
}
bool IMSSendUpdatedReg(const AgentPtr& a, const qpc_object_t& info) {
    return sendWithDict(a, "kRegReRegister", "kRegReRegister", info);
}
bool IMSSendLimitedAccessRegInfo(const AgentPtr& a, const qpc_object_t& info) {
    return sendWithDict(a, "kRegLimitedAccess", "kRegLimitedAccess", info);
}
bool IMSDeRegister(const AgentPtr& a) { return sendTo(a, request("kRegDeRegister")); }
bool IMSUpdateAccessNetworkInfo(const AgentPtr& a, const qpc_object_t& info) {
    return sendWithDict(a, "kRegUpdateNetworkInfo", "kRegUpdateNetworkInfo", info);
}
bool IMSClientHandleDeviceEvents(const AgentPtr& a, const qpc_object_t& info) {
    return sendWithDict(a, "kHandleDeviceEvents", "kDeviceEventInfo", info);
}
bool IMSClientQualityOfServiceEstablished(const AgentPtr& a, const qpc_object_t& info) {
    return sendWithDict(a, "kQOSEstablished", "kQOSInfo", info);
}
bool IMSSendSuppServicesConfigInfo(const AgentPtr& a, const qpc_object_t& info) {
    return sendWithDict(a, "kSuppServicesConfigInfo", "kSuppServicesConfigInfo", info);
}
bool IMSSetTTYMode(const AgentPtr& a, const qpc_object_t& info) {
    return sendWithDict(a, "kSetTTYMode", "kTTYModeInfo", info);
}

bool IMSSendAuthChallengeResponse(const AgentPtr& a, const ims::AuthChallengeResponse& response) {
    if (!a || !a->hasConnection()) {
        kestros::log::syslog(kestros::log::kNotice, "IMSSendAuthChallengeResponse: client or client->fConnection is NULL\n");
        return false;
    }
    kestros::log::syslog(kestros::log::kNotice, "IMSSendAuthChallengeResponse\n");
    auto info = response.Serialize();
    if (!info || qpc_dictionary_get_count(info) == 0) return false;
    kestros::log::syslog(kestros::log::kNotice, "IMSSendAuthChallengeResponse: dict present\n");
    auto d = request("kRegAuthChallengeResponse");
    qpc_dictionary_set_value(d, "kRegAuthInfo", info);
    return sendTo(a, d);
}
