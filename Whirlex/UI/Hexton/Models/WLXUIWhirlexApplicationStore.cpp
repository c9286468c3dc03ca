/*
 * Keeps the apps that the icon field shows, in an ordered array and a dictionary by bundle
 * identifier, and tells listeners how they change. didCreate installs the observers and loads the
 * first list; after that, library, restriction and internal-app news becomes sets of identifiers
 * that meet in addedBundleIDs, which updates the model before it calls the listeners. Installs in
 * progress take a second path: placeholders_ holds the followed ones, and
 * updateApplicationPlaceholders puts their entries in the same array and dictionary. The model is
 * used without a lock, so placeholder and restriction news is brought to the main thread first.
 */
#include "Whirlex/UI/Hexton/Models/WLXUIWhirlexApplicationStore.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "Whirlex/UI/Hexton/Models/WLXLauncherLogging.h"
#include "Whirlex/UI/Hexton/Views/WLXUIApplicationIconGenerator.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

using namespace kestros;
using scene::ApplicationInfoPtr;
using scene::ApplicationPlaceholder;

namespace {
// Where the launch services keep the icon bitmaps the generator reads.
constexpr const char* kWLXIconCacheDirectory = "/var/mobile/Library/Caches/com.quillon.IconsCache";
}  // namespace

// loadApps puts the installed ones among these first, in this order, and passes over the rest.
// Moving a line affects that load; apps that arrive later go to the end of the array.
const std::vector<std::string>& WLXUIWhirlexBuiltInApplicationOrder() {
    static const std::vector<std::string> order = {
        "com.quillon.Parlevo",          "com.quillon.PeltoStopwatch",   "com.quillon.PeltoMail",
        "com.quillon.PeltoMusic",       "com.quillon.PeltoWorldClock",  "com.quillon.Vigorrin",
        "com.quillon.weather.vantleapp", "com.quillon.PeltoCalendar",   "com.quillon.Stridelo",
        "com.quillon.private.PeltoTimer", "com.quillon.PeltoRemote",    "com.quillon.stocks.vantleapp",
        "com.quillon.PeltoPhotos",      "com.quillon.PeltoAlarm",       "com.quillon.PeltoMaps",
        "com.quillon.PeltoCamera",      "com.quillon.PeltoCardenzo",    "com.quillon.PeltoPhone",
        "com.quillon.PeltoSettings",
    };
    return order;
}

// ---- Application ----

const std::string& WLXUIWhirlexApplication::bundleIdentifier() const {
    // The method returns a reference, so the empty result needs storage that outlives the call. A
    // placeholder takes precedence over an app record.
    static const std::string none;
    if (placeholder_) return placeholder_->bundleIdentifier;
    return appInfo_ ? appInfo_->bundleIdentifier : none;
}

std::string WLXUIWhirlexApplication::description() const {
    // With 16 hex digits the head comes to 45 characters, so 64 is enough. The identifier has no
    // such limit and is therefore joined as a string outside the buffers.
    char head[64];
    std::snprintf(head, sizeof head, "<WLXUIWhirlexApplication:0x%lx: ", reinterpret_cast<unsigned long>(this));
    char icon[64];
    if (icon_)
        std::snprintf(icon, sizeof icon, "<Image: %p>", static_cast<const void*>(icon_.get()));
    else
        std::snprintf(icon, sizeof icon, "(null)");
    return head + bundleIdentifier() + ", icon:" + icon + ">";
}

// ---- Observer roles ----

