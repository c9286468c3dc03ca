/*
 * Turns the calls of the diagnostics engine into changes of the root screen, and the screen's
 * buttons into calls on the app delegate. Loading shows the waiting text, then a background block
 * fetches strings, checks free space and starts the client loop once. The display operations queue
 * their work on the main queue in call order; helpers such as _displayWaiting, showStatus and
 * hideEverything expect to be there already. state_ decides what the Close sheet does,
 * closeIsDone_ what the button does. mutex_ guards the history, the navigation controller and the
 * replaceable callbacks, which are copied under it and run after its release.
 */
#include "PeltoDiagnostics/App/PLGViewController.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "PeltoDiagnostics/App/PLGAppDelegate.h"
#include "PeltoDiagnostics/Connection/DAConnectionManager.h"
#include "PeltoDiagnostics/Session/DADeviceManager.h"
#include "PeltoDiagnostics/Support/DAAssetManager.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAPreferences.h"
#include "PeltoDiagnostics/TestFramework/DAAlertSheetController.h"
#include "PeltoDiagnostics/Views/DACheckAnimationView.h"
#include "PeltoDiagnostics/Views/DADeviceIdentifierView.h"
#include "PeltoDiagnostics/Views/MRNProgressIndicatorView.h"
#include "PeltoDiagnostics/Views/PLGContentUnavailableView.h"
#include "PeltoDiagnostics/Views/PLGDeviceVariant.h"
#include "PeltoDiagnostics/Views/PLGHistoryViewController.h"
#include "PeltoDiagnostics/Views/PLGLabel.h"
#include "PeltoDiagnostics/Views/PLGMainView.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/scene/Application.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/ActionSheetItem.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/StatusBarMetrics.h"

