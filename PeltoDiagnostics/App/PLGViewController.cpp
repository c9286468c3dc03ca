#include "PeltoDiagnostics/App/PLGViewController.h"

#include <filesystem>
#include <system_error>

#include "PeltoDiagnostics/Connection/DAConnectionManager.h"
#include "PeltoDiagnostics/Session/DADeviceManager.h"
#include "PeltoDiagnostics/Support/DAFileUtilities.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAPreferences.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/ui/Screen.h"
#include "kestros/time/Clock.h"

namespace diagnostics {

using kestros::plist::Value;
namespace ui = kestros::ui;

namespace {

// Everything is laid out by hand in the screen's bounds.
double screenWidth() { return ui::Screen::main().bounds().size.width; }
double screenHeight() { return ui::Screen::main().bounds().size.height; }

// Holds the calling thread on the process clock (the engine's thread, never the main one).
void holdEngineThread(double seconds) {
    kestros::dispatch::Semaphore never(0);
    never.wait(std::chrono::duration_cast<kestros::dispatch::Duration>(std::chrono::duration<double>(seconds)));
}

std::shared_ptr<ui::Label> makeLabel(const ui::Rect& frame) {
    auto label = ui::Label::create(frame);
    label->setTextAlignment(ui::TextAlignment::Center);
    return label;
}

// The free space of the file system that holds a device path (resolved under the device root).
std::optional<uint64_t> freeSpace(std::string_view devicePath) {
    std::error_code ec;
    auto path = DADevicePath(devicePath);
    while (!path.empty() && !std::filesystem::exists(path, ec)) path = path.parent_path();
    const auto info = std::filesystem::space(path, ec);
    if (ec) return std::nullopt;
    return info.available;
}

}  // namespace

std::shared_ptr<PLGViewController> PLGViewController::create() {
    return std::shared_ptr<PLGViewController>(new PLGViewController());
}

PLGViewController::~PLGViewController() {
    if (buttonsRegistered_) DAHIDButtonEventMonitor::sharedInstance()->resignActiveHIDButtonEventDelegate(this);
}

void PLGViewController::loadView() {
    const double kWidth = screenWidth();
    const double kHeight = screenHeight();
    root_ = ui::View::create({{0, 0}, {kWidth, kHeight}});
    root_->setBackgroundColor(ui::Color{0, 0, 0, 1});
    statusLabel_ = makeLabel({{8, 28}, {kWidth - 16, 60}});
    deviceIdentifierLabel_ = makeLabel({{8, 4}, {kWidth - 16, 20}});
    deviceIdentifierLabel_->setHidden(true);
    closeButton_ = ui::ButtonView::create({{8, kHeight - 40}, {kWidth - 16, 32}}, DALocalizedString("CLOSE"));
    std::weak_ptr<PLGViewController> weak = std::static_pointer_cast<PLGViewController>(shared());
    closeButton_->addAction([weak](ui::ButtonView&) {
        if (auto self = weak.lock()) self->closeButtonTapped();
    });
    activityIndicator_ = ui::View::create({{kWidth / 2 - 10, 96}, {20, 20}});
    activityIndicator_->setCornerRadius(10);
    activityIndicator_->setBackgroundColor(ui::Color{0.6, 0.6, 0.6, 1});
    progressLabel_ = makeLabel({{8, 96}, {kWidth - 16, 24}});
    failureView_ = ui::View::create({{0, 20}, {kWidth, kHeight - 64}});
    failureTitle_ = makeLabel({{8, 0}, {kWidth - 16, 30}});
    failureMessage_ = makeLabel({{8, 34}, {kWidth - 16, kHeight - 100}});
    failureView_->addSubview(failureTitle_);
    failureView_->addSubview(failureMessage_);
    networkView_ = ui::View::create({{0, 20}, {kWidth, kHeight - 64}});
    networkTitle_ = makeLabel({{8, 0}, {kWidth - 16, 30}});
    networkMessage_ = makeLabel({{8, 34}, {kWidth - 16, kHeight - 100}});
    networkView_->addSubview(networkTitle_);
    networkView_->addSubview(networkMessage_);
    networkView_->setBackgroundColor(ui::Color{0, 0, 0, 1});
    wifiView_ = ui::View::create({{0, 20}, {kWidth, kHeight - 64}});
    wifiTitle_ = makeLabel({{8, 0}, {kWidth - 16, 30}});
    wifiMessage_ = makeLabel({{8, 34}, {kWidth - 16, kHeight - 100}});
    wifiView_->addSubview(wifiTitle_);
    wifiView_->addSubview(wifiMessage_);
    wifiView_->setBackgroundColor(ui::Color{0, 0, 0, 1});
    imageView_ = ui::View::create({{0, 20}, {kWidth, kHeight - 64}});
    historyButton_ = ui::View::create({{8, kHeight + 8}, {kWidth - 16, 32}});
    for (const ui::ViewPtr& v : std::initializer_list<ui::ViewPtr>{statusLabel_, deviceIdentifierLabel_, activityIndicator_,
                                                                   progressLabel_, failureView_, imageView_, historyButton_,
                                                                   closeButton_, networkView_, wifiView_})
        root_->addSubview(v);
    networkView_->setHidden(true);
    wifiView_->setHidden(true);
    hideAllViews();
    setView(root_);
}

void PLGViewController::viewDidLoad() {
    if (auto nav = navigationController()) setPrimaryNavigationController(nav);
    auto buttons = DAHIDButtonEventMonitor::sharedInstance();
    buttons->setHIDButtonEventDelegate(std::static_pointer_cast<PLGViewController>(shared()), kDAHIDButtonsBoth);
    buttonsRegistered_ = true;
    buttons->startMonitoring();
    takeSuspensionPrevention();
    displayWaiting();
    std::weak_ptr<PLGViewController> weak = std::static_pointer_cast<PLGViewController>(shared());
    // The server's strings come before the session, so its first screens are in its words.
    kestros::dispatch::Queue::global(kestros::dispatch::Priority::Default)->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::function<void()> download;
        {
            std::lock_guard lock(self->mutex_);
            download = self->stringsDownloader_;
        }
        if (download) download();
        else DAConnectionManager::sharedInstance()->downloadLocalizationBundle();
        self->checkFreeSpaceAndStart();
    });
}

