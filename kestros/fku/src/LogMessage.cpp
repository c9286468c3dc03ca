#include "kestros/fku/LogMessage.h"

#include "kestros/log/Log.h"

namespace kestros::fku {

char levelLetter(LogLevel l) {
    switch (l) {
        case level::kTrace: return 'T';
        case level::kDebug: return 'D';
        case level::kInfo: return 'I';
        case level::kNotice: return 'N';
        case level::kWarning: return 'W';
        case level::kError: return 'E';
        case level::kFault: return 'F';
        default: return '?';
    }
}

std::string levelName(LogLevel l) {
    switch (l) {
        case level::kTrace: return "trace";
        case level::kDebug: return "debug";
        case level::kInfo: return "info";
        case level::kNotice: return "notice";
        case level::kWarning: return "warning";
        case level::kError: return "error";
        case level::kFault: return "fault";
        default: return "level(" + std::to_string(l) + ")";
    }
}

int systemLogPriority(LogLevel l) {
    if (l >= level::kFault) return log::kCrit;
    if (l >= level::kError) return log::kErr;
    if (l >= level::kWarning) return log::kWarning;
    if (l >= level::kNotice) return log::kNotice;
    if (l >= level::kInfo) return log::kInfo;
    return log::kDebug;
}

void clampLogText(std::string& text) {
    if (text.size() <= kMaxLogTextBytes) return;
    size_t cut = kMaxLogTextBytes;
    // Step back over continuation bytes so that no sequence is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
}

}  // namespace kestros::fku