namespace diagnostics {

using kestros::plist::Value;
namespace ui = kestros::ui;
using kestros::dispatch::Queue;
using kestros::plist::isFloatKind;
using kestros::plist::isUnsignedKind;

namespace {

// Holds the calling (engine) thread on the process clock.
void holdCallingThread(double seconds) {
    // Nothing ever signals this semaphore, so the wait ends only by its timeout.
    kestros::dispatch::Semaphore never(0);
    never.wait(std::chrono::duration_cast<kestros::dispatch::Duration>(std::chrono::duration<double>(seconds)));
}

// The integer value of a progress number, truncated toward zero; none when it is not a number.
std::optional<int64_t> integerValue(const Value& v) {
    // Truncates as a cast does, 42.9 to 42 and -1.5 to -1. Nothing is returned for a value that is
    // no number, which lets callers choose their own default.
    if (!v.isNumber()) return std::nullopt;
    const double d = v.asDouble();
    if (!(d == d)) return 0;  // NaN
    // Casting a double outside the int64_t range is undefined, so large values are cut off first.
    // The limit lies a little below 2^63, about 9.223e18.
    if (d >= 9.2e18) return INT64_MAX;
    if (d <= -9.2e18) return INT64_MIN;
    return int64_t(d);
}

// A byte count of the "DiskUsage" answer; 0 when it is missing or not a number.
uint64_t diskUsageBytes(const Value& usage, const char* key) {
    if (!usage.isDictionary()) return 0;
    const Value* v = usage.get(key);
    if (!v || !v->isNumber()) return 0;
    if (isFloatKind(v->numberKind())) return v->asDouble() < 0 ? 0 : v->asUInt64();
    // A negative signed count becomes 0 before the unsigned read; otherwise -1 could come out as a
    // huge number and pass the free-space check.
    if (!isUnsignedKind(v->numberKind()) && v->asInt64() < 0) return 0;
    return v->asUInt64();
}

}  // namespace

std::shared_ptr<PLGViewController> PLGViewController::create() {
    auto controller = std::shared_ptr<PLGViewController>(new PLGViewController());
    controller->appDelegate_ = PLGAppDelegate::shared();
    return controller;
}

// Passes the raw pointer because no shared pointer to the object can be obtained any more during
// destruction. A controller whose view never loaded was never registered and skips the call.
PLGViewController::~PLGViewController() {
    if (buttonsRegistered_) DAHIDButtonEventMonitor::sharedInstance()->resignActiveHIDButtonEventDelegate(this);
}

// Has an effect only if it is set before the background block of viewDidLoad picks the function
// up; the same holds for setClientLoopStarter and the first startClientLoop.
void PLGViewController::setStringsDownloader(std::function<void()> downloader) {
    std::lock_guard lock(mutex_);
    stringsDownloader_ = std::move(downloader);
}

void PLGViewController::setClientLoopStarter(std::function<void()> starter) {
    std::lock_guard lock(mutex_);
    clientLoopStarter_ = std::move(starter);
}

void PLGViewController::setAppDelegateCalls(PLGAppDelegateCalls calls) {
    std::lock_guard lock(mutex_);
    appDelegateCalls_ = std::move(calls);
}

// Returns a copy, so callers run the functions without holding mutex_. A set given through
// setAppDelegateCalls replaces the defaults as a whole: a member left empty there is not filled
// in, which is why callers test each function before calling it.
PLGAppDelegateCalls PLGViewController::appDelegateCalls() const {
    {
        std::lock_guard lock(mutex_);
        if (appDelegateCalls_) return *appDelegateCalls_;
    }
    PLGAppDelegateCalls calls;
    std::weak_ptr<PLGAppDelegate> weak = appDelegate_;
    // The defaults hold the delegate weakly, so a copy kept beyond the delegate's life does
    // nothing when called.
    calls.exitApplication = [weak] {
        if (auto d = weak.lock()) d->exitApplication();
    };
    calls.handleCloseApplicationEvent = [weak] {
        if (auto d = weak.lock()) d->handleCloseApplicationEvent();
    };
    calls.disablePreventTaskSuspendAssertion = [weak] {
        if (auto d = weak.lock()) d->disablePreventTaskSuspendAssertion();
    };
    calls.renewBacklightAssertion = [] { PLGAppDelegate::renewBacklightAssertion(); };
    return calls;
}

// Queues work for the main queue and returns at once, even when called from the main queue itself.
// Blocks therefore run in the order they were queued, and work is dropped if the controller has
// gone by then. Anything the work needs must be captured by value.
void PLGViewController::onMain(std::function<void(PLGViewController&)> work) {
    std::weak_ptr<PLGViewController> weak = std::static_pointer_cast<PLGViewController>(shared());
    Queue::main()->async([weak, work = std::move(work)] {
        auto self = weak.lock();
        if (!self) return;
        // Asks for the view before the work, so that viewDidLoad has created mainView_,
        // scrollView_ and the buttons that the work uses without checking.
        self->view();
        work(*self);
    });
}

// ---- Loading and the session's start ----

void PLGViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // Must come before _displayWaiting, which uses the views without a null check.
    setupView();
    // The direct form is used here, as displayWaiting would set the state to running. The state
    // becomes loaded below instead, so confirming the Close sheet before the first engine call
    // exits at once.
    _displayWaiting();
    DAHIDButtonEventMonitor::sharedInstance()->setHIDButtonEventDelegate(
        std::static_pointer_cast<PLGViewController>(shared()), kDAHIDButtonsBoth);
    // Tells the destructor that there is a registration to take back.
    buttonsRegistered_ = true;
    state_ = kPLGViewControllerStateLoaded;
    std::weak_ptr<PLGViewController> weak = std::static_pointer_cast<PLGViewController>(shared());
    // The server's strings come before the session, so that its first screens speak its words.
    Queue::global(kestros::dispatch::Priority::Default)->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::function<void()> download;
        {
            std::lock_guard lock(self->mutex_);
            download = self->stringsDownloader_;
        }
        // Runs on the background queue with the lock released, so a slow download blocks neither
        // the main queue nor the setters that need mutex_.
        if (download) download();
        else DAConnectionManager::sharedInstance()->downloadLocalizationBundle();
        self->updateViewsIfSpaceAvailable();
    });
}

void PLGViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (scrollView_) scrollView_->flashScrollIndicators();
}

// Called on the background queue after the strings. With enough space the client loop is started
// from this same thread; without it the loop stays unstarted and the message screen is queued.
void PLGViewController::updateViewsIfSpaceAvailable() {
    if (checkIfFreeSpaceAvailable()) {
        hideOutOfSpace();
        startClientLoop();
    } else {
        displayOutOfSpace();
    }
}

