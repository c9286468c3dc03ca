/*
 * Covers the screen with a spinner while the device is being unpaired from the phone. Reports from
 * the pairing daemon update the registry, which posts a local notification; the overlay's
 * observers then hop to the main queue to show or hide the window. The overlay comes down only
 * after a delay, and only if the registry's status and active device allow it. Delayed work checks
 * a liveness token before it touches the shared instance, and a generation number stops animation
 * steps that belong to an earlier showing.
 */
#include "Whirlex/UITriggers/WLXUIUnpairingUI.h"

#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/UI/TileNavigation/WLXActivationViews.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/Screen.h"

namespace whirlex {

using namespace kestros;

WLXPairedDeviceRegistry& WLXPairedDeviceRegistry::sharedInstance() {
    // Never deleted, so the address stays valid through process exit. Observers use that address
    // to pick out the registry's notifications.
    static WLXPairedDeviceRegistry* r = new WLXPairedDeviceRegistry;
    return *r;
}

void WLXPairedDeviceRegistry::setStatus(int64_t status) {
    status_ = status;
    post(kStatusDidChangeNotification);
}

void WLXPairedDeviceRegistry::takeState(const plist::Value& userInfo) {
    // A report without a status carries no state.
    auto status = userInfo.isDictionary() ? userInfo.getInt("status") : std::nullopt;
    // Status and active device are replaced together, so both come from the same report; a report
    // without a status leaves both as they were.
    if (!status) return;
    status_ = *status;
    active_ = userInfo.getString("activeDevice");
}

// Posts with the registry as sender, matching the pointer that didCreate registers its observers
// with.
void WLXPairedDeviceRegistry::post(const char* name) { notify::NotificationCenter::defaultCenter().post(name, this); }

void WLXUIUnpairingUI::didCreate() {
    auto& center = notify::NotificationCenter::defaultCenter();
    const void* registry = &WLXPairedDeviceRegistry::sharedInstance();
    std::weak_ptr<bool> alive = alive_;
    // The registry posts on a thread of its own: the window work runs on the main queue.
    auto onMain = [alive](void (WLXUIUnpairingUI::*handler)()) {
        return [alive, handler](const notify::Notification&) {
            dispatch::Queue::main()->async([alive, handler] {
                // The token is checked when the block runs, not when it is queued, since the
                // overlay may go in between. Only then is it right to ask for the shared instance.
                if (!alive.lock()) return;
                (WLXUIUnpairingUI::sharedInstance().get()->*handler)();
            });
        };
    };
    observers_.push_back(center.addObserver(WLXPairedDeviceRegistry::kRemoteUnpairingDidBeginNotification, registry,
                                            onMain(&WLXUIUnpairingUI::displaySpinner)).id());
    // Unpairing and status change lead to the same handler, as either report may be the one that
    // completes the state hideSpinner waits for.
    observers_.push_back(center.addObserver(WLXPairedDeviceRegistry::kDeviceDidUnpairNotification, registry,
                                            onMain(&WLXUIUnpairingUI::hideSpinner)).id());
    observers_.push_back(center.addObserver(WLXPairedDeviceRegistry::kStatusDidChangeNotification, registry,
                                            onMain(&WLXUIUnpairingUI::hideSpinner)).id());
    // The pairing daemon's reports from its own process become the registry's.
    struct Bridge {
        const char* distributed;
        const char* local;
    };
    for (auto b : {Bridge{WLXPairedDeviceRegistry::kDistributedRemoteUnpairingDidBegin,
                          WLXPairedDeviceRegistry::kRemoteUnpairingDidBeginNotification},
                   Bridge{WLXPairedDeviceRegistry::kDistributedDeviceDidUnpair,
                          WLXPairedDeviceRegistry::kDeviceDidUnpairNotification},
                   Bridge{WLXPairedDeviceRegistry::kDistributedStatusDidChange,
                          WLXPairedDeviceRegistry::kStatusDidChangeNotification}}) {
        auto token = notify::DistributedCenter::defaultCenter().addObserver(
            b.distributed, std::nullopt, dispatch::Queue::main(), [alive, local = b.local](const notify::DistributedNotification& n) {
                if (!alive.lock()) return;
                auto& registry = WLXPairedDeviceRegistry::sharedInstance();
                // The state must be stored before the post, because hideSpinner reads it from the
                // registry and not from the notification.
                registry.takeState(n.userInfo);
                registry.post(local);
            });
        // A failed subscription is logged and the others are still set up, so the overlay goes on
        // working with the reports it does get.
        if (token) distributedObservers_.push_back(token->id());
        else KESTROS_LOG(log::kErr, "Whirlex: cannot follow {}", b.distributed);
    }
}

WLXUIUnpairingUI::~WLXUIUnpairingUI() {
    // Goes first, so that blocks still queued find the token expired even if they run after the
    // observers are removed.
    alive_.reset();
    for (auto id : observers_) notify::NotificationCenter::defaultCenter().removeObserver(notify::ObserverToken(id));
    for (auto id : distributedObservers_) notify::DistributedCenter::defaultCenter().removeObserver(notify::ObserverToken(id));
}

void WLXUIUnpairingUI::displaySpinner() {
    // A repeated begin report while the overlay is up changes nothing and does not restart the
    // animation.
    if (window_) return;
    if (!suppression_) suppression_ = wlx::WLXSAlertSuppressionAssertion::alertSuppressionAssertion();
    auto bounds = ui::Screen::main().bounds();
    window_ = ui::Window::create(bounds);
    window_->setLevel(kWLXUnpairingWindowLevel);
    window_->setBackgroundColor(ui::Color::black());
    // The activity indicator in the middle, turning while the overlay shows.
    spinner_ = WLXMakeActivityIndicatorView({bounds.origin.x + bounds.size.width / 2, bounds.origin.y + bounds.size.height / 2});
    window_->addSubview(spinner_);
    window_->setHidden(false);
    spinnerStep_ = 0;
    // A fresh generation ends any step still pending from an earlier showing, so only one chain of
    // steps turns the dots.
    turnSpinner(++spinnerGeneration_);
    // Comes last, so the overlay is already in place when the UI is unlocked.
    WLXUILockManager::sharedInstance()->unlockUIWithOptions(
        plist::Value::dictionary({{"WLXUIBacklightReason", plist::Value(int64_t(49))}}));
}

void WLXUIUnpairingUI::turnSpinner(uint64_t generation) {
    if (!window_ || !spinner_ || generation != spinnerGeneration_) return;
    auto& dots = spinner_->subviews();
    // The dot at spinnerStep_ is fully opaque and each one before it in the circle gets an older,
    // fainter place. With 12 dots at step 1, dot 1 has alpha 1, dot 2 has 1 - 1/13, about 0.92,
    // and dot 0 has 1 - 11/13, about 0.15. Adding the dot count first keeps the difference from
    // going below zero.
    for (size_t i = 0; i < dots.size(); ++i) dots[i]->setAlpha(1 - double((i + dots.size() - spinnerStep_) % dots.size()) / 13.0);
    // The step wraps at the dot count; without dots it stays 0, which avoids a division by zero.
    spinnerStep_ = dots.empty() ? 0 : (spinnerStep_ + 1) % dots.size();
    std::weak_ptr<bool> alive = alive_;
    // Each step schedules the next one, and the chain ends at the check on top once the window is
    // gone or the generation has moved on.
    dispatch::Queue::main()->after(std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(kSpinnerStepSeconds)),
                                   [alive, generation] {
                                       if (!alive.lock()) return;
                                       WLXUIUnpairingUI::sharedInstance()->turnSpinner(generation);
                                   });
}

