/*
 * Runs the hard-press test: a ring is shown on one grid cell after another, and each must be
 * pressed to every threshold in turn. create() reads the inputs, lays out the cells and starts the
 * touch device; viewDidLoad then draws the ring and arms the first time-out. Contacts drive the
 * current cell's entry in gridStatus_, while a timer bounds the wait. A reached or missed
 * threshold leads to a check mark, whose end brings the next threshold, the next target or, after
 * a no-input time-out, a sheet. endingStarted_ is the shared stop flag: once it is set, contacts,
 * timers and animations do nothing more.
 */
#include "PeltoDiagnostics/TestScreens/DAForceTouchViewController.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include "PeltoDiagnostics/Components/DAComponentManager.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/TestFramework/DAAlertSheetController.h"
#include "PeltoDiagnostics/TestFramework/DATestViewOperation.h"
#include "PeltoDiagnostics/Views/PLGDeviceVariant.h"
#include "PeltoDiagnostics/Views/UIColorHexColor.h"
#include "kestros/audio/SystemSoundPlay.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/ActionController.h"
#include "kestros/ui/ActionSheetItem.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Transaction.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXSBacklightAssertion.h"
#include "kestros/wlx/WLXSBacklightServices.h"

namespace diagnostics {

using kestros::plist::Value;
using kestros::ui::Color;
using kestros::ui::Point;
namespace multitouch = kestros::device::multitouch;

namespace {

constexpr const char* kBacklightReason = "Handros Diagnostics: Hard Press Test Running";
constexpr const char* kSpecificationsMissing = "[ERROR] - hard press Digitizer Test: Predicate/Specifications not found.";

// The default colours of every cell.
Color defaultStartingColor() { return colorWithHexValue("#2094FA"); }
Color defaultSuccessColor() { return colorWithHexValue("#04DE71"); }
Color defaultFailedColor() { return colorWithHexValue("#FF3B30"); }

// Milliseconds since 1970, fraction dropped.
uint64_t nowMilliseconds() {
    // Testing the sign first matters because converting a negative double to an unsigned integer
    // is undefined. A clock reading of 1.2345 s gives 1234.
    const double ms = kestros::time::wallSeconds() * 1000.0;
    return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

// A colour entry of a coordinate: a text read as hexadecimal (anything else is black).
Color colorOf(const Value& entry, const char* key) {
    const auto text = entry.getString(key);
    return colorWithHexValue(text ? *text : std::string());
}

// Uniform over 0 to n - 1. n must be at least 1, since 0 - 1 would wrap round to the largest
// value.
uint64_t randomBelow(uint64_t n) {
    static std::mt19937_64 engine{std::random_device{}()};
    return std::uniform_int_distribution<uint64_t>(0, n - 1)(engine);
}

}  // namespace

DAForceTouchViewController::DAForceTouchViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen)
    : DATestViewController(std::move(test), fullScreen) {}

// The constructor reads nothing; create() does that, here or later in viewDidLoad. A nullptr means
// that create() has already asked for the test to end with a status, so the caller has no ending
// of its own to make.
std::shared_ptr<DAForceTouchViewController> DAForceTouchViewController::initWithTest(
    std::shared_ptr<DATestViewOperation> test, bool fullScreen) {
    auto screen = std::make_shared<DAForceTouchViewController>(std::move(test), fullScreen);
    if (!screen->create()) return nullptr;
    return screen;
}

// Every early return ends the test first. These failures all come before resultsMade_ is set,
// which is how endTestWithStatusCode knows to finish at once instead of after its delay.
bool DAForceTouchViewController::create() {
    if (!doesSpecificationExist(specifications())) {
        endTestWithStatusCode(kDAForceTouchStatusNoSpecifications);
        return false;
    }
    // Ratio 1.0 is a circle as wide as a cell, so the cap keeps the ring from spreading sideways
    // over its neighbours.
    startingCircleRatio_ = std::min(startingCircleRatio_, 1.0);
    endingCircleRatio_ = std::min(endingCircleRatio_, 1.0);
    // Columns of at least 1 also keep the division in the next check from dividing by zero. That
    // check divides instead of multiplying so that huge sizes cannot overflow before they are
    // refused.
    if (gridColumns_ < 1 || gridRows_ < 1) {
        endTestWithStatusCode(kDAForceTouchStatusBadGrid);
        return false;
    }
    // Bounded before anything is made per cell: the sizes come from the server.
    if (gridColumns_ > kDAForceTouchMaximumCells || gridRows_ > kDAForceTouchMaximumCells / gridColumns_) {
        DALog(kDALogError, "[ERROR] - hard press Digitizer Test: grid of {} x {} cells is too large", gridRows_,
              gridColumns_);
        endTestWithStatusCode(kDAForceTouchStatusBadGrid);
        return false;
    }
    const Value params = parameters();
    if (!parameterize(params)) {
        endTestWithStatusCode(kDAForceTouchStatusNoParameters);
        return false;
    }

    const auto bounds = kestros::ui::Screen::main().bounds();
    const double w = bounds.size.width / double(gridColumns_);
    const double h = bounds.size.height / double(gridRows_);
    const uint64_t cells = uint64_t(gridRows_) * uint64_t(gridColumns_);
    for (int64_t r = 0; r < gridRows_; ++r)
        for (int64_t c = 0; c < gridColumns_; ++c) {
            // Cells are stored row by row, so a cell's index is column + columns x row; the
            // colours, gridStatus_ and the failure records rely on the same order. On a screen 200
            // points wide with 4 columns, w is 50 and the centres lie at 25, 75, 125 and 175.
            testCoordinates_.push_back({w * 0.5 + w * double(c), h * 0.5 + h * double(r)});
            testCoordinatesColor_.push_back({defaultStartingColor(), defaultSuccessColor(), defaultFailedColor()});
        }

    // An absent or null list makes every cell a target. A list that is present but empty, or no
    // array at all, ends the test instead.
    const Value* coordinates = params.get("testCoordinates");
    if (coordinates && !coordinates->isNull()) {
        if (!coordinates->isArray() || coordinates->elements().empty()) {
            // No target to present.
            DALog(kDALogError, "[ERROR] - hard press Digitizer Test: \"testCoordinates\" holds no target.");
            endTestWithStatusCode(kDAForceTouchStatusNoParameters);
            return false;
        }
        testCoordinatesCount_ = coordinates->elements().size();
        std::vector<uint64_t> targets;
        for (const Value& entry : coordinates->elements()) {
            // An entry that is no dictionary becomes -1 and is refused below, while a dictionary
            // without "x" or "y" counts as 0 there.
            const auto x = entry.isDictionary() ? entry.getInt("x").value_or(0) : -1;
            const auto y = entry.isDictionary() ? entry.getInt("y").value_or(0) : -1;
            // Negative positions would index before the grid; so would a product past it.
            if (x < 0 || y < 0 || y >= gridRows_ || x >= int64_t(cells) ||
                uint64_t(x) + uint64_t(gridColumns_) * uint64_t(y) >= cells) {
                DALog(kDALogError, "Coordinate exceeded max index bound");
                endTestWithStatusCode(kDAForceTouchStatusCoordinateOutsideGrid);
                return false;
            }
            // x and y were each bounded above before being multiplied, so this cannot overflow.
            // With 4 columns, x 2 and y 1 give index 6.
            const uint64_t index = uint64_t(x) + uint64_t(gridColumns_) * uint64_t(y);
            // A listed cell takes all three colours from its entry; the defaults set above are not
            // kept for the ones it leaves out.
            testCoordinatesColor_[index] = {colorOf(entry, "startingColor"), colorOf(entry, "successColor"),
                                            colorOf(entry, "failedColor")};
            targets.push_back(index);
        }
        gridIndexes_ = std::move(targets);
    } else {
        testCoordinatesCount_ = cells;
        gridIndexes_.resize(cells);
        for (uint64_t i = 0; i < cells; ++i) gridIndexes_[i] = i;
    }

    if (params.getBool("randomizeCoordinates").value_or(false) || params.getInt("randomizeCoordinates").value_or(0) != 0)
        shuffleCoordinates();
    // A boolean decides when there is one; otherwise a non-zero integer turns the feedback on.
    hapticFeedback_ = params.getBool("hapticFeedback").value_or(params.getInt("hapticFeedback").value_or(0) != 0);

    // Status of a cell: 0 waits for a press, 1 is being pressed, 2 has reached the threshold with
    // the finger still down, 4 has been released and waits for the next step.
    gridStatus_.assign(cells, 0);
    pressureIndex_ = 0;
    pressureRatio_ = 0;
    testCoordinatesIndex_ = 0;
    allResults_.clear();
    // From here on the screen counts as built: an ending reports the failed presses and waits a
    // second, and viewDidLoad does not call create() again.
    resultsMade_ = true;
    undetectedPressurePoints_.clear();
    detectedPressurePoints_.clear();

    partialInputTimeout_ = timeoutParameter(params, "partialInputTimeout");
    noInputTimeout_ = timeoutParameter(params, "noInputTimeout");
    // Comes last because a contact is judged against the targets, thresholds and statuses prepared
    // above.
    setupHIDForceTouchRecognizer();
    return true;
}

// Seconds are truncated before the range test, so 7.9 is judged as 7. A missing or null entry
// takes the default silently; a value of another type or outside the range takes it with a log
// line.
int64_t DAForceTouchViewController::timeoutParameter(const Value& parameters, const char* key) {
    const Value* v = parameters.get(key);
    if (!v || v->isNull()) return kDAForceTouchDefaultTimeout;
    // Whole seconds; the range keeps the timer's and the backlight's durations meaningful.
    const double seconds = v->isNumber() ? std::trunc(v->asDouble()) : std::nan("");
    // The range is tested while the value is still a double, as converting one that does not fit
    // an int64_t is undefined.
    if (std::isfinite(seconds) && seconds >= double(kDAForceTouchMinimumTimeout) &&
        seconds <= double(kDAForceTouchMaximumTimeout))
        return int64_t(seconds);
    DALog(kDALogError, "[ERROR] - hard press Digitizer Test: \"{}\" is not a time-out of {} to {} seconds; using {}.", key,
          kDAForceTouchMinimumTimeout, kDAForceTouchMaximumTimeout, kDAForceTouchDefaultTimeout);
    return kDAForceTouchDefaultTimeout;
}

// The device was given a bare pointer to this screen as its callback context, so the callback has
// to be taken off before the object goes away.
DAForceTouchViewController::~DAForceTouchViewController() {
    if (builtInDevice_) {
        builtInDevice_->unregisterContactCallback(&DAForceTouchViewController::contactCallback);
        if (builtInDevice_->isRunning()) builtInDevice_->stop();
        builtInDevice_.reset();
    }
}

// Besides answering, this stores the ratios and the grid size. It writes them only once all four
// are known to be there, so a refusal leaves the fields as they were. The sizes themselves are
// checked by create().
bool DAForceTouchViewController::doesSpecificationExist(const Value& specifications) {
    const auto starting = specifications.getDouble("startingCircleRatio");
    const auto ending = specifications.getDouble("endingCircleRatio");
    const Value* rows = specifications.get("gridRows");
    const Value* columns = specifications.get("gridColumns");
    if (!starting || !ending || !rows || !rows->isNumber() || !columns || !columns->isNumber()) return false;
    startingCircleRatio_ = *starting;
    endingCircleRatio_ = *ending;
    gridRows_ = rows->asInt64();
    gridColumns_ = columns->asInt64();
    return true;
}

// Also stores what it finds, and only after each threshold has proved to be a number:
// handleContact divides the pressure by the current one. The thresholds keep the order they came
// in, which is the order they are asked for.
bool DAForceTouchViewController::parameterize(const Value& parameters) {
    const Value* points = parameters.get("pressurePoints");
    const auto text = parameters.getString("forceTouchSensitivityText");
    if (!points || !points->isArray() || !text) return false;
    // An empty list leaves nothing to press; a threshold that is no number cannot be pressed to.
    if (points->elements().empty()) {
        DALog(kDALogError, "[ERROR] - hard press Digitizer Test: \"pressurePoints\" is empty.");
        return false;
    }
    for (const Value& p : points->elements())
        if (!p.isNumber()) {
            DALog(kDALogError, "[ERROR] - hard press Digitizer Test: a pressure point is not a number.");
            return false;
        }
    pressurePoints_.assign(points->elements().begin(), points->elements().end());
    forceTouchSensitivityText_ = *text;
    return true;
}

void DAForceTouchViewController::shuffleCoordinates() {
    const size_t n = gridIndexes_.size();
    // Swaps each place with itself or a later one, which gives every order the same chance. With 4
    // targets, k is drawn from 0 to 3, then 0 to 2, then 0 to 1, and is 0 for the last.
    for (size_t i = 0; i < n; ++i) {
        const size_t k = static_cast<size_t>(randomBelow(n - i));
        std::swap(gridIndexes_[i], gridIndexes_[i + k]);
    }
}

// The display stays lit for n seconds from now.
void DAForceTouchViewController::takeBacklightAssertion(int64_t seconds) {
    backlightAssertion_ = kestros::wlx::WLXSBacklightAssertion::create(
        kBacklightReason, kestros::wlx::kWLXSMainDisplayBacklight, true, true, false, double(seconds));
}

void DAForceTouchViewController::startTimeoutTimer(int64_t seconds, void (DAForceTouchViewController::*operation)()) {
    invalidateTimeoutTimer();
    // A block already handed to the queue is not withdrawn; it is made to do nothing. If timer 1
    // is replaced by timer 2, the block of timer 1 still runs, finds 2 instead of 1 and returns.
    // Numbers are not reused, so an old block cannot pass for a newer timer.
    const uint64_t generation = ++timerGeneration_;
    timeoutTimer_ = generation;
    std::weak_ptr<DAForceTouchViewController> weak = std::static_pointer_cast<DAForceTouchViewController>(shared_from_this());
    kestros::dispatch::Queue::main()->after(std::chrono::seconds(std::max<int64_t>(0, seconds)), [weak, generation, operation] {
        auto self = weak.lock();
        if (!self || self->timeoutTimer_ != generation) return;
        // Cleared before the operation runs, so that a set timeoutTimer_ always means a timer
        // still to fire; handleContact depends on this.
        self->timeoutTimer_.reset();
        ((*self).*operation)();
    });
}

void DAForceTouchViewController::invalidateTimeoutTimer() { timeoutTimer_.reset(); }

// Switching off remembers the window, and switching on goes to that same window even if the view
// has left it since. With no window remembered, switching on does nothing, so cleanUp can call it
// at any time.
void DAForceTouchViewController::setPressGestureEnabled(bool enabled) {
    if (!enabled) {
        auto window = isViewLoaded() ? view()->window() : nullptr;
        if (!window) return;
        gestureWindow_ = window;
        kestros::ui::VUKPressForce::setPressForceGestureEnabled(*window, false);
        return;
    }
    if (auto window = gestureWindow_.lock()) kestros::ui::VUKPressForce::setPressForceGestureEnabled(*window, true);
    gestureWindow_.reset();
}

void DAForceTouchViewController::viewDidLoad() {
    DATestViewController::viewDidLoad();
    // A screen made without initWithTest reads its inputs now (and ends its test when it cannot).
    if (!resultsMade_ && (endingStarted_ || !create())) return;
    if (!backlightAssertion_) takeBacklightAssertion(noInputTimeout_);
    // A hard press on the target must not open the system's press menu.
    setPressGestureEnabled(false);
    // Needs the targets and colours from create(). The timer starts after it, so a time-out finds
    // a ring to recolour.
    setupView();
    startTimeoutTimer(noInputTimeout_, &DAForceTouchViewController::noInputTimedOut);
}

void DAForceTouchViewController::viewDidAppear(bool animated) {
    DATestViewController::viewDidAppear(animated);
    // The view is loaded before it is put in a window: switch the gesture off there too.
    if (!endingStarted_ && gestureWindow_.expired()) setPressGestureEnabled(false);
}

void DAForceTouchViewController::setupView() {
    auto root = view();
    root->setBackgroundColor(Color::black());
    statusLabel_ = kestros::ui::Label::create(root->frame());
    statusLabel_->setBackgroundColor(std::nullopt);
    statusLabel_->setTextAlignment(kestros::ui::TextAlignment::Center);
    statusLabel_->setNumberOfLines(1);
    statusLabel_->setLineBreakMode(kestros::ui::LineBreakMode::TruncateTail);
    statusLabel_->setFont(kestros::ui::Font::system(15));
    statusLabel_->setTextColor(Color::whiteColor());
    statusLabel_->setText(DALocalizedString(forceTouchSensitivityText_));
    root->addSubview(statusLabel_);

    const uint64_t g = currentTarget();
    const auto& colors = testCoordinatesColor_[g];
    // The ring's frame is the whole screen, the same bounds the cell centres were computed from,
    // so a centre can be used as it stands. The radius is half a cell's width: 200 points and 4
    // columns give 25, which the ratios then scale down.
    forceTouchRingView_ = DAForceTouchRingView::initWithFrame(
        kestros::ui::Screen::main().bounds(), testCoordinates_[g], root->frame().size.width * 0.5 / double(gridColumns_),
        startingCircleRatio_, endingCircleRatio_, colors.startingColor, colors.successColor, colors.failedColor);
    forceTouchRingView_->setTimedOut(false);
    root->addSubview(forceTouchRingView_);
    updateViewConstraints();
}

bool DAForceTouchViewController::isDeviceCompact() { return diagnostics::isDeviceCompact<DAForceTouchViewController>(); }

void DAForceTouchViewController::updateViewConstraints() {
    if (!statusLabel_) return;
    auto root = view();
    // Centred, its bottom a fixed distance below the top of the screen (the test hides the
    // status bar, so the top guide is the screen's top).
    const auto size = statusLabel_->sizeThatFits(root->bounds().size);
    // Capped at the screen's width, so a long text is cut at its tail instead of running off both
    // sides. A label 120 wide on a 200 point screen starts at 40; one 18 high with its bottom at
    // 42.5 starts at 24.5.
    const double width = std::min(size.width, root->bounds().size.width);
    const double bottom = isDeviceCompact() ? 38.0 : 42.5;
    statusLabel_->setFrame({{root->bounds().size.width * 0.5 - width * 0.5, bottom - size.height}, {width, size.height}});
}

// Takes a cell's index, not a position in the list of targets. The centre is only stored by the
// setter, so the update after it is what moves the ring.
void DAForceTouchViewController::presentRingWithTestCoordinateGridIndex(uint64_t gridIndex) {
    if (!forceTouchRingView_ || gridIndex >= testCoordinates_.size()) return;
    forceTouchRingView_->setRingCenter(testCoordinates_[gridIndex]);
    forceTouchRingView_->updateCircleWithPressureRatio(pressureRatio_);
}

// Takes the step after a decided threshold: the same cell with its next threshold, the next target
// with the first threshold, or the end of the test. With 3 thresholds, the first two calls for a
// target raise pressureIndex_ to 1 and 2, and the third leaves the target.
void DAForceTouchViewController::checkForNextTargetWithTestCoordinateGridIndex(uint64_t gridIndex) {
    if (endingStarted_ || gridIndexes_.empty() || gridIndex >= testCoordinatesColor_.size()) return;
    if (check_) check_->removeFromSuperlayer();
    // What both kinds of step reset. pressureRatio_ has to be 0 before the ring is presented
    // again, or the ring would open at the size and colour of the last press.
    const auto restart = [this] {
        if (statusLabel_) statusLabel_->setText(DALocalizedString(forceTouchSensitivityText_));
        noInputTimerFired_ = false;
        timerInvalidated_ = false;
        inputTimedOut_ = false;
        timeoutTimerFireDelayed_ = false;
        pressureRatio_ = 0;
    };
    if (pressureIndex_ + 1 < pressurePoints_.size()) {
        const auto& colors = testCoordinatesColor_[gridIndex];
        if (forceTouchRingView_) {
            // Has to precede the presenting below, which would otherwise draw the ring in its
            // failure colour.
            forceTouchRingView_->setTimedOut(false);
            forceTouchRingView_->setRingStartingColor(colors.startingColor);
            forceTouchRingView_->setRingSuccessColor(colors.successColor);
            forceTouchRingView_->setRingFailedColor(colors.failedColor);
        }
        restart();
        ++pressureIndex_;
        // Back to waiting: the release left the status at 4, at which contacts are ignored.
        gridStatus_[gridIndex] = 0;
        takeBacklightAssertion(noInputTimeout_);
        startTimeoutTimer(noInputTimeout_, &DAForceTouchViewController::noInputTimedOut);
        presentRingWithTestCoordinateGridIndex(currentTarget());
        return;
    }
    // One record per target, however many of its thresholds were missed. It is made before the end
    // test, so that the last target is reported too, and before the lists and times are cleared
    // for the next target.
    if (!undetectedPressurePoints_.empty()) {
        pressureTargetMissed_ = true;
        allResults_.push_back(missedTargetRecord(gridIndex));
    }
    // With 16 targets the last has index 15. pressureTargetMissed_ is not reset between targets,
    // so a single miss anywhere decides the status.
    if (testCoordinatesIndex_ >= int64_t(testCoordinatesCount_) - 1) {
        endTestWithStatusCode(pressureTargetMissed_ ? kDAForceTouchStatusMissed : kDAForceTouchStatusPassed);
        return;
    }
    if (forceTouchRingView_) forceTouchRingView_->setTimedOut(false);
    undetectedPressurePoints_.clear();
    detectedPressurePoints_.clear();
    forceTouchStarted_.reset();
    forceTouchEnded_.reset();
    restart();
    pressureIndex_ = 0;
    ++testCoordinatesIndex_;
    const uint64_t next = currentTarget();
    const auto& colors = testCoordinatesColor_[next];
    if (forceTouchRingView_) {
        forceTouchRingView_->setRingStartingColor(colors.startingColor);
        forceTouchRingView_->setRingSuccessColor(colors.successColor);
        forceTouchRingView_->setRingFailedColor(colors.failedColor);
    }
    takeBacklightAssertion(noInputTimeout_);
    startTimeoutTimer(noInputTimeout_, &DAForceTouchViewController::noInputTimedOut);
    presentRingWithTestCoordinateGridIndex(next);
}

Value DAForceTouchViewController::missedTargetRecord(uint64_t gridIndex) const {
    const uint64_t columns = uint64_t(gridColumns_);
    const auto time = [](const std::optional<uint64_t>& t) { return t ? Value(*t) : Value::null(); };
    // Column and row are recovered from the index: 6 with 4 columns gives x 2 and y 1. A time that
    // was never taken is written as null rather than left out.
    return Value::dictionary({
        {"x", Value(gridIndex % columns)},
        {"y", Value(gridIndex / columns)},
        {"maximumPressure", Value(float(maximumPressure_))},
        {"forceTouchStarted", time(forceTouchStarted_)},
        {"forceTouchEnded", time(forceTouchEnded_)},
        {"undetectedPressurePoints", Value::array(undetectedPressurePoints_)},
        {"detectedPressurePoints", Value::array(detectedPressurePoints_)},
    });
}

// The check mark is played for a miss as well, over the ring in its failure colour.
// noInputTimerFired_ tells animationDidStop to open the sheet afterwards, and inputTimedOut_ shuts
// out contacts until the wearer has chosen.
void DAForceTouchViewController::noInputTimedOut() {
    if (endingStarted_ || gridIndexes_.empty()) return;
    noInputTimerFired_ = true;
    inputTimedOut_ = true;
    if (forceTouchRingView_) {
        forceTouchRingView_->setTimedOut(true);
        forceTouchRingView_->updateCircleWithPressureRatio(pressureRatio_);
    }
    const uint64_t g = currentTarget();
    playCheckAnimationAtPoint(testCoordinates_[g]);
}

void DAForceTouchViewController::playCheckAnimationAtPoint(Point point) {
    if (!isViewLoaded()) return;
    // Truncated; ratios outside (0, 1] are not expected and are kept from dividing by zero.
    const double inverse = startingCircleRatio_ > 0 ? 1.0 / startingCircleRatio_ : 1.0;
    // The value is limited before the conversion, since an oversized double has no defined
    // integer. A starting ratio of 0.4 gives 2.5, so k is 2.
    const int64_t k = std::clamp<int64_t>(std::isfinite(inverse) ? int64_t(std::min(inverse, 1e6)) : 1, 1, 1000000);
    const double kr = double(k);
    kestros::ui::BezierPath path;
    // Offsets across are divided as doubles and offsets down as integers. With k 1 the mark starts
    // 21 left and 4 below the point; with k 2 it starts 10.5 left and 2 below, and its tip is
    // 12.25 right and 7 above, as 15 / 2 drops its half.
    path.moveTo({point.x - 21.0 / kr, point.y + double(4 / k)});
    path.lineTo({point.x - 8.0 / kr, point.y + double(16 / k)});
    path.lineTo({point.x + 24.5 / kr, point.y - double(15 / k)});

    if (check_) check_->removeFromSuperlayer();
    kestros::ui::Transaction::begin();
    kestros::ui::Transaction::setDisableActions(true);
    check_ = kestros::ui::ShapeLayer::create();
    check_->setFrame(view()->bounds());
    check_->setPath(path);
    check_->setStrokeColor(Color::whiteColor());
    check_->setFillColor(Color::clear());
    check_->setLineWidth(5);
    check_->setLineCap(kestros::ui::LineCap::Round);
    check_->setLineJoin(kestros::ui::LineJoin::Round);
    check_->setStrokeStart(0);
    check_->setStrokeEnd(0);
    view()->layer()->addSublayer(check_);
    // The lasting value is the fully drawn mark; the animation below only plays the way from 0 to
    // it.
    check_->setStrokeEnd(1);
    kestros::ui::Transaction::commit();

    auto animation = std::make_shared<kestros::ui::BasicAnimation>();
    animation->keyPath = "strokeEnd";
    animation->from = kestros::ui::AnimValue{0.0};
    animation->to = kestros::ui::AnimValue{1.0};
    animation->duration = 0.375;
    // The mark is complete 0.15 + 0.375 = 0.525 s from now. With the half second animationDidStop
    // waits, the next step comes a little over a second after this call.
    animation->beginTime = kestros::ui::mediaTime() + 0.15;
    animation->timing = kestros::ui::TimingFunction(kestros::ui::Curve::EaseInOut);
    animation->repeatCount = 1;
    std::weak_ptr<DAForceTouchViewController> weak = std::static_pointer_cast<DAForceTouchViewController>(shared_from_this());
    animation->onStop = [weak](bool finished) {
        if (auto self = weak.lock()) self->animationDidStop(finished);
    };
    check_->addAnimation(animation, "strokeEndAnimation");
}

void DAForceTouchViewController::animationDidStop(bool finished) {
    // Only a mark drawn to its end moves the test on; one that was cut short must not cause a
    // step.
    if (!finished || endingStarted_ || gridIndexes_.empty()) return;
    if (noInputTimerFired_) {
        noInputTimerFired_ = false;
        if (check_) check_->removeFromSuperlayer();
        showNoInputSheet();
        return;
    }
    // The pause leaves the finished mark in view; the step itself removes it. No contact can start
    // a second step meanwhile, because the threshold is either at status 4 or marked as timed out.
    std::weak_ptr<DAForceTouchViewController> weak = std::static_pointer_cast<DAForceTouchViewController>(shared_from_this());
    kestros::dispatch::Queue::main()->after(std::chrono::milliseconds(500), [weak] {
        if (auto self = weak.lock()) self->checkForNextTargetWithTestCoordinateGridIndex(self->currentTarget());
    });
}

// The handlers hold the screen weakly, so an open sheet does not keep it alive. Contacts are
// ignored while the sheet is presented.
void DAForceTouchViewController::showNoInputSheet() {
    std::weak_ptr<DAForceTouchViewController> weak = std::static_pointer_cast<DAForceTouchViewController>(shared_from_this());
    auto retry = kestros::ui::VUKActionSheetItem::actionWithTitle(DALocalizedString("RETRY"), 0, [weak](auto&) {
        if (auto self = weak.lock()) self->retryButtonAction();
    });
    auto next = kestros::ui::VUKActionSheetItem::actionWithTitle(DALocalizedString("CONTINUE"), 0, [weak](auto&) {
        if (auto self = weak.lock()) self->continueButtonAction();
    });
    auto sheet = DAAlertSheetController::create({retry, next}, std::nullopt, DALocalizedString("NO_INPUT_DETECTED"), 0);
    presentViewController(sheet, true);
}

// Tries the same threshold again: pressureIndex_ and the lists of detected and undetected
// thresholds stay as they are.
void DAForceTouchViewController::retryButtonAction() {
    if (endingStarted_ || gridIndexes_.empty()) return;
    // The press starts over: nothing of the touches before the sheet carries into it.
    inputTimedOut_ = false;
    timeoutTimerFireDelayed_ = false;
    touchEventRecognized_ = false;
    takeBacklightAssertion(noInputTimeout_);
    startTimeoutTimer(noInputTimeout_, &DAForceTouchViewController::noInputTimedOut);
    if (forceTouchRingView_) forceTouchRingView_->setTimedOut(false);
    presentRingWithTestCoordinateGridIndex(currentTarget());
}

void DAForceTouchViewController::continueButtonAction() {
    if (endingStarted_ || gridIndexes_.empty()) return;
    forceTouchEnded_ = forceTouchStarted_ ? std::optional<uint64_t>(nowMilliseconds()) : std::nullopt;
    // Gives up the rest of this target, not just the current threshold. With 3 thresholds and the
    // second one open, the second and third are both recorded as undetected and the index becomes
    // 3, so the step that follows moves on to the next target.
    for (size_t i = pressureIndex_; i < pressurePoints_.size(); ++i) undetectedPressurePoints_.push_back(pressurePoints_[i]);
    pressureIndex_ = pressurePoints_.size();
    checkForNextTargetWithTestCoordinateGridIndex(currentTarget());
}

void DAForceTouchViewController::endTestWithStatusCode(int64_t status) {
    // One ending per screen, whatever path asks for it.
    if (endingStarted_) return;
    endingStarted_ = true;
    // Done before the test is looked at, so that a cancelled or vanished test still gives up the
    // timer, the backlight and the press gesture.
    cleanUp();
    const auto& test = currentTest();
    // A cancelled test keeps its -900 and its record.
    if (!test || test->isCancelled()) return;
    auto result = test->testResult();
    std::optional<std::string> serial;
    if (auto component = DAComponentManager::sharedInstance().forceTouchComponent())
        if (auto s = component->serialNumber(); s && s->isString()) serial = s->stringValue();
    if (result) {
        result->setTestStatus(status);
        result->setComponentSerialNumber(serial);
    }
    if (status == kDAForceTouchStatusNoParameters || status == kDAForceTouchStatusNoSpecifications) {
        DALog(kDALogError, "{}", kSpecificationsMissing);
        finishTest(status, Value::dictionary({}), serial);
        return;
    }
    const Value data = resultsMade_ ? Value::dictionary({{"failedPresses", Value::array(allResults_)}}) : Value::dictionary({});
    if (!resultsMade_) {
        // A screen that could not be built ends its test now: the test then gets no screen.
        finishTest(status, data, serial);
        return;
    }
    // Status, serial number and data are on the result before the wait begins. If the screen is
    // gone when the second is over, finishing the test alone still delivers them.
    if (result) result->setData(data);
    std::weak_ptr<DAForceTouchViewController> weak = std::static_pointer_cast<DAForceTouchViewController>(shared_from_this());
    std::weak_ptr<DATestViewOperation> weakTest = test;
    kestros::dispatch::Queue::main()->after(std::chrono::seconds(1), [weak, weakTest, status, data, serial] {
        auto test = weakTest.lock();
        // A test cancelled meanwhile has its -900 and its finish from the cancel.
        if (!test || test->isCancelled()) return;
        if (auto self = weak.lock()) {
            if (self->cancelled()) return;
            self->finishTest(status, data, serial);
        } else {
            test->finish();
        }
    });
}

// Leaves the touch device running until the destructor. Contacts arriving in between are dropped
// by handleContact, because both endings here set endingStarted_ before calling this.
void DAForceTouchViewController::cleanUp() {
    invalidateTimeoutTimer();
    if (backlightAssertion_) backlightAssertion_->invalidate();
    backlightAssertion_.reset();
    setPressGestureEnabled(true);
}

// Moved to the main queue, where the timers and delayed steps run too. It reports no result
// itself; cancelled_ makes an ending already waiting out its second return without finishing.
void DAForceTouchViewController::cancelTest() {
    std::weak_ptr<DAForceTouchViewController> weak = std::static_pointer_cast<DAForceTouchViewController>(shared_from_this());
    kestros::dispatch::Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->cancelled_ = true;
        self->endingStarted_ = true;
        self->cleanUp();
    });
}

