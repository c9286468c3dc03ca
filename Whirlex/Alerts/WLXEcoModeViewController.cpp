/*
 * Draws the power-reserve clock face as a still image and shows it in a black view the size of the
 * screen. showEcoMode sets up a generator from the device's colour entry, the stored flags and the
 * clock face's time offset, renders one image and swaps it in for the previous one. The generator
 * and timeText share formatTime, so both write hours and minutes the same way. Nothing here
 * redraws the image as time passes; a newer time needs another showEcoMode call.
 */
#include "Whirlex/Alerts/WLXEcoModeViewController.h"

#include <cmath>
#include <cstdio>

#include "Whirlex/Glances/PKCClockViewController.h"
#include "kestros/bundle/Locale.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/View.h"

namespace whirlex {

using namespace kestros;

bool WLXLocaleUsesTwentyFourHourTime() {
    // The template "j" expands to the locale's preferred hour pattern, where 'a' marks AM/PM: "h
    // a" gives false, "HH" gives true.
    return bundle::dateFormatFromTemplate("j", bundle::currentLocaleIdentifier()).find('a') == std::string::npos;
}

std::string WLXEcoModeViewController::formatTime(int hour, int minute, bool twentyFourHourTime) {
    char text[8];
    // The remainders wrap hour 24 to 00, and the 12-hour form turns 0 into 12: 0:05 reads "00:05"
    // or "12:05", and 13:05 reads "13:05" or "1:05".
    if (twentyFourHourTime) std::snprintf(text, sizeof text, "%02d:%02d", hour % 24, minute % 60);
    else std::snprintf(text, sizeof text, "%d:%02d", (hour % 12) == 0 ? 12 : hour % 12, minute % 60);
    return text;
}

std::string WLXEcoModeViewController::timeText() const {
    auto now = time::localTime(int64_t(time::wallSeconds()));
    return formatTime(now.hour, now.minute, twentyFourHourTime_);
}

// ---- face generator -----------------------------------------------------------------------------

namespace {

ui::Color faceTint(int color) {
    switch (color) {
    case 1: return ui::Color::rgb(0.95, 0.75, 0.55);
    case 2: return ui::Color::rgb(0.85, 0.85, 0.88);
    default: return ui::Color::rgb(0.2, 1, 0.2);
    }
}

}  // namespace

ui::ImagePtr WLXEcoModeClockFaceGenerator::generateEcoModeClockFaceForDate(std::optional<double> wallSeconds) const {
    // The offset is added only to the current time; a time passed in is drawn as given.
    const double when = wallSeconds.value_or(time::wallSeconds() + timeOffset_);
    // floor rounds down before the cast, which alone would cut towards zero: -0.5 becomes -1, not
    // 0.
    const auto local = time::localTime(int64_t(std::floor(when)));
    const auto bounds = ui::Screen::main().bounds();
    ui::ImageContext context(bounds.size, true);
    const auto tint = faceTint(color_);
    context.drawText(WLXEcoModeViewController::formatTime(local.hour, local.minute, twentyFourHourTime_),
                     {0, bounds.size.height / 2 - 20, bounds.size.width, 40}, ui::Font::system(34), tint,
                     ui::TextAlignment::Center);
    // The badge under the time: a low battery bar, or a warm (red) one.
    if (badge_ == 1 || badge_ == 3) {
        const ui::Color c = badge_ == 3 ? ui::Color::rgb(1, 0.23, 0.19) : tint;
        // The time's box ends 20 below the middle, so a bar starting at 28 leaves a gap of 8.
        context.fillRect({bounds.size.width / 2 - 10, bounds.size.height / 2 + 28, 20, 6}, c);
    }
    return context.image();
}

std::string WLXEcoModeClockFaceGenerator::description() const {
    return "<WLXEcoModeClockFaceGenerator color=" + std::to_string(color_) + " mode=" + std::to_string(mode_) +
           " powerReserve=" + std::to_string(powerReserve_) + " badge=" + std::to_string(badge_) +
           " timeFormat=" + (twentyFourHourTime_ ? "24" : "12") + " timeOffset=" + std::to_string(timeOffset_) + ">";
}

// ---- view controller ----------------------------------------------------------------------------

int WLXEcoModeViewController::faceColorForDevice() {
    auto answer = device::copyAnswer("DMin");
    if (!answer) return 0;
    std::optional<int64_t> entry;
    // The entry is read by key "2" from a dictionary or by index 2, the third element, from an
    // array.
    if (answer->isDictionary()) entry = answer->getInt("2");
    else if (answer->isArray()) entry = answer->getInt(size_t(2));
    // An empty entry equals neither number, so a missing value falls through to 0, the green tint.
    if (entry == 8) return 2;
    if (entry == 9) return 1;
    return 0;
}

void WLXEcoModeViewController::loadView() {
    auto root = ui::View::create(ui::Screen::main().bounds());
    root->setBackgroundColor(ui::Color::black());
    setView(root);
}

void WLXEcoModeViewController::showEcoMode(bool animated, std::function<void()> completion) {
    WLXEcoModeClockFaceGenerator generator;
    generator.setColor(faceColorForDevice());
    generator.setMode(0);
    generator.setPowerReserve(0);
    // A request by the wearer takes precedence: no badge is drawn, even when thermalTrap_ is set.
    if (userInitiated_) {
        generator.setBadge(0);
        generator.setPowerReserve(1);
    } else {
        generator.setBadge(thermalTrap_ ? 3 : 1);
    }
    generator.setTimeFormat(twentyFourHourTime_);
    // The offset the wearer set the clock face to, as the committed power-reserve state carries it.
    generator.setTimeOffset(PKCClockViewController::exists() ? PKCClockViewController::sharedInstance()->timeOffset() : 0);
    // With no time passed, the offset set above applies, so it must be set before this call.
    auto image = generator.generateEcoModeClockFaceForDate(std::nullopt);
    KESTROS_LOG(log::kNotice, "{}", generator.description());
    generator_ = generator;

    auto root = view();
    // Without this, repeated calls would stack image views.
    if (faceView_) faceView_->removeFromSuperview();
    faceView_ = ui::ImageView::create(image);
    faceView_->setFrame(root->frame());
    root->addSubview(faceView_);
    if (!animated) {
        if (completion) completion();
        return;
    }
    // The animation holds its own reference, so a later call that replaces faceView_ doesn't
    // change which view fades in.
    auto face = faceView_;
    face->setAlpha(0);
    ui::View::animate(kWLXEcoModeFaceFadeInDuration, [face] { face->setAlpha(1); },
                      [completion = std::move(completion)](bool) {
                          // Runs whether or not the fade finished, as the flag is ignored.
                          if (completion) completion();
                      });
}

}  // namespace whirlex
