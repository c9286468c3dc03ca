#include "tapnard/HardwareManager/NFCoreBriselWrapper.h"

#include <optional>
#include <string>

#include "kestros/dispatch/Semaphore.h"
#include "kestros/nfc/KRXClient.h"
#include "kestros/plist/Value.h"
#include "tapnard/HardwareManager/NFLog.h"

namespace tapnard {

namespace {
constexpr const char* kClass = "NFCoreBriselWrapper";
constexpr NFLogUnit kUnit = NFLogUnit::PaymentActivity;
constexpr int64_t kLevel = 0;
}  // namespace

std::shared_ptr<NFCoreBriselWrapper> NFCoreBriselWrapper::sharedCoreBriselWrapper() {
    // Never destroyed: a session may still be ending on the work queue while the process exits.
    static const auto* shared = new std::shared_ptr<NFCoreBriselWrapper>(init());
    return *shared;
}

std::shared_ptr<NFCoreBriselWrapper> NFCoreBriselWrapper::init() {
    auto wrapper = std::make_shared<NFCoreBriselWrapper>();
    std::optional<kestros::Error> error;  // a failure only leaves the wrapper without a client
    wrapper->krxSharedInstance_ =
        kestros::nfc::KRXClient::sharedInstanceWithClientRepresentation(kClientRepresentation, &error);
    return wrapper;
}

int64_t NFCoreBriselWrapper::reportedActivities() const {
    std::lock_guard l(lock_);
    return reportedActivities_;
}

bool NFCoreBriselWrapper::willStartPaymentActivity() {
    if (!krxSharedInstance_) return false;

    // Outlives this call: the answer may come after the wait has given up.
    struct Answer {
        kestros::dispatch::Semaphore done;
        std::mutex m;
        bool answered = false;
        bool abandoned = false;
    };
    auto answer = std::make_shared<Answer>();
    std::weak_ptr<NFCoreBriselWrapper> self = std::static_pointer_cast<NFCoreBriselWrapper>(shared_from_this());
    std::weak_ptr<kestros::nfc::KRXClient> client = krxSharedInstance_;
    std::optional<kestros::Error> error;
    bool called = krxSharedInstance_->admissionCheckWithLevel(
        kLevel, kestros::plist::Value(), &error,
        [this, answer, self, client](bool admitted, const std::string& reason) {
            if (!admitted) NF_LOG_QUEUED(kUnit, 3, kClass, "willStartPaymentActivity", "KRX refuses to start activity: {}", reason);
            bool late;
            {
                std::lock_guard l(answer->m);
                answer->answered = true;
                late = answer->abandoned;
                // Counted before the answer is seen, even by a waiter that has just timed out, so
                // that the session's end stops it.
                if (admitted && !late) {
                    if (auto wrapper = self.lock()) {
                        std::lock_guard w(wrapper->lock_);
                        ++wrapper->reportedActivities_;
                    }
                }
            }
            if (admitted && late) {
                // The start was given up on and reported as failed: hand the admission back so
                // that the manager's count stays true.
                if (auto c = client.lock()) {
                    std::optional<kestros::Error> stopError;
                    c->activityStoppedWithLevel(kLevel, kestros::plist::Value(), &stopError);
                }
            }
            answer->done.signal();
        });
    if (!called) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "Error starting KRX activity: {}",
                        error ? error->description() : std::string("(null)"));
        return false;
    }
    // The caller is the work queue, under the session-queue lock: the wait must end.
    bool answered = answer->done.wait(kAdmissionTimeout);
    {
        std::lock_guard l(answer->m);
        answered = answered || answer->answered;  // an answer that raced the time-out still counts
        answer->abandoned = !answered;
    }
    if (!answered) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "KRX did not answer the admission within {} ms; activity not started",
                        std::chrono::duration_cast<std::chrono::milliseconds>(kAdmissionTimeout).count());
        return false;
    }
    if (error) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "Error starting KRX activity: {}", error->description());
        return false;
    }
    // A refusal is only logged: the request itself was taken.
    return true;
}

bool NFCoreBriselWrapper::didEndPaymentActivity() {
    if (!krxSharedInstance_) return false;
    {
        std::lock_guard l(lock_);
        if (reportedActivities_ == 0) {
            NF_LOG_INSTANCE(kUnit, 5, kClass, "No started KRX activity to stop");
            return false;
        }
        --reportedActivities_;
    }
    std::optional<kestros::Error> error;
    if (krxSharedInstance_->activityStoppedWithLevel(kLevel, kestros::plist::Value(), &error) && !error) return true;
    NF_LOG_INSTANCE(kUnit, 3, kClass, "Error stopping KRX activity: {}",
                    error ? error->description() : std::string("(null)"));
    return false;
}

}  // namespace tapnard
