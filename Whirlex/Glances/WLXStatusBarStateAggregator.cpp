/*
 * Gathers clock, battery, backlight, airplane mode and companion connection events and turns them
 * into changes of one shared status bar record. The update methods write the record through
 * _setItemEnabled, which marks the item in itemPostState_; time text is copied in directly and
 * marked with _postItem. Marks and requested actions pile up while a batch is open, and the
 * outermost endCoalescentBlock delivers them to the observers and clears them. Delayed work
 * captures a generation number and does nothing once a newer event has raised the counter. The
 * state has no lock, so callbacks from elsewhere are moved to the main queue first.
 */
#include "Whirlex/Glances/WLXStatusBarStateAggregator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"
#include "HandrosSystemShell/Workspace/HDRSHLUIApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "kestros/bundle/Locale.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

namespace notify = kestros::notify;
using kestros::dispatch::Queue;

namespace {

kestros::time::Duration seconds(double s) {
    return std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(s));
}

// A batch around f, as every item update runs.
template <class F>
void inBatch(WLXStatusBarStateAggregator& a, F&& f) {
    // Batches nest, so a helper that opens its own inside another's adds no extra start or finish
    // for the observers.
    a.beginCoalescentBlock();
    f();
    a.endCoalescentBlock();
}

std::string trim(std::string s) {
    // Taking unsigned char matters: isspace is undefined for negative char values, which bytes of
    // non-ASCII text can be.
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

// The locale's short time style with the hour format the template gives.
std::string shortTimeFormat(bool twentyFourHour) { return twentyFourHour ? "HH:mm" : "h:mm a"; }

// Reads the format as runs of one repeated letter, so "HH" pads the hour and "H" does not. Minutes
// are padded for a single "m" too, and characters with no meaning here are copied as they stand.
// At 00:05, "HH:mm" gives "00:05" and "h:mm" gives "12:05".
std::string formatTime(const std::string& format, const kestros::time::LocalTime& t) {
    std::string out;
    for (size_t i = 0; i < format.size();) {
        char c = format[i];
        size_t n = 1;
        while (i + n < format.size() && format[i + n] == c) ++n;
        if (c == 'H') out += n >= 2 ? fmt::format("{:02}", t.hour) : fmt::format("{}", t.hour);
        else if (c == 'h') {
            // The 12-hour clock has no zero: hours 0 and 12 both become 12, and 13 becomes 1.
            int h = t.hour % 12 == 0 ? 12 : t.hour % 12;
            out += n >= 2 ? fmt::format("{:02}", h) : fmt::format("{}", h);
        } else if (c == 'm') out += fmt::format("{:02}", t.minute);
        else if (c == 'a') out += t.hour < 12 ? "AM" : "PM";
        else out.append(n, c);
        i += n;
    }
    return out;
}

}  // namespace

WLXStatusBarStateAggregator::WLXStatusBarStateAggregator() : data_(kestros::ui::makeEmptyStatusBarRawData()) {}

// Blocks still waiting on the main queue hold only weak references, so they find no object and end
// without effect.
WLXStatusBarStateAggregator::~WLXStatusBarStateAggregator() {
    auto& center = notify::NotificationCenter::defaultCenter();
    for (auto& t : tokens_) center.removeObserver(t);
    _stopTimeItemTimer();
}

// Registration has to wait until a shared_ptr owns the object: inside the constructor
// weak_from_this would be empty and shared_from_this would throw.
void WLXStatusBarStateAggregator::didCreate() { _registerForNotifications(); }

