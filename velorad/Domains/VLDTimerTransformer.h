#pragma once

// The timer domain: the server's timer commands become get, set and show requests of the device's
// one countdown timer; get and set are carried out against the time app's timer store, show goes to
// the timer app.

#include <optional>

#include "kestros/plist/Value.h"
#include "velorad/Domains/VLDTimerStore.h"
#include "velorad/Domains/VLDVeloraTaskService.h"

inline constexpr const char* kAFGetTimerRequestClass = "AFGetTimerRequest";
inline constexpr const char* kAFGetTimerResponseClass = "AFGetTimerResponse";
inline constexpr const char* kAFSetTimerRequestClass = "AFSetTimerRequest";
inline constexpr const char* kAFShowTimerRequestClass = "AFShowTimerRequest";

// The timer group's classes the command framework has no typed class for.
inline constexpr const char* VCOTimerObjectClassIdentifier = "TimerObject";
inline constexpr const char* VCOTimerTimerShowClassIdentifier = "TimerTimerShow";
inline constexpr const char* VCOTimerGetCompletedClassIdentifier = "TimerGetCompleted";
inline constexpr const char* VCOTimerSetCompletedClassIdentifier = "TimerSetCompleted";
inline constexpr const char* VCOTimerPauseCompletedClassIdentifier = "TimerPauseCompleted";
inline constexpr const char* VCOTimerResumeCompletedClassIdentifier = "TimerResumeCompleted";
inline constexpr const char* VCOTimerCancelCompletedClassIdentifier = "TimerCancelCompleted";

// The server's timer states.
inline constexpr const char* VCOTimerStateUndefinedValue = "Undefined";
inline constexpr const char* VCOTimerStateRunningValue = "Running";
inline constexpr const char* VCOTimerStateStoppedValue = "Stopped";
inline constexpr const char* VCOTimerStatePausedValue = "Paused";

// A task timer as a request or response carries it ("state", "value"), and back; a record that is
// no dictionary, or whose state is no number, is none.
kestros::plist::Value vld_timerRecord(const VLDTaskTimer& timer);
std::optional<VLDTaskTimer> vld_timerFromRecord(const kestros::plist::Value& record);
// The server's state text for a task state: none for a state outside 0 to 3.
std::optional<std::string> vld_aceTimerStateForTaskState(int64_t state);

// The request of a timer command, or none for a command it does not represent.
std::optional<VLDVeloraRequest> vld_timerRequestRepresentation(const kestros::vco::AceObjectPtr& command);
// The reply of a timer command to a successful response, or none for a response of another kind.
kestros::vco::AceObjectPtr vld_timerResponseForResponse(const kestros::vco::AceObjectPtr& command,
                                                        const std::optional<kestros::plist::Value>& response);

class VLDTimerTransformer : public VLDAceRequestTransformer, public VLDAceResponseTransformer {
public:
    void getVeloraRequestForClientBoundAceCommand(const kestros::vco::AceObjectPtr& command,
                                                  VLDVeloraRequestCompletion completion) override;
    // An error gives the command's generic error reply.
    kestros::vco::AceObjectPtr aceCommandForVeloraResponse(const std::optional<kestros::plist::Value>& response,
                                                           const std::optional<kestros::Error>& error,
                                                           const kestros::vco::AceObjectPtr& requestCommand) override;
};

class VLDTimerRequestHandler : public VLDVeloraRequestHandler {
public:
    void handleVeloraRequest(const VLDVeloraRequest& request, VLDVeloraDeliveryHandler deliveryHandler,
                             VLDVeloraResponseCompletion completion) override;
};
