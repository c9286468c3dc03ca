#pragma once

// The installation daemon's start-up: its directories, an upgrade's one-time migrations, and a
// scan of everything installed, whose findings it logs.

#include <memory>
#include <string>
#include <vector>

#include "placerd/daemon/PLNFilesystemScanner.h"

struct PLNScanRecord {
    std::string identifier;
    std::string type;
    std::string path;
    bool inContainer = false;
};

class PLNDaemon {
public:
    static PLNDaemon& sharedInstance();
    // Lays out the daemon's directories and scans; returns what the scan found.
    std::vector<PLNScanRecord> start();
    // One line per installed bundle, then a summary line.
    std::vector<PLNScanRecord> scanAndLogInstalledBundles();
};
