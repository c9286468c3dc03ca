#pragma once

// Tells the platform's activity manager that a payment activity (a contactless payment or a
// loyalty card emulation) begins and ends. The answers are only reported to the caller and the
// log: a refusal or an error never stops a session.

#include <cstdint>
#include <memory>
#include <mutex>

#include "kestros/base/Object.h"
#include "kestros/time/Clock.h"

namespace kestros::nfc {
class KRXClient;
}

namespace tapnard {

class NFCoreBriselWrapper : public kestros::Object {
public:
    static constexpr const char* kClientRepresentation = "7/com.quillon.brisel.krx-attr.fjdl:0,";
    // How long a start waits for the manager's admission answer: the caller is the work queue,
    // under the session-queue lock, so the wait must end.
    static constexpr kestros::time::Duration kAdmissionTimeout = std::chrono::seconds(2);

    // The one wrapper of the process, made on first use.
    static std::shared_ptr<NFCoreBriselWrapper> sharedCoreBriselWrapper();
    // A wrapper with the activity client of the representation above (none when the platform
    // gives none).
    static std::shared_ptr<NFCoreBriselWrapper> init();

    // True when the manager took the request without an error and answered within
    // kAdmissionTimeout; a refusal in that answer is only logged.
    bool willStartPaymentActivity();
    // True when the manager took the stop without an error. A stop without a start reported
    // earlier is not sent.
    bool didEndPaymentActivity();

    std::string className() const override { return "NFCoreBriselWrapper"; }

    // Starts reported and not yet stopped.
    int64_t reportedActivities() const;

private:
    std::shared_ptr<kestros::nfc::KRXClient> krxSharedInstance_;
    mutable std::mutex lock_;
    int64_t reportedActivities_ = 0;
};

}  // namespace tapnard
