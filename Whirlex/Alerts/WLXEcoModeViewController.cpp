#include "Whirlex/Alerts/WLXEcoModeViewController.h"

#include <cstdio>

#include "kestros/bundle/Locale.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Transaction.h"

namespace whirlex {

using namespace kestros;

bool WLXLocaleUsesTwentyFourHourTime() {
    return bundle::dateFormatFromTemplate("j", bundle::currentLocaleIdentifier()).find('a') == std::string::npos;
}

std::string WLXEcoModeViewController::formatTime(int hour, int minute, bool twentyFourHourTime) {
    char text[8];
    if (twentyFourHourTime) std::snprintf(text, sizeof text, "%02d:%02d", hour % 24, minute % 60);
    else std::snprintf(text, sizeof text, "%d:%02d", (hour % 12) == 0 ? 12 : hour % 12, minute % 60);
    return text;
}

std::string WLXEcoModeViewController::timeText() const {
    auto now = time::localTime(int64_t(time::wallSeconds()));
    return formatTime(now.hour, now.minute, twentyFourHourTime_);
}

void WLXEcoModeViewController::loadView() {
    const auto bounds = ui::Screen::main().bounds();
    auto root = ui::View::create(bounds);
    root->setBackgroundColor(ui::Color::black());
    clock_ = ui::Label::create({{0, bounds.size.height / 2 - 20}, {bounds.size.width, 40}}, timeText());
    clock_->setTextColor(ui::Color::rgb(0.2, 1, 0.2));
    clock_->setTextAlignment(ui::TextAlignment::Center);
    root->addSubview(clock_);
    setView(root);
}

void WLXEcoModeViewController::showEcoMode(bool show, std::function<void()> completion) {
    auto v = view();
    if (clock_) clock_->setText(timeText());
    v->setHidden(!show);
    // The caller goes on (power-down) only once the clock is on the display.
    ui::Transaction::addAfterCommitBlock([completion = std::move(completion)] {
        if (completion) completion();
    });
}

}  // namespace whirlex
