/*
 * Builds a scrolling reply screen of equally high rows: a text field, a send button, one button
 * per suggested message and a cancel button. loadView makes the fixed controls, rebuildSuggestions
 * replaces the message buttons, and layout stacks them all and sizes the scrollable content. What
 * the user chooses goes to a delegate that is locked for each call, and is dropped if the delegate
 * is gone.
 */
#include "kestros/ui/Quickboard.h"

#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/ScrollView.h"
#include "kestros/ui/TextField.h"

namespace kestros::ui {

namespace {
constexpr double kInset = 4;
constexpr const char* kPlaceholder = "Reply";
constexpr const char* kSendTitle = "Send";
constexpr const char* kCancelTitle = "Cancel";

std::shared_ptr<ButtonView> makeRowButton(const std::string& title, Color background, Color text) {
    auto b = ButtonView::create({}, title);
    b->setBackgroundColor(background);
    b->setTitleColor(text);
    return b;
}
}  // namespace

// The callbacks stored in the views capture this weak pointer. A strong one would form a cycle,
// since the controller holds the views and the views hold the callbacks.
std::weak_ptr<VUKQuickboardMessageViewController> VUKQuickboardMessageViewController::weakSelf() {
    return std::static_pointer_cast<VUKQuickboardMessageViewController>(shared());
}

void VUKQuickboardMessageViewController::setMessages(std::vector<std::string> m) {
    messages_ = std::move(m);
    // Before the view is loaded there is no scroll view to add buttons to, so the messages are
    // only kept; loadView builds their buttons later.
    if (isViewLoaded()) rebuildSuggestions();
}

void VUKQuickboardMessageViewController::enterText(const std::string& text) {
    if (auto d = delegate_.lock()) d->quickboardTextEntered(*this, text);
}

void VUKQuickboardMessageViewController::cancel() {
    if (auto d = delegate_.lock()) d->quickboardInputCancelled(*this);
}

void VUKQuickboardMessageViewController::changeLanguage(std::string language) {
    // Stored before the delegate is told, so the controller already holds the new language during
    // the call.
    language_ = std::move(language);
    if (auto d = delegate_.lock()) d->quickboardLanguageDidChange(*this, language_);
}

void VUKQuickboardMessageViewController::loadView() {
    scrollView_ = ScrollView::create(Screen::main().bounds());
    scrollView_->setBackgroundColor(Color::black());
    auto weak = weakSelf();

    textField_ = TextField::create();
    textField_->setPlaceholder(kPlaceholder);
    textField_->setBackgroundColor(Color::white(0.18));
    textField_->setTextColor(Color::whiteColor());
    scrollView_->addSubview(textField_);

    // An empty reply is not sent.
    sendButton_ = makeRowButton(kSendTitle, Color::white(0.25), Color::whiteColor());
    sendButton_->addAction([weak](ButtonView&) {
        auto self = weak.lock();
        // The text is read when the button is tapped, not when the handler is made.
        if (self && !self->textField_->text().empty()) self->enterText(self->textField_->text());
    });
    scrollView_->addSubview(sendButton_);

    cancelButton_ = makeRowButton(kCancelTitle, Color::white(0.25), Color::whiteColor());
    cancelButton_->addAction([weak](ButtonView&) {
        if (auto self = weak.lock()) self->cancel();
    });
    scrollView_->addSubview(cancelButton_);

    scrollView_->setLayoutHandler([weak](View&) {
        if (auto self = weak.lock()) self->layout();
    });
    setView(scrollView_);
    // Comes after the fixed controls exist, because it ends in layout(), which places them too.
    rebuildSuggestions();
}

void VUKQuickboardMessageViewController::rebuildSuggestions() {
    // The scroll view holds the buttons as well, so clearing the vector alone would leave the old
    // ones on screen.
    for (auto& b : suggestionButtons_) b->removeFromSuperview();
    suggestionButtons_.clear();
    auto weak = weakSelf();
    for (const auto& message : messages_) {
        auto b = makeRowButton(message, Color::white(0.18), Color::whiteColor());
        // The message is captured by value, so the handler does not depend on messages_, which
        // setMessages may replace.
        b->addAction([weak, message](ButtonView&) {
            if (auto self = weak.lock()) self->enterText(message);
        });
        scrollView_->addSubview(b);
        suggestionButtons_.push_back(std::move(b));
    }
    layout();
}

void VUKQuickboardMessageViewController::layout() {
    if (!scrollView_) return;
    const double w = scrollView_->bounds().width() - 2 * kInset;
    double y = kInset;
    auto row = [&](const ViewPtr& v) {
        v->setFrame({kInset, y, w, kRowHeight});
        y += kRowHeight + kRowGap;
    };
    row(textField_);
    row(sendButton_);
    for (auto& b : suggestionButtons_) row(b);
    row(cancelButton_);
    // The last row's gap is swapped for the bottom inset. Two messages make five rows, so the
    // height is 4 + 5 * kRowHeight + 4 * kRowGap + 4.
    scrollView_->setContentSize({scrollView_->bounds().width(), y - kRowGap + kInset});
}

}  // namespace kestros::ui