namespace {

using StoreWeak = std::weak_ptr<WLXUIWhirlexApplicationStore>;

// A null record is shown as "(null)" in the log, whereas idsOf leaves it out.
std::string joined(const std::vector<ApplicationInfoPtr>& records) {
    std::string s;
    for (auto& r : records) s += (s.empty() ? "" : ", ") + (r ? r->bundleIdentifier : std::string("(null)"));
    return s;
}
std::string joined(const std::vector<ApplicationPlaceholder>& list) {
    std::string s;
    for (auto& p : list) s += (s.empty() ? "" : ", ") + p.bundleIdentifier;
    return s;
}
// The set drops repeats, so a batch that names one app twice changes the model once.
WLXBundleIDs idsOf(const std::vector<ApplicationInfoPtr>& records) {
    WLXBundleIDs ids;
    for (auto& r : records)
        if (r) ids.insert(r->bundleIdentifier);
    return ids;
}

// Passes library news on at once, on the thread that delivers it, without the hop to the main
// queue that PlaceholderObserver makes.
class LibraryObserver : public HDRSHLApplicationLibraryUIObserver {
public:
    explicit LibraryObserver(StoreWeak s) : store_(std::move(s)) {}
    void applicationsAdded(const std::vector<ApplicationInfoPtr>& l) override { with([&](auto& s) { s.applicationsAdded(l); }); }
    void applicationsModified(const std::vector<ApplicationInfoPtr>& l) override {
        with([&](auto& s) { s.applicationsModified(l); });
    }
    void applicationsRemoved(const std::vector<ApplicationInfoPtr>& l) override { with([&](auto& s) { s.applicationsRemoved(l); }); }
    void applicationPlaceholdersAdded(const std::vector<ApplicationPlaceholder>& l) override {
        with([&](auto& s) { s.applicationPlaceholdersAdded(l); });
    }
    void applicationPlaceholdersCancelled(const std::vector<ApplicationPlaceholder>& l) override {
        with([&](auto& s) { s.applicationPlaceholdersCancelled(l); });
    }
    void applicationPlaceholdersInstalled(const std::vector<ApplicationPlaceholder>& l) override {
        with([&](auto& s) { s.applicationPlaceholdersInstalled(l); });
    }
    void applicationPlaceholdersNetworkUsageChanged(bool b) override {
        with([&](auto& s) { s.applicationPlaceholdersNetworkUsageChanged(b); });
    }

private:
    template <class F>
    void with(F&& f) {
        // The locked pointer keeps the store alive until f returns. Once the store is gone, the
        // news is dropped.
        if (auto s = store_.lock()) f(*s);
    }
    StoreWeak store_;
};

// Placeholder news may come on any thread; the store handles it on the main queue.
class PlaceholderObserver : public scene::ApplicationPlaceholderObserver {
public:
    explicit PlaceholderObserver(StoreWeak s) : store_(std::move(s)) {}
    void placeholderPercentCompleteDidChange(const ApplicationPlaceholder& p) override {
        onMain(p, [](auto& s, auto& p) { s.placeholderPercentCompleteDidChange(p); });
    }
    void placeholderDidChangeSignificantly(const ApplicationPlaceholder& p) override {
        onMain(p, [](auto& s, auto& p) { s.placeholderDidChangeSignificantly(p); });
    }
    void placeholderInstallStateDidChange(const ApplicationPlaceholder& p) override {
        onMain(p, [](auto& s, auto& p) { s.placeholderInstallStateDidChange(p); });
    }
    void placeholderInstallPhaseDidChange(const ApplicationPlaceholder& p) override {
        onMain(p, [](auto& s, auto& p) { s.placeholderInstallPhaseDidChange(p); });
    }
    void placeholderCancellabilityDidChange(const ApplicationPlaceholder& p) override {
        onMain(p, [](auto& s, auto& p) { s.placeholderCancellabilityDidChange(p); });
    }
    void placeholderPausabilityDidChange(const ApplicationPlaceholder& p) override {
        onMain(p, [](auto& s, auto& p) { s.placeholderPausabilityDidChange(p); });
    }

private:
    template <class F>
    void onMain(const ApplicationPlaceholder& p, F f) {
        // The block holds its own copy of p, because the caller's reference may be gone when it
        // runs. It also holds the store strongly, so a store alive at posting time lasts until the
        // block has run.
        dispatch::Queue::main()->async([store = store_.lock(), p, f] {
            if (store) f(*store, p);
        });
    }
    StoreWeak store_;
};

// Turns each full restricted set into the two differences the store needs. With {A, B} held and
// {B, C} arriving, newly is {C} and lifted is {A}, while B is in neither. set_difference needs
// both ranges sorted, which the sets provide.
class RestrictionsObserver : public wlx::WLXPIRestrictedApplicationsObserver {
public:
    RestrictionsObserver(StoreWeak s, WLXBundleIDs current) : store_(std::move(s)), restricted_(std::move(current)) {}
    void restrictedApplicationsDidChange(const std::set<std::string>& restricted) override {
        WLXBundleIDs newly, lifted;
        std::set_difference(restricted.begin(), restricted.end(), restricted_.begin(), restricted_.end(),
                            std::inserter(newly, newly.end()));
        std::set_difference(restricted_.begin(), restricted_.end(), restricted.begin(), restricted.end(),
                            std::inserter(lifted, lifted.end()));
        // The held set moves on before the early return and before delivery, so the next change is
        // measured against this one.
        restricted_ = restricted;
        if (newly.empty() && lifted.empty()) return;
        // Holds copies and a weak pointer, since it may run after this method has returned and
        // after the store has gone.
        auto deliver = [store = store_, newly, lifted] {
            if (auto s = store.lock()) s->restrictedApplicationsDidChange(newly, lifted);
        };
        // On the main thread the store is updated before this method returns; from another thread
        // the update waits its turn in the main queue.
        if (dispatch::mainqueue::isMainThread())
            deliver();
        else
            dispatch::Queue::main()->async(deliver);
    }

private:
    StoreWeak store_;
    WLXBundleIDs restricted_;
};

// Guards iconSourceSlot. Both are function-local statics, built on first use, so they don't depend
// on the order in which files are initialized.
std::mutex& iconSourceMutex() {
    static std::mutex m;
    return m;
}
WLXUIWhirlexApplicationStore::IconSource& iconSourceSlot() {
    static WLXUIWhirlexApplicationStore::IconSource s;
    return s;
}

}  // namespace