void PLGViewController::viewWillDisappear(bool) {}

bool PLGViewController::checkFreeSpaceAndStart() {
    std::function<bool()> reader;
    {
        std::lock_guard lock(mutex_);
        reader = freeSpaceReader_;
    }
    bool enough;
    if (reader) {
        enough = reader();
    } else {
        const auto system = freeSpace("/");
        const auto user = freeSpace("/var/mobile");
        enough = system && user && *system >= DAPreferenceMinimumFreeSystemSpace() &&
                 *user >= DAPreferenceMinimumFreeUserSpace();
    }
    if (!enough) {
        DALog(kDALogError, "[SPACE] Not enough free space to run diagnostics");
        displayFailure(DALocalizedString("NOT_ENOUGH_FREE_SPACE"));
        return false;
    }
    startClientLoop();
    return true;
}

void PLGViewController::startClientLoop() {
    if (clientLoopStarted_.exchange(true)) return;
    DADeviceManager* manager;
    {
        std::lock_guard lock(mutex_);
        manager = deviceManager_;
    }
    (manager ? *manager : DADeviceManager::sharedInstance()).startClientStatusLoopsForAllDevices();
}

void PLGViewController::setStringsDownloader(std::function<void()> downloader) {
    std::lock_guard lock(mutex_);
    stringsDownloader_ = std::move(downloader);
}
void PLGViewController::setFreeSpaceReader(std::function<bool()> reader) {
    std::lock_guard lock(mutex_);
    freeSpaceReader_ = std::move(reader);
}
void PLGViewController::setDeviceManager(DADeviceManager* manager) {
    std::lock_guard lock(mutex_);
    deviceManager_ = manager;
}
void PLGViewController::setCloseHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    closeHandler_ = std::move(handler);
}

