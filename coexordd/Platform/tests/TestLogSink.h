/*
 * Keeps logged messages in memory so that a test can run code against this sink and then search
 * what was logged. Ordinary and system messages land in one list in call order, without their
 * category, so a search can't tell the two apart.
 */
#pragma once

// A logging facility for the tests: every category on unless told otherwise, every line kept.

#include <algorithm>
#include <string>
#include <vector>

#include "coexordd/Platform/CXN_PlatformLogging.h"

namespace coexordd::testing {

class TestLogSink final : public CXN_LogSink {
public:
    // One shared bit is enough to enable a category; category 0 stays off even with a full mask.
    bool checkLevelEnabled(uint32_t category) const override { return (category & mask) != 0; }
    // Takes the message without checking the mask, so filtering is up to the caller.
    void logLevel(uint32_t category, std::string_view message) override { lines.emplace_back(message); }
    void systemLog(std::string_view message) override { lines.emplace_back(message); }
    void initSettingsFromPreferences() override { ++initCount; }
    bool getLogToSyslog() const override { return logToSyslog; }
    bool getLogToFile() const override { return logToFile; }

    bool contains(std::string_view text) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    size_t count(std::string_view text) const {
        return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

    uint32_t mask = 0xFFFFFFFF;
    bool logToSyslog = false;
    bool logToFile = false;
    int initCount = 0;
    std::vector<std::string> lines;
};

}  // namespace coexordd::testing
