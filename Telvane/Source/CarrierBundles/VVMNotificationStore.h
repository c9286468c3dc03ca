#pragma once
// Keeps, per notification name, only the most recent visual-voicemail network notification in
// the mobile helper's token storage, stamped with its caller's timestamp, and announces it to the
// daemon's clients as a voicemail indicator whose URL is the notification text.
#include <cstdint>
#include <functional>

#include "QRM/Source/Common/NetworkNotification.h"

// False only when the device has no visual voicemail; true otherwise, also when an older
// notification than the stored one was dropped or the storage failed (both are logged).
bool persistVVMNotification(NetworkNotification& notification, int64_t timestamp);

// Where the announcement goes (the client service when not set): the URL text.
void setVVMIndicatorSinkForTesting(std::function<void(const std::string& url)> sink);
