/*
 * Draws the clock face as hours and minutes on black, lends the face to other view controllers,
 * and saves a picture of it for others to show. A small tracking view inside the face reports each
 * change of window to the controller, which passes it to WLXClockWindowManager. That manager keeps
 * three assertions and enables the one that belongs to the window, while alert notices change
 * whether the alert and main assertions ask for a pause or a resume. The controller also keeps the
 * paused and editing states, both of which ignore a repeated request. Objects that hand out
 * pointers to themselves are set up in two steps, construction first and registration after.
 */
#include "Whirlex/Glances/PKCClockViewController.h"

#include <cstdio>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXAlertNotifications.h"
#include "Whirlex/Glances/WLXClockFaceStatus.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/postrel/Bulletin.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Surface.h"
#include "kestros/wlx/ComplicationSettings.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using namespace kestros;

namespace {
constexpr uint64_t kGeneralCategory = uint64_t(1) << 2;
}

// ---- PKCClockWindowTrackingView ----

std::shared_ptr<PKCClockWindowTrackingView> PKCClockWindowTrackingView::create() {
    return ui::makeView<PKCClockWindowTrackingView>();
}

void PKCClockWindowTrackingView::didMoveToWindow() {
    View::didMoveToWindow();
    // The window is null when the view has left its window; that is reported too and leads to the
    // nil-window assertion.
    if (auto d = delegate_.lock()) d->windowTrackingViewDidMoveToWindow(*this, window());
}

// ---- PKCClockViewController ----

PKCClockViewController::PKCClockViewController()
    : statusFactory_([] { return std::static_pointer_cast<ui::ViewController>(WLXClockFaceStatusViewController::create()); }) {}

std::shared_ptr<PKCClockViewController> PKCClockViewController::createWithStatusViewControllerFactory(StatusViewControllerFactory f) {
    std::shared_ptr<PKCClockViewController> c(new PKCClockViewController);
    // The factory is not used until viewDidLoad, so replacing the default here is early enough.
    // didCreate() comes last because it calls shared(), which needs the object to be owned
    // already.
    c->statusFactory_ = std::move(f);
    c->didCreate();
    return c;
}

void PKCClockViewController::didCreate() {
    WLXVeloraContextManager::sharedInstance()->addContextProvider(
        std::static_pointer_cast<PKCClockViewController>(shared()));
}

PKCClockViewController::~PKCClockViewController() {
    // There is no timer if the view was never loaded.
    if (minuteTimer_) minuteTimer_->cancel();
    notify::NotificationCenter::defaultCenter().removeObservers(this);
}

std::string PKCClockViewController::timeText() {
    auto now = time::localTime(time::wallNanoseconds() / 1000000000);
    char text[8];
    // The remainders keep both numbers to two digits, so the text fits its eight bytes: "23:59"
    // needs six with the final zero, and even "-99:-99" would need exactly eight.
    std::snprintf(text, sizeof text, "%02d:%02d", now.hour % 100, now.minute % 100);
    return text;
}

void PKCClockViewController::showTimeAndWaitForNextMinute() {
    timeLabel_->setText(timeText());
    // Armed afresh each time from the wall clock, so that a change of the time is caught up at
    // the next turn of a minute.
    const int64_t minute = int64_t(60) * 1000000000;
    const int64_t wall = time::wallNanoseconds();
    // Waits for the rest of the running minute. At 90 s the remainder is 30, so the wait is 60 -
    // 30 = 30 s. Exactly on a minute it is a full 60 s, never 0, so the timer cannot fire over and
    // over. Adding a minute before the second remainder serves times before the epoch: -10 s
    // becomes 50, and the wait is 10 s.
    minuteTimer_->setTimer(std::chrono::nanoseconds(minute - (wall % minute + minute) % minute));
}

void PKCClockViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    auto v = view();
    // The kit's face: the time on black, with its status area at the top.
    const auto bounds = ui::Screen::main().bounds();
    v->setFrame(bounds);
    v->setBackgroundColor(ui::Color::black());
    v->setUserInteractionEnabled(false);
    timeLabel_ = ui::Label::create(ui::Rect(0, bounds.size.height / 2 - 30, bounds.size.width, 60), timeText());
    timeLabel_->setTextColor(ui::Color::whiteColor());
    timeLabel_->setTextAlignment(ui::TextAlignment::Center);
    v->addSubview(timeLabel_);
    minuteTimer_ = dispatch::TimerSource::create(dispatch::Queue::main());
    // The controller owns the timer and the timer owns its handler. A strong pointer here would
    // close the circle, and the destructor that cancels the timer would never run.
    std::weak_ptr<PKCClockViewController> weak = std::static_pointer_cast<PKCClockViewController>(shared());
    minuteTimer_->setHandler([weak] {
        if (auto self = weak.lock()) self->showTimeAndWaitForNextMinute();
    });
    // Sets the first deadline before the timer is resumed.
    showTimeAndWaitForNextMinute();
    minuteTimer_->resume();
    // The factory may be empty or may return null; the face then has no status area.
    if (statusFactory_) statusViewController_ = statusFactory_();
    if (statusViewController_) {
        addChildViewController(statusViewController_);
        v->addSubview(statusViewController_->view());
        statusViewController_->didMoveToParentViewController(shared());
        // The kit shows its status area once the face is made.
        if (auto status = std::dynamic_pointer_cast<WLXClockFaceStatusViewController>(statusViewController_))
            status->showAnimated(false);
    }
    trackingView_ = PKCClockWindowTrackingView::create();
    // The delegate is set before the view is added, so that a move to a window caused by the
    // adding is already reported.
    trackingView_->setDelegate(std::static_pointer_cast<PKCClockViewController>(shared()));
    v->addSubview(trackingView_);
}

// Lends the face to the borrower at the given place among its subviews. The borrower becomes the
// parent before the home lets go, and it is told of the finished move once the view is in its
// hierarchy. A null borrower changes nothing.
void PKCClockViewController::moveToBorrower(const ui::ViewControllerPtr& borrower, size_t index) {
    if (!borrower) return;
    auto self = std::static_pointer_cast<PKCClockViewController>(shared());
    borrower->addChildViewController(self);
    if (auto home = defaultContainer()) home->detachClock();
    borrower->view()->insertSubview(view(), index);
    didMoveToParentViewController(borrower);
}

// Gives the face back to its home, or just takes it out of its parent when there is no home. A
// given afterRestore is run once on either path.
void PKCClockViewController::returnToDefaultContainer(const std::function<void()>& afterRestore) {
    if (auto home = defaultContainer()) {
        // The borrower's disappearance was forwarded to the face while it was still the
        // borrower's child; its end no longer is. The face finishes its transition toward its
        // home's state, so that it does not stay disappearing there.
        auto homeController = std::dynamic_pointer_cast<ui::ViewController>(home);
        // A home that is not a view controller has no appearance state to follow and counts as
        // disappeared.
        const auto state = homeController ? homeController->appearanceState() : ui::AppearanceState::Disappeared;
        beginAppearanceTransition(state == ui::AppearanceState::Appearing || state == ui::AppearanceState::Appeared, false);
        if (homeController) homeController->addChildViewController(shared());
        home->restoreClock();
        // The borrower lets go (its container assertion) before the face ends its transition.
        if (afterRestore) afterRestore();
        // Closes the transition begun above; the two calls have to stay paired on this path.
        endAppearanceTransition();
        if (homeController) didMoveToParentViewController(homeController);
        return;
    }
    if (isViewLoaded()) view()->removeFromSuperview();
    removeFromParentViewController();
    if (afterRestore) afterRestore();
}

