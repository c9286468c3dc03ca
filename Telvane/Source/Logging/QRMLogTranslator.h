#pragma once
// Carries the AT-command library's log output into the daemon's loggers: each log type has its
// channel logger ("recv", "send", "flush", "timer", "rsp", and "disp" for any other type), so the
// channels can be switched separately. The library calls it from its own threads.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "kestros/atq/ATQLogger.h"
#include "kestros/fku/LogServer.h"
#include "kestros/fku/StaticLogger.h"

class QRMLogTranslator : public ATQLogger {
public:
    // Loggers named "QRMLogTranslator" on the given server (the daemon's one server in main).
    explicit QRMLogTranslator(std::shared_ptr<fku::LogServer> server);
    ~QRMLogTranslator() override;

    void log(int type, int unused, const char* format, ...) override __attribute__((format(printf, 4, 5)));
    void log(int type, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    // "<label> [<hex>]" of bytes [start, end); a non-empty subDomain logs on
    // "<channel>.<subDomain>" instead of the channel itself.
    void logHex(int type, const char* subDomain, const char* label, int unused, size_t start, const uint8_t* buffer,
                size_t end) override;

    // The channel logger of a log type.
    const fku::StaticLogger& channel(int type) const;

protected:
    void write(int type, std::string_view text) override;

private:
    void vlog(int type, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

    fku::StaticLogger send_;
    fku::StaticLogger recv_;
    fku::StaticLogger flush_;
    fku::StaticLogger disp_;
    fku::StaticLogger timer_;
    fku::StaticLogger rsp_;
};
