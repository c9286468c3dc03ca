/*
 * Watches an undisturbed display for a set number of minutes and records every touch that should
 * not be there. A one-second timer drives the progress display and, at 100 percent, the ending;
 * meanwhile each touch phase paints the view it hit and adds one entry to three parallel lists,
 * from which endTest builds the result. No entries means status 0, any entry status 1. Missing
 * parameters or lost power end the run early with empty data. The helpers at the top, which read
 * touch maps, battery answers and localized formats, also serve the touch-response screen.
 */
#include "PeltoDiagnostics/TestScreens/DAUnexpectedTouchViewController.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "PeltoDiagnostics/Components/DABatteryComponent.h"
#include "PeltoDiagnostics/Components/DAComponentManager.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/TestFramework/DATestViewOperation.h"
#include "PeltoDiagnostics/TestScreens/DATouchTakingView.h"
#include "PeltoDiagnostics/Views/MRNProgressIndicatorView.h"
#include "PeltoDiagnostics/Views/PLGDeviceVariant.h"
#include "PeltoDiagnostics/Views/UIColorHexColor.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/device/PowerSource.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/ui/LayoutConstraint.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/View.h"
#include "kestros/wlx/WLXSBacklightAssertion.h"
#include "kestros/wlx/WLXSBacklightServices.h"

namespace diagnostics {

using kestros::plist::Value;
namespace ui = kestros::ui;

// ---- shared helpers of the touch screens

std::vector<ui::Rect> DATouchMapFrames(const Value& touchMap, double scale) {
    // Turns the map's pixel areas into frames in points. At scale 2, an area at 100, 200 with size
    // 50 by 60 becomes 50, 100 with size 25 by 30. An unusable scale gives no frames, which also
    // keeps the divisions below away from zero.
    std::vector<ui::Rect> frames;
    if (!touchMap.isDictionary() || !(scale > 0) || !std::isfinite(scale)) return frames;
    size_t seen = 0;
    for (const auto& [name, area] : touchMap.entries()) {
        // Counts every entry, dropped ones included, so the limit bounds the work done and not
        // just the frames returned.
        if (++seen > kDATouchMapMaxAreas) {
            DALog(kDALogError, "[ERROR] - Touch map: more than {} areas; the rest are dropped.", kDATouchMapMaxAreas);
            break;
        }
        auto pixels = [&](const char* key) -> std::optional<int64_t> {
            const Value* v = area.get(key);
            if (!v || !v->isNumber()) return std::nullopt;
            // Infinity and NaN have no integer value, so they are turned away before the
            // conversion.
            if (kestros::plist::isFloatKind(v->numberKind()) && !std::isfinite(v->asDouble())) return std::nullopt;
            const int64_t n = v->asInt64();
            if (n < -kDATouchMapMaxPixels || n > kDATouchMapMaxPixels) return std::nullopt;
            return n;
        };
        auto x = pixels("xPos"), y = pixels("yPos"), w = pixels("width"), h = pixels("height");
        // A position may be negative, a size may not; a width or height of 0 passes. One bad area
        // is logged and skipped, and the others still count.
        if (!area.isDictionary() || !x || !y || !w || !h || *w < 0 || *h < 0) {
            DALog(kDALogError, "[ERROR] - Touch map: area \"{}\" dropped: not xPos, yPos, width and height in pixels.",
                  name);
            continue;
        }
        frames.push_back(ui::Rect{double(*x) / scale, double(*y) / scale, double(*w) / scale, double(*h) / scale});
    }
    return frames;
}

// The device's own answer is taken only when it is a finite number from 1 to 8. Anything else,
// such as 0, 12 or a text, falls back to the scale the UI reports, so a bad answer does not
// distort the frames.
double DAMainScreenNativeScale() {
    if (auto answer = kestros::device::copyAnswer("main-screen-scale"); answer && answer->isNumber()) {
        const double s = answer->asDouble();
        if (std::isfinite(s) && s >= 1 && s <= 8) return s;
    }
    return ui::Screen::main().scale();
}

// A bool counts as it is and a number by its truth value. Null and texts count as no, which is how
// a battery that gives no answer fails a power requirement.
bool DAAnswerIsYes(const Value& answer) {
    return answer.isBool() ? answer.boolValue() : (answer.isNumber() && answer.truthValue());
}

std::optional<std::string> DADisplaySerialNumber(DAComponentManager& components) {
    auto display = components.displayComponent();
    return display ? DASerialNumberText(display->serialNumber()) : std::nullopt;
}

// Uses the key names of the touch map, but the values are those of the frame, in points: an area
// 100 pixels wide at scale 2 is reported as 50.
Value DATouchFrameRecord(const ui::Rect& frame) {
    return Value::dictionary({{"xPos", Value(frame.origin.x)},
                              {"yPos", Value(frame.origin.y)},
                              {"width", Value(frame.size.width)},
                              {"height", Value(frame.size.height)}});
}

// Fills in a format that comes from localized text, so it is parsed here and never handed to
// snprintf whole. Exactly one integer conversion is accepted, beside any number of %% signs: "%d
// minutes" with 5 gives "5 minutes", while "%s", "%.2d", "%1$d", two conversions or none give
// nullopt.
std::optional<std::string> DAFormatWithOneInteger(std::string_view format, int64_t value) {
    // Longer texts are no remaining-time line.
    if (format.size() > 512) return std::nullopt;
    std::string out;
    bool converted = false;
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '\0') return std::nullopt;
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        // A second conversion would have no argument to print.
        if (converted) return std::nullopt;
        // %[flags][width][l|ll](d|i|u)
        size_t j = i + 1;
        std::string flags;
        while (j < format.size() && std::string_view("-+ #0").find(format[j]) != std::string_view::npos)
            flags.push_back(format[j++]);
        // At most five flags and a two-digit width pass, so a directive pads to 99 characters at
        // most and fits the buffer of 128.
        if (flags.size() > 5) return std::nullopt;
        std::string width;
        while (j < format.size() && format[j] >= '0' && format[j] <= '9') width.push_back(format[j++]);
        if (width.size() > 2) return std::nullopt;
        if (j < format.size() && format[j] == 'l') {
            ++j;
            if (j < format.size() && format[j] == 'l') ++j;
        }
        if (j >= format.size()) return std::nullopt;
        const char conversion = format[j];
        if (conversion != 'd' && conversion != 'i' && conversion != 'u') return std::nullopt;
        // The directive is rebuilt from the checked parts, with ll in place of whatever length the
        // text had, so that it matches the 64-bit argument: "%5d" and "%5ld" both become "%5lld".
        const std::string directive = "%" + flags + width + (conversion == 'u' ? "llu" : "lld");
        char buffer[128];
        const int n = conversion == 'u' ? std::snprintf(buffer, sizeof buffer, directive.c_str(), (unsigned long long)value)
                                        : std::snprintf(buffer, sizeof buffer, directive.c_str(), (long long)value);
        if (n < 0 || size_t(n) >= sizeof buffer) return std::nullopt;
        out.append(buffer, size_t(n));
        converted = true;
        // Leaves i on the conversion letter; the loop's own step then moves past it.
        i = j;
    }
    if (!converted) return std::nullopt;
    return out;
}

