#pragma once

// Two-button alerts answered later: the alert is shown and the caller goes on; the user's answer
// comes back on the caller's queue. The request is a display request ("kRequest": "displayAlert")
// whose reply, sent when the user answers, carries the response under "kResult".

#include <functional>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/usernotif/UserNotification.h"

namespace kestros::usernotif {

// kAlternateButtonTitleKey (UserNotification.h) names the second button.
// Responses: kAlert...Response (UserNotification.h).

using AlertCompletion = std::function<void(int32_t response)>;

// timeoutSeconds 0: waits for the user as long as it takes. The completion runs exactly once.
void displayAlertAsync(double timeoutSeconds, uint32_t flags, const std::string& header, const std::string& message,
                       const std::string& defaultButton, const std::string& alternateButton,
                       dispatch::QueuePtr queue, AlertCompletion completion);

struct AlertOptions {
    bool topMost = false;  // kAlertTopMostKey in the contents
};
void displayAlertAsync(double timeoutSeconds, uint32_t flags, const std::string& header, const std::string& message,
                       const std::string& defaultButton, const std::string& alternateButton,
                       const AlertOptions& options, dispatch::QueuePtr queue, AlertCompletion completion);

}  // namespace kestros::usernotif
