#pragma once

// The label-view pictures the app checks against its golden images and the session runner
// writes out: the heart-rate label in each state it reaches, the elapsed time at 59.75 s and at
// 90:00, the floppy label mid-transition and the alternative metric slot. One set of scenes, so
// the runner's pictures and the tests' cannot drift apart.

#include <functional>
#include <memory>
#include <string>

#include "kestros/ui/View.h"
#include "kestros/ui/Window.h"

namespace stridelo {

// One finished scene: the view laid out as it is to be drawn, the golden file name, and whether
// it is drawn from its presentation values (false: the model values, so that the heart-rate
// label's pulsing does not move the pixels).
struct SRLLabelViewScene {
    std::shared_ptr<kestros::ui::View> view;
    std::string goldenName;
    bool presentation = true;
};

// Lets the given seconds pass (the caller's clock: the runner's virtual one, the tests' manual one).
using SRLLabelViewSceneClock = std::function<void(double seconds)>;
// Takes each finished scene while its view is still in the window.
using SRLLabelViewSceneHandler = std::function<void(const SRLLabelViewScene& scene)>;

// The heart-rate label: measuring ("labels-heartrate-1-measuring.png"), a reading of 72
// ("-2-reading"), re-measuring 30 s later ("-4-remeasuring"), suspended ("-6-suspended").
void SRLBuildHeartRateLabelScenes(const std::shared_ptr<kestros::ui::Window>& window,
                                  const SRLLabelViewSceneClock& runFor, const SRLLabelViewSceneHandler& handler);
// The elapsed-time label at the given stopped total, reached as the elapsed-time page reaches it:
// the session's elapsed-time source hands the total to the page's live binding.
void SRLBuildElapsedTimeScene(const std::shared_ptr<kestros::ui::Window>& window, double seconds,
                              const std::string& goldenName, const SRLLabelViewSceneHandler& handler);
// "display-elapsed-time-59.75.png" and "display-elapsed-time-90-00.png".
void SRLBuildElapsedTimeScenes(const std::shared_ptr<kestros::ui::Window>& window,
                               const SRLLabelViewSceneHandler& handler);
// The floppy label showing "5.25" at 80 % of its transition ("display-floppy-label.png").
void SRLBuildFloppyLabelScene(const std::shared_ptr<kestros::ui::Window>& window, const SRLLabelViewSceneHandler& handler);
// The alternative metric slot with a minimized distance of "3.42" ("display-alternative-metric.png").
void SRLBuildAlternativeMetricScene(const std::shared_ptr<kestros::ui::Window>& window,
                                    const SRLLabelViewSceneHandler& handler);
// All of the above, in that order.
void SRLBuildLabelViewScenes(const std::shared_ptr<kestros::ui::Window>& window, const SRLLabelViewSceneClock& runFor,
                             const SRLLabelViewSceneHandler& handler);

}  // namespace stridelo
