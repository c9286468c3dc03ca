#include "Whirlex/Glances/WLXGlanceSwitcherViewController.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXAlertNotifications.h"
#include "Whirlex/Glances/WLXGlancePowerPreheatScheduleProvider.h"
#include "Whirlex/Glances/WLXGlanceManager.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/Glances/WLXUIDismissGlanceTransaction.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/Launch/Whirlex.h"
#include "Whirlex/UI/TileNavigation/WLXAppPresentationTransactions.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationLog.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/SnapshotView.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPIBriselSession.h"

namespace whirlex {

namespace ui = kestros::ui;
namespace dispatch = kestros::dispatch;
using ui::AppearanceState;

namespace {
// The switcher's own logging category.
constexpr uint64_t kSwitcherCategory = uint64_t(1) << 15;
constexpr const char* kAppearanceAssertionName = "WLXGlanceSwitcherViewController appearance";
constexpr const char* kDwellTimerAssertionName = "Dwell timer";
constexpr const char* kAlertWindowAssertionName = "Alert window";

std::shared_ptr<WLXGlanceManager> manager() {
    return WLXGlanceManager::exists() ? WLXGlanceManager::sharedGlanceManager() : nullptr;
}

std::string describe(const std::set<std::string>& ids) { return fmt::format("{{({})}}", fmt::join(ids, ", ")); }

std::string describe(const std::vector<WLXGlancePtr>& glances) {
    std::vector<std::string> ids;
    for (auto& g : glances) ids.push_back(g->glanceID());
    return fmt::format("({})", fmt::join(ids, ", "));
}
}  // namespace

// The manager keeps its observers strongly; the switcher is held only weakly through this.
class WLXGlanceSwitcherObserver : public WLXGlanceManagerObserver {
public:
    explicit WLXGlanceSwitcherObserver(std::weak_ptr<WLXGlanceSwitcherViewController> s) : switcher_(std::move(s)) {}
    void glanceManagerDidUpdateGlances(WLXGlanceManager&, const std::vector<WLXGlancePtr>& glances,
                                       const std::set<std::string>& added,
                                       const std::optional<std::set<std::string>>& removed,
                                       bool includesSelectionCandidates, bool reset) override {
        if (auto s = switcher_.lock())
            s->glanceManagerDidUpdateGlances(glances, added, removed.value_or(std::set<std::string>()),
                                             includesSelectionCandidates, reset);
    }

private:
    std::weak_ptr<WLXGlanceSwitcherViewController> switcher_;
};

std::shared_ptr<WLXGlanceSwitcherViewController> WLXGlanceSwitcherViewController::create() {
    auto s = ui::makeViewController<WLXGlanceSwitcherViewController>();
    if (auto app = Whirlex::sharedInstance()) app->setMetravGlanceSwitcherViewController(s);
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    s->notificationTokens_.push_back(center.addWeakObserver<WLXGlanceSwitcherViewController>(
        s, kWLXAlertManagerWillBeginPresentingAlertsNotification, nullptr,
        [](WLXGlanceSwitcherViewController& self, const kestros::notify::Notification&) { self.handleAlertWillShow(); }));
    s->notificationTokens_.push_back(center.addWeakObserver<WLXGlanceSwitcherViewController>(
        s, kWLXAlertManagerDidEndPresentingAlertsNotification, nullptr,
        [](WLXGlanceSwitcherViewController& self, const kestros::notify::Notification&) { self.handleAlertDidHide(); }));
    s->trailmark_->addAssertion(s->appearanceAssertion_);
    s->trailmark_->addAssertion(s->alertWindowAssertion_);
    s->trailmark_->addAssertion(s->dwellTimerAssertion_);
    return s;
}

WLXGlanceSwitcherViewController::WLXGlanceSwitcherViewController()
    : trailmark_(std::make_shared<WLXGlanceDedoZeduzedeController>()),
      appearanceAssertion_(std::make_shared<WLXGlanceDedoZeduzedeAssertion>(kWLXGlanceDedoZeduzedeAssertionForceResign,
                                                                            kAppearanceAssertionName)),
      dwellTimerAssertion_(std::make_shared<WLXGlanceDedoZeduzedeAssertion>(
          kWLXGlanceDedoZeduzedeAssertionPreventBecomeCurrent, kDwellTimerAssertionName)),
      alertWindowAssertion_(std::make_shared<WLXGlanceDedoZeduzedeAssertion>(kWLXGlanceDedoZeduzedeAssertionForceResign,
                                                                             kAlertWindowAssertionName)) {
    dwellTimerAssertion_->setActive(false);
    alertWindowAssertion_->setActive(WLXAlertManager::exists() && WLXAlertManager::sharedInstance()->currentActiveAlert());
    WLXPrelaunchManager::sharedInstance()->addScheduleProvider(std::make_shared<WLXGlancePowerPreheatScheduleProvider>());
}

WLXGlanceSwitcherViewController::~WLXGlanceSwitcherViewController() {
    for (auto& t : notificationTokens_) kestros::notify::NotificationCenter::defaultCenter().removeObserver(t);
    if (dwellTimer_) dwellTimer_->cancel();
    if (observer_)
        if (auto m = manager()) m->removeGlanceManagerObserver(observer_);
}

namespace {
std::vector<std::weak_ptr<WLXGlanceSwitcherViewController>>& waitingForManager() {
    static std::vector<std::weak_ptr<WLXGlanceSwitcherViewController>> waiting;
    return waiting;
}
}  // namespace

void WLXGlanceSwitcherViewController::observeGlanceManager() {
    if (observer_) return;
    auto m = manager();
    if (!m) {
        waitingForManager().push_back(self());
        return;
    }
    observer_ = std::make_shared<WLXGlanceSwitcherObserver>(self());
    m->addGlanceManagerObserver(observer_);
}

void WLXGlanceSwitcherViewController::glanceManagerDidStart() {
    auto waiting = std::move(waitingForManager());
    waitingForManager().clear();
    for (auto& w : waiting)
        if (auto s = w.lock()) s->observeGlanceManager();
}

std::shared_ptr<WLXGlanceSwitcherViewController> WLXGlanceSwitcherViewController::self() {
    return std::static_pointer_cast<WLXGlanceSwitcherViewController>(shared());
}

void WLXGlanceSwitcherViewController::loadView() { setView(ui::View::create(ui::Screen::main().bounds())); }

void WLXGlanceSwitcherViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    WLXLOG(kSwitcherCategory, 5, "Glance switcher viewDidLoad");
    glances_.clear();
    augurel_ = WLXGlanceAugurelController::create();
    viewController_ = WLXPageScrollViewController::create(0);
    viewController_->setDelegate(self());
    viewController_->setDataSource(self());
    viewController_->setInterpageSpacing(5.0);
    viewController_->setPrefetchBuffer(1);
    auto scroll = viewController_->scrollView();
    scroll->setPagingEnabled(false);
    viewController_->settlesOnPageBoundaries = true;
    scroll->setDecelerationRate(ui::ScrollView::kDecelerationRateFast);
    // Only sideways drags page; an upward or downward one belongs to the tile the glances sit in.
    scroll->panGestureRecognizer()->setShouldBegin([weak = std::weak_ptr<ui::ScrollView>(scroll)](ui::GestureRecognizer& g) {
        auto s = weak.lock();
        auto& pan = static_cast<ui::PanGestureRecognizer&>(g);
        auto v = pan.velocityIn(s.get());
        return std::abs(v.x) > std::abs(v.y);
    });
    addChildViewController(viewController_);
    auto bounds = ui::Screen::main().bounds();
    viewController_->view()->setFrame(ui::Rect(0, 0, bounds.size.width, bounds.size.height));
    view()->addSubview(viewController_->view());
    viewController_->didMoveToParentViewController(shared());
    viewController_->activate();
    observeGlanceManager();
    WLXPrelaunchManager::sharedInstance()->setGlanceSwitcherViewController(self());
}

void WLXGlanceSwitcherViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    WLXLOG(kSwitcherCategory, 5, "Glance switcher viewWillAppear");
    forcePreheatOfGlancesAdjacentToGlance(currentGlance());
    pushNavigationLogLocation();
}

void WLXGlanceSwitcherViewController::viewDidAppear(bool animated) {
    trailmark_->beginUpdates();
    ui::ViewController::viewDidAppear(animated);
    WLXLOG(kSwitcherCategory, 5, "Glance switcher viewDidAppear");
    augurel_->resetVisitedList();
    dwellRecorder_.beginRecordingSession();
    notifyBriselOfActivation();
    startDwellTimer();
    appearanceAssertion_->setTrailmarkAssertionType(kWLXGlanceDedoZeduzedeAssertionNone);
    trailmark_->endUpdates();
}

void WLXGlanceSwitcherViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    WLXLOG(kSwitcherCategory, 5, "Glance switcher viewWillDisappear");
    popNavigationLogLocation();
}

void WLXGlanceSwitcherViewController::viewDidDisappear(bool animated) {
    ui::ViewController::viewDidDisappear(animated);
    WLXLOG(kSwitcherCategory, 5, "Glance switcher viewDidDisappear");
    if (!glances_.empty()) viewController_->scrollToPage(viewController_->currentPageIndex(), false);
    saveCurrentGlanceID();
    notifyBriselOfDeactivation();
    dwellRecorder_.endRecordingSessionWithBriselIdentifier(briselIdentifierOf(currentGlance()));
    presentationRecorder_.endRecordingSession();
    appearanceAssertion_->setTrailmarkAssertionType(kWLXGlanceDedoZeduzedeAssertionForceResign);
}

