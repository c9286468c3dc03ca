#pragma once

// What the screens' tests share: the app's root screen as the engine's test operations see it, the
// fixture the full-screen screens' tests stand on, and where the pictures they draw are kept.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "PeltoDiagnostics/Session/DADeviceProtocol.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/dwx/DWXCallCenterClient.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/NavigationController.h"
#include "kestros/ui/ViewController.h"

namespace diagnostics::screentests {

// The app's root screen: what a test's screen is presented over.
class RootScreen : public kestros::ui::ViewController, public DADisplayProtocol {
public:
    void displayWaiting() override {}
    void displayUIUpdate(const kestros::plist::Value&, const kestros::plist::Value&) override {}
    void displayArchived() override {}
    void displayUnenroll() override {}
    void displayFailure(const std::optional<std::string>&) override {}
    void displayExit() override {}
    void displayProgress(const kestros::plist::Value&) override {}
    bool setDeviceIdentifierVisible(bool, std::optional<DAError>*) override { return true; }
    bool displayDeviceIdentifier(const std::string&, std::optional<DAError>*) override { return true; }
    std::shared_ptr<kestros::ui::NavigationController> primaryNavigationController() override { return nav_.lock(); }
    void setPrimaryNavigationController(std::shared_ptr<kestros::ui::NavigationController> n) override { nav_ = n; }
    std::string className() const override { return "RootScreen"; }

private:
    std::weak_ptr<kestros::ui::NavigationController> nav_;
};

// The folder KESTROS_SCREENSHOT_DIR names for the screens' pictures, else `otherwise`.
inline std::filesystem::path screenshotFolder(const std::filesystem::path& otherwise) {
    const char* folder = std::getenv("KESTROS_SCREENSHOT_DIR");
    return folder && *folder ? std::filesystem::path(folder) : otherwise;
}

// KESTROS_SCREENSHOT_DIR=<folder> keeps the screens' pictures.
inline void keep(const std::filesystem::path& png) {
    namespace fs = std::filesystem;
    if (const char* folder = std::getenv("KESTROS_SCREENSHOT_DIR"); folder && *folder)
        fs::copy_file(png, fs::path(folder) / png.filename(), fs::copy_options::overwrite_existing);
}

#ifdef PELTODIAGNOSTICS_RESOURCES_DIR
// A full-screen screen's test: the app's resources, the log captured, and no call services daemon
// (the screens' call watch stays in the process). A fixture releases its screen, window and test
// before it calls TearDown here.
class FullScreenTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        DWXCallCenterClient::setDaemonConnectionEnabled(false);
        DASetAppBundlePathForTesting(std::filesystem::path(PELTODIAGNOSTICS_RESOURCES_DIR));
        capture = DALogCapture::install();
    }
    void TearDown() override {
        capture.reset();
        DASetAppBundlePathForTesting(std::nullopt);
        DWXCallCenterClient::resetForTests();
        DeviceTest::TearDown();
    }

    std::shared_ptr<DALogCapture> capture;
};
#endif

}  // namespace diagnostics::screentests
