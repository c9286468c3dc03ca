#include "Whirlex/Glances/WLXGlanceHostViewController.h"

#include <fmt/format.h>

#include "Whirlex/Glances/WLXGlance.h"
#include "Whirlex/Glances/WLXGlanceManager.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace ui = kestros::ui;
using kestros::wlx::WLXLogCategory::kGlance;

namespace {
const WUISGlanceContext kNoContext;

int stateOf(const ui::ViewControllerPtr& vc) { return int(vc->appearanceState()); }
void beginAppear(const ui::ViewControllerPtr& vc) { vc->beginAppearanceTransition(true, false); }
void beginDisappear(const ui::ViewControllerPtr& vc) { vc->beginAppearanceTransition(false, false); }
void end(const ui::ViewControllerPtr& vc) { vc->endAppearanceTransition(); }
// Cancelling a begun transition returns the controller to where it came from, through the
// opposite callbacks.
void cancel(const ui::ViewControllerPtr& vc) {
    bool wasAppearing = vc->appearanceState() == ui::AppearanceState::Appearing;
    vc->beginAppearanceTransition(!wasAppearing, false);
    vc->endAppearanceTransition();
}
}  // namespace

std::shared_ptr<WLXGlanceHostViewController> WLXGlanceHostViewController::create(std::shared_ptr<WLXGlance> glance,
                                                                                std::string requester) {
    return ui::makeViewController<WLXGlanceHostViewController>(std::move(glance), std::move(requester));
}

WLXGlanceHostViewController::WLXGlanceHostViewController(std::shared_ptr<WLXGlance> glance, std::string requester)
    : glance_(std::move(glance)), requester_(std::move(requester)) {}

std::string WLXGlanceHostViewController::glanceID() const { return glance_ ? glance_->glanceID() : std::string(); }

bool WLXGlanceHostViewController::has(uint32_t bit) const {
    return glanceViewController_ && glance_ && (glance_->viewControllerFlags() & bit);
}

void WLXGlanceHostViewController::setGlanceViewController(WUISGlanceServiceViewControllerPtr vc) {
    if (vc == glanceViewController_) return;
    // The old controller stays alive until it has been taken out.
    auto old = std::move(glanceViewController_);
    glanceViewController_ = std::move(vc);

    std::weak_ptr<WLXGlanceHostViewController> weak =
        std::static_pointer_cast<WLXGlanceHostViewController>(shared());
    WLXGlanceLaunchBehavior::Provider bundleIDProvider, urlProvider;
    if (glanceViewController_ && (glanceViewController_->answeredOperations() & kLaunchBundleID))
        bundleIDProvider = [weak]() -> std::optional<std::string> {
            auto self = weak.lock();
            return self && self->glanceViewController_ ? self->glanceViewController_->launchBundleID() : std::nullopt;
        };
    if (glanceViewController_ && (glanceViewController_->answeredOperations() & kLaunchURL))
        urlProvider = [weak]() -> std::optional<std::string> {
            auto self = weak.lock();
            return self && self->glanceViewController_ ? self->glanceViewController_->launchURL() : std::nullopt;
        };
    launchBehavior_ = WLXGlanceLaunchBehavior::create(std::move(bundleIDProvider), std::move(urlProvider), view());
    launchBehavior_->setDelegate(std::static_pointer_cast<WLXGlanceLaunchBehaviorDelegate>(
        std::static_pointer_cast<WLXGlanceHostViewController>(shared())));

    if (old && old->parentViewController().get() == this) {
        if (old->answeredOperations() & kDelegate) old->setDelegate({});
        if (old->answeredOperations() & kSetRequester) old->setRequester(std::string());
        updateGlanceViewControllerToAppearState(old, 0);
        old->willMoveToParentViewController(nullptr);
        if (old->isViewLoaded()) old->view()->removeFromSuperview();
        old->removeFromParentViewController();
    }
    if (glanceViewController_) {
        if (glance_ && (glance_->viewControllerFlags() & WLXGlance::kDelegateFlag))
            glanceViewController_->setDelegate(std::static_pointer_cast<WUISGlanceServiceViewControllerDelegate>(
                std::static_pointer_cast<WLXGlanceHostViewController>(shared())));
        if (glance_ && (glance_->viewControllerFlags() & WLXGlance::kSetRequesterFlag))
            glanceViewController_->setRequester(requester_);
    }
    attachViewIfNeeded();
}

