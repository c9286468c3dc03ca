#pragma once

// The daemon's own rotating log: opened once at start-up under a name with a threshold (a
// message is kept when its level is not above it), and, once disk logging is on, written to one
// file under the configuration's log directory up to a size, after which the file is rotated
// (the old one kept as "<file>.1"). Messages keep reaching the system log whether or not this
// log could be opened.

#include <cstdint>
#include <filesystem>
#include <string>

class PLNDaemonLog {
public:
    static constexpr uint64_t kMaxFileBytes = 0x40000;

    // False when the log cannot be set up at path (its folder or file cannot be made).
    static bool open(const std::string& name, int threshold, const std::filesystem::path& path);
    // Writes messages up to diskLevel (and the threshold) to the file; none while not open.
    static void enableDiskLogging(int diskLevel, uint64_t maxFileBytes = kMaxFileBytes);
    static bool isOpen();
    // Drops the log (tests; the daemon keeps it for its life).
    static void closeForTests();
};