// Tries the localized format, then the app's own, then a fixed English text, so there is always a
// line to show. Anything below 2 takes the singular key, so 0 does as well.
std::string DAMinutesRemainingText(int64_t minutes) {
    const bool singular = minutes < 2;
    const std::string format = DALocalizedString(singular ? "MINUTE_REMAINING" : "MINUTES_REMAINING");
    if (auto text = DAFormatWithOneInteger(format, minutes)) return *text;
    // The server's format is not usable as it stands: the app's own one, if that is.
    if (auto text = DAFormatWithOneInteger(DAAppLocalizedString(singular ? "MINUTE_REMAINING" : "MINUTES_REMAINING"), minutes))
        return *text;
    if (singular) return fmt::format("{} minute remaining", minutes);
    return fmt::format("{} minutes remaining", minutes);
}

// ---- the screen

namespace {

// The screen's view: it takes every touch on the display (the screen hit-tests its areas itself)
// and hands each phase to the screen.
class DAUnexpectedTouchView : public DATouchTakingView<DAUnexpectedTouchViewController> {
public:
    using DATouchTakingView::DATouchTakingView;
    // What lies under p: an area, the indicator (for any of its parts), or this view.
    ui::ViewPtr viewUnder(ui::Point p) {
        // The base class's hitTest finds the deepest view, and the loop climbs until it stands on
        // a direct child of this view. A touch on an inner part of the indicator is thus reported
        // as the indicator, and one beside every child as this view itself. Null means that
        // nothing was hit.
        ui::ViewPtr hit = View::hitTest(p);
        while (hit && hit.get() != this) {
            auto parent = hit->superview();
            if (parent.get() == this) break;
            hit = parent;
        }
        return hit;
    }
    std::string className() const override { return "DAUnexpectedTouchView"; }
};

}  // namespace

