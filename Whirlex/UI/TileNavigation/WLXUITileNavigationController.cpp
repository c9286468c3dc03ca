/*
 * Lays out three pages in one vertical scroll view: the notification list at offset 0, the clock
 * face at one page height and the glances at two. The content offset is the shared state that
 * decides which page counts as visible, how far each has appeared, and where the blur, chevron and
 * page dots go. Scroll steps pass through scrollViewDidScroll and finished moves through
 * scrollViewDidStop, which update the pages and drive their appearance transitions by hand. The
 * clock face is a shared object that can be lent out, so a detached flag and a small tree of clock
 * assertions track whether this controller may run or slow it. Navigation requests and crown
 * presses end as scrolls to a page or, from the clock, as a request for the launcher.
 */
#include "Whirlex/UI/TileNavigation/WLXUITileNavigationController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "Whirlex/Glances/WLXDockStatusViewController.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/Glances/WLXGlanceSwitcherViewController.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/Alerts/WLXBulletinAlertProvider.h"
#include "Whirlex/Notifications/WLXNotificationCenterViewController.h"
#include "Whirlex/UI/Hexton/Controllers/WLXIconZoomCoordinators.h"
#include "Whirlex/UI/Hexton/Views/WLXVerticalScrollView.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationLog.h"
#include "Whirlex/UI/TileNavigation/WLXTileNavigationService.h"
#include "kestros/ui/Gesture.h"
#include "kestros/log/Log.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Screen.h"
#include "Whirlex/UITriggers/WLXVeloraServices.h"
#include "kestros/ui/Settings.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

using namespace kestros;
using ui::AppearanceState;
using wlx::WLXLogCategory::kButtons;

namespace {
// Offsets come out of floating point arithmetic and may miss a page boundary by a hair, so page
// tests use this tolerance instead of equality.
bool isZero(double v) { return std::fabs(v) < kWLXTileEpsilon; }
bool isOne(double v) { return std::fabs(v - 1) < kWLXTileEpsilon; }
// The shell's logging categories of navigation and of the glance page indicator.
constexpr uint64_t kNavigationCategory = uint64_t(1) << 2;
constexpr uint64_t kGlanceIndicatorCategory = uint64_t(1) << 15;
// The slow mode assertion is added and removed under this one name, so enableSlowClock,
// disableSlowClock and the destructor must keep using the same string.
constexpr const char* kSlowModeName = "TileNavigationController";

std::shared_ptr<PKCClockViewController> clockFace() { return PKCClockViewController::sharedInstance(); }
}  // namespace

// ---- pages ----

void WLXTilePageViewController::loadView() {
    auto bounds = ui::Screen::main().bounds();
    auto v = ui::View::create(bounds);
    v->setBackgroundColor(background_);
    // The title is a 60 point strip centred on the screen: on a 390 point high screen it runs from
    // 165 to 225.
    label_ = ui::Label::create(ui::Rect(0, bounds.size.height / 2 - 30, bounds.size.width, 60), title_);
    label_->setTextColor(ui::Color::whiteColor());
    label_->setTextAlignment(ui::TextAlignment::Center);
    v->addSubview(label_);
    setView(v);
}

// ---- controller ----

std::shared_ptr<WLXUITileNavigationController> WLXUITileNavigationController::create() {
    return ui::makeViewController<WLXUITileNavigationController>();
}

// The pages exist from construction, but nothing touches their views until viewDidLoad. The clock
// is fetched from its shared instance, while the list and the glances are made for this
// controller.
WLXUITileNavigationController::WLXUITileNavigationController() {
    // The clock face tells the assistant it is on screen (it registers itself when made).
    clock_ = clockFace();
    list_ = WLXNotificationCenterViewController::create();
    glances_ = WLXGlanceSwitcherViewController::create();
    auto root = WLXClockManagerState::sharedInstance()->mainWindowAssertion();
    // The other four assertions hang below this one, so enabling or disabling it when the clock
    // comes back or is lent out speaks for the whole tile.
    clockParent_ = WLXClockAssertion::create("Tile Clock Container", kWLXClockAssertionRun, "", root, false);
    appearanceAssertion_ = WLXClockAssertion::create("Tile Appearance", kWLXClockAssertionPause, "removed", clockParent_, true);
    notAnimatingAssertion_ = WLXClockAssertion::create("Animating ScrollView", kWLXClockAssertionRun, "", clockParent_, true);
    // Child of the not-animating assertion rather than of the container, so it sits one level
    // deeper than the appearance and visibility assertions.
    scrollingAssertion_ = WLXClockAssertion::create("Tile Scrolling", kWLXClockAssertionHold, "", notAnimatingAssertion_, false);
    visibilityAssertion_ = WLXClockAssertion::create("Clock Visibility", kWLXClockAssertionPause, "obscured", clockParent_, true);
}

// Callbacks are cut first, so that no scroll, notification or settings change is delivered to a
// controller that is being taken apart.
WLXUITileNavigationController::~WLXUITileNavigationController() {
    if (scroll_) scroll_->setDelegate({});
    for (auto& t : observers_) notify::NotificationCenter::defaultCenter().removeObserver(t);
    if (settingsObserver_) ui::Settings::removeObserver(*settingsObserver_);
    if (distributedToken_) notify::DistributedCenter::defaultCenter().removeObserver(*distributedToken_);
    // Slow mode is dropped here directly and not through disableSlowClock, which does nothing
    // while the clock is detached and would then leave the named assertion behind.
    if (slowMode_ && WLXClockSlowModeManager::exists())
        WLXClockSlowModeManager::defaultSlowModeManager()->removeSlowModeAssertion(kSlowModeName);
    // The tree's nodes go with this controller; the clock's state follows.
    clockParent_->removeFromParentAssertion();
}

// A page is taller than the screen by the chevron strip. With a 390 point screen and a 20 point
// strip, H is 410 and the pages rest at offsets 0, 410 and 820. The page tests and layout here
// build on this value.
double WLXUITileNavigationController::pageHeight() const {
    return ui::Screen::main().bounds().size.height + chevronContainerHeight();
}

// Reads as 0 before the scroll view exists, which is also the offset of the notification list; the
// visibility queries therefore check isViewLoaded as well.
double WLXUITileNavigationController::offsetY() const { return scroll_ ? scroll_->contentOffset().y : 0; }

