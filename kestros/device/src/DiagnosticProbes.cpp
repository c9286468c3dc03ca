#include "kestros/device/DiagnosticProbes.h"

#include <filesystem>

#include "kestros/device/DeviceInfo.h"
#include "kestros/device/HIDEventSystem.h"
#include "kestros/device/Registry.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::device {

namespace {
constexpr char kProbesErrorDomain[] = "kestros.device.probes";
constexpr size_t kMaxCanvasSizes = 64;
constexpr size_t kMaxSystemVersionBytes = 64 * 1024;
}  // namespace

Result<std::vector<CanvasSize>> framebufferCanvasSizes(std::string_view displayDeviceName) {
    auto& registry = Registry::shared();
    for (const auto& entry : registry.matching(kFramebufferClass)) {
        auto name = registry.copyProperty(entry, "DisplayDeviceName");
        if (!name || !name->isString() || name->stringValue() != displayDeviceName) continue;
        std::vector<CanvasSize> sizes;
        auto list = registry.copyProperty(entry, "canvas-sizes");
        if (!list || !list->isArray()) return sizes;
        for (const auto& item : list->elements()) {
            if (sizes.size() >= kMaxCanvasSizes) break;
            auto w = item.getDouble("width");
            auto h = item.getDouble("height");
            if (!item.isDictionary() || !w || !h) continue;
            sizes.push_back({static_cast<float>(*w), static_cast<float>(*h)});
        }
        return sizes;
    }
    return Error(kProbesErrorDomain, 2, "no framebuffer for display " + std::string(displayDeviceName));
}

plist::Value copySystemVersionDictionary() {
    auto answer = [](const char* key) {
        auto v = copyAnswer(key);
        return v && v->isString() ? *v : plist::Value("");
    };
    plist::Dictionary out;
    out.set("ProductName", copyAnswer("ProductName").value_or(plist::Value("Kestros")));
    out.set("ProductVersion", answer("ProductVersion"));
    out.set("ProductBuildVersion", answer("BuildVersion"));
    out.set("MarketingVersion", copyAnswer("MarketingVersion").value_or(answer("ProductVersion")));
    const auto path = root::path(kSystemVersionPath);
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        auto bytes = root::readFile(path, kMaxSystemVersionBytes);
        auto file = bytes ? plist::decode(*bytes) : Result<plist::Value>(bytes.error());
        if (file && file->isDictionary())
            for (const auto& [k, v] : file->entries()) out.set(k, v);
    }
    return std::move(out).freeze();
}

std::vector<std::shared_ptr<HIDService>> diagnosticTemperatureServices() {
    // Skin, battery and system-on-chip, at a wrist's plausible temperatures.
    static const std::pair<const char*, double> kSensors[] = {{"TSk0", 31.5}, {"TBat", 29.0}, {"TSoC", 36.25}};
    std::vector<std::shared_ptr<HIDService>> out;
    for (const auto& [location, celsius] : kSensors) {
        const auto code = static_cast<int32_t>((uint32_t(uint8_t(location[0])) << 24) | (uint32_t(uint8_t(location[1])) << 16) |
                                               (uint32_t(uint8_t(location[2])) << 8) | uint32_t(uint8_t(location[3])));
        auto service = std::make_shared<HIDService>(std::string("temperature-") + location, 0xFF00, kHIDUsageTemperature,
                                                    plist::Value::dictionary({{"LocationID", code}}));
        service->setCurrentEvent(plist::Value::dictionary(
            {{"EventType", "Temperature"},
             {"Type", kHIDEventTypeTemperature},
             {"Fields", plist::Value::dictionary({{"983040", celsius}})}}));
        out.push_back(std::move(service));
    }
    return out;
}

}  // namespace kestros::device
