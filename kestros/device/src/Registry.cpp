#include "kestros/device/Registry.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/device/Power.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace kestros::device {

namespace {
constexpr char kRegistryErrorDomain[] = "kestros.device.registry";

Error badTree(std::string what) { return Error(kRegistryErrorDomain, 1, "registry: " + std::move(what)); }
}  // namespace

struct Registry::Impl {
    struct Notification {
        NotificationPortPtr port;
        bool interest = false;
        MatchingKind kind = MatchingKind::FirstMatch;
        std::string className;
        std::weak_ptr<RegistryEntry> entry;
        MatchingCallback matching;
        InterestCallback interestCallback;
    };

    mutable std::recursive_mutex mutex;
    RegistryEntryPtr root;
    std::map<uint64_t, std::weak_ptr<RegistryEntry>> byId;
    std::map<uint64_t, Notification> notifications;
    uint64_t nextEntry = 1;
    uint64_t changes = 0;
    uint64_t nextNotification = 1;

    Result<RegistryEntryPtr> build(Registry* owner, const plist::Value& node, size_t depth, size_t& count) {
        if (!node.isDictionary()) return badTree("an entry is not a dictionary");
        if (depth > kRegistryMaxDepth) return badTree("the tree is too deep");
        if (++count > kRegistryMaxEntries) return badTree("too many entries");
        auto name = node.getString("name").value_or("");
        auto cls = node.getString("class").value_or("");
        plist::Value props = node.getDictionary("properties").value_or(plist::Value::dictionary({}));
        if (node.contains("properties") && !node["properties"].isDictionary())
            return badTree("the properties of \"" + name + "\" are not a dictionary");
        auto entry = makeEntry(owner, std::move(name), std::move(cls), std::move(props));
        if (const plist::Value* kids = node.get("children")) {
            if (!kids->isArray()) return badTree("the children of \"" + entry->name() + "\" are not an array");
            for (const auto& k : kids->elements()) {
                auto child = build(owner, k, depth + 1, count);
                if (!child) return child.error();
                (*child)->parent_ = entry;
                entry->children_.push_back(*child);
            }
        }
        return entry;
    }

    RegistryEntryPtr makeEntry(Registry* owner, std::string name, std::string cls, plist::Value props) {
        auto entry = RegistryEntryPtr(new RegistryEntry(nextEntry++, std::move(name), std::move(cls), std::move(props)));
        entry->owner_ = owner;
        byId[entry->id()] = entry;
        return entry;
    }

    void collect(const RegistryEntryPtr& e, std::string_view cls, std::vector<RegistryEntryPtr>& out) const {
        if (e->className() == cls) out.push_back(e);
        for (auto& c : e->children_) collect(c, cls, out);
    }

    void fireMatching(MatchingKind kind, const std::vector<RegistryEntryPtr>& entries) {
        for (auto& [id, n] : notifications) {
            if (n.interest || n.kind != kind) continue;
            std::vector<RegistryEntryPtr> hits;
            for (auto& e : entries)
                if (e->className() == n.className) hits.push_back(e);
            if (!hits.empty()) n.port->post([cb = n.matching, hits] { cb(hits); });
        }
    }

    void detach(const RegistryEntryPtr& e, std::vector<RegistryEntryPtr>& removed) {
        e->attached_ = false;
        byId.erase(e->id());
        removed.push_back(e);
        for (auto& c : e->children_) detach(c, removed);
    }
};

std::vector<RegistryEntryPtr> RegistryEntry::children() const {
    std::lock_guard l(owner_->impl_->mutex);
    return children_;
}

plist::Value RegistryEntry::properties() const {
    std::lock_guard l(owner_->impl_->mutex);
    return properties_;
}

bool RegistryEntry::isAttached() const {
    std::lock_guard l(owner_->impl_->mutex);
    return attached_;
}

Registry::Registry() : impl_(std::make_unique<Impl>()) {}
Registry::~Registry() = default;

