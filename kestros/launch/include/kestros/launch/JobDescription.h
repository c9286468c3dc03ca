#pragma once

// A job description: what the launcher runs, the names it serves and when it starts.
//
// Read from <root>/System/Library/LaunchDaemons/*.plist, a dictionary with the keys
//   Label (string, required), Program (absolute device path, run from the device root; a path
//   that is not in the root but exists as given, such as a test's program, runs from there;
//   ProgramArguments[0] when absent),
//   ProgramArguments (array of strings), QPCServices, MachServices (arrays of names), KeepAlive,
//   RunAtLoad, EnableTransactions, NotifyOnStart (booleans), ExitTimeOut (seconds, default 5),
//   EnvironmentVariables (dictionary of strings), UserName ("mobile", "_wireless" or "root"),
//   LaunchEvents (dictionary: stream -> dictionary: event name -> matching dictionary),
//   StartMessage (integer, a 32-bit message id: each start queues a header-only Mach message
//   with that id on each of the job's Mach services, for a program that waits for one at
//   check-in; other jobs never see a message they did not ask for).
// Unknown keys are ignored; a key of the wrong type is an error, so that a typo in a description
// shows up instead of silently changing what runs.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/plist/Value.h"

namespace kestros::launch {

inline constexpr const char* kLaunchErrorDomain = "KestrosLaunchErrorDomain";
enum class LaunchError : int64_t {
    InvalidDescription = 1,
    UnknownJob = 2,
    AlreadyRunning = 3,  // another launcher serves this device root
    NoLauncher = 4,
    BadMessage = 5,
};
Error launchError(LaunchError code, std::string description);

// The stream whose events fire when a named notification is posted; each event's matching
// dictionary holds "Notification" = the name.
inline constexpr const char* kNotificationStream = "com.quillon.notifyd.matching";

struct ServiceName {
    ServiceKind kind;
    std::string name;
    bool operator==(const ServiceName&) const = default;
};

struct JobDescription {
    std::string label;
    std::string program;
    std::vector<std::string> arguments;  // argv, argv[0] included
    std::vector<ServiceName> services;
    bool keepAlive = false;
    bool runAtLoad = false;
    bool enableTransactions = false;
    bool notifyOnStart = false;
    double exitTimeOut = 5.0;
    std::map<std::string, std::string> environment;
    std::string userName;  // empty: the launcher's own user
    // stream -> event name -> matching dictionary
    std::map<std::string, std::map<std::string, plist::Value>> launchEvents;
    std::optional<int32_t> startMessage;

    // The notification names of the notification stream's events.
    std::vector<std::string> matchingNotifications() const;
    // Whether a post of `name` is one of them, without building the list (checked at every post).
    bool matchesNotification(std::string_view name) const;

    static Result<JobDescription> parse(const plist::Value& value);
    static Result<JobDescription> readFile(const std::filesystem::path& path);
    plist::Value toValue() const;
};

// Every description in <root>/System/Library/LaunchDaemons, in file-name order. A bad file is
// logged and skipped, and so is a second description with a label or a service name already taken.
std::vector<JobDescription> loadJobDescriptions();

// Labels and service names end up in file names and socket addresses: letters, digits, '.', '-',
// '_' only, not starting with '.', at most kMaxLabelLength bytes.
inline constexpr size_t kMaxLabelLength = 200;
bool isValidLabel(std::string_view label);

}  // namespace kestros::launch
