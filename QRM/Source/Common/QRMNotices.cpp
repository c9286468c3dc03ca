#include "QRM/Source/Common/QRMNotices.h"

#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"

namespace un = kestros::usernotif;

namespace {

constexpr double kDisplayNoticeTimeoutSeconds = 15.0;

}  // namespace

bool canDisplayNotice() {
    if (!IsInternalBuild() && !IsCarrierBuild()) return false;
    auto value = kestros::prefs::copyValue("DisplayNoticePopups", "com.quillon.telvane", kestros::prefs::kCurrentUser,
                                           kestros::prefs::kAnyHost);
    if (!value || !value->isBool()) return true;
    return value->boolValue();
}

QRMUserNotification createUserNotification(double timeoutSeconds, const char* header, const char* message,
                                           const char* defaultButtonTitle) {
    kestros::plist::Dictionary contents;
    if (header) contents.set(un::kAlertHeaderKey, header);
    if (message) contents.set(un::kAlertMessageKey, message);
    if (defaultButtonTitle) contents.set(un::kDefaultButtonTitleKey, defaultButtonTitle);
    return un::create(timeoutSeconds, un::kPlainAlertLevel, contents.freeze());
}

QRMUserNotification createUserNotification(double timeoutSeconds, const std::string& header,
                                           const std::string& message, const std::string& defaultButtonTitle) {
    return createUserNotification(timeoutSeconds, header.c_str(), message.c_str(), defaultButtonTitle.c_str());
}

int32_t displayNotice(const std::string& header, const std::string& message) {
    return un::display(kDisplayNoticeTimeoutSeconds,
                       un::kStopAlertLevel | un::kNoDefaultIconFlag | un::kNoSoundFlag | un::kNoTranslationFlag,
                       header.c_str(), message.c_str(), "OK");
}

int32_t displayNotice(const char* header, const char* message, const char* buttonTitle) {
    return un::display(0, un::kNoteAlertLevel, header, message, buttonTitle);
}
