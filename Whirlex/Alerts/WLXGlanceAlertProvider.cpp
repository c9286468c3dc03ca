/*
 * Shows a glance as an alert and answers the UI triggers that ask for one. A request by bundle or
 * VantleKit identifier is first resolved to a glance identifier; the glance server then delivers a
 * controller, which is wrapped in an alert view controller and handed to the alert manager. Alerts
 * that were accepted are kept in a map under the requested identifier, which is how a later
 * dismissal finds them. When an alert deactivates, it returns the glance's controller and tells
 * the provider, which drops the entry. Server replies are moved to the main queue before they
 * touch the map or any view.
 */
#include "Whirlex/Alerts/WLXGlanceAlertProvider.h"

#include <fmt/format.h>

#include <mutex>

#include "Whirlex/Glances/WLXGlance.h"
#include "Whirlex/Glances/WLXGlanceManager.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/UITriggers/WLXUIUITriggerController.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Renderer.h"
#include "kestros/wlx/GlanceSettingsStore.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSGlanceService.h"

namespace whirlex {

namespace ui = kestros::ui;
namespace wlx = kestros::wlx;
using kestros::dispatch::Queue;

// --- policy

bool GlanceAlertPolicy::hasPresentationRuleForExistingAlertItem(const ui::WUISAlertItem& existing,
                                                                const ui::WUISAlertItem& incoming) const {
    // One glance on either side is enough for this policy to speak; a pair of other alerts is left
    // unspecified.
    return existing.identifier() == kWLXGlanceAlertServiceName || incoming.identifier() == kWLXGlanceAlertServiceName;
}

int GlanceAlertPolicy::presentationRuleForExistingAlertItem(const ui::WUISAlertItem& existing,
                                                            const ui::WUISAlertItem& incoming) {
    if (!hasPresentationRuleForExistingAlertItem(existing, incoming)) return ui::WUISAlertPresentationRuleUnspecified;
    // The incoming side decides, also when both are glances. A glance arriving over any alert
    // displaces it, so a second glance replaces the first; another kind of alert arriving over a
    // glance goes above it and leaves the glance in place.
    return incoming.identifier() == kWLXGlanceAlertServiceName ? ui::WUISAlertPresentationRuleDisplace
                                                               : ui::WUISAlertPresentationRuleAbove;
}

// --- view controller

WLXGlanceAlertViewController::WLXGlanceAlertViewController(WUISGlanceControllerPtr glanceController)
    : WUISAlertViewController(kWLXGlanceAlertServiceName, 0), glanceController_(std::move(glanceController)) {
    // The assertion is kept as a member, so it is held for as long as this controller lives and
    // not just while its view is shown.
    policyAssertion_ = WLXAlertManager::sharedInstance()->policyAssertionForPolicy(std::make_shared<GlanceAlertPolicy>());
}

void WLXGlanceAlertViewController::viewDidLoad() {
    WUISAlertViewController::viewDidLoad();
    auto v = view();
    const auto bounds = v->bounds();
    // The order of adding sets the layers: the background lies at the bottom of the container and
    // the glance's view above it. On deactivation a still image is added to the same container, on
    // top of both.
    container_ = ui::View::create(bounds);
    container_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    v->addSubview(container_);
    auto background = ui::WUISAlertBackgroundView::create(bounds);
    background->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    container_->addSubview(background);
    auto glanceVC = glanceController_ ? glanceController_->viewController() : nullptr;
    // Without a glance view controller the alert keeps its plain background, and
    // `glanceViewController_` stays empty, which makes `deactivate` skip the still image.
    if (!glanceVC) return;
    glanceViewController_ = glanceVC;
    addChildViewController(glanceVC);
    auto glanceView = glanceVC->view();
    glanceView->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    glanceView->setFrame(bounds);
    container_->addSubview(glanceView);
    glanceVC->didMoveToParentViewController(shared());
}

ui::WUISAlertAnimatorPtr WLXGlanceAlertViewController::animationControllerForPresentation() {
    auto animator = std::make_shared<ui::WUISAlertFadeAnimator>();
    // Weak, so that a running animation doesn't keep the alert alive; if the alert is gone when
    // the fade ends, nobody is told.
    std::weak_ptr<WLXGlanceAlertViewController> weak = std::static_pointer_cast<WLXGlanceAlertViewController>(shared());
    // The handler ignores its flag, so the glance is told it has settled whichever value the
    // animator reports. Only a glance service view controller gets the message; other kinds are
    // passed over.
    animator->setCompletionHandler([weak](bool) {
        auto self = weak.lock();
        if (!self) return;
        if (auto glanceVC = std::dynamic_pointer_cast<WUISGlanceServiceViewController>(self->glanceViewController_))
            glanceVC->glanceDidSettle();
    });
    return animator;
}

void WLXGlanceAlertViewController::deactivate() {
    WUISAlertViewController::deactivate();
    // The glance's controller goes back to its hosting at once; a still image keeps the alert
    // showing the glance while it leaves.
    if (glanceViewController_ && glanceViewController_->isViewLoaded() && container_) {
        // The picture has to be taken before `glanceController_->deactivate()` below, while the
        // glance's view is still in place. If rendering yields no surface, the alert leaves
        // without a still image and the remaining steps run all the same.
        auto glanceView = glanceViewController_->view();
        ui::RenderOptions options;
        options.presentation = false;
        if (auto surface = ui::renderView(*glanceView, options)) {
            auto snapshot = ui::ImageView::create(ui::Image::fromSurface(std::move(*surface), options.scale));
            // Both views are children of the container, so the frame can be copied without
            // conversion.
            snapshot->setFrame(glanceView->frame());
            snapshot->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
            container_->addSubview(snapshot);
        }
    }
    if (glanceController_) glanceController_->deactivate();
    // Kept last: the provider answers by erasing its map entry, and that entry owns a reference to
    // this controller.
    if (auto d = delegate()) d->glanceAlertViewControllerDidDeactivate(*this);
}

// --- provider

std::shared_ptr<WLXGlanceAlertProvider> WLXGlanceAlertProvider::sharedGlanceAlertProvider() {
    static std::mutex m;
    static std::shared_ptr<WLXGlanceAlertProvider> shared;
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            // Declared before the lock, so it is destroyed after it: the provider's destructor
            // then runs with the mutex released and may safely reach code that takes it again.
            std::shared_ptr<WLXGlanceAlertProvider> gone;
            std::lock_guard lock(m);
            gone.swap(shared);
        });
    });
    std::shared_ptr<WLXGlanceAlertProvider> made;
    {
        std::lock_guard lock(m);
        if (shared) return shared;
        shared = made = std::make_shared<WLXGlanceAlertProvider>();
    }
    // From here on the mutex is free, so code run by the registration may ask for the shared
    // provider and gets the one just stored.
    WLXNoteComponentCreated("WLXGlanceAlertProvider");
    made->registerUITriggers();
    return made;
}

