#pragma once
// The daemon's start-up settings: command-line options, then the string settings of the
// daemon's preference domain for what the options left unset. Written before the radio stack
// starts, read by it and by the data path afterwards.
#include <optional>
#include <string>

inline constexpr const char* kTelvaneOptionString = "1:M:PphLF:RD:";
inline constexpr const char* kTelvanePreferenceDomain = "com.quillon.telvane";

struct StartupOptions {
    std::optional<std::string> modemPath;         // -M, else "Modem"
    std::optional<std::string> layer1Trace;       // -1, else "Layer1Trace"
    std::optional<std::string> fakePrimaryDns;    // first -F, else "FakePrimaryDns"
    std::optional<std::string> fakeSecondaryDns;  // later -F (last wins), else "FakeSecondaryDns"
    bool launchOnDemand = false;                  // -L
    bool callStackLogging = false;                // -P or -p
    bool disableModemResetDetect = false;         // -R

    // The process-wide settings.
    static StartupOptions& shared();
};

enum class ParseOutcome {
    kRun,          // go on starting
    kExitSuccess,  // -h: usage was written
    kExitFailure,  // unknown option, missing argument, -D or surplus operands: usage was written
};

// Parses argv with kTelvaneOptionString; on a stop outcome the usage has been written to the
// system log. Resets the option parser first, so it may run more than once in a process.
ParseOutcome parseCommandLine(int argc, char* argv[], StartupOptions& options);

// Six lines to the system log at error priority.
void printUsage(const char* programName);

// Fills every string setting that no option set from "com.quillon.telvane" (current user, any
// host). A missing value, a non-string or an empty string leaves the setting unset.
void readStringSettings(StartupOptions& options);
