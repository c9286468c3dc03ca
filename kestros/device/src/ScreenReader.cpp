/*
 * Reads and writes one switch in the accessibility preferences file. The setter rewrites the file
 * with the other entries kept, then posts a change notification.
 */
#include "kestros/device/ScreenReader.h"

#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::device {

bool screenReaderEnabled() {
    auto file = plist::readFile(root::path(kAccessibilityPreferencesPath));
    // A missing file, another root type or an absent key all read as off.
    return file && file->isDictionary() && file->getBool(kScreenReaderEnabledKey).value_or(false);
}

bool setScreenReaderEnabled(bool on) {
    // An unchanged value causes no write and no notification.
    if (screenReaderEnabled() == on) return true;
    auto path = root::path(kAccessibilityPreferencesPath);
    // A file that cannot be read, or is no dictionary, contributes no entries.
    plist::Dictionary d;
    if (auto file = plist::readFile(path); file && file->isDictionary())
        for (const auto& entry : file->entries()) d.set(entry.first, entry.second);
    d.set(kScreenReaderEnabledKey, plist::Value(on));
    (void)root::createDirectories(path.parent_path());
    auto written = plist::writeFile(path, std::move(d).freeze(), plist::Format::Xml);
    if (!written) {
        KESTROS_LOG(log::kErr, "accessibility: cannot save the screen reader switch: {}", written.error().description());
        return false;
    }
    // Posted after the write, so a listener that rereads the file finds the new value.
    notify::notify_post(kScreenReaderChangedNotification);
    return true;
}

}  // namespace kestros::device