// ---- queries ----

WLXGlancePtr WLXGlanceSwitcherViewController::currentGlance() const {
    size_t i = currentGlanceIndex();
    if (i >= glances_.size()) {
        WLXLOG(kSwitcherCategory, 5, "Glance switcher's currentPageIndex exceeds the number of available glances");
        return nullptr;
    }
    return glances_[i];
}

size_t WLXGlanceSwitcherViewController::currentGlanceIndex() const {
    return viewController_ ? viewController_->currentPageIndex() : 0;
}

ui::ViewControllerPtr WLXGlanceSwitcherViewController::currentGlanceViewController() const {
    return glanceViewControllerForGlance(currentGlance());
}

WLXGlancePtr WLXGlanceSwitcherViewController::glanceAtIndex(size_t index) const {
    if (index >= glances_.size()) {
        WLXLOG(kSwitcherCategory, 5, "Request for glanceAtIndex {} that exceeds the total glance count {}", index,
               glances_.size());
        return nullptr;
    }
    return glances_[index];
}

size_t WLXGlanceSwitcherViewController::indexOfGlanceWithGlanceID(const std::string& glanceID) const {
    for (size_t i = 0; i < glances_.size(); ++i)
        if (glances_[i]->glanceID() == glanceID) return i;
    return kWLXGlanceNotFound;
}

size_t WLXGlanceSwitcherViewController::indexOfGlanceWithBundleIdentifier(const std::string& bundleID) const {
    for (size_t i = 0; i < glances_.size(); ++i)
        if (glances_[i]->bundleID() == bundleID) return i;
    return kWLXGlanceNotFound;
}

WLXGlanceHostViewControllerPtr WLXGlanceSwitcherViewController::glanceViewControllerForGlance(const WLXGlancePtr& glance) const {
    auto m = manager();
    if (!glance || !m) return nullptr;
    auto host = m->glanceHostManagerForGlance(*glance);
    return host ? host->hostViewControllerForRequester(kWLXGlanceSwitcherRequester, false) : nullptr;
}

std::optional<std::string> WLXGlanceSwitcherViewController::briselIdentifierOf(const WLXGlancePtr& glance) const {
    if (!glance || !(glance->viewControllerFlags() & WLXGlance::kBriselIdentifierFlag)) return std::nullopt;
    auto host = glanceViewControllerForGlance(glance);
    return host ? host->briselIdentifier() : std::nullopt;
}

// ---- commands ----

