#pragma once

// The chrome the maps app runs on. Each mode brings its own page; the chrome keeps a navigation
// controller of those pages in step with its mode stack, so that every mode change is also a
// push, pop or rearrangement of pages, with the toolkit's page transitions or the mode's own. It
// shows the shared map view behind the pages, hides it for modes without the map, and carries a
// picture of the map with the page that owns it while the pages move. While the app is in the
// background nothing animates. It owns the pins and the route line of the map.
//
// Invariant: outside a running page transition, the navigation controller's pages are the stack
// items' pages, bottom first (during an interactive back swipe the navigation controller runs
// ahead until the finger lets go).

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "PeltoMaps/Chrome/ChromeModeController.h"
#include "PeltoMaps/Chrome/ChromeViewController.h"
#include "PeltoMaps/Wrist/AnimatedTransitioning.h"
#include "PeltoMaps/Wrist/PassThroughViewController.h"
#include "PeltoMaps/Wrist/PeltoPinsManager.h"
#include "PeltoMaps/Wrist/PeltoRouteAnnotationManager.h"
#include "kestros/ui/Gesture.h"
#include "kestros/ui/NavigationController.h"

namespace peltomaps {

// A stack item that remembers the page its mode had when it was set.
class PeltoChromeViewItem : public MapsChromeViewItem {
public:
    // Also takes the mode's page now; the item keeps it even if the mode later answers another.
    static std::shared_ptr<PeltoChromeViewItem> create() { return std::make_shared<PeltoChromeViewItem>(); }
    void setMode(ChromeModePtr mode) override;
    const kestros::ui::ViewControllerPtr& viewController() const { return viewController_; }
    std::string className() const override { return "PeltoChromeViewItem"; }
    std::shared_ptr<PeltoChromeModeController> peltoMode() const;

private:
    kestros::ui::ViewControllerPtr viewController_;
};
using PeltoChromeViewItemPtr = std::shared_ptr<PeltoChromeViewItem>;

// One change that asked for a page animation of its own (or none: the usual choice).
struct PeltoChromeTransitionContext {
    PeltoChromeViewItemPtr toItem;
    PeltoChromeViewItemPtr fromItem;
    AnimatedTransitioningPtr customTransition;
    // "%@ <-> %@ (transition: %@)": from item, to item, transition.
    std::string description() const;
};
using PeltoChromeTransitionContextPtr = std::shared_ptr<PeltoChromeTransitionContext>;

// The facility the chrome's transition steps are logged to (informational level).
inline constexpr char kPeltoChromeTransitionsLogFacility[] = "PeltoChromeTransitions";

// Whether the app is in the background: the maps app's application object answers it (no when
// the process has none).
bool peltoAppIsInBackground();

class PeltoChromeViewController : public ChromeViewController, public kestros::ui::NavigationControllerDelegate {
public:
    static std::shared_ptr<PeltoChromeViewController> create();
    ~PeltoChromeViewController() override;