// One source serves the whole process. An empty one gives iconFor its normal path back. Entries
// already in the model keep their icons until they are rebuilt.
void WLXUIWhirlexApplicationStore::setIconSource(IconSource source) {
    std::lock_guard l(iconSourceMutex());
    iconSourceSlot() = std::move(source);
}

ui::ImagePtr WLXUIWhirlexApplicationStore::iconFor(const std::string& bundle, bool placeholder) const {
    IconSource source;
    {
        // Copied under the lock and called after its release, so a source that calls setIconSource
        // itself does not lock the mutex twice.
        std::lock_guard l(iconSourceMutex());
        source = iconSourceSlot();
    }
    // An installed source has the last word: its null is returned as it is, without trying the
    // generator, and the app is then left out of the model.
    if (source) return source(bundle, placeholder);
    if (auto icon = WLXUIApplicationIconGenerator::iconImageForApplication(bundle, placeholder)) return icon;
    // A device whose launch services keep no icon cache at all would otherwise show an empty
    // field: there every app stands as a plain tile. Where the cache exists, an app without an
    // icon in it is left out.
    std::error_code ec;
    // This form reports errors through ec instead of throwing. A path that can't be examined
    // counts as no directory, so the tile is used.
    if (std::filesystem::is_directory(root::path(kWLXIconCacheDirectory), ec)) return nullptr;
    // Made once and shared by the apps that need it; 0xFF808080 has equal colour bytes, hence a
    // grey.
    static const ui::ImagePtr tile = ui::Image::fromSurface(ui::Surface::make(2, 2, 0xFF808080));
    return tile;
}

// ---- Life ----

void WLXUIWhirlexApplicationStore::didCreate() {
    // sharedInstance must already give this store when didCreate runs, since the observers take
    // their weak pointers from it.
    auto self = sharedInstance();
    placeholders_.clear();
    auto library = std::make_shared<LibraryObserver>(self);
    libraryObserver_ = library;
    HDRSHLApplicationsManager::sharedInstance().addApplicationLibraryUIObserver(library);
    listeners_.clear();
    // Reads the stored internal-app setting ahead of loadApps, which filters internal apps.
    registerForShowInternalApps();
    // Must exist before processApplicationPlaceholders runs, as that method registers it for each
    // new placeholder. Placeholders already pending are not picked up here;
    // reloadPendingPlaceholders does that.
    placeholderObserver_ = std::make_shared<PlaceholderObserver>(self);
    loadApps();
    auto& restrictions = wlx::WLXPIRestrictedApplications::sharedInstance();
    restrictions.setCameraBundleIdentifier(kWLXCameraBundleIdentifier);
    // The observer starts from the set read here, after the camera identifier is given, so its
    // first report holds just what has changed since.
    auto restrictionsObserver = std::make_shared<RestrictionsObserver>(self, restrictions.restrictedApplications());
    restrictionsObserver_ = restrictionsObserver;
    restrictions.addObserver(restrictionsObserver);
}