void WLXGlanceSwitcherViewController::setScrollEnabled(bool e) {
    (void)view();
    viewController_->setScrollEnabled(e);
}
bool WLXGlanceSwitcherViewController::scrollEnabled() const { return !viewController_ || viewController_->isScrollEnabled(); }
void WLXGlanceSwitcherViewController::setPagingEnabled(bool e) {
    (void)view();
    viewController_->scrollView()->setPagingEnabled(e);
}
bool WLXGlanceSwitcherViewController::isPagingEnabled() const {
    return viewController_ && viewController_->scrollView()->isPagingEnabled();
}

void WLXGlanceSwitcherViewController::firePendingCompletion(bool finished) {
    auto c = std::move(pendingCompletion_);
    pendingCompletion_ = nullptr;
    if (c) c(finished);
}

void WLXGlanceSwitcherViewController::scrollToGlanceAtIndex(size_t index, bool animated, std::function<void(bool)> completion) {
    WLXLOG(kSwitcherCategory, 5, "Scrolling to glance at index {}", index);
    reachedState(kWLXGlanceSwitcherMetravScrollRequested, index);
    if (index >= glances_.size()) {
        if (completion) completion(false);
        return;
    }
    if (pendingCompletion_) firePendingCompletion(false);
    if (completion && index == viewController_->currentPageIndex()) {
        completion(true);
    } else {
        pendingCompletion_ = std::move(completion);
        pendingCompletionIndex_ = index;
    }
    viewController_->scrollToPage(index, animated);
    if (!animated) {
        didScrollToPage(index);
        didStopScrolling();
    }
}

// ---- the glance manager's updates ----

void WLXGlanceSwitcherViewController::glanceManagerDidUpdateGlances(const std::vector<WLXGlancePtr>& glances,
                                                                    const std::set<std::string>& added,
                                                                    const std::set<std::string>& removed,
                                                                    bool includesSelectionCandidates, bool reset) {
    updateGlances(glances, added, removed, includesSelectionCandidates, reset);
}

