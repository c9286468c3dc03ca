/*
 * Turns the glance settings plist into definitions, answers lookups from a copy in memory and
 * writes the whole plist back when the selected glance changes. Bytes become settings through
 * readSettingsFile, GlanceSettings::parse and GlanceDefinition::from; the toValue methods go the
 * other way. The lock m_ guards the settings, the loaded and observing flags and the delegate. The
 * first question loads the file without telling anyone, while loadSettings, called directly or by
 * the change notification, rereads it and tells the delegate after the lock is released.
 */
#include "kestros/wlx/GlanceSettingsStore.h"

#include <filesystem>
#include <set>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::wlx {

namespace {
constexpr const char* kGlancesKey = "Glances";
constexpr const char* kSelectedKey = "SelectedGlance";
constexpr const char* kMaximumKey = "MaximumActiveGlances";

Error missing(const char* key) { return Error("GlanceSettingsStore", 1, std::string("missing or mistyped key ") + key); }

// An optional key: absent reads as the default; present with another type is an error.
template <class T, class F>
bool readOptional(const plist::Value& v, const char* key, T& out, F get) {
    // Leaves out untouched, so the default the caller put there stands.
    if (!v.contains(key)) return true;
    auto got = (v.*get)(std::string_view(key));
    if (!got) return false;
    out = static_cast<T>(*got);
    return true;
}
}  // namespace

// Only the two glance identifiers are required and must be non-empty. Any other key may be absent,
// but one of the wrong type refuses the whole definition, which parse then drops.
Result<GlanceDefinition> GlanceDefinition::from(const plist::Value& entry) {
    if (!entry.isDictionary()) return Error("GlanceSettingsStore", 1, "definition is not a dictionary");
    GlanceDefinition d;
    auto id = entry.getString("GlanceIdentifier");
    if (!id || id->empty()) return missing("GlanceIdentifier");
    auto bundle = entry.getString("GlanceBundleIdentifier");
    if (!bundle || bundle->empty()) return missing("GlanceBundleIdentifier");
    d.glanceIdentifier = *id;
    d.glanceBundleIdentifier = *bundle;
    using V = plist::Value;
    // The casts name one exact getter signature, since a template parameter cannot be deduced from
    // the bare name of an overloaded member.
    if (!readOptional(entry, "Name", d.name, static_cast<std::optional<std::string> (V::*)(std::string_view) const>(&V::getString)))
        return missing("Name");
    const auto boolGet = static_cast<std::optional<bool> (V::*)(std::string_view) const>(&V::getBool);
    const auto uintGet = static_cast<std::optional<uint64_t> (V::*)(std::string_view) const>(&V::getUInt);
    if (!readOptional(entry, "Active", d.active, boolGet)) return missing("Active");
    if (!readOptional(entry, "CannotBeDisabled", d.cannotBeDisabled, boolGet)) return missing("CannotBeDisabled");
    if (!readOptional(entry, "DefaultGlance", d.isDefaultGlance, boolGet)) return missing("DefaultGlance");
    if (!readOptional(entry, "SystemGlance", d.isSystemGlance, boolGet)) return missing("SystemGlance");
    if (!readOptional(entry, "Prelaunch", d.prelaunch, boolGet)) return missing("Prelaunch");
    if (!readOptional(entry, "InstallState", d.installState, uintGet)) return missing("InstallState");
    // Read at 64 bits and checked before narrowing: 4294967295 is kept, while 4294967296 is
    // refused instead of wrapping to 0.
    uint64_t kit = d.kitVersion;
    if (!readOptional(entry, "KitVersion", kit, uintGet) || kit > UINT32_MAX) return missing("KitVersion");
    d.kitVersion = uint32_t(kit);
    // These two stay unset when absent, which differs from present but empty: an empty string is
    // accepted here and kept.
    if (entry.contains("AppBundleIdentifier")) {
        auto s = entry.getString("AppBundleIdentifier");
        if (!s) return missing("AppBundleIdentifier");
        d.appBundleIdentifier = *s;
    }
    if (entry.contains("AppGlanceIdentifier")) {
        auto s = entry.getString("AppGlanceIdentifier");
        if (!s) return missing("AppGlanceIdentifier");
        d.appGlanceIdentifier = *s;
    }
    return d;
}

plist::Value GlanceDefinition::toValue() const {
    std::vector<plist::Entry> e{{"GlanceIdentifier", glanceIdentifier},
                                {"GlanceBundleIdentifier", glanceBundleIdentifier},
                                {"Name", name},
                                {"Active", plist::Value(active)},
                                {"CannotBeDisabled", plist::Value(cannotBeDisabled)},
                                {"DefaultGlance", plist::Value(isDefaultGlance)},
                                {"SystemGlance", plist::Value(isSystemGlance)},
                                {"InstallState", plist::Value::integer(installState)},
                                {"KitVersion", plist::Value::integer(uint64_t(kitVersion))},
                                {"Prelaunch", plist::Value(prelaunch)}};
    // Written only when set, so that from() reads an unset identifier back as unset.
    if (appBundleIdentifier) e.emplace_back("AppBundleIdentifier", *appBundleIdentifier);
    if (appGlanceIdentifier) e.emplace_back("AppGlanceIdentifier", *appGlanceIdentifier);
    return plist::Value::dictionary(std::move(e));
}

