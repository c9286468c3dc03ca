/*
 * Keeps the list of glances in step with the settings store. A change in the store queues a reload
 * on the serial access queue: definitions are loaded, merged with the current list, given view
 * controllers, and then applied in one block on the main queue, which also updates host managers
 * and tells observers. The access queue waits for the main queue on that path, so the main queue
 * must not wait for it in turn. Display assertions keep inactive glances in the list, and the
 * warming methods work on the same queue and list.
 */
#include "Whirlex/Glances/WLXGlanceManager.h"
#include "Whirlex/Glances/WLXGlanceManagerWarmUpOperations.h"

#include "Whirlex/Glances/WLXGlanceWarmUpProviders.h"

#include <fmt/format.h>

#include <algorithm>

#include "Whirlex/Glances/WLXGlanceAppLauncher.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/Launch/WLXStandAloneDemoModeManager.h"
#include "Whirlex/Launch/Whirlex.h"
#include "Whirlex/Launch/WhirlexLaunchDetail.h"
#include "Whirlex/UI/Logo/WLXUILogoManager.h"
#include "kestros/dispatch/Group.h"
#include "kestros/log/Log.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/root/Root.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace wlx = kestros::wlx;
namespace dispatch = kestros::dispatch;
using wlx::WLXLogCategory::kGlance;

namespace {

constexpr const char* kMetravDummyBundle = "com.quillon.private.CardBundle";

// Log text with one glance per line between brackets; an empty list gives the two brackets on
// separate lines.
std::string describe(const std::vector<WLXGlancePtr>& glances) {
    std::string out = "(";
    for (auto& g : glances) out += "\n    " + g->description() + ",";
    return out + "\n)";
}

// Doubled braces print as single ones, so the ids a and b come out as {(a, b)} and an empty set as
// {()}.
std::string describe(const std::set<std::string>& ids) { return fmt::format("{{({})}}", fmt::join(ids, ", ")); }

// Turns the store's form of an identifier into the one glance objects carry: "a|b" becomes "ab",
// and a string without a bar comes back unchanged.
std::string withoutBars(std::string s) {
    std::erase(s, '|');
    return s;
}

const char* factoryErrorName(int64_t code) { return WLXGlanceViewControllerFactoryErrorName(code); }

// Only a definition with an app glance identifier gets a context. The prelaunch flag is part of
// it, and the merge compares contexts, so the flag counts towards whether a loaded glance is
// matched with an existing one.
WUISGlanceContext contextFor(const wlx::GlanceDefinition& d) {
    if (!d.appGlanceIdentifier) return std::nullopt;
    return kestros::plist::Value::dictionary({{WUISGlanceContextViewControllerGlanceNameKey, *d.appGlanceIdentifier},
                                              {WUISGlanceContextViewControllerGlancePrelaunchKey,
                                               kestros::plist::Value(d.prelaunch)}});
}

wlx::GlanceSettingsStore& store() { return wlx::GlanceSettingsStore::sharedInstance(); }

}  // namespace

// The queue is serial, which lets a block below read the list, act on it and read it again without
// another queued block coming between.
WLXGlanceManager::WLXGlanceManager() : accessQueue_(dispatch::Queue::createSerial(kWLXGlanceManagerQueueLabel)) {}

WLXGlanceManager::~WLXGlanceManager() {
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(viewControllerObserver_);
}

// Setup that needs weak_from_this() is here and not in the constructor, because that pointer is
// empty until a shared_ptr owns the object. Call this once the manager is owned; until then
// neither the store nor the notification centre knows of it.
void WLXGlanceManager::didCreate() {
    WUISGlanceManager::sharedInstance().setServer(weak_from_this());
    warmUpOperations_ = std::make_shared<WLXGlanceManagerWarmUpOperations>(weak_from_this());
    WLXGlanceWarmUpOperations::setShared(warmUpOperations_);
    configurePrelauncher();
    logo_ = WLXUILogoManager::sharedInstance()->newLogoHandle("WLXGlanceManager");
    bundleRootPaths_ = {kestros::root::path(kWLXGlanceBundleRoot), kestros::root::path(kWLXInternalGlanceBundleRoot)};
    // The delegate is set before loadSettings() is queued further down; in the other order the
    // first answer could go out with nobody listening.
    store().setDelegate(weak_from_this());
    wlx::WLXPIRestrictedApplications::sharedInstance().addObserver(weak_from_this());
    std::weak_ptr<WLXGlanceManager> weak = weak_from_this();
    viewControllerObserver_ = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        WLXGlanceDidChangeViewControllerNotification, nullptr, [weak](const kestros::notify::Notification& n) {
            // The notification carries a bare pointer, so whoever posts it has to pass a WLXGlance
            // as the object; the cast does not check.
            auto self = weak.lock();
            if (self && n.object) self->handleGlanceViewControllerDidChange(*static_cast<const WLXGlance*>(n.object));
        });
    queueAsync([weak] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->glancesLock_);
            // A factory put in place earlier through setGlanceFactory() is kept.
            if (!self->glanceFactory_)
                self->glanceFactory_ = std::make_shared<WLXGlanceViewControllerFactory>(self->bundleRootPaths_);
        }
        // The first list comes from the store's delegate call that follows.
        store().loadSettings();
    });
}

void WLXGlanceManager::configurePrelauncher() {
    auto prelaunch = WLXPrelaunchManager::sharedInstance();
    prelaunch->addScheduleProvider(std::make_shared<WLXGlanceChangedPreheatScheduleProvider>());
    prelaunch->addScheduleProvider(std::make_shared<WLXGlancePrelaunchScheduleProvider>());
}

void WLXGlanceManager::queueAsync(std::function<void()> block) { accessQueue_->async(std::move(block)); }

// Runs the block and waits for it. A serial queue that waits for itself never ends, hence the
// assertion: code already on the access queue must do the work directly.
void WLXGlanceManager::queueSync(const std::function<void()>& block) {
    KESTROS_ASSERT(!accessQueue_->isCurrent());
    accessQueue_->sync(block);
}

// Returns a copy taken under the lock, so callers can walk it while setGlances() swaps the list.
// The glance objects are shared with the list, so a change to one of them shows through earlier
// copies too.
std::vector<WLXGlancePtr> WLXGlanceManager::glances() const {
    std::lock_guard lock(glancesLock_);
    return glances_;
}

