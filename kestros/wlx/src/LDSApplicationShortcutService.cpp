/*
 * Publishes the dynamic shortcut items of applications. A service turns each item into a plist
 * dictionary, stores the list in a process-wide map under the bundle identifier and then writes it
 * to a plist file. The map and its update counts are shared by the service instances under one
 * mutex, while each instance has its own mutex and valid flag. After invalidate an instance drops
 * further updates, but what it published stays readable.
 */
#include "kestros/wlx/LDSApplicationShortcutService.h"

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::wlx {

namespace {

struct Published {
    std::mutex mutex;
    std::map<std::string, std::vector<plist::Value>> items;
    // Counts accepted updates, not changes: publishing the same list twice gives 2.
    std::map<std::string, uint64_t> updates;
};

// The first call registers the reset, which empties both maps but leaves the device file as it is.
Published& published() {
    static Published p;
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::lock_guard lock(p.mutex);
            p.items.clear();
            p.updates.clear();
        });
    });
    return p;
}

// A nullopt means the file has no array under this identifier. A stored empty list comes back as
// an empty vector.
std::optional<std::vector<plist::Value>> itemsOf(const plist::Value& file, const std::string& bundleIdentifier) {
    auto list = file.getArray(bundleIdentifier);
    if (!list) return std::nullopt;
    return std::vector<plist::Value>(list->elements().begin(), list->elements().end());
}

// The file keeps every application's list; the other entries are carried over as they are.
void writeDeviceFile(const std::string& bundleIdentifier, const std::vector<plist::Value>& items) {
    const auto path = root::path(kLDSApplicationShortcutItemsPath);
    std::vector<plist::Entry> entries;
    if (auto old = plist::readFile(path); old.ok() && old->isDictionary())
        for (auto& [key, value] : old->entries())
            if (key != bundleIdentifier) entries.emplace_back(key, value);
    // The loop above skipped the old entry, so the key appears once. An empty list is stored as an
    // empty array and does not remove the key.
    entries.emplace_back(bundleIdentifier, plist::Value::array(items));
    // A failure here or in the write below is only logged. The in-memory list was replaced before
    // this call and keeps its new value.
    if (auto made = root::createDirectories(path.parent_path()); !made.ok()) {
        KESTROS_LOG(log::kWarning, "shortcut items: cannot create {}: {}", path.parent_path().string(),
                    made.error().description());
        return;
    }
    if (auto written = plist::writeFile(path, plist::Value::dictionary(std::move(entries)), plist::Format::Xml);
        !written.ok())
        KESTROS_LOG(log::kWarning, "shortcut items: cannot write {}: {}", path.string(), written.error().description());
}

}  // namespace

std::shared_ptr<LDSApplicationShortcutIcon> LDSApplicationShortcutIcon::iconWithType(int64_t type) {
    return std::make_shared<LDSApplicationShortcutIcon>(Kind::System, type, std::vector<uint8_t>{});
}

std::shared_ptr<LDSApplicationShortcutIcon> LDSApplicationShortcutIcon::iconWithCustomImagePNGData(
    std::vector<uint8_t> pngData) {
    return std::make_shared<LDSApplicationShortcutIcon>(Kind::CustomImage, 0, std::move(pngData));
}

// Writes one key, chosen by the kind: a system icon of type 3 becomes a dictionary with systemType
// 3, and a custom image carries its PNG bytes instead.
plist::Value LDSApplicationShortcutIcon::dictionaryRepresentation() const {
    if (kind_ == Kind::System) return plist::Value::dictionary({{"systemType", plist::Value(systemType_)}});
    return plist::Value::dictionary({{"customImagePNGData", plist::Value::data(pngData_)}});
}

std::shared_ptr<LDSApplicationShortcutItem> LDSApplicationShortcutItem::create(std::string type,
                                                                               std::string localizedTitle) {
    return std::make_shared<LDSApplicationShortcutItem>(std::move(type), std::move(localizedTitle));
}