void WLXUIUnpairingUI::hideSpinner() {
    if (!window_) return;
    auto& registry = WLXPairedDeviceRegistry::sharedInstance();
    // Both conditions must hold: with another status, or while a device is still active, the
    // overlay stays up and a later notification tries again.
    if (registry.status() != 2 || registry.activePairedDevice()) return;
    std::weak_ptr<bool> alive = alive_;
    dispatch::Queue::main()->after(std::chrono::duration_cast<time::Duration>(
                                       std::chrono::duration<double>(kWLXUnpairingRemovalSeconds)),
                                   [alive] {
                                       if (!alive.lock()) return;
                                       auto self = WLXUIUnpairingUI::sharedInstance();
                                       // Both notifications can schedule a removal, so each step
                                       // copes with members that an earlier one has already
                                       // emptied.
                                       if (self->window_) self->window_->setHidden(true);
                                       self->window_.reset();
                                       self->spinner_.reset();
                                       ++self->spinnerGeneration_;  // the indicator stops turning
                                       // Invalidated explicitly before the reference is dropped,
                                       // so alerts do not stay suppressed if someone else still
                                       // holds the assertion.
                                       if (self->suppression_) self->suppression_->invalidate();
                                       self->suppression_.reset();
                                   });
}

}  // namespace whirlex