void WLXStatusBarStateAggregator::_registerForNotifications() {
    auto& center = notify::NotificationCenter::defaultCenter();
    std::weak_ptr<WLXStatusBarStateAggregator> weak = weak_from_this();
    // The batch flag wraps the handler so that several item updates reach the observers as one
    // post. The two handlers registered without it open a batch themselves when they have
    // something to update.
    auto on = [&](const char* name, void (WLXStatusBarStateAggregator::*method)(), bool batch) {
        tokens_.push_back(center.addObserver(name, nullptr, Queue::main(), [weak, method, batch](const notify::Notification&) {
            auto self = weak.lock();
            if (!self) return;
            if (batch) inBatch(*self, [&] { ((*self).*method)(); });
            else ((*self).*method)();
        }));
    };
    on(kHDRSHLSignificantTimeChangeNotification, &WLXStatusBarStateAggregator::_resetTimeItemFormatter, true);
    on(kHDRSHLCurrentLocaleDidChangeNotification, &WLXStatusBarStateAggregator::_resetTimeItemFormatter, true);
    on(kHDRSHLBatteryStatusChangedNotification, &WLXStatusBarStateAggregator::_updateBatteryItems, true);
    on(kHDRSHLWorkspaceDidWakeFromSleepNotification, &WLXStatusBarStateAggregator::_restartTimeItemTimer, false);
    on(kHDRSHLBatteryNotChargingStatusChangedNotification, &WLXStatusBarStateAggregator::_noteNotChargingStatusChanged, false);
    WLXConnectionStatusManager::sharedInstance()->addObserver(
        std::static_pointer_cast<kestros::wlx::WLXSConnectionStatusObserver>(shared_from_this()));
    airplaneModeController_ = std::make_unique<kestros::device::RadiosPreferences>(Queue::main(), [weak] {
        if (auto self = weak.lock()) self->airplaneModeChanged();
    });
    tokens_.push_back(kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().addObserver<WLXStatusBarStateAggregator>(
        weak, kestros::wlx::WLXPIBacklightDidTurnOn,
        [](WLXStatusBarStateAggregator& self, const notify::Notification&) { self._noteBacklightStateDidTurnOn(); }));
}

// Returns strong references, which keep the observers alive through the callbacks and let the
// stored list change while a caller walks this copy. Expired entries are dropped on the way.
std::vector<std::shared_ptr<WLXStatusBarStateAggregatorPosting>> WLXStatusBarStateAggregator::liveObservers() {
    std::vector<std::shared_ptr<WLXStatusBarStateAggregatorPosting>> live;
    for (auto& w : postObservers_)
        if (auto o = w.lock()) live.push_back(std::move(o));
    std::erase_if(postObservers_, [](const auto& w) { return w.expired(); });
    return live;
}

// Only the step from depth 0 to 1 announces a start; deeper calls just count.
void WLXStatusBarStateAggregator::beginCoalescentBlock() {
    if (coalescentBlockDepth_++ != 0) return;
    for (auto& o : liveObservers()) o->statusBarStateAggregatorDidStartPost(*this);
}

void WLXStatusBarStateAggregator::endCoalescentBlock() {
    // An end without a matching begin is ignored; otherwise the unsigned depth would wrap around
    // and no later batch would start or finish.
    if (coalescentBlockDepth_ == 0) return;
    if (--coalescentBlockDepth_ != 0) return;
    notifyingPostObservers_ = true;
    for (auto& o : liveObservers()) {
        for (int item = 0; item < kWLXStatusBarItemCount; ++item) {
            // Zero means the item was not touched in this batch. Both low bits set means changed;
            // 1 alone means it was looked at and stayed the same.
            uint32_t state = itemPostState_[item];
            if (state == 0) continue;
            o->statusBarStateAggregatorDidVisitItem(*this, item, (state & 3) == 3, data_);
        }
        o->statusBarStateAggregatorDidFinishPost(*this, data_, actions_);
    }
    // Cleared only after the loop, so that the observers in it are told of the same items and
    // actions.
    itemPostState_.fill(0);
    actions_ = 0;
    notifyingPostObservers_ = false;
}

// The first observer triggers a full computation of the items, with each one marked as changed;
// later ones are given the record as it already stands. Adding the same observer again does
// nothing.
void WLXStatusBarStateAggregator::addPostingObserver(const std::shared_ptr<WLXStatusBarStateAggregatorPosting>& observer) {
    for (auto& w : postObservers_)
        if (w.lock() == observer) return;
    postObservers_.push_back(observer);
    if (hasPostedOnce_) {
        // A late observer gets the whole record at once.
        observer->statusBarStateAggregatorDidStartPost(*this);
        for (int item = 0; item < kWLXStatusBarItemCount; ++item)
            observer->statusBarStateAggregatorDidVisitItem(*this, item, true, data_);
        // Inside an open batch the finish is left to the outer endCoalescentBlock, which reaches
        // this observer because it is already in the list.
        if (coalescentBlockDepth_ == 0) observer->statusBarStateAggregatorDidFinishPost(*this, data_, actions_);
        return;
    }
    // With a batch already open, the begin below would only raise the depth and announce nothing,
    // so the new observer gets its start here.
    if (coalescentBlockDepth_ != 0) observer->statusBarStateAggregatorDidStartPost(*this);
    beginCoalescentBlock();
    // The format must exist before the time item is computed. This also starts the minute timer.
    _resetTimeItemFormatter();
    for (int item = 0; item < kWLXStatusBarItemCount; ++item) {
        updateStatusBarItem(item);
        _notifyItemChanged(item);
    }
    hasPostedOnce_ = true;
    endCoalescentBlock();
}