// Builds the pages, then the observers, then the dots, and scrolls last. The scroll handlers use
// the list, the glances, the chevron container and the page indicator without checking most of
// them, so nothing may move the scroll view before these are made.
void WLXUITileNavigationController::viewDidLoad() {
    WLXNavigableViewController::viewDidLoad();
    auto screen = ui::Screen::main().bounds();
    double H = pageHeight(), W = screen.size.width;
    auto self = std::static_pointer_cast<WLXUITileNavigationController>(shared());
    // Face controls decide whether a scroll that starts over them takes their touches.
    scroll_ = WLXVerticalScrollView::create(ui::Rect(screen.origin.x, -chevronContainerHeight() / 2, W, H));
    scroll_->setPagingEnabled(true);
    scroll_->setContentSize({W, 3 * H});
    scroll_->setDelegate(self);

    // The clock lives behind the scroll view, in this controller's own view, unless the lock
    // screen has it; this controller is where it comes back to either way.
    clock_->setDefaultContainer(self);
    // Read once, so that the view hierarchy, the assertion tree and clockDetached_ agree. When the
    // lock screen has the face, restoreClock puts its view in later.
    bool lent = clock_->isLockScreenBorrowed();
    if (!lent) {
        addChildViewController(clock_);
        clock_->view()->setFrame(screen);
        view()->addSubview(clock_->view());
        clock_->didMoveToParentViewController(shared());
    }
    // Assertion and flag change together here, in detachClock and in
    // ensureClockStateAfterUnborrowing: the parent is enabled exactly when the clock is not
    // detached.
    clockParent_->setEnabled(!lent);
    clockDetached_ = lent;
    // Docked, the face shows the nightstand's status indicators.
    WLXDockStatusPresenter::attach(clock_);

    if (auto list = std::dynamic_pointer_cast<WLXNotificationCenterViewController>(list_)) {
        list->setDelegate(self);
        // A tapped row opens its bulletin's alert through the provider the shell started with.
        if (WLXBulletinAlertProvider::exists()) list->setAlertDelegate(WLXBulletinAlertProvider::sharedInstance());
    }
    addChildViewController(list_);
    list_->view()->setCenter({W / 2, H / 2});
    scroll_->addSubview(list_->view());
    // Hidden because the first page shown is the clock; updateNotificationCenterVisibility unhides
    // the list as soon as part of it scrolls into view.
    list_->view()->setHidden(true);
    list_->didMoveToParentViewController(shared());

    glances_->setBackgroundAnimationProvider(std::static_pointer_cast<WLXGlanceBackgroundAnimationProvider>(self));
    glances_->setDelegate(std::static_pointer_cast<WLXGlanceSwitcherViewControllerDelegate>(self));
    addChildViewController(glances_);
    // The glances get their place on the third page but are not added to the scroll view yet.
    // updateGlancesVisibility inserts their view when the offset passes the clock and takes it out
    // again afterwards.
    glances_->view()->setCenter({W / 2, 2 * H + H / 2});
    glances_->didMoveToParentViewController(shared());

    // Screen height plus H equals 2H minus the strip's height, so the strip starts out ending
    // exactly where the third page begins: 800 to 820 with H 410 and a 20 point strip.
    chevronContainer_ = ui::View::create(ui::Rect(0, screen.size.height + H, W, chevronContainerHeight()));
    chevronContainer_->setBackgroundColor(ui::Color::clear());
    chevron_ = WLXNotificationCenterChevronView::create();
    const auto chevronRect = WLXNotificationCenterChevronView::chevronRect();
    // The chevron is placed as a vertical mirror of its usual rectangle: the gap it has at the top
    // becomes the gap at the bottom. A rectangle at y 4 with height 6 in a 20 point strip lands at
    // y 10, ending 4 points above the lower edge.
    chevron_->setFrame(ui::Rect(chevronRect.origin.x, chevronContainerHeight() - (chevronRect.origin.y + chevronRect.size.height),
                                chevronRect.size.width, chevronRect.size.height));
    chevron_->setTintColor(ui::Color::rgb(0.6549019813537598, 0.6352941393852234, 0.6352941393852234, 0.2));
    chevronContainer_->addSubview(chevron_);
    scroll_->addSubview(chevronContainer_);

    auto& center = wlx::WLXPIWeakNotificationCenter::defaultCenter();
    // The observers hold the controller weakly, so registering them does not keep it alive; the
    // tokens kept in observers_ are given back in the destructor.
    std::weak_ptr<WLXUITileNavigationController> weak = self;
    observers_.push_back(center.addObserver<WLXUITileNavigationController>(
        weak, wlx::WLXPIBacklightDidTurnOn,
        [](WLXUITileNavigationController& t, const notify::Notification&) { t.handleBacklightStateDidChange(true); }));
    observers_.push_back(center.addObserver<WLXUITileNavigationController>(
        weak, wlx::WLXPIBacklightDidTurnOff, [](WLXUITileNavigationController& t, const notify::Notification&) {
            t.handleBacklightStateDidChange(false);
            t.setNeedsBlurRefresh();
        }));
    // An application coming to the front moves the tile back to the clock while it is out of
    // sight, so the clock is already in place when the tile is next shown.
    observers_.push_back(center.addObserver<WLXUITileNavigationController>(
        weak, kHDRSHLWorkspaceApplicationActivatedNotification,
        [](WLXUITileNavigationController& t, const notify::Notification&) { t.handleApplicationResume(); }));
    observers_.push_back(center.addObserver<WLXUITileNavigationController>(
        weak, "WLXDeviceLockStateDidChange",
        [](WLXUITileNavigationController& t, const notify::Notification&) { t.setNeedsBlurRefresh(); }));
    observers_.push_back(center.addObserver<WLXUITileNavigationController>(
        weak, kPKCClockSignificantAppearanceChangeNotification,
        [](WLXUITileNavigationController& t, const notify::Notification&) { t.setNeedsBlurRefresh(); }));
    observers_.push_back(center.addObserver<WLXUITileNavigationController>(
        weak, kWLXFaceEditingBeganNotification,
        [](WLXUITileNavigationController& t, const notify::Notification&) { t.handleClockBeginEditing(); }));
    observers_.push_back(center.addObserver<WLXUITileNavigationController>(
        weak, kWLXFaceEditingEndedNotification,
        [](WLXUITileNavigationController& t, const notify::Notification&) { t.handleClockEndEditing(); }));
    // The toolkit tells of any setting; only a change of reduce transparency redraws the blur.
    reduceTransparency_ = ui::Settings::reduceTransparency();
    settingsObserver_ = ui::Settings::addObserver([weak] {
        auto t = weak.lock();
        if (!t || ui::Settings::reduceTransparency() == t->reduceTransparency_) return;
        t->reduceTransparency_ = ui::Settings::reduceTransparency();
        t->setNeedsBlurRefresh();
    });
    auto token = notify::DistributedCenter::defaultCenter().addObserver(
        kWLXGlanceSettingsChangedNotification, std::nullopt, nullptr, [weak](const notify::DistributedNotification&) {
            if (auto t = weak.lock()) t->handleGlanceSettingsDidChange();
        });
    // Registration may yield no token; the destructor then has nothing to remove.
    if (token) distributedToken_ = std::move(*token);

    view()->addSubview(scroll_);
    // The scroll view takes no touches while the clock shows: its pan sits on this view instead,
    // and starts only after 20 points so that small touches stay with the page's content.
    scroll_->panGestureRecognizer()->hysteresis = 20;
    view()->addGestureRecognizer(scroll_->panGestureRecognizer());
    // The toolkit has no layout callback for controllers: the dots are placed whenever the view lays out.
    view()->setLayoutHandler([weak](ui::View&) {
        if (auto t = weak.lock()) t->resizePageIndicator();
    });
    pageIndicator_ = WLXPageIndicatorView::create();
    pageIndicator_->setUserInteractionEnabled(false);
    scroll_->addSubview(pageIndicator_);
    // The dots start from the switcher's glances; later counts come from the switcher itself.
    glanceSwitcherDidUpdateGlanceCount(*glances_, glances_->glances().size());

    // This non-animated scroll runs scrollViewDidStop before it returns, which sets the first
    // visibility of the pages, the chevron and the dots.
    scrollToClockAnimated(false);
    refreshBlur();
    // Called once by hand, since the notification tells only of later changes; this applies the
    // stored settings and writes defaults for missing ones.
    handleGlanceSettingsDidChange();
}