uint64_t PLGViewController::getFreeSystemSpaceThreshold() { return DAPreferenceMinimumFreeSystemSpace(); }

uint64_t PLGViewController::getFreeUserSpaceThreshold() { return DAPreferenceMinimumFreeUserSpace(); }

bool PLGViewController::checkIfFreeSpaceAvailable() {
    // With no answer the value is empty and both counts come out as 0, so the check fails whenever
    // a threshold is above 0.
    const Value usage = kestros::device::copyAnswer("DiskUsage").value_or(Value());
    const uint64_t system = diskUsageBytes(usage, "TotalSystemAvailable");
    const uint64_t data = diskUsageBytes(usage, "TotalDataAvailable");
    // Both volumes must reach their threshold, and an exact match is enough: with a threshold of
    // 100, 100 available passes and 99 does not.
    if (system < getFreeSystemSpaceThreshold()) return false;
    return data >= getFreeUserSpaceThreshold();
}

void PLGViewController::startClientLoop() {
    // exchange sets the flag and returns its old value in one step, so of several callers, even on
    // different threads, only the first goes on. The flag is never reset here.
    if (clientLoopStarted_.exchange(true)) return;
    std::function<void()> starter;
    {
        std::lock_guard lock(mutex_);
        starter = clientLoopStarter_;
    }
    if (starter) return starter();
    DADeviceManager::sharedInstance().startClientStatusLoopsForAllDevices();
}

// Returns a copy made under the lock, as entries are added on the main queue while other threads
// may ask.
std::vector<Value> PLGViewController::history() const {
    std::lock_guard lock(mutex_);
    return history_;
}

// ---- Display operations ----

void PLGViewController::showStatus(const std::string& key) {
    // The order matters: the new text has to be in the label before its height is measured for the
    // gaps. The label is shown last because hideEverything has usually hidden it.
    mainView_->statusLabel()->setText(DALocalizedString(key));
    adjustConstraintsIfLabelWrapsToThreeLines();
    mainView_->statusLabel()->setHidden(false);
}

void PLGViewController::displayWaiting() {
    onMain([](PLGViewController& s) {
        s.state_ = kPLGViewControllerStateRunning;
        s._displayWaiting();
    });
}

// Main-queue form without a state change, shared by viewDidLoad and displayWaiting, which pick the
// state themselves.
void PLGViewController::_displayWaiting() {
    hideEverything();
    showCloseButtonWithDone(false);
    showStatus("WAITING_FOR_TESTS");
    showActivityIndicator();
}

// Reads the fields on the calling thread, queues the screen change, then holds the caller: 1
// second after "TestSuiteStarting", 2 seconds after "TestSuiteComplete" unless the amount is 0. It
// must not be called on the main queue, since the hold would keep the queued change from being
// drawn.
void PLGViewController::displayUIUpdate(const Value& data, const Value& progress) {
    state_ = kPLGViewControllerStateRunning;
    auto text = [&](const char* key) -> std::optional<std::string> {
        // A missing key and a value of another type give the same empty result, so the checks
        // below need not tell them apart.
        if (!data.isDictionary()) return std::nullopt;
        const Value* v = data.get(key);
        if (!v || !v->isString()) return std::nullopt;
        return v->stringValue();
    };
    const auto action = text("action");
    const auto viewTitle = text("viewTitle");
    const auto suiteName = text("suiteName");
    // Missing or non-numeric progress counts as 0. The value -1 means that there is no percentage
    // to show.
    const auto amount = integerValue(progress).value_or(0);
    onMain([action, viewTitle, suiteName, progress, data, amount](PLGViewController& s) {
        s.hideEverything();
        s.showCloseButtonWithDone(false);
        // A missing action or title marks the update as faulty, but a recognised action is still
        // carried out; the error text then replaces the status at the end. An empty action equals
        // none of the names and ends in the last branch.
        bool error = !action || !viewTitle;
        const std::string title = viewTitle.value_or("");
        if (action == "TestSuiteStarting") {
            if (suiteName) {
                // The lock covers just the new entry and is released before the views are touched.
                // The name is localised now, so the history keeps the wording in use when the
                // suite started.
                std::lock_guard lock(s.mutex_);
                s.history_.push_back(Value::dictionary({{"suiteName", Value(DALocalizedString(*suiteName))},
                                                        {"time", Value::date(kestros::time::absoluteTime())}}));
            }
            s.mainView_->progressActivityView()->setHidden(false);
            s.showStatus(title);
            if (amount != -1) s._displayProgress(progress);
        } else if (action == "TestSuiteComplete") {
            s.showStatus(title);
            // A finished suite shows a full ring whatever number came with it: an amount of 37 is
            // still drawn as 100. With -1 the check mark plays instead.
            if (amount != -1) {
                s.mainView_->progressActivityView()->setHidden(false);
                s._displayProgress(Value(int64_t(100)));
            } else {
                s.mainView_->checkAnimationView()->setHidden(false);
                s.mainView_->checkAnimationView()->playCheckAnimationWithCompletion(nullptr);
            }
        } else if (action == "TestSuiteImage") {
            // Without a usable name an empty string goes to the asset lookup, and a failed lookup
            // is logged by showImageViewWithImageName.
            const Value* name = data.isDictionary() ? data.get("imageName") : nullptr;
            s.showImageViewWithImageName(name && name->isString() ? name->stringValue() : std::string());
        } else {
            error = true;
        }
        if (error) s.showStatus("TESTING_FINAL_ERROR");
    });
    // The engine's client loop is held while the wearer reads the screen.
    if (action == "TestSuiteStarting") holdCallingThread(1);
    else if (amount != 0 && action == "TestSuiteComplete") holdCallingThread(2);
}