void WLXGlanceManager::setGlances(std::vector<WLXGlancePtr> glances) {
    std::lock_guard lock(glancesLock_);
    glances_ = std::move(glances);
}

// Goes through the access queue, so that work queued earlier, such as a reload, is finished before
// the list is read.
std::vector<WLXGlancePtr> WLXGlanceManager::activeGlances() {
    std::vector<WLXGlancePtr> out;
    queueSync([&] {
        for (auto& g : glances())
            if (g->active()) out.push_back(g);
    });
    return out;
}

std::string WLXGlanceManager::selectedGlanceIdentifier() const { return withoutBars(store().selectedGlanceIdentifier()); }

void WLXGlanceManager::setSelectedGlanceIdentifier(const std::string& identifier) {
    store().setSelectedGlanceIdentifier(identifier);
}

WLXGlancePtr WLXGlanceManager::selectedGlance() {
    WLXGlancePtr out;
    queueSync([&] {
        auto selected = store().selectedGlanceIdentifier();
        for (auto& g : glances())
            if (g->glanceID() == selected) {
                out = g;
                break;
            }
    });
    return out;
}

// Gives null for a glance without a host manager, for example before the update that adds it has
// been applied.
WLXGlanceHostManagerPtr WLXGlanceManager::glanceHostManagerForGlance(const WLXGlance& glance) const {
    std::lock_guard lock(hostManagersLock_);
    auto it = glanceHostManagers_.find(glance.glanceID());
    return it == glanceHostManagers_.end() ? nullptr : it->second;
}

std::map<std::string, WLXGlanceHostManagerPtr> WLXGlanceManager::glanceHostManagers() const {
    std::lock_guard lock(hostManagersLock_);
    return glanceHostManagers_;
}

WLXGlanceViewControllerFactoryPtr WLXGlanceManager::glanceFactory() const {
    std::lock_guard lock(glancesLock_);
    return glanceFactory_;
}

void WLXGlanceManager::setGlanceFactory(WLXGlanceViewControllerFactoryPtr factory) {
    std::lock_guard lock(glancesLock_);
    glanceFactory_ = std::move(factory);
}

// Counts the assertions per glance id and leaves out ids whose set is empty. With serials 4 and 7
// held for one id, the result has the entry 2 for it.
std::map<std::string, size_t> WLXGlanceManager::glanceAssertionCounts() const {
    std::lock_guard lock(assertionLock_);
    std::map<std::string, size_t> out;
    for (auto& [id, set] : glanceAssertions_)
        if (!set.empty()) out[id] = set.size();
    return out;
}

bool WLXGlanceManager::holdsLogo() const { return logo_ != nullptr; }

// Before the app object exists, the program number comes from detail::storeDemoProgramNumber()
// instead.
bool WLXGlanceManager::isStandAloneDemo() {
    auto app = Whirlex::sharedInstance();
    return (app ? app->programNumber() : detail::storeDemoProgramNumber()) == kWLXStandAloneDemoProgram;
}

// Builds fresh glance objects from the store's definitions, in the store's order; the manager's
// list stays as it is until applyGlanceUpdate(). Restricted glances are dropped here, so the merge
// sees them as absent and marks them as removed if they were listed.
std::vector<WLXGlancePtr> WLXGlanceManager::loadGlanceDefinitions() {
    accessQueue_->assertCurrent();
    WLXLOG(kGlance, 5, "Loading glance definitions from glance settings manager");
    std::vector<WLXGlancePtr> out;
    for (auto& d : store().definitions()) {
        if (metravInsertDummyGlances_)
            out.push_back(WLXGlance::create(kMetravDummyBundle, std::nullopt, "Metrav Test", true, true, false, false,
                                            kWLXGlanceInstalled, 1,
                                            kestros::plist::Value::dictionary(
                                                {{WUISGlanceContextViewControllerGlanceNameKey, "metravDummy"}})));
        auto glance = WLXGlance::create(d.glanceBundleIdentifier, d.appBundleIdentifier, d.name, d.active,
                                        d.cannotBeDisabled, d.isDefaultGlance, d.isSystemGlance, d.installState,
                                        d.kitVersion, contextFor(d));
        WLXLOG(kGlance, 5, "Created glance object: {}", glance->description());
        if (isRestrictedGlance(*glance)) {
            WLXLOG(kGlance, 5, "Glance is restricted; ignoring");
            continue;
        }
        out.push_back(std::move(glance));
    }
    return out;
}

// The app glance identifier takes precedence over the app bundle identifier: when the first is
// present, the second is not looked at. A glance with neither counts as unrestricted.
bool WLXGlanceManager::isRestrictedGlance(const WLXGlance& glance) const {
    auto app = glance.appGlanceIdentifier();
    if (!app) app = glance.appBundleID();
    if (!app) return false;
    return wlx::WLXPIRestrictedApplications::sharedInstance().restrictedApplications().count(*app) > 0;
}

// Decides whether a glance belongs in the list: active ones do by themselves, inactive ones only
// while at least one assertion is held for their id.
bool WLXGlanceManager::hasDisplayAssertionForGlance(const WLXGlance& glance) const {
    accessQueue_->assertCurrent();
    if (glance.active()) return true;
    std::lock_guard lock(assertionLock_);
    auto it = glanceAssertions_.find(glance.glanceID());
    return it != glanceAssertions_.end() && !it->second.empty();
}

