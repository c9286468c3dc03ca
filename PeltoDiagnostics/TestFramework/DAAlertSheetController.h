#pragma once

// The sheet a test shows to ask whether to cancel it: a message and its items side by side (the
// first on the left). Picking an item takes the sheet away at once and runs the item's action.
// Main queue.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/ui/ActionSheetItem.h"
#include "kestros/ui/AlertSheet.h"

namespace diagnostics {

class DAAlertSheetController : public kestros::ui::VUKActionContentController {
public:
    static std::shared_ptr<DAAlertSheetController> create(std::vector<kestros::ui::VUKActionSheetItemPtr> items,
                                                          std::optional<std::string> title, std::string message,
                                                          int sheetStyle);
    DAAlertSheetController(std::vector<kestros::ui::VUKActionSheetItemPtr> items, std::optional<std::string> title,
                           std::string message, int sheetStyle);

    const std::vector<kestros::ui::VUKActionSheetItemPtr>& items() const { return items_; }
    int sheetStyle() const { return sheetStyle_; }
    // As a tap on the item's button: false when out of range.
    bool selectItemAtIndex(size_t index);
    std::string className() const override { return "DAAlertSheetController"; }

protected:
    kestros::ui::ViewPtr controlsView() override;

private:
    std::vector<kestros::ui::VUKActionSheetItemPtr> items_;
    int sheetStyle_;
    std::shared_ptr<kestros::ui::VUKSideBySideButtonsView> buttons_;
};

}  // namespace diagnostics
