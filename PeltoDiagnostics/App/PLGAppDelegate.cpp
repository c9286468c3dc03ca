#include "PeltoDiagnostics/App/PLGAppDelegate.h"

#include <signal.h>
#include <unistd.h>

#include "PeltoDiagnostics/Connection/DAConnectionManager.h"
#include "PeltoDiagnostics/Session/DADeviceManager.h"
#include "PeltoDiagnostics/Support/DAAssetManager.h"
#include "PeltoDiagnostics/Support/DAFileUtilities.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/TestFramework/DAHIDButtonEventMonitor.h"

namespace diagnostics {

using kestros::plist::Value;

void PLGRegisterApplicationClasses() {
    kestros::scene::registerApplicationClass(kPLGApplicationClassName,
                                             [] { return std::make_shared<kestros::scene::Application>(); });
    kestros::scene::registerApplicationDelegateClass(kPLGAppDelegateClassName, [] { return std::make_shared<PLGAppDelegate>(); });
}

bool PLGAppDelegate::createTemporaryLogPath() {
    if (auto removed = DARemoveDeviceTree(kPLGTemporaryLogPath); !removed) {
        DALog(kDALogError, "[APP] Could not remove {}: {}", kPLGTemporaryLogPath, removed.error().localizedDescription());
        return false;
    }
    if (auto made = DAMakePrivateFolder(kPLGTemporaryLogPath); !made) {
        DALog(kDALogError, "[APP] Could not create {}: {}", kPLGTemporaryLogPath, made.error().localizedDescription());
        return false;
    }
    return true;
}

void PLGAppDelegate::removeStringsTable() {
    if (auto removed = DARemoveTree(DAApplicationSupportBundleFolder()); !removed)
        DALog(kDALogError, "[APP] Could not remove the strings table: {}", removed.error().localizedDescription());
}

bool PLGAppDelegate::applicationDidFinishLaunching(kestros::scene::Application& application, const Value& launchOptions) {
    DALogInitializeOnce();
    rootViewController_ = PLGViewController::create();
    navigationController_ = kestros::ui::NavigationController::create(rootViewController_);
    rootViewController_->setPrimaryNavigationController(navigationController_);
    std::weak_ptr<PLGAppDelegate> weak = weak_from_this();
    rootViewController_->setCloseHandler([weak] {
        if (auto self = weak.lock()) self->exitApplication();
    });

    device_ = DAEmbeddedDevice::create();
    device_->setDisplay(rootViewController_);
    DADeviceManager::sharedInstance().setParentDevice(device_);
    // The address the app was opened with chooses the products of the session.
    if (launchOptions.isDictionary())
        if (auto url = launchOptions.getString(kestros::scene::kApplicationLaunchOptionURLKey))
            DADeviceManager::sharedInstance().setUrl(*url);
    DAConnectionManager::sharedInstance()->setNetworkDisconnectDelegate(rootViewController_);
    // The strings of an earlier run are gone before this run downloads its own.
    removeStringsTable();
    createTemporaryLogPath();

    DAHIDButtonEventMonitor::sharedInstance()->startMonitoring();
    window_ = kestros::ui::Window::create();
    window_->setRootViewController(navigationController_);
    window_->makeKeyAndVisible();
    DALog(kDALogInfo, "[APP] Launched {}", application.bundleIdentifier());
    return true;
}

void PLGAppDelegate::unenrollOnce() {
    if (unenrolled_.exchange(true)) return;
    DADeviceManager::sharedInstance().unenrollAllDevices();
}

void PLGAppDelegate::applicationDidBecomeActive(kestros::scene::Application&) {
    DAHIDButtonEventMonitor::sharedInstance()->startMonitoring();
}

void PLGAppDelegate::applicationDidEnterBackground(kestros::scene::Application&) {
    DAHIDButtonEventMonitor::sharedInstance()->stopMonitoring();
    if (markedToTerminate_) unenrollOnce();
}

void PLGAppDelegate::applicationWillTerminate(kestros::scene::Application&) {
    // Stopped from outside, the app still ends its session before it goes.
    unenrollOnce();
    std::optional<DAError> error;
    if (!DAAssetManager::sharedInstance()->deleteAllFilesWithError(&error) && error)
        DALog(kDALogError, "[APP] Could not delete the assets: {}", error->description());
    removeStringsTable();
    DAConnectionManager::sharedInstance()->cancelAndInvalidateConnections();
}

void PLGAppDelegate::exitApplication() {
    markedToTerminate_ = true;
    DALog(kDALogInfo, "[APP] Exiting");
    if (auto app = kestros::scene::Application::shared()) applicationDidEnterBackground(*app);
    else unenrollOnce();
    if (terminator_) terminator_();
    else ::kill(::getpid(), SIGTERM);
}

}  // namespace diagnostics
