#include "kestros/ui/ScrollViewTesting.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "kestros/dispatch/Queue.h"

namespace kestros::ui {

namespace {

constexpr double kDefaultDelta = 10;

struct ScrollTest : std::enable_shared_from_this<ScrollTest> {
    std::weak_ptr<ScrollView> view;
    std::string name;
    int iterations = 1;
    double delta = kDefaultDelta;
    ScrollTestReporter reporter;
    bool vertical = true;
    Point restingOffset;
    int iteration = 0;
    bool goingForward = true;
    int64_t frames = 0;

    double position(const ScrollView& v) const { return vertical ? v.contentOffset().y : v.contentOffset().x; }
    double start(const ScrollView& v) const { return vertical ? v.minimumContentOffset().y : v.minimumContentOffset().x; }
    double end(const ScrollView& v) const {
        return std::max(start(v), vertical ? v.maximumContentOffset().y : v.maximumContentOffset().x);
    }
    void moveTo(ScrollView& v, double p) const {
        Point o = v.contentOffset();
        (vertical ? o.y : o.x) = p;
        v.setContentOffset(o);
    }

    void scheduleNext() {
        auto self = shared_from_this();
        dispatch::Queue::main()->after(
            std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(ScrollView::kFrameInterval)),
            [self] { self->step(); });
    }

    void step() {
        auto v = view.lock();
        if (!v) return;
        ++frames;
        const double target = goingForward ? end(*v) : start(*v);
        const double p = position(*v);
        const double next = goingForward ? std::min(target, p + delta) : std::max(target, p - delta);
        moveTo(*v, next);
        if (next == target) {
            if (goingForward) {
                goingForward = false;
            } else {
                goingForward = true;
                ++iteration;
            }
        }
        if (iteration >= iterations || frames >= kMaxScrollTestFrames) {
            v->setContentOffset(restingOffset);
            // A test cut short reports the iterations it went through, not those asked for.
            if (reporter.finished)
                reporter.finished(name, plist::Value::dictionary({{"iterations", plist::Value(int64_t(iteration))},
                                                                  {"frames", plist::Value(frames)}}));
            return;
        }
        scheduleNext();
    }
};

}  // namespace

void performScrollTest(const std::shared_ptr<ScrollView>& scrollView, const std::string& name, int iterations, double delta,
                       ScrollTestReporter reporter) {
    if (!scrollView) return;
    auto test = std::make_shared<ScrollTest>();
    test->view = scrollView;
    test->name = name;
    test->iterations = std::max(1, iterations);
    test->delta = std::isfinite(delta) && delta > 0 ? delta : kDefaultDelta;
    test->reporter = std::move(reporter);
    const double verticalRange = scrollView->maximumContentOffset().y - scrollView->minimumContentOffset().y;
    const double horizontalRange = scrollView->maximumContentOffset().x - scrollView->minimumContentOffset().x;
    test->vertical = verticalRange >= horizontalRange;
    test->restingOffset = scrollView->contentOffset();
    if (test->reporter.started) test->reporter.started(name);
    test->scheduleNext();
}

}  // namespace kestros::ui
