/*
 * Turns one list of glances into pages: glances_ gives the page count, and the page controller
 * calls back with the index of the page it asks for or reports on. Control enters through the view
 * life cycle, the manager's updates, the page callbacks and the calls of hosted glances. The
 * scroll callbacks hand over at once to private methods that need no page controller argument. The
 * position is held both as an index and as a glance ID. A scroll's completion and its target index
 * share one slot, and the owner's delegates are held weakly.
 */
#pragma once

// The pager over the active glances, one glance a page, that the wearer swipes through below the
// clock face. It follows the glance manager's updates, picks the glance to show after each, hosts
// every glance through the glance hosting under the requester "GlanceSwitcher", and after one
// second of rest on a page saves the selection, tells the glance it settled, records dwell and
// visits, preheats the neighbours and makes the glance's user activity current. Main queue.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Whirlex/Glances/WLXGlance.h"
#include "Whirlex/Glances/WLXGlanceHostViewController.h"
#include "Whirlex/Glances/WLXGlanceAugurelController.h"
#include "Whirlex/Glances/WLXGlanceCoreBriselDwellRecorder.h"
#include "Whirlex/Glances/WLXGlanceDedoZeduzedeController.h"
#include "Whirlex/Glances/WLXGlanceTallyDPresentationRecorder.h"
#include "Whirlex/Glances/WLXPageScrollViewController.h"
#include "Whirlex/Glances/WUISGlance.h"
#include "Whirlex/UI/TileNavigation/WLXSupplementalAnimationProvider.h"
#include "kestros/notify/NotificationCenter.h"

namespace kestros::dispatch {
// Declared here only by name, which is enough for the shared_ptr member below; code that makes or
// uses a timer needs the full type.
class TimerSource;
}

