#pragma once
// Simple on-screen notices of internal and carrier builds.

#include <cstdint>
#include <string>

#include "kestros/usernotif/UserNotification.h"

using QRMUserNotification = kestros::usernotif::UserNotificationPtr;

// False unless the build is internal or carrier; then the preference "DisplayNoticePopups" of
// "com.quillon.telvane" decides, a missing or non-boolean value counting as yes.
bool canDisplayNotice();

// Shows a plain notice holding only the texts that are present (each may be null), in the order
// header, message, default button. Null when it could not be shown (the reason is logged).
QRMUserNotification createUserNotification(double timeoutSeconds, const char* header, const char* message,
                                           const char* defaultButtonTitle);
// The same with all three texts, always all three keys.
QRMUserNotification createUserNotification(double timeoutSeconds, const std::string& header,
                                           const std::string& message, const std::string& defaultButtonTitle);

// A stop-level notice with an "OK" button, no icon, no sound, no translation, gone after 15 s.
// Answers the notification service's result (0 shown).
int32_t displayNotice(const std::string& header, const std::string& message);
// A note-level notice that stays until answered, with the given button title.
int32_t displayNotice(const char* header, const char* message, const char* buttonTitle);