// Fails only when the bytes do not decode or the root is not a dictionary. A bad definition costs
// just itself, and an unusable selection or maximum falls back to "" or the default.
Result<GlanceSettings> GlanceSettings::parse(std::string_view bytes) {
    auto v = plist::decode(bytes);
    if (!v) return v.error();
    if (!v->isDictionary()) return Error("GlanceSettingsStore", 2, "glance settings are not a dictionary");
    GlanceSettings s;
    s.selectedGlanceIdentifier = v->getString(kSelectedKey).value_or("");
    s.maximumActiveGlances = v->getUInt(kMaximumKey).value_or(kDefaultMaximumActiveGlances);
    auto list = v->getArray(kGlancesKey);
    // Without a list the selection and the maximum already read are still returned.
    if (!list) return s;
    std::set<std::string> seen;
    for (size_t i = 0; i < list->size(); ++i) {
        auto d = GlanceDefinition::from((*list)[i]);
        if (!d) {
            KESTROS_LOG(log::kWarning, "GlanceSettingsStore: dropping glance definition {}: {}", i,
                        d.error().localizedDescription());
            continue;
        }
        // The first valid definition of an identifier wins. Identifiers are recorded only after
        // from() succeeds, so with a malformed A followed by a good A, the good one is kept.
        if (!seen.insert(d->glanceIdentifier).second) {
            KESTROS_LOG(log::kWarning, "GlanceSettingsStore: dropping second definition of {}", d->glanceIdentifier);
            continue;
        }
        s.definitions.push_back(std::move(*d));
    }
    return s;
}

plist::Value GlanceSettings::toValue() const {
    std::vector<plist::Value> list;
    for (auto& d : definitions) list.push_back(d.toValue());
    return plist::Value::dictionary({{kGlancesKey, plist::Value::array(std::move(list))},
                                     {kSelectedKey, selectedGlanceIdentifier},
                                     {kMaximumKey, plist::Value::integer(maximumActiveGlances)}});
}

GlanceSettingsStore& GlanceSettingsStore::sharedInstance() {
    // Allocated once and never deleted, so references to it stay valid until the process ends; the
    // registered reset clears its state in place.
    static GlanceSettingsStore* shared = [] {
        auto* s = new GlanceSettingsStore;
        registerSingletonReset([s] { s->resetForTests(); });
        return s;
    }();
    return *shared;
}

void GlanceSettingsStore::setDelegate(std::weak_ptr<GlanceSettingsStoreDelegate> delegate) {
    // Checked before the move below empties the parameter. An expired or empty delegate still
    // replaces the old one but starts no observation.
    bool follow = !delegate.expired();
    {
        std::lock_guard lock(m_);
        delegate_ = std::move(delegate);
    }
    // Whoever listens hears of every change the sync writes, not only of the loads it asks for.
    if (follow) startObservingChanges();
}

namespace {
// A missing file gives default settings silently; one that cannot be read or parsed gives them
// too, with an error logged. Callers cannot tell these cases apart.
GlanceSettings readSettingsFile() {
    GlanceSettings loaded;
    auto path = root::path(kGlanceSettingsPath);
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        auto bytes = root::readFile(path);
        auto parsed = bytes ? GlanceSettings::parse(*bytes) : Result<GlanceSettings>(bytes.error());
        if (parsed) loaded = std::move(*parsed);
        else
            KESTROS_LOG(log::kErr, "GlanceSettingsStore: cannot read {}: {}", path.string(),
                        parsed.error().localizedDescription());
    }
    return loaded;
}
}  // namespace

// The caller holds m_. The flag is set whatever the read gave, so a missing file is not looked for
// again at each question; only loadSettings replaces the settings from disk after that.
void GlanceSettingsStore::loadIfNeededLocked() const {
    // Questions asked before the first load answer from the file, not from nothing.
    if (loaded_) return;
    settings_ = readSettingsFile();
    loaded_ = true;
}

void GlanceSettingsStore::loadSettings() {
    // Read before taking the lock, so that lookups on other threads do not wait for the disk.
    GlanceSettings loaded = readSettingsFile();
    std::shared_ptr<GlanceSettingsStoreDelegate> delegate;
    std::vector<GlanceDefinition> definitions;
    {
        std::lock_guard lock(m_);
        loaded_ = true;
        settings_ = std::move(loaded);
        definitions = settings_.definitions;
        // The strong reference keeps the delegate alive through the call below, and the
        // definitions are copied so that the call needs no lock: the delegate may ask the store
        // questions from inside it.
        delegate = delegate_.lock();
    }
    if (delegate) delegate->settingsManagerReloadedGlanceDefinitions(definitions, true, false);
}

