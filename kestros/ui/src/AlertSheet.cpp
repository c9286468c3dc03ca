/*
 * Builds the content of an alert sheet on a black root view: an optional title, a message, and a
 * controls view supplied through controlsView(). The views are created once in viewDidLoad, and
 * layoutContent places them from top to bottom each time the root is laid out. The side-by-side
 * sheet lets its buttons be swapped at any time, before or after the view is loaded.
 */
#include "kestros/ui/AlertSheet.h"

#include <algorithm>

#include "kestros/ui/Screen.h"

namespace kestros::ui {

void VUKActionContentController::loadView() {
    auto root = View::create(Screen::main().bounds());
    root->setBackgroundColor(Color::black());
    setView(root);
}

void VUKActionContentController::viewDidLoad() {
    auto root = view();
    if (title_) {
        titleLabel_ = Label::create({}, *title_);
        titleLabel_->setFont(Font::system(kTitleFontSize, FontWeight::Semibold));
        titleLabel_->setTextColor(Color::whiteColor());
        titleLabel_->setNumberOfLines(0);
        titleLabel_->setTextAlignment(TextAlignment::Center);
        root->addSubview(titleLabel_);
    }
    messageLabel_ = Label::create({}, message_);
    messageLabel_->setFont(Font::system(kMessageFontSize));
    messageLabel_->setTextColor(Color::whiteColor());
    messageLabel_->setNumberOfLines(0);
    messageLabel_->setTextAlignment(TextAlignment::Center);
    root->addSubview(messageLabel_);
    if (auto controls = controlsView()) root->addSubview(controls);
    // The controller holds the root view and the root holds this handler, so a strong capture
    // would keep both alive for ever.
    std::weak_ptr<VUKActionContentController> weak =
        std::static_pointer_cast<VUKActionContentController>(shared());
    root->setLayoutHandler([weak](View& v) {
        if (auto c = weak.lock()) c->layoutContent(v);
    });
    root->setNeedsLayout();
}

void VUKActionContentController::layoutContent(View& root) {
    // A root narrower than its two margins gives width 0 rather than a negative one.
    const double width = std::max(0.0, root.bounds().width() - 2 * kSideMargin);
    double y = kTopMargin;
    if (titleLabel_) {
        const Size s = titleLabel_->sizeThatFits({width, 1e6});
        titleLabel_->setFrame({kSideMargin, y, width, s.height});
        y += s.height + 4;
    }
    const Size m = messageLabel_->sizeThatFits({width, 1e6});
    messageLabel_->setFrame({kSideMargin, y, width, m.height});
    y += m.height + 8;
    if (auto controls = controlsView()) {
        const Size c = controls->sizeThatFits({width, 1e6});
        // Below the message, but never above the bottom edge's place when there is room.
        const double bottom = root.bounds().height() - c.height - kSideMargin;
        // The controls sit at the bottom unless the text reaches further down. In a root 400 high,
        // with controls 50 high and a margin of 10, the bottom place is 340: text ending at 200
        // puts them at 340, text ending at 360 pushes them to 360.
        controls->setFrame({kSideMargin, std::max(y, bottom), width, c.height});
    }
}

std::shared_ptr<VUKSideBySideButtonsAlertSheet> VUKSideBySideButtonsAlertSheet::create(
    std::optional<std::string> title, std::string message) {
    return makeViewController<VUKSideBySideButtonsAlertSheet>(std::move(title), std::move(message));
}

// Before loading, the new buttons are just stored. Afterwards they must be added and laid out
// here, because viewDidLoad does not run again. Null removes the buttons.
void VUKSideBySideButtonsAlertSheet::setButtonsView(std::shared_ptr<VUKSideBySideButtonsView> buttons) {
    if (buttons_) buttons_->removeFromSuperview();
    buttons_ = std::move(buttons);
    if (isViewLoaded()) {
        if (buttons_) view()->addSubview(buttons_);
        view()->setNeedsLayout();
    }
}

}  // namespace kestros::ui
