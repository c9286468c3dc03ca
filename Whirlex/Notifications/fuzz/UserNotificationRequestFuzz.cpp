// A dialog request as another program sends it to "com.quillon.LDUserNotification": whatever the
// bytes, reading either drops the message or yields a dictionary whose keys read without fault,
// and the paths it names are judged without leaving the device root.
//
// Input: the message's bytes (28-byte header, then a property list).

#include "FuzzSupport.h"
#include "Whirlex/Notifications/WLXUserNotificationRequest.h"

using namespace whirlex;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kestros::fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    auto message = WLXParseUserNotificationMessage(data, size);
    if (!message) return 0;
    if (!message->dictionary.isDictionary()) kestros::fuzz::fail("kept a request whose root is no dictionary");
    auto c = WLXUserNotificationContentsFromDictionary(message->dictionary);
    if (c.soundPath) (void)WLXUserNotificationSoundPathAllowed(*c.soundPath);
    if (c.localizationPath) (void)WLXUserNotificationLocalizationPathAllowed(*c.localizationPath);
    if (c.tint) {
        if (auto rgb = WLXSStringToHexColorValues(*c.tint)) {
            for (double v : *rgb)
                if (v < 0 || v > 1) kestros::fuzz::fail("a colour component outside 0..1");
        }
    }
    if (c.alertServiceName) (void)WLXUserNotificationAlertServiceNameIsReserved(*c.alertServiceName);
    return 0;
}
