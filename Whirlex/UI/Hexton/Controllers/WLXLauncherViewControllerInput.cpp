// The launcher's answers to the user: taps on icons and empty hexes, the long press that starts
// edit mode, the crown's press, double press and rotation, and deleting an app. Whatever leaves
// the launcher is a request to the navigation handler.

#include <cmath>
#include <cstring>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Launch/Whirlex.h"
#include "Whirlex/UI/Hexton/Controllers/WLXAppDeleteConfirmationAlertItem.h"
#include "Whirlex/UI/Hexton/Controllers/WLXLauncherViewController.h"
#include "Whirlex/UI/Hexton/Layout/WLXInterpolatedHexLayout.h"
#include "Whirlex/UI/Hexton/Models/WLXLauncherLogging.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace ui = kestros::ui;
namespace plist = kestros::plist;

namespace {

constexpr double kEpsilon = 1.1920928955078125e-07;

std::shared_ptr<WLXUIWhirlexApplicationStore> appStore() { return WLXUIWhirlexApplicationStore::sharedInstance(); }

void sendRequest(const char* location, std::optional<plist::Value> userInfo) {
    WLXNavigationHandler::sharedInstance()->handleNavigationRequest(
        WLXNavigationRequest::navigationRequest(location, true, std::move(userInfo)));
}

// Touches that began before the crown acted end at once.
void cancelAllTouches() {
    if (auto app = Whirlex::sharedInstance()) app->cancelAllTouches();
}

// A zoom level between whole numbers: a zoom is running.
bool isMidZoom(float zoom) { return std::fabs(double(zoom) - std::trunc(double(zoom))) >= kEpsilon; }

// Replays the crown event once the running transaction (the zoom) has finished.
void deferCrownEvent(int eventType, uint64_t t1, uint64_t t2, const char* postingLog, const char* name) {
    std::string log = postingLog;
    auto t = WLXNavigationHandlerTransaction::transactionWithBlock([log, eventType, t1, t2] {
        WLXLOG(kWLXLauncherCrownLogCategory, 5, "{}", log);
        if (auto app = Whirlex::sharedInstance())
            app->postWLXButton(WLXLauncherViewController::kCrownButton, eventType, t1, t2);
    });
    if (auto ws = HDRSHLMainWorkspace::sharedInstance()) ws->executeOrAppendTransaction(t, name);
}

// The localised format with the app's name as its one argument.
std::string formatWithName(const std::string& format, const std::string& name) {
    std::string out = format;
    for (const char* placeholder : {"%1$@", "%@"})
        if (auto at = out.find(placeholder); at != std::string::npos) return out.replace(at, std::strlen(placeholder), name);
    return out;
}

}  // namespace

bool WLXLauncherViewController::isInFront() const {
    if (!isViewLoaded()) return false;
    auto v = const_cast<WLXLauncherViewController*>(this)->view();
    return v && v->window() && !v->isHidden();
}

// ---- taps ----

void WLXLauncherViewController::tappedIconWithBundleIdentifier(const std::string& bundle) {
    if (viewMode_ == WLXLauncherViewModeUniverse || viewMode_ == WLXLauncherViewModeSingularity) {
        zoomToLauncherWithTarget(iconGraph_->nodeWithBundleIdentifier(bundle));
    } else if (viewMode_ == WLXLauncherViewModeLauncher) {
        dispatchZoomNavigationRequest(sanitizeBundleIdentifier(bundle), false);
    } else {
        presentDeleteApplicationConfirmationController();
    }
}

void WLXLauncherViewController::tappedEmptyHex(WLX::Hex hex) {
    if (viewMode_ != WLXLauncherViewModeUniverse && viewMode_ != WLXLauncherViewModeSingularity) return;
    if (!fieldOfIconsView_) return;
    zoomToLauncherWithTarget(iconGraph_->nodeAtHex(fieldOfIconsView_->closestIconHexToHex(hex)));
}

void WLXLauncherViewController::handleLongPress() { setEditing(true, true); }

// ---- navigation requests ----

