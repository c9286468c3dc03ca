/*
 * Reads and writes whole files for the trace tests and records log lines so that tests can search
 * them. A test installs the recorder with the log server before the code under test runs, and
 * queries it afterwards.
 */
#pragma once
// Small file helpers for the trace file tests.
#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Telvane/Source/Logging/FNKLogServer.h"
#include "kestros/fku/LogWriter.h"

// A file that cannot be opened gives an empty string, the same as an empty file, so check for
// existence where the difference matters.
inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces any earlier content, does not create missing folders and reports no failure.
inline void spit(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Collects what the named loggers write, as "<logger>: <text>".
class TraceLogRecorder : public fku::LogWriter {
public:
    static std::shared_ptr<TraceLogRecorder> install() {
        auto recorder = std::make_shared<TraceLogRecorder>();
        FNKLogServer::instance()->addWriter(recorder);
        return recorder;
    }
    bool contains(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    // Counts matching lines, not matches: a line holding the text twice adds one.
    size_t count(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }

protected:
    void writeMessage(const fku::LogMessage& m) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Logger name and text are joined before searching, so a search text may span both.
        lines_.push_back(m.name + ": " + m.text);
    }

private:
    // Lines may be written on one thread while a test searches on another; mutable lets the const
    // searches lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};
