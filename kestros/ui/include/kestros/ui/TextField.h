#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kestros/ui/Label.h"

namespace kestros::ui {

// One line of editable text. Shows the placeholder while empty; while it is first responder it
// takes typed text (insertText, deleteBackward), shows a caret after the text and, when the text
// is wider than the field, keeps its end in view. Not editing, long text ends in an ellipsis.
class TextField : public View {
public:
    static std::shared_ptr<TextField> create(const Rect& frame = {});

    const std::string& text() const { return text_; }
    void setText(std::string t);
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string p);
    const Font& font() const { return font_; }
    void setFont(Font f);
    Color textColor() const { return textColor_; }
    void setTextColor(Color c);
    Color placeholderColor() const { return placeholderColor_; }
    void setPlaceholderColor(Color c);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a);
    // Shows a bullet for every character.
    bool isSecureTextEntry() const { return secure_; }
    void setSecureTextEntry(bool s);
    EdgeInsets textInsets() const { return insets_; }
    void setTextInsets(EdgeInsets e);
    void setEnabled(bool e) { enabled_ = e; }
    bool isEnabled() const { return enabled_; }

    bool isEditing() const { return isFirstResponder(); }
    // Editing: at the end of the text, as the device's keyboard types. Nothing when not editing.
    void insertText(const std::string& s);
    // Removes the last character (a whole grapheme: a letter with its marks, an emoji sequence).
    void deleteBackward();
    // Runs after every change of the text by editing.
    void setEditingChangedHandler(std::function<void(TextField&)> h) { onChange_ = std::move(h); }

    // The label that draws the text or the placeholder, and the caret.
    const std::shared_ptr<Label>& textLabel() const { return label_; }
    const ViewPtr& caret() const { return caret_; }

    bool canBecomeFirstResponder() const override { return enabled_; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

    // The text's (or the placeholder's) line plus the insets.
    Size sizeThatFits(Size size) const override;
    void layoutSubviews() override;
    std::string className() const override { return "TextField"; }
    void touchesEnded(const std::vector<Touch>& t) override;

protected:
    explicit TextField(const Rect& frame) : View(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> makeView(A&&...);
    void update();
    std::string shown() const;

    std::shared_ptr<Label> label_;
    ViewPtr caret_;
    std::string text_, placeholder_;
    Font font_ = Font::system(15);
    Color textColor_ = Color::black();
    Color placeholderColor_ = Color::white(0.55);
    TextAlignment alignment_ = TextAlignment::Natural;
    EdgeInsets insets_{2, 4, 2, 4};
    bool secure_ = false;
    bool enabled_ = true;
    std::function<void(TextField&)> onChange_;
};

}  // namespace kestros::ui