namespace whirlex {

class WLXGlanceManager;
class WLXGlanceSwitcherViewController;

// An ordinary positive size_t, 2^31 - 1, and not the all-ones value of std::string::npos. Compare
// with this constant before using an index, because a test for npos or for a negative number would
// let it through.
inline constexpr size_t kWLXGlanceNotFound = 2147483647;
inline constexpr const char* kWLXGlanceSwitcherBriselClient = "com.quillon.Whirlex.glances";
inline constexpr double kWLXGlanceDwellInterval = 1.0;

// The switcher passes itself as the first argument, so one delegate can serve several switchers.
// It is held weakly: the delegate's owner must keep it alive, and registering it here does not.
class WLXGlanceSwitcherViewControllerDelegate {
public:
    virtual ~WLXGlanceSwitcherViewControllerDelegate() = default;
    virtual void glanceSwitcherDidScrollToViewController(WLXGlanceSwitcherViewController& switcher,
                                                         const kestros::ui::ViewControllerPtr& host, size_t index) = 0;
    virtual void glanceSwitcherDidUpdateGlanceCount(WLXGlanceSwitcherViewController& switcher, size_t count) = 0;
};

class WLXGlanceBackgroundAnimationProvider {
public:
    virtual ~WLXGlanceBackgroundAnimationProvider() = default;
    virtual kestros::ui::ViewPtr backgroundViewForGlanceSwitcherDismissal(WLXGlanceSwitcherViewController& switcher) = 0;
};

// States reported to a performance test.
enum WLXGlanceSwitcherMetravState : int {
    // The numbers are part of the contract, since glanceSwitcherReachedState passes the state as a
    // plain int. Keep them when adding a state; renumbering would change what a receiver sees
    // without any compile error.
    kWLXGlanceSwitcherMetravScrollRequested = 2,
    kWLXGlanceSwitcherMetravPageWillAppear = 3,
    kWLXGlanceSwitcherMetravScrolledToPage = 4,
    kWLXGlanceSwitcherMetravScrollingStopped = 5,
    kWLXGlanceSwitcherMetravPageWillDisappear = 6,
    kWLXGlanceSwitcherMetravPageDidDisappear = 7,
};

class WLXGlanceSwitcherMetravDelegate {
public:
    virtual ~WLXGlanceSwitcherMetravDelegate() = default;
    virtual void glanceSwitcherReachedState(WLXGlanceSwitcherViewController& switcher, int state, size_t index) = 0;
};

// Serves as both data source and delegate for its pages, so the page count and the reactions to
// scrolling come from the same state. It is also the service delegate of hosted glances, whose
// calls name a view controller and not a glance.
class WLXGlanceSwitcherViewController : public kestros::ui::ViewController,
                                        public WLXPageScrollViewControllerDataSource,
                                        public WLXPageScrollViewControllerDelegate,
                                        public WUISGlanceServiceViewControllerDelegate,
                                        public WLXSupplementalAnimationProvider {
public:
    static std::shared_ptr<WLXGlanceSwitcherViewController> create();
    WLXGlanceSwitcherViewController();
    ~WLXGlanceSwitcherViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    std::string className() const override { return "WLXGlanceSwitcherViewController"; }

    // Queries.
    WLXGlancePtr currentGlance() const;
    // The page controller's current page (the field of this name is what the last scroll reported).
    size_t currentGlanceIndex() const;
    // Writes the field alone: no scroll is started and currentGlanceID_ is left as it was. To move
    // to another page use scrollToGlanceAtIndex.
    void setCurrentGlanceIndex(size_t i) { currentGlanceIndex_ = i; }
    kestros::ui::ViewControllerPtr currentGlanceViewController() const;
    WLXGlancePtr glanceAtIndex(size_t index) const;
    size_t indexOfGlanceWithGlanceID(const std::string& glanceID) const;
    size_t indexOfGlanceWithBundleIdentifier(const std::string& bundleID) const;
    // Goes from a glance to its host; glanceForSender is the way back, from a view controller to
    // its glance.
    WLXGlanceHostViewControllerPtr glanceViewControllerForGlance(const WLXGlancePtr& glance) const;
    // A reference to the live list, not a snapshot. Copy it before keeping it across an update, as
    // iterators and indexes taken earlier may no longer fit.
    const std::vector<WLXGlancePtr>& glances() const { return glances_; }
    const std::optional<std::string>& currentGlanceID() const { return currentGlanceID_; }

    void setDelegate(std::weak_ptr<WLXGlanceSwitcherViewControllerDelegate> d) { delegate_ = std::move(d); }
    void setBackgroundAnimationProvider(std::weak_ptr<WLXGlanceBackgroundAnimationProvider> p) {
        backgroundAnimationProvider_ = std::move(p);
    }
    const std::weak_ptr<WLXGlanceBackgroundAnimationProvider>& backgroundAnimationProvider() const {
        return backgroundAnimationProvider_;
    }
    void setMetravDelegate(std::weak_ptr<WLXGlanceSwitcherMetravDelegate> d) { metravDelegate_ = std::move(d); }
    const WLXPageScrollViewControllerPtr& pageViewController() const { return viewController_; }

    // Commands from the owner.
    void setScrollEnabled(bool e);
    bool scrollEnabled() const;
    void setPagingEnabled(bool e);
    bool isPagingEnabled() const;
    // The nullptr becomes an empty std::function. Calling an empty one throws
    // std::bad_function_call, so code that fires a completion has to test it first.
    void scrollToGlanceAtIndex(size_t index, bool animated) { scrollToGlanceAtIndex(index, animated, nullptr); }
    // There is a single slot for a waiting completion, pendingCompletion_, so two scrolls cannot
    // both have one stored. The bool handed to the completion tells whether the scroll finished.
    void scrollToGlanceAtIndex(size_t index, bool animated, std::function<void(bool)> completion);

    // Launching an app from a glance: the dosido starts from a still of what lies behind the
    // glances, and a still of the glances' window slides off the bottom beside it.
    void configureDosidoAnimation(WLXUIDosidoAnimationTransaction& transaction) override;
    // Deliberately empty, as the interface asks for both methods: what the switcher adds to a
    // launch goes through configureDosidoAnimation.
    void configureAnimation(HDRSHLTransaction&) override {}
    // The tile's own scrolling: the pages keep still under it.
    void containerScrollViewDidScroll(kestros::ui::ScrollView&, int /*direction*/) {}
    void containerScrollViewDidStop(kestros::ui::ScrollView&) {}

    // The glance manager's update, passed on unchanged.
    void glanceManagerDidUpdateGlances(const std::vector<WLXGlancePtr>& glances, const std::set<std::string>& added,
                                       const std::set<std::string>& removed, bool includesSelectionCandidates, bool reset);

    // Pages.
    size_t numberOfPagesInPageScrollViewController(WLXPageScrollViewController&) override { return glances_.size(); }
    // Indexes follow numberOfPagesInPageScrollViewController, which returns glances_.size(). With
    // three glances the pages are 0, 1 and 2, and with no glances there is no valid index.
    kestros::ui::ViewControllerPtr pageScrollViewControllerViewControllerForPage(WLXPageScrollViewController&,
                                                                              size_t index) override;
    void pageScrollViewControllerPageWillAppear(WLXPageScrollViewController&, size_t index) override;
    void pageScrollViewControllerDidScrollToPage(WLXPageScrollViewController&, size_t index) override {
        didScrollToPage(index);
    }
    void pageScrollViewControllerDidStopScrolling(WLXPageScrollViewController&) override { didStopScrolling(); }
    void pageScrollViewControllerPageWillDisappear(WLXPageScrollViewController&, size_t index) override;
    void pageScrollViewControllerPageDidDisappear(WLXPageScrollViewController&, size_t index) override;

    // Hosted glances' calls (re-dispatched to the main queue).
    void glanceDidRequestAppLaunch(const kestros::ui::ViewControllerPtr& sender, const std::optional<std::string>& bundleID,
                                   const std::optional<std::string>& launchURL) override;
    // The event is optional, so an absent one is a case of its own and must be told apart from an
    // event with an empty value.
    void glanceDidRaiseAugurelEvent(const kestros::ui::ViewControllerPtr& sender,
                                    const std::optional<kestros::plist::Value>& event, const std::string& expertType) override;
    void glanceDidUpdatePrelaunchBundleID(const kestros::ui::ViewControllerPtr& sender,
                                          const std::optional<std::string>& bundleID) override;
    void glanceDidUpdateTrailmark(const kestros::ui::ViewControllerPtr& sender, const WUISGlanceTrailmark& activity) override;

    // A switcher whose view loaded before the glance manager was made follows the manager from
    // when the start-up makes it.
    static void glanceManagerDidStart();

    // Collaborators, for the shell and tests.
    // Made when the view loads.
    const WLXGlanceAugurelControllerPtr& augurelController() const { return augurel_; }
    const WLXGlanceDedoZeduzedeControllerPtr& trailmarkController() const { return trailmark_; }
    const WLXGlanceDedoZeduzedeAssertionPtr& appearanceAssertion() const { return appearanceAssertion_; }
    const WLXGlanceDedoZeduzedeAssertionPtr& dwellTimerAssertion() const { return dwellTimerAssertion_; }
    const WLXGlanceDedoZeduzedeAssertionPtr& alertWindowAssertion() const { return alertWindowAssertion_; }
    const WLXGlanceCoreBriselDwellRecorder& dwellRecorder() const { return dwellRecorder_; }
    const WLXGlanceTallyDPresentationRecorder& presentationRecorder() const { return presentationRecorder_; }
    // The pointer itself is the running flag. Whatever stops the timer must also clear
    // dwellTimer_, or this keeps answering true for a timer that no longer fires.
    bool isDwellTimerRunning() const { return dwellTimer_ != nullptr; }

private:
    // Takes the same five arguments as glanceManagerDidUpdateGlances. added and removed hold
    // glance IDs as strings, while glances holds the glance objects in page order.
    void updateGlances(const std::vector<WLXGlancePtr>& glances, const std::set<std::string>& added,
                       const std::set<std::string>& removed, bool includesSelectionCandidates, bool reset);
    void didScrollToPage(size_t index);
    void didStopScrolling();
    void firePendingCompletion(bool finished);
    void reachedState(int state, size_t index);
    void pushNavigationLogLocation();
    void popNavigationLogLocation();
    // Appeared is the one state that counts. A view that is still on its way in or out gives
    // false, so work that needs a settled view can wait on this.
    bool fullyShown() const { return appearanceState() == kestros::ui::AppearanceState::Appeared; }
    // Returns an optional, so a caller must handle a glance that has no identifier before
    // recording anything under it.
    std::optional<std::string> briselIdentifierOf(const WLXGlancePtr& glance) const;
    void startDwellTimer();
    void stopDwellTimer();
    void handleDwellTimer();
    void startDwelling();
    void stopDwelling();
    void saveCurrentGlanceID();
    void forcePreheatOfGlancesAdjacentToGlance(const WLXGlancePtr& glance);
    void notifyBriselOfActivation();
    void notifyBriselOfDeactivation();
    void notifyBriselOfGlanceDidSettle();
    void activateTrailmarkForGlance(const WLXGlancePtr& glance);
    void setCurrentTrailmark(WUISGlanceTrailmark activity, bool forceRefresh);
    void handleAlertWillShow();
    void handleAlertDidHide();
    // Hosted glances identify themselves by view controller alone, so the glance has to be looked
    // up before a request can be tied to it. Allow for a null result when the sender matches no
    // glance.
    WLXGlancePtr glanceForSender(const kestros::ui::ViewControllerPtr& sender) const;
    std::shared_ptr<WLXGlanceSwitcherViewController> self();

    std::weak_ptr<WLXGlanceSwitcherViewControllerDelegate> delegate_;
    std::weak_ptr<WLXGlanceBackgroundAnimationProvider> backgroundAnimationProvider_;
    WLXPageScrollViewControllerPtr viewController_;
    // Starts at 0 even while glances_ is empty, so 0 does not prove that a first page exists.
    // Check the size of glances_ before using it as an index.
    size_t currentGlanceIndex_ = 0;
    // The page count is read straight from this list, so a change here alters the answer at once,
    // even if the page controller still works with the earlier count.
    std::vector<WLXGlancePtr> glances_;
    // Names the glance itself, where an index names only a place. With glances A, B and C, B is at
    // 1; once A is removed B is at 0, and the ID still finds it. Unset until a glance has been
    // chosen.
    std::optional<std::string> currentGlanceID_;
    WLXGlanceAugurelControllerPtr augurel_;
    void observeGlanceManager();
    std::shared_ptr<kestros::dispatch::TimerSource> dwellTimer_;
    WLXGlanceDedoZeduzedeControllerPtr trailmark_;
    // Three handles, one for each reason, so that one can be dropped while the others are still
    // held.
    WLXGlanceDedoZeduzedeAssertionPtr appearanceAssertion_, dwellTimerAssertion_, alertWindowAssertion_;
    WLXGlanceCoreBriselDwellRecorder dwellRecorder_;
    // Belongs with pendingCompletionIndex_, and the two must change together: the index has a
    // meaning only while a completion is stored here. It is 0 by default, which is also a real
    // page, so test the function and not the index.
    std::function<void(bool)> pendingCompletion_;
    size_t pendingCompletionIndex_ = 0;
    std::weak_ptr<WLXGlanceSwitcherMetravDelegate> metravDelegate_;
    WLXGlanceTallyDPresentationRecorder presentationRecorder_;
    // The class keyword inside the template argument declares the observer type in namespace
    // whirlex, not as a nested class, so its definition belongs at namespace level.
    std::shared_ptr<class WLXGlanceSwitcherObserver> observer_;
    std::vector<kestros::notify::ObserverToken> notificationTokens_;
};
using WLXGlanceSwitcherViewControllerPtr = std::shared_ptr<WLXGlanceSwitcherViewController>;

}  // namespace whirlex
