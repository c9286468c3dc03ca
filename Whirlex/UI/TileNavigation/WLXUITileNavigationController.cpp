#include "Whirlex/UI/TileNavigation/WLXUITileNavigationController.h"

#include <algorithm>
#include <cmath>

#include "Whirlex/UI/TileNavigation/WLXNavigationLog.h"
#include "Whirlex/UI/TileNavigation/WLXTileNavigationService.h"
#include "kestros/ui/Gesture.h"
#include "kestros/log/Log.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

using namespace kestros;
using ui::AppearanceState;
using wlx::WLXLogCategory::kButtons;

namespace {
bool isZero(double v) { return std::fabs(v) < kWLXTileEpsilon; }
bool isOne(double v) { return std::fabs(v - 1) < kWLXTileEpsilon; }
}  // namespace

// ---- page stand-ins ----

void WLXTilePageViewController::loadView() {
    auto bounds = ui::Screen::main().bounds();
    auto v = ui::View::create(bounds);
    v->setBackgroundColor(background_);
    label_ = ui::Label::create(ui::Rect(0, bounds.size.height / 2 - 30, bounds.size.width, 60), title_);
    label_->setTextColor(ui::Color::whiteColor());
    label_->setTextAlignment(ui::TextAlignment::Center);
    v->addSubview(label_);
    setView(v);
}

WLXGlanceSwitcherPlaceholder::WLXGlanceSwitcherPlaceholder()
    : WLXTilePageViewController("WLXGlanceSwitcherViewController", "Now Playing", ui::Color::rgb(0.1, 0.15, 0.3)) {}

size_t WLXGlanceSwitcherPlaceholder::indexOfGlanceWithBundleIdentifier(const std::string& id) const {
    auto it = std::find(glanceBundleIdentifiers.begin(), glanceBundleIdentifiers.end(), id);
    return it == glanceBundleIdentifiers.end() ? 0x7FFFFFFF : size_t(it - glanceBundleIdentifiers.begin());
}

void WLXGlanceSwitcherPlaceholder::scrollToGlanceAtIndex(size_t i) {
    if (i >= glanceBundleIdentifiers.size()) return;
    currentGlanceIndex = i;
    (void)view();
    if (titleLabel()) titleLabel()->setText(i == indexOfGlanceWithBundleIdentifier(kWLXCalendarGlanceBundleIdentifier)
                                                ? "Calendar"
                                                : "Now Playing");
}

// ---- controller ----

std::shared_ptr<WLXUITileNavigationController> WLXUITileNavigationController::create() {
    return ui::makeViewController<WLXUITileNavigationController>();
}

WLXUITileNavigationController::WLXUITileNavigationController() {
    clock_ = ui::makeViewController<WLXTilePageViewController>("PKCClockViewController", "10:09", ui::Color::black());
    list_ = ui::makeViewController<WLXTilePageViewController>("WLXNotificationCenterViewController", "No Notifications",
                                                               ui::Color::rgb(0.12, 0.12, 0.12));
    glances_ = ui::makeViewController<WLXGlanceSwitcherPlaceholder>();
}

double WLXUITileNavigationController::pageHeight() const {
    return ui::Screen::main().bounds().size.height + kChevronContainerHeight;
}

double WLXUITileNavigationController::offsetY() const { return scroll_ ? scroll_->contentOffset().y : 0; }

void WLXUITileNavigationController::viewDidLoad() {
    WLXNavigableViewController::viewDidLoad();
    auto screen = ui::Screen::main().bounds();
    double H = pageHeight(), W = screen.size.width;
    scroll_ = ui::ScrollView::create(ui::Rect(screen.origin.x, -kChevronContainerHeight / 2, W, H));
    scroll_->setPagingEnabled(true);
    scroll_->setContentSize({W, 3 * H});
    scroll_->setDelegate(std::static_pointer_cast<WLXUITileNavigationController>(shared()));

    // The clock lives behind the scroll view, in this controller's own view.
    addChildViewController(clock_);
    clock_->view()->setFrame(screen);
    view()->addSubview(clock_->view());
    clock_->didMoveToParentViewController(shared());

    addChildViewController(list_);
    list_->view()->setCenter({W / 2, H / 2});
    scroll_->addSubview(list_->view());
    list_->view()->setHidden(true);
    list_->didMoveToParentViewController(shared());

    addChildViewController(glances_);
    glances_->view()->setCenter({W / 2, 2 * H + H / 2});
    glances_->didMoveToParentViewController(shared());

    view()->addSubview(scroll_);
    scrollToClockAnimated(false);
}

