#include "Whirlex/Glances/WLXGlance.h"

#include <fmt/format.h>

#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using kestros::wlx::WLXLogCategory::kGlance;

namespace {
std::optional<std::string> glanceNameOf(const WUISGlanceContext& c) {
    if (!c || !c->isDictionary()) return std::nullopt;
    return c->getString(WUISGlanceContextViewControllerGlanceNameKey);
}
const char* yesNo(bool b) { return b ? "1" : "0"; }
}  // namespace

WLXGlance::WLXGlance(std::string bundleID, std::optional<std::string> appBundleID, std::string name, bool active,
                     bool cannotBeDisabled, bool isDefaultGlance, bool isSystemGlance, uint64_t installState,
                     uint32_t vantleKitVersion, WUISGlanceContext context)
    : appBundleID_(std::move(appBundleID)),
      active_(active),
      cannotBeDisabled_(cannotBeDisabled),
      isDefaultGlance_(isDefaultGlance),
      isSystemGlance_(isSystemGlance),
      name_(std::move(name)),
      bundleID_(std::move(bundleID)),
      kitVersion_(vantleKitVersion),
      context_(std::move(context)),
      installState_(normalisedInstallState(installState)) {
    // An app glance is its bundle's glance under its own name: the two joined with no separator.
    glanceID_ = bundleID_ + glanceNameOf(context_).value_or("");
}

WLXGlance::WLXGlance(const WLXGlance& o, int)
    : WLXGlance(o.bundleID(), o.appBundleID(), o.name(), o.active(), o.cannotBeDisabled(), o.isDefaultGlance(),
                o.isSystemGlance(), o.installState(), o.vantleKitVersion(), o.context()) {}

std::shared_ptr<WLXGlance> WLXGlance::create(std::string bundleID, std::optional<std::string> appBundleID,
                                             std::string name, bool active, bool cannotBeDisabled,
                                             bool isDefaultGlance, bool isSystemGlance, uint64_t installState,
                                             uint32_t vantleKitVersion, WUISGlanceContext context) {
    return std::make_shared<WLXGlance>(std::move(bundleID), std::move(appBundleID), std::move(name), active,
                                       cannotBeDisabled, isDefaultGlance, isSystemGlance, installState,
                                       vantleKitVersion, std::move(context));
}

std::shared_ptr<WLXGlance> WLXGlance::createWithGlance(const WLXGlance& other) {
    return std::make_shared<WLXGlance>(other, 0);
}

std::optional<std::string> WLXGlance::appBundleID() const {
    std::lock_guard lock(m_);
    if (appBundleID_) return appBundleID_;
    return glanceNameOf(context_);
}

std::optional<std::string> WLXGlance::storedAppBundleID() const {
    std::lock_guard lock(m_);
    return appBundleID_;
}

void WLXGlance::setAppBundleID(std::optional<std::string> id) {
    std::lock_guard lock(m_);
    appBundleID_ = std::move(id);
}

std::optional<std::string> WLXGlance::appGlanceIdentifier() const {
    std::lock_guard lock(m_);
    return glanceNameOf(context_);
}

void WLXGlance::setInstallState(uint64_t s) { installState_ = normalisedInstallState(s); }

WUISGlanceContext WLXGlance::context() const {
    std::lock_guard lock(m_);
    return context_;
}

void WLXGlance::setContext(WUISGlanceContext c) {
    std::lock_guard lock(m_);
    context_ = std::move(c);
}

WUISGlanceServiceViewControllerPtr WLXGlance::viewController() const {
    std::lock_guard lock(m_);
    return viewController_;
}

void WLXGlance::setViewController(WUISGlanceServiceViewControllerPtr vc) {
    kestros::dispatch::Queue::main()->assertCurrent();
    {
        std::lock_guard lock(m_);
        if (vc == viewController_) return;
        viewController_ = vc;
    }
    flags_ = vc ? (vc->answeredOperations() & kAllFlags) : 0;
    kestros::notify::NotificationCenter::defaultCenter().post(WLXGlanceDidChangeViewControllerNotification, this);
}

bool WLXGlance::canBePreheated() const {
    constexpr uint32_t needed = kBriselIdentifierFlag | kPreheatFlag;
    if (!active() || (flags_ & needed) != needed) return false;
    auto vc = viewController();
    return vc && vc->briselIdentifier().has_value();
}

bool WLXGlance::canBePreheatedOffPower() const {
    if (isThirdParty() && vantleKitVersion() > 1) return false;
    return canBePreheated();
}

bool WLXGlance::preheat() {
    WLXLOG(kGlance, 5, "Attempting to preheat glance {}", glanceID_);
    bool requested = false;
    if (canBePreheated()) {
        WLXLOG(kGlance, 5, "Preheating");
        kestros::dispatch::Queue::main()->async([vc = viewController()] {
            if (vc) vc->preheat();
        });
        requested = true;
    } else {
        WLXLOG(kGlance, 5, "Glance does not support preheating");
    }
    // Asked once until its state is reset, whether or not it could be.
    isPreheated_ = true;
    return requested;
}

bool WLXGlance::forcePreheat() {
    WLXLOG(kGlance, 5, "Attempting to forcibly preheat glance {}", glanceID_);
    if (!canBePreheated()) {
        WLXLOG(kGlance, 5, "Glance cannot be preheated");
        return false;
    }
    resetPreheatState();
    return preheat();
}

void WLXGlance::resetPreheatState() {
    if (canBePreheated()) {
        WLXLOG(kGlance, 5, "Glance supports preheating; resetting preheat state");
        isPreheated_ = false;
    } else {
        WLXLOG(kGlance, 5, "Glance does not support preheating; did not reset preheat state");
    }
}

bool WLXGlance::canBePrelaunched() const {
    if (!active()) return false;
    if (isThirdParty()) {
        auto c = context();
        return c->getBool(WUISGlanceContextViewControllerGlancePrelaunchKey).value_or(false);
    }
    return (flags_ & kPrelaunchBundleIDFlag) != 0;
}

void WLXGlance::prelaunch() {
    kestros::dispatch::Queue::main()->async([self = shared_from_this()] {
        WLXLOG(kGlance, 5, "Attempting to prelaunch app for glance {}", self->glanceID_);
        if (self->canBePrelaunched()) {
            auto vc = self->viewController();
            auto bundle = vc ? vc->prelaunchBundleID() : std::nullopt;
            if (bundle)
                self->prelauncher_.prelaunchAppWithBundleID(*bundle, kWLXGlancePrelaunchReason);
            else
                WLXLOG(kGlance, 5, "Glance supports prelaunching but does not specify an app bundle ID");
        } else {
            WLXLOG(kGlance, 5, "Glance does not support prelaunching");
        }
        self->isPrelaunched_ = true;
    });
}

std::string WLXGlance::description() const {
    auto app = storedAppBundleID();
    auto c = context();
    auto vc = viewController();
    return fmt::format(
        "name: {}, bundleID: {}, appBundleID: {}, active: {}, cannotBeDisabled: {}, isDefaultGlance: {}, "
        "installState: {}, vantleKitVersion: {}, context: {}, viewController: {}, isSystemGlance: {}",
        name_, bundleID_, app.value_or("(null)"), yesNo(active()), yesNo(cannotBeDisabled_), yesNo(isDefaultGlance_),
        installState(), vantleKitVersion(), c ? c->description() : std::string("(null)"),
        vc ? fmt::format("<{}: {}>", vc->className(), static_cast<const void*>(vc.get())) : std::string("(null)"),
        yesNo(isSystemGlance_));
}

}  // namespace whirlex
