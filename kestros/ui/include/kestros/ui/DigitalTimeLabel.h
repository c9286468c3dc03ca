#pragma once

// The clock-face kit's live digital time label: the local time as "H:MM", read again on each
// layout pass unless paused (a scroll in progress holds it still). Main thread.

#include <ctime>
#include <string>

#include "kestros/time/Clock.h"
#include "kestros/ui/Label.h"

namespace kestros::ui {

class VFKDigitalTimeLabel : public Label {
public:
    // Options are the kit's (0: the plain time).
    static std::shared_ptr<VFKDigitalTimeLabel> labelWithOptions(unsigned options) {
        auto l = makeView<VFKDigitalTimeLabel>(Rect{});
        l->options_ = options;
        l->refresh();
        return l;
    }
    explicit VFKDigitalTimeLabel(const Rect& frame) : Label(frame) {}
    bool isPaused() const { return paused_; }
    void setPaused(bool p) {
        paused_ = p;
        if (!p) refresh();
    }
    unsigned options() const { return options_; }
    void refresh() {
        if (paused_) return;
        const std::time_t t = std::time_t(kestros::time::wallSeconds());
        std::tm local{};
        localtime_r(&t, &local);
        setText(std::to_string(local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12) + ":" + (local.tm_min < 10 ? "0" : "") +
                std::to_string(local.tm_min));
    }
    Size sizeThatFits(Size size) const override { return Label::sizeThatFits(size); }
    std::string className() const override { return "VFKDigitalTimeLabel"; }

private:
    bool paused_ = false;
    unsigned options_ = 0;
};

}  // namespace kestros::ui
