#include "kestros/device/RadiosPreferences.h"

#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::device {

RadiosPreferences::RadiosPreferences(dispatch::QueuePtr queue, std::function<void()> changed) {
    if (!changed || !queue) return;
    notify::notify_register_dispatch(kAirplaneModeChangedNotification, &token_, std::move(queue),
                                     [changed = std::move(changed)](int) { changed(); });
}

RadiosPreferences::~RadiosPreferences() {
    if (token_ != notify::NOTIFY_TOKEN_INVALID) notify::notify_cancel(token_);
}

bool RadiosPreferences::airplaneMode() const {
    auto file = plist::readFile(root::path(kRadiosPreferencesPath));
    return file && file->getBool(kAirplaneModeKey).value_or(false);
}

bool RadiosPreferences::setAirplaneMode(bool on) {
    if (airplaneMode() == on) return true;
    auto path = root::path(kRadiosPreferencesPath);
    (void)root::createDirectories(path.parent_path());
    auto written = plist::writeFile(path, plist::Value::dictionary({{kAirplaneModeKey, plist::Value(on)}}),
                                    plist::Format::Xml);
    if (!written) {
        KESTROS_LOG(log::kErr, "radios: cannot save airplane mode: {}", written.error().description());
        return false;
    }
    notify::notify_post(kAirplaneModeChangedNotification);
    return true;
}

}  // namespace kestros::device
