#pragma once
// Collects every line of the messaging loggers ("msg", "sms", "mms" and below), at every level,
// for tests that check log lines or that nothing personal was logged. Lines arrive on the log
// server's queue: drain before reading.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Telvane/Source/Logging/FNKLogServer.h"
#include "kestros/fku/LogWriter.h"

namespace messaging::testing {

class LogCapture : public fku::LogWriter {
public:
    static std::shared_ptr<LogCapture> attach() {
        auto capture = std::make_shared<LogCapture>();
        auto server = FNKLogServer::instance();
        for (const char* domain : {"msg", "sms", "mms", "mms.server", "mms.controller"}) {
            server->setDomainLevel(domain, fku::level::kTrace);
        }
        server->addWriter(capture);
        return capture;
    }
    size_t count(std::string_view text) const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& line : lines_) n += line.find(text) != std::string::npos;
        return n;
    }
    bool contains(std::string_view text) const { return count(text) > 0; }
    size_t size() const {
        std::lock_guard lock(mutex_);
        return lines_.size();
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

}  // namespace messaging::testing