void PLGViewController::displayProgress(const Value& progress) {
    onMain([progress](PLGViewController& s) { s._displayProgress(progress); });
}

// Changes just the percentage; whether the ring can be seen is left to the caller.
void PLGViewController::_displayProgress(const Value& progress) {
    state_ = kPLGViewControllerStateRunning;
    const int64_t percent = integerValue(progress).value_or(0);
    // The view takes an int, so the 64-bit value is clamped before the cast: 3000000000 becomes
    // 2147483647 instead of wrapping.
    mainView_->progressActivityView()->setPercentComplete(int(std::clamp<int64_t>(percent, INT32_MIN, INT32_MAX)));
}

void PLGViewController::displayArchived() {
    onMain([](PLGViewController& s) {
        s.state_ = kPLGViewControllerStateEnded;
        s.hideEverything();
        // From here the button reads "Done" and a tap exits directly, without the sheet.
        s.showCloseButtonWithDone(true);
        s.showStatus("ALL_TESTS_COMPLETE");
        s.mainView_->checkAnimationView()->setHidden(false);
        std::weak_ptr<PLGViewController> weak = std::static_pointer_cast<PLGViewController>(s.shared());
        // The scroll to History waits for the animation to finish, so the check mark is not moved
        // out of sight while it plays. The callback is kept by a view the controller owns, hence
        // the weak pointer.
        s.mainView_->checkAnimationView()->playCheckAnimationWithCompletion([weak] {
            if (auto self = weak.lock()) self->scrollToHistoryButton();
        });
        s.state_ = kPLGViewControllerStateEnded;
        if (auto d = s.appDelegateCalls().disablePreventTaskSuspendAssertion) d();
        DALog(kDALogInfo, "[UI] All tests complete");
    });
}

// Shows the closing text with the activity ring. Button title and action stay as the previous
// screen left them.
void PLGViewController::displayUnenroll() {
    onMain([](PLGViewController& s) {
        s.state_ = kPLGViewControllerStateEnded;
        s.hideEverything();
        s.showStatus("CLOSING_DIAGNOSTICS");
        s.showActivityIndicator();
        if (auto d = s.appDelegateCalls().disablePreventTaskSuspendAssertion) d();
    });
}

void PLGViewController::displayFailure(const std::optional<std::string>& message) {
    onMain([message](PLGViewController& s) {
        s.hideEverything();
        s.showCloseButtonWithDone(true);
        s.state_ = kPLGViewControllerStateEnded;
        s.failureView_->setTitle(DALocalizedString("DIAGNOSTICS_ERROR"));
        // The message is shown as it was passed in, without a lookup in the localised strings; a
        // missing one becomes empty text.
        s.failureView_->setMessage(message.value_or(""));
        s.showContentUnavailableView(s.failureView_, s.topToFailureViewConstraint, s.failureViewToDeviceIdentifierConstraint);
        if (auto d = s.appDelegateCalls().disablePreventTaskSuspendAssertion) d();
        DALog(kDALogInfo, "[UI] Failure shown: {}", message.value_or("(null)"));
    });
}

