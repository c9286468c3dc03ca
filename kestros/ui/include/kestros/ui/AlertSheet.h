#pragma once

// Alert sheets of the wrist UI framework: a full-screen controller with an optional title and a
// message, and controls below them. The action content controller is the base of such sheets
// (apps add their own sheet-making operations beside it); the side-by-side buttons sheet takes
// a side-by-side buttons view as its controls.

#include <memory>
#include <optional>
#include <string>

#include "kestros/ui/Label.h"
#include "kestros/ui/SideBySideButtonsView.h"
#include "kestros/ui/ViewController.h"

namespace kestros::ui {

class VUKActionContentController : public ViewController {
public:
    static constexpr double kSideMargin = 4;
    static constexpr double kTopMargin = 24;
    static constexpr double kTitleFontSize = 17;
    static constexpr double kMessageFontSize = 15;

    const std::optional<std::string>& alertTitle() const { return title_; }
    const std::string& message() const { return message_; }
    // Whether presenting the sheet takes over the application's status bar (default true).
    bool setsStatusBar() const { return setsStatusBar_; }
    void setShouldSetStatusBar(bool s) { setsStatusBar_ = s; }

    // Built on first use: black, title and message labels, then the controls (if any).
    void loadView() override;
    void viewDidLoad() override;
    std::shared_ptr<Label> titleLabel() { view(); return titleLabel_; }
    std::shared_ptr<Label> messageLabel() { view(); return messageLabel_; }
    std::string className() const override { return "VUKActionContentController"; }

    VUKActionContentController(std::optional<std::string> title, std::string message)
        : title_(std::move(title)), message_(std::move(message)) {}

protected:
    // The view below the message (none by default).
    virtual ViewPtr controlsView() { return nullptr; }
    void layoutContent(View& root);

private:
    std::optional<std::string> title_;
    std::string message_;
    bool setsStatusBar_ = true;
    std::shared_ptr<Label> titleLabel_, messageLabel_;
};

class VUKSideBySideButtonsAlertSheet : public VUKActionContentController {
public:
    static std::shared_ptr<VUKSideBySideButtonsAlertSheet> create(std::optional<std::string> title,
                                                                  std::string message);
    const std::shared_ptr<VUKSideBySideButtonsView>& buttonsView() const { return buttons_; }
    // Replaces the buttons (before or after the view loaded).
    void setButtonsView(std::shared_ptr<VUKSideBySideButtonsView> buttons);
    std::string className() const override { return "VUKSideBySideButtonsAlertSheet"; }

    VUKSideBySideButtonsAlertSheet(std::optional<std::string> title, std::string message)
        : VUKActionContentController(std::move(title), std::move(message)) {}

protected:
    ViewPtr controlsView() override { return buttons_; }

private:
    std::shared_ptr<VUKSideBySideButtonsView> buttons_;
};

}  // namespace kestros::ui
