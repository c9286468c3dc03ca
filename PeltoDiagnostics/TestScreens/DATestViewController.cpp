/*
 * Gives test screens a common base: parameter readers that accept loosely typed values, a one-shot
 * timer on the main queue, and a controller that carries a test from its touches to its result. An
 * ending through finishTest first claims the ended_ flag, then writes the result, then finishes
 * the test, and a cancelled test stops it from writing or finishing. An incoming call on a
 * full-screen test takes the other way out, through the test's own cancel.
 */
#include "PeltoDiagnostics/TestScreens/DATestViewController.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAMessages.h"
#include "PeltoDiagnostics/TestFramework/DATestViewOperation.h"
#include "kestros/dwx/DWXCallCenterClient.h"
#include "kestros/scene/AccessibilityAssertion.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/View.h"

namespace diagnostics {

using kestros::plist::Value;

namespace {
// The full-screen view of a test screen: every touch on it goes to its controller.
class DATestInputView : public kestros::ui::View {
public:
    explicit DATestInputView(const kestros::ui::Rect& frame) : View(frame) {}
    std::weak_ptr<DATestViewController> owner;
    void touchesBegan(const std::vector<kestros::ui::Touch>& touches) override {
        // The locked pointer keeps the controller alive for the whole loop, even if handling one
        // touch drops the last other reference to it.
        if (auto o = owner.lock())
            for (const auto& t : touches) o->touchBegan(t);
    }
    void touchesEnded(const std::vector<kestros::ui::Touch>& touches) override {
        if (auto o = owner.lock())
            for (const auto& t : touches) o->touchEnded(t);
    }
    std::string className() const override { return "DATestInputView"; }
};
}  // namespace

// An explicit null counts as absent, so the readers below give their fallback for it.
bool DATestParameterPresent(const Value& parameters, std::string_view key) {
    if (!parameters.isDictionary()) return false;
    const Value* v = parameters.get(key);
    return v && !v->isNull();
}

// The fallback is for an absent value only: a present one that cannot be read gives 0. Text is
// read up to its first non-digit, so "12abc" gives 12 and "abc" gives 0.
int64_t DATestParameterInteger(const Value& parameters, std::string_view key, int64_t fallback) {
    if (!DATestParameterPresent(parameters, key)) return fallback;
    const Value* v = parameters.get(key);
    // An unsigned number above INT64_MAX would wrap to a negative one: it caps instead.
    if (v->isNumber() && kestros::plist::isUnsignedKind(v->numberKind()) && v->asUInt64() > uint64_t(INT64_MAX)) return INT64_MAX;
    if (v->isNumber() || v->isBool()) return v->asInt64();
    if (v->isString()) {
        const std::string& text = v->stringValue();
        // strtoll sets errno on overflow but does not clear it on success; a stale ERANGE would
        // turn a good "5" into INT64_MAX.
        errno = 0;
        char* end = nullptr;
        const long long n = std::strtoll(text.c_str(), &end, 10);
        if (end == text.c_str()) return 0;
        if (errno == ERANGE) return n < 0 ? INT64_MIN : INT64_MAX;
        return n;
    }
    return 0;
}

int64_t DATestParameterSeconds(const Value& parameters, std::string_view key, int64_t fallback) {
    constexpr int64_t kWeek = 7 * 24 * 3600;
    // The fallback is clamped too. For example, -5 becomes 0 and 1000000 becomes 604800, one week.
    return std::clamp<int64_t>(DATestParameterInteger(parameters, key, fallback), 0, kWeek);
}

bool DATestParameterBool(const Value& parameters, std::string_view key, bool fallback) {
    if (!DATestParameterPresent(parameters, key)) return fallback;
    const Value* v = parameters.get(key);
    if (v->isBool()) return v->boolValue();
    if (v->isNumber()) return v->asDouble() != 0;
    if (v->isString()) {
        std::string t = v->stringValue();
        // tolower is undefined for negative values other than EOF, which a plain char can hold for
        // non-ASCII text, hence the cast.
        for (auto& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
        // Any other text, such as "on", is false and does not give the fallback.
        return t == "true" || t == "yes" || t == "1";
    }
    return fallback;
}

std::shared_ptr<DAOneShotTimer> DAOneShotTimer::schedule(double seconds, std::function<void()> fired) {
    auto timer = std::make_shared<DAOneShotTimer>();
    timer->seconds_ = seconds;
    timer->fired_ = std::move(fired);
    // The queue holds the timer until it is due; an invalidated one then does nothing.
    const auto delay = std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
    // The block shares ownership of the timer, so a caller that drops its pointer does not stop
    // it; only clearing valid_ does.
    kestros::dispatch::Queue::main()->after(delay, [timer] {
        if (!timer->valid_) return;
        timer->valid_ = false;
        // Moving the callback out lets its captures go once it has run, even if a caller still
        // holds the timer.
        auto fired = std::move(timer->fired_);
        if (fired) fired();
    });
    return timer;
}

uint64_t DATimestampNow() {
    const int64_t ns = kestros::time::wallNanoseconds();
    // Whole milliseconds, rounded down: 1999999 ns gives 1. A clock before the epoch gives 0,
    // since a negative count would wrap to a huge unsigned one.
    return ns > 0 ? uint64_t(ns / 1000000) : 0;
}

std::optional<std::string> DASerialNumberText(const std::optional<Value>& serial) {
    if (!serial || !serial->isString()) return std::nullopt;
    return serial->stringValue();
}

DATestViewController::DATestViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen)
    : currentTest_(std::move(test)), fullScreen_(fullScreen) {
    // A full-screen test keeps the system's gestures from taking the wearer away mid-test.
    if (fullScreen_)
        disableSystemGesturesAssertion_ = kestros::scene::AccessibilityAssertion::create(
            kestros::scene::AccessibilityAssertionType::kDisableSystemGestures, kDATestScreenGestureAssertionIdentifier);
}

DATestViewController::~DATestViewController() {
    disableSystemGesturesAssertion_.reset();
    if (callCenter_) callCenter_->setCallEventHandler(nullptr);
}

void DATestViewController::loadView() {
    auto view = kestros::ui::makeView<DATestInputView>(kestros::ui::Screen::main().bounds());
    // shared_from_this needs a controller already held by a shared_ptr, so this cannot run from
    // the constructor.
    view->owner = std::static_pointer_cast<DATestViewController>(shared_from_this());
    setView(view);
}

void DATestViewController::viewDidLoad() {
    if (fullScreen_) monitorIncomingCall();
}

void DATestViewController::monitorIncomingCall() {
    if (callCenter_) return;
    callCenter_ = DWXCallCenterClient::create(kestros::dispatch::Queue::main());
    // The handler goes to a client this controller owns, so it holds the controller weakly; a
    // strong pointer there could keep both alive.
    std::weak_ptr<DATestViewController> weak = std::static_pointer_cast<DATestViewController>(shared_from_this());
    callCenter_->setCallEventHandler([weak](const DWXCallCenterCallEvent& event) {
        if (event.callState != kDWXCallCenterCallStateIncoming) return;
        if (auto self = weak.lock()) self->incomingCall();
    });
}

void DATestViewController::cancelTest() {}

void DATestViewController::incomingCall() {
    // A screen that ended its test leaves the result it wrote as it is.
    if (!currentTest_ || ended_ || cancelled_) return;
    DALog(kDALogInfo, "[TEST] Incoming call: cancelling the test");
    currentTest_->cancel();
}

void DATestViewController::finishTest(int64_t status, const Value& data, std::optional<std::string> componentSerialNumber) {
    // The end is claimed before the cancel check, so a later call returns here even when this one
    // wrote nothing.
    if (!markEnded()) return;
    // A test cancelled first stays cancelled: its cancel writes the result and takes the screen
    // down, once.
    if (currentTest_ && currentTest_->isCancelled()) return;
    writeResult(status, data, std::move(componentSerialNumber));
    // The test takes the screen down.
    finishCurrentTest();
}

// True for the first call only, so the caller that gets it owns the ending.
bool DATestViewController::markEnded() {
    if (ended_) return false;
    ended_ = true;
    return true;
}

void DATestViewController::writeResult(int64_t status, const Value& data, std::optional<std::string> componentSerialNumber) {
    if (!currentTest_ || currentTest_->isCancelled()) return;
    if (auto result = currentTest_->testResult()) {
        result->setTestStatus(status);
        result->setComponentSerialNumber(std::move(componentSerialNumber));
        // Data that is not a dictionary leaves the result's data untouched, while the status and
        // serial number are set regardless.
        if (data.isDictionary()) result->setData(data);
    }
}

void DATestViewController::finishCurrentTest() {
    // Checked again because the test may have been cancelled since the result was written.
    if (currentTest_ && !currentTest_->isCancelled()) currentTest_->finish();
}

// Gives an empty dictionary when there is no test or the value has another type, so callers can
// look up keys without checking first.
Value DATestViewController::parameters() const {
    const Value v = currentTest_ ? currentTest_->parameters() : Value();
    return v.isDictionary() ? v : Value::dictionary({});
}
Value DATestViewController::specifications() const {
    const Value v = currentTest_ ? currentTest_->specifications() : Value();
    return v.isDictionary() ? v : Value::dictionary({});
}
Value DATestViewController::predicates() const {
    const Value v = currentTest_ ? currentTest_->predicates() : Value();
    return v.isDictionary() ? v : Value::dictionary({});
}

}  // namespace diagnostics
