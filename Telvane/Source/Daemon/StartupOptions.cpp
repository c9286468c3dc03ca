#include "Telvane/Source/Daemon/StartupOptions.h"

#include <getopt.h>

#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "kestros/log/Log.h"
#include "kestros/prefs/Preferences.h"

namespace klog = kestros::log;

StartupOptions& StartupOptions::shared() {
    static StartupOptions options;
    return options;
}

void printUsage(const char* programName) {
    klog::syslog(klog::kErr, "usage: %s [-1 <L1 trace args>] [-M <path>] [-D] [[-P] | [-p]]\n",
                programName ? programName : "Telvane");
    klog::syslog(klog::kErr, "  -1  Baseband layer-1 tracing arguments\n");
    klog::syslog(klog::kErr, "  -M  Path to modem to be used\n");
    klog::syslog(klog::kErr, "  -P  Display call stack messages using syslog\n");
    klog::syslog(klog::kErr, "  -p  Display call stack messages using stderr and stdout\n");
    klog::syslog(klog::kErr, "  -L  Launch-on-demand; closes when Telvane is idle\n");
}

ParseOutcome parseCommandLine(int argc, char* argv[], StartupOptions& options) {
    const char* program = argc > 0 ? argv[0] : nullptr;
    // 0 makes the C library re-initialise its scan, so that tests and re-runs start afresh.
    optind = 0;
    opterr = 0;
    bool sawDns = false;
    int c;
    while ((c = getopt(argc, argv, kTelvaneOptionString)) != -1) {
        switch (c) {
        case '1': options.layer1Trace = optarg; break;
        case 'M': options.modemPath = optarg; break;
        case 'P':
        case 'p': options.callStackLogging = true; break;
        case 'L': options.launchOnDemand = true; break;
        case 'R': options.disableModemResetDetect = true; break;
        case 'F':
            if (!sawDns) options.fakePrimaryDns = optarg;
            else options.fakeSecondaryDns = optarg;
            sawDns = true;
            break;
        case 'h': printUsage(program); return ParseOutcome::kExitSuccess;
        case 'D':
            // Accepted by the option string but it has no defined effect: refuse it rather than
            // run with a setting that does nothing.
            klog::syslog(klog::kErr, "Failed to parse the option: %c\n", c);
            printUsage(program);
            return ParseOutcome::kExitFailure;
        default:
            // An unknown option or a missing argument is a launch mistake; the launcher must see it.
            klog::syslog(klog::kErr, "Failed to parse the option: %c\n", optopt ? optopt : c);
            printUsage(program);
            return ParseOutcome::kExitFailure;
        }
    }
    if (optind != argc) {
        klog::syslog(klog::kErr, "Failed that optind and argc are different: optind: %d, argc: %d\n", optind, argc);
        printUsage(program);
        return ParseOutcome::kExitFailure;
    }
    return ParseOutcome::kRun;
}

namespace {
void readSetting(std::optional<std::string>& setting, const char* key) {
    if (setting) return;
    auto value = kestros::prefs::copyValue(key, kTelvanePreferenceDomain, kestros::prefs::kCurrentUser,
                                           kestros::prefs::kAnyHost);
    if (!value || !value->isString()) return;
    const std::string& text = value->stringValue();
    if (text.empty()) return;
    setting = text;
}
}  // namespace

void readStringSettings(StartupOptions& options) {
    readSetting(options.modemPath, "Modem");
    // Fake DNS servers redirect every name lookup of the data path: a preference may set them
    // only on internal builds (the command line of the job is trusted).
    if (IsInternalBuild()) {
        readSetting(options.fakePrimaryDns, "FakePrimaryDns");
        readSetting(options.fakeSecondaryDns, "FakeSecondaryDns");
    }
    readSetting(options.layer1Trace, "Layer1Trace");
}
