#pragma once

// The app's alert sheet: a message over one or more actions, presented on the chrome. Choosing an
// action closes the sheet and runs the action's handler. A force press on it shows no menu.
// Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "PeltoMaps/Root/PeltoActionController.h"
#include "kestros/ui/ActionSheetItem.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/ViewController.h"

namespace peltomaps {

class PeltoAlertSheetController : public kestros::ui::ViewController {
public:
    static std::shared_ptr<PeltoAlertSheetController> alertSheetControllerWithActions(
        std::vector<kestros::ui::VUKActionSheetItemPtr> actions, std::string message, int style = 0);

    const std::vector<kestros::ui::VUKActionSheetItemPtr>& actions() const { return actions_; }
    const std::string& message() const { return message_; }
    int style() const { return style_; }

    bool canProvideActionController() const { return false; }
    ActionControllerPtr actionController() { return nullptr; }

    // A tap on the action at index: the sheet is dismissed, then the handler runs. False for an
    // index past the actions.
    bool chooseActionAtIndex(size_t index);

    // The row the wearer taps for the action at index (null before the view loads or past the
    // actions).
    std::shared_ptr<kestros::ui::ButtonView> actionButtonAtIndex(size_t index) const;

    void loadView() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    std::string className() const override { return "PeltoAlertSheetController"; }

    PeltoAlertSheetController(std::vector<kestros::ui::VUKActionSheetItemPtr> actions, std::string message, int style)
        : actions_(std::move(actions)), message_(std::move(message)), style_(style) {}

private:
    std::vector<kestros::ui::VUKActionSheetItemPtr> actions_;
    std::string message_;
    int style_ = 0;
    std::vector<std::shared_ptr<kestros::ui::ButtonView>> buttons_;
};
using PeltoAlertSheetPtr = std::shared_ptr<PeltoAlertSheetController>;

}  // namespace peltomaps