void GlanceSettingsStore::startObservingChanges() {
    {
        std::lock_guard lock(m_);
        // Test and set in one step under the lock, so of several threads arriving together only
        // one registers the observer.
        if (std::exchange(observing_, true)) return;
    }
    // Reloads triggered by a notification run on a global queue, so the delegate may be called
    // there rather than on the thread that set it.
    auto token = notify::DistributedCenter::defaultCenter().addObserver(
        kGlanceSettingsDidChangeNotification, std::nullopt, dispatch::Queue::global(),
        [](const notify::DistributedNotification&) { sharedInstance().loadSettings(); });
    if (!token) KESTROS_LOG(log::kErr, "GlanceSettingsStore: cannot follow setting changes");
}

std::vector<GlanceDefinition> GlanceSettingsStore::definitions() const {
    std::lock_guard lock(m_);
    loadIfNeededLocked();
    return settings_.definitions;
}

// Like the other lookups, returns a copy made under the lock, which stays good when a reload
// replaces the settings.
std::optional<GlanceDefinition> GlanceSettingsStore::definitionForGlanceIdentifier(std::string_view id) const {
    std::lock_guard lock(m_);
    loadIfNeededLocked();
    for (auto& d : settings_.definitions)
        if (d.glanceIdentifier == id) return d;
    return std::nullopt;
}

// Only glance identifiers are kept unique by parse, so several definitions may name the same app;
// the first in file order is returned.
std::optional<GlanceDefinition> GlanceSettingsStore::definitionForAppBundleIdentifier(std::string_view id) const {
    std::lock_guard lock(m_);
    loadIfNeededLocked();
    for (auto& d : settings_.definitions)
        if (d.appBundleIdentifier && *d.appBundleIdentifier == id) return d;
    return std::nullopt;
}

std::optional<GlanceDefinition> GlanceSettingsStore::definitionForAppGlanceIdentifier(std::string_view id) const {
    std::lock_guard lock(m_);
    loadIfNeededLocked();
    for (auto& d : settings_.definitions)
        if (d.appGlanceIdentifier && *d.appGlanceIdentifier == id) return d;
    return std::nullopt;
}

std::string GlanceSettingsStore::selectedGlanceIdentifier() const {
    std::lock_guard lock(m_);
    loadIfNeededLocked();
    return settings_.selectedGlanceIdentifier;
}

// The identifier is not checked against the definitions. Memory changes first, so a failed write
// is logged and the new selection still holds in this process until the settings are reloaded.
void GlanceSettingsStore::setSelectedGlanceIdentifier(std::string glanceIdentifier) {
    plist::Value out;
    {
        std::lock_guard lock(m_);
        // Needed before the change: the whole file is written from settings_, and an unloaded
        // store would write it without its definitions.
        loadIfNeededLocked();
        settings_.selectedGlanceIdentifier = std::move(glanceIdentifier);
        out = settings_.toValue();
    }
    auto path = root::path(kGlanceSettingsPath);
    std::error_code ec;
    // The error code is ignored here; if the directory is really lacking, the write below fails
    // and logs it.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (auto st = plist::writeFile(path, out, plist::Format::Binary); !st)
        KESTROS_LOG(log::kErr, "GlanceSettingsStore: cannot write {}: {}", path.string(), st.error().localizedDescription());
}

bool GlanceSettingsStore::hasMaximumNumberOfActiveGlances() const {
    std::lock_guard lock(m_);
    loadIfNeededLocked();
    uint64_t active = 0;
    for (auto& d : settings_.definitions) active += d.active ? 1 : 0;
    // With a maximum of 5, four active glances give false and five or more give true; a maximum of
    // 0 gives true even with none active.
    return active >= settings_.maximumActiveGlances;
}

bool GlanceSettingsStore::isAppGlanceActive(std::string_view appGlanceIdentifier) const {
    // The lookup takes m_ itself, so it must not be held here. An unknown identifier reads as not
    // active.
    auto d = definitionForAppGlanceIdentifier(appGlanceIdentifier);
    return d && d->active;
}

void GlanceSettingsStore::setSettingsForTests(GlanceSettings settings) {
    std::lock_guard lock(m_);
    // Marks the settings as loaded, or the next question would replace them with the file's.
    loaded_ = true;
    settings_ = std::move(settings);
}

void GlanceSettingsStore::resetForTests() {
    std::lock_guard lock(m_);
    settings_ = {};
    // The next question reads the file again, so a test can put a new one in place first.
    loaded_ = false;
    delegate_.reset();
    observing_ = false;
}

}  // namespace kestros::wlx
