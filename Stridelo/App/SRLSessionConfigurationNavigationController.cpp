/*
 * Runs the way from the activity list to the goal page and reports the result to its own delegate.
 * Choosing an activity creates the goal page, the list's later completion call pushes it, and the
 * page's two completion calls are passed on with this controller as the sender. The goal store and
 * the list are built on first use and then kept, both from the health store, which must therefore
 * be set first.
 */
#include "Stridelo/App/SRLSessionConfigurationNavigationController.h"

#include "Stridelo/Setup/SRLSmartGoalStore.h"
#include "kestros/health/HealthLog.h"

namespace stridelo {

std::shared_ptr<SRLSessionConfigurationNavigationController> SRLSessionConfigurationNavigationController::initWithHealthStore(
    std::shared_ptr<kestros::health::HealthStore> healthStore) {
    auto nav = kestros::ui::makeViewController<SRLSessionConfigurationNavigationController>();
    // Must precede the next line: asking for the list builds it and the goal store, and both are
    // given this health store.
    nav->healthStore_ = std::move(healthStore);
    nav->setViewControllers({nav->activityListViewController()}, false);
    // The wearer cannot swipe back from the goal page.
    nav->setInteractivePopEnabled(false);
    nav->setDelegate(std::static_pointer_cast<kestros::ui::NavigationControllerDelegate>(nav));
    return nav;
}

SRLSessionConfigurationNavigationController::~SRLSessionConfigurationNavigationController() = default;

std::shared_ptr<SRLSmartGoalStore> SRLSessionConfigurationNavigationController::goalStore() {
    // Created once with the health store of that moment; changing healthStore_ later would not
    // reach it.
    if (!goalStore_) goalStore_ = SRLSmartGoalStore::initWithHealthStore(healthStore_);
    return goalStore_;
}

// The order of the activities is taken from the goal store when the list is built and is not
// refreshed here on later calls.
std::shared_ptr<SRLActivityListViewController> SRLSessionConfigurationNavigationController::activityListViewController() {
    if (!activityListViewController_) {
        const auto types =
            goalStore()->workoutActivityTypesInFrequenceOrderDescendingWithDefaultActivities(
                SRLSessionActivityType::supportedActivityTypes());
        activityListViewController_ = SRLActivityListViewController::initWithHealthStore(healthStore_, types);
        // The delegate is this controller, so its shared pointer is needed; the list can be built
        // only once the controller has a shared owner.
        activityListViewController_->setDelegate(
            std::static_pointer_cast<SRLActivityListViewControllerDelegate>(
                std::static_pointer_cast<SRLSessionConfigurationNavigationController>(shared())));
    }
    return activityListViewController_;
}

void SRLSessionConfigurationNavigationController::setActivityListViewController(
    std::shared_ptr<SRLActivityListViewController> list) {
    // The given list keeps the delegate it has, and the navigation stack is not changed. After a
    // null, the next request builds a new list.
    activityListViewController_ = std::move(list);
}

std::shared_ptr<kestros::ui::ScrollView> SRLSessionConfigurationNavigationController::activityListScrollView() {
    return activityListViewController()->collectionView();
}

void SRLSessionConfigurationNavigationController::activityListViewControllerDidSelectActivityType(
    SRLActivityListViewController&, const SRLSessionActivityTypePtr& type, bool usePreconfiguredGoal) {
    // A goal page without a page for the goal's type opens on the open page without a value.
    configurationViewController_ =
        SRLSessionGoalConfigurationViewController::create(type, usePreconfiguredGoal ? preconfiguredGoal_ : nullptr);
    // A preconfigured goal serves one selection at most. It is dropped even when this selection
    // did not use it, so it cannot turn up with a later activity.
    preconfiguredGoal_.reset();
    configurationViewController_->setDelegate(std::static_pointer_cast<SRLSessionGoalConfigurationDelegate>(
        std::static_pointer_cast<SRLSessionConfigurationNavigationController>(shared())));
    (void)configurationViewController_->view();
}

void SRLSessionConfigurationNavigationController::activityListViewControllerCompletedWithSnapshotView(
    SRLActivityListViewController&, kestros::ui::ViewPtr snapshotView, kestros::ui::Rect startButtonStartFrame) {
    // Without an earlier selection there is no page to show.
    if (!configurationViewController_) return;
    // The first completion call pushes the page; a second one finds it on top and is only logged,
    // so the same page is not put on the stack twice.
    if (topViewController() == configurationViewController_) {
        KESTROS_HEALTH_LOG(3, "[WRKT] Error: Trying to push configuration view controller twice.");
        return;
    }
    // The page gets the button's start frame and the snapshot before it is pushed, and the push
    // itself is not animated.
    configurationViewController_->setStartButtonStartFrame(startButtonStartFrame, std::move(snapshotView));
    pushViewController(configurationViewController_, false);
}

void SRLSessionConfigurationNavigationController::configurationViewControllerWillCompleteWithActivityType(
    SRLSessionGoalConfigurationViewController&, const SRLSessionActivityTypePtr& activityType,
    const SRLSessionActivityGoalPtr& goal) {
    // Without a delegate the report is dropped. The same holds for the completion report below.
    if (auto d = configurationDelegate()) d->configurationNavigationControllerWillCompleteWithActivityType(*this, activityType, goal);
}

void SRLSessionConfigurationNavigationController::configurationViewControllerDidCompleteWithActivityType(
    SRLSessionGoalConfigurationViewController&, const SRLSessionActivityTypePtr& activityType,
    const SRLSessionActivityGoalPtr& goal) {
    if (auto d = configurationDelegate()) d->configurationNavigationControllerDidCompleteWithActivityType(*this, activityType, goal);
}

kestros::ui::VUKStatusBarItemPtr SRLSessionConfigurationNavigationController::applicationStatusBarItem() {
    // The goal page builds its item from the inherited one, which asks this controller again:
    // that inner question answers none, so the item comes from further up.
    if (askingTopForStatusBarItem_) return nullptr;
    // A top page that provides no status bar item gives none here either.
    auto provider = std::dynamic_pointer_cast<kestros::ui::VUKStatusBarItemProvider>(topViewController());
    if (!provider) return nullptr;
    askingTopForStatusBarItem_ = true;
    auto item = provider->applicationStatusBarItem();
    // Cleared as soon as the page has answered; left set, it would make every later request answer
    // none.
    askingTopForStatusBarItem_ = false;
    return item;
}

// Opens a running goal page directly, without the list and without using up a preconfigured goal.
void SRLSessionConfigurationNavigationController::prepareGoalConfigScrollTest() {
    auto page = SRLSessionGoalConfigurationViewController::create(
        SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(kSRLActivityTypeRunning, false), nullptr);
    page->setDelegate(std::static_pointer_cast<SRLSessionGoalConfigurationDelegate>(
        std::static_pointer_cast<SRLSessionConfigurationNavigationController>(shared())));
    // Kept as the current page before the push, so a completion call from the list would find it
    // on top and not push it again.
    configurationViewController_ = page;
    pushViewController(page, true);
}

}  // namespace stridelo
