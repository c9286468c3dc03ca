#pragma once

// The interactive force-touch screen: the wearer presses firmly; the screen ends the test with the
// verdict.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PeltoDiagnostics/TestScreens/DATestViewController.h"

namespace diagnostics {

class DAForceTouchViewController : public DATestViewController {
public:
    DAForceTouchViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen);
    std::string className() const override { return "DAForceTouchViewController"; }

    void cancelTest() override;
    void endTestWithStatusCode(int64_t status);
    // The wearer's press on the screen ends the test with 0 and where it landed.
    void touchEnded(const kestros::ui::Touch& touch) override;
};

}  // namespace diagnostics
