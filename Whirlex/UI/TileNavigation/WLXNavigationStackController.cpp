#include "Whirlex/UI/TileNavigation/WLXNavigationStackController.h"

#include <algorithm>

namespace whirlex {

using namespace kestros;

// ---- event queue ----

void WLXEventQueue::executeOrInsertEvent(Event e) {
    pending_.push_back(std::move(e));
    run();
}

void WLXEventQueue::insertEventsAtHead(std::vector<Event> events) {
    for (auto it = events.rbegin(); it != events.rend(); ++it) pending_.push_front(std::move(*it));
}

WLXEventQueue::LockPtr WLXEventQueue::acquireLockForReason(const std::string& reason) {
    auto l = std::make_shared<Lock>(reason);
    locks_.push_back(l);
    return l;
}

void WLXEventQueue::relinquishLock(const LockPtr& lock) {
    auto it = std::find(locks_.begin(), locks_.end(), lock);
    if (it == locks_.end()) return;
    locks_.erase(it);
    run();
}

void WLXEventQueue::run() {
    if (running_) return;
    running_ = true;
    auto keep = weak_from_this().lock();
    while (locks_.empty() && !pending_.empty()) {
        auto e = std::move(pending_.front());
        pending_.pop_front();
        if (e.handler) e.handler();
    }
    running_ = false;
}

// ---- updates ----

namespace {
bool contains(const std::vector<ui::ViewControllerPtr>& list, const ui::ViewControllerPtr& vc) {
    return std::find(list.begin(), list.end(), vc) != list.end();
}
}  // namespace

std::vector<ui::ViewControllerPtr> WLXNavigationStackUpdate::addedViewControllers() const {
    std::vector<ui::ViewControllerPtr> out;
    for (auto& vc : finalViewControllers)
        if (!contains(initialViewControllers, vc) && !contains(out, vc)) out.push_back(vc);
    return out;
}

std::vector<ui::ViewControllerPtr> WLXNavigationStackUpdate::removedViewControllers() const {
    std::vector<ui::ViewControllerPtr> out;
    for (auto& vc : initialViewControllers)
        if (!contains(finalViewControllers, vc) && !contains(out, vc)) out.push_back(vc);
    return out;
}

int WLXNavigationStackUpdate::operation() const {
    auto to = toViewController();
    if (to == fromViewController()) return 0;
    return contains(initialViewControllers, to) ? 2 : 1;
}

// ---- container ----

std::shared_ptr<WLXNavigationStackContainerView> WLXNavigationStackContainerView::create(const ui::Rect& frame) {
    return ui::makeView<WLXNavigationStackContainerView>(frame);
}

void WLXNavigationStackContainerView::keepPairedViewAbove(const ui::ViewPtr& v) {
    if (placingPair_) return;
    auto d = delegate_.lock();
    if (!d || !v || !d->isViewManaged(v)) return;
    auto paired = d->pairedViewForManagedView(v);
    if (!paired || paired == v || paired->superview().get() != this) return;
    placingPair_ = true;
    insertSubviewAbove(paired, v);
    placingPair_ = false;
}

void WLXNavigationStackContainerView::addSubviewKeepingPair(const ui::ViewPtr& v) {
    addSubview(v);
    keepPairedViewAbove(v);
}

void WLXNavigationStackContainerView::insertSubviewKeepingPair(const ui::ViewPtr& v, size_t index) {
    insertSubview(v, index);
    keepPairedViewAbove(v);
}

void WLXNavigationStackContainerView::bringSubviewToFrontKeepingPair(const ui::ViewPtr& v) {
    bringSubviewToFront(v);
    keepPairedViewAbove(v);
}

// ---- controller ----

WLXNavigationStackController::WLXNavigationStackController()
    : queue_(std::make_shared<WLXEventQueue>("WLXNavigationStack")) {
    viewDidLoadLock_ = queue_->acquireLockForReason("ViewDidLoad");
}

std::shared_ptr<WLXNavigationStackController> WLXNavigationStackController::create() {
    return ui::makeViewController<WLXNavigationStackController>();
}

ui::ViewControllerPtr WLXNavigationStackController::visibleViewController() const {
    auto top = topViewController();
    if (top && top->presentedViewController()) return top->presentedViewController();
    return top;
}

void WLXNavigationStackController::setViewControllers(std::vector<ui::ViewControllerPtr> vcs, bool animated) {
    auto update = std::make_shared<WLXNavigationStackUpdate>();
    update->initialViewControllers = viewControllers_;
    update->finalViewControllers = vcs;
    update->animated = animated;
    viewControllers_ = std::move(vcs);
    std::weak_ptr<WLXNavigationStackController> weakSelf =
        std::static_pointer_cast<WLXNavigationStackController>(shared());
    queue_->executeOrInsertEvent({"WLXNavigationStackUpdateEvent",
                                  [weakSelf, update] {
                                      if (auto self = weakSelf.lock()) self->executeUpdate(*update);
                                  },
                                  update});
}

void WLXNavigationStackController::executeUpdate(const WLXNavigationStackUpdate& update) {
    std::weak_ptr<WLXNavigationStackController> weakSelf =
        std::static_pointer_cast<WLXNavigationStackController>(shared());
    auto added = update.addedViewControllers();
    auto removed = update.removedViewControllers();
    queue_->insertEventsAtHead({
        {"PrepareUpdatedViewControllers",
         [weakSelf, added, removed] {
             auto self = weakSelf.lock();
             if (!self) return;
             for (auto& vc : added) self->addChildViewController(vc);
             for (auto& vc : removed) vc->willMoveToParentViewController(nullptr);
         }},
        {"PerformTransition",
         [weakSelf, update] {
             auto self = weakSelf.lock();
             if (!self) return;
             auto from = update.fromViewController(), to = update.toViewController();
             if (from == to) return;
             auto delegate = self->delegate_.lock();
             if (delegate) delegate->navigationControllerWillShowViewController(*self, to, update.animated);
             auto c = std::make_shared<WLXViewControllerTransitionContext>();
             c->animated = update.animated;
             c->containerView = self->container_;
             auto bounds = self->container_ ? self->container_->bounds() : ui::Rect();
             c->fromViewController = from;
             c->fromView = from ? from->view() : nullptr;
             c->initialFrameForFromViewController = bounds;
             c->toViewController = to;
             c->toView = to ? to->view() : nullptr;
             c->finalFrameForToViewController = bounds;
             WLXAnimatedTransitioningPtr animator;
             if (update.animated && delegate)
                 animator = delegate->navigationControllerAnimationControllerForOperation(*self, update.operation(), from, to);
             if (!animator) animator = std::make_shared<WLXViewControllerNullTransitionAnimator>();
             auto t = std::make_shared<WLXNavigationStackTransaction>();
             t->setTransitionContext(c);
             t->setAnimator(animator);
             bool animated = update.animated;
             t->setCompletionBlock([weakSelf, to, animated](bool) {
                 auto s = weakSelf.lock();
                 if (!s) return;
                 if (auto d = s->delegate_.lock()) d->navigationControllerDidShowViewController(*s, to, animated);
             });
             self->setCurrentTransaction(t);
         }},
        {"FinalizeUpdatedViewControllers",
         [weakSelf, added, removed] {
             auto self = weakSelf.lock();
             if (!self) return;
             for (auto& vc : added) vc->didMoveToParentViewController(self);
             for (auto& vc : removed) vc->removeFromParentViewController();
         }},
    });
}

void WLXNavigationStackController::setCurrentTransaction(const std::shared_ptr<WLXNavigationStackTransaction>& t) {
    if (t == current_) return;
    auto aside = std::move(transactionLock_);
    transactionLock_ = nullptr;
    if (current_) current_->removeObserver(this);
    current_ = nullptr;
    if (t) {
        current_ = t;
        t->addObserver(std::static_pointer_cast<WLXNavigationStackController>(shared()));
        transactionLock_ = queue_->acquireLockForReason("CurrentTransaction");
        t->begin();
    }
    if (aside) queue_->relinquishLock(aside);
}

void WLXNavigationStackController::transactionDidComplete(scene::Transaction& t) {
    if (current_.get() == &t) setCurrentTransaction(nullptr);
}

void WLXNavigationStackController::viewDidLoad() {
    ViewController::viewDidLoad();
    container_ = WLXNavigationStackContainerView::create(view()->bounds());
    container_->setDelegate(std::static_pointer_cast<WLXNavigationStackController>(shared()));
    container_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    view()->addSubview(container_);
    for (auto& e : queue_->pendingEvents()) {
        if (e.name != "WLXNavigationStackUpdateEvent") continue;
        if (auto u = std::static_pointer_cast<WLXNavigationStackUpdate>(e.payload)) {
            u->animated = false;
        }
        break;
    }
    auto lock = std::move(viewDidLoadLock_);
    viewDidLoadLock_ = nullptr;
    queue_->relinquishLock(lock);
}

bool WLXNavigationStackController::isViewManaged(const ui::ViewPtr& view) {
    for (auto& vc : viewControllers_)
        if (vc->isViewLoaded() && vc->view() == view) return true;
    return false;
}

ui::ViewPtr WLXNavigationStackController::pairedViewForManagedView(const ui::ViewPtr& view) {
    for (auto& vc : viewControllers_) {
        if (!vc->isViewLoaded() || vc->view() != view) continue;
        auto presented = vc->presentedViewController();
        if (!presented) continue;
        auto pv = presented->view();
        if (!container_ || !pv->isDescendantOf(*container_) || pv->isDescendantOf(*view)) return nullptr;
        auto node = pv;
        while (node && node->superview() != container_) node = node->superview();
        return node;
    }
    return nullptr;
}

}  // namespace whirlex
