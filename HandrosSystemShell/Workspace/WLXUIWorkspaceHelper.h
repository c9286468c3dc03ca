#pragma once

// The workspace's UI delegate: every activation, shell activation, suspension and exit clean-up
// becomes a navigation of the shell's screen, so that what the wearer sees moves with the
// application's lifecycle, and activations are announced to the UI. Main queue.

#include <cstdint>
#include <memory>

#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "kestros/scene/Transaction.h"

inline constexpr const char* kWLXApplicationWillSuspendNotification = "WLXApplicationWillSuspendNotification";
inline constexpr const char* kWLXApplicationDidActivateNotification = "WLXApplicationDidActivateNotification";
// User info of the did-activate notice: the activation's description (the transaction itself is
// the notice's object).
inline constexpr const char* kWLXUIWorkspaceHelperTransaction = "kWLXUIWorkspaceHelperTransaction";

class WLXUIWorkspaceHelper : public HDRSHLWorkspaceUIDelegate,
                             public kestros::scene::TransactionObserver,
                             public std::enable_shared_from_this<WLXUIWorkspaceHelper> {
public:
    // Animated while the backlight reports the screen on.
    static bool wantsAnimatedNavigationRequests();

    kestros::scene::TransactionPtr transactionForActivateAppTransaction(const std::shared_ptr<HDRSHLActivateAppTransaction>&) override;
    kestros::scene::TransactionPtr transactionForActivateShellTransaction(const std::shared_ptr<HDRSHLActivateShellTransaction>&) override;
    kestros::scene::TransactionPtr transactionForSuspendAppTransaction(const std::shared_ptr<HDRSHLSuspendAppTransaction>&) override;
    kestros::scene::TransactionPtr transactionForAppExitedTransaction(const std::shared_ptr<HDRSHLAppExitedTransaction>&) override;
    void workspaceWillActivateApplication(HDRSHLWorkspace&, const HDRSHLApplicationPtr&, kestros::scene::Transaction&,
                                          bool suspended) override;
    void workspaceWillActivateSystemApplicationWithTransaction(HDRSHLWorkspace&, kestros::scene::Transaction&) override;
    void transactionDidComplete(kestros::scene::Transaction& transaction) override;
};
