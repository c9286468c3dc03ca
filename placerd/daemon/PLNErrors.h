#pragma once

// The installer's error model and the small helpers every installer class shares.
//
// Errors of "PLNInstallerErrorDomain" carry the description, the underlying error, the reporting
// function ("FunctionName"), its line ("SourceFileLine") and, where the site gives one, a legacy
// name ("LegacyErrorString"). An error made with a description is logged once, at level 3.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

using kestros::Error;
using kestros::Result;
using kestros::Status;
using PLNValue = kestros::plist::Value;
namespace fs = std::filesystem;

inline constexpr const char* PLNInstallerErrorDomain = "PLNInstallerErrorDomain";
inline constexpr const char* PLNPOSIXErrorDomain = Error::kPosixDomain;

// "Class::method" of a __PRETTY_FUNCTION__ text, as the error's "FunctionName".
std::string PLNFunctionName(const char* prettyFunction);
#define PLN_FUNCTION PLNFunctionName(__PRETTY_FUNCTION__)

Error PLNCreateError(const std::string& function, int line, const std::string& domain, int64_t code,
                     const std::optional<Error>& underlying, Error::UserInfo userInfo,
                     std::optional<std::string> description);
Error PLNErrorWithDomainCode(const std::string& function, int line, const std::string& domain, int64_t code,
                             std::string description);

// An installer error with a legacy name (nullptr for none), an underlying error (std::nullopt for
// none) and a description.
#define PLN_ERROR(code, underlying, legacy, ...)                                                     \
    PLNCreateError(PLN_FUNCTION, __LINE__, PLNInstallerErrorDomain, (code), (underlying),         \
                   PLNLegacyInfo(legacy), ::fmt::format(__VA_ARGS__))
// A POSIX error of one failed call, not logged.
#define PLN_POSIX_ERROR(err, ...) \
    PLNErrorWithDomainCode(PLN_FUNCTION, __LINE__, PLNPOSIXErrorDomain, (err), ::fmt::format(__VA_ARGS__))

inline Error::UserInfo PLNLegacyInfo(const char* legacy) {
    Error::UserInfo info;
    if (legacy) info[Error::kLegacyErrorStringKey] = std::string(legacy);
    return info;
}

// The installer's log: level 3 errors, 5 notices, 7 debug, each line under its function name.
void PLNLog(int level, const std::string& function, const std::string& text);
#define PLN_LOG(level, ...)                                                                \
    do {                                                                                   \
        if (::kestros::log::enabled(level)) PLNLog((level), PLN_FUNCTION, ::fmt::format(__VA_ARGS__)); \
    } while (0)

// Value helpers.
std::optional<std::string> PLNStringValue(const PLNValue* object);
bool PLNArrayContainsOnlyClass(const PLNValue& collection, kestros::plist::Type type);
bool PLNBooleanValue(const PLNValue* object, bool defaultValue);
std::optional<PLNValue> PLNArrayOfClass(const PLNValue* object, kestros::plist::Type type);

// The CPU-usage monitor is off while any caller holds it off.
void PLNDisableCPUMonitor();
void PLNRestoreCPUMonitor();
int PLNCPUMonitorKernelCallsForTests();
// Holds the monitor off for a scope, so that work that throws still gives its hold back.
class PLNCPUMonitorOffScope {
public:
    PLNCPUMonitorOffScope() { PLNDisableCPUMonitor(); }
    ~PLNCPUMonitorOffScope() { PLNRestoreCPUMonitor(); }
    PLNCPUMonitorOffScope(const PLNCPUMonitorOffScope&) = delete;
    PLNCPUMonitorOffScope& operator=(const PLNCPUMonitorOffScope&) = delete;
};

// The information property list of a bundle, filtered to keys when given; none when it is
// missing or not a dictionary.
std::optional<PLNValue> PLNLoadInfoPlist(const fs::path& bundleURL,
                                         const std::optional<std::vector<std::string>>& keys);

// SHA-256 of a file as 64 lower-case hex digits, read in chunks of at most 64 KiB.
std::optional<std::string> PLNCreateSHA256Digest(const fs::path& fileURL);
size_t PLNSHA256ChunksReadForTests();

// Runs the block on the queue inside a service transaction, so that the daemon is not stopped as
// idle meanwhile.
void PLNDispatchAsyncWithTransaction(const kestros::dispatch::QueuePtr& queue, std::function<void()> block);

// The internal-error text of an uncaught exception.
std::string PLNComposeCrashText(const std::optional<std::string>& threadName, const std::optional<std::string>& name,
                                const std::optional<std::string>& reason, const std::vector<std::string>& stack);
// Stores the text as the process's crash annotation, then ends the process.
[[noreturn]] void PLNUncaughtExceptionHandler(const std::optional<std::string>& name,
                                              const std::optional<std::string>& reason,
                                              const std::vector<std::string>& stack);
const char* PLNCrashAnnotationMessage();
uint64_t PLNCrashAnnotationVersion();

// True when any component of the path is "..".
bool containsDotDotPathComponents(std::string_view path);
