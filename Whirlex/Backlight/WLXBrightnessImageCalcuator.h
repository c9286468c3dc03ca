#pragma once

// Measures the colour the screen content gives off inside the brightness control's windows: the
// display is captured into a BGRA surface and every step-th pixel of every step-th row inside the
// union of the windows is summed per window; each window's result is the mean red, green and blue
// as fractions of full scale. The measurement runs on the default global queue and calls its
// completion there.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kestros/plist/Value.h"

namespace whirlex {

// Display pixels, origin at the top left.
struct WLXBrightnessRect {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WLXBrightnessRect&) const = default;
};

class WLXBrightnessStatistics {
public:
    static WLXBrightnessStatistics statisticsWithMeanRed(float red, float green, float blue, uint64_t machTime) {
        return WLXBrightnessStatistics(red, green, blue, machTime);
    }
    WLXBrightnessStatistics() = default;
    WLXBrightnessStatistics(float red, float green, float blue, uint64_t machTime)
        : meanRed_(red), meanGreen_(green), meanBlue_(blue), machTime_(machTime) {}

    float meanRed() const { return meanRed_; }
    float meanGreen() const { return meanGreen_; }
    float meanBlue() const { return meanBlue_; }
    uint64_t machTime() const { return machTime_; }
    // The largest of the three means.
    float meanBrightness() const;
    // The brightness control's dictionary ("WndLeakageRValue", ... "WndLeakageTimestamp").
    kestros::plist::Value toLumivaneDictionary() const;

private:
    float meanRed_ = 0, meanGreen_ = 0, meanBlue_ = 0;
    uint64_t machTime_ = 0;
};

using WLXBrightnessCompletion = std::function<void(std::optional<std::vector<WLXBrightnessStatistics>>)>;

class WLXBrightnessCalculator {
public:
    virtual ~WLXBrightnessCalculator() = default;
    virtual void calculateBrightnessWithCompletion(WLXBrightnessCompletion completion) = 0;
};

class WLXBrightnessImageCalcuator : public WLXBrightnessCalculator,
                                    public std::enable_shared_from_this<WLXBrightnessImageCalcuator> {
public:
    static constexpr uint32_t kDefaultStep = 4;

    explicit WLXBrightnessImageCalcuator(std::vector<WLXBrightnessRect> rects);

    uint32_t step() const { return step_; }
    // 0 is ignored.
    void setStep(uint32_t step);
    const std::vector<WLXBrightnessRect>& cgRectValues() const { return rects_; }
    void setCgRectValues(std::vector<WLXBrightnessRect> rects) { rects_ = std::move(rects); }
    const WLXBrightnessCompletion& completion() const { return completion_; }
    void setCompletion(WLXBrightnessCompletion completion) { completion_ = std::move(completion); }

    // Keeps the completion and measures asynchronously on the default global queue.
    void calculateBrightnessWithCompletion(WLXBrightnessCompletion completion) override;
    // Whole milliseconds since the tick count.
    static uint64_t elapsedMillisSince(uint64_t ticks);

    // One measurement, on the calling queue.
    void _calculateForMainScreen();

    // The means of each window over a BGRA image of width x height pixels whose rows are
    // rowBytes apart (at least width x 4): only pixels of the image are read, whatever the windows.
    static std::vector<WLXBrightnessStatistics> sampleImage(const uint8_t* base, uint32_t width, uint32_t height,
                                                            size_t rowBytes, const std::vector<WLXBrightnessRect>& rects,
                                                            uint32_t step, uint64_t machTime);

private:
    uint32_t step_ = kDefaultStep;
    std::vector<WLXBrightnessRect> rects_;
    WLXBrightnessCompletion completion_;
};

// Lets the display capture draw what the screen shows (the UI toolkit's windows), unless a
// renderer is installed already.
void WLXBrightnessInstallScreenRendererIfNeeded();

}  // namespace whirlex
