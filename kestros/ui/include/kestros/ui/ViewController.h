#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/ui/View.h"

namespace kestros::ui {

class NavigationController;
class ViewController;
using ViewControllerPtr = std::shared_ptr<ViewController>;

// How a presented controller is shown (the values callers pass). Full screen covers the window;
// current context covers the view of the nearest controller, from the presenter up its parents,
// that defines the presentation context (the window when none does), and that controller becomes
// the presenter. Over current context is the same, except that the context's controller stays on
// screen underneath (it neither disappears nor reappears). Other styles are shown full screen.
enum ModalPresentationStyle : int64_t {
    kModalPresentationFullScreen = 0,
    kModalPresentationPageSheet = 1,
    kModalPresentationFormSheet = 2,
    kModalPresentationCurrentContext = 3,
    kModalPresentationOverCurrentContext = 6,
};

// Appearance states.
enum class AppearanceState { Disappeared = 0, Appearing = 1, Appeared = 2, Disappearing = 3 };

class ViewController : public Responder {
public:
    static ViewControllerPtr create();
    ~ViewController() override;

    std::shared_ptr<ViewController> shared() { return std::static_pointer_cast<ViewController>(shared_from_this()); }

    // The view, loaded on first use: loadView, then viewDidLoad.
    ViewPtr view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void setView(ViewPtr v);
    virtual void loadView();
    virtual void viewDidLoad() {}

    const std::string& title() const { return title_; }
    void setTitle(std::string t) { title_ = std::move(t); }

    // Appearance. begin/end drive the callbacks and the state; children whose views are loaded
    // follow their parent.
    virtual void viewWillAppear(bool animated) {}
    virtual void viewDidAppear(bool animated) {}
    virtual void viewWillDisappear(bool animated) {}
    virtual void viewDidDisappear(bool animated) {}
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();
    AppearanceState appearanceState() const { return state_; }
    virtual bool shouldAutomaticallyForwardAppearanceMethods() const { return true; }

    // Containment.
    void addChildViewController(const ViewControllerPtr& child);
    void removeFromParentViewController();
    const std::vector<ViewControllerPtr>& childViewControllers() const { return children_; }
    ViewControllerPtr parentViewController() const { return parent_.lock(); }
    virtual void willMoveToParentViewController(const ViewControllerPtr& parent) {}
    virtual void didMoveToParentViewController(const ViewControllerPtr& parent) {}
    // The nearest navigation controller up the parent chain.
    std::shared_ptr<NavigationController> navigationController() const;

    int64_t modalPresentationStyle() const { return modalPresentationStyle_; }
    void setModalPresentationStyle(int64_t style) { modalPresentationStyle_ = style; }
    bool definesPresentationContext() const { return definesPresentationContext_; }
    void setDefinesPresentationContext(bool d) { definesPresentationContext_ = d; }
    // The controller a current-context presentation from this one is shown over, if any.
    ViewControllerPtr presentationContextController();

    // Presentation over this controller (in its view's window, or its presentation context's
    // view for the current-context style). Animated: the
    // presented view slides up from the bottom in 0.3 s (ease in-out) and the appearance ends
    // with the animation; not animated: everything at once. Completion runs after the did-
    // callbacks.
    void presentViewController(const ViewControllerPtr& vc, bool animated, std::function<void()> completion = {});
    // Dismisses what this controller presents (or, when it presents nothing, itself).
    void dismissViewController(bool animated, std::function<void()> completion = {});
    ViewControllerPtr presentedViewController() const { return presented_; }
    ViewControllerPtr presentingViewController() const { return presenting_.lock(); }
    static constexpr double kPresentationDuration = 0.3;

    std::shared_ptr<Responder> nextResponder() const override;
    virtual std::string className() const { return "ViewController"; }

    // Subclasses are made with makeViewController (or std::make_shared).
    ViewController() = default;

protected:
    std::shared_ptr<Window> responderWindow() const override;
    // The children that follow this controller's appearance: by default those whose views are
    // in this controller's view.
    virtual std::vector<ViewControllerPtr> appearanceChildren() const;

private:
    friend class NavigationController;
    void forwardToChildren(bool begin, bool appearing, bool animated);

    ViewPtr view_;
    std::string title_;
    AppearanceState state_ = AppearanceState::Disappeared;
    std::vector<ViewControllerPtr> children_;
    std::weak_ptr<ViewController> parent_;
    ViewControllerPtr presented_;
    std::weak_ptr<ViewController> presenting_;
    bool animatedAppearance_ = false;
    int64_t modalPresentationStyle_ = kModalPresentationFullScreen;
    bool definesPresentationContext_ = false;
};

template <class T, class... Args>
std::shared_ptr<T> makeViewController(Args&&... args) {
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace kestros::ui