void PKCClockViewController::windowTrackingViewDidMoveToWindow(PKCClockWindowTrackingView&, const ui::WindowPtr& window) {
    WLXClockManager::sharedClockManager()->clockWindowManager()->clockDidMoveToWindow(window);
}

// An empty set asks for a resume and any other for a pause. The set is stored even when the resume
// is refused because the backlight is off.
void PKCClockViewController::setPauseReasons(const std::set<std::string>& reasons) {
    kitPauseReasons_ = reasons;
    if (!reasons.empty())
        didPauseUpdatesWithReasons(reasons);
    else
        didResumeUpdates();
}

namespace {
std::string joined(const std::set<std::string>& reasons) {
    std::string s = "{(";
    // The opening "{(" is two characters long, so a greater length means that a reason is already
    // there and a comma is due. The set {"a", "b"} gives "{(a, b)}".
    for (auto& r : reasons) s += (s.size() > 2 ? ", " : "") + r;
    return s + ")}";
}
}  // namespace

void PKCClockViewController::didPauseUpdatesWithReasons(const std::set<std::string>& reasons) {
    // Pauses are not counted: a second one is just logged, and a single resume ends them both.
    if (clockPaused_) {
        WLXLOG(kGeneralCategory, 5, "clockface already paused; new pause reasons: {}", joined(reasons));
        return;
    }
    clockPaused_ = true;
    motionSuspensions_.insert(kMotionEffectsSuspensionReason);
    ++motionRecentres_;
    WLXLOG(kGeneralCategory, 5, "paused clockface with reasons: {}", joined(reasons));
}

void PKCClockViewController::didResumeUpdates() {
    if (!clockPaused_) {
        WLXLOG(kGeneralCategory, 5, "not resuming clockface, already resumed");
        return;
    }
    auto backlight = HDRSHLBacklight::sharedInstanceIfExists();
    // The face stays paused while the backlight is off or does not exist yet. Nothing here tries
    // again later, so the resume has to be asked for once more after the turn-on.
    if (!backlight || !backlight->willBeOn()) {
        WLXLOG(kGeneralCategory, 5, "not resuming clockface, backlight off");
        return;
    }
    clockPaused_ = false;
    // Erasing by iterator takes out one entry, matching the one insertion made by the pause.
    if (auto it = motionSuspensions_.find(kMotionEffectsSuspensionReason); it != motionSuspensions_.end())
        motionSuspensions_.erase(it);
    WLXLOG(kGeneralCategory, 5, "resuming clockface");
}

std::set<std::string> PKCClockViewController::complicationApplicationBundleIdentifiers() const {
    return kestros::wlx::copyActiveComplicationApplicationBundleIdentifiers();
}

// Gives the face's context only while the face is appearing or has appeared and its view is in a
// window. One visible alert stack still allows it, two do not. The alert manager is asked only if
// it already exists.
std::optional<std::string> PKCClockViewController::createVeloraContext() {
    const auto state = appearanceState();
    if (state != ui::AppearanceState::Appearing && state != ui::AppearanceState::Appeared) return std::nullopt;
    if (!isViewLoaded() || !view()->window()) return std::nullopt;
    if (WLXAlertManager::exists() && WLXAlertManager::sharedInstance()->visibleAlertStackCount() > 1) return std::nullopt;
    return std::string(kWLXVeloraClockFaceContext);
}

// Ends the loan only: the kit's own controller is kept and will be lent again.
void PKCClockViewController::restoreIconZoomController() {
    // The face's own zoom controller shows its view again and goes back to the kit.
    if (lentZoomViewController_ && lentZoomViewController_->isViewLoaded()) lentZoomViewController_->view()->setHidden(false);
    lentZoomViewController_.reset();
}

ui::ViewControllerPtr PKCClockViewController::borrowIconZoomViewController() {
    // Made at the first loan and reused afterwards, so a borrower gets the same controller each
    // time.
    if (!kitZoomViewController_) kitZoomViewController_ = PKCClockIconZoomViewController::create();
    lentZoomViewController_ = kitZoomViewController_;
    return lentZoomViewController_;
}