// The parameters are checked first, so a failure there starts no battery watch. A failure for lack
// of power does come after the watch has started, and cleanUp stops it on the way out.
std::shared_ptr<DAUnexpectedTouchViewController> DAUnexpectedTouchViewController::initWithTest(
    std::shared_ptr<DATestViewOperation> test, bool fullScreen) {
    auto self = std::make_shared<DAUnexpectedTouchViewController>(std::move(test), fullScreen);
    if (!self->parameterize(self->parameters())) {
        DALog(kDALogError, "[ERROR] - Unexpected Touch Test: Parameter not found.");
        self->testFailedToExecuteWithStatusCode(-1);
        return nullptr;
    }
    self->componentManager_ = &DAComponentManager::sharedInstance();
    self->batteryComponent_ = self->componentManager_->batteryComponent();
    self->connectedToPowerRequired_ = DATestParameterBool(self->parameters(), "connectedToPowerRequired");
    if (self->connectedToPowerRequired_) {
        // Weak, because the watch belongs to the screen and must not keep it alive.
        std::weak_ptr<DAUnexpectedTouchViewController> weak = self;
        self->batteryWatch_.start([weak] {
            if (auto s = weak.lock()) s->batteryStateChanged();
        });
        // No answer from the battery counts as not on power.
        const Value connected = self->batteryComponent_ ? self->batteryComponent_->isPowerConnected() : Value::null();
        if (!DAAnswerIsYes(connected)) {
            self->testFailedToExecuteWithStatusCode(-2);
            return nullptr;
        }
    }
    self->secondsTicked_ = 0;
    return self;
}

DAUnexpectedTouchViewController::DAUnexpectedTouchViewController(std::shared_ptr<DATestViewOperation> test,
                                                                 bool fullScreen)
    : DATestViewController(std::move(test), fullScreen) {}

// Stops the timer and the watch when the screen is let go without an ending.
DAUnexpectedTouchViewController::~DAUnexpectedTouchViewController() {
    if (progressTimer_) progressTimer_->invalidate();
    batteryWatch_.stop();
}

// All values are checked before any is stored, so a false return changes nothing.
bool DAUnexpectedTouchViewController::parameterize(const Value& parameters) {
    const Value* map = parameters.get("touchMap");
    const Value* fade = parameters.get("fadeColor");
    const Value* touch = parameters.get("touchColor");
    if (!map || !map->isDictionary() || !fade || !fade->isString() || !touch || !touch->isString() ||
        !DATestParameterPresent(parameters, "minutesToRun"))
        return false;
    // A run of no minutes has no progress to show.
    const int64_t m = DATestParameterInteger(parameters, "minutesToRun");
    if (m <= 0) return false;
    touchMap_ = *map;
    fadeColor_ = fade->stringValue();
    touchColor_ = touch->stringValue();
    // Capped so that minutes times 60 still fits an int, as secondsTicked_ has to count that far.
    // With a 32-bit int the cap is 35791394 minutes.
    minutesToRun_ = int(std::min<int64_t>(m, INT_MAX / 60));
    return true;
}

void DAUnexpectedTouchViewController::loadView() {
    auto view = ui::makeView<DAUnexpectedTouchView>(ui::Screen::main().bounds());
    view->owner = std::static_pointer_cast<DAUnexpectedTouchViewController>(shared_from_this());
    setView(view);
}

void DAUnexpectedTouchViewController::viewDidLoad() {
    DATestViewController::viewDidLoad();
    // One assertion spans the whole run, for example 600.0 seconds for 10 minutes. The product is
    // taken in double.
    if (!backlightAssertion_)
        backlightAssertion_ = kestros::wlx::WLXSBacklightAssertion::create(
            "Handros Diagnostics: Unexpected Touch Test Running", kestros::wlx::kWLXSMainDisplayBacklight, true, true,
            false, double(minutesToRun_) * 60.0);
    setupView();
}