// Runs on each layout of the view and on each new glance count, because the width of the dots
// depends on their number.
void WLXUITileNavigationController::resizePageIndicator() {
    if (!pageIndicator_) return;
    auto size = pageIndicator_->sizeThatFits({});
    double H = pageHeight();
    // The scroll view reaches half a chevron strip below the screen, so that half is taken off
    // again to leave the dots 2 points above the visible edge. With H 410, a 20 point strip and
    // dots 8 high, y is 1230 - 8 - 2 - 10 = 1210.
    ui::Rect frame((scroll_->bounds().size.width - size.width) / 2, 3 * H - size.height - 2 - chevronContainerHeight() / 2,
                   size.width, size.height);
    pageIndicator_->setFrame(frame);
    WLXLOG(kGlanceIndicatorCategory, 5, "Resizing page indicator for glance count {}", pageIndicator_->numberOfPages());
    auto b = glances_->view()->bounds();
    WLXLOG(kGlanceIndicatorCategory, 5, "Bounds for glance UI: {} {} {} {}", b.origin.x, b.origin.y, b.size.width,
           b.size.height);
    WLXLOG(kGlanceIndicatorCategory, 5, "Frame for page indicator: {} {} {} {}", frame.origin.x, frame.origin.y,
           frame.size.width, frame.size.height);
}

void WLXUITileNavigationController::glanceSwitcherDidUpdateGlanceCount(WLXGlanceSwitcherViewController& switcher,
                                                                       size_t count) {
    // The switcher's delegate is set before the indicator is made, so a count may arrive too
    // early. It is dropped here, and viewDidLoad passes the current count again once the dots
    // exist.
    if (!pageIndicator_) return;
    // The count goes in before the current page, so that the index is set against the new number
    // of dots, and the resize comes after both.
    pageIndicator_->setNumberOfPages(count);
    pageIndicator_->setCurrentPage(switcher.currentGlanceIndex());
    resizePageIndicator();
    WLXLOG(kGlanceIndicatorCategory, 5, "Glance indicator dislaying {} glances", count);
}

void WLXUITileNavigationController::glanceSwitcherDidScrollToViewController(WLXGlanceSwitcherViewController&,
                                                                            const ui::ViewControllerPtr&, size_t index) {
    // Meters the glance just reached. While the glances page is not resting at its full offset,
    // this logs no glance.
    usageMetering();
    if (pageIndicator_) pageIndicator_->setCurrentPage(index);
}

ui::ViewPtr WLXUITileNavigationController::backgroundViewForGlanceSwitcherDismissal(WLXGlanceSwitcherViewController&) {
    return clock_->view();
}

// A key that is missing or not a boolean counts as true and is written back as true. With neither
// key stored, the dots are shown, paging is off, both keys are written and the defaults are
// synchronized once after the writes.
void WLXUITileNavigationController::handleGlanceSettingsDidChange() {
    prefs::UserDefaults d(kWLXGlanceSettingsDomain);
    // Synchronized before reading, since the change was announced through the distributed center
    // and may have been made by another process.
    d.synchronize();
    bool wrote = false;
    if (auto v = d.objectForKey("PageControlEnabled"); v && v->isBool()) {
        if (pageIndicator_) pageIndicator_->setHidden(!v->boolValue());
    } else {
        d.setBool(true, "PageControlEnabled");
        wrote = true;
        if (pageIndicator_) pageIndicator_->setHidden(false);
    }
    if (auto v = d.objectForKey("FlingEnabled"); v && v->isBool()) {
        // The two settings are opposites: fling on means the glances scroll freely, so paging is
        // off.
        glances_->setPagingEnabled(!v->boolValue());
        // The first key's default may have been written above; it is synchronized here because
        // this branch writes nothing itself.
        if (wrote) d.synchronize();
    } else {
        d.setBool(true, "FlingEnabled");
        d.synchronize();
        glances_->setPagingEnabled(false);
    }
}

// While the face is lent out its speed is not this controller's business, and before the view
// loads there is no offset to judge by.
bool WLXUITileNavigationController::canChangeClockState() const { return isViewLoaded() && !clockDetached_; }

// slowMode_ mirrors the assertion held at the manager, so the repeated calls made during a scroll
// add it once and disableSlowClock removes it once.
void WLXUITileNavigationController::enableSlowClock() {
    if (!canChangeClockState() || slowMode_) return;
    slowMode_ = true;
    WLXClockSlowModeManager::defaultSlowModeManager()->addSlowModeAssertion(kSlowModeName);
}

void WLXUITileNavigationController::disableSlowClock() {
    if (!canChangeClockState() || !slowMode_) return;
    slowMode_ = false;
    WLXClockSlowModeManager::defaultSlowModeManager()->removeSlowModeAssertion(kSlowModeName);
}