// Works out the next list without touching the current one. Suppose A and B are listed and the
// store now gives active B and C: B is matched and C is new, so the update holds copies of B and
// C, with C as added and A as removed. It blocks the access queue until each controller it asked
// for has been answered.
WLXGlanceUpdate WLXGlanceManager::glanceUpdateByMergingNewGlances(const std::vector<WLXGlancePtr>& newGlances,
                                                                  const std::vector<WLXGlancePtr>& oldGlances) {
    accessQueue_->assertCurrent();
    WLXLOG(kGlance, 5, "Merging glances; old glances: {}\nnew glances: {}", describe(oldGlances), describe(newGlances));
    WLXGlanceUpdate update;
    update.originalGlances = oldGlances;
    std::vector<WLXGlancePtr> updated;
    std::set<std::string> updatedIDs, addedIDs;
    // Completions write here from the main queue while the loop below stores reused controllers,
    // hence the mutex. The shared pointer keeps the map alive for as long as a completion holds
    // it.
    struct Prepared {
        std::mutex m;
        std::map<std::string, WUISGlanceServiceViewControllerPtr> vcs;
    };
    auto prepared = std::make_shared<Prepared>();
    dispatch::Group group;
    auto prepare = [&](const WLXGlancePtr& g, bool found) {
        // Entered before the request goes out and left in its completion. A path in
        // prepareViewControllerForGlance() that did not call the completion would leave
        // group.wait() blocked for good.
        group.enter();
        prepareViewControllerForGlance(g, [prepared, group, g, found](WUISGlanceServiceViewControllerPtr vc) mutable {
            if (vc) {
                std::lock_guard lock(prepared->m);
                prepared->vcs[g->glanceID()] = vc;
            }
            if (found && !vc)
                WLXLOG(kGlance, 5, "Failed to create view controller for glance {}", g->glanceID());
            else
                WLXLOG(kGlance, 5, "Created view controller for glance {}", g->glanceID());
            group.leave();
        });
    };
    for (auto& n : newGlances) {
        WLXLOG(kGlance, 5, "Searching for new glance in old glances: {}", n->description());
        // When an inactive glance that was listed before is skipped here, its id does not reach
        // updatedIDs, and so it ends up among the removed ids.
        if (!hasDisplayAssertionForGlance(*n)) {
            WLXLOG(kGlance, 5, "Glance is inactive and will be disregarded");
            continue;
        }
        WLXLOG(kGlance, 5, "Glance is active so will be added to updated glance list");
        WLXGlancePtr old;
        auto nContext = n->context();
        // A match needs the same bundle and an equal context; the context carries the app glance
        // identifier, which tells apart glances of one bundle. The first match wins.
        for (auto& o : oldGlances)
            if (o->bundleID() == n->bundleID() && o->context() == nContext) {
                old = o;
                break;
            }
        if (old) {
            WLXLOG(kGlance, 5, "Located existing glance: {}", old->description());
            // A copy made from the newly loaded glance. When its id is already listed,
            // applyGlanceUpdate() moves these values onto the listed object instead of putting the
            // copy in the list.
            auto g = WLXGlance::createWithGlance(*n);
            updated.push_back(g);
            updatedIDs.insert(g->glanceID());
            WLXLOG(kGlance, 5, "Updated glance: {}", g->description());
            auto oldVC = old->viewController();
            // The old controller carries over only if the old glance was active and the install
            // state is the same. Going from installing to installed, for example, must replace the
            // placeholder with a controller from the factory.
            if (old->active() && oldVC && old->installState() == n->installState()) {
                WLXLOG(kGlance, 5, "Re-using existing view controller");
                std::lock_guard lock(prepared->m);
                prepared->vcs[g->glanceID()] = oldVC;
            } else {
                WLXLOG(kGlance, 5, "No existing view controller found; creating one");
                prepare(g, true);
            }
        } else {
            WLXLOG(kGlance, 5, "No existing glance found; glance must be new");
            auto g = WLXGlance::createWithGlance(*n);
            updated.push_back(g);
            updatedIDs.insert(g->glanceID());
            addedIDs.insert(g->glanceID());
            if (hasDisplayAssertionForGlance(*g)) {
                WLXLOG(kGlance, 5, "Glance is active; creating a view controller");
                prepare(g, false);
            } else {
                WLXLOG(kGlance, 5, "Glance is inactive and will be disregarded");
            }
        }
    }
    // The controllers are made on the main queue; this queue waits for all of them together.
    group.wait();
    std::map<std::string, WUISGlanceServiceViewControllerPtr> vcs;
    {
        std::lock_guard lock(prepared->m);
        vcs = prepared->vcs;
    }
    std::vector<WLXGlancePtr> kept;
    for (auto& g : updated) {
        // A glance left without a controller is kept out of the list, and its id comes out of the
        // added set, so that observers are not told of a new glance which the list lacks.
        if (vcs.count(g->glanceID())) {
            kept.push_back(g);
            continue;
        }
        WLXLOG(kGlance, 5, "Rejecting glance with missing view controller: {}", g->description());
        addedIDs.erase(g->glanceID());
        update.badGlances.push_back(g);
    }
    for (auto& o : oldGlances)
        if (!updatedIDs.count(o->glanceID())) update.removedGlanceIDs.insert(o->glanceID());
    WLXLOG(kGlance, 5, "Updated glances: {}", describe(kept));
    WLXLOG(kGlance, 5, "Added glances IDs: {}", describe(addedIDs));
    WLXLOG(kGlance, 5, "Removed glance IDs: {}", describe(update.removedGlanceIDs));
    update.updatedGlances = std::move(kept);
    update.addedGlanceIDs = std::move(addedIDs);
    update.viewControllers = std::move(vcs);
    return update;
}

// Gets a controller for one glance and hands it to the completion on the main queue, or null where
// there is none. Even the paths that know the answer at once go through async, so the completion
// does not run inside this call, and a caller on the access queue can wait for it with a group.
void WLXGlanceManager::prepareViewControllerForGlance(const WLXGlancePtr& glance,
                                                      std::function<void(WUISGlanceServiceViewControllerPtr)> completion) {
    WLXLOG(kGlance, 5, "Attempting to create view controller for glance with ID: {}", glance->bundleID());
    auto main = dispatch::Queue::main();
    switch (glance->installState()) {
        case kWLXGlanceNotInstalled:
            main->async([completion] {
                WLXLOG(kGlance, 5, "Glance is not installed; doing nothing");
                completion(nullptr);
            });
            return;
        // While the install runs, a placeholder controller bearing the glance's name stands in.
        // The reload that follows a change of install state replaces it.
        case kWLXGlanceInstalling:
            main->async([glance, completion] {
                WLXLOG(kGlance, 5, "Glance is installing; creating install view controller");
                auto vc = kestros::ui::makeViewController<WLXGlanceInstallingViewController>(glance->name());
                vc->setGlanceContext(glance->context());
                completion(vc);
            });
            return;
        default: break;
    }
    // Null until the queued part of didCreate() has run or a factory has been set by hand.
    auto factory = glanceFactory();
    if (!factory) {
        main->async([completion] { completion(nullptr); });
        return;
    }
    auto context = glance->context();
    factory->glanceViewControllerWithBundleID(
        glance->bundleID(), context,
        [glance, context, completion, main](WUISGlanceServiceViewControllerPtr vc, std::optional<kestros::Error> error) {
            // The completion always runs on the main queue, whatever queue the factory answers on.
            main->async([glance, context, completion, vc, error] {
                if (!vc || error) {
                    auto message = fmt::format("Error ({}) creating view controller for glance: {} context: {} error: {}",
                                               factoryErrorName(error ? error->code() : 0), glance->bundleID(),
                                               context ? context->description() : std::string("(null)"),
                                               error ? error->description() : std::string("(null)"));
                    WLXLOG(kGlance, 3, "{}", message);
                    KESTROS_LOG(kestros::log::kErr, "{}", message);
                    completion(vc);
                    return;
                }
                vc->setGlanceContext(context);
                if (!glance->isThirdParty()) {
                    WLXLOG(kGlance, 5, "Glance is first-party, so preloading it");
                    // Asking for the view is itself the preload; the result matters only for the
                    // log. For a third-party glance this step is left out.
                    if (!vc->view()) WLXLOG(kGlance, 5, "Could not access view");
                }
                completion(vc);
            });
        });
}

