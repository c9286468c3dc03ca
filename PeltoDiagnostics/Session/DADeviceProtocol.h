#pragma once

// What a diagnosable device is, what the session coordinator asks of its device, and what the
// engine asks of the app's root screen. Shared objects are shared pointers; the device's display
// and parent are held weakly; completions are std::function. An operation on an absent object is
// a no-op: callers check for null.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::ui {
class NavigationController;
}

namespace diagnostics {

class DAError;
class DATestResult;
class DADisplayProtocol;
class DADeviceProtocol;

using DADevicePtr = std::shared_ptr<DADeviceProtocol>;
using DATestResultPtr = std::shared_ptr<DATestResult>;
using DATestCompletion = std::function<void(DATestResultPtr)>;

// A device that can take part in a session.
class DADeviceProtocol {
public:
    virtual ~DADeviceProtocol() = default;

    virtual std::string serialNumber() = 0;
    virtual std::string productClass() = 0;
    virtual std::string userAssignedName() = 0;
    virtual std::string description() = 0;
    // True when the device's session was started.
    virtual bool startClientStatusLoop() = 0;
    virtual void endClientStatusLoopWithCompletion(std::function<void()> completion) = 0;

    virtual DADevicePtr parentDevice() const = 0;
    virtual void setParentDevice(std::weak_ptr<DADeviceProtocol> parent) = 0;
    virtual std::vector<DADevicePtr> childDevices() const = 0;
    virtual void setChildDevices(std::vector<DADevicePtr> children) = 0;
    virtual std::shared_ptr<DADisplayProtocol> display() const = 0;
    virtual void setDisplay(std::weak_ptr<DADisplayProtocol> display) = 0;
};

// What the coordinator asks of its device (the embedded device answers it). Called on the
// coordinator's loop thread; a test's completion may run on any thread.
class DACoordinatorDelegate {
public:
    virtual ~DACoordinatorDelegate() = default;

    // The session identifier, or none when enrolment failed.
    virtual std::optional<std::string> enroll() = 0;
    // The profile dictionary, or none.
    virtual std::optional<kestros::plist::Value> profile() = 0;
    virtual void goToWaiting() = 0;
    virtual void goToUIUpdate(const kestros::plist::Value& data, const kestros::plist::Value& progress) = 0;
    virtual void goToArchived() = 0;
    virtual void goToUnenroll() = 0;
    // 0 could not enrol, 1 could not profile, 2 final error; another kind shows no text.
    virtual void goToFailure(int64_t kind) = 0;
    virtual void goToExit() = 0;
    // A number, or null when the command carried none.
    virtual void goToSetProgress(const kestros::plist::Value& progress) = 0;
    // The component profile restricted by the filter (an array).
    virtual kestros::plist::Value goToSendProperties(const kestros::plist::Value& filter) = 0;
    // testID: the command's test identifier (a number); data: the test's definition.
    virtual bool startTest(const kestros::plist::Value& testID, const kestros::plist::Value& data,
                           DATestCompletion completion) = 0;
    virtual void cancelTest() = 0;
    virtual int64_t testProgress() = 0;
    virtual bool testHasFinished() = 0;
    // The current test's identifier (a number), or null without a current test.
    virtual kestros::plist::Value currentTestID() = 0;
    virtual void invalidateCurrentTest() = 0;
};

// What the engine asks of the app's root screen. Every operation returns at once and does its
// screen work on the main queue, unless its comment says otherwise.
class DADisplayProtocol {
public:
    virtual ~DADisplayProtocol() = default;

    virtual void displayWaiting() = 0;
    // Sleeps on the calling (engine) thread after some actions, delaying the next poll.
    virtual void displayUIUpdate(const kestros::plist::Value& data, const kestros::plist::Value& progress) = 0;
    virtual void displayArchived() = 0;
    virtual void displayUnenroll() = 0;
    // text: the failure message, or none.
    virtual void displayFailure(const std::optional<std::string>& text) = 0;
    virtual void displayExit() = 0;
    virtual void displayProgress(const kestros::plist::Value& progress) = 0;
    virtual bool setDeviceIdentifierVisible(bool visible, std::optional<DAError>* error) = 0;
    virtual bool displayDeviceIdentifier(const std::string& text, std::optional<DAError>* error) = 0;
    // The navigation controller test screens are pushed on.
    virtual std::shared_ptr<kestros::ui::NavigationController> primaryNavigationController() = 0;
    virtual void setPrimaryNavigationController(std::shared_ptr<kestros::ui::NavigationController> controller) = 0;
};

}  // namespace diagnostics
