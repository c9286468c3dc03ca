#pragma once

// What a mode of the map chrome is: one screen of the app (map browsing, a list, a place card,
// guidance). The chrome keeps modes on a stack and tells the top one when it becomes current and
// when it stops; everything optional here has the default the chrome relies on when a mode does
// not override it.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kestros/maps/MapAnnotation.h"
#include "kestros/maps/MapView.h"
#include "kestros/maps/MapViewDelegate.h"
#include "kestros/plist/Value.h"
#include "kestros/ui/View.h"
#include "kestros/ui/ViewController.h"

namespace peltomaps {

class ChromeViewController;
class PeltoChromeViewController;
class GroupAnimation;

// The views a mode reaches through the chrome while it is current.
class MapsChromeViews {
public:
    virtual ~MapsChromeViews() = default;
    // Both load the chrome's root view first when needed; none while the chrome is suppressed.
    virtual std::shared_ptr<kestros::maps::MapView> mapView() = 0;
    virtual kestros::ui::ViewPtr containingView() = 0;
};

class ChromeModeController : public std::enable_shared_from_this<ChromeModeController> {
public:
    virtual ~ChromeModeController() = default;

    // state: the view state saved when the mode last stopped being current (none the first time);
    // fromMode: the mode current before, if any.
    virtual void becomeCurrentModeWithViews(MapsChromeViews& views, bool animated,
                                            const std::optional<kestros::plist::Value>& state,
                                            const std::shared_ptr<ChromeModeController>& fromMode) = 0;
    virtual void resignCurrentModeAnimated(bool animated, const std::shared_ptr<ChromeModeController>& toMode) = 0;

    // The chrome that holds the mode; it does not own the chrome.
    ChromeViewController* chromeViewController() const { return chrome_; }
    virtual void setChromeViewController(ChromeViewController* chrome) { chrome_ = chrome; }

    // Optional members. hasViewState() false: nothing is saved when the mode stops being current.
    virtual bool hasViewState() const { return false; }
    virtual kestros::plist::Value viewState() { return kestros::plist::Value(); }
    virtual bool popsWhenSuppressed() const { return false; }
    virtual void willPopForSuppression() {}
    virtual void modeWillAppear(bool) {}
    virtual void modeDidAppear(bool) {}
    virtual void modeWillDisappear(bool) {}
    virtual void modeDidDisappear(bool) {}
    virtual bool implementsLayoutForUnobscuredBoundsChange() const { return false; }
    virtual void layoutForUnobscuredBoundsChange() {}
    virtual void willRemoveFromChromeViewController() {}
    virtual void didRemoveFromChromeViewController() {}
    // The object that hears the shared map view's delegate callbacks while this mode is current:
    // the mode itself unless it says otherwise (a mode that is not a delegate answers none).
    virtual kestros::maps::MapViewDelegate* mapViewDelegate() { return dynamic_cast<kestros::maps::MapViewDelegate*>(this); }
    virtual void willProvideAnnotationView(const kestros::maps::AnnotationViewPtr&, const kestros::maps::AnnotationPtr&) {}
    virtual bool implementsWillProvideAnnotationView() const { return false; }
    virtual void chromeDidBecomeSuppressed() {}

    // Audio, top-bar and control-bar members that no chrome of this app calls.
    virtual bool needsAudioControl() const { return false; }
    virtual void didShowAudioSettings() {}
    virtual void didHideAudioSettings() {}
    virtual void didPickRouteForAudioSetting() {}
    virtual void didUpdateHFPPreferenceForAudioSetting(bool) {}
    virtual bool shouldSlideTopBar() const { return false; }
    virtual float hiddenTopMargin() const { return 0; }
    virtual void animateBarsToCurrentStateWithAnimation(const std::shared_ptr<GroupAnimation>&) {}
    virtual bool hidesControlBar() const { return false; }

    // For logs and descriptions: "<className: 0x...>".
    virtual std::string className() const { return "ChromeModeController"; }
    virtual std::string description() const;

    // Storage other objects attach to the mode, each under a key of its own (the address of a
    // private object of theirs), kept as long as the mode.
    std::shared_ptr<void> attachedObject(const void* key) const;
    // None removes the entry.
    void setAttachedObject(const void* key, std::shared_ptr<void> value);

private:
    ChromeViewController* chrome_ = nullptr;
    std::map<const void*, std::shared_ptr<void>> attachedObjects_;
};
using ChromeModePtr = std::shared_ptr<ChromeModeController>;

// An object that animates one page transition of the wrist chrome's navigation controller.
class AnimatedTransitioning;
using AnimatedTransitioningPtr = std::shared_ptr<AnimatedTransitioning>;

// A mode of the wrist chrome: it brings its own page.
class PeltoChromeModeController : public ChromeModeController {
public:
    virtual kestros::ui::ViewControllerPtr viewController() = 0;
    // The shared map view is visible under the page.
    virtual bool showsMapView() const = 0;
    // The platform's page transitions and its interactive back swipe.
    virtual bool usesDefaultTransitions() const { return true; }
    virtual AnimatedTransitioningPtr pushTransitionController() { return nullptr; }
    virtual AnimatedTransitioningPtr popTransitionController() { return nullptr; }

    // The chrome as the wrist chrome, when it is one.
    PeltoChromeViewController* peltoChromeViewController() const;
    std::string className() const override { return "PeltoChromeModeController"; }
};
using PeltoChromeModePtr = std::shared_ptr<PeltoChromeModeController>;

}  // namespace peltomaps