void WLXGlanceAlertProvider::registerUITriggers() {
    // The registry answers once the shell's trigger controller exists.
    WLXUIUITriggerController::sharedInstance();
    auto registration = wlx::WLXSUITriggerRegistration::sharedInstance();
    // With no registry there are no triggers; the provider can still be called directly.
    if (!registration) return;
    auto self = std::dynamic_pointer_cast<WLXGlanceAlertProvider>(shared_from_this());
    registration->addUIProvider(
        self, kWLXShowGlanceTriggerName,
        fmt::format("[{} = id (fully resolved glance identifier)] or [{} = id (bundle ID of app containing glance, e.g. "
                    "com.quillon.PeltoMusic)]",
                    kWLXGlanceTriggerGlanceIDKey, kWLXGlanceTriggerBundleIDKey));
    registration->addUIProvider(self, kWLXDismissGlanceTriggerName,
                                fmt::format("{} = vantleKitIdentifier", kWLXGlanceTriggerVantleKitIDKey));
}

kestros::Error WLXGlanceAlertProvider::glanceError(const std::string& message) {
    return kestros::Error(kWLXGlanceAlertErrorDomain, kWLXGlanceAlertErrorCode, message);
}

namespace {
// Defers the completion to a later turn of the main queue, even when the caller is already on it,
// so an early failure never calls back before the requesting method has returned. An empty
// completion is accepted.
void completeOnMain(WLXGlanceAlertProvider::Completion completion, bool ok, std::optional<kestros::Error> error) {
    Queue::main()->async([completion = std::move(completion), ok, error = std::move(error)] {
        if (completion) completion(ok, error);
    });
}
}  // namespace

