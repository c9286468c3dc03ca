#pragma once

// The two-level navigation through which the wearer sets up a workout: the activity list at the
// root, then the goal configuration of the chosen activity, pushed without animation once the
// list's pick is complete. The wearer cannot swipe back from the goal page. The goal page's
// will-complete and did-complete calls go on to the configuration delegate (the root controller),
// which starts the workout. Main thread only.

#include <memory>

#include "Stridelo/Session/SRLSessionActivityGoal.h"
#include "Stridelo/Setup/SRLActivityListViewController.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "Stridelo/Setup/SRLSessionGoalConfigurationViewController.h"
#include "kestros/ui/NavigationController.h"
#include "kestros/ui/ScrollView.h"
#include "kestros/ui/StatusBarItem.h"

namespace kestros::health {
class HealthStore;
}

namespace stridelo {

class SRLSessionConfigurationNavigationController;
class SRLSmartGoalStore;

class SRLSessionConfigurationNavigationControllerDelegate {
public:
    virtual ~SRLSessionConfigurationNavigationControllerDelegate() = default;
    // configurationNavigationController:willCompleteWithActivityType:goal:
    virtual void configurationNavigationControllerWillCompleteWithActivityType(
        SRLSessionConfigurationNavigationController& nav, const SRLSessionActivityTypePtr& activityType,
        const SRLSessionActivityGoalPtr& goal) = 0;
    // configurationNavigationController:didCompleteWithActivityType:goal:
    virtual void configurationNavigationControllerDidCompleteWithActivityType(
        SRLSessionConfigurationNavigationController& nav, const SRLSessionActivityTypePtr& activityType,
        const SRLSessionActivityGoalPtr& goal) = 0;
};

class SRLSessionConfigurationNavigationController : public kestros::ui::NavigationController,
                                                    public SRLActivityListViewControllerDelegate,
                                                    public SRLSessionGoalConfigurationDelegate,
                                                    public kestros::ui::NavigationControllerDelegate,
                                                    public kestros::ui::VUKStatusBarItemProvider {
public:
    // initWithHealthStore: the activity list is the only page of the stack.
    static std::shared_ptr<SRLSessionConfigurationNavigationController> initWithHealthStore(
        std::shared_ptr<kestros::health::HealthStore> healthStore);
    ~SRLSessionConfigurationNavigationController() override;

    // The root page, made on first use over the supported types in descending order of use.
    std::shared_ptr<SRLActivityListViewController> activityListViewController();
    void setActivityListViewController(std::shared_ptr<SRLActivityListViewController> list);
    // Made on first use over the health store.
    std::shared_ptr<SRLSmartGoalStore> goalStore();
    // A goal a voice request supplied; it reaches the goal page only when the list asks for it
    // (a pick from a reduced list) and is used at most once.
    const SRLSessionActivityGoalPtr& preconfiguredGoal() const { return preconfiguredGoal_; }
    void setPreconfiguredGoal(SRLSessionActivityGoalPtr goal) { preconfiguredGoal_ = std::move(goal); }
    std::shared_ptr<SRLSessionConfigurationNavigationControllerDelegate> configurationDelegate() const {
        return configurationDelegate_.lock();
    }
    void setConfigurationDelegate(std::weak_ptr<SRLSessionConfigurationNavigationControllerDelegate> d) {
        configurationDelegate_ = std::move(d);
    }
    const std::shared_ptr<kestros::health::HealthStore>& healthStore() const { return healthStore_; }

    // The goal page of the chosen activity (none before a pick).
    const SRLSessionGoalConfigurationViewControllerPtr& goalConfigurationViewController() const {
        return configurationViewController_;
    }
    // The activity list's collection view (the scroll test drives it).
    std::shared_ptr<kestros::ui::ScrollView> activityListScrollView();
    // A goal page for outdoor running without a preconfigured goal, pushed animated (scroll test).
    void prepareGoalConfigScrollTest();

    // From the activity list.
    void activityListViewControllerDidSelectActivityType(SRLActivityListViewController& list,
                                                         const SRLSessionActivityTypePtr& type,
                                                         bool usePreconfiguredGoal) override;
    void activityListViewControllerCompletedWithSnapshotView(SRLActivityListViewController& list,
                                                             kestros::ui::ViewPtr snapshotView,
                                                             kestros::ui::Rect startButtonStartFrame) override;
    // From the goal page: forwarded unchanged, with this controller first.
    void configurationViewControllerWillCompleteWithActivityType(SRLSessionGoalConfigurationViewController& vc,
                                                                 const SRLSessionActivityTypePtr& activityType,
                                                                 const SRLSessionActivityGoalPtr& goal) override;
    void configurationViewControllerDidCompleteWithActivityType(SRLSessionGoalConfigurationViewController& vc,
                                                                const SRLSessionActivityTypePtr& activityType,
                                                                const SRLSessionActivityGoalPtr& goal) override;
    // The status bar shows the top page's item (the list's title, or its cancel title while the
    // list is reduced; the goal page's colours); none when the top page has no item of its own.
    kestros::ui::VUKStatusBarItemPtr applicationStatusBarItem() override;
    // The back swipe never pops the goal page.
    bool shouldUseBuiltinInteractionController(kestros::ui::NavigationController& nav) override { return false; }

    std::string className() const override { return "SRLSessionConfigurationNavigationController"; }

    SRLSessionConfigurationNavigationController() = default;

private:
    std::shared_ptr<kestros::health::HealthStore> healthStore_;
    std::shared_ptr<SRLSmartGoalStore> goalStore_;
    std::shared_ptr<SRLActivityListViewController> activityListViewController_;
    SRLSessionGoalConfigurationViewControllerPtr configurationViewController_;
    SRLSessionActivityGoalPtr preconfiguredGoal_;
    std::weak_ptr<SRLSessionConfigurationNavigationControllerDelegate> configurationDelegate_;
    bool askingTopForStatusBarItem_ = false;
};

using SRLSessionConfigurationNavigationControllerPtr = std::shared_ptr<SRLSessionConfigurationNavigationController>;

}  // namespace stridelo