// Press detection.

void DAForceTouchViewController::setupHIDForceTouchRecognizer() {
    // Takes the first built-in device that registers, starts and yields a run loop source, and
    // undoes the earlier steps for one that fails. If none qualifies, builtInDevice_ stays null
    // and the test goes on without contacts, so the no-input time-out decides.
    for (const auto& device : multitouch::Device::createList()) {
        if (!device || device->parserType() >= 1000 || !device->isBuiltIn()) continue;
        device->registerContactCallback(&DAForceTouchViewController::contactCallback, this);
        if (device->start(kDAForceTouchDeviceStartOptions) != 0) {
            device->unregisterContactCallback(&DAForceTouchViewController::contactCallback);
            continue;
        }
        auto source = device->createRunLoopSource();
        if (!source) {
            device->unregisterContactCallback(&DAForceTouchViewController::contactCallback);
            device->stop();
            continue;
        }
        // The source joins the run loop of the thread that builds the screen. The common modes
        // keep it served while that loop is in another of them.
        kestros::runloop::RunLoop::current()->addSource(source, kestros::runloop::kCommonModes);
        builtInDevice_ = device;
        return;
    }
}

void DAForceTouchViewController::contactCallback(multitouch::Device*, int32_t, int32_t, const uint8_t* record,
                                                 size_t length, void* context) {
    // The context is the bare pointer given at registration; it stays valid because the destructor
    // unregisters before the screen is gone.
    if (!context) return;
    static_cast<DAForceTouchViewController*>(context)->handleContactRecord(record, length);
}

