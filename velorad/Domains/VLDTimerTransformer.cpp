/*
 * Translates timer commands into request dictionaries, carries those out on the timer store, and
 * turns the resulting dictionaries into replies. Set, pause, resume and cancel share one request
 * class and differ just in the state and value of the timer record, so the reply is chosen by the
 * original command's class, not by the response. The handler sees the payload alone and reads the
 * record back from it, which means that writer and reader must agree on the keys "state" and
 * "value". A null reply means that the response did not fit the command.
 */
#include "velorad/Domains/VLDTimerTransformer.h"

#include "kestros/af/AFLog.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Domains/VLDAssistantRequests.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::plist::Value;
using namespace kestros::vco;

kestros::plist::Value vld_timerRecord(const VLDTaskTimer& timer) {
    kestros::plist::Dictionary d;
    d.set("state", Value::integer(timer.state));
    // The key is left out when there is no value, so that reading the record back gives no value
    // rather than zero. A running timer of 90 seconds becomes state 1, value 90.0.
    if (timer.value) d.set("value", Value::real(*timer.value));
    return std::move(d).freeze();
}

std::optional<VLDTaskTimer> vld_timerFromRecord(const Value& record) {
    if (!record.isDictionary()) return std::nullopt;
    auto state = record.getInt("state");
    if (!state) return std::nullopt;
    VLDTaskTimer timer;
    timer.state = *state;
    // A missing value is allowed, and the state is not checked for range: a record with state 7 is
    // still read, and vld_aceTimerStateForTaskState later finds no text for it.
    timer.value = record.getDouble("value");
    return timer;
}

std::optional<std::string> vld_aceTimerStateForTaskState(int64_t state) {
    switch (state) {
        case kVLDTaskTimerStateUnknown: return VCOTimerStateUndefinedValue;
        case kVLDTaskTimerStateRunning: return VCOTimerStateRunningValue;
        case kVLDTaskTimerStateStopped: return VCOTimerStateStoppedValue;
        case kVLDTaskTimerStatePaused: return VCOTimerStatePausedValue;
        default: return std::nullopt;
    }
}

