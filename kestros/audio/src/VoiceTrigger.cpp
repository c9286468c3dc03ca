#include "kestros/audio/VoiceTrigger.h"

#include <array>

namespace kestros::audio {

namespace {
constexpr std::array<std::string_view, 9> kSafeKeys = {
    "triggerStartSeconds",     "triggerEndSeconds",     "triggerFireSeconds",
    "triggerScore",            "triggerThreshold",      "triggerStartSampleCount",
    "triggerEndSampleCount",   "triggerFireSampleCount", "channel",
};
}  // namespace

bool VTEventInfoKeyIsSafeForLogging(std::string_view key) {
    for (auto k : kSafeKeys)
        if (k == key) return true;
    return false;
}

std::optional<plist::Value> VTSanitizeEventInfoForLogging(const std::optional<plist::Value>& info) {
    if (!info) return std::nullopt;
    plist::Dictionary out;
    for (const auto& [key, value] : info->entries()) {
        // A string or container under a safe name could still carry what the list keeps out.
        if (!value.isNumber() && !value.isBool()) continue;
        if (VTEventInfoKeyIsSafeForLogging(key)) out.set(key, value);
    }
    return std::move(out).freeze();
}

}  // namespace kestros::audio
