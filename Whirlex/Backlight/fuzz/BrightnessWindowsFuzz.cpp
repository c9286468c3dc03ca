// The brightness control's windows as the control reports them (any property list), turned into
// rectangles and sampled over a small image: only the image is read, whatever the windows.
#include <vector>

#include "FuzzSupport.h"
#include "Whirlex/Backlight/WLXBrightnessImageCalcuator.h"
#include "Whirlex/Backlight/WLXBrightnessManager.h"
#include "kestros/plist/Serialization.h"

using namespace kestros;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto windows = plist::decode(std::span<const uint8_t>(data, size));
    if (!windows) return 0;
    auto rects = whirlex::WLXBrightnessManager::rectsFromWindowCoordinates(*windows);
    if (rects.size() > (windows->isArray() ? windows->size() : 0)) fuzz::fail("more rectangles than windows");
    // An image of 13 x 7 pixels with rows of 64 bytes (52 used); ASan sees any read past it.
    constexpr uint32_t kW = 13, kH = 7;
    constexpr size_t kRow = 64;
    std::vector<uint8_t> image(kRow * kH, 0x80);
    for (uint32_t step : {1u, 4u, 0xFFFFFFFFu}) {
        auto stats = whirlex::WLXBrightnessImageCalcuator::sampleImage(image.data(), kW, kH, kRow, rects, step, 1);
        if (stats.size() != rects.size()) fuzz::fail("one result per window");
        for (auto& s : stats)
            if (!(s.meanRed() >= 0 && s.meanRed() <= 1) || !(s.meanBlue() >= 0 && s.meanBlue() <= 1))
                fuzz::fail("a mean outside 0..1");
    }
    return 0;
}