void WLXLauncherViewController::dispatchZoomNavigationRequest(const std::string& bundle, bool interactive) {
    if (bundle == kWLXClockBundleIdentifier) {
        sendRequest(WLXNavigationLocationClockFace,
                    plist::Value::dictionary({{WLXNavigationRequestInteractiveKey, plist::Value(interactive)}}));
        return;
    }
    auto store = appStore();
    if (store->isInstallingPlaceholder(bundle)) return;
    if (!HDRSHLApplicationsManager::sharedInstance().applicationInfoWithBundleIdentifier(bundle)) return;
    if (!store->applicationForBundleIdentifier(bundle)) {
        WLXLOG(kWLXLauncherErrorLogCategory, 3, "ERROR: could not find bundle: {} to launch from navigation request",
               bundle);
        return;
    }
    auto info = plist::Value::dictionary({{WLXNavigationRequestInteractiveKey, plist::Value(interactive)},
                                          {WLXNavigationRequestBundleIdentifierKey, plist::Value(bundle)},
                                          {WLXNavigationRequestLaunchAppReasonKey,
                                           plist::Value(uint64_t(kLaunchAppReasonTapped))}});
    kestros::wlx::WLXPIUsageMetering::logAppActivation(bundle, "tapped");
    sendRequest(WLXNavigationLocationApplication, std::move(info));
}

void WLXLauncherViewController::zoomToLauncherWithTarget(WLXHexAppNodePtr node) {
    if (!node) node = iconGraph_->nodeAtHex(WLX::Hex(0, 0));
    if (!node || !fieldOfIconsView_) return;
    launcherLayout_->setContentOffset(fieldOfIconsView_->contentOffsetToCenterHex(node->hex()));
    setUniverseContentOffsetUsingLauncherLayoutContentOffset();
    fieldOfIconsView_->setTargetBundleIdentifier(node->bundleIdentifier());
    auto info = plist::Value::dictionary({{WLXNavigationRequestStartKey, plist::Value(zoom_)},
                                          {WLXNavigationRequestEndKey, plist::Value(0.0)},
                                          {WLXNavigationRequestBundleIdentifierKey, plist::Value(node->bundleIdentifier())}});
    sendRequest(node->hex() != WLX::Hex(0, 0) ? WLXNavigationLocationApplication : WLXNavigationLocationClockFace,
                std::move(info));
}

// ---- the crown ----

bool WLXLauncherViewController::handleButton(uint32_t buttons, int eventType, uint64_t firstDownTime,
                                             uint64_t lastUpTime) {
    if (buttons != kCrownButton) return false;
    if (eventType == kButtonEventPress) return handleCrownPressed(firstDownTime, lastUpTime);
    if (eventType == kButtonEventDoublePress) return handleCrownDoublePressed(firstDownTime, lastUpTime);
    return false;
}

bool WLXLauncherViewController::handleCrownPressed(uint64_t t1, uint64_t t2) {
    cancelAllTouches();
    if (isMidZoom(zoom_)) {
        WLXLOG(kWLXLauncherCrownLogCategory, 5, "Crown tapped on app launcher, while mid zoom, queueing to do later");
        deferCrownEvent(kButtonEventPress, t1, t2, "Posting deferred crown tap", "crown tapped while zooming");
        return true;
    }
    if (isEditing()) {
        WLXLOG(kWLXLauncherCrownLogCategory, 5, "Crown tapped on app launcher, ending editing");
        setEditing(false, true);
        return true;
    }
    if (viewMode_ == WLXLauncherViewModeUniverse || viewMode_ == WLXLauncherViewModeSingularity) {
        WLXLOG(kWLXLauncherCrownLogCategory, 5, "Crown tapped on app launcher, animating to center clock");
        zoomToLauncherWithTarget(iconGraph_->nodeAtHex(WLX::Hex(0, 0)));
        return true;
    }
    bool offCentre = fieldOfIconsView_ && fieldOfIconsView_->centeredHex() != WLX::Hex(0, 0);
    auto ws = HDRSHLMainWorkspace::sharedInstance();
    if (ws && ws->isBusy() && std::fabs(double(zoom_) - 1.0) < kEpsilon && offCentre) {
        WLXLOG(kWLXLauncherCrownLogCategory, 5,
               "Crown pressed mid launch (after zoom to 1.0 finished but app did not finish launching yet), failing "
               "the launch tx to cancel it");
        ws->failCurrentTransactionAfterUserCanceledLaunch();
        sendRequest(WLXNavigationLocationAppLauncher, std::nullopt);
        return false;
    }
    WLXLOG(kWLXLauncherCrownLogCategory, 5, "Crown tapped on app launcher, {}zooming up to clock",
           offCentre ? "animating to center clock and then " : "");
    sendRequest(WLXNavigationLocationClockFace,
                plist::Value::dictionary({{WLXNavigationRequestCenterClockThenZoomKey, plist::Value(offCentre)}}));
    return true;
}

