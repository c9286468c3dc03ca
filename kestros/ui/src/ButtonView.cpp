/*
 * Implements a push button as one label whose look depends on the control state. Setters store
 * values per state and call update, which picks the look for the current state and pushes it to
 * the label. Touches drive the highlight, and lifting a finger over a highlighted button runs the
 * actions. Buttons should come from create, since setUp makes the label that the font, size and
 * layout methods use unchecked.
 */
#include "kestros/ui/ButtonView.h"

namespace kestros::ui {

std::shared_ptr<ButtonView> ButtonView::create(const Rect& frame, std::string title) {
    auto b = makeView<ButtonView>(frame);
    b->setUp();
    b->setTitle(std::move(title));
    return b;
}

void ButtonView::setUp() {
    if (label_) return;
    label_ = Label::create();
    label_->setTextAlignment(TextAlignment::Center);
    label_->setUserInteractionEnabled(false);
    addSubview(label_);
    looks_[int(ControlState::Normal)].color = Color::whiteColor();
    update();
}

ButtonView::ButtonView(const Rect& frame) : View(frame) {}

void ButtonView::setTitle(std::string title, ControlState s) {
    looks_[int(s)].title = std::move(title);
    // update prefers an attributed title, so an old one would hide the new plain title.
    looks_[int(s)].attributed.reset();
    update();
}

std::string ButtonView::title(ControlState s) const {
    const StateLook& l = look(s).title ? look(s) : look(ControlState::Normal);
    return l.attributed ? l.attributed->string() : l.title.value_or("");
}

void ButtonView::setAttributedTitle(AttributedString title, ControlState s) {
    // The plain text is stored as well, because a set title is what marks a state as having its
    // own look.
    looks_[int(s)].title = title.string();
    looks_[int(s)].attributed = std::move(title);
    update();
}

void ButtonView::setTitleColor(Color c, ControlState s) {
    looks_[int(s)].color = c;
    update();
}

// A state without its own colour derives one from the normal colour: with a normal alpha of 0.9,
// highlighted gives 0.45 and disabled 0.3.
Color ButtonView::titleColor(ControlState s) const {
    if (look(s).color) return *look(s).color;
    Color normal = look(ControlState::Normal).color.value_or(Color::whiteColor());
    if (s == ControlState::Highlighted) return normal.withAlpha(normal.alpha * 0.5);
    if (s == ControlState::Disabled) return normal.withAlpha(normal.alpha / 3);
    return normal;
}

void ButtonView::setFont(Font f) {
    label_->setFont(std::move(f));
    setNeedsLayout();
}

void ButtonView::setContentEdgeInsets(EdgeInsets e) {
    insets_ = e;
    setNeedsLayout();
}

void ButtonView::setEnabled(bool e) {
    enabled_ = e;
    // Disabling drops a highlight in progress, and enabling again does not bring it back.
    if (!e) highlighted_ = false;
    update();
}

void ButtonView::setHighlighted(bool h) {
    highlighted_ = h && enabled_;
    update();
}

ControlState ButtonView::state() const {
    if (!enabled_) return ControlState::Disabled;
    return highlighted_ ? ControlState::Highlighted : ControlState::Normal;
}

void ButtonView::update() {
    if (!label_) return;
    ControlState s = state();
    // Title and attributed title come from the same state, while the colour falls back separately,
    // so a state may change just its colour.
    const StateLook& l = look(s).title ? look(s) : look(ControlState::Normal);
    label_->setTextColor(titleColor(s));
    if (l.attributed) label_->setAttributedText(*l.attributed);
    else label_->setText(l.title.value_or(""));
    setNeedsLayout();
    layoutIfNeeded();
}

void ButtonView::sendActions() {
    if (!enabled_) return;
    // An action may drop the last other reference to the button.
    auto self = std::static_pointer_cast<ButtonView>(shared());
    // Copied because an action may add or remove actions while the loop runs.
    auto actions = actions_;
    for (auto& a : actions) a(*self);
}

// The insets are taken off before measuring and added back after, so a wrapping label is measured
// at the width it will really get.
Size ButtonView::sizeThatFits(Size size) const {
    Size inner{size.width - insets_.left - insets_.right, size.height - insets_.top - insets_.bottom};
    Size t = label_->sizeThatFits(inner);
    return {t.width + insets_.left + insets_.right, t.height + insets_.top + insets_.bottom};
}

void ButtonView::layoutSubviews() {
    View::layoutSubviews();
    label_->setFrame(bounds().inset(insets_));
}

bool ButtonView::inside(const std::vector<Touch>& t) const {
    if (t.empty()) return false;
    // A finger that slides a little off the edge still counts, as on the device.
    return bounds().insetBy(-20, -20).contains(convertPointFrom(t.front().location, nullptr));
}

// Sliding off the button clears the highlight and sliding back restores it, since each move tests
// the position again.
void ButtonView::touchesBegan(const std::vector<Touch>& t) { setHighlighted(inside(t)); }
void ButtonView::touchesMoved(const std::vector<Touch>& t) { setHighlighted(inside(t)); }
void ButtonView::touchesEnded(const std::vector<Touch>& t) {
    // Worked out before the highlight is cleared, as it depends on it. A disabled button cannot be
    // highlighted, so it does not fire.
    bool fire = highlighted_ && inside(t);
    setHighlighted(false);
    if (fire) sendActions();
}
void ButtonView::touchesCancelled(const std::vector<Touch>&) { setHighlighted(false); }

}  // namespace kestros::ui
