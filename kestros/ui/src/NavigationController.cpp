#include "kestros/ui/NavigationController.h"

#include <algorithm>

namespace kestros::ui {

bool TransitionCoordinator::animateAlongsideTransition(Block animation, Block completion) {
    if (done_) return false;
    if (started_ && animation) {
        // Joins the running slide for the rest of its time, on the same curve.
        double left = std::max(0.0, context_.duration - (mediaTime() - startTime_));
        auto ctx = context_;
        View::animate(left, 0, AnimationOptions::kCurveEaseInOut, [&] { animation(ctx); });
    } else if (animation) {
        alongside_.push_back(std::move(animation));
    }
    if (completion) completions_.push_back(std::move(completion));
    return true;
}

std::shared_ptr<NavigationController> NavigationController::create(ViewControllerPtr root) {
    auto nav = makeViewController<NavigationController>();
    if (root) nav->setViewControllers({root}, false);
    return nav;
}

void NavigationController::viewDidLoad() {
    if (auto top = topViewController()) {
        auto v = top->view();
        v->setFrame(view()->bounds());
        v->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
        view()->addSubview(v);
    }
}

std::vector<ViewControllerPtr> NavigationController::appearanceChildren() const {
    auto top = topViewController();
    if (top && top->isViewLoaded() && isViewLoaded() && top->view()->superview()) return {top};
    return {};
}

ViewControllerPtr NavigationController::visibleViewController() const {
    if (auto p = presentedViewController()) return p;
    auto top = topViewController();
    if (top && top->presentedViewController()) return top->presentedViewController();
    return top;
}

void NavigationController::pushViewController(const ViewControllerPtr& vc, bool animated) {
    if (!vc) return;
    if (coordinator_) {
        pending_.push_back([this, vc, animated] { pushViewController(vc, animated); });
        return;
    }
    if (std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) return;
    auto next = stack_;
    next.push_back(vc);
    changeStack(std::move(next), animated, NavigationOperation::Push);
}

ViewControllerPtr NavigationController::popViewController(bool animated) {
    if (coordinator_) {
        pending_.push_back([this, animated] { popViewController(animated); });
        return nullptr;
    }
    if (stack_.size() <= 1) return nullptr;
    auto popped = stack_.back();
    auto next = stack_;
    next.pop_back();
    changeStack(std::move(next), animated, NavigationOperation::Pop);
    return popped;
}

std::vector<ViewControllerPtr> NavigationController::popToViewController(const ViewControllerPtr& vc, bool animated) {
    if (coordinator_) {
        pending_.push_back([this, vc, animated] { popToViewController(vc, animated); });
        return {};
    }
    auto it = std::find(stack_.begin(), stack_.end(), vc);
    if (it == stack_.end() || *it == stack_.back()) return {};
    std::vector<ViewControllerPtr> popped(it + 1, stack_.end());
    std::vector<ViewControllerPtr> next(stack_.begin(), it + 1);
    changeStack(std::move(next), animated, NavigationOperation::Pop);
    return popped;
}

std::vector<ViewControllerPtr> NavigationController::popToRootViewController(bool animated) {
    if (stack_.empty()) return {};
    return popToViewController(stack_.front(), animated);
}

void NavigationController::setViewControllers(std::vector<ViewControllerPtr> vcs, bool animated) {
    if (coordinator_) {
        pending_.push_back([this, vcs, animated] { setViewControllers(vcs, animated); });
        return;
    }
    vcs.erase(std::remove(vcs.begin(), vcs.end(), nullptr), vcs.end());
    if (vcs.empty() || vcs == stack_) return;
    bool known = std::find(stack_.begin(), stack_.end(), vcs.back()) != stack_.end();
    changeStack(std::move(vcs), animated, known ? NavigationOperation::Pop : NavigationOperation::Push);
}

void NavigationController::changeStack(std::vector<ViewControllerPtr> next, bool animated, NavigationOperation op) {
    auto self = std::static_pointer_cast<NavigationController>(shared());
    auto from = topViewController();
    auto to = next.back();
    std::vector<ViewControllerPtr> added, removed;
    for (auto& v : next)
        if (std::find(stack_.begin(), stack_.end(), v) == stack_.end()) added.push_back(v);
    for (auto& v : stack_)
        if (std::find(next.begin(), next.end(), v) == next.end()) removed.push_back(v);
    for (auto& a : added) addChildViewController(a);
    stack_ = std::move(next);

    if (from == to) {
        // The top stays: only the hidden part of the stack changed.
        for (auto& r : removed) r->willMoveToParentViewController(nullptr), r->removeFromParentViewController();
        for (auto& a : added) a->didMoveToParentViewController(self);
        return;
    }
    bool visible = isViewLoaded() && (appearanceState() == AppearanceState::Appeared ||
                                      appearanceState() == AppearanceState::Appearing);
    bool slide = animated && visible && from && appearanceState() == AppearanceState::Appeared;
    if (auto d = delegate()) d->willShowViewController(*this, to, animated);
    if (visible) {
        if (from) from->beginAppearanceTransition(false, slide);
        to->beginAppearanceTransition(true, slide);
    }
    if (!isViewLoaded()) {
        finishTransition(from, to, animated, visible, added, removed);
        return;
    }
    auto container = view();
    Rect b = container->bounds();
    auto toView = to->view();
    ViewPtr fromView = from && from->isViewLoaded() ? from->view() : nullptr;
    double dir = op == NavigationOperation::Pop ? -1 : 1;
    View::performWithoutAnimation([&] {
        toView->setFrame(slide ? b.offsetBy(dir * b.size.width, 0) : b);
        toView->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    });
    if (fromView && fromView->superview() == container) {
        if (op == NavigationOperation::Pop) container->insertSubviewBelow(toView, fromView);
        else container->insertSubviewAbove(toView, fromView);
    } else {
        container->addSubview(toView);
    }
    if (!slide) {
        finishTransition(from, to, animated, visible, added, removed);
        return;
    }
    coordinator_ = std::make_shared<TransitionCoordinator>();
    coordinator_->context_ = {from, to, true, false, kTransitionDuration};
    coordinator_->started_ = true;
    coordinator_->startTime_ = mediaTime();
    auto coord = coordinator_;
    std::weak_ptr<NavigationController> weak = self;
    View::animate(
        kTransitionDuration, 0, AnimationOptions::kCurveEaseInOut,
        [&] {
            toView->setFrame(b);
            if (fromView) fromView->setFrame(b.offsetBy(-dir * b.size.width, 0));
            for (auto& a : coord->alongside_) a(coord->context_);
            coord->alongside_.clear();
        },
        [weak, from, to, added, removed](bool) {
            if (auto nav = weak.lock()) nav->finishTransition(from, to, true, true, added, removed);
        });
}

void NavigationController::finishTransition(const ViewControllerPtr& from, const ViewControllerPtr& to, bool animated,
                                            bool visible, const std::vector<ViewControllerPtr>& added,
                                            const std::vector<ViewControllerPtr>& removed) {
    auto self = std::static_pointer_cast<NavigationController>(shared());
    if (from && from->isViewLoaded() && isViewLoaded() && from->view()->superview() == view()) {
        from->view()->removeFromSuperview();
        View::performWithoutAnimation([&] { from->view()->setFrame(view()->bounds()); });
    }
    if (visible) {
        if (from) from->endAppearanceTransition();
        to->endAppearanceTransition();
    }
    for (auto& r : removed) r->willMoveToParentViewController(nullptr), r->removeFromParentViewController();
    for (auto& a : added) a->didMoveToParentViewController(self);
    if (auto d = delegate()) d->didShowViewController(*this, to, animated);
    if (auto c = std::move(coordinator_)) {
        coordinator_.reset();
        c->done_ = true;
        auto ctx = c->context_;
        auto completions = std::move(c->completions_);
        for (auto& f : completions) f(ctx);
    }
    runPending();
}

void NavigationController::runPending() {
    while (!coordinator_ && !pending_.empty()) {
        auto op = std::move(pending_.front());
        pending_.pop_front();
        op();
    }
}

}  // namespace kestros::ui