void PKCClockViewController::setCurrentFaceDescription(std::string d) {
    // The same description again causes neither a notice nor a new snapshot.
    if (d == faceDescription_) return;
    faceDescription_ = std::move(d);
    notify::NotificationCenter::defaultCenter().post(kPKCClockSignificantAppearanceChangeNotification);
    // The phone shows the wearer's current face.
    updateSnapshot(true);
}

// Draws the face, encodes it as PNG, saves it and then announces it. A failing step is logged and
// ends the update without a notice. With faceChanged set, the picture is written and announced
// even when its bytes equal the saved ones.
void PKCClockViewController::updateSnapshot(bool faceChanged) {
    // Counts the attempts, including those that fail or find the picture unchanged.
    ++snapshotUpdates_;
    auto v = view();
    auto surface =
        ui::renderView(*v, ui::RenderOptions{.scale = ui::Screen::main().scale(), .background = ui::Color::black()});
    if (!surface) {
        WLXLOG(kGeneralCategory, 3, "clockface snapshot not drawn: {}", surface.error().localizedDescription());
        return;
    }
    auto png = ui::encodePNG(*surface);
    if (!png) {
        WLXLOG(kGeneralCategory, 3, "clockface snapshot not encoded: {}", png.error().localizedDescription());
        return;
    }
    const auto path = root::path(wlx::kActiveFaceSnapshotPath);
    const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
    // The same picture again (the minute has not turned, the face looks the same) is not news.
    if (!faceChanged)
        if (auto old = root::readFile(path); old && *old == bytes) return;
    auto written = root::createDirectories(path.parent_path());
    // The atomic write means that a reader finds either the old picture or the whole new one,
    // never a part.
    if (written.ok()) written = root::writeFileAtomically(path, bytes);
    if (!written.ok()) {
        WLXLOG(kGeneralCategory, 3, "clockface snapshot not saved: {}", written.error().localizedDescription());
        return;
    }
    // Posted after the file is in place, so an observer can read the path at once.
    notify::NotificationCenter::defaultCenter().post(
        kestros::wlx::kActiveFaceSnapshotDidChangeNotification, this,
        plist::Value::dictionary({{kestros::wlx::kActiveFaceSnapshotPathKey, plist::Value(path.string())}}));
}

// True means that the press was used up by ending the editing; false leaves it to the caller.
bool PKCClockViewController::handleCrownPressed() {
    if (!editing_) return false;
    endEditing();
    return true;
}

void PKCClockViewController::beginEditing() {
    if (editing_) return;
    // Changed before the notice is posted, so an observer that calls back finds the new state.
    // endEditing() keeps the same order, and the guards make the two notices alternate.
    editing_ = true;
    notify::NotificationCenter::defaultCenter().post(kWLXFaceEditingBeganNotification);
}

void PKCClockViewController::endEditing() {
    if (!editing_) return;
    editing_ = false;
    notify::NotificationCenter::defaultCenter().post(kWLXFaceEditingEndedNotification);
}

// ---- WLXClockWindowManager ----

std::shared_ptr<WLXClockWindowManager> WLXClockWindowManager::create() {
    std::shared_ptr<WLXClockWindowManager> m(new WLXClockWindowManager);
    m->mainWindowAssertion_ = WLXClockAssertion::create("Main Window", kWLXClockAssertionResume, kPKCPauseReasonRemoved, nullptr, false);
    m->alertWindowAssertion_ = WLXClockAssertion::create("Alert Window", kWLXClockAssertionResume, kPKCPauseReasonRemoved, nullptr, false);
    // A face in no window is not seen, so its assertion asks for a pause where the other two start
    // by asking for a resume.
    m->nilWindowAssertion_ = WLXClockAssertion::create("Nil Window", kWLXClockAssertionPaused, kPKCPauseReasonRemoved, nullptr, true);
    m->allAssertions_ = {m->alertWindowAssertion_, m->mainWindowAssertion_, m->nilWindowAssertion_};
    // Takes a weak pointer to the manager, which works only once m owns it; the constructor would
    // be too early.
    m->registerForAlertNotifications();
    return m;
}

