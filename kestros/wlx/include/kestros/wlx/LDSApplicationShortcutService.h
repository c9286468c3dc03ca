#pragma once

// The phone shell's application shortcut service: an app (or a provider on its behalf) publishes
// the dynamic quick-action items of an application, named by its bundle identifier; each update
// replaces that application's whole list. On this device the phone's home screen is not here, so
// the service keeps what was published: in the process (publishedItems, for tests) and in the
// file "/var/mobile/Library/Leapdeck/ApplicationShortcutItems.plist" under the device root, a
// dictionary from bundle identifier to the list of items (each a dictionary with "type",
// "localizedTitle", "localizedSubtitle" when given, "userInfo" when given and "icon": {"systemType":
// n} or {"customImagePNGData": <data>}), so that a person or a tool on the running device sees it.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::wlx {

inline constexpr const char* kLDSApplicationShortcutItemsPath = "/var/mobile/Library/Leapdeck/ApplicationShortcutItems.plist";

class LDSApplicationShortcutIcon {
public:
    enum class Kind { System, CustomImage };
    // One of the shell's system icons (3 is the "add" icon).
    static std::shared_ptr<LDSApplicationShortcutIcon> iconWithType(int64_t type);
    // An icon drawn from PNG bytes; empty data still makes an icon (the shell shows none).
    static std::shared_ptr<LDSApplicationShortcutIcon> iconWithCustomImagePNGData(std::vector<uint8_t> pngData);

    Kind kind() const { return kind_; }
    int64_t systemType() const { return systemType_; }
    const std::vector<uint8_t>& pngData() const { return pngData_; }
    plist::Value dictionaryRepresentation() const;

    LDSApplicationShortcutIcon(Kind kind, int64_t systemType, std::vector<uint8_t> pngData)
        : kind_(kind), systemType_(systemType), pngData_(std::move(pngData)) {}

private:
    Kind kind_;
    int64_t systemType_;
    std::vector<uint8_t> pngData_;
};

class LDSApplicationShortcutItem {
public:
    static std::shared_ptr<LDSApplicationShortcutItem> create(std::string type, std::string localizedTitle);

    const std::string& type() const { return type_; }
    const std::string& localizedTitle() const { return localizedTitle_; }
    const std::optional<std::string>& localizedSubtitle() const { return localizedSubtitle_; }
    // A dictionary, or none.
    const std::optional<plist::Value>& userInfo() const { return userInfo_; }
    const std::shared_ptr<LDSApplicationShortcutIcon>& icon() const { return icon_; }

    void setType(std::string type) { type_ = std::move(type); }
    void setLocalizedTitle(std::string title) { localizedTitle_ = std::move(title); }
    void setLocalizedSubtitle(std::optional<std::string> subtitle) { localizedSubtitle_ = std::move(subtitle); }
    // Anything but a dictionary is kept as none.
    void setUserInfo(std::optional<plist::Value> userInfo);
    void setIcon(std::shared_ptr<LDSApplicationShortcutIcon> icon) { icon_ = std::move(icon); }

    plist::Value dictionaryRepresentation() const;

    LDSApplicationShortcutItem(std::string type, std::string localizedTitle)
        : type_(std::move(type)), localizedTitle_(std::move(localizedTitle)) {}

private:
    std::string type_;
    std::string localizedTitle_;
    std::optional<std::string> localizedSubtitle_;
    std::optional<plist::Value> userInfo_;
    std::shared_ptr<LDSApplicationShortcutIcon> icon_;
};

using LDSApplicationShortcutItems = std::vector<std::shared_ptr<LDSApplicationShortcutItem>>;

class LDSApplicationShortcutService {
public:
    static std::shared_ptr<LDSApplicationShortcutService> create();
    ~LDSApplicationShortcutService();

    // Replaces the dynamic items of the application; an empty list clears them. Ignored after
    // invalidate. Safe from any thread; updates from one service keep their order.
    void updateDynamicApplicationShortcutItems(const LDSApplicationShortcutItems& items,
                                               const std::string& bundleIdentifier);
    // Ends the service's connection; later updates are dropped (logged).
    void invalidate();
    bool isValid() const;

    // What this process published last per bundle identifier (items as dictionaryRepresentation),
    // none when nothing was published for it; and how many updates reached the service for it.
    static std::optional<std::vector<plist::Value>> publishedItems(const std::string& bundleIdentifier);
    static uint64_t updateCount(const std::string& bundleIdentifier);
    // The published items as the file on the device holds them (another process's included).
    static std::optional<std::vector<plist::Value>> itemsInDeviceFile(const std::string& bundleIdentifier);

    LDSApplicationShortcutService() = default;

private:
    mutable std::mutex mutex_;
    bool valid_ = true;
};

}  // namespace kestros::wlx
