#pragma once

// One accepted connection of the passcode prompt service: at most one prompt at a time, shown as
// an alert, answered once.

#include <memory>
#include <string>

#include "Whirlex/Lock/WLXUIPasscodePromptServer.h"
#include "kestros/ui/PasscodeServices.h"
#include "kestros/wlx/WLXSPasscodePrompt.h"

namespace whirlex {

// The prompt's keypad: the device lock manager checks what is typed.
class WLXUIPasscodePromptPasscodeViewController : public kestros::ui::WUISPasscodeViewController {
public:
    WLXUIPasscodePromptPasscodeViewController() : WUISPasscodeViewController(0) { setReportsVerifiedPasscode(false); }
    bool validatePasscode(const std::string& passcode, kestros::Error* error) override;
};

class WLXUIPasscodePromptConnectionHandler
    : public kestros::wlx::WLXSPasscodePromptServerProtocol,
      public kestros::ui::WUISPasscodeViewControllerDelegate,
      public kestros::ui::WUISPasscodeAlertViewControllerDelegate,
      public std::enable_shared_from_this<WLXUIPasscodePromptConnectionHandler> {
public:
    static std::shared_ptr<WLXUIPasscodePromptConnectionHandler> create(
        kestros::qpc::ObjectConnection::Ptr connection, std::weak_ptr<WLXUIPasscodePromptConnectionHandlerDelegate> delegate);

    // On the connection's queue; the prompt itself on the main queue.
    void presentDimissablePrompt(bool dismissable, Reply reply) override;
    void dismissAlert();
    void cleanup();

    void passcodeViewControllerDidComplete(kestros::ui::WUISPasscodeViewController&, bool success) override;
    void alertViewControllerDidCancel(kestros::ui::WUISPasscodeAlertViewController&) override;

    std::string description() const;
    const std::shared_ptr<kestros::ui::WUISPasscodeAlertViewController>& alertViewController() const { return alert_; }
    const std::shared_ptr<WLXUIPasscodePromptPasscodeViewController>& passcodeController() const { return passcode_; }

private:
    WLXUIPasscodePromptConnectionHandler() = default;
    std::string connectionDescription() const;

    kestros::qpc::ObjectConnection::Ptr connection_;
    std::weak_ptr<WLXUIPasscodePromptConnectionHandlerDelegate> delegate_;
    std::shared_ptr<WLXUIPasscodePromptPasscodeViewController> passcode_;
    std::shared_ptr<kestros::ui::WUISPasscodeAlertViewController> alert_;
    Reply reply_;
};

}  // namespace whirlex
