/*
 * Runs the launcher's field of icons: it keeps the icon graph in step with the installed
 * applications and chooses the hex layout for the current zoom. Changes come from the application
 * store, the positions store and the user's edits, and end in a graph that is laid out again and
 * saved. While applications are missing, a second graph, the target, remembers the wanted
 * arrangement. Zoom runs from 0 and above for the launcher through -1 for the universe to below -1
 * for the singularity, and setViewMode turns it into a layout and a percentage. The layouts exist
 * once loadView has run.
 */
#include "Whirlex/UI/Hexton/Controllers/WLXLauncherViewController.h"

#include <cmath>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/UI/Hexton/Layout/WLXInterpolatedHexLayout.h"
#include "Whirlex/UI/Hexton/Layout/WLXOverviewHexLayout.h"
#include "Whirlex/UI/Hexton/Layout/WLXUniformHexLayout.h"
#include "Whirlex/UI/Hexton/Layout/WLXWarpedHexLayout.h"
#include "Whirlex/UI/Hexton/Models/WLXLauncherLogging.h"
#include "Whirlex/UI/Hexton/Models/WLXShellResources.h"
#include "Whirlex/UI/Hexton/Views/PKCClockIconView.h"
#include "Whirlex/UI/Hexton/Views/WLXUIApplicationIconView.h"
#include "Whirlex/UI/Hexton/Views/WLXUICalendarIconView.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Settings.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

namespace ui = kestros::ui;
namespace notify = kestros::notify;
using kestros::wlx::WLXPIWeakNotificationCenter;
using kestros::wlx::WLXPIBacklightDidTurnOff;

namespace {

// The single-precision epsilon held as a double, so that float zooms are compared in double
// precision.
constexpr double kEpsilon = 1.1920928955078125e-07;
constexpr const char* kWLXManagedConfigurationDomain = "com.quillon.managedconfiguration";

// The application store holds its listeners strongly; this one holds the launcher weakly.
class StoreListener : public WLXUIWhirlexApplicationStoreListener {
public:
    explicit StoreListener(std::weak_ptr<WLXLauncherViewController> l) : launcher_(std::move(l)) {}
    void applicationStore(WLXUIWhirlexApplicationStore& s, const WLXBundleIDs& a, const WLXBundleIDs& r,
                          const WLXBundleIDs& m) override {
        // The lock keeps the launcher alive for the length of the call; once the launcher is gone,
        // events are dropped.
        if (auto l = launcher_.lock()) l->applicationStoreChanged(s, a, r, m);
    }
    void applicationStoreAddedPlaceholders(WLXUIWhirlexApplicationStore& s, const WLXBundleIDs* a,
                                           const WLXBundleIDs* m) override {
        if (auto l = launcher_.lock()) l->applicationStoreAddedPlaceholders(s, a, m);
    }
    void applicationStoreProgressChanged(WLXUIWhirlexApplicationStore&, const std::string& b, double p) override {
        if (auto l = launcher_.lock()) l->applicationStoreProgressChanged(b, p);
    }
    void applicationStorePlaceholderInstalled(WLXUIWhirlexApplicationStore& s, const std::string& b) override {
        if (auto l = launcher_.lock()) l->applicationStorePlaceholderInstalled(s, b);
    }
    void applicationStorePlaceholderInstallFailed(WLXUIWhirlexApplicationStore&, const WLXBundleIDs& b) override {
        if (auto l = launcher_.lock()) l->applicationStorePlaceholderInstallFailed(b);
    }

private:
    std::weak_ptr<WLXLauncherViewController> launcher_;
};

std::shared_ptr<WLXUIWhirlexApplicationStore> appStore() { return WLXUIWhirlexApplicationStore::sharedInstance(); }

// Percentage 0 puts the new layout at its first arrangement until someone moves it.
std::shared_ptr<WLXInterpolatedHexLayout> interpolation(WLXHexLayoutPtr from, WLXHexLayoutPtr to) {
    auto l = std::make_shared<WLXInterpolatedHexLayout>(std::move(from), std::move(to));
    l->setPercentComplete(0);
    return l;
}

}  // namespace

// Set up here and not in a constructor, because the delegate, the listener and the observer need a
// shared_ptr to the object. iconPositionsStore_ comes before loadApplicationGraph, which reads
// through it, and callbacks are registered after iconGraph_ exists, as their handlers use it
// unchecked.
std::shared_ptr<WLXLauncherViewController> WLXLauncherViewController::create() {
    auto self = ui::makeViewController<WLXLauncherViewController>();
    self->clockViewController_ = PKCClockViewController::sharedInstance();
    self->clockIconViewController_ = PKCClockIconViewController::create();
    self->iconPositionsStore_ = std::make_shared<WLXIconPositionsStore>();
    self->iconGraph_ = self->loadApplicationGraph();
    self->iconPositionsStore_->setDelegate(std::static_pointer_cast<WLXIconPostionsStoreDelegate>(self));
    self->storeListener_ = std::make_shared<StoreListener>(self);
    appStore()->addListener(self->storeListener_);
    // The store demo puts the icon field back to its default layout through this store.
    WLXStoreDemoSupport::sharedInstance()->setIconPositionsStore(self->iconPositionsStore_);
    // Device management's settings: a change of its domain may lift or impose the restriction.
    std::weak_ptr<WLXLauncherViewController> weak = self;
    self->profileObserver_ = kestros::prefs::observeDomain(kWLXManagedConfigurationDomain, kestros::dispatch::Queue::main(), [weak] {
        // The domain is read again first, so that the check that follows sees the new values.
        kestros::prefs::appSynchronize(kWLXManagedConfigurationDomain);
        if (auto l = weak.lock()) l->profileConnectionEffectiveSettingsChanged();
    });
    // The starting value against which profileConnectionEffectiveSettingsChanged detects a change.
    self->deletionRestricted_ = removalForbidden();
    return self;
}

