#pragma once
// Collects the text of every message the daemon's log server emits.
#include <mutex>
#include <string>
#include <vector>

#include "kestros/fku/LogWriter.h"

namespace carrier_services_testing {

class CapturingWriter : public fku::LogWriter {
public:
    bool contains(const std::string& text) const { return count(text) > 0; }
    size_t count(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& l : lines_) n += l.find(text) != std::string::npos;
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

protected:
    void writeMessage(const fku::LogMessage& m) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(m.text);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace carrier_services_testing
