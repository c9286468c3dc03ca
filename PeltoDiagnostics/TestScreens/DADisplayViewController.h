#pragma once

// The interactive display pattern screen: it shows the test's pattern images (possibly none) and
// ends the test with the wearer's verdict.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PeltoDiagnostics/TestScreens/DATestViewController.h"

namespace diagnostics {

class DADisplayViewController : public DATestViewController {
public:
    // images: local files of the test's "testImages" parameter, possibly empty.
    DADisplayViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen, std::vector<std::string> images);
    const std::vector<std::string>& images() const { return images_; }
    std::string className() const override { return "DADisplayViewController"; }

    void cancelTest() override;
    // Ends the test with the status; the number of patterns shown goes into its data.
    void endTestWithStatusCode(int64_t status);
    // A tap shows the next pattern; after the last one (or with none) it ends the test with 0.
    void touchEnded(const kestros::ui::Touch& touch) override;
    size_t patternIndex() const { return index_; }

private:
    std::vector<std::string> images_;
    size_t index_ = 0;
};

}  // namespace diagnostics