// Undoes what create, loadView and the appearance callbacks registered. The tests skip
// registrations that were not made, as for a launcher whose view was not loaded.
WLXLauncherViewController::~WLXLauncherViewController() {
    if (profileObserver_ >= 0) kestros::prefs::stopObserving(profileObserver_);
    if (observingReduceMotionSettings_) ui::Settings::removeObserver(reduceMotionSettingsObserver_);
    if (reduceMotionObserver_ != notify::ObserverToken{})
        WLXPIWeakNotificationCenter::defaultCenter().removeObserver(reduceMotionObserver_);
    for (auto t : visibleObservers_) WLXPIWeakNotificationCenter::defaultCenter().removeObserver(t);
    // The store is asked for through sharedInstance, so exists is checked first and tear-down does
    // not reach for a store that is not there.
    if (storeListener_ && WLXUIWhirlexApplicationStore::exists()) appStore()->removeListener(storeListener_.get());
}

// An unset restriction does not count; it takes an explicit no to forbid removal.
bool WLXLauncherViewController::removalForbidden() {
    return WLXAppRemovalRestriction::effectiveValue() == WLXAppRemovalRestriction::kExplicitlyNo;
}

std::vector<WLXUIWhirlexApplicationPtr> WLXLauncherViewController::applications() const {
    return appStore()->applications();
}

// ---- graph ----

std::shared_ptr<WLXHexAppGraph> WLXLauncherViewController::acceptedGraph(std::shared_ptr<WLXHexAppGraph> graph) const {
    // A graph is accepted only with the clock at hex (0, 0), since centring the clock relies on
    // finding it there. On null, loadApplicationGraph goes on to its next source.
    if (!graph) return nullptr;
    auto centre = graph->nodeAtHex(WLX::Hex(0, 0));
    if (centre && centre->bundleIdentifier() == kWLXClockBundleIdentifier) return graph;
    WLXLOG(kWLXLauncherErrorLogCategory, 3, "ERROR: {} at position zero (not clock)",
           centre ? centre->bundleIdentifier() : std::string("(null)"));
    return nullptr;
}

// Tries the saved target, then the saved positions, then the defaults, and corrects the first one
// it gets. targetIconGraph_ is copied before that because sanctifyIconGraph alters the graph in
// place. If the saved positions hold 20 icons and 2 of the applications are missing, the launcher
// keeps the other 18 and the 20-icon copy is saved as the target.
std::shared_ptr<WLXHexAppGraph> WLXLauncherViewController::loadApplicationGraph() {
    auto target = acceptedGraph(iconPositionsStore_->loadTargetPositions());
    targetIconGraph_ = target ? target->copy() : nullptr;
    std::shared_ptr<WLXHexAppGraph> graph = target;
    if (!graph) {
        graph = acceptedGraph(iconPositionsStore_->loadPositions());
        targetIconGraph_ = graph ? graph->copy() : nullptr;
        if (!graph) graph = iconPositionsStore_->loadDefaultPositions();
    }
    bool changed = sanctifyIconGraph(*graph);
    // Nothing had to go, so there is no arrangement left to wait for, and a saved target is
    // cleared.
    if (!changed) {
        targetIconGraph_ = nullptr;
        if (target) iconPositionsStore_->saveTargetPositions(nullptr);
    } else if (!target) {
        // The arrangement before the correction, so that apps that come back return to their places.
        iconPositionsStore_->saveTargetPositions(targetIconGraph_);
    }
    return graph;
}

// Removes icons whose application is neither installed nor being installed, then adds applications
// that have no icon. The result is true for a removal or a reset but not for additions alone,
// which is why storeUpdatedIconGraph compares counts as well.
bool WLXLauncherViewController::sanctifyIconGraph(WLXHexAppGraph& graph) {
    auto store = appStore();
    bool changed = false;
    for (auto& node : graph.allNodes()) {
        const auto& bundle = node->bundleIdentifier();
        if (bundle == kWLXClockBundleIdentifier) continue;
        if (store->applicationForBundleIdentifier(bundle) || store->isInstallingPlaceholder(bundle)) continue;
        // Removing this node would leave the centre empty, so the whole graph goes back to the
        // defaults and the remaining steps are skipped.
        if (node->hex() == WLX::Hex(0, 0)) {
            WLXLOG(kWLXLauncherErrorLogCategory, 3, "ERROR: {} now at position zero (not clock)", bundle);
            auto defaults = iconPositionsStore_->loadDefaultPositions();
            graph.resetToDefaults(*defaults);
            return true;
        }
        WLXLOG(kWLXLauncherArrangementLogCategory, 5, "{} had stored location {}, but does not exist, removing", bundle,
               node->hex().description());
        graph.removeNode(node);
        changed = true;
    }
    for (auto& app : store->applications()) {
        // Entries without info have no identifier to place.
        if (!app || !app->appInfo()) continue;
        const auto& bundle = app->appInfo()->bundleIdentifier;
        if (!graph.nodeWithBundleIdentifier(bundle)) graph.addNodeWithBundleIdentifier(bundle);
    }
    return changed;
}