void PLGViewController::onMain(std::function<void(PLGViewController&)> work) {
    std::weak_ptr<PLGViewController> weak = std::static_pointer_cast<PLGViewController>(shared());
    kestros::dispatch::Queue::main()->async([weak, work = std::move(work)] {
        auto self = weak.lock();
        if (!self) return;
        self->view();
        work(*self);
    });
}

void PLGViewController::hideAllViews() {
    for (const ui::ViewPtr& v : std::initializer_list<ui::ViewPtr>{statusLabel_, activityIndicator_, progressLabel_,
                                                                   failureView_, imageView_, closeButton_})
        if (v) v->setHidden(true);
    std::lock_guard lock(mutex_);
    imageName_.reset();
}

void PLGViewController::showStatus(const std::string& key) {
    statusLabel_->setText(DALocalizedString(key));
    statusLabel_->setHidden(false);
}

void PLGViewController::playCheckAnimation() {
    ++checkAnimations_;
}

void PLGViewController::displayWaiting() {
    screenState_ = kPLGScreenStateWorking;
    onMain([](PLGViewController& s) {
        s.hideAllViews();
        s.closeIsDone_ = false;
        s.closeButton_->setTitle(DALocalizedString("CLOSE"));
        s.closeButton_->setHidden(false);
        s.showStatus("WAITING_FOR_TESTS");
        s.activityIndicator_->setHidden(false);
    });
}

void PLGViewController::displayUIUpdate(const Value& data, const Value& progress) {
    screenState_ = kPLGScreenStateWorking;
    const auto action = data.isDictionary() ? data.getString("action") : std::nullopt;
    const auto viewTitle = data.isDictionary() ? data.getString("viewTitle") : std::nullopt;
    const auto suiteName = data.isDictionary() ? data.getString("suiteName") : std::nullopt;
    const auto imageName = data.isDictionary() ? data.getString("imageName") : std::nullopt;
    const bool hasProgress = progress.isNumber();
    const double percent = hasProgress ? progress.asDouble() : 0;
    onMain([=](PLGViewController& s) {
        s.hideAllViews();
        s.closeButton_->setHidden(false);
        const bool known = action && (*action == "TestSuiteStarting" || *action == "TestSuiteComplete" ||
                                      *action == "TestSuiteImage");
        if (!known || !viewTitle) {
            s.showStatus("TESTING_FINAL_ERROR");
            return;
        }
        s.showStatus(*viewTitle);
        if (*action == "TestSuiteStarting") {
            if (suiteName) {
                std::lock_guard lock(s.mutex_);
                s.history_.push_back(Value::dictionary(
                    {{"suiteName", Value(DALocalizedString(*suiteName))}, {"time", Value::date(kestros::time::absoluteTime())}}));
            }
            s.progressLabel_->setHidden(false);
            if (!(hasProgress && percent == -1)) {
                std::lock_guard lock(s.mutex_);
                s.progressPercent_ = percent;
            }
            s.progressLabel_->setText(fmt::format("{:.0f}%", s.progressPercent()));
        } else if (*action == "TestSuiteComplete") {
            if (hasProgress && percent == -1) {
                s.playCheckAnimation();
            } else {
                {
                    std::lock_guard lock(s.mutex_);
                    s.progressPercent_ = 100;
                }
                s.progressLabel_->setText("100%");
                s.progressLabel_->setHidden(false);
            }
        } else {
            std::lock_guard lock(s.mutex_);
            s.imageName_ = imageName;
            s.imageView_->setHidden(false);
        }
    });
    // The server's screens stay up a moment before the next poll can replace them.
    if (action && *action == "TestSuiteStarting") holdEngineThread(1);
    else if (action && *action == "TestSuiteComplete" && hasProgress && percent != 0) holdEngineThread(2);
}

