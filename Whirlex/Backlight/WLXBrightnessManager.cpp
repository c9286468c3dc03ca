/*
 * Decides when the brightness windows are measured and sends the outcome to the brightness
 * control. Requests hop to the main queue, where they are dropped unless the screen is on, a
 * calculator exists and the calculation lock is free. The render time is written first, then the
 * calculator works on the global queue and its completion writes the window results. The lock is
 * held from the accepted request until that completion has hopped back to the main queue, which
 * keeps the calculator's single completion from being replaced midway.
 */
#include "Whirlex/Backlight/WLXBrightnessManager.h"

#include <chrono>
#include <cmath>

#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXSCACommitObserver.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

using namespace kestros;

namespace {

constexpr uint64_t kCategory = uint64_t(1) << 17;
#define BRIGHTNESSLOG(...) WLXLOG(kCategory, 5, __VA_ARGS__)

bool screenOn() {
    // Without a backlight provider the screen counts as off, so requests are dropped.
    auto provider = wlx::WLXPIBacklight::provider();
    return provider && provider->backlightIsOn();
}

// A coordinate of the control's window dictionary; none when missing or not a number.
std::optional<double> coordinate(const plist::Value& window, const char* key) { return window.getDouble(key); }

}  // namespace

// Returning early leaves calculator_ null, and that is what the request methods test to stay
// inactive. No observer is added in that case either.
void WLXBrightnessManager::didCreate() {
    auto windows = brightnessControlClient_.copyProperty(device::kBrightnessControlWindowCoordinatesKey);
    if (!windows || !windows->isArray() || windows->size() == 0) {
        KESTROS_LOG(log::kNotice, "windowCoordinates not retrieved from Lumivane, not calculating RGB for brightness");
        BRIGHTNESSLOG("windowCoordinates not retrieved from Lumivane, not calculating RGB for brightness");
        return;
    }
    rects_ = rectsFromWindowCoordinates(*windows);
    for (auto& r : rects_)
        BRIGHTNESSLOG("Added Lumivane rectangle {{{{{}, {}}}, {{{}, {}}}}} for measurement", r.x, r.y, r.width, r.height);
    if (rects_.empty()) {
        KESTROS_LOG(log::kNotice, "windowCoordinates not retrieved from Lumivane, not calculating RGB for brightness");
        return;
    }
    // Results come back in the order of these rectangles, so the array written to the control
    // follows the order of its accepted windows.
    calculator_ = std::make_shared<WLXBrightnessImageCalcuator>(rects_);
    loadPreferences();
    // The observer holds the manager weakly; a strong reference would keep it alive, and its
    // destructor, which removes the observer, would not run.
    std::weak_ptr<WLXBrightnessManager> weak = weak_from_this();
    observers_.push_back(notify::NotificationCenter::defaultCenter().addObserver(
        "WLXUSR1SignalNotification", nullptr, [weak](const notify::Notification&) {
            if (auto self = weak.lock()) self->loadPreferences();
        }));
}

std::vector<WLXBrightnessRect> WLXBrightnessManager::rectsFromWindowCoordinates(const plist::Value& windows) {
    std::vector<WLXBrightnessRect> rects;
    if (!windows.isArray()) return rects;
    // Whole numbers of a sane size: a distance of two coordinates must not overflow.
    auto whole = [](std::optional<double> v) -> std::optional<int64_t> {
        // Converting NaN, infinity or a huge double to an integer is undefined, so these are
        // rejected first. The conversion then cuts toward zero: 10.9 becomes 10 and -3.7 becomes
        // -3.
        if (!v || !std::isfinite(*v) || std::fabs(*v) > 1e9) return std::nullopt;
        return int64_t(*v);
    };
    for (const auto& window : windows.elements()) {
        if (!window.isDictionary()) {
            KESTROS_LOG(log::kNotice, "brightness: ignoring a malformed Lumivane window");
            continue;
        }
        auto topX = coordinate(window, "WndTopXCoordinate"), topY = coordinate(window, "WndTopYCoordinate");
        auto bottomX = whole(coordinate(window, "WndBottomXCoordinate")),
             bottomY = whole(coordinate(window, "WndBottomYCoordinate"));
        auto topXi = whole(topX), topYi = whole(topY);
        if (!topXi || !topYi || !bottomX || !bottomY) {
            KESTROS_LOG(log::kNotice, "brightness: ignoring a malformed Lumivane window");
            continue;
        }
        // The corner keeps its fraction while the size comes from the whole numbers: a top x of
        // 10.5 and a bottom x of 50.9 give x 10.5 and width 40. A bottom corner left of or above
        // the top one gives a negative size, which matches no pixels.
        WLXBrightnessRect r;
        r.x = float(*topX);
        r.y = float(*topY);
        r.width = float(*bottomX - *topXi);
        r.height = float(*bottomY - *topYi);
        rects.push_back(r);
    }
    return rects;
}

