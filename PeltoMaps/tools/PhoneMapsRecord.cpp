/*
 * Appends lines to a log file under the kestros root, reads its tail back and formats optional
 * bytes for such lines.
 */
#include "PeltoMaps/tools/PhoneMapsRecord.h"

#include <deque>
#include <fstream>
#include <mutex>

#include "kestros/log/Log.h"
#include "kestros/root/Root.h"

namespace phonemaps {

std::filesystem::path recordDir() { return kestros::root::path("/tmp/kestros-phonemaps"); }

void record(const std::string& line) {
    static std::mutex m;
    std::lock_guard l(m);
    // Taking an error code keeps a failed directory creation from throwing. The stream then just
    // fails to open, and the line still reaches the log.
    std::error_code ec;
    std::filesystem::create_directories(recordDir(), ec);
    std::ofstream(recordDir() / "record.log", std::ios::app) << line << "\n";
    KESTROS_LOG(kestros::log::kNotice, "kestros-phonemaps: {}", line);
}

std::vector<std::string> recordTail(size_t limit) {
    std::ifstream in(recordDir() / "record.log");
    std::deque<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(std::move(line));
        // Trimming after every push keeps no more than limit lines in memory between reads,
        // however long the file; a limit of 0 yields none.
        if (lines.size() > limit) lines.pop_front();
    }
    return {lines.begin(), lines.end()};
}

std::string hex(const std::optional<std::vector<uint8_t>>& bytes) {
    if (!bytes) return "none";
    if (bytes->empty()) return "empty";
    static const char* digits = "0123456789abcdef";
    std::string out;
    const size_t shown = std::min<size_t>(bytes->size(), 32);
    for (size_t i = 0; i < shown; ++i) {
        // High nibble first, so the byte 0xa5 becomes "a5".
        out += digits[(*bytes)[i] >> 4];
        out += digits[(*bytes)[i] & 15];
    }
    if (shown < bytes->size()) out += "…";
    return out;
}

}  // namespace phonemaps