plist::Value Registry::defaultTree() {
    using plist::Value;
    Value battery = Value::dictionary({
        {"name", "battery"},
        {"class", kPowerSourceClass},
        {"properties", Value::dictionary({
                           {"Amperage", -320},
                           {"AdapterInfo", 0},
                           {"CycleCount", 14},
                           {"CurrentCapacity", 82},
                           {"MaxCapacity", 100},
                           {"IsCharging", false},
                           {"ExternalConnected", false},
                           {"built-in", true},
                           {"Serial", "F5D7K2Q9WX1B"},
                           {"NominalChargeCapacity", 246},
                           {"BatteryData", Value::dictionary({{"MaxCapacity", 244},
                                                              {"CycleCount", 14},
                                                              {"DesignCapacity", 250}})},
                       })},
    });
    // The device's components as the diagnostics probes look for them: device-tree nodes by name,
    // and the services of the audio codec, touch controller, near-field controller, charger and
    // display framebuffer.
    auto node = [](const char* name, Value properties = Value::dictionary({})) {
        return Value::dictionary({{"name", name}, {"class", "IOService"}, {"properties", properties}});
    };
    auto service = [](const char* name, const char* cls, Value properties) {
        return Value::dictionary({{"name", name}, {"class", cls}, {"properties", properties}});
    };
    const std::string buttonNames("menu\0help\0", 10);
    Value armIO = Value::dictionary({
        {"name", "arm-io"},
        {"class", "IOPlatformDevice"},
        {"children", Value::array({
             node("buttons", Value::dictionary({{"button-names", Value::data(plist::Bytes(buttonNames.begin(), buttonNames.end()))}})),
             node("gyro"), node("accelerometer"), node("compass"), node("als"), node("vesmo"), node("ferrox"),
             node("bluetooth"), node("audio-actuator"), node("lcd"),
             service("audio-codec", "QuillonEmbeddedAudio", Value::dictionary({{"CodecUID", "Codec"}, {"Ping", true}})),
             service("multi-touch", "QuillonMultitouchDevice",
                     Value::dictionary({{"ForceSupported", true}, {"ResetCount", 0},
                                        {"Constructed Firmware Version", "3.45"}, {"bcdVersion", 0x345}})),
             service("fjordel", "QuillonFjordelControl", Value::dictionary({})),
             service("charger", "QuillonARMPMUCharger",
                     Value::dictionary({{"BatteryData", Value::dictionary({{"LifetimeData", Value::dictionary({
                                                            {"Raw", Value::data(plist::Bytes{0x4c, 0x54, 0x01, 0x0e})}})}})}})),
             service("disp0", "QuillonDisplayFramebuffer",
                     Value::dictionary({{"DisplayDeviceName", "disp0"},
                                        {"canvas-sizes", Value::array({Value::dictionary({{"width", 312.0}, {"height", 390.0}})})}})),
         })},
    });
    Value gauge = Value::dictionary({
        {"name", "gas-gauge"},
        {"class", "GasGauge"},
        {"properties", Value::dictionary({{"battery-id", Value::data(plist::Bytes{0x02})}})},
    });
    Value bus = Value::dictionary({
        {"name", "platform-io"},
        {"class", "PlatformBus"},
        {"children", Value::array({gauge})},
    });
    Value options = Value::dictionary({
        {"name", "options"},
        {"class", "DeviceTreeOptions"},
        {"properties", Value::dictionary({{"boot-args", bootArgs()}})},
    });
    return Value::dictionary({
        {"name", "Root"},
        {"class", "RegistryRoot"},
        {"children", Value::array({bus, battery, options, armIO})},
    });
}

Result<std::unique_ptr<Registry>> Registry::fromValue(const plist::Value& tree) {
    std::unique_ptr<Registry> r(new Registry);
    size_t count = 0;
    auto root = r->impl_->build(r.get(), tree, 0, count);
    if (!root) return root.error();
    r->impl_->root = *root;
    return r;
}

Result<std::unique_ptr<Registry>> Registry::load(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > kRegistryMaxFileSize) return badTree("the file is larger than 4 MiB");
    auto value = plist::readFile(path);
    if (!value) return value.error();
    return fromValue(*value);
}

