/*
 * Declares the controller that joins store updates, crown and touch input, and zoom or mode
 * requests around one set of shared state: the graph, the zoom, the view mode, the edit flag and
 * the current layouts. Collaborators reach it through the interfaces it derives from, while
 * application store changes and device management arrive through separately held registrations.
 * create() comes first, because it loads the graph and starts those registrations. One set of
 * observers is kept just for the time the view is visible, apart from those with their own tokens.
 * Small accessors are defined inline here and the remaining methods elsewhere.
 */
#pragma once

// The view controller of the icon field, the shell's app launcher. It owns the graph the field
// shows and keeps it in step with the positions store and the application store, builds the
// field and the hex layouts among which the view mode and the zoom level choose, and makes the
// field's icon views. Main thread only.

#include <memory>
#include <string>

#include "Whirlex/Alerts/WLXAlertNotifications.h"
#include "Whirlex/UI/Hexton/Controllers/WLXLauncherViewSettingsObserver.h"
#include "Whirlex/UI/Hexton/Controllers/WLXLauncherZoomTransaction.h"
#include "Whirlex/UI/Hexton/Models/WLXHexAppGraph.h"
#include "Whirlex/UI/Hexton/Models/WLXIconPositionsStore.h"
#include "Whirlex/UI/Hexton/Models/WLXUIWhirlexApplicationStore.h"
#include "Whirlex/UI/Hexton/Views/WLXUIFieldOfIconsView.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

// The class holds these types only through shared_ptr, so declarations are enough here. Code that
// calls through a returned layout or clock controller must include the full definition itself.
class PKCClockIconViewController;
class PKCClockViewController;
class WLXInterpolatedHexLayout;
class WLXTwoPhaseHexLayout;
class WLXOverviewHexLayout;
class WLXSingularityLayout;

inline constexpr const char* kWLXCalendarBundleIdentifier = "com.quillon.PeltoCalendar";
inline constexpr const char* kWLXFakeBundleMarker = ".WLXFAKE.";
// The UI toolkit's notifications, as the platform layer posts them.
inline constexpr const char* kWLXWindowDidResignKeyNotification = kestros::ui::kWindowDidResignKeyNotification;
// Spelled out as a literal, unlike the constant above, so the compiler does not tie it to the name
// the poster uses. The two must match exactly for the observer to fire.
inline constexpr const char* kWLXReduceMotionStatusDidChangeNotification = "kestros.ui.ReduceMotionStatusDidChange";

// Values start at 1 while viewMode_ starts at 0, so a new controller matches none of these modes
// until one is set. The accessors and setters use plain int32_t, so the compiler does not stop a
// number outside the enum.
enum WLXLauncherViewMode : int32_t {
    WLXLauncherViewModeLauncher = 1,
    WLXLauncherViewModeEditing = 2,
    WLXLauncherViewModeUniverse = 3,
    WLXLauncherViewModeSingularity = 4,
};