// Everything happens in one block on the main queue while the access queue waits, so other queued
// work does not see a list that is half replaced. The block can capture by reference for the same
// reason: the caller's frame stays alive until it returns.
void WLXGlanceManager::applyGlanceUpdate(const WLXGlanceUpdate& update, std::function<void()> completion) {
    accessQueue_->assertCurrent();
    dispatch::Queue::main()->sync([&] {
        std::map<std::string, WLXGlancePtr> original;
        for (auto& g : update.originalGlances) original[g->glanceID()] = g;
        bool demo = isStandAloneDemo();
        auto demoManager = demo ? WLXStandAloneDemoModeManager::sharedInstance() : nullptr;
        std::vector<WLXGlancePtr> list;
        for (auto& u : update.updatedGlances) {
            // In the demo the list is limited to glances the demo manager contains; otherwise
            // demoManager is null and nothing is filtered.
            if (demoManager && !demoManager->containsGlanceWithBundleIdentifier(u->bundleID())) continue;
            auto vcIt = update.viewControllers.find(u->glanceID());
            auto vc = vcIt == update.viewControllers.end() ? nullptr : vcIt->second;
            // A glance already listed keeps its object and takes over the new values, so that
            // pointers handed out earlier still refer to the listed glance. A new glance enters
            // the list as the object the merge made.
            if (auto it = original.find(u->glanceID()); it != original.end()) {
                auto& e = it->second;
                e->setActive(u->active());
                e->setContext(u->context());
                e->setViewController(vc);
                e->setInstallState(u->installState());
                e->setVantleKitVersion(u->vantleKitVersion());
                list.push_back(e);
            } else {
                u->setViewController(vc);
                list.push_back(u);
            }
        }
        // The order counts: the list and the host managers are in place before observers hear of
        // the change, so an observer that looks up a new glance's host manager finds it.
        setGlances(list);
        updateGlanceHostManagersForGlances(list, update.addedGlanceIDs, update.removedGlanceIDs);
        notifyObserversOfUpdatedGlances(list, update.addedGlanceIDs, update.removedGlanceIDs,
                                        update.includesSelectionCandidates, update.reset);
        if (completion) completion();
    });
}

void WLXGlanceManager::updateGlanceHostManagersForGlances(const std::vector<WLXGlancePtr>& glances,
                                                          const std::set<std::string>& added,
                                                          const std::set<std::string>& removed) {
    // Removed managers are collected under the lock and invalidated after it is released, so that
    // an invalidation which asks this class for host managers does not meet a lock its own thread
    // holds.
    std::vector<WLXGlanceHostManagerPtr> gone;
    {
        std::lock_guard lock(hostManagersLock_);
        for (auto& id : added)
            for (auto& g : glances)
                if (g->glanceID() == id) {
                    glanceHostManagers_[id] = WLXGlanceHostManager::create(g);
                    break;
                }
        for (auto& id : removed)
            if (auto it = glanceHostManagers_.find(id); it != glanceHostManagers_.end()) {
                gone.push_back(it->second);
                glanceHostManagers_.erase(it);
            }
    }
    for (auto& m : gone) m->invalidate();
}

// Called from the block in applyGlanceUpdate(), so observers are told on the main queue. They must
// not wait for the access queue from here, because it is waiting for them to return.
void WLXGlanceManager::notifyObserversOfUpdatedGlances(const std::vector<WLXGlancePtr>& glances,
                                                       const std::set<std::string>& added,
                                                       const std::set<std::string>& removed,
                                                       bool includesSelectionCandidates, bool reset) {
    // The access queue waits for this block, so the observer list cannot change meanwhile.
    auto observers = observers_;
    for (auto& o : observers)
        o->glanceManagerDidUpdateGlances(*this, glances, added, removed, includesSelectionCandidates, reset);
}

// Runs load, merge and apply in one go on the access queue. The two flags play no part in the
// merge; they are passed through to the observers.
void WLXGlanceManager::reloadGlanceDefinitions(bool includingSelectionCandidates, bool reset) {
    accessQueue_->assertCurrent();
    auto loaded = loadGlanceDefinitions();
    WLXLOG(kGlance, 5, "Loaded glance definitions: {}", describe(loaded));
    auto update = glanceUpdateByMergingNewGlances(loaded, glances());
    update.includesSelectionCandidates = includingSelectionCandidates;
    update.reset = reset;
    // Capturing this is enough, as applyGlanceUpdate() runs the completion before it returns.
    applyGlanceUpdate(update, [this] {
        WLXLOG(kGlance, 5, "New glance set: {}", describe(glances()));
        if (metravDummyInsertionCompletion_) {
            metravInsertDummyGlances_ = false;
            // Moved out and set to null before the call: a moved-from std::function has no
            // specified content, and a later reload must not run the completion again.
            auto done = std::move(metravDummyInsertionCompletion_);
            metravDummyInsertionCompletion_ = nullptr;
            done();
        }
        // The start-up logo stays up until the first list is out.
        logo_.reset();
    });
}