// Starts from the target if one is pending, so an application that has come back gets its old hex,
// and otherwise from the current graph. changeToMatch alters iconGraph_ in place, because the
// field view and the settings observer were given that same object.
void WLXLauncherViewController::applyCorrection(bool* changedOut) {
    auto g = targetIconGraph_ ? targetIconGraph_->copy() : iconGraph_->copy();
    bool changed = sanctifyIconGraph(*g);
    iconGraph_->changeToMatch(*g);
    updateLayoutWithNormalizedRadius();
    if (changedOut) *changedOut = changed;
}

// With fake apps, the marker and everything after it are cut off, so an identifier followed by the
// marker and a suffix becomes the plain identifier. One without the marker comes back whole.
std::string WLXLauncherViewController::sanitizeBundleIdentifier(const std::string& bundle) const {
    if (!hasFakeApps_) return bundle;
    auto at = bundle.find(kWLXFakeBundleMarker);
    return at == std::string::npos ? bundle : bundle.substr(0, at);
}

// ---- application store ----

void WLXLauncherViewController::applicationStoreChanged(WLXUIWhirlexApplicationStore& store, const WLXBundleIDs&,
                                                        const WLXBundleIDs&, const WLXBundleIDs& modified) {
    // The lists of added and removed bundles are not read, as applyCorrection compares the whole
    // graph with the store. Modified ones need a new image on an icon already in the field.
    for (auto& bundle : modified) {
        auto view = fieldOfIconsView_ ? std::dynamic_pointer_cast<WLXUIApplicationIconView>(
                                            fieldOfIconsView_->iconViewForBundleIdentifier(bundle))
                                      : nullptr;
        auto app = store.applicationForBundleIdentifier(bundle);
        if (view && app) view->setIcon(app->icon());
    }
    bool hadTarget = targetIconGraph_ != nullptr;
    bool changed = false;
    applyCorrection(&changed);
    iconPositionsStore_->savePositions(iconGraph_);
    // The whole target exists now, so it has done its work and is dropped, here and in the store.
    if (!changed && hadTarget) {
        targetIconGraph_ = nullptr;
        iconPositionsStore_->saveTargetPositions(nullptr);
    }
}

void WLXLauncherViewController::applicationStoreAddedPlaceholders(WLXUIWhirlexApplicationStore&,
                                                                  const WLXBundleIDs* added,
                                                                  const WLXBundleIDs* modified) {
    // The graph is corrected first, so that new placeholders can have a node by the time the loop
    // below looks for one.
    if (added && !added->empty()) {
        applyCorrection(nullptr);
        iconPositionsStore_->savePositions(iconGraph_);
    }
    if (modified)
        for (auto& b : *modified) updatePlaceholderIconForBundleIdentifier(b);
    std::string first;
    if (added)
        for (auto& b : *added) {
            updatePlaceholderIconForBundleIdentifier(b);
            // The first added bundle that has a node is the one to show; with several downloads
            // the field does not jump from one to the next.
            if (first.empty() && iconGraph_->nodeWithBundleIdentifier(b)) first = b;
        }
    // A new download is brought into view.
    if (!first.empty()) setTargetHexForBundleIdentifier(first, false, true, true);
}

// Skips a bundle that has no application icon view in the field. The image is replaced if the
// store knows the application, while the progress view is set up either way.
void WLXLauncherViewController::updatePlaceholderIconForBundleIdentifier(const std::string& bundle) {
    if (!fieldOfIconsView_) return;
    auto view = std::dynamic_pointer_cast<WLXUIApplicationIconView>(fieldOfIconsView_->iconViewForBundleIdentifier(bundle));
    if (!view) return;
    if (auto app = appStore()->applicationForBundleIdentifier(bundle)) view->setIcon(app->icon());
    view->setupProgressView();
}

void WLXLauncherViewController::applicationStoreProgressChanged(const std::string& bundle, double progress) {
    if (!fieldOfIconsView_) return;
    if (auto v = std::dynamic_pointer_cast<WLXUIApplicationIconView>(fieldOfIconsView_->iconViewForBundleIdentifier(bundle)))
        v->updateDownloadProgress(progress);
}

// The icon turns from a download into a normal application: the progress view goes, and
// deletability is worked out again because isApplicationDeletable refuses a bundle that is still
// installing.
void WLXLauncherViewController::applicationStorePlaceholderInstalled(WLXUIWhirlexApplicationStore& store,
                                                                     const std::string& bundle) {
    if (fieldOfIconsView_)
        if (auto v = std::dynamic_pointer_cast<WLXUIApplicationIconView>(fieldOfIconsView_->iconViewForBundleIdentifier(bundle))) {
            v->cleanupDownloadProgressView();
            v->setIsDeletable(isApplicationDeletable(bundle));
        }
    iconPositionsStore_->savePositions(iconGraph_);
    if (targetIconGraph_) {
        // The correction runs on a copy, purely as a test for missing applications. The target is
        // given up when nothing is missing and no other placeholder is still installing.
        auto g = targetIconGraph_->copy();
        if (!sanctifyIconGraph(*g) && !store.isInstallingPlaceholders()) {
            targetIconGraph_ = nullptr;
            iconPositionsStore_->saveTargetPositions(nullptr);
        }
    }
}

void WLXLauncherViewController::applicationStorePlaceholderInstallFailed(const WLXBundleIDs& bundles) {
    // Icons of failed downloads leave the graph, which can shrink its radius, so the layouts are
    // refreshed too.
    for (auto& b : bundles)
        if (auto node = iconGraph_->nodeWithBundleIdentifier(b)) iconGraph_->removeNode(node);
    updateLayoutWithNormalizedRadius();
    iconPositionsStore_->savePositions(iconGraph_);
}