WLXUIWhirlexApplicationStore::~WLXUIWhirlexApplicationStore() {
    if (showInternalAppsToken_ > 0) notify::notify_cancel(showInternalAppsToken_);
    // Asks for the manager only if it exists, so that tearing down the store does not create one.
    if (auto* m = HDRSHLApplicationsManager::sharedInstanceIfExists())
        m->removeApplicationLibraryUIObserver(static_cast<HDRSHLApplicationLibraryUIObserver*>(
            static_cast<LibraryObserver*>(libraryObserver_.get())));
    // The stored pointer goes back to the concrete class first and then to the interface under
    // which it was registered. One observer follows every placeholder, so it is removed once per
    // identifier in placeholders_.
    auto* follower = static_cast<scene::ApplicationPlaceholderObserver*>(static_cast<PlaceholderObserver*>(placeholderObserver_.get()));
    for (auto& [bundle, _] : placeholders_) scene::ApplicationLibrary::sharedInstance().removePlaceholderObserver(bundle, follower);
}

void WLXUIWhirlexApplicationStore::registerForShowInternalApps() {
    // Internal apps are for internal installs only: elsewhere neither the preference nor a
    // poster of the notification can reveal them.
    if (!device::isInternalBuild()) return;
    // The preference gives the starting state; later changes arrive as the number carried by the
    // notification.
    showInternalAppsState_ = prefs::UserDefaults(wlx::kWLXSPreferencesDomain).boolForKey(kWLXShowInternalAppsKey) ? 1 : 0;
    notify::notify_register_dispatch(kWLXShowInternalAppsNotification, &showInternalAppsToken_, dispatch::Queue::main(),
                                     [](int token) {
                                         // Zero, meaning off, stands if no state can be read. The
                                         // handler captures nothing and asks exists() first, so it
                                         // does not call for the shared store when there is none.
                                         uint64_t state = 0;
                                         notify::notify_get_state(token, &state);
                                         if (exists()) sharedInstance()->showInternalAppsStateChanged(state);
                                     });
}

void WLXUIWhirlexApplicationStore::showInternalAppsStateChanged(uint64_t state) {
    // A repeated state stops here. Without this, a second "on" would append the internal apps to
    // the array again.
    if (!device::isInternalBuild() || state == showInternalAppsState_) return;
    showInternalAppsState_ = state;
    // Chosen by type alone, so it can include hidden or restricted apps. When the setting goes on,
    // addAppToModel checks each one and leaves those out, though the listeners still get the whole
    // set.
    auto internal = internalAppsSet();
    if (state != 0)
        addedBundleIDs(&internal, nullptr, nullptr);
    else
        addedBundleIDs(nullptr, &internal, nullptr);
}

// ---- Queries ----

WLXUIWhirlexApplicationPtr WLXUIWhirlexApplicationStore::applicationForBundleIdentifier(const std::string& bundle) const {
    // Installed apps and placeholders share this dictionary, so either kind may come back; null
    // means that neither is in the model.
    auto it = applicationsDict_.find(bundle);
    return it == applicationsDict_.end() ? nullptr : it->second;
}

// Null is ignored, and so is a listener already present, which keeps it from being called twice
// for one change.
void WLXUIWhirlexApplicationStore::addListener(std::shared_ptr<WLXUIWhirlexApplicationStoreListener> listener) {
    if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(std::move(listener));
}

// Matches by address; a listener that is not in the list changes nothing.
void WLXUIWhirlexApplicationStore::removeListener(const WLXUIWhirlexApplicationStoreListener* listener) {
    std::erase_if(listeners_, [listener](auto& l) { return l.get() == listener; });
}

bool WLXUIWhirlexApplicationStore::shouldShowAppOnHomeScreen(const scene::ApplicationInfo& record) const {
    // The hidden tag and a restriction rule out an app of any type, before the internal-app
    // setting is considered. A restricted internal app therefore stays out even with the setting
    // on.
    if (std::find(record.tags.begin(), record.tags.end(), "hidden") != record.tags.end()) return false;
    if (HDRSHLApplicationsManager::sharedInstance().isApplicationRestricted(record.bundleIdentifier)) return false;
    return record.type != scene::kApplicationTypeInternal || showInternalApplicationsSettingIsOn();
}

