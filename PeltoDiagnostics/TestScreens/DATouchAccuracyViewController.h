#pragma once

// The interactive touch-accuracy screen: it records where the wearer's taps land against the targets
// it shows and ends the test with the verdict.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PeltoDiagnostics/TestScreens/DATestViewController.h"

namespace diagnostics {

class DATouchAccuracyViewController : public DATestViewController {
public:
    DATouchAccuracyViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen);
    std::string className() const override { return "DATouchAccuracyViewController"; }

    void cancelTest() override;
    void endTestWithStatusCode(int64_t status);
    // The wearer's press on the screen ends the test with 0 and where it landed.
    void touchEnded(const kestros::ui::Touch& touch) override;
};

}  // namespace diagnostics
