// The root screen's layout: one vertical scroll view holding, top to bottom, the main view, the
// identifier band, "Close"/"Done" and "History", with the message screens and the picture laid
// over them. Sizes are points; several differ between the compact and the large case.

#include "PeltoDiagnostics/App/PLGViewController.h"

#include <algorithm>
#include <cmath>

#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Views/DADeviceIdentifierView.h"
#include "PeltoDiagnostics/Views/PLGContentUnavailableView.h"
#include "PeltoDiagnostics/Views/PLGMainView.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/StatusBarMetrics.h"

namespace diagnostics {

namespace ui = kestros::ui;
using A = ui::LayoutAttribute;
using R = ui::LayoutRelation;

namespace {

ui::Color black() { return ui::Color{0, 0, 0, 1}; }

// Reads as first.attribute = second.attribute + constant, so the sign depends on which view comes
// first: make(history, Top, close, Bottom, 4) puts History 4 points below Close, while a constant
// of -2 in make(container, Bottom, close, Top, -2) ends the band 2 points above Close.
ui::LayoutConstraintPtr make(const ui::ViewPtr& first, A firstAttribute, const ui::ViewPtr& second, A secondAttribute,
                             double constant) {
    return ui::LayoutConstraint::create(first, firstAttribute, R::Equal, second, secondAttribute, 1, constant);
}

// With no second view the constant is the whole right-hand side, so this pins a view's own width
// or height to a number of points.
ui::LayoutConstraintPtr fixed(const ui::ViewPtr& view, A attribute, double constant) {
    return ui::LayoutConstraint::create(view, attribute, R::Equal, nullptr, A::NotAnAttribute, 1, constant);
}

// Hands back the same pointer so that it can wrap a create call. With the switch left on, the
// view's frame would be turned into constraints of its own, which would compete with those of
// updateViewConstraints.
template <class T>
std::shared_ptr<T> byConstraints(std::shared_ptr<T> view) {
    ui::setTranslatesAutoresizingMaskIntoConstraints(view, false);
    return view;
}

}  // namespace

// Builds the view tree from viewDidLoad and puts the scroll view in the place of the first root
// view. All views must exist and be added before updateViewConstraints runs, since it ties them to
// the scroll view and to each other. Later subviews lie over earlier ones, which is why the
// message screens are added after the main view.
void PLGViewController::setupView() {
    // 1. The first root view.
    ui::ViewPtr first = view();
    first->setBackgroundColor(black());
    setTitle(DALocalizedString("DIAGNOSTICS"));
    if (auto nav = navigationController()) setPrimaryNavigationController(nav);

    // 2. The scroll view, scrolled by the crown, becomes the root view.
    scrollView_ = ui::ScrollView::create(first->frame());
    scrollView_->setBackgroundColor(black());
    scrollView_->setShowsHorizontalScrollIndicator(false);
    scrollView_->setShowsVerticalScrollIndicator(false);
    scrollView_->crownInputSequencer().setScrollDirection(ui::CrownScrollDirection::Vertical);
    setView(scrollView_);

    // 3. The main view.
    mainView_ = byConstraints(PLGMainView::create());
    mainView_->setBackgroundColor(black());

    // 4. The two buttons. Close's one action follows showCloseButtonWithDone.
    std::weak_ptr<PLGViewController> weak = std::static_pointer_cast<PLGViewController>(shared());
    closeButton_ = byConstraints(ui::ButtonView::create({}, DALocalizedString("CLOSE")));
    closeButton_->setBackgroundColor(std::nullopt);
    // The controller owns the button and the button keeps this action, so a strong pointer here
    // would form a cycle and neither would be freed. closeIsDone_ is read at the tap, so a change
    // made by showCloseButtonWithDone needs no new action.
    closeButton_->addAction([weak](ui::ButtonView&) {
        auto self = weak.lock();
        if (!self) return;
        if (self->closeIsDone_) self->doneTapped();
        else self->closeTapped();
    });
    historyButton_ = byConstraints(ui::ButtonView::create({}, DALocalizedString("HISTORY")));
    historyButton_->setBackgroundColor(std::nullopt);
    historyButton_->addAction([weak](ui::ButtonView&) {
        if (auto self = weak.lock()) self->historyTapped();
    });

    // 5. The four message screens.
    for (auto* slot : {&noFreeSpaceView_, &failureView_, &networkRequiredView_, &wifiRequiredView_}) {
        *slot = byConstraints(PLGContentUnavailableView::create({}, std::nullopt));
        (*slot)->setHidden(true);
    }

    // 6. The picture.
    imageView_ = byConstraints(ui::ImageView::create());
    imageView_->setFrame(scrollView_->bounds());

    // 7. The identifier in its band.
    deviceIdentifier_ = byConstraints(DADeviceIdentifierView::create());
    // Stays hidden until setDeviceIdentifierVisible(true); meanwhile the band around it has a
    // height of 0 and takes no room in the column.
    deviceIdentifier_->setHidden(true);
    deviceIdentifierContainer_ = byConstraints(ui::View::create());
    deviceIdentifierContainer_->addSubview(deviceIdentifier_);

    std::weak_ptr<PLGViewController> weakSelf = weak;
    // The handler belongs to a view the controller owns, so it too captures weakly. It uses the
    // frame History has been given, which makes the scrollable height follow every shift of the
    // column above it.
    scrollView_->setLayoutHandler([weakSelf](ui::View& view) {
        auto self = weakSelf.lock();
        if (!self || !self->historyButton_) return;
        auto& scroll = static_cast<ui::ScrollView&>(view);
        const ui::Rect history = self->historyButton_->frame();
        const ui::Size size = scroll.bounds().size;
        // The content is never shorter than the viewport. With a viewport 200 high, History at y
        // 210 and 40 high gives 210 + 40 + 1 = 251; at y 100 the sum is 141 and the height stays
        // 200.
        scroll.setContentSize({size.width, std::max(size.height, history.origin.y + history.size.height + 1)});
    });

    // 8. The constraint pass, then the views in their order.
    for (const ui::ViewPtr& v : std::initializer_list<ui::ViewPtr>{
             mainView_, closeButton_, historyButton_, imageView_, deviceIdentifierContainer_, networkRequiredView_,
             wifiRequiredView_, noFreeSpaceView_, failureView_})
        scrollView_->addSubview(v);
    updateViewConstraints();
}

// Rebuilds the constraints for the current width and device size and may run repeatedly. The
// column hangs from the top: root, main view, identifier band, Close, History. The named
// constraints are created once and reused, so constants set by the adjust methods and by
// showContentUnavailableView survive a new pass; recreating them would reset the screen's current
// layout.
void PLGViewController::updateViewConstraints() {
    if (!scrollView_) return;
    const bool compact = isDeviceCompact();
    const double width = scrollView_->View::frame().size.width;
    const double buttonHeight = compact ? 37.5 : 40;
    const double blockWidth = compact ? 136 : 156;
    const double topGap = compact ? 33.25 : 42.5;
    const ui::ViewPtr root = scrollView_;
    const ui::ViewPtr container = deviceIdentifierContainer_;
    const ui::ViewPtr main = mainView_;
    const ui::ViewPtr close = closeButton_;
    const ui::ViewPtr history = historyButton_;

    // The layout engine takes a scroll view's edges for its frame, not its content: the bottom pin
    // that stands for the content's height gives way to the column above it, and the content
    // size follows the history button (the layout handler of setupView).
    auto contentBottom = make(root, A::Bottom, history, A::Bottom, 1);
    contentBottom->setPriority(1);
    std::vector<ui::LayoutConstraintPtr> pass = {
        fixed(close, A::Width, width - 2),
        fixed(close, A::Height, buttonHeight),
        make(close, A::CenterX, root, A::CenterX, 0),
        fixed(history, A::Width, width - 2),
        fixed(history, A::Height, buttonHeight),
        make(history, A::CenterX, root, A::CenterX, 0),
        contentBottom,
        make(history, A::Top, close, A::Bottom, 4),
        make(deviceIdentifier_, A::Width, container, A::Width, 0),
        make(deviceIdentifier_, A::CenterX, container, A::CenterX, 0),
        make(deviceIdentifier_, A::CenterY, container, A::CenterY, 0),
        make(container, A::Width, root, A::Width, 0),
        make(container, A::CenterX, root, A::CenterX, 0),
        fixed(main, A::Width, blockWidth),
        make(main, A::CenterX, root, A::CenterX, 0),
        make(main, A::Leading, root, A::Leading, 0),
        make(main, A::Trailing, root, A::Trailing, 0),
    };
    // Each named constraint is made only if it is still missing. The starting constants describe
    // the screen without an identifier: the same gap above and below the main view, a band of
    // height 0, and Close directly under it.
    if (!closeButtonToDeviceIdentifierContainerConstraint)
        closeButtonToDeviceIdentifierContainerConstraint = make(container, A::Bottom, close, A::Top, 0);
    if (!mainViewToDeviceIdentifierContainerConstraint)
        mainViewToDeviceIdentifierContainerConstraint = make(container, A::Top, main, A::Bottom, topGap);
    if (!deviceIdentifierContainerHeightConstraint) deviceIdentifierContainerHeightConstraint = fixed(container, A::Height, 0);
    if (!viewToMainViewConstraint) viewToMainViewConstraint = make(main, A::Top, root, A::Top, topGap);
    pass.push_back(closeButtonToDeviceIdentifierContainerConstraint);
    pass.push_back(mainViewToDeviceIdentifierContainerConstraint);
    pass.push_back(deviceIdentifierContainerHeightConstraint);
    pass.push_back(viewToMainViewConstraint);

    // Pairs a message screen with the two members that hold its constraints. They are pointers to
    // the members, not copies, so that a constraint created in the loop below is stored in the
    // controller, where the show methods find it and change its constant.
    struct Message {
        std::shared_ptr<PLGContentUnavailableView> view;
        ui::LayoutConstraintPtr* top;
        ui::LayoutConstraintPtr* toContainer;
    };
    const Message messages[] = {
        {noFreeSpaceView_, &topToNoFreeSpaceViewConstraint, &noFreeSpaceViewToDeviceIdentifierConstraint},
        {failureView_, &topToFailureViewConstraint, &failureViewToDeviceIdentifierConstraint},
        {networkRequiredView_, &topToNetworkRequiredViewConstraint, &networkRequiredViewToDeviceIdentifierConstraint},
        {wifiRequiredView_, &topToWifiRequiredViewConstraint, &wifiRequiredViewToDeviceIdentifierConstraint},
    };
    // Each message screen sits between the root's top and the band's top. Both constants start at
    // 0, and showContentUnavailableView later changes them as a pair.
    for (const Message& m : messages) {
        pass.push_back(fixed(m.view, A::Width, blockWidth));
        if (!*m.top) *m.top = make(m.view, A::Top, root, A::Top, 0);
        pass.push_back(make(m.view, A::CenterX, root, A::CenterX, 0));
        if (!*m.toContainer) *m.toContainer = make(container, A::Top, m.view, A::Bottom, 0);
        pass.push_back(*m.top);
        pass.push_back(*m.toContainer);
    }
    // A pass replaces the last one's unnamed constraints; the named ones are the same objects
    // (installing one twice does nothing).
    ui::removeConstraints(root, passConstraints_);
    // passConstraints_ does not record which view each constraint was installed on, so the whole
    // list is taken off both. On the first pass the list is empty.
    ui::removeConstraints(container, passConstraints_);
    std::vector<ui::LayoutConstraintPtr> onRoot, onContainer;
    for (const auto& c : pass) {
        // The constraints that relate the identifier to its own band go on the band, the others on
        // the scroll view, which is the ancestor shared by the remaining views.
        const bool inside = c->firstItem() == ui::ViewPtr(deviceIdentifier_) && c->secondItem() == container;
        (inside ? onContainer : onRoot).push_back(c);
    }
    ui::addConstraints(root, onRoot);
    ui::addConstraints(container, onContainer);
    // Kept so that the next pass can remove exactly what this one installed; without it the old
    // widths and heights would stay active beside the new ones.
    passConstraints_ = pass;
    scrollView_->setNeedsLayout();
}

// Re-centres the status text according to its height, so it must run after the text is set. The
// limits are two lines of text: at a line height of 18 on a compact device, two lines make 36 and
// do not count as wrapped, while three make 54 and do. On the large one the same step is 39
// against 58.5.
void PLGViewController::adjustConstraintsIfLabelWrapsToThreeLines() {
    if (!mainView_) return;
    const bool compact = isDeviceCompact();
    const double height = mainView_->statusLabelHeight();
    const bool wraps = height > (compact ? 36 : 39);
    double top, constant;
    if (wraps) {
        // What the top gap loses, the lower gap gains: compact goes from 33.25 + 33.25 to 15.25 +
        // 51.25, both 66.5, and large from 42.5 + 42.5 to 23.5 + 61.5, both 85. The text block
        // moves up while the sum of the gaps stays the same.
        top = compact ? 15.25 : 23.5;
        constant = compact ? 51.25 : 61.5;
    } else {
        top = compact ? 33.25 : 42.5;
        constant = top;
    }
    if (viewToMainViewConstraint) viewToMainViewConstraint->setConstant(top);
    adjustDeviceIdentifierConstraintsWithMainViewToDeviceIdentifierConstant(constant);
}

// Sets the three constants around the identifier band together. The argument counts only while the
// identifier is hidden; when it is visible, the gap is worked out from the status label's height
// instead.
void PLGViewController::adjustDeviceIdentifierConstraintsWithMainViewToDeviceIdentifierConstant(double constant) {
    if (!mainViewToDeviceIdentifierContainerConstraint || !closeButtonToDeviceIdentifierContainerConstraint ||
        !deviceIdentifierContainerHeightConstraint)
        return;
    const bool compact = isDeviceCompact();
    if (deviceIdentifier_->isHidden()) {
        mainViewToDeviceIdentifierContainerConstraint->setConstant(constant);
        closeButtonToDeviceIdentifierContainerConstraint->setConstant(0);
        deviceIdentifierContainerHeightConstraint->setConstant(0);
    } else {
        const double labelHeight = mainView_->statusLabelHeight();
        // One line is the status font's line height here (18 / 19.5 in the wrist UI's fonts).
        double oneLine = ui::text::lineHeight(mainView_->statusLabel()->font());
        // Written as a negation so that a NaN line height also falls back to the fixed value, as
        // zero and negative ones do.
        if (!(oneLine > 0)) oneLine = compact ? 18 : 19.5;
        // The gap and the band height balance each other for one and two lines. Compact, one line
        // of 18: gap 2, band 45 + 18 = 63, together 65. Two lines of 36: gap 20, band 45, again
        // 65. Close therefore keeps its distance from the main view when the text changes between
        // one and two lines.
        mainViewToDeviceIdentifierContainerConstraint->setConstant(labelHeight - 16);
        closeButtonToDeviceIdentifierContainerConstraint->setConstant(compact ? -2 : -3);
        // Label and line height are floating-point results, so one line is recognised within 0.01
        // and not by equality.
        deviceIdentifierContainerHeightConstraint->setConstant((compact ? 45 : 50) +
                                                               (std::abs(labelHeight - oneLine) < 0.01 ? labelHeight : 0));
    }
    if (scrollView_) scrollView_->setNeedsLayout();
}

// Replaces the main view by a message screen and, for a taller message, moves it up. The title and
// message must be set beforehand, because the text's height is measured here. Runs on the main
// queue; a null constraint is skipped.
void PLGViewController::showContentUnavailableView(const std::shared_ptr<PLGContentUnavailableView>& view,
                                                   const ui::LayoutConstraintPtr& topConstaint,
                                                   const ui::LayoutConstraintPtr& closeButtonConstraint) {
    mainView_->setHidden(true);
    scrollView_->setNeedsLayout();
    // Forces the layout now, so that the frames and label heights read below belong to the text
    // just set and not to the previous one.
    scrollView_->layoutIfNeeded();
    double offset = 0;
    // A message of up to 29 points keeps offset 0, which also undoes the shift left by an earlier,
    // taller message.
    if (view->messageLabelHeight() > 29) {
        const bool compact = isDeviceCompact();
        const double H = scrollView_->bounds().size.height;
        const double S = ui::kStatusBarHeight;
        const double C = closeButton_->frame().size.height;
        const double V = view->bounds().size.height;
        const double B = view->messageLabelOffsetFromBottom();
        // For example, on a compact device with H at 200 and the bracket adding up to 190, the
        // offset is 32.75 + 200 - 190 = 42.75.
        offset = (compact ? 32.75 : 38) + H - (B + S + C + V + 1);
    }
    // Half the offset goes to each end with opposite signs. An offset of 10 puts the view's top at
    // -5 and its bottom 5 above the band, so it moves up by 5 without changing height; a negative
    // offset moves it down.
    if (closeButtonConstraint) closeButtonConstraint->setConstant(offset * 0.5);
    if (topConstaint) topConstaint->setConstant(offset * -0.5);
    view->setHidden(false);
    scrollView_->setNeedsLayout();
    if (auto renew = appDelegateCalls().renewBacklightAssertion) renew();
}

// For callers that are not on the main queue. The block keeps the message view alive but not the
// controller; if the controller is gone, nothing is hidden.
void PLGViewController::hideContentUnavailableView(const std::shared_ptr<PLGContentUnavailableView>& view) {
    std::weak_ptr<PLGViewController> weak = std::static_pointer_cast<PLGViewController>(shared());
    kestros::dispatch::Queue::main()->async([weak, view] {
        if (auto self = weak.lock()) self->hideContentUnavailableViewNow(view);
    });
}

// Hides one message screen and brings the main view back when no other message is left. Must run
// on the main queue, because it reads and changes the views directly.
void PLGViewController::hideContentUnavailableViewNow(const std::shared_ptr<PLGContentUnavailableView>& view) {
    if (!view || !mainView_) return;
    // The connection manager hides the network screens on every answer: a hide of a screen that
    // is not up must not put the main view over another message (the failure, say).
    const bool wasShown = !view->isHidden();
    view->setHidden(true);
    if (!wasShown) return;
    // The given view is already hidden at this point, so the loop can only stop at a different
    // message, which then keeps covering the hidden main view.
    for (const auto& other : {noFreeSpaceView_, failureView_, networkRequiredView_, wifiRequiredView_})
        if (other && !other->isHidden()) return;
    mainView_->setHidden(false);
    scrollView_->setNeedsLayout();
}

}  // namespace diagnostics