// The definitions passed in are not used: the queued reload reads the store itself and so works
// with what it holds at that moment, which may be newer.
void WLXGlanceManager::settingsManagerReloadedGlanceDefinitions(const std::vector<wlx::GlanceDefinition>&,
                                                                bool includingSelectionCandidates, bool reset) {
    std::weak_ptr<WLXGlanceManager> weak = weak_from_this();
    queueAsync([weak, includingSelectionCandidates, reset] {
        auto self = weak.lock();
        if (!self) return;
        WLXLOG(kGlance, 5, "Settings manager reloaded glance settings; we are going to update");
        self->reloadGlanceDefinitions(includingSelectionCandidates, reset);
    });
}

void WLXGlanceManager::restrictedApplicationsDidChange(const std::set<std::string>&) {
    // The store answers with its delegate call, which reloads the list.
    store().loadSettings();
}

// The completion and the flag are stored first, and then a second block is queued that does the
// reload and uses both. The completion runs on the main queue once the new list is applied.
void WLXGlanceManager::metravReloadGlancesWithCompletion(std::function<void()> completion, bool withDummies) {
    std::weak_ptr<WLXGlanceManager> weak = weak_from_this();
    queueAsync([weak, completion = std::move(completion), withDummies]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->metravDummyInsertionCompletion_ = std::move(completion);
        self->metravInsertDummyGlances_ = withDummies;
        self->settingsManagerReloadedGlanceDefinitions(store().definitions(), true, false);
    });
}

// Makes a new controller for one glance and keeps the glance object. The access queue is held
// until the answer arrives, and the completion then runs on that queue: with the glance and true
// on success, the glance and false when no controller came, or null and false for an unknown id.
void WLXGlanceManager::reloadGlanceWithGlanceID(const std::string& glanceID, std::function<void()> beforeReload,
                                                ReloadCompletion completion) {
    std::weak_ptr<WLXGlanceManager> weak = weak_from_this();
    queueAsync([weak, glanceID, beforeReload = std::move(beforeReload), completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        WLXLOG(kGlance, 5, "Reloading glance with ID {}", glanceID);
        auto glance = self->existingGlanceForGlanceID(glanceID);
        if (!glance) {
            if (completion) completion(nullptr, false);
            return;
        }
        // With a beforeReload callback the old controller is dropped first, on the main queue, and
        // the callback then runs on the access queue. Without one the old controller stays until a
        // new one arrives, and remains if none does.
        if (beforeReload) {
            dispatch::Queue::main()->sync([&] { glance->setViewController(nullptr); });
            beforeReload();
        }
        // Shared with the completion, which sets it on the main queue while this block waits.
        auto success = std::make_shared<std::atomic<bool>>(false);
        dispatch::Group group;
        group.enter();
        self->prepareViewControllerForGlance(glance, [glance, success, group](WUISGlanceServiceViewControllerPtr vc) mutable {
            if (vc) {
                glance->setViewController(vc);
                glance->setNeedsReload(false);
                *success = true;
            }
            group.leave();
        });
        group.wait();
        if (completion) completion(glance, *success);
    });
}

// Searches a copy of the list, so it can be called without the access queue; the answer is then
// only as current as that copy.
WLXGlancePtr WLXGlanceManager::existingGlanceForGlanceID(const std::string& glanceID) const {
    for (auto& g : glances())
        if (g->glanceID() == glanceID) return g;
    return nullptr;
}

// Only the serial is recorded here, so the manager does not keep the assertion object alive; that
// is up to the caller. One glance can have several assertions at once.
WLXGlanceDisplayAssertionPtr WLXGlanceManager::takeDisplayAssertionForGlanceWithID(const std::string& glanceID,
                                                                                   const std::string& reason) {
    auto a = std::make_shared<WLXGlanceDisplayAssertion>(reason, glanceID, weak_from_this());
    std::lock_guard lock(assertionLock_);
    glanceAssertions_[glanceID].insert(a->serial());
    return a;
}

// Takes the serial out on the access queue. With 4 and 7 held, the end of 4 leaves 7 and nothing
// more happens; the end of 7 empties the set, so its entry goes and the list is reloaded. A serial
// reported twice erases nothing the second time and returns early.
void WLXGlanceManager::glanceDisplayAssertionDidBecomeInvalid(const WLXGlanceDisplayAssertion& assertion) {
    std::weak_ptr<WLXGlanceManager> weak = weak_from_this();
    queueAsync([weak, id = assertion.glanceID(), serial = assertion.serial()] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->assertionLock_);
            auto it = self->glanceAssertions_.find(id);
            if (it == self->glanceAssertions_.end() || !it->second.erase(serial) || !it->second.empty()) return;
            self->glanceAssertions_.erase(it);
        }
        // Nothing holds the glance now: an inactive one leaves the list.
        self->reloadGlanceDefinitions(false, false);
    });
}

// Finds a glance by id and gives it out with an assertion that keeps it listed. If it is not in
// the list but the store has a definition, it is loaded and merged within the same queued block.
// The completion runs on the access queue, so it must not wait for that queue.
void WLXGlanceManager::loadGlanceWithGlanceID(const std::string& requested, const std::string& reason,
                                              LoadCompletion completion) {
    std::weak_ptr<WLXGlanceManager> weak = weak_from_this();
    queueAsync([weak, requested, reason, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        // The store names an app glance "<bundle>|<app glance>"; the shell's identifier is the two
        // joined without the bar.
        auto glanceID = withoutBars(requested);
        if (auto g = self->existingGlanceForGlanceID(glanceID)) {
            auto a = self->takeDisplayAssertionForGlanceWithID(glanceID, reason);
            if (completion) completion(g, a, true);
            return;
        }
        // Looked up with the bar still in, since that is how the store names an app glance.
        if (!store().definitionForGlanceIdentifier(requested)) {
            if (completion) completion(nullptr, nullptr, false);
            return;
        }
        // Taken first, so that the merge keeps the glance even when it is inactive.
        auto a = self->takeDisplayAssertionForGlanceWithID(glanceID, reason);
        auto loaded = self->loadGlanceDefinitions();
        // This is a full merge and not the insertion of one glance, so other changes in the store
        // are picked up along the way.
        auto update = self->glanceUpdateByMergingNewGlances(loaded, self->glances());
        self->applyGlanceUpdate(update, nullptr);
        // Looked up again, because the glance may have been dropped as restricted or rejected for
        // want of a controller.
        auto g = self->existingGlanceForGlanceID(glanceID);
        if (!completion) return;
        if (g) completion(g, a, true);
        else completion(nullptr, nullptr, false);
    });
}

