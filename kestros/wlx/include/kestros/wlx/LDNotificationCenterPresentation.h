#pragma once

// The shell's notification list being presented and dismissed, as processes other than the shell
// hear it. The shell posts the two names on the distributed centre when the list has appeared and
// when it is about to go; a process that hosts data providers (the notification server's host)
// runs a relay that posts each one, under the same name and with no object, on its own in-process
// default centre, where providers observe them ("the host's notification centre").

#include <memory>

#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"

namespace kestros::wlx {

inline constexpr const char* kLDNotificationCenterControllerDidPresentNotification = "LDNotificationCenterControllerDidPresent";
inline constexpr const char* kLDNotificationCenterControllerWillDismissNotification = "LDNotificationCenterControllerWillDismiss";

// The shell's side: the list appeared / is about to disappear.
void LDNotificationCenterPostDidPresent();
void LDNotificationCenterPostWillDismiss();

class LDNotificationCenterPresentationRelay {
public:
    // Relays until the answer is destroyed; the in-process posts run on `queue` (none: the main
    // queue), in the order the shell posted.
    static std::unique_ptr<LDNotificationCenterPresentationRelay> start(dispatch::QueuePtr queue = nullptr);
    ~LDNotificationCenterPresentationRelay();
    LDNotificationCenterPresentationRelay(const LDNotificationCenterPresentationRelay&) = delete;
    LDNotificationCenterPresentationRelay& operator=(const LDNotificationCenterPresentationRelay&) = delete;

private:
    LDNotificationCenterPresentationRelay() = default;
    notify::ObserverToken didPresent_;
    notify::ObserverToken willDismiss_;
};

}  // namespace kestros::wlx
