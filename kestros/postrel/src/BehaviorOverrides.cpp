/*
 * Keeps the set of quiet-mode overrides in one shared board and tells gateways and observers when
 * it changes. Setters, the manual switch and a timer all end in changed(), which sends the
 * overrides to each live gateway, reports quiet mode if it flipped, and sets a timer for the next
 * interval boundary. A gateway is a client's handle: it forwards reads and writes to the board and
 * calls its handler on its own queue. Board state is guarded by m_, and handlers and observers are
 * called after it is released.
 */
#include "kestros/postrel/BehaviorOverrides.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "kestros/base/Singleton.h"
#include "kestros/notify/Notify.h"
#include "kestros/postrel/Observer.h"
#include "kestros/time/Clock.h"

namespace kestros::postrel {

PSTBehaviorOverrideEffectiveInterval PSTBehaviorOverrideEffectiveInterval::fixedPeriod(double startDate, double length,
                                                                                       std::string identifier) {
    return {Kind::FixedPeriod, std::move(identifier), startDate, length};
}

PSTBehaviorOverrideEffectiveInterval PSTBehaviorOverrideEffectiveInterval::scheduled(std::string identifier) {
    return {Kind::Scheduled, std::move(identifier), 0, 0};
}

// The end is excluded: a period starting at 100 with length 50 contains 100 and 149 but not 150. A
// scheduled interval contains every date.
bool PSTBehaviorOverrideEffectiveInterval::containsDate(double date) const {
    if (kind == Kind::Scheduled) return true;
    return date >= startDate && date < startDate + length;
}

// Gives the next moment containsDate changes its answer. For a period from 100 to 150, date 90
// gives 100, date 120 gives 150, and date 150 gives the distant future, which changed() takes as
// no timer needed.
double PSTBehaviorOverrideEffectiveInterval::nextTransitionDateAfterDate(double date) const {
    if (kind == Kind::Scheduled) return kPSTDistantFuture;
    if (date < startDate) return startDate;
    if (date < startDate + length) return startDate + length;
    return kPSTDistantFuture;
}

// Only type 1 with a nonzero mode can quiet anything, and then one interval containing the date is
// enough. An override without intervals is never in effect.
bool PSTBehaviorOverride::isInEffectAtDate(double date) const {
    if (overrideType != 1 || mode == 0) return false;
    return std::any_of(effectiveIntervals.begin(), effectiveIntervals.end(),
                       [date](const auto& i) { return i.containsDate(date); });
}

// --- gateway ---

std::shared_ptr<PSTSettingsGateway> PSTSettingsGateway::create(dispatch::QueuePtr queue) {
    // A null queue means the main queue. The gateway must be owned by a shared_ptr before it is
    // registered, because the board keeps only a weak reference.
    auto g = std::shared_ptr<PSTSettingsGateway>(new PSTSettingsGateway(queue ? std::move(queue) : dispatch::Queue::main()));
    PSTBehaviorOverrideBoard::shared().addGateway(g);
    return g;
}

void PSTSettingsGateway::setBehaviorOverridesChangeHandler(OverridesHandler handler) {
    {
        std::lock_guard l(m_);
        handler_ = std::move(handler);
    }
    // A new handler hears the current overrides at once, without waiting for the next change.
    deliver(PSTBehaviorOverrideBoard::shared().behaviorOverrides());
}

std::vector<PSTBehaviorOverride> PSTSettingsGateway::behaviorOverrides() const {
    return PSTBehaviorOverrideBoard::shared().behaviorOverrides();
}

void PSTSettingsGateway::setBehaviorOverrides(std::vector<PSTBehaviorOverride> overrides, int64_t source) {
    // The board sends the change back to its live gateways, so this gateway's own handler hears of
    // it as well.
    PSTBehaviorOverrideBoard::shared().setBehaviorOverrides(std::move(overrides), source);
}

void PSTSettingsGateway::deliver(const std::vector<PSTBehaviorOverride>& overrides) {
    std::weak_ptr<PSTSettingsGateway> weak = weak_from_this();
    // The handler is looked up when the job runs, so one replaced in the meantime is not called.
    // The weak reference lets a queued delivery lapse with its gateway.
    queue_->async([weak, overrides] {
        auto self = weak.lock();
        if (!self) return;
        OverridesHandler h;
        {
            std::lock_guard l(self->m_);
            h = self->handler_;
        }
        // Called on a copy with the lock released, so the handler may set a new handler on this
        // gateway without deadlock.
        if (h) h(overrides);
    });
}

// --- board ---

PSTBehaviorOverrideBoard& PSTBehaviorOverrideBoard::shared() {
    // The board is allocated once and not destroyed. A reset empties it in place, so references
    // from shared() stay valid.
    static auto* board = [] {
        auto* made = new PSTBehaviorOverrideBoard;
        registerSingletonReset([made] {
            int token = -1;
            {
                std::lock_guard l(made->m_);
                made->overrides_.clear();
                made->manual_ = false;
                made->source_.reset();
                made->reported_.reset();
                // Timers already queued hold an older generation and do nothing when they fire.
                ++made->timerGeneration_;
                made->observers_.clear();
                made->gateways_.clear();
                made->presentedSenders_.clear();
                made->following_ = false;
                // The token is taken out under the lock and cancelled after it. With following_
                // cleared, the next use registers afresh.
                token = std::exchange(made->manualToken_, -1);
            }
            if (token != -1) notify::notify_cancel(token);
        });
        return made;
    }();
    return *board;
}

// The caller must hold m_. The manual switch appears as an extra override in front, made up on
// each call and not stored in overrides_, so setting overrides cannot erase it.
std::vector<PSTBehaviorOverride> PSTBehaviorOverrideBoard::overridesLocked() const {
    std::vector<PSTBehaviorOverride> all;
    if (manual_)
        all.push_back({1, 3, {PSTBehaviorOverrideEffectiveInterval::scheduled(kPSTManualQuietModeIntervalIdentifier)}});
    all.insert(all.end(), overrides_.begin(), overrides_.end());
    return all;
}

bool PSTBehaviorOverrideBoard::quietLocked(double now) const {
    auto all = overridesLocked();
    return std::any_of(all.begin(), all.end(), [now](const auto& o) { return o.isInEffectAtDate(now); });
}

std::vector<PSTBehaviorOverride> PSTBehaviorOverrideBoard::behaviorOverrides() const {
    // The first read starts following the switch, hence the const_cast. It must come before the
    // lock, which startFollowingManualSwitch takes itself.
    const_cast<PSTBehaviorOverrideBoard*>(this)->startFollowingManualSwitch();
    std::lock_guard l(m_);
    return overridesLocked();
}

bool PSTBehaviorOverrideBoard::isQuietModeActive() const {
    const_cast<PSTBehaviorOverrideBoard*>(this)->startFollowingManualSwitch();
    std::lock_guard l(m_);
    return quietLocked(time::absoluteTime());
}

std::optional<int64_t> PSTBehaviorOverrideBoard::lastSource() const {
    std::lock_guard l(m_);
    return source_;
}

void PSTBehaviorOverrideBoard::addQuietModeObserver(std::weak_ptr<PSTObserver> observer) {
    startFollowingManualSwitch();
    bool quiet = false;
    {
        std::lock_guard l(m_);
        observers_.push_back(observer);
        quiet = quietLocked(time::absoluteTime());
        // The observer is told the present state below. Noting it as reported keeps the call to
        // changed() from telling the same state twice when this is the first report.
        if (!reported_) reported_ = quiet;
    }
    dispatch::Queue::main()->async([observer, quiet] {
        if (auto o = observer.lock()) o->deliverAlertBehaviorOverridesChanged(quiet);
    });
    // An override already set may end later.
    changed();
}

void PSTBehaviorOverrideBoard::addGateway(std::weak_ptr<PSTSettingsGateway> gateway) {
    startFollowingManualSwitch();
    std::lock_guard l(m_);
    gateways_.push_back(std::move(gateway));
}

void PSTBehaviorOverrideBoard::setBehaviorOverrides(std::vector<PSTBehaviorOverride> overrides, int64_t source) {
    {
        std::lock_guard l(m_);
        overrides_ = std::move(overrides);
        source_ = source;
    }
    changed();
}

void PSTBehaviorOverrideBoard::setManualQuietMode(bool on) {
    {
        std::lock_guard l(m_);
        // Setting the value it already has wakes nobody.
        if (manual_ == on) return;
        manual_ = on;
    }
    changed();
}

void PSTBehaviorOverrideBoard::startFollowingManualSwitch() {
    {
        std::lock_guard l(m_);
        if (following_) return;
        // Set before registering, so that two threads arriving together do not both register.
        following_ = true;
    }
    int token = -1;
    if (notify::notify_register_dispatch(kPSTManualQuietModeNotification, &token, dispatch::Queue::main(),
                                         [](int) { PSTBehaviorOverrideBoard::shared().reloadManualQuietMode(); }) !=
        notify::NOTIFY_STATUS_OK)
        return;
    // A notification tells only of later changes, so the state at this moment is read separately.
    uint64_t state = 0;
    notify::notify_get_state(token, &state);
    std::lock_guard l(m_);
    manualToken_ = token;
    manual_ = state != 0;
}

void PSTBehaviorOverrideBoard::reloadManualQuietMode() {
    int token;
    {
        std::lock_guard l(m_);
        token = manualToken_;
    }
    if (token == -1) return;
    uint64_t state = 0;
    // The notification carries no value; the state is fetched by token, and any nonzero state
    // means on. If it cannot be read, the switch stays as it was.
    if (notify::notify_get_state(token, &state) == notify::NOTIFY_STATUS_OK) setManualQuietMode(state != 0);
}

// Takes a snapshot under the lock and acts on it afterwards. It also runs from its own timer, so
// an interval that starts or ends is announced like an edit, and the following boundary is
// scheduled then.
void PSTBehaviorOverrideBoard::changed() {
    std::vector<PSTBehaviorOverride> all;
    std::vector<std::shared_ptr<PSTSettingsGateway>> gateways;
    double next = kPSTDistantFuture;
    uint64_t generation;
    double now = time::absoluteTime();
    {
        std::lock_guard l(m_);
        all = overridesLocked();
        for (auto& w : gateways_)
            if (auto g = w.lock()) gateways.push_back(std::move(g));
        std::erase_if(gateways_, [](const auto& w) { return w.expired(); });
        for (const auto& o : all)
            for (const auto& i : o.effectiveIntervals) next = std::min(next, i.nextTransitionDateAfterDate(now));
        // Each call outdates the timer of the call before, so only the newest one acts.
        generation = ++timerGeneration_;
    }
    for (auto& g : gateways) g->deliver(all);
    reportQuietMode(false);
    if (next >= kPSTDistantFuture) return;
    // At time 120, with a period ending at 150, the timer is set for 30 seconds. The lower bound
    // of zero keeps the delay from going negative.
    auto delay = std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(std::max(0.0, next - now)));
    dispatch::Queue::main()->after(delay, [generation] {
        auto& board = PSTBehaviorOverrideBoard::shared();
        {
            std::lock_guard l(board.m_);
            // A later change has set its own timer or found none necessary.
            if (board.timerGeneration_ != generation) return;
        }
        board.changed();
    });
}