// ---- positions store ----

void WLXLauncherViewController::storeUpdatedIconGraph(WLXIconPositionsStore&, std::shared_ptr<WLXHexAppGraph> g) {
    // Takes over an arrangement handed in by the positions store; a null one is logged and changes
    // nothing.
    if (!g) {
        WLXLOG(kWLXLauncherErrorLogCategory, 3, "ERROR: invalid icon graph recieved");
        return;
    }
    bool hadTarget = targetIconGraph_ != nullptr;
    targetIconGraph_ = g->copy();
    // The count is kept because sanctifyIconGraph does not report additions. With 20 nodes and one
    // new application, changed is false but the count is 21, so the positions are saved. With one
    // removed and one added the count is still 20, but changed is true.
    size_t n = g->count();
    bool changed = sanctifyIconGraph(*g);
    iconGraph_->changeToMatch(*g);
    updateLayoutWithNormalizedRadius();
    if (changed || g->count() != n) {
        iconPositionsStore_->savePositions(iconGraph_);
        if (changed) {
            // Something is missing, so the uncorrected copy stays as the target, and the return
            // skips the code below that would drop it.
            iconPositionsStore_->saveTargetPositions(targetIconGraph_);
            return;
        }
    }
    // An arrangement that fits completely supersedes the target that was pending before.
    if (hadTarget) {
        targetIconGraph_ = nullptr;
        iconPositionsStore_->saveTargetPositions(nullptr);
    }
}

void WLXLauncherViewController::storeInitialSyncComplete(WLXIconPositionsStore&, bool) {
    // The current arrangement is written back whatever the flag says.
    iconPositionsStore_->savePositions(iconGraph_);
}

// ---- editing and deletion ----

void WLXLauncherViewController::iconsEdited() {
    // Saving also ends a pending target. The edit may have changed the graph's radius, so the
    // layouts follow.
    saveApplicationGraphAfterEditing();
    updateLayoutWithNormalizedRadius();
}

void WLXLauncherViewController::saveApplicationGraphAfterEditing() {
    if (!iconGraph_) return;
    // The user's own arrangement replaces any pending target.
    iconPositionsStore_->savePositions(iconGraph_);
    iconPositionsStore_->saveTargetPositions(nullptr);
    targetIconGraph_ = nullptr;
}

bool WLXLauncherViewController::isApplicationDeletable(const std::string& bundle) const {
    // A bundle without a record counts as a user application. One of another type is refused, and
    // so is a placeholder that is still installing, whatever its record says.
    auto record = HDRSHLApplicationsManager::sharedInstance().applicationInfoWithBundleIdentifier(bundle);
    bool userApp = !record || record->type == kestros::scene::kApplicationTypeUser;
    return userApp && !appStore()->isInstallingPlaceholder(bundle);
}

bool WLXLauncherViewController::targetCanBeDeleted(const WLXHexAppNodePtr& node) const {
    // The centre hex and the clock are refused whatever the settings say, and so is a missing
    // node.
    if (!node || node->hex() == WLX::Hex(0, 0) || node->bundleIdentifier() == kWLXClockBundleIdentifier) return false;
    if (removalForbidden()) return false;
    return isApplicationDeletable(node->bundleIdentifier());
}

void WLXLauncherViewController::profileConnectionEffectiveSettingsChanged() {
    bool restricted = removalForbidden();
    // The domain can change for reasons that do not touch this restriction, and then there is
    // nothing to redraw.
    if (restricted == deletionRestricted_) return;
    deletionRestricted_ = restricted;
    // Outside editing, storing the new state is enough; icon views are refreshed while the user is
    // editing them.
    if (fieldOfIconsView_ && fieldOfIconsView_->isEditing())
        fieldOfIconsView_->enumerateIconViewsWithBlock([](const WLXUIIconViewPtr& v) {
            if (auto a = std::dynamic_pointer_cast<WLXUIApplicationIconView>(v)) a->updateDeletionIcon();
        });
}

// ---- icon views ----

float WLXLauncherViewController::defaultPixelDiameter() { return WLXUIIconView::centerIconDiameter(); }

WLXUIIconViewPtr WLXLauncherViewController::createIconViewWithBundleIdentifier(const std::string& bundleIn) {
    // Fake identifiers are reduced to the real one, so the copies show the same application's
    // icon.
    auto bundle = sanitizeBundleIdentifier(bundleIn);
    // The clock icon belongs to its view controller, which hands out its own view; asking for the
    // controller's view first makes sure that it has been loaded.
    if (bundle == kWLXClockBundleIdentifier) {
        (void)clockIconViewController_->view();
        return clockIconViewController_->clockIconView();
    }
    if (bundle == kWLXCalendarBundleIdentifier) return WLXUICalendarIconView::create();
    auto app = appStore()->applicationForBundleIdentifier(bundle);
    // An application the store does not know still gets a view, with a null icon.
    return WLXUIApplicationIconView::create(app ? app->icon() : nullptr, isApplicationDeletable(bundle));
}

ui::ViewPtr WLXLauncherViewController::iconViewForBundleIdentifier(const std::string& bundle) {
    return fieldOfIconsView_ ? fieldOfIconsView_->iconViewForBundleIdentifier(bundle) : nullptr;
}

// ---- view ----

