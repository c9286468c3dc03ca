#pragma once

// The interactive touch-response screen: it times the wearer's taps on the targets it shows and ends
// the test with the verdict.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PeltoDiagnostics/TestScreens/DATestViewController.h"

namespace diagnostics {

class DATouchResponseViewController : public DATestViewController {
public:
    DATouchResponseViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen);
    std::string className() const override { return "DATouchResponseViewController"; }

    void cancelTest() override;
    void endTestWithStatusCode(int64_t status);
    // The wearer's press on the screen ends the test with 0 and where it landed.
    void touchEnded(const kestros::ui::Touch& touch) override;
};

}  // namespace diagnostics