void WLXGlanceAlertProvider::showGlanceWithGlanceID(const std::string& glanceID, Completion completion) {
    auto server = WUISGlanceManager::sharedInstance().server();
    if (!server) {
        completeOnMain(std::move(completion), false,
                       glanceError(fmt::format("No glance manager to load glance {}", glanceID)));
        return;
    }
    std::weak_ptr<WLXGlanceAlertProvider> weak = std::dynamic_pointer_cast<WLXGlanceAlertProvider>(shared_from_this());
    // The request only starts here; success or failure is known once the controller has arrived
    // and the alert manager has answered.
    server->requestGlanceControllerForIdentifier(
        glanceID, kWLXGlanceAlertRequester,
        [weak, glanceID, completion](WUISGlanceControllerPtr controller, std::optional<kestros::Error> error) {
            // The reply may come on another queue, while everything from here on uses views and
            // `alertMap_`, which belong to the main queue.
            Queue::main()->async([weak, glanceID, completion, controller, error] {
                auto self = weak.lock();
                if (!self || !controller) {
                    // A controller that arrives after the provider has gone has no alert to own
                    // it, so it is deactivated here. When none arrived, the server's own error is
                    // passed on as it is, and it may be empty.
                    if (controller) controller->deactivate();
                    if (completion) completion(false, error);
                    return;
                }
                self->presentGlanceController(glanceID, controller, completion);
            });
        });
}

// Runs on the main queue with a controller that its caller has found to be non-null; it is
// dereferenced at once.
void WLXGlanceAlertProvider::presentGlanceController(const std::string& glanceID, WUISGlanceControllerPtr controller,
                                                     Completion completion) {
    auto self = std::dynamic_pointer_cast<WLXGlanceAlertProvider>(shared_from_this());
    // App-launch requests of the glance come to this provider.
    if (auto glanceVC = std::dynamic_pointer_cast<WUISGlanceServiceViewController>(controller->viewController());
        glanceVC && (glanceVC->answeredOperations() & WUISGlanceServiceViewController::kDelegate))
        glanceVC->setDelegate(self);
    auto alert = ui::makeViewController<WLXGlanceAlertViewController>(controller);
    // The glance the alert shows, so that its going takes its entry out of the map.
    if (auto bridge = std::dynamic_pointer_cast<WLXGlanceHostBridge>(controller); bridge && bridge->glanceHostManager())
        alert->setGlance(bridge->glanceHostManager()->glance());
    alert->setDelegate(self);
    // With no delegate the result counts as none, which leads to the same failure path as a
    // refusal by the manager.
    auto delegate = alertProviderDelegate();
    const int result = delegate ? delegate->alertProviderRequestActivate(this, alert, true) : ui::WUISAlertActivationResultNone;
    if (result == ui::WUISAlertActivationResultPresentable || result == ui::WUISAlertActivationResultTopmost) {
        // Entered only after the manager has accepted the alert. A second request for the same
        // identifier overwrites the entry, so the map holds the newest alert for each glance.
        alertMap_[glanceID] = alert;
        if (completion) completion(true, std::nullopt);
        return;
    }
    // A refused alert already owns the glance's controller. Taking the alert down, through the
    // manager or directly, is what hands that controller back; it isn't animated, as nothing was
    // accepted for display.
    if (delegate) delegate->alertProviderRequestDeactivate(this, alert, false);
    else alert->deactivate();
    if (completion)
        completion(false, glanceError(fmt::format("Alert manager failed to display glance {} with result {}", glanceID, result)));
}

