#include "Telvane/Source/Logging/QRMLogTranslator.h"

#include <cstdarg>
#include <string>

#include "kestros/fku/Strings.h"

namespace {
constexpr const char* kLoggerName = "QRMLogTranslator";
}  // namespace

QRMLogTranslator::QRMLogTranslator(std::shared_ptr<fku::LogServer> server)
    : send_(kLoggerName, "send", server),
      recv_(kLoggerName, "recv", server),
      flush_(kLoggerName, "flush", server),
      disp_(kLoggerName, "disp", server),
      timer_(kLoggerName, "timer", server),
      rsp_(kLoggerName, "rsp", server) {}

QRMLogTranslator::~QRMLogTranslator() = default;

const fku::StaticLogger& QRMLogTranslator::channel(int type) const {
    switch (type) {
        case kestros::atq::kATQLogRecv: return recv_;
        case kestros::atq::kATQLogSend: return send_;
        case kestros::atq::kATQLogFlush: return flush_;
        case kestros::atq::kATQLogTimer: return timer_;
        case kestros::atq::kATQLogRsp: return rsp_;
        default: return disp_;
    }
}

void QRMLogTranslator::vlog(int type, const char* format, va_list args) {
    const fku::StaticLogger& logger = channel(type);
    if (!logger.enabled(fku::level::kInfo)) return;  // dropped unformatted
    logger.vlogf(fku::level::kInfo, format, args);
}

void QRMLogTranslator::log(int type, int, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(type, format, args);
    va_end(args);
}

void QRMLogTranslator::log(int type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(type, format, args);
    va_end(args);
}

void QRMLogTranslator::logHex(int type, const char* subDomain, const char* label, int, size_t start,
                              const uint8_t* buffer, size_t end) {
    const fku::StaticLogger& base = channel(type);
    bool sub = subDomain != nullptr && subDomain[0] != '\0';
    fku::StaticLogger logger = sub ? base.withSubDomain(subDomain) : base;
    if (!logger.enabled(fku::level::kInfo)) return;
    // A range the caller got wrong logs nothing rather than reading outside the buffer.
    std::string hex = buffer != nullptr && start < end ? fku::formatHex(buffer + start, end - start) : std::string();
    logger.logf(fku::level::kInfo, "%s [%s]", label != nullptr ? label : "", hex.c_str());
}

void QRMLogTranslator::write(int type, std::string_view text) {
    const fku::StaticLogger& logger = channel(type);
    if (logger.enabled(fku::level::kInfo)) logger.write(fku::level::kInfo, std::string(text));
}