void WLXStatusBarStateAggregator::removePostingObserver(const WLXStatusBarStateAggregatorPosting* observer) {
    std::erase_if(postObservers_, [observer](const auto& w) {
        auto o = w.lock();
        return !o || o.get() == observer;
    });
}

// An item with no updater still runs through an empty batch, so outside another batch the
// observers see a start and a finish without visits.
void WLXStatusBarStateAggregator::updateStatusBarItem(int item) {
    inBatch(*this, [&] {
        switch (item) {
        case kWLXStatusBarTimeItem: _updateTimeItems(); break;
        case 8:
        case 9: _updateBatteryItems(); break;
        case kWLXStatusBarDisconnectedItem:
        case kWLXStatusBarDisconnectedAltItem: _updateDisconnectedItems(); break;
        default: break;
        }
    });
}

bool WLXStatusBarStateAggregator::_setItemEnabled(int item, bool enabled) {
    if (item < 0 || item >= kWLXStatusBarItemCount) return false;
    bool changed = data_.itemIsEnabled[item] != enabled;
    data_.itemIsEnabled[item] = enabled;
    // Unchanged items are posted as visited, so the observers still hear of them, with updated
    // false.
    _postItem(item, changed ? kWLXStatusBarItemChanged : kWLXStatusBarItemVisited);
    return changed;
}

void WLXStatusBarStateAggregator::_postItem(int item, uint32_t state) {
    if (item < 0 || item >= kWLXStatusBarItemCount) return;
    // OR-ing keeps the strongest mark: a later visit (1) does not take back an earlier change (3).
    inBatch(*this, [&] { itemPostState_[item] |= state; });
}

void WLXStatusBarStateAggregator::_requestActions(int actions) {
    // Bits already waiting for the open batch's finish need no second request. With 1 pending,
    // asking for 3 goes on and leaves 3.
    if ((actions_ & actions) == actions) return;
    inBatch(*this, [&] { actions_ |= actions; });
}

// Looks again after half a second and sends the action only if the backlight is still on and an
// application is in front, so a brief flash of the screen sends nothing.
void WLXStatusBarStateAggregator::_noteBacklightStateDidTurnOn() {
    std::weak_ptr<WLXStatusBarStateAggregator> weak = weak_from_this();
    Queue::main()->after(seconds(0.5), [weak] {
        auto self = weak.lock();
        if (!self) return;
        auto backlight = kestros::wlx::WLXPIBacklight::provider();
        if (!backlight || !backlight->backlightIsOn()) return;
        auto workspace = HDRSHLMainWorkspace::sharedInstanceIfExists();
        if (workspace && workspace->topActiveApplication()) self->sendStatusBarActions(1);
    });
}

// --- time ---

std::string WLXStatusBarStateAggregator::formattedTime() const {
    if (timeTextSource_) return timeTextSource_();
    auto now = int64_t(std::floor(kestros::time::wallSeconds()));
    return formatTime(timeFormat_, kestros::time::localTime(now));
}

