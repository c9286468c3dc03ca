#pragma once

// Measures the screen content inside the brightness control's windows whenever something new is
// shown and writes the results, with the render time of the measured frame, back to the control.
// The windows are read once at creation: a control that reports none leaves the manager inactive.
// One measurement at a time; a request while one runs, or while the screen is off, is dropped.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Backlight/WLXBrightnessImageCalcuator.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/device/BrightnessControl.h"
#include "kestros/notify/NotificationCenter.h"

namespace whirlex {

inline constexpr const char* kWLXBrightnessCalculatorStepKey = "WLXBrightnessCalculatorStep";

class WLXBrightnessManager : public WLXSharedComponent<WLXBrightnessManager>,
                             public std::enable_shared_from_this<WLXBrightnessManager> {
public:
    static constexpr const char* kComponentName = "WLXBrightnessManager";
    ~WLXBrightnessManager();

    // Measures after the delay, at the next display commit; nothing without a positive delay.
    void calculateBrightnessWithDelay(const std::string& reason, std::optional<double> delay);
    // Measures at the next display commit.
    void calculateBrightness(const std::string& reason);
    // Measures now the frame a client rendered at renderTime.
    void calculateBrightnessWithRenderTime(const std::string& reason, uint64_t renderTime);
    void sendRenderTime(const std::string& reason, uint64_t renderTime);
    void performCalculations(const std::string& reason);
    void loadPreferences();

    const std::vector<WLXBrightnessRect>& brightnessRectValues() const { return rects_; }
    std::shared_ptr<WLXBrightnessImageCalcuator> imageCalculator() const { return calculator_; }
    uint32_t step() const { return step_; }
    bool isCalculating() const { return calculating_.load(); }

    void didCreate();

    // The control's "WndCoordinates" as rectangles, in its order: x and y the top corner, width
    // and height the whole-number distances to the bottom corner. Entries that are not
    // dictionaries of four numbers are left out; anything but an array gives none.
    static std::vector<WLXBrightnessRect> rectsFromWindowCoordinates(const kestros::plist::Value& windows);

private:
    friend class WLXSharedComponent<WLXBrightnessManager>;
    WLXBrightnessManager() = default;
    bool tryLock();
    void unlock();
    void measureAtNextCommit(const std::string& reason, double delay);

    kestros::device::BrightnessControlClient brightnessControlClient_;
    std::vector<WLXBrightnessRect> rects_;
    std::shared_ptr<WLXBrightnessImageCalcuator> calculator_;
    // The calculation lock: taken only by try, on the main queue.
    std::atomic<bool> calculating_{false};
    uint32_t step_ = 0;
    std::vector<kestros::notify::ObserverToken> observers_;
};

}  // namespace whirlex
