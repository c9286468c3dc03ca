#pragma once

// The interactive crown-rotation screen: it counts the crown's rotation steps (HID events of the
// shared monitor, kind 3, handed to the main queue) and ends the test with 0 once the count
// reaches the steps the test asks for.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PeltoDiagnostics/TestScreens/DATestViewController.h"
#include "PeltoDiagnostics/Sensors/DAHIDEventMonitor.h"

namespace diagnostics {

inline constexpr char kDACrownRequiredStepsKey[] = "numberOfSteps";

class DADigitalCrownViewController : public DATestViewController, public DAHIDEventMonitorDelegate {
public:
    DADigitalCrownViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen);
    // A screen dropped without ending its test stops the monitor it started.
    ~DADigitalCrownViewController() override;
    std::string className() const override { return "DADigitalCrownViewController"; }

    void cancelTest() override;
    // Starts the shared HID event monitor for the crown (kind 3) and, once it started, makes this
    // screen its delegate; a refused start is logged and ends the test with -1.
    void viewDidLoad() override;
    // The monitor's event (on its queue): handed, kept alive, to the main queue as one step.
    void handleHIDEvent(const kestros::plist::Value& event) override;
    // A crown rotation of the given steps (main queue).
    void crownRotated(int64_t steps);
    int64_t rotationSteps() const { return steps_; }
    void endTestWithStatusCode(int64_t status);
    // The rotation steps the test asks for (its specification "numberOfSteps"); none ends the
    // test with -2 once the view has loaded.
    std::optional<int64_t> requiredSteps() const;

private:
    int64_t steps_ = 0;
    bool monitoring_ = false;
};

}  // namespace diagnostics
