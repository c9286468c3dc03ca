#pragma once

// The VoIP applications of this device. Nothing is kept for an application once it is removed,
// so the uninstall launch event has nothing to forget yet; the daemon still hands it over.

#include <memory>

#include "kestros/notify/NotificationCenter.h"

class RWDVoIPApplicationController {
public:
    virtual ~RWDVoIPApplicationController() = default;
    virtual void handleApplicationUninstalledNotification(const kestros::notify::Notification& notification);
};