namespace {

bool isTimerCommand(const AceObject& command, const char* className) {
    return command.groupIdentifier() == VCOTimerGroupIdentifier && command.encodedClassName() == className;
}

VLDVeloraRequest request(const AceObject& command, const char* requestClass, std::optional<VLDTaskTimer> timer = std::nullopt) {
    kestros::plist::Dictionary d;
    d.set(kVLDRequestClassKey, Value(requestClass));
    if (timer) d.set("timer", vld_timerRecord(*timer));
    // The request class stands both in the payload and beside it, because VLDTimerRequestHandler
    // goes by the payload's copy. A command without a refId gives an empty request identifier.
    return VLDVeloraRequest{command.refId().value_or(""), requestClass, std::move(d).freeze()};
}

// The value of the command's timer object; a command without one may carry the value itself.
std::optional<double> commandTimerValue(const AceObject& command) {
    if (auto properties = vld_embeddedObjectProperties(command.anyProperty("timer")))
        if (auto v = properties->getDouble("timerValue")) return v;
    // Reached also when a timer object is there but holds no timerValue. If the object says 300
    // and the command says 60, the result is 300.
    if (auto v = command.realProperty("timerValue")) return v;
    return std::nullopt;
}

// The server's timer object filled from a task timer.
Value aceTimerObject(const VLDTaskTimer& timer) {
    kestros::plist::Dictionary properties;
    // A state without a server text leaves the key out, whereas state 0 is sent as "Undefined".
    if (auto state = vld_aceTimerStateForTaskState(timer.state)) properties.set("state", Value(*state));
    if (timer.value) properties.set("timerValue", Value::real(*timer.value));
    kestros::plist::Dictionary d;
    d.set(AceObjectClassPListKey, Value(VCOTimerObjectClassIdentifier));
    d.set(AceObjectGroupPListKey, Value(VCOTimerGroupIdentifier));
    d.set(AceObjectPropertiesPListKey, std::move(properties).freeze());
    return std::move(d).freeze();
}

// Declared ahead because it and showAndPerform call each other; depth is 0 for the command
// received and 1 for the action inside it.
std::optional<VLDVeloraRequest> representation(const AceObjectPtr& command, int depth);

std::optional<VLDVeloraRequest> showAndPerform(const AceObjectPtr& command, int depth) {
    const auto actionValue = command->anyProperty("timerAction");
    auto action = vld_embeddedCommand(actionValue);
    // An action is one command: one nested inside another represents nothing.
    std::optional<VLDVeloraRequest> made;
    if (action && depth == 0 && !isTimerCommand(*action, VCOTimerShowAndPerformTimerActionClassIdentifier))
        made = representation(action, depth + 1);
    // The log shows the parsed action if there is one, otherwise the raw property, so an action
    // that could not be read as a command can still be recognised.
    if (!made)
        AFLog(3, AFLogContext::Service, "{} unable to generate request representation for timer action {}",
              "vld_timerRequestRepresentation", action ? action->description() : (actionValue ? actionValue->description() : "(null)"));
    return made;
}

std::optional<VLDVeloraRequest> representation(const AceObjectPtr& command, int depth) {
    if (!command || command->groupIdentifier() != VCOTimerGroupIdentifier) return std::nullopt;
    const std::string& c = command->encodedClassName();
    if (c == VCOTimerGetClassIdentifier) return request(*command, kAFGetTimerRequestClass);
    // A set command that carries no duration gives a running timer without a value. The store then
    // resumes a paused timer, or else restarts with the last duration, just as for a resume
    // command.
    if (c == VCOTimerSetClassIdentifier)
        return request(*command, kAFSetTimerRequestClass, VLDTaskTimer{kVLDTaskTimerStateRunning, commandTimerValue(*command)});
    if (c == VCOTimerPauseClassIdentifier) return request(*command, kAFSetTimerRequestClass, VLDTaskTimer{kVLDTaskTimerStatePaused, {}});
    if (c == VCOTimerResumeClassIdentifier) return request(*command, kAFSetTimerRequestClass, VLDTaskTimer{kVLDTaskTimerStateRunning, {}});
    if (c == VCOTimerCancelClassIdentifier) return request(*command, kAFSetTimerRequestClass, VLDTaskTimer{kVLDTaskTimerStateStopped, {}});
    if (c == VCOTimerTimerShowClassIdentifier) return request(*command, kAFShowTimerRequestClass);
    if (c == VCOTimerShowAndPerformTimerActionClassIdentifier) {
        auto made = showAndPerform(command, depth);
        // The app is asked for the request of the command it was handed.
        if (made) made->requestId = command->refId().value_or("");
        return made;
    }
    return std::nullopt;
}

}  // namespace

std::optional<VLDVeloraRequest> vld_timerRequestRepresentation(const AceObjectPtr& command) { return representation(command, 0); }