void WLXGlanceAlertProvider::showGlanceWithBundleID(const std::string& bundleID, Completion completion) {
    auto server = WUISGlanceManager::sharedInstance().server();
    // Copies the bundle identifier, because the closure is used again in the server's reply, after
    // this call has returned. A missing server gives the same error as an unknown bundle.
    auto notFound = [bundleID] { return glanceError(fmt::format("Could not find a glanceIdentifier for bundleID {}", bundleID)); };
    if (!server) {
        completeOnMain(std::move(completion), false, notFound());
        return;
    }
    std::weak_ptr<WLXGlanceAlertProvider> weak = std::dynamic_pointer_cast<WLXGlanceAlertProvider>(shared_from_this());
    server->requestGlanceIdentifierForBundleIdentifier(
        bundleID, [weak, completion, notFound](std::optional<std::string> glanceID) {
            auto self = weak.lock();
            if (!self) return;
            if (!glanceID) {
                completeOnMain(completion, false, notFound());
                return;
            }
            // From here the request is the same as one made by glance identifier, and the alert is
            // stored under the resolved identifier, not under the bundle's.
            self->showGlanceWithGlanceID(*glanceID, completion);
        });
}

void WLXGlanceAlertProvider::displayGlanceWithVantleKitIdentifier(const std::string& identifier, Completion completion) {
    auto definition = wlx::GlanceSettingsStore::sharedInstance().definitionForAppGlanceIdentifier(identifier);
    if (!definition) {
        completeOnMain(std::move(completion), false,
                       glanceError(fmt::format("Could not find glance for VantleKit identifier {}", identifier)));
        return;
    }
    // The definition's glance identifier becomes the map key. Dismissal looks up the same
    // definition, so both arrive at the same key.
    showGlanceWithGlanceID(definition->glanceIdentifier, std::move(completion));
}

void WLXGlanceAlertProvider::dismissGlanceWithVantleKitIdentifier(const std::string& identifier) {
    auto definition = wlx::GlanceSettingsStore::sharedInstance().definitionForAppGlanceIdentifier(identifier);
    if (!definition) return;
    std::weak_ptr<WLXGlanceAlertProvider> weak = std::dynamic_pointer_cast<WLXGlanceAlertProvider>(shared_from_this());
    // The settings are read on the caller's queue, but the map only on the main one. The
    // identifier is copied into the block because `definition` ends with this call.
    Queue::main()->async([weak, glanceID = definition->glanceIdentifier] {
        auto self = weak.lock();
        if (!self) return;
        auto it = self->alertMap_.find(glanceID);
        if (it == self->alertMap_.end()) return;
        // A copy of the pointer, since deactivation can erase the entry while the request is still
        // running and would leave `it` invalid.
        auto alert = it->second;
        if (auto d = self->alertProviderDelegate()) d->alertProviderRequestDeactivate(self.get(), alert, true);
    });
}

