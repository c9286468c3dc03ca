/*
 * Puts label views into fixed states and passes each to the caller's handler for drawing. Each
 * builder creates its view, adds it to the window, sets its content, forces layout, calls the
 * handler and then removes the view. The handler runs synchronously, so whatever it needs from the
 * window has to be done before it returns. Only the heart-rate pictures depend on elapsed time and
 * use the runFor clock; the other scenes reach their state without waiting.
 */
#include "Stridelo/InSession/SRLLabelViewScenes.h"

#include <utility>

#include "Stridelo/InSession/SRLSessionAlternativeMetricView.h"
#include "Stridelo/InSession/SRLSessionElapsedTimeInfoLabelView.h"
#include "Stridelo/InSession/SRLSessionHeartLabelRateDataBinding.h"
#include "Stridelo/InSession/SRLSessionHeartRateInfoLabelView.h"
#include "Stridelo/InSession/SRLSessionInfoLabelView.h"
#include "Stridelo/InSession/SRLSessionLiveElapsedTimeBinding.h"
#include "Stridelo/Session/SRLSessionElapsedTimeSource.h"
#include "Stridelo/Setup/SRLSessionFloppyLabelView.h"
#include "kestros/fitness/Fonts.h"
#include "kestros/fitness/MetricColors.h"

namespace stridelo {

namespace ui = kestros::ui;
namespace fitness = kestros::fitness;

// One view and one binding serve all four pictures, and each state builds on the one before, so
// the steps cannot be reordered or run singly.
void SRLBuildHeartRateLabelScenes(const std::shared_ptr<ui::Window>& window, const SRLLabelViewSceneClock& runFor,
                                  const SRLLabelViewSceneHandler& handler) {
    auto view = SRLSessionHeartRateInfoLabelView::create({0, 0, 156, 90}, fitness::MetricColors::heartRateColors());
    view->setLongDescription("HEART RATE");
    view->setShortDescription("BPM");
    window->addSubview(view);
    auto binding = SRLSessionHeartLabelRateDataBinding::create();
    binding->addTargetView(view);
    // Forces layout before every hand-over, so a change that has only asked for layout is in place
    // when the handler draws.
    auto hand = [&](const char* name) {
        view->layoutIfNeeded();
        handler(SRLLabelViewScene{view, name, false});
    };

    // Measuring: the large measuring text in the value's place after the entry.
    view->setDisplayLargeLongDescription(true, false);
    view->setDisplayLargeLongDescription(false, true);
    runFor(1.0);
    hand("labels-heartrate-1-measuring.png");
    view->updateWithLabelDataBinding(binding, 72);
    runFor(1.0);
    hand("labels-heartrate-2-reading.png");
    // No new value is pushed here. With the second before the previous picture, the reading of 72
    // is 31 s old when this one is taken.
    runFor(30.0);
    hand("labels-heartrate-4-remeasuring.png");
    view->setUpdatesSuspended(true);
    runFor(1.0);
    hand("labels-heartrate-6-suspended.png");
    view->removeFromSuperview();
}

void SRLBuildElapsedTimeScene(const std::shared_ptr<ui::Window>& window, double seconds, const std::string& goldenName,
                              const SRLLabelViewSceneHandler& handler) {
    auto view = SRLSessionElapsedTimeInfoLabelView::create({0, 0, 156, 70}, fitness::MetricColors::elapsedTimeColors());
    view->setLongDescription("ELAPSED TIME");
    window->addSubview(view);
    auto binding = SRLSessionLiveElapsedTimeBinding::create();
    binding->addTargetView(view);
    auto source = std::make_shared<SRLSessionElapsedTimeSource>();
    // The binding has to be observing before the source is stopped, since the stop is what
    // supplies the total.
    source->addDurationObserver(binding);
    source->stopWithTotalDuration(seconds);
    view->layoutIfNeeded();
    handler(SRLLabelViewScene{view, goldenName, true});
    view->removeFromSuperview();
}

void SRLBuildElapsedTimeScenes(const std::shared_ptr<ui::Window>& window, const SRLLabelViewSceneHandler& handler) {
    // With hundredths, and from 90 minutes on without them.
    SRLBuildElapsedTimeScene(window, 59.75, "display-elapsed-time-59.75.png", handler);
    // 90 * 60.0 is 5400 s, the first total in the format without hundredths.
    SRLBuildElapsedTimeScene(window, 90 * 60.0, "display-elapsed-time-90-00.png", handler);
}

void SRLBuildFloppyLabelScene(const std::shared_ptr<ui::Window>& window, const SRLLabelViewSceneHandler& handler) {
    auto view = SRLSessionFloppyLabelView::create({0, 0, 156, 60});
    view->setBackgroundColor(ui::Color::black());
    view->label()->setFont(fitness::displayFontForNumbersWithCenteredColons(40));
    view->label()->setTextColor(fitness::MetricColors::distanceColors()->valueDisplayColor);
    window->addSubview(view);
    view->setText("5.25");
    view->layoutIfNeeded();
    // The text is laid out at rest first, then the transition is entered, and only then is its
    // progress set, on a scale where 80 means 80 %.
    view->enterFloppyTransition();
    view->setFloppyTransitionPercentageComplete(80);
    handler(SRLLabelViewScene{view, "display-floppy-label.png", true});
    view->removeFromSuperview();
}

void SRLBuildAlternativeMetricScene(const std::shared_ptr<ui::Window>& window, const SRLLabelViewSceneHandler& handler) {
    auto view = SRLSessionAlternativeMetricView::create({0, 0, 156, 44});
    view->setBackgroundColor(ui::Color::black());
    window->addSubview(view);
    auto metric = SRLSessionInfoLabelView::create({}, fitness::MetricColors::distanceColors());
    metric->setMinimized(true);
    metric->setText("3.42");
    // Without animation the metric becomes current at once, so no clock is needed. The slot also
    // sizes it, which is why it can be created with an empty frame.
    view->setInfoView(metric, false);
    view->layoutIfNeeded();
    handler(SRLLabelViewScene{view, "display-alternative-metric.png", true});
    view->removeFromSuperview();
}

void SRLBuildLabelViewScenes(const std::shared_ptr<ui::Window>& window, const SRLLabelViewSceneClock& runFor,
                             const SRLLabelViewSceneHandler& handler) {
    // Each builder removes its view before returning, so the next scene starts without the last
    // one's view in the window.
    SRLBuildHeartRateLabelScenes(window, runFor, handler);
    SRLBuildElapsedTimeScenes(window, handler);
    SRLBuildFloppyLabelScene(window, handler);
    SRLBuildAlternativeMetricScene(window, handler);
}

}  // namespace stridelo