void WLXGlanceSwitcherViewController::updateGlances(const std::vector<WLXGlancePtr>& list, const std::set<std::string>& added,
                                                    const std::set<std::string>& removed, bool includesSelectionCandidates,
                                                    bool reset) {
    (void)view();
    WLXLOG(kSwitcherCategory, 5, "Received updated glance set: {}\naddedGlanceIDs: {}\nremovedGlanceIDs: {}", describe(list),
           describe(added), describe(removed));
    stopDwellTimer();
    stopDwelling();

    if (!currentGlanceID_ || reset) {
        WLXLOG(kSwitcherCategory, 5, "Fetching last-viewed glance ID from user defaults");
        auto m = manager();
        std::string saved = m ? m->selectedGlanceIdentifier() : std::string();
        currentGlanceID_ = saved.empty() ? std::nullopt : std::optional<std::string>(saved);
        WLXLOG(kSwitcherCategory, 5, "Loaded current glance ID: {}", currentGlanceID_.value_or("(null)"));
        if (!currentGlanceID_) {
            WLXLOG(kSwitcherCategory, 5, "No saved glance ID found; will search for default glance");
            for (auto& g : list)
                if (g->isDefaultGlance()) {
                    currentGlanceID_ = g->glanceID();
                    WLXLOG(kSwitcherCategory, 5, "Updating current glance ID to {}", g->glanceID());
                    break;
                }
            if (currentGlanceID_) WLXLOG(kSwitcherCategory, 5, "Retrieved glance ID {}", *currentGlanceID_);
            else WLXLOG(kSwitcherCategory, 5, "Could not find a default glance ID; will show first glance instead");
        } else {
            WLXLOG(kSwitcherCategory, 5, "Retrieved glance ID {}", *currentGlanceID_);
        }
    }

    auto wanted = currentGlanceID_;
    size_t oldIndex = wanted ? indexOfGlanceWithGlanceID(*wanted) : kWLXGlanceNotFound;
    WLXLOG(kSwitcherCategory, 5, "Index of current glance is {}", oldIndex);
    bool startDwell = false;
    if (!removed.empty() && glances_.size() >= 2 && wanted && removed.count(*wanted) && oldIndex != kWLXGlanceNotFound) {
        WLXLOG(kSwitcherCategory, 5, "Current glance has been removed");
        viewController_->scrollToPage(oldIndex == 0 ? 1 : oldIndex - 1, false);
        startDwell = true;
    }

    viewController_->deactivate();
    glances_.clear();
    std::vector<WLXGlanceHostViewControllerPtr> hosts;
    for (auto& g : list) {
        if (!g->active()) continue;
        glances_.push_back(g);
        if (auto host = glanceViewControllerForGlance(g)) hosts.push_back(host);
    }
    augurel_->rankGlances(glances_);
    for (auto& host : hosts) host->setDelegate(std::static_pointer_cast<WUISGlanceServiceViewControllerDelegate>(self()));
    viewController_->setDataSource(self());
    viewController_->setDelegate(self());
    viewController_->activate();

    size_t newIndex = wanted ? indexOfGlanceWithGlanceID(*wanted) : kWLXGlanceNotFound;
    if (newIndex == kWLXGlanceNotFound) newIndex = oldIndex;
    if (newIndex == kWLXGlanceNotFound) newIndex = 0;
    WLXLOG(kSwitcherCategory, 5, "Selected glance index {} as most appropriate to show", newIndex);
    bool animated = false;

    if (!added.empty() && includesSelectionCandidates) {
        if (oldIndex == kWLXGlanceNotFound) {
            startDwell = true;
        } else {
            WLXLOG(kSwitcherCategory, 5, "Scrolling to current glance at index {}", oldIndex);
            if (glances_.size() >= 2) viewController_->scrollToPage(newIndex, false);
            if (currentGlanceID_ && added.count(*currentGlanceID_)) {
                WLXLOG(kSwitcherCategory, 5,
                       "Received an update that attempts to add the existing current glance; not choosing a new glance index");
            } else {
                // Any added glance that became a page will do.
                for (auto& id : added)
                    if (size_t i = indexOfGlanceWithGlanceID(id); i != kWLXGlanceNotFound) {
                        newIndex = i;
                        break;
                    }
                animated = true;
            }
            startDwell = true;
        }
    }

    if (!hosts.empty()) {
        if (newIndex >= glances_.size()) newIndex = glances_.size() - 1;
        WLXLOG(kSwitcherCategory, 5, "Scrolling to new glance at index {}", newIndex);
        viewController_->scrollToPage(newIndex, animated);
        didScrollToPage(newIndex);
    } else {
        WLXLOG(kSwitcherCategory, 5, "No glance view controllers available");
        currentGlanceIndex_ = 0;
        currentGlanceID_.reset();
    }
    // An empty pager has nothing to dwell on.
    if (startDwell && !glances_.empty()) {
        WLXLOG(kSwitcherCategory, 5, "Starting dwell timer for newly-displayed glance");
        startDwellTimer();
    }
    if (auto d = delegate_.lock()) d->glanceSwitcherDidUpdateGlanceCount(*this, glances_.size());
    notifyBriselOfActivation();
    if (auto m = manager()) m->postChangeNotificationIfNeeded();
}

// ---- pages ----

ui::ViewControllerPtr WLXGlanceSwitcherViewController::pageScrollViewControllerViewControllerForPage(WLXPageScrollViewController&,
                                                                                                   size_t index) {
    if (index >= glances_.size()) return nullptr;
    return glanceViewControllerForGlance(glances_[index]);
}

void WLXGlanceSwitcherViewController::pageScrollViewControllerPageWillAppear(WLXPageScrollViewController&, size_t index) {
    reachedState(kWLXGlanceSwitcherMetravPageWillAppear, index);
    if (index < glances_.size()) presentationRecorder_.recordBeginPresentingGlanceWithGlanceID(glances_[index]->glanceID());
}

void WLXGlanceSwitcherViewController::pageScrollViewControllerPageWillDisappear(WLXPageScrollViewController&, size_t index) {
    reachedState(kWLXGlanceSwitcherMetravPageWillDisappear, index);
    stopDwellTimer();
    if (index < glances_.size() && glances_[index] == currentGlance()) stopDwelling();
}

void WLXGlanceSwitcherViewController::pageScrollViewControllerPageDidDisappear(WLXPageScrollViewController&, size_t index) {
    reachedState(kWLXGlanceSwitcherMetravPageDidDisappear, index);
    setCurrentTrailmark(nullptr, false);
}

