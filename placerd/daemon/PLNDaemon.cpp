/*
 * Reads the daemon's configuration at start-up, then scans the installed bundles and returns a
 * record of each one reported. The scanner calls back into a delegate, which logs the bundle and
 * keeps its record; the daemon hands the collected records to its caller when the scan is over.
 */
#include "placerd/daemon/PLNDaemon.h"

#include "kestros/log/Log.h"
#include "placerd/daemon/PLNContainer.h"
#include "placerd/daemon/PLNExecutableBundle.h"
#include "placerd/daemon/PLNGlobalConfiguration.h"

using kestros::log::kNotice;

namespace {
class LoggingDelegate : public PLNFilesystemScannerDelegate {
public:
    Status scanExecutableBundle(const std::shared_ptr<PLNExecutableBundle>& bundle,
                                const std::shared_ptr<PLNBundleContainer>& container) override {
        PLNScanRecord r{bundle->identifier().value_or(""), bundle->bundleTypeDescription(), bundle->bundleURL().string(),
                        container != nullptr};
        PLN_LOG(kNotice, "Found {} {} at {}{}", r.type, r.identifier, r.path, r.inContainer ? " (in its container)" : "");
        // Moved only now, as the log line above still reads its strings.
        records.push_back(std::move(r));
        return {};
    }
    std::vector<PLNScanRecord> records;
};
}  // namespace

PLNDaemon& PLNDaemon::sharedInstance() {
    // Allocated once and never deleted, so it stays usable while other statics are destroyed at
    // exit.
    static auto* d = new PLNDaemon;
    return *d;
}

std::vector<PLNScanRecord> PLNDaemon::start() {
    auto& config = PLNGlobalConfiguration::sharedInstance();
    (void)config.dataDirectory();
    (void)config.logDirectory();
    (void)config.stagingRoot();
    PLN_LOG(kNotice, "Installations run {} at a time{}", config.nSimultaneousInstallations(),
            config.lowerInstallPriority() ? " at background priority" : "");
    return scanAndLogInstalledBundles();
}

std::vector<PLNScanRecord> PLNDaemon::scanAndLogInstalledBundles() {
    auto delegate = std::make_shared<LoggingDelegate>();
    PLNFilesystemScanner scanner;
    scanner.setDelegate(delegate);
    (void)scanner.performScan();
    // Reached even when the scan fails; the count and the result then cover what was reported up
    // to that point.
    PLN_LOG(kNotice, "Scan found {} installed bundles", delegate->records.size());
    // A member of a local object isn't moved implicitly: without std::move the vector would be
    // copied.
    return std::move(delegate->records);
}
