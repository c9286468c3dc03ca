/*
 * Takes UI-trigger messages from the paired phone, checks the sender, and passes them to the
 * shared trigger controller. A list request is answered straight away from the controller's table,
 * a trigger request only when the provider completes, which may be much later. Both answers leave
 * through one send method that ties them to the request they belong to. The service is a delegate
 * called on the main queue, the queue the controller expects its requests on.
 */
#include "Whirlex/UITriggers/WLXUIUITriggerLKSService.h"

#include <mutex>

#include "Whirlex/Launch/HDRSHLSystem.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/UITriggers/WLXUIPBMessages.h"
#include "Whirlex/UITriggers/WLXUIUITriggerController.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"

namespace whirlex {

using namespace kestros;

std::shared_ptr<WLXUIUITriggerLKSService> WLXUIUITriggerLKSService::sharedInstance() {
    static std::mutex m;
    static std::shared_ptr<WLXUIUITriggerLKSService> shared;
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::shared_ptr<WLXUIUITriggerLKSService> gone;
            std::lock_guard lock(m);
            gone.swap(shared);
        });
    });
    std::lock_guard lock(m);
    if (!shared) {
        // The install kind is read once here and stays fixed for the life of this instance.
        shared = create(HDRSHLPlatform::sharedInstance()->isInternalInstall());
        WLXNoteComponentCreated("WLXUIUITriggerLKSService");
    }
    return shared;
}

std::shared_ptr<WLXUIUITriggerLKSService> WLXUIUITriggerLKSService::create(bool internalInstall) {
    // Called for its effect: the controller and the client library's registration object exist
    // before the first message can arrive.
    WLXUIUITriggerController::sharedInstance();
    auto s = std::make_shared<WLXUIUITriggerLKSService>(internalInstall);
    s->service_ = lks::Service::create(kWLXUITriggerLKSServiceName);
    // The delegate is handed over as a shared_ptr, which a constructor could not supply for its
    // own object; that is why the setup sits in this factory. An instance made without it has no
    // service_ to look up devices or send with.
    s->service_->addDelegate(s, dispatch::Queue::main());
    return s;
}

bool WLXUIUITriggerLKSService::fromPairedDevice(const std::string& fromID) const {
    // The device list is read anew for each request, so a change of pairing counts from the next
    // message on. With no devices the answer is false.
    for (const auto& d : service_->devices())
        if (d.isDefaultPairedDevice() && lks::LKSCopyIDForDevice(d) == fromID) return true;
    return false;
}

void WLXUIUITriggerLKSService::serviceAccountIncomingUnhandledProtobufFromIDContext(
    lks::Service&, const lks::Account&, const lks::Protobuf& protobuf, const std::string& fromID,
    const lks::MessageContext& context) {
    // Responses are dropped before the sender check, so they are neither logged nor counted as
    // refused.
    if (protobuf.isResponse) return;
    // Triggers from the phone fire alerts and switch coordination off: only the paired phone of an
    // internal install may send them.
    if (!internal_ || !fromPairedDevice(fromID)) {
        ++refused_;
        KESTROS_LOG(log::kNotice, "Whirlex: UI trigger request from {} refused", fromID);
        return;
    }
    // A message of another type gets no answer and does not count as refused.
    if (protobuf.type == 1) lksUIProviders(protobuf, context);
    else if (protobuf.type == 2) lksRequestUITrigger(protobuf, context);
}

void WLXUIUITriggerLKSService::lksUIProviders(const lks::Protobuf& request, const lks::MessageContext& context) {
    KESTROS_LOG(log::kNotice, "Whirlex: lksUIProviders LKS call received");
    WLXUIPBUIPluginListResponse response;
    // UIProviders() returns a copy, so the loop runs over a snapshot. Names and usages are
    // parallel lists: entry i of one belongs to entry i of the other, and both must be filled
    // together.
    for (auto& [name, usage] : WLXUIUITriggerController::sharedInstance()->UIProviders()) {
        response.names.push_back(name);
        response.usages.push_back(usage);
    }
    sendProtobufResponse(WLXUIPBEncode(response), 1, request, context, "LKS error {} sending UI provider response");
}

void WLXUIUITriggerLKSService::lksRequestUITrigger(const lks::Protobuf& request, const lks::MessageContext& context) {
    KESTROS_LOG(log::kNotice, "Whirlex: lksRequestUITrigger call received");
    WLXUIPBUIPluginTriggerRequest trigger;
    // Clearing the message also discards fields a failed decode may have set. The request still
    // goes through the controller with an empty name and reason 0, so the phone gets an answer
    // rather than waiting for its timeout.
    if (!WLXUIPBDecode(request.data, trigger)) trigger = {};  // undecodable: no name
    std::weak_ptr<WLXUIUITriggerLKSService> weak = weak_from_this();
    WLXUIUITriggerController::sharedInstance()->requestUITrigger(
        trigger.name.value_or(""), std::nullopt, trigger.reason.value_or(0),
        [weak, request, context](WLXUITriggerResult result) {
            auto self = weak.lock();
            if (!self) return;
            WLXUIPBUIPluginTriggerResponse response;
            response.success = result.success;
            response.errorString = result.error;
            self->sendProtobufResponse(WLXUIPBEncode(response), 2, request, context,
                                       "LKS error {} sending request ui trigger response");
        });
}

std::string WLXUIUITriggerLKSService::sendProtobufResponse(const std::vector<uint8_t>& response, uint16_t type,
                                                           const lks::Protobuf& request,
                                                           const lks::MessageContext& context, const char* errorText) {
    // The identifier from the request's context marks this message as the answer to that request.
    plist::Value options = plist::Value::dictionary(
        {{lks::LKSSendMessageOptionPeerResponseIdentifierKey, plist::Value(context.outgoingResponseIdentifier)},
         {lks::LKSSendMessageOptionTimeoutKey, plist::Value::real(kWLXUITriggerResponseTimeout)}});
    std::string identifier;
    std::optional<Error> error;
    // The answer goes to the default paired device rather than to a stored sender; requests are
    // accepted from that device only, so the two agree.
    bool ok = service_->sendProtobuf(lks::Protobuf(plist::Bytes(response.begin(), response.end()), type, true),
                                     {lks::LKSDefaultPairedDevice}, kWLXUITriggerResponsePriority, options, &identifier,
                                     &error);
    if (ok) {
        KESTROS_LOG(log::kNotice, "############ LKS Response Sent: {} bytes, identifier {} (for {})", request.data.size(),
                    identifier, context.outgoingResponseIdentifier);
    } else {
        KESTROS_LOG(log::kNotice, "############ LKS Response Failed to Send: {} bytes, identifier {} (for {})",
                    request.data.size(), identifier, context.outgoingResponseIdentifier);
        // errorText is a format string that is checked only at run time, so callers must pass one
        // with a single {} for the description.
        if (error) KESTROS_LOG(log::kErr, fmt::runtime(errorText), error->localizedDescription());
    }
    return identifier;
}

}  // namespace whirlex
