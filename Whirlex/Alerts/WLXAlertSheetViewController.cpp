#include "Whirlex/Alerts/WLXAlertSheetViewController.h"

#include "kestros/ui/Gesture.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"

namespace whirlex {

using namespace kestros;

std::shared_ptr<WLXUIAlertAction> WLXUIAlertAction::actionWithTitle(std::string title, int64_t style, Handler handler) {
    auto a = std::make_shared<WLXUIAlertAction>();
    a->title_ = std::move(title);
    a->style_ = style;
    a->handler_ = std::move(handler);
    return a;
}

void WLXUIAlertAction::perform() {
    if (handler_) handler_(*this);
}

std::shared_ptr<WLXAlertSheetViewController> WLXAlertSheetViewController::alertSheetControllerWithActions(
    std::vector<WLXUIAlertActionPtr> actions, std::string title, std::string message) {
    auto c = ui::makeViewController<WLXAlertSheetViewController>();
    c->actions_ = std::move(actions);
    c->sheetTitle_ = std::move(title);
    c->message_ = std::move(message);
    return c;
}

namespace {
ui::ViewPtr label(const ui::Rect& frame, const std::string& text, ui::Color color) {
    auto l = ui::Label::create(frame, text);
    l->setTextColor(color);
    l->setTextAlignment(ui::TextAlignment::Center);
    l->setNumberOfLines(2);
    return l;
}
}  // namespace

void WLXAlertSheetViewController::loadView() {
    const auto bounds = ui::Screen::main().bounds();
    auto root = ui::View::create(bounds);
    const double w = bounds.size.width, h = bounds.size.height;
    const double rowHeight = 40;
    const double sheetHeight = 80 + rowHeight * double(actions_.size());
    // Starts below the screen; presentation slides it up.
    sheet_ = ui::View::create({{8, h}, {w - 16, sheetHeight}});
    sheet_->setBackgroundColor(ui::Color::white(0.15));
    sheet_->setCornerRadius(8);
    sheet_->addSubview(label({{4, 8}, {w - 24, 22}}, sheetTitle_, ui::Color::whiteColor()));
    sheet_->addSubview(label({{4, 34}, {w - 24, 36}}, message_, ui::Color::white(0.8)));
    buttons_.clear();
    for (size_t i = 0; i < actions_.size(); ++i) {
        auto button = ui::View::create({{8, 76 + rowHeight * double(i)}, {w - 32, rowHeight - 4}});
        // Style 1 is the destructive one.
        button->setBackgroundColor(actions_[i]->style() == 1 ? ui::Color::rgb(0.9, 0.2, 0.2) : ui::Color::white(0.3));
        button->setCornerRadius(6);
        button->addSubview(label({{0, 8}, {w - 32, 20}}, actions_[i]->title(), ui::Color::whiteColor()));
        auto tap = std::make_shared<ui::TapGestureRecognizer>();
        std::weak_ptr<WLXUIAlertAction> action = actions_[i];
        tap->addTarget([action](ui::GestureRecognizer& g) {
            if (g.state() != ui::kGestureRecognized) return;
            if (auto a = action.lock()) a->perform();
        });
        button->addGestureRecognizer(tap);
        sheet_->addSubview(button);
        buttons_.push_back(button);
    }
    root->addSubview(sheet_);
    setView(root);
}

ui::ViewPtr WLXAlertSheetViewController::buttonForActionAtIndex(size_t index) const {
    return index < buttons_.size() ? buttons_[index] : nullptr;
}

void WLXAlertSheetViewController::animateSheet(bool in, std::function<void()> completion) {
    view();
    const double h = ui::Screen::main().bounds().size.height;
    ui::Rect target = sheet_->frame();
    target.origin.y = in ? h - target.size.height - 8 : h;
    auto sheet = sheet_;
    ui::View::animate(kAnimationSeconds, [sheet, target] { sheet->setFrame(target); },
                      [completion = std::move(completion)](bool) {
                          if (completion) completion();
                      });
}

void WLXAlertSheetViewController::animatePresentationWithCompletion(std::function<void()> completion) {
    animateSheet(true, std::move(completion));
}

void WLXAlertSheetViewController::animateDismissalWithCompletion(std::function<void()> completion) {
    animateSheet(false, std::move(completion));
}

}  // namespace whirlex
