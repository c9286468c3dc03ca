/*
 * Loads a controller's view on first use, tracks its appearance as a small state machine, and
 * manages child controllers and modal presentations. Each begin of an appearance transition is
 * matched by an end, and both pass from a controller to the children whose views lie inside its
 * own. Presenting and dismissing begin the transitions of the two controllers, move the view, and
 * end them in a finish step that also serves the unanimated case. The responder chain continues
 * from a controller to the view around it.
 */
#include "kestros/ui/ViewController.h"

#include <algorithm>

#include "kestros/ui/NavigationController.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {

ViewControllerPtr ViewController::create() { return makeViewController<ViewController>(); }

ViewController::~ViewController() = default;

ViewPtr ViewController::view() {
    if (!view_) {
        loadView();
        // An overridden loadView may leave the view unset; a plain one is made then. As view_ is
        // set before viewDidLoad, calling view() from that hook doesn't load again.
        if (!view_) setView(View::create(Screen::main().bounds()));
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(ViewPtr v) {
    // The old view must forget this controller, or its responder link would still lead here.
    // Setting the new link needs shared_from_this, so this can't be called from a constructor.
    if (view_) view_->controller_.reset();
    view_ = std::move(v);
    if (view_) view_->controller_ = std::static_pointer_cast<ViewController>(shared_from_this());
}

void ViewController::loadView() { setView(View::create(Screen::main().bounds())); }

std::vector<ViewControllerPtr> ViewController::appearanceChildren() const {
    std::vector<ViewControllerPtr> out;
    if (!view_) return out;
    // Tests isViewLoaded first, so collecting children never loads a view. A child whose view sits
    // elsewhere gets no forwarded calls.
    for (auto& c : children_)
        if (c->isViewLoaded() && c->view_->isDescendantOf(*view_)) out.push_back(c);
    return out;
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    if (appearing) {
        // A repeated begin is ignored, but a reversal is accepted. Appearing and then disappearing
        // before the end gives viewWillAppear, viewWillDisappear and, on the single end,
        // viewDidDisappear; viewDidAppear is never sent.
        if (state_ == AppearanceState::Appearing || state_ == AppearanceState::Appeared) return;
        state_ = AppearanceState::Appearing;
        animatedAppearance_ = animated;
        // Makes sure the view exists, and viewDidLoad has run, before viewWillAppear.
        view();
        viewWillAppear(animated);
    } else {
        if (state_ == AppearanceState::Disappearing || state_ == AppearanceState::Disappeared) return;
        state_ = AppearanceState::Disappearing;
        animatedAppearance_ = animated;
        viewWillDisappear(animated);
    }
    forwardToChildren(true, appearing, animated);
}

void ViewController::endAppearanceTransition() {
    if (state_ == AppearanceState::Appearing) {
        state_ = AppearanceState::Appeared;
        viewDidAppear(animatedAppearance_);
    } else if (state_ == AppearanceState::Disappearing) {
        state_ = AppearanceState::Disappeared;
        viewDidDisappear(animatedAppearance_);
    } else {
        return;
    }
    // The second argument has no effect on an end: each child finishes whatever transition its own
    // state holds.
    forwardToChildren(false, false, animatedAppearance_);
}

void ViewController::forwardToChildren(bool begin, bool appearing, bool animated) {
    if (!shouldAutomaticallyForwardAppearanceMethods()) return;
    // The list is built fresh for the loop, so hooks may add or remove children meanwhile.
    for (auto& c : appearanceChildren()) {
        if (begin) c->beginAppearanceTransition(appearing, animated);
        else c->endAppearanceTransition();
    }
}

void ViewController::addChildViewController(const ViewControllerPtr& child) {
    if (!child || child.get() == this || child->parentViewController().get() == this) return;
    // Leaves the old parent first, so a child is never listed under two. Adding changes just the
    // controller tree: the caller still has to place the child's view.
    if (child->parentViewController()) child->removeFromParentViewController();
    child->willMoveToParentViewController(shared());
    children_.push_back(child);
    child->parent_ = shared();
}

void ViewController::removeFromParentViewController() {
    auto p = parentViewController();
    if (!p) return;
    // The parent's list may hold the last strong pointer, so self keeps this controller alive
    // until the hook has run.
    auto self = shared();
    auto& c = p->children_;
    c.erase(std::remove(c.begin(), c.end(), self), c.end());
    parent_.reset();
    didMoveToParentViewController(nullptr);
}

std::shared_ptr<NavigationController> ViewController::navigationController() const {
    for (auto p = parentViewController(); p; p = p->parentViewController())
        if (auto nav = std::dynamic_pointer_cast<NavigationController>(p)) return nav;
    return nullptr;
}

ViewControllerPtr ViewController::presentationContextController() {
    for (ViewControllerPtr c = shared(); c; c = c->parentViewController())
        if (c->definesPresentationContext()) return c;
    return nullptr;
}

void ViewController::presentViewController(const ViewControllerPtr& vc, bool animated,
                                           std::function<void()> completion) {
    // A controller that is already presented is left alone, and the completion isn't called.
    if (!vc || vc->presentingViewController()) return;
    const bool over = vc->modalPresentationStyle() == kModalPresentationOverCurrentContext;
    ViewControllerPtr context = over || vc->modalPresentationStyle() == kModalPresentationCurrentContext
                                    ? presentationContextController()
                                    : nullptr;
    // Hands over to the ancestor that defines the context. There the search stops at that
    // controller itself, so the call is passed on once.
    if (context && context.get() != this) return context->presentViewController(vc, animated, std::move(completion));
    if (presented_) return;
    auto self = shared();
    presented_ = vc;
    vc->presenting_ = self;
    // Inside the context's view, so that the page goes wherever that view goes.
    ViewPtr container = context ? view() : view()->window() ? ViewPtr(view()->window()) : view();
    Rect final = container->bounds();
    auto v = vc->view();
    // The starting place, one container height down, must be set without animation even inside an
    // animated block. In a container 195 high the view starts at y 195 and slides to 0.
    View::performWithoutAnimation([&] {
        v->setFrame(animated ? final.offsetBy(0, final.size.height) : final);
        v->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    });
    // Over the context, the presenter stays in view and so keeps its appearance.
    const bool covers = !(over && context);
    // Both begins come before addSubview, so the viewWill hooks run while the new view is still
    // outside the container.
    vc->beginAppearanceTransition(true, animated);
    if (covers) beginAppearanceTransition(false, animated);
    container->addSubview(v);
    // Strong captures keep both controllers alive until the slide ends. The finished flag is
    // ignored, so an interrupted animation still ends both transitions.
    auto finish = [self, vc, covers, completion = std::move(completion)](bool) {
        vc->endAppearanceTransition();
        if (covers) self->endAppearanceTransition();
        if (completion) completion();
    };
    if (!animated) return finish(true);
    View::animate(kPresentationDuration, 0, AnimationOptions::kCurveEaseInOut, [&] { v->setFrame(final); },
                  std::move(finish));
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
    ViewControllerPtr host, target;
    // What this controller presents goes first; it dismisses itself only when it presents nothing.
    if (presented_) host = shared(), target = presented_;
    else if (auto p = presentingViewController()) host = p, target = shared();
    if (!target) {
        if (completion) completion();
        return;
    }
    auto v = target->view();
    // A presentation over the context never took the host off screen.
    const bool uncovers = !(target->modalPresentationStyle() == kModalPresentationOverCurrentContext &&
                            v->superview() && v->superview() == host->view());
    target->beginAppearanceTransition(false, animated);
    if (uncovers) host->beginAppearanceTransition(true, animated);
    auto finish = [host, target, v, uncovers, completion = std::move(completion)](bool) {
        // The view leaves the tree before the end hooks run. The captured target outlives the
        // reset of presented_, so its last hook can still be called.
        v->removeFromSuperview();
        host->presented_.reset();
        target->presenting_.reset();
        target->endAppearanceTransition();
        if (uncovers) host->endAppearanceTransition();
        if (completion) completion();
    };
    if (!animated) return finish(true);
    Rect away = v->frame().offsetBy(0, v->bounds().size.height);
    View::animate(kPresentationDuration, 0, AnimationOptions::kCurveEaseInOut, [&] { v->setFrame(away); },
                  std::move(finish));
}

std::shared_ptr<Responder> ViewController::nextResponder() const {
    // Uses view_ rather than view(), so following the chain doesn't load one. A controller whose
    // view isn't in a tree passes on to its parent, then to its presenter.
    if (view_ && view_->superview()) return view_->superview();
    if (auto p = parentViewController()) return p;
    return presentingViewController();
}

std::shared_ptr<Window> ViewController::responderWindow() const { return view_ ? view_->window() : nullptr; }

}  // namespace kestros::ui
