#pragma once
// One message of the telephony logging framework and its numeric levels.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestros::fku {

// Levels are plain numbers so that configurations may name any value (255 silences a domain).
using LogLevel = int;

namespace level {
constexpr LogLevel kDefault = 0;  // in a configuration: "use the server's default level"
constexpr LogLevel kTrace = 10;
constexpr LogLevel kDebug = 20;
constexpr LogLevel kInfo = 40;
constexpr LogLevel kNotice = 50;
constexpr LogLevel kWarning = 70;
constexpr LogLevel kError = 80;
constexpr LogLevel kFault = 100;
constexpr LogLevel kOff = 255;
}  // namespace level

// 'T', 'D', 'I', 'N', 'W', 'E', 'F' for the named levels, '?' for any other.
char levelLetter(LogLevel l);
// "trace", "debug", ... ; "level(<n>)" for any other.
std::string levelName(LogLevel l);
// The system-log priority (0-7) a level maps to when no server takes the message.
int systemLogPriority(LogLevel l);

// Texts longer than this are cut (at a UTF-8 boundary) so that one caller cannot fill the buffers.
constexpr size_t kMaxLogTextBytes = 64 * 1024;

struct LogMessage {
    int64_t wallNanoseconds = 0;       // process clock, since 1970
    int64_t monotonicNanoseconds = 0;  // process clock, monotonic
    LogLevel level = level::kInfo;
    std::string domain;  // the configuration key that decides the level
    std::string name;    // the logger's printed name
    std::string tag;     // optional; empty for most loggers
    std::string text;
    std::vector<std::string> metadata;
};
using LogMessagePtr = std::shared_ptr<const LogMessage>;

// Cuts text to kMaxLogTextBytes without splitting a UTF-8 sequence.
void clampLogText(std::string& text);

}  // namespace kestros::fku

namespace fku = ::kestros::fku;
