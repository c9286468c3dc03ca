#pragma once

// Collects what the daemon's loggers hand to the log server, for tests that check log lines.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Telvane/Source/Logging/FNKLogServer.h"
#include "kestros/fku/LogWriter.h"

namespace carrier::testing {

class LogCapture : public fku::LogWriter {
public:
    // Attaches a fresh capture to the daemon's log server.
    static std::shared_ptr<LogCapture> attach() {
        auto capture = std::make_shared<LogCapture>();
        FNKLogServer::instance()->addWriter(capture);
        return capture;
    }
    bool contains(std::string_view text) const {
        std::lock_guard lock(mutex_);
        for (const auto& line : lines_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    size_t count(std::string_view text) const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& line : lines_)
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

protected:
    void writeMessage(const fku::LogMessage& message) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(message.text);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace carrier::testing