void WLXUITileNavigationController::scrollToNotificationCenterAnimated(bool a) { scrollToContentOffset({0, 0}, a); }
void WLXUITileNavigationController::scrollToClockAnimated(bool a) { scrollToContentOffset({0, pageHeight()}, a); }
void WLXUITileNavigationController::scrollToGlancesAnimated(bool a) { scrollToContentOffset({0, 2 * pageHeight()}, a); }

void WLXUITileNavigationController::scrollToContentOffset(ui::Point p, bool animated) {
    (void)view();
    scroll_->setContentOffset(p, animated);
    if (!animated) scrollViewDidStop();
}

bool WLXUITileNavigationController::isNotificationCenterVisible() const {
    if (!isViewLoaded()) return false;
    double y = offsetY();
    return isZero(y) || y < 0;
}
bool WLXUITileNavigationController::isClockVisible() const {
    return isViewLoaded() && std::fabs(offsetY() - pageHeight()) < kWLXTileEpsilon;
}
bool WLXUITileNavigationController::isGlanceVisible() const {
    return isViewLoaded() && std::fabs(offsetY() - 2 * pageHeight()) < kWLXTileEpsilon;
}
bool WLXUITileNavigationController::isClockPartiallyVisible() const {
    double y = offsetY();
    return isViewLoaded() && y > 0 && y < 2 * pageHeight();
}

ui::ViewControllerPtr WLXUITileNavigationController::visibleViewController() const {
    double y = offsetY(), H = pageHeight();
    if (y < H - kWLXTileEpsilon) return list_;
    if (y > H + kWLXTileEpsilon) return glances_;
    return clock_;
}

