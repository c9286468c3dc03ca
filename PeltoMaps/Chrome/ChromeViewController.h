#pragma once

// The base chrome of the maps app: a view controller that owns the stack of modes and the one
// map view they all share. The top of the stack is the current mode. Every change of the current
// mode runs through one transition, which fixes the order of the modes' callbacks, saves the view
// state of the mode that leaves, runs the actions queued for the mode that arrives and brings the
// map edge insets in step. The chrome is the map view's delegate and hands each callback to the
// current mode's map delegate; it also remembers when the visible region last changed.
//
// Main thread only. The insets animation is deferred to the end of the current run-loop pass; the
// viewport save timer runs on the main run loop.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PeltoMaps/Chrome/ChromeModeController.h"
#include "kestros/base/Object.h"
#include "kestros/maps/MapService.h"
#include "kestros/maps/MapView.h"
#include "kestros/maps/MapViewDelegate.h"
#include "kestros/maps/UserLocationView.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Geometry.h"
#include "kestros/ui/ViewController.h"

namespace kestros::runloop {
class Timer;
}

namespace peltomaps {

class GroupAnimation;

// Posted on the default centre (any object) when the app is about to resign active; the chrome
// saves the viewport date then.
inline constexpr char kMapsApplicationWillResignActiveNotification[] = "PeltoMapsApplicationWillResignActive";

// The user-defaults key of the viewport date is the prefix followed by this.
inline constexpr char kLastViewportChangeDateKeySuffix[] = "_LastViewportChangeDate";

// Bounds options of obscuredInsetsForBoundsOptions and unobscuredBoundsInContainingViewWithOptions.
enum ChromeBoundsOptions : int32_t {
    kChromeBoundsOptionsAll = 1,              // every inset counts
    kChromeBoundsOptionsNoHorizontal = 0x40,  // leave out the left and right insets
    kChromeBoundsOptionsNoVertical = 0x80,    // leave out the top and bottom insets
};

// One entry of the stack: a mode and what the chrome keeps for it.
class MapsChromeViewItem : public kestros::Object {
public:
    static std::shared_ptr<MapsChromeViewItem> create() { return std::make_shared<MapsChromeViewItem>(); }
    MapsChromeViewItem() = default;
    ~MapsChromeViewItem() override;
    std::string className() const override { return "MapsChromeViewItem"; }

    const ChromeModePtr& mode() const { return mode_; }
    // Subclasses that keep more of the mode (its page) take it here.
    virtual void setMode(ChromeModePtr mode) { mode_ = std::move(mode); }
    // The mode's view state from when it last stopped being current; none until then.
    const std::optional<kestros::plist::Value>& lastSavedViewState() const { return lastSavedViewState_; }
    void setLastSavedViewState(std::optional<kestros::plist::Value> state) { lastSavedViewState_ = std::move(state); }
    // The map edge insets the mode asked for; zero when it never asked.
    kestros::ui::EdgeInsets mapInsets() const;