WLXBrightnessManager::~WLXBrightnessManager() {
    for (auto& t : observers_) notify::NotificationCenter::defaultCenter().removeObserver(t);
}

void WLXBrightnessManager::loadPreferences() {
    prefs::UserDefaults shell(wlx::kWLXSPreferencesDomain);
    const int64_t step = shell.integerForKey(kWLXBrightnessCalculatorStepKey);
    // A value below 1 leaves the step loaded earlier in force.
    if (step >= 1) {
        // Clamped before narrowing, because 4294967296 would otherwise be cut to 0. The calculator
        // gets the new step when the next measurement begins.
        step_ = uint32_t(std::min<int64_t>(step, UINT32_MAX));
        BRIGHTNESSLOG("Loaded {} = {}", kWLXBrightnessCalculatorStepKey, step_);
    }
}

bool WLXBrightnessManager::tryLock() {
    bool expected = false;
    // Test and set are one atomic operation, so of several callers only one gets true; the others
    // return at once without waiting.
    return calculating_.compare_exchange_strong(expected, true);
}

void WLXBrightnessManager::unlock() { calculating_ = false; }

void WLXBrightnessManager::calculateBrightnessWithDelay(const std::string& reason, std::optional<double> delay) {
    // The negated comparison also turns away NaN. A zero or negative delay therefore switches off
    // the triggers that come through here.
    if (!delay || !(*delay > 0)) return;
    measureAtNextCommit(reason, *delay);
}

void WLXBrightnessManager::calculateBrightness(const std::string& reason) {
    // Without a wait the request still measures (at the next commit): the idle trigger with no
    // application in front would otherwise never measure.
    measureAtNextCommit(reason, 0);
}

void WLXBrightnessManager::measureAtNextCommit(const std::string& reason, double delay) {
    std::weak_ptr<WLXBrightnessManager> weak = weak_from_this();
    dispatch::Queue::main()->async([weak, reason, delay] {
        auto self = weak.lock();
        // The conditions are judged when the block runs, not when the request was made. tryLock
        // comes last so that a failing earlier check cannot leave the lock taken.
        if (!self || !screenOn() || !self->calculator_ || !self->tryLock()) return;
        // At the next commit after the wait the frame's time is written, just after it the
        // frame is measured.
        wlx::WLXSCACommitObserver::observeNextCommitAfterDelay(
            delay,
            [weak, reason] {
                if (auto self = weak.lock()) self->sendRenderTime(reason, time::ticks());
            },
            [weak, reason] {
                if (auto self = weak.lock()) self->performCalculations(reason);
            });
    });
}

void WLXBrightnessManager::calculateBrightnessWithRenderTime(const std::string& reason, uint64_t renderTime) {
    std::weak_ptr<WLXBrightnessManager> weak = weak_from_this();
    dispatch::Queue::main()->async([weak, reason, renderTime] {
        auto self = weak.lock();
        // Here the frame is already rendered, so there is no wait for a commit; the caller's time
        // is sent in place of the current one.
        if (!self || !screenOn() || !self->calculator_ || !self->tryLock()) return;
        self->sendRenderTime(reason, renderTime);
        self->performCalculations(reason);
    });
}

void WLXBrightnessManager::sendRenderTime(const std::string& reason, uint64_t renderTime) {
    BRIGHTNESSLOG("calculating brightness for reason: {}, renderTime = {}", reason, renderTime);
    brightnessControlClient_.setProperty("WndLeakageTimestamp",
                                         plist::Value::unsignedNumber(renderTime, plist::NumberKind::ULongLong));
}

void WLXBrightnessManager::performCalculations(const std::string&) {
    BRIGHTNESSLOG("brightness calculations begun");
    // 0 means that no step was loaded, and the calculator then keeps its own.
    if (step_ != 0) calculator_->setStep(step_);
    std::weak_ptr<WLXBrightnessManager> weak = weak_from_this();
    calculator_->calculateBrightnessWithCompletion([weak](std::optional<std::vector<WLXBrightnessStatistics>> results) {
        auto self = weak.lock();
        if (!self) return;
        // After a failed capture nothing is written, so the control keeps its previous values, but
        // the lock below is still released.
        if (results) {
            std::vector<plist::Value> dictionaries;
            for (auto& s : *results) dictionaries.push_back(s.toLumivaneDictionary());
            self->brightnessControlClient_.setProperty("WndBrightness", plist::Value::array(std::move(dictionaries)));
        }
        // Released only after the results are written, so the next measurement cannot begin before
        // them.
        dispatch::Queue::main()->sync([&] {
            self->unlock();
            BRIGHTNESSLOG("brightness calculations completed");
        });
    });
}

}  // namespace whirlex
