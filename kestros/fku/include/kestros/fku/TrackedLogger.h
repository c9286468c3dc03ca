#pragma once
// Components whose logger the log server tracks: their domains show in the server's full
// configuration and follow its levels.
#include <memory>
#include <string>

#include "kestros/fku/StaticLogger.h"

namespace kestros::fku {

class TrackedLogger {
public:
    virtual ~TrackedLogger();
    // The name shown in the server's configuration.
    virtual std::string getTrackedLoggerName() const = 0;
    virtual std::string getTrackedLoggerDomain() const = 0;

    // Registers with the server under the domain; the server holds only the weak reference.
    // A null server does nothing.
    static void registerLoggerToServer(const std::shared_ptr<LogServer>& server, const std::string& domain,
                                       std::weak_ptr<TrackedLogger> logger);
};

// A tracked logger that owns one StaticLogger.
class Loggable : public TrackedLogger {
public:
    explicit Loggable(StaticLogger logger) : logger_(std::move(logger)) {}
    const StaticLogger& getLogger() const { return logger_; }
    std::string getTrackedLoggerName() const override { return logger_.getName(); }
    std::string getTrackedLoggerDomain() const override { return logger_.getDomain(); }

private:
    StaticLogger logger_;
};

}  // namespace kestros::fku

namespace fku = ::kestros::fku;