void DAUnexpectedTouchViewController::setupView() {
    auto root = view();
    root->setBackgroundColor(ui::Color::black());
    const double s = DAMainScreenNativeScale();
    // The areas are added before the indicator and the labels, so they lie beneath them. They have
    // no colour of their own and stay invisible on the black root until highlightView paints one.
    for (const auto& frame : DATouchMapFrames(touchMap_, s)) {
        auto area = ui::View::create(frame);
        area->setBackgroundColor(std::nullopt);
        root->addSubview(area);
        areaViews_.push_back(area);
    }
    const bool compact = isDeviceCompact<DAUnexpectedTouchViewController>();
    auto makeLabel = [&](double compactSize, double largeSize, ui::LineBreakMode mode) {
        auto label = ui::Label::create(root->frame());
        label->setTextAlignment(ui::TextAlignment::Center);
        label->setLineBreakMode(mode);
        label->setAdjustsFontSizeToFitWidth(false);
        label->setNumberOfLines(2);
        label->setFont(ui::Font::system(compact ? compactSize : largeSize));
        label->setTextColor(ui::Color::whiteColor());
        label->setBackgroundColor(std::nullopt);
        // Labels take no touches, so a touch on the text falls through to the area or root below
        // it and is recorded there.
        label->setUserInteractionEnabled(false);
        ui::setTranslatesAutoresizingMaskIntoConstraints(label, false);
        return label;
    };
    progressLabel_ = makeLabel(13, 14, ui::LineBreakMode::WordWrap);
    progressLabel_->setText(DAMinutesRemainingText(minutesToRun_));
    doNotDisturbLabel_ = makeLabel(15, 16, ui::LineBreakMode::TruncateTail);
    doNotDisturbLabel_->setText(DALocalizedString("DO_NOT_DISTURB_THE_DEVICE"));

    progressActivityView_ = MRNProgressIndicatorView::create(ui::Rect{});
    // Starts at 1 percent, the same floor that updateTimer keeps, so the first ticks do not make
    // the display step back.
    progressActivityView_->setPercentComplete(1);
    progressActivityView_->setAnimating(true, true, true);
    progressActivityView_->setHidden(false);
    ui::setTranslatesAutoresizingMaskIntoConstraints(progressActivityView_, false);

    root->addSubview(progressActivityView_);
    root->addSubview(progressLabel_);
    root->addSubview(doNotDisturbLabel_);
    // Comes after the three views have joined the root, because the constraints tie them to it and
    // to each other.
    updateViewConstraints();

    std::weak_ptr<DAUnexpectedTouchViewController> weak =
        std::static_pointer_cast<DAUnexpectedTouchViewController>(shared_from_this());
    progressTimer_ = kestros::runloop::Timer::create(std::chrono::seconds(1), std::chrono::seconds(1),
                                                     [weak](kestros::runloop::Timer&) {
                                                         if (auto self = weak.lock()) self->updateTimer();
                                                     });
    kestros::runloop::RunLoop::main()->addTimer(progressTimer_, kestros::runloop::kCommonModes);
}

void DAUnexpectedTouchViewController::updateViewConstraints() {
    // Installs the constraints once. A call before setupView has made the indicator returns
    // without setting the flag, so a later call can still do the work; the labels are made before
    // the indicator, so they exist whenever it does.
    if (constraintsInstalled_ || !progressActivityView_) return;
    constraintsInstalled_ = true;
    using A = ui::LayoutAttribute;
    const bool c = isDeviceCompact<DAUnexpectedTouchViewController>();
    const double side = c ? 15 : 20;
    auto root = view();
    // Reads as a.aa = b.ba + k. On the trailing edges the root stands first, so that a positive k
    // is an inset there too.
    auto eq = [](const ui::ViewPtr& a, A aa, const ui::ViewPtr& b, A ba, double k) {
        return ui::LayoutConstraint::create(a, aa, ui::LayoutRelation::Equal, b, ba, 1, k);
    };
    ui::addConstraints(root, {
        eq(progressActivityView_, A::CenterX, root, A::CenterX, 0),
        eq(progressActivityView_, A::CenterY, root, A::CenterY, 0),
        eq(doNotDisturbLabel_, A::CenterX, root, A::CenterX, 0),
        // The top of the view stands for the top layout guide: a full-screen test has no bar.
        eq(doNotDisturbLabel_, A::Top, root, A::Top, c ? 21.875 : 27.375),
        eq(doNotDisturbLabel_, A::Leading, root, A::Leading, side),
        eq(root, A::Trailing, doNotDisturbLabel_, A::Trailing, side),
        eq(progressLabel_, A::CenterX, root, A::CenterX, 0),
        eq(progressLabel_, A::Leading, root, A::Leading, side),
        eq(root, A::Trailing, progressLabel_, A::Trailing, side),
        eq(progressLabel_, A::Top, progressActivityView_, A::Bottom, c ? 23.375 : 28.875),
    });
    root->setNeedsLayout();
}

