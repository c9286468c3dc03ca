/*
 * Shows and edits one line of text with a label and a caret view. Setters, edits and focus changes
 * run update(), which fills the label with the text, its bullets or the placeholder and forces a
 * layout pass, where layoutSubviews() places label and caret. Editing happens at the end of the
 * text: input is appended, deletion takes the last character, and the caret has no stored
 * position.
 */
#include "kestros/ui/TextField.h"

#include <algorithm>

#include "kestros/base/Strings.h"

namespace kestros::ui {

namespace {
constexpr double kCaretWidth = 2;
const Color kCaretColor{0.2, 0.55, 1, 1};
}  // namespace

std::shared_ptr<TextField> TextField::create(const Rect& frame) {
    auto f = makeView<TextField>(frame);
    f->label_ = Label::create();
    f->label_->setUserInteractionEnabled(false);
    f->addSubview(f->label_);
    f->caret_ = View::create();
    f->caret_->setBackgroundColor(kCaretColor);
    f->caret_->setUserInteractionEnabled(false);
    f->caret_->setHidden(true);
    f->addSubview(f->caret_);
    // Needed because layoutSubviews() lets a long line's label run past the bounds while editing.
    f->setClipsToBounds(true);
    f->update();
    return f;
}

void TextField::setText(std::string t) {
    text_ = strings::sanitizeUtf8(t);
    update();
}
void TextField::setPlaceholder(std::string p) {
    placeholder_ = std::move(p);
    update();
}
void TextField::setFont(Font f) {
    font_ = std::move(f);
    update();
}
void TextField::setTextColor(Color c) {
    textColor_ = c;
    update();
}
void TextField::setPlaceholderColor(Color c) {
    placeholderColor_ = c;
    update();
}
void TextField::setTextAlignment(TextAlignment a) {
    alignment_ = a;
    update();
}
void TextField::setSecureTextEntry(bool s) {
    secure_ = s;
    update();
}
void TextField::setTextInsets(EdgeInsets e) {
    insets_ = e;
    update();
}

std::string TextField::shown() const {
    if (!secure_) return text_;
    std::string out;
    // One bullet per UTF-16 unit, so a character stored as a surrogate pair shows two.
    for (size_t i = 0, n = strings::utf16Length(text_); i < n; ++i) out += "\u2022";
    return out;
}

void TextField::insertText(const std::string& s) {
    if (!isEditing() || s.empty()) return;
    // One line: line breaks typed into the field become spaces.
    std::string clean = strings::sanitizeUtf8(s);
    std::replace(clean.begin(), clean.end(), '\n', ' ');
    std::replace(clean.begin(), clean.end(), '\r', ' ');
    text_ += clean;
    update();
    // Called after update(), so the handler sees the new text already laid out; setText() does not
    // call it.
    if (onChange_) onChange_(*this);
}

void TextField::deleteBackward() {
    if (!isEditing() || text_.empty()) return;
    // Erases from the last grapheme boundary to the end, so a letter and its combining accent go
    // together.
    text_.erase(text::previousCharacterBoundary(text_, text_.size()));
    update();
    if (onChange_) onChange_(*this);
}

bool TextField::becomeFirstResponder() {
    bool ok = View::becomeFirstResponder();
    update();
    return ok;
}

bool TextField::resignFirstResponder() {
    bool ok = View::resignFirstResponder();
    update();
    return ok;
}

void TextField::update() {
    // create() attaches the label only after makeView returns; until then there is nothing to
    // fill.
    if (!label_) return;
    bool empty = text_.empty();
    label_->setFont(font_);
    label_->setTextColor(empty ? placeholderColor_ : textColor_);
    label_->setText(empty ? placeholder_ : shown());
    setNeedsLayout();
    layoutIfNeeded();
}

Size TextField::sizeThatFits(Size) const {
    std::string s = text_.empty() ? placeholder_ : shown();
    double w = s.empty() ? 0 : text::advance(s, font_);
    // Caret width is counted even when not editing, so focus does not change the size: text 80
    // wide with side insets of 8 gives 98.
    return {w + insets_.left + insets_.right + kCaretWidth, text::lineHeight(font_) + insets_.top + insets_.bottom};
}

void TextField::layoutSubviews() {
    View::layoutSubviews();
    Rect inner = bounds().inset(insets_);
    bool editing = isEditing();
    double natural = label_->text().empty() ? 0 : label_->sizeThatFits({0, 0}).width;
    bool rtl = label_->textLayout() && !label_->textLayout()->lines.empty() && label_->textLayout()->lines.front().rightToLeft;
    TextAlignment a = alignment_ == TextAlignment::Natural ? (rtl ? TextAlignment::Right : TextAlignment::Left) : alignment_;
    Rect frame = inner;
    if (editing && natural + kCaretWidth > inner.width()) {
        // The end of what is typed stays in view: the line runs out past the leading edge.
        double w = natural + kCaretWidth;
        // With inner from 10 to 110 and text 130 wide, w is 132: left-to-right the frame starts at
        // -22 and the caret takes 108 to 110; right-to-left it starts at 10, with the caret there.
        frame = {rtl ? inner.minX() : inner.maxX() - w, inner.minY(), w, inner.height()};
        a = rtl ? TextAlignment::Right : TextAlignment::Left;
    }
    label_->setTextAlignment(a);
    label_->setFrame(frame);
    caret_->setHidden(!editing);
    if (!editing) return;
    double lh = text::lineHeight(font_);
    // The placeholder's width is ignored, so the caret stands where typing will begin.
    double textWidth = text_.empty() ? 0 : natural;
    double start = a == TextAlignment::Left     ? frame.minX()
                   : a == TextAlignment::Center ? frame.midX() - textWidth / 2
                                                : frame.maxX() - textWidth;
    // The caret stands at the end of the text: after it, or before it in right-to-left text.
    double x = rtl && !text_.empty() ? start - kCaretWidth : start + textWidth;
    // With no text, start is the right edge itself; the caret moves in by its own width to stay
    // visible.
    if (text_.empty() && a == TextAlignment::Right) x = frame.maxX() - kCaretWidth;
    caret_->setFrame({x, inner.midY() - lh / 2, kCaretWidth, lh});
}

void TextField::touchesEnded(const std::vector<Touch>&) {
    if (enabled_) becomeFirstResponder();
}

}  // namespace kestros::ui