// Hands the face to a borrower with its view at the origin and its size unchanged. The view leaves
// the hierarchy but the clock stays a child controller here, which is why restoreClock tests the
// parent before adopting it again.
ui::ViewControllerPtr WLXUITileNavigationController::detachClock() {
    auto v = clock_->view();
    auto f = v->frame();
    v->setFrame(ui::Rect(0, 0, f.size.width, f.size.height));
    v->removeFromSuperview();
    // From here until the clock is restored, the tile's assertions no longer speak for the clock
    // and the slow clock calls do nothing.
    clockParent_->setEnabled(false);
    clockDetached_ = true;
    return clock_;
}

// The direction of the zoom makes no difference: both get a fresh coordinator over the shared face
// and this controller.
std::shared_ptr<WLXIconZoomCoordination> WLXUITileNavigationController::zoomCoordinatorForZooming(bool) {
    return std::make_shared<WLXClockIconZoomCoordinator>(PKCClockViewController::sharedInstance(), shared());
}

void WLXUITileNavigationController::restoreClock() {
    // A face back from the lock screen is this controller's child already, and the icon zoom
    // never takes it away; only a face restored without either is adopted here.
    if (clock_->parentViewController().get() != this) {
        addChildViewController(clock_);
        clock_->didMoveToParentViewController(shared());
    }
    // Index 0 puts the face behind the scroll view, where viewDidLoad had it; in front it would
    // cover the list and the glances.
    view()->insertSubview(clock_->view(), 0);
    ensureClockStateAfterUnborrowing();
}

// Takes the clock back as this controller's to run. The borrower may have left it at either speed,
// so it is set from the current offset: full speed when the clock page is at rest on screen, slow
// otherwise.
void WLXUITileNavigationController::ensureClockStateAfterUnborrowing() {
    clockDetached_ = false;
    clockParent_->setEnabled(true);
    if (isClockVisible()) clock_->disableSlowMode();
    else clock_->enableSlowMode();
}

// Replaces the blur when a refresh was asked for or the blur is missing or detached; otherwise it
// returns without work, so the scroll path may call it freely.
void WLXUITileNavigationController::refreshBlur() {
    if (!isViewLoaded()) return;
    bool attached = blur_ && blur_->superview();
    if (!needsBlurRefresh_ && attached) return;
    if (!needsBlurRefresh_) WLXLOG(kNavigationCategory, 2, "Tile blur view missing or detached without a refresh asked for");
    else if (blur_ && !blur_->superview())
        WLXLOG(kNavigationCategory, 2, "Tile blur view detached from the tile when refreshing it");
    // Cleared before the new blur is made, so a request arriving after this point counts towards
    // the next refresh.
    needsBlurRefresh_ = false;
    // The toolkit's blur is a picture of the clock as it is now: invalidating it draws it afresh.
    bool hidden = blur_ ? blur_->isHidden() : true;
    // An attached blur passes its frame and hidden state on to its replacement, so a refresh in
    // mid scroll does not make it jump or flash. The first blur starts full size and hidden.
    auto frame = attached ? blur_->frame() : ui::Rect(0, 0, view()->bounds().size.width, view()->bounds().size.height);
    if (blur_) blur_->removeFromSuperview();
    blur_ = WLXMakeBlurView(*clock_->view());
    if (!blur_) return;
    blur_->setFrame(frame);
    blur_->setHidden(hidden);
    // Lowest in the scroll view, so that it lies over the clock, which is outside the scroll view,
    // but under the list and the glances.
    scroll_->insertSubview(blur_, 0);
}

// The blur backs whichever page covers the clock, and is hidden with an empty frame when the
// offset is at the clock.
void WLXUITileNavigationController::updateBlurVisibility() {
    if (!blur_) return;
    double y = offsetY(), H = pageHeight();
    if (y < H - kWLXTileEpsilon) {
        auto f = list_->view()->frame();
        // When the list is pulled past its top the blur is pinned to the top of the screen, which
        // lies half a chevron strip below the scroll view's own top. At offset -30 with a 20 point
        // strip, y becomes -20.
        if (y < 0) f.origin.y = y + chevronContainerHeight() / 2;
        blur_->setFrame(f);
        blur_->setHidden(false);
    } else if (y > H + kWLXTileEpsilon) {
        // The chevron strip and the tile's view live in different parents, so both tops are
        // converted into the coordinates of the blur's parent before they are compared.
        ui::ViewPtr blurParent = blur_->superview();
        const ui::View* parent = blurParent ? blurParent.get() : scroll_.get();
        auto chevronParent = chevronContainer_->superview();
        double chevronTop = chevronParent ? chevronParent->convertPointTo(chevronContainer_->frame().origin, parent).y
                                          : chevronContainer_->frame().origin.y;
        auto viewParent = view()->superview();
        double viewTop = viewParent ? viewParent->convertPointTo(view()->frame().origin, parent).y
                                    : view()->convertPointTo({0, 0}, parent).y;
        // The larger y is the lower edge on screen. The blur therefore rises with the chevron
        // strip as the glances come up, and stops at the top of the tile once the strip has moved
        // past it.
        blur_->setFrame(ui::Rect(0, std::max(chevronTop, viewTop), ui::Screen::main().bounds().size.width,
                                 ui::Screen::main().bounds().size.height));
        blur_->setHidden(false);
    } else {
        blur_->setFrame({});
        blur_->setHidden(true);
    }
}

// Direction 1 means the offset fell or stayed, towards the list, and 0 means it grew, towards the
// glances. Moving from 410 to 400 gives 1 for the pages and 2 for the chevron, whose value 0 is
// kept for standing still.
void WLXUITileNavigationController::notifyChildrenOfScroll() {
    double y = offsetY();
    int direction = y <= lastOffsetY_ ? 1 : 0;
    glances_->containerScrollViewDidScroll(*scroll_, direction);
    list_->containerScrollViewDidScroll(*scroll_, direction);
    if (chevron_) chevron_->scrollWithDirection(direction == 1 ? 2 : 1);
    // Stored last, since the direction is the difference between this call's offset and the
    // previous one.
    lastOffsetY_ = y;
}