// Null covers both an app the manager does not know and one that must not be shown; callers treat
// the two alike.
ApplicationInfoPtr WLXUIWhirlexApplicationStore::applicationToShowOnHomeScreen(const std::string& bundle) const {
    auto record = HDRSHLApplicationsManager::sharedInstance().applicationInfoWithBundleIdentifier(bundle);
    return record && shouldShowAppOnHomeScreen(*record) ? record : nullptr;
}

WLXBundleIDs WLXUIWhirlexApplicationStore::internalAppsSet() const {
    WLXBundleIDs ids;
    for (auto& r : HDRSHLApplicationsManager::sharedInstance().allApplicationsInfo())
        if (r && r->type == scene::kApplicationTypeInternal) ids.insert(r->bundleIdentifier);
    return ids;
}

std::optional<std::string> WLXUIWhirlexApplicationStore::displayNameForPlaceholder(const std::string& bundle) const {
    // No value means the placeholder is not followed. Otherwise the name comes from the latest
    // copy, which the placeholder handlers below keep fresh.
    auto it = placeholders_.find(bundle);
    if (it == placeholders_.end()) return std::nullopt;
    return it->second.displayName;
}

// ---- The model ----

void WLXUIWhirlexApplicationStore::loadApps() {
    // Starts from nothing and calls no listener, so whoever shows the list has to read it after
    // this.
    applicationsArray_.clear();
    applicationsDict_.clear();
    auto& manager = HDRSHLApplicationsManager::sharedInstance();
    auto remaining = manager.allApplicationsInfo();
    for (auto& bundle : WLXUIWhirlexBuiltInApplicationOrder()) {
        auto record = manager.applicationInfoWithBundleIdentifier(bundle);
        if (!record) continue;
        addAppToModel(record);
        // Taken out even if addAppToModel turned the app down, so the last loop does not offer it
        // again. If the manager lists X, Stridelo, Parlevo, the model ends up as Parlevo,
        // Stridelo, X.
        std::erase_if(remaining, [&](auto& r) { return r && r->bundleIdentifier == bundle; });
    }
    for (auto& r : remaining) addAppToModel(r);
}

// The gate for installed apps: one that may not be shown, or for which iconFor gives null, gets no
// entry.
void WLXUIWhirlexApplicationStore::addAppToModel(const ApplicationInfoPtr& record) {
    if (!record || !shouldShowAppOnHomeScreen(*record)) return;
    if (auto icon = iconFor(record->bundleIdentifier, false))
        addApplicationToInternalDataStructures(std::make_shared<WLXUIWhirlexApplication>(record, icon, record->bundleIdentifier));
}

// The array keeps the order of arrival and the dictionary serves lookup. Both hold the same
// object, which removal relies on when it compares pointers.
void WLXUIWhirlexApplicationStore::addApplicationToInternalDataStructures(const WLXUIWhirlexApplicationPtr& app) {
    if (!app) return;
    applicationsArray_.push_back(app);
    applicationsDict_[app->bundleIdentifier()] = app;
}

void WLXUIWhirlexApplicationStore::removeApplicationFromInternalDataStructures(const WLXUIWhirlexApplicationPtr& app) {
    if (!app) return;
    std::erase(applicationsArray_, app);
    // The dictionary entry goes only if it is this very object, so removing an old one leaves a
    // newer app under the same identifier alone.
    if (auto it = applicationsDict_.find(app->bundleIdentifier()); it != applicationsDict_.end() && it->second == app)
        applicationsDict_.erase(it);
}

void WLXUIWhirlexApplicationStore::removeAppsFromModel(const WLXBundleIDs& ids) {
    // An identifier without an entry looks up as null, which the removal ignores.
    for (auto& id : ids) removeApplicationFromInternalDataStructures(applicationForBundleIdentifier(id));
}

// Fetches the current record from the manager instead of using one from the event; an identifier
// the manager no longer knows is skipped.
void WLXUIWhirlexApplicationStore::addNewlyInstalledApps(const WLXBundleIDs& ids) {
    auto& manager = HDRSHLApplicationsManager::sharedInstance();
    for (auto& id : ids)
        if (auto record = manager.applicationInfoWithBundleIdentifier(id)) addAppToModel(record);
}

