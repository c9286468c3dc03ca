#pragma once

// This wrist device as a diagnosable device. It owns the session coordinator and serves it as its
// delegate: it enrols, gathers the profile, runs tests through the test manager and turns the
// coordinator's requests into screens of the app's root screen (its display).

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PeltoDiagnostics/Session/DACoordinator.h"
#include "PeltoDiagnostics/Session/DADeviceProtocol.h"

namespace diagnostics {

class DATestManager;
class DAComponentManager;
class DASystemComponent;

class DAEmbeddedDevice : public DADeviceProtocol,
                         public DACoordinatorDelegate,
                         public std::enable_shared_from_this<DAEmbeddedDevice> {
public:
    // The coordinator (with this device as delegate), the test manager, the component manager and
    // its system component, an empty child list, and the two session-setting observers.
    // requests null = the shared connection manager's.
    static std::shared_ptr<DAEmbeddedDevice> create(std::shared_ptr<DACoordinatorRequests> requests = nullptr);
    static std::shared_ptr<DAEmbeddedDevice> createWithDisplay(std::weak_ptr<DADisplayProtocol> display);
    ~DAEmbeddedDevice() override;

    // DADeviceProtocol
    std::string serialNumber() override;
    std::string productClass() override;
    std::string userAssignedName() override;
    // "<localized product class> - <serial number>".
    std::string description() override;
    bool startClientStatusLoop() override;
    void endClientStatusLoopWithCompletion(std::function<void()> completion) override;
    DADevicePtr parentDevice() const override;
    void setParentDevice(std::weak_ptr<DADeviceProtocol> parent) override;
    std::vector<DADevicePtr> childDevices() const override;
    void setChildDevices(std::vector<DADevicePtr> children) override;
    std::shared_ptr<DADisplayProtocol> display() const override;
    void setDisplay(std::weak_ptr<DADisplayProtocol> display) override;

    // DACoordinatorDelegate
    std::optional<std::string> enroll() override;
    std::optional<kestros::plist::Value> profile() override;
    void goToWaiting() override;
    void goToUIUpdate(const kestros::plist::Value& data, const kestros::plist::Value& progress) override;
    void goToArchived() override;
    void goToUnenroll() override;
    void goToFailure(int64_t kind) override;
    void goToExit() override;
    void goToSetProgress(const kestros::plist::Value& progress) override;
    kestros::plist::Value goToSendProperties(const kestros::plist::Value& filter) override;
    bool startTest(const kestros::plist::Value& testID, const kestros::plist::Value& data,
                   DATestCompletion completion) override;
    void cancelTest() override;
    int64_t testProgress() override;
    bool testHasFinished() override;
    kestros::plist::Value currentTestID() override;
    void invalidateCurrentTest() override;

    // The array's dictionaries with null and missing values removed; other elements dropped.
    static kestros::plist::Value removeNullFromDictionaries(const kestros::plist::Value& array);
    // The localized-text key of a product class ("Handrel" -> "THIS_HANDREL"...), or none.
    static std::optional<std::string> productClassKey(const std::string& productClass);

    const DACoordinatorPtr& coordinator() const { return coordinator_; }
    const std::shared_ptr<DATestManager>& testManager() const { return testManager_; }

private:
    DAEmbeddedDevice() = default;
    void setUp(std::shared_ptr<DACoordinatorRequests> requests);
    void observeSessionSettings();

    mutable std::mutex mutex_;
    std::weak_ptr<DADisplayProtocol> display_;
    std::weak_ptr<DADeviceProtocol> parentDevice_;
    std::vector<DADevicePtr> childDevices_;
    DACoordinatorPtr coordinator_;
    std::shared_ptr<DATestManager> testManager_;
    DAComponentManager* componentManager_ = nullptr;
    std::shared_ptr<DASystemComponent> systemComponent_;
};
using DAEmbeddedDevicePtr = std::shared_ptr<DAEmbeddedDevice>;

}  // namespace diagnostics