void PLGViewController::displayExit() {
    state_ = kPLGViewControllerStateEnded;
    // The app's ending is main-thread work; the engine's thread only asks for it.
    auto exit = appDelegateCalls().exitApplication;
    Queue::main()->async([exit] {
        if (exit) exit();
    });
}

// Returns true before the change has taken place, as the work is only queued; the error argument
// is never written.
bool PLGViewController::setDeviceIdentifierVisible(bool visible, std::optional<DAError>*) {
    onMain([visible](PLGViewController& s) {
        s.deviceIdentifier_->setHidden(!visible);
        // Has to follow setHidden, because the band's constants are chosen by whether the
        // identifier is hidden. Without this call the band would keep the height of the other
        // case.
        s.adjustConstraintsIfLabelWrapsToThreeLines();
    });
    return true;
}

bool PLGViewController::displayDeviceIdentifier(const std::string& text, std::optional<DAError>*) {
    // The identifier view moves the change to the main queue itself; going through the main queue
    // here as well keeps it behind the screen's own set-up and in order with the other calls.
    onMain([text](PLGViewController& s) { s.deviceIdentifier_->setDeviceIdentifier(text); });
    return true;
}

// The navigation controller is held weakly, so the result is null before one is set and after it
// has been destroyed.
std::shared_ptr<ui::NavigationController> PLGViewController::primaryNavigationController() {
    std::lock_guard lock(mutex_);
    return navigationController_.lock();
}

void PLGViewController::setPrimaryNavigationController(std::shared_ptr<ui::NavigationController> controller) {
    std::lock_guard lock(mutex_);
    navigationController_ = controller;
}

// ---- Message screens ----

void PLGViewController::showMessageView(const std::shared_ptr<PLGContentUnavailableView>& view, const std::string& title,
                                        const std::string& message, const ui::LayoutConstraintPtr& top,
                                        const ui::LayoutConstraintPtr& closeButtonConstraint) {
    // Unlike the final screens, the message screens leave state_ alone, so the button stays
    // "Close" and the sheet acts by the state the session was already in.
    showCloseButtonWithDone(false);
    view->setTitle(DALocalizedString(title));
    view->setMessage(DALocalizedString(message));
    showContentUnavailableView(view, top, closeButtonConstraint);
}

void PLGViewController::displayOutOfSpace() {
    onMain([](PLGViewController& s) {
        s.showMessageView(s.noFreeSpaceView_, "CANNOT_START_DIAGNOSTICS", "OUT_OF_SPACE_VANTLE",
                          s.topToNoFreeSpaceViewConstraint, s.noFreeSpaceViewToDeviceIdentifierConstraint);
    });
}

void PLGViewController::hideOutOfSpace() {
    // One hop to the main queue, where the view is looked up and hidden.
    onMain([](PLGViewController& s) { s.hideContentUnavailableViewNow(s.noFreeSpaceView_); });
}

void PLGViewController::displayNetworkRequired() {
    onMain([](PLGViewController& s) {
        s.showMessageView(s.networkRequiredView_, "NETWORK_UNAVAILABLE", "CONNECT_TO_NETWORK_ON_PHONE",
                          s.topToNetworkRequiredViewConstraint, s.networkRequiredViewToDeviceIdentifierConstraint);
        DALog(kDALogInfo, "[UI] Network required shown");
    });
}

void PLGViewController::hideNetworkRequired() {
    // One hop to the main queue, where the view is looked up and hidden.
    onMain([](PLGViewController& s) {
        s.hideContentUnavailableViewNow(s.networkRequiredView_);
        DALog(kDALogInfo, "[UI] Network required hidden");
    });
}

