#pragma once

// The power-reserve clock: once the shell has given way, a face of the current time on black,
// drawn by the power-reserve face generator with the device's colour and the badge of why power
// reserve was entered, fading in. Its hour follows the locale's clock (12 or 24 hours). Main thread.

#include <functional>
#include <optional>
#include <string>

#include "kestros/ui/Image.h"
#include "kestros/ui/ViewController.h"

namespace kestros::ui {
class ImageView;
}

namespace whirlex {

inline constexpr double kWLXEcoModeFaceFadeInDuration = 0.25;

// Draws the power-reserve face: the time in the colour's hue, with the badge. Colour 0 green,
// 1 and 2 the enclosure's own tints; badge 0 none, 1 low battery, 3 too warm; powerReserve marks
// the face of a wearer's choice.
class WLXEcoModeClockFaceGenerator {
public:
    void setColor(int c) { color_ = c; }
    void setMode(int m) { mode_ = m; }
    void setPowerReserve(int p) { powerReserve_ = p; }
    void setBadge(int b) { badge_ = b; }
    void setTimeFormat(bool twentyFourHourTime) { twentyFourHourTime_ = twentyFourHourTime; }
    void setTimeOffset(double seconds) { timeOffset_ = seconds; }
    int color() const { return color_; }
    int mode() const { return mode_; }
    int powerReserve() const { return powerReserve_; }
    int badge() const { return badge_; }
    bool twentyFourHourTime() const { return twentyFourHourTime_; }
    double timeOffset() const { return timeOffset_; }
    // No date: now (plus the time offset).
    kestros::ui::ImagePtr generateEcoModeClockFaceForDate(std::optional<double> wallSeconds) const;
    std::string description() const;

private:
    int color_ = 0, mode_ = 0, powerReserve_ = 0, badge_ = 0;
    bool twentyFourHourTime_ = true;
    double timeOffset_ = 0;
};

class WLXEcoModeViewController : public kestros::ui::ViewController {
public:
    void setUserInitiated(bool v) { userInitiated_ = v; }
    void setTwentyFourHourTime(bool v) { twentyFourHourTime_ = v; }
    void setThermalTrap(bool v) { thermalTrap_ = v; }
    bool userInitiated() const { return userInitiated_; }
    bool twentyFourHourTime() const { return twentyFourHourTime_; }
    bool thermalTrap() const { return thermalTrap_; }

    // Puts the face up, fading in over 0.25 s when animated; the completion runs once it is in.
    void showEcoMode(bool animated, std::function<void()> completion);
    // The time the clock shows ("14:05" or "2:05").
    std::string timeText() const;
    // The generator the last face was made with, and the view showing it.
    const std::optional<WLXEcoModeClockFaceGenerator>& faceGenerator() const { return generator_; }
    const std::shared_ptr<kestros::ui::ImageView>& faceView() const { return faceView_; }

    void loadView() override;
    std::string className() const override { return "WLXEcoModeViewController"; }

    // The clock's text for a local hour and minute.
    static std::string formatTime(int hour, int minute, bool twentyFourHourTime);
    // The face colour for the device's enclosure ("DMin" entry 2): 8 gives 2, 9 gives 1, else 0.
    static int faceColorForDevice();

private:
    bool userInitiated_ = false;
    bool twentyFourHourTime_ = true;
    bool thermalTrap_ = false;
    std::optional<WLXEcoModeClockFaceGenerator> generator_;
    std::shared_ptr<kestros::ui::ImageView> faceView_;
};

// Whether the current locale's clock has 24 hours (its hour format has no day-period marker).
bool WLXLocaleUsesTwentyFourHourTime();

}  // namespace whirlex