AceObjectPtr vld_timerResponseForResponse(const AceObjectPtr& command, const std::optional<Value>& response) {
    if (!command || command->groupIdentifier() != VCOTimerGroupIdentifier) return vld_commandFailed();
    const std::string& c = command->encodedClassName();
    const bool succeeded = vld_isRequestSucceededResponse(response);
    if (c == VCOTimerGetClassIdentifier) {
        // The class test must come before the response is dereferenced below, since the response
        // may be absent.
        if (vld_requestClass(response) != kAFGetTimerResponseClass) return nullptr;
        const Value* record = response->get("timer");
        auto timer = record ? vld_timerFromRecord(*record) : std::nullopt;
        kestros::plist::Dictionary properties;
        // A timer record that cannot be read still gives a completed reply, with no timer in it.
        if (timer) properties.set("timer", aceTimerObject(*timer));
        return vld_replyOfClass(VCOTimerGroupIdentifier, VCOTimerGetCompletedClassIdentifier, command, std::move(properties).freeze());
    }
    const char* completed = nullptr;
    if (c == VCOTimerSetClassIdentifier) completed = VCOTimerSetCompletedClassIdentifier;
    if (c == VCOTimerPauseClassIdentifier) completed = VCOTimerPauseCompletedClassIdentifier;
    if (c == VCOTimerResumeClassIdentifier) completed = VCOTimerResumeCompletedClassIdentifier;
    if (c == VCOTimerCancelClassIdentifier) completed = VCOTimerCancelCompletedClassIdentifier;
    // A response other than success gives null here, which VLDVeloraTaskService reports as a
    // translation failure. The show commands leave completed null and get the plain success reply
    // further down.
    if (completed) return succeeded ? vld_replyOfClass(VCOTimerGroupIdentifier, completed, command) : nullptr;
    if (c == VCOTimerTimerShowClassIdentifier || c == VCOTimerShowAndPerformTimerActionClassIdentifier)
        return succeeded ? vld_commandSucceeded(command) : nullptr;
    return vld_commandFailed();
}

void VLDTimerTransformer::getVeloraRequestForClientBoundAceCommand(
    const AceObjectPtr& command, VLDVeloraRequestCompletion completion) {
    if (completion) completion(vld_timerRequestRepresentation(command));
}

AceObjectPtr VLDTimerTransformer::aceCommandForVeloraResponse(const std::optional<Value>& response,
                                                              const std::optional<kestros::Error>& error,
                                                              const AceObjectPtr& requestCommand) {
    // The error is looked at first, so a response that comes along with one is ignored.
    if (error) return vld_aceResponseCommandGenericErrorRepresentation(requestCommand);
    return vld_timerResponseForResponse(requestCommand, response);
}

void VLDTimerRequestHandler::handleVeloraRequest(const VLDVeloraRequest& request, VLDVeloraDeliveryHandler deliveryHandler,
                                                 VLDVeloraResponseCompletion completion) {
    if (deliveryHandler) deliveryHandler();
    const std::string kind = vld_requestClass(request.payload);
    std::optional<VLDTaskTimer> timer;
    if (kind == kAFSetTimerRequestClass)
        if (const Value* record = request.payload.get("timer")) timer = vld_timerFromRecord(*record);
    // A set request whose record is missing or unreadable is refused like an unknown kind, and so
    // is a show request. Past this point a set request has a timer, which the dereference in the
    // setTimer call relies on.
    if (kind != kAFGetTimerRequestClass && !(kind == kAFSetTimerRequestClass && timer)) {
        AFLog(3, AFLogContext::Service, "Timer handler asked to handle request {}, but didn't know how", request.payload.description());
        if (completion) completion(std::nullopt, vld_requestNotHandledError());
        return;
    }
    // Kind and timer are captured by value because the store is delivered later, on another queue,
    // when the request may no longer exist.
    VLDGetTimerStore([kind, timer, completion = std::move(completion)](std::shared_ptr<VLDTimerStoring> store) {
        if (kind == kAFGetTimerRequestClass) {
            store->getTimer([completion](std::optional<VLDTaskTimer> found, std::optional<kestros::Error> error) {
                if (!completion) return;
                // A timer that was found wins over an error. If neither came, the not-handled
                // error stands in, so the completion does not receive two empty arguments.
                if (!found) return completion(std::nullopt, error ? error : vld_requestNotHandledError());
                completion(Value::dictionary({{kVLDRequestClassKey, Value(kAFGetTimerResponseClass)}, {"timer", vld_timerRecord(*found)}}),
                           std::nullopt);
            });
            return;
        }
        store->setTimer(*timer, [completion](std::optional<kestros::Error> error) {
            if (!completion) return;
            if (error) return completion(std::nullopt, error);
            completion(vld_requestSucceededResponse(), std::nullopt);
        });
    });
}
