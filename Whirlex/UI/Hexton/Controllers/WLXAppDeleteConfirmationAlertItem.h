#pragma once

// The alert that asks whether to delete an app from the icon field: the launcher's warning text
// and two actions, delete and cancel. Deleting ends the app and has the applications registry
// uninstall it, unless it is a system app, gone, or device management forbids removing apps.
// Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "Whirlex/Alerts/WLXAlertManager.h"

namespace whirlex {

class WLXAppDeleteConfirmationAlertItem : public WLXGenericAlertItem,
                                          public std::enable_shared_from_this<WLXAppDeleteConfirmationAlertItem> {
public:
    static constexpr int kActionStyleDefault = 0;
    static constexpr int kActionStyleCancel = 1;
    // What the termination before the uninstall is given.
    static constexpr int64_t kTerminationReason = 5;
    static constexpr const char* kTerminationDescription = "uninstalling app";

    struct Action {
        std::string title;
        int style = kActionStyleDefault;
        std::function<void()> handler;
    };

    WLXAppDeleteConfirmationAlertItem(HDRSHLApplicationPtr application, std::string warningMessage);

    // The message and the actions "DELETE_LABEL" and "CANCEL_LABEL" of the table "General".
    void configureAlert() override;
    const std::vector<Action>& actions() const { return actions_; }
    const HDRSHLApplicationPtr& application() const { return application_; }
    const std::string& warningMessage() const { return warningMessage_; }

    // The delete action (the alert goes away either way).
    void deleteApplication();
    // What deleting does, unless the app may not be removed; the alert stays.
    void uninstallApplication();
    // The cancel action.
    void cancel();

private:
    void dismiss();

    HDRSHLApplicationPtr application_;
    std::string warningMessage_;
    std::vector<Action> actions_;
};

}  // namespace whirlex
