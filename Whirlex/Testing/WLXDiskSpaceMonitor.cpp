/*
 * Listens for the system's low-disk-space notification and answers it with a caution alert,
 * keeping repeats away. The stored alert marks one as being on screen, and the time of the last
 * showing or dismissal starts the quiet period. Registration, events and the wearer's answer all
 * use the main queue.
 */
#include "Whirlex/Testing/WLXDiskSpaceMonitor.h"

#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/time/Clock.h"
#include "kestros/usernotif/Alert.h"
#include "kestros/usernotif/UserNotification.h"

namespace whirlex {

using namespace kestros;

void WLXDiskSpaceMonitor::didCreate() {
    if (notify::notify_register_dispatch(kWLXLowDiskSpaceNotification, &token_, dispatch::Queue::main(), [](int) {
            WLXDiskSpaceMonitor::sharedInstance()->lowDiskSpaceEvent();
        }) != notify::NOTIFY_STATUS_OK) {
        KESTROS_LOG(log::kErr, "Unable to register for filesystem events: {}", "the notification is not available");
        // -1 marks "not registered", which the destructor checks before cancelling.
        token_ = -1;
    }
}

WLXDiskSpaceMonitor::~WLXDiskSpaceMonitor() {
    if (token_ >= 0) notify::notify_cancel(token_);
}

void WLXDiskSpaceMonitor::lowDiskSpaceEvent() {
    double now = time::uptimeSeconds();
    // Shown at once the first time; afterwards not within 300 s (or when the clock went back).
    bool quiet = lastChange_ && now >= *lastChange_ && now - *lastChange_ <= kQuietSeconds;
    // An unanswered alert blocks new ones however long it stays up, even after the 300 s.
    if (quiet || alert_) return;
    auto text = [](const char* key) {
        auto b = bundle::Bundle::main();
        if (!b) return std::string();
        auto s = b->localizedString(key, {}, "Alerts");
        return s == key ? std::string() : s;  // empty when the table lacks the key
    };
    alert_ = WLXSystemAlert{text("DISK_FULL_ALERT_HEADER"), text("DISK_FULL_ALERT_MESSAGE"), text("DISK_FULL_ALERT_BUTTON")};
    ++shown_;
    lastChange_ = now;
    // On screen until the wearer answers (no time-out); the answer counts as the dismissal.
    std::weak_ptr<WLXDiskSpaceMonitor> weak = sharedInstance();
    usernotif::displayAlertAsync(0, usernotif::kCautionAlertLevel, alert_->header, alert_->message, alert_->defaultButton,
                                 std::string(), dispatch::Queue::main(), [weak](int32_t) {
                                     // The answer may come after the monitor has gone, so only a
                                     // weak reference is kept.
                                     if (auto self = weak.lock()) self->alertDismissed();
                                 });
}

void WLXDiskSpaceMonitor::alertDismissed() {
    if (!alert_) return;
    alert_.reset();
    // Dismissal restarts the quiet period: shown at 1000 s and answered at 1040 s, it lasts
    // through 1340 s.
    lastChange_ = time::uptimeSeconds();
}

}  // namespace whirlex