// Progress counts ticks, not clock time. For a run of 2 minutes, tick 30 gives 25 percent with 2
// minutes remaining, tick 60 gives 50 percent with 1, and tick 120 reaches 100 and ends the run.
void DAUnexpectedTouchViewController::updateTimer() {
    ++secondsTicked_;
    const double p = double(secondsTicked_) / (double(minutesToRun_) * 60.0) * 100.0;
    // Shown as a whole number from 1 to 100: in a run of 10 minutes, tick 3 is 0.5 percent and
    // shows as 1.
    if (progressActivityView_) progressActivityView_->setPercentComplete(p < 1 ? 1 : int(std::min(p, 100.0)));
    // Whole minutes are taken off, so the first 59 ticks still show the full time.
    const int remaining = minutesToRun_ - secondsTicked_ / 60;
    if (progressLabel_) progressLabel_->setText(DAMinutesRemainingText(remaining));
    if (p >= 100) {
        if (progressLabel_) progressLabel_->setText(DALocalizedString("TEST_COMPLETED"));
        // Once only: the timer stops here, the ending follows half a second later.
        if (progressTimer_) progressTimer_->invalidate();
        std::weak_ptr<DAUnexpectedTouchViewController> weak =
            std::static_pointer_cast<DAUnexpectedTouchViewController>(shared_from_this());
        // The screen stays as it is during this half second, so a touch that arrives now is still
        // recorded and makes the status 1.
        kestros::dispatch::Queue::main()->after(std::chrono::milliseconds(500), [weak] {
            if (auto self = weak.lock()) self->endTest();
        });
    }
}

// Only the first touch of an event is looked at. Beside every area the hit is the root view, which
// is recorded as well, so the whole display is watched and not just the mapped areas.
void DAUnexpectedTouchViewController::handleTouches(const std::vector<ui::Touch>& touches, const char* touchEvent) {
    if (touches.empty() || !isViewLoaded()) return;
    auto root = std::static_pointer_cast<DAUnexpectedTouchView>(view());
    const ui::Point at = touches.front().locationIn(root.get());
    if (auto hit = root->viewUnder(at)) highlightView(hit, touchEvent);
}

void DAUnexpectedTouchViewController::touchesBegan(const std::vector<ui::Touch>& touches) {
    handleTouches(touches, "touchesBegan");
}
void DAUnexpectedTouchViewController::touchesMoved(const std::vector<ui::Touch>& touches) {
    handleTouches(touches, "touchesMoved");
}
void DAUnexpectedTouchViewController::touchesEnded(const std::vector<ui::Touch>& touches) {
    handleTouches(touches, "touchesEnded");
}

// Each call adds exactly one entry to each of the three lists, and endTest pairs them by index, so
// they must grow together. A plain tap leaves two entries for its view, touchesBegan and
// touchesEnded.
void DAUnexpectedTouchViewController::highlightView(const ui::ViewPtr& view, const std::string& touchEvent) {
    if (!view) return;
    view->setBackgroundColor(colorWithHexValue(touchColor_));
    hitPixels_.push_back(view);
    hitPixelTimes_.push_back(DATimestampNow());
    touchEvents_.push_back(touchEvent);
    const ui::Color fade = colorWithHexValue(fadeColor_);
    // User interaction stays allowed, so that a view can take further touches while it fades.
    ui::View::animate(2.0, 0.5, ui::AnimationOptions::kCurveEaseOut | ui::AnimationOptions::kAllowUserInteraction,
                      [view, fade] { view->setBackgroundColor(fade); });
}

