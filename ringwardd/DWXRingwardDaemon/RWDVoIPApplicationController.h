#pragma once

// Receives the uninstall events of VoIP applications. This device keeps no VoIP application
// records, so there is nothing to forget.

#include "kestros/notify/NotificationCenter.h"

class RWDVoIPApplicationController {
public:
    void handleApplicationUninstalledNotification(const kestros::notify::Notification& notification);
};
