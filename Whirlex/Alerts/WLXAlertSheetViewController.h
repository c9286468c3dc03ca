#pragma once

// An action sheet: a title, a message and one button per action, slid up from the bottom of its
// view and down again. Choosing an action runs its handler; the sheet itself stays until it is
// dismissed. Main thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/ui/ViewController.h"

namespace whirlex {

class WLXUIAlertAction {
public:
    using Handler = std::function<void(WLXUIAlertAction&)>;
    static std::shared_ptr<WLXUIAlertAction> actionWithTitle(std::string title, int64_t style, Handler handler);

    const std::string& title() const { return title_; }
    int64_t style() const { return style_; }
    // Runs the handler (nothing without one).
    void perform();

private:
    std::string title_;
    int64_t style_ = 0;
    Handler handler_;
};
using WLXUIAlertActionPtr = std::shared_ptr<WLXUIAlertAction>;

class WLXAlertSheetViewController : public kestros::ui::ViewController {
public:
    static constexpr double kAnimationSeconds = 0.3;

    static std::shared_ptr<WLXAlertSheetViewController> alertSheetControllerWithActions(
        std::vector<WLXUIAlertActionPtr> actions, std::string title, std::string message);

    const std::vector<WLXUIAlertActionPtr>& actions() const { return actions_; }
    const std::string& sheetTitle() const { return sheetTitle_; }
    const std::string& message() const { return message_; }
    // The button of the action at that index, once the view is loaded.
    kestros::ui::ViewPtr buttonForActionAtIndex(size_t index) const;

    // The completion runs on the main queue when the animation has ended.
    void animatePresentationWithCompletion(std::function<void()> completion);
    void animateDismissalWithCompletion(std::function<void()> completion);

    void loadView() override;
    std::string className() const override { return "WLXAlertSheetViewController"; }

private:
    void animateSheet(bool in, std::function<void()> completion);

    std::vector<WLXUIAlertActionPtr> actions_;
    std::string sheetTitle_, message_;
    kestros::ui::ViewPtr sheet_;
    std::vector<kestros::ui::ViewPtr> buttons_;
};

}  // namespace whirlex