void WLXGlanceSwitcherViewController::didScrollToPage(size_t index) {
    if (index >= glances_.size()) return;
    popNavigationLogLocation();
    if (currentGlanceIndex_ < glances_.size())
        presentationRecorder_.recordEndPresentingGlanceWithGlanceID(glances_[currentGlanceIndex_]->glanceID());
    reachedState(kWLXGlanceSwitcherMetravScrolledToPage, index);
    currentGlanceIndex_ = index;
    currentGlanceID_ = glances_[index]->glanceID();
    augurel_->visitIndex(index);
    if (auto d = delegate_.lock()) d->glanceSwitcherDidScrollToViewController(*this, glanceViewControllerForGlance(glances_[index]), index);
    WLXLOG(kSwitcherCategory, 5, "Scrolled to glance {}; current glance ID is {}", glances_[index]->glanceID(),
           currentGlanceID_.value_or("(null)"));
    pushNavigationLogLocation();
}

void WLXGlanceSwitcherViewController::didStopScrolling() {
    if (auto g = currentGlance()) WLXStoreDemoConnection::sharedConnection()->whirlexShowingGlance(g->glanceID());
    reachedState(kWLXGlanceSwitcherMetravScrollingStopped, viewController_->currentPageIndex());
    if (pendingCompletion_) firePendingCompletion(viewController_->currentPageIndex() == pendingCompletionIndex_);
    startDwellTimer();
}

void WLXGlanceSwitcherViewController::reachedState(int state, size_t index) {
    if (auto d = metravDelegate_.lock()) d->glanceSwitcherReachedState(*this, state, index);
}

void WLXGlanceSwitcherViewController::pushNavigationLogLocation() {
    auto g = currentGlance();
    if (!g) return;
    // The entry names the switcher: an app launched from a glance lets it join the way out.
    WLXNavigationLogManager::pushNavigationLogLocation(*this, WLXNavigationLocationGlance, g->glanceID(), self());
}

void WLXGlanceSwitcherViewController::popNavigationLogLocation() {
    WLXNavigationLogManager::popNavigationLogLocation(*this, WLXNavigationLocationGlance);
}

void WLXGlanceSwitcherViewController::configureDosidoAnimation(WLXUIDosidoAnimationTransaction& transaction) {
    auto provider = backgroundAnimationProvider_.lock();
    auto background = provider ? provider->backgroundViewForGlanceSwitcherDismissal(*this) : nullptr;
    if (auto still = background ? ui::SnapshotView::ofView(*background, false) : nullptr) {
        still->setBackgroundColor(ui::Color::black());
        transaction.setSourceView(still);
    }
    auto window = isViewLoaded() ? view()->window() : nullptr;
    transaction.addChildTransaction(
        WLXUIDismissGlanceTransaction::create(window ? ui::SnapshotView::ofView(*window, false) : nullptr));
}

// ---- dwell ----

void WLXGlanceSwitcherViewController::startDwellTimer() {
    if (!fullyShown()) return;
    WLXLOG(kSwitcherCategory, 5, "Dwell timer started");
    trailmark_->beginUpdates();
    stopDwellTimer();
    dwellTimer_ = dispatch::TimerSource::create(dispatch::Queue::main());
    std::weak_ptr<WLXGlanceSwitcherViewController> weak = self();
    dwellTimer_->setHandler([weak] {
        if (auto s = weak.lock()) s->handleDwellTimer();
    });
    dwellTimer_->setTimer(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(kWLXGlanceDwellInterval)));
    dwellTimer_->resume();
    // While the timer runs no activity becomes current.
    dwellTimerAssertion_->setActive(true);
    trailmark_->endUpdates();
}

void WLXGlanceSwitcherViewController::stopDwellTimer() {
    if (!dwellTimer_) return;
    WLXLOG(kSwitcherCategory, 5, "Dwell timer stopped");
    dwellTimer_->cancel();
    dwellTimer_.reset();
    dwellTimerAssertion_->setActive(false);
}