Registry& Registry::shared() {
    static std::mutex mutex;
    static std::unique_ptr<Registry>* slot = [] {
        auto* s = new std::unique_ptr<Registry>;
        registerSingletonReset([s] {
            std::lock_guard l(mutex);
            // Kept alive: callers may still hold references into the old tree.
            static std::vector<std::unique_ptr<Registry>> retired;
            if (*s) retired.push_back(std::move(*s));
        });
        return s;
    }();
    std::lock_guard l(mutex);
    if (!*slot) {
        auto path = root::path(kRegistryDevicePath);
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) {
            auto loaded = load(path);
            if (loaded) *slot = std::move(*loaded);
            else
                log::message(log::kErr, "device: cannot use {}: {}; using the built-in registry", path.string(),
                             loaded.error().description());
        }
        if (!*slot) *slot = fromValue(defaultTree()).value();
    }
    return **slot;
}

RegistryEntryPtr Registry::root() const {
    std::lock_guard l(impl_->mutex);
    return impl_->root;
}

RegistryEntryPtr Registry::entryById(uint64_t id) const {
    std::lock_guard l(impl_->mutex);
    auto it = impl_->byId.find(id);
    return it == impl_->byId.end() ? nullptr : it->second.lock();
}

std::vector<RegistryEntryPtr> Registry::matching(std::string_view className) const {
    std::lock_guard l(impl_->mutex);
    std::vector<RegistryEntryPtr> out;
    impl_->collect(impl_->root, className, out);
    return out;
}

RegistryEntryPtr Registry::firstMatch(std::string_view className) const {
    auto all = matching(className);
    return all.empty() ? nullptr : all.front();
}

std::optional<plist::Value> Registry::copyProperty(const RegistryEntryPtr& entry, std::string_view key) const {
    if (!entry) return std::nullopt;
    std::lock_guard l(impl_->mutex);
    const plist::Value* v = entry->properties_.get(key);
    if (!v) return std::nullopt;
    return *v;
}

plist::Value Registry::copyProperties(const RegistryEntryPtr& entry) const {
    if (!entry) return plist::Value::dictionary({});
    std::lock_guard l(impl_->mutex);
    return entry->properties_;
}

std::optional<plist::Value> Registry::searchProperty(const RegistryEntryPtr& entry, std::string_view key,
                                                     bool recursive) const {
    if (!entry) return std::nullopt;
    std::lock_guard l(impl_->mutex);
    if (const plist::Value* v = entry->properties_.get(key)) return *v;
    if (!recursive) return std::nullopt;
    for (auto& c : entry->children_)
        if (auto found = searchProperty(c, key, true)) return found;
    return std::nullopt;
}

Result<Registry::Matching> Registry::addMatchingNotification(const NotificationPortPtr& port, MatchingKind kind,
                                                             std::string className, MatchingCallback callback) {
    if (!port || !callback) return Error(kPowerErrorDomain, kPowerErrorBadArgument, "no port or callback");
    std::lock_guard l(impl_->mutex);
    Matching m;
    m.id = impl_->nextNotification++;
    if (kind == MatchingKind::FirstMatch) impl_->collect(impl_->root, className, m.existing);
    Impl::Notification n;
    n.port = port;
    n.kind = kind;
    n.className = std::move(className);
    n.matching = std::move(callback);
    impl_->notifications[m.id] = std::move(n);
    return m;
}

Result<uint64_t> Registry::addInterestNotification(const NotificationPortPtr& port, const RegistryEntryPtr& entry,
                                                   std::string_view interestType, InterestCallback callback) {
    if (!port || !entry || !callback) return Error(kPowerErrorDomain, kPowerErrorBadArgument, "missing argument");
    if (interestType != kGeneralInterest)
        return Error(kPowerErrorDomain, kPowerErrorBadArgument, "unknown interest type " + std::string(interestType));
    std::lock_guard l(impl_->mutex);
    if (!entry->attached_) return Error(kPowerErrorDomain, kPowerErrorBadArgument, "the entry was removed");
    uint64_t id = impl_->nextNotification++;
    Impl::Notification n;
    n.port = port;
    n.interest = true;
    n.entry = entry;
    n.interestCallback = std::move(callback);
    impl_->notifications[id] = std::move(n);
    return id;
}