void WLXUIWhirlexApplicationStore::adjustAddedBundleIDs(WLXBundleIDs& added, WLXBundleIDs& removed,
                                                        WLXBundleIDs& modified) const {
    // Walks a copy, because the loop erases from modified. An app in the model that has just
    // gained the hidden tag moves to removed; one outside it that may now be shown moves to added.
    // Where presence and visibility agree, the identifier stays in modified.
    for (auto id : WLXBundleIDs(modified)) {
        bool in = applicationForBundleIdentifier(id) != nullptr;
        bool show = applicationToShowOnHomeScreen(id) != nullptr;
        if (!in && show) {
            modified.erase(id);
            added.insert(id);
        } else if (in && !show) {
            modified.erase(id);
            removed.insert(id);
        }
    }
}

// The single point where changes to installed apps reach the model. A null pointer stands for an
// empty set, and the callers' sets are copied because they get adjusted.
void WLXUIWhirlexApplicationStore::addedBundleIDs(const WLXBundleIDs* a, const WLXBundleIDs* r, const WLXBundleIDs* m) {
    WLXBundleIDs added = a ? *a : WLXBundleIDs(), removed = r ? *r : WLXBundleIDs(), modified = m ? *m : WLXBundleIDs();
    // Must run before the model is touched, since it compares what may be shown with what is in
    // the model now.
    adjustAddedBundleIDs(added, removed, modified);
    removeAppsFromModel(removed);
    // Modified apps are taken out and built anew, which gives them a fresh record and icon but
    // also moves them to the end of the array.
    removeAppsFromModel(modified);
    addNewlyInstalledApps(modified);
    addNewlyInstalledApps(added);
    // Called once the model is up to date, so a listener can look up the apps it is told of. The
    // sets are the adjusted ones, and an added app that got no icon is still named, so a lookup
    // may give null.
    for (auto& l : listenersSnapshot()) l->applicationStore(*this, added, removed, modified);
}

// ---- Events ----

void WLXUIWhirlexApplicationStore::applicationsAdded(const std::vector<ApplicationInfoPtr>& records) {
    WLXLOG(kWLXApplicationStoreLogCategory, 6, "applicationsAdded =[{}]", joined(records));
    // Just the identifiers are used from here on; the records are fetched again from the manager.
    auto ids = idsOf(records);
    addedBundleIDs(&ids, nullptr, nullptr);
}

void WLXUIWhirlexApplicationStore::applicationsModified(const std::vector<ApplicationInfoPtr>& records) {
    WLXLOG(kWLXApplicationStoreLogCategory, 6, "applicationsModified =[{}]", joined(records));
    auto ids = idsOf(records);
    // Passed as modified, but adjustAddedBundleIDs may still turn it into an addition or a
    // removal.
    addedBundleIDs(nullptr, nullptr, &ids);
}

void WLXUIWhirlexApplicationStore::applicationsRemoved(const std::vector<ApplicationInfoPtr>& records) {
    WLXLOG(kWLXApplicationStoreLogCategory, 6, "applicationsRemoved =[{}]", joined(records));
    auto ids = idsOf(records);
    addedBundleIDs(nullptr, &ids, nullptr);
}

void WLXUIWhirlexApplicationStore::restrictedApplicationsDidChange(const WLXBundleIDs& restricted,
                                                                   const WLXBundleIDs& unrestricted) {
    // Newly restricted apps count as removed and released ones as added. A released app still has
    // to pass shouldShowAppOnHomeScreen, so one with the hidden tag does not appear.
    addedBundleIDs(&unrestricted, &restricted, nullptr);
}

void WLXUIWhirlexApplicationStore::applicationPlaceholdersAdded(const std::vector<ApplicationPlaceholder>& p) {
    processApplicationPlaceholders(p);
}

// Picks up installs that were already under way. With none pending it returns without calling a
// listener.
void WLXUIWhirlexApplicationStore::reloadPendingPlaceholders() {
    auto all = scene::ApplicationLibrary::sharedInstance().allPlaceholders();
    if (all.empty()) return;
    WLXLOG(kWLXApplicationStoreLogCategory, 6,
           "WLXUIWhirlexApplicationStore init SCNApplicationLibrary has placeholders, adding placeholders={}", joined(all));
    processApplicationPlaceholders(all);
}

