#pragma once

// The shell's own navigation controller: shows the last of its child controllers and changes the
// list through updates queued on a named event queue, one at a time, each transition a
// transaction. A change made before the view exists is applied without animation.

#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Whirlex/UI/TileNavigation/WLXTransitions.h"
#include "kestros/ui/NavigationController.h"

namespace whirlex {

// A serial queue of named events; locks taken with a reason hold it until relinquished.
class WLXEventQueue : public std::enable_shared_from_this<WLXEventQueue> {
public:
    struct Event {
        std::string name{};
        std::function<void()> handler{};
        std::shared_ptr<void> payload{};
    };
    class Lock {
    public:
        explicit Lock(std::string reason) : reason(std::move(reason)) {}
        const std::string reason;
    };
    using LockPtr = std::shared_ptr<Lock>;

    explicit WLXEventQueue(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    // Runs now when the queue is free, else after what is queued.
    void executeOrInsertEvent(Event e);
    // Runs before every queued event, in the order given.
    void insertEventsAtHead(std::vector<Event> events);
    LockPtr acquireLockForReason(const std::string& reason);
    void relinquishLock(const LockPtr& lock);
    bool isLocked() const { return !locks_.empty(); }
    std::deque<Event>& pendingEvents() { return pending_; }

private:
    void run();
    std::string name_;
    std::deque<Event> pending_;
    std::vector<LockPtr> locks_;
    bool running_ = false;
};

struct WLXNavigationStackUpdate {
    std::vector<kestros::ui::ViewControllerPtr> initialViewControllers, finalViewControllers;
    bool animated = false;
    kestros::ui::ViewControllerPtr fromViewController() const {
        return initialViewControllers.empty() ? nullptr : initialViewControllers.back();
    }
    kestros::ui::ViewControllerPtr toViewController() const {
        return finalViewControllers.empty() ? nullptr : finalViewControllers.back();
    }
    std::vector<kestros::ui::ViewControllerPtr> addedViewControllers() const;
    std::vector<kestros::ui::ViewControllerPtr> removedViewControllers() const;
    // 0 none, 1 push, 2 pop.
    int operation() const;
};

class WLXNavigationStackController;

class WLXNavigationStackControllerDelegate {
public:
    virtual ~WLXNavigationStackControllerDelegate() = default;
    virtual void navigationControllerWillShowViewController(WLXNavigationStackController&, const kestros::ui::ViewControllerPtr&,
                                                            bool animated) = 0;
    virtual void navigationControllerDidShowViewController(WLXNavigationStackController&, const kestros::ui::ViewControllerPtr&,
                                                           bool animated) = 0;
    virtual WLXAnimatedTransitioningPtr navigationControllerAnimationControllerForOperation(
        WLXNavigationStackController&, int operation, const kestros::ui::ViewControllerPtr& from,
        const kestros::ui::ViewControllerPtr& to) = 0;
};

class WLXNavigationStackContainerViewDelegate {
public:
    virtual ~WLXNavigationStackContainerViewDelegate() = default;
    virtual bool isViewManaged(const kestros::ui::ViewPtr& view) = 0;
    virtual kestros::ui::ViewPtr pairedViewForManagedView(const kestros::ui::ViewPtr& view) = 0;
};

// Keeps a view presented over a stack member directly above the member's view.
class WLXNavigationStackContainerView : public kestros::ui::View {
public:
    static std::shared_ptr<WLXNavigationStackContainerView> create(const kestros::ui::Rect& frame);
    void setDelegate(std::weak_ptr<WLXNavigationStackContainerViewDelegate> d) { delegate_ = std::move(d); }
    void addSubviewKeepingPair(const kestros::ui::ViewPtr& v);
    void insertSubviewKeepingPair(const kestros::ui::ViewPtr& v, size_t index);
    void bringSubviewToFrontKeepingPair(const kestros::ui::ViewPtr& v);
    std::string className() const override { return "WLXNavigationStackContainerView"; }
    explicit WLXNavigationStackContainerView(const kestros::ui::Rect& frame) : View(frame) {}
    // Every add or reorder of a managed view, however it is made, keeps its paired view above it.
    void didMoveSubview(const kestros::ui::ViewPtr& v) override { keepPairedViewAbove(v); }

private:
    void keepPairedViewAbove(const kestros::ui::ViewPtr& v);
    bool placingPair_ = false;
    std::weak_ptr<WLXNavigationStackContainerViewDelegate> delegate_;
};

class WLXNavigationStackController : public kestros::ui::ViewController,
                                     public kestros::scene::TransactionObserver,
                                     public WLXNavigationStackContainerViewDelegate {
public:
    static std::shared_ptr<WLXNavigationStackController> create();

    const std::vector<kestros::ui::ViewControllerPtr>& viewControllers() const { return viewControllers_; }
    kestros::ui::ViewControllerPtr topViewController() const {
        return viewControllers_.empty() ? nullptr : viewControllers_.back();
    }
    kestros::ui::ViewControllerPtr visibleViewController() const;
    void setDelegate(std::weak_ptr<WLXNavigationStackControllerDelegate> d) { delegate_ = std::move(d); }
    const std::shared_ptr<WLXNavigationStackContainerView>& containerView() const { return container_; }
    const std::shared_ptr<WLXEventQueue>& updateQueue() const { return queue_; }
    const std::shared_ptr<WLXNavigationStackTransaction>& currentTransaction() const { return current_; }

    // Records the new stack at once and queues the update.
    void setViewControllers(std::vector<kestros::ui::ViewControllerPtr> vcs, bool animated);

    void viewDidLoad() override;
    void transactionDidComplete(kestros::scene::Transaction&) override;
    bool isViewManaged(const kestros::ui::ViewPtr& view) override;
    kestros::ui::ViewPtr pairedViewForManagedView(const kestros::ui::ViewPtr& view) override;
    std::string className() const override { return "WLXNavigationStackController"; }

    WLXNavigationStackController();

private:
    void executeUpdate(const WLXNavigationStackUpdate& update);
    void setCurrentTransaction(const std::shared_ptr<WLXNavigationStackTransaction>& t);

    std::vector<kestros::ui::ViewControllerPtr> viewControllers_;
    std::weak_ptr<WLXNavigationStackControllerDelegate> delegate_;
    std::shared_ptr<WLXEventQueue> queue_;
    WLXEventQueue::LockPtr viewDidLoadLock_;
    std::shared_ptr<WLXNavigationStackTransaction> current_;
    WLXEventQueue::LockPtr transactionLock_;
    std::shared_ptr<WLXNavigationStackContainerView> container_;
};

}  // namespace whirlex