void WLXUITileNavigationController::handleBacklightStateDidChange(bool screenOn) {
    isBacklightOn_ = screenOn;
    if (!isViewLoaded()) return;
    // Looked up before the scroll below, and that scroll goes to this same page, so the appearance
    // change at the end reaches the page that stays on screen.
    auto visible = visibleViewController();
    // A scroll caught halfway is finished at once when the screen goes off. Any offset short of
    // the clock counts as the list, so with H 410 an offset of 400 goes to 0 and not to 410.
    if (!screenOn) {
        if (visible == clock_) scrollToClockAnimated(false);
        else if (visible == list_) scrollToNotificationCenterAnimated(false);
        else scrollToGlancesAnimated(false);
    }
    // With the tile off screen its pages are not showing either, so the backlight must not make
    // one of them appear.
    if (appearanceState() != AppearanceState::Appeared) return;
    visible->beginAppearanceTransition(screenOn, false);
    visible->endAppearanceTransition();
}

void WLXUITileNavigationController::handleApplicationResume() {
    if (!isViewLoaded()) return;
    // The flag keeps updateStoreDemoState quiet for this move, as the clock is put in place early
    // and not really shown. It can be cleared on the next line because a non-animated scroll
    // finishes within the call.
    preemptivelyShowingClock_ = true;
    scrollToClockAnimated(false);
    preemptivelyShowingClock_ = false;
}

bool WLXUITileNavigationController::becomeFirstResponder() {
    // The list takes the input focus only when it rests at the top offset or is pulled beyond it;
    // on the other pages this controller takes it.
    if (isNotificationCenterVisible()) return list_->becomeFirstResponder();
    return WLXNavigableViewController::becomeFirstResponder();
}

void WLXUITileNavigationController::notificationCenterWasCleared() {
    KESTROS_LOG(log::kNotice, "Notifications were cleared so scrolling to clock");
    scrollToClockAnimated(true);
}

// Jumps to the list and gives it ten seconds to settle. The test starts if the list is then still
// the page at rest; if it is not, or the controller is gone, the failure callback is called with
// the same name.
void WLXUITileNavigationController::runNotificationCenterScrollTest(const std::string& name,
                                                                    std::function<void(const std::string&)> runTest,
                                                                    std::function<void(const std::string&)> failedTest) {
    setVisibleViewController(list_);
    std::weak_ptr<WLXUITileNavigationController> weak = std::static_pointer_cast<WLXUITileNavigationController>(shared());
    dispatch::Queue::main()->after(std::chrono::seconds(10), [weak, name, runTest = std::move(runTest),
                                                              failedTest = std::move(failedTest)] {
        auto self = weak.lock();
        if (self && self->isNotificationCenterVisible()) {
            if (runTest) runTest(name);
        } else if (failedTest) {
            failedTest(name);
        }
    });
}

void WLXUITileNavigationController::handleClockBeginEditing() {
    clockIsEditing_ = true;
    if (scroll_) scroll_->setScrollEnabled(false);
    // The glances beside the face being edited must not page under the editing gestures either.
    if (glances_) glances_->setScrollEnabled(false);
}

void WLXUITileNavigationController::handleClockEndEditing() {
    clockIsEditing_ = false;
    // Editing may have picked another face, so the cached name is dropped and getClockFaceName
    // reads it again when next asked.
    clockFaceName_.clear();
    if (scroll_) scroll_->setScrollEnabled(true);
    if (glances_) glances_->setScrollEnabled(true);
}

void WLXUITileNavigationController::setClockFaceDescription(std::string d) {
    clockFace()->setCurrentFaceDescription(std::move(d));
}

// The name is the first word of the face's description, kept until editing ends: "  Modular red"
// gives "Modular". A description without a space is taken whole. An empty or blank one leaves the
// cache empty, so the next call tries again.
std::string WLXUITileNavigationController::getClockFaceName() {
    if (clockFaceName_.empty()) {
        auto d = clockFace()->currentFaceDescription();
        auto start = d.find_first_not_of(" \t");
        if (start != std::string::npos) clockFaceName_ = d.substr(start, d.find_first_of(" \t", start) - start);
    }
    return clockFaceName_;
}

// The clock is reported when it is appearing or appeared and the offset is at its page, and
// another page when the clock is neither. If the two disagree, as in mid transition, nothing is
// sent.
void WLXUITileNavigationController::updateStoreDemoState() {
    if (preemptivelyShowingClock_) return;
    auto demo = WLXStoreDemoConnection::sharedConnection();
    auto s = clock_->appearanceState();
    if (s == AppearanceState::Appearing || s == AppearanceState::Appeared) {
        if (isClockVisible()) demo->whirlexShowingClock();
    } else if (!isClockVisible()) {
        if (isNotificationCenterVisible()) demo->whirlexShowingNotificationCenter();
        else demo->whirlexShowingGlance(getCurrentGlanceName());
    }
}

// Pages are metered only at rest on their own offset; between two pages none of the tests holds
// and nothing is recorded.
void WLXUITileNavigationController::usageMetering() {
    if (isClockVisible()) wlx::WLXPIUsageMetering::pushUILayer(wlx::WLXUIUsageMeteringClock, getClockFaceName(), 100);
    else if (isNotificationCenterVisible())
        wlx::WLXPIUsageMetering::pushUILayer(wlx::WLXUIUsageMeteringNotificationCenter, "", 100);
    else if (isGlanceVisible()) wlx::WLXPIUsageMetering::logGlanceName(getCurrentGlanceName());
}

void WLXUITileNavigationController::scrollToNotificationCenterAnimated(bool a) { scrollToContentOffset({0, 0}, a); }
void WLXUITileNavigationController::scrollToClockAnimated(bool a) { scrollToContentOffset({0, pageHeight()}, a); }
void WLXUITileNavigationController::scrollToGlancesAnimated(bool a) { scrollToContentOffset({0, 2 * pageHeight()}, a); }

// Asking for the view first loads it, so scroll_ exists even if the tile was never shown.
void WLXUITileNavigationController::scrollToContentOffset(ui::Point p, bool animated) {
    (void)view();
    // Off for the length of the move and on again in scrollViewDidStop. A non-animated move calls
    // that itself, even when the offset did not change; after an animated one the assertion stays
    // off until the scroll reports its end.
    notAnimatingAssertion_->setEnabled(false);
    scroll_->setContentOffset(p, animated);
    if (!animated) scrollViewDidStop();
}

bool WLXUITileNavigationController::isNotificationCenterVisible() const {
    if (!isViewLoaded()) return false;
    double y = offsetY();
    // Offsets below 0 are the list being pulled past its top, which still shows the list.
    return isZero(y) || y < 0;
}
bool WLXUITileNavigationController::isClockVisible() const {
    return isViewLoaded() && std::fabs(offsetY() - pageHeight()) < kWLXTileEpsilon;
}
bool WLXUITileNavigationController::isGlanceVisible() const {
    return isViewLoaded() && std::fabs(offsetY() - 2 * pageHeight()) < kWLXTileEpsilon;
}
// True strictly between the list and the glances: with H 410, offsets 1 and 819 count, while 0 and
// 820 do not.
bool WLXUITileNavigationController::isClockPartiallyVisible() const {
    double y = offsetY();
    return isViewLoaded() && y > 0 && y < 2 * pageHeight();
}