void LDSApplicationShortcutItem::setUserInfo(std::optional<plist::Value> userInfo) {
    // Anything but a dictionary clears the user info, so a value that is present can go into the
    // representation unchecked.
    if (userInfo && !userInfo->isDictionary()) userInfo.reset();
    userInfo_ = std::move(userInfo);
}

// The type and title are written in every case. The subtitle, user info and icon are left out when
// unset, so a reader recognises an unset field by its missing key.
plist::Value LDSApplicationShortcutItem::dictionaryRepresentation() const {
    std::vector<plist::Entry> e{{"type", plist::Value(type_)}, {"localizedTitle", plist::Value(localizedTitle_)}};
    if (localizedSubtitle_) e.emplace_back("localizedSubtitle", plist::Value(*localizedSubtitle_));
    if (userInfo_) e.emplace_back("userInfo", *userInfo_);
    if (icon_) e.emplace_back("icon", icon_->dictionaryRepresentation());
    return plist::Value::dictionary(std::move(e));
}

std::shared_ptr<LDSApplicationShortcutService> LDSApplicationShortcutService::create() {
    return std::make_shared<LDSApplicationShortcutService>();
}

LDSApplicationShortcutService::~LDSApplicationShortcutService() = default;

void LDSApplicationShortcutService::updateDynamicApplicationShortcutItems(const LDSApplicationShortcutItems& items,
                                                                          const std::string& bundleIdentifier) {
    // Held to the end, so invalidate waits for a running update and none is published once it has
    // returned. The lock order is this mutex first, then the shared one.
    std::lock_guard lock(mutex_);
    if (!valid_) {
        KESTROS_LOG(log::kNotice, "shortcut items: dropping an update for {} after invalidate", bundleIdentifier);
        return;
    }
    std::vector<plist::Value> represented;
    represented.reserve(items.size());
    // Null items are skipped: three pointers with one null among them publish two items.
    for (auto& item : items)
        if (item) represented.push_back(item->dictionaryRepresentation());
    auto& p = published();
    {
        std::lock_guard plock(p.mutex);
        // Replaces the whole list and merges nothing, so a caller has to pass every item it wants
        // to keep.
        p.items[bundleIdentifier] = represented;
        ++p.updates[bundleIdentifier];
        // Under the same lock, so that two services of this process write the file in turn.
        writeDeviceFile(bundleIdentifier, represented);
    }
    KESTROS_LOG(log::kInfo, "shortcut items: {} item(s) for {}", represented.size(), bundleIdentifier);
}

void LDSApplicationShortcutService::invalidate() {
    std::lock_guard lock(mutex_);
    valid_ = false;
}

bool LDSApplicationShortcutService::isValid() const {
    std::lock_guard lock(mutex_);
    return valid_;
}

// A nullopt means nothing was published for this identifier in this process since the last reset,
// while an empty vector means an empty list was. The caller gets a copy made under the lock.
std::optional<std::vector<plist::Value>> LDSApplicationShortcutService::publishedItems(
    const std::string& bundleIdentifier) {
    auto& p = published();
    std::lock_guard lock(p.mutex);
    auto it = p.items.find(bundleIdentifier);
    if (it == p.items.end()) return std::nullopt;
    return it->second;
}

uint64_t LDSApplicationShortcutService::updateCount(const std::string& bundleIdentifier) {
    auto& p = published();
    std::lock_guard lock(p.mutex);
    auto it = p.updates.find(bundleIdentifier);
    return it == p.updates.end() ? 0 : it->second;
}

// Reads the file on each call, so it can return a list from an earlier run that publishedItems
// does not know.
std::optional<std::vector<plist::Value>> LDSApplicationShortcutService::itemsInDeviceFile(
    const std::string& bundleIdentifier) {
    auto file = plist::readFile(root::path(kLDSApplicationShortcutItemsPath));
    if (!file.ok() || !file->isDictionary()) return std::nullopt;
    return itemsOf(*file, bundleIdentifier);
}

}  // namespace kestros::wlx
