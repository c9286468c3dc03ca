#pragma once

// The app's root screen: it shows the engine's states (waiting, server-driven screens, progress,
// archived, failure, network required), starts the session once its strings table is fetched and
// free space suffices, carries the navigation controller test screens are pushed on, and closes
// the app on a release of the crown or the side button. The engine calls the display operations
// on its own threads: each returns at once and does its screen work on the main queue, except
// displayUIUpdate's sleeps, which hold the engine's thread (delaying the next poll).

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
#include "kestros/scene/ProcessAssertion.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/NavigationController.h"
#include "kestros/ui/View.h"
#include "kestros/ui/ViewController.h"

namespace diagnostics {

class DADeviceManager;

// The root screen's states: 1 working (waiting, server screens), 2 closing (done or failed).
inline constexpr int64_t kPLGScreenStateWorking = 1;
inline constexpr int64_t kPLGScreenStateClosing = 2;

class PLGViewController : public kestros::ui::ViewController,
                          public DADisplayProtocol,
                          public DADisplayNetworkRequiredDelegate,
                          public DAHIDButtonEventDelegate {
public:
    static std::shared_ptr<PLGViewController> create();
    ~PLGViewController() override;
    std::string className() const override { return "PLGViewController"; }

    void loadView() override;
    // The waiting screen; then, on the global queue, the strings table and the free-space check,
    // which starts the session.
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

    // Once per screen: starts every registered device's session.
    void startClientLoop();
    // True when the free space of the system and the user's data suffices; starts the session then.
    bool checkFreeSpaceAndStart();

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

    // DADisplayNetworkRequiredDelegate: the network screens.
    void displayNetworkRequired() override;
    void hideNetworkRequired() override;
    void displayWiFiRequired() override;
    void hideWiFiRequired() override;

    // DAHIDButtonEventDelegate (0 crown down, 1 crown up, 2 side down, 3 side up): a release taps
    // the close button. Registered for both buttons while the screen exists.
    void buttonEventMonitorDidReceiveButtonEvent(DAHIDButtonEventMonitor& monitor, int64_t event) override;
    // The close button's action: the app closes (unenrolling its devices).
    void closeButtonTapped();
    void setCloseHandler(std::function<void()> handler);

    // The seams of the start-up, for tests: the strings download (null: the connection
    // manager's) and the free-space reading (null: the device's).
    void setStringsDownloader(std::function<void()> downloader);
    void setFreeSpaceReader(std::function<bool()> reader);
    // The device manager whose sessions start (null: the shared one).
    void setDeviceManager(DADeviceManager* manager);

    // What the screen shows (main queue).
    int64_t screenState() const { return screenState_.load(); }
    std::string statusText() const;
    bool statusVisible() const;
    bool activityIndicatorVisible() const;
    bool closeButtonVisible() const;
    bool closeButtonIsDone() const;
    bool progressVisible() const;
    std::string progressText() const;
    double progressPercent() const;
    bool failureVisible() const;
    std::string failureTitle() const;
    std::string failureMessage() const;
    bool networkRequiredVisible() const;
    bool wifiRequiredVisible() const;
    std::string networkTitle() const;
    std::string networkMessage() const;
    bool deviceIdentifierVisible() const;
    std::string deviceIdentifierText() const;
    std::optional<std::string> shownImageName() const;
    int64_t checkAnimationsPlayed() const { return checkAnimations_.load(); }
    bool clientLoopStarted() const { return clientLoopStarted_.load(); }
    // The app holds a task-suspension prevention (a process assertion on its bundle) from the
    // view's load until the archived, unenrol or failure screen gives it up: the session goes on
    // polling while the app is not in front.
    bool preventsTaskSuspension() const { return preventsSuspension_.load(); }
    // The suites the server announced: {"suiteName", "time"}.
    std::vector<kestros::plist::Value> history() const;

private:
    PLGViewController() = default;
    friend struct PLGViewControllerAccess;
    void onMain(std::function<void(PLGViewController&)> work);
    void hideAllViews();
    void showStatus(const std::string& key);
    void playCheckAnimation();
    void takeSuspensionPrevention();
    void giveUpSuspensionPrevention();

    std::atomic<int64_t> screenState_{0};
    std::atomic<bool> clientLoopStarted_{false};
    std::atomic<bool> preventsSuspension_{false};
    mutable std::mutex mutex_;
    std::shared_ptr<kestros::scene::ProcessAssertion> suspensionAssertion_;
    std::weak_ptr<kestros::ui::NavigationController> navigationController_;
    std::vector<kestros::plist::Value> history_;
    std::optional<std::string> imageName_;
    std::atomic<int64_t> checkAnimations_{0};
    double progressPercent_ = 0;
    std::function<void()> closeHandler_;
    std::function<void()> stringsDownloader_;
    std::function<bool()> freeSpaceReader_;
    DADeviceManager* deviceManager_ = nullptr;

    kestros::ui::ViewPtr root_;
    std::shared_ptr<kestros::ui::Label> statusLabel_;
    std::shared_ptr<kestros::ui::Label> deviceIdentifierLabel_;
    std::shared_ptr<kestros::ui::ButtonView> closeButton_;
    kestros::ui::ViewPtr activityIndicator_;
    std::shared_ptr<kestros::ui::Label> progressLabel_;
    kestros::ui::ViewPtr failureView_;
    std::shared_ptr<kestros::ui::Label> failureTitle_;
    std::shared_ptr<kestros::ui::Label> failureMessage_;
    kestros::ui::ViewPtr networkView_;
    std::shared_ptr<kestros::ui::Label> networkTitle_;
    std::shared_ptr<kestros::ui::Label> networkMessage_;
    kestros::ui::ViewPtr wifiView_;
    std::shared_ptr<kestros::ui::Label> wifiTitle_;
    std::shared_ptr<kestros::ui::Label> wifiMessage_;
    kestros::ui::ViewPtr imageView_;
    kestros::ui::ViewPtr historyButton_;
    bool closeIsDone_ = false;
    bool buttonsRegistered_ = false;
};
using PLGViewControllerPtr = std::shared_ptr<PLGViewController>;

}  // namespace diagnostics