// Always names one of the three pages, also in mid scroll. The clock counts only at its exact
// offset; anything before it is the list and anything after it the glances.
ui::ViewControllerPtr WLXUITileNavigationController::visibleViewController() const {
    double y = offsetY(), H = pageHeight();
    if (y < H - kWLXTileEpsilon) return list_;
    if (y > H + kWLXTileEpsilon) return glances_;
    return clock_;
}

// A page that already counts as visible is left where it is, so asking for the list at offset 200
// does not move it. A controller that is not one of the pages is ignored.
void WLXUITileNavigationController::setVisibleViewController(const ui::ViewControllerPtr& vc) {
    if (!vc || vc == visibleViewController()) return;
    if (vc == clock_) scrollToClockAnimated(false);
    else if (vc == list_) scrollToNotificationCenterAnimated(false);
    else if (vc == glances_) scrollToGlancesAnimated(false);
}

// Turns a visible fraction into appearance calls and keeps begin and end paired. A page going from
// hidden to 0.4 begins an animated appearance; at 1 that one is ended, while falling back to 0
// ends it and then runs a full disappearance. Calling it again with the same fraction does nothing
// more, so scroll steps may repeat it.
void WLXUITileNavigationController::applyAppearance(const ui::ViewControllerPtr& vc, double v) {
    auto s = vc->appearanceState();
    if (isZero(v) || v <= 0) {
        switch (s) {
            case AppearanceState::Disappeared: break;
            // The page had begun to appear and was scrolled away again. The open transition must
            // be ended before the opposite one begins, or the begin and end calls no longer match.
            case AppearanceState::Appearing:
                vc->endAppearanceTransition();
                vc->beginAppearanceTransition(false, false);
                vc->endAppearanceTransition();
                break;
            case AppearanceState::Appeared:
                vc->beginAppearanceTransition(false, false);
                vc->endAppearanceTransition();
                break;
            case AppearanceState::Disappearing: vc->endAppearanceTransition(); break;
        }
    } else if (isOne(v) || v >= 1) {
        switch (s) {
            case AppearanceState::Disappeared:
                vc->beginAppearanceTransition(true, false);
                vc->endAppearanceTransition();
                break;
            case AppearanceState::Appearing: vc->endAppearanceTransition(); break;
            case AppearanceState::Appeared: break;
            case AppearanceState::Disappearing:
                vc->endAppearanceTransition();
                vc->beginAppearanceTransition(true, false);
                vc->endAppearanceTransition();
                break;
        }
    } else {
        // A partly shown page already in transition is left alone: reversing the finger in mid
        // scroll changes nothing until the page is fully in or fully out.
        if (s == AppearanceState::Disappeared) vc->beginAppearanceTransition(true, true);
        else if (s == AppearanceState::Appeared) vc->beginAppearanceTransition(false, true);
    }
}

void WLXUITileNavigationController::updateNotificationCenterVisibility() {
    double y = offsetY(), H = pageHeight();
    // The share of the list on screen: with H 410, offset 82 gives 0.8 and offset 0 gives 1.
    // Pulling past the top would exceed 1 and is capped.
    double v = y < H ? std::min(1.0, 1 - y / H) : 0;
    // Mostly shown, at its top and with more rows than fit: its rows already fill the screen, so
    // the list counts as fully shown.
    if (v > 0.5)
        if (auto nc = std::dynamic_pointer_cast<WLXNotificationCenterViewController>(list_))
            if (auto& table = nc->tableView();
                table && isZero(table->bounds().origin.y) && table->contentSize().height > table->bounds().size.height)
                v = 1;
    if (isZero(v)) {
        if (!list_->view()->isHidden()) list_->view()->setHidden(true);
        // Once out of sight the list is told to reset its scroll position, so it does not come
        // back where it was left.
        list_->setNeedsScrollPositionReset();
    } else {
        list_->view()->setHidden(false);
    }
    // A page cannot appear inside a tile that is not itself appearing. The view's hidden state was
    // still updated above, so it is right when the tile comes back.
    if (appearanceState() == AppearanceState::Appeared || appearanceState() == AppearanceState::Appearing)
        applyAppearance(list_, v);
}

void WLXUITileNavigationController::updateGlancesVisibility() {
    double y = offsetY(), H = pageHeight();
    // The share of the glances on screen: with H 410, offset 615 gives (615 - 410) / 410 = 0.5.
    double v = y > H ? std::min(1.0, (y - H) / H) : 0;
    if (isZero(v)) {
        scroll_->setBounces(true);
        glances_->view()->removeFromSuperview();
    } else {
        // No bounce while the glances show, so they cannot be pulled past the end of the content;
        // the list at the other end keeps its bounce.
        scroll_->setBounces(false);
        // Below the indicator, as the glances would otherwise cover the dots.
        if (!glances_->view()->superview()) scroll_->insertSubviewBelow(glances_->view(), pageIndicator_);
    }
    if (appearanceState() == AppearanceState::Appeared || appearanceState() == AppearanceState::Appearing)
        applyAppearance(glances_, v);
    // The chevron strip rises by its full height within the first half strip of scrolling, and
    // then stays fixed to the glances. With a 20 point strip, 5 points past the clock raise it by
    // 10, and 10 points or more by 20.
    double d = y > H ? std::min(1.0, (y - H) / (chevronContainerHeight() / 2)) : 0;
    auto f = chevronContainer_->frame();
    f.origin = {0, glances_->view()->frame().origin.y - d * chevronContainerHeight()};
    chevronContainer_->setFrame(f);
}