// Adding the same observer twice keeps one entry. If the list already has glances, the observer
// alone is told of them, with their ids as added, so it needs no first read of its own. With an
// empty list it hears nothing until the next update.
void WLXGlanceManager::addGlanceManagerObserver(std::shared_ptr<WLXGlanceManagerObserver> observer) {
    std::weak_ptr<WLXGlanceManager> weak = weak_from_this();
    queueAsync([weak, observer] {
        auto self = weak.lock();
        if (!self || !observer) return;
        if (std::find(self->observers_.begin(), self->observers_.end(), observer) == self->observers_.end())
            self->observers_.push_back(observer);
        auto list = self->glances();
        if (list.empty()) return;
        std::set<std::string> ids;
        for (auto& g : list) ids.insert(g->glanceID());
        WLXLOG(kGlance, 5, "Notifying new glance observer {} of existing glances: {}", static_cast<const void*>(observer.get()),
               describe(ids));
        // The list and ids are copied into the block, so the observer gets the state of this
        // moment even if the main queue is slow to reach it.
        dispatch::Queue::main()->async([weak, observer, list, ids] {
            if (auto s = weak.lock()) observer->glanceManagerDidUpdateGlances(*s, list, ids, std::nullopt, true, true);
        });
    });
}

// Takes effect once the access queue reaches it, so an update queued ahead can still be delivered
// to the observer. The captured pointer keeps the observer alive until then.
void WLXGlanceManager::removeGlanceManagerObserver(const std::shared_ptr<WLXGlanceManagerObserver>& observer) {
    WLXLOG(kGlance, 5, "Removing glance observer {}", static_cast<const void*>(observer.get()));
    std::weak_ptr<WLXGlanceManager> weak = weak_from_this();
    queueAsync([weak, observer] {
        if (auto self = weak.lock()) std::erase(self->observers_, observer);
    });
}

// Answers from the store within the call, on the caller's own thread; the access queue is not
// involved.
void WLXGlanceManager::hasMaximumNumberOfActiveGlances(std::function<void(bool)> completion) {
    if (completion) completion(store().hasMaximumNumberOfActiveGlances());
}

void WLXGlanceManager::isVantleKitGlanceWithIdentifierActive(const std::string& identifier,
                                                             std::function<void(bool)> completion) {
    if (completion) completion(store().isAppGlanceActive(identifier));
}

// Sets the state first and reloads afterwards, as the reload picks the controller by install
// state: installing gives the placeholder, installed goes to the factory. An unknown identifier
// changes nothing.
void WLXGlanceManager::updateInstallStateForVantleKitGlanceWithIdentifier(const std::string& identifier,
                                                                          uint64_t installState) {
    WLXLOG(kGlance, 5, "Glance {} updated to install state {}", identifier, installState);
    WLXGlancePtr found;
    queueSync([&] {
        for (auto& g : glances())
            if (g->appGlanceIdentifier() == identifier) {
                g->setInstallState(installState);
                found = g;
                break;
            }
    });
    if (found) reloadGlanceWithGlanceID(found->glanceID(), nullptr);
}

// Warms the named glances in order and stops at the first failure, with code 1 for a missing
// glance, 2 for one that cannot be preheated, 3 for no controller and 4 for a failed attempt.
// Given a and b, where b has no controller, a is warmed and stays so while the completion gets
// false and code 3. An empty list completes with false and no error.
void WLXGlanceManager::preheatGlanceWithVantleKitIdentifiers(
    const std::vector<std::string>& identifiers, std::function<void(bool, std::optional<kestros::Error>)> completion) {
    if (!completion) return;
    std::weak_ptr<WLXGlanceManager> weak = weak_from_this();
    queueAsync([weak, identifiers, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        auto fail = [&](int64_t code, const char* format, const std::string& id) {
            // fmt::runtime is needed because the format arrives as a parameter and cannot be
            // checked at compile time.
            completion(false, kestros::Error(kWLXGlanceManagerErrorDomain, code, fmt::format(fmt::runtime(format), id)));
        };
        std::vector<std::pair<std::string, WLXGlancePtr>> found;
        auto list = self->glances();
        for (auto& id : identifiers) {
            auto it = std::find_if(list.begin(), list.end(), [&](auto& g) { return g->appGlanceIdentifier() == id; });
            // Nothing is warmed unless every glance named exists.
            if (it == list.end()) return fail(1, "Glance with VantleKit identifier {} does not exist", id);
            found.emplace_back(id, *it);
        }
        bool success = false;
        for (auto& [id, g] : found) {
            bool hasController = g->viewController() != nullptr;
            bool can = hasController && g->canBePreheated();
            success = can && g->forcePreheat();
            if (success) continue;
            if (!hasController) return fail(3, "Glance with VantleKit identifier {} has no view controller", id);
            if (!can) return fail(2, "Glance with VantleKit identifier {} cannot be preheated", id);
            return fail(4, "Unknown error preheating glance with VantleKit identifier {}", id);
        }
        completion(success, std::nullopt);
    });
}

// Visits the list outwards from the given glance, the following neighbour before the preceding
// one. For five glances and a start at index 1 the order is 1, 2, 0, 3, 4: once one side runs out,
// the other is walked to its end. A glance outside the list means no visit at all. The block runs
// on the access queue and must not call methods that wait for it.
void WLXGlanceManager::enumerateGlancesFromGlance(const WLXGlancePtr& glance, const EnumerationBlock& block) {
    queueSync([&] {
        auto list = glances();
        auto it = std::find(list.begin(), list.end(), glance);
        if (!glance || it == list.end() || !block) return;
        const ptrdiff_t start = it - list.begin(), n = ptrdiff_t(list.size());
        bool stop = false;
        size_t visit = 0;
        // The second argument is the place in the list, the third counts the visits from 0.
        block(list[start], size_t(start), visit++, stop);
        for (ptrdiff_t step = 1; !stop && (start + step < n || start - step >= 0); ++step) {
            if (start + step < n) block(list[start + step], size_t(start + step), visit++, stop);
            // stop is tested again between the two sides, as the call just before may have set it.
            if (!stop && start - step >= 0) block(list[start - step], size_t(start - step), visit++, stop);
        }
    });
}