void DAForceTouchViewController::handleContactRecord(const uint8_t* record, size_t length) {
    const auto contact = multitouch::decodeContact(record, length);
    if (!contact) {
        DALog(kDALogDebug, "[FORCE] Dropping a contact record of {} bytes that holds no contact", length);
        return;
    }
    handleContact(*contact);
}

void DAForceTouchViewController::handleContact(const multitouch::Contact& contact) {
    if (endingStarted_ || presentedViewController() || gridIndexes_.empty()) return;
    // Between a target's last threshold given up and the next step there is no threshold to press.
    if (pressureIndex_ >= pressurePoints_.size()) return;
    // A timed-out threshold is decided (missed, or the sheet is coming): a press in its check mark
    // would count it again and start a second step.
    if (inputTimedOut_) return;
    // Updated before the delayed time-out is looked at, because partialInputTimedOut reads it:
    // while the finger is still down it sets the delay flag again. Once the time limit has passed,
    // later pressure is therefore not measured, and a press cannot be completed late.
    touchEventRecognized_ = contact.isTouching();
    if (timeoutTimerFireDelayed_) {
        timeoutTimerFireDelayed_ = false;
        partialInputTimedOut();
        return;
    }
    // The cell under the contact; off the surface is off every cell.
    const double column = std::floor(double(contact.x) * double(gridColumns_));
    // The contact's y grows upwards and the rows grow downwards, hence 1 - y. On 4 columns and 5
    // rows, x 0.6 and y 0.3 give column 2 and row 3, which is cell 14.
    const double row = std::floor((1.0 - double(contact.y)) * double(gridRows_));
    // Stays empty for a position outside the range below, NaN included, since its comparisons
    // fail. An empty cell differs from every target, so it counts as being off the ring.
    std::optional<uint64_t> cell;
    if (column >= 0 && row >= 0 && column <= double(kDAForceTouchMaximumCells) && row <= double(kDAForceTouchMaximumCells))
        cell = uint64_t(column) + uint64_t(row) * uint64_t(gridColumns_);
    const uint64_t g = currentTarget();
    const uint64_t s = gridStatus_[g];
    // Sliding off before the threshold is reached makes the press start over, but the running
    // timer is not extended. From status 2 on the position no longer matters, only the lifting of
    // the finger.
    if ((s == 0 || s == 1) && cell != g) {
        gridStatus_[g] = 0;
        pressureRatio_ = 0;
        presentRingWithTestCoordinateGridIndex(g);
        return;
    }
    const float p = contact.pressure;
    maximumPressure_ = std::max(double(p), maximumPressure_);
    // A pressure of 150 against a threshold of 200 gives 0.75; the threshold counts as reached
    // from 1.0.
    pressureRatio_ = double(p / float(pressurePoints_[pressureIndex_].asDouble()));
    switch (s) {
    // The first contact on the cell only opens the press; the threshold is tested from the next
    // contact on. A press that starts over after sliding off comes through here again and takes a
    // new start time.
    case 0:
        if (statusLabel_) statusLabel_->setText("");
        forceTouchStarted_ = nowMilliseconds();
        presentRingWithTestCoordinateGridIndex(g);
        if (timeoutTimer_ && !timerInvalidated_) {
            // The no-input timer gives way to the partial-input one, once per threshold.
            timerInvalidated_ = true;
            invalidateTimeoutTimer();
            takeBacklightAssertion(partialInputTimeout_);
            startTimeoutTimer(partialInputTimeout_, &DAForceTouchViewController::partialInputTimedOut);
        }
        gridStatus_[g] = 1;
        break;
    case 1:
        presentRingWithTestCoordinateGridIndex(g);
        if (pressureRatio_ >= 1.0) {
            // No time limit while the finger stays down on a reached threshold.
            invalidateTimeoutTimer();
            detectedPressurePoints_.push_back(pressurePoints_[pressureIndex_]);
            gridStatus_[g] = 2;
        }
        break;
    case 2:
        if (!touchEventRecognized_) {
            // Set at once, so that further contacts without a touch do not start the shrink again.
            // The check mark and the sound wait for the shrink to finish, and the mark's own end
            // then brings the next step.
            gridStatus_[g] = 4;
            std::weak_ptr<DAForceTouchViewController> weak =
                std::static_pointer_cast<DAForceTouchViewController>(shared_from_this());
            if (forceTouchRingView_)
                forceTouchRingView_->playCircleAnimationWithCompletion([weak, g] {
                    auto self = weak.lock();
                    if (!self || self->endingStarted_) return;
                    self->playCheckAnimationAtPoint(self->testCoordinates_[g]);
                    if (self->hapticFeedback_) AudioServicesPlaySystemSound(kDAForceTouchHapticSound);
                });
        }
        break;
    default:
        break;
    }
}

// Misses only the current threshold; the target's later ones are still asked for. If the second of
// three is missed and the others are reached, the target's record lists one undetected and two
// detected. noInputTimerFired_ is not set here, so the check mark leads straight to the next step
// without the sheet.
void DAForceTouchViewController::partialInputTimedOut() {
    if (endingStarted_ || gridIndexes_.empty() || pressureIndex_ >= pressurePoints_.size()) return;
    if (touchEventRecognized_) {
        // Takes effect with the first update after the finger has lifted.
        timeoutTimerFireDelayed_ = true;
        return;
    }
    if (forceTouchRingView_) {
        forceTouchRingView_->setTimedOut(true);
        forceTouchRingView_->updateCircleWithPressureRatio(pressureRatio_);
    }
    // The end time is taken only if a press had begun, so the record does not show an end without
    // a start.
    forceTouchEnded_ = forceTouchStarted_ ? std::optional<uint64_t>(nowMilliseconds()) : std::nullopt;
    undetectedPressurePoints_.push_back(pressurePoints_[pressureIndex_]);
    inputTimedOut_ = true;
    playCheckAnimationAtPoint(testCoordinates_[currentTarget()]);
}

}  // namespace diagnostics
