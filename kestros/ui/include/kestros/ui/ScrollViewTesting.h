#pragma once

// The platform scroll view's scripted scroll test (an app's named performance test): the content
// is scrolled by `delta` points every display frame (ScrollView::kFrameInterval, on the main
// queue) from where it rests to the end of its range and back to the start, `iterations` times,
// along the axis with the longer range (vertical when both are equal), then put back where it
// was. The test is reported started before the first frame and finished after the last, with the
// results {"iterations": n, "frames": frames drawn}. However long the content, a test ends after
// kMaxScrollTestFrames frames; n is then the iterations it finished. A scroll view that goes away ends the test
// without a finished report. Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "kestros/plist/Value.h"
#include "kestros/ui/ScrollView.h"

namespace kestros::ui {

inline constexpr int64_t kMaxScrollTestFrames = 200000;

struct ScrollTestReporter {
    std::function<void(const std::string& name)> started;
    std::function<void(const std::string& name, const plist::Value& results)> finished;
};

// iterations below 1 count as 1; a delta that is not a positive finite number counts as 10 points.
void performScrollTest(const std::shared_ptr<ScrollView>& scrollView, const std::string& name, int iterations, double delta,
                       ScrollTestReporter reporter);

}  // namespace kestros::ui