WLXClockWindowManager::~WLXClockWindowManager() {
    for (auto& a : allAssertions_) a->removeFromParentAssertion();
    unregisterForAlertNotifications();
}

void WLXClockWindowManager::registerForAlertNotifications() {
    // The alert manager posts these through the weak centre, which delivers on the default one.
    auto& centre = notify::NotificationCenter::defaultCenter();
    // The notification center keeps the handlers, so they hold the manager weakly and do not
    // prolong its life.
    std::weak_ptr<WLXClockWindowManager> weak = weak_from_this();
    auto on = [&](const char* name, uint32_t alertWindow, uint32_t mainWindow) {
        observers_.push_back(centre.addObserver(name, nullptr, [weak, alertWindow, mainWindow](const notify::Notification&) {
            if (auto self = weak.lock()) self->setTypes(alertWindow, mainWindow);
        }));
    };
    // While alerts are coming or going the face may be in either window, so both ask for a resume.
    // Once the change is over, the window left behind asks for a pause: the main one after the
    // alerts have come, the alert one after they have gone.
    on(kWLXAlertManagerWillBeginPresentingAlertsNotification, kWLXClockAssertionResume, kWLXClockAssertionResume);
    on(kWLXAlertManagerDidBeginPresentingAlertsNotification, kWLXClockAssertionResume, kWLXClockAssertionPaused);
    on(kWLXAlertManagerWillEndPresentingAlertsNotification, kWLXClockAssertionResume, kWLXClockAssertionResume);
    on(kWLXAlertManagerDidEndPresentingAlertsNotification, kWLXClockAssertionPaused, kWLXClockAssertionResume);
}

void WLXClockWindowManager::unregisterForAlertNotifications() {
    for (auto& t : observers_) notify::NotificationCenter::defaultCenter().removeObserver(t);
    observers_.clear();
}

// Changes what the two assertions ask for, not which of them is enabled; that is decided by the
// face's window alone.
void WLXClockWindowManager::setTypes(uint32_t alertWindow, uint32_t mainWindow) {
    alertWindowAssertion_->setAssertionType(alertWindow);
    mainWindowAssertion_->setAssertionType(mainWindow);
}

void WLXClockWindowManager::setMainWindow(const ui::WindowPtr& window) {
    // A window given again takes the newer assertion, so one registered as both main and alert
    // counts as whichever was set last.
    if (window) windowToAssertionMap_[window] = mainWindowAssertion_;
}

void WLXClockWindowManager::setAlertWindow(const ui::WindowPtr& window) {
    if (window) windowToAssertionMap_[window] = alertWindowAssertion_;
}

void WLXClockWindowManager::clockDidMoveToWindow(const ui::WindowPtr& window) {
    // Stays null for a window that was never registered, and the loop below then disables all
    // three assertions.
    std::shared_ptr<WLXClockAssertion> chosen;
    if (!window) {
        chosen = nilWindowAssertion_;
    } else if (auto it = windowToAssertionMap_.find(window); it != windowToAssertionMap_.end()) {
        chosen = it->second;
    }
    auto manager = WLXClockManager::sharedClockManager();
    // The assertions are switched one after another in the order alert, main, nil. Going from the
    // alert window to the main one, there is a moment with none enabled; the update bracket makes
    // the switch a single change for the clock manager.
    manager->beginUpdates();
    for (auto& a : allAssertions_) a->setEnabled(a == chosen);
    manager->endUpdates();
}

}  // namespace whirlex
