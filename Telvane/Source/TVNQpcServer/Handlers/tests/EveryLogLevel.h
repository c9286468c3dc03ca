#pragma once
// Every level of the daemon's loggers and of the system log while it lives, so that a test that
// no secret is logged also sees what is logged at debug or trace level.
#include <string>

#include "Telvane/Source/Logging/FNKLogServer.h"
#include "kestros/log/Log.h"

class EveryLogLevel {
public:
    explicit EveryLogLevel(const std::string& domain)
        : savedMask_(kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug))) {
        FNKLogServer::instance()->setDefaultLevel(fku::level::kTrace);
        FNKLogServer::instance()->setDomainLevel(domain, fku::level::kTrace);
    }
    ~EveryLogLevel() { kestros::log::setlogmask(savedMask_); }
    EveryLogLevel(const EveryLogLevel&) = delete;
    EveryLogLevel& operator=(const EveryLogLevel&) = delete;

private:
    int savedMask_;
};