void WLXUIWhirlexApplicationStore::processApplicationPlaceholders(const std::vector<ApplicationPlaceholder>& list) {
    std::vector<ApplicationPlaceholder> fresh;
    auto follower = std::static_pointer_cast<PlaceholderObserver>(placeholderObserver_);
    for (auto& p : list) {
        WLXLOG(kWLXApplicationStoreLogCategory, 6, "applicationPlaceholdersAdded [{}]={}", static_cast<const void*>(&p),
               p.bundleIdentifier);
        // Skips placeholders already followed, so the observer is registered once for each. As the
        // map is filled within the loop, a repeat in the same list is skipped as well.
        if (placeholders_.count(p.bundleIdentifier)) continue;
        fresh.push_back(p);
        scene::ApplicationLibrary::sharedInstance().addPlaceholderObserver(p.bundleIdentifier, follower);
        placeholders_[p.bundleIdentifier] = p;
    }
    // Also runs when nothing was new; listeners then get two null sets.
    updateApplicationPlaceholders(fresh);
}

// Puts a placeholder entry in place of whatever the model has under the identifier. With A in the
// model and B not, a list of A and B reports modified {A} and added {B}. A replaced entry moves to
// the end of the array.
void WLXUIWhirlexApplicationStore::updateApplicationPlaceholders(const std::vector<ApplicationPlaceholder>& list) {
    std::optional<WLXBundleIDs> added, modified;
    for (auto& p : list) {
        bool wasIn = false;
        if (auto app = applicationForBundleIdentifier(p.bundleIdentifier)) {
            removeApplicationFromInternalDataStructures(app);
            wasIn = true;
        }
        // Without an icon there is no entry, yet the identifier is still reported below.
        if (auto icon = iconFor(p.bundleIdentifier, true))
            addApplicationToInternalDataStructures(std::make_shared<WLXUIWhirlexApplication>(p, icon, p.bundleIdentifier));
        auto& set = wasIn ? modified : added;
        if (!set) set.emplace();
        set->insert(p.bundleIdentifier);
    }
    // A set that got no identifier is passed as null, not as an empty set.
    for (auto& l : listenersSnapshot())
        l->applicationStoreAddedPlaceholders(*this, added ? &*added : nullptr, modified ? &*modified : nullptr);
}

// Observer and map entry go together: with the entry gone, processApplicationPlaceholders will
// follow the same identifier again if a new placeholder comes.
void WLXUIWhirlexApplicationStore::stopFollowing(const std::string& bundle) {
    scene::ApplicationLibrary::sharedInstance().removePlaceholderObserver(
        bundle, static_cast<PlaceholderObserver*>(placeholderObserver_.get()));
    placeholders_.erase(bundle);
}

void WLXUIWhirlexApplicationStore::applicationPlaceholdersInstalled(const std::vector<ApplicationPlaceholder>& list) {
    WLXLOG(kWLXApplicationStoreLogCategory, 6, "applicationPlaceholdersInstalled=[{}]", joined(list));
    removePlaceholderObserverAndReportPlaceholderInstalled(list);
}

void WLXUIWhirlexApplicationStore::removePlaceholderObserverAndReportPlaceholderInstalled(
    const std::vector<ApplicationPlaceholder>& list) {
    std::vector<ApplicationPlaceholder> notShown;
    for (auto& p : list) {
        stopFollowing(p.bundleIdentifier);
        // Decides how the install is reported. A shown app is announced by itself and its model
        // entry is not touched here; the others are collected.
        if (applicationToShowOnHomeScreen(p.bundleIdentifier))
            reportApplicationPlaceholderInstalled(p.bundleIdentifier);
        else
            notShown.push_back(p);
    }
    // An app that installed but may not be shown takes the cancel path, so its placeholder leaves
    // the model and listeners can drop its icon. stopFollowing then runs a second time for it.
    if (!notShown.empty()) applicationPlaceholdersCancelled(notShown);
}

void WLXUIWhirlexApplicationStore::reportApplicationPlaceholderInstalled(const std::string& bundle) {
    for (auto& l : listenersSnapshot()) l->applicationStorePlaceholderInstalled(*this, bundle);
}

