#pragma once

// The device registry: a tree of entries, each with a name, a class and a property dictionary.
// Loaded from <root>/System/Library/Kestros/Registry.plist, or a built-in tree when that file is
// absent or unreadable. There is one plane: searches walk the tree from the given entry down. The file is a dictionary {"name", "class", "properties" (dictionary),
// "children" (array of the same)}.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/device/NotificationPort.h"
#include "kestros/device/Power.h"
#include "kestros/plist/Value.h"

namespace kestros::device {

inline constexpr char kRegistryDevicePath[] = "/System/Library/Kestros/Registry.plist";
inline constexpr char kGeneralInterest[] = "IOGeneralInterest";
inline constexpr char kPowerSourceClass[] = "IOPMPowerSource";
// Names of the matching notifications, for callers that pass them as text.
inline constexpr char kFirstMatchNotification[] = "IOServiceFirstMatch";
inline constexpr char kTerminatedNotification[] = "IOServiceTerminate";
// Limits on a registry file, so that a broken one cannot exhaust memory.
inline constexpr size_t kRegistryMaxEntries = 4096;
inline constexpr size_t kRegistryMaxDepth = 32;
inline constexpr uintmax_t kRegistryMaxFileSize = 4u << 20;

class Registry;
class RegistryEntry;
using RegistryEntryPtr = std::shared_ptr<RegistryEntry>;

class RegistryEntry : public std::enable_shared_from_this<RegistryEntry> {
public:
    uint64_t id() const { return id_; }
    const std::string& name() const { return name_; }
    const std::string& className() const { return className_; }
    RegistryEntryPtr parent() const { return parent_.lock(); }
    std::vector<RegistryEntryPtr> children() const;
    // A snapshot of the properties (a dictionary).
    plist::Value properties() const;
    // False once the entry was removed from the tree.
    bool isAttached() const;

private:
    friend class Registry;
    RegistryEntry(uint64_t id, std::string name, std::string className, plist::Value properties)
        : id_(id), name_(std::move(name)), className_(std::move(className)), properties_(std::move(properties)) {}

    const uint64_t id_;
    const std::string name_;
    const std::string className_;
    std::weak_ptr<RegistryEntry> parent_;
    // Guarded by the registry's lock.
    plist::Value properties_;
    std::vector<RegistryEntryPtr> children_;
    bool attached_ = true;
    Registry* owner_ = nullptr;
};

enum class MatchingKind {
    FirstMatch,  // "IOServiceFirstMatch": an entry of the class was added
    Terminated,  // "IOServiceTerminate": an entry of the class was removed
};

std::optional<MatchingKind> matchingKindFromName(std::string_view name);

using MatchingCallback = std::function<void(const std::vector<RegistryEntryPtr>& entries)>;
using InterestCallback = std::function<void(const RegistryEntryPtr& entry, uint32_t messageType)>;

class Registry {
public:
    // The process's registry, loaded on first use.
    static Registry& shared();
    // A registry from a file or a value (for tools and tests).
    static Result<std::unique_ptr<Registry>> load(const std::filesystem::path& path);
    static Result<std::unique_ptr<Registry>> fromValue(const plist::Value& tree);
    // The built-in tree: a power source, a gas gauge holding "battery-id", the device-tree
    // "options" with the "boot-args" of the device information, and "arm-io" with this device's
    // components (named nodes, the audio codec, touch, near-field, charger and framebuffer
    // services) as the diagnostics probes find them.
    static plist::Value defaultTree();

    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    RegistryEntryPtr root() const;
    RegistryEntryPtr entryById(uint64_t id) const;
    // Entries of the class in tree order (depth first).
    std::vector<RegistryEntryPtr> matching(std::string_view className) const;
    RegistryEntryPtr firstMatch(std::string_view className) const;

    std::optional<plist::Value> copyProperty(const RegistryEntryPtr& entry, std::string_view key) const;
    plist::Value copyProperties(const RegistryEntryPtr& entry) const;
    // The key on the entry, else (when recursive) on its descendants, depth first.
    std::optional<plist::Value> searchProperty(const RegistryEntryPtr& entry, std::string_view key,
                                               bool recursive = true) const;

    // Tells of entries of the class added (or removed) from now on. The entries that match
    // already are returned, as the caller takes them at once.
    struct Matching {
        uint64_t id = 0;
        std::vector<RegistryEntryPtr> existing;
    };
    Result<Matching> addMatchingNotification(const NotificationPortPtr& port, MatchingKind kind,
                                             std::string className, MatchingCallback callback);
    // Messages sent to one entry ("IOGeneralInterest" is the only interest type).
    Result<uint64_t> addInterestNotification(const NotificationPortPtr& port, const RegistryEntryPtr& entry,
                                             std::string_view interestType, InterestCallback callback);
    void removeNotification(uint64_t id);

    // Test and simulator hooks. Each change fires the notifications that concern it.
    Result<RegistryEntryPtr> addEntry(const RegistryEntryPtr& parent, std::string name, std::string className,
                                      plist::Value properties = {});
    void removeEntry(const RegistryEntryPtr& entry);
    // Rises with every entry added or removed: a walk of the tree taken at one count no longer is
    // the tree's at another.
    uint64_t changeCount() const;
    // Merges the keys into the entry's properties (a null value removes the key) and sends the
    // message to its interest notifications.
    void updateProperties(const RegistryEntryPtr& entry, const plist::Value& changes,
                          uint32_t messageType = kIOPMMessageBatteryStatusHasChanged);
    void sendMessage(const RegistryEntryPtr& entry, uint32_t messageType);

    struct Impl;

private:
    friend class RegistryEntry;
    Registry();
    std::unique_ptr<Impl> impl_;
};

// The first power source's state, read from the registry.
struct PowerSourceInfo {
    int32_t amperage = 0;
    int64_t currentCapacity = 0;
    int64_t maxCapacity = 0;
    bool isCharging = false;
    bool externalConnected = false;
    // Percent of the full charge, 0 when the capacity is unknown.
    int batteryLevel() const;
};
Result<PowerSourceInfo> currentPowerSource();

}  // namespace kestros::device