void WLXGlanceAlertProvider::requestUITrigger(wlx::WLXSUITriggerRegistration&, const std::string& name,
                                              const std::optional<kestros::plist::Value>& dictionary, int64_t,
                                              wlx::WLXSUIProvider::Completion completion) {
    // Turns the provider's error into the plain text that the trigger interface expects. A failure
    // that carries no error stays without text.
    auto adapted = [completion](bool ok, std::optional<kestros::Error> error) {
        if (!completion) return;
        completion(ok, error ? std::optional<std::string>(error->localizedDescription()) : std::nullopt);
    };
    // A missing payload, or one that isn't a dictionary, reads as having no keys, so such a
    // request ends at the missing-key answer below.
    auto get = [&](const char* key) -> std::optional<std::string> {
        if (!dictionary || !dictionary->isDictionary()) return std::nullopt;
        return dictionary->getString(key);
    };
    // The first key found decides: a glance identifier wins over a bundle identifier, and that
    // over a VantleKit identifier. With the first two present, only the glance identifier is used.
    if (auto glanceID = get(kWLXGlanceTriggerGlanceIDKey)) return showGlanceWithGlanceID(*glanceID, adapted);
    if (auto bundleID = get(kWLXGlanceTriggerBundleIDKey)) return showGlanceWithBundleID(*bundleID, adapted);
    if (auto kitID = get(kWLXGlanceTriggerVantleKitIDKey)) {
        if (name == kWLXShowGlanceTriggerName) {
            // By way of the glance service, as an app would ask.
            wlx::WLXSGlanceService::sharedGlanceService()->displayGlanceWithVantleKitIdentifier(
                *kitID, [adapted](bool ok, std::optional<kestros::Error> error) {
                    // The service may answer on another queue; the trigger's completion is brought
                    // back to the main one.
                    Queue::main()->async([adapted, ok, error] { adapted(ok, error); });
                });
            return;
        }
        if (name == kWLXDismissGlanceTriggerName) {
            wlx::WLXSGlanceService::sharedGlanceService()->dismissGlanceWithVantleKitIdentifier(*kitID);
            // Answered as soon as the request is passed on, so true doesn't say that an alert was
            // found or has gone.
            if (completion) completion(true, std::nullopt);
            return;
        }
    }
    // Reached without any of the three keys, and also with a VantleKit identifier under a trigger
    // name that is neither show nor dismiss.
    if (completion) completion(false, std::string(kWLXGlanceAlertMissingKeyMessage));
}

void WLXGlanceAlertProvider::glanceDidRequestAppLaunch(const ui::ViewControllerPtr&, const std::optional<std::string>& bundleID,
                                                       const std::optional<std::string>& launchURL) {
    WLXLOG(wlx::WLXLogCategory::kApplicationInstall, 5, "Glance requested app launch with bundle ID {} and URL {}",
           bundleID.value_or("(null)"), launchURL ? *launchURL : std::string("(null)"));
    // The glance server does the launching; without one the request is logged and goes no further.
    if (auto server = WUISGlanceManager::sharedInstance().server()) server->launchAppWithBundleID(bundleID, launchURL);
}

void WLXGlanceAlertProvider::glanceAlertViewControllerDidDeactivate(WLXGlanceAlertViewController& controller) {
    // This also runs for an alert that the manager refused. Its entry was never made, so the
    // search below matches nothing and an older alert under the same identifier stays listed.
    if (!controller.glance()) return;
    // By the alert itself: the map is keyed by the identifier it was asked for (the store's
    // "<bundle>|<glance>" form), which the glance's own identifier does not repeat; and a newer
    // alert of the same glance that replaced this entry must keep its own.
    std::erase_if(alertMap_, [&](const auto& entry) { return entry.second.get() == &controller; });
}

// Returns the identifiers the glances were requested with, as a copy that later changes to the map
// don't affect.
std::vector<std::string> WLXGlanceAlertProvider::shownGlanceIdentifiers() const {
    std::vector<std::string> out;
    for (auto& [id, alert] : alertMap_) out.push_back(id);
    return out;
}

WLXGlanceAlertViewControllerPtr WLXGlanceAlertProvider::alertForGlanceIdentifier(const std::string& glanceID) const {
    // Looks up with `find` because the method is const and must not add an entry; an identifier
    // that isn't shown gives null.
    auto it = alertMap_.find(glanceID);
    return it == alertMap_.end() ? nullptr : it->second;
}

}  // namespace whirlex