    // Stack operations. The forms with a transition object always ask for animation.
    void pushMode(const ChromeModePtr& mode, bool animated) override;
    void pushMode(const ChromeModePtr& mode, const AnimatedTransitioningPtr& transition);
    void popModeAnimated(bool animated) override;
    void popModeAnimated(bool animated, std::function<void()> completion);
    void popModeWithTransition(const AnimatedTransitioningPtr& transition);
    void popModeWithTransition(const AnimatedTransitioningPtr& transition, std::function<void()> completion);
    void popToRootModeAnimated(bool animated) override;
    void popToRootModeWithTransition(const AnimatedTransitioningPtr& transition);
    void popToMode(const ChromeModePtr& mode, bool animated) override;
    void popToMode(const ChromeModePtr& mode, const AnimatedTransitioningPtr& transition);
    void replaceTopModeWithMode(const ChromeModePtr& mode, bool animated) override;
    void replaceTopModeWithMode(const ChromeModePtr& mode, const AnimatedTransitioningPtr& transition);
    void replaceMode(const ChromeModePtr& oldMode, const ChromeModePtr& newMode, bool animated) override;
    void replaceMode(const ChromeModePtr& oldMode, const ChromeModePtr& newMode, const AnimatedTransitioningPtr& transition);
    void removeMode(const ChromeModePtr& mode, bool animated) override;
    void removeMode(const ChromeModePtr& mode, const AnimatedTransitioningPtr& transition);
    // Always asks for animation, whatever the flag says.
    void insertModeAboveMode(const ChromeModePtr& mode, const ChromeModePtr& aboveMode, bool animated) override;
    void insertModeAboveMode(const ChromeModePtr& mode, const ChromeModePtr& aboveMode,
                             const AnimatedTransitioningPtr& transition);
    void setModes(const std::vector<ChromeModePtr>& modes, bool animated) override;
    void setModes(const std::vector<ChromeModePtr>& modes, const AnimatedTransitioningPtr& transition);
    // Drops every mode above the lowest one that matches (a subclass counts), then pushes mode
    // when given; without a match the whole stack stays and mode goes on top.
    void popToFirstModeOfClass(const std::function<bool(const ChromeModeController&)>& isOfClass,
                               const ChromeModePtr& pushMode, bool animated);
    template <class T>
    void popToFirstModeOfClass(const ChromeModePtr& pushMode, bool animated) {
        popToFirstModeOfClass([](const ChromeModeController& m) { return dynamic_cast<const T*>(&m) != nullptr; },
                              pushMode, animated);
    }

    // Queries.
    bool containsMode(const ChromeModePtr& mode) const;
    // Only modes whose class is exactly that class (not subclasses).
    bool containsModeOfClass(const std::type_info& type) const;
    template <class T>
    bool containsModeOfClass() const { return containsModeOfClass(typeid(T)); }
    kestros::ui::ViewControllerPtr topViewController() const;
    const std::shared_ptr<kestros::ui::NavigationController>& navController() const { return navController_; }
    std::shared_ptr<PeltoChromeModeController> topPeltoMode() const;
    const PeltoPinsManagerPtr& pinsManager() const { return pinsManager_; }
    const std::shared_ptr<PeltoRouteAnnotationManager>& routeManager() const { return routeManager_; }
    // The map view: touches on the empty parts of pages go there.
    kestros::ui::ViewPtr passThroughView();
    // Always now (absolute time).
    std::optional<double> enteredForegroundDate() const override;
    // The transitions recorded and not yet used (for inspection).
    const std::vector<PeltoChromeTransitionContextPtr>& transitionContexts() const { return transitionContexts_; }
    // The picture of the map that moves with a page, while one does.
    const kestros::ui::ViewPtr& mapSnapshotView() const { return snapshotView_; }

    // Hook: sent before a pop that includes the navigation controller.
    virtual void willPopMode(const ChromeModePtr& mode) {}

    // Navigation controller delegate.
    kestros::ui::AnimatedTransitioningPtr animationControllerForOperation(
        kestros::ui::NavigationController& nav, kestros::ui::NavigationOperation op,
        const kestros::ui::ViewControllerPtr& from, const kestros::ui::ViewControllerPtr& to) override;
    void willShowViewController(kestros::ui::NavigationController& nav, const kestros::ui::ViewControllerPtr& vc,
                                bool animated) override;
    bool shouldUseBuiltinInteractionController(kestros::ui::NavigationController& nav) override;

    // Overrides of the base chrome.
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void layoutForUnobscuredBoundsChange() override;
    void setMapView(const std::shared_ptr<kestros::maps::MapView>& mapView) override;
    // Animated: the base's (limited to the map's size); not animated: stored as given and applied
    // at once for the top mode. Both argument orders take this rule.
    void setMapEdgeInsets(const kestros::ui::EdgeInsets& insets, const ChromeModePtr& mode, bool animated);
    void setMapEdgeInsets(const kestros::ui::EdgeInsets& insets, bool animated, const ChromeModePtr& mode) override {
        setMapEdgeInsets(insets, mode, animated);
    }
    using ChromeViewController::setMapEdgeInsets;
    kestros::maps::AnnotationViewPtr viewForAnnotation(kestros::maps::MapView& mapView,
                                                       const kestros::maps::AnnotationPtr& annotation) override;
    std::shared_ptr<kestros::maps::OverlayRenderer> painterForVectorOverlay(kestros::maps::MapView& mapView,
                                                                            const kestros::maps::OverlayPtr& overlay) override;
    MapsChromeViewItemPtr makeChromeViewItem() const override;
    std::string className() const override { return "PeltoChromeViewController"; }