std::shared_ptr<WLXInterpolatedHexLayout> WLXLauncherViewController::chooseLauncherLayout() const {
    // Both variants are built in loadView, so the result is null before that.
    return ui::Settings::reduceMotion() ? reducedMotionLauncherLayout_ : warpedLauncherLayout_;
}

std::shared_ptr<WLXTwoPhaseHexLayout> WLXLauncherViewController::chooseUniverseLayout() const {
    return ui::Settings::reduceMotion() ? reducedMotionUniverseLayout_ : warpedUniverseLayout_;
}

// Builds the field view over iconGraph_ and the layouts, one variant warped and one for reduced
// motion. The variants share building blocks: fullScreen ends both launcher layouts, and
// keyframeOverviewHexLayout_ joins the halves of both universe layouts. Changing a shared block
// therefore affects both variants.
void WLXLauncherViewController::loadView() {
    float d = defaultPixelDiameter();
    auto bounds = ui::Screen::main().bounds();
    auto root = ui::View::create(bounds);
    root->setBackgroundColor(ui::Color::black());
    auto self = std::static_pointer_cast<WLXLauncherViewController>(shared());
    fieldOfIconsView_ = WLXUIFieldOfIconsView::create(bounds, iconGraph_, self, 0);
    fieldOfIconsView_->setActionDelegate(std::static_pointer_cast<WLXUIHexIconActionDelegate>(self));

    auto uniform = std::make_shared<WLXUniformHexLayout>(d);
    std::shared_ptr<WLXWarpedHexLayout> warped;
    if (WLXShellResourcePath(WLXWarpedHexLayout::warpCacheResourceName(), "warpcache")) {
        warped = std::make_shared<WLXWarpedHexLayout>(uniform);
    } else {
        // An installation without the fish-eye tables still shows its field, unwarped; a table
        // that is there but unusable stops the shell in the layout itself.
        WLXLOG(kWLXLauncherErrorLogCategory, 3, "ERROR: no {}.warpcache installed, showing the field unwarped",
               WLXWarpedHexLayout::warpCacheResourceName());
        warped = std::make_shared<WLXWarpedHexLayout>(uniform, nullptr, float(ui::Screen::main().scale()));
    }
    auto fullScreen = std::make_shared<WLXFullScreenIconHexLayout>(d);
    auto scrollable = std::make_shared<WLXScrollableUniformHexLayout>(d);
    warpedLauncherLayout_ = interpolation(warped, fullScreen);
    reducedMotionLauncherLayout_ = interpolation(scrollable, fullScreen);
    // Must be set before the setViewMode call below, which reads it when launcher mode is laid
    // out.
    launcherLayout_ = chooseLauncherLayout();
    std::weak_ptr<WLXLauncherViewController> weak = self;
    // Two sources can report the same change; the second call finds the right layouts in place and
    // does nothing.
    reduceMotionObserver_ = WLXPIWeakNotificationCenter::defaultCenter().addObserver<WLXLauncherViewController>(
        weak, kWLXReduceMotionStatusDidChangeNotification,
        [](WLXLauncherViewController& l, const notify::Notification&) { l.reduceMotionStatusDidChange(); });
    // The toolkit tells its own observers when the accessibility setting changes.
    reduceMotionSettingsObserver_ = ui::Settings::addObserver([weak] {
        if (auto l = weak.lock()) l->reduceMotionStatusDidChange();
    });
    // Tells the destructor that there is an observer to remove.
    observingReduceMotionSettings_ = true;

    editingLayout_ = std::make_shared<WLXScrollableUniformHexLayout>(d);

    // Two overviews with different jobs: this one is where the universe zoom ends, the keyframe
    // one is the stage in between, with its own maximum scale and without fitting to the quadrant
    // size.
    overviewHexLayout_ = std::make_shared<WLXOverviewHexLayout>(d);
    keyframeOverviewHexLayout_ = std::make_shared<WLXOverviewHexLayout>(d);
    keyframeOverviewHexLayout_->setFitsToQuadrantSize(false);
    keyframeOverviewHexLayout_->setMaxScale(kKeyframeOverviewMaxScale);

    // The universe zoom has two stages. The first goes from the launcher's arrangement to the
    // keyframe overview, the second, shared by both variants, from there to the final overview.
    // kUniverseTransitionPercentage sets where one hands over to the other.
    auto a = interpolation(warped, keyframeOverviewHexLayout_);
    a->setEndContentOffsetInvarient(true);
    auto b = interpolation(scrollable, keyframeOverviewHexLayout_);
    b->setEndContentOffsetInvarient(true);
    b->setStartContentOffsetInvarient(true);
    auto c = interpolation(keyframeOverviewHexLayout_, overviewHexLayout_);
    auto twoPhase = [](WLXHexLayoutPtr first, WLXHexLayoutPtr second) {
        auto l = std::make_shared<WLXTwoPhaseHexLayout>(std::move(first), std::move(second));
        l->setTransitionPercentage(kUniverseTransitionPercentage);
        l->setStartContentOffsetInvarient(true);
        return l;
    };
    warpedUniverseLayout_ = twoPhase(a, c);
    reducedMotionUniverseLayout_ = twoPhase(b, c);
    universeLayout_ = chooseUniverseLayout();

    singularityLayout_ = std::make_shared<WLXSingularityLayout>();
    // Begins at the overview, where the universe zoom ends, so a zoom that passes -1 goes on from
    // the same arrangement.
    singularityZoomLayout_ = interpolation(overviewHexLayout_, singularityLayout_);
    singularityZoomLayout_->setEndContentOffsetInvarient(true);

    setViewMode(WLXLauncherViewModeLauncher, false);
    root->addSubview(fieldOfIconsView_);
    // The root must be set before the next call, which asks view for its bounds.
    setView(root);
    updateLayoutWithViewBounds();
    updateLayoutWithNormalizedRadius();

    settingsObserver_ = WLXLauncherViewSettingsObserver::create();
    // The host, the graph and the overview layout are handed over before applySettings, so that it
    // finds them in place.
    settingsObserver_->setLauncherViewController(std::static_pointer_cast<WLXLauncherViewSettingsHost>(self));
    settingsObserver_->setIconGraph(iconGraph_);
    settingsObserver_->setOverviewHexLayout(overviewHexLayout_);
    settingsObserver_->applySettings();
}

