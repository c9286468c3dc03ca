#pragma once

// The platform policy code's log sink over the daemon's category logger, so that the policy
// tables, band tests and channel-map decisions log through the one facility (mask, syslog, file).

#include "coexordd/Platform/CXN_PlatformLogging.h"

class CXN_LoggingSink final : public coexordd::CXN_LogSink {
public:
    bool checkLevelEnabled(uint32_t category) const override;
    void logLevel(uint32_t category, std::string_view message) override;
    void systemLog(std::string_view message) override;
    void initSettingsFromPreferences() override;
    bool getLogToSyslog() const override;
    bool getLogToFile() const override;
};
