#include "PeltoDiagnostics/TestFramework/DAAlertSheetController.h"

#include "kestros/ui/SideBySideButtonsView.h"

namespace diagnostics {

namespace ui = kestros::ui;

namespace {
constexpr double kButtonsWidth = 148;
}

std::shared_ptr<DAAlertSheetController> DAAlertSheetController::create(std::vector<ui::VUKActionSheetItemPtr> items,
                                                                       std::optional<std::string> title,
                                                                       std::string message, int sheetStyle) {
    return std::make_shared<DAAlertSheetController>(std::move(items), std::move(title), std::move(message), sheetStyle);
}

DAAlertSheetController::DAAlertSheetController(std::vector<ui::VUKActionSheetItemPtr> items,
                                               std::optional<std::string> title, std::string message, int sheetStyle)
    : VUKActionContentController(std::move(title), std::move(message)), items_(std::move(items)),
      sheetStyle_(sheetStyle) {}

bool DAAlertSheetController::selectItemAtIndex(size_t index) {
    if (index >= items_.size() || !items_[index]) return false;
    auto item = items_[index];
    // Gone before the action runs, so that whoever the action wakes sees the screen below it.
    if (presentingViewController()) dismissViewController(false);
    item->perform();
    return true;
}

ui::ViewPtr DAAlertSheetController::controlsView() {
    if (buttons_) return buttons_;
    // The content layout gives the buttons their width.
    buttons_ = ui::VUKSideBySideButtonsView::create(kButtonsWidth);
    std::weak_ptr<DAAlertSheetController> weak =
        std::static_pointer_cast<DAAlertSheetController>(shared_from_this());
    if (!items_.empty() && items_[0]) {
        buttons_->setPrimaryTitle(items_[0]->title());
        buttons_->setPrimaryAction([weak] {
            if (auto self = weak.lock()) self->selectItemAtIndex(0);
        });
    }
    if (items_.size() > 1 && items_[1]) {
        buttons_->setSecondaryTitle(items_[1]->title());
        buttons_->setSecondaryAction([weak] {
            if (auto self = weak.lock()) self->selectItemAtIndex(1);
        });
    }
    return buttons_;
}

}  // namespace diagnostics
