/*
 * Keeps one process-wide bit mask of log areas and decides from it and a level whether a message
 * is wanted. The mask is built from area names or numbers, or set outright. SRLogWrite does not
 * look at the mask, so the SRLogEnabled check has to come before it.
 */
#include "kestros/accessibility/SRLog.h"

#include <atomic>
#include <charconv>

#include "kestros/base/Strings.h"
#include "kestros/log/Log.h"

namespace kestros::accessibility {

namespace {

std::atomic<uint32_t> gMask{0};

struct Named {
    const char* key;
    uint32_t mask;
};
constexpr Named kNamed[] = {
    {"general", kSRLogGeneral}, {"speech", kSRLogSpeech},       {"sound", kSRLogSound},
    {"output", kSRLogOutput},   {"elements", kSRLogElements},   {"events", kSRLogEvents},
    {"notifications", kSRLogNotifications}, {"threads", kSRLogThreads}, {"settings", kSRLogSettings},
    {"braille", kSRLogBraille}, {"gestures", kSRLogGestures},   {"all", kSRLogAll},
};

// The whole text must be a number that fits 32 bits: "0x1F" gives 31, while "12ab" and
// "4294967296" give nullopt.
std::optional<uint32_t> parseNumber(std::string_view key) {
    int base = 10;
    if (key.size() > 2 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X')) {
        // from_chars does not accept a 0x prefix, even in base 16.
        key.remove_prefix(2);
        base = 16;
    }
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), v, base);
    if (key.empty() || ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
    return v;
}

int systemPriority(int level) {
    switch (level) {
        case 0: return log::kErr;
        case 1: return log::kWarning;
        case 2: return log::kNotice;
        // Detail is switched on by area, so once on it is written at info, which the system log
        // keeps by default.
        default: return log::kInfo;
    }
}

}  // namespace

std::vector<std::string> SRLogMaskKeys() {
    std::vector<std::string> out;
    for (const auto& n : kNamed) out.emplace_back(n.key);
    out.emplace_back("none");
    return out;
}

// Keys are taken in order and add to the mask already set, and "none" clears what came before it:
// speech, none, sound leaves sound alone. An unknown key makes the result false, but the others
// still apply.
bool SRLogSetUp(const std::vector<std::string>& keys) {
    bool allKnown = true;
    for (const auto& raw : keys) {
        std::string_view key = raw;
        while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        if (strings::equalsCaseInsensitive(key, "none")) {
            gMask.store(0);
            continue;
        }
        std::optional<uint32_t> mask;
        for (const auto& n : kNamed)
            if (strings::equalsCaseInsensitive(key, n.key)) mask = n.mask;
        if (!mask) mask = parseNumber(key);
        if (!mask) {
            log::message(log::kWarning, "SR: unknown log mask \"{}\" ignored", raw);
            allKnown = false;
            continue;
        }
        gMask.fetch_or(*mask);
    }
    return allKnown;
}

uint32_t SRLogCurrentMask() { return gMask.load(); }
void SRLogSetMask(uint32_t mask) { gMask.store(mask); }

// Levels 0 to 2 pass whatever the mask is; from 3 on, the message must share a bit with it. The
// system log's own threshold decides last.
bool SRLogEnabled(uint32_t mask, int level) {
    if (level > 2 && (gMask.load(std::memory_order_relaxed) & mask) == 0) return false;
    return log::enabled(systemPriority(level));
}

void SRLogWrite(uint32_t mask, int level, std::string_view message) { log::write(systemPriority(level), message); }

}  // namespace kestros::accessibility