    PeltoChromeViewController();

    // Hooks of the base chrome, logged.
    void stackWillChangeByMovingToItem(const MapsChromeViewItemPtr& toItem, const MapsChromeViewItemPtr& fromItem) override;
    void stackDidChangeByMovingToItem(const MapsChromeViewItemPtr& toItem, const MapsChromeViewItemPtr& fromItem) override;
    void currentModeWillChangeByMovingToItem(const MapsChromeViewItemPtr& toItem, const MapsChromeViewItemPtr& fromItem,
                                             bool animated) override;
    void currentModeDidChangeByMovingToItem(const MapsChromeViewItemPtr& toItem, const MapsChromeViewItemPtr& fromItem,
                                            bool animated) override;

private:
    void pushMode(const ChromeModePtr& mode, const AnimatedTransitioningPtr& transition, bool animated);
    void popModeIncludeNavController(bool includeNav, const AnimatedTransitioningPtr& transition, bool animated,
                                     std::function<void()> completion);
    void popToRootMode(const AnimatedTransitioningPtr& transition, bool animated);
    void popToMode(const ChromeModePtr& mode, const AnimatedTransitioningPtr& transition, bool animated);
    void replaceTopMode(const ChromeModePtr& mode, const AnimatedTransitioningPtr& transition, bool animated);
    void replaceMode(const ChromeModePtr& oldMode, const ChromeModePtr& newMode,
                     const AnimatedTransitioningPtr& transition, bool animated);
    void removeMode(const ChromeModePtr& mode, const AnimatedTransitioningPtr& transition, bool animated);
    void insertModeAboveMode(const ChromeModePtr& mode, const ChromeModePtr& aboveMode,
                             const AnimatedTransitioningPtr& transition, bool animated);
    void setModes(const std::vector<ChromeModePtr>& modes, const AnimatedTransitioningPtr& transition, bool animated);

    // The requested flag and not in the background; runs the navigation part as the rule says.
    bool effectiveAnimated(bool requested) const;
    void runNavigationChange(bool background, const std::function<void()>& change);
    void recordContext(bool effective, const MapsChromeViewItemPtr& from, const MapsChromeViewItemPtr& to,
                       const AnimatedTransitioningPtr& transition);
    PeltoChromeTransitionContextPtr findContext(const kestros::ui::ViewControllerPtr& from,
                                                const kestros::ui::ViewControllerPtr& to) const;
    PeltoChromeViewItemPtr itemHoldingViewController(const kestros::ui::ViewControllerPtr& vc) const;
    PeltoChromeViewItemPtr peltoItemForMode(const ChromeModePtr& mode) const;
    std::vector<kestros::ui::ViewControllerPtr> navViewControllers() const;
    void setNavViewControllers(std::vector<kestros::ui::ViewControllerPtr> vcs, bool animated);
    void interactivePopEnded(bool cancelled);
    void updateMapHiddenForTopMode();

    std::shared_ptr<kestros::ui::NavigationController> navController_;
    std::vector<PeltoChromeTransitionContextPtr> transitionContexts_;
    PeltoPinsManagerPtr pinsManager_;
    std::shared_ptr<PeltoRouteAnnotationManager> routeManager_;
    kestros::ui::ViewPtr snapshotView_;
};
using PeltoChromeViewControllerPtr = std::shared_ptr<PeltoChromeViewController>;

// A screen-edge pan that runs beside every other recogniser: it neither yields to nor stops any.
class PeltoAlwaysWorksEdgePanRecognizer : public kestros::ui::ScreenEdgePanGestureRecognizer {
public:
    bool canBePreventedByGestureRecognizer(const kestros::ui::GestureRecognizer&) const override { return false; }
    bool canPreventGestureRecognizer(const kestros::ui::GestureRecognizer&) const override { return false; }
};

}  // namespace peltomaps