// Swaps in the variants that fit the setting and carries the content offset over, so the field
// stays where it was. The field view gets a new layout only if the matching mode is showing;
// otherwise setViewMode picks it up later. In the universe the zoom changes sign, so -1 becomes
// percentage 1.
void WLXLauncherViewController::reduceMotionStatusDidChange() {
    auto launcher = chooseLauncherLayout();
    if (launcher != launcherLayout_) {
        launcher->setContentOffset(launcherLayout_->contentOffset());
        launcherLayout_ = launcher;
        if (viewMode_ == WLXLauncherViewModeLauncher)
            fieldOfIconsView_->setLayout(launcherLayout_, zoom_, isObservingNotifications_, kLauncherLayoutOptions);
    }
    auto universe = chooseUniverseLayout();
    if (universe != universeLayout_) {
        universe->setContentOffset(universeLayout_->contentOffset());
        universeLayout_ = universe;
        if (viewMode_ == WLXLauncherViewModeUniverse)
            fieldOfIconsView_->setLayout(universeLayout_, -zoom_, isObservingNotifications_, kUniverseLayoutOptions);
    }
}

void WLXLauncherViewController::viewDidLoad() {
    WLXNavigableViewController::viewDidLoad();
    // Downloads in progress get their icons.
    appStore()->reloadPendingPlaceholders();
}

void WLXLauncherViewController::viewWillAppear(bool animated) {
    WLXNavigableViewController::viewWillAppear(animated);
    WLXStoreDemoConnection::sharedConnection()->whirlexShowingAppLauncher();
    clockIconViewController_->pauseClockIcon(false);
    // Without an animation the zoom goes straight to its resting value: -1 if the universe was
    // showing, and 0 for any other mode, which setZoom turns into the launcher.
    if (!animated) setZoom(viewMode_ == WLXLauncherViewModeUniverse ? -1.0f : 0.0f, false);
}

void WLXLauncherViewController::viewDidAppear(bool animated) {
    WLXNavigableViewController::viewDidAppear(animated);
    beginObservingNotificationsWhileVisible();
    kestros::wlx::WLXPIUsageMetering::pushUILayer(kestros::wlx::WLXUIUsageMeteringLauncher, "", 100);
}

void WLXLauncherViewController::viewWillDisappear(bool animated) {
    WLXNavigableViewController::viewWillDisappear(animated);
    if (isEditing()) {
        WLXLOG(kWLXLauncherArrangementLogCategory, 5, "viewWillDisappear ending editing");
        setEditing(false, animated);
    }
}

void WLXLauncherViewController::viewDidDisappear(bool animated) {
    WLXNavigableViewController::viewDidDisappear(animated);
    endObservingNotificationsWhileVisible();
}

void WLXLauncherViewController::beginObservingNotificationsWhileVisible() {
    // A second registration would deliver the same notifications twice.
    if (isObservingNotifications_) {
        WLXLOG(kWLXLauncherErrorLogCategory, 3,
               "beginObservingNotificationsWhileVisible called while already observing notifications.  Ignoring request.");
        return;
    }
    isObservingNotifications_ = true;
    auto& center = WLXPIWeakNotificationCenter::defaultCenter();
    // Weak, so the registrations do not keep the launcher alive.
    std::weak_ptr<WLXLauncherViewController> weak = std::static_pointer_cast<WLXLauncherViewController>(shared());
    visibleObservers_.push_back(center.addObserver<WLXLauncherViewController>(
        weak, kWLXAlertPresentedNotification,
        [](WLXLauncherViewController& l, const notify::Notification& n) { l.alertPresentedNotification(n); }));
    visibleObservers_.push_back(center.addObserver<WLXLauncherViewController>(
        weak, WLXPIBacklightDidTurnOff,
        [](WLXLauncherViewController& l, const notify::Notification&) { l.backlightDidTurnOff(); }));
    visibleObservers_.push_back(center.addObserver<WLXLauncherViewController>(
        weak, kWLXWindowDidResignKeyNotification,
        [](WLXLauncherViewController& l, const notify::Notification& n) { l.windowDidResignKeyNotification(n); }));
    // The clock icon is paused from the moment alerts begin to show until they are about to end.
    visibleObservers_.push_back(center.addObserver<WLXLauncherViewController>(
        weak, kWLXAlertManagerDidBeginPresentingAlertsNotification,
        [](WLXLauncherViewController& l, const notify::Notification&) { l.clockIconViewController_->pauseClockIcon(true); }));
    visibleObservers_.push_back(center.addObserver<WLXLauncherViewController>(
        weak, kWLXAlertManagerWillEndPresentingAlertsNotification,
        [](WLXLauncherViewController& l, const notify::Notification&) { l.clockIconViewController_->pauseClockIcon(false); }));
}

