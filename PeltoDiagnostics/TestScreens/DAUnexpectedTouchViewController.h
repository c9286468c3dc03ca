#pragma once

// The interactive unexpected-touch screen: it watches for touches while the wearer keeps off the
// screen; endTest ends the test with what it saw, testFailedToExecuteWithStatusCode with a failure.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PeltoDiagnostics/TestScreens/DATestViewController.h"

namespace diagnostics {

inline constexpr char kDAUnexpectedTouchDurationKey[] = "duration";

class DAUnexpectedTouchViewController : public DATestViewController {
public:
    DAUnexpectedTouchViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen);
    std::string className() const override { return "DAUnexpectedTouchViewController"; }

    void cancelTest() override;
    // Touches seen while the screen watched.
    void touchSeen();
    int64_t touchesSeen() const { return touches_; }
    // Watches for the test's "duration" parameter (seconds, from when the view loads), then ends
    // the test; without a usable duration the test fails to execute with -2.
    void viewDidLoad() override;
    void touchBegan(const kestros::ui::Touch& touch) override;
    void endTest();
    void testFailedToExecuteWithStatusCode(int64_t status);

private:
    int64_t touches_ = 0;
};

}  // namespace diagnostics