void PLGViewController::displayProgress(const Value& progress) {
    // No progress reads as 0, as the command that carried none means.
    const double percent = progress.isNumber() ? progress.asDouble() : 0;
    {
        std::lock_guard lock(mutex_);
        progressPercent_ = percent;
    }
    onMain([percent](PLGViewController& s) { s.progressLabel_->setText(fmt::format("{:.0f}%", percent)); });
}

void PLGViewController::takeSuspensionPrevention() {
    std::lock_guard lock(mutex_);
    if (suspensionAssertion_) return;
    suspensionAssertion_ = kestros::scene::ProcessAssertion::create(
        kDABundleIdentifier, kestros::scene::kProcessAssertionPreventTaskSuspend, 0, "Diagnostics session");
    preventsSuspension_ = true;
}

void PLGViewController::giveUpSuspensionPrevention() {
    std::shared_ptr<kestros::scene::ProcessAssertion> assertion;
    {
        std::lock_guard lock(mutex_);
        assertion = std::move(suspensionAssertion_);
        suspensionAssertion_.reset();
        preventsSuspension_ = false;
    }
    if (assertion) assertion->invalidate();
}

void PLGViewController::displayArchived() {
    DALog(kDALogInfo, "[UI] All tests complete");
    giveUpSuspensionPrevention();
    onMain([](PLGViewController& s) {
        s.hideAllViews();
        s.closeIsDone_ = true;
        s.closeButton_->setTitle(DALocalizedString("DONE"));
        s.closeButton_->setHidden(false);
        s.showStatus("ALL_TESTS_COMPLETE");
        s.playCheckAnimation();
        s.historyButton_->setHidden(false);
    });
}

void PLGViewController::displayUnenroll() {
    screenState_ = kPLGScreenStateClosing;
    giveUpSuspensionPrevention();
    onMain([](PLGViewController& s) {
        s.hideAllViews();
        s.showStatus("CLOSING_DIAGNOSTICS");
        s.activityIndicator_->setHidden(false);
    });
}

void PLGViewController::displayExit() {
    screenState_ = kPLGScreenStateClosing;
    onMain([](PLGViewController& s) { s.closeButtonTapped(); });
}

void PLGViewController::displayFailure(const std::optional<std::string>& text) {
    DALog(kDALogInfo, "[UI] Failure shown: {}", text.value_or("(null)"));
    screenState_ = kPLGScreenStateClosing;
    giveUpSuspensionPrevention();
    onMain([text](PLGViewController& s) {
        s.hideAllViews();
        s.closeIsDone_ = true;
        s.closeButton_->setTitle(DALocalizedString("DONE"));
        s.closeButton_->setHidden(false);
        s.failureTitle_->setText(DALocalizedString("DIAGNOSTICS_ERROR"));
        s.failureMessage_->setText(text.value_or(""));
        s.failureView_->setHidden(false);
    });
}

bool PLGViewController::setDeviceIdentifierVisible(bool visible, std::optional<DAError>*) {
    onMain([visible](PLGViewController& s) {
        s.deviceIdentifierLabel_->setHidden(!visible);
        s.statusLabel_->setFrame({{8, visible ? 36.0 : 28.0}, {screenWidth() - 16, 60}});
    });
    return true;
}

bool PLGViewController::displayDeviceIdentifier(const std::string& text, std::optional<DAError>*) {
    onMain([text](PLGViewController& s) { s.deviceIdentifierLabel_->setText(text); });
    return true;
}

std::shared_ptr<ui::NavigationController> PLGViewController::primaryNavigationController() {
    std::lock_guard lock(mutex_);
    return navigationController_.lock();
}

void PLGViewController::setPrimaryNavigationController(std::shared_ptr<ui::NavigationController> controller) {
    std::lock_guard lock(mutex_);
    navigationController_ = controller;
}