void WLXLauncherViewController::endObservingNotificationsWhileVisible() {
    isObservingNotifications_ = false;
    for (auto t : visibleObservers_) WLXPIWeakNotificationCenter::defaultCenter().removeObserver(t);
    // An empty list keeps the destructor from removing the same observers again.
    visibleObservers_.clear();
}

// ---- layout ----

void WLXLauncherViewController::updateLayoutWithViewBounds() {
    auto bounds = view()->bounds();
    if (overviewHexLayout_) overviewHexLayout_->updateWithBounds(bounds);
    if (keyframeOverviewHexLayout_) keyframeOverviewHexLayout_->updateWithBounds(bounds);
}

void WLXLauncherViewController::updateLayoutWithNormalizedRadius() {
    if (!iconGraph_) return;
    // The radii come from the graph, so this has to follow a change of its nodes; otherwise the
    // overviews keep the old extent.
    WLXSize size{iconGraph_->normalizedHorizontalRadius(), iconGraph_->normalizedVerticalRadius()};
    if (overviewHexLayout_) overviewHexLayout_->updateWithNormalizedGraphQuadrantSize(size);
    if (keyframeOverviewHexLayout_) keyframeOverviewHexLayout_->updateWithNormalizedGraphQuadrantSize(size);
    if (fieldOfIconsView_) fieldOfIconsView_->setNeedsLayout();
}

void WLXLauncherViewController::updateLayoutAnimated(bool) {
    if (fieldOfIconsView_) fieldOfIconsView_->layoutAnimated(true);
}

// ---- zoom and view mode ----

void WLXLauncherViewController::setZoom(float zoom, bool animated) {
    // Editing is not reachable by zoom alone. With the epsilon as tolerance, 0.5 and 0 give the
    // launcher, -0.4 and -1 the universe, and -1.3 the singularity.
    int32_t mode = WLXLauncherViewModeLauncher;
    if (zoom < -kEpsilon) mode = (double(zoom) + 1.0 < -kEpsilon) ? WLXLauncherViewModeSingularity : WLXLauncherViewModeUniverse;
    setViewMode(mode, zoom, animated);
}

// Picks the resting zoom, which is -1 for the universe and 0 for the other modes.
void WLXLauncherViewController::setViewMode(int32_t mode, bool animated) {
    setViewMode(mode, mode == WLXLauncherViewModeUniverse ? -1.0f : 0.0f, animated);
}

// Applies mode and zoom together; a call that changes neither returns at once. The zoom becomes a
// percentage of the mode's own layout: 0.3 in the launcher stays 0.3, -0.4 in the universe gives
// 0.4, and -1.3 in the singularity gives 0.3.
void WLXLauncherViewController::setViewMode(int32_t m, float z, bool animated) {
    bool modeChanged;
    if (std::fabs(double(z) - double(zoom_)) >= kEpsilon) {
        zoom_ = z;
        modeChanged = m != viewMode_;
    } else {
        if (m == viewMode_) return;
        modeChanged = true;
    }
    // Before loadView there is nothing to lay out, but mode and zoom are remembered.
    if (!fieldOfIconsView_) {
        viewMode_ = m;
        return;
    }
    WLXHexLayoutPtr layout;
    uint32_t options;
    float percent;
    switch (m) {
    case WLXLauncherViewModeEditing:
        // Editing takes over the launcher's offset, so the field does not jump when it starts.
        editingLayout_->setContentOffset(launcherLayout_->contentOffset());
        layout = editingLayout_, options = kEditingLayoutOptions, percent = 0;
        break;
    case WLXLauncherViewModeUniverse:
        if (universeLayoutOverride_) {
            layout = universeLayoutOverride_;
        } else {
            // Entering from the launcher or from editing lines the universe up with the hex at the
            // launcher's centre. Coming back from the singularity, the universe keeps the offset
            // it already has.
            if (modeChanged && viewMode_ != WLXLauncherViewModeSingularity)
                setUniverseContentOffsetUsingLauncherLayoutContentOffset();
            layout = universeLayout_;
        }
        options = kUniverseLayoutOptions, percent = -z;
        break;
    case WLXLauncherViewModeSingularity:
        // Worked out once on entry. The launcher's centre hex is measured in the overview at
        // offset zero, after which the overview's own offset is put back, and the singularity gets
        // the negated position: a centre at (30, -12) gives the offset (-30, 12).
        if (modeChanged) {
            auto h = launcherLayout_->hexAtPoint({0, 0});
            auto saved = overviewHexLayout_->contentOffset();
            overviewHexLayout_->setContentOffset({0, 0});
            auto c = overviewHexLayout_->layoutAttributesForItemAtHex(h).center();
            overviewHexLayout_->setContentOffset(saved);
            singularityLayout_->setContentOffset({-c.x, -c.y});
            singularityZoomLayout_->setContentOffset(universeLayout_->contentOffset());
        }
        layout = singularityZoomLayout_, options = kSingularityLayoutOptions, percent = -1.0f - z;
        break;
    default:
        if (viewMode_ == WLXLauncherViewModeEditing)
            // The icon at the centre stays at the centre.
            launcherLayout_->setContentOffset(
                fieldOfIconsView_->contentOffsetToCenterHex(editingLayout_->hexAtPoint({0, 0})));
        layout = launcherLayout_, options = kLauncherLayoutOptions, percent = z;
        break;
    }
    fieldOfIconsView_->setLayout(layout, percent, animated, options);
    // Updated last, because the cases above compare with the mode being left.
    viewMode_ = m;
}

