/*
 * Hosts an alert item's action sheet as a child view controller and passes the alert's life on to
 * the item. Loading the view configures the item and then builds the sheet from the result; a
 * tapped row leads back through its position to the alert's action and then to the delegate's
 * dismissal. The controller also serves as its own animator and lets the sheet do the moving. Two
 * flags, one for having been activated and one for having reported the end, ensure that
 * `didDismiss` reaches the item at most once.
 */
#include "Whirlex/Alerts/WLXGenericAlertViewController.h"

#include <algorithm>

#include "kestros/ui/Screen.h"

namespace whirlex {

namespace ui = kestros::ui;

WLXGenericAlertViewController::WLXGenericAlertViewController(std::shared_ptr<WLXGenericAlertItem> item,
                                                             std::string serviceName)
    : WUISAlertViewController(std::move(serviceName), kWLXGenericAlertPriority), alertItem_(std::move(item)) {}

std::shared_ptr<WLXGenericAlertViewController> WLXGenericAlertViewController::create(
    std::shared_ptr<WLXGenericAlertItem> item, std::optional<std::string> serviceName) {
    return ui::makeViewController<WLXGenericAlertViewController>(std::move(item),
                                                                 serviceName.value_or(kWLXGenericAlertServiceName));
}

const WLXUIAlertControllerAlertPtr& WLXGenericAlertViewController::alert() const {
    // The method returns a reference, so a static null pointer stands in when there is no item.
    static const WLXUIAlertControllerAlertPtr none;
    return alertItem_ ? alertItem_->alert() : none;
}

// Gives null for an index past the end as well as for a missing alert, so callers need only test
// the result.
WLXUIAlertActionPtr WLXGenericAlertViewController::alertActionAtIndex(size_t index) const {
    if (!alert()) return nullptr;
    auto actions = alert()->actions();
    return index < actions.size() ? actions[index] : nullptr;
}

void WLXGenericAlertViewController::loadView() {
    auto v = ui::View::create(ui::Screen::main().bounds());
    v->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    setView(v);
}

void WLXGenericAlertViewController::viewDidLoad() {
    WUISAlertViewController::viewDidLoad();
    // This has to come before the actions and texts are read: the rows are built once from what
    // the item has set by now, and an action added later gets no row.
    if (alertItem_) alertItem_->configureAlert();
    // Held weakly because this controller owns the rows and each row owns its handler; a strong
    // reference would keep all of them alive for good.
    std::weak_ptr<WLXGenericAlertViewController> weak =
        std::static_pointer_cast<WLXGenericAlertViewController>(shared());
    alertActionItems_.clear();
    if (alert())
        for (const auto& action : alert()->actions())
            alertActionItems_.push_back(ui::VUKActionSheetItem::actionWithTitle(
                action->title(), ui::VUKActionSheetItem::kStyleDefault, [weak](ui::VUKActionSheetItem& item) {
                    if (auto self = weak.lock()) self->executeAction(item);
                }));
    // Without an alert the sheet is still created, with empty texts and no rows, because the
    // transition methods use `alertSheet_` without a null check.
    const auto& a = alert();
    alertSheet_ = WLXAlertSheetViewController::alertSheetControllerWithActions(
        alertActionItems_, a ? a->title() : std::string(), a ? a->message() : std::string(),
        a ? a->attributedMessage() : std::nullopt);
    addChildViewController(alertSheet_);
    alertSheet_->view()->setFrame(view()->bounds());
    alertSheet_->view()->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    view()->addSubview(alertSheet_->view());
    alertSheet_->didMoveToParentViewController(shared());
}

void WLXGenericAlertViewController::executeAction(const ui::VUKActionSheetItem& item) {
    // Rows are matched by object identity, and a row's position is the action's index, since both
    // lists were filled in the same order: the third row has offset 2 and runs `actions()[2]`. A
    // row that isn't from this sheet does nothing, not even dismiss.
    auto it = std::find_if(alertActionItems_.begin(), alertActionItems_.end(),
                           [&](const ui::VUKActionSheetItemPtr& p) { return p.get() == &item; });
    if (it == alertActionItems_.end()) return;
    // Kept alive while the handler and the dismissal run.
    auto self = std::static_pointer_cast<WLXGenericAlertViewController>(shared());
    if (auto action = alertActionAtIndex(size_t(it - alertActionItems_.begin())); action && alert())
        alert()->executeAction(action);
    if (auto d = delegate_.lock()) d->dismissAlertViewController(self);
}

void WLXGenericAlertViewController::activate() {
    WUISAlertViewController::activate();
    hasBeenActivated_ = true;
}

void WLXGenericAlertViewController::deactivate() {
    WUISAlertViewController::deactivate();
    // The item hears of the deactivation before it can hear of the dismissal. If the view is still
    // in a window, the check below does nothing yet and `viewDidDisappear` repeats it.
    if (alertItem_) alertItem_->didDeactive();
    callDidDismissIfNeeded();
}

void WLXGenericAlertViewController::viewWillAppear(bool animated) {
    WUISAlertViewController::viewWillAppear(animated);
    if (alertItem_) alertItem_->willAppear();
}

void WLXGenericAlertViewController::viewDidAppear(bool animated) {
    WUISAlertViewController::viewDidAppear(animated);
    if (alertItem_) alertItem_->didAppear();
}

void WLXGenericAlertViewController::viewDidDisappear(bool animated) {
    WUISAlertViewController::viewDidDisappear(animated);
    callDidDismissIfNeeded();
}

void WLXGenericAlertViewController::callDidDismissIfNeeded() {
    const bool inWindow = isViewLoaded() && view()->window() != nullptr;
    // An alert that was never activated is also not active now, so `hasBeenActivated_` keeps its
    // disappearance from counting as a dismissal.
    if (isActivated() || !hasBeenActivated_ || inWindow || hasCalledDismiss_) return;
    // Set before the item is called, so that a nested call during `didDismiss` stops at the check
    // above.
    hasCalledDismiss_ = true;
    if (alertItem_) alertItem_->didDismiss();
}

// --- transitions

ui::WUISAlertAnimatorPtr WLXGenericAlertViewController::animationControllerForPresentation() {
    // A cross-cast from the view controller to its transitioning base; the result shares ownership
    // of this same object.
    return std::dynamic_pointer_cast<ui::WUISAlertAnimatedTransitioning>(shared());
}

ui::WUISAlertAnimatorPtr WLXGenericAlertViewController::animationControllerForDismissal() {
    return std::dynamic_pointer_cast<ui::WUISAlertAnimatedTransitioning>(shared());
}

double WLXGenericAlertViewController::alertTransitionDuration(const ui::WUISAlertAnimatedTransitionContextPtr& context) {
    if (!context) return 0;
    (void)view();
    if (context->action() == ui::WUISAlertTransitionActionPresent) return alertSheet_->animationDurationForPresentation();
    if (context->action() == ui::WUISAlertTransitionActionDismiss) return alertSheet_->animationDurationForDismissal();
    return 0;
}

void WLXGenericAlertViewController::animateAlertTransition(const ui::WUISAlertAnimatedTransitionContextPtr& context) {
    if (!context) return;
    const int action = context->action();
    if (action != ui::WUISAlertTransitionActionPresent && action != ui::WUISAlertTransitionActionDismiss) {
        // An action that is neither present nor dismiss has no animation, but it must still be
        // completed, or the transition would stay open.
        context->completeTransition(true);
        return;
    }
    // Asking for the view loads it if needed, and `viewDidLoad` creates the sheet used below.
    auto v = view();
    if (auto container = context->containerView()) {
        v->setFrame(container->bounds());
        if (v->superview() != container) container->addSubview(v);
    }
    // Capturing the context keeps it alive until the sheet's animation reports its end.
    auto done = [context] { context->completeTransition(true); };
    if (action == ui::WUISAlertTransitionActionPresent) alertSheet_->animatePresentationWithCompletion(done);
    else alertSheet_->animateDismissalWithCompletion(done);
}

}  // namespace whirlex