void PLGViewController::displayNetworkRequired() {
    DALog(kDALogInfo, "[UI] Network required shown");
    onMain([](PLGViewController& s) {
        s.networkTitle_->setText(DALocalizedString("NETWORK_UNAVAILABLE"));
        s.networkMessage_->setText(DALocalizedString("CONNECT_TO_NETWORK_ON_PHONE"));
        s.networkView_->setHidden(false);
    });
}

void PLGViewController::hideNetworkRequired() {
    DALog(kDALogInfo, "[UI] Network required hidden");
    onMain([](PLGViewController& s) { s.networkView_->setHidden(true); });
}

void PLGViewController::displayWiFiRequired() {
    const bool wapi = kestros::device::getBoolAnswer("WAPI");
    onMain([wapi](PLGViewController& s) {
        s.wifiTitle_->setText(DALocalizedString("NETWORK_UNAVAILABLE"));
        s.wifiMessage_->setText(DALocalizedString(wapi ? "CONNECT_TO_WLAN_ON_PHONE" : "CONNECT_TO_WIFI_ON_PHONE"));
        s.wifiView_->setHidden(false);
    });
}

void PLGViewController::hideWiFiRequired() {
    onMain([](PLGViewController& s) { s.wifiView_->setHidden(true); });
}

void PLGViewController::buttonEventMonitorDidReceiveButtonEvent(DAHIDButtonEventMonitor&, int64_t event) {
    // A release of the crown (1) or the side button (3) is a tap on the close button.
    if (event != 1 && event != 3) return;
    onMain([](PLGViewController& s) { s.closeButton_->sendActions(); });
}

void PLGViewController::closeButtonTapped() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        handler = closeHandler_;
    }
    DALog(kDALogInfo, "[UI] Close requested");
    if (handler) handler();
}

std::string PLGViewController::statusText() const { return statusLabel_ ? statusLabel_->text() : ""; }
bool PLGViewController::statusVisible() const { return statusLabel_ && !statusLabel_->isHidden(); }
bool PLGViewController::activityIndicatorVisible() const { return activityIndicator_ && !activityIndicator_->isHidden(); }
bool PLGViewController::closeButtonVisible() const { return closeButton_ && !closeButton_->isHidden(); }
bool PLGViewController::closeButtonIsDone() const { return closeIsDone_; }
std::string PLGViewController::progressText() const { return progressLabel_ ? progressLabel_->text() : std::string(); }
bool PLGViewController::progressVisible() const { return progressLabel_ && !progressLabel_->isHidden(); }
double PLGViewController::progressPercent() const {
    std::lock_guard lock(mutex_);
    return progressPercent_;
}
bool PLGViewController::failureVisible() const { return failureView_ && !failureView_->isHidden(); }
std::string PLGViewController::failureTitle() const { return failureTitle_ ? failureTitle_->text() : ""; }
std::string PLGViewController::failureMessage() const { return failureMessage_ ? failureMessage_->text() : ""; }
bool PLGViewController::networkRequiredVisible() const { return networkView_ && !networkView_->isHidden(); }
bool PLGViewController::wifiRequiredVisible() const { return wifiView_ && !wifiView_->isHidden(); }
std::string PLGViewController::networkTitle() const { return networkTitle_ ? networkTitle_->text() : ""; }
std::string PLGViewController::networkMessage() const { return networkMessage_ ? networkMessage_->text() : ""; }
bool PLGViewController::deviceIdentifierVisible() const { return deviceIdentifierLabel_ && !deviceIdentifierLabel_->isHidden(); }
std::string PLGViewController::deviceIdentifierText() const {
    return deviceIdentifierLabel_ ? deviceIdentifierLabel_->text() : "";
}
std::optional<std::string> PLGViewController::shownImageName() const {
    std::lock_guard lock(mutex_);
    return imageName_;
}
std::vector<Value> PLGViewController::history() const {
    std::lock_guard lock(mutex_);
    return history_;
}

}  // namespace diagnostics