void WLXUIWhirlexApplicationStore::applicationPlaceholdersCancelled(const std::vector<ApplicationPlaceholder>& list) {
    WLXLOG(kWLXApplicationStoreLogCategory, 6, "applicationPlaceholdersCancelled=[{}]", joined(list));
    // Gathers the batch, so listeners get one call after the model has changed. Identifiers
    // without a model entry are included.
    WLXBundleIDs failed;
    for (auto& p : list) {
        stopFollowing(p.bundleIdentifier);
        if (auto app = applicationForBundleIdentifier(p.bundleIdentifier)) removeApplicationFromInternalDataStructures(app);
        failed.insert(p.bundleIdentifier);
    }
    for (auto& l : listenersSnapshot()) l->applicationStorePlaceholderInstallFailed(*this, failed);
}

void WLXUIWhirlexApplicationStore::applicationPlaceholdersNetworkUsageChanged(bool) {
    WLXLOG(kWLXApplicationStoreLogCategory, 6, "applicationPlaceholdersNetworkUsageChanged");
}

void WLXUIWhirlexApplicationStore::placeholderPercentCompleteDidChange(const ApplicationPlaceholder& p) {
    // Looks the entry up instead of using the index operator, so news that arrives after
    // stopFollowing does not bring the entry back.
    if (auto it = placeholders_.find(p.bundleIdentifier); it != placeholders_.end()) it->second = p;
    // In this state the stored copy is refreshed, but listeners hear nothing of the progress.
    if (p.installState == 4) return;
    WLXLOG(kWLXApplicationStoreLogCategory, 6, "placeholderPercentCompleteDidChange bundleID={} percent=[{:f}] installState={}",
           p.bundleIdentifier, p.progress, p.installState);
    progressChangedForApplicationPlaceholder(p.bundleIdentifier, p.progress);
}

void WLXUIWhirlexApplicationStore::placeholderDidChangeSignificantly(const ApplicationPlaceholder& p) {
    WLXLOG(kWLXApplicationStoreLogCategory, 6, "placeholderDidChangeSignificantly  bundleID={} percent=[{:f}]",
           p.bundleIdentifier, p.progress);
    if (auto it = placeholders_.find(p.bundleIdentifier); it != placeholders_.end()) it->second = p;
    // Builds the entry anew with a newly fetched icon. Listeners see it as modified, or as added
    // if the model had no entry.
    updateApplicationPlaceholders({p});
}

// Refreshes the copy behind displayNameForPlaceholder and logs; the model and the listeners are
// left alone. The phase, cancellability and pausability handlers below work the same way.
void WLXUIWhirlexApplicationStore::placeholderInstallStateDidChange(const ApplicationPlaceholder& p) {
    if (auto it = placeholders_.find(p.bundleIdentifier); it != placeholders_.end()) it->second = p;
    WLXLOG(kWLXApplicationStoreLogCategory, 6, "placeholderInstallStateDidChange  bundleID={}", p.bundleIdentifier);
}

void WLXUIWhirlexApplicationStore::placeholderInstallPhaseDidChange(const ApplicationPlaceholder& p) {
    if (auto it = placeholders_.find(p.bundleIdentifier); it != placeholders_.end()) it->second = p;
    WLXLOG(kWLXApplicationStoreLogCategory, 6, "placeholderInstallPhaseDidChange  bundleID={}", p.bundleIdentifier);
}

void WLXUIWhirlexApplicationStore::placeholderCancellabilityDidChange(const ApplicationPlaceholder& p) {
    if (auto it = placeholders_.find(p.bundleIdentifier); it != placeholders_.end()) it->second = p;
    WLXLOG(kWLXApplicationStoreLogCategory, 6, "placeholderCancellabilityDidChange  bundleID={}", p.bundleIdentifier);
}

void WLXUIWhirlexApplicationStore::placeholderPausabilityDidChange(const ApplicationPlaceholder& p) {
    if (auto it = placeholders_.find(p.bundleIdentifier); it != placeholders_.end()) it->second = p;
    WLXLOG(kWLXApplicationStoreLogCategory, 6, "placeholderPausabilityDidChange  bundleID={}", p.bundleIdentifier);
}

// Progress goes straight to the listeners and is not written to the model entry, so one that needs
// it later has to keep it.
void WLXUIWhirlexApplicationStore::progressChangedForApplicationPlaceholder(const std::string& bundle, double progress) {
    for (auto& l : listenersSnapshot()) l->applicationStoreProgressChanged(*this, bundle, progress);
}

}  // namespace whirlex