void PLGViewController::displayWiFiRequired() {
    onMain([](PLGViewController& s) {
        const bool wapi = kestros::device::getBoolAnswer("wapi");
        s.showMessageView(s.wifiRequiredView_, "NETWORK_UNAVAILABLE",
                          wapi ? "CONNECT_TO_WLAN_ON_PHONE" : "CONNECT_TO_WIFI_ON_PHONE",
                          s.topToWifiRequiredViewConstraint, s.wifiRequiredViewToDeviceIdentifierConstraint);
        DALog(kDALogInfo, "[UI] Wi-Fi required shown");
    });
}

void PLGViewController::hideWiFiRequired() {
    // One hop to the main queue, where the view is looked up and hidden.
    onMain([](PLGViewController& s) {
        s.hideContentUnavailableViewNow(s.wifiRequiredView_);
        DALog(kDALogInfo, "[UI] Wi-Fi required hidden");
    });
}

// ---- Common screen steps ----

void PLGViewController::removeImageView() {
    // Does nothing unless the picture is in the scroll view, so it can be called for every screen
    // change. setupView adds the picture once, and the first hideEverything takes it out again
    // while its constraint list is still empty.
    if (!imageView_ || imageView_->superview() != scrollView_) return;
    ui::removeConstraints(scrollView_, imageViewConstraints_);
    // Cleared so that a later removal does not work on constraints that are no longer installed.
    imageViewConstraints_.clear();
    imageView_->removeFromSuperview();
    scrollView_->setNeedsLayout();
    scrollView_->layoutIfNeeded();
}

// Clears the contents of the main view and the picture, but neither hides a message screen nor
// brings back a main view hidden by one; that is the work of hideContentUnavailableViewNow.
void PLGViewController::hideEverything() {
    mainView_->progressActivityView()->setHidden(true);
    mainView_->statusLabel()->setHidden(true);
    mainView_->checkAnimationView()->setHidden(true);
    removeImageView();
}

void PLGViewController::showCloseButtonWithDone(bool done) {
    // The button has one action, which follows this flag: exactly one of closeTapped and
    // doneTapped answers a tap.
    closeIsDone_ = done;
    closeButton_->setTitle(DALocalizedString(done ? "DONE" : "CLOSE"), ui::ControlState::Normal);
}

void PLGViewController::showActivityIndicator() {
    mainView_->progressActivityView()->setAnimating(true);
    mainView_->progressActivityView()->setHidden(false);
}

// Lays an asset over the main view. If the file is missing or cannot be read as an image, it logs
// and returns before touching any view, so the screen stays as hideEverything left it.
void PLGViewController::showImageViewWithImageName(const std::string& name) {
    std::optional<DAError> error;
    auto file = DAAssetManager::sharedInstance()->fileURLForAssetName(name, &error);
    if (!file) {
        // The error is filled in by the lookup and may still be empty, hence the substitute text.
        DALog(kDALogError, "Error setting image view: {}", error ? error->description() : std::string("(null)"));
        return;
    }
    auto image = ui::Image::fromFile(*file);
    if (!image) {
        DALog(kDALogError, "Error setting image view: file not a valid image format");
        return;
    }
    imageView_->setContentMode(ui::ContentMode::ScaleAspectFit);
    imageView_->setImage(*image);
    // Needed each time, because removeImageView takes the view out of the tree; it is also put
    // back before the constraints that tie it to the scroll view are added.
    scrollView_->addSubview(imageView_);
    const double statusBar = kestros::ui::kStatusBarHeight;
    using A = ui::LayoutAttribute;
    using R = ui::LayoutRelation;
    // The picture spans the visible width, starts at the scroll view's top and is one status bar
    // shorter than the frame; Close follows 4 points below. With a frame height of 200 and a bar
    // of 20, it would end at 180 and Close would begin at 184.
    imageViewConstraints_ = {
        ui::LayoutConstraint::create(closeButton_, A::Top, R::Equal, imageView_, A::Bottom, 1, 4),
        ui::LayoutConstraint::create(imageView_, A::Width, R::Equal, nullptr, A::NotAnAttribute, 1,
                                     scrollView_->bounds().size.width),
        ui::LayoutConstraint::create(imageView_, A::Top, R::Equal, scrollView_, A::Top, 1, 0),
        ui::LayoutConstraint::create(imageView_, A::Height, R::Equal, nullptr, A::NotAnAttribute, 1,
                                     scrollView_->View::frame().size.height - statusBar),
    };
    ui::addConstraints(scrollView_, imageViewConstraints_);
    scrollView_->setNeedsLayout();
    scrollView_->layoutIfNeeded();
}

