#pragma once

// The app's root screen and the engine's display. The engine calls the display operations from
// its own threads and the connection manager the network ones from its network queue: every
// screen change moves to the main queue in call order (displayExit and displayDeviceIdentifier
// excepted), and displayUIUpdate holds the engine's thread 1 or 2 s so the wearer can read the
// screen before the next poll. When the view loads, a global queue fetches the server's strings
// (5 s at most), checks the free space against the engine's preferences and starts the engine's
// client loop once. While no test runs the screen is the button monitor's delegate: a crown or
// side-button release is a tap on Close. The layout half lives in PLGViewController+Layout.cpp.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PeltoDiagnostics/Connection/DAConnectionManager.h"
#include "PeltoDiagnostics/Session/DADeviceProtocol.h"
#include "PeltoDiagnostics/TestFramework/DAHIDButtonEventMonitor.h"
#include "kestros/plist/Value.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/LayoutConstraint.h"
#include "kestros/ui/NavigationController.h"
#include "kestros/ui/ScrollView.h"
#include "kestros/ui/View.h"
#include "kestros/ui/ViewController.h"

namespace diagnostics {

class PLGAppDelegate;
class PLGMainView;
class PLGContentUnavailableView;
class DADeviceIdentifierView;

// currentViewControllerState: what "Close" does.
inline constexpr uint64_t kPLGViewControllerStateLoaded = 0;   // leaving exits
inline constexpr uint64_t kPLGViewControllerStateRunning = 1;  // leaving unenrols first
inline constexpr uint64_t kPLGViewControllerStateEnded = 2;    // leaving exits

// The session's end calls of the app delegate; by default those of the shared application's
// PLGAppDelegate (none without one), tests put their own.
struct PLGAppDelegateCalls {
    std::function<void()> exitApplication;
    std::function<void()> handleCloseApplicationEvent;
    std::function<void()> disablePreventTaskSuspendAssertion;
    std::function<void()> renewBacklightAssertion;
};

class PLGViewController : public kestros::ui::ViewController,
                          public DADisplayProtocol,
                          public DADisplayNetworkRequiredDelegate,
                          public DAHIDButtonEventDelegate {
public:
    // init: takes the shared application's delegate, an empty history, client loop not started.
    static std::shared_ptr<PLGViewController> create();
    ~PLGViewController() override;
    std::string className() const override { return "PLGViewController"; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    // Free space and the session's start.
    void displayOutOfSpace();
    void hideOutOfSpace();
    void updateViewsIfSpaceAvailable();
    bool checkIfFreeSpaceAvailable();
    // The engine's space preferences (DAPreferences.h): a text is read by its leading integer, a
    // number as an unsigned one, anything else gives the default; a negative value counts as 0.
    static uint64_t getFreeSystemSpaceThreshold();
    static uint64_t getFreeUserSpaceThreshold();
    void startClientLoop();

    // DADisplayProtocol
    void displayWaiting() override;
    void displayUIUpdate(const kestros::plist::Value& data, const kestros::plist::Value& progress) override;
    void displayArchived() override;
    void displayUnenroll() override;
    void displayFailure(const std::optional<std::string>& text) override;
    void displayExit() override;
    void displayProgress(const kestros::plist::Value& progress) override;
    bool setDeviceIdentifierVisible(bool visible, std::optional<DAError>* error) override;
    bool displayDeviceIdentifier(const std::string& text, std::optional<DAError>* error) override;
    std::shared_ptr<kestros::ui::NavigationController> primaryNavigationController() override;
    void setPrimaryNavigationController(std::shared_ptr<kestros::ui::NavigationController> controller) override;

    // DADisplayNetworkRequiredDelegate
    void displayNetworkRequired() override;
    void hideNetworkRequired() override;
    void displayWiFiRequired() override;
    void hideWiFiRequired() override;

    // DAHIDButtonEventDelegate: 1 (crown released) and 3 (side button released) tap Close.
    void buttonEventMonitorDidReceiveButtonEvent(DAHIDButtonEventMonitor& monitor, int64_t event) override;

    // The buttons' actions.
    void closeTapped();
    void doneTapped();
    void historyTapped();

    // Main-thread bodies and the common screen steps.
    void _displayWaiting();
    void _displayProgress(const kestros::plist::Value& progress);
    void hideEverything();
    void showCloseButtonWithDone(bool done);
    void showActivityIndicator();
    void showImageViewWithImageName(const std::string& name);
    void scrollToHistoryButton();
    static bool isDeviceCompact();

    // Layout (PLGViewController+Layout.cpp).
    void setupView();
    void updateViewConstraints();
    void adjustConstraintsIfLabelWrapsToThreeLines();
    void adjustDeviceIdentifierConstraintsWithMainViewToDeviceIdentifierConstant(double constant);
    void showContentUnavailableView(const std::shared_ptr<PLGContentUnavailableView>& view,
                                    const kestros::ui::LayoutConstraintPtr& topConstaint,
                                    const kestros::ui::LayoutConstraintPtr& closeButtonConstraint);
    void hideContentUnavailableView(const std::shared_ptr<PLGContentUnavailableView>& view);

    // Seams for tests: the strings download (default: the connection manager's), the client
    // loops' start (default: the shared device manager's), the delegate's calls.
    void setStringsDownloader(std::function<void()> downloader);
    void setClientLoopStarter(std::function<void()> starter);
    void setAppDelegateCalls(PLGAppDelegateCalls calls);

    // State (any thread).
    uint64_t currentViewControllerState() const { return state_.load(); }
    bool clientLoopStarted() const { return clientLoopStarted_.load(); }
    // {"suiteName", "time"} per suite started, oldest first.
    std::vector<kestros::plist::Value> history() const;

    // The views (main queue).
    const std::shared_ptr<kestros::ui::ScrollView>& scrollView() const { return scrollView_; }
    const std::shared_ptr<PLGMainView>& mainView() const { return mainView_; }
    const std::shared_ptr<kestros::ui::ButtonView>& closeButton() const { return closeButton_; }
    const std::shared_ptr<kestros::ui::ButtonView>& historyButton() const { return historyButton_; }
    const std::shared_ptr<PLGContentUnavailableView>& noFreeSpaceView() const { return noFreeSpaceView_; }
    const std::shared_ptr<PLGContentUnavailableView>& failureView() const { return failureView_; }
    const std::shared_ptr<PLGContentUnavailableView>& networkRequiredView() const { return networkRequiredView_; }
    const std::shared_ptr<PLGContentUnavailableView>& wifiRequiredView() const { return wifiRequiredView_; }
    const std::shared_ptr<kestros::ui::ImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<DADeviceIdentifierView>& deviceIdentifier() const { return deviceIdentifier_; }
    const kestros::ui::ViewPtr& deviceIdentifierContainer() const { return deviceIdentifierContainer_; }
    // Whether Close currently reads "Done" (its action is doneTapped).
    bool closeButtonIsDone() const { return closeIsDone_; }
    // The Close sheet while it is up.
    kestros::ui::ViewControllerPtr closeSheet() const { return closeSheet_.lock(); }

    // The constraints the layout adjusts.
    kestros::ui::LayoutConstraintPtr viewToMainViewConstraint;
    kestros::ui::LayoutConstraintPtr mainViewToDeviceIdentifierContainerConstraint;
    kestros::ui::LayoutConstraintPtr closeButtonToDeviceIdentifierContainerConstraint;
    kestros::ui::LayoutConstraintPtr deviceIdentifierContainerHeightConstraint;
    kestros::ui::LayoutConstraintPtr topToNoFreeSpaceViewConstraint;
    kestros::ui::LayoutConstraintPtr topToFailureViewConstraint;
    kestros::ui::LayoutConstraintPtr topToNetworkRequiredViewConstraint;
    kestros::ui::LayoutConstraintPtr topToWifiRequiredViewConstraint;
    kestros::ui::LayoutConstraintPtr noFreeSpaceViewToDeviceIdentifierConstraint;
    kestros::ui::LayoutConstraintPtr failureViewToDeviceIdentifierConstraint;
    kestros::ui::LayoutConstraintPtr networkRequiredViewToDeviceIdentifierConstraint;
    kestros::ui::LayoutConstraintPtr wifiRequiredViewToDeviceIdentifierConstraint;

private:
    PLGViewController() = default;
    void onMain(std::function<void(PLGViewController&)> work);
    void showStatus(const std::string& key);
    void showMessageView(const std::shared_ptr<PLGContentUnavailableView>& view, const std::string& title,
                         const std::string& message, const kestros::ui::LayoutConstraintPtr& top,
                         const kestros::ui::LayoutConstraintPtr& closeButtonConstraint);
    void removeImageView();
    void hideContentUnavailableViewNow(const std::shared_ptr<PLGContentUnavailableView>& view);
    PLGAppDelegateCalls appDelegateCalls() const;

    std::atomic<uint64_t> state_{kPLGViewControllerStateLoaded};
    std::atomic<bool> clientLoopStarted_{false};
    mutable std::mutex mutex_;
    std::vector<kestros::plist::Value> history_;
    std::weak_ptr<kestros::ui::NavigationController> navigationController_;
    std::weak_ptr<PLGAppDelegate> appDelegate_;
    std::optional<PLGAppDelegateCalls> appDelegateCalls_;
    std::function<void()> stringsDownloader_;
    std::function<void()> clientLoopStarter_;
    bool buttonsRegistered_ = false;
    bool closeIsDone_ = false;
    std::weak_ptr<kestros::ui::ViewController> closeSheet_;

    std::shared_ptr<kestros::ui::ScrollView> scrollView_;
    std::shared_ptr<PLGMainView> mainView_;
    std::shared_ptr<kestros::ui::ButtonView> closeButton_;
    std::shared_ptr<kestros::ui::ButtonView> historyButton_;
    std::shared_ptr<PLGContentUnavailableView> noFreeSpaceView_, failureView_, networkRequiredView_, wifiRequiredView_;
    std::shared_ptr<kestros::ui::ImageView> imageView_;
    std::vector<kestros::ui::LayoutConstraintPtr> imageViewConstraints_;
    // The unnamed constraints of the last constraint pass (each pass makes them anew).
    std::vector<kestros::ui::LayoutConstraintPtr> passConstraints_;
    std::shared_ptr<DADeviceIdentifierView> deviceIdentifier_;
    kestros::ui::ViewPtr deviceIdentifierContainer_;
};
using PLGViewControllerPtr = std::shared_ptr<PLGViewController>;

}  // namespace diagnostics