void WLXLauncherViewController::setUniverseContentOffsetUsingLauncherLayoutContentOffset() {
    // The hex at the launcher's centre is looked up in the keyframe overview, and its position
    // there becomes that layout's offset. The offset is zeroed first, so that the old one does not
    // enter the measurement.
    universeLayout_->setContentOffset({0, 0});
    auto h = launcherLayout_->hexAtPoint({0, 0});
    keyframeOverviewHexLayout_->setContentOffset({0, 0});
    keyframeOverviewHexLayout_->setContentOffset(keyframeOverviewHexLayout_->layoutAttributesForItemAtHex(h).center());
}

// ---- target and scrolling ----

void WLXLauncherViewController::scrollToNode(const WLXHexAppNodePtr& node, bool animated) {
    // In launcher and editing mode the field scrolls itself. In the others the launcher layout is
    // moved, the universe offset is derived from it and the field is laid out again, which also
    // leaves the launcher layout at the node for a later return.
    if (!node || !fieldOfIconsView_) return;
    auto o = fieldOfIconsView_->contentOffsetToCenterHex(node->hex());
    if (viewMode_ == WLXLauncherViewModeLauncher || viewMode_ == WLXLauncherViewModeEditing) {
        fieldOfIconsView_->setContentOffset(o, animated);
    } else {
        launcherLayout_->setContentOffset(o);
        setUniverseContentOffsetUsingLauncherLayoutContentOffset();
        fieldOfIconsView_->layoutAnimated(animated);
    }
    fieldOfIconsView_->setTargetBundleIdentifier(node->bundleIdentifier());
}

void WLXLauncherViewController::centerClockAnimated(bool animated) {
    // Relies on the clock being at hex (0, 0), which acceptedGraph demands of saved arrangements.
    scrollToNode(iconGraph_->nodeAtHex(WLX::Hex(0, 0)), animated);
}

// The caller drives the returned function itself. Null means there is nothing to drive: either no
// view is loaded, or the mode is neither launcher nor editing and the move has already been
// started here as an animation.
std::function<void(float)> WLXLauncherViewController::createApplierToCenterClockAnimated() {
    if (!fieldOfIconsView_) return nullptr;
    auto o = fieldOfIconsView_->contentOffsetToCenterHex(WLX::Hex(0, 0));
    fieldOfIconsView_->setTargetBundleIdentifier(kWLXClockBundleIdentifier);
    if (viewMode_ == WLXLauncherViewModeLauncher || viewMode_ == WLXLauncherViewModeEditing)
        return fieldOfIconsView_->createApplierToAnimateToContentOffset(o);
    WLXLOG(kWLXLauncherErrorLogCategory, 3,
           "ERROR(createApplierToCenterClockAnimated): cannot create animation applier, using UIAnimating instead");
    launcherLayout_->setContentOffset(o);
    fieldOfIconsView_->layoutAnimated(true);
    return nullptr;
}

void WLXLauncherViewController::setTargetHexForBundleIdentifier(const std::string& bundle, bool shouldCenter,
                                                                bool shouldScrollIfDistant, bool animated) {
    if (!fieldOfIconsView_) return;
    auto current = iconGraph_->nodeWithBundleIdentifier(fieldOfIconsView_->targetBundleIdentifier());
    WLXHexAppNodePtr node;
    bool targetChanged;
    // Several fake icons may stand for one application, so a current target that already means
    // this bundle is kept; a lookup could pick another icon.
    if (current && bundle == sanitizeBundleIdentifier(current->bundleIdentifier())) {
        node = current, targetChanged = false;
    } else {
        node = iconGraph_->nodeWithBundleIdentifier(bundle), targetChanged = true;
    }
    if (!node) return;
    // Centring happens even if the target is unchanged. Otherwise a node scrolls into the centre
    // when it is kDistantHexes or more away from the launcher's centred hex, and a nearer one just
    // becomes the target.
    if (shouldCenter) return scrollToNode(node, animated);
    if (shouldScrollIfDistant && node->hex().distance(launcherLayout_->centeredHex()) >= kDistantHexes)
        return scrollToNode(node, animated);
    if (targetChanged) fieldOfIconsView_->setTargetBundleIdentifier(node->bundleIdentifier());
}

void WLXLauncherViewController::lockTargetHex() {
    if (fieldOfIconsView_) fieldOfIconsView_->lockTargetHex();
}

void WLXLauncherViewController::unlockTargetHex() {
    if (fieldOfIconsView_) fieldOfIconsView_->unlockTargetHex();
}

std::shared_ptr<WLXInterpolatedHexLayout> WLXLauncherViewController::guidelTransitionLayout() {
    // Built anew from the launcher layout in use at this moment, so a later switch for reduced
    // motion does not replace the layout inside a transition already handed out.
    return std::make_shared<WLXInterpolatedHexLayout>(launcherLayout_,
                                                      std::make_shared<WLXGuidelTransitionIconLayout>(launcherLayout_));
}

void WLXLauncherViewController::pptSetClockOffCenter() {
    // Centres hex (2, -2) without animation, which leaves the clock at (0, 0) away from the
    // middle.
    if (fieldOfIconsView_) fieldOfIconsView_->setContentOffset(fieldOfIconsView_->contentOffsetToCenterHex(WLX::Hex(2, -2)), false);
}

}  // namespace whirlex