void WLXUITileNavigationController::updateClockVisibility() {
    double y = offsetY(), H = pageHeight();
    // The clock's share is 1 at offset H and falls evenly to 0 at both neighbours: with H 410,
    // offsets 205 and 615 both give 0.5.
    double v = (y > 0 && y < 2 * H) ? std::min(1.0, (y < H ? y : 2 * H - y) / H) : 0;
    // Read once before anything changes; the branches below choose their transition by the state
    // the clock had on entry.
    auto st = clock_->appearanceState();
    bool decelerating = scroll_->isDecelerating();
    visibilityAssertion_->setType(v > 0 || st == AppearanceState::Appeared ? kWLXClockAssertionRun : kWLXClockAssertionPause);
    bool resting = !scroll_->isTracking() && !scroll_->isDragging() && !decelerating;
    // Set when the scroll rests between pages or the clock is wholly covered. A finger on the
    // screen or a scroll still slowing down leaves it off while part of the clock shows.
    scrollingAssertion_->setEnabled((resting && v < 1 && !isOne(v)) || isZero(v));
    bool tileShowing = appearanceState() == AppearanceState::Appeared || appearanceState() == AppearanceState::Appearing;
    if (st == AppearanceState::Appeared) {
        if (v < 1 && !isOne(v)) {
            // The blur is refreshed while the clock still shows as it did at rest, before slow
            // mode and the disappearance begin, since it is a picture of the clock.
            refreshBlur();
            enableSlowClock();
            clock_->beginAppearanceTransition(false, true);
        }
        scroll_->setUserInteractionEnabled(false);
        // The state in st is out of date once the transition above has begun, so the cases below
        // wait for the next scroll step.
        return;
    }
    if (isOne(v)) {
        disableSlowClock();
        scroll_->setUserInteractionEnabled(false);
        // Told before the check of the tile's own appearance, so a waiting test hears of the clock
        // being reached even while the tile is off screen.
        if (auto d = testDelegate_.lock()) d->tileNavigationControllerDidReachClock();
        if (!tileShowing) return;
        if (st == AppearanceState::Disappeared) {
            clock_->beginAppearanceTransition(true, false);
            clock_->endAppearanceTransition();
        } else if (st == AppearanceState::Disappearing) {
            clock_->endAppearanceTransition();
            clock_->beginAppearanceTransition(true, false);
            clock_->endAppearanceTransition();
        } else if (st == AppearanceState::Appearing) {
            clock_->endAppearanceTransition();
        }
    } else if (!isZero(v)) {
        if (st == AppearanceState::Disappeared) {
            // No slow mode while the scroll is slowing down: the clock may be about to land at
            // full speed. During a drag it runs slowly until it is reached.
            if (!decelerating) enableSlowClock();
            if (tileShowing) clock_->beginAppearanceTransition(true, true);
        } else if (st == AppearanceState::Appearing && !decelerating) {
            enableSlowClock();
        }
    } else {
        enableSlowClock();
        // With the clock covered, the scroll view takes touches again so that the list or the
        // glances can be used; the branches above switch this off whenever the clock shows.
        scroll_->setUserInteractionEnabled(true);
        // The clock was on its way in but the scroll went back to a neighbour, so its appearance
        // is ended and then undone in matching pairs.
        if (st == AppearanceState::Appearing) {
            clock_->endAppearanceTransition();
            clock_->beginAppearanceTransition(false, false);
            clock_->endAppearanceTransition();
        } else if (st == AppearanceState::Disappearing) {
            clock_->endAppearanceTransition();
        }
    }
}

// The blur is placed first because updateClockVisibility may replace it, and the replacement takes
// over the frame and hidden state set here. The pages hear of the scroll last, after their views
// are in place.
void WLXUITileNavigationController::scrollViewDidScroll(ui::ScrollView&) {
    updateBlurVisibility();
    updateNotificationCenterVisibility();
    updateGlancesVisibility();
    updateClockVisibility();
    notifyChildrenOfScroll();
}

// Every non-animated scroll ends here as well, so this must also be right when no
// scrollViewDidScroll came before it.
void WLXUITileNavigationController::scrollViewDidStop() {
    glances_->containerScrollViewDidStop(*scroll_);
    list_->containerScrollViewDidStop(*scroll_);
    if (chevron_) chevron_->scrollWithDirection(0);
    notAnimatingAssertion_->setEnabled(true);
    // Off by default at rest; updateClockVisibility below switches it on again if the scroll
    // stopped with the clock covered or partly covered.
    scrollingAssertion_->setEnabled(false);
    if (appearanceState() == AppearanceState::Appearing || appearanceState() == AppearanceState::Appeared) {
        updateGlancesVisibility();
        updateNotificationCenterVisibility();
        updateClockVisibility();
    } else {
        // Views follow the offset even while the tile is off screen; appearance waits for it.
        updateGlancesVisibility();
        updateNotificationCenterVisibility();
    }
    // After updateGlancesVisibility, which moves the chevron strip whose top the blur is measured
    // from.
    updateBlurVisibility();
    // The demo connection hears of a page only when the tile is in a window, and metering below
    // only once it has fully appeared.
    if (view()->window()) updateStoreDemoState();
    if (appearanceState() == AppearanceState::Appeared) usageMetering();
}

std::string WLXUITileNavigationController::getCurrentGlanceName() const {
    // The name the glance's context gives, else its bundle identifier, else its controller's class.
    auto g = glances_->currentGlance();
    if (!g) return "";
    if (auto c = g->context(); c && c->isDictionary())
        if (auto name = c->getString(WUISGlanceContextViewControllerGlanceNameKey); name && !name->empty()) return *name;
    if (!g->bundleID().empty()) return g->bundleID();
    auto vc = g->viewController();
    return vc ? vc->className() : "";
}

void WLXUITileNavigationController::viewWillAppear(bool animated) {
    WLXNavigableViewController::viewWillAppear(animated);
    auto face = clockFace();
    // The icon field's zoom borrows the face's icon zoom controller; a zoom cut short (the field
    // left without its end) would otherwise keep the face inside the clock icon.
    if (!animated && face->isIconZoomControllerBorrowed()) {
        WLXLOG(kNavigationCategory, 2,
               "Tile Navigation Controller is appearing non-animated while clock is borrowed.  Restoring now.");
        // The borrowed controller is fetched before the restore. Only a zoom animator has anything
        // to tidy up, but the face is given back whatever borrowed it.
        auto lent = face->iconZoomViewControllerIfBorrowed();
        if (auto* animator = dynamic_cast<PKCIconZoomAnimator*>(lent.get())) animator->cleanupAfterZoom();
        face->restoreIconZoomController();
    }
    // The pages do not follow the tile's appearance by themselves: viewWillAppear begins the
    // visible page's transition and viewDidAppear ends it, as the two disappear methods do in the
    // other direction.
    visibleViewController()->beginAppearanceTransition(true, animated);
    // After the transition has begun, because the report depends on the clock's appearance state.
    updateStoreDemoState();
    appearanceAssertion_->setType(kWLXClockAssertionRun);
}