void WLXGlanceHostViewController::invalidate() {
    setGlanceViewController(nullptr);
    invalidated_ = true;
}

void WLXGlanceHostViewController::attachViewIfNeeded() {
    if (!glanceViewController_ || glanceViewController_->parentViewController().get() == this) return;
    if (appearanceState() == ui::AppearanceState::Disappeared) return;
    addChildViewController(glanceViewController_);
    auto child = glanceViewController_->view();
    child->setFrame(view()->bounds());
    child->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    view()->addSubview(child);
    glanceViewController_->didMoveToParentViewController(shared());
    updateGlanceViewControllerToAppearState(glanceViewController_, int(appearanceState()));
}

void WLXGlanceHostViewController::updateGlanceViewControllerToAppearState(const ui::ViewControllerPtr& child, int target) {
    if (!child || target < 0 || target > 3) return;
    int from = stateOf(child);
    if (from == target) return;
    switch (target) {
        case 0:
            if (from == 1) cancel(child);
            else if (from == 2) beginDisappear(child), end(child);
            else end(child);
            break;
        case 1:
            if (from == 0) beginAppear(child);
            else if (from == 2) beginDisappear(child), end(child), beginAppear(child);
            else end(child), beginAppear(child);
            break;
        case 2:
            if (from == 0) beginAppear(child), end(child);
            else if (from == 1) end(child);
            else cancel(child);
            break;
        case 3:
            if (from == 0) beginAppear(child), end(child), beginDisappear(child);
            else if (from == 1) end(child), beginDisappear(child);
            else beginDisappear(child);
            break;
    }
}

void WLXGlanceHostViewController::viewWillAppear(bool animated) {
    WUISGlanceServiceViewController::viewWillAppear(animated);
    attachViewIfNeeded();
    updateGlanceViewControllerToAppearState(glanceViewController_, 1);
    reloadGlanceIfNeeded();
}

void WLXGlanceHostViewController::viewDidAppear(bool animated) {
    WUISGlanceServiceViewController::viewDidAppear(animated);
    updateGlanceViewControllerToAppearState(glanceViewController_, 2);
}

void WLXGlanceHostViewController::viewWillDisappear(bool animated) {
    WUISGlanceServiceViewController::viewWillDisappear(animated);
    updateGlanceViewControllerToAppearState(glanceViewController_, 3);
}

void WLXGlanceHostViewController::viewDidDisappear(bool animated) {
    WUISGlanceServiceViewController::viewDidDisappear(animated);
    updateGlanceViewControllerToAppearState(glanceViewController_, 0);
}

void WLXGlanceHostViewController::reloadGlanceIfNeeded() {
    if (!glance_ || !glance_->needsReload()) return;
    WLXLOG(kGlance, 5, "Reloading glance with ID {}", glance_->glanceID());
    if (!WLXGlanceManager::exists()) return;
    std::weak_ptr<WLXGlance> weak = glance_;
    WLXGlanceManager::sharedGlanceManager()->reloadGlanceWithGlanceID(glance_->glanceID(), [weak](WLXGlancePtr, bool ok) {
        // A failed reload keeps the mark: the next appearance tries again.
        if (auto g = weak.lock(); g && ok) g->setNeedsReload(false);
    });
}

uint32_t WLXGlanceHostViewController::answeredOperations() const {
    return kDelegate | (glance_ ? glance_->viewControllerFlags() & WLXGlance::kAllFlags : 0);
}

const WUISGlanceContext& WLXGlanceHostViewController::glanceContext() const {
    return glanceViewController_ ? glanceViewController_->glanceContext() : kNoContext;
}

