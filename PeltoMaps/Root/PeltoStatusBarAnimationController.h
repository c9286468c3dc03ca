#pragma once

// Status-bar changes that run with a transition: each page has its status-bar item (the title the
// bar shows, in its colour); the animation controller crossfades from one item to another inside
// a black, clipping container the size of the bar, driven by a transition object, and reports the
// end once. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/ui/Color.h"
#include "kestros/ui/Geometry.h"
#include "kestros/ui/ViewController.h"

namespace peltomaps {

// A page's status-bar item. Changes are pending until committed.
class PeltoStatusBarItem {
public:
    static std::shared_ptr<PeltoStatusBarItem> create(std::string title = {});
    // The item of a page (made on first use, kept as long as the page lives).
    static std::shared_ptr<PeltoStatusBarItem> itemForViewController(const kestros::ui::ViewController& vc);

    std::shared_ptr<PeltoStatusBarItem> copy() const;
    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    std::optional<kestros::ui::Color> titleColor() const { return titleColor_; }
    void setTitleColor(std::optional<kestros::ui::Color> color);
    bool hasPendingChanges() const { return pending_; }
    // Applies the pending changes (to the bar, at once or animated).
    void commitAnimated(bool animated);
    int commitsCount() const { return commits_; }

private:
    std::string title_;
    std::optional<kestros::ui::Color> titleColor_;
    bool pending_ = false;
    int commits_ = 0;
};
using PeltoStatusBarItemPtr = std::shared_ptr<PeltoStatusBarItem>;

// The status bar's height in points, for the portrait orientation, counted even while hidden.
double PeltoStatusBarHeight();

// Whether a touch at a screen point is the status bar's. The bar spans the strip of its height at
// the top of the screen, where the chrome's map does not reach; a page may lay its own rows, fields
// and buttons under it, and a touch on one of those is theirs. Main thread only (asks the windows).
bool PeltoStatusBarAreaContains(kestros::ui::Point screenPoint);

class PeltoStatusBarAnimationController;

// What runs a status-bar animation: at once and whole, or interactively at a percentage.
class StatusBarTransition {
public:
    virtual ~StatusBarTransition() = default;
    virtual void animate(const std::shared_ptr<PeltoStatusBarAnimationController>& controller) = 0;
    virtual void startInteractiveTransition(const std::shared_ptr<PeltoStatusBarAnimationController>& controller,
                                            float percentage, kestros::ui::ViewController& inViewController) = 0;
};

class PeltoStatusBarAnimationController : public std::enable_shared_from_this<PeltoStatusBarAnimationController> {
public:
    static std::shared_ptr<PeltoStatusBarAnimationController> initWithFromItem(PeltoStatusBarItemPtr fromItem,
                                                                               PeltoStatusBarItemPtr toItem);

    const PeltoStatusBarItemPtr& fromItem() const { return from_; }
    const PeltoStatusBarItemPtr& toItem() const { return to_; }
    // Called once, when the transition completes, then dropped.
    void setCompletion(std::function<void(bool finished)> completion) { completion_ = std::move(completion); }
    // The black, clipping container the size of the bar, with a view for each item, added to the
    // page's view.
    void prepareForViewController(kestros::ui::ViewController& vc);
    void runTransition(StatusBarTransition& transition);
    // The transition object reports the end: the container goes, the completion runs once.
    void completeTransition(bool finished);
    // Progress 0 to 1: the from item fades out as the to item fades in.
    void setProgress(double progress);

    const kestros::ui::ViewPtr& containerView() const { return container_; }
    const kestros::ui::ViewPtr& fromView() const { return fromView_; }
    const kestros::ui::ViewPtr& toView() const { return toView_; }

    PeltoStatusBarAnimationController(PeltoStatusBarItemPtr fromItem, PeltoStatusBarItemPtr toItem)
        : from_(std::move(fromItem)), to_(std::move(toItem)) {}

private:
    PeltoStatusBarItemPtr from_, to_;
    std::function<void(bool)> completion_;
    kestros::ui::ViewPtr container_, fromView_, toView_;
};
using PeltoStatusBarAnimationControllerPtr = std::shared_ptr<PeltoStatusBarAnimationController>;

}  // namespace peltomaps
