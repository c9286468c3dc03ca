#pragma once
// Collects the text (or the logger name) of every message the daemon's log server emits.
#include <algorithm>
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

// The printed logger names of the messages.
class NameCapture : public fku::LogWriter {
public:
    bool has(const std::string& name) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::find(names_.begin(), names_.end(), name) != names_.end();
    }

protected:
    void writeMessage(const fku::LogMessage& m) override {
        std::lock_guard<std::mutex> lock(mutex_);
        names_.push_back(m.name);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
};

}  // namespace carrier_services_testing