// Rebuilds the format only when the locale or the hour mode differs from the last one, but
// restarts the timer every time, so a clock change also refreshes the text.
void WLXStatusBarStateAggregator::_resetTimeItemFormatter() {
    auto locale = kestros::bundle::currentLocaleIdentifier();
    // The "j" template yields the locale's preferred hour pattern; an "a" in it is the AM/PM field
    // and so means a 12-hour clock.
    bool twentyFour = kestros::bundle::dateFormatFromTemplate("j", locale).find('a') == std::string::npos;
    if (!hasFormatter_ || formatterLocale_ != locale || twentyFour != twentyFourHourMode_) {
        std::string format = shortTimeFormat(twentyFour);
        // The item shows no AM/PM mark: "h:mm a" loses its "a", and trimming the space left behind
        // gives "h:mm".
        std::erase(format, 'a');
        timeFormat_ = trim(format);
        formatterLocale_ = locale;
        hasFormatter_ = true;
        twentyFourHourMode_ = twentyFour;
    }
    _restartTimeItemTimer();
}

// Updates the text now, then plans one wake-up at the next full minute, which calls this method
// again. At 56.5 s into the minute the delay is 3.5 s. Working from the wall clock each time keeps
// delays from adding up, and a block that runs slightly early just plans the short rest.
void WLXStatusBarStateAggregator::_restartTimeItemTimer() {
    inBatch(*this, [&] { _updateTimeItems(); });
    _stopTimeItemTimer();
    double now = kestros::time::wallSeconds();
    double intoMinute = now - std::floor(now / 60) * 60;
    // Older blocks cannot be taken off the queue; they see a different number and return, so one
    // chain of timers stays alive.
    uint64_t generation = ++timeTimerGeneration_;
    timeTimerScheduled_ = true;
    std::weak_ptr<WLXStatusBarStateAggregator> weak = weak_from_this();
    Queue::main()->after(seconds(60 - intoMinute), [weak, generation] {
        auto self = weak.lock();
        if (!self || self->timeTimerGeneration_ != generation) return;
        self->timeTimerScheduled_ = false;
        self->_restartTimeItemTimer();
    });
}

void WLXStatusBarStateAggregator::_stopTimeItemTimer() {
    ++timeTimerGeneration_;
    timeTimerScheduled_ = false;
}

void WLXStatusBarStateAggregator::_updateTimeItems() {
    std::string text = formattedTime();
    _setItemEnabled(kWLXStatusBarTimeItem, true);
    // The item was posted as visited above; the same text needs no copy and no change mark.
    if (text == timeItemTimeString_) return;
    timeItemTimeString_ = text;
    // The text needs one byte more for its ending zero. One that does not fit leaves the field
    // empty instead of cut off.
    if (text.size() + 1 > sizeof data_.timeString) {
        std::memset(data_.timeString, 0, sizeof data_.timeString);
        return;
    }
    // Clearing the whole field ends the text and removes the old tail: "1:00" written over "12:59"
    // would otherwise read "1:009".
    std::memset(data_.timeString, 0, sizeof data_.timeString);
    std::memcpy(data_.timeString, text.data(), text.size());
    _postItem(kWLXStatusBarTimeItem, kWLXStatusBarItemChanged);
}

// --- battery ---

void WLXStatusBarStateAggregator::_updateBatteryItems() {
    auto battery = HDRSHLBatteryStatus::sharedInstanceIfExists();
    bool demo = WLXStoreDemoSupport::sharedInstance()->isRunningInDemoMode();
    // Off in store demo mode and also while no battery status object exists.
    _setItemEnabled(kWLXStatusBarBatteryItem, !demo && battery && battery->isOnACForUI());
    _setItemEnabled(kWLXStatusBarHiddenBatteryItem, false);
}

bool WLXStatusBarStateAggregator::_shouldShowNotChargingItem() const {
    auto battery = HDRSHLBatteryStatus::sharedInstanceIfExists();
    return battery && !battery->isBatteryCharging();
}

// Waits 0.6 s before acting on a stop in charging, but acts on the next turn when charging
// resumes. If charging resumes after 0.3 s, the first block finds a newer generation and does
// nothing.
void WLXStatusBarStateAggregator::_noteNotChargingStatusChanged() {
    bool show = _shouldShowNotChargingItem();
    uint64_t generation = ++notChargingGeneration_;
    std::weak_ptr<WLXStatusBarStateAggregator> weak = weak_from_this();
    auto run = [weak, generation] {
        auto self = weak.lock();
        if (self && self->notChargingGeneration_ == generation) self->_setShowingNotChargingItem();
    };
    if (show) Queue::main()->after(seconds(kWLXStatusBarDisconnectedDelay), run);
    else Queue::main()->async(run);
}