    // "<base> { mode = <mode> }".
    std::string description() const override;

private:
    ChromeModePtr mode_;
    std::optional<kestros::plist::Value> lastSavedViewState_;
};
using MapsChromeViewItemPtr = std::shared_ptr<MapsChromeViewItem>;

// The map edge insets stored on a mode by a chrome (none when never set).
std::optional<kestros::ui::EdgeInsets> storedMapInsetsForMode(const ChromeModeController& mode);

class ChromeViewController : public kestros::ui::ViewController,
                             public kestros::maps::MapViewDelegate,
                             public MapsChromeViews {
public:
    using WhenCurrentAction = std::function<void(bool animated)>;

    static std::shared_ptr<ChromeViewController> create();
    // Made with create() (or makeViewController for subclasses).
    ChromeViewController();
    ~ChromeViewController() override;
    std::string className() const override { return "ChromeViewController"; }
    std::shared_ptr<ChromeViewController> sharedChrome() {
        return std::static_pointer_cast<ChromeViewController>(shared_from_this());
    }

    // ---- stack operations (modes compared by identity) ----
    virtual void pushMode(const ChromeModePtr& mode, bool animated);
    virtual void popModeAnimated(bool animated);
    virtual void popToMode(const ChromeModePtr& mode, bool animated);
    virtual void popToRootModeAnimated(bool animated);
    virtual void replaceTopModeWithMode(const ChromeModePtr& mode, bool animated);
    virtual void replaceMode(const ChromeModePtr& oldMode, const ChromeModePtr& newMode, bool animated);
    virtual void removeMode(const ChromeModePtr& mode, bool animated);
    virtual void insertModeAboveMode(const ChromeModePtr& mode, const ChromeModePtr& existingMode, bool animated);
    // Bottom first.
    virtual void setModes(const std::vector<ChromeModePtr>& modes, bool animated);
    void setModes(const std::vector<ChromeModePtr>& modes) { setModes(modes, false); }

    // ---- queries ----
    // Bottom first, a new list.
    std::vector<ChromeModePtr> modes() const;
    const std::vector<MapsChromeViewItemPtr>& itemsStack() const { return itemsStack_; }
    MapsChromeViewItemPtr topItem() const;
    ChromeModePtr topMode() const;
    // The top mode while a mode is current or becoming current, else none.
    ChromeModePtr currentMode() const;
    bool isTopMode(const ChromeModeController* mode) const;
    bool isTopMode(const ChromeModePtr& mode) const { return isTopMode(mode.get()); }
    bool isCurrentMode(const ChromeModeController* mode) const;
    bool isCurrentMode(const ChromeModePtr& mode) const { return isCurrentMode(mode.get()); }
    MapsChromeViewItemPtr chromeViewItemForMode(const ChromeModeController* mode) const;
    MapsChromeViewItemPtr chromeViewItemForMode(const ChromeModePtr& mode) const {
        return chromeViewItemForMode(mode.get());
    }
    bool isViewLoadedOrLoading() const { return isViewLoading_ || isViewLoaded(); }
    bool isChangingCurrentMode() const { return changingCurrentMode_; }
    virtual bool supportsSuppression() const { return true; }
    static bool canTransitionWithoutMap() { return false; }

    // ---- actions that wait until a mode is next current ----
    // Runs at once with true when the mode is current; otherwise replaces any action under key.
    void whenModeNextBecomesCurrent(const ChromeModePtr& mode, const std::string& key, WhenCurrentAction action);
    bool isWhenNextCurrentActionScheduledWithKey(const std::string& key, const ChromeModePtr& mode) const;
    void cancelWhenNextCurrentActionWithKey(const std::string& key, const ChromeModePtr& mode);

    // ---- suppression ----
    bool isSuppressed() const { return suppressed_; }
    virtual void setSuppressed(bool suppressed);

    bool forceAccessoryAnimationForNextPush() const { return forceAccessoryAnimationForNextPush_; }
    void setForceAccessoryAnimationForNextPush(bool force) { forceAccessoryAnimationForNextPush_ = force; }

    // ---- other members ----
    virtual kestros::ui::Size attributionAnchorOffset() const { return {}; }
    // The time the app last came to the front (none in the base).
    virtual std::optional<double> enteredForegroundDate() const { return std::nullopt; }
    // False and leaves idiom alone in the base.
    virtual bool getPreferredUserInterfaceIdiom(int64_t* idiom) const { return false; }

    // ---- view controller ----
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    // Sizes the map view to the root view; the root view's layout calls it.
    virtual void viewDidLayoutSubviews();

    // ---- the map view (MapsChromeViews) ----
    // None while suppressed; otherwise they load the root view first when needed.
    std::shared_ptr<kestros::maps::MapView> mapView() override;
    kestros::ui::ViewPtr containingView() override;
    // The fields as they are, loading nothing.
    const std::shared_ptr<kestros::maps::MapView>& mapViewIfLoaded() const { return mapView_; }
    const kestros::ui::ViewPtr& containingViewIfLoaded() const { return containingView_; }
    virtual void setMapView(const std::shared_ptr<kestros::maps::MapView>& mapView);
    // Creates the map view in the containing view unless suppressed or already there.
    void loadMapViewIfNeeded();
    std::shared_ptr<kestros::maps::UserLocationView> userLocationView();
    const std::shared_ptr<kestros::maps::UserLocationView>& userLocationViewIfExists() const {
        return userLocationView_;
    }
    const kestros::ui::ViewPtr& mapViewReplacement() const { return mapViewReplacement_; }
    void prepareRemovingMapViewFromViewHierarchyWithReplacement(const kestros::ui::ViewPtr& replacement);
    void prepareRemovingMapViewFromViewHierarchyWithReplacement(const kestros::ui::ViewPtr& replacement,
                                                                bool retainOwnershipOfMapView);
    virtual void addReplacementViewToViewHierarchy(const kestros::ui::ViewPtr& replacement);
    void reinsertMapViewInViewHierarchy();
    void reinsertMapViewInViewHierarchy(const std::shared_ptr<kestros::maps::MapView>& mapView,
                                        const std::shared_ptr<kestros::maps::UserLocationView>& userLocationView);
    // The map service's default traits while a map view exists.
    virtual std::optional<kestros::maps::Traits> newTraits();

    // ---- insets ----
    void setMapEdgeInsets(const kestros::ui::EdgeInsets& insets, const ChromeModePtr& mode);
    virtual void setMapEdgeInsets(const kestros::ui::EdgeInsets& insets, bool animated, const ChromeModePtr& mode);
    kestros::ui::EdgeInsets mapInsetsIncludingBarsWithNonopaqueParts(bool include) const;
    virtual kestros::ui::EdgeInsets labelEdgeInsets() const { return {}; }
    void invalidateMapInsets() { invalidateMapInsetsAnimated(false, 0); }
    void invalidateMapInsetsAnimated(bool animated) { invalidateMapInsetsAnimated(animated, 0.25); }
    void invalidateMapInsetsAnimated(bool animated, double duration);
    void invalidateLabelEdgeInsetsWithAnimation(const std::shared_ptr<GroupAnimation>& animation) {
        invalidateLabelEdgeInsetsWithAnimation(animation, false);
    }
    void invalidateLabelEdgeInsetsWithAnimation(const std::shared_ptr<GroupAnimation>& animation,
                                                bool animationShouldHideLabelsAtStart);
    void performAllowingInsetsAnimation(const std::function<void()>& block);
    virtual kestros::ui::EdgeInsets obscuredInsetsForBoundsOptions(int32_t options);
    kestros::ui::Rect unobscuredBoundsInContainingView() {
        return unobscuredBoundsInContainingViewWithOptions(kChromeBoundsOptionsAll);
    }
    kestros::ui::Rect unobscuredBoundsInContainingViewWithOptions(int32_t options);
    virtual void layoutForUnobscuredBoundsChange();
    // The insets animation state, for tests and subclasses.
    bool isAnimatingMapInsets() const { return animatingMapInsets_; }
    double reAnimateMapInsetsRequestedWithDuration() const { return reAnimateMapInsetsRequestedWithDuration_; }

    // ---- delegate fan-out ----
    // The current receiver of the map view's callbacks, or none.
    kestros::maps::MapViewDelegate* mapViewDelegate() const;
    // Every delegate answers every callback (the defaults are the answers of nobody), so this is
    // mapViewDelegate().
    kestros::maps::MapViewDelegate* mapViewDelegateForSelector() const { return mapViewDelegate(); }

    void regionWillChangeAnimated(kestros::maps::MapView&, bool animated) override;
    void regionDidChangeAnimated(kestros::maps::MapView&, bool animated) override;
    void canZoomInDidChange(kestros::maps::MapView&, bool canZoomIn) override;
    void canZoomOutDidChange(kestros::maps::MapView&, bool canZoomOut) override;
    void willChangeRotation(kestros::maps::MapView&, bool animated) override;
    void didBecomePitched(kestros::maps::MapView&, bool pitched) override;
    void didChangeMapType(kestros::maps::MapView&, int mapType) override;
    void willStartLoadingMap(kestros::maps::MapView&) override;
    void didFinishLoadingMap(kestros::maps::MapView&) override;
    void didFailLoadingMap(kestros::maps::MapView&, const kestros::Error& error) override;
    void willStartRenderingMap(kestros::maps::MapView&) override;
    void didFinishRenderingMap(kestros::maps::MapView&, bool fullyRendered) override;
    void willStartLocatingUser(kestros::maps::MapView&) override;
    void didStopLocatingUser(kestros::maps::MapView&) override;
    void didUpdateUserLocation(kestros::maps::MapView&, kestros::maps::UserLocation& userLocation) override;
    void didFailToLocateUser(kestros::maps::MapView&, const std::optional<kestros::Error>& error) override;
    void didChangeUserTrackingMode(kestros::maps::MapView&, int mode, bool animated) override;
    void didChangeUserTrackingModeFromTrackingButton(kestros::maps::MapView&, int mode, bool animated,
                                                     bool fromTrackingButton) override;
    void didFinishInitialUserTrackingModeAnimation(kestros::maps::MapView&) override;
    // Not forwarded: none in the base (the wrist chrome answers).
    kestros::maps::AnnotationViewPtr viewForAnnotation(kestros::maps::MapView&,
                                                       const kestros::maps::AnnotationPtr& annotation) override;
    void didAddAnnotationViews(kestros::maps::MapView&,
                               const std::vector<kestros::maps::AnnotationViewPtr>& views) override;
    void willAnimateInAnnotationViews(kestros::maps::MapView&) override;
    void didAnimateInAnnotationViews(kestros::maps::MapView&) override;
    void didSelectAnnotationView(kestros::maps::MapView&, const kestros::maps::AnnotationViewPtr& view) override;
    void willDeselectAnnotationView(kestros::maps::MapView&, const kestros::maps::AnnotationViewPtr& view) override;
    void didDeselectAnnotationView(kestros::maps::MapView&, const kestros::maps::AnnotationViewPtr& view) override;
    void calloutAccessoryControlTapped(kestros::maps::MapView&, const kestros::maps::AnnotationViewPtr& view) override;
    void calloutDidAppearForAnnotationView(kestros::maps::MapView&,
                                           const kestros::maps::AnnotationViewPtr& view) override;
    void didFinishCalloutExpansion(kestros::maps::MapView&) override;
    void didChangeDragState(kestros::maps::MapView&, const kestros::maps::AnnotationViewPtr& view,
                            kestros::maps::AnnotationDragState newState,
                            kestros::maps::AnnotationDragState oldState) override;
    double shouldDelayTapResponse(kestros::maps::MapView&, const kestros::maps::AnnotationViewPtr& view,
                                  double duration) override;
    bool shouldSelectLabelMarker(kestros::maps::MapView&, const kestros::maps::LabelMarker& marker) override;
    void didSelectLabelMarker(kestros::maps::MapView&, const kestros::maps::LabelMarker& marker) override;
    void willDeselectLabelMarker(kestros::maps::MapView&, const kestros::maps::LabelMarker& marker) override;
    void didDeselectLabelMarker(kestros::maps::MapView&, const kestros::maps::LabelMarker& marker) override;
    void labelMarkerCalloutAccessoryControlTapped(kestros::maps::MapView&,
                                                  const kestros::maps::LabelMarker& marker) override;
    std::shared_ptr<kestros::maps::OverlayRenderer> rendererForOverlay(
        kestros::maps::MapView&, const kestros::maps::OverlayPtr& overlay) override;
    void didAddOverlayRenderers(kestros::maps::MapView&,
                                const std::vector<std::shared_ptr<kestros::maps::OverlayRenderer>>& renderers) override;
    std::shared_ptr<void> currentRouteMatch(kestros::maps::MapView&) override;
    bool shouldReceiveTouch(kestros::maps::MapView&) override;
    void didStartUserInteraction(kestros::maps::MapView&) override;
    void didStopUserInteraction(kestros::maps::MapView&) override;
    void willStartRespondingToGesture(kestros::maps::MapView&, int gesture, bool animated) override;
    void didStopRespondingToGesture(kestros::maps::MapView&, int gesture, int zoomDirection,
                                    bool didDecelerate) override;
    void canEnter3DModeDidChange(kestros::maps::MapView&, bool canEnter) override;
    void canShowSkyvaneDidChange(kestros::maps::MapView&, bool canShow) override;
    void showingSkyvaneDidChange(kestros::maps::MapView&, bool showing) override;
    void skyvaneModeWillChange(kestros::maps::MapView&, int mode) override;
    void skyvaneModeDidChange(kestros::maps::MapView&, int mode) override;
    void willStartSkyvaneTour(kestros::maps::MapView&) override;
    void didStopSkyvaneTour(kestros::maps::MapView&, bool completed) override;
    void skyvaneTourLabelDidChange(kestros::maps::MapView&, const std::string& label) override;

    // ---- viewport ----
    const std::string& searchContextDefaultsKeysPrefix() const { return searchContextDefaultsKeysPrefix_; }
    void setSearchContextDefaultsKeysPrefix(std::string prefix) {
        searchContextDefaultsKeysPrefix_ = std::move(prefix);
    }
    // The prefix with "_LastViewportChangeDate", none for an empty prefix.
    std::optional<std::string> lastViewportChangeDateKey() const;
    // Seconds since 2001 (absolute time); read once from the defaults when nothing is held yet.
    std::optional<double> lastViewportChangedDate();
    bool isViewportSaveScheduled() const;

    // Time the chrome waits after the last region change before it writes the viewport date.
    static constexpr double kViewportSaveDelay = 5.0;
    static constexpr double kDefaultInsetsAnimationDuration = 0.25;
    // The animation options of the insets animation (curve number 5).
    static constexpr uint32_t kInsetsAnimationOptions = 0x50000;
    static constexpr double kMinimumMapViewSide = 10;

    // ---- hooks for subclasses (empty in the base) ----
    virtual void stackWillChangeByMovingToItem(const MapsChromeViewItemPtr& toItem,
                                               const MapsChromeViewItemPtr& fromItem) {}
    virtual void stackDidChangeByMovingToItem(const MapsChromeViewItemPtr& toItem,
                                              const MapsChromeViewItemPtr& fromItem) {}
    virtual void currentModeWillChangeByMovingToItem(const MapsChromeViewItemPtr& toItem,
                                                     const MapsChromeViewItemPtr& fromItem, bool animated) {}
    virtual void currentModeDidChangeByMovingToItem(const MapsChromeViewItemPtr& toItem,
                                                    const MapsChromeViewItemPtr& fromItem, bool animated) {}
    virtual void moveToAccessoryViewsForMode(const ChromeModePtr& mode,
                                             const std::shared_ptr<GroupAnimation>& animation) {}
    virtual void didUnsuppress() {}
    virtual void mapViewInstanceDidChange() {}
    virtual void performInitialConfigurationOnMapView(kestros::maps::MapView& mapView) {}
    // Class hooks: the item, root view and user-location view a chrome makes (a plain item, a
    // plain view, the app's puck), and the colour shown where the map is not.
    virtual MapsChromeViewItemPtr makeChromeViewItem() const { return MapsChromeViewItem::create(); }
    virtual kestros::ui::ViewPtr makeContainingView() const;
    virtual std::shared_ptr<kestros::maps::UserLocationView> makeUserLocationView() const;
    virtual kestros::ui::Color mapReplacementColor() const { return {0.98, 0.96, 0.92, 1.0}; }

protected:
    // New item for a mode: the class hook's item, its mode set, the mode told its chrome.
    MapsChromeViewItemPtr newItemForMode(const ChromeModePtr& mode);
    // The one routine through which the current mode changes. toItem and fromItem may be none;
    // change may be empty.
    void performTransition(bool animated, const MapsChromeViewItemPtr& toItem, const MapsChromeViewItemPtr& fromItem,
                           const std::vector<MapsChromeViewItemPtr>& itemsLeavingTheStack,
                           const std::function<void()>& change);
    // Pops to the item at index (the items above it leave).
    void popToItemAtIndex(size_t index, bool animated);
    // Stack mutation, for subclasses that keep their own list in step.
    std::vector<MapsChromeViewItemPtr>& mutableItemsStack() { return itemsStack_; }
    // Stores a mode's map edge insets as given (no clamping) and applies nothing.
    void storeMapInsetsForMode(const ChromeModePtr& mode, const kestros::ui::EdgeInsets& insets);
    // The pieces of loadView, for a subclass that builds its root view itself: the loading flag
    // around it, the containing view (a subview of the root view, or the root view itself), and
    // the transition that makes the top mode current with no from-mode (when there is one and
    // the chrome is not suppressed).
    void willLoadView() { isViewLoading_ = true; }
    void didLoadView() { isViewLoading_ = false; }
    void setContainingView(kestros::ui::ViewPtr containingView);
    void pushTopItemOnTopOfStackAfterViewLoadIfNeeded();
    bool chromeDidReceiveModeWillAppear() const { return chromeDidReceiveModeWillAppear_; }
    bool chromeDidReceiveModeDidAppear() const { return chromeDidReceiveModeDidAppear_; }
    bool topModeWasSentModeWillDidAppear() const { return topModeWasSentModeWillDidAppear_; }
    bool isAnyModeCurrent() const { return isAnyModeCurrent_; }
    bool isBecomingSuppressed() const { return isBecomingSuppressed_; }
    // The map view sits in the containing view and in a window.
    bool isMapViewOnScreen() const;
    void updateInsets();
    void scheduleAnimationForUpdatingEdgeInsetsForCurrentModeDuration(double duration);
    void saveLastViewportChangeDate();
    // The platform animation that carries an insets change (a view animation of the duration).
    virtual void animateMapEdgeInsets(double duration, uint32_t options, const std::function<void()>& animations,
                                      std::function<void(bool finished)> completion);
    // The platform's re-evaluation of the interface orientation: a re-layout of the root view.
    virtual void attemptRotationToDeviceOrientation();

private:
    void runWhenCurrentActions(const ChromeModePtr& mode, bool animated);
    void applyLabelEdgeInsets(const kestros::ui::EdgeInsets& insets);
    void setMapViewEdgeInsets(const kestros::ui::EdgeInsets& insets);
    void recordViewportChange();
    // The root view's layout handler calls viewDidLayoutSubviews.
    void installLayoutHandler();

    std::vector<MapsChromeViewItemPtr> itemsStack_;
    std::shared_ptr<kestros::maps::UserLocationView> userLocationView_;
    std::shared_ptr<kestros::maps::MapView> mapView_;
    bool isViewLoading_ = false;
    kestros::ui::ViewPtr mapViewReplacement_;
    bool topModeWasSentModeWillDidAppear_ = false;
    bool chromeDidReceiveModeWillAppear_ = false;
    bool chromeDidReceiveModeDidAppear_ = false;
    bool isAnyModeCurrent_ = false;
    bool isTopModeBecomingCurrent_ = false;
    bool isBecomingSuppressed_ = false;
    bool animatingMapInsets_ = false;
    double reAnimateMapInsetsRequestedWithDuration_ = -1.0;
    int32_t currentlyRunningLabelEdgeInsetsAnimationsCount_ = 0;
    // Identities of the modes a running transition removes (counted: nested transitions may
    // remove the same mode).
    std::optional<std::multiset<const ChromeModeController*>> modesBeingRemoved_;
    uint32_t clientsAllowingInsetsAnimation_ = 0;
    bool hasAttemptedLoadingViewportChangeDateFromDefaults_ = false;
    bool hasEverScheduledSavingViewportChangeDateInDefaults_ = false;
    std::optional<double> lastViewportChangeDate_;
    std::weak_ptr<kestros::runloop::Timer> lastViewportSaveTimer_;
    uint32_t layoutsCount_ = 0;
    kestros::ui::ViewPtr containingView_;
    bool suppressed_ = false;
    bool forceAccessoryAnimationForNextPush_ = false;
    bool changingCurrentMode_ = false;
    // Transitions running now (one nested in another counts two).
    int transitionDepth_ = 0;
    std::string searchContextDefaultsKeysPrefix_;
    std::optional<kestros::notify::ObserverToken> willResignActiveObserver_;
    // Every live mode this chrome ever took in: teardown clears the chrome reference of those
    // that still name it.
    std::vector<std::weak_ptr<ChromeModeController>> adoptedModes_;
};
using ChromeViewControllerPtr = std::shared_ptr<ChromeViewController>;

}  // namespace peltomaps