bool WLXLauncherViewController::handleCrownDoublePressed(uint64_t t1, uint64_t t2) {
    cancelAllTouches();
    if (isMidZoom(zoom_)) {
        WLXLOG(kWLXLauncherCrownLogCategory, 5,
               "Crown double tapped on app launcher, while mid zoom, queueing to do later");
        deferCrownEvent(kButtonEventDoublePress, t1, t2, "Posting deferred crown double tap",
                        "crown double tapped while zooming");
        return true;
    }
    if (!isEditing()) return false;
    setEditing(false, true);
    return true;
}

bool WLXLauncherViewController::crownRotated(const ui::CrownEvent& event) { return wheelChangedWithEvent(event); }

bool WLXLauncherViewController::wheelChangedWithEvent(const ui::CrownEvent& event) {
    if (isEditing()) return false;
    auto ws = HDRSHLMainWorkspace::sharedInstance();
    bool asked = false;
    if (!crownInputHandler() && !(ws && ws->isBusy()) && fieldOfIconsView_) {
        // Turning the crown zooms into the target icon: on the field, the one at the centre.
        if (viewMode_ == WLXLauncherViewModeLauncher) fieldOfIconsView_->setTargetHexToScrolledCenter();
        dispatchZoomNavigationRequest(sanitizeBundleIdentifier(fieldOfIconsView_->targetBundleIdentifier()), true);
        asked = true;
    }
    // The zoom transaction installs its sequencer as the handler when it begins.
    if (auto handler = crownInputHandler()) {
        handler->handleCrownInputEvent(event);
        return true;
    }
    return asked;
}

// ---- edit mode ----

void WLXLauncherViewController::setEditing(bool editing, bool animated) {
    if (editing == editing_) return;
    editing_ = editing;
    setViewMode(editing ? WLXLauncherViewModeEditing : WLXLauncherViewModeLauncher, animated);
    if (isViewLoaded()) view()->layer()->setTransform(ui::Transform3D::identity());
}

void WLXLauncherViewController::alertPresentedNotification(const kestros::notify::Notification& n) {
    if (!isEditing()) return;
    // The delete confirmation is part of editing.
    if (WLXAlertManager::exists())
        if (std::dynamic_pointer_cast<WLXAppDeleteConfirmationAlertItem>(
                WLXAlertManager::sharedInstance()->genericAlertItemForAlertViewController(n.object)))
            return;
    WLXLOG(kWLXLauncherArrangementLogCategory, 5, "alertPresentedNotification ending editing");
    setEditing(false, true);
}

void WLXLauncherViewController::backlightDidTurnOff() {
    if (!isEditing()) return;
    WLXLOG(kWLXLauncherArrangementLogCategory, 5, "backlight off, ending editing");
    setEditing(false, false);
}

void WLXLauncherViewController::windowDidResignKeyNotification(const kestros::notify::Notification& n) {
    if (!isEditing() || !isViewLoaded()) return;
    auto window = view()->window();
    if (!window || n.object != window.get()) return;
    // The alert window takes the key window to show the delete confirmation, which is part of editing.
    if (WLXAlertManager::exists())
        for (const auto& alert : WLXAlertManager::sharedInstance()->activeAlerts())
            if (std::dynamic_pointer_cast<WLXAppDeleteConfirmationAlertItem>(alert.item)) return;
    WLXLOG(kWLXLauncherArrangementLogCategory, 5, "windowDidResignKeyNotification ending editing");
    setEditing(false, true);
}

// ---- deletion ----

void WLXLauncherViewController::presentDeleteApplicationConfirmationController() {
    auto node = fieldOfIconsView_ ? fieldOfIconsView_->lastTouchedNode() : nullptr;
    if (!node || !isEditing() || !targetCanBeDeleted(node)) return;
    auto app = HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(node->bundleIdentifier());
    auto item = std::make_shared<WLXAppDeleteConfirmationAlertItem>(app, deleteApplicationWarningStringForNode(node));
    WLXGenericAlertProvider::sharedGenericAlertProvider();
    WLXGenericAlertProvider::presentAlertItem(item, "", true);
}

std::string WLXLauncherViewController::deleteApplicationWarningStringForNode(const WLXHexAppNodePtr& node) const {
    std::string name;
    if (node) {
        if (auto app = HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(node->bundleIdentifier()))
            name = app->presentationName();
        else
            name = appStore()->displayNameForPlaceholder(node->bundleIdentifier()).value_or("");
    }
    std::string format;
    if (auto b = kestros::bundle::Bundle::main()) {
        format = b->localizedString("DELETE_WARNING_LABEL", {}, "General");
        if (format == "DELETE_WARNING_LABEL") format.clear();  // the table lacks it: the empty default
    }
    return formatWithName(format, name);
}

}  // namespace whirlex
