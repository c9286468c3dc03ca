#pragma once

// The screen reader's log: messages with a numeric level (0 most important) and a mask of areas.
// Levels 0-2 are always written (at the system log's err, warning and notice); levels 3 and above
// only for the areas switched on with SRLogSetUp (at info). A message is formatted
// only when it will be written.

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestros::accessibility {

// Areas, one bit each.
enum SRLogMask : uint32_t {
    kSRLogGeneral = 1u << 0,
    kSRLogSpeech = 1u << 1,
    kSRLogSound = 1u << 2,
    kSRLogOutput = 1u << 3,
    kSRLogElements = 1u << 4,
    kSRLogEvents = 1u << 5,
    kSRLogNotifications = 1u << 6,
    kSRLogThreads = 1u << 7,
    kSRLogSettings = 1u << 8,
    kSRLogBraille = 1u << 9,
    kSRLogGestures = 1u << 10,
    kSRLogAll = 0xFFFFFFFFu,
};

// The mask keys accepted by SRLogSetUp: "general", "speech", "sound", "output", "elements",
// "events", "notifications", "threads", "settings", "braille", "gestures", "all", "none", and a
// number (decimal or 0x hex) as a raw mask. Keys are compared without case.
std::vector<std::string> SRLogMaskKeys();
// Switches on the areas of the keys (added to those already on; "none" clears). Unknown keys are
// logged and skipped; answers false when any was unknown.
bool SRLogSetUp(const std::vector<std::string>& keys);
uint32_t SRLogCurrentMask();
void SRLogSetMask(uint32_t mask);

bool SRLogEnabled(uint32_t mask, int level);
void SRLogWrite(uint32_t mask, int level, std::string_view message);

template <class... Args>
void SRLog(uint32_t mask, int level, fmt::format_string<Args...> format, Args&&... args) {
    if (SRLogEnabled(mask, level)) SRLogWrite(mask, level, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace kestros::accessibility

// SR_LOG(kSRLogSpeech, 3, "spoke {}", text): arguments are evaluated only when the level is on.
#define SR_LOG(mask, level, ...)                                                              \
    do {                                                                                      \
        const uint32_t sr_log_mask_ = (mask);                                                 \
        const int sr_log_level_ = (level);                                                    \
        if (::kestros::accessibility::SRLogEnabled(sr_log_mask_, sr_log_level_))              \
            ::kestros::accessibility::SRLogWrite(sr_log_mask_, sr_log_level_, ::fmt::format(__VA_ARGS__)); \
    } while (0)
