#pragma once
// What the daemon's benchmarks share: a device root of their own and the daemon's log file.

#include <filesystem>
#include <string>

#include "kestros/log/Log.h"
#include "kestros/log/Sink.h"
#include "kestros/root/Root.h"

namespace tapnard::bench {

// A fresh device root in the temporary folder, and the log lines written to its
// "var/log/tapnard.log" as the daemon writes them, not to the terminal.
inline void useDeviceRoot(const std::string& name) {
    const auto root = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    kestros::root::setRoot(root);
    kestros::log::setStderrEnabled(false);
    kestros::log::openlog("tapnard", kestros::log::kLogPid, kestros::log::kLogDaemon);
}

}  // namespace tapnard::bench