// True from the moment cancelTest raises its flag, or when the operation itself was cancelled. A
// screen without an operation goes by the flag alone.
bool DAUnexpectedTouchViewController::cancelledAlready() const {
    return cancelRequested_.load() || (currentTest() && currentTest()->isCancelled());
}

void DAUnexpectedTouchViewController::endTest() {
    if (ended()) return;
    // The operation owns the cancel's -900 and empty data: the screen only stops its own work.
    if (cancelledAlready()) {
        cleanUp();
        return;
    }
    cleanUp();
    // A single recorded touch phase is enough to fail the run.
    const int64_t status = hitPixels_.empty() ? 0 : 1;
    allResults_.clear();
    for (size_t i = 0; i < hitPixels_.size(); ++i) {
        // The list holds views, not copies of frames, so position and size are read now. A touch
        // on the root gives a record as large as the display, and a view touched several times
        // appears once per entry, each with its own time and event.
        const auto& v = hitPixels_[i];
        allResults_.push_back(Value::dictionary({{"xPos", Value(v->frame().origin.x)},
                                                 {"yPos", Value(v->frame().origin.y)},
                                                 {"width", Value(v->bounds().size.width)},
                                                 {"height", Value(v->bounds().size.height)},
                                                 {"timestamp", Value(hitPixelTimes_[i])},
                                                 {"touchEvent", Value(touchEvents_[i])}}));
    }
    const ui::Rect screen = ui::Screen::main().bounds();
    auto& components = componentManager_ ? *componentManager_ : DAComponentManager::sharedInstance();
    auto battery = batteryComponent_ ? batteryComponent_ : components.batteryComponent();
    auto temperature = components.temperatureComponent();
    const Value data = Value::dictionary({
        {"displayResX", Value(screen.size.width)},
        {"displayResY", Value(screen.size.height)},
        {"touchesFound", Value::array(allResults_)},
        {"isCharging", battery ? battery->isBatteryCharging() : Value::null()},
        {"isPluggedIntoPower", battery ? battery->isPowerConnected() : Value::null()},
        {"temperatureData", temperature ? temperature->temperatureData() : Value::dictionary({})},
    });
    // Finishes directly, since updateTimer has already let the half second pass.
    finishTest(status, data, DADisplaySerialNumber(components));
}

// Ends a run that could not start or lost its power. The data is empty, so touches recorded until
// then are not reported. The clean-up comes before the cancel check, so that the timer and
// backlight are given up in either case.
void DAUnexpectedTouchViewController::testFailedToExecuteWithStatusCode(int64_t status) {
    if (ended()) return;
    cleanUp();
    if (cancelledAlready()) return;
    auto& components = componentManager_ ? *componentManager_ : DAComponentManager::sharedInstance();
    finishTest(status, Value::dictionary({}), DADisplaySerialNumber(components));
}

// Only unknown and unplugged end the run; any other state lets it go on. This is reached only when
// the parameters require power, as the watch is not started otherwise.
void DAUnexpectedTouchViewController::batteryStateChanged() {
    const auto state = kestros::device::batteryState();
    if (state == kestros::device::kDeviceBatteryStateUnknown || state == kestros::device::kDeviceBatteryStateUnplugged)
        testFailedToExecuteWithStatusCode(-2);
}

// Can run more than once, for example from a cancel after an ending: the pointers are reset, so
// nothing is invalidated twice.
void DAUnexpectedTouchViewController::cleanUp() {
    if (progressTimer_) {
        progressTimer_->invalidate();
        progressTimer_.reset();
    }
    batteryWatch_.stop();
    if (backlightAssertion_) backlightAssertion_->invalidate();
    backlightAssertion_.reset();
}

void DAUnexpectedTouchViewController::cancelTest() {
    // Raised before the queued step, so an ending that runs on the main queue in between already
    // sees the cancel and reports nothing. The timer and the assertion are left to the main queue,
    // where the rest of the screen uses them.
    cancelRequested_ = true;
    std::weak_ptr<DAUnexpectedTouchViewController> weak =
        std::static_pointer_cast<DAUnexpectedTouchViewController>(shared_from_this());
    kestros::dispatch::Queue::main()->async([weak] {
        if (auto self = weak.lock()) {
            self->cancelled_ = true;
            self->cleanUp();
        }
    });
}

}  // namespace diagnostics
