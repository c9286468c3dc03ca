#pragma once

// Two-button alerts answered later: the alert is shown and the caller goes on; the user's answer
// comes back on the caller's queue. The request is a display request ("kRequest": "displayAlert")
// whose reply, sent when the user answers, carries the response under "kResult".

#include <functional>
#include <string>

#include "kestros/dispatch/Queue.h"

namespace kestros::usernotif {

inline constexpr const char* kAlternateButtonTitleKey = "AlternateButtonTitle";

// Responses.
inline constexpr int32_t kAlertDefaultResponse = 0;
inline constexpr int32_t kAlertAlternateResponse = 1;
inline constexpr int32_t kAlertOtherResponse = 2;
// No answer (no service, the service went away, or the time-out passed): never the alternate.
inline constexpr int32_t kAlertCancelResponse = 3;

using AlertCompletion = std::function<void(int32_t response)>;

// timeoutSeconds 0: waits for the user as long as it takes. The completion runs exactly once.
void displayAlertAsync(double timeoutSeconds, uint32_t flags, const std::string& header, const std::string& message,
                       const std::string& defaultButton, const std::string& alternateButton,
                       dispatch::QueuePtr queue, AlertCompletion completion);

}  // namespace kestros::usernotif