void WLXUITileNavigationController::applyAppearance(const ui::ViewControllerPtr& vc, double v) {
    auto s = vc->appearanceState();
    if (isZero(v) || v <= 0) {
        switch (s) {
            case AppearanceState::Disappeared: break;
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
        if (s == AppearanceState::Disappeared) vc->beginAppearanceTransition(true, true);
        else if (s == AppearanceState::Appeared) vc->beginAppearanceTransition(false, true);
    }
}

void WLXUITileNavigationController::updateNotificationCenterVisibility() {
    double y = offsetY(), H = pageHeight();
    double v = y < H ? std::min(1.0, 1 - y / H) : 0;
    list_->view()->setHidden(isZero(v));
    if (appearanceState() == AppearanceState::Appeared || appearanceState() == AppearanceState::Appearing)
        applyAppearance(list_, v);
}

void WLXUITileNavigationController::updateGlancesVisibility() {
    double y = offsetY(), H = pageHeight();
    double v = y > H ? std::min(1.0, (y - H) / H) : 0;
    if (isZero(v)) {
        glances_->view()->removeFromSuperview();
    } else if (!glances_->view()->superview()) {
        scroll_->addSubview(glances_->view());
    }
    if (appearanceState() == AppearanceState::Appeared || appearanceState() == AppearanceState::Appearing)
        applyAppearance(glances_, v);
}

void WLXUITileNavigationController::updateClockVisibility() {
    double y = offsetY(), H = pageHeight();
    double v = (y > 0 && y < 2 * H) ? std::min(1.0, (y < H ? y : 2 * H - y) / H) : 0;
    if (appearanceState() == AppearanceState::Appeared || appearanceState() == AppearanceState::Appearing)
        applyAppearance(clock_, v);
}

void WLXUITileNavigationController::scrollViewDidScroll(ui::ScrollView&) {
    updateNotificationCenterVisibility();
    updateGlancesVisibility();
    updateClockVisibility();
}

void WLXUITileNavigationController::scrollViewDidStop() {
    updateGlancesVisibility();
    updateNotificationCenterVisibility();
    updateClockVisibility();
    if (appearanceState() != AppearanceState::Appeared) return;
    if (isClockVisible()) wlx::WLXPIUsageMetering::pushUILayer(wlx::WLXUIUsageMeteringClock, getClockFaceName(), 100);
    else if (isNotificationCenterVisible())
        wlx::WLXPIUsageMetering::pushUILayer(wlx::WLXUIUsageMeteringNotificationCenter, "", 100);
    else if (isGlanceVisible()) wlx::WLXPIUsageMetering::logGlanceName(getCurrentGlanceName());
}

std::string WLXUITileNavigationController::getCurrentGlanceName() const {
    auto& ids = glances_->glanceBundleIdentifiers;
    return glances_->currentGlanceIndex < ids.size() ? ids[glances_->currentGlanceIndex] : glances_->className();
}

void WLXUITileNavigationController::viewWillAppear(bool animated) {
    WLXNavigableViewController::viewWillAppear(animated);
    visibleViewController()->beginAppearanceTransition(true, animated);
}

void WLXUITileNavigationController::viewDidAppear(bool animated) {
    WLXNavigableViewController::viewDidAppear(animated);
    visibleViewController()->endAppearanceTransition();
    WLXNavigationLogManager::pushNavigationLogLocation(*this, WLXNavigationLocationClockFace, getClockFaceName());
}

void WLXUITileNavigationController::viewWillDisappear(bool animated) {
    WLXNavigableViewController::viewWillDisappear(animated);
    visibleViewController()->beginAppearanceTransition(false, animated);
}

void WLXUITileNavigationController::viewDidDisappear(bool animated) {
    WLXNavigableViewController::viewDidDisappear(animated);
    visibleViewController()->endAppearanceTransition();
    WLXNavigationLogManager::popNavigationLogLocation(*this, WLXNavigationLocationClockFace);
}

void WLXUITileNavigationController::setGesturesEnabled(bool enabled) {
    std::function<void(const ui::ViewPtr&)> walk = [&](const ui::ViewPtr& v) {
        for (auto& g : v->gestureRecognizers()) g->setEnabled(enabled);
        for (auto& sub : v->subviews()) walk(sub);
    };
    walk(view());
}

void WLXUITileNavigationController::startService() {
    if (!service_) service_ = WLXTileNavigationService::start(std::static_pointer_cast<WLXUITileNavigationController>(shared()));
}

// ---- navigation ----

bool WLXUITileNavigationController::canHandleNavigationRequest(const WLXNavigationRequestPtr& request) {
    if (!request) return false;
    if (request->isLocation(WLXNavigationLocationGlance)) {
        if (glances_->indexOfGlanceWithBundleIdentifier(kWLXCalendarGlanceBundleIdentifier) == 0x7FFFFFFF) {
            KESTROS_LOG(log::kNotice,
                        "{}: asked if we can handle a show calendar glance request {}, but we don't have a glance to show.",
                        "WLXUITileNavigationController.cpp", request->description());
            return false;
        }
        return true;
    }
    // The notification list is one of the tile's pages as well.
    return request->isLocation(WLXNavigationLocationClockFace) || request->isLocation(WLXNavigationLocationNotificationCenter);
}

scene::TransactionPtr WLXUITileNavigationController::transactionForHandlingNavigationRequest(
    const WLXNavigationRequestPtr& request) {
    std::weak_ptr<WLXUITileNavigationController> weakSelf = std::static_pointer_cast<WLXUITileNavigationController>(shared());
    return WLXNavigationHandlerTransaction::transactionWithBlock([weakSelf, request] {
        if (auto self = weakSelf.lock()) self->handleNavigationRequest(request);
    });
}

void WLXUITileNavigationController::handleNavigationRequest(const WLXNavigationRequestPtr& request) {
    if (request->isLocation(WLXNavigationLocationGlance)) scrollToGlancesAnimated(false);
    if (request->isLocation(WLXNavigationLocationNotificationCenter)) scrollToNotificationCenterAnimated(request->animated());
    if (request->isLocation(WLXNavigationLocationClockFace)) scrollToClockAnimated(request->animated());
}

bool WLXUITileNavigationController::handleButton(uint32_t buttons, int eventType) {
    if (buttons != 1 || (eventType != 2 && eventType != 3)) return false;
    const char* name = eventType == 2 ? "Crown Tap" : "Crown Double Tap";
    if (!isClockVisible()) {
        WLXLOG(kButtons, 1, "{} - will scroll to clock animated", name);
        scrollToClockAnimated(true);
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
