#include "kestros/atq/ATQLogger.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"

namespace kestros::atq {

namespace {

std::string vformat(const char* format, va_list args) {
    if (!format) return {};
    char small[512];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    size_t len = std::min<size_t>(static_cast<size_t>(n), kATQMaxLogText);
    std::string big(len + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, args);
    big.resize(len);
    return big;
}

class CallbackLogger final : public ATQLogger {
public:
    explicit CallbackLogger(Sink sink) : sink_(std::move(sink)) {}

protected:
    void write(int type, std::string_view text) override {
        if (sink_) sink_(type, text);
    }

private:
    Sink sink_;
};

std::mutex& loggerMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<ATQLogger>& installed() {
    static std::shared_ptr<ATQLogger> l;
    return l;
}

}  // namespace

ATQLogger::~ATQLogger() = default;

void ATQLogger::log(int type, int, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = vformat(format, ap);
    va_end(ap);
    write(type, text);
}

void ATQLogger::log(int type, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = vformat(format, ap);
    va_end(ap);
    write(type, text);
}

void ATQLogger::logHex(int type, const char* subDomain, const char* label, int, size_t start, const uint8_t* buffer,
                       size_t end) {
    std::string hex = buffer && end > start ? ATQFormatHex(buffer + start, end - start) : std::string();
    std::string text = std::string(label ? label : "") + " [" + hex + "]";
    if (subDomain && *subDomain) text = std::string(subDomain) + ": " + text;
    write(type, text);
}

void ATQLogger::write(int type, std::string_view text) {
    KESTROS_LOG(log::kDebug, "atq[{}]: {}", type, text);
}

void ATQLogger::instantiate(std::shared_ptr<ATQLogger> logger) {
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::lock_guard l(loggerMutex());
            installed().reset();
        });
    });
    std::lock_guard l(loggerMutex());
    installed() = std::move(logger);
}

void ATQLogger::instantiate(Sink sink) { instantiate(std::make_shared<CallbackLogger>(std::move(sink))); }

std::shared_ptr<ATQLogger> ATQLogger::instance() {
    std::lock_guard l(loggerMutex());
    return installed();
}

std::string ATQFormatHex(const uint8_t* buffer, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    if (!buffer) return {};
    size_t n = std::min(length, kATQMaxHexBytes);
    std::string out;
    out.reserve(n * 3 + 24);
    for (size_t i = 0; i < n; ++i) {
        if (i) out.push_back(' ');
        out.push_back(kDigits[buffer[i] >> 4]);
        out.push_back(kDigits[buffer[i] & 0xF]);
    }
    if (n < length) out += " ... (" + std::to_string(length) + " bytes)";
    return out;
}

namespace {
// A default logger for messages sent before anyone installed one.
class SystemLogLogger final : public ATQLogger {};
}  // namespace

void ATQLog(int type, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = vformat(format, ap);
    va_end(ap);
    auto logger = ATQLogger::instance();
    if (!logger) {
        static SystemLogLogger fallback;
        fallback.log(type, "%s", text.c_str());
        return;
    }
    logger->log(type, "%s", text.c_str());
}

void ATQLogHex(int type, const char* subDomain, const char* label, const uint8_t* buffer, size_t length) {
    auto logger = ATQLogger::instance();
    if (!logger) {
        static SystemLogLogger fallback;
        fallback.logHex(type, subDomain, label, 0, 0, buffer, length);
        return;
    }
    logger->logHex(type, subDomain, label, 0, 0, buffer, length);
}

}  // namespace kestros::atq
