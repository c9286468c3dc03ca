/*
 * Lays out an alert as one scrolling column, the message first and a button per action under it,
 * and gives that scroll view the crown while the sheet is on screen. A button's block finds the
 * sheet weakly and passes its index to chooseActionAtIndex(), which closes the sheet before
 * running the action. The buttons are made in loadView(), in the order of the actions.
 */
#include "PeltoMaps/Root/PeltoAlertSheetController.h"

#include "PeltoMaps/Toolkit/PeltoCrownScrolling.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/ScrollView.h"

#include <algorithm>

namespace peltomaps {

using namespace kestros;

std::shared_ptr<PeltoAlertSheetController> PeltoAlertSheetController::alertSheetControllerWithActions(
    std::vector<ui::VUKActionSheetItemPtr> actions, std::string message, int style) {
    return ui::makeViewController<PeltoAlertSheetController>(std::move(actions), std::move(message), style);
}

bool PeltoAlertSheetController::chooseActionAtIndex(size_t index) {
    if (index >= actions_.size()) return false;
    // Keep the item: dismissing may drop the last reference to the sheet.
    auto item = actions_[index];
    // Holds the sheet too, so that dismissing cannot destroy it while this method and the action's
    // handler are still running.
    auto self = shared();
    if (presentingViewController()) dismissViewController(true);
    item->perform();
    return true;
}

std::shared_ptr<ui::ButtonView> PeltoAlertSheetController::actionButtonAtIndex(size_t index) const {
    return index < buttons_.size() ? buttons_[index] : nullptr;
}

void PeltoAlertSheetController::loadView() {
    constexpr double kMargin = 8, kRowHeight = 30, kRowGap = 4;
    auto bounds = ui::Screen::main().bounds();
    double width = bounds.size.width - 2 * kMargin;
    // The message and the rows scroll together: a long warning must not push its OK off screen.
    auto root = ui::ScrollView::create(bounds);
    root->setBackgroundColor(ui::Color::black());
    auto text = ui::Label::create({}, message_);
    text->setNumberOfLines(0);
    text->setTextColor(ui::Color::whiteColor());
    // With no line limit and 10000 points of height to fill, the label reports the height its
    // wrapped text needs at this width.
    auto fitted = text->sizeThatFits({width, 10000});
    text->setFrame({{kMargin, kMargin}, {width, fitted.height}});
    root->addSubview(text);
    double y = kMargin + fitted.height + kMargin;
    buttons_.clear();
    std::weak_ptr<PeltoAlertSheetController> weak =
        std::static_pointer_cast<PeltoAlertSheetController>(shared());
    for (size_t i = 0; i < actions_.size(); ++i) {
        auto button = ui::ButtonView::create({{kMargin, y}, {width, kRowHeight}}, actions_[i]->title());
        button->setBackgroundColor(ui::Color::white(0.2));
        button->addAction([weak, i](ui::ButtonView&) {
            if (auto self = weak.lock()) self->chooseActionAtIndex(i);
        });
        root->addSubview(button);
        buttons_.push_back(button);
        y += kRowHeight + kRowGap;
    }
    // For a message 40 points high and two actions the buttons start at 56 and 90, y ends at 124
    // and the content is 132 high, or the screen's height if that is more.
    root->setContentSize({bounds.size.width, std::max(y + kMargin, bounds.size.height)});
    setView(root);
}

void PeltoAlertSheetController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    if (isViewLoaded()) PeltoListTakeCrown(std::dynamic_pointer_cast<ui::ScrollView>(view()));
}

void PeltoAlertSheetController::viewWillDisappear(bool animated) {
    // Given up before the base class hears of the disappearance, the reverse of the order in
    // viewDidAppear().
    if (isViewLoaded()) PeltoListReleaseCrown(std::dynamic_pointer_cast<ui::ScrollView>(view()));
    ui::ViewController::viewWillDisappear(animated);
}

}  // namespace peltomaps
