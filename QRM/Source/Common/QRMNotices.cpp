#include "QRM/Source/Common/QRMNotices.h"

#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "kestros/prefs/Preferences.h"

bool canDisplayNotice() {
    if (!IsInternalBuild() && !IsCarrierBuild()) return false;
    auto value = kestros::prefs::copyValue("DisplayNoticePopups", "com.quillon.telvane", kestros::prefs::kCurrentUser,
                                           kestros::prefs::kAnyHost);
    if (!value || !value->isBool()) return true;
    return value->boolValue();
}
