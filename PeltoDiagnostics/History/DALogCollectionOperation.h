#pragma once

// The common base of the history tests that read the device's general log: two "general.log"
// files (the system one first, then the mobile one), of which the lines of the last fourteen days
// are taken; header lines ("Key: value", not starting with a digit) are kept once each, data lines
// of the test's log types are parsed into DALogLine objects. The concrete test names its types
// (getLogIDs), calls start() of this base first, evaluates logLines(), sets its data and finishes.
//
// One object serves one run on the test queue's thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "PeltoDiagnostics/History/DALogLine.h"
#include "PeltoDiagnostics/TestFramework/DATestOperation.h"

namespace diagnostics {

class DAFormatter;

inline constexpr const char* kDASystemGeneralLogPath = "/private/var/logs/QuillonSupport/general.log";
inline constexpr const char* kDAMobileGeneralLogPath = "/private/var/mobile/Library/Logs/QuillonSupport/general.log";
inline constexpr const char* kDAFriendlyAppNamesAsset = "friendlyAppNames.json";
// A general log larger than this is not read (the read is refused and logged like a missing file).
inline constexpr size_t kDAMaxGeneralLogBytes = size_t(256) << 20;

using DALogIDs = std::optional<std::vector<std::string>>;

// What a concrete log test answers: the log types it wants (none: no lines).
class DALogCollectionOperationDataSource {
public:
    virtual ~DALogCollectionOperationDataSource() = default;
    virtual DALogIDs getLogIDs() = 0;
};

class DALogCollectionOperation : public DATestOperation {
public:
    DALogCollectionOperation();
    ~DALogCollectionOperation() override;

    // The base steps: read and select the lines, parse them and the headers, status 0 and the
    // system serial number. Does not finish.
    void start() override;
    // None in the base.
    virtual DALogIDs getLogIDs();

    // The header lines (each once, first seen first) followed by the data lines whose field 1 is
    // one of wanted, in file order; empty when wanted is none or empty.
    std::vector<std::string> getLogLinesForLogIds(const DALogIDs& wanted);
    // The lines set with setLatestGeneralLogLines, else both files read afresh.
    std::vector<std::string> latestGeneralLogLines();
    void setLatestGeneralLogLines(std::optional<std::vector<std::string>> lines);
    // The lines of one file (a real path) that are not dated fourteen days back or more; a
    // failure to read is logged and gives none.
    static std::vector<std::string> latestLogFromFile(const std::filesystem::path& path);
    void parseHeadersWithLogLines(const std::vector<std::string>& lines);

    // The user-facing name of a process; none when a crash of one of the maker's own apps
    // ("com.quillon...") is not among the allowed ones (when there are any).
    std::optional<std::string> userFriendlyAppNameForAppName(const std::string& appName,
                                                             const std::optional<std::string>& bundleID,
                                                             const std::set<std::string>& whitelistApps);

    // "MM/dd/yyyy HH:mm:ss Z" in "en_US_POSIX", made once.
    static std::shared_ptr<const DAFormatter> dateFormatter();
    static int64_t exceptionTypeFromString(std::string_view text);
    static bool isHangException(int64_t type);
    static bool isTermalException(int64_t type);
    static std::string createdAtDateString();

    std::vector<std::shared_ptr<DALogLine>> logLines() const;
    void setLogLines(std::vector<std::shared_ptr<DALogLine>> lines);
    std::optional<double> restoreDate() const;
    std::optional<std::string> hardwareModel() const;
    std::optional<std::string> currentOSVersion() const;
    int32_t logVersion() const;
    std::map<std::string, std::string> friendlyAppNamesDictionary() const;

    // Where the two general logs are read (device paths resolved under the root by default).
    static std::filesystem::path systemGeneralLogPath();
    static std::filesystem::path mobileGeneralLogPath();

private:
    void loadFriendlyAppNames();

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<DALogLine>> logLines_;
    std::optional<double> restoreDate_;
    std::optional<std::string> hardwareModel_;
    std::optional<std::string> currentOSVersion_;
    int32_t logVersion_ = 0;
    std::map<std::string, std::string> friendlyAppNamesDictionary_;
    bool friendlyAppNamesTried_ = false;
    std::optional<std::vector<std::string>> latestGeneralLogLines_;
};

}  // namespace diagnostics