std::optional<std::string> WLXGlanceHostViewController::launchBundleID() const {
    return has(WLXGlance::kLaunchBundleIDFlag) ? glanceViewController_->launchBundleID() : std::nullopt;
}
std::optional<std::string> WLXGlanceHostViewController::launchURL() const {
    return has(WLXGlance::kLaunchURLFlag) ? glanceViewController_->launchURL() : std::nullopt;
}
std::optional<std::string> WLXGlanceHostViewController::briselIdentifier() const {
    return has(WLXGlance::kBriselIdentifierFlag) ? glanceViewController_->briselIdentifier() : std::nullopt;
}
std::optional<std::string> WLXGlanceHostViewController::prelaunchBundleID() const {
    return has(WLXGlance::kPrelaunchBundleIDFlag) ? glanceViewController_->prelaunchBundleID() : std::nullopt;
}
WUISGlanceTrailmark WLXGlanceHostViewController::glanceTrailmark() const {
    return has(WLXGlance::kTrailmarkFlag) ? glanceViewController_->glanceTrailmark() : nullptr;
}
void WLXGlanceHostViewController::glanceDidSettle() {
    if (has(WLXGlance::kGlanceDidSettleFlag)) glanceViewController_->glanceDidSettle();
}
void WLXGlanceHostViewController::preheat() {
    if (has(WLXGlance::kPreheatFlag)) glanceViewController_->preheat();
}
void WLXGlanceHostViewController::setRequester(const std::string& requester) {
    if (has(WLXGlance::kSetRequesterFlag)) glanceViewController_->setRequester(requester);
}

void WLXGlanceHostViewController::requestAppLaunch(const std::optional<std::string>& bundleID,
                                                   const std::optional<std::string>& launchURL) {
    if (auto d = relayTarget()) d->glanceDidRequestAppLaunch(shared(), bundleID, launchURL);
}
void WLXGlanceHostViewController::glanceDidRequestAppLaunch(const ui::ViewControllerPtr&, const std::optional<std::string>& bundleID,
                                                            const std::optional<std::string>& launchURL) {
    requestAppLaunch(bundleID, launchURL);
}
void WLXGlanceHostViewController::glanceLaunchBehaviorHandleLaunch(WLXGlanceLaunchBehavior&,
                                                                   const std::optional<std::string>& bundleID,
                                                                   const std::optional<std::string>& launchURL) {
    // A URL alone goes on too: the launcher decides what it opens (and logs the request).
    requestAppLaunch(bundleID, launchURL);
}
void WLXGlanceHostViewController::glanceDidRaiseAugurelEvent(const ui::ViewControllerPtr&,
                                                             const std::optional<kestros::plist::Value>& event,
                                                             const std::string& expertType) {
    if (auto d = relayTarget()) d->glanceDidRaiseAugurelEvent(shared(), event, expertType);
}
void WLXGlanceHostViewController::glanceDidUpdateTrailmark(const ui::ViewControllerPtr&, const WUISGlanceTrailmark& activity) {
    if (auto d = relayTarget()) d->glanceDidUpdateTrailmark(shared(), activity);
}
void WLXGlanceHostViewController::glanceDidUpdatePrelaunchBundleID(const ui::ViewControllerPtr&,
                                                                   const std::optional<std::string>& bundleID) {
    if (auto d = relayTarget()) d->glanceDidUpdatePrelaunchBundleID(shared(), bundleID);
}

void WLXGlanceHostViewController::reloadGlance(const ui::ViewControllerPtr&) {
    std::weak_ptr<WLXGlance> weak = glance_;
    kestros::dispatch::Queue::main()->async([weak] {
        auto g = weak.lock();
        if (!g) return;
        WLXLOG(kGlance, 5, "Glance with ID {} needs to be reloaded", g->glanceID());
        g->setNeedsReload(true);
    });
}

std::string WLXGlanceHostViewController::description() const {
    std::string s = fmt::format("<WLXGlanceHostViewController: {}; glanceID = {}", static_cast<const void*>(this), glanceID());
    if (glanceViewController_)
        s += fmt::format("; glanceViewController = <{}: {}>", glanceViewController_->className(),
                         static_cast<const void*>(glanceViewController_.get()));
    return s + ">";
}

}  // namespace whirlex