// Observers hear only of flips: adding a second override while quiet mode is on reports nothing.
// With force set, the comparison with the last report is skipped.
void PSTBehaviorOverrideBoard::reportQuietMode(bool force) {
    std::vector<std::weak_ptr<PSTObserver>> observers;
    bool quiet;
    {
        std::lock_guard l(m_);
        quiet = quietLocked(time::absoluteTime());
        if (!force && reported_ && *reported_ == quiet) return;
        reported_ = quiet;
        std::erase_if(observers_, [](const auto& w) { return w.expired(); });
        observers = observers_;
    }
    dispatch::Queue::main()->async([observers, quiet] {
        for (auto& w : observers)
            if (auto o = w.lock()) o->deliverAlertBehaviorOverridesChanged(quiet);
    });
}

// --- notification behaviour ---

void PSTBehaviorOverrideBoard::setPresentedSenders(int64_t notificationType, std::set<std::string> senders) {
    std::lock_guard l(m_);
    // Replaces the whole set for the type; senders from an earlier call are not merged in.
    presentedSenders_[notificationType] = std::move(senders);
}

bool PSTBehaviorOverrideBoard::shouldPresentNotificationOfTypeFromSender(int64_t notificationType,
                                                                        const std::string& sender) const {
    std::lock_guard l(m_);
    auto it = presentedSenders_.find(notificationType);
    // A type with no set recorded, or a sender not in it, gives false.
    return it != presentedSenders_.end() && it->second.count(sender) != 0;
}

void PSTNotificationBehaviorShouldPresentNotificationOfTypeFromSenderWithHandler(int64_t notificationType,
                                                                                 const std::string& sender,
                                                                                 std::function<void(bool)> handler) {
    if (!handler) return;
    // The answer comes later on a global queue, never inside this call, so the handler must not
    // count on the caller's thread.
    dispatch::Queue::global()->async([notificationType, sender, handler = std::move(handler)] {
        handler(PSTBehaviorOverrideBoard::shared().shouldPresentNotificationOfTypeFromSender(notificationType, sender));
    });
}

}  // namespace kestros::postrel