// Only the store is used, so the block needs no weak pointer to the manager.
void WLXGlanceManager::requestGlanceIdentifierForBundleIdentifier(const std::string& bundleIdentifier,
                                                                  std::function<void(std::optional<std::string>)> completion) {
    queueAsync([bundleIdentifier, completion = std::move(completion)] {
        auto d = store().definitionForAppBundleIdentifier(bundleIdentifier);
        if (completion) completion(d ? std::optional<std::string>(d->glanceIdentifier) : std::nullopt);
    });
}

// Tries the identifier as an app glance, then as a glance, then as an app bundle; the first hit
// wins. The result is the store's own form of the identifier, with the bar if it has one.
void WLXGlanceManager::requestWhirlexGlanceIdentifierForIdentifier(const std::string& identifier,
                                                                   std::function<void(std::optional<std::string>)> completion) {
    queueAsync([identifier, completion = std::move(completion)] {
        auto d = store().definitionForAppGlanceIdentifier(identifier);
        if (!d) d = store().definitionForGlanceIdentifier(identifier);
        if (!d) d = store().definitionForAppBundleIdentifier(identifier);
        if (completion) completion(d ? std::optional<std::string>(d->glanceIdentifier) : std::nullopt);
    });
}

// Loads the glance, then moves to the main queue, where host managers are created and removed, to
// look up its host. The assertion taken by the load is handed to the bridge along with the host.
// Without a host the completion gets an error in place of a bridge.
void WLXGlanceManager::requestGlanceControllerForIdentifier(
    const std::string& identifier, const std::string& requester,
    std::function<void(WUISGlanceControllerPtr, std::optional<kestros::Error>)> completion) {
    std::weak_ptr<WLXGlanceManager> weak = weak_from_this();
    loadGlanceWithGlanceID(identifier, kWLXGlanceHostServerReason,
                           [weak, identifier, requester, completion](WLXGlancePtr g, WLXGlanceDisplayAssertionPtr a, bool ok) {
                               dispatch::Queue::main()->async([weak, identifier, requester, completion, g, a, ok] {
                                   auto self = weak.lock();
                                   auto host = self && ok && g ? self->glanceHostManagerForGlance(*g) : nullptr;
                                   if (!completion) return;
                                   if (host) {
                                       completion(std::make_shared<WLXGlanceHostBridge>(host, a, requester), std::nullopt);
                                       return;
                                   }
                                   completion(nullptr, kestros::Error(WUISErrorDomain, 1,
                                                                      fmt::format("The glance {} couldn't be loaded", identifier)));
                               });
                           });
}

void WLXGlanceManager::launchAppWithBundleID(const std::optional<std::string>& bundleID,
                                             const std::optional<std::string>& launchURL) {
    dispatch::Queue::main()->async(
        [bundleID, launchURL] { WLXGlanceAppLauncher::sharedAppLauncher()->launchAppWithBundleID(bundleID, launchURL); });
}

// A new controller may need warming even though the list itself has not changed.
void WLXGlanceManager::handleGlanceViewControllerDidChange(const WLXGlance&) { postChangeNotificationIfNeeded(); }

namespace {
// The identifier belongs to the controller, so a glance without a controller has none, and
// contains() below treats a missing identifier as no match.
std::optional<std::string> briselIdentifierOf(const WLXGlance& glance) {
    auto vc = glance.viewController();
    return vc ? vc->briselIdentifier() : std::nullopt;
}
bool contains(const std::vector<std::string>& list, const std::optional<std::string>& id) {
    return id && std::find(list.begin(), list.end(), *id) != list.end();
}
}  // namespace

void WLXGlanceManager::assertMaySyncOnAccessQueue() const {
    // The access queue waits for the main queue when it applies a list: waiting for it from
    // either would never end.
    KESTROS_ASSERT(!accessQueue_->isCurrent());
    KESTROS_ASSERT(!dispatch::Queue::main()->isCurrent());
}

// For callers already on the access queue. With onlyRequiring, glances that are preheated already
// are left out. Those whose controller gives no identifier are skipped either way, as a later
// request could not name them.
std::vector<std::string> WLXGlanceManager::briselIdentifiersForPreheat_sync(bool onlyRequiring) const {
    accessQueue_->assertCurrent();
    std::vector<std::string> out;
    for (auto& g : glances()) {
        if (!g->canBePreheated() || (onlyRequiring && g->isPreheated())) continue;
        if (auto id = briselIdentifierOf(*g)) out.push_back(*id);
    }
    return out;
}

std::vector<std::string> WLXGlanceManager::briselIdentifiersForGlancesSupportingPreheat() {
    assertMaySyncOnAccessQueue();
    std::vector<std::string> out;
    accessQueue_->sync([&] { out = briselIdentifiersForPreheat_sync(false); });
    return out;
}

std::vector<std::string> WLXGlanceManager::briselIdentifiersForGlancesRequiringPreheat() {
    assertMaySyncOnAccessQueue();
    std::vector<std::string> out;
    accessQueue_->sync([&] { out = briselIdentifiersForPreheat_sync(true); });
    return out;
}