// Each interface in the base list lets a collaborator call back without knowing the whole
// controller. Several of them may ask for the same function, as with view(), and one override here
// then answers them all.
class WLXLauncherViewController : public WLXNavigableViewController,
                                  public WLXUIHexIconViewFactory,
                                  public WLXUIHexIconActionDelegate,
                                  public WLXIconPostionsStoreDelegate,
                                  public WLXLauncherViewSettingsHost,
                                  public WLXLauncherZoomHost,
                                  public kestros::wlx::WLXPIButtonHandlerProtocol {
public:
    static constexpr uint32_t kLauncherLayoutOptions = 5;
    static constexpr uint32_t kEditingLayoutOptions = 24;
    static constexpr uint32_t kUniverseLayoutOptions = 100;
    static constexpr uint32_t kSingularityLayoutOptions = 96;
    // A fraction, not a number out of 100: one third is written 0.33333334, so a value to compare
    // with it must run from 0 to 1.
    static constexpr float kUniverseTransitionPercentage = 0.33333334f;
    static constexpr float kKeyframeOverviewMaxScale = 0.75f;
    // A target this many hexes from the centre or more is scrolled to.
    static constexpr int kDistantHexes = 4;

    // Loads and corrects the graph and starts listening to the stores and device management.
    static std::shared_ptr<WLXLauncherViewController> create();
    // Some registrations are kept as plain integers, which release nothing when the members are
    // destroyed. Undoing them takes explicit code that runs before the tokens are lost.
    ~WLXLauncherViewController() override;
    std::string className() const override { return "WLXLauncherViewController"; }

    // View lifecycle.
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    // The qualified call goes straight to the base implementation. A bare view() would dispatch
    // back to this override and recurse without end.
    kestros::ui::ViewPtr view() override { return kestros::ui::ViewController::view(); }

    // Zoom and view mode.
    float zoom() const override { return zoom_; }
    // Shorthand that goes through the virtual two-argument form, so both share one path and a
    // change to zoom handling belongs there.
    void setZoom(float zoom) { setZoom(zoom, false); }
    void setZoom(float zoom, bool animated) override;
    int32_t viewMode() const { return viewMode_; }
    void setViewMode(int32_t mode) { setViewMode(mode, false); }
    void setViewMode(int32_t mode, bool animated);
    // Give all three arguments when a zoom is meant. With two, a float converts to bool:
    // setViewMode(3, 0.5f) picks the overload above, with animated true and the 0.5 lost.
    void setViewMode(int32_t mode, float zoom, bool animated);

    // Target and scrolling.
    void setTargetHexForBundleIdentifier(const std::string& bundle, bool shouldCenter, bool shouldScrollIfDistant,
                                         bool animated) override;
    void scrollToNode(const WLXHexAppNodePtr& node, bool animated);
    void centerClockAnimated(bool animated);
    // Hands back the work as a function of one float rather than doing it at once, so the caller
    // decides when to run it and with which values.
    std::function<void(float)> createApplierToCenterClockAnimated() override;
    void setUniverseContentOffsetUsingLauncherLayoutContentOffset();
    void lockTargetHex() override;
    void unlockTargetHex() override;
    std::shared_ptr<WLXInterpolatedHexLayout> guidelTransitionLayout();
    kestros::ui::ViewPtr actionControllerViewForScaling() { return view(); }
    void pptSetClockOffCenter();

    // Returns a reference to the member, so it is null until the field is created and follows any
    // later reassignment. Copy the pointer to keep the present object alive.
    const std::shared_ptr<WLXUIFieldOfIconsView>& fieldOfIconsView() const { return fieldOfIconsView_; }
    kestros::ui::ViewPtr iconViewForBundleIdentifier(const std::string& bundle) override;
    // Null when no handler was set or the last one has been destroyed, so test the result. The
    // returned pointer keeps the handler alive while the caller uses it.
    std::shared_ptr<WLXCrownInputEventHandler> crownInputHandler() const { return crownInputHandler_.lock(); }
    // Stores a weak reference only, so the caller must keep the handler alive. A handler passed as
    // a temporary with no other owner is gone once the call ends, and crownInputHandler() then
    // returns null.
    void setCrownInputHandler(std::shared_ptr<WLXCrownInputEventHandler> handler) override { crownInputHandler_ = handler; }
    const std::shared_ptr<WLXHexLayout>& universeLayoutOverride() const { return universeLayoutOverride_; }
    // Keeps a strong reference, unlike the crown handler, and null clears the override. Nothing is
    // laid out here, so a new value shows only when code next reads the member.
    void setUniverseLayoutOverride(std::shared_ptr<WLXHexLayout> layout) override {
        universeLayoutOverride_ = std::move(layout);
    }
    bool hasFakeApps() const { return hasFakeApps_; }
    void setHasFakeApps(bool v) override { hasFakeApps_ = v; }

    // Field view factory and actions.
    float defaultPixelDiameter() override;
    WLXUIIconViewPtr createIconViewWithBundleIdentifier(const std::string& bundle) override;
    void tappedIconWithBundleIdentifier(const std::string& bundle) override;
    void tappedEmptyHex(WLX::Hex hex) override;
    void handleLongPress() override;
    void iconsEdited() override;
    bool targetCanBeDeleted(const WLXHexAppNodePtr& node) const;
    bool isApplicationDeletable(const std::string& bundle) const;

    // Application store.
    void applicationStoreChanged(WLXUIWhirlexApplicationStore& store, const WLXBundleIDs& added,
                                 const WLXBundleIDs& removed, const WLXBundleIDs& modified);
    // The sets come as pointers, which can be null, where applicationStoreChanged takes references
    // that cannot.
    void applicationStoreAddedPlaceholders(WLXUIWhirlexApplicationStore& store, const WLXBundleIDs* added,
                                           const WLXBundleIDs* modified);
    void applicationStoreProgressChanged(const std::string& bundle, double progress);
    void applicationStorePlaceholderInstalled(WLXUIWhirlexApplicationStore& store, const std::string& bundle);
    void applicationStorePlaceholderInstallFailed(const WLXBundleIDs& bundles);
    void updatePlaceholderIconForBundleIdentifier(const std::string& bundle);

    // Positions store.
    void storeUpdatedIconGraph(WLXIconPositionsStore& store, std::shared_ptr<WLXHexAppGraph> graph) override;
    void storeInitialSyncComplete(WLXIconPositionsStore& store, bool complete) override;

    // Device management's effective settings changed (its domain was synchronised with a change).
    void profileConnectionEffectiveSettingsChanged();
    bool deletionRestricted() const { return deletionRestricted_; }

    // Graph.
    std::shared_ptr<WLXHexAppGraph> loadApplicationGraph() override;
    std::vector<WLXUIWhirlexApplicationPtr> applications() const override;
    const std::shared_ptr<WLXHexAppGraph>& iconGraph() const { return iconGraph_; }
    const std::shared_ptr<WLXHexAppGraph>& targetIconGraph() const { return targetIconGraph_; }
    const std::shared_ptr<WLXIconPositionsStore>& iconPositionsStore() const { return iconPositionsStore_; }
    std::string sanitizeBundleIdentifier(const std::string& bundle) const;

    // Layout.
    void updateLayoutWithViewBounds();
    void updateLayoutWithNormalizedRadius() override;
    void updateLayoutAnimated(bool animated) override;
    void reduceMotionStatusDidChange();
    const std::shared_ptr<WLXInterpolatedHexLayout>& launcherLayout() const { return launcherLayout_; }
    const std::shared_ptr<WLXInterpolatedHexLayout>& warpedLauncherLayout() const { return warpedLauncherLayout_; }
    const std::shared_ptr<WLXInterpolatedHexLayout>& reducedMotionLauncherLayout() const {
        return reducedMotionLauncherLayout_;
    }
    const std::shared_ptr<WLXHexLayout>& editingLayout() const { return editingLayout_; }
    const std::shared_ptr<WLXTwoPhaseHexLayout>& universeLayout() const { return universeLayout_; }
    const std::shared_ptr<WLXOverviewHexLayout>& overviewHexLayout() const { return overviewHexLayout_; }
    const std::shared_ptr<WLXOverviewHexLayout>& keyframeOverviewHexLayout() const { return keyframeOverviewHexLayout_; }
    const std::shared_ptr<WLXSingularityLayout>& singularityLayout() const { return singularityLayout_; }
    const std::shared_ptr<WLXInterpolatedHexLayout>& singularityZoomLayout() const { return singularityZoomLayout_; }
    const std::shared_ptr<WLXLauncherViewSettingsObserver>& settingsObserver() const { return settingsObserver_; }
    const std::shared_ptr<PKCClockIconViewController>& clockIconViewController() const {
        return clockIconViewController_;
    }

    // Observers while visible.
    void beginObservingNotificationsWhileVisible();
    void endObservingNotificationsWhileVisible();
    bool isObservingNotifications() const { return isObservingNotifications_; }

    // Input: the crown, taps and edit mode (WLXLauncherViewControllerInput.cpp).
    static constexpr uint32_t kCrownButton = 1;
    // Example: button 1 with event type 2 reaches handleCrownPressed, and with type 3
    // handleCrownDoublePressed. Button 1 with type 1, or button 2 with type 2, reaches neither.
    static constexpr int kButtonEventPress = 2;
    static constexpr int kButtonEventDoublePress = 3;
    static constexpr int64_t kLaunchAppReasonTapped = 1;
    // Button 1 press and double press go to the crown handlers; anything else is not handled.
    bool handleButton(uint32_t buttons, int eventType, uint64_t firstDownTime, uint64_t lastUpTime) override;
    bool handleCrownPressed(uint64_t firstDownTime, uint64_t lastUpTime);
    bool handleCrownDoublePressed(uint64_t firstDownTime, uint64_t lastUpTime);
    // Crown rotation as the responder chain delivers it.
    bool crownRotated(const kestros::ui::CrownEvent& event) override;
    bool wheelChangedWithEvent(const kestros::ui::CrownEvent& event);
    void dispatchZoomNavigationRequest(const std::string& bundle, bool interactive);
    // Nil: the clock's node.
    void zoomToLauncherWithTarget(WLXHexAppNodePtr node);
    // Reads a flag stored apart from viewMode_, so the editing mode and this answer agree only as
    // long as the code that changes one also sees to the other.
    bool isEditing() const { return editing_; }
    // The launcher's view is on screen (in a window and not hidden): the crown is its.
    bool isInFront() const;
    void setEditing(bool editing, bool animated);
    void presentDeleteApplicationConfirmationController();
    std::string deleteApplicationWarningStringForNode(const WLXHexAppNodePtr& node) const;
    // Handlers of the visible-time notifications that end edit mode.
    void alertPresentedNotification(const kestros::notify::Notification& n);
    void backlightDidTurnOff();
    void windowDidResignKeyNotification(const kestros::notify::Notification& n);

private:
    // Takes the graph by non-const reference, so corrections land in the caller's object and are
    // seen by everyone who shares it.
    bool sanctifyIconGraph(WLXHexAppGraph& graph);
    void applyCorrection(bool* changed);
    void saveApplicationGraphAfterEditing();
    // Work with the result, not the argument: the signature leaves room for a different graph or
    // null.
    std::shared_ptr<WLXHexAppGraph> acceptedGraph(std::shared_ptr<WLXHexAppGraph> graph) const;
    // Being const, it can only return a choice. Storing it in launcherLayout_ is the caller's
    // step, and has to be repeated when the conditions behind the choice change.
    std::shared_ptr<WLXInterpolatedHexLayout> chooseLauncherLayout() const;
    std::shared_ptr<WLXTwoPhaseHexLayout> chooseUniverseLayout() const;
    // Static, so it cannot see deletionRestricted_. A decision that depends on both has to combine
    // them at the call.
    static bool removalForbidden();

    std::shared_ptr<PKCClockIconViewController> clockIconViewController_;
    std::shared_ptr<PKCClockViewController> clockViewController_;
    // All three share one type, so launcherLayout_ can point at either of the other two without a
    // copy, and a change made through it then shows in that variant as well.
    std::shared_ptr<WLXInterpolatedHexLayout> warpedLauncherLayout_, reducedMotionLauncherLayout_, launcherLayout_;
    std::shared_ptr<WLXHexLayout> editingLayout_;
    std::shared_ptr<WLXOverviewHexLayout> keyframeOverviewHexLayout_, overviewHexLayout_;
    std::shared_ptr<WLXTwoPhaseHexLayout> warpedUniverseLayout_, reducedMotionUniverseLayout_, universeLayout_;
    std::shared_ptr<WLXSingularityLayout> singularityLayout_;
    std::shared_ptr<WLXInterpolatedHexLayout> singularityZoomLayout_;
    // Two separate pointers that may refer to the same graph, in which case an edit through one is
    // visible through the other.
    std::shared_ptr<WLXHexAppGraph> iconGraph_, targetIconGraph_;
    std::shared_ptr<WLXIconPositionsStore> iconPositionsStore_;
    // A separate listener object, since the class does not itself derive from the store's listener
    // type.
    std::shared_ptr<WLXUIWhirlexApplicationStoreListener> storeListener_;
    bool isObservingNotifications_ = false;
    bool deletionRestricted_ = false;
    std::shared_ptr<WLXLauncherViewSettingsObserver> settingsObserver_;
    bool hasFakeApps_ = false;
    std::shared_ptr<WLXUIFieldOfIconsView> fieldOfIconsView_;
    float zoom_ = 0;
    int32_t viewMode_ = 0;
    // Weak, so a handler that owns this controller forms no ownership cycle with it.
    std::weak_ptr<WLXCrownInputEventHandler> crownInputHandler_;
    std::shared_ptr<WLXHexLayout> universeLayoutOverride_;
    bool editing_ = false;
    // Tokens of the observers that last only while the view is visible. They must be emptied when
    // observing ends, or the next appearance would add to stale ones.
    std::vector<kestros::notify::ObserverToken> visibleObservers_;
    kestros::notify::ObserverToken reduceMotionObserver_{};
    uint64_t reduceMotionSettingsObserver_ = 0;
    // Records whether the token above is live, so that token's starting value of 0 need not carry
    // that meaning.
    bool observingReduceMotionSettings_ = false;
    // Starts at -1, which keeps a token of 0 distinct from having no registration.
    int profileObserver_ = -1;
};

}  // namespace whirlex
