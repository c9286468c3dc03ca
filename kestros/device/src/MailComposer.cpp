/*
 * Decides whether mail can be sent: a test override wins, then the device's answer, and without a
 * boolean or number there the result is true.
 */
#include "kestros/device/MailComposer.h"

#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"

namespace kestros::device {

namespace {

struct MailState {
    std::mutex mutex;
    std::optional<bool> override;
};

MailState& mailState() {
    static MailState* s = [] {
        auto* made = new MailState;
        registerSingletonReset([made] {
            std::lock_guard l(made->mutex);
            made->override.reset();
        });
        return made;
    }();
    return *s;
}

}  // namespace

bool MailComposeViewController::canSendMail() {
    {
        // This block ends the lock before copyAnswer is called below.
        auto& s = mailState();
        std::lock_guard l(s.mutex);
        if (s.override) return *s.override;
    }
    auto answer = copyAnswer(kMailAccountConfiguredAnswer);
    if (!answer || !(answer->isBool() || answer->isNumber())) return true;
    return answer->truthValue();
}

// An empty optional removes the override, so the device's answer counts again.
void MailComposeViewController::setCanSendMailForTesting(std::optional<bool> value) {
    auto& s = mailState();
    std::lock_guard l(s.mutex);
    s.override = value;
}

}  // namespace kestros::device