void WLXUITileNavigationController::viewDidAppear(bool animated) {
    WLXNavigableViewController::viewDidAppear(animated);
    visibleViewController()->endAppearanceTransition();
    WLXNavigationLogManager::pushNavigationLogLocation(
        *this, WLXNavigationLocationClockFace,
        clockFace()->currentFaceDescription().empty() ? "(UnknownClockFace)" : clockFace()->currentFaceDescription());
    usageMetering();
}

void WLXUITileNavigationController::viewWillDisappear(bool animated) {
    WLXNavigableViewController::viewWillDisappear(animated);
    visibleViewController()->beginAppearanceTransition(false, animated);
}

void WLXUITileNavigationController::viewDidDisappear(bool animated) {
    WLXNavigableViewController::viewDidDisappear(animated);
    visibleViewController()->endAppearanceTransition();
    // Paused only after the disappearance is complete, so the clock keeps running through an
    // animated departure.
    appearanceAssertion_->setType(kWLXClockAssertionPause);
    WLXNavigationLogManager::popNavigationLogLocation(*this, WLXNavigationLocationClockFace);
}

void WLXUITileNavigationController::setGesturesEnabled(bool enabled) {
    // The page pan sits on this view; what the pages' own content recognises stays as it is.
    for (auto& g : view()->gestureRecognizers()) g->setEnabled(enabled);
}

void WLXUITileNavigationController::startService() {
    // Started at most once; later calls keep the service that is already there.
    if (!service_) service_ = WLXTileNavigationService::start(std::static_pointer_cast<WLXUITileNavigationController>(shared()));
}

// ---- navigation ----

bool WLXUITileNavigationController::isRequestShowNextEvent(const WLXNavigationRequestPtr& request) {
    // The task may be a plain string holding the class name, or a dictionary holding it under
    // "class" or under the task service's own key. Anything else, or no task at all, is not such a
    // request.
    if (!request || !request->veloraTask()) return false;
    auto& task = *request->veloraTask();
    if (task.isString()) return task.stringValue() == kWLXShowNextEventRequestClass;
    if (!task.isDictionary()) return false;
    // The assistant's task service hands the task on as it came, its class under the service's key.
    return task.getString("class") == std::string(kWLXShowNextEventRequestClass) ||
           task.getString(wlx::kWLXSVeloraTaskRequestClassKey) == std::string(kWLXShowNextEventRequestClass);
}

bool WLXUITileNavigationController::isRequestShowGlance(const WLXNavigationRequestPtr& request) {
    // A request for the next event counts as a glance request, so both pass the same check and
    // both bring up the glances page.
    return isRequestShowNextEvent(request) || (request && request->isLocation(WLXNavigationLocationGlance));
}

size_t WLXUITileNavigationController::indexOfCalendarGlance() const {
    return glances_->indexOfGlanceWithBundleIdentifier(kWLXCalendarGlanceBundleIdentifier);
}

bool WLXUITileNavigationController::canHandleShowNextEvent() const { return indexOfCalendarGlance() != kWLXGlanceNotFound; }

void WLXUITileNavigationController::showNextEventGlance() {
    if (size_t i = indexOfCalendarGlance(); i != kWLXGlanceNotFound) glances_->scrollToGlanceAtIndex(i, false);
}

bool WLXUITileNavigationController::canHandleShowGlanceRequest(const WLXNavigationRequestPtr& request) const {
    // Asking for the glance location alone is refused too when there is no calendar glance. A
    // request that is not about glances passes, so callers test the kind first.
    if (isRequestShowGlance(request) && !canHandleShowNextEvent()) {
        KESTROS_LOG(log::kNotice,
                    "{}: asked if we can handle a show calendar glance request {}, but we don't have a glance to show.",
                    "WLXUITileNavigationController.cpp", request->description());
        return false;
    }
    return true;
}

bool WLXUITileNavigationController::canHandleNavigationRequest(const WLXNavigationRequestPtr& request) {
    if (!request) return false;
    if (isRequestShowGlance(request)) return canHandleShowGlanceRequest(request);
    // The notification list is one of the tile's pages as well.
    return request->isLocation(WLXNavigationLocationClockFace) || request->isLocation(WLXNavigationLocationNotificationCenter);
}

scene::TransactionPtr WLXUITileNavigationController::transactionForHandlingNavigationRequest(
    const WLXNavigationRequestPtr& request) {
    // Nothing moves until the transaction runs. The block keeps the request but holds the
    // controller weakly, so a transaction run after the controller is gone does nothing.
    std::weak_ptr<WLXUITileNavigationController> weakSelf = std::static_pointer_cast<WLXUITileNavigationController>(shared());
    return WLXNavigationHandlerTransaction::transactionWithBlock([weakSelf, request] {
        if (auto self = weakSelf.lock()) self->handleNavigationRequest(request);
    });
}

void WLXUITileNavigationController::handleNavigationRequest(const WLXNavigationRequestPtr& request) {
    // The page is changed before the calendar glance is picked, and both happen without animation.
    // The request's animated flag counts only for the list and the clock.
    if (isRequestShowGlance(request)) setVisibleViewController(glances_);
    if (isRequestShowNextEvent(request)) showNextEventGlance();
    if (request->isLocation(WLXNavigationLocationNotificationCenter)) scrollToNotificationCenterAnimated(request->animated());
    if (request->isLocation(WLXNavigationLocationClockFace)) scrollToClockAnimated(request->animated());
}

// A press is used up by the first that applies: away from the clock it scrolls back there, then
// the face itself may take it, and then a single press opens the launcher. A double press at the
// clock that the face leaves alone returns false, so the caller can handle it.
bool WLXUITileNavigationController::handleButton(uint32_t buttons, int eventType) {
    if (buttons != 1 || (eventType != 2 && eventType != 3)) return false;
    const char* name = eventType == 2 ? "Crown Tap" : "Crown Double Tap";
    if (!isClockVisible()) {
        WLXLOG(kButtons, 1, "{} - will scroll to clock animated", name);
        scrollToClockAnimated(true);
        return true;
    }
    if (clockFace()->handleCrownPressed()) {
        WLXLOG(kButtons, 1, "{} - crown press handled by clock it probably exited editing mode or did something fancy",
               name);
        return true;
    }
    if (eventType == 2) {
        WLXLOG(kButtons, 1, "{} - crown press will zoom down tile to application launcher", name);
        WLXNavigationHandler::sharedInstance()->handleNavigationRequest(
            WLXNavigationRequest::navigationRequest(WLXNavigationLocationAppLauncher, true));
        return true;
    }
    return false;
}

}  // namespace whirlex