void Registry::removeNotification(uint64_t id) {
    std::lock_guard l(impl_->mutex);
    impl_->notifications.erase(id);
}

Result<RegistryEntryPtr> Registry::addEntry(const RegistryEntryPtr& parent, std::string name, std::string className,
                                            plist::Value properties) {
    if (properties.isNull()) properties = plist::Value::dictionary({});
    if (!properties.isDictionary()) return badTree("properties must be a dictionary");
    std::lock_guard l(impl_->mutex);
    RegistryEntryPtr p = parent ? parent : impl_->root;
    if (!p->attached_) return badTree("the parent was removed");
    if (impl_->byId.size() >= kRegistryMaxEntries) return badTree("too many entries");
    auto entry = impl_->makeEntry(this, std::move(name), std::move(className), std::move(properties));
    entry->parent_ = p;
    p->children_.push_back(entry);
    ++impl_->changes;
    impl_->fireMatching(MatchingKind::FirstMatch, {entry});
    return entry;
}

void Registry::removeEntry(const RegistryEntryPtr& entry) {
    std::lock_guard l(impl_->mutex);
    if (!entry || !entry->attached_ || entry == impl_->root) return;
    if (auto p = entry->parent_.lock()) std::erase(p->children_, entry);
    std::vector<RegistryEntryPtr> removed;
    impl_->detach(entry, removed);
    ++impl_->changes;
    impl_->fireMatching(MatchingKind::Terminated, removed);
    std::erase_if(impl_->notifications, [](auto& kv) {
        if (!kv.second.interest) return false;
        auto e = kv.second.entry.lock();
        return !e || !e->attached_;
    });
}

uint64_t Registry::changeCount() const {
    std::lock_guard l(impl_->mutex);
    return impl_->changes;
}

void Registry::updateProperties(const RegistryEntryPtr& entry, const plist::Value& changes, uint32_t messageType) {
    if (!entry || !changes.isDictionary()) return;
    {
        std::lock_guard l(impl_->mutex);
        plist::Dictionary d(entry->properties_);
        for (const auto& [k, v] : changes.entries()) {
            if (v.isNull()) d.remove(k);
            else d.set(k, v);
        }
        entry->properties_ = d.freeze();
    }
    sendMessage(entry, messageType);
}

void Registry::sendMessage(const RegistryEntryPtr& entry, uint32_t messageType) {
    if (!entry) return;
    std::lock_guard l(impl_->mutex);
    if (!entry->attached_) return;
    for (auto& [id, n] : impl_->notifications) {
        if (!n.interest || n.entry.lock() != entry) continue;
        n.port->post([cb = n.interestCallback, entry, messageType] { cb(entry, messageType); });
    }
}

std::optional<MatchingKind> matchingKindFromName(std::string_view name) {
    if (name == kFirstMatchNotification) return MatchingKind::FirstMatch;
    if (name == kTerminatedNotification) return MatchingKind::Terminated;
    return std::nullopt;
}

int PowerSourceInfo::batteryLevel() const {
    if (maxCapacity <= 0) return 0;
    int64_t level = currentCapacity * 100 / maxCapacity;
    return static_cast<int>(std::clamp<int64_t>(level, 0, 100));
}

Result<PowerSourceInfo> currentPowerSource() {
    auto& registry = Registry::shared();
    auto entry = registry.firstMatch(kPowerSourceClass);
    if (!entry) return Error(kPowerErrorDomain, kPowerErrorNotRegistered, "no power source");
    plist::Value p = registry.copyProperties(entry);
    PowerSourceInfo info;
    info.amperage = static_cast<int32_t>(p.getInt("Amperage").value_or(0));
    info.currentCapacity = p.getInt("CurrentCapacity").value_or(0);
    info.maxCapacity = p.getInt("MaxCapacity").value_or(0);
    info.isCharging = p.get("IsCharging") && p["IsCharging"].truthValue();
    info.externalConnected = p.get("ExternalConnected") && p["ExternalConnected"].truthValue();
    return info;
}

}  // namespace kestros::device