// Scrolls by the smallest distance that shows the whole button. With 200 points visible from y 0
// and History at y 190, 40 high, its bottom is at 230 and the offset becomes 30. A button above
// the visible part is brought to the top, and one fully in view causes no scrolling.
void PLGViewController::scrollToHistoryButton() {
    const ui::Rect frame = historyButton_->frame();
    const ui::Rect visible = scrollView_->bounds();
    ui::Point offset = scrollView_->contentOffset();
    if (frame.origin.y + frame.size.height > visible.origin.y + visible.size.height)
        offset.y = frame.origin.y + frame.size.height - visible.size.height;
    else if (frame.origin.y < visible.origin.y)
        offset.y = frame.origin.y;
    else
        return;
    scrollView_->setContentOffset(offset, true);
}

// The namespace is spelled out because the plain name would find this method and not the template.
bool PLGViewController::isDeviceCompact() { return diagnostics::isDeviceCompact<PLGViewController>(); }

// ---- Buttons ----

void PLGViewController::closeTapped() {
    std::weak_ptr<PLGViewController> weak = std::static_pointer_cast<PLGViewController>(shared());
    // Presents the sheet from a later main-queue turn, after the tap has been handled; a
    // controller destroyed in between presents nothing.
    Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        auto close = ui::VUKActionSheetItem::actionWithTitle(
            DALocalizedString("CLOSE"), ui::VUKActionSheetItem::kStyleDefault, [weak](ui::VUKActionSheetItem&) {
                auto me = weak.lock();
                if (!me) return;
                // The state is read when the sheet's Close is tapped, not when the sheet opens. If
                // the tests finish while it is up, the state is ended by then and the app exits as
                // with "Done" instead of sending the close event.
                if (me->currentViewControllerState() == kPLGViewControllerStateRunning) {
                    if (auto c = me->appDelegateCalls().handleCloseApplicationEvent) c();
                } else {
                    me->doneTapped();
                }
            });
        // The platform's cancel button: the sheet goes and nothing changes.
        auto cancel = ui::VUKActionSheetItem::actionWithTitle(DALocalizedString("CANCEL"),
                                                              ui::VUKActionSheetItem::kStyleDefault, nullptr);
        auto sheet = DAAlertSheetController::create({close, cancel}, std::nullopt,
                                                    DALocalizedString("EXIT_DIAGNOSTICS_SESSION_BODY"), 0);
        self->closeSheet_ = sheet;
        self->presentViewController(sheet, true, [] { DALog(kDALogInfo, "[UI] Close sheet shown"); });
    });
}

void PLGViewController::doneTapped() {
    if (auto exit = appDelegateCalls().exitApplication) exit();
}

void PLGViewController::historyTapped() {
    auto history = std::make_shared<PLGHistoryViewController>();
    std::vector<PLGHistoryEntry> entries;
    // The this-> is needed since the local variable history hides the method of that name. The
    // call returns a copy, so suites starting meanwhile do not disturb the loop.
    for (const Value& entry : this->history()) {
        const Value* name = entry.get("suiteName");
        const Value* time = entry.get("time");
        // Dates count seconds from 2001-01-01.
        const double unix = (time ? time->dateValue() : 0) + 978307200.0;
        entries.push_back({name ? name->stringValue() : std::string(),
                           std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                               std::chrono::duration<double>(unix)))});
    }
    history->setHistory(std::move(entries));
    // Without a navigation controller the list is built but not shown.
    if (auto nav = navigationController()) nav->pushViewController(history, true);
}

void PLGViewController::buttonEventMonitorDidReceiveButtonEvent(DAHIDButtonEventMonitor&, int64_t event) {
    // Other event numbers are ignored. The two accepted ones are passed on through the main queue,
    // as this method may be called from another thread and the button is a view.
    if (event != 1 && event != 3) return;
    // As a tap on Close: its one action, "Close" (the sheet) or "Done".
    onMain([](PLGViewController& s) { s.closeButton_->sendActions(); });
}

}  // namespace diagnostics
