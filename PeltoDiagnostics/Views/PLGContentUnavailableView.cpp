/*
 * Builds a black, vertically scrolling screen with a title, a message and a button that stays
 * hidden until it is given a title. create makes the view and then runs setUp, which adds the
 * subviews and installs the constraints that name them. The setters compare a new text with the
 * present one and ask for layout only when it differs. A press travels from the button to the
 * stored action. Widths and gaps come in two sets, one for the compact device.
 */
#include "PeltoDiagnostics/Views/PLGContentUnavailableView.h"

#include "PeltoDiagnostics/Views/PLGDeviceVariant.h"
#include "kestros/ui/LayoutConstraint.h"
#include "kestros/ui/PreferredFonts.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/SystemColors.h"

namespace diagnostics {

using namespace kestros::ui;

std::shared_ptr<PLGContentUnavailableView> PLGContentUnavailableView::create(const Rect& frame,
                                                                             std::optional<std::string> title) {
    // setUp calls shared(), so it runs after makeView has returned an owned object and not inside
    // the constructor.
    auto v = makeView<PLGContentUnavailableView>(frame);
    v->setUp(frame, title);
    return v;
}

void PLGContentUnavailableView::setUp(const Rect& frame, const std::optional<std::string>& title) {
    setBackgroundColor(Color::black());
    setShowsVerticalScrollIndicator(false);
    setShowsHorizontalScrollIndicator(false);
    crownInputSequencer().setScrollDirection(CrownScrollDirection::Vertical);

    titleLabel_ = Label::create(frame);
    titleLabel_->setContentMode(ContentMode::TopLeft);
    titleLabel_->setText(title.value_or(""));
    titleLabel_->setTextAlignment(TextAlignment::Center);
    titleLabel_->setNumberOfLines(2);
    titleLabel_->setFont(preferredFootnoteFont());
    titleLabel_->setTextColor(Color::whiteColor());
    setTranslatesAutoresizingMaskIntoConstraints(titleLabel_, false);

    messageLabel_ = Label::create(frame);
    messageLabel_->setContentMode(ContentMode::TopLeft);
    messageLabel_->setTextAlignment(TextAlignment::Center);
    messageLabel_->setLineSpacing(14);
    messageLabel_->setNumberOfLines(3);
    messageLabel_->setFont(preferredFootnoteFont());
    messageLabel_->setTextColor(SystemColors::grey());
    setTranslatesAutoresizingMaskIntoConstraints(messageLabel_, false);

    actionButton_ = ButtonView::create();
    // The view owns the button and the button keeps this closure, so a shared_ptr captured here
    // would form a cycle and neither would be freed. lock() also keeps the view alive while the
    // press is handled.
    std::weak_ptr<PLGContentUnavailableView> weak = std::static_pointer_cast<PLGContentUnavailableView>(shared());
    actionButton_->addAction([weak](ButtonView&) {
        if (auto self = weak.lock()) self->actionButtonPressed();
    });
    actionButton_->setHidden(true);
    setTranslatesAutoresizingMaskIntoConstraints(actionButton_, false);

    addSubview(titleLabel_);
    addSubview(messageLabel_);
    addSubview(actionButton_);
    updateConstraints();
}

std::string PLGContentUnavailableView::title() const { return titleLabel_->text(); }

void PLGContentUnavailableView::setTitle(const std::string& title) {
    if (titleLabel_->text() == title) return;
    titleLabel_->setText(title);
    requestLayout();
}

std::string PLGContentUnavailableView::message() const { return messageLabel_->text(); }

void PLGContentUnavailableView::setMessage(const std::string& message) {
    if (messageLabel_->text() == message) return;
    messageLabel_->setText(message);
    // Sized at once, ahead of the layout pass, so that messageLabelHeight() already follows the
    // new text.
    messageLabel_->sizeToFit();
    requestLayout();
}

void PLGContentUnavailableView::setButtonTitle(const std::string& title) {
    // buttonTitle_ starts out empty, so an empty first title returns here and the button stays
    // hidden.
    if (title == buttonTitle_) return;
    buttonTitle_ = title;
    actionButton_->setTitle(buttonTitle_, ControlState::Normal);
    actionButton_->setHidden(false);
    requestLayout();
}

void PLGContentUnavailableView::actionButtonPressed() {
    if (buttonAction_) {
        // The copy keeps the callable alive while it runs, even if the action itself calls
        // setButtonAction and replaces the stored one.
        auto action = buttonAction_;
        action();
    }
}

void PLGContentUnavailableView::requestLayout() {
    ++layoutRequests_;
    setNeedsLayout();
}

double PLGContentUnavailableView::messageLabelHeight() const { return messageLabel_->frame().height(); }

double PLGContentUnavailableView::messageLabelOffsetFromBottom() const {
    Rect m = messageLabel_->frame();
    // The gap from the label's lower edge to the view's: in a view 200 high, a label at y 120 with
    // height 30 gives 50. It turns negative when the label reaches past the view's height.
    return bounds().height() - (m.origin.y + m.height());
}

void PLGContentUnavailableView::updateConstraints() {
    // A second call would add the same constraints again. The compact or regular sizes are thus
    // fixed at the first call.
    if (constraintsInstalled_) return;
    constraintsInstalled_ = true;
    const bool compact = isDeviceCompact<PLGContentUnavailableView>();
    auto self = shared();
    using A = LayoutAttribute;
    using R = LayoutRelation;
    const ViewPtr none;
    auto eq = [&](const ViewPtr& a, A aa, const ViewPtr& b, A ba, double c) {
        addConstraint(self, LayoutConstraint::create(a, aa, R::Equal, b, ba, 1, c));
    };
    Rect screen = Screen::main().bounds();
    eq(titleLabel_, A::Width, none, A::NotAnAttribute, compact ? 128 : 148);
    eq(titleLabel_, A::Top, self, A::Top, compact ? 32.75 : 38);
    eq(titleLabel_, A::CenterX, self, A::CenterX, 0);
    eq(messageLabel_, A::Width, none, A::NotAnAttribute, compact ? 128 : 148);
    eq(messageLabel_, A::Top, titleLabel_, A::Bottom, compact ? 21 : 29);
    eq(messageLabel_, A::CenterX, self, A::CenterX, 0);
    // Centred and 2 narrower than the screen, which leaves 1 free at each side.
    eq(actionButton_, A::Width, none, A::NotAnAttribute, screen.width() - 2);
    eq(actionButton_, A::Height, none, A::NotAnAttribute, compact ? 37.5 : 40);
    // Hung from the view's top by the screen height, not from its bottom. On a screen 200 high the
    // button ends at 199 and, at the regular height of 40, starts at 159.
    eq(actionButton_, A::Bottom, self, A::Top, screen.height() - 1);
    eq(actionButton_, A::CenterX, self, A::CenterX, 0);
    setNeedsLayout();
}

void PLGContentUnavailableView::layoutSubviews() { ScrollView::layoutSubviews(); }

}  // namespace diagnostics
