#pragma once
// The AT-command library's log output. The library tags each message with a log type; the
// process installs one logger with ATQLogger::instantiate, either an ATQLogger subclass or a
// callback that receives (log type, text). Without one, messages go to the system log at debug.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kestros::atq {

enum ATQLogType : int {
    kATQLogRecv = 0,
    kATQLogSend = 1,
    kATQLogFlush = 2,
    kATQLogTimer = 3,
    kATQLogRsp = 4,
    kATQLogDisp = 5,
};

// Formatted texts and hex dumps are cut at these sizes.
constexpr size_t kATQMaxLogText = 16 * 1024;
constexpr size_t kATQMaxHexBytes = 4096;

class ATQLogger {
public:
    using Sink = std::function<void(int type, std::string_view text)>;
    virtual ~ATQLogger();

    // The second argument is unused (kept for the library's callers).
    virtual void log(int type, int unused, const char* format, ...) __attribute__((format(printf, 4, 5)));
    virtual void log(int type, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Logs bytes [start, end) of buffer as "<label> [<hex>]"; subDomain may be null or empty.
    virtual void logHex(int type, const char* subDomain, const char* label, int unused, size_t start,
                        const uint8_t* buffer, size_t end);

    static void instantiate(std::shared_ptr<ATQLogger> logger);
    static void instantiate(Sink sink);
    // The installed logger, or nullptr.
    static std::shared_ptr<ATQLogger> instance();

protected:
    // Where the default operations send their text.
    virtual void write(int type, std::string_view text);
};

// "0a 1b ff" for the bytes, cut after kATQMaxHexBytes.
std::string ATQFormatHex(const uint8_t* buffer, size_t length);

// Entry points of the library's own code.
void ATQLog(int type, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ATQLogHex(int type, const char* subDomain, const char* label, const uint8_t* buffer, size_t length);

}  // namespace kestros::atq

using kestros::atq::ATQLog;
using kestros::atq::ATQLogger;
using kestros::atq::ATQLogHex;
