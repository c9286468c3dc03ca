#include "Whirlex/UI/Hexton/Controllers/WLXAppDeleteConfirmationAlertItem.h"

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "Whirlex/UI/Hexton/Models/WLXLauncherLogging.h"
#include "Whirlex/UI/Hexton/Views/WLXUIApplicationIconView.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace {

// The shell's text for a key of its "General" table; the key itself when the table lacks it.
std::string generalString(const char* key) {
    auto b = kestros::bundle::Bundle::main();
    return b ? b->localizedString(key, {}, "General") : std::string(key);
}

}  // namespace

WLXAppDeleteConfirmationAlertItem::WLXAppDeleteConfirmationAlertItem(HDRSHLApplicationPtr application,
                                                                     std::string warningMessage)
    : application_(std::move(application)), warningMessage_(std::move(warningMessage)) {}

void WLXAppDeleteConfirmationAlertItem::configureAlert() {
    alert()->setTitle({});
    alert()->setMessage(warningMessage_);
    std::weak_ptr<WLXAppDeleteConfirmationAlertItem> weak = weak_from_this();
    // The sheet's rows: the generic alert takes itself down after either.
    alert()->addAction(WLXUIAlertAction::actionWithTitle(generalString("DELETE_LABEL"), kActionStyleDefault,
                                                         [weak](WLXUIAlertAction&) {
                                                             if (auto self = weak.lock()) self->uninstallApplication();
                                                         }));
    alert()->addAction(WLXUIAlertAction::actionWithTitle(generalString("CANCEL_LABEL"), kActionStyleCancel,
                                                         [](WLXUIAlertAction&) {}));
    actions_.clear();
    actions_.push_back({generalString("DELETE_LABEL"), kActionStyleDefault, [weak] {
                            if (auto self = weak.lock()) self->deleteApplication();
                        }});
    actions_.push_back({generalString("CANCEL_LABEL"), kActionStyleCancel, [weak] {
                            if (auto self = weak.lock()) self->cancel();
                        }});
}

void WLXAppDeleteConfirmationAlertItem::deleteApplication() {
    // Keeps this item alive while the alert that holds it goes away.
    auto self = weak_from_this().lock();
    dismiss();
    uninstallApplication();
}

void WLXAppDeleteConfirmationAlertItem::uninstallApplication() {
    if (!application_ || application_->isSystemApplication()) {
        WLXLOG(kWLXLauncherArrangementLogCategory, 5, "not deleting {}: a system app or no app",
               application_ ? application_->bundleIdentifier() : std::string("(null)"));
        return;
    }
    if (WLXAppRemovalRestriction::effectiveValue() == WLXAppRemovalRestriction::kExplicitlyNo) {
        WLXLOG(kWLXLauncherArrangementLogCategory, 5, "not deleting {}: device management forbids removing apps",
               application_->bundleIdentifier());
        return;
    }
    application_->prepareForUninstallation();
    if (auto ws = HDRSHLMainWorkspace::sharedInstance())
        ws->terminateApplication(application_, kTerminationReason, false, std::string(kTerminationDescription));
    HDRSHLApplicationsManager::sharedInstance().uninstallApplication(application_);
}

void WLXAppDeleteConfirmationAlertItem::cancel() { dismiss(); }

void WLXAppDeleteConfirmationAlertItem::dismiss() {
    auto self = weak_from_this().lock();
    if (self && WLXAlertManager::exists()) WLXAlertManager::sharedInstance()->deactivateAlertItem(self, true);
}

}  // namespace whirlex