// Warms the glances whose identifiers are given and reports those for which forcePreheat()
// succeeded. Glances that need a reload get it first, and the warming follows as a separate block.
// A completion requires a callback queue, since that is where it runs.
void WLXGlanceManager::preheatGlancesWithBriselIdentifiers(std::vector<std::string> ids, dispatch::QueuePtr callbackQueue,
                                                           PreheatCompletion completion) {
    KESTROS_ASSERT(!completion || callbackQueue);
    std::weak_ptr<WLXGlanceManager> weak = weak_from_this();
    queueAsync([weak, ids = std::move(ids), callbackQueue, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        // Reads the list and the identifiers anew, because reloads may have replaced controllers
        // between the outer block and this one.
        auto finish = [weak, ids, callbackQueue, completion] {
            auto self = weak.lock();
            if (!self) return;
            self->accessQueue_->assertCurrent();
            std::vector<std::string> preheated;
            for (auto& g : self->glances()) {
                if (!g->canBePreheated()) continue;
                auto id = briselIdentifierOf(*g);
                if (contains(ids, id) && g->forcePreheat()) preheated.push_back(*id);
            }
            if (completion) callbackQueue->async([completion, preheated] { completion(preheated); });
        };
        std::vector<WLXGlancePtr> stale;
        for (auto& g : self->glances())
            if (g->canBePreheated() && contains(ids, briselIdentifierOf(*g)) && g->needsReload()) stale.push_back(g);
        if (stale.empty()) {
            self->queueAsync(std::move(finish));
            return;
        }
        // A glance that asked for a reload is warmed with its new controller.
        dispatch::Group group;
        for (auto& g : stale) {
            group.enter();
            self->reloadGlanceWithGlanceID(g->glanceID(), [group](WLXGlancePtr, bool) mutable { group.leave(); });
        }
        // This is notify and not wait: the reloads are queued on this same serial queue and can
        // start only when this block has returned, so waiting here would never end.
        group.notify(self->accessQueue_, std::move(finish));
    });
}

void WLXGlanceManager::preheatAllNecessaryGlancesWithCallbackQueue(dispatch::QueuePtr callbackQueue, PreheatCompletion completion) {
    KESTROS_ASSERT(!completion || callbackQueue);
    WLXLOG(kGlance, 5, "Preheating glances that require it");
    // Read on the access queue without waiting for it, so that any queue may ask.
    std::weak_ptr<WLXGlanceManager> weak = weak_from_this();
    queueAsync([weak, callbackQueue, completion = std::move(completion)]() mutable {
        if (auto self = weak.lock())
            self->preheatGlancesWithBriselIdentifiers(self->briselIdentifiersForPreheat_sync(true), std::move(callbackQueue),
                                                      std::move(completion));
    });
}

// Collecting the identifiers waits for the access queue, so this must be called neither there nor
// on the main queue; the warming itself is then queued without waiting.
void WLXGlanceManager::preheatAllPossibleGlancesWithCallbackQueue(dispatch::QueuePtr callbackQueue, PreheatCompletion completion) {
    KESTROS_ASSERT(!completion || callbackQueue);
    WLXLOG(kGlance, 5, "Forcibly preheating all capable glances");
    preheatGlancesWithBriselIdentifiers(briselIdentifiersForGlancesSupportingPreheat(), std::move(callbackQueue),
                                        std::move(completion));
}

// The flag is tested before the controller is asked for its identifier. The first glance that
// matches is reset and the search ends there.
void WLXGlanceManager::resetPreheatForGlanceWithBriselIdentifier(const std::string& briselIdentifier) {
    std::weak_ptr<WLXGlanceManager> weak = weak_from_this();
    queueAsync([weak, briselIdentifier] {
        auto self = weak.lock();
        if (!self) return;
        for (auto& g : self->glances())
            if ((g->viewControllerFlags() & WLXGlance::kBriselIdentifierFlag) && briselIdentifierOf(*g) == briselIdentifier) {
                g->resetPreheatState();
                return;
            }
    });
}

// The index is good only within the current block on the access queue, as a later update may
// replace the list.
size_t WLXGlanceManager::indexOfFirstGlanceRequiringPrelaunch_sync() const {
    accessQueue_->assertCurrent();
    auto list = glances();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i]->canBePrelaunched() && !list[i]->isPrelaunched()) return i;
    return kGlanceNotFound;
}

// Handles one glance per call, so a caller can work through the list step by step. True means that
// a candidate was found, not that its prelaunch has finished; false means none was left.
void WLXGlanceManager::prelaunchNextGlanceWithCallbackQueue(dispatch::QueuePtr callbackQueue, std::function<void(bool)> completion) {
    std::weak_ptr<WLXGlanceManager> weak = weak_from_this();
    queueAsync([weak, callbackQueue, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        size_t index = self->indexOfFirstGlanceRequiringPrelaunch_sync();
        bool found = index != kGlanceNotFound;
        if (found) {
            auto g = self->glances()[index];
            if (!g->isPrelaunched()) g->prelaunch();
        }
        if (completion && callbackQueue) callbackQueue->async([completion, found] { completion(found); });
    });
}

void WLXGlanceManager::postChangeNotificationIfNeeded() {
    // Whether warming work now exists is decided off the main queue.
    std::weak_ptr<WLXGlanceManager> weak = weak_from_this();
    dispatch::Queue::global(dispatch::Priority::Utility)->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        // Asked on the access queue without waiting for it: the list's own work may be waiting
        // for the main queue right now.
        self->accessQueue_->async([weak] {
            auto self = weak.lock();
            if (!self) return;
            // One glance waiting for either a prelaunch or a preheat is enough to post; the
            // preheat list is built only when no prelaunch is due.
            bool needed = self->indexOfFirstGlanceRequiringPrelaunch_sync() != kGlanceNotFound ||
                          !self->briselIdentifiersForPreheat_sync(true).empty();
            if (needed) kestros::notify::NotificationCenter::defaultCenter().post(kWLXGlancesNeedPreheatNotification);
        });
    });
}

// Filters the ids by the limit from setGlanceLimit() and keeps their order; without a limit they
// come back as given. The function is copied out and called without the lock, so it may itself use
// methods that take glancesLock_.
std::vector<std::string> WLXGlanceManager::activeGlances(const std::vector<std::string>& ids) const {
    std::function<bool(const std::string&)> belongs;
    {
        std::lock_guard lock(glancesLock_);
        belongs = belongs_;
    }
    if (!belongs) return ids;
    std::vector<std::string> out;
    for (auto& g : ids)
        if (belongs(g)) out.push_back(g);
    return out;
}

// An empty function lifts the limit. The post comes after the lock is released, since an observer
// that responds by calling activeGlances() with ids takes the same lock.
void WLXGlanceManager::setGlanceLimit(std::function<bool(const std::string&)> belongs) {
    {
        std::lock_guard lock(glancesLock_);
        belongs_ = std::move(belongs);
    }
    kestros::notify::NotificationCenter::defaultCenter().post(kWLXGlanceManagerGlancesDidChangeNotification);
}

}  // namespace whirlex