void WLXStatusBarStateAggregator::_setShowingNotChargingItem() {
    // Asked again here because the state may have changed since the block was queued.
    bool show = _shouldShowNotChargingItem();
    if (show == showingNotChargingItem_) return;
    showingNotChargingItem_ = show;
    inBatch(*this, [&] { _updateBatteryItems(); });
}

// --- companion connection ---

bool WLXStatusBarStateAggregator::_airplaneModeOn() const {
    return airplaneModeController_ && airplaneModeController_->airplaneMode();
}

// Companion reports are ignored while airplane mode is on, so the status set here stands until the
// mode changes.
void WLXStatusBarStateAggregator::airplaneModeChanged() {
    connectionStatus_ = _airplaneModeOn() ? kestros::wlx::WLXSConnectionStatusConnected
                                          : kestros::wlx::WLXSConnectionStatusDisconnected;
    _noteConnectionStatusChanged();
}

void WLXStatusBarStateAggregator::connectionStatusDidChange(uint32_t status, double lastConnection) {
    std::weak_ptr<WLXStatusBarStateAggregator> weak = weak_from_this();
    auto handle = [weak, status, lastConnection] {
        auto self = weak.lock();
        // Checked when the block runs, not when the report arrives, so a report queued before
        // airplane mode came on is dropped too, along with its date.
        if (!self || self->_airplaneModeOn()) return;
        self->lastConnectedDate_ = lastConnection;
        if (status == self->connectionStatus_) return;
        self->connectionStatus_ = status;
        self->_noteConnectionStatusChanged();
    };
    if (Queue::main()->isCurrent()) handle();
    else Queue::main()->async(handle);
}

bool WLXStatusBarStateAggregator::_shouldShowDisconnectedItem() const {
    return connectionStatus_ == 1 || connectionStatus_ == 3 || connectionStatus_ == 5;
}

// A short drop stays invisible: going from applied status 2 to 1 and back to 2 after 0.4 s
// outdates the delayed block, and the second block finds the status equal to the last applied one.
void WLXStatusBarStateAggregator::_noteConnectionStatusChanged() {
    std::weak_ptr<WLXStatusBarStateAggregator> weak = weak_from_this();
    if (!Queue::main()->isCurrent()) {
        Queue::main()->async([weak] {
            if (auto self = weak.lock()) self->_noteConnectionStatusChanged();
        });
        return;
    }
    uint64_t generation = ++disconnectedGeneration_;
    auto run = [weak, generation] {
        auto self = weak.lock();
        if (self && self->disconnectedGeneration_ == generation) self->_setShowingDisconnectedItem();
    };
    if (_shouldShowDisconnectedItem()) Queue::main()->after(seconds(kWLXStatusBarDisconnectedDelay), run);
    else Queue::main()->async(run);
}

void WLXStatusBarStateAggregator::_setShowingDisconnectedItem() {
    // Compares with the status last applied to the items, not the last one reported. It is
    // recorded after the update, so the next call has the right base.
    if (connectionStatus_ == lastConnectionStatus_) return;
    showDisconnectedItem_ = _shouldShowDisconnectedItem();
    inBatch(*this, [&] { _updateDisconnectedItems(); });
    lastConnectionStatus_ = connectionStatus_;
}

// Status 1 turns both items on and 5 only the alternative one. Status 3 takes the delayed path
// like them, yet ends with both items off.
void WLXStatusBarStateAggregator::_updateDisconnectedItems() {
    if (!showDisconnectedItem_ || connectionStatus_ == 2 || connectionStatus_ == 3) {
        _setItemEnabled(kWLXStatusBarDisconnectedItem, false);
        _setItemEnabled(kWLXStatusBarDisconnectedAltItem, false);
    } else if (connectionStatus_ == 1) {
        _setItemEnabled(kWLXStatusBarDisconnectedItem, true);
        _setItemEnabled(kWLXStatusBarDisconnectedAltItem, true);
    } else if (connectionStatus_ == 5) {
        _setItemEnabled(kWLXStatusBarDisconnectedItem, false);
        _setItemEnabled(kWLXStatusBarDisconnectedAltItem, true);
    }
}

}  // namespace whirlex
