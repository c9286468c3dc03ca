#include "ringwardd/DWXRingwardDaemon/RWDVoIPApplicationController.h"

void RWDVoIPApplicationController::handleApplicationUninstalledNotification(const kestros::notify::Notification&) {}
