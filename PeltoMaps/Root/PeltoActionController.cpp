/*
 * Shows a group of actions as a black full-screen menu and carries a tap through to the chosen
 * action's handler. loadView() stacks one row per action below the status bar, and each row's tap
 * block keeps just an index, which chooseActionAtIndex() checks and resolves against the group.
 * The same index ties an action to its image. Whoever presents the menu calls willAppear() first,
 * so that the weakly held delegate can prepare.
 */
#include "PeltoMaps/Root/PeltoActionController.h"

#include <algorithm>

#include "PeltoMaps/Root/PeltoStatusBarAnimationController.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"

namespace peltomaps {

using namespace kestros;

std::shared_ptr<ActionGroup> ActionGroup::actionGroupWithActions(std::vector<ui::VUKActionSheetItemPtr> actions,
                                                                 int style, std::vector<ui::ImagePtr> images) {
    auto group = std::make_shared<ActionGroup>();
    group->actions_ = std::move(actions);
    group->images_ = std::move(images);
    group->style_ = style;
    return group;
}

std::shared_ptr<ActionController> ActionController::create(ActionGroupPtr group,
                                                           std::weak_ptr<ActionControllerDelegate> delegate) {
    return ui::makeViewController<ActionController>(std::move(group), std::move(delegate));
}

namespace {
std::weak_ptr<ui::QUASSTapGestureRecognizer>& sharedQuassTap() {
    // Weak, so the static does not keep the recogniser alive: once its owner lets go,
    // quassTapGestureRecognizer() returns null.
    static std::weak_ptr<ui::QUASSTapGestureRecognizer> recognizer;
    return recognizer;
}
}  // namespace

std::shared_ptr<ui::QUASSTapGestureRecognizer> ActionController::quassTapGestureRecognizer() {
    return sharedQuassTap().lock();
}

void ActionController::setQuassTapGestureRecognizer(const std::shared_ptr<ui::QUASSTapGestureRecognizer>& recognizer) {
    sharedQuassTap() = recognizer;
}

void ActionController::willAppear() {
    if (auto d = delegate()) d->actionControllerWillAppear(*this);
}

bool ActionController::chooseActionAtIndex(size_t index) {
    if (!group_ || index >= group_->actions().size()) return false;
    // A copy of the shared pointer, because dismissing may free this controller and its group;
    // perform() then still runs on a live item.
    auto item = group_->actions()[index];
    if (presentingViewController()) dismissViewController(false);
    item->perform();
    return true;
}

void ActionController::loadView() {
    auto root = ui::View::create(ui::Screen::main().bounds());
    root->setBackgroundColor(ui::Color::black());
    const double width = root->bounds().size.width;
    // The controller owns the view, the rows and so their recognisers; a strong capture in the
    // blocks would close a cycle and keep the menu alive.
    std::weak_ptr<ActionController> weak = std::static_pointer_cast<ActionController>(shared_from_this());
    rows_.clear();
    // A tap beside the rows closes the menu without choosing.
    auto backdrop = ui::View::create(root->bounds());
    auto dismissTap = std::make_shared<ui::TapGestureRecognizer>();
    dismissTap->addTarget([weak](ui::GestureRecognizer& g) {
        if (g.state() != ui::kGestureRecognized) return;
        auto self = weak.lock();
        if (self && self->presentingViewController()) self->dismissViewController(true);
    });
    backdrop->addGestureRecognizer(dismissTap);
    // Added before the rows, so they lie above it and take the taps that land on them.
    root->addSubview(backdrop);
    if (group_) {
        // Below the status bar's strip, which over the menu stays the status bar's.
        double y = PeltoStatusBarHeight();
        for (size_t i = 0; i < group_->actions().size(); ++i) {
            const auto& item = group_->actions()[i];
            auto row = ui::View::create(ui::Rect{0, y, width, kRowHeight});
            row->setAccessibilityLabel(item->title());
            double x = 8;
            // An image moves the title along: it sits 6 points down, (36 - 24) / 2, and the label
            // then starts at 8 + 24 + 8 = 40, against 8 without one.
            if (auto image = group_->imageAtIndex(i)) {
                auto imageView = ui::ImageView::create(image);
                imageView->setFrame(ui::Rect{x, (kRowHeight - kImageSize) / 2, kImageSize, kImageSize});
                imageView->setTintColor(ui::Color::whiteColor());
                row->addSubview(imageView);
                x += kImageSize + 8;
            }
            auto label = ui::Label::create(ui::Rect{x, 0, std::max(0.0, width - x), kRowHeight}, item->title());
            row->addSubview(label);
            auto tap = std::make_shared<ui::TapGestureRecognizer>();
            tap->addTarget([weak, i](ui::GestureRecognizer& g) {
                if (g.state() != ui::kGestureRecognized) return;
                if (auto self = weak.lock()) self->chooseActionAtIndex(i);
            });
            row->addGestureRecognizer(tap);
            root->addSubview(row);
            rows_.push_back(row);
            y += kRowHeight;
        }
    }
    setView(root);
}

}  // namespace peltomaps
