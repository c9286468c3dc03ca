#pragma once
// Shared helpers of the logging tests: a writer that records what the log server hands it.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/fku/LogWriter.h"

class RecordingWriter : public fku::LogWriter {
public:
    struct Line {
        fku::LogLevel level;
        std::string name;
        std::string text;
    };
    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> lock(m_);
        return lines_;
    }
    bool has(fku::LogLevel level, const std::string& text) const {
        std::lock_guard<std::mutex> lock(m_);
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const Line& l) { return l.level == level && l.text == text; });
    }
    bool mentions(const std::string& part) const {
        std::lock_guard<std::mutex> lock(m_);
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const Line& l) { return l.text.find(part) != std::string::npos; });
    }

protected:
    void writeMessage(const fku::LogMessage& m) override {
        std::lock_guard<std::mutex> lock(m_);
        lines_.push_back({m.level, m.name, m.text});
    }

private:
    mutable std::mutex m_;
    std::vector<Line> lines_;
};