void WLXGlanceSwitcherViewController::handleDwellTimer() {
    WLXLOG(kSwitcherCategory, 5, "Dwell timer fired");
    stopDwellTimer();
    startDwelling();
}

void WLXGlanceSwitcherViewController::startDwelling() {
    saveCurrentGlanceID();
    auto g = currentGlance();
    if (!g) return;
    auto host = glanceViewControllerForGlance(g);
    if (auto id = briselIdentifierOf(g)) dwellRecorder_.beginDwellingOnGlanceWithBriselIdentifier(id);
    if (host && (g->viewControllerFlags() & WLXGlance::kGlanceDidSettleFlag)) host->glanceDidSettle();
    augurel_->dwell();
    notifyBriselOfGlanceDidSettle();
    forcePreheatOfGlancesAdjacentToGlance(g);
    activateTrailmarkForGlance(g);
}

void WLXGlanceSwitcherViewController::stopDwelling() { dwellRecorder_.endDwellingOnGlance(); }

void WLXGlanceSwitcherViewController::saveCurrentGlanceID() {
    WLXLOG(kSwitcherCategory, 5, "Saving glance ID: {}", currentGlanceID_.value_or("(null)"));
    if (auto m = manager()) m->setSelectedGlanceIdentifier(currentGlanceID_.value_or(std::string()));
}

void WLXGlanceSwitcherViewController::forcePreheatOfGlancesAdjacentToGlance(const WLXGlancePtr& glance) {
    if (!glance) return;
    WLXLOG(kSwitcherCategory, 5, "Preheating glances adjacent to {}", glance->glanceID());
    size_t index = indexOfGlanceWithGlanceID(glance->glanceID());
    std::vector<std::string> neighbours;
    auto collect = [&](const WLXGlancePtr& n) {
        if (!n->canBePreheated()) return;
        if (auto id = briselIdentifierOf(n)) neighbours.push_back(*id);
    };
    if (index != kWLXGlanceNotFound && index != 0) {
        WLXLOG(kSwitcherCategory, 5, "Preheating previous glance: {}", glances_[index - 1]->glanceID());
        collect(glances_[index - 1]);
    }
    if (index != kWLXGlanceNotFound && index + 1 < glances_.size()) {
        WLXLOG(kSwitcherCategory, 5, "Preheating next glance: {}", glances_[index + 1]->glanceID());
        collect(glances_[index + 1]);
    }
    if (auto m = manager()) m->preheatGlancesWithBriselIdentifiers(std::move(neighbours), dispatch::Queue::main(), nullptr);
}

// ---- usage prediction ----

void WLXGlanceSwitcherViewController::notifyBriselOfActivation() {
    if (!fullyShown()) return;
    std::vector<std::string> ids;
    for (auto& g : glances_)
        if (auto id = briselIdentifierOf(g)) ids.push_back(*id);
    kestros::wlx::WLXPIBriselSession::whirlexBriselSession().setFocusedBundleIdentifiers(kWLXGlanceSwitcherBriselClient,
                                                                                        std::move(ids));
}

void WLXGlanceSwitcherViewController::notifyBriselOfDeactivation() {
    if (appearanceState() != AppearanceState::Disappeared) return;
    kestros::wlx::WLXPIBriselSession::whirlexBriselSession().setFocusedBundleIdentifiers(kWLXGlanceSwitcherBriselClient,
                                                                                        std::nullopt);
}

void WLXGlanceSwitcherViewController::notifyBriselOfGlanceDidSettle() {
    if (auto id = briselIdentifierOf(currentGlance()))
        kestros::wlx::WLXPIBriselSession::whirlexBriselSession().recordGlanceVisit(*id);
}

// ---- user activity ----

void WLXGlanceSwitcherViewController::activateTrailmarkForGlance(const WLXGlancePtr& glance) {
    if (!glance) return;
    WLXLOG(kSwitcherCategory, 5, "Attempting to activate user activity for glance {}", glance->glanceID());
    if (glance->viewControllerFlags() & WLXGlance::kTrailmarkFlag) {
        auto host = glanceViewControllerForGlance(glance);
        auto activity = host ? host->glanceTrailmark() : nullptr;
        if (activity) return setCurrentTrailmark(activity, false);
        WLXLOG(kSwitcherCategory, 5, "Glance did not provide a user activity");
    } else {
        WLXLOG(kSwitcherCategory, 5, "Glance does not support user activities");
    }
    setCurrentTrailmark(nullptr, false);
}

