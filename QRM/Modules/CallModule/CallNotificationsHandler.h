#pragma once
// The one way client events about calls leave the call module: the notification and additional
// dictionaries of each event, the full call record under "kFNKCallProcessing", and the public twin
// (name and number blanked) for the events that have one.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "QRM/Modules/CallModule/CallInfo.h"
#include "kestros/dispatch/Queue.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "kestros/qpc/Api.h"

struct AlternateCallInfo;

// Where the events go: the client service by default; tests put a recorder in its place.
class ClientEventSink {
public:
    virtual ~ClientEventSink() = default;
    virtual void send(int32_t event, const kestros::qpc::qpc_object_t& n, const kestros::qpc::qpc_object_t& a) = 0;
    virtual void sendWithPublicCopy(int32_t event, const kestros::qpc::qpc_object_t& n,
                                    const kestros::qpc::qpc_object_t& a, const kestros::qpc::qpc_object_t& p) = 0;
    virtual void sendToClient(const kestros::qpc::qpc_connection_t& c, int32_t event,
                              const kestros::qpc::qpc_object_t& n, const kestros::qpc::qpc_object_t& a) = 0;
};
// Null restores the client service.
void setClientEventSink(std::shared_ptr<ClientEventSink> sink);
std::shared_ptr<ClientEventSink> getClientEventSink();


using CallManagementValue = std::variant<bool, int32_t, std::string>;

class CallNotificationsHandlerInterface {
public:
    virtual void sendCallNotification(int32_t event, const CallInfo& info, uint32_t value) = 0;
    virtual void sendEventNotification(int32_t event) = 0;
    virtual void sendCallControlError(const CallInfo& info, int32_t error) = 0;
    virtual void sendEmergencyCallStatusUpdate(bool status) = 0;
    virtual void sendVoicePrivacyStatusUpdate(bool status) = 0;
    virtual void sendCallManagementStateUpdate(const std::vector<std::pair<std::string, CallManagementValue>>& state) = 0;
    virtual void sendUssdSessionEnd() = 0;
    virtual void sendUssdSessionBegin() = 0;
    virtual void sendUssdSessionError(int32_t error) = 0;
    virtual void sendUssdSessionString(bool isOutgoing, bool responseRequested, const std::string& text) = 0;
    virtual void sendCallHandoverEnded(bool success) = 0;
    virtual void sendPullCallIsPossibleUpdate(bool possible) = 0;
    virtual void sendCallAudioToneRelay(const CallInfo& info, const std::string& standard) = 0;
    virtual void sendSetupAudioInterruptionsUpdate(bool value, const CallInfo& info) = 0;
    // Event 103: the context type (1 CS, 2 IMS over Wi-Fi, 3 other IMS) and what is known of the
    // emergency call and the callback mode; nothing is sent when neither is known.
    virtual void sendEmergencyCallContext(int32_t type, std::optional<bool> status, std::optional<bool> callbackMode) = 0;

protected:
    ~CallNotificationsHandlerInterface() = default;
};

class CallNotificationsHandler : public CallNotificationsHandlerInterface {
public:
    static std::shared_ptr<CallNotificationsHandler> create();
    virtual ~CallNotificationsHandler() = default;

    void sendCallNotification(int32_t event, const CallInfo& info, uint32_t value) override;
    void sendEventNotification(int32_t event) override;
    void sendCallControlError(const CallInfo& info, int32_t error) override;
    void sendEmergencyCallStatusUpdate(bool status) override;
    void sendVoicePrivacyStatusUpdate(bool status) override;
    void sendCallManagementStateUpdate(const std::vector<std::pair<std::string, CallManagementValue>>& state) override;
    void sendUssdSessionEnd() override;
    void sendUssdSessionBegin() override;
    void sendUssdSessionError(int32_t error) override;
    void sendUssdSessionString(bool isOutgoing, bool responseRequested, const std::string& text) override;
    void sendCallHandoverEnded(bool success) override;
    void sendPullCallIsPossibleUpdate(bool possible) override;
    void sendCallAudioToneRelay(const CallInfo& info, const std::string& standard) override;
    void sendSetupAudioInterruptionsUpdate(bool value, const CallInfo& info) override;
    void sendEmergencyCallContext(int32_t type, std::optional<bool> status, std::optional<bool> callbackMode) override;
    // Events 115 and 117 carry the alternate call; to one client without a public twin, to all
    // with one.
    void sendAlternateCallUpdate(const kestros::qpc::qpc_connection_t& client, int32_t event,
                                 const AlternateCallInfo& info, const std::string& source, const CallUuid& uuid,
                                 uint32_t duration);
    // Builds the dial request of a call service (event 116) and hands it to reply; nothing goes
    // to clients from here.
    void sendCallServiceDialRequest(const std::string& address, const std::string& source, uint32_t callType,
                                    uint32_t provider,
                                    const std::function<void(int32_t, const kestros::qpc::qpc_object_t&)>& reply);
    // Events 164 (input) and 165 (output) with the levels and the call; dropped for an invalid call.
    void sendCallFrequencyLevelUpdate(bool isInput, const CallInfo& info, const std::vector<uint8_t>& levels);
};

// The client constants of a dial request's call type and provider (empty for an unknown provider).
const char* callTypeName(uint32_t callType);
const char* callServiceProviderName(uint32_t provider);

// The 17-key client call-event dictionary.
kestros::qpc::qpc_object_t buildCallEventDictionary(const CallInfo& info);
// The call-event dictionary as a binary property list; null when it cannot be made.
kestros::qpc::qpc_object_t serializeCallEventDictionary(const CallInfo& info);
kestros::qpc::qpc_object_t buildAlternateCallDictionary(const AlternateCallInfo& info, const std::string& source,
                                                       const CallUuid& uuid, uint32_t duration);
// A deep copy whose call record has "kCallName" and "kPhoneNumber" blanked.
kestros::qpc::qpc_object_t makePublicCopy(const kestros::qpc::qpc_object_t& additional);

namespace mtx::metrics {
// The queue other subsystems submit their metrics on.
class MTXSubmitMetrics {
public:
    static std::shared_ptr<MTXSubmitMetrics> instance();
    void submit(kestros::dispatch::Block block);
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

private:
    explicit MTXSubmitMetrics(kestros::dispatch::QueuePtr q) : queue_(std::move(q)) {}
    kestros::dispatch::QueuePtr queue_;
};
}  // namespace mtx::metrics