void WLXGlanceSwitcherViewController::setCurrentTrailmark(WUISGlanceTrailmark activity, bool forceRefresh) {
    trailmark_->setTrailmarkForceRefresh(std::move(activity), forceRefresh);
}

void WLXGlanceSwitcherViewController::handleAlertWillShow() {
    WLXLOG(kSwitcherCategory, 5, "Alert will show over glances");
    alertWindowAssertion_->setActive(true);
}

void WLXGlanceSwitcherViewController::handleAlertDidHide() {
    WLXLOG(kSwitcherCategory, 5, "Alert disappeared to reveal glances");
    alertWindowAssertion_->setActive(false);
}

// ---- hosted glances ----

WLXGlancePtr WLXGlanceSwitcherViewController::glanceForSender(const ui::ViewControllerPtr& sender) const {
    auto host = std::dynamic_pointer_cast<WLXGlanceHostViewController>(sender);
    if (!host) return nullptr;
    size_t i = indexOfGlanceWithGlanceID(host->glanceID());
    return i == kWLXGlanceNotFound ? nullptr : glances_[i];
}

void WLXGlanceSwitcherViewController::glanceDidRequestAppLaunch(const ui::ViewControllerPtr&,
                                                                const std::optional<std::string>& bundleID,
                                                                const std::optional<std::string>& launchURL) {
    dispatch::Queue::main()->async([bundleID, launchURL] {
        WLXLOG(kSwitcherCategory, 5, "Glance requested app launch with bundle ID {} and URL {}", bundleID.value_or("(null)"),
               launchURL.value_or("(null)"));
        if (auto server = WUISGlanceManager::sharedInstance().server()) server->launchAppWithBundleID(bundleID, launchURL);
    });
}

void WLXGlanceSwitcherViewController::glanceDidRaiseAugurelEvent(const ui::ViewControllerPtr& sender,
                                                                 const std::optional<kestros::plist::Value>& event,
                                                                 const std::string& expertType) {
    std::weak_ptr<WLXGlanceSwitcherViewController> weak = self();
    dispatch::Queue::main()->async([weak, sender, event, expertType] {
        auto s = weak.lock();
        if (!s) return;
        // The event belongs to the page whose glance's own controller sent it, or whose host relayed it.
        auto host = std::dynamic_pointer_cast<WLXGlanceHostViewController>(sender);
        for (auto& g : s->glances_) {
            if (g->viewController() == sender || (host && host->glance() == g)) {
                if (s->augurel_) s->augurel_->setAugurelEvent(event, expertType, g);
                return;
            }
        }
    });
}

void WLXGlanceSwitcherViewController::glanceDidUpdatePrelaunchBundleID(const ui::ViewControllerPtr& sender,
                                                                       const std::optional<std::string>&) {
    std::weak_ptr<WLXGlanceSwitcherViewController> weak = self();
    dispatch::Queue::main()->async([weak, sender] {
        auto s = weak.lock();
        if (!s) return;
        auto g = s->glanceForSender(sender);
        if (!g || g != s->glanceAtIndex(s->currentGlanceIndex_) || !s->fullyShown() || s->dwellTimer_) return;
        g->resetPrelaunchState();
        if (auto m = manager()) m->postChangeNotificationIfNeeded();
    });
}

void WLXGlanceSwitcherViewController::glanceDidUpdateTrailmark(const ui::ViewControllerPtr& sender,
                                                               const WUISGlanceTrailmark& activity) {
    std::weak_ptr<WLXGlanceSwitcherViewController> weak = self();
    dispatch::Queue::main()->async([weak, sender, activity] {
        auto s = weak.lock();
        if (!s) return;
        auto g = s->glanceForSender(sender);
        if (!g || g != s->glanceAtIndex(s->currentGlanceIndex_)) return;
        s->setCurrentTrailmark(activity, true);
    });
}

}  // namespace whirlex
